// Serves a small file system from memory: the constructor mounts it and starts a thread running
// libfuse's loop, which calls the free functions here, and these act on the FaultyMedium that
// mounted it. Counted requests pass through Arrive or ArriveRead, where a block or a stall can
// hold them, while the test's thread sets faults, waits for arrivals and releases. fileMutex_
// guards the files; blockMutex_ with changed_ guards the holding. No callback waits in Arrive or
// ArriveRead with fileMutex_ locked, so Bytes() and Names() still answer while a request hangs.
#define FUSE_USE_VERSION 31
#include "fuse_fault.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fuse.h>
#include <sys/statvfs.h>

namespace test {
namespace {

using Request = FaultyMedium::Request;

// Works only inside a callback: libfuse's context belongs to the request being served, and its
// private_data is the `this` given to fuse_new, handed on by Init.
FaultyMedium& Medium()
{
    return *static_cast<FaultyMedium*>(fuse_get_context()->private_data);
}

// The name in the root that `path` stands for, or nothing for the root or a deeper path.
std::optional<std::string> NameOf(const char* path)
{
    if (path[0] != '/' || path[1] == '\0' || std::strchr(path + 1, '/'))
        return std::nullopt;
    return std::string(path + 1);
}

// The root and deeper paths give nullopt, which equals no string, so they are not the own file.
bool IsOwnFile(const char* path)
{
    return NameOf(path) == Medium().Name();
}

// Not passed through Arrive, so it is neither counted nor held itself; it still waits behind a
// held request, as one thread serves both.
int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const std::optional<std::string> name = NameOf(path);
    FaultyMedium& medium = Medium();
    const std::lock_guard lock(medium.FileMutex());
    // A path with no usable name takes end() too, so it is answered like a missing file.
    const auto file = name ? medium.Files().find(*name) : medium.Files().end();
    if (file == medium.Files().end())
        return -ENOENT;
    st->st_mode = S_IFREG | (medium.Writable() ? 0644 : 0444);
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(file->second.size());
    return 0;
}

int StatFs(const char*, struct statvfs* st)
{
    Medium().Arrive(Request::Statfs);
    std::memset(st, 0, sizeof *st);
    // 1024 blocks of 4096 bytes: 4 MiB, reported as all free whatever the files hold.
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = st->f_bfree = st->f_bavail = 1024;
    st->f_namemax = 255;
    return 0;
}

// The order of the checks decides the error: a missing file gives ENOENT even when every open
// fails, and EIO comes before EROFS.
int Open(const char* path, fuse_file_info* fi)
{
    FaultyMedium& medium = Medium();
    medium.Arrive(Request::Open);
    const std::optional<std::string> name = NameOf(path);
    {
        const std::lock_guard lock(medium.FileMutex());
        if (!name || !medium.Files().contains(*name))
            return -ENOENT;
    }
    if (medium.OpenFails())
        return -EIO;
    // O_ACCMODE strips the other flags, so read-write is refused as well as write-only.
    if ((fi->flags & O_ACCMODE) != O_RDONLY && !medium.Writable())
        return -EROFS;
    fi->direct_io = 1;  // no page cache: a failing medium must fail every read
    return 0;
}

int Create(const char* path, mode_t, fuse_file_info* fi)
{
    FaultyMedium& medium = Medium();
    medium.Arrive(Request::Create);
    if (!medium.Writable())
        return -EROFS;
    const std::optional<std::string> name = NameOf(path);
    if (!name)
        return -EACCES;
    const std::lock_guard lock(medium.FileMutex());
    // A name already there keeps its bytes.
    medium.Files().try_emplace(*name);
    fi->direct_io = 1;
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    FaultyMedium& medium = Medium();
    // Comes before the file lock: a read held here must leave the files open to the test's thread.
    medium.ArriveRead(IsOwnFile(path), static_cast<std::uint64_t>(offset), size);
    const std::optional<std::string> name = NameOf(path);
    // Judged by the size asked for, not by the bytes there are: a read that starts before the
    // range and runs into it fails whole, with no partial data.
    if (IsOwnFile(path) && medium.ReadFails(static_cast<std::uint64_t>(offset), size))
        return -EIO;
    const std::lock_guard lock(medium.FileMutex());
    const auto file = name ? medium.Files().find(*name) : medium.Files().end();
    if (file == medium.Files().end())
        return -ENOENT;
    const auto& bytes = file->second;
    // Must come before the subtraction below, which would wrap for an offset past the end. Zero
    // bytes means end of file.
    if (static_cast<std::uint64_t>(offset) >= bytes.size())
        return 0;
    // With 1000 bytes held, a read of 4096 at 900 gives 100.
    const std::size_t n = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<int>(n);
}

// Needs no check of Writable(): Open and Create give out no handle for writing on a read-only
// medium.
int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    FaultyMedium& medium = Medium();
    medium.Arrive(Request::Write);
    const std::optional<std::string> name = NameOf(path);
    const std::lock_guard lock(medium.FileMutex());
    const auto file = name ? medium.Files().find(*name) : medium.Files().end();
    if (file == medium.Files().end())
        return -ENOENT;
    auto& bytes = file->second;
    const std::size_t end = static_cast<std::size_t>(offset) + size;
    // Grows only: 4 bytes written at 20 into a 10-byte file make it 24 long, with zeros in 10 to
    // 19.
    if (bytes.size() < end)
        bytes.resize(end);
    std::memcpy(bytes.data() + offset, buffer, size);
    return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info*)
{
    FaultyMedium& medium = Medium();
    if (!medium.Writable())
        return -EROFS;
    const std::optional<std::string> name = NameOf(path);
    const std::lock_guard lock(medium.FileMutex());
    const auto file = name ? medium.Files().find(*name) : medium.Files().end();
    if (file == medium.Files().end())
        return -ENOENT;
    file->second.resize(static_cast<std::size_t>(size));
    return 0;
}

