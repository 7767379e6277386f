#pragma once
// The labels of a recording's events (what moved: label/), kept beside the
// scan's records in the same folder and under the same rules: one file per
// recording and detector model, "TAVLABL\n" first. A label is found again by
// the frame and box it came from, so deciding the events again with other
// settings labels only the events that are new.

#include "core/motion.h"
#include "core/scan_cache.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace core {

inline constexpr std::uint32_t kLabelCacheVersion = 1;

// What a label was made from: an event's peak frame and its region there.
struct LabelKey {
    std::uint32_t slot = 0;
    PixelRect box;
    friend bool operator<(const LabelKey& a, const LabelKey& b)
    {
        return std::tie(a.slot, a.box.x, a.box.y, a.box.width, a.box.height) <
            std::tie(b.slot, b.box.x, b.box.y, b.box.width, b.box.height);
    }
    friend bool operator==(const LabelKey&, const LabelKey&) = default;
};

// One label as kept: the kind as label::Kind's number, its score, the
// detection's box when there was one, and the frame it was found in.
struct StoredLabel {
    std::uint8_t kind = 0;
    float score = 0;
    bool hasBox = false;
    PixelRect box;
    std::uint32_t fromSlot = 0;
    friend bool operator==(const StoredLabel&, const StoredLabel&) = default;
};
using StoredLabels = std::map<LabelKey, StoredLabel>;

// The file's name in the cache folder for this recording and model checksum.
std::string LabelCacheName(const RecordingIdentity& identity, const std::string& modelChecksum);
// The labels kept for this recording and model; empty when there are none
// or the file is damaged, of another version, recording or model.
StoredLabels LoadLabelCache(
    const std::string& path, const RecordingIdentity& identity, const std::string& modelChecksum);
// Writes them all (under a temporary name, renamed), trimming the folder as
// the scan's cache does. False with `error` set when it can't.
bool SaveLabelCache(const std::string& folder, const std::string& name, const RecordingIdentity& identity,
    const std::string& modelChecksum, const StoredLabels& labels, std::string& error);

}  // namespace core
