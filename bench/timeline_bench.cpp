// Figures of the timeline on a full card (65,535 slots of the scene
// generator's 640 x 480 pictures, a 5-minute scene at 2 frames/s over and
// over): how much a scan beside it costs a frame, how soon a thumbnail
// follows the pointer, how soon the preview and the strip are whole, and how
// long a cancel takes. Prints figures; run it 3 times for medians.
//   build/bench/timeline-bench [--dir DIR]   (the card is kept in DIR between runs)
#include "app/form1.h"
#include "core/work_paths.h"
#include "platform/application.h"
#include "player/navigation.h"
#include "player/timeline.h"
#include "recording/loader.h"
#include "recording/player_state.h"
#include "scenes.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <unistd.h>
#include <vector>

using namespace core;
using namespace recording;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kSlots = 65535;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Processes events until `done` or `seconds` pass; the time it took, or -1.
// It sleeps between events, as the player's loop does, leaving the cores to the workers.
double WaitFor(const std::function<bool()>& done, double seconds)
{
    const auto start = Clock::now();
    QTimer tick;  // wakes the wait to look again
    tick.start(5);
    while (!done()) {
        if (Ms(Clock::now() - start) > seconds * 1000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return Ms(Clock::now() - start);
}

// The card: each slot's header and picture, the rest of the slot a hole.
bool MakeCard(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == std::uint64_t {kSlots} * 65536)
        return true;
    std::printf("making %s ...\n", path.c_str());
    std::fflush(stdout);
    const scenes::Scene scene = scenes::RandomScene(901, 5, 2);
    const scenes::View view = scenes::DrawnView(scene.width, scene.height, 901);
    std::vector<recmaker::Bytes> pictures;
    for (int i = 0; i < scene.frames; ++i)
        pictures.push_back(scenes::RenderFrame(view, scene, i));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kSlots) * 65536) != 0)
        return false;
    bool ok = true;
    for (std::uint32_t i = 0; i < kSlots && ok; ++i) {
        recmaker::SlotFields f;
        f.frameNumber = static_cast<std::int32_t>(i);
        const std::uint32_t second = i / 2;  // from 2024-05-06 00:00:00, two frames a second
        f.year = 24;
        f.month = 5;
        f.day = static_cast<std::uint8_t>(6 + second / 86400);
        f.hour = static_cast<std::uint8_t>(second / 3600 % 24);
        f.minute = static_cast<std::uint8_t>(second / 60 % 60);
        f.second = static_cast<std::uint8_t>(second % 60);
        const recmaker::Bytes& picture = pictures[i % pictures.size()];
        const recmaker::Bytes slot = recmaker::MakeSlot(f, picture);
        const std::size_t used = 512 + picture.size();
        ok = ::pwrite(fd, slot.data(), used, static_cast<off_t>(std::uint64_t {i} * 65536)) ==
            static_cast<ssize_t>(used);
    }
    ::fsync(fd);
    ::close(fd);
    return ok;
}

void DropFromPageCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void ReadThrough(const std::string& path)
{
    std::vector<char> buffer(1 << 20);
    const int fd = ::open(path.c_str(), O_RDONLY);
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) { }
    if (fd >= 0)
        ::close(fd);
}

// A fresh, empty cache folder, so every run scans.
void FreshCache(const std::string& dir)
{
    static int run = 0;
    const std::string cache = dir + "/cache" + std::to_string(run++);
    std::filesystem::remove_all(cache);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
}

// The cost of each of `count` frames from `from`, its paint included.
void FrameCosts(app::TForm1& form, std::uint32_t from, int count, std::vector<double>& costs)
{
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        player::LoadFrameAsStep(form.View(), from + static_cast<std::uint32_t>(i));
        form.Image1->repaint();
        costs.push_back(Ms(Clock::now() - start));
        QCoreApplication::processEvents();
    }
}

// Holds the scan still between its reports while closed; its decoders stop
// once its ring of pictures is full, so a closed gate leaves the cores alone.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    void Set(bool o)
    {
        {
            const std::lock_guard lock(mutex);
            open = o;
        }
        opened.notify_all();
    }
    void Pass()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
};

struct FrameFigures {
    double without = 0, with = 0;
};

