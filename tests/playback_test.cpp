/*
 * Plays recordings through the form with scripted waits, then checks the real WaitPumping on a
 * tick count the test sets. In the play cases `waits` collects the length asked for each wait and
 * `during[n]` acts inside wait n, counted from 0, which is how a click or a bar move lands in the
 * middle of a run. The actions must be in place before the outer Play(), which comes back when its
 * run has ended. LoadLog() then tells which frames were read and in what order.
 */
#include "core/files.h"
#include "platform/clock.h"
#include "platform/texts.h"
#include "player/playback.h"
#include "recording/player_state.h"
#include "support.h"

#include <QCoreApplication>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace {

using test::FrameSlot;

class Playback : public test::ScriptedWaits {
protected:
    void OpenFrames(int count)
    {
        FormTest::OpenFrames(count);
        // Logging starts after the opening, so the read of frame 0 that belongs to it does not
        // appear in LoadLog().
        StartLoadLog();
    }
    int BoxesSaying(Text text) const
    {
        return static_cast<int>(std::count_if(
            seams.boxes.begin(), seams.boxes.end(), [&](const auto& box) { return box.text == Tr(text); }));
    }
};

TEST_F(Playback, WaitsAfterEachFrameAsTheSpeedBarSays)
{
    OpenFrames(3);
    // The waits fit 202 - 10 * position: 152 at 5, 2 at 20 and 202 at 0. The 100 before the first
    // frame does not depend on the bar.
    for (const auto& [position, wait] : {std::pair {5, 152u}, std::pair {20, 2u}, std::pair {0, 202u}}) {
        form->TrackBar2->SetPosition(position);
        waits.clear();
        // The run before ended on the last frame; without going back to 0 this one would have no
        // frames to read and fewer waits.
        State.ShownFrame = 0;
        Play();
        // Frames 1 and 2, then 3 (== Total, not a frame), then the end.
        EXPECT_EQ(waits, (std::vector<std::uint32_t> {100, wait, wait, wait})) << "position " << position;
    }
}

TEST_F(Playback, PlaysFromTheFrameAfterTheShownOneToTheEnd)
{
    OpenFrames(3);
    Play();
    EXPECT_EQ(waits.front(), 100u);
    EXPECT_EQ(LoadLog(), (std::vector<int> {1, 2}));
    test::ExpectOneBox(
        seams, Tr(Text::PlayFinished), Tr(Text::TavroPlayer), platform::BoxIcon::Information, form.get());
    EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Play));
    EXPECT_EQ(form->BitBtn2->FontColor(), QColor(0, 0, 128));
    EXPECT_TRUE(form->BitBtn1->isEnabled());
    // The run ends one past Total, at 4, while the shown frame stays at 2, the last one read.
    EXPECT_EQ(State.CurrentFrame, 4);
    EXPECT_EQ(State.ShownFrame, 2u);
    EXPECT_EQ(State.NavigationBusy, 0);
    EXPECT_EQ(State.ClipRecording, 0) << "the end of play ends a clip";

    // Again: on from the last frame read, and the end comes at the second pass.
    waits.clear();
    // This run begins at 3, which equals Total: it waits the 100 and once more, then ends without
    // reading a frame.
    Play();
    EXPECT_EQ(waits.size(), 2u);
    EXPECT_EQ(BoxesSaying(Text::PlayFinished), 2);
}

TEST_F(Playback, WhilePlayingTheButtonSaysPauseAndLoadIsDisabled)
{
    OpenFrames(3);
    during[1] = [&] {
        EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Pause));
        EXPECT_EQ(form->BitBtn2->FontColor(), QColor(255, 0, 0));
        EXPECT_FALSE(form->BitBtn1->isEnabled());
        form->TrackBar2->SetPosition(20);  // takes effect at the next wait
    };
    Play();
    // The 152 had already been asked for when the bar moved inside that wait, so the 2 appears
    // from the next one.
    EXPECT_EQ(waits, (std::vector<std::uint32_t> {100, 152, 2, 2}));
}

