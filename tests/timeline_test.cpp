// The timeline: the scan in the background, the activity strip under the
// seek bar, next and previous event, the time box, the thumbnail while
// pointing, and the window's title.
#include "app/export_video.h"
#include "core/jpeg.h"
#include "core/label_cache.h"
#include "core/recorded_time.h"
#include "core/regions.h"
#include "core/scan_cache.h"
#include "core/timeline.h"
#include "core/work_paths.h"
#include "label/detector.h"
#include "platform/dialogs.h"
#include "platform/jpeg.h"
#include "platform/texts.h"
#include "platform/timeline.h"
#include "player/timeline.h"
#include "recording/player_state.h"
#include "scenes.h"
#include "support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using player::ScanMode;

// 320 x 240 at one frame a second from 2024-05-06 09:00:00: people cross at
// frames 14 to 23 and 50 to 59, the light steps at 36, and the recording
// pauses ten minutes before frame 70.
scenes::Scene Yard()
{
    scenes::Scene s;
    s.width = 320;
    s.height = 240;
    s.frames = 80;
    s.framesPerSecond = 1;
    for (const int first : {14, 50})
        s.movers.push_back(scenes::CrossingPerson(first, 10, 200, 40, 40));
    s.lights.push_back({36, 1.5, false, true});
    s.pauses.push_back({70, 600});
    return s;
}

std::vector<recmaker::Bytes> YardSlots()
{
    static const std::vector<recmaker::Bytes> made = [] {
        const scenes::Scene scene = Yard();
        const scenes::View view = scenes::DrawnView(scene.width, scene.height, 7);
        std::vector<recmaker::Bytes> all;
        for (int i = 0; i < scene.frames; ++i)
            all.push_back(scenes::SceneSlot(view, scene, i));
        return all;
    }();
    return made;
}

// The workers run at normal priority here (test::FormTest), so a wait ends as
// soon as they are done however busy the machine is; the bound only stops a hang.
constexpr int kHangMs = 60000;

// Holds a worker in a hook until the test opens it. Shared with the hook, as
// the worker may be in it after the test's stack is gone; the test opens it
// in a scope guard, as a failed assertion must not leave the worker held.
class Gate {
public:
    // On the worker's side: held the first time only.
    void HoldOnce()
    {
        std::unique_lock lock(mutex_);
        if (held_)
            return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool WaitHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kHangMs), [&] { return held_; });
    }
    void Open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, open_ = false;
};

class TimelineTest : public test::ScriptedWaits {
protected:
    TimelineTest()
    {
        form->SetScan(ScanMode::On);
        form->show();
        QApplication::setActiveWindow(form.get());
    }
    ~TimelineTest() override
    {
        player::Timeline::SetScanHook({});
        player::Timeline::SetStartHook({});
        form.reset();
        // No worker may outlive the test's folder.
        EXPECT_TRUE(QTest::qWaitFor([] { return player::Timeline::RunningWorkers() == 0; }, kHangMs));
    }

    const player::TimelineData& Data() const { return form->Timeline().Data(); }
    void OpenYard()
    {
        path = WriteRecording("yard.rec", YardSlots());
        Open(path);
        ASSERT_EQ(State.LoadState, LoadStateValue::Loaded);
    }
    bool Scanned() const
    {
        return QTest::qWaitFor([&] { return Data().scanned; }, kHangMs);
    }
    bool TimesKnown() const
    {
        return QTest::qWaitFor([&] { return Data().timesKnown; }, kHangMs);
    }
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        form->BitBtn6->setFocus();
        QTest::keyClick(form->BitBtn6, static_cast<Qt::Key>(key), modifiers);
    }
    // Slot n of the open recording as the file holds it, and its picture's bytes.
    recmaker::Bytes Slot(std::uint32_t n) const
    {
        const recmaker::Bytes file = test::ReadBytes(path);
        return recmaker::Bytes(
            file.begin() + std::ptrdiff_t {n} * 65536, file.begin() + std::ptrdiff_t {n + 1} * 65536);
    }
    static recmaker::Bytes PictureIn(const recmaker::Bytes& slot)
    {
        const std::size_t length = slot[8] | slot[9] << 8 | slot[10] << 16;
        return recmaker::Bytes(slot.begin() + 512, slot.begin() + 512 + std::ptrdiff_t(length));
    }
    // What is saved is frame n's bytes: tmp.jpg now, a capture, a clip of n and n + 1.
    void ExpectSavedAsRecorded(std::uint32_t n)
    {
        ASSERT_EQ(State.ShownFrame, n);
        const recmaker::Bytes picture = PictureIn(Slot(n));
        EXPECT_EQ(test::ReadBytes(Paths().TempJpegPath), picture);
        Capture();
        std::vector<recmaker::Bytes> captured;
        for (const auto& entry : std::filesystem::directory_iterator(Paths().CaptureDir))
            if (entry.path().extension() == ".jpg")
                captured.push_back(test::ReadBytes(entry.path()));
        ASSERT_EQ(captured.size(), 1u);
        EXPECT_EQ(captured[0], picture);
        Record();
        Load(n + 1);
        Record();
        const recmaker::Bytes clip = test::ReadBytes(Paths().ClipPath);
        EXPECT_EQ(clip, Slot(n + 1));
    }
    std::vector<std::uint32_t> EventStarts() const
    {
        std::vector<std::uint32_t> starts;
        for (const core::Event& e : Data().events)
            starts.push_back(e.firstSlot);
        return starts;
    }
};

TEST_F(TimelineTest, TitleNamesTheFileWhileBoxesKeepThePlainCaption)
{
    EXPECT_EQ(form->windowTitle(), Tr(Text::TavroPlayer));
    OpenFrames(4);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("rec.bin \u2014 ") + Tr(Text::TavroPlayer));
    Open(dir / "missing.rec");
    ExpectOneBox(seams, Tr(Text::FileError), Tr(Text::TavroPlayer), BoxIcon::Error, form.get());
    EXPECT_EQ(form->windowTitle(), Tr(Text::TavroPlayer)) << "no recording is open";
}

TEST_F(TimelineTest, ScanFillsTheStripAndIsKeptWhereTavroEventsLooks)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    ASSERT_EQ(Data().records.size(), 80u);
    const std::vector<std::uint32_t> starts = EventStarts();
    ASSERT_EQ(starts.size(), 2u) << "the two crossings";
    EXPECT_LE(starts[0], 14u);
    EXPECT_LE(starts[1], 50u);
    EXPECT_GT(starts[1], 36u) << "nothing from the light";

    // Every frame's column: events where the crossings are, the light and
    // the pause as marks of their own.
    const auto columns = form->ActivityStrip->Columns();
    const auto columnOf = [&](int frame) {
        return columns.at(static_cast<std::size_t>(form->TrackBar1->HandleCentreX(frame / 2)));
    };
    EXPECT_TRUE(columnOf(18).event && columnOf(18).scanned && columnOf(18).activity > 0);
    EXPECT_TRUE(columnOf(36).lighting);
    EXPECT_TRUE(columnOf(70).pause);
    EXPECT_FALSE(columnOf(30).event || columnOf(30).lighting || columnOf(30).pause);

    // The cache is the one `tavro events` reads: same folder, key and name.
    const FileHandle h = FileOpenReadUnlocked(path);
    core::RecordingIdentity identity;
    ASSERT_TRUE(core::IdentifyRecording(h, 80, identity));
    FileClose(h);
    const std::string key = core::ScanKey(core::ScanOptions {});
    core::ScanState cached;
    ASSERT_TRUE(core::LoadScanCache(
        core::ScanCacheFolder() + "/" + core::ScanCacheName(identity, key), identity, key, 80, cached));
    EXPECT_EQ(cached.records, Data().records);

    // Opened again, it comes from the cache: no frame is scanned.
    const auto scannedFrames = std::make_shared<std::atomic<int>>(0);
    player::Timeline::SetScanHook([scannedFrames] { ++*scannedFrames; });
    Open(path);
    ASSERT_TRUE(Scanned());
    EXPECT_EQ(*scannedFrames, 0);
    EXPECT_EQ(EventStarts(), starts);
}

TEST_F(TimelineTest, OpeningAnotherRecordingLetsTheScanGoWithoutWaitingForIt)
{
    // The first scan holds still in its first report, as one stuck in a read would.
    const auto gate = std::make_shared<Gate>();
    const auto release = qScopeGuard([gate] { gate->Open(); });
    player::Timeline::SetScanHook([gate] { gate->HoldOnce(); });
    OpenYard();
    const std::string first = path;
    ASSERT_TRUE(gate->WaitHeld());

    player::Timeline::SetScanHook({});
    path = WriteRecording("other.rec", Frames(6));
    Open(path);
    ASSERT_TRUE(Scanned()) << "the new recording is scanned while the old scan still hangs";
    EXPECT_EQ(Data().records.size(), 6u);
    EXPECT_GE(player::Timeline::RunningWorkers(), 1);

    gate->Open();
    ASSERT_TRUE(QTest::qWaitFor([] { return player::Timeline::RunningWorkers() == 0; }, kHangMs));
    // It stopped at the next frame and kept what it had for next time.
    const FileHandle h = FileOpenReadUnlocked(first);
    core::RecordingIdentity identity;
    ASSERT_TRUE(core::IdentifyRecording(h, 80, identity));
    FileClose(h);
    const std::string key = core::ScanKey(core::ScanOptions {});
    core::ScanState kept;
    ASSERT_TRUE(core::LoadScanCache(
        core::ScanCacheFolder() + "/" + core::ScanCacheName(identity, key), identity, key, 80, kept));
    EXPECT_EQ(kept.records.size(), 64u) << "one report's worth, not the whole recording";
}

