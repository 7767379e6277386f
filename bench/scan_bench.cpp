// The scan's own figures, for bench/scan_bench.sh:
//   scan-bench scan REC        times ScanRecording alone on REC with the
//                              default settings, from the open recording to
//                              the last record: no process start, no cache;
//                              prints "SECONDS FRAMES PEAK_RSS_KIB
//                              PROCESSOR_SECONDS" (the last: every thread's,
//                              decoding and model)
//   scan-bench photos OUT FRAMES   writes a recording of FRAMES slots cycling
//                              through the photographs of mate-backgrounds at
//                              640 x 480, each at the best quality that fits
//                              50,000 bytes, as the player's benchmark uses
//   scan-bench walk REC [walk|libjpeg]   the eighth-scale luma decode of
//                              REC's pictures on one thread, by the scan's
//                              own walk and by libjpeg (or only the one
//                              named): processor time a picture, the minimum
//                              of 10 passes
//   scan-bench model REC       the motion model alone on REC's frames,
//                              decoded beforehand: processor time a frame,
//                              the minimum of 5 passes
//   scan-bench card OUT        writes a full card of 65,535 slots, each
//                              written whole: a 5-minute generated scene at 2
//                              frames/s over and over, its time going on
//   scan-bench check REC [ROUNDS]  times CheckScanHeaders, the look at every
//                              slot's header that tells a cached scan's
//                              recording from another, on REC as a whole
//                              cache of it has it: ROUNDS (5) times
//                              page-cached, then ROUNDS times with the page
//                              cache dropped before each (as root); prints
//                              each round's seconds, then the minimum and
//                              median of each

#include "core/files.h"
#include "core/format.h"
#include "core/jpeg.h"
#include "core/motion.h"
#include "core/scan.h"
#include "core/scan_cache.h"
#include "scenes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// The limit is inclusive: Photos keeps a picture of exactly this many bytes.
constexpr std::size_t kPhotoBytes = 50000;

// Processor time of every thread of the process.
double ProcessSeconds()
{
    // Only the difference of two readings means anything. With several threads busy, that
    // difference can exceed the wall time between the readings.
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The figures are printed however the scan ended, so a caller must look at the exit code: 0 for a
// scan that reached its end, 1 for one that did not, 2 for a recording that could not be opened.
int Scan(const std::string& path)
{
    const core::FileHandle h = core::FileOpenReadUnlocked(path);
    if (h == core::kNoFile) {
        std::fprintf(stderr, "scan-bench: cannot open %s\n", path.c_str());
        return 2;
    }
    // The integer division leaves out an incomplete slot at the end of the file.
    const auto total = static_cast<std::uint32_t>(core::FileSize(h) / core::kSlotSize);
    core::ScanState state;
    const auto start = std::chrono::steady_clock::now();
    const double processor = ProcessSeconds();
    const core::ScanEnd end = core::ScanRecording(h, total, core::ScanOptions {}, state);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = ProcessSeconds() - processor;
    core::FileClose(h);
    // Only records with the frame flag count, so this can be lower than the number of slots.
    std::size_t frames = 0;
    for (const core::FrameRecord& r : state.records)
        frames += r.Has(core::FrameRecord::kFrame) ? 1 : 0;
    // The peak is the high-water mark of the whole process in KiB, as Linux gives it, so memory
    // already released still shows in it.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %zu %ld %.4f\n", seconds, frames, usage.ru_maxrss, used);
    return end == core::ScanEnd::Done ? 0 : 1;
}

// Each photograph is scaled and encoded once, before the recording is opened; the slot loop then
// only wraps finished pictures in new headers.
int Photos(const std::string& out, int frames)
{
    std::vector<std::filesystem::path> names;
    const std::filesystem::path dir = "/usr/share/backgrounds/mate/nature";
    std::error_code ec;
    // With the error code passed in, a folder that is not there gives an empty loop instead of an
    // exception, and the run ends at the message about missing photographs.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".jpg")
            names.push_back(entry.path());
    // Directory order is unspecified; sorting makes the same set of photographs go into the slots
    // in the same order each time.
    std::sort(names.begin(), names.end());
    std::vector<recmaker::Bytes> pictures;
    for (const auto& name : names) {
        const scenes::View view = scenes::PhotoView(name.string(), 640, 480);
        // The highest quality whose picture fits.
        recmaker::Bytes best;
        // A binary search over qualities 1 to 95, resting on the size growing with the quality. It
        // tries 48 first; if that fits it tries 72, and if 72 is too big, 60. At most 7 encodings
        // are needed for a photograph.
        for (int lo = 1, hi = 95; lo <= hi;) {
            const int q = (lo + hi) / 2;
            recmaker::Bytes jpeg = recmaker::EncodeRgb(640, 480, view.rgb, q);
            if (jpeg.size() <= kPhotoBytes) {
                // After a fit the search goes on only above q, so a later fit is of higher quality
                // and may replace this one.
                best = std::move(jpeg);
                lo = q + 1;
            } else {
                hi = q - 1;
            }
        }
        // Still empty when no quality tried came under the limit; such a photograph is left out of
        // the cycle.
        if (!best.empty())
            pictures.push_back(std::move(best));
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "scan-bench: no photographs in %s (apt-get install mate-backgrounds)\n", dir.c_str());
        return 2;
    }
    std::ofstream rec(out, std::ios::binary | std::ios::trunc);
    std::size_t bytes = 0;
    // A stream that failed to open or to write ends the loop at once, and the test after the loop
    // reports either case.
    for (int i = 0; i < frames && rec; ++i) {
        recmaker::SlotFields f;
        f.frameNumber = i;
        f.year = 24;
        f.month = 5;
        // One slot a second, starting at midnight on the 6th. Slot 3725 gets 01:02:05, and slot
        // 86400 is midnight on the 7th.
        f.day = static_cast<std::uint8_t>(6 + i / 86400);
        f.hour = static_cast<std::uint8_t>(i % 86400 / 3600);
        f.minute = static_cast<std::uint8_t>(i % 3600 / 60);
        f.second = static_cast<std::uint8_t>(i % 60);
        const recmaker::Bytes& picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
        bytes += picture.size();
        const recmaker::Bytes slot = recmaker::MakeSlot(f, picture);
        rec.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
    }
    if (!rec) {
        std::fprintf(stderr, "scan-bench: cannot write %s\n", out.c_str());
        return 2;
    }
    // The average is over the slots written, so a photograph used more often weighs more. The
    // division relies on main having refused a frame count below 1.
    std::printf("%zu photographs, %zu bytes a picture on average\n", pictures.size(), bytes / frames);
    return 0;
}

