#pragma once

#include "recording/frame_view.h"

namespace player {

// Saves the shown picture into the capture folder (BitBtn3).
void CapturePicture(const recording::FrameView& view);
// Opens the capture folder in the desktop's file manager (BitBtn6).
void OpenPictureFolder();

}  // namespace player