TEST_F(TimelineTest, TheEventsMenuSaysHowFarTheScanIsThenHowManyEvents)
{
    const auto gate = std::make_shared<Gate>();
    const auto release = qScopeGuard([gate] { gate->Open(); });
    player::Timeline::SetScanHook([gate] { gate->HoldOnce(); });
    OpenYard();
    ASSERT_TRUE(gate->WaitHeld());
    QCoreApplication::processEvents();
    const QString scanning = Tr(Text::Scanning).section(QStringLiteral("%1"), 0, 0);
    EXPECT_TRUE(form->EventsStateItem->text().startsWith(scanning)) << form->EventsStateItem->text().toStdString();
    EXPECT_FALSE(form->EventsStateItem->isEnabled());
    gate->Open();
    ASSERT_TRUE(Scanned());
    EXPECT_EQ(form->EventsStateItem->text(), Tr(Text::EventCount).arg(2));

    form->SetScan(ScanMode::Off);
    Open(path);
    EXPECT_EQ(form->EventsStateItem->text(), Tr(Text::NotScanned));
}

// Why a thread of this system cannot take the idle classes, or nothing when it can.
std::optional<std::string> IdleClassesRefused()
{
    std::optional<std::string> why;
    std::thread([&] {
        const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
        const sched_param idle {};
        constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) != 0)
            why = std::string("nice 19: ") + std::strerror(errno);
        else if (::sched_setscheduler(tid, SCHED_IDLE, &idle) != 0)
            why = std::string("the idle scheduling class: ") + std::strerror(errno);
        else if (::syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << kClassShift) != 0)
            why = std::string("the idle I/O class: ") + std::strerror(errno);
    }).join();
    return why;
}

TEST_F(TimelineTest, WorkersRunAtTheIdlePriorities)
{
    if (const auto why = IdleClassesRefused())
        GTEST_SKIP() << "this system refuses its threads " << *why << ", so the workers cannot take it either";
    struct Seen {
        std::atomic<bool> done {false};
        std::atomic<int> niceness {0}, policy {-1}, ioClass {-1};
    };
    const auto seen = std::make_shared<Seen>();
    player::Timeline::SetIdlePriority(true);
    player::Timeline::SetStartHook([seen] {
        const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
        constexpr int kWhoProcess = 1, kClassShift = 13;
        seen->niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        seen->policy = ::sched_getscheduler(0);
        seen->ioClass = static_cast<int>(::syscall(SYS_ioprio_get, kWhoProcess, tid)) >> kClassShift;
        // Back to normal once seen, so the worker's end, which the fixture
        // waits for, owes nothing to how busy the machine is.
        const sched_param normal {};
        ::sched_setscheduler(tid, SCHED_OTHER, &normal);
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
        ::syscall(SYS_ioprio_set, kWhoProcess, tid, 0);
        seen->done = true;
    });
    OpenYard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->done.load(); }, kHangMs));
    EXPECT_EQ(seen->niceness, 19);
    EXPECT_EQ(seen->policy, SCHED_IDLE);
    EXPECT_EQ(seen->ioClass, 3) << "the idle I/O class";
}

TEST_F(TimelineTest, NextAndPreviousLandWhereSomethingIsThereAndSayWhenThereIsNone)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    const std::vector<std::uint32_t> land = Data().landings;
    ASSERT_EQ(land.size(), 2u);
    for (std::size_t i = 0; i < land.size(); ++i) {
        EXPECT_GT(land[i], Data().events[i].firstSlot) << "past the padding";
        EXPECT_GT(Data().records[land[i]].area, 0u) << "something is there";
    }
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::uint32_t frame;
        std::optional<Text> note;
    } steps[] = {
        {"N", Qt::Key_N, Qt::NoModifier, land[0], {}},
        {"N", Qt::Key_N, Qt::NoModifier, land[1], {}},
        {"N past the last", Qt::Key_N, Qt::NoModifier, land[1], Text::NoLaterEvent},
        {"P right after N", Qt::Key_P, Qt::NoModifier, land[0], {}},
        {"Ctrl+Right", Qt::Key_Right, Qt::ControlModifier, land[1], {}},
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, land[0], {}},
        {"P before the first", Qt::Key_P, Qt::NoModifier, land[0], Text::NoEarlierEvent},
    };
    for (const auto& step : steps) {
        form->Note->hide();
        Press(step.key, step.modifiers);
        EXPECT_EQ(State.CurrentFrame, step.frame) << step.name;
        EXPECT_EQ(State.ShownFrame, step.frame) << step.name;
        EXPECT_EQ(form->Note->isVisible(), step.note.has_value()) << step.name;
        if (!step.note)
            continue;
        EXPECT_EQ(form->Note->Text(), Tr(*step.note)) << step.name;
        EXPECT_EQ(form->Note->ShownMs(), 3000) << step.name;
        EXPECT_FALSE(form->Note->isActiveWindow()) << "a note takes no focus";
        // Between the picture and the seek bar, covering neither.
        const QRect note(form->centralWidget()->mapFromGlobal(form->Note->geometry().topLeft()), form->Note->size());
        EXPECT_FALSE(note.intersects(form->TrackBar1->geometry())) << step.name;
        EXPECT_FALSE(note.intersects(form->Panel1->geometry())) << step.name;
        EXPECT_EQ(note.bottom(), form->TrackBar1->y() - 1) << step.name;
    }
    EXPECT_TRUE(seams.boxes.empty());

    // From inside an event, P goes to its own landing frame, N to the next one's.
    Load(land[0] + 3);
    Press(Qt::Key_P);
    EXPECT_EQ(State.CurrentFrame, land[0]);
    Load(land[0] + 3);
    Press(Qt::Key_N);
    EXPECT_EQ(State.CurrentFrame, land[1]);

    // A click on an event's columns lands as N does; elsewhere it seeks.
    const auto click = [&](int frame) {
        QTest::mouseClick(
            form->ActivityStrip, Qt::LeftButton, Qt::NoModifier, QPoint(form->TrackBar1->HandleCentreX(frame / 2), 4));
    };
    click(int(Data().events[1].lastSlot) - 1);
    EXPECT_EQ(State.CurrentFrame, land[1]);
    click(30);
    EXPECT_EQ(State.CurrentFrame, 30);

    // A focused go-to box keeps its keys.
    form->MaskEdit1->setFocus();
    QTest::keyClick(form->MaskEdit1, Qt::Key_N);
    QTest::keyClick(form->MaskEdit1, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(State.CurrentFrame, 30);
}

TEST_F(TimelineTest, NextEventWhilePlayingGoesOnFromThere)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    const std::uint32_t start = Data().landings.at(0);
    StartLoadLog();
    during[2] = [&] { Press(Qt::Key_N); };
    during[4] = [&] { Play(); };  // pause
    Play();
    EXPECT_EQ(LoadLog(), (std::vector<int> {1, 2, int(start), int(start) + 1, int(start) + 2}));
}

TEST_F(TimelineTest, WithoutAScanResultNextAndPreviousSaySo)
{
    form->SetScan(ScanMode::Off);
    OpenYard();
    ASSERT_TRUE(TimesKnown());
    Load(40);
    State.CurrentFrame = 40;
    for (int key : {Qt::Key_N, Qt::Key_P}) {
        form->Note->hide();
        Press(key);
        EXPECT_EQ(State.CurrentFrame, 40);
        EXPECT_TRUE(form->Note->isVisible());
        EXPECT_EQ(form->Note->Text(), Tr(Text::NotScanned));
    }
    EXPECT_TRUE(Data().records.empty()) << "--no-scan scans nothing";
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(TimelineTest, TheMovingRegionIsOutlinedOverThePictureNeverInWhatIsSaved)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    const std::uint32_t land = Data().landings.at(0);
    Press(Qt::Key_N);
    ASSERT_EQ(State.ShownFrame, land);
    const auto expected = core::RegionOutline(Data().records, Data().events, land);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(form->Image1->Outline().has_value());
    EXPECT_EQ(*form->Image1->Outline(), QRect(expected->x, expected->y, expected->width, expected->height));
    const QImage canvas = form->Image1->Canvas();
    EXPECT_NE(form->Image1->grab().toImage().convertToFormat(canvas.format()), canvas) << "painted over the canvas";

    // What is saved is the frame's bytes while the outline shows.
    ExpectSavedAsRecorded(land);
    ASSERT_TRUE(form->Image1->Outline().has_value()) << "the next frame of the event";

    // Off, the picture is the canvas itself; B turns it on again.
    Press(Qt::Key_B);
    EXPECT_FALSE(form->ShowRegionsItem->isChecked());
    EXPECT_FALSE(form->Image1->Outline().has_value());
    EXPECT_EQ(form->Image1->grab().toImage().convertToFormat(canvas.format()), form->Image1->Canvas());
    Press(Qt::Key_B);
    EXPECT_TRUE(form->Image1->Outline().has_value());
    // None outside events, or on the light's step.
    for (const std::uint32_t frame : {30u, 36u}) {
        Load(frame);
        EXPECT_FALSE(form->Image1->Outline().has_value()) << frame;
    }
}

