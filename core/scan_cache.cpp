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

constexpr char kMagic[8] = {'T', 'A', 'V', 'S', 'C', 'A', 'N', '\n'};
constexpr const char* kSuffix = ".scan";
// What a cache file is called while it is written (core::FileCreatePart's names).
constexpr const char* kPartMark = ".part-";
// No cache of a 65535-slot card comes near this; anything bigger is not ours.
constexpr std::int64_t kMaxCacheFile = 16LL * 1024 * 1024;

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

struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool ok = true;
    bool Take(std::size_t n)
    {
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
        const std::uint64_t low = U32();
        return low | std::uint64_t {U32()} << 32;
    }
    std::vector<std::uint8_t> Blob()
    {
        const std::uint32_t n = U32();
        if (!Take(n))
            return {};
        std::vector<std::uint8_t> v(
            bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return v;
    }
};

bool IsCacheEntry(const std::string& name)
{
    return (name.size() > std::strlen(kSuffix) &&
               name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0) ||
        name.find(kPartMark) != std::string::npos;
}

// A folder of ours: made with its parents when missing, never a link.
bool MakeFolder(const std::string& folder)
{
    std::string at;
    std::size_t from = 0;
    while (from <= folder.size()) {
        const std::size_t slash = folder.find('/', from);
        at = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
        from = slash == std::string::npos ? folder.size() + 1 : slash + 1;
        if (!at.empty() && ::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st { };
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace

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
        const std::uint32_t slot = static_cast<std::uint32_t>(std::uint64_t {k} * (total - 1) / (kSamples - 1));
        const std::int64_t n = FileReadAt(handle, area, sizeof area, std::int64_t {slot} * kSlotSize);
        if (n < 0)
            return false;
        hash = Fnv(area, static_cast<std::size_t>(n), hash);
    }
    identity.headerHash = hash;
    return true;
}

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
    return {};
}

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

bool LoadScanCache(const std::string& path, const RecordingIdentity& identity, const std::string& key,
    std::uint32_t total, ScanState& state)
{
    const FileHandle h = FileOpenReadUnlocked(path);
    if (h == kNoFile)
        return false;
    const std::int64_t size = FileSize(h);
    std::vector<std::uint8_t> bytes;
    bool read = false;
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
    if (tail.U64() != Fnv(bytes.data(), body))
        return false;
    bytes.resize(body);

    Reader r {bytes};
    if (!r.Take(sizeof kMagic) || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    r.at += sizeof kMagic;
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
    if (!r.ok || stored != identity || storedTotal != total || scanned > total ||
        std::string(storedKey.begin(), storedKey.end()) != key || !(spacing > 0 && spacing < 1e6) ||
        bytes.size() - r.at != std::size_t {scanned} * kRecordBytes)
        return false;
    state.spacing = spacing;
    state.model = std::move(model);
    state.records.resize(scanned);
    for (std::uint32_t i = 0; i < scanned; ++i)
        state.records[i] = ReadRecord(bytes.data() + r.at + std::size_t {i} * kRecordBytes);
    // Used now: the folder's trimming removes the least recently used first.
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    return true;
}

bool SaveScanCache(const std::string& folder, const std::string& name, const RecordingIdentity& identity,
    const std::string& key, std::uint32_t total, const ScanState& state, std::string& error, std::uint64_t limit)
{
    Writer w;
    w.bytes.reserve(256 + key.size() + state.model.size() + state.records.size() * kRecordBytes);
    w.bytes.insert(w.bytes.end(), kMagic, kMagic + sizeof kMagic);
    w.U32(kScanCacheVersion);
    w.U32(kRecordBytes);
    w.U64(identity.size);
    w.U64(static_cast<std::uint64_t>(identity.modifiedNs));
    w.U64(identity.headerHash);
    w.U32(total);
    w.U32(static_cast<std::uint32_t>(state.records.size()));
    std::uint64_t spacingBits = 0;
    std::memcpy(&spacingBits, &state.spacing, sizeof spacingBits);
    w.U64(spacingBits);
    w.Blob(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    w.Blob(state.model.data(), state.model.size());
    const std::size_t at = w.bytes.size();
    w.bytes.resize(at + state.records.size() * kRecordBytes);
    for (std::size_t i = 0; i < state.records.size(); ++i)
        WriteRecord(state.records[i], w.bytes.data() + at + i * kRecordBytes);
    w.U64(Fnv(w.bytes.data(), w.bytes.size()));

    if (!MakeFolder(folder)) {
        error = "cannot make the cache folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = folder + "/" + name;
    std::string temp;
    const FileHandle h = FileCreatePart(path, temp);
    if (h == kNoFile) {
        error = "cannot write in the cache folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    const bool written = FileWriteAll(h, w.bytes.data(), w.bytes.size());
    const int saved = errno;
    FileClose(h);
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write the cache file " + path + ": " + std::strerror(written ? errno : saved);
        ::unlink(temp.c_str());
        return false;
    }

    // Oldest first, until the folder fits.
    struct Entry {
        std::string path;
        std::int64_t modified;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::uint64_t sum = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string entry = e->d_name;
            if (entry.size() <= std::strlen(kSuffix) || !IsCacheEntry(entry) ||
                entry.find(kPartMark) != std::string::npos)
                continue;
            struct stat st { };
            std::string p = folder;
            p += '/';
            p += entry;
            if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            sum += static_cast<std::uint64_t>(st.st_size);
            if (entry != name)
                entries.push_back({p, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    static_cast<std::uint64_t>(st.st_size)});
        }
        ::closedir(d);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    for (const Entry& e : entries) {
        if (sum <= limit)
            break;
        if (::unlink(e.path.c_str()) == 0)
            sum -= e.size;
    }
    return true;
}

int ClearScanCache(const std::string& folder, std::string& error)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        if (errno == ENOENT)
            return 0;
        error = "cannot read the cache folder " + folder + ": " + std::strerror(errno);
        return -1;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (!IsCacheEntry(entry))
            continue;
        std::string p = folder;
        p += '/';
        p += entry;
        struct stat st { };
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(p.c_str()) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

}  // namespace core
