#include "player/capture.h"

#include "core/files.h"
#include "core/work_paths.h"
#include "platform/desktop.h"
#include "player/navigation.h"
#include "recording/boxes.h"
#include "recording/player_state.h"

using namespace core;
using namespace platform;
using namespace recording;

namespace player {

namespace {

constexpr int kMaxPictureNumber = 999;

// Copies tmp.jpg to the lowest free number; never overwrites a picture.
bool SaveScratchPicture()
{
    if (!State.ScratchHoldsShownFrame)
        return false;  // tmp.jpg is not the picture on screen
    const std::string stem = Paths().CaptureDir + State.CaptureBaseName;
    for (int n = 1; n <= kMaxPictureNumber; ++n) {
        if (CopyFileNoOverwrite(Paths().TempJpegPath, stem + std::to_string(n) + ".jpg"))
            return true;
    }
    return false;
}

}  // namespace

void CapturePicture(const FrameView& view)
{
    if (!LoadGuard(view))
        return;
    // A frame load reached from a box's event processing must not change
    // tmp.jpg or the stem under the copy.
    State.CaptureBusy = 1;
    if (!SaveScratchPicture()) {
        ShowErrorBox(view, Text::PictureNotSaved);
    } else if (!State.CaptureNoticeShown) {
        ShowMainBox(view, Tr(Text::PictureSaveTo) + QString::fromStdString(Paths().CaptureDir), BoxIcon::None);
        State.CaptureNoticeShown = 1;
    }
    State.CaptureBusy = 0;
}

void OpenPictureFolder()
{
    OpenFolder(Paths().CaptureDir);
}

}  // namespace player