// One notch of the wheel, up (in) or down (out), at `at` over `widget`.
void Wheel(QWidget* widget, QPointF at, int notches)
{
    QWheelEvent wheel(
        at, widget->mapToGlobal(at), {}, {0, 120 * notches}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

TEST_F(TimelineTest, TheZoomStaysThroughStepsNAndPlayAndNeverReachesWhatIsSaved)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    Press(Qt::Key_B);  // no outline: the paint is the picture alone
    const QPointF at(100, 80);
    Wheel(form->Image1, at, 3);
    ASSERT_TRUE(form->Image1->Zoomed());
    const QPointF zoom = form->Image1->Zoom().Zoom();
    const QPointF under = form->Image1->PicturePoint(at);
    const auto kept = [&](const char* after) {
        EXPECT_EQ(form->Image1->Zoom().Zoom(), zoom) << after;
        EXPECT_EQ(form->Image1->PicturePoint(at), under) << after;
    };
    Press(Qt::Key_N);
    EXPECT_EQ(State.ShownFrame, Data().landings.at(0));
    kept("N");
    Press(Qt::Key_Right);
    kept("a step");
    during[3] = [&] { Play(); };  // pause
    Play();
    EXPECT_GT(State.ShownFrame, Data().landings.at(0) + 1);
    kept("playing");
    // Zoomed, the picture is drawn from the decoded one, not the canvas, which stays the stretched frame.
    const QImage canvas = form->Image1->Canvas();
    EXPECT_NE(form->Image1->grab().toImage().convertToFormat(canvas.format()), canvas);
    EXPECT_EQ(canvas, [&] {
        QImage stretched(640, 480, QImage::Format_RGB32);
        DrawStretched(stretched, form->Image2->Picture());
        return stretched;
    }());
    ExpectSavedAsRecorded(State.ShownFrame);
    kept("a capture and a clip");

    // 0 fits; 1 shows the 320 x 240 picture's pixels 1:1, in the middle.
    Press(Qt::Key_0);
    EXPECT_FALSE(form->Image1->Zoomed());
    EXPECT_EQ(form->Image1->grab().toImage().convertToFormat(canvas.format()), form->Image1->Canvas());
    Press(Qt::Key_1);
    EXPECT_EQ(form->Image1->PicturePoint({160, 120}), QPointF(0, 0));
    // The go-to box keeps its digits.
    Press(Qt::Key_0);
    form->MaskEdit1->setFocus();
    QTest::keyClick(form->MaskEdit1, Qt::Key_1);
    EXPECT_FALSE(form->Image1->Zoomed());
    // Another recording is seen whole.
    Wheel(form->Image1, at, 1);
    OpenYard();
    EXPECT_FALSE(form->Image1->Zoomed());
}

TEST_F(TimelineTest, FullScreenShowsTheDecodedPictureAndAnswersTheWindowsKeys)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    TFullScreen* full = form->FullScreen;
    QTest::mouseDClick(form->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    ASSERT_TRUE(full->isVisible());
    EXPECT_TRUE(full->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(full->Picture->Source(), &form->Image2->Picture());
    QApplication::setActiveWindow(full);
    const auto press = [&](Qt::Key key) { QTest::keyClick(full->Picture, key); };

    // The main window's keys, its bar following TrackBar1.
    press(Qt::Key_End);
    EXPECT_EQ(State.CurrentFrame, 79);
    press(Qt::Key_Home);
    press(Qt::Key_Right);
    EXPECT_EQ(State.CurrentFrame, 1);
    // Space plays and pauses from here too.
    during[2] = [&] { press(Qt::Key_Space); };
    press(Qt::Key_Space);
    EXPECT_EQ(State.ShownFrame, 3u);
    EXPECT_EQ(full->SeekBar->SelEnd(), 1);
    press(Qt::Key_N);
    const std::uint32_t land = Data().landings.at(0);
    EXPECT_EQ(State.ShownFrame, land);
    EXPECT_EQ(full->SeekBar->Max(), form->TrackBar1->Max());
    EXPECT_EQ(full->SeekBar->Position(), form->TrackBar1->Position());
    EXPECT_TRUE(full->Picture->PictureOutline().has_value()) << "the event's region, on the picture";
    // Its bar seeks through TrackBar1's handler.
    full->SeekBar->ScrollTo(30);
    EXPECT_EQ(form->TrackBar1->Position(), 30);
    EXPECT_EQ(State.ShownFrame, 60u);
    // Its strip shows the events, and a click on one goes where N goes.
    const std::vector<core::StripColumn>& columns = full->Strip->Columns();
    ASSERT_EQ(static_cast<int>(columns.size()), full->Strip->width());
    const auto first = std::find_if(columns.begin(), columns.end(), [](const auto& c) { return c.event; });
    ASSERT_NE(first, columns.end());
    QTest::mouseClick(full->Strip, Qt::LeftButton, Qt::NoModifier,
        QPoint(static_cast<int>(first - columns.begin()), full->Strip->height() / 2));
    EXPECT_EQ(State.ShownFrame, land);

    // A note says there is no later event over the full-screen picture, not over the main window behind.
    press(Qt::Key_End);
    press(Qt::Key_N);
    EXPECT_TRUE(form->Note->isVisible());
    EXPECT_EQ(form->Note->Text(), Tr(Text::NoLaterEvent));
    EXPECT_TRUE(full->NoteBand().contains(form->Note->geometry()));

    // The bar shows when the pointer moves.
    EXPECT_FALSE(full->BarShown());
    QTest::mouseMove(full->Picture, QPoint(50, 50));
    EXPECT_TRUE(QTest::qWaitFor([&] { return full->BarShown(); }, kHangMs));

    // Zoom there is its own.
    press(Qt::Key_1);
    EXPECT_NE(full->Picture->Zoom().Zoom(), QPointF(1, 1));
    EXPECT_FALSE(form->Image1->Zoomed());
    press(Qt::Key_0);
    EXPECT_FALSE(full->Picture->Zoomed());

    press(Qt::Key_Escape);
    EXPECT_FALSE(full->isVisible());
    QApplication::setActiveWindow(form.get());  // the window manager's part
    Press(Qt::Key_F11);
    EXPECT_TRUE(full->isVisible());
    QApplication::setActiveWindow(full);
    press(Qt::Key_F11);
    EXPECT_FALSE(full->isVisible());
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(TimelineTest, OverAnEventsColumnsThePopupShowsTheEventAndNamesIt)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    const core::Event event = Data().events.at(1);
    // A column of the event's that is not its peak's, so the popup must choose the peak.
    const int position =
        static_cast<int>(event.lastSlot / 2 == event.peakSlot / 2 ? event.firstSlot : event.lastSlot) / 2;
    const int x = form->TrackBar1->HandleCentreX(position);
    QTest::mouseMove(form->ActivityStrip, QPoint(x, 12));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->Thumbnail->isVisible() && form->Thumbnail->Frame() == event.peakSlot; }, kHangMs));
    const QStringList lines = form->Thumbnail->Caption().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], player::EventCaption(Data(), 1));
    EXPECT_TRUE(lines[0].startsWith(Tr(Text::EventCaption).section(QStringLiteral("%1"), 0, 0) + "2"));
    EXPECT_EQ(lines[1], player::ColumnCaption(Data(), {std::uint32_t(2 * position), std::uint32_t(2 * position + 1)}));

    // Over the bar, the frame under the pointer, as ever.
    QTest::mouseMove(form->TrackBar1, QPoint(x, 12));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->Thumbnail->isVisible() && form->Thumbnail->Frame() == std::uint32_t(2 * position); },
        kHangMs));
    EXPECT_FALSE(form->Thumbnail->Caption().startsWith(lines[0]));
}

