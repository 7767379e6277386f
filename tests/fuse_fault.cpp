#define FUSE_USE_VERSION 31
#include "fuse_fault.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fuse.h>

namespace test {
namespace {

FaultyMedium& Medium()
{
    return *static_cast<FaultyMedium*>(fuse_get_context()->private_data);
}

bool IsFile(const char* path)
{
    return path[0] == '/' && Medium().Name() == path + 1;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!IsFile(path))
        return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(Medium().Bytes().size());
    return 0;
}

int Open(const char* path, fuse_file_info* fi)
{
    if (!IsFile(path))
        return -ENOENT;
    if (Medium().OpenFails())
        return -EIO;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    fi->direct_io = 1;  // no page cache: a failing medium must fail every read
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    if (!IsFile(path))
        return -ENOENT;
    FaultyMedium& medium = Medium();
    if (medium.ReadFails(static_cast<std::uint64_t>(offset), size))
        return -EIO;
    const auto& bytes = medium.Bytes();
    if (static_cast<std::uint64_t>(offset) >= bytes.size())
        return 0;
    const std::size_t n = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<int>(n);
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags {});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags {});
    fill(buffer, Medium().Name().c_str(), nullptr, 0, fuse_fill_dir_flags {});
    return 0;
}

const fuse_operations kOperations = [] {
    fuse_operations ops {};
    ops.getattr = GetAttr;
    ops.open = Open;
    ops.read = Read;
    ops.readdir = ReadDir;
    return ops;
}();

}  // namespace

FaultyMedium::FaultyMedium(const std::string& mountPoint, const std::string& name, std::vector<std::uint8_t> bytes)
    : mountPoint_(mountPoint)
    , name_(name)
    , bytes_(std::move(bytes))
{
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
    fuse_ = f;
    // One thread serves the requests; the test's calls block in the kernel meanwhile.
    loop_ = std::thread([f] { fuse_loop(f); });
}

FaultyMedium::~FaultyMedium()
{
    if (fuse_ == nullptr)
        return;
    fuse_exit(fuse_);
    // With no handle left open the unmount ends the connection, and with it the loop.
    fuse_unmount(fuse_);
    loop_.join();
    fuse_destroy(fuse_);
}

void FaultyMedium::FailRange(std::uint64_t begin, std::uint64_t end)
{
    failBegin_ = begin;
    failEnd_ = end;
}

bool FaultyMedium::ReadFails(std::uint64_t offset, std::uint64_t size)
{
    const bool fails = failAll_ || (offset < failEnd_ && failBegin_ < offset + size);
    if (fails)
        ++failedReads_;
    return fails;
}

}  // namespace test