// The decoder calls this for somewhere to put its rows; context is the vector that Walk passes
// along. Rows are packed with no padding, so the stride equals the width.
std::uint8_t* IntoScratch(void* context, int width, int height, std::size_t* stride)
{
    auto& rows = *static_cast<std::vector<std::uint8_t>*>(context);
    *stride = static_cast<std::size_t>(width);
    // A resize to the same or a smaller size keeps the memory, so allocation soon drops out of the
    // timing. The pointer returned holds only until a later resize moves the buffer.
    rows.resize(*stride * static_cast<std::size_t>(height));
    return rows.data();
}

// Counts the calling thread alone, unlike ProcessSeconds, which suits Walk and Model: they call
// the code they time from a single thread.
double ThreadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The pictures are copied into memory before any timing, so file reading stays out of the figures
// and both decoders get identical bytes.
int Walk(const std::string& path, const std::string& only)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<recmaker::Bytes> pictures;
    std::vector<std::uint8_t> slot(core::kSlotSize);
    // A read that cannot fill the whole slot fails, so an incomplete last slot ends the loop
    // without being parsed.
    while (in.read(reinterpret_cast<char*>(slot.data()), static_cast<std::streamsize>(slot.size()))) {
        const core::FrameHeader header = core::ParseFrameHeader(slot.data());
        // The length comes from the recording itself, so it is capped at the data area; a damaged
        // header cannot make the copy run beyond it.
        if (core::IsFrame(header))
            pictures.emplace_back(slot.begin() + core::kHeaderAreaSize,
                slot.begin() + core::kHeaderAreaSize +
                    std::min<std::size_t>(header.PictureLength, core::kDataAreaSize));
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "scan-bench: no frames in %s\n", path.c_str());
        return 2;
    }
    std::vector<std::uint8_t> rows;
    for (const core::EighthPath which : {core::EighthPath::Walk, core::EighthPath::Library}) {
        const char* name = which == core::EighthPath::Walk ? "walk" : "libjpeg";
        // An empty name selects both decoders.
        if (!only.empty() && only != name)
            continue;
        double best = 1e9;
        std::size_t declined = 0;
        for (int pass = 0; pass < 10; ++pass) {
            // Reset for each pass, so the count printed is of pictures in one pass and not the sum
            // of ten.
            declined = 0;
            const double start = ThreadSeconds();
            for (const recmaker::Bytes& p : pictures) {
                int width = 0, height = 0;
                if (!core::DecodeJpegLumaEighth(p.data(), p.size(), IntoScratch, &rows, &width, &height, which))
                    ++declined;
            }
            // The minimum is the pass least disturbed by the rest of the machine; the first pass,
            // with cold caches, rarely decides it.
            best = std::min(best, ThreadSeconds() - start);
        }
        // Declined pictures stay in both the time and the divisor. A best pass of 0.05 s over
        // 1,000 pictures prints as 50.0 us.
        std::printf("%s: %.1f us a picture (%zu pictures, %zu declined)\n", name,
            best * 1e6 / static_cast<double>(pictures.size()), pictures.size(), declined);
    }
    return 0;
}

