#pragma once
// The clock file the device reads from its card's root to set its clock.

#include <QDateTime>
#include <array>
#include <cstdint>

inline constexpr const char* kClockFileName = "timesync.bin";
using ClockBytes = std::array<std::uint8_t, 11>;

// The record for a local time, to the minute: the device has no field for
// seconds, and years count from 2000 in one byte, wrapping after 2255.
ClockBytes ClockRecord(const QDateTime& local);
