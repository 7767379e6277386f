/*
 * Turns a recording into what an activity strip can draw. PreviewRecording shares runs of samples
 * out to threads: each pair of neighbouring samples becomes a mask of changed blocks in
 * ChangedBlocks, and Summarise turns the masks into shares. Masks are kept beside the shares
 * because which blocks count as restless depends on all the samples read so far, so each summary
 * starts afresh. StripColumns then merges the scan's records and events with that preview, whose
 * `stride` and `change` have to come from the same run. The other functions work on their
 * arguments alone.
 */
#include "core/timeline.h"

#include "core/format.h"
#include "core/jpeg.h"
#include "core/scan.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <mutex>
#include <thread>

namespace core {

std::uint32_t PreviewStride(std::uint32_t total)
{
    // Rounded up, so the samples never outnumber the limit: 100,000 slots give a stride of 49 and
    // 2,041 samples, where 48 would give 2,084.
    return std::max<std::uint32_t>(16, (total + kMaxPreviewSamples - 1) / kMaxPreviewSamples);
}

namespace {

using BlockMask = std::bitset<kGridBlocks>;

// The blocks that changed from `before` to `after`, the overall brightness
// corrected; none for a lighting change.
BlockMask ChangedBlocks(const LumaGrid& before, const LumaGrid& after)
{
    // The light evened out by the ratio of the means: a lamp or the sun moves
    // every block together.
    std::uint64_t sumBefore = 0, sumAfter = 0;
    for (int i = 0; i < kGridBlocks; ++i) {
        sumBefore += before.luma[static_cast<std::size_t>(i)];
        sumAfter += after.luma[static_cast<std::size_t>(i)];
    }
    // An all-black grid before has no ratio to offer, so its blocks are compared as they are.
    // Otherwise, with the mean doubled, a block at 100 is expected at 200: 210 passes as light,
    // 213 counts as changed.
    const double gain = sumBefore > 0 ? static_cast<double>(sumAfter) / static_cast<double>(sumBefore) : 1.0;
    BlockMask changed;
    for (int i = 0; i < kGridBlocks; ++i) {
        const double expected = before.luma[static_cast<std::size_t>(i)] * gain;
        if (std::abs(after.luma[static_cast<std::size_t>(i)] - expected) > kPreviewBlockChange)
            changed.set(static_cast<std::size_t>(i));
    }
    // One gain cannot level light that falls on part of the view. Past the limit the whole mask is
    // dropped, so the sample reads as no change (0) and not as unread (-1).
    if (static_cast<float>(changed.count()) > kPreviewLightingShare * kGridBlocks)
        changed.reset();
    return changed;
}

// The shares of the samples read so far, restless blocks left out.
void Summarise(const std::vector<BlockMask>& masks, const std::vector<std::uint8_t>& read, std::vector<float>& change)
{
    std::array<std::uint32_t, kGridBlocks> counts {};
    std::size_t known = 0;
    for (std::size_t i = 0; i < masks.size(); ++i) {
        if (!read[i])
            continue;
        ++known;
        // libstdc++'s own bit search: it returns the bitset's size when no set bit is left, which
        // ends the loop.
        for (std::size_t b = masks[i]._Find_first(); b < kGridBlocks; b = masks[i]._Find_next(b))
            ++counts[b];
    }
    BlockMask calm;
    // The floor of 2 keeps a short preview from calling everything restless: with 4 samples known
    // a quarter is 1, yet a block may change twice. With 100 known, 25 changes are still calm and
    // 26 are not.
    const auto limit =
        std::max<std::size_t>(2, static_cast<std::size_t>(kPreviewRestlessShare * static_cast<float>(known)));
    for (int y = 0; y < kGridHeight; ++y) {
        for (int x = 0; x < kGridWidth; ++x) {
            // The busiest count within reach decides, the window cut off at the grid's edges. It
            // looks at `counts` and not at `calm`, so restlessness spreads by the reach once and
            // does not chain from block to block.
            std::uint32_t busiest = 0;
            for (int ny = std::max(0, y - kPreviewRestlessReach);
                 ny <= std::min(kGridHeight - 1, y + kPreviewRestlessReach); ++ny) {
                for (int nx = std::max(0, x - kPreviewRestlessReach);
                     nx <= std::min(kGridWidth - 1, x + kPreviewRestlessReach); ++nx)
                    busiest = std::max(
                        busiest, counts[static_cast<std::size_t>(ny) * kGridWidth + static_cast<std::size_t>(nx)]);
            }
            calm[static_cast<std::size_t>(y) * kGridWidth + static_cast<std::size_t>(x)] = busiest <= limit;
        }
    }
    // The divisor is the whole grid, restless blocks included, so the result stays a share of the
    // view. `change` must already be as long as `masks`.
    for (std::size_t i = 0; i < masks.size(); ++i)
        change[i] = read[i] ? static_cast<float>((masks[i] & calm).count()) / kGridBlocks : -1.0F;
}

}  // namespace

bool PreviewRecording(FileHandle handle, std::uint32_t total, int threads, Preview& preview,
    const std::atomic<bool>* cancel, const PreviewProgress& progress)
{
    preview.stride = PreviewStride(total);
    // Counts the multiples of the stride below `total`: 33 slots at stride 16 give 3 samples,
    // slots 0, 16 and 32.
    const std::uint32_t samples = total == 0 ? 0 : (total - 1) / preview.stride + 1;
    preview.change.assign(samples, -1.0F);
    std::vector<BlockMask> masks(samples);
    std::vector<std::uint8_t> read(samples, 0);  // masks[i] holds sample i's change
    // Runs of samples in turn, each thread keeping the grid before: a run
    // costs one decode more than its samples.
    constexpr std::uint32_t kRun = 32;
    const std::uint32_t runs = (samples + kRun - 1) / kRun;
    std::atomic<std::uint32_t> nextRun {0};
    std::mutex mutex;
    // Relaxed is enough: the flag only asks the threads to stop, and no other data is handed over
    // through it.
    const auto stopped = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };

