/*
 * Exercises the file layer on real files in a temporary directory: who may open a file while
 * another holds it, short reads, far seeks and the creation of new files. The binary's own flock
 * stands between the layer and the kernel, failing on demand according to one global fault state
 * and otherwise passing the call on. The last test arms that state, opens a file, probes the
 * resulting lock through a second descriptor and disarms it again, so the tests before and after
 * see the kernel's locks.
 */
#include "core/files.h"
#include "support.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

// flock as a file system refusing it for reasons other than a holder: NFS
// (EBADF for an exclusive lock on a read-only descriptor), one without locks
// (ENOLCK), signals (EINTR). Disarmed, the kernel's own.
struct FlockFault {
    int error = 0;  // 0: disarmed
    int failures = 0;  // how many calls fail; -1 every one
    bool exclusiveOnly = false;  // shared locks are the kernel's
    int calls = 0;
};
FlockFault flockFault;

int RealFlock(int fd, int op)
{
    // The raw system call goes round the flock defined below; calling flock by name here would
    // come straight back to it.
    return static_cast<int>(::syscall(SYS_flock, fd, op));
}

}  // namespace

// Defined in the test binary, so the file layer linked into it calls this one.
extern "C" int flock(int fd, int op)
{
    FlockFault& f = flockFault;
    if (f.error == 0)
        return RealFlock(fd, op);
    ++f.calls;
    // With {EINTR, 2} the first two calls fail and bring failures to 0, and the third reaches the
    // kernel. A -1 is not counted down, so it fails without end. The bit test matters because
    // LOCK_EX usually comes combined with LOCK_NB.
    if (f.failures != 0 && (!f.exclusiveOnly || (op & LOCK_EX) != 0)) {
        if (f.failures > 0)
            --f.failures;
        errno = f.error;
        return -1;
    }
    return RealFlock(fd, op);
}

namespace {

class FileLayer : public ::testing::Test {
protected:
    void SetUp() override { recmaker::WriteFile(path, {1, 2, 3, 4, 5}); }
    // Must stay declared before path, whose initializer uses it: members are initialized in
    // declaration order.
    test::TempDir dir;
    std::string path = dir / "rec.bin";
};

TEST_F(FileLayer, UnsharedHandlesExcludeEveryOtherHandle)
{
    const FileHandle held = FileOpenRead(path, Share::None);
    ASSERT_NE(held, kNoFile);
    // An flock lock belongs to one open of the file, not to the process, so a second open here
    // conflicts just as one from another program would.
    EXPECT_EQ(FileOpenRead(path, Share::None), kNoFile);
    EXPECT_EQ(FileOpenReadWrite(path, Share::ReadWrite), kNoFile);
    EXPECT_EQ(FileCreate(path), kNoFile);
    EXPECT_EQ(test::FileSize(path), 5u) << "a refused create must not truncate";
    FileClose(held);
    const FileHandle again = FileOpenRead(path, Share::None);
    EXPECT_NE(again, kNoFile);
    FileClose(again);
}

TEST_F(FileLayer, SharedHandlesCoexist)
{
    const FileHandle a = FileOpenReadWrite(path, Share::ReadWrite);
    const FileHandle b = FileOpenReadWrite(path, Share::ReadWrite);
    EXPECT_NE(a, kNoFile);
    EXPECT_NE(b, kNoFile);
    EXPECT_EQ(FileOpenRead(path, Share::None), kNoFile);
    FileClose(a);
    FileClose(b);
}

TEST_F(FileLayer, AnotherProcessHoldingTheFileRefusesItUntilItDies)
{
    // The pipe orders the two processes: without it the parent could try its open before the child
    // has the lock, and succeed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Opened after the fork, so the lock rests on the child's own open of the file and goes
        // when the child dies.
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(FileOpenRead(path, Share::None), kNoFile);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The kernel drops the lock as it closes the dead child's descriptors. Waiting for the child
    // first keeps this open from racing with its exit.
    const FileHandle h = FileOpenRead(path, Share::None);
    EXPECT_NE(h, kNoFile);
    FileClose(h);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(FileLayer, ReadsShortAtTheEndAndSeeksPast4GiB)
{
    const FileHandle h = FileOpenRead(path, Share::None);
    std::uint8_t buffer[16] = {};
    // Sixteen bytes are asked for and five exist, so the count is short without being an error.
    // The next read gives 0 for the end, which stays distinct from the -1 for a bad handle.
    EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 5);
    EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 0);
    // The offset is 21474836480; cut to 32 bits it would be 0. Seeking beyond the end of a
    // five-byte file is allowed and does not make it grow.
    EXPECT_EQ(FileSeek(h, 5LL << 32, SeekFrom::Begin), 5LL << 32);
    FileClose(h);
    EXPECT_EQ(FileRead(kNoFile, buffer, 1), -1);
}

