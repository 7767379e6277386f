#pragma once
// A FUSE file system, served from a thread of the test process, holding one
// read-only file whose reads can be made to fail with EIO: those touching one
// byte range (a bad sector), or every read and open (a medium gone bad).
// Reads bypass the page cache, so each one reaches the file system.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct fuse;

namespace test {

class FaultyMedium {
public:
    // Mounts an empty folder `mountPoint` holding `name`. Check Mounted():
    // FUSE needs /dev/fuse and the right to mount.
    FaultyMedium(const std::string& mountPoint, const std::string& name, std::vector<std::uint8_t> bytes);
    // Every handle on the file must be closed first, or unmounting waits for it.
    ~FaultyMedium();
    FaultyMedium(const FaultyMedium&) = delete;
    FaultyMedium& operator=(const FaultyMedium&) = delete;

    bool Mounted() const { return fuse_ != nullptr; }
    std::string Path() const { return mountPoint_ + "/" + name_; }
    // Reads overlapping [begin, end) fail from now on.
    void FailRange(std::uint64_t begin, std::uint64_t end);
    void FailEverything() { failAll_ = true; }
    int FailedReads() const { return failedReads_; }

    // For the file system's callbacks.
    const std::string& Name() const { return name_; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    bool ReadFails(std::uint64_t offset, std::uint64_t size);
    bool OpenFails() const { return failAll_; }

private:
    std::string mountPoint_;
    std::string name_;
    std::vector<std::uint8_t> bytes_;
    std::atomic<std::uint64_t> failBegin_ {0}, failEnd_ {0};
    std::atomic<bool> failAll_ {false};
    std::atomic<int> failedReads_ {0};
    ::fuse* fuse_ = nullptr;
    std::thread loop_;
};

}  // namespace test
