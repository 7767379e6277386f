#include "platform/clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <utility>

namespace platform {
namespace {

TickSource& Ticks()
{
    static TickSource source;
    return source;
}

NowSource& Now()
{
    static NowSource source;
    return source;
}

WaitHook& Wait()
{
    static WaitHook hook;
    return hook;
}

}  // namespace

std::uint32_t GetTickCount()
{
    if (Ticks())
        return Ticks()();
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

TickSource SetTickSource(TickSource source) { return std::exchange(Ticks(), std::move(source)); }

QDateTime LocalNow() { return Now() ? Now()() : QDateTime::currentDateTime(); }

NowSource SetNowSource(NowSource source) { return std::exchange(Now(), std::move(source)); }

void ProcessMessagesUntil(std::uint32_t start, std::uint32_t deadline)
{
    if (Wait()) {
        Wait()(start, deadline);
        return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Sleep in a nested event loop that a precise timer ends, instead of
    // polling: events still run as they arrive, and the core idles between.
    for (;;) {
        const std::uint32_t now = GetTickCount();
        if (now >= deadline || now < start)
            return;
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(deadline - now));
        if (loop.exec() != 0)
            return;  // the application is quitting: nothing more to wait for
    }
}

WaitHook SetWaitHook(WaitHook hook) { return std::exchange(Wait(), std::move(hook)); }

}  // namespace platform