    const auto work = [&](bool caller) {
        std::vector<std::uint8_t> picture(kSlotSize), buffer;
        LumaGrid before, now;
        std::vector<BlockMask> done;
        std::vector<std::uint8_t> doneRead;
        // The shared counter gives each run to one thread; a thread leaves once it draws a number
        // past the last run or sees the cancel flag.
        for (std::uint32_t run; (run = nextRun.fetch_add(1)) < runs && !stopped();) {
            const std::uint32_t first = run * kRun, end = std::min(samples, first + kRun);
            // Every sample of the run starts as unread, so those a cancel leaves undone come out
            // as -1 and not as "nothing changed".
            done.assign(end - first, {});
            doneRead.assign(end - first, 0);
            // The one extra decode: the run starting at sample 32 first reads sample 31, which may
            // belong to another thread's run.
            bool haveBefore = first > 0 && ReadSlotGrid(handle, (first - 1) * preview.stride, picture, buffer, before);
            for (std::uint32_t i = first; i < end && !stopped(); ++i) {
                const bool have = ReadSlotGrid(handle, i * preview.stride, picture, buffer, now);
                if (have && haveBefore)
                    done[i - first] = ChangedBlocks(before, now);
                // The first sample has nothing before it to differ from.
                doneRead[i - first] = have && (haveBefore || i == 0);
                if (have)
                    before = now;
                // After a failed read the next sample has nothing to be compared with: if sample 5
                // cannot be read, 5 and 6 both stay unread, and 7 is known again.
                haveBefore = have;
            }
            // Runs do not overlap, but Summarise reads all the masks, so publishing has to be
            // locked against it. The lock is held through `progress` too: a slow callback makes
            // helpers wait here with their finished runs.
            const std::lock_guard lock(mutex);
            std::copy(done.begin(), done.end(), masks.begin() + first);
            std::copy(doneRead.begin(), doneRead.end(), read.begin() + first);
            if (caller && progress) {
                Summarise(masks, read, preview.change);
                progress(preview);
            }
        }
    };
    std::vector<std::thread> helpers;
    // With `threads` at 1 or below no helper starts and the caller does all the runs.
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work, false);
    work(true);
    for (std::thread& t : helpers)
        t.join();
    // Helpers may have published after the caller's last summary, so it is made once more,
    // cancelled or not. They are joined by now, so no lock is needed.
    Summarise(masks, read, preview.change);
    if (progress && !stopped())
        progress(preview);
    return !stopped();
}

std::vector<std::uint32_t> LandingSlots(const std::vector<Event>& events)
{
    std::vector<std::uint32_t> landings;
    landings.reserve(events.size());
    for (const Event& e : events)
        landings.push_back(e.landingSlot);
    return landings;
}

