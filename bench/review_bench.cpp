// Figures for reviewing events, printed, never asserted: the events list
// with 1,000 events (its first paint; every thumbnail read, against one
// core's quarter-scale decode of the same pictures in the same run) and the
// picture's paint with the moving region outlined against without.
// Medians of 3 runs. Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/review-bench
#include "app/events_window.h"
#include "core/format.h"
#include "core/jpeg.h"
#include "platform/controls.h"
#include "scenes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr int kEvents = 1000;
constexpr int kRuns = 3;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
    QApplication application(argc, argv);
    const std::filesystem::path dir = "/tmp/tavro-review-bench";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "events.rec").string();

    // 1,000 different pictures, one slot each: each its own event's peak.
    scenes::Scene scene;
    scene.frames = kEvents;
    scene.movers.push_back(scenes::CrossingPerson(0, kEvents, 200, 60, 120));
    const scenes::View view = scenes::DrawnView(scene.width, scene.height, 11);
    std::vector<std::vector<std::uint8_t>> pictures;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < kEvents; ++i) {
            const auto slot = scenes::SceneSlot(view, scene, i);
            out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
            const core::FrameHeader header = core::ParseFrameHeader(slot.data());
            pictures.emplace_back(slot.begin() + core::kHeaderAreaSize,
                slot.begin() + core::kHeaderAreaSize + header.PictureLength);
        }
    }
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
        data.events.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i),
            static_cast<std::uint32_t>(i), 4000, r.box});
    }

    std::vector<double> firstPaint, allRead, bare, ratio;
    for (int run = 0; run < kRuns; ++run) {
        QWidget owner;
        app::TEventsWindow list(&owner);
        list.SetRecording(path);
        QElapsedTimer t;
        t.start();
        list.SetEvents(data);
        list.show();
        list.Table()->viewport()->repaint();
        firstPaint.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        while (list.ThumbnailsShown() < kEvents)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        allRead.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);

        QElapsedTimer d;
        d.start();
        for (const auto& p : pictures) {
            QImage image;
            core::DecodeJpegReducedInto(p.data(), p.size(), 160, Prepare, &image);
        }
        bare.push_back(static_cast<double>(d.nsecsElapsed()) / 1e6);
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
                image.SetOutline(outlined ? std::optional(QRect(200, 150, 50, 80)) : std::nullopt);
                QElapsedTimer t;
                t.start();
                // A frame as the loader shows it: decode, draw onto the canvas, paint.
                for (int i = 0; i < 100; ++i) {
                    const auto& p = pictures[static_cast<std::size_t>(i)];
                    core::DecodeJpegReducedInto(p.data(), p.size(), 640, Prepare, &picture);
                    image.DrawStretched(picture);
                    image.render(&target);
                }
                sums[outlined] += static_cast<double>(t.nsecsElapsed()) / 1e6;
            }
        }
        off.push_back(sums[0] / 1200);
        on.push_back(sums[1] / 1200);
        outlineRatio.push_back(on.back() / off.back());
    }
    std::printf("a frame (decode, draw, paint) with the outline %.3f ms, without %.3f ms: %.3f (runs %.3f %.3f %.3f); "
                "goal <= 1.05\n",
        Median(on), Median(off), Median(outlineRatio), outlineRatio[0], outlineRatio[1], outlineRatio[2]);
    std::filesystem::remove_all(dir);
    return 0;
}
