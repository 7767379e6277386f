#include "player/playback.h"

#include "platform/clock.h"
#include "platform/colors.h"
#include "platform/texts.h"
#include "player/navigation.h"
#include "recording/boxes.h"
#include "recording/loader.h"
#include "recording/player_state.h"

using namespace core;
using namespace platform;
using namespace recording;

namespace player {

namespace {

// The button's caption is the play state: the "Play" text means no run goes
// on, or the running one has been told to end.
bool PlayRequested(const FrameView& view)
{
    return view.BitBtn2->Caption() != Tr(Text::Play);
}

void EndPlay(const FrameView& view)
{
    State.NavigationBusy = 0;
    view.BitBtn1->setEnabled(true);
    view.BitBtn2->SetCaption(Tr(Text::Play));
    view.BitBtn2->SetFontColor(platform::clNavy);
    view.BitBtn2->setToolTip(Tr(Text::PlayTip));
}

}  // namespace

void WaitPumping(std::uint32_t ms)
{
    if (ms == 0)
        return;
    const std::uint32_t start = platform::GetTickCount();
    const std::uint32_t deadline = start + ms;  // wraps at 2^32
    if (deadline <= start)
        return;
    platform::ProcessMessagesUntil(start, deadline);
}

void SpeedChanged(const FrameView& view)
{
    State.PlayDelay = view.TrackBar2->Max() - view.TrackBar2->Position();
}

void PlayOrPause(const FrameView& view)
{
    if (!LoadGuard(view))
        return;
    if (PlayRequested(view)) {
        // The pause click: the running loop notices after its current wait.
        EndPlay(view);
        return;
    }
    view.BitBtn1->setEnabled(false);
    view.BitBtn2->SetCaption(Tr(Text::Pause));
    view.BitBtn2->SetFontColor(platform::clRed);
    view.BitBtn2->setToolTip(Tr(Text::PauseTip));
    State.NavigationBusy = 1;
    State.CurrentFrame = static_cast<std::int64_t>(State.ShownFrame);
    WaitPumping(100);
    // Every other handler may run inside the waits and change the state, so
    // it is read afresh on each pass.
    while (State.LoadState == LoadStateValue::Loaded) {
        ++State.CurrentFrame;
        if (LoadFrame(view, static_cast<std::uint32_t>(State.CurrentFrame)) == LoadFrameResult::BeyondEnd) {
            ShowMainBox(view, Tr(Text::PlayFinished), platform::BoxIcon::Information);
            if (State.ClipRecording)
                StopClipRecording(view);
            break;
        }
        WaitPumping(static_cast<std::uint32_t>(State.PlayDelay * 10 + 2));
        if (!PlayRequested(view))
            break;
    }
    EndPlay(view);
}

void AbandonPlay(const FrameView& view)
{
    EndPlay(view);
}

}  // namespace player