std::optional<PixelRect> RegionOutline(const std::vector<FrameRecord>& records, const std::vector<Event>& events,
    std::uint64_t frame, int width, int height)
{
    if (frame >= records.size())
        return std::nullopt;
    const FrameRecord& r = records[frame];
    // The picture size is checked because it divides below.
    if (!r.Has(FrameRecord::kFrame) || r.Has(FrameRecord::kLighting) || r.Has(FrameRecord::kLearning) ||
        r.Has(FrameRecord::kPause) || r.area == 0 || r.box.width <= 0 || r.box.height <= 0 || r.width == 0 ||
        r.height == 0)
        return std::nullopt;
    const bool inEvent = std::any_of(
        events.begin(), events.end(), [&](const Event& e) { return e.firstSlot <= frame && frame <= e.lastSlot; });
    if (!inEvent)
        return std::nullopt;
    // Edges scaled as the picture is stretched, so the outline meets what moved.
    const auto x = [&](int px) { return static_cast<int>(std::lround(double(px) * width / r.width)); };
    const auto y = [&](int py) { return static_cast<int>(std::lround(double(py) * height / r.height)); };
    const int left = x(r.box.x), top = y(r.box.y);
    // Width and height come from the rounded edges. Halving a 1280-wide picture, a box at 1 of
    // width 1 has both edges at 1; the minimum of 1 keeps it visible.
    return PixelRect {
        left, top, std::max(1, x(r.box.x + r.box.width) - left), std::max(1, y(r.box.y + r.box.height) - top)};
}

float ActivityLevel(float activity)
{
    constexpr float kLow = 0.0005F, kHigh = 0.05F;
    // Written as a negation so that NaN gives 0 as well.
    if (!(activity >= kLow))
        return 0;
    if (activity >= kHigh)
        return 1;
    // For example 0.005, ten times the low end of a hundredfold range, gives 0.5.
    return std::log(activity / kLow) / std::log(kHigh / kLow);
}

std::vector<StripColumn> StripColumns(const std::vector<FrameSpan>& spans, const std::vector<FrameRecord>& records,
    const std::vector<Event>& events, const Preview& preview)
{
    const auto scanned = static_cast<std::uint32_t>(records.size());
    // Frames in an event, marked once so each column looks them up in one pass.
    std::vector<std::uint8_t> inEvent(scanned, 0);
    for (const Event& e : events) {
        for (std::uint32_t i = e.firstSlot; i <= e.lastSlot && i < scanned; ++i)
            inEvent[i] = 1;
    }
    std::vector<StripColumn> columns(spans.size());
    for (std::size_t c = 0; c < spans.size(); ++c) {
        const FrameSpan span = spans[c];
        if (span.Empty())
            continue;
        StripColumn& column = columns[c];
        column.scanned = span.last < scanned;
        // The first frame the preview stands in for: one not scanned yet, or
        // one that could not be read (the next scan reads it again).
        std::uint32_t from = std::max(span.first, scanned);
        // With no records `scanned - 1` wraps to the largest value; the second condition then
        // stops the loop.
        for (std::uint32_t i = span.first; i <= std::min(span.last, scanned - 1) && i < scanned; ++i) {
            const FrameRecord& r = records[i];
            if (r.Has(FrameRecord::kUnreadable)) {
                column.scanned = false;
                from = std::min(from, i);
                continue;
            }
            column.known = true;
            column.event |= inEvent[i] != 0;
            column.lighting |= r.Has(FrameRecord::kLighting);
            column.pause |= r.Has(FrameRecord::kPause);
            if (r.Has(FrameRecord::kFrame) && r.width > 0 && r.height > 0)
                column.activity = std::max(column.activity,
                    static_cast<float>(r.area) / (static_cast<float>(r.width) * static_cast<float>(r.height)));
        }
        if (column.scanned || preview.change.empty() || preview.stride == 0)
            continue;
        // Sample i stands for the slots after sample i - 1 up to its own.
        const std::size_t firstSample = (from + preview.stride - 1) / preview.stride;
        const std::size_t lastSample = std::min<std::size_t>(
            preview.change.size() - 1, (std::size_t {span.last} + preview.stride - 1) / preview.stride);
        for (std::size_t s = firstSample; s <= lastSample; ++s) {
            if (preview.change[s] < 0)
                continue;
            column.known = true;
            column.activity = std::max(column.activity, preview.change[s]);
        }
    }
    return columns;
}

}  // namespace core
