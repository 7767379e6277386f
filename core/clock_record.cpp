#include "core/clock_record.h"

namespace core {

ClockBytes ClockRecord(const LocalMinute& local)
{
    // (year + 48) mod 256 is year - 2000 for 2000..2255; kept non-negative for any year.
    const int year = ((local.year + 48) % 256 + 256) % 256;
    const auto byte = [](int value) { return static_cast<std::uint8_t>(value); };
    return {0x54, 0x3A, byte(year), byte(local.month), byte(local.day), byte(local.hour), byte(local.minute), 0x3A,
        0x54, 0x3B, 0x00};
}

}  // namespace core
