#pragma once
// What the player's timeline shows of a recording, without Qt: a quick
// preview of where things change, good enough until the scan (core/scan.h)
// has reached a stretch, and the activity strip's columns from the scan's
// records, its events and that preview.

#include "core/files.h"
#include "core/motion.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace core {

// The preview compares every `stride`-th slot's eighth-scale luma with the
// sample before it: sample i is slot i * stride.
struct Preview {
    std::uint32_t stride = 16;
    // change[i]: the share of the view (0 to 1) that changed from sample i - 1
    // to sample i, standing for the slots between them; a lighting change
    // counts as none. Below 0 where either could not be read or decoded; the
    // vector grows as the preview goes.
    std::vector<float> change;
};
// Samples are at most this many, so a full card's preview costs about as
// much as a 32,768-slot one.
inline constexpr std::uint32_t kMaxPreviewSamples = 2048;
// Every 16th slot, or fewer where that would pass kMaxPreviewSamples.
std::uint32_t PreviewStride(std::uint32_t total);
// More than this share of the view changing at once is light, not motion.
inline constexpr float kPreviewLightingShare = 0.6F;
// A block whose mean moved by more than this, after the light is evened out, changed.
inline constexpr int kPreviewBlockChange = 12;
// A block that changes in more than this share of the samples is restless
// (leaves, a flag, water) and counts as no change; so is one within this
// many blocks of such a block, as the edge of a swaying patch changes less
// often than its middle but sways with it.
inline constexpr float kPreviewRestlessShare = 0.25F;
inline constexpr int kPreviewRestlessReach = 2;

// Called in the caller's thread now and then, with the preview so far.
using PreviewProgress = std::function<void(const Preview& preview)>;
// Fills `preview` for the `total` slots of the recording open as `handle`,
// with positioned reads, on `threads` threads (the caller's among them).
// False when `cancel` was set; the preview then holds what was done.
bool PreviewRecording(FileHandle handle, std::uint32_t total, int threads, Preview& preview,
    const std::atomic<bool>* cancel = nullptr, const PreviewProgress& progress = {});

// The frames one column of the strip stands for, inclusive; `first > last`
// for a column that stands for none.
struct FrameSpan {
    std::uint32_t first = 1, last = 0;
    bool Empty() const { return first > last; }
};

// What one column of the activity strip shows.
struct StripColumn {
    float activity = 0;  // the strongest activity of its frames: the largest changed region's share of the view
    bool known = false;  // some of its frames are scanned or previewed
    bool scanned = false;  // every frame of it is scanned and could be read: drawn in full colour, otherwise paler
    bool event = false;  // some of its frames lie in an event
    bool lighting = false;  // some frame of it is a lighting change
    bool pause = false;  // the recording pauses at some frame of it
    friend bool operator==(const StripColumn&, const StripColumn&) = default;
};

// The columns for `spans`, from the records of the frames scanned so far
// (slot i at index i), the events decided on them and the preview, which
// stands in for frames not yet scanned and for those that could not be read.
std::vector<StripColumn> StripColumns(const std::vector<FrameSpan>& spans, const std::vector<FrameRecord>& records,
    const std::vector<Event>& events, const Preview& preview);

// Each event's landing slot (Event::landingSlot): the first of the run of
// frames above the threshold that started it, so N, P and a click land where
// something is already there rather than on the padding before it (which
// stays what `tavro events` cuts).
std::vector<std::uint32_t> LandingSlots(const std::vector<Event>& events);

// The moving region of `frame` mapped onto a canvas of `width` x `height`,
// while the frame lies in an event and its record has a region; nothing on
// lighting, learning and pause frames, which have no motion of their own.
std::optional<PixelRect> RegionOutline(const std::vector<FrameRecord>& records, const std::vector<Event>& events,
    std::uint64_t frame, int width = 640, int height = 480);

// Where an activity lies on the strip's colour ramp, 0 to 1: nothing below
// 0.05 % of the view, 1 from 5 % up, even steps of the logarithm between.
float ActivityLevel(float activity);

}  // namespace core
