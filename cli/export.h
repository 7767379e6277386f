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

// Milliseconds from the first frame for frames recorded at these seconds
// (nothing for a time that does not exist); `frameMs` gets one frame's time.
std::vector<std::int64_t> FrameTimes(
    const std::vector<std::optional<std::int64_t>>& seconds, bool keepGaps, std::int64_t* frameMs = nullptr);

}  // namespace cli