int Unlink(const char* path)
{
    FaultyMedium& medium = Medium();
    if (!medium.Writable())
        return -EROFS;
    const std::optional<std::string> name = NameOf(path);
    {
        const std::lock_guard lock(medium.FileMutex());
        if (!name || medium.Files().erase(*name) == 0)
            return -ENOENT;
    }
    medium.Arrive(Request::Unlink);  // counted once gone, so a waiting test sees it gone
    return 0;
}

// Plain renames only, as exFAT and many network drivers: RENAME_NOREPLACE is refused.
int Rename(const char* from, const char* to, unsigned int flags)
{
    FaultyMedium& medium = Medium();
    if (!medium.Writable())
        return -EROFS;
    if (flags != 0)
        return -EINVAL;
    const std::optional<std::string> source = NameOf(from), target = NameOf(to);
    const std::lock_guard lock(medium.FileMutex());
    const auto file = source ? medium.Files().find(*source) : medium.Files().end();
    if (file == medium.Files().end() || !target)
        return -ENOENT;
    // The bytes are taken out before the erase destroys them, and put back after it, so renaming a
    // file to its own name keeps it. A file already at the target is replaced.
    std::vector<std::uint8_t> bytes = std::move(file->second);
    medium.Files().erase(file);
    medium.Files()[*target] = std::move(bytes);
    return 0;
}

int Link(const char*, const char*)
{
    return -EPERM;
}

// FUSE sends this once the last descriptor of an open is gone, and close() doesn't wait for it, so
// a test should use WaitFor to see the count.
int Release(const char*, fuse_file_info*)
{
    Medium().Arrive(Request::Close);
    return 0;
}

int Accept(const char*, fuse_file_info*)
{
    return 0;
}

int Fsync(const char*, int, fuse_file_info*)
{
    return 0;
}

// A truncate also sets the times; the medium keeps none.
int Utimens(const char*, const timespec*, fuse_file_info*)
{
    return 0;
}

// Names() returns a copy, so no lock is held while filling. Offset 0 tells libfuse that the
// listing is given whole in one call.
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags {});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags {});
    for (const std::string& name : Medium().Names())
        fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags {});
    return 0;
}

void* Init(fuse_conn_info*, fuse_config* config)
{
    // Unlink an open file for real, not by renaming it to a hidden name.
    config->hard_remove = 1;
    return fuse_get_context()->private_data;
}

// Operations left null, such as mkdir, are refused by libfuse itself.
const fuse_operations kOperations = [] {
    fuse_operations ops {};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.statfs = StatFs;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.unlink = Unlink;
    ops.rename = Rename;
    ops.link = Link;
    ops.flush = Accept;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.utimens = Utimens;
    ops.readdir = ReadDir;
    return ops;
}();

// Reads are missing here because ArriveRead does their waiting.
bool HeldByBlock(Request request)
{
    return request == Request::Statfs || request == Request::Open || request == Request::Create;
}

}  // namespace

FaultyMedium::FaultyMedium(const std::string& mountPoint, const std::string& name,
    std::optional<std::vector<std::uint8_t>> bytes, Access access)
    : mountPoint_(mountPoint)
    , name_(name)
    , writable_(access == Access::Writable)
{
    // An empty vector makes an empty file; only nullopt leaves the root empty.
    if (bytes)
        files_[name_] = std::move(*bytes);
    char program[] = "tavro-faulty-medium";
    char* argv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    ::fuse* f = fuse_new(&args, &kOperations, sizeof kOperations, this);
    if (f == nullptr)
        return;
    if (fuse_mount(f, mountPoint_.c_str()) != 0) {
        fuse_destroy(f);
        return;
    }
    // Set only after the mount succeeded: Mounted() and the destructor take a null fuse_ to mean
    // there is no mount and no thread.
    fuse_ = f;
    // One thread serves the requests; the test's calls block in the kernel meanwhile.
    loop_ = std::thread([f] { fuse_loop(f); });
}

