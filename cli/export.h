#pragma once
// `tavro export`: a recording's frames as a video through FFmpeg's libraries.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ExportOptions {
    std::string rec, out;
    std::optional<std::string> from, to;
    bool h264 = false, keepGaps = false, force = false, progress = false, quiet = false;
};

int Export(const ExportOptions& options, std::ostream& out, std::ostream& err);

// When each frame of an export starts, in ms from the first, for frames
// recorded at these seconds (nothing for a time that does not exist): the
// frames of one recorded second share it.
struct FrameTiming {
    std::vector<std::int64_t> ms;
    std::int64_t endMs = 0;  // when the last frame ends: it too lasts its share of its second
    std::int64_t frameMs = 1000;  // one frame's usual time, the median step
};
FrameTiming FrameTimes(const std::vector<std::optional<std::int64_t>>& seconds, bool keepGaps);

}  // namespace cli
