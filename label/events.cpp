/*
 * Gives a recording's events their labels. LabelEvents walks the events, skips those already in
 * the map and hands the rest to LabelEvent, which tries the frames from FramesToTry in turn: read
 * and decode the picture, crop around the region, detect, choose. It stops at the first frame that
 * shows a person, vehicle or animal. KeyOf, Stored and FromStored translate between these results
 * and the cache's records.
 */
#include "label/events.h"

#include "core/format.h"
#include "core/jpeg.h"
#include "core/scan.h"

#include <algorithm>
#include <cstdlib>

namespace label {

namespace {

bool HasRegion(const core::FrameRecord& r)
{
    return r.Has(core::FrameRecord::kFrame) && r.area > 0 && r.box.width > 0 && r.box.height > 0;
}

// The frame with a region nearest `target` within [from, to], other than `not_`.
std::optional<std::uint32_t> Nearest(const std::vector<core::FrameRecord>& records, std::uint32_t from,
    std::uint32_t to, std::uint32_t target, std::uint32_t not_)
{
    std::optional<std::uint32_t> best;
    // Both ends are inclusive; the size test guards against an event reaching past the records.
    for (std::uint32_t i = from; i <= to && i < records.size(); ++i) {
        if (i == not_ || !HasRegion(records[i]))
            continue;
        // Slots are unsigned, so the smaller is taken from the larger to avoid wrapping.
        const auto distance = [&](std::uint32_t s) { return s > target ? s - target : target - s; };
        // Strictly nearer, so of two equally distant frames the earlier wins.
        if (!best || distance(i) < distance(*best))
            best = i;
    }
    return best;
}

struct Picture {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    std::size_t stride = 0;
};

// The decoder's callback: it gets the picture's size and returns the buffer to write to. That
// buffer belongs to the Picture and is reused for the next frame, so pointers into it don't
// outlast the next decode.
std::uint8_t* Prepare(void* context, int width, int height, std::size_t* stride)
{
    auto* p = static_cast<Picture*>(context);
    p->width = width;
    p->height = height;
    p->stride = static_cast<std::size_t>(width) * 4;
    p->pixels.resize(p->stride * static_cast<std::size_t>(height));
    *stride = p->stride;
    return p->pixels.data();
}

bool ReadPicture(core::FileHandle handle, std::uint32_t slot, std::vector<std::uint8_t>& bytes, Picture& picture)
{
    const std::size_t n = core::ReadSlotPicture(handle, slot, bytes);
    return n > 0 && core::StartsWithPictureStart(bytes.data(), n) &&
        core::DecodeJpegInto(bytes.data(), n, Prepare, &picture);
}

}  // namespace

std::vector<std::uint32_t> FramesToTry(const std::vector<core::FrameRecord>& records, const core::Event& e)
{
    std::vector<std::uint32_t> frames;
    if (e.peakSlot >= records.size())
        return frames;
    frames.push_back(e.peakSlot);
    // The minimum keeps start at or before the peak, so the unsigned subtraction below can't wrap.
    const std::uint32_t start = std::min(e.landingSlot, e.peakSlot);
    // With start 100 and peak 140 it looks for the frame nearest 120.
    if (auto early = Nearest(records, start, e.peakSlot, start + (e.peakSlot - start) / 2, e.peakSlot))
        frames.push_back(*early);
    std::uint32_t lastRegion = e.peakSlot;
    for (std::uint32_t i = e.peakSlot; i <= e.lastSlot && i < records.size(); ++i) {
        if (HasRegion(records[i]))
            lastRegion = i;
    }
    // lastRegion starts at the peak and only grows. Peak 140 and last region 200 aim at 170; with
    // no later region the range holds just the peak, which is excluded.
    const std::uint32_t middle = e.peakSlot + (lastRegion - e.peakSlot) / 2;
    if (auto late = Nearest(records, e.peakSlot, lastRegion, middle, e.peakSlot);
        late && std::find(frames.begin(), frames.end(), *late) == frames.end())
        frames.push_back(*late);
    return frames;
}

std::optional<EventLabel> LabelEvent(core::FileHandle handle, const std::vector<core::FrameRecord>& records,
    const core::Event& event, Detector& detector)
{
    if (!detector.Ready())
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    Picture picture;
    std::optional<EventLabel> result;
    for (std::uint32_t slot : FramesToTry(records, event)) {
        // An unreadable frame is passed over; if that happens to all of them, result stays empty.
        if (!ReadPicture(handle, slot, bytes, picture))
            continue;
        // The region as the scan saw it in that frame, in this picture's pixels.
        const core::PixelRect region = slot == event.peakSlot ? event.box : records[slot].box;
        const core::PixelRect crop = CropFor(region, picture.width, picture.height);
        const Label label = ChooseLabel(
            detector.Detect(picture.pixels.data(), picture.width, picture.height, picture.stride, crop), region);
        // A group's label replaces an Other, and a better-scoring Other replaces a weaker one.
        // Other at 0.2 from the peak, Other at 0.35 from the early frame and Person at 0.6 from
        // the late one end as Person with the late slot.
        if (!result || (result->label.kind == Kind::Other && label.kind != Kind::Other) ||
            (label.kind == Kind::Other && result->label.kind == Kind::Other && label.score > result->label.score))
            result = EventLabel {label, slot};
        if (label.kind != Kind::Other)
            break;
    }
    return result;
}

core::LabelKey KeyOf(const core::Event& e)
{
    return {e.peakSlot, e.box};
}

core::StoredLabel Stored(const EventLabel& l)
{
    // The kind is stored as its number, so reordering Kind would change the meaning of labels
    // already stored.
    return {static_cast<std::uint8_t>(l.label.kind), l.label.score, l.label.box.has_value(),
        l.label.box.value_or(core::PixelRect {}), l.slot};
}

EventLabel FromStored(const core::StoredLabel& s)
{
    EventLabel l;
    // A number beyond the enum's last value is read as Other.
    l.label.kind = s.kind <= static_cast<std::uint8_t>(Kind::Other) ? static_cast<Kind>(s.kind) : Kind::Other;
    l.label.score = s.score;
    if (s.hasBox)
        l.label.box = s.box;
    l.slot = s.fromSlot;
    return l;
}

bool LabelEvents(core::FileHandle handle, const std::vector<core::FrameRecord>& records,
    const std::vector<core::Event>& events, Detector& detector, core::StoredLabels& labels,
    const std::atomic<bool>* cancel, const LabelProgress& progress)
{
    for (std::size_t k = 0; k < events.size(); ++k) {
        // Looked at between events, so one already begun is finished and stored first.
        if ((cancel && cancel->load(std::memory_order_relaxed)) || core::StopRequested())
            return false;
        const core::LabelKey key = KeyOf(events[k]);
        if (!labels.contains(key)) {
            // Without a result no entry is made, so a later call with the same map tries the event
            // again.
            if (auto label = LabelEvent(handle, records, events[k], detector))
                labels[key] = Stored(*label);
        }
        // Also called for events skipped as already labelled, so a full run ends at the total.
        if (progress)
            progress(k + 1, events.size());
    }
    return true;
}

}  // namespace label
