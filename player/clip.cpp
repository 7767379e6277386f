#include "player/clip.h"

#include "app/texts.h"
#include "app/work_paths.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "recording/loader.h"
#include "recording/player_state.h"

using namespace platform;

namespace {

void ErrorBox(const FrameView& view, Text text)
{
    ShowMessageBox(view.owner, Tr(text), Tr(Text::TavroPlayer), BoxIcon::Error);
}

}  // namespace

void ToggleClipRecording(const FrameView& view)
{
    switch (State.LoadState) {
    case kNotLoaded:
        ErrorBox(view, Text::PleaseLoadFile);
        return;
    case kFileError:
        StopClipRecording(view);
        ErrorBox(view, Text::FileError);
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
        ErrorBox(view, Text::ClipNotCreated);
        return;
    }
    State.ClipHandle = clip;
    State.ClipRecording = 1;
    view.BitBtn7->SetFontColor(QColor(255, 0, 0));
    view.BitBtn7->SetCaption(Tr(Text::Stop));
}