TEST_F(TimelineTest, TheEventsListShowsEachEventAndGoesWhereNDoes)
{
    using app::TEventsWindow;
    OpenYard();
    ASSERT_TRUE(Scanned());
    const std::vector<std::uint32_t> land = Data().landings;
    ASSERT_EQ(land.size(), 2u);
    Press(Qt::Key_L);
    TEventsWindow* list = form->EventsWindow;
    ASSERT_TRUE(list->isVisible());
    EXPECT_FALSE(list->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(list->windowTitle(), Tr(Text::EventsTitle).arg(2));
    QTableWidget* table = list->Table();
    ASSERT_EQ(table->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const core::Event& e = Data().events[static_cast<std::size_t>(row)];
        EXPECT_EQ(table->item(row, TEventsWindow::Start)->text(),
            QString::fromStdString(core::SecondsText(*Data().times[e.firstSlot])));
        EXPECT_EQ(table->item(row, TEventsWindow::Duration)->text(),
            Tr(Text::Seconds).arg(*Data().times[e.lastSlot] - *Data().times[e.firstSlot] + 1));
    }
    // Thumbnails come from a reader of its own, outlined, at least 160 wide.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->ThumbnailsShown() == 2; }, kHangMs));
    for (int row = 0; row < 2; ++row) {
        const QIcon icon = table->item(row, TEventsWindow::Picture)->icon();
        ASSERT_FALSE(icon.isNull()) << row;
        EXPECT_GE(icon.availableSizes().value(0).width(), 160) << row;
    }

    // Up and Down choose, Enter goes as N would; the shown event is marked apart.
    QApplication::setActiveWindow(list);
    table->setFocus();
    table->setCurrentCell(0, TEventsWindow::Start);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentRow(), 1);
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(State.CurrentFrame, land[1]);
    EXPECT_EQ(list->HighlightedRow(), std::optional<int>(1));
    const int changes = list->HighlightChanges();
    Load(land[1] + 1);
    EXPECT_EQ(list->HighlightChanges(), changes) << "the same event: nothing redrawn";
    Load(30);
    EXPECT_EQ(list->HighlightedRow(), std::nullopt);
    EXPECT_EQ(list->HighlightChanges(), changes + 1);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
        table->visualItemRect(table->item(0, TEventsWindow::Start)).center());
    EXPECT_EQ(State.CurrentFrame, land[0]);
    // Focused, it answers the main window's keys.
    QTest::keyClick(table, Qt::Key_N);
    EXPECT_EQ(State.CurrentFrame, land[1]);
    QTest::keyClick(table, Qt::Key_Home);
    EXPECT_EQ(State.CurrentFrame, 0);

    // Closing hides it; another recording empties it.
    list->close();
    EXPECT_FALSE(list->isVisible());
    OpenFrames(4);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(list->windowTitle(), Tr(Text::EventsTitle).arg(0));
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(TimelineTest, AShiftDragSearchesWithinTheAreaFromTheRecordsAlone)
{
    using app::TEventsWindow;
    OpenYard();
    ASSERT_TRUE(Scanned());
    const std::vector<core::Event> whole = Data().events;
    const std::vector<std::uint32_t> wholeLand = Data().landings;
    ASSERT_EQ(whole.size(), 2u);
    Press(Qt::Key_L);
    // The right edge of the 320 x 240 picture, shown at 640 x 480: the people
    // reach it at the end of their crossings.
    // Whether the rectangle showed while dragging.
    const auto drag = [&](QPoint from, QPoint to, Qt::KeyboardModifiers modifiers) {
        QTest::mousePress(form->Image1, Qt::LeftButton, modifiers, from);
        QTest::mouseMove(form->Image1, (from + to) / 2);
        const bool shown = form->Image1->GetMarks().drag.has_value();
        QTest::mouseMove(form->Image1, to);
        QTest::mouseRelease(form->Image1, Qt::LeftButton, modifiers, to);
        return shown;
    };
    EXPECT_TRUE(drag({630, 400}, {540, 250}, Qt::ShiftModifier));
    // At once, on release: no decoding.
    ASSERT_EQ(Data().area, (core::PixelRect {270, 125, 45, 75}));
    const std::vector<core::Event> area = Data().events;
    ASSERT_EQ(area.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GT(Data().landings[i], wholeLand[i] + 3) << "the first hot frame in the area, not the view's";
        EXPECT_LE(Data().landings[i], whole[i].lastSlot);
    }
    EXPECT_EQ(form->EventsStateItem->text(), Tr(Text::EventsWithinArea).arg(2));
    EXPECT_FALSE(form->Image1->GetMarks().drag.has_value());
    // The cells searched, 16 px at this size, outlined on the 640 x 480 widget.
    EXPECT_EQ(form->Image1->GetMarks().area, QRect(512, 224, 128, 192));
    EXPECT_TRUE(form->WholeViewItem->isEnabled());
    Load(0);
    Press(Qt::Key_N);
    EXPECT_EQ(State.CurrentFrame, Data().landings[0]);
    Press(Qt::Key_N);
    EXPECT_EQ(State.CurrentFrame, Data().landings[1]);

    // The list shows the area's events and, once worked out, what stayed:
    // the people went through and left nothing.
    QTableWidget* table = form->EventsWindow->Table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_FALSE(table->isColumnHidden(TEventsWindow::Lasting));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Data().lasting.size() == 2; }, kHangMs));
    EXPECT_EQ(Data().lasting[0], std::optional(false));
    EXPECT_EQ(table->item(0, TEventsWindow::Lasting)->text(), Tr(Text::LeftAsItWas));
    // The second person's frame 10 s later lies past the pause.
    EXPECT_EQ(Data().lasting[1], std::nullopt);
    EXPECT_EQ(table->item(1, TEventsWindow::Lasting)->text(), Tr(Text::LastingUnknown));
    const QString caption = player::ColumnCaption(Data(), {area[0].lastSlot, area[0].lastSlot});
    EXPECT_TRUE(caption.endsWith(QStringLiteral(", ") + Tr(Text::LeftAsItWas))) << caption.toStdString();

    // "Whole view" gives the view's events back.
    form->WholeViewItem->trigger();
    EXPECT_EQ(Data().events, whole);
    EXPECT_FALSE(form->Image1->GetMarks().area.has_value());
    EXPECT_TRUE(table->isColumnHidden(TEventsWindow::Lasting));
    EXPECT_EQ(form->EventsStateItem->text(), Tr(Text::EventCount).arg(2));

    // From the menu, the next plain drag searches; one smaller than a cell
    // says it was widened. A plain drag otherwise searches nothing.
    EXPECT_FALSE(drag({10, 10}, {100, 100}, Qt::NoModifier));
    EXPECT_FALSE(Data().area.has_value());
    form->SearchAreaItem->trigger();
    EXPECT_EQ(form->Note->Text(), Tr(Text::DragAnArea));
    EXPECT_TRUE(drag({600, 300}, {610, 310}, Qt::NoModifier));
    EXPECT_EQ(Data().area, (core::PixelRect {300, 150, 5, 5}));
    EXPECT_EQ(form->Note->Text(), Tr(Text::AreaWidened));
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(TimelineTest, AnIgnoredAreaIsKeptAppliedAndRemoved)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    ASSERT_EQ(Data().events.size(), 2u);
    // The people's path, drawn on the 640 x 480 picture of a 320 x 240 recording.
    form->IgnoreAreaItem->trigger();
    EXPECT_EQ(form->Note->Text(), Tr(Text::DragAreaToIgnore));
    QTest::mousePress(form->Image1, Qt::LeftButton, Qt::NoModifier, {0, 200});
    QTest::mouseMove(form->Image1, {640, 420});
    QTest::mouseRelease(form->Image1, Qt::LeftButton, Qt::NoModifier, {640, 420});
    EXPECT_FALSE(Data().area.has_value()) << "no search within it";
    EXPECT_EQ(form->Note->Text(), Tr(Text::ScanningWithoutIgnored));
    EXPECT_EQ(Data().events.size(), 2u) << "the strip keeps what it shows until the new scan is whole";
    EXPECT_EQ(form->Image1->GetMarks().hatched, std::vector<QRect> {QRect(0, 200, 640, 220)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Data().events.empty(); }, kHangMs));

    // Kept where the state goes, by the recording's first headers and picture size.
    const auto kept = [&] {
        const core::FileHandle h = core::FileOpenReadUnlocked(path);
        const std::optional<std::string> name = core::RegionsName(h, 320, 240);
        core::FileClose(h);
        std::vector<core::PixelRect> areas;
        std::string error;
        EXPECT_TRUE(name && core::LoadRegions(core::RegionsFolder(), *name, areas, error)) << error;
        return areas;
    };
    EXPECT_EQ(kept(), (std::vector<core::PixelRect> {{0, 100, 320, 110}}));
    EXPECT_EQ(core::RegionsFolder(), (dir / "state") + "/tavro/regions");

    // Opened again, applied at once, from the scan's cache of those areas.
    Open(path);
    ASSERT_TRUE(Scanned());
    EXPECT_TRUE(Data().events.empty());
    EXPECT_EQ(form->Image1->GetMarks().hatched.size(), 1u);
    Press(Qt::Key_B);
    EXPECT_TRUE(form->Image1->GetMarks().hatched.empty()) << "hatched only while moving regions show";
    Press(Qt::Key_B);

    // Listed with Remove; removed, the events come back.
    form->IgnoredAreasItem->trigger();
    QTableWidget* table = form->IgnoredWindow->Table();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("0,100,320,110"));
    auto* remove = qobject_cast<QPushButton*>(table->cellWidget(0, 1));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), Tr(Text::RemoveArea));
    remove->click();
    EXPECT_EQ(table->rowCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Data().events.size() == 2; }, kHangMs));
    EXPECT_TRUE(kept().empty()) << "kept before the scan starts again";
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(TimelineTest, SaveSheetRunsTheToolOnTheEventsListed)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    // A stand-in for tavro: its arguments, and the sheet where it is told.
    const std::string tool = dir / "tavro";
    const std::string script =
        "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/calls\"\necho progress 100\necho sheet > \"$4\"\n";
    recmaker::WriteFile(tool, recmaker::Bytes(script.begin(), script.end()));
    ::chmod(tool.c_str(), 0755);
    app::SetExportProgram(QString::fromStdString(tool));
    const std::string sheet = dir / "yard-sheet.jpg";
    QString suggested;
    platform::SetSaveDialogHandler([&](QWidget*, const QString& name) {
        suggested = name;
        return std::optional(QString::fromStdString(sheet));
    });
    const auto reset = qScopeGuard([] {
        app::SetExportProgram({});
        platform::SetSaveDialogHandler({});
    });
    // Within an area, the tool is told the area.
    QTest::mousePress(form->Image1, Qt::LeftButton, Qt::ShiftModifier, {540, 250});
    QTest::mouseMove(form->Image1, {630, 400});
    QTest::mouseRelease(form->Image1, Qt::LeftButton, Qt::ShiftModifier, {630, 400});
    Press(Qt::Key_L);
    form->EventsWindow->SaveSheetButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app::ExportRunning(form.get()); }, kHangMs));
    EXPECT_EQ(suggested, QStringLiteral("yard-sheet.jpg"));
    const recmaker::Bytes calls = test::ReadBytes(dir / "calls");
    EXPECT_EQ(std::string(calls.begin(), calls.end()),
        "events " + path + " --sheet " + sheet + " --progress --quiet --within 270,125,45,75\n");
    EXPECT_TRUE(std::filesystem::exists(sheet));
    ASSERT_EQ(seams.boxes.size(), 1u);
    EXPECT_EQ(seams.boxes[0].text, Tr(Text::SheetSavedTo) + QString::fromStdString(sheet));
}