FaultyMedium::~FaultyMedium()
{
    // A request still held would keep the loop's thread waiting, and the join below would not
    // return.
    Release();
    if (fuse_ == nullptr)
        return;
    fuse_exit(fuse_);
    // With no handle left open the unmount ends the connection, and with it the loop.
    fuse_unmount(fuse_);
    // The loop uses the handle until it ends, so the join precedes fuse_destroy.
    loop_.join();
    fuse_destroy(fuse_);
}

// Replaces the earlier range and its count. An empty range, as at the start, fails nothing.
void FaultyMedium::FailRange(std::uint64_t begin, std::uint64_t end, int times)
{
    failTimes_ = times;
    failBegin_ = begin;
    failEnd_ = end;
}

bool FaultyMedium::ReadFails(std::uint64_t offset, std::uint64_t size)
{
    // The loop serves one request at a time: nothing else counts down meanwhile.
    bool fails = failAll_;
    // Both ranges are half-open: with [4096, 4608) failing, 96 bytes at 4000 end at 4096 and pass,
    // while 97 bytes fail.
    if (!fails && offset < failEnd_ && failBegin_ < offset + size && failTimes_ != 0) {
        fails = true;
        // kAlways is negative and isn't counted down; with 2, two reads fail and the third passes.
        // Failures from failAll_ use up none of these.
        if (failTimes_ > 0)
            --failTimes_;
    }
    if (fails)
        ++failedReads_;
    return fails;
}

void FaultyMedium::Block()
{
    const std::lock_guard lock(blockMutex_);
    blocked_ = true;
}

void FaultyMedium::StallReads(std::uint64_t begin, std::uint64_t end)
{
    const std::lock_guard lock(blockMutex_);
    stallBegin_ = begin;
    stallEnd_ = end;
}

bool FaultyMedium::WaitForStall(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(blockMutex_);
    return changed_.wait_for(lock, timeout, [&] { return stalled_ > 0; });
}

// Ends a block and a stall alike, as an empty stall range overlaps no read. The failures set by
// FailRange and FailEverything stay.
void FaultyMedium::Release()
{
    const std::lock_guard lock(blockMutex_);
    blocked_ = false;
    stallBegin_ = stallEnd_ = 0;
    changed_.notify_all();
}

void FaultyMedium::Arrive(Request request)
{
    std::unique_lock lock(blockMutex_);
    ++counts_[static_cast<std::size_t>(request)];
    // Told before the wait, so that WaitFor sees a request that is then held. The wait gives up
    // blockMutex_, which lets Release in.
    changed_.notify_all();
    if (HeldByBlock(request))
        changed_.wait(lock, [this] { return !blocked_; });
}

void FaultyMedium::ArriveRead(bool ownFile, std::uint64_t offset, std::uint64_t size)
{
    std::unique_lock lock(blockMutex_);
    ++counts_[static_cast<std::size_t>(Request::Read)];
    bytesAsked_ += size;
    // Reads the range anew on each wake-up, so Release ends the wait by emptying it.
    const auto stalls = [&] { return ownFile && offset < stallEnd_ && stallBegin_ < offset + size; };
    if (stalls())
        ++stalled_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !blocked_ && !stalls(); });
    // One thread serves the requests, so no other read can be stalled now.
    stalled_ = 0;
}

int FaultyMedium::Requests() const
{
    return Requests(Request::Statfs) + Requests(Request::Open) + Requests(Request::Create);
}

bool FaultyMedium::WaitFor(Request request, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(blockMutex_);
    // Counts from the mount on, not from this call: after two opens, waiting for the next one
    // takes a `count` of 3. Arrivals before the call are seen at once.
    return changed_.wait_for(lock, timeout, [&] { return Requests(request) >= count; });
}

bool FaultyMedium::FileExists() const
{
    const std::lock_guard lock(fileMutex_);
    return files_.contains(name_);
}

// A missing file and an empty one both give an empty vector; FileExists tells them apart.
std::vector<std::uint8_t> FaultyMedium::Bytes() const
{
    const std::lock_guard lock(fileMutex_);
    const auto file = files_.find(name_);
    return file == files_.end() ? std::vector<std::uint8_t> {} : file->second;
}

std::vector<std::string> FaultyMedium::Names() const
{
    const std::lock_guard lock(fileMutex_);
    std::vector<std::string> names;
    for (const auto& entry : files_)
        names.push_back(entry.first);
    return names;
}

}  // namespace test
