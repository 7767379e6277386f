#include "core/scan.h"

#include "core/jpeg.h"
#include "core/recorded_time.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace core {

std::optional<std::int64_t> HeaderSeconds(const FrameHeader& h)
{
    return DateTimeSeconds(2000 + h.Year, h.Month, h.Day, h.Hour, h.Minute, h.Second);
}

std::uint32_t HeaderHash(const std::uint8_t* header)
{
    std::uint32_t h = 0x811c9dc5U;
    for (std::uint32_t i = 0; i < kFrameHeaderSize; ++i) {
        h ^= header[i];
        h *= 0x01000193U;
    }
    return h;
}

namespace {

struct Eighth {
    std::vector<std::uint8_t>* buffer;
    int width = 0, height = 0;
};

std::uint8_t* PrepareEighth(void* context, int width, int height, std::size_t* stride)
{
    auto& e = *static_cast<Eighth*>(context);
    e.width = width;
    e.height = height;
    *stride = static_cast<std::size_t>(width);
    e.buffer->resize(*stride * static_cast<std::size_t>(height));
    return e.buffer->data();
}

enum class SlotState : std::uint8_t { Frame, NoFrame, Unreadable };

// The model takes the frames in order on one thread; the decoders share the
// cores. At one priority, two decoders and the model on two cores would give
// the model two thirds of a core, and the whole scan would wait on it. So the
// decoders run a little below the scan's own priority (a player's idle scan
// stays idle).
void YieldToTheModel()
{
    constexpr int kBelow = 5;
    const auto tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, tid, std::min(nice + kBelow, 19));
}

}  // namespace

bool DecodeToGrid(const std::uint8_t* picture, std::size_t length, std::vector<std::uint8_t>& buffer, LumaGrid& grid)
{
    Eighth eighth {&buffer};
    int width = 0, height = 0;
    if (!DecodeJpegLumaEighth(picture, length, PrepareEighth, &eighth, &width, &height))
        return false;
    ToGrid(buffer.data(), eighth.width, eighth.height, static_cast<std::size_t>(eighth.width), width, height, grid);
    return true;
}

