// Measures the frame loader and the play loop on page-cached recordings of
// photographs, against a bare libjpeg decode of the same pictures. The window
// is shown, so each frame's figure includes its paint. Prints figures;
// asserts nothing.
//
//   player-bench [--long[=SECONDS]] [--pictures DIR]
//
// --long plays at the default speed for 60 s (or SECONDS) to count the bytes
// that reach storage; without it that run lasts 3 s. The Qt platform is
// offscreen unless QT_QPA_PLATFORM says otherwise (bench/run_xvfb.sh runs it
// on xcb under Xvfb).

#include "app/form1.h"
#include "bench_pictures.h"
#include "core/format.h"
#include "core/work_paths.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/jpeg.h"
#include "player/navigation.h"
#include "player/playback.h"
#include "recmaker.h"
#include "recording/loader.h"
#include "recording/player_state.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <map>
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
using recmaker::Bytes;

constexpr std::uint32_t kFrames = 240;  // per recording
constexpr std::uint32_t kFullCard = 65535;  // slots
constexpr std::uint32_t kTailStart = kFullCard - kFrames;  // where the full card's measured frames sit

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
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
void BareDecode(const Bytes& jpeg, std::vector<unsigned char>& out)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t {cinfo.output_width} * 3;
    out.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Times the repaint work Qt does for the windows (update requests and
// exposes, with the paint events nested in them) and counts the canvas's
// paints, without touching the product's code.
class BenchApp : public TApplication {
public:
    using TApplication::TApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint) {
            // Nested in an update request, so timed on its own as well; one
            // widget's paint event never nests in another's.
            const auto t0 = Clock::now();
            const bool result = Notify(receiver, event);
            const Clock::duration spent = Clock::now() - t0;
            if (receiver == canvas) {
                canvasTime += spent;
                ++canvasPaints;
            } else if (receiver == positionBar) {
                barTime += spent;
            }
            if (countPerWidget)
                perWidget[receiver] += spent;
            return result;
        }
        return Notify(receiver, event);
    }

    Clock::duration paintTime {}, canvasTime {}, barTime {};
    long canvasPaints = 0;
    QObject* canvas = nullptr;
    QObject* positionBar = nullptr;
    std::map<QObject*, Clock::duration> perWidget;
    bool countPerWidget = true;

private:
    bool Notify(QObject* receiver, QEvent* event)
    {
        const QEvent::Type type = event->type();
        const bool paintWork = type == QEvent::UpdateRequest || type == QEvent::Expose || type == QEvent::Paint;
        if (!paintWork || painting_)
            return TApplication::notify(receiver, event);
        painting_ = true;
        const auto t0 = Clock::now();
        const bool result = TApplication::notify(receiver, event);
        paintTime += Clock::now() - t0;
        painting_ = false;
        return result;
    }

    bool painting_ = false;
};

BenchApp* benchApp = nullptr;

// One wait of the play loop: when it began and ended, and how much of it
// went on painting the frame before it.
struct Wait {
    Clock::time_point start, end;
    Clock::duration paint;
};
std::vector<Wait> waits;

// Runs the real wait and logs it. A plain function: the hook is taken out
// while it runs, so no captured state may be touched after that.
void TimedWait(std::uint32_t start, std::uint32_t deadline)
{
    const Clock::duration paint0 = benchApp->paintTime;
    const Clock::time_point t0 = Clock::now();
    SetWaitHook({});
    ProcessMessagesUntil(start, deadline);
    SetWaitHook(&TimedWait);
    waits.push_back({t0, Clock::now(), benchApp->paintTime - paint0});
}

std::vector<Bytes> Slots(const std::vector<Bytes>& pictures, std::uint32_t count, std::uint32_t firstNumber)
{
    std::vector<Bytes> made;
    for (std::uint32_t i = 0; i < count; ++i) {
        recmaker::SlotFields f;
        f.frameNumber = static_cast<std::int32_t>(firstNumber + i);
        f.minute = static_cast<std::uint8_t>((i / 60) % 60);
        f.second = static_cast<std::uint8_t>(i % 60);
        made.push_back(recmaker::MakeSlot(f, pictures[i % pictures.size()]));
    }
    return made;
}

