/*
 * Stores scan results in checksummed binary files in a cache folder and reads them back. A caller
 * describes the recording with IdentifyRecording and the settings with ScanKey, and ScanCacheName
 * turns both into a file name. SaveScanCache lays out the fields and passes them to SaveCacheFile,
 * which adds the checksum, renames the file into place and trims the folder. LoadScanCache goes
 * the other way through LoadCacheFile and compares what is stored with what the caller expects.
 * Fields must be read in the order they are written, and files are removed only after their first
 * bytes have been recognised.
 */
#include "core/scan_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

// Must keep the shape IsOurHeader tests, "TAV", four capitals and a line feed: LoadCacheFile and
// the trimming rely on that test.
constexpr char kMagic[8] = {'T', 'A', 'V', 'S', 'C', 'A', 'N', '\n'};
constexpr const char* kSuffix = ".scan";
// What a cache file is called while it is written (core::FileCreatePartAt's names).
constexpr const char* kPartMark = ".part-";
// No cache of a 65535-slot card comes near this; anything bigger is not ours.
constexpr std::int64_t kMaxCacheFile = 16LL * 1024 * 1024;

// Passing an earlier result as `h` continues that hash: hashing A and then B this way equals
// hashing A and B joined.
std::uint64_t Fnv(const std::uint8_t* p, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ULL)
{
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}
std::uint64_t Fnv(const std::string& s, std::uint64_t h = 0xcbf29ce484222325ULL)
{
    return Fnv(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), h);
}

// Appends values low byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
// Reader is its counterpart, and a change in one needs the same change in the other.
struct Writer {
    std::vector<std::uint8_t> bytes;
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v)
    {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    void Blob(const std::uint8_t* p, std::size_t n)
    {
        U32(static_cast<std::uint32_t>(n));
        bytes.insert(bytes.end(), p, p + n);
    }
};

// A cursor with bounds checks. Once a read fails, `ok` stays false and later reads give 0 or
// nothing, so a caller can read a run of fields and test `ok` once at the end. It refers to the
// vector without owning it, so the vector has to outlive it.
struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool ok = true;
    bool Take(std::size_t n)
    {
        // Compared with the bytes left, as `at + n` could wrap for a huge `n`. This needs `at` to
        // stay within the vector. Take moves nothing; the caller advances `at`.
        ok = ok && n <= bytes.size() - at;
        return ok;
    }
    std::uint32_t U32()
    {
        if (!Take(4))
            return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t {bytes[at + i]} << (8 * i);
        at += 4;
        return v;
    }
    std::uint64_t U64()
    {
        // The low half is read in its own statement: in a single expression the order of the two
        // U32 calls would not be fixed.
        const std::uint64_t low = U32();
        return low | std::uint64_t {U32()} << 32;
    }
    std::vector<std::uint8_t> Blob()
    {
        const std::uint32_t n = U32();
        // A damaged length is refused here, before memory is taken for it.
        if (!Take(n))
            return {};
        std::vector<std::uint8_t> v(
            bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return v;
    }
};

// Any cache file of ours: "TAV", four capital letters, a line feed.
bool IsOurHeader(const std::uint8_t* p)
{
    if (p[0] != 'T' || p[1] != 'A' || p[2] != 'V' || p[7] != '\n')
        return false;
    return std::all_of(p + 3, p + 7, [](std::uint8_t c) { return c >= 'A' && c <= 'Z'; });
}

// Scan asks for kMagic exactly, Any for the header shape that all our cache files share.
enum class Kind { Scan, Any };

// The folder's entry `name` when it is a regular file (never a link) that
// begins with our header; `st` gets what it is, to be sure the same file is
// the one removed.
bool IsOursAt(int folder, const char* name, Kind kind, struct stat& st)
{
    // Nothing but a regular file is opened: a device's open may do something.
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The name may have come to mean another file since the check above, so the type is checked
    // again on the open descriptor. That also refills `st`, which then describes the file whose
    // bytes were read.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::uint8_t head[sizeof kMagic] = {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
        (kind == Kind::Scan ? std::memcmp(head, kMagic, sizeof kMagic) == 0 : IsOurHeader(head));
    ::close(fd);
    return ours;
}

// Removes `name` only while it is still the file `st` describes.
bool RemoveAt(int folder, const char* name, const struct stat& st)
{
    // Device and inode together tell one file from another, so a new cache renamed onto the name
    // since IsOursAt looked is normally left in place.
    struct stat now { };
    return ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino && ::unlinkat(folder, name, 0) == 0;
}