TEST(PictureMouse, WidgetPositionsMapToThePicturesPixels)
{
    using app::TPictureMouse;
    const struct {
        QPointF at;
        QSize widget, picture;
        QPoint pixel;
    } cases[] = {
        {{0, 0}, {640, 480}, {640, 480}, {0, 0}},
        {{640, 480}, {640, 480}, {640, 480}, {640, 480}},
        {{101, 51}, {640, 480}, {320, 240}, {51, 26}},
        {{320, 240}, {640, 480}, {1280, 720}, {640, 360}},
        {{-20, 900}, {640, 480}, {320, 240}, {0, 240}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TPictureMouse::ToPicture(c.at, c.widget, c.picture), c.pixel) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(TPictureMouse::ToWidget({160, 120, 16, 16}, {640, 480}, {320, 240}), QRect(320, 240, 32, 32));
    EXPECT_EQ(TPictureMouse::ToWidget({0, 0, 1280, 720}, {640, 480}, {1280, 720}), QRect(0, 0, 640, 480));
}

TEST_F(TimelineTest, ExportSelectedRunsTheToolForEachEventInTurn)
{
    OpenYard();
    ASSERT_TRUE(Scanned());
    ASSERT_EQ(Data().events.size(), 2u);
    // A stand-in for tavro: one line of arguments a run, and the video where it is told.
    const std::string tool = dir / "tavro";
    const std::string script = "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                               "echo progress 100\necho video > \"$3\"\n";
    recmaker::WriteFile(tool, recmaker::Bytes(script.begin(), script.end()));
    ::chmod(tool.c_str(), 0755);
    app::SetExportProgram(QString::fromStdString(tool));
    const std::string out = dir / "videos";
    std::filesystem::create_directories(out);
    platform::SetFolderDialogHandler([&](QWidget*) { return QString::fromStdString(out); });
    const auto reset = qScopeGuard([] {
        app::SetExportProgram({});
        platform::SetFolderDialogHandler({});
    });

    Press(Qt::Key_L);
    form->EventsWindow->Table()->selectAll();
    form->EventsWindow->ExportSelectedButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app::ExportRunning(form.get()); }, kHangMs));
    std::string expected;
    QStringList saved;
    for (const core::Event& e : Data().events) {
        std::string stamp = core::SecondsText(Data().records[e.firstSlot].time);  // "2024-05-06 09:00:11"
        std::erase(stamp, '-');
        std::erase(stamp, ':');
        std::replace(stamp.begin(), stamp.end(), ' ', '-');
        const std::string video = out + "/yard-" + stamp + ".mkv";
        expected += "export " + path + " " + video + " --from " + std::to_string(e.firstSlot) + " --to " +
            std::to_string(e.lastSlot) + " --progress\n";
        EXPECT_TRUE(std::filesystem::exists(video)) << video;
        saved.push_back(QString::fromStdString(video));
    }
    const recmaker::Bytes calls = test::ReadBytes(dir / "calls");
    EXPECT_EQ(std::string(calls.begin(), calls.end()), expected);
    ASSERT_EQ(seams.boxes.size(), 1u);
    EXPECT_EQ(seams.boxes[0].text, Tr(Text::VideoSavedTo) + saved.join('\n'));

    // A file already there is kept: "Export…" on its row runs nothing.
    seams.boxes.clear();
    form->EventsWindow->ExportRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app::ExportRunning(form.get()); }, kHangMs));
    EXPECT_EQ(test::ReadBytes(dir / "calls"), calls);
    EXPECT_TRUE(seams.boxes.empty());

    // Cancel stops the one running and skips the rest; what finished stays.
    std::filesystem::remove(dir / "calls");
    std::filesystem::remove(saved[1].toStdString());
    const std::string slow = "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\necho progress 1\nexec sleep 60\n";
    recmaker::WriteFile(tool, recmaker::Bytes(slow.begin(), slow.end()));
    std::filesystem::remove(saved[0].toStdString());
    form->EventsWindow->ExportSelectedButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(dir / "calls"); }, kHangMs));
    auto* progress = form->findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app::ExportRunning(form.get()); }, kHangMs));
    const recmaker::Bytes ran = test::ReadBytes(dir / "calls");
    EXPECT_EQ(std::count(ran.begin(), ran.end(), '\n'), 1) << "the second was skipped";
    EXPECT_TRUE(seams.boxes.empty()) << "a cancel needs no box";
}

TEST(EventsWindow, GoesRightOfTheMainWindowElseLeftElseAtTheScreensEdge)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(640, 480);
    EXPECT_EQ(app::TEventsWindow::Beside({269, 140, 870, 600}, size, screen), QPoint(1139, 140));
    EXPECT_EQ(app::TEventsWindow::Beside({1100, 140, 870, 600}, size, screen), QPoint(460, 140));
    EXPECT_EQ(app::TEventsWindow::Beside({200, 0, 1600, 600}, size, screen), QPoint(1280, 0));
    EXPECT_EQ(app::TEventsWindow::Beside({200, 0, 1080, 600}, size, QRect(0, 0, 1920, 1080)), QPoint(1280, 0))
        << "exactly fits";
}

// The click and the time box, with a scan result and without one.
class TimelineModes : public TimelineTest, public ::testing::WithParamInterface<ScanMode> {
protected:
    // Opens `open` in this case's mode and waits for what that mode brings.
    void OpenAndWait(const std::function<void()>& open)
    {
        form->SetScan(GetParam());
        open();
        ASSERT_TRUE(GetParam() == ScanMode::On ? Scanned() : TimesKnown());
        EXPECT_EQ(Data().records.empty(), GetParam() == ScanMode::Off);
    }
};
INSTANTIATE_TEST_SUITE_P(Scan, TimelineModes, ::testing::Values(ScanMode::On, ScanMode::Off),
    [](const ::testing::TestParamInfo<ScanMode>& info) { return info.param == ScanMode::On ? "On" : "Off"; });

TEST_P(TimelineModes, ClickOnTheStripSeeksAsTheBarDoes)
{
    // One picture throughout: no event, whose click would land on its first frame.
    OpenAndWait([&] {
        std::vector<recmaker::Bytes> frames;
        for (int i = 0; i < 40; ++i)
            frames.push_back(test::FrameSlot(i, 0));
        Open(WriteRecording("rec.bin", frames));
    });
    StartLoadLog();
    const int x = form->TrackBar1->HandleCentreX(7);
    QTest::mouseClick(form->ActivityStrip, Qt::LeftButton, Qt::NoModifier, QPoint(x, 4));
    QTest::mouseClick(form->ActivityStrip, Qt::LeftButton, Qt::NoModifier, QPoint(x, 4));
    EXPECT_EQ(form->TrackBar1->Position(), 7);
    EXPECT_EQ(State.CurrentFrame, 14);
    EXPECT_EQ(LoadLog(), (std::vector<int> {14, 14})) << "each click seeks, as each scroll does";

    // While playing, before any step, the bar's moves are ignored: so is a click.
    during[1] = [&] {
        QTest::mouseClick(
            form->ActivityStrip, Qt::LeftButton, Qt::NoModifier, QPoint(form->TrackBar1->HandleCentreX(15), 4));
    };
    during[2] = [&] { Play(); };
    Play();
    EXPECT_EQ(LoadLog(), (std::vector<int> {14, 14, 15, 16}));
}

struct TimeCase {
    const char* text;
    int frame;  // where it goes; -1 for nowhere
    std::optional<Text> refused;  // the reason under the field, the box kept open
    QString note;  // the note after going, if any
};

