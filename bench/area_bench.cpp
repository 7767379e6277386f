// Figures for searching within an area in the player, printed, never
// asserted: a Shift+drag's release to the strip repainted, on a recording
// given (a full card, scanned before so its records come from the cache),
// medians of 3 runs of each of two areas and back to the whole view.
//   QT_QPA_PLATFORM=offscreen build/bench/area-bench CARD.rec
// with XDG_CACHE_HOME where `tavro events CARD.rec` left the scan.
#include "app/form1.h"
#include "core/work_paths.h"
#include "platform/application.h"
#include "platform/timeline.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Send(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), to->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::ShiftModifier);
    QCoreApplication::sendEvent(to, &event);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CARD.rec\n", argv[0]);
        return 2;
    }
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "tavro-area-bench";
    std::filesystem::create_directories(work);
    platform::TApplication application(argc, argv);
    core::InitWorkPaths(work.string());
    app::TForm1 form;
    form.show();
    QElapsedTimer opened;
    opened.start();
    form.OpenFile(argv[1]);
    const player::TimelineData& data = form.Timeline().Data();
    while (!data.scanned)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("%u slots, %zu events over the whole view, scanned in %.1f s (from the cache if it was there)\n",
        data.total, data.events.size(), static_cast<double>(opened.elapsed()) / 1000);

    const struct {
        const char* name;
        QPoint from, to;
    } areas[] = {{"the lower right (the parked car)", {440, 400}, {560, 450}}, {"the whole view", {0, 0}, {640, 480}}};
    std::vector<std::vector<double>> release(std::size(areas)), whole;
    whole.resize(1);
    for (int run = 0; run < 3; ++run) {
        for (std::size_t a = 0; a < std::size(areas); ++a) {
            Send(form.Image1, QEvent::MouseButtonPress, areas[a].from, Qt::LeftButton);
            Send(form.Image1, QEvent::MouseMove, areas[a].to, Qt::LeftButton);
            QElapsedTimer t;
            t.start();
            Send(form.Image1, QEvent::MouseButtonRelease, areas[a].to, Qt::NoButton);
            form.ActivityStrip->repaint();
            release[a].push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            QElapsedTimer w;
            w.start();
            form.WholeViewItem->trigger();
            form.ActivityStrip->repaint();
            whole[0].push_back(static_cast<double>(w.nsecsElapsed()) / 1e6);
            // What stayed changed is worked out meanwhile, off this thread.
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    for (std::size_t a = 0; a < std::size(areas); ++a)
        std::printf(
            "Shift+drag over %s, release to the strip repainted: %.1f ms (runs %.1f %.1f %.1f); goal <= 200 ms\n",
            areas[a].name, Median(release[a]), release[a][0], release[a][1], release[a][2]);
    std::printf("\"Whole view\" to the strip repainted: %.1f ms (median of %zu)\n", Median(whole[0]), whole[0].size());
    std::filesystem::remove_all(work);
    return 0;
}
