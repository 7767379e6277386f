#pragma once
// Time as the program sees it: a wrapping millisecond tick count, the local
// date and time, and the wait between played frames. Each is a seam that
// tests replace to drive time without waiting.

#include "core/clock_record.h"

#include <QDateTime>
#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t GetTickCount();
using TickSource = std::function<std::uint32_t()>;
TickSource SetTickSource(TickSource source);  // empty restores the real clock

QDateTime LocalNow();
// The fields of `local` that a clock record keeps.
core::LocalMinute ToLocalMinute(const QDateTime& local);
using NowSource = std::function<QDateTime()>;
NowSource SetNowSource(NowSource source);

// Processes events as they arrive until the tick count reaches `deadline` (or
// wraps below `start`), sleeping in between; returns at once once that is so.
// Always processes the waiting events at least once. False when the
// application is quitting, so callers waiting in a loop can stop.
bool ProcessMessagesUntil(std::uint32_t start, std::uint32_t deadline);
using WaitHook = std::function<void(std::uint32_t start, std::uint32_t deadline)>;
WaitHook SetWaitHook(WaitHook hook);  // tests: replaces the whole wait

}  // namespace platform
