#pragma once
// The scan's records kept between runs, one file per recording and scan
// settings in the user's cache folder. A cache that is missing, damaged, of
// another version or of another recording is a miss, never an error.
//
// The folder may be a link to a folder of the user's choosing, which may hold
// the user's own files: it is opened once for each saving, trimming or
// clearing and worked on through that descriptor, and only files that begin
// with one of our cache headers are ever removed. Every cache file of ours
// begins with "TAV", four capital letters naming its kind and a line feed
// ("TAVSCAN\n" for these).

#include "core/files.h"
#include "core/scan.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace core {

// Bumped whenever the file's layout or the model's meaning changes.
inline constexpr std::uint32_t kScanCacheVersion = 9;
// The folder is trimmed to this, oldest files first.
inline constexpr std::uint64_t kScanCacheLimit = 64ULL * 1024 * 1024;

// A recording told by its content, not its inode: a FAT or exFAT card gets
// new inode and device numbers at every mount. Quick enough to find the cache
// at once; another recording of the same size, time and sampled headers is
// told apart later by every slot's header (CheckScanHeaders).
struct RecordingIdentity {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // the modification time
    std::uint64_t headerHash = 0;  // of the header areas of 16 slots spread over the file
    friend bool operator==(const RecordingIdentity&, const RecordingIdentity&) = default;
};
// False on a read error.
bool IdentifyRecording(FileHandle handle, std::uint32_t total, RecordingIdentity& identity);

// What the records depend on besides the recording: the model's parameters
// and the excluded regions.
std::string ScanKey(const ScanOptions& options);

// $XDG_CACHE_HOME/tavro, or ~/.cache/tavro; empty when neither can be known.
std::string ScanCacheFolder();
// The cache file's name in the folder for this recording and key.
std::string ScanCacheName(const RecordingIdentity& identity, const std::string& key);

// True when `path` holds a cache of this recording, key and slot count: then
// `state` holds its records (all of them, or those of a scan stopped half way)
// and the headers they were made from.
bool LoadScanCache(const std::string& path, const RecordingIdentity& identity, const std::string& key,
    std::uint32_t total, ScanState& state);

enum class HeadersCheck {
    Same,  // the records are this recording's
    Different,  // another recording's: drop them
    Unreadable,  // a header could not be read: nothing is known
    Cancelled,  // `cancel` was set, or a stop was asked for
};
// Reads the headers of slots 0 to state.records.size() - 1 again and compares
// them with those the records were made from.
HeadersCheck CheckScanHeaders(FileHandle handle, const ScanState& state, const std::atomic<bool>* cancel = nullptr);

// Writes under a temporary name in `folder` (made if missing; a link to a
// folder is followed) and renames it to `name`, then trims the folder to
// `limit`, never removing `name`. It keeps the records only up to the first
// slot that could not be read, with the model as it was there, so the next
// run reads that slot again. False with `error` set when it can't.
bool SaveScanCache(const std::string& folder, const std::string& name, const RecordingIdentity& identity,
    const std::string& key, std::uint32_t total, const ScanState& state, std::string& error,
    std::uint64_t limit = kScanCacheLimit);
// Any cache file of ours, `bytes` beginning with its header: written as
// SaveScanCache writes, with a checksum after them, and the folder trimmed.
bool SaveCacheFile(const std::string& folder, const std::string& name, std::vector<std::uint8_t> bytes,
    std::string& error, std::uint64_t limit = kScanCacheLimit);
// The bytes SaveCacheFile was given, when `path` holds them whole and they
// begin with a header of ours.
bool LoadCacheFile(const std::string& path, std::vector<std::uint8_t>& bytes);
// Marks a cache file used, so the trimming keeps it longer.
void TouchCacheFile(const std::string& path);

// Removes the cache file `name` from `folder`, if it is one of ours.
void DropScanCache(const std::string& folder, const std::string& name);
// Removes the folder's cache files and temporaries (whatever begins with a
// cache header of ours); returns how many, or -1 with `error` set.
int ClearScanCache(const std::string& folder, std::string& error);

}  // namespace core
