#pragma once
// The clock file the device reads from its card's root to set its clock.

#include <array>
#include <cstdint>

namespace core {

inline constexpr const char* kClockFileName = "timesync.bin";
using ClockBytes = std::array<std::uint8_t, 11>;

// A local date and time to the minute, as the computer's clock gives it.
struct LocalMinute {
    int year = 2000;
    int month = 1;  // 1 to 12
    int day = 1;  // 1 to 31
    int hour = 0;  // 0 to 23
    int minute = 0;  // 0 to 59
};

// The record for a local time, to the minute: the device has no field for
// seconds, and years count from 2000 in one byte, wrapping after 2255.
ClockBytes ClockRecord(const LocalMinute& local);

}  // namespace core
