#pragma once
// Ignored areas the user drew on a recording's picture, kept between runs:
// the one thing the program keeps for itself. One small text file a
// recording in $XDG_STATE_HOME/tavro/regions/ (or ~/.local/state/...),
// named by the picture's size and the first 16 slots' headers, so a
// recording that grows, is copied or moves keeps its areas. The scan's
// cache folder is elsewhere: its trimming and clearing never reach them.

#include "core/files.h"
#include "core/motion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

// $XDG_STATE_HOME/tavro/regions, or ~/.local/state/tavro/regions; empty
// when neither can be known.
std::string RegionsFolder();

// The file's name for the recording open as `handle`, whose pictures are
// `width` x `height`: nothing when its first slot's header can't be read.
std::optional<std::string> RegionsName(FileHandle handle, int width, int height);

// The areas kept in `folder` under `name`, in the order they were added;
// none when there is no such file. False, with `error` set, for a file that
// is there but can't be read or is not ours.
bool LoadRegions(
    const std::string& folder, const std::string& name, std::vector<PixelRect>& regions, std::string& error);

// Keeps `regions` (none: removes the file), written under a temporary name
// and renamed, never through a link; the folder is made if missing.
bool SaveRegions(
    const std::string& folder, const std::string& name, const std::vector<PixelRect>& regions, std::string& error);

}  // namespace core
