#pragma once
// LoadFrame: the one routine that turns a frame index into what the user
// sees, and appends the slot to the clip while one is recorded.

#include "core/files.h"
#include "recording/frame_view.h"

#include <cstdint>
#include <span>

namespace recording {

enum class LoadFrameResult : int {
    Shown = 0,  // also: a capture is running and nothing was done
    NotAFrame = 1,  // header check failed, or the picture failed to decode
    BeyondEnd = 2,  // n > Total; nothing was done
    Unreadable = 3,  // nothing loaded, or the recording could not be read
};

LoadFrameResult LoadFrame(const FrameView& view, std::uint32_t n);

// Opens RecordingPath afresh, unshared. Returns the handle, or -1 after the
// "file error!" box.
core::FileHandle ReopenRecording(const FrameView& view);

// The bytes of the last picture written to tmp.jpg, kept apart from the
// buffer slots are read into and from tmp.jpg, which another player started
// in the same folder rewrites. State.ShownPictureKept says whether it is the
// picture on screen.
std::span<const std::uint8_t> ShownPicture();

// Zeroes the buffer slots are read into, as it is at start.
void ClearFrameBuffer();

// Ends a clip recording: Record look on BitBtn7, the clip file closed.
void StopClipRecording(const FrameView& view);
// BitBtn7's look: "Stop" in red while a clip records, "Record" in purple otherwise.
void ShowClipRecordingLook(const FrameView& view, bool recording);

}  // namespace recording