TEST_P(TimelineModes, TimeBoxTakesTimesAsPeopleTypeThemAndSaysWhatItCannotFind)
{
    OpenAndWait([&] { OpenYard(); });
    const TimeCase cases[] = {
        {"09:00:20", 20, {}, {}},
        {"9:00:20", 20, {}, {}},
        {"9:01", 60, {}, {}},
        {"09:01", 60, {}, {}},
        {"2024/05/06 09:00:05", 5, {}, {}},  // the window's own date form
        {"2024-05-06T09:00:05", 5, {}, {}},
        {"33", 33, {}, {}},  // a plain number is a slot
        {" 09:00:41 ", 41, {}, {}},
        {"#41", 41, {}, {}},  // the header's number
        // In the pause: the first frame after it, and a note that says so.
        {"09:05:00", 70, {}, Tr(Text::TimeInPause).arg("09:05:00", "09:01:09", "09:11:10")},
        {"#999", -1, {}, Tr(Text::NoSuchNumber).arg(999)},
        {"25:00:00", -1, Text::TimeNotUnderstood, {}},
        {"9:0", -1, Text::TimeNotUnderstood, {}},
        {"2024/05/06T09:00:00", -1, Text::TimeNotUnderstood, {}},
        {"80", -1, Text::TimeOutside, {}},
        {"2024-05-06T08:59:59", -1, Text::TimeOutside, {}},
        {"2024-05-07T00:00:00", -1, Text::TimeOutside, {}},
    };
    for (const TimeCase& c : cases) {
        Load(1);
        State.CurrentFrame = 1;
        form->Note->hide();
        std::vector<QString> asked;  // the reason shown at each ask
        SetAskTextHandler([&](QWidget*, const QString&, const QString& refused) -> std::optional<QString> {
            asked.push_back(refused);
            if (asked.size() > 1)
                return std::nullopt;  // refused: the user gives up
            return QString::fromLatin1(c.text);
        });
        Press(Qt::Key_G, Qt::ControlModifier);
        EXPECT_TRUE(seams.boxes.empty()) << c.text << ": never a modal box";
        EXPECT_EQ(State.CurrentFrame, c.frame >= 0 ? c.frame : 1) << c.text;
        if (c.frame >= 0) {
            EXPECT_EQ(State.ShownFrame, std::uint64_t(c.frame)) << c.text;
        }
        ASSERT_EQ(asked.size(), c.refused ? 2u : 1u) << c.text;
        if (c.refused) {
            EXPECT_TRUE(asked[1].startsWith(Tr(*c.refused).section(QStringLiteral("%1"), 0, 0))) << c.text;
            if (*c.refused == Text::TimeOutside) {
                EXPECT_TRUE(asked[1].contains("2024-05-06 09:00:00")) << asked[1].toStdString();
                EXPECT_TRUE(asked[1].contains("2024-05-06 09:11:19")) << asked[1].toStdString();
            }
        }
        EXPECT_EQ(form->Note->isVisible(), !c.note.isEmpty()) << c.text;
        if (!c.note.isEmpty()) {
            EXPECT_EQ(form->Note->Text(), c.note) << c.text;
        }
    }
    SetAskTextHandler({});

    // While playing the time box goes as Home does, and the loop goes on from there.
    Load(0);
    State.CurrentFrame = 0;
    StartLoadLog();
    SetAskTextHandler([](QWidget*, const QString&, const QString&) { return QStringLiteral("09:00:30"); });
    during[1] = [&] { Press(Qt::Key_G, Qt::ControlModifier); };
    during[3] = [&] { Play(); };
    Play();
    SetAskTextHandler({});
    EXPECT_EQ(LoadLog(), (std::vector<int> {1, 30, 31, 32}));
}

TEST_F(TimelineTest, AFrameNumberIsLookedForFromTheFrameShownRoundToTheStart)
{
    // Numbers as a card that wrapped its counter might hold them.
    const std::vector<std::int32_t> numbers = {1257, 1258, 5, 1258, -2147483647 - 1, 9};
    std::vector<recmaker::Bytes> made;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        made.push_back(test::FrameSlot(numbers[i], static_cast<std::uint32_t>(i)));
    Open(WriteRecording("numbers.rec", made));
    ASSERT_TRUE(TimesKnown());
    const struct {
        int shown;
        const char* text;
        int frame;
    } cases[] = {
        {0, "#1258", 1},
        {1, "#1258", 1},  // the frame shown counts
        {2, "#1258", 3},
        {4, "#1258", 1},  // round to the start
        {0, "#-2147483648", 4},
        {0, "1258", 0},  // a plain number is a slot: none so far out, stays
        {5, "#77", 5},
    };
    for (const auto& c : cases) {
        Load(c.shown);
        State.CurrentFrame = c.shown;
        form->Note->hide();
        SetAskTextHandler([&](QWidget*, const QString&, const QString& refused) -> std::optional<QString> {
            if (!refused.isEmpty())
                return std::nullopt;
            return QString::fromLatin1(c.text);
        });
        Press(Qt::Key_G, Qt::ControlModifier);
        EXPECT_EQ(State.CurrentFrame, c.frame) << c.shown << " " << c.text;
    }
    SetAskTextHandler({});
    EXPECT_TRUE(form->Note->isVisible());
    EXPECT_EQ(form->Note->Text(), Tr(Text::NoSuchNumber).arg(77));
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(TimelineTest, ThumbnailShowsTheFrameUnderThePointerAndMovesNothing)
{
    form->SetScan(ScanMode::Off);
    OpenFrames(40);
    Load(3);
    StartLoadLog();
    const recmaker::Bytes scratch = test::ReadBytes(Paths().TempJpegPath);
    const std::string stem = State.CaptureBaseName;
    const std::uint64_t clip = test::FileSize(dir / "log.tag");
    QWidget* focused = QApplication::focusWidget();

    const struct {
        QWidget* over;
        int position;
    } points[] = {{form->TrackBar1, 7}, {form->ActivityStrip, 12}, {form->TrackBar1, 19}};
    for (const auto& point : points) {
        const int x = form->TrackBar1->HandleCentreX(point.position);
        QTest::mouseMove(point.over, QPoint(x, point.over->height() / 2));
        const std::uint32_t frame = 2 * static_cast<std::uint32_t>(point.position);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return form->Thumbnail->isVisible() && form->Thumbnail->Frame() == frame; }, kHangMs))
            << point.position;
        // The frame's own picture at a quarter of its size, above the bar and over the picture.
        QImage quarter;
        const recmaker::Bytes& jpeg = test::Picture(frame % 8);
        struct Target {
            QImage* image;
        } target {&quarter};
        ASSERT_TRUE(core::DecodeJpegReducedInto(
            jpeg.data(), jpeg.size(), 160,
            [](void* c, int w, int h, std::size_t* stride) -> std::uint8_t* {
                QImage& image = *static_cast<Target*>(c)->image;
                image = QImage(w, h, QImage::Format_RGB32);
                *stride = static_cast<std::size_t>(image.bytesPerLine());
                return image.bits();
            },
            &target));
        EXPECT_EQ(quarter.size(), QSize(160, 120));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Thumbnail->Painted(); }, kHangMs));
        EXPECT_EQ(form->Thumbnail->grab().toImage().copy(1, 1, 160, 120).convertToFormat(QImage::Format_RGB32), quarter)
            << point.position;
        const QRect popup = form->Thumbnail->geometry();
        EXPECT_LT(popup.bottom(), form->TrackBar1->mapToGlobal(QPoint(0, 0)).y());
        EXPECT_TRUE(QRect(form->Panel1->mapToGlobal(QPoint(0, 0)), form->Panel1->size()).contains(popup));
    }
    EXPECT_EQ(QApplication::focusWidget(), focused) << "the popup takes no focus";
    EXPECT_FALSE(form->Thumbnail->isActiveWindow());
    EXPECT_EQ(test::ReadBytes(Paths().TempJpegPath), scratch);
    EXPECT_EQ(State.CaptureBaseName, stem);
    EXPECT_EQ(test::FileSize(dir / "log.tag"), clip);
    EXPECT_EQ(State.ShownFrame, 3u);
    EXPECT_TRUE(LoadLog().empty());
}

// Two recordings alike but for frames 22 to 25, where someone crosses in the
// first only; no header the identity samples lies there, and both get the
// same modification time: they share one cache name.
TEST_F(TimelineTest, ARecordingOfTheSameSizeAndTimeGetsAScanOfItsOwnAndANote)
{
    scenes::Scene calm;
    calm.width = 320;
    calm.height = 240;
    calm.frames = 80;
    scenes::Scene crossed = calm;
    crossed.movers.push_back(scenes::CrossingPerson(22, 4, 200, 40, 40));
    const scenes::View view = scenes::DrawnView(calm.width, calm.height, 7);
    std::vector<recmaker::Bytes> first, second;
    for (int i = 0; i < calm.frames; ++i) {
        first.push_back(scenes::SceneSlot(view, crossed, i));
        second.push_back(i >= 22 && i <= 25 ? scenes::SceneSlot(view, calm, i) : first.back());
    }
    const std::string a = WriteRecording("a.rec", first), b = WriteRecording("b.rec", second);
    std::filesystem::last_write_time(b, std::filesystem::last_write_time(a));
    core::RecordingIdentity ida, idb;
    for (auto [name, id] : {std::pair {a, &ida}, std::pair {b, &idb}}) {
        const FileHandle h = FileOpenReadUnlocked(name);
        ASSERT_TRUE(core::IdentifyRecording(h, 80, *id));
        FileClose(h);
    }
    ASSERT_EQ(ida, idb) << "the identity alone can't tell them apart";

    Open(a);
    ASSERT_TRUE(Scanned());
    ASSERT_EQ(Data().events.size(), 1u) << "the crossing";

    Open(b);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->Note->isVisible() && form->Note->Text() == Tr(Text::ScanCacheDropped); }, 60000));
    EXPECT_FALSE(form->Note->isActiveWindow()) << "a note takes no focus";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Data().scanned; }, 60000));
    EXPECT_EQ(Data().records.size(), 80u);
    EXPECT_TRUE(Data().events.empty()) << "the other recording's crossing";
    EXPECT_TRUE(Data().records[23].Has(core::FrameRecord::kFrame));
}