TEST_F(FileLayer, ExistsMeansARegularFile)
{
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(dir.path()));
    EXPECT_FALSE(FileExists(dir / "missing"));
    // A plain read-only open of a directory succeeds on POSIX systems, so the refusal has to come
    // from the layer.
    EXPECT_EQ(FileOpenRead(dir.path(), Share::None), kNoFile);
}

TEST_F(FileLayer, ANewFileNeverReplacesOneAndIsWholeOrAbsent)
{
    const std::string target = dir / "copy.jpg";
    const recmaker::Bytes bytes {1, 2, 3, 4, 5};
    EXPECT_TRUE(WriteNewFile(target, bytes.data(), bytes.size()));
    EXPECT_EQ(test::ReadBytes(target), bytes);
    // Content unlike the bytes offered next, so an overwrite or a truncation by the refused call
    // would show.
    recmaker::WriteFile(target, {9});
    EXPECT_FALSE(WriteNewFile(target, bytes.data(), bytes.size()));
    EXPECT_EQ(test::ReadBytes(target), recmaker::Bytes {9});
    // A dangling link is a name taken too: nothing is written where it points.
    std::filesystem::create_symlink(dir / "elsewhere.jpg", dir / "link.jpg");
    EXPECT_FALSE(WriteNewFile(dir / "link.jpg", bytes.data(), bytes.size()));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.jpg"));
}

enum class Held { Nothing, Shared, Exclusive, Refused };

std::ostream& operator<<(std::ostream& out, Held held)
{
    // Indexed by the enumerator's value, so the names must keep the order of Held.
    const char* names[] = {"nothing", "shared", "exclusive", "refused"};
    return out << names[static_cast<int>(held)];
}

// What `open` leaves on `path`, seen from another open of the file.
Held HeldBy(const std::string& path, const std::function<FileHandle()>& open)
{
    const FileHandle h = open();
    if (h == kNoFile)
        return Held::Refused;
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Held held = Held::Exclusive;
    // Exclusive is tried first because it succeeds only when nobody holds a lock; a shared attempt
    // would succeed then too and hide the difference. If both fail, the holder is exclusive.
    // RealFlock keeps the armed fault out of the probe and the probe out of the call count, and
    // LOCK_NB keeps it from waiting.
    if (RealFlock(other, LOCK_EX | LOCK_NB) == 0)
        held = Held::Nothing;
    else if (RealFlock(other, LOCK_SH | LOCK_NB) == 0)
        held = Held::Shared;
    ::close(other);
    // Closed only after the probe, since closing gives up the lock being looked at.
    FileClose(h);
    return held;
}

TEST_F(FileLayer, ALockRefusedForAnotherReasonThanAHolderSparesOnlyFilesWeRead)
{
    const std::string clip = dir / "clip.tag";
    const std::function<FileHandle()> read = [&] { return FileOpenRead(path, Share::None); };
    const std::function<FileHandle()> write = [&] { return FileOpenReadWrite(path, Share::None); };
    const std::function<FileHandle()> create = [&] { return FileCreate(clip); };
    const struct {
        const char* name;
        FlockFault fault;
        Held read, write, create;
        // Bounds the retries: on NFS one exclusive try and one shared, after two signals a third
        // call that succeeds, and under endless signals a stop within 16.
        int maxCalls;  // flock calls of one open, at most
    } cases[] = {
        {"NFS: exclusive refused on a read-only descriptor", {EBADF, -1, true}, Held::Shared, Held::Refused,
            Held::Refused, 2},
        {"no locking on the file system", {ENOLCK, -1, false}, Held::Nothing, Held::Refused, Held::Refused, 1},
        {"a holder", {EWOULDBLOCK, -1, false}, Held::Refused, Held::Refused, Held::Refused, 1},
        {"EBADF on every lock", {EBADF, -1, false}, Held::Refused, Held::Refused, Held::Refused, 2},
        {"two signals", {EINTR, 2, false}, Held::Exclusive, Held::Exclusive, Held::Exclusive, 3},
        {"signals without end", {EINTR, -1, false}, Held::Refused, Held::Refused, Held::Refused, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const struct {
            const char* open;
            const std::string& file;
            const std::function<FileHandle()>& call;
            Held expected;
        } opens[] = {
            {"read", path, read, c.read}, {"read-write", path, write, c.write}, {"create", clip, create, c.create}};
        for (const auto& o : opens) {
            // A fresh copy for each open, because failures counts down and calls counts up while
            // it is in use.
            flockFault = c.fault;
            const Held held = HeldBy(o.file, o.call);
            // Read before the disarming below sets it back to 0.
            const int calls = flockFault.calls;
            flockFault = {};
            EXPECT_EQ(held, o.expected) << o.open;
            EXPECT_LE(calls, c.maxCalls) << o.open;
            // At least one call shows that the layer came through the replaced flock, so an
            // expected result cannot be due to a fault that was never met.
            EXPECT_GE(calls, 1) << o.open;
        }
    }
    EXPECT_EQ(test::FileSize(path), 5u) << "the recording is only read";
}

}  // namespace
