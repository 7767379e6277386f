#pragma once

#include "recording/frame_view.h"

namespace recording {

// Asks for a recording, opens it and its INDEX.CFG, and shows frame 0.
void OpenRecording(const FrameView& view);

}  // namespace recording