// Each recording in a folder of its own, with its INDEX.CFG.
std::string WriteRecordingIn(const std::string& dir, const std::vector<Bytes>& slotBytes)
{
    std::filesystem::create_directories(dir);
    recmaker::WriteRecording(dir + "/REC.DAT", slotBytes);
    recmaker::WriteIndex(dir, static_cast<std::uint32_t>(slotBytes.size() - 1));
    return dir + "/REC.DAT";
}

// 65,535 slots, mostly a hole: a picture every 64th slot, the slots around
// 65,000 and the last kFrames slots, which hold the short recording's pictures.
bool WriteFullCard(const std::string& dir, const std::vector<Bytes>& pictures)
{
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/REC.DAT";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kFullCard) * recmaker::kSlotSize) != 0)
        return false;
    auto put = [&](std::uint32_t slot, std::uint32_t picture) {
        const Bytes bytes = Slots({pictures[picture % pictures.size()]}, 1, slot)[0];
        return ::pwrite(
                   fd, bytes.data(), bytes.size(), static_cast<off_t>(std::uint64_t {slot} * recmaker::kSlotSize)) ==
            static_cast<ssize_t>(bytes.size());
    };
    bool ok = true;
    for (std::uint32_t i = 0; i < kFullCard; i += 64)
        ok = ok && put(i, i / 64);
    for (std::uint32_t i = 64990; i < 65010; ++i)
        ok = ok && put(i, i);
    for (std::uint32_t i = 0; i < kFrames; ++i)
        ok = ok && put(kTailStart + i, i);
    ::close(fd);
    recmaker::WriteIndex(dir, kFullCard - 1);
    return ok;
}

void ReadThrough(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) { }
}

void Open(TForm1& form, const std::string& path)
{
    SetOpenDialogHandler(
        [path](QWidget*, const QString&) { return std::optional<QString>(QString::fromStdString(path)); });
    form.BitBtn1Click();
    ProcessMessages();
}

// Where LoadFrame's time goes: its steps done one by one with the same
// calls on the same frame, right after LoadFrame itself.
struct LoadSplit {
    std::vector<double> read, scratch, decode, draw, labels;
};

void SplitStep(const FrameView& view, int fd, std::uint32_t slot, std::size_t length, LoadSplit& s)
{
    static std::vector<std::uint8_t> buffer(recmaker::kSlotSize);
    static PictureSwap swap;
    const auto t0 = Clock::now();
    const auto at = static_cast<off_t>(std::uint64_t {slot} * recmaker::kSlotSize);
    bool ok = ::pread(fd, buffer.data(), recmaker::kHeaderSize, at) == recmaker::kHeaderSize;
    ok = ok &&
        ::pread(fd, buffer.data() + recmaker::kHeaderSize, length, at + static_cast<off_t>(recmaker::kHeaderSize)) > 0;
    const auto t1 = Clock::now();
    const FileHandle h = FileOpenReadWrite(Paths().TempJpegPath, Share::ReadWrite);
    ok = ok && h != kNoFile && FileWriteAll(h, buffer.data() + recmaker::kHeaderSize, length) &&
        FileTruncate(h, static_cast<std::int64_t>(length));
    FileClose(h);
    const auto t2 = Clock::now();
    // Into the window's own images, so sharing and detaching happen as in LoadFrame.
    ok = ok && swap.Decode(buffer.data() + recmaker::kHeaderSize, length, view.Image2->Picture());
    const auto t3 = Clock::now();
    view.Image1->DrawStretched(view.Image2->Picture());
    const auto t4 = Clock::now();
    const FrameHeader header = ParseFrameHeader(buffer.data());
    view.Label1->SetCaption(QString::fromStdString(FrameNumberText(header)));
    view.Label2->SetCaption(QString::fromStdString(DateText(header)));
    view.Label3->SetCaption(QString::fromStdString(TimeText(header)));
    State.NavigationBusy = 1;
    view.TrackBar1->SetPosition(static_cast<int>(slot >> 1));
    view.TrackBar1->SetSelEnd(static_cast<int>(slot >> 1));
    State.NavigationBusy = 0;
    const auto t5 = Clock::now();
    // This paint belongs to no figure.
    benchApp->countPerWidget = false;
    ProcessMessages();
    benchApp->countPerWidget = true;
    if (!ok)
        std::printf("WARNING: a step of the split failed at slot %u\n", slot);
    s.read.push_back(Ms(t1 - t0));
    s.scratch.push_back(Ms(t2 - t1));
    s.decode.push_back(Ms(t3 - t2));
    s.draw.push_back(Ms(t4 - t3));
    s.labels.push_back(Ms(t5 - t4));
}

