#include "platform/clock.h"

#include "platform/seam.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/timerfd.h>
#include <unistd.h>

using namespace core;

namespace platform {
namespace {

Seam<std::uint32_t()> tickSeam;
Seam<QDateTime()> nowSeam;
Seam<void(std::uint32_t, std::uint32_t)> waitSeam;

std::chrono::nanoseconds SinceBoot()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// Quits `loop` when the tick count reaches `deadline`. On the real clock
// a timerfd fires at the very tick boundary (a QTimer counts whole
// milliseconds from now, which would stretch a 2 ms wait towards 3).
class TickAlarm {
public:
    TickAlarm(std::uint32_t deadline, QEventLoop* loop)
    {
        if (!tickSeam) {
            fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            if (fd_ >= 0) {
                const auto now = SinceBoot();
                const auto nowTick = static_cast<std::uint32_t>(now / std::chrono::milliseconds(1));
                const auto boundary = now - now % std::chrono::milliseconds(1) +
                    std::chrono::milliseconds(static_cast<std::int32_t>(deadline - nowTick));
                itimerspec when {};
                when.it_value.tv_sec = static_cast<time_t>(boundary.count() / 1000000000);
                when.it_value.tv_nsec = static_cast<long>(boundary.count() % 1000000000);
                ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
                notifier_.emplace(fd_, QSocketNotifier::Read);
                QObject::connect(&*notifier_, &QSocketNotifier::activated, loop, &QEventLoop::quit);
                return;
            }
        }
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, loop, &QEventLoop::quit);
        timer_.start(std::max(0, static_cast<std::int32_t>(deadline - GetTickCount())));
    }
    ~TickAlarm()
    {
        notifier_.reset();
        if (fd_ >= 0)
            ::close(fd_);
    }
    TickAlarm(const TickAlarm&) = delete;
    TickAlarm& operator=(const TickAlarm&) = delete;

private:
    int fd_ = -1;
    std::optional<QSocketNotifier> notifier_;
    QTimer timer_;
};

}  // namespace

std::uint32_t GetTickCount()
{
    if (tickSeam)
        return tickSeam();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(SinceBoot()).count());
}

TickSource SetTickSource(TickSource source)
{
    return tickSeam.Replace(std::move(source));
}

QDateTime LocalNow()
{
    return nowSeam ? nowSeam() : QDateTime::currentDateTime();
}

LocalMinute ToLocalMinute(const QDateTime& local)
{
    const QDate date = local.date();
    const QTime time = local.time();
    return {date.year(), date.month(), date.day(), time.hour(), time.minute()};
}

NowSource SetNowSource(NowSource source)
{
    return nowSeam.Replace(std::move(source));
}

bool ProcessMessagesUntil(std::uint32_t start, std::uint32_t deadline)
{
    if (waitSeam) {
        waitSeam(start, deadline);
        return true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Sleep in a nested event loop that a timer ends, instead of polling:
    // events still run as they arrive, and the core idles in between.
    for (;;) {
        const std::uint32_t now = GetTickCount();
        if (now >= deadline || now < start)
            return true;
        QEventLoop loop;
        TickAlarm alarm(deadline, &loop);
        if (loop.exec() != 0)
            return false;  // the application is quitting: nothing more to wait for
    }
}

WaitHook SetWaitHook(WaitHook hook)
{
    return waitSeam.Replace(std::move(hook));
}

}  // namespace platform
