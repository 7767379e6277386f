// Measures the frame loader and the play loop on a page-cached recording of
// real 640 x 480 pictures, against a bare libjpeg decode of the same pictures.
// Prints figures; asserts nothing.

#include "app/form1.h"
#include "core/work_paths.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "player/navigation.h"
#include "player/playback.h"
#include "recmaker.h"
#include "recording/loader.h"
#include "recording/player_state.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace core;
using namespace platform;
using namespace recording;
using namespace player;
using namespace app;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double CpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
        static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ProcField(const char* file, const char* key)
{
    std::ifstream in(file);
    std::string name;
    long value = 0;
    while (in >> name) {
        if (name == key) {
            in >> value;
            return value;
        }
        std::getline(in, name);
    }
    return -1;
}

// A plain decode to 24-bit RGB into a reused buffer: the floor.
void BareDecode(const recmaker::Bytes& jpeg, std::vector<unsigned char>& out)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = cinfo.output_width * 3;
    out.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

recmaker::Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    char pattern[] = "/tmp/tavro-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    InitWorkPaths(dir);
    const std::string recording = dir + "/sample.rec";
    constexpr std::uint32_t kFrames = 240;
    recmaker::WriteSampleRecording(recording, kFrames, 50000);
    const recmaker::Bytes file = ReadFile(recording);  // also puts it in the page cache
    std::vector<recmaker::Bytes> pictures;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const std::uint8_t* slot = file.data() + std::size_t {i} * kSlotSize;
        const FrameHeader header = ParseFrameHeader(slot);
        pictures.emplace_back(slot + kHeaderAreaSize, slot + kHeaderAreaSize + header.PictureLength);
    }

    platform::SetMessageBoxHandler([](const platform::MessageBoxCall&) {});
    platform::SetOpenDialogHandler([&](QWidget*) { return std::optional<QString>(QString::fromStdString(recording)); });
    TForm1 form;
    form.BitBtn1Click();
    const FrameView& view = form.View();

    // (1) whole LoadFrame against the bare decode, interleaved so both see the same machine.
    std::vector<double> load, bare;
    std::vector<unsigned char> rgb;
    for (int pass = 0; pass < 3; ++pass)
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            auto t0 = Clock::now();
            BareDecode(pictures[i], rgb);
            auto t1 = Clock::now();
            LoadFrameAsStep(view, i);
            auto t2 = Clock::now();
            bare.push_back(Ms(t1 - t0));
            load.push_back(Ms(t2 - t1));
        }
    const double medianLoad = Median(load), medianBare = Median(bare);
    std::printf("picture sizes            %zu..%zu bytes, %u frames\n",
        std::min_element(pictures.begin(), pictures.end(), [](auto& a, auto& b) { return a.size() < b.size(); })
            ->size(),
        std::max_element(pictures.begin(), pictures.end(), [](auto& a, auto& b) { return a.size() < b.size(); })
            ->size(),
        kFrames);
    std::printf("median LoadFrame         %.3f ms\n", medianLoad);
    std::printf("median bare decode       %.3f ms\n", medianBare);
    std::printf("ratio                    %.2f (goal <= 1.10)\n", medianLoad / medianBare);

    // (2) frames per second at the fastest speed, real waits.
    form.TrackBar2->SetPosition(20);
    State.ShownFrame = 0;
    auto t0 = Clock::now();
    form.BitBtn2Click();
    // The run opens with a fixed 100 ms wait before its first frame.
    const double seconds = Ms(Clock::now() - t0) / 1000 - 0.1;
    const double fps = kFrames / seconds;
    const double ideal = 1000.0 / (2.0 + medianBare);
    std::printf("fastest speed            %.1f fps, ideal %.1f, share %.2f (goal >= 0.90)\n", fps, ideal, fps / ideal);

    // The wait itself, at the fastest speed.
    std::vector<double> waits;
    for (int i = 0; i < 200; ++i) {
        auto a = Clock::now();
        WaitPumping(2);
        waits.push_back(Ms(Clock::now() - a));
    }
    std::printf("WaitPumping(2)           %.3f ms (median)\n", Median(waits));
    std::vector<double> afterLoad, loads;
    for (std::uint32_t i = 0; i < 200; ++i) {
        auto a = Clock::now();
        State.NavigationBusy = 1;
        LoadFrame(view, i);
        auto b = Clock::now();
        WaitPumping(2);
        afterLoad.push_back(Ms(Clock::now() - b));
        loads.push_back(Ms(b - a));
    }
    std::printf("WaitPumping(2) after a load %.3f ms, load %.3f (median)\n", Median(afterLoad), Median(loads));

    // (3) CPU while waiting at the default speed: play 20 frames.
    form.TrackBar2->SetPosition(5);
    platform::SetWaitHook({});
    std::uint32_t played = 0;
    const double cpu0 = CpuSeconds();
    t0 = Clock::now();
    State.ShownFrame = 0;
    // Stop after 20 frames by pausing from inside the loop's wait.
    QTimer pauser;
    QObject::connect(&pauser, &QTimer::timeout, [&] {
        if (++played == 20)
            form.BitBtn2Click();
    });
    pauser.start(152);
    form.BitBtn2Click();
    pauser.stop();
    const double wall = Ms(Clock::now() - t0) / 1000;
    const double cpu = CpuSeconds() - cpu0;
    const double framesWork = 21 * medianLoad / 1000;
    std::printf("default speed            %.2f s wall, %.3f s CPU, %.1f %% of a core; beyond the frames %.2f %% (goal "
                "<= 2 %%)\n",
        wall, cpu, 100 * cpu / wall, 100 * std::max(0.0, cpu - framesWork) / wall);

    // (4) storage writes per 1000 frames. Pages dirtied and then dropped by
    // cutting tmp.jpg never reach the disk: the kernel counts them as cancelled.
    const long dirtied0 = ProcField("/proc/self/io", "write_bytes:");
    const long cancelled0 = ProcField("/proc/self/io", "cancelled_write_bytes:");
    for (int i = 0; i < 1000; ++i) {
        State.NavigationBusy = 1;
        LoadFrame(view, static_cast<std::uint32_t>(i % kFrames));
    }
    const long dirtied = ProcField("/proc/self/io", "write_bytes:") - dirtied0;
    const long cancelled = ProcField("/proc/self/io", "cancelled_write_bytes:") - cancelled0;
    std::printf("written to storage       %ld bytes per 1000 frames (%ld dirtied, %ld cancelled; goal <= 4096)\n",
        dirtied - cancelled, dirtied, cancelled);

    // (5, 6) a sparse recording of 65535 slots, a picture in every 64th.
    const std::string big = dir + "/big.rec";
    {
        const int fd = ::open(big.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (::ftruncate(fd, 65535LL * 65536) != 0)
            return 1;
        for (std::uint32_t i = 0; i < 65535; i += 64)
            if (::pwrite(fd, file.data() + (i / 64 % kFrames) * 65536, 65536, static_cast<off_t>(i) * 65536) != 65536)
                return 1;
        for (std::uint32_t i = 64990; i < 65010; ++i)
            if (::pwrite(fd, file.data() + (i % kFrames) * 65536, 65536, static_cast<off_t>(i) * 65536) != 65536)
                return 1;
        ::close(fd);
    }
    platform::SetOpenDialogHandler([&](QWidget*) { return std::optional<QString>(QString::fromStdString(big)); });
    form.BitBtn1Click();
    for (std::uint32_t i = 0; i < 1000; ++i) {
        State.NavigationBusy = 1;
        LoadFrame(view, i * 64);
    }
    const long rss1000 = ProcField("/proc/self/status", "VmRSS:");
    for (std::uint32_t i = 0; i < 65535; ++i) {
        State.NavigationBusy = 1;
        LoadFrame(view, i);
    }
    const long rssAll = ProcField("/proc/self/status", "VmRSS:");
    std::printf(
        "RSS                      %ld KiB at frame 1000, %ld KiB after 65535 slots, growth %ld KiB (goal <= 1024)\n",
        rss1000, rssAll, rssAll - rss1000);

    State.CurrentFrame = 65000;
    std::vector<double> back, forward;
    for (int i = 0; i < 200; ++i) {
        auto a = Clock::now();
        StepBack(view);
        auto b = Clock::now();
        StepForward(view);
        auto c = Clock::now();
        back.push_back(Ms(b - a));
        forward.push_back(Ms(c - b));
    }
    std::printf(
        "at slot 65000            step back %.3f ms, step forward %.3f ms (median)\n", Median(back), Median(forward));

    std::filesystem::remove_all(dir);
    return 0;
}