std::size_t ReadSlotPicture(FileHandle handle, std::uint32_t slot, std::vector<std::uint8_t>& picture)
{
    std::uint8_t bytes[kFrameHeaderSize];
    const std::int64_t at = std::int64_t {slot} * kSlotSize;
    if (FileReadAt(handle, bytes, sizeof bytes, at) != std::int64_t {sizeof bytes})
        return 0;
    const FrameHeader header = ParseFrameHeader(bytes);
    if (!IsFrame(header))
        return 0;
    picture.resize(header.PictureLength);
    const std::int64_t n = FileReadAt(handle, picture.data(), picture.size(), at + kHeaderAreaSize);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool ReadSlotGrid(FileHandle handle, std::uint32_t slot, std::vector<std::uint8_t>& picture,
    std::vector<std::uint8_t>& buffer, LumaGrid& grid)
{
    const std::size_t n = ReadSlotPicture(handle, slot, picture);
    return n > 0 && StartsWithPictureStart(picture.data(), n) && DecodeToGrid(picture.data(), n, buffer, grid);
}

ScanEnd ScanRecording(FileHandle handle, std::uint32_t total, const ScanOptions& options, ScanState& state,
    const std::atomic<bool>* cancel, const ScanProgress& progress)
{
    // Every header first: the recording's spacing decides what a pause is.
    std::vector<FrameHeader> headers(total);
    std::vector<int> headerError(total, 0);  // errno of a header that could not be read
    std::vector<std::uint32_t> hashes(total, 0);
    std::vector<std::optional<std::int64_t>> times(total);
    // A stop or cancel may come during this pass too.
    const auto stopped = [&] { return (cancel && cancel->load(std::memory_order_relaxed)) || StopRequested(); };
    for (std::uint32_t i = 0; i < total; ++i) {
        if (i % 1024 == 0 && stopped())
            return ScanEnd::Cancelled;
        std::uint8_t bytes[kFrameHeaderSize];
        const std::int64_t n = FileReadAt(handle, bytes, sizeof bytes, std::int64_t {i} * kSlotSize);
        if (n == std::int64_t {sizeof bytes}) {
            headers[i] = ParseFrameHeader(bytes);
            hashes[i] = HeaderHash(bytes);
            if (IsFrame(headers[i]))
                times[i] = HeaderSeconds(headers[i]);
        } else {
            // A whole slot's header lies inside the file: short means the file shrank under us.
            headerError[i] = n < 0 && errno ? errno : EIO;
        }
    }
    // A stop makes reads fail; what they missed is no pause of the recording.
    if (stopped())
        return ScanEnd::Cancelled;
    const bool fresh = state.records.empty();
    const double spacing = FrameSpacing(times);
    const auto start = static_cast<std::uint32_t>(std::min<std::size_t>(state.records.size(), total));
    if (fresh) {
        state.spacing = spacing;
    } else {
        // The records so far are of these very headers, read whole this time
        // too, and of the spacing they give: otherwise they are another
        // recording's, or rest on headers that could not be read then.
        if (spacing != state.spacing || state.headers.size() < start ||
            !std::equal(hashes.begin(), hashes.begin() + start, state.headers.begin()) ||
            std::any_of(headerError.begin(), headerError.begin() + start, [](int e) { return e != 0; }))
            return ScanEnd::Mismatch;
    }
    MotionModel model(options.params, state.spacing, options.exclude);
    if (!fresh && !model.Load(state.model))
        return ScanEnd::Mismatch;
    state.headers = std::move(hashes);
    // Those before `start` still stand when going on in the same process.
    std::erase_if(state.unreadable, [&](const UnreadableSlot& u) { return u.slot >= start; });
    if (state.unreadable.empty())
        state.modelBeforeUnreadable.clear();
    if (start >= total) {
        state.records.resize(total);
        return ScanEnd::Done;
    }
    state.records.reserve(total);

    // Decoders take slots in turn and put each onto the ring; this thread
    // takes them off in slot order into the model.
    constexpr std::uint32_t kRing = 64;
    struct Entry {
        LumaGrid grid;
        SlotState state = SlotState::NoFrame;
        int error = 0;  // errno, for an unreadable slot
        std::uint32_t slot = 0;
        bool ready = false;
    };
    std::vector<Entry> ring(kRing);
    std::mutex mutex;
    std::condition_variable produced, consumed;
    std::uint32_t taken = start;  // the next slot the model takes; under the mutex
    std::atomic<std::uint32_t> next {start};
    std::atomic<bool> stop {false};

    const auto decode = [&] {
        YieldToTheModel();
        std::vector<std::uint8_t> picture(65536);
        std::vector<std::uint8_t> buffer;
        for (;;) {
            const std::uint32_t slot = next.fetch_add(1);
            if (slot >= total || stop)
                return;
            {
                std::unique_lock lock(mutex);
                consumed.wait(lock, [&] { return slot < taken + kRing || stop; });
                if (stop)
                    return;
            }
            Entry& e = ring[slot % kRing];
            e.slot = slot;
            e.state = SlotState::NoFrame;
            const FrameHeader& h = headers[slot];
            if (headerError[slot] != 0) {
                e.state = SlotState::Unreadable;
                e.error = headerError[slot];
            } else if (IsFrame(h)) {
                const std::int64_t n = FileReadAt(
                    handle, picture.data(), h.PictureLength, std::int64_t {slot} * kSlotSize + kHeaderAreaSize);
                if (n < 0) {
                    e.state = SlotState::Unreadable;
                    e.error = errno ? errno : EIO;
                } else if (StartsWithPictureStart(picture.data(), static_cast<std::size_t>(n)) &&
                    DecodeToGrid(picture.data(), static_cast<std::size_t>(n), buffer, e.grid)) {
                    e.state = SlotState::Frame;
                }
            }
            {
                const std::lock_guard lock(mutex);
                e.ready = true;
            }
            produced.notify_one();
        }
    };

    int threads = options.threads;
    if (threads <= 0)
        threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<std::thread> decoders;
    decoders.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        decoders.emplace_back(decode);
    const auto finish = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        consumed.notify_all();
        for (std::thread& t : decoders)
            t.join();
        state.model = model.Save();
    };

    for (std::uint32_t slot = start; slot < total; ++slot) {
        if (stopped()) {
            finish();
            return ScanEnd::Cancelled;
        }
        Entry& e = ring[slot % kRing];
        {
            std::unique_lock lock(mutex);
            produced.wait(lock, [&] { return e.ready && e.slot == slot; });
        }
        if (stopped()) {
            finish();
            return ScanEnd::Cancelled;
        }
        if (e.state == SlotState::Frame) {
            state.records.push_back(model.Observe(e.grid, times[slot]));
        } else {
            if (e.state == SlotState::Unreadable) {
                if (state.unreadable.empty())
                    state.modelBeforeUnreadable = model.Save();
                state.unreadable.push_back({slot, e.error});
            }
            state.records.push_back(model.Miss(e.state == SlotState::Unreadable));
        }
        {
            const std::lock_guard lock(mutex);
            e.ready = false;
            taken = slot + 1;
        }
        consumed.notify_all();
        if (progress && ((slot + 1 - start) % options.progressEvery == 0 || slot + 1 == total)) {
            state.model = model.Save();
            progress(slot + 1, total, state);
        }
    }
    finish();
    return ScanEnd::Done;
}

}  // namespace core
