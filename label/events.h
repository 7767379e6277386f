#pragma once
// Labelling a recording's events: the frames tried, the pictures decoded by
// the core's libjpeg decoder at full size, the detector on a crop of each,
// and the labels kept in the cache beside the scan's.

#include "core/files.h"
#include "core/label_cache.h"
#include "core/motion.h"
#include "label/choice.h"
#include "label/detector.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace label {

// The frames of `event` a label is looked for in, in order: its peak, then
// (tried only when the peak shows nothing) one early and one late frame
// with a region of their own, halfway between the first hot frame and the
// peak and between the peak and the event's last region.
std::vector<std::uint32_t> FramesToTry(const std::vector<core::FrameRecord>& records, const core::Event& event);

// A label and the frame it came from.
struct EventLabel {
    Label label;
    std::uint32_t slot = 0;
    friend bool operator==(const EventLabel&, const EventLabel&) = default;
};

// The label of one event, from the recording open as `handle`: nothing when
// no frame could be read or decoded.
std::optional<EventLabel> LabelEvent(core::FileHandle handle, const std::vector<core::FrameRecord>& records,
    const core::Event& event, Detector& detector);

// The cache's form and back.
core::LabelKey KeyOf(const core::Event& event);
core::StoredLabel Stored(const EventLabel& label);
EventLabel FromStored(const core::StoredLabel& stored);

// Called in the caller's thread after each event: how many are done of all.
using LabelProgress = std::function<void(std::size_t done, std::size_t total)>;

// Labels every event not in `labels` yet (keyed by KeyOf), adding each as it
// is found. False when `cancel` was set or a stop was asked for; `labels`
// then holds the events done. An event whose frames can't be read gets no entry.
bool LabelEvents(core::FileHandle handle, const std::vector<core::FrameRecord>& records,
    const std::vector<core::Event>& events, Detector& detector, core::StoredLabels& labels,
    const std::atomic<bool>* cancel = nullptr, const LabelProgress& progress = {});

}  // namespace label