int Model(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<core::LumaGrid> grids;
    std::vector<std::optional<std::int64_t>> times;
    std::vector<std::uint8_t> slot(core::kSlotSize), scratch;
    while (in.read(reinterpret_cast<char*>(slot.data()), static_cast<std::streamsize>(slot.size()))) {
        const core::FrameHeader header = core::ParseFrameHeader(slot.data());
        core::LumaGrid grid;
        // A frame that does not decode adds neither a grid nor a time, which keeps the two vectors
        // equal in length and matched by index.
        if (core::IsFrame(header) &&
            core::DecodeToGrid(slot.data() + core::kHeaderAreaSize,
                std::min<std::size_t>(header.PictureLength, core::kDataAreaSize), scratch, grid)) {
            grids.push_back(grid);
            // The times are made up: 1, 2, 3 and so on, taken after the grid is added. The
            // recording's own clock is not used, so skipped slots leave no gap in them.
            times.push_back(static_cast<std::int64_t>(grids.size()));
        }
    }
    if (grids.empty()) {
        std::fprintf(stderr, "scan-bench: no frames in %s\n", path.c_str());
        return 2;
    }
    const double spacing = core::FrameSpacing(times);
    double best = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        // A new model for each pass, so none starts with what the previous pass left behind. It is
        // built before the clock is read, which keeps its construction out of the figure.
        core::MotionModel model({}, spacing);
        const double start = ThreadSeconds();
        for (std::size_t i = 0; i < grids.size(); ++i)
            model.Observe(grids[i], times[i]);
        best = std::min(best, ThreadSeconds() - start);
    }
    std::printf("model: %.1f us a frame (%zu frames)\n", best * 1e6 / static_cast<double>(grids.size()), grids.size());
    return 0;
}

// The scene's frames are rendered once and kept in memory; the slots then reuse them in turn while
// frame number and time keep rising.
int Card(const std::string& out)
{
    constexpr std::uint32_t kSlots = 65535;
    const scenes::Scene scene = scenes::RandomScene(901, 5, 2);
    const scenes::View view = scenes::DrawnView(scene.width, scene.height, 901);
    std::vector<recmaker::Bytes> pictures;
    for (int i = 0; i < scene.frames; ++i)
        pictures.push_back(scenes::RenderFrame(view, scene, i));
    std::ofstream rec(out, std::ios::binary | std::ios::trunc);
    for (std::uint32_t i = 0; i < kSlots && rec; ++i) {
        recmaker::SlotFields f;
        f.frameNumber = static_cast<std::int32_t>(i);
        const std::uint32_t second = i / 2;  // from 2024-05-06 00:00:00, two frames a second
        f.year = 24;
        f.month = 5;
        // The last slot, 65534, is second 32767, which gives 09:06:07 on the 6th, so the card
        // stays within one day.
        f.day = static_cast<std::uint8_t>(6 + second / 86400);
        f.hour = static_cast<std::uint8_t>(second / 3600 % 24);
        f.minute = static_cast<std::uint8_t>(second / 60 % 60);
        f.second = static_cast<std::uint8_t>(second % 60);
        const recmaker::Bytes slot = recmaker::MakeSlot(f, pictures[i % pictures.size()]);
        rec.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
    }
    if (!rec) {
        std::fprintf(stderr, "scan-bench: cannot write %s\n", out.c_str());
        return 2;
    }
    return 0;
}

// Syncing comes first because the kernel discards only clean pages; unwritten ones would stay in
// memory. The effect is on the whole machine, not just on the recording.
bool DropPageCache()
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    // Without the rights to open the file, fd is negative and the write is skipped, so the caller
    // gets false.
    const bool dropped = fd >= 0 && ::write(fd, "3", 1) == 1;
    if (fd >= 0)
        ::close(fd);
    return dropped;
}