TEST_F(Playback, APauseInTheFirstWaitStillShowsOneFrame)
{
    OpenFrames(5);
    // Play() inside a wait is a second click on the same button, so it pauses.
    during[0] = [&] { Play(); };
    Play();
    EXPECT_EQ(LoadLog(), std::vector<int> {1});
    EXPECT_EQ(waits.size(), 2u);
    EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Play));
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(Playback, MovingTheBarDoesNotSeekUntilAStepIsMade)
{
    OpenFrames(12);
    during[1] = [&] { form->TrackBar1->SetPosition(5); };  // ignored: the loop owns the bar
    during[2] = [&] { Step(); };  // 3 -> 4; clears NavigationBusy
    during[3] = [&] { Play(); };
    // The step reads 3 and the loop reads 4; bar position 2 stands for frame 4, so the nested seek
    // reads it again.
    Play();
    // After the step, the loop's move of the bar to 2 runs a nested seek of 4.
    EXPECT_EQ(LoadLog(), (std::vector<int> {1, 2, 3, 4, 4}));
    // A new run ignores the bar again.
    during.clear();
    waits.clear();
    during[2] = [&] { Play(); };
    Play();
    // The new run goes on from frame 4. Frame 6 moves the bar to 3, and a seek from that would log
    // 6 twice.
    EXPECT_EQ(LoadLog(), (std::vector<int> {1, 2, 3, 4, 4, 5, 6}));
}

TEST_F(Playback, AClickInTheEndingStateStartsANestedRun)
{
    OpenFrames(4);
    during[1] = [&] {
        Play();  // pause: the outer loop is now ending
        Play();  // a new run, nested in the outer wait, plays to the end
    };
    Play();
    // The outer run read frame 1 and the nested one 2 and 3; back in the outer run nothing more is
    // read and no second end box appears.
    EXPECT_EQ(LoadLog(), (std::vector<int> {1, 2, 3}));
    EXPECT_EQ(BoxesSaying(Text::PlayFinished), 1);
    EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Play));
}

TEST_F(Playback, ARecordingLostDuringPlayEndsTheLoopAtItsNextPass)
{
    OpenFrames(6);
    during[1] = [&] {
        // With the file unlinked as well, opening the path again cannot bring the recording back.
        BreakRecordingHandle();
        ::unlink(path.c_str());
    };
    Play();
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
    EXPECT_EQ(BoxesSaying(Text::FileError), 1);
    EXPECT_EQ(BoxesSaying(Text::PlayFinished), 0);
    // The 100, the wait after frame 1, and one after the read that failed; the pass after that
    // ends the run.
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Play));
}

TEST_F(Playback, ClosingTheWindowEndsThePlayRun)
{
    OpenFrames(50);
    during[2] = [&] { form->close(); };
    Play();
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Play));
}

TEST_F(Playback, NeedsARecording)
{
    Play();
    test::ExpectOneBox(seams, Tr(Text::PleaseLoadFile), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Play));
}

// The real wait, on a tick count the test steers.
class Wait : public ::testing::Test {
protected:
    ~Wait() override
    {
        // The tick source is shared by the whole process, and a case's lambda may refer to its own
        // locals, so it must not stay in place.
        platform::SetTickSource({});
        // The posted lambdas hold `this`; they run here, while `ranEvents` still exists.
        QCoreApplication::processEvents();  // no posted event may outlive the case
    }
    int ranEvents = 0;
    void PostEvent()
    {
        QTimer::singleShot(0, [this] { ++ranEvents; });
    }
};

TEST_F(Wait, ZeroOrAWrappingDeadlineReturnsWithoutProcessingEvents)
{
    PostEvent();
    WaitPumping(0);
    // 0xFFFFFFF0 + 100 wraps to 0x54, a deadline below the start.
    platform::SetTickSource([] { return 0xFFFFFFF0u; });
    WaitPumping(100);
    EXPECT_EQ(ranEvents, 0);
}

TEST_F(Wait, ProcessesEventsAtLeastOnceAndStopsWhenTheTickCountWraps)
{
    // The deadline is 1100. A count of 5 is below it, so a wait that compared with the deadline
    // alone would never end.
    std::vector<std::uint32_t> ticks = {1000, 5};  // start, then wrapped below it
    platform::SetTickSource([&] {
        const std::uint32_t t = ticks.front();
        // The last value is kept and repeated, so the wait may read the count as often as it
        // likes.
        if (ticks.size() > 1)
            ticks.erase(ticks.begin());
        return t;
    });
    PostEvent();
    WaitPumping(100);
    EXPECT_EQ(ranEvents, 1);
}

TEST_F(Wait, RunsEventsUntilTheDeadline)
{
    PostEvent();
    // Due after 5 ms, this event runs only if the wait goes on processing after its first pass.
    QTimer::singleShot(5, [this] { ++ranEvents; });
    const std::uint32_t start = platform::GetTickCount();
    WaitPumping(20);
    EXPECT_GE(platform::GetTickCount() - start, 20u);
    EXPECT_EQ(ranEvents, 2);
}

}  // namespace
