#pragma once
// `tavro events`: the moments something moved, from the core's motion scan,
// its records kept in the user's cache folder between runs.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct EventsOptions {
    std::string rec;
    std::optional<std::string> from, to;
    std::string sensitivity = "normal";  // low, normal or high
    std::optional<long long> minArea;  // pixels
    std::vector<std::string> exclude;  // "X,Y,W,H" in the picture's pixels
    std::optional<std::string> within;  // "X,Y,W,H": search within this area only
    bool noSavedRegions = false;  // leave out the areas the player was told to ignore
    double before = 1.5, after = 2;  // seconds of padding
    double minSeconds = 1;  // seconds above the threshold that start an event (at least 2 frames)
    bool json = false, csv = false;
    std::string exportDir;
    std::string sheet;  // FILE.jpg or FILE.png: one picture of the events
    std::string as = "mkv";  // mkv, mp4 or rec
    bool rescan = false, progress = false, quiet = false, clearCache = false;
    std::string only;  // labels to keep, "person,vehicle": any of person, vehicle, animal, other
    bool noLabels = false;  // skip the detector
};

// 0 events found, 1 none, 2 bad usage or a recording that can't be read.
int Events(const EventsOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
