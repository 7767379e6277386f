/*
 * Drives the ways of moving through a recording, the step buttons, the seek bar and the go-to box,
 * and checks which frames they load and where they leave the position. The controls share
 * State.CurrentFrame, and one can set off another: a go-to moves the seek bar, whose own handler
 * loads a frame first. The tests therefore compare the load log, in order, as well as the final
 * frame. The log is started after opening, so the load of frame 0 isn't in it.
 */
#include "core/files.h"
#include "platform/texts.h"
#include "player/navigation.h"
#include "recording/player_state.h"
#include "support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

namespace {

using test::FrameSlot;

// Writes slot i with frame number i at each of `valid`, in a sparse file of `total` slots.
std::string SparseRecording(const std::string& path, std::uint32_t total, const std::vector<std::uint32_t>& valid)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // Gives the file its full length without writing it: the holes read as zeros, so a slot not
    // listed in `valid` holds no frame. The offsets are widened to off_t before multiplying, as a
    // 32-bit product could overflow.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(total) * 65536), 0);
    for (std::uint32_t i : valid) {
        // The seed repeats after eight slots, so only eight different pictures are needed; tests
        // here tell frames apart by their numbers.
        const auto slot = FrameSlot(static_cast<std::int32_t>(i), i % 8);
        EXPECT_EQ(
            ::pwrite(fd, slot.data(), slot.size(), static_cast<off_t>(i) * 65536), static_cast<ssize_t>(slot.size()));
    }
    ::close(fd);
    return path;
}

class Navigation : public test::FormTest { };