// The folder, made with its parents when missing and opened once; a link to
// a folder is followed, as the user may keep the cache elsewhere. -1 with
// errno set when it can't.
int OpenFolder(const std::string& folder, bool make)
{
    // Goes through the path a part at a time: "/a/b" gives "", which is skipped, then "/a" and
    // "/a/b". After the last part `from` is set past the end, which ends the loop.
    if (make) {
        std::size_t from = 0;
        while (from <= folder.size()) {
            const std::size_t slash = folder.find('/', from);
            const std::string at = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
            from = slash == std::string::npos ? folder.size() + 1 : slash + 1;
            if (!at.empty() && ::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
                return -1;
        }
    }
    // O_DIRECTORY refuses a pipe or a device at the name before opening it.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

// Calls `each` with every entry's name of the open folder.
template <typename F> void ForEachEntry(int folder, F&& each)
{
    // closedir closes the descriptor it was given, and the caller still needs its own, hence the
    // copy. Both share one read position, so a second walk over the same open folder would start
    // where the first ended.
    const int fd = ::dup(folder);
    if (fd < 0)
        return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            each(e->d_name);
    }
    ::closedir(d);
}

}  // namespace

// A quick description of the recording: size, modification time and a hash over 16 samples of
// header areas. CheckScanHeaders is the thorough comparison, slot by slot.
bool IdentifyRecording(FileHandle handle, std::uint32_t total, RecordingIdentity& identity)
{
    struct stat st { };
    if (::fstat(handle, &st) != 0)
        return false;
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    constexpr std::uint32_t kSamples = 16;
    std::uint8_t area[kHeaderAreaSize];
    for (std::uint32_t k = 0; k < kSamples && total > 0; ++k) {
        // Spreads the samples evenly from the first slot to the last: for 31 slots they are 0, 2,
        // 4 and so on to 30. Short recordings repeat slots, which still gives the same hash for
        // the same bytes. The product is 64 bits wide so a large total doesn't overflow, and the
        // loop's test for 0 keeps total - 1 from wrapping.
        const std::uint32_t slot = static_cast<std::uint32_t>(std::uint64_t {k} * (total - 1) / (kSamples - 1));
        const std::int64_t n = FileReadAt(handle, area, sizeof area, std::int64_t {slot} * kSlotSize);
        if (n < 0)
            return false;
        // A short read is hashed for the bytes it gave; only a failed one ends the call.
        hash = Fnv(area, static_cast<std::size_t>(n), hash);
    }
    identity.headerHash = hash;
    return true;
}

// Everything in the options that sets one scan's cache apart from another's, as text. The areas go
// in list order, so the same areas in another order make another key and another cache file.
std::string ScanKey(const ScanOptions& options)
{
    std::string key = options.params.Key();
    for (const PixelRect& r : options.exclude)
        key += " exclude " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
            std::to_string(r.height);
    return key;
}

std::string ScanCacheFolder()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // The standard asks for an absolute path and to ignore anything else.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/tavro";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/tavro";
    // Neither variable holds an absolute path, so there is no folder to name.
    return {};
}

// Two recordings could still hash to one name. The file therefore also holds the identity and the
// key in full, and LoadScanCache compares them, so such a clash counts as no cache.
std::string ScanCacheName(const RecordingIdentity& id, const std::string& key)
{
    Writer w;
    w.U64(id.size);
    w.U64(static_cast<std::uint64_t>(id.modifiedNs));
    w.U64(id.headerHash);
    const std::uint64_t h = Fnv(key, Fnv(w.bytes.data(), w.bytes.size()));
    char name[32];
    std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(h), kSuffix);
    return name;
}

// On success `bytes` holds the file without its checksum; after a failure its contents mean
// nothing.
bool LoadCacheFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    const FileHandle h = FileOpenReadUnlocked(path);
    if (h == kNoFile)
        return false;
    const std::int64_t size = FileSize(h);
    bool read = false;
    // More than 16 bytes leaves at least 9 before the 8-byte checksum, enough for the eight that
    // IsOurHeader reads. The upper limit is tested before memory is taken.
    if (size > 16 && size <= kMaxCacheFile) {
        bytes.resize(static_cast<std::size_t>(size));
        read = FileReadAt(h, bytes.data(), bytes.size(), 0) == size;
    }
    FileClose(h);
    if (!read)
        return false;
    // The checksum over all before it comes last.
    const std::size_t body = bytes.size() - 8;
    Reader tail {bytes, body};
    if (tail.U64() != Fnv(bytes.data(), body) || !IsOurHeader(bytes.data()))
        return false;
    // With the checksum cut off, LoadScanCache can demand that the records and hashes fill the
    // rest exactly.
    bytes.resize(body);
    return true;
}