// A 100-frame recording's records, by hand: an event over frames 20 to 29,
// a lighting change at 50, a pause at 80, and some activity at 60.
TEST(ActivityStrip, ColumnsFollowTheHandleCentreAtAnyWidth)
{
    std::vector<FrameRecord> records(100);
    for (FrameRecord& r : records) {
        r.flags = FrameRecord::kFrame;
        r.width = 640;
        r.height = 480;
    }
    records[24].area = 6000;
    records[60].area = 3000;
    records[50].flags |= FrameRecord::kLighting;
    records[80].flags |= FrameRecord::kPause;
    const std::vector<core::Event> events = {{20, 29, 24, 24, 6000, {}}};

    for (const int width : {657, 120}) {
        QWidget parent;
        auto* bar = new TTrackBar(&parent);
        bar->setGeometry(0, 0, width, 25);
        bar->SetMax(50);
        const auto spans = player::ColumnSpans(*bar, width, 100);
        const auto columns = core::StripColumns(spans, records, events, {});
        for (int x = 0; x < width; ++x) {
            const core::FrameSpan s = spans[static_cast<std::size_t>(x)];
            const core::StripColumn& c = columns[static_cast<std::size_t>(x)];
            const auto holds = [&](std::uint32_t first, std::uint32_t last) {
                return !s.Empty() && s.first <= last && s.last >= first;
            };
            EXPECT_EQ(c.event, holds(20, 29)) << width << " px, column " << x;
            EXPECT_EQ(c.lighting, holds(50, 50)) << width << " px, column " << x;
            EXPECT_EQ(c.pause, holds(80, 80)) << width << " px, column " << x;
            EXPECT_EQ(c.activity > 0, holds(24, 24) || holds(60, 60)) << width << " px, column " << x;
        }
        // Each position's frames are in the column under its handle's centre,
        // from the first column the centre reaches to the last.
        for (int p = 0; p < 50; ++p) {  // position 50 stands for frame 100, past the last
            const core::FrameSpan s = spans[static_cast<std::size_t>(bar->HandleCentreX(p))];
            EXPECT_TRUE(s.first <= std::uint32_t(2 * p) && std::uint32_t(2 * p) <= s.last) << width << " px, " << p;
        }
        EXPECT_TRUE(spans[static_cast<std::size_t>(bar->HandleCentreX(0) - 1)].Empty());
        EXPECT_TRUE(spans[static_cast<std::size_t>(bar->HandleCentreX(50) + 1)].Empty());

        // Drawn: the event's span on top, the light's mark below it, a pause a gap with a dark edge.
        TActivityStrip strip(&parent);
        strip.setGeometry(0, 0, width, 24);
        strip.SetColumns(columns);
        const QImage drawn = strip.Drawn().toImage();
        const int event = bar->HandleCentreX(12), light = bar->HandleCentreX(25), pause = bar->HandleCentreX(40);
        EXPECT_EQ(drawn.pixelColor(event, 0), TActivityStrip::EventColor()) << width;
        EXPECT_EQ(drawn.pixelColor(event, 3), TActivityStrip::EventColor()) << width;
        EXPECT_EQ(drawn.pixelColor(light, 5), TActivityStrip::LightingColor()) << width;
        EXPECT_EQ(drawn.pixelColor(light, 23), TActivityStrip::LightingColor()) << width;
        EXPECT_EQ(drawn.pixelColor(pause, 0), TActivityStrip::PauseColor()) << width;
        EXPECT_EQ(drawn.pixelColor(pause, 23), TActivityStrip::PauseColor()) << width;
        EXPECT_EQ(drawn.pixelColor(pause + 1, 23).alpha(), 0) << width << ": the gap";
        EXPECT_EQ(drawn.pixelColor(bar->HandleCentreX(5), 23).alpha(), 0) << width << ": nothing happened there";
    }
}

TEST(ActivityStrip, StrengthIsHeightAndAOneColumnEventIsThreeWide)
{
    QWidget parent;
    TActivityStrip strip(&parent);
    strip.setGeometry(0, 0, 40, 24);
    std::vector<core::StripColumn> columns(40);
    for (auto& c : columns)
        c.known = c.scanned = true;
    columns[10].event = true;
    columns[20].activity = 0.001F;  // weak
    columns[22].activity = 0.05F;  // full
    columns[30].known = true;
    columns[30].scanned = false;
    columns[30].activity = 0.05F;
    strip.SetColumns(columns);
    const QImage drawn = strip.Drawn().toImage();
    for (const int x : {9, 10, 11})
        EXPECT_EQ(drawn.pixelColor(x, 0), TActivityStrip::EventColor()) << x;
    EXPECT_EQ(drawn.pixelColor(8, 0).alpha(), 0);
    EXPECT_EQ(drawn.pixelColor(12, 0).alpha(), 0);

    // Columns of no frame between an event's columns do not break it into a barcode.
    std::vector<core::StripColumn> sparse(40);
    for (const int x : {20, 24, 28, 36}) {
        sparse[static_cast<std::size_t>(x)].known = sparse[static_cast<std::size_t>(x)].scanned = true;
        sparse[static_cast<std::size_t>(x)].event = x < 30;
    }
    strip.SetColumns(sparse);
    const QImage joined = strip.Drawn().toImage();
    for (int x = 20; x <= 28; ++x)
        EXPECT_EQ(joined.pixelColor(x, 0), TActivityStrip::EventColor()) << x;
    EXPECT_EQ(joined.pixelColor(30, 0).alpha(), 0) << "not past its last column";
    const auto barHeight = [&](int x) {
        int h = 0;
        while (h < 24 && drawn.pixelColor(x, 23 - h).alpha() > 0)
            ++h;
        return h;
    };
    EXPECT_GT(barHeight(20), 0);
    EXPECT_LT(barHeight(20), barHeight(22));
    EXPECT_EQ(barHeight(22), 20) << "below the events' rows";
    EXPECT_EQ(drawn.pixelColor(22, 23), TActivityStrip::ActivityColor(true));
    EXPECT_LT(drawn.pixelColor(30, 23).alpha(), 255) << "the preview is paler";
    EXPECT_EQ(drawn.pixelColor(30, 4), TActivityStrip::NotScannedColor()) << "under a dotted line";
}

