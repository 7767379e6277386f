/*
 * Keeps a recording's ignored rectangles in a small text file: a header line, then one
 * "x,y,width,height" line for each. A caller gets the folder from RegionsFolder and the file name
 * from RegionsName, then hands both to LoadRegions or SaveRegions; nothing is remembered between
 * calls. Saving works through one open folder descriptor, so the temporary file, the rename and
 * the removal all act on the same folder. The line format is written in SaveRegions and parsed in
 * LoadRegions, so the two must change together.
 */
#include "core/regions.h"

#include "core/format.h"
#include "core/scan.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

// The file's first line: what it is, as our cache files say theirs.
constexpr char kHeader[] = "TAVREGN";
// Part of what a file name means: with another number, longer recordings get other names and their
// saved areas are no longer found.
constexpr std::size_t kSampledSlots = 16;
// A file of thousands of areas is no file of ours.
constexpr std::size_t kMaxBytes = std::size_t {64} * 1024;

// Opens `folder` (made with its parents when `make`); a link at its last
// name is refused, as nothing of ours is written through one.
int OpenFolder(const std::string& folder, bool make)
{
    // Each pass makes one longer prefix: "/a/b" gives "/a", then "/a/b". The search starts at 1 so
    // that the leading slash doesn't yield an empty path.
    if (make) {
        for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
            const std::string at = folder.substr(0, slash);
            if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
                return -1;
            if (slash == std::string::npos)
                break;
        }
    }
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::string RegionsFolder()
{
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // The standard asks for an absolute path and to ignore anything else.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/tavro/regions";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/tavro/regions";
    // The caller has to test for this: with an empty folder, LoadRegions would look for the name
    // in the root directory.
    return {};
}

std::optional<std::string> RegionsName(FileHandle handle, int width, int height)
{
    // FNV-1a over the header hashes of the slots there are, up to 16.
    std::uint64_t hash = 14695981039346656037ULL;
    std::uint8_t header[kFrameHeaderSize];
    for (std::size_t i = 0; i < kSampledSlots; ++i) {
        const std::int64_t n = FileReadAt(handle, header, sizeof header, static_cast<std::int64_t>(i) * kSlotSize);
        // A short read after slot 0 is the end of the recording, so one of 5 slots is hashed over
        // 5 headers. A failed read gives no name at all, since a hash over fewer headers would
        // name a different file.
        if (n != std::int64_t {sizeof header}) {
            if (i == 0 || n < 0)
                return std::nullopt;
            break;
        }
        const std::uint32_t h = HeaderHash(header);
        for (int b = 0; b < 4; ++b) {
            hash ^= (h >> (8 * b)) & 0xFF;
            hash *= 1099511628211ULL;
        }
    }
    // Room enough for the longest name: two ints of 11 characters, "x", "-", 16 hex digits and
    // ".txt" come to 44.
    char name[64];
    std::snprintf(name, sizeof name, "%dx%d-%016" PRIx64 ".txt", width, height, hash);
    return std::string(name);
}

bool LoadRegions(
    const std::string& folder, const std::string& name, std::vector<PixelRect>& regions, std::string& error)
{
    regions.clear();
    const std::string path = folder + "/" + name;
    // A link at the name makes the open fail, which is reported below. O_NONBLOCK keeps a pipe
    // there from holding up the open before its type is checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Anything that goes wrong in here leaves `text` empty. The header check below then fails, so
    // a wrong type, an oversized file and a failed read share one message.
    struct stat st { };
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxBytes) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const FileHandle h = fd;
        if (FileReadAll(h, text.data(), text.size()) != static_cast<std::int64_t>(text.size()))
            text.clear();
    }
    ::close(fd);
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader) {
        error = path + " is not a file of ignored areas";
        return false;
    }
    while (std::getline(lines, line)) {
        PixelRect r;
        char end = 0;
        // The trailing %c catches leftovers: "1,2,3,4" converts 4 items, "1,2,3,4x" converts 5 and
        // is refused. The last two tests keep x + width and y + height within an int; width and
        // height are known to be positive by then, so the subtractions can't overflow.
        if (std::sscanf(line.c_str(), "%d,%d,%d,%d%c", &r.x, &r.y, &r.width, &r.height, &end) != 4 || r.x < 0 ||
            r.y < 0 || r.width < 1 || r.height < 1 || r.x > INT_MAX - r.width || r.y > INT_MAX - r.height) {
            error = path;
            error += " holds a line that is no area: ";
            error += line;
            // One bad line refuses the whole file, so the caller doesn't work with half a list.
            regions.clear();
            return false;
        }
        regions.push_back(r);
    }
    return true;
}

bool SaveRegions(
    const std::string& folder, const std::string& name, const std::vector<PixelRect>& regions, std::string& error)
{
    // With nothing to keep, the folder isn't made; a missing one then means there is no file to
    // remove, which counts as success.
    const int dir = OpenFolder(folder, !regions.empty());
    if (dir < 0) {
        if (regions.empty() && errno == ENOENT)
            return true;
        error = "cannot make the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    bool done = false;
    if (regions.empty()) {
        // Only a regular file of that name goes.
        struct stat st { };
        // A name that isn't there is already the wanted result. Something other than a regular
        // file stays, and the call fails.
        done = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
            ? errno == ENOENT
            : S_ISREG(st.st_mode) && ::unlinkat(dir, name.c_str(), 0) == 0;
        if (!done)
            error = "cannot remove " + folder + "/" + name + ": " + std::strerror(errno ? errno : EEXIST);
        ::close(dir);
        return done;
    }
    std::string text = std::string(kHeader) + "\n";
    for (const PixelRect& r : regions)
        text += std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
            std::to_string(r.height) + "\n";
    std::string temp;
    const FileHandle h = FileCreatePartAt(dir, name, temp);
    if (h == kNoFile) {
        error = "cannot write in " + folder + ": " + std::strerror(errno);
        ::close(dir);
        return false;
    }
    // The sync comes before the rename: otherwise a crash could leave the final name on a file
    // whose bytes never reached the disk, with the old areas gone.
    const bool written = FileWriteAll(h, text.data(), text.size()) && FileSync(h);
    // FileClose may change errno, so the write's reason is saved for the message below.
    const int saved = errno;
    FileClose(h);
    // renameat replaces a link at the name itself, never what it points to.
    done = written && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    if (!done) {
        error = "cannot write " + folder + "/" + name + ": " + std::strerror(written ? errno : saved);
        ::unlinkat(dir, temp.c_str(), 0);
    }
    ::close(dir);
    return done;
}

}  // namespace core
