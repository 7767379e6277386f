/*
 * Forwards file operations to the core's time-limited versions, adding the busy cursor as the
 * callback for a slow medium. Handles and the index path go by reference, so that the core can
 * change the caller's own copy when a stuck call keeps the handle.
 */
#include "recording/timed_io.h"

#include "core/timed_file.h"
#include "platform/busy_cursor.h"

namespace recording {

core::FileHandle OpenWithinLimit(const std::string& path)
{
    return core::OpenReadWithinLimit(path, core::Share::None, platform::ShowBusyCursor);
}

core::FileHandle OpenIndexWithinLimit(const std::string& folder, std::string& path)
{
    return core::OpenInFolderWithinLimit(folder, "INDEX.CFG", core::Share::None, platform::ShowBusyCursor, path);
}

std::int64_t SizeWithinLimit(core::FileHandle& h)
{
    return core::SizeWithinLimit(h, platform::ShowBusyCursor);
}

std::int64_t ReadWithinLimit(core::FileHandle& h, void* buffer, std::size_t count, std::int64_t offset)
{
    return core::ReadWithinLimit(h, buffer, count, offset, platform::ShowBusyCursor);
}

void CloseWithinLimit(core::FileHandle& h)
{
    core::CloseWithinLimit(h, platform::ShowBusyCursor);
}

}  // namespace recording