// Counts a widget's paints.
class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Rounds of frames with the scan held and with it running, one after the
// other under the same load from the rest of the machine; the frames after
// each switch are left out while the scan stops or starts.
FrameFigures FrameCostsBeside(app::TForm1& form, const std::string& dir, const std::string& card, Gate& gate, bool cold)
{
    FreshCache(dir);
    gate.Set(true);
    form.SetScan(player::ScanMode::On);
    form.OpenFile(card);
    // Once the scan itself runs, past the header pass and the preview.
    WaitFor([&] { return !form.Timeline().Data().records.empty(); }, 300);
    std::vector<double> without, with, ignored;
    const std::size_t scannedBefore = form.Timeline().Data().records.size();
    PaintCount strip;
    form.ActivityStrip->installEventFilter(&strip);
    std::uint32_t from = 1000;
    for (int round = 0; round < 12; ++round) {
        for (const bool scanning : {false, true}) {
            gate.Set(scanning);
            if (cold)
                DropFromPageCache(card);
            FrameCosts(form, from, 30, ignored);
            FrameCosts(form, from + 30, 100, scanning ? with : without);
            from += 2000;
        }
    }
    gate.Set(true);
    form.ActivityStrip->removeEventFilter(&strip);
    std::printf("  the scan went on by %zu frames meanwhile; the strip was painted %d times in %d frames\n",
        form.Timeline().Data().records.size() - scannedBefore, strip.paints, 12 * 2 * 130);
    if (form.Timeline().Data().scanned)
        std::printf("  (the scan ended during the rounds: figures too low)\n");
    return {Percentile(without, 0.5), Percentile(with, 0.5)};
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = "/tmp/tavro-timeline-bench";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::TApplication app(argc, argv);
    std::filesystem::create_directories(dir + "/work");
    const std::string card = dir + "/card.rec";
    if (!MakeCard(card)) {
        std::fprintf(stderr, "cannot write %s\n", card.c_str());
        return 1;
    }
    InitWorkPaths(dir + "/work");
    std::printf("platform                  %s\n", QGuiApplication::platformName().toUtf8().constData());
    std::printf("card                      %u slots, %s\n", kSlots, card.c_str());

    app::TForm1 form;
    form.show();
    QApplication::setActiveWindow(&form);

    // The preview and the strip, page-cached.
    ReadThrough(card);
    FreshCache(dir);
    form.SetScan(player::ScanMode::On);
    const auto opened = Clock::now();
    form.OpenFile(card);
    const double openMs = Ms(Clock::now() - opened);
    const auto& data = form.Timeline().Data();
    const auto previewWhole = [&] {
        return !data.preview.change.empty() &&
            std::none_of(data.preview.change.begin(), data.preview.change.end(), [](float c) { return c < 0; });
    };
    const double previewMs = WaitFor(previewWhole, 60);
    const double stripMs = WaitFor([&] { return data.scanned; }, 900);
    std::printf("open (the window's thread) %.1f ms\n", openMs);
    std::printf("preview whole             %.2f s after opening (goal 3 s)\n", previewMs / 1000);
    std::printf("strip complete            %.1f s after opening (%zu events)\n",
        stripMs < 0 ? -1 : (previewMs + stripMs) / 1000, data.events.size());

    // Opened again: from the cache.
    const auto again = Clock::now();
    form.OpenFile(card);
    WaitFor([&] { return data.scanned; }, 60);
    std::printf("strip from the cache      %.2f s\n", Ms(Clock::now() - again) / 1000);

    // A cancel in the middle of a scan: the window's part, and the worker's end.
    FreshCache(dir);
    form.OpenFile(card);
    WaitFor([&] { return data.records.size() > 5000; }, 300);
    const auto cancel = Clock::now();
    form.SetScan(player::ScanMode::Off);
    form.OpenFile(card);
    const double cancelWindow = Ms(Clock::now() - cancel);
    const double cancelWorker = WaitFor([] { return player::Timeline::RunningWorkers() == 0; }, 60);
    std::printf("cancel                    %.2f ms on the window's thread; the worker ended %.0f ms later "
                "(its records kept in the cache)\n",
        cancelWindow, cancelWorker);

    // Thumbnails: a pointer move to its paint, at random places of the bar.
    for (const bool scanning : {false, true}) {
        FreshCache(dir);
        form.SetScan(scanning ? player::ScanMode::On : player::ScanMode::Off);
        form.OpenFile(card);
        if (scanning)
            WaitFor([&] { return !data.records.empty(); }, 120);
        std::mt19937 random(7);
        std::vector<double> latencies;
        platform::TTrackBar* bar = form.TrackBar1;
        for (int i = 0; i < 200; ++i) {
            const int x =
                std::uniform_int_distribution<int>(bar->HandleCentreX(0), bar->HandleCentreX(bar->Max()))(random);
            const auto frame =
                std::min<std::uint32_t>(2U * static_cast<std::uint32_t>(bar->PositionAtX(x)), kSlots - 1);
            if (i > 0 && form.Thumbnail->Frame() == frame)
                continue;
            const auto start = Clock::now();
            QMouseEvent move(QEvent::MouseMove, QPointF(x, 12), bar->mapToGlobal(QPointF(x, 12)), Qt::NoButton,
                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(bar, &move);
            const double ms = WaitFor(
                [&] {
                    return form.Thumbnail->isVisible() && form.Thumbnail->Frame() == frame && form.Thumbnail->Painted();
                },
                5);
            if (ms >= 0)
                latencies.push_back(Ms(Clock::now() - start));
        }
        std::printf("thumbnail, move to paint  median %.1f ms, 95th percentile %.1f ms (%zu moves%s; goal 50 ms)\n",
            Percentile(latencies, 0.5), Percentile(latencies, 0.95), latencies.size(),
            scanning ? ", a scan running" : "");
    }

    // A frame's cost with a scan beside it.
    Gate gate;
    player::Timeline::SetScanHook([&gate] { gate.Pass(); });
    ReadThrough(card);
    const FrameFigures warm = FrameCostsBeside(form, dir, card, gate, false);
    std::printf("frame, page-cached        %.3f ms without a scan, %.3f ms with one: %.2f (goal 1.1)\n", warm.without,
        warm.with, warm.with / warm.without);
    const FrameFigures cold = FrameCostsBeside(form, dir, card, gate, true);
    std::printf("frame, dropped from cache %.3f ms without a scan, %.3f ms with one: %.2f\n", cold.without, cold.with,
        cold.with / cold.without);

    player::Timeline::SetScanHook({});
    form.close();
    WaitFor([] { return player::Timeline::RunningWorkers() == 0; }, 30);
    for (int run = 0; run < 64; ++run)
        std::filesystem::remove_all(dir + "/cache" + std::to_string(run));
    return 0;
}