// Interleaved samples of one frame shown (LoadFrame, then the events that
// paint it) and of bare decodes of the same picture.
struct FrameSamples {
    std::vector<double> bare, load, paint, whole, canvas, bar;
    long canvasPaints = 0;
    LoadSplit split;
};

// Frames from..to-1 of the open recording, whose frame i is in slot first + i;
// with `recording` also the split of each.
void SampleFrames(const FrameView& view, const std::vector<Bytes>& pictures, std::uint32_t first, int passes,
    FrameSamples& s, std::uint32_t from = 0, std::uint32_t to = kFrames, const std::string& recording = {})
{
    const int fd = recording.empty() ? -1 : ::open(recording.c_str(), O_RDONLY);
    std::vector<unsigned char> rgb;
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t i = from; i < to; ++i) {
            const Bytes& picture = pictures[i % pictures.size()];
            // Alternate which goes first, so neither always finds the other's caches warm.
            const bool bareFirst = pass % 2 == 0;
            Clock::time_point b0, b1;
            if (bareFirst) {
                b0 = Clock::now();
                BareDecode(picture, rgb);
                b1 = Clock::now();
            }
            const Clock::duration canvas0 = benchApp->canvasTime, bar0 = benchApp->barTime;
            const long paints0 = benchApp->canvasPaints;
            const auto t0 = Clock::now();
            LoadFrameAsStep(view, first + i);
            const auto t1 = Clock::now();
            ProcessMessages();
            const auto t2 = Clock::now();
            s.canvasPaints += benchApp->canvasPaints - paints0;
            if (!bareFirst) {
                b0 = Clock::now();
                BareDecode(picture, rgb);
                b1 = Clock::now();
            }
            s.bare.push_back(Ms(b1 - b0));
            s.load.push_back(Ms(t1 - t0));
            s.paint.push_back(Ms(t2 - t1));
            s.whole.push_back(Ms(t2 - t0));
            s.canvas.push_back(Ms(benchApp->canvasTime - canvas0));
            s.bar.push_back(Ms(benchApp->barTime - bar0));
            if (fd >= 0)
                SplitStep(view, fd, first + i, picture.size(), s.split);
        }
    if (fd >= 0)
        ::close(fd);
}

void PrintSplit(const FrameSamples& f)
{
    const LoadSplit& s = f.split;
    const double read = Median(s.read), scratch = Median(s.scratch), decode = Median(s.decode), draw = Median(s.draw),
                 labels = Median(s.labels), load = Median(f.load);
    std::printf("  LoadFrame %.3f ms      read %.3f, tmp.jpg %.3f, decode to RGB32 %.3f, draw on canvas %.3f, "
                "labels and bar %.3f, unaccounted %.3f\n",
        load, read, scratch, decode, draw, labels, load - read - scratch - decode - draw - labels);
    std::printf("  paint %.3f ms          canvas %.3f, position bar %.3f, the rest (labels, backing store) %.3f\n",
        Median(f.paint), Median(f.canvas), Median(f.bar), Median(f.paint) - Median(f.canvas) - Median(f.bar));
}

std::pair<std::size_t, std::size_t> SizeRange(const std::vector<Bytes>& pictures)
{
    std::size_t lo = SIZE_MAX, hi = 0;
    for (const Bytes& p : pictures) {
        lo = std::min(lo, p.size());
        hi = std::max(hi, p.size());
    }
    return {lo, hi};
}

}  // namespace

