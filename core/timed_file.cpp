#include "core/timed_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

// The limits are read on the calling thread only, but tests set them from theirs.
std::atomic<std::int64_t> limitMs {FileTimeLimits {}.limit.count()};
std::atomic<std::int64_t> slowAfterMs {FileTimeLimits {}.slowAfter.count()};

// A read from the page cache takes microseconds: spent spinning, the wait
// costs no sleep and wake-up of the calling thread.
constexpr auto kSpinFor = std::chrono::microseconds(100);

struct Job {
    enum class Kind { Open, OpenInFolder, Size, Read, Close };
    Kind kind = Kind::Read;
    std::string path;  // Open; OpenInFolder: the folder, then the file opened
    std::string name;  // OpenInFolder
    Share share = Share::None;  // Open
    FileHandle handle = kNoFile;  // Size, Read, Close; the result of Open
    std::size_t count = 0;  // Read
    std::int64_t offset = 0;  // Read
    std::int64_t result = -1;
    std::string stuckOn;  // set once abandoned: the file the stuck call holds
};

// The files that calls given up on still hold, with their locks, and the
// files our handles name. Opening a held one again could only wait for the
// same medium, and then meet the stuck call's lock: it fails at once.
class StuckFiles {
public:
    void Opened(FileHandle h, const std::string& path)
    {
        const std::lock_guard lock(mutex_);
        paths_[h] = path;
    }
    void Closed(FileHandle h)
    {
        const std::lock_guard lock(mutex_);
        paths_.erase(h);
    }
    // The handle, or the open that makes one, is given up on: returns the
    // file it holds, now counted as held.
    std::string GivenUp(const Job& job)
    {
        const std::lock_guard lock(mutex_);
        std::string path = job.kind == Job::Kind::Open ? job.path : std::string();
        if (const auto it = paths_.find(job.handle); job.kind != Job::Kind::Open && it != paths_.end()) {
            path = it->second;
            paths_.erase(it);
        }
        if (!path.empty())
            ++held_[path];
        return path;
    }
    void Returned(const std::string& path)
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = held_.find(path); it != held_.end() && --it->second == 0)
            held_.erase(it);
    }
    bool Held(const std::string& path)
    {
        const std::lock_guard lock(mutex_);
        return held_.contains(path);
    }

private:
    std::mutex mutex_;  // stuck threads report from theirs
    std::map<FileHandle, std::string> paths_;
    std::map<std::string, int> held_;
};

StuckFiles stuckFiles;

// A thread that runs one job at a time, kept between jobs. Once abandoned
// with a job stuck in the kernel it is never used again: it closes the job's
// handle when the call returns and ends, and the next job gets a new helper.
class Helper {
public:
    // Reads go through this buffer, so a read that ends after its caller gave
    // up can't write into the caller's memory.
    static constexpr std::size_t kBufferSize = 1 << 16;

    static std::shared_ptr<Helper> Start()
    {
        auto helper = std::make_shared<Helper>();
        // The thread holds the helper alive for as long as it runs.
        std::thread([helper] { helper->Run(); }).detach();
        return helper;
    }

    // The job to fill in for Do; it lives as long as the helper, so a stuck
    // call outlives its caller's interest safely.
    Job& NextJob(Job::Kind kind)
    {
        job_.kind = kind;
        job_.handle = kNoFile;
        job_.result = -1;
        return job_;
    }

    // Runs the job filled in; false when it did not end within the limit,
    // and then this helper is abandoned with it.
    bool Do(SlowFileSignal slow)
    {
        const Clock::time_point start = Clock::now();
        {
            const std::lock_guard lock(mutex_);
            pending_.store(true, std::memory_order_relaxed);
        }
        wake_.notify_one();

        const Clock::time_point spinUntil = start + kSpinFor;
        while (pending_.load(std::memory_order_acquire) && Clock::now() < spinUntil) { }
        if (!pending_.load(std::memory_order_acquire))
            return true;

        const auto idle = [this] { return !pending_.load(std::memory_order_relaxed); };
        std::unique_lock lock(mutex_);
        const Clock::time_point deadline = start + std::chrono::milliseconds(limitMs.load());
        const Clock::time_point slowAt = start + std::chrono::milliseconds(slowAfterMs.load());
        bool ended = done_.wait_until(lock, std::min(slowAt, deadline), idle);
        const bool told = !ended && slow != nullptr && slowAt < deadline;
        if (told) {
            lock.unlock();
            slow(true);
            lock.lock();
        }
        if (!ended)
            ended = done_.wait_until(lock, deadline, idle);
        if (!ended) {
            job_.stuckOn = stuckFiles.GivenUp(job_);
            abandoned_ = true;
        }
        lock.unlock();
        if (told)
            slow(false);
        return ended;
    }

    void Quit()
    {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
    }

