#include "stop.h"

#include "cli.h"
#include "core/files.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

// The part file's name and the commit step: a stop waits at most this long
// for a commit in flight, which then wins.
std::timed_mutex partMutex;
std::string partPath;  // under partMutex
constexpr auto kCommitWait = std::chrono::milliseconds(200);

sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&set, s);
    return set;
}

// Waits for `fd` to be readable for at most `ms` (-1: no limit); false on timeout.
bool WaitReadable(int fd, int ms)
{
    pollfd p {fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

}  // namespace

int RunStoppable(const std::function<int()>& work, std::ostream& err)
{
    // Blocked here, and so in the worker that inherits the mask: only the signalfd sees them.
    core::ClearStop();  // a new run; in a real process there is only one
    const sigset_t signals = StopSignalSet();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &signals, &old);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    const int doneFd = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || doneFd < 0) {
        // No way to wait for both: run it here, stopping only between units of work.
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (signalFd >= 0)
            ::close(signalFd);
        if (doneFd >= 0)
            ::close(doneFd);
        return work();
    }

    int code = kFailed;
    std::thread worker([&] {
        try {
            code = work();
        } catch (const std::exception& e) {
            // Running out of memory, say: one line and a failure code, as on the calling thread.
            err << "tavro: " << e.what() << '\n';
            code = kFailed;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(doneFd, &one, sizeof one);
    });

    pollfd waits[2] = {{doneFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    for (;;) {
        const int rc = ::poll(waits, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || (waits[0].revents & POLLIN) || !(waits[1].revents & POLLIN))
            break;
        signalfd_siginfo info {};
        if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        core::RequestStop();
        std::string removed;
        if (std::unique_lock lock(partMutex, kCommitWait); lock.owns_lock() && !partPath.empty()) {
            ::unlink(partPath.c_str());
            removed.swap(partPath);
        }
        if (WaitReadable(doneFd, kStopGraceMs))
            break;
        // The work is stuck, in all likelihood in a read the file system never answers.
        err << "tavro: stopped" << (removed.empty() ? std::string() : "; removed " + removed)
            << " (a read of the recording has not returned)\n"
            << std::flush;
        std::cout << std::flush;
        ::_exit(kFailed);
    }
    worker.join();
    ::close(signalFd);
    ::close(doneFd);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return code;
}

PartFile::~PartFile()
{
    Remove();
}

void PartFile::Set(const std::string& path)
{
    const std::lock_guard lock(partMutex);
    path_ = partPath = path;
}

bool PartFile::Commit(const std::function<bool()>& rename)
{
    const std::lock_guard lock(partMutex);
    if (core::StopRequested() || partPath.empty())
        return false;
    if (!rename())
        return false;
    partPath.clear();
    path_.clear();
    return true;
}

void PartFile::Remove()
{
    const std::lock_guard lock(partMutex);
    if (!path_.empty() && partPath == path_)
        ::unlink(path_.c_str());
    partPath.clear();
    path_.clear();
}

void PartFile::Keep()
{
    const std::lock_guard lock(partMutex);
    partPath.clear();
    path_.clear();
}

}  // namespace cli