int main(int argc, char** argv)
{
    double longSeconds = 0;
    std::string pictureDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--long")
            longSeconds = 60;
        else if (arg.rfind("--long=", 0) == 0)
            longSeconds = std::stod(arg.substr(7));
        else if (arg == "--pictures" && i + 1 < argc)
            pictureDir = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--long[=SECONDS]] [--pictures DIR]\n", argv[0]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApp app(argc, argv);
    benchApp = &app;

    const auto begin = Clock::now();
    const bench::PictureSet pictures = bench::MakePictures(pictureDir);
    const double picturesSeconds = Ms(Clock::now() - begin) / 1000;
    const auto [vgaLo, vgaHi] = SizeRange(pictures.vga);
    const auto [hdLo, hdHi] = SizeRange(pictures.hd);
    std::printf("platform                 %s\n", QGuiApplication::platformName().toUtf8().constData());
    std::printf("pictures                 %s\n", pictures.source.c_str());
    if (pictures.vgaQualityMax > 0)
        std::printf("  640 x 480              %zu distinct, %zu..%zu bytes, quality %d..%d\n", pictures.vga.size(),
            vgaLo, vgaHi, pictures.vgaQualityMin, pictures.vgaQualityMax);
    else
        std::printf("  640 x 480              %zu distinct, %zu..%zu bytes\n", pictures.vga.size(), vgaLo, vgaHi);
    std::printf("  1280 x 720             %zu distinct, %zu..%zu bytes, quality %d..%d\n", pictures.hd.size(), hdLo,
        hdHi, pictures.hdQualityMin, pictures.hdQualityMax);

    char pattern[] = "/tmp/tavro-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    InitWorkPaths(dir);
    const std::string shortRec = WriteRecordingIn(dir + "/short", Slots(pictures.vga, kFrames, 0));
    const std::string hdRec = WriteRecordingIn(dir + "/hd", Slots(pictures.hd, kFrames, 0));
    if (!WriteFullCard(dir + "/full", pictures.vga)) {
        std::printf("could not write the full-card recording in %s\n", dir.c_str());
        return 1;
    }
    const std::string fullRec = dir + "/full/REC.DAT";
    // Long enough for the default-speed run not to reach the end.
    const double playSeconds = longSeconds > 0 ? longSeconds : 3;
    const auto longFrames = static_cast<std::uint32_t>(playSeconds * 1000 / 150) + 60;
    const std::string longRec = WriteRecordingIn(dir + "/long", Slots(pictures.vga, longFrames, 0));
    ::sync();  // the recordings' own writeback must not overlap the figures
    for (const std::string& path : {shortRec, hdRec, fullRec, longRec})
        ReadThrough(path);

    SetMessageBoxHandler([](const MessageBoxCall&) {});
    TForm1 form;
    // Frames alone; what a scan beside them costs is timeline-bench's figure.
    form.SetScan(player::ScanMode::Off);
    app.canvas = form.Image1;
    app.positionBar = form.TrackBar1;
    form.show();
    Open(form, shortRec);
    // Wait for the window's first paint, so the frames' paints are not the first.
    QElapsedTimer shown;
    shown.start();
    while (app.canvasPaints == 0 && shown.elapsed() < 3000)
        ProcessMessages();
    if (app.canvasPaints == 0)
        std::printf("WARNING: the canvas was never painted; the paint figures below measure nothing\n");
    const FrameView& view = form.View();

    // (1) one 640 x 480 frame shown, its paint included, against the bare decode.
    FrameSamples vga;
    app.perWidget.clear();
    SampleFrames(view, pictures.vga, 0, 5, vga, 0, kFrames, shortRec);
    const double vgaWhole = Median(vga.whole), vgaBare = Median(vga.bare);
    std::printf("\n640 x 480 frame          load + paint %.3f ms, bare decode %.3f ms, ratio %.3f (goal <= 1.15)\n",
        vgaWhole, vgaBare, vgaWhole / vgaBare);
    PrintSplit(vga);
    std::printf("  canvas painted %ld times for %zu frames\n", vga.canvasPaints, vga.whole.size());
    const std::map<QObject*, std::string> names {{form.Image1, "canvas"}, {form.Label1, "Label1 (frame)"},
        {form.Label2, "Label2 (date)"}, {form.Label3, "Label3 (time)"}, {form.TrackBar1, "position bar"},
        {&form, "window"}, {form.Panel1, "Panel1"}, {form.Panel2, "Panel2"}, {form.Panel3, "Panel3"}};
    std::vector<std::pair<double, std::string>> widgets;
    for (const auto& [widget, spent] : app.perWidget) {
        const auto known = names.find(widget);
        widgets.emplace_back(Ms(spent) / static_cast<double>(vga.whole.size()),
            known != names.end() ? known->second : widget->metaObject()->className());
    }
    std::sort(widgets.rbegin(), widgets.rend());
    std::printf("  paint events, means    ");
    for (std::size_t i = 0; i < widgets.size() && i < 6; ++i)
        std::printf("%s%s %.3f ms", i ? ", " : "", widgets[i].second.c_str(), widgets[i].first);
    std::printf("\n");

    // (2) the fastest speed: each frame's own cost, the waits between frames taken out.
    form.TrackBar2->SetPosition(form.TrackBar2->Max());
    std::vector<double> frameCost, sleeps, waitPaint, runBare;
    double fps = 0, playCpu = 0;
    std::size_t played = 0;
    std::vector<unsigned char> rgb;
    for (int run = 0; run < 3; ++run) {
        waits.clear();
        State.ShownFrame = 0;
        SetWaitHook(&TimedWait);
        const double cpu0 = CpuSeconds();
        form.BitBtn2Click();
        const auto r1 = Clock::now();
        playCpu += CpuSeconds() - cpu0;
        SetWaitHook({});
        // Wait 0 is the run's opening 100 ms; from then on frame k runs between
        // wait k-1 and wait k, and its paint inside wait k.
        for (std::size_t k = 1; k < waits.size(); ++k) {
            frameCost.push_back(Ms(waits[k].start - waits[k - 1].end + waits[k].paint));
            sleeps.push_back(Ms(waits[k].end - waits[k].start - waits[k].paint));
            waitPaint.push_back(Ms(waits[k].paint));
        }
        played += waits.size() - 1;
        fps += static_cast<double>(waits.size() - 1) / (Ms(r1 - waits.front().end) / 1000) / 3;
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const auto b0 = Clock::now();
            BareDecode(pictures.vga[i % pictures.vga.size()], rgb);
            runBare.push_back(Ms(Clock::now() - b0));
        }
    }
    const double cost = Median(frameCost), costBare = Median(runBare);
    std::printf(
        "fastest speed            frame %.3f ms net of the wait, bare decode %.3f ms, ratio %.3f (goal <= 1.15)\n",
        cost, costBare, cost / costBare);
    std::printf("  the wait (medians)     %.3f ms asleep, %.3f ms painting inside it; %.1f fps over %zu frames\n",
        Median(sleeps), Median(waitPaint), fps, played);
    // The decode's second thread buys time with processor time: this is what a frame costs the machine.
    const double cpuPerFrame = 1000 * playCpu / static_cast<double>(played);
    std::printf("  processor time         %.3f ms a frame, both threads and the waits' own work (%.2f x the bare "
                "decode)\n",
        cpuPerFrame, cpuPerFrame / costBare);

    // (3) a frame near the end of a full card against one on a short recording:
    // the same pictures, alternating blocks so both see the same machine.
    FrameSamples shortCard, fullCard;
    for (int round = 0; round < 8; ++round) {
        const std::uint32_t from = round % 2 * kFrames / 2, to = from + kFrames / 2;
        Open(form, shortRec);
        SampleFrames(view, pictures.vga, 0, 1, shortCard, from, to);
        Open(form, fullRec);
        SampleFrames(view, pictures.vga, kTailStart, 1, fullCard, from, to);
    }
    const double fullRatio = Median(fullCard.whole) / Median(shortCard.whole);
    const double bareRatio = Median(fullCard.bare) / Median(shortCard.bare);
    std::printf("full card                frame at slot %u %.3f ms, on a %u-slot recording %.3f ms, ratio %.3f "
                "(goal <= 1.05)\n",
        kTailStart, Median(fullCard.whole), kFrames, Median(shortCard.whole), fullRatio);
    std::printf("  the machine meanwhile  bare decode %.3f / %.3f ms, ratio %.3f; full card ratio net of that %.3f\n",
        Median(fullCard.bare), Median(shortCard.bare), bareRatio, fullRatio / bareRatio);
    std::printf("  full / short           LoadFrame %.3f / %.3f ms, paint %.3f / %.3f ms, of which the position bar "
                "%.3f / %.3f ms\n",
        Median(fullCard.load), Median(shortCard.load), Median(fullCard.paint), Median(shortCard.paint),
        Median(fullCard.bar), Median(shortCard.bar));

    // (4) 1280 x 720 pictures, drawn stretched onto the 640 x 480 canvas.
    Open(form, hdRec);
    FrameSamples hd;
    SampleFrames(view, pictures.hd, 0, 3, hd, 0, kFrames, hdRec);
    std::printf("1280 x 720 frame         load + paint %.3f ms, bare decode %.3f ms, ratio %.3f (no goal)\n",
        Median(hd.whole), Median(hd.bare), Median(hd.whole) / Median(hd.bare));
    PrintSplit(hd);

    // (5) RSS over a whole card of slots, and the steps deep in it.
    Open(form, fullRec);
    for (std::uint32_t i = 0; i < 1000; ++i)
        LoadFrameAsStep(view, i * 64);
    ProcessMessages();
    const long rss1000 = ProcField("/proc/self/status", "VmRSS:");
    for (std::uint32_t i = 0; i < kFullCard; ++i) {
        LoadFrameAsStep(view, i);
        if (i % 64 == 0)
            ProcessMessages();
    }
    ProcessMessages();
    const long rssAll = ProcField("/proc/self/status", "VmRSS:");
    std::printf(
        "RSS                      %ld KiB at frame 1000, %ld KiB after %u slots, growth %ld KiB (goal <= 1024)\n",
        rss1000, rssAll, kFullCard, rssAll - rss1000);
    State.CurrentFrame = 65000;
    std::vector<double> back, forward;
    for (int i = 0; i < 200; ++i) {
        auto a = Clock::now();
        StepBack(view);
        ProcessMessages();
        auto b = Clock::now();
        StepForward(view);
        ProcessMessages();
        auto c = Clock::now();
        back.push_back(Ms(b - a));
        forward.push_back(Ms(c - b));
    }
    std::printf("at slot 65000            step back %.3f ms, step forward %.3f ms, paint included (medians)\n",
        Median(back), Median(forward));

    // (6) playing at the default speed: CPU beyond the frames' own work, and the
    // bytes that reach storage. Pages of tmp.jpg dirtied and then cut off never
    // reach the disk (the kernel counts them as cancelled); those still dirty
    // at the end are found by deleting tmp.jpg, which cancels them too.
    Open(form, longRec);
    form.TrackBar2->SetPosition(5);  // the position the window starts with
    const std::int32_t delay = State.PlayDelay;
    State.ShownFrame = 0;
    // Earlier figures left tmp.jpg dirty; written out now, it cannot be
    // mistaken for this run's writes.
    if (const int fd = ::open(Paths().TempJpegPath.c_str(), O_RDONLY); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    const long dirtied0 = ProcField("/proc/self/io", "write_bytes:");
    const long cancelled0 = ProcField("/proc/self/io", "cancelled_write_bytes:");
    const double cpu0 = CpuSeconds();
    const auto p0 = Clock::now();
    QTimer::singleShot(static_cast<int>(playSeconds * 1000), [&] { form.BitBtn2Click(); });
    form.BitBtn2Click();
    const double wall = Ms(Clock::now() - p0) / 1000;
    const double cpu = CpuSeconds() - cpu0;
    const long frames = static_cast<long>(State.CurrentFrame);
    const long dirtied = ProcField("/proc/self/io", "write_bytes:") - dirtied0;
    const long cancelled = ProcField("/proc/self/io", "cancelled_write_bytes:") - cancelled0;
    std::filesystem::remove(Paths().TempJpegPath);
    const long stillDirty = ProcField("/proc/self/io", "cancelled_write_bytes:") - cancelled0 - cancelled;
    const double framesWork = static_cast<double>(frames) * vgaWhole / 1000;
    std::printf("default speed            %ld frames in %.1f s (wait %d ms a frame), %.3f s CPU, %.2f %% of a core; "
                "beyond the frames %.2f %% (goal <= 2 %%)\n",
        frames, wall, delay * 10 + 2, cpu, 100 * cpu / wall, 100 * std::max(0.0, cpu - framesWork) / wall);
    const long reached = dirtied - cancelled - stillDirty;
    std::printf("written to storage       %.0f bytes per 1000 frames over %.0f s%s (%ld dirtied, %ld cancelled, %ld "
                "still dirty at the end; goal <= 4096)\n",
        frames > 0 ? 1000.0 * static_cast<double>(reached) / static_cast<double>(frames) : 0.0, wall,
        longSeconds > 0 ? "" : " (short run: --long for 60 s)", dirtied, cancelled, stillDirty);

    std::filesystem::remove_all(dir);
    std::printf("(the benchmark took %.0f s, %.0f s of it making the pictures)\n", Ms(Clock::now() - begin) / 1000,
        picturesSeconds);
    return 0;
}
