#include "core/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace core {
namespace {

// A non-blocking open, so a FIFO or a device at the name can't stall us,
// kept only when it gives a regular file; then the flag is cleared again.
int OpenRegular(const std::string& path, int flags)
{
    // Created files get 0666 and the user's umask decides, as with any program.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat st { };
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An interrupted flock is asked again, but not forever: a stream of signals
// must not keep the window's thread spinning.
constexpr int kLockAttempts = 8;

int Lock(int fd, int op)
{
    int rc = -1;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        rc = ::flock(fd, op | LOCK_NB);
        if (rc == 0 || errno != EINTR)
            break;
    }
    return rc;
}

// Share modes are advisory locks that every handle of ours takes: an
// unshared handle holds an exclusive lock, a shared one a shared lock, so a
// recording being played or a clip being written can't be opened for
// replacing elsewhere. A lock that can't be had at once means the open fails.
//
// Except for a file only read, where a refusal that names no other holder
// must not make it unreadable: NFS emulates flock with byte-range locks, and
// an exclusive one needs a descriptor open for writing (EBADF), so a shared
// lock is taken instead; a file system without locks at all (ENOLCK) is read
// unlocked. Files we write keep their strict locks.
FileHandle OpenLocked(const std::string& path, int flags, Share share)
{
    const int fd = OpenRegular(path, flags);
    if (fd < 0)
        return kNoFile;
    const bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
    int rc = Lock(fd, share == Share::None ? LOCK_EX : LOCK_SH);
    if (rc != 0 && readOnly && errno == EBADF && share == Share::None)
        rc = Lock(fd, LOCK_SH);
    if (rc != 0 && readOnly && errno == ENOLCK)
        rc = 0;
    if (rc != 0) {
        ::close(fd);
        return kNoFile;
    }
    return fd;
}

}  // namespace

FileHandle FileOpenRead(const std::string& path, Share share)
{
    return OpenLocked(path, O_RDONLY, share);
}

FileHandle FileOpenReadWrite(const std::string& path, Share share)
{
    // A link at a name we write to could point at anyone's file.
    return OpenLocked(path, O_RDWR | O_NOFOLLOW, share);
}

FileHandle FileCreate(const std::string& path)
{
    // Truncate only once the lock is ours, so a file held elsewhere keeps its bytes.
    const FileHandle fd = OpenLocked(path, O_RDWR | O_CREAT | O_NOFOLLOW, Share::None);
    if (fd == kNoFile)
        return kNoFile;
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return kNoFile;
    }
    return fd;
}

std::int64_t FileSeek(FileHandle h, std::int64_t offset, SeekFrom from)
{
    const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(h, offset, whence);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

namespace {

std::atomic<bool> stopRequested {false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

void RequestStop()
{
    stopRequested.store(true, std::memory_order_relaxed);
}

void ClearStop()
{
    stopRequested.store(false, std::memory_order_relaxed);
}

bool StopRequested()
{
    return stopRequested.load(std::memory_order_relaxed);
}

std::int64_t FileRead(FileHandle h, void* buffer, std::size_t count)
{
    ssize_t n;
    do {
        n = ::read(h, buffer, count);
    } while (n < 0 && errno == EINTR && !StopRequested());
    return n < 0 ? -1 : n;
}

std::int64_t FileWrite(FileHandle h, const void* buffer, std::size_t count)
{
    ssize_t n;
    do {
        n = ::write(h, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n;
}

bool FileWriteAll(FileHandle h, const void* buffer, std::size_t count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t n = FileWrite(h, bytes, count);
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Reads until `count` bytes or the end of the file, however the kernel splits
// the reads; `readSome(at, left, done)` is one read. Returns the bytes read, or -1.
template <typename ReadSome> std::int64_t ReadFully(void* buffer, std::size_t count, ReadSome readSome)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (StopRequested()) {
            errno = EINTR;
            return -1;
        }
        const std::int64_t n = readSome(bytes + done, count - done, done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace

std::int64_t FileReadAll(FileHandle h, void* buffer, std::size_t count)
{
    return ReadFully(
        buffer, count, [h](std::uint8_t* at, std::size_t left, std::size_t) { return FileRead(h, at, left); });
}

bool FileTruncate(FileHandle h, std::int64_t length)
{
    return ::ftruncate(h, length) == 0;
}

bool FileSync(FileHandle h)
{
    return ::fsync(h) == 0;
}

void FileClose(FileHandle h)
{
    if (h >= 0)
        ::close(h);
}

bool FileExists(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteNewFile(const std::string& path, const void* data, std::size_t size)
{
    const FileHandle h = FileCreateNew(path);
    if (h == kNoFile)
        return false;
    const bool written = FileWriteAll(h, data, size);
    const bool ok = ::close(h) == 0 && written;
    if (!ok)
        ::unlink(path.c_str());  // a half picture is no picture
    return ok;
}

bool DeleteFile(const std::string& path)
{
    // Only a regular file that no handle holds is deleted: unlinking a held
    // one would lose what that handle is showing or writing, and a link or a
    // pipe at the name is not ours to remove.
    const int fd = OpenRegular(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return ok;
}

bool CreateDirectory(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::string NameInFolder(const std::string& folder, const std::string& name)
{
    struct stat st { };
    if (::lstat((folder + name).c_str(), &st) == 0 || errno != ENOENT)
        return name;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return name;
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        // The smallest match, so the choice does not depend on the listing's order.
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 && (found.empty() || found > entry->d_name))
            found = entry->d_name;
    }
    ::closedir(dir);
    return found.empty() ? name : found;
}

bool SyncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

FileHandle FileOpenReadUnlocked(const std::string& path)
{
    return OpenRegular(path, O_RDONLY);
}

std::int64_t FileReadAt(FileHandle h, void* buffer, std::size_t count, std::int64_t offset)
{
    return ReadFully(buffer, count, [h, offset](std::uint8_t* at, std::size_t left, std::size_t done) {
        ssize_t n;
        do {
            n = ::pread(h, at, left, static_cast<off_t>(offset) + static_cast<off_t>(done));
        } while (n < 0 && errno == EINTR && !StopRequested());
        return n < 0 ? std::int64_t {-1} : static_cast<std::int64_t>(n);
    });
}

std::int64_t FileSize(FileHandle h)
{
    struct stat st { };
    return ::fstat(h, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

FileHandle FileCreateNew(const std::string& path)
{
    // O_EXCL fails on any name that exists, a dangling link included.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

std::string PartStem(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > kMaxPartBaseBytes) {
        base.resize(kMaxPartBaseBytes);
        // Not in the middle of a UTF-8 character: drop its continuation bytes and its lead.
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
            base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0)
            base.pop_back();
    }
    return folder + base + ".part-";
}

FileHandle FileCreatePart(const std::string& target, std::string& path)
{
    return FileCreatePartAt(AT_FDCWD, target, path);
}

FileHandle FileCreatePartAt(int folder, const std::string& target, std::string& path)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string stem = PartStem(target);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem;
        for (std::size_t i = 0; i < kPartRandomChars; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        // O_EXCL fails on any name that exists, a dangling link included.
        const FileHandle fd =
            ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd != kNoFile) {
            path = name;
            return fd;
        }
        if (errno != EEXIST)
            return kNoFile;
    }
    return kNoFile;
}

bool FileRenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Nor hard links (exFAT, many FUSE drivers): claim the name with a new
    // empty file, which only we can have made, then move the result over it.
    const int placeholder = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (placeholder < 0)
        return false;
    ::close(placeholder);
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    const int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return false;
}

}  // namespace core
