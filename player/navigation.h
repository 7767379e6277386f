#pragma once
// Moving through a recording without playing it: the steps, the seek bar
// and the go-to box. Each handler starts with LoadGuard.

#include "recording/frame_view.h"
#include "recording/loader.h"

#include <QString>
#include <optional>

namespace player {

// Shows the box for a missing or broken recording; true when the handler may go on.
bool LoadGuard(const recording::FrameView& view);

// Loads frame n as a step: NavigationBusy keeps the bar's move from running
// the seek nested. Afterwards the flag is set to 0, not restored, so a step
// taken inside the play loop clears it for the rest of the run.
recording::LoadFrameResult LoadFrameAsStep(const recording::FrameView& view, std::uint32_t n);

void StepForward(const recording::FrameView& view);  // BitBtn5
void StepBack(const recording::FrameView& view);  // BitBtn4
void SeekToTrackBar(const recording::FrameView& view);
void GoToTypedFrame(const recording::FrameView& view);
// The go-to path for frame n without typing it (the Home and End keys).
void GoToFrame(const recording::FrameView& view, std::uint32_t n);

// The go-to box's text as the handler reads it: leading "_" dropped, other
// "_" turned into blanks, blanks added on the left up to seven characters.
QString GoToText(const QString& shown);
// The run-time library's string to integer: leading blanks skipped, then
// decimal digits only, within 32 bits.
std::optional<std::int32_t> ParseGoToValue(const QString& text);

}  // namespace player
