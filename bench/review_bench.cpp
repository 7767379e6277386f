// Figures for reviewing events, printed, never asserted: the events list
// with 1,000 events (its first paint; every thumbnail read, against one
// core's quarter-scale decode of the same pictures in the same run) and the
// picture's paint with the moving region outlined against without, and the
// popup over an event's columns of the strip, from a pointer move to its paint.
// Medians of 3 runs. Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/review-bench
#include "app/events_window.h"
#include "app/form1.h"
#include "core/format.h"
#include "core/jpeg.h"
#include "core/work_paths.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "scenes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Also the number of slots in the recording, of pictures kept for the bare decode, and the count
// that ends the wait for thumbnails.
constexpr int kEvents = 1000;
// The printf calls name runs 0, 1 and 2 one by one, so this count and those lines have to change
// together.
constexpr int kRuns = 3;

// Takes its own copy to sort, so the callers' vectors keep run order for the per-run figures
// printed beside the median. `v` must not be empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Allocation callback for the decodes: `context` is the QImage to fill, replaced here by a new one
// of the size asked for. At 640 pixels wide and 4 bytes each, the stride is 2560.
std::uint8_t* Prepare(void* context, int width, int height, std::size_t* stride)
{
    QImage& image = *static_cast<QImage*>(context);
    image = QImage(width, height, QImage::Format_RGB32);
    *stride = static_cast<std::size_t>(image.bytesPerLine());
    return image.bits();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = "/tmp/tavro-review-bench";
    std::filesystem::create_directories(dir / "work");
    // The scan's cache of this run only.
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((dir / "cache").string()));
    // Has to exist before the first widget or pixmap below is made.
    platform::TApplication application(argc, argv);
    core::InitWorkPaths((dir / "work").string());
    const std::string path = (dir / "events.rec").string();

    // 1,000 different pictures, one slot each: each its own event's peak.
    scenes::Scene scene;
    scene.frames = kEvents;
    scene.movers.push_back(scenes::CrossingPerson(0, kEvents, 200, 60, 120));
    const scenes::View view = scenes::DrawnView(scene.width, scene.height, 11);
    std::vector<std::vector<std::uint8_t>> pictures;
    {
        // The enclosing block closes the stream, so the whole recording is written out before the
        // list is given its path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < kEvents; ++i) {
            const auto slot = scenes::SceneSlot(view, scene, i);
            out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
            const core::FrameHeader header = core::ParseFrameHeader(slot.data());
            // Keeps the JPEG bytes alone, cut by the header's own length, so the bare decode needs
            // no slot parsing inside its timing.
            pictures.emplace_back(
                slot.begin() + core::kHeaderAreaSize, slot.begin() + core::kHeaderAreaSize + header.PictureLength);
        }
    }
    // Filled by hand instead of by a scan, so the list's figures hold no scanning time.
    player::TimelineData data;
    data.total = kEvents;
    for (int i = 0; i < kEvents; ++i) {
        core::FrameRecord r;
        r.flags = core::FrameRecord::kFrame;
        r.width = 640;
        r.height = 480;
        r.area = 4000;
        r.box = {200, 150, 50, 80};
        r.time = i;
        data.records.push_back(r);
        data.times.push_back(i);
        const auto slot = static_cast<std::uint32_t>(i);
        // Event 7 gets slot 7 in all four places, so no two events share a picture. The area 4000
        // is 50 x 80, from the box.
        data.events.push_back({slot, slot, slot, slot, 4000, r.box});
    }

    std::vector<double> firstPaint, allRead, bare, ratio;
    for (int run = 0; run < kRuns; ++run) {
        QWidget owner;
        // A new window for each run, so no run finds thumbnails read by the one before. Declared
        // after its parent, it is destroyed first, which keeps the parent from deleting an object
        // on the stack.
        app::TEventsWindow list(&owner);
        list.SetRecording(path);
        QElapsedTimer t;
        t.start();
        list.SetEvents(data);
        list.show();
        // repaint() paints before it returns, so the figure needs no turn of the event loop.
        list.Table()->viewport()->repaint();
        firstPaint.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        while (list.ThumbnailsShown() < kEvents)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The timer was not restarted, so this figure includes the first paint.
        allRead.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);

        QElapsedTimer d;
        d.start();
        for (const auto& p : pictures) {
            QImage image;
            // 160 is a quarter of the pictures' 640 pixel width.
            core::DecodeJpegReducedInto(p.data(), p.size(), 160, Prepare, &image);
        }
        bare.push_back(static_cast<double>(d.nsecsElapsed()) / 1e6);
        // Each run is divided by its own decode, so the printed ratio need not equal the quotient
        // of the printed medians: reads of 200, 300, 400 against 100, 200, 100 give ratios 2, 1.5,
        // 4 and median 2, not 300 / 100.
        ratio.push_back(allRead.back() / bare.back());
    }
    std::printf("events list, %d events: first paint %.1f ms (runs %.1f %.1f %.1f); goal <= 100 ms\n", kEvents,
        Median(firstPaint), firstPaint[0], firstPaint[1], firstPaint[2]);
    std::printf("all thumbnails read %.0f ms, one core's quarter-scale decode of the same %.0f ms: %.2f x "
                "(runs %.2f %.2f %.2f); goal <= 3\n",
        Median(allRead), Median(bare), Median(ratio), ratio[0], ratio[1], ratio[2]);

    // A frame's cost, outline on against off, in alternating blocks of 100.
    platform::TImage image(nullptr, 640, 480);
    QImage picture;
    core::DecodeJpegReducedInto(pictures[0].data(), pictures[0].size(), 640, Prepare, &picture);
    image.DrawStretched(picture);
    QPixmap target(640, 480);
    std::vector<double> on, off, outlineRatio;
    for (int run = 0; run < kRuns; ++run) {
        double sums[2] = {0, 0};
        for (int block = 0; block < 12; ++block) {
            for (int outlined = 0; outlined < 2; ++outlined) {
                // Set before the timer starts, so only the painting of the outline is counted, not
                // the switch.
                image.SetOutline(outlined ? std::optional(QRect(200, 150, 50, 80)) : std::nullopt);
                QElapsedTimer t;
                t.start();
                // A frame as the loader shows it: decode, draw onto the canvas, paint.
                for (int i = 0; i < 100; ++i) {
                    // Both sides go through the same first 100 pictures, so their decoding work is
                    // equal.
                    const auto& p = pictures[static_cast<std::size_t>(i)];
                    core::DecodeJpegReducedInto(p.data(), p.size(), 640, Prepare, &picture);
                    image.DrawStretched(picture);
                    image.render(&target);
                }
                sums[outlined] += static_cast<double>(t.nsecsElapsed()) / 1e6;
            }
        }
        // 12 blocks of 100 frames make 1200 a side; a change to either loop must change this
        // divisor too.
        off.push_back(sums[0] / 1200);
        on.push_back(sums[1] / 1200);
        outlineRatio.push_back(on.back() / off.back());
    }
    std::printf("a frame (decode, draw, paint) with the outline %.3f ms, without %.3f ms: %.3f (runs %.3f %.3f %.3f); "
                "goal <= 1.05\n",
        Median(on), Median(off), Median(outlineRatio), outlineRatio[0], outlineRatio[1], outlineRatio[2]);

    // The popup over events: 10 minutes of a generated yard at 2 frames a
    // second, scanned, then the pointer moved between event and quiet columns.
    const std::string yard = (dir / "yard.rec").string();
    {
        const scenes::Scene s = scenes::RandomScene(5, 10, 2);
        const scenes::View v = scenes::DrawnView(s.width, s.height, 5);
        std::ofstream out(yard, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < s.frames; ++i) {
            const auto slot = scenes::SceneSlot(v, s, i);
            out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        }
    }
    app::TForm1 form;
    form.show();
    form.OpenFile(yard);
    // A reference, because the loop below waits for `scanned` to change in this same object while
    // events are processed.
    const player::TimelineData& timeline = form.Timeline().Data();
    while (!timeline.scanned)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::vector<double> popup;
    platform::TActivityStrip* strip = form.ActivityStrip;
    const int quiet = form.TrackBar1->HandleCentreX(0);
    for (int i = 0; i < 200 && !timeline.events.empty(); ++i) {
        // Moves go in pairs: i = 6 goes to event 3 and i = 7 back to the quiet column. With fewer
        // than 100 events the list is gone through again.
        const core::Event& e = timeline.events[static_cast<std::size_t>(i / 2) % timeline.events.size()];
        const bool over = i % 2 == 0;
        // One bar position covers two slots, so slot 41 lies at position 20. The pointer goes to
        // the event's last slot, yet the popup is expected to show its peak.
        const int x = over ? form.TrackBar1->HandleCentreX(static_cast<int>(e.lastSlot / 2)) : quiet;
        const std::uint32_t frame = over ? e.peakSlot : 0;
        QElapsedTimer t;
        t.start();
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 12), strip->mapToGlobal(QPointF(x, 12)), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip, &move);
        // The frame is checked as well, since a popup left from the previous move could already be
        // visible and painted. After 5 s the wait gives up, and a move over an event is then still
        // counted, at that time.
        while (!(form.Thumbnail->isVisible() && form.Thumbnail->Frame() == frame && form.Thumbnail->Painted()) &&
            t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Moves to the quiet column only change the popup's frame, so the next event has to bring
        // up its own.
        if (over)
            popup.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(popup.begin(), popup.end());
    if (!popup.empty())
        std::printf("the popup over an event, move to paint: median %.1f ms, 95th percentile %.1f ms (%zu moves over "
                    "%zu events); goal <= 50 ms\n",
            popup[popup.size() / 2], popup[popup.size() * 95 / 100], popup.size(), timeline.events.size());
    std::filesystem::remove_all(dir);
    return 0;
}
