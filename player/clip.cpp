#include "player/clip.h"

#include "core/files.h"
#include "core/work_paths.h"
#include "recording/boxes.h"
#include "recording/loader.h"
#include "recording/player_state.h"

using namespace core;
using namespace platform;
using namespace recording;

namespace player {

void ToggleClipRecording(const FrameView& view)
{
    switch (State.LoadState) {
    case LoadStateValue::NotLoaded:
        ShowErrorBox(view, Text::PleaseLoadFile);
        return;
    case LoadStateValue::FileError:
        StopClipRecording(view);
        ShowErrorBox(view, Text::FileError);
        return;
    default:
        break;
    }
    if (State.ClipRecording) {
        StopClipRecording(view);
        return;
    }
    // Each clip replaces the last one. A clip that can't be created is said
    // at once, not discovered later as an empty file.
    DeleteFile(Paths().ClipPath);
    const FileHandle clip = FileCreate(Paths().ClipPath);
    if (clip == kNoFile) {
        ShowErrorBox(view, Text::ClipNotCreated);
        return;
    }
    State.ClipHandle = clip;
    State.ClipRecording = 1;
    ShowClipRecordingLook(view, true);
}

}  // namespace player
