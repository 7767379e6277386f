#pragma once
// A FUSE file system, served from a thread of the test process, holding one
// file whose reads can be made to fail with EIO: those touching one byte
// range (a bad sector, or a reader that fails it a few times and then
// recovers), or every read and open (a medium gone bad). It can
// also stop answering (a card reader that hangs), and, when writable, take
// the creation, writes, renames and removal of files of any name in its root,
// refusing, as exFAT and many network drivers do, hard links and renames with
// flags (RENAME_NOREPLACE). Reads and writes bypass the page cache, so each
// one reaches the file system.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct fuse;

namespace test {

class FaultyMedium {
public:
    enum class Access { ReadOnly, Writable };
    // Requests the file system counts.
    enum class Request { Statfs, Open, Create, Write, Unlink, Close, Read };
    static constexpr std::size_t kRequestKinds = 7;

    // Mounts on an empty folder `mountPoint` a root holding `name` with
    // `bytes`, or holding nothing when `bytes` is nullopt. Check Mounted():
    // FUSE needs /dev/fuse and the right to mount.
    FaultyMedium(const std::string& mountPoint, const std::string& name, std::optional<std::vector<std::uint8_t>> bytes,
        Access access = Access::ReadOnly);
    // Every handle on the file must be closed first, or unmounting waits for it.
    // A block is released first, so a failed test can't hang here.
    ~FaultyMedium();
    FaultyMedium(const FaultyMedium&) = delete;
    FaultyMedium& operator=(const FaultyMedium&) = delete;

    bool Mounted() const { return fuse_ != nullptr; }
    std::string Path() const { return mountPoint_ + "/" + name_; }
    // Reads overlapping [begin, end) fail from now on; with `times`, only the
    // first that many of them, and then the range reads as ever.
    void FailRange(std::uint64_t begin, std::uint64_t end, int times = kAlways);
    static constexpr int kAlways = -1;
    void FailEverything() { failAll_ = true; }
    int FailedReads() const { return failedReads_; }

    // While blocked, statfs, open, create and read requests wait unanswered. The
    // loop serves one request at a time, so every request then waits: the
    // test must not touch the mount itself until it releases.
    void Block();
    // Only reads of the medium's own file that touch [begin, end) wait, until
    // Release: a card reader that hangs in the middle of a long read.
    void StallReads(std::uint64_t begin, std::uint64_t end);
    // Waits until a read waits in such a stall; false when `timeout` passed first.
    bool WaitForStall(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void Release();
    // How many of `request` arrived (a blocked one counts on arrival).
    int Requests(Request request) const { return counts_[static_cast<std::size_t>(request)]; }
    // The bytes all reads so far asked for.
    std::uint64_t BytesAsked() const { return bytesAsked_; }
    // Statfs, open and create: what a blocked medium holds.
    int Requests() const;
    // Waits until `count` of `request` have arrived; false when `timeout` passed first.
    bool WaitFor(Request request, int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The file's state, as the file system holds it (no request to the mount).
    bool FileExists() const;
    std::vector<std::uint8_t> Bytes() const;
    // The names in the root, sorted, as the file system holds them.
    std::vector<std::string> Names() const;

    // For the file system's callbacks.
    const std::string& Name() const { return name_; }
    bool Writable() const { return writable_; }
    // Reads of the medium's own file only.
    bool ReadFails(std::uint64_t offset, std::uint64_t size);
    bool OpenFails() const { return failAll_; }
    // Counts `request` and, for those a block holds, waits while blocked.
    void Arrive(Request request);
    // Counts a read and waits while blocked, or while a stall holds it.
    void ArriveRead(bool ownFile, std::uint64_t offset, std::uint64_t size);
    std::mutex& FileMutex() const { return fileMutex_; }
    // Under FileMutex(): the files by name, the medium's own among them while it exists.
    std::map<std::string, std::vector<std::uint8_t>>& Files() { return files_; }

private:
    std::string mountPoint_;
    std::string name_;
    bool writable_;
    mutable std::mutex fileMutex_;  // files_ is served from the loop's thread and read by the test's
    std::map<std::string, std::vector<std::uint8_t>> files_;
    std::atomic<std::uint64_t> failBegin_ {0}, failEnd_ {0};
    std::atomic<int> failTimes_ {kAlways};  // failures left in the range, or kAlways
    std::atomic<bool> failAll_ {false};
    std::atomic<int> failedReads_ {0};
    std::array<std::atomic<int>, kRequestKinds> counts_ {};
    std::atomic<std::uint64_t> bytesAsked_ {0};
    mutable std::mutex blockMutex_;
    mutable std::condition_variable changed_;  // a block released, or a request counted
    bool blocked_ = false;
    std::uint64_t stallBegin_ = 0, stallEnd_ = 0;  // under blockMutex_, as is stalled_
    int stalled_ = 0;
    ::fuse* fuse_ = nullptr;
    std::thread loop_;
};

}  // namespace test
