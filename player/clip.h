#pragma once

#include "recording/frame_view.h"

namespace player {

// Starts or stops clip recording (BitBtn7).
void ToggleClipRecording(const recording::FrameView& view);

}  // namespace player