// Returns 0 when every round found the headers unchanged, 1 when a round did not, and 2 when the
// recording could not be opened or read.
int Check(const std::string& path, int rounds)
{
    const core::FileHandle h = core::FileOpenReadUnlocked(path);
    if (h == core::kNoFile) {
        std::fprintf(stderr, "scan-bench: cannot open %s\n", path.c_str());
        return 2;
    }
    const auto total = static_cast<std::uint32_t>(core::FileSize(h) / core::kSlotSize);
    // A whole cache's state: a record and a header hash for every slot, the hashes as the scan gathers them.
    core::ScanState state;
    state.records.resize(total);
    for (std::uint32_t i = 0; i < total; ++i) {
        std::uint8_t header[core::kFrameHeaderSize];
        // A short read counts as a failure too, since a partly filled header would give a
        // meaningless hash.
        if (core::FileReadAt(h, header, sizeof header, std::int64_t {i} * core::kSlotSize) != sizeof header) {
            std::fprintf(stderr, "scan-bench: cannot read slot %u of %s\n", i, path.c_str());
            return 2;
        }
        // Appended in slot order, so the hash at index i belongs to slot i.
        state.headers.push_back(core::HeaderHash(header));
    }
    const auto timed = [&] {
        const auto start = std::chrono::steady_clock::now();
        const core::HeadersCheck check = core::CheckScanHeaders(h, state);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A negative value marks a failed check, as a steady clock never yields a negative
        // duration.
        return check == core::HeadersCheck::Same ? seconds : -1.0;
    };
    // Takes the times by value, so sorting leaves the caller's order alone. They must not be
    // empty. With an even count the median is the upper of the middle two: of 6 rounds, the fourth
    // smallest.
    const auto report = [&](const char* what, std::vector<double> s) {
        std::sort(s.begin(), s.end());
        std::printf("%s, %u slots: minimum %.4f s, median %.4f s\n", what, total, s.front(), s[s.size() / 2]);
    };
    std::vector<double> cached, dropped;
    // These rounds come before the dropped ones because the loop that gathered the hashes has just
    // read the same headers, so they are likely still in the page cache.
    for (int r = 0; r < rounds; ++r) {
        cached.push_back(timed());
        std::printf("page-cached round %d: %.4f s\n", r + 1, cached.back());
    }
    for (int r = 0; r < rounds; ++r) {
        if (!DropPageCache()) {
            std::fprintf(stderr, "scan-bench: cannot drop the page cache (needs root)\n");
            // Leaves the loop but not the function, so a run without root still reports its
            // page-cached figures.
            break;
        }
        dropped.push_back(timed());
        std::printf("page cache dropped round %d: %.4f s\n", r + 1, dropped.back());
    }
    core::FileClose(h);
    // Comparing doubles exactly works here because the marker is stored and never computed with.
    if (std::find(cached.begin(), cached.end(), -1.0) != cached.end() ||
        std::find(dropped.begin(), dropped.end(), -1.0) != dropped.end()) {
        std::fprintf(stderr, "scan-bench: the check did not find the headers it was given\n");
        return 1;
    }
    report("page-cached", cached);
    if (!dropped.empty())
        report("page cache dropped", dropped);
    return 0;
}

}  // namespace

// Each condition tests argc before it touches argv, so a missing argument falls through to the
// usage text and exit code 2. So does a count that is zero, negative or not a number, since atoi
// gives 0 for text without a leading number.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0)
        return Scan(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "photos") == 0 && std::atoi(argv[3]) > 0)
        return Photos(argv[2], std::atoi(argv[3]));
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "walk") == 0)
        return Walk(argv[2], argc == 4 ? argv[3] : "");
    if (argc == 3 && std::strcmp(argv[1], "model") == 0)
        return Model(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "card") == 0)
        return Card(argv[2]);
    if ((argc == 3 || (argc == 4 && std::atoi(argv[3]) > 0)) && std::strcmp(argv[1], "check") == 0)
        return Check(argv[2], argc == 4 ? std::atoi(argv[3]) : 5);
    std::fprintf(stderr,
        "usage: %s scan REC | photos OUT.rec FRAMES | walk REC [walk|libjpeg] | model REC | card OUT.rec | check REC "
        "[ROUNDS]\n",
        argv[0]);
    return 2;
}
