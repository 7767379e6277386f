#pragma once
// Search within an area: "when did this spot change?" answered from the
// scan's records alone, through each record's coarse grid of changed cells,
// and whether the area stayed changed after an event, from two decodes.

#include "core/files.h"
#include "core/motion.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace core {

// The coarse cells an area meets on a picture of `width` x `height`.
struct AreaCells {
    std::array<std::uint8_t, kCoarseBytes> bits {};  // row-major, as FrameRecord::coarse
    int count = 0;
    PixelRect bounds;  // the cells' bounds in the picture's pixels: what is searched
    // The area is narrower or lower than a cell, so the search reaches
    // past it to the whole cells it touches.
    bool widened = false;
};
AreaCells CellsOf(const PixelRect& area, int width, int height);

// The records as seen within `area` (in the pixels of each record's
// picture): a frame is hot there when the changed cells meeting the area
// cover at least the rules' threshold, taken of the area's cells rather than
// the whole view, and at least one cell. Each such record's area and box are
// those cells'; the others have none. Flags, times and sizes are kept, so
// DecideEvents on them applies the same timing, merging and padding.
std::vector<FrameRecord> RecordsWithin(
    const std::vector<FrameRecord>& records, const PixelRect& area, const EventRules& rules);
// The events of records made by RecordsWithin, which applied the threshold already.
std::vector<Event> DecideWithin(const std::vector<FrameRecord>& within, double spacing, const EventRules& rules);
// The events within `area`, decided again from RecordsWithin.
std::vector<Event> EventsWithin(
    const std::vector<FrameRecord>& records, double spacing, const EventRules& rules, const PixelRect& area);

// What stayed changed after an event is told from the frame before its padded
// start and the frame this long after its end.
inline constexpr double kLastingSeconds = 10;
struct LastingFrames {
    std::uint32_t before = 0, after = 0;
    friend bool operator==(const LastingFrames&, const LastingFrames&) = default;
};
// Those two frames, or nothing when they can't be compared: either lies
// outside the records, or between them lies a lighting change, a pause, or
// a slot that is no frame.
std::optional<LastingFrames> LastingFramesOf(
    const std::vector<FrameRecord>& records, const Event& event, double spacing);

// Whether `area` differs from `before` to `after` (two pictures on the
// model's grid): blocks whose brightness moved by more than twice the model's
// least threshold, after the view's light is evened out as the model does it
// (the median ratio of the blocks outside the area), and a 2 x 2 opening
// drops lone blocks; enough of them for the rules' threshold within the area.
bool AreaChanged(const LumaGrid& before, const LumaGrid& after, const PixelRect& area, const EventRules& rules,
    const MotionParams& params = {});

// `lasting` for each event: nothing where the frames can't be compared or
// read, or once `cancel` is set.
std::vector<std::optional<bool>> LastingChanges(FileHandle handle, const std::vector<FrameRecord>& records,
    const std::vector<Event>& events, double spacing, const PixelRect& area, const EventRules& rules,
    const std::atomic<bool>* cancel = nullptr);

}  // namespace core
