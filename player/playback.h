#pragma once
// The play loop and its speed.

#include "recording/frame_view.h"

#include <cstdint>

namespace player {

// Waits `ms` milliseconds while processing events, so every handler can run
// nested. 0, or a deadline that wraps, returns at once without processing.
void WaitPumping(std::uint32_t ms);

void SpeedChanged(const recording::FrameView& view);  // TrackBar2
void PlayOrPause(const recording::FrameView& view);  // BitBtn2

// Ends a play run for good (the window is closing).
void AbandonPlay(const recording::FrameView& view);

}  // namespace player