    std::uint8_t* Buffer() { return buffer_.data(); }

private:
    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_.load(std::memory_order_relaxed) || quit_; });
            if (quit_)
                return;
            Job& job = job_;
            lock.unlock();
            Execute(job);
            lock.lock();
            if (abandoned_) {
                lock.unlock();
                // The caller has forgotten the job, and its handle with it.
                FileClose(job.kind == Job::Kind::Close ? kNoFile : job.handle);
                stuckFiles.Returned(job.stuckOn);
                return;
            }
            pending_.store(false, std::memory_order_release);
            done_.notify_one();
        }
    }

    void Execute(Job& job)
    {
        switch (job.kind) {
        case Job::Kind::Open:
            job.handle = FileOpenRead(job.path, job.share);
            break;
        case Job::Kind::OpenInFolder:
            job.path += NameInFolder(job.path, job.name);
            job.handle = FileOpenRead(job.path, job.share);
            break;
        case Job::Kind::Size:
            job.result = FileSize(job.handle);
            break;
        case Job::Kind::Read:
            job.result = FileReadAt(job.handle, buffer_.data(), job.count, job.offset);
            break;
        case Job::Kind::Close:
            FileClose(job.handle);
            break;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    // Set and cleared under the mutex, so a sleeper never misses the change;
    // read without it while spinning.
    std::atomic<bool> pending_ {false};
    bool quit_ = false, abandoned_ = false;
    Job job_;
    std::array<std::uint8_t, kBufferSize> buffer_ {};
};

// The helper in use; an abandoned one is replaced at the next job.
struct CurrentHelper {
    std::shared_ptr<Helper> helper;
    ~CurrentHelper()
    {
        if (helper)
            helper->Quit();
    }
} current;

Helper& Free()
{
    if (!current.helper)
        current.helper = Helper::Start();
    return *current.helper;
}

// Runs the job filled in on the free helper; false past the limit, when the
// stuck thread keeps the helper and its job alive until the call returns.
bool Run(SlowFileSignal slow)
{
    if (current.helper->Do(slow))
        return true;
    current.helper.reset();
    return false;
}

}  // namespace

FileTimeLimits SetFileTimeLimits(FileTimeLimits limits)
{
    const FileTimeLimits previous {std::chrono::milliseconds(limitMs.exchange(limits.limit.count())),
        std::chrono::milliseconds(slowAfterMs.exchange(limits.slowAfter.count()))};
    return previous;
}

bool HeldByStuckCall(const std::string& path)
{
    return stuckFiles.Held(path);
}

FileHandle OpenReadWithinLimit(const std::string& path, Share share, SlowFileSignal slow)
{
    if (stuckFiles.Held(path)) {
        errno = EWOULDBLOCK;
        return kNoFile;
    }
    Job& job = Free().NextJob(Job::Kind::Open);
    job.path = path;
    job.share = share;
    if (!Run(slow) || job.handle == kNoFile)
        return kNoFile;
    stuckFiles.Opened(job.handle, path);
    return job.handle;
}

FileHandle OpenInFolderWithinLimit(
    const std::string& folder, const std::string& name, Share share, SlowFileSignal slow, std::string& path)
{
    Job& job = Free().NextJob(Job::Kind::OpenInFolder);
    job.path = folder;
    job.name = name;
    job.share = share;
    if (!Run(slow))
        return kNoFile;
    path = job.path;
    if (job.handle != kNoFile)
        stuckFiles.Opened(job.handle, path);
    return job.handle;
}

std::int64_t SizeWithinLimit(FileHandle& h, SlowFileSignal slow)
{
    Job& job = Free().NextJob(Job::Kind::Size);
    job.handle = h;
    if (Run(slow))
        return job.result;
    h = kNoFile;
    return -1;
}

std::int64_t ReadWithinLimit(FileHandle& h, void* buffer, std::size_t count, std::int64_t offset, SlowFileSignal slow)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        Helper& helper = Free();
        Job& job = helper.NextJob(Job::Kind::Read);
        job.handle = h;
        job.count = std::min(count - done, Helper::kBufferSize);
        job.offset = offset + static_cast<std::int64_t>(done);
        if (!Run(slow)) {
            h = kNoFile;
            return -1;
        }
        if (job.result < 0)
            return -1;
        std::memcpy(bytes + done, helper.Buffer(), static_cast<std::size_t>(job.result));
        done += static_cast<std::size_t>(job.result);
        if (static_cast<std::size_t>(job.result) < job.count)
            break;  // the end of the file
    }
    return static_cast<std::int64_t>(done);
}

void CloseWithinLimit(FileHandle& h, SlowFileSignal slow)
{
    if (h == kNoFile)
        return;
    Job& job = Free().NextJob(Job::Kind::Close);
    job.handle = std::exchange(h, kNoFile);
    const FileHandle closed = job.handle;
    // A close given up on still holds the file until it returns.
    if (Run(slow))
        stuckFiles.Closed(closed);
}

}  // namespace core
