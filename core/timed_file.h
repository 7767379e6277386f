#pragma once
// File operations on a medium that may stop answering (a card reader that
// hangs, a network share gone): each runs on a helper thread and is waited
// for at most a time limit, without the caller doing anything else meanwhile.
// Past the limit the operation counts as failed and the handle it was using
// goes with the stuck thread, which closes it once the file system answers:
// closing it here would wait just the same, and until then its lock stays.
//
// Called from one thread at a time (the window's).

#include "core/files.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace core {

struct FileTimeLimits {
    // Long enough for a card reader waking up.
    std::chrono::milliseconds limit = std::chrono::seconds(10);
    // A wait this long tells the user (the busy cursor).
    std::chrono::milliseconds slowAfter = std::chrono::milliseconds(500);
};

// The limits in force from now on; returns the previous ones. Tests shorten them.
FileTimeLimits SetFileTimeLimits(FileTimeLimits limits);

// Called on the waiting thread: true once a wait has lasted `slowAfter`,
// false when that wait ends. May be null.
using SlowFileSignal = void (*)(bool slow);

// FileOpenRead within the limit: kNoFile when it failed or took too long,
// and at once while a call given up on still holds that file.
FileHandle OpenReadWithinLimit(const std::string& path, Share share, SlowFileSignal slow);
// Opens the file `name` names in `folder` (ending in a separator, or "" for
// the current one) within the limit, its name matched as NameInFolder does:
// looking in the folder asks the medium too. `path` becomes the name tried,
// and stays as it was when the limit passed first.
FileHandle OpenInFolderWithinLimit(
    const std::string& folder, const std::string& name, Share share, SlowFileSignal slow, std::string& path);
// Whether a call given up on still holds `path` (it ends once the file
// system answers).
bool HeldByStuckCall(const std::string& path);
// FileSize within the limit. Past it -1, and `h` becomes kNoFile: the
// handle now belongs to the stuck call.
std::int64_t SizeWithinLimit(FileHandle& h, SlowFileSignal slow);
// FileReadAt within the limit: the bytes read (short at the end of the
// file), or -1. Past the limit `h` becomes kNoFile, as above, and `buffer`
// is left as it was.
std::int64_t ReadWithinLimit(FileHandle& h, void* buffer, std::size_t count, std::int64_t offset, SlowFileSignal slow);
// Closes `h` (which becomes kNoFile) within the limit: on such a medium a
// close waits for the file system too.
void CloseWithinLimit(FileHandle& h, SlowFileSignal slow);

}  // namespace core