// A null time sets both file times to now. A failure is ignored: it costs the file its place in
// the trimming order and nothing else.
void TouchCacheFile(const std::string& path)
{
    // The folder's trimming removes the least recently used first.
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

// `state` is left as it was until every check has passed. A file may hold fewer slots than
// `total`; ScanRecording then goes on after the last one.
bool LoadScanCache(const std::string& path, const RecordingIdentity& identity, const std::string& key,
    std::uint32_t total, ScanState& state)
{
    std::vector<std::uint8_t> bytes;
    if (!LoadCacheFile(path, bytes))
        return false;
    Reader r {bytes};
    if (!r.Take(sizeof kMagic) || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    r.at += sizeof kMagic;
    // A change of version or of record size turns older files into misses before any other field
    // is interpreted.
    if (r.U32() != kScanCacheVersion || r.U32() != kRecordBytes)
        return false;
    RecordingIdentity stored;
    stored.size = r.U64();
    stored.modifiedNs = static_cast<std::int64_t>(r.U64());
    stored.headerHash = r.U64();
    const std::uint32_t storedTotal = r.U32();
    const std::uint32_t scanned = r.U32();
    const std::uint64_t spacingBits = r.U64();
    const std::vector<std::uint8_t> storedKey = r.Blob();
    std::vector<std::uint8_t> model = r.Blob();
    double spacing = 0;
    std::memcpy(&spacing, &spacingBits, sizeof spacing);
    // `ok` comes first, as fields read past the end are just zeros. The spacing test is written as
    // a negation so that NaN fails it too. The last test wants one record and one 4-byte hash for
    // each slot scanned and not a byte more, which also keeps the record reads below within the
    // vector.
    if (!r.ok || stored != identity || storedTotal != total || scanned > total ||
        std::string(storedKey.begin(), storedKey.end()) != key || !(spacing > 0 && spacing < 1e6) ||
        bytes.size() - r.at != std::size_t {scanned} * (kRecordBytes + 4))
        return false;
    // Clears the list of unreadable slots and its model as well: they belong to the process that
    // scanned them and are not in the file.
    state = {};
    state.spacing = spacing;
    state.model = std::move(model);
    state.records.resize(scanned);
    for (std::uint32_t i = 0; i < scanned; ++i)
        state.records[i] = ReadRecord(bytes.data() + r.at + std::size_t {i} * kRecordBytes);
    r.at += std::size_t {scanned} * kRecordBytes;
    state.headers.resize(scanned);
    for (std::uint32_t i = 0; i < scanned; ++i)
        state.headers[i] = r.U32();
    TouchCacheFile(path);
    return true;
}

// Rereads the header of every slot that has a record and compares hashes; slots beyond the records
// are not looked at.
HeadersCheck CheckScanHeaders(FileHandle handle, const ScanState& state, const std::atomic<bool>* cancel)
{
    const std::size_t count = state.records.size();
    if (state.headers.size() < count)
        return HeadersCheck::Different;
    std::uint8_t bytes[kFrameHeaderSize];
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 1024 == 0 && ((cancel && cancel->load(std::memory_order_relaxed)) || StopRequested()))
            return HeadersCheck::Cancelled;
        // A stop request can make a read fail, so a failure during one is told as a cancel and not
        // as an unreadable recording.
        if (FileReadAt(handle, bytes, sizeof bytes, static_cast<std::int64_t>(i) * kSlotSize) !=
            std::int64_t {sizeof bytes})
            return StopRequested() ? HeadersCheck::Cancelled : HeadersCheck::Unreadable;
        if (HeaderHash(bytes) != state.headers[i])
            return HeadersCheck::Different;
    }
    return HeadersCheck::Same;
}

