#pragma once

#include "recording/frame_view.h"

// Starts or stops clip recording (BitBtn7).
void ToggleClipRecording(const FrameView& view);