TEST(ActivityStrip, CaptionNamesWhatIsUnderThePointer)
{
    // One frame a second from 2024-05-06 09:00:00 (a recorded time of
    // 769,000,000 s is near enough; only the time of day is shown), a pause
    // of 10 min before frame 40; frames 50 on not scanned yet.
    player::TimelineData data;
    data.total = 60;
    const std::int64_t start = *core::DateTimeSeconds(2024, 5, 6, 9, 0, 0);
    for (std::int64_t i = 0; i < 60; ++i)
        data.times.push_back(start + i + (i >= 40 ? 600 : 0));
    data.records.resize(50);
    for (core::FrameRecord& r : data.records) {
        r.flags = core::FrameRecord::kFrame;
        r.width = 320;
        r.height = 240;
    }
    data.records[30].flags |= core::FrameRecord::kLighting;
    data.records[40].flags |= core::FrameRecord::kPause;
    data.events = {{10, 16, 12, 12, 1382, {}}};
    data.landings = {11};
    data.preview.change = {0.0F};
    const struct {
        core::FrameSpan span;
        QString caption;
    } cases[] = {
        {{12, 13}, Tr(Text::StripEvent).arg(1).arg("09:00:10", "09:00:16", "1.8")},
        {{30, 31}, Tr(Text::StripLight).arg("09:00:30")},
        {{40, 41}, Tr(Text::StripPause).arg(Tr(Text::Minutes).arg(10), "09:00:39", "09:10:40")},
        {{52, 53}, Tr(Text::StripNotScanned)},
        {{20, 21}, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(player::ColumnCaption(data, c.span), c.caption) << c.caption.toStdString();
    EXPECT_EQ(Tr(Text::StripEvent).arg(12).arg("09:28:10", "09:28:16", "1.8"),
        core::BuildLanguage == core::Language::English
            ? QStringLiteral("event 12, 09:28:10–09:28:16, 1.8 % of the view")
            : QStringLiteral("事件 12，09:28:10–09:28:16，占画面 1.8 %"));
}

// Records at one frame a second, one character a slot: '.' quiet, '#' a
// 2000 px region, 'F' one while the background is learnt, 'P' one after a pause.
std::vector<core::FrameRecord> Records(const std::string& pattern)
{
    std::vector<core::FrameRecord> records;
    for (const char c : pattern) {
        core::FrameRecord r;
        r.width = 640;
        r.height = 480;
        r.time = static_cast<std::int64_t>(records.size());
        r.flags = core::FrameRecord::kFrame | (c == 'F' ? core::FrameRecord::kLearning : 0) |
            (c == 'P' ? core::FrameRecord::kPause : 0);
        r.area = c == '.' ? 0 : 2000;
        records.push_back(r);
    }
    return records;
}

TEST(Landing, IsTheFirstFrameOfTheRunThatStartedTheEvent)
{
    const struct {
        const char* pattern;
        double before;
        std::vector<std::uint32_t> landings;
    } cases[] = {
        {"....##.....", 1.5, {4}},  // past the padding
        {"##.....", 1.5, {0}},  // padding cut at the start
        {"#.##......", 2, {2}},  // a lone frame before starts nothing
        {"..F##....", 2, {3}},  // nor does one while the background is learnt
        {"..##.##.......", 2, {2}},  // a dip later changes nothing
        {"...###P###...", 2, {3, 6}},  // each side of a pause
    };
    for (const auto& c : cases) {
        const std::vector<core::FrameRecord> records = Records(c.pattern);
        core::EventRules rules;
        rules.beforeSeconds = c.before;
        const std::vector<core::Event> events = core::DecideEvents(records, 1.0, rules);
        EXPECT_EQ(core::LandingSlots(events), c.landings) << c.pattern;
    }
    EXPECT_EQ(player::NextLanding({3, 9}, 3), std::optional<std::uint32_t>(9));
    EXPECT_EQ(player::PreviousLanding({3, 9}, 9), std::optional<std::uint32_t>(3));
    EXPECT_EQ(player::PreviousLanding({3, 9}, 3), std::nullopt);
    EXPECT_EQ(player::NextLanding({3, 9}, 9), std::nullopt);
}

TEST(Outline, OnlyOnEventFramesWhoseRecordHasARegion)
{
    // A 320 x 240 picture's region, stretched onto 640 x 480.
    std::vector<core::FrameRecord> records(10);
    for (core::FrameRecord& r : records) {
        r.width = 320;
        r.height = 240;
        r.flags = core::FrameRecord::kFrame;
        r.area = 768;
        r.box = {160, 120, 32, 24};
    }
    records[3].flags |= core::FrameRecord::kLighting;
    records[4].flags |= core::FrameRecord::kLearning;
    records[5].flags |= core::FrameRecord::kPause;
    records[6].area = 0;
    records[7] = core::FrameRecord {};
    core::Event event;
    event.firstSlot = 1;
    event.lastSlot = 8;
    const std::vector<core::Event> events {event};
    const core::PixelRect mapped {320, 240, 64, 48};
    const struct {
        std::uint64_t frame;
        bool outlined;
        const char* why;
    } cases[] = {
        {0, false, "before the event"},
        {1, true, "its first frame"},
        {2, true, "inside"},
        {3, false, "lighting"},
        {4, false, "learning"},
        {5, false, "pause"},
        {6, false, "no region"},
        {7, false, "no frame"},
        {8, true, "its last frame"},
        {9, false, "after it"},
        {100, false, "not scanned"},
    };
    for (const auto& c : cases) {
        const auto outline = core::RegionOutline(records, events, c.frame);
        EXPECT_EQ(outline.has_value(), c.outlined) << c.why;
        if (outline) {
            EXPECT_EQ(*outline, mapped) << c.why;
        }
    }
}

TEST(ActivityStrip, PreviewStandsInUntilTheScanArrives)
{
    core::Preview preview;
    preview.stride = 16;
    preview.change = {0, 0, 0.2F, 0, 0, 0, 0};  // samples at 0, 16, ..., 96: a change between 16 and 32
    std::vector<core::FrameSpan> spans;
    for (std::uint32_t f = 0; f < 100; f += 10)
        spans.push_back({f, f + 9});
    std::vector<FrameRecord> records(40);  // frames 0 to 39 scanned: nothing moved
    for (FrameRecord& r : records) {
        r.flags = FrameRecord::kFrame;
        r.width = 640;
        r.height = 480;
    }
    const auto columns = core::StripColumns(spans, records, {}, preview);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        EXPECT_TRUE(columns[c].known) << c;
        EXPECT_EQ(columns[c].scanned, c < 4) << c;
        EXPECT_EQ(columns[c].activity > 0, false) << c << ": scanned frames replace the preview's change";
    }
    const auto previewOnly = core::StripColumns(spans, {}, {}, preview);
    for (std::size_t c = 0; c < previewOnly.size(); ++c)
        EXPECT_EQ(previewOnly[c].activity > 0, c >= 1 && c <= 3) << c;
}

}  // namespace

// What moved, from the labels' cache written here: the yard's first event a
// person, its second other (its movers are flat shapes, whatever the model
// makes of them), so the filter has something to leave out.
TEST_F(TimelineTest, PeopleAndVehiclesOnlyNarrowsNTheStripAndTheList)
{
    OpenYard();
    const auto labelled = [&] {
        return QTest::qWaitFor([&] { return Data().labelled || !Data().labelsUnavailable.empty(); }, kHangMs);
    };
    ASSERT_TRUE(labelled());
    if (!Data().labelsUnavailable.empty())
        GTEST_SKIP() << Data().labelsUnavailable;
    const std::vector<core::Event> all = Data().events;
    const std::vector<std::uint32_t> land = Data().landings;
    ASSERT_EQ(all.size(), 2u);
    const std::string model = label::FileSha256(label::FindModel());
    core::RecordingIdentity id;
    const FileHandle h = FileOpenReadUnlocked(path);
    ASSERT_TRUE(core::IdentifyRecording(h, static_cast<std::uint32_t>(YardSlots().size()), id));
    FileClose(h);
    const core::StoredLabels chosen = {{label::KeyOf(all[0]), {0, 0.9F, true, all[0].box, all[0].peakSlot}},
        {label::KeyOf(all[1]), {3, 0.1F, false, {}, all[1].peakSlot}}};
    std::string error;
    ASSERT_TRUE(
        core::SaveLabelCache(core::ScanCacheFolder(), core::LabelCacheName(id, model), id, model, chosen, error))
        << error;
    Open(path);
    ASSERT_TRUE(labelled());
    ASSERT_EQ(Data().labels.size(), 2u);
    ASSERT_TRUE(Data().labels[0] && Data().labels[1]);
    EXPECT_EQ(Data().labels[0]->label.kind, label::Kind::Person);
    EXPECT_EQ(Data().labels[1]->label.kind, label::Kind::Other);
    EXPECT_TRUE(player::EventCaption(Data(), 0).endsWith(player::LabelText(label::Kind::Person)));
    Press(Qt::Key_L);
    QTableWidget* table = form->EventsWindow->Table();
    EXPECT_EQ(table->item(0, app::TEventsWindow::Kind)->text(), player::LabelText(label::Kind::Person));
    EXPECT_FALSE(table->item(0, app::TEventsWindow::Kind)->icon().isNull());
    EXPECT_EQ(table->item(1, app::TEventsWindow::Kind)->text(), player::LabelText(label::Kind::Other));
    // The list's own filter hides rows of other labels.
    form->EventsWindow->KindFilter()->setCurrentIndex(1 + static_cast<int>(label::Kind::Other));
    EXPECT_TRUE(table->isRowHidden(0));
    EXPECT_FALSE(table->isRowHidden(1));
    form->EventsWindow->KindFilter()->setCurrentIndex(0);
    EXPECT_FALSE(table->isRowHidden(0));

    ASSERT_TRUE(form->PeopleAndVehiclesItem->isEnabled());
    form->PeopleAndVehiclesItem->trigger();
    ASSERT_EQ(Data().events, std::vector<core::Event> {all[0]});
    EXPECT_EQ(table->rowCount(), 1);
    Load(0);
    Press(Qt::Key_N);
    EXPECT_EQ(State.CurrentFrame, land[0]);
    form->Note->hide();
    Press(Qt::Key_N);
    EXPECT_EQ(State.CurrentFrame, land[0]) << "the other event is left out";
    EXPECT_EQ(form->Note->Text(), Tr(Text::NoLaterEvent));
    const std::vector<core::StripColumn> columns =
        core::StripColumns({{all[1].firstSlot, all[1].lastSlot}}, Data().records, Data().events, Data().preview);
    EXPECT_FALSE(columns[0].event) << "the strip marks it no more";
    form->PeopleAndVehiclesItem->trigger();
    EXPECT_EQ(Data().events, all);
    Press(Qt::Key_N);
    EXPECT_EQ(State.CurrentFrame, land[1]);
}

TEST_F(TimelineTest, WithoutAModelOneNoteARunAndTheFilterDisabled)
{
    ::setenv("TAVRO_LABEL_MODEL", "/nonexistent/nanodet.onnx", 1);
    const auto restore = qScopeGuard([] { ::unsetenv("TAVRO_LABEL_MODEL"); });
    OpenYard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->PeopleAndVehiclesItem->isEnabled(); }, kHangMs));
    EXPECT_FALSE(Data().labelsUnavailable.empty());
    EXPECT_EQ(Data().events.size(), 2u) << "the events all the same";
    EXPECT_FALSE(Data().labels[0].has_value());
    EXPECT_FALSE(form->Note->isVisible()) << "said when the menu is opened, not over what the user watches";
    emit form->EventsMenu->aboutToShow();
    EXPECT_TRUE(form->Note->isVisible());
    EXPECT_EQ(form->Note->Text(), Tr(Text::NoLabelModel));
    form->Note->hide();
    Open(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Data().labelsUnavailable.empty(); }, kHangMs));
    emit form->EventsMenu->aboutToShow();
    EXPECT_FALSE(form->Note->isVisible()) << "once a run";
    EXPECT_FALSE(form->PeopleAndVehiclesItem->isEnabled());
}
