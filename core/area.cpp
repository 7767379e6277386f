/*
 * Finds when one part of the picture changed, and whether it stayed changed afterwards. CellsOf
 * turns the pixel rectangle into a bitmap over the coarse grid; RecordsWithin masks each record's
 * own bitmap with it and rewrites area and box, and DecideWithin hands the result to DecideEvents.
 * For the second question LastingFramesOf picks two slots around an event, LastingChanges decodes
 * them and AreaChanged compares them block by block. Events refer to records by slot number, so a
 * record's index must stay its slot throughout. No state is kept between calls.
 */
#include "core/area.h"

#include "core/format.h"
#include "core/scan.h"

#include <algorithm>
#include <cmath>

namespace core {

namespace {

bool CellSet(const std::array<std::uint8_t, kCoarseBytes>& bits, int cell)
{
    // The lowest bit comes first: cell 10 is bit 2 of byte 1. CellsOf writes and RecordsWithin
    // reads in this same order.
    return (bits[static_cast<std::size_t>(cell / 8)] >> (cell % 8) & 1) != 0;
}

// A cell's share of the picture in pixels, and the threshold a region
// within an area of `cells` cells must reach under `rules`.
double CellPixels(int width, int height)
{
    return static_cast<double>(width) * height / (kCoarseWidth * kCoarseHeight);
}
double AreaThreshold(const EventRules& rules, int cells, int width, int height)
{
    // An explicit minimum is in pixels already, so it is not scaled to the area's size.
    if (rules.minArea)
        return *rules.minArea;
    // With a share of 0.05, 40 cells and 100 pixels a cell, the threshold is 200 pixels, so two
    // changed cells reach it.
    return SensitivityShare(rules.sensitivity) * cells * CellPixels(width, height);
}

}  // namespace

AreaCells CellsOf(const PixelRect& area, int width, int height)
{
    AreaCells cells;
    if (width <= 0 || height <= 0)
        return cells;
    // Cell (cx, cy) covers pixels cx * width / kCoarseWidth up to (cx + 1) *
    // width / kCoarseWidth, as its blocks do; the edges are summed as wide
    // numbers, as an area's right edge may lie far out.
    const auto left = [&](int cx) { return static_cast<std::int64_t>(cx) * width / kCoarseWidth; };
    const auto top = [&](int cy) { return static_cast<std::int64_t>(cy) * height / kCoarseHeight; };
    const std::int64_t x0 = area.x, x1 = std::int64_t {area.x} + area.width;
    const std::int64_t y0 = area.y, y1 = std::int64_t {area.y} + area.height;
    // The bounds start inside out, so the first cell met sets all four; they mean nothing while
    // count is 0.
    int cx0 = kCoarseWidth, cy0 = kCoarseHeight, cx1 = -1, cy1 = -1;
    for (int cy = 0; cy < kCoarseHeight; ++cy) {
        // Ranges are half open, so a row that only touches the area's edge is not met. With rows
        // 10 pixels high, an area from y 10 to 20 meets row 1 alone.
        if (top(cy) >= y1 || top(cy + 1) <= y0)
            continue;
        for (int cx = 0; cx < kCoarseWidth; ++cx) {
            if (left(cx) >= x1 || left(cx + 1) <= x0)
                continue;
            const int cell = cy * kCoarseWidth + cx;
            cells.bits[static_cast<std::size_t>(cell / 8)] |= static_cast<std::uint8_t>(1u << (cell % 8));
            ++cells.count;
            cx0 = std::min(cx0, cx);
            cx1 = std::max(cx1, cx);
            cy0 = std::min(cy0, cy);
            cy1 = std::max(cy1, cy);
        }
    }
    // Sizes are differences of cell edges, not a cell count times a cell size: integer division
    // can make neighbouring cells differ by a pixel.
    if (cells.count > 0) {
        cells.bounds = {static_cast<int>(left(cx0)), static_cast<int>(top(cy0)),
            static_cast<int>(left(cx1 + 1) - left(cx0)), static_cast<int>(top(cy1 + 1) - top(cy0))};
        cells.widened =
            std::int64_t {area.width} * kCoarseWidth < width || std::int64_t {area.height} * kCoarseHeight < height;
    }
    return cells;
}

std::vector<FrameRecord> RecordsWithin(
    const std::vector<FrameRecord>& records, const PixelRect& area, const EventRules& rules)
{
    // Records are blanked rather than dropped, so each keeps its index and the slots of the events
    // still fit the original list.
    std::vector<FrameRecord> within(records);
    // Pictures rarely change size within a recording: the cells of the last size seen.
    AreaCells cells;
    int cellsWidth = -1, cellsHeight = -1;
    for (FrameRecord& r : within) {
        // Cleared before the checks below, so that a skipped record doesn't carry the whole view's
        // area into the decision.
        r.area = 0;
        r.box = {};
        if (!r.Has(FrameRecord::kFrame) || r.Has(FrameRecord::kLearning))
            continue;
        if (r.width != cellsWidth || r.height != cellsHeight) {
            cells = CellsOf(area, r.width, r.height);
            cellsWidth = r.width;
            cellsHeight = r.height;
        }
        int set = 0, cx0 = kCoarseWidth, cy0 = kCoarseHeight, cx1 = -1, cy1 = -1;
        for (std::size_t b = 0; b < kCoarseBytes; ++b) {
            const auto both = static_cast<std::uint8_t>(r.coarse[b] & cells.bits[b]);
            if (both == 0)
                continue;
            for (int bit = 0; bit < 8; ++bit) {
                if ((both >> bit & 1) == 0)
                    continue;
                // The reverse of the bit order in CellsOf: bit 3 of byte 2 is cell 19.
                const int cell = static_cast<int>(b) * 8 + bit, cx = cell % kCoarseWidth, cy = cell / kCoarseWidth;
                ++set;
                cx0 = std::min(cx0, cx);
                cx1 = std::max(cx1, cx);
                cy0 = std::min(cy0, cy);
                cy1 = std::max(cy1, cy);
            }
        }
        const double pixels = set * CellPixels(r.width, r.height);
        // The test for no cells is needed by itself: an area off the picture has 0 cells and so,
        // without an explicit minimum, a threshold of 0, which 0 pixels would pass with the bounds
        // still inside out.
        if (set == 0 || pixels < AreaThreshold(rules, cells.count, r.width, r.height))
            continue;
        r.area = static_cast<std::uint32_t>(std::lround(pixels));
        const auto left = [&](int cx) { return cx * r.width / kCoarseWidth; };
        const auto top = [&](int cy) { return cy * r.height / kCoarseHeight; };
        r.box = {left(cx0), top(cy0), left(cx1 + 1) - left(cx0), top(cy1 + 1) - top(cy0)};
    }
    return within;
}

std::vector<Event> DecideWithin(const std::vector<FrameRecord>& within, double spacing, const EventRules& rules)
{
    // Any area left is hot.
    EventRules any = rules;
    // RecordsWithin left 0 in the records that missed the threshold, so a minimum of 1 tells them
    // from the rest. The other rules stay the caller's.
    any.minArea = 1;
    return DecideEvents(within, spacing, any);
}

std::vector<Event> EventsWithin(
    const std::vector<FrameRecord>& records, double spacing, const EventRules& rules, const PixelRect& area)
{
    return DecideWithin(RecordsWithin(records, area, rules), spacing, rules);
}

std::optional<LastingFrames> LastingFramesOf(
    const std::vector<FrameRecord>& records, const Event& event, double spacing)
{
    if (spacing <= 0)
        spacing = 1;
    // There is no slot before the first, and the unsigned subtraction below would wrap.
    if (event.firstSlot == 0)
        return std::nullopt;
    LastingFrames frames;
    frames.before = event.firstSlot - 1;
    // Rounded up to whole slots: at a spacing of 3 seconds, 10 / 3 becomes 4 slots, and an event
    // ending in slot 20 is compared with slot 24. The 1e-9 keeps a quotient a hair above a whole
    // number from costing one more slot.
    const std::uint64_t after =
        std::uint64_t {event.lastSlot} + static_cast<std::uint64_t>(std::ceil(kLastingSeconds / spacing - 1e-9));
    // Checked while still 64 bits wide, before the narrowing below.
    if (after >= records.size())
        return std::nullopt;
    frames.after = static_cast<std::uint32_t>(after);
    if (!records[frames.before].Has(FrameRecord::kFrame))
        return std::nullopt;
    // The event's own slots are checked too, so a lighting change within it also rules out the
    // comparison. The flags of the frame before are not looked at, only that it is a frame.
    for (std::uint32_t i = frames.before + 1; i <= frames.after; ++i) {
        const FrameRecord& r = records[i];
        if (!r.Has(FrameRecord::kFrame) || r.Has(FrameRecord::kPause) || r.Has(FrameRecord::kLighting))
            return std::nullopt;
    }
    return frames;
}

bool AreaChanged(const LumaGrid& before, const LumaGrid& after, const PixelRect& area, const EventRules& rules,
    const MotionParams& params)
{
    // Only the size of `before` is used, so both grids must come from pictures of the same size;
    // LastingChanges checks that.
    const AreaCells cells = CellsOf(area, before.width, before.height);
    if (cells.count == 0)
        return false;
    std::array<std::uint8_t, kGridBlocks> inside {};
    for (int i = 0; i < kGridBlocks; ++i) {
        const int gx = i % kGridWidth, gy = i / kGridWidth;
        // A coarse cell is 4 x 4 blocks: the block at column 9, row 6 lies in the cell at column
        // 2, row 1.
        inside[i] = CellSet(cells.bits, (gy / 4) * kCoarseWidth + gx / 4) ? 1 : 0;
    }
    // The light's gain from before to after, as the model takes it: the
    // median ratio of readable blocks, here those outside the area, or all
    // of them when the area leaves too few outside.
    std::vector<float> ratios;
    ratios.reserve(kGridBlocks);
    // The second pass runs only when the first found fewer than a tenth of the blocks, and starts
    // from an empty list so that no block counts twice.
    for (int pass = 0; pass < 2 && ratios.size() < kGridBlocks / 10; ++pass) {
        ratios.clear();
        for (int i = 0; i < kGridBlocks; ++i) {
            // A block near the 255 limit may be clipped, and its ratio would then understate the
            // gain.
            if ((pass == 0 && inside[i]) || before.luma[i] < params.gainFloor || after.luma[i] >= 250)
                continue;
            ratios.push_back(static_cast<float>(after.luma[i]) / static_cast<float>(before.luma[i]));
        }
    }
    float gain = 1;
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
        // The clamp also keeps the gain above 0 when the later picture is black, as the
        // differences below are divided by it.
        gain = std::clamp(ratios[ratios.size() / 2], 0.125f, 8.0f);
    }
    const auto limit = static_cast<float>(2 * params.minThreshold);
    std::array<std::uint8_t, kGridBlocks> changed {};
    for (int i = 0; i < kGridBlocks; ++i) {
        const float expected = std::min(255.0f, static_cast<float>(before.luma[i]) * gain);
        // Dividing by the gain measures the difference on the scale of `before`: 100 at a gain of
        // 1.5 is expected at 150, so 180 differs by 20, not 30.
        changed[i] = inside[i] && std::fabs(static_cast<float>(after.luma[i]) - expected) / gain > limit ? 1 : 0;
    }
    // A block stays when it is part of a 2 x 2 square of changed blocks.
    std::array<std::uint8_t, kGridBlocks> kept {};
    // Squares are sought in `changed` and marked in `kept`, so overlapping squares don't affect
    // each other. A line one block wide vanishes whole.
    for (int y = 0; y + 1 < kGridHeight; ++y) {
        for (int x = 0; x + 1 < kGridWidth; ++x) {
            const int i = y * kGridWidth + x;
            if (changed[i] & changed[i + 1] & changed[i + kGridWidth] & changed[i + kGridWidth + 1])
                kept[i] = kept[i + 1] = kept[i + kGridWidth] = kept[i + kGridWidth + 1] = 1;
        }
    }
    const auto blocks = static_cast<int>(std::count(kept.begin(), kept.end(), std::uint8_t {1}));
    const double blockPixels = static_cast<double>(before.width) * before.height / kGridBlocks;
    // Any square keeps at least 4 blocks, so the first test only turns away an empty result, which
    // a threshold of 0 would let through.
    return blocks >= 4 && blocks * blockPixels >= AreaThreshold(rules, cells.count, before.width, before.height);
}

std::vector<std::optional<bool>> LastingChanges(FileHandle handle, const std::vector<FrameRecord>& records,
    const std::vector<Event>& events, double spacing, const PixelRect& area, const EventRules& rules,
    const std::atomic<bool>* cancel)
{
    // Each entry starts as no answer, which differs from false: false means the frames were
    // compared and the area had not stayed changed.
    std::vector<std::optional<bool>> lasting(events.size());
    std::vector<std::uint8_t> picture, buffer;
    LumaGrid before, after;
    for (std::size_t k = 0; k < events.size(); ++k) {
        // Checked between events, so answers already found are kept when the work is cancelled.
        if (cancel && cancel->load(std::memory_order_relaxed))
            break;
        const std::optional<LastingFrames> frames = LastingFramesOf(records, events[k], spacing);
        if (frames && ReadSlotGrid(handle, frames->before, picture, buffer, before) &&
            ReadSlotGrid(handle, frames->after, picture, buffer, after) && before.width == after.width &&
            before.height == after.height)
            lasting[k] = AreaChanged(before, after, area, rules);
    }
    return lasting;
}

}  // namespace core
