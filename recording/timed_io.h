#pragma once
// The recording's and its index's file operations, each bounded in time
// (core/timed_file.h), with the busy cursor while one is slow. Past the
// limit they fail as the file layer's calls do, and a handle given to them
// becomes kNoFile: the stuck call keeps it.

#include "core/files.h"

#include <cstdint>
#include <string>

namespace recording {

// Read-only and unshared.
core::FileHandle OpenWithinLimit(const std::string& path);
// INDEX.CFG in `folder`, its name in any case; `path` becomes the name tried.
core::FileHandle OpenIndexWithinLimit(const std::string& folder, std::string& path);
std::int64_t SizeWithinLimit(core::FileHandle& h);
// `count` bytes at `offset`: the bytes read (short at the end of the file), or -1.
std::int64_t ReadWithinLimit(core::FileHandle& h, void* buffer, std::size_t count, std::int64_t offset);
void CloseWithinLimit(core::FileHandle& h);

}  // namespace recording
