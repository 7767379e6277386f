#include "core/jpeg.h"

#include "core/jpeg_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer casts to ours
    std::jmp_buf jump;
};

struct ProgressMonitor {
    jpeg_progress_mgr pub;
};

[[noreturn]] void OnFatalError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data, premature end) are ignored: the picture is drawn as
// far as it decodes. Trace messages are ignored as well.
void OnMessage(j_common_ptr, int)
{
}
void OnOutputMessage(j_common_ptr)
{
}

void OnProgress(j_common_ptr cinfo)
{
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    const std::int64_t pixels = static_cast<std::int64_t>(dinfo->image_width) * dinfo->image_height;
    if (dinfo->input_scan_number > kMaxJpegScans || dinfo->input_scan_number * pixels > kMaxJpegScanPixels)
        OnFatalError(cinfo);
}

// The error policy every decode here shares; set before its setjmp.
void SetErrorPolicy(jpeg_decompress_struct& cinfo, ErrorManager& errors)
{
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnFatalError;
    errors.pub.emit_message = OnMessage;
    errors.pub.output_message = OnOutputMessage;
}

// Creates the decompressor within the memory cap and reads the headers up to
// the first scan; after the setjmp, since libjpeg's errors jump from here.
// `progress` (may be null) caps the scans.
void StartReading(jpeg_decompress_struct& cinfo, ProgressMonitor* progress, const std::uint8_t* data, std::size_t size)
{
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    if (progress) {
        progress->pub.progress_monitor = OnProgress;
        cinfo.progress = &progress->pub;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
}

bool WithinSizeCaps(const jpeg_decompress_struct& cinfo)
{
    return cinfo.image_width > 0 && cinfo.image_height > 0 && cinfo.image_width <= kMaxJpegSide &&
        cinfo.image_height <= kMaxJpegSide &&
        static_cast<std::int64_t>(cinfo.image_width) * cinfo.image_height <= kMaxJpegPixels;
}

// Ink to light: each channel is what its ink and the black leave of white.
void CmykToBgra(std::uint8_t* pixels, std::size_t count, bool inverted)
{
    for (std::size_t i = 0; i < count; ++i, pixels += 4) {
        unsigned c = pixels[0], m = pixels[1], y = pixels[2], k = pixels[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        pixels[0] = static_cast<std::uint8_t>(y * k / 255);
        pixels[1] = static_cast<std::uint8_t>(m * k / 255);
        pixels[2] = static_cast<std::uint8_t>(c * k / 255);
        pixels[3] = 255;
    }
}

// Where a band decode hands over once the picture is started: gets the
// rows and returns the row to stop before.
using OnStarted = unsigned (*)(
    void* context, const jpeg_decompress_struct& cinfo, std::uint8_t* rows, std::size_t stride);

// Decodes rows [from, stop) of the picture, `stop` being the height unless
// `onStarted` says otherwise. The rows above `from` are skipped through the
// entropy-coded data, which gives the rows below exactly as a whole decode
// does. Only a decode that reaches the last row reads on to the end of the
// stream, as a whole one does.
//
// Only plain C data lives in this frame, so the longjmp out of libjpeg skips
// no destructor.
bool DecodeBand(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context, unsigned from,
    OnStarted onStarted, void* startedContext, int minWidth = 0)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    ProgressMonitor progress;
    SetErrorPolicy(cinfo, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    StartReading(cinfo, &progress, data, size);
    if (!WithinSizeCaps(cinfo)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Decoding straight into the canvas's 32-bit layout saves a conversion.
    // libjpeg gives print colours only as CMYK, also four bytes a pixel,
    // which each row then turns into the same layout in place.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Adobe's writers store CMYK inverted and mark it so.
    const bool inverted = cinfo.saw_Adobe_marker;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    // The DCT's own scaling: the smallest of 1/8, 1/4 and 1/2 still `minWidth` wide.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    for (unsigned denom = 8; minWidth > 0 && denom > 1; denom /= 2) {
        if ((cinfo.image_width + denom - 1) / denom >= static_cast<unsigned>(minWidth)) {
            cinfo.scale_denom = denom;
            break;
        }
    }
    jpeg_start_decompress(&cinfo);
    std::size_t stride = 0;
    std::uint8_t* rows =
        prepare(context, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), &stride);
    if (rows == nullptr || from >= cinfo.output_height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const unsigned stop = onStarted ? onStarted(startedContext, cinfo, rows, stride) : cinfo.output_height;
    if (from > 0)
        jpeg_skip_scanlines(&cinfo, from);
    while (cinfo.output_scanline < stop) {
        JSAMPROW row = rows + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cmyk)
            CmykToBgra(row, cinfo.output_width, inverted);
    }
    if (stop == cinfo.output_height)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The eighth-scale luma decode: the walk of jpeg_walk.cpp where it can, else
// libjpeg's own scaled decode. As in DecodeBand, only plain C data lives in
// this frame.
bool DecodeLumaEighth(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context,
    int* pictureWidth, int* pictureHeight, EighthPath path)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    ProgressMonitor progress;
    SetErrorPolicy(cinfo, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    StartReading(cinfo, &progress, data, size);
    if (!WithinSizeCaps(cinfo) || cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_GRAYSCALE;
    // Nothing to smooth or upsample at one value a block.
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    *pictureWidth = static_cast<int>(cinfo.image_width);
    *pictureHeight = static_cast<int>(cinfo.image_height);
    if (path != EighthPath::Library) {
        std::size_t stride = 0;
        std::uint8_t* rows = prepare(context, static_cast<int>((cinfo.image_width + 7) / 8),
            static_cast<int>((cinfo.image_height + 7) / 8), &stride);
        if (rows == nullptr) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        const bool walked = WalkLumaEighth(cinfo, rows, stride);
        if (walked || path == EighthPath::Walk) {
            jpeg_destroy_decompress(&cinfo);
            return walked;
        }
    }
    jpeg_start_decompress(&cinfo);
    std::size_t stride = 0;
    std::uint8_t* rows =
        prepare(context, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), &stride);
    if (rows == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool DecodeJpegLumaEighth(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context,
    int* pictureWidth, int* pictureHeight, EighthPath path)
{
    return DecodeLumaEighth(data, size, prepare, context, pictureWidth, pictureHeight, path);
}

bool DecodeJpegInto(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context)
{
    return DecodeBand(data, size, prepare, context, 0, nullptr, nullptr);
}

bool DecodeJpegReducedInto(
    const std::uint8_t* data, std::size_t size, int minWidth, PrepareTarget prepare, void* context)
{
    return DecodeBand(data, size, prepare, context, 0, nullptr, nullptr, minWidth);
}

namespace {

// libjpeg's start of a decode: markers and headers up to the first scan, the
// size caps, and for a single-scan picture the set-up of its decoding, where
// missing tables and impossible sampling fail. Nothing is decoded. Plain C
// data only in this frame, as in DecodeBand.
bool HeadersDecode(const std::uint8_t* data, std::size_t size, int* width, int* height)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    SetErrorPolicy(cinfo, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    StartReading(cinfo, nullptr, data, size);
    const bool fits = WithinSizeCaps(cinfo);
    // A progressive start would decode every scan; its headers were read above.
    if (fits && !jpeg_has_multiple_scans(&cinfo)) {
        cinfo.out_color_space =
            cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
    }
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return fits;
}

// A canvas reused by each thread's whole checks, and the size it was given.
struct Scratch {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
};

std::uint8_t* PrepareScratch(void* context, int width, int height, std::size_t* stride)
{
    auto* scratch = static_cast<Scratch*>(context);
    scratch->width = width;
    scratch->height = height;
    *stride = static_cast<std::size_t>(width) * 4;
    scratch->pixels.resize(*stride * static_cast<std::size_t>(height));
    return scratch->pixels.data();
}

}  // namespace

bool CheckPicture(const std::uint8_t* data, std::size_t size, PictureCheck how, int* width, int* height)
{
    int w = 0, h = 0;
    bool ok = false;
    if (how == PictureCheck::Headers) {
        ok = HeadersDecode(data, size, &w, &h);
    } else {
        thread_local Scratch scratch;
        ok = DecodeJpegInto(data, size, PrepareScratch, &scratch);
        w = scratch.width;
        h = scratch.height;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return ok;
}

// The helper thread and the one job it may hold.
struct JpegDecoder::Helper {
    struct Job {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::uint8_t* rows = nullptr;
        std::size_t stride = 0;
        int width = 0, height = 0;
        unsigned from = 0;
    };

    explicit Helper(const cpu_set_t& cpus)
        : allowed(cpus)
        , thread([this] { Run(); })
    {
    }

    ~Helper()
    {
        {
            const std::lock_guard lock(mutex);
            quit = true;
        }
        wake.notify_one();
        thread.join();
    }

    void Post(const Job& next)
    {
        AvoidCallersCore();
        {
            const std::lock_guard lock(mutex);
            job = next;
            pending.store(true, std::memory_order_relaxed);
        }
        wake.notify_one();
    }

    // The helper's result, once it is done, and when it was done. The two
    // bands are balanced to end together, so the wait is short: spent
    // spinning, it costs no wake-up of a sleeping thread.
    std::pair<bool, Clock::time_point> Wait()
    {
        const Clock::time_point giveUp = Clock::now() + kSpinFor;
        while (pending.load(std::memory_order_acquire) && Clock::now() < giveUp) { }
        if (pending.load(std::memory_order_acquire)) {
            std::unique_lock lock(mutex);
            done.wait(lock, [this] { return !pending.load(std::memory_order_relaxed); });
        }
        return {result, finished};
    }

private:
    // After the caller has slept, the kernel tends to wake the helper on the
    // caller's own core, where the two then take turns. So the helper may run
    // anywhere but there; a caller that stays put costs no system call.
    void AvoidCallersCore()
    {
        const int cpu = sched_getcpu();
        if (cpu < 0 || cpu == avoided)
            return;
        cpu_set_t others = allowed;
        CPU_CLR(cpu, &others);
        if (CPU_COUNT(&others) > 0 && pthread_setaffinity_np(thread.native_handle(), sizeof others, &others) == 0)
            avoided = cpu;
    }

    // The helper's rows are the caller's, if the picture is the one it started.
    static std::uint8_t* SameRows(void* context, int width, int height, std::size_t* stride)
    {
        const auto& job = *static_cast<const Job*>(context);
        if (width != job.width || height != job.height)
            return nullptr;
        *stride = job.stride;
        return job.rows;
    }

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return pending.load(std::memory_order_relaxed) || quit; });
            if (quit)
                return;
            Job mine = job;
            lock.unlock();
            const bool ok = DecodeBand(mine.data, mine.size, SameRows, &mine, mine.from, nullptr, nullptr);
            const Clock::time_point end = Clock::now();
            lock.lock();
            result = ok;
            finished = end;
            pending.store(false, std::memory_order_release);
            done.notify_one();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    static constexpr auto kSpinFor = std::chrono::microseconds(200);
    Job job;
    // Set and cleared under the mutex, so a sleeper never misses the change;
    // read without it while spinning.
    std::atomic<bool> pending = false;
    bool quit = false, result = false;
    Clock::time_point finished;
    const cpu_set_t allowed;  // the cores this process may run on
    int avoided = -1;
    std::thread thread;  // last, so it starts once the rest is made
};

namespace {

// What the calling thread's band tells the decoder once the picture is started.
struct Split {
    JpegDecoder::Helper* helper;
    const std::uint8_t* data;
    std::size_t size;
    int share;  // in 64ths
    bool posted = false;
};

// Pictures too short to be worth a second thread.
constexpr unsigned kMinSplitRows = 64;
// Bands start on a multiple of the tallest row group libjpeg decodes, so the
// helper skips whole groups.
constexpr unsigned kBandAlign = 16;

unsigned StartHelper(void* context, const jpeg_decompress_struct& cinfo, std::uint8_t* rows, std::size_t stride)
{
    auto& split = *static_cast<Split*>(context);
    const unsigned height = cinfo.output_height;
    // A progressive picture is entropy-decoded whole before its first row,
    // so a second thread would only repeat that.
    if (height < kMinSplitRows || jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)))
        return height;
    const unsigned from = height * static_cast<unsigned>(split.share) / 64 / kBandAlign * kBandAlign;
    if (from == 0 || from >= height)
        return height;
    split.helper->Post(
        {split.data, split.size, rows, stride, static_cast<int>(cinfo.output_width), static_cast<int>(height), from});
    split.posted = true;
    return from;
}

}  // namespace

JpegDecoder::JpegDecoder(int share)
    : share_(std::clamp(share, kMinShare, kMaxShare))
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2)
        helper_ = std::make_unique<Helper>(cpus);
}

JpegDecoder::~JpegDecoder() = default;

bool JpegDecoder::DecodeInto(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context)
{
    if (!helper_)
        return DecodeJpegInto(data, size, prepare, context);
    Split split {helper_.get(), data, size, share_};
    const bool ok = DecodeBand(data, size, prepare, context, 0, StartHelper, &split);
    if (!split.posted)
        return ok;
    // The helper writes into the caller's rows: it must be done before they
    // are handed back, whatever this thread's band gave.
    const Clock::time_point mine = Clock::now();
    const auto [helperOk, helperDone] = helper_->Wait();
    // The thread that finished last takes fewer rows next time.
    if (helperDone > mine)
        share_ = std::min(share_ + 1, kMaxShare);
    else
        share_ = std::max(share_ - 1, kMinShare);
    return ok && helperOk;
}

}  // namespace core
