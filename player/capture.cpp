#include "player/capture.h"

#include "core/files.h"
#include "core/work_paths.h"
#include "platform/desktop.h"
#include "player/navigation.h"
#include "recording/boxes.h"
#include "recording/loader.h"
#include "recording/player_state.h"

using namespace core;
using namespace platform;
using namespace recording;

namespace player {

namespace {

constexpr int kMaxPictureNumber = 999;

// Saves the loader's copy of the shown picture under the lowest free number;
// never overwrites a picture. tmp.jpg is not read: another player started in
// the same folder may have rewritten it since.
bool SaveShownPicture()
{
    if (!State.ShownPictureKept)
        return false;  // what is on screen is not the picture of the named frame
    const std::span<const std::uint8_t> picture = ShownPicture();
    const std::string stem = Paths().CaptureDir + State.CaptureBaseName;
    for (int n = 1; n <= kMaxPictureNumber; ++n) {
        if (WriteNewFile(stem + std::to_string(n) + ".jpg", picture.data(), picture.size()))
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
    // the picture or the stem under the save.
    State.CaptureBusy = 1;
    if (!SaveShownPicture()) {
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
