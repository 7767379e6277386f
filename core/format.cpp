/*
 * Turns raw slot and index bytes into numbers and display text: ParseFrameHeader fills a
 * FrameHeader without judging it, IsFrame then tests it, and the text functions format its fields
 * unchecked.
 */
#include "core/format.h"

namespace core {

namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, 0x80 or more shifted by 24 would
    // reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// Reads up to bytes[19] with no length check, so the caller must supply at least 20 bytes.
FrameHeader ParseFrameHeader(const std::uint8_t* bytes)
{
    FrameHeader h;
    h.Magic = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    h.FrameNumber = static_cast<std::int32_t>(Le32(bytes + 4));
    h.PictureLength = Le32(bytes + 8);
    h.Year = bytes[13];
    h.Month = bytes[14];
    h.Day = bytes[15];
    h.Hour = bytes[17];
    h.Minute = bytes[18];
    h.Second = bytes[19];
    return h;
}

bool IsFrame(const FrameHeader& header)
{
    // Both bounds are exclusive: 4096 fails, 4097 passes.
    return header.Magic == FrameMagic && header.PictureLength > 4096 && header.PictureLength < 65536;
}

bool StartsWithPictureStart(const std::uint8_t* picture, std::size_t length)
{
    // The length test comes first, so a shorter buffer is never read.
    return length >= 2 && picture[0] == 0xFF && picture[1] == 0xD8;
}

std::string TwoDigits(std::uint8_t value)
{
    return std::to_string(value / 10) + std::to_string(value % 10);
}

std::string FrameNumberText(const FrameHeader& header)
{
    return std::to_string(header.FrameNumber);
}

std::string DateText(const FrameHeader& header)
{
    return "20" + TwoDigits(header.Year) + "/" + TwoDigits(header.Month) + "/" + TwoDigits(header.Day);
}

std::string TimeText(const FrameHeader& header)
{
    return TwoDigits(header.Hour) + ":" + TwoDigits(header.Minute) + ":" + TwoDigits(header.Second);
}

std::string CaptureStem(const FrameHeader& header)
{
    return TwoDigits(header.Year) + TwoDigits(header.Month) + TwoDigits(header.Day) + "_" + TwoDigits(header.Hour) +
        TwoDigits(header.Minute) + TwoDigits(header.Second) + "_";
}

std::uint32_t IndexRecord::Word(int i) const
{
    // `i` is unchecked and must be 0 to 15; word 10 starts at byte 40.
    return Le32(bytes.data() + 4 * static_cast<std::size_t>(i));
}

void IndexRecord::SetWord(int i, std::uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        bytes[4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(b)] =
            static_cast<std::uint8_t>(value >> (8 * b));
}

std::uint32_t TotalFromSize(std::uint64_t size)
{
    // Exactly 4 GiB would divide to 65536, one above the cap.
    if (size >= (std::uint64_t {1} << 32))
        return kMaxSlots;
    return static_cast<std::uint32_t>(size / kSlotSize);
}

}  // namespace core