bool SaveScanCache(const std::string& folder, const std::string& name, const RecordingIdentity& identity,
    const std::string& key, std::uint32_t total, const ScanState& state, std::string& error, std::uint64_t limit)
{
    // Up to the first slot that could not be read, and only records whose
    // headers are known.
    std::size_t kept = std::min(state.records.size(), state.headers.size());
    const std::vector<std::uint8_t>* model = &state.model;
    // With 500 records and slot 120 the first unreadable, slots 0 to 119 are kept. The model has
    // to be the one saved just before slot 120, since ScanRecording loads it and goes on from
    // there; the latest model has already taken in the slots after it.
    if (!state.unreadable.empty() && state.unreadable.front().slot < kept) {
        kept = state.unreadable.front().slot;
        model = &state.modelBeforeUnreadable;
    }
    Writer w;
    // Just a reservation to spare regrowth; the 256 covers the fixed fields with room over.
    w.bytes.reserve(256 + key.size() + model->size() + kept * (kRecordBytes + 4));
    w.bytes.insert(w.bytes.end(), kMagic, kMagic + sizeof kMagic);
    w.U32(kScanCacheVersion);
    w.U32(kRecordBytes);
    w.U64(identity.size);
    w.U64(static_cast<std::uint64_t>(identity.modifiedNs));
    w.U64(identity.headerHash);
    w.U32(total);
    w.U32(static_cast<std::uint32_t>(kept));
    std::uint64_t spacingBits = 0;
    std::memcpy(&spacingBits, &state.spacing, sizeof spacingBits);
    w.U64(spacingBits);
    w.Blob(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    w.Blob(model->data(), model->size());
    // All records come first, then all header hashes, which is how LoadScanCache walks them.
    const std::size_t at = w.bytes.size();
    w.bytes.resize(at + kept * kRecordBytes);
    for (std::size_t i = 0; i < kept; ++i)
        WriteRecord(state.records[i], w.bytes.data() + at + i * kRecordBytes);
    for (std::size_t i = 0; i < kept; ++i)
        w.U32(state.headers[i]);
    return SaveCacheFile(folder, name, std::move(w.bytes), error, limit);
}

// Adds the checksum, writes under a temporary name, renames, then trims the folder to `limit`
// bytes. Once the rename has worked the result is true, whatever the trimming manages to remove.
bool SaveCacheFile(const std::string& folder, const std::string& name, std::vector<std::uint8_t> bytes,
    std::string& error, std::uint64_t limit)
{
    Writer w {std::move(bytes)};
    // The hash is computed before U64 appends anything, so it covers exactly the bytes ahead of
    // it.
    w.U64(Fnv(w.bytes.data(), w.bytes.size()));

    const int dir = OpenFolder(folder, true);
    if (dir < 0) {
        error = "cannot make the cache folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::string temp;
    const FileHandle h = FileCreatePartAt(dir, name, temp);
    if (h == kNoFile) {
        error = "cannot write in the cache folder " + folder + ": " + std::strerror(errno);
        ::close(dir);
        return false;
    }
    // There is no sync here: a file torn by a crash fails the checksum in LoadCacheFile and counts
    // as no cache.
    const bool written = FileWriteAll(h, w.bytes.data(), w.bytes.size());
    const int saved = errno;
    FileClose(h);
    if (!written || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        error = "cannot write the cache file " + folder + "/" + name + ": " + std::strerror(written ? errno : saved);
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(dir);
        return false;
    }

    // Oldest first, until the folder fits; another's write in progress is left alone.
    struct Entry {
        std::string name;
        // Kept so that RemoveAt can tell whether the name still means the file that was measured.
        struct stat st;
    };
    std::vector<Entry> entries;
    std::uint64_t sum = 0;
    ForEachEntry(dir, [&](const char* entry) {
        struct stat st { };
        // Every kind of ours counts: the labels beside the records too.
        if (std::strstr(entry, kPartMark) != nullptr || !IsOursAt(dir, entry, Kind::Any, st))
            return;
        // The file just written counts towards the sum but is not listed for removal, so it stays
        // even when it is larger than the limit by itself.
        sum += static_cast<std::uint64_t>(st.st_size);
        if (entry != name)
            entries.push_back({entry, st});
    });
    const auto modified = [](const struct stat& st) {
        return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    };
    std::sort(entries.begin(), entries.end(),
        [&](const Entry& a, const Entry& b) { return modified(a.st) < modified(b.st); });
    // With 120 bytes in the folder, a limit of 100 and an oldest file of 30, that one goes and the
    // loop ends at 90. The sum drops only for a file really removed, so after a failure the next
    // oldest is tried.
    for (const Entry& e : entries) {
        if (sum <= limit)
            break;
        if (RemoveAt(dir, e.name.c_str(), e.st))
            sum -= static_cast<std::uint64_t>(e.st.st_size);
    }
    ::close(dir);
    return true;
}

// Removes one scan's file when it begins with kMagic. A missing folder or file is no error, and
// the caller isn't told of a failure.
void DropScanCache(const std::string& folder, const std::string& name)
{
    const int dir = OpenFolder(folder, false);
    if (dir < 0)
        return;
    struct stat st { };
    if (IsOursAt(dir, name.c_str(), Kind::Scan, st))
        RemoveAt(dir, name.c_str(), st);
    ::close(dir);
}

// Gives the number of files removed, or -1 with `error` set when the folder can't be opened. A
// folder that doesn't exist holds nothing to clear and gives 0.
int ClearScanCache(const std::string& folder, std::string& error)
{
    const int dir = OpenFolder(folder, false);
    if (dir < 0) {
        if (errno == ENOENT)
            return 0;
        error = "cannot read the cache folder " + folder + ": " + std::strerror(errno);
        return -1;
    }
    int removed = 0;
    ForEachEntry(dir, [&](const char* entry) {
        struct stat st { };
        // Names don't matter here: unlike in the trimming, a part file that already begins with
        // our header goes too. Files of other programs stay and are not counted.
        if (IsOursAt(dir, entry, Kind::Any, st) && RemoveAt(dir, entry, st))
            ++removed;
    });
    ::close(dir);
    return removed;
}

}  // namespace core
