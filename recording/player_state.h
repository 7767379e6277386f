#pragma once
// The player's program-wide state. Which code writes each variable:
//   LoadState           opening a recording; the loader (only to 2)
//   CurrentFrame        navigation, opening (0), the play loop
//   ShownFrame          the loader (each frame whose picture it read), opening (0)
//   NavigationBusy      the steps, the play loop
//   PlayDelay           the speed bar, the main window's creation
//   CaptureBusy         picture capture
//   CaptureNoticeShown  picture capture, the main window's creation
//   ClipRecording, ClipHandle   the Record button (start), StopClipRecording

#include "core/files.h"
#include "core/format.h"

#include <array>
#include <cstdint>
#include <string>

namespace recording {

enum class LoadStateValue : std::int32_t {
    NotLoaded = 0,
    Loaded = 1,
    FileError = 2,
};

struct PlayerState {
    LoadStateValue LoadState = LoadStateValue::NotLoaded;
    std::int64_t CurrentFrame = 0;
    std::uint64_t ShownFrame = 0;  // high half always 0
    std::int32_t NavigationBusy = 0;
    std::int32_t CaptureBusy = 0;
    std::int32_t CaptureNoticeShown = 0;
    std::int32_t ClipRecording = 0;
    core::FileHandle ClipHandle = core::kNoFile;
    std::int32_t PlayDelay = 0;  // 0 (fastest) to 20

    std::string RecordingPath;
    std::string IndexPath;
    core::FileHandle RecordingHandle = core::kNoFile;
    core::FileHandle IndexHandle = core::kNoFile;
    core::IndexRecord Index;  // word 10 holds Total

    // The name stem of the last frame that passed the header checks.
    std::string CaptureBaseName;
    // The loader's kept copy (ShownPicture) is the picture on screen, of the
    // frame CaptureBaseName names; a capture of anything else would save a
    // frame the user is not looking at.
    bool ShownPictureKept = false;
};

extern PlayerState State;

// The number of whole slots of the open recording (word 10 of IndexRecord).
inline std::uint32_t Total()
{
    return State.Index.Word(core::kTotalWord);
}

// Back to the start-up state, the loader's buffer included, closing the files
// still open. The program starts in that state and never calls this; tests
// call it between cases.
void ResetPlayerState();

}  // namespace recording
