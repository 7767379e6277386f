// What zoom and full screen cost a frame: a frame shown (LoadFrame and the
// paints it causes) zoomed 4 x against fitted in the main window, and full
// screen against the window, on 640 x 480 and 1280 x 720 pictures. Blocks
// of frames alternate between the two sides so both see the same machine.
// Prints figures; asserts nothing. Full screen is measured at the screen's
// size: run it on an X server of 1920 x 1080 for that figure, e.g.
//   SCREEN=1920x1080x24 bench/run_xvfb.sh build/bench/view-bench

#include "app/form1.h"
#include "bench_pictures.h"
#include "core/work_paths.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "player/navigation.h"
#include "recmaker.h"
#include "recording/player_state.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace core;
using namespace platform;
using namespace recording;
using namespace player;
using namespace app;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kFrames = 120;
constexpr int kRounds = 6;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string WriteRecording(const std::string& dir, const std::vector<recmaker::Bytes>& pictures)
{
    std::vector<recmaker::Bytes> made;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        recmaker::SlotFields f;
        f.frameNumber = static_cast<std::int32_t>(i);
        f.second = static_cast<std::uint8_t>(i % 60);
        made.push_back(recmaker::MakeSlot(f, pictures[i % pictures.size()]));
    }
    std::filesystem::create_directories(dir);
    recmaker::WriteRecording(dir + "/REC.DAT", made);
    recmaker::WriteIndex(dir, kFrames - 1);
    return dir + "/REC.DAT";
}

void Open(TForm1& form, const std::string& path)
{
    SetOpenDialogHandler(
        [path](QWidget*, const QString&) { return std::optional<QString>(QString::fromStdString(path)); });
    form.BitBtn1Click();
    ProcessMessages();
}

// Milliseconds a frame, median, for each side: frames shown one by one, each
// with its paints, in blocks that alternate between `setA` and `setB`.
std::pair<double, double> Compare(TForm1& form, const std::function<void()>& setA, const std::function<void()>& setB)
{
    std::vector<double> a, b;
    for (int round = 0; round < 2 * kRounds; ++round) {
        const bool first = round % 2 == 0;
        (first ? setA : setB)();
        ProcessMessages();
        for (std::uint32_t i = 0; i < kFrames / 2; ++i) {
            const auto t0 = Clock::now();
            LoadFrameAsStep(form.View(), (round / 2 % 2) * kFrames / 2 + i);
            ProcessMessages();
            (first ? a : b).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    return {Median(a), Median(b)};
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const bench::PictureSet pictures = bench::MakePictures(argc > 1 ? argv[1] : "");
    char pattern[] = "/tmp/tavro-view-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    InitWorkPaths(dir);
    const std::string vga = WriteRecording(dir + "/vga", pictures.vga);
    const std::string hd = WriteRecording(dir + "/hd", pictures.hd);
    SetMessageBoxHandler([](const MessageBoxCall&) {});

    TForm1 form;
    form.SetScan(ScanMode::Off);
    form.show();
    const QSize screen = form.screen()->geometry().size();
    std::printf("platform %s, screen %d x %d, pictures: %s\n", QGuiApplication::platformName().toUtf8().constData(),
        screen.width(), screen.height(), pictures.source.c_str());
    for (const auto& [name, path] : {std::pair("640 x 480", vga), std::pair("1280 x 720", hd)}) {
        Open(form, path);
        const QPointF centre(320, 240);
        const auto [zoomed, fitted] = Compare(
            form,
            [&] {
                form.Image1->FitView();
                form.Image1->ZoomAt(centre, 4);
            },
            [&] { form.Image1->FitView(); });
        std::printf("%-10s  zoomed 4 x %.3f ms, fitted %.3f ms a frame, ratio %.3f (goal <= 1.1)\n", name, zoomed,
            fitted, zoomed / fitted);
        form.Image1->FitView();
        const auto [full, window] = Compare(
            form, [&] { form.ToggleFullScreen(); }, [&] { form.LeaveFullScreen(); });
        form.LeaveFullScreen();
        std::printf("%-10s  full screen %.3f ms, window %.3f ms a frame, ratio %.3f (reported)\n", name, full, window,
            full / window);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
