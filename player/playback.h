#pragma once
// The play loop and its speed.

#include "recording/frame_view.h"

#include <cstdint>

// Waits `ms` milliseconds while processing events, so every handler can run
// nested. 0, or a deadline that wraps, returns at once without processing.
void WaitPumping(std::uint32_t ms);

void SpeedChanged(const FrameView& view);  // TrackBar2
void PlayOrPause(const FrameView& view);  // BitBtn2

// Ends a play run for good (the window is closing).
void AbandonPlay(const FrameView& view);