TEST_F(Navigation, EveryHandlerAsksForARecordingFirst)
{
    const std::vector<std::pair<const char*, std::function<void()>>> handlers = {
        {"step forward", [&] { Step(); }},
        {"step back", [&] { StepBack(); }},
        {"seek bar", [&] { QTest::keyClick(form->TrackBar1, Qt::Key_Right); }},
        {"go-to box", [&] { form->MaskEdit1->SetText("0000005"); }},
    };
    for (const auto& [name, run] : handlers) {
        SCOPED_TRACE(name);
        for (const auto& [state, text] : {std::pair {LoadStateValue::NotLoaded, Text::PleaseLoadFile},
                 std::pair {LoadStateValue::FileError, Text::FileError}}) {
            State.LoadState = state;
            seams.boxes.clear();
            run();
            test::ExpectOneBox(seams, Tr(text), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
            // Puts the box back so that typing 0000005 is a change again in the next round. It
            // comes after the check, and the boxes are cleared before each run, so anything it
            // raises isn't counted.
            form->MaskEdit1->SetText("0000000");
        }
    }
    EXPECT_EQ(State.CurrentFrame, 0);
}

TEST_F(Navigation, StepsMoveOneFrameAndBackStopsAtZero)
{
    OpenFrames(4);
    StartLoadLog();
    StepBack();  // at 0: nothing
    Step();
    StepBack();  // at 1: shows 0
    StepBack();
    // Four steps but two loads: stepping back at 0 does nothing, both at the start and at the end.
    EXPECT_EQ(LoadLog(), (std::vector<int> {1, 0}));
    EXPECT_EQ(State.CurrentFrame, 0);
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(Navigation, StepsPastTheEndCountAndTheSameNumberBackReturns)
{
    OpenFrames(3);
    for (int i = 0; i < 2; ++i)
        Step();
    ASSERT_EQ(form->Label1->Caption(), "2");
    for (int i = 0; i < 3; ++i)
        Step();  // 3 is Total: dashes; 4 and 5 change nothing
    // The position counts on past the 3 slots, so it takes as many steps back to return: 5, 4, 3,
    // 2.
    EXPECT_EQ(State.CurrentFrame, 5);
    EXPECT_EQ(form->Label2->Caption(), "----/--/--");
    for (int i = 0; i < 3; ++i)
        StepBack();
    EXPECT_EQ(State.CurrentFrame, 2);
    EXPECT_EQ(form->Label2->Caption(), "2009/12/31");
    EXPECT_EQ(form->Label1->Caption(), "2");
}

TEST_F(Navigation, TheSeekBarShowsFrameTwicePosition)
{
    OpenFrames(40);
    StartLoadLog();
    form->TrackBar1->SetPosition(7);
    EXPECT_EQ(form->Label1->Caption(), "14");
    EXPECT_EQ(State.CurrentFrame, 14);
    // The user's moves: an arrow key is one position, a click on the channel two.
    QTest::keyClick(form->TrackBar1, Qt::Key_Right);
    EXPECT_EQ(State.CurrentFrame, 16);
    // Clicks near the right end, yet the bar moves by two positions and doesn't jump to the mouse:
    // from 8 to 10, which is frame 20.
    QTest::mouseClick(form->TrackBar1, Qt::LeftButton, {}, QPoint(form->TrackBar1->width() - 10, 10));
    EXPECT_EQ(State.CurrentFrame, 20);
    EXPECT_EQ(LoadLog(), (std::vector<int> {14, 16, 20}));
}

TEST_F(Navigation, TheEndOfADragLoadsTheFinalFrameOnceMore)
{
    OpenFrames(40);
    StartLoadLog();
    // Asks the style where the handle is, as its place and size depend on the style in use. The
    // option must describe the bar as it stands, at position 0 with its real maximum.
    QStyleOptionSlider option;
    option.initFrom(form->TrackBar1);
    option.minimum = 0;
    option.maximum = form->TrackBar1->Max();
    option.sliderPosition = option.sliderValue = 0;
    option.orientation = Qt::Horizontal;
    const QRect handle =
        form->TrackBar1->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, form->TrackBar1);
    // Pixels for one position: the way the handle can travel, divided by the number of positions.
    const int step = (form->TrackBar1->width() - handle.width()) / form->TrackBar1->Max();
    QTest::mousePress(form->TrackBar1, Qt::LeftButton, {}, handle.center());
    // Built by hand so that it carries the left button as held down, which is what makes the move
    // a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(handle.center() + QPoint(3 * step, 0)),
        form->TrackBar1->mapToGlobal(QPointF(handle.center() + QPoint(3 * step, 0))), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(form->TrackBar1, &move);
    QTest::mouseRelease(form->TrackBar1, Qt::LeftButton, {}, handle.center() + QPoint(3 * step, 0));
    EXPECT_EQ(form->TrackBar1->Position(), 3);
    EXPECT_EQ(State.CurrentFrame, 6);
    // The first 6 comes from the move, the second from the release.
    EXPECT_EQ(LoadLog(), (std::vector<int> {6, 6}));
}

TEST_F(Navigation, TheGoToBoxLoadsTheEvenFrameFirstWhenTheBarMoves)
{
    Open(SparseRecording(dir / "rec.bin", 1000, {0, 1, 2, 3, 4, 997, 998, 999}));
    StartLoadLog();
    form->MaskEdit1->SetText("0000999");
    EXPECT_EQ(State.CurrentFrame, 999);
    EXPECT_EQ(form->Label1->Caption(), "999");
    // 999 puts the bar at 999 / 2 = 499, whose handler loads frame 998; the box then loads 999
    // itself.
    EXPECT_EQ(LoadLog(), (std::vector<int> {998, 999}));

    form->MaskEdit1->SetText("0001000");  // not below Total
    form->MaskEdit1->SetText("0000000");  // frame 0 can't be typed
    form->MaskEdit1->SetText("9999999");
    EXPECT_EQ(State.CurrentFrame, 999);
    EXPECT_EQ(LoadLog().size(), 2u);

    form->MaskEdit1->SetText("0000004");  // even: the same frame twice
    EXPECT_EQ(State.CurrentFrame, 4);
    form->MaskEdit1->SetText("0000003");  // odd: the even frame before it first
    // For 4 the bar goes to position 2 and loads 4, then the box loads it again. For 3 it goes to
    // 1 and loads 2, then 3.
    EXPECT_EQ(LoadLog(), (std::vector<int> {998, 999, 4, 4, 2, 3}));
    EXPECT_EQ(State.CurrentFrame, 3);
}

TEST_F(Navigation, AGoToFrameThatFailsLeavesTheSeekPosition)
{
    Open(SparseRecording(dir / "rec.bin", 10, {0, 6}));
    form->MaskEdit1->SetText("0000007");
    // The bar's move to 3 loads frame 6, which exists. Slot 7 is a hole, so its load leaves the
    // position and number at 6 and only turns the date into dashes.
    EXPECT_EQ(State.CurrentFrame, 6);
    EXPECT_EQ(form->Label1->Caption(), "6");
    EXPECT_EQ(form->Label2->Caption(), "----/--/--");
}

TEST(GoToText, FollowsTheBoxRule)
{
    EXPECT_EQ(GoToText("0000123"), "0000123");
    EXPECT_EQ(GoToText("___4567"), "   4567");
    EXPECT_EQ(GoToText("12_____"), "12     ");
    EXPECT_EQ(GoToText("_______"), "       ");
    // Blanks before the number are accepted, blanks after it are not, so a number typed from the
    // left without filling the box is no value.
    EXPECT_EQ(ParseGoToValue("   4567"), 4567);
    EXPECT_EQ(ParseGoToValue("0000123"), 123);
    EXPECT_EQ(ParseGoToValue("12     "), std::nullopt);
    EXPECT_EQ(ParseGoToValue("       "), std::nullopt);
}

}  // namespace
