#include "core/files.h"
#include "support.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

class FileLayer : public ::testing::Test {
protected:
    void SetUp() override { recmaker::WriteFile(path, {1, 2, 3, 4, 5}); }
    test::TempDir dir;
    std::string path = dir / "rec.bin";
};

TEST_F(FileLayer, UnsharedHandlesExcludeEveryOtherHandle)
{
    const FileHandle held = FileOpenRead(path, Share::None);
    ASSERT_NE(held, kNoFile);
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
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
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
    EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 5);
    EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(FileSeek(h, 5LL << 32, SeekFrom::Begin), 5LL << 32);
    FileClose(h);
    EXPECT_EQ(FileRead(kNoFile, buffer, 1), -1);
}

TEST_F(FileLayer, ExistsMeansARegularFile)
{
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(dir.path()));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_EQ(FileOpenRead(dir.path(), Share::None), kNoFile);
}

TEST_F(FileLayer, ANewFileNeverReplacesOneAndIsWholeOrAbsent)
{
    const std::string target = dir / "copy.jpg";
    const recmaker::Bytes bytes {1, 2, 3, 4, 5};
    EXPECT_TRUE(WriteNewFile(target, bytes.data(), bytes.size()));
    EXPECT_EQ(test::ReadBytes(target), bytes);
    recmaker::WriteFile(target, {9});
    EXPECT_FALSE(WriteNewFile(target, bytes.data(), bytes.size()));
    EXPECT_EQ(test::ReadBytes(target), recmaker::Bytes {9});
    // A dangling link is a name taken too: nothing is written where it points.
    std::filesystem::create_symlink(dir / "elsewhere.jpg", dir / "link.jpg");
    EXPECT_FALSE(WriteNewFile(dir / "link.jpg", bytes.data(), bytes.size()));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.jpg"));
}

}  // namespace
