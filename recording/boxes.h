#pragma once
// Boxes of the main window: owned by it and captioned with its title entry.

#include "platform/dialogs.h"
#include "platform/texts.h"
#include "recording/frame_view.h"

namespace recording {

inline void ShowMainBox(const FrameView& view, const QString& text, platform::BoxIcon icon)
{
    platform::ShowMessageBox(view.owner, text, platform::Tr(core::Text::TavroPlayer), icon);
}

inline void ShowErrorBox(const FrameView& view, core::Text text)
{
    ShowMainBox(view, platform::Tr(text), platform::BoxIcon::Error);
}

}  // namespace recording
