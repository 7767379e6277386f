#pragma once
// The on-disk layouts of a recording: fixed 64 KiB slots, each a 512-byte
// header area and a JPEG picture, and the INDEX.CFG record beside it.
// All numbers are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

inline constexpr std::uint32_t kSlotSize = 65536;
inline constexpr std::uint32_t kHeaderAreaSize = 512;
inline constexpr std::uint32_t kDataAreaSize = kSlotSize - kHeaderAreaSize;
inline constexpr std::uint32_t kFrameHeaderSize = 24;
inline constexpr std::uint16_t FrameMagic = 0xFBFF;  // bytes FF FB in file order
inline constexpr std::uint32_t kMaxSlots = 65535;  // sizes are 32-bit on the device

struct FrameHeader {
    std::uint16_t Magic = 0;
    std::int32_t FrameNumber = 0;
    std::uint32_t PictureLength = 0;
    std::uint8_t Year = 0;  // from 2000
    std::uint8_t Month = 0;
    std::uint8_t Day = 0;
    std::uint8_t Hour = 0;
    std::uint8_t Minute = 0;
    std::uint8_t Second = 0;
};

FrameHeader ParseFrameHeader(const std::uint8_t* bytes);
// The magic value and a picture length the device can have written.
bool IsFrame(const FrameHeader& header);
// Whether `length` bytes of a picture begin with JPEG's start-of-image marker.
bool StartsWithPictureStart(const std::uint8_t* picture, std::size_t length);

// Value / 10, then value mod 10, each in decimal: 7 gives "07", 123 gives "123".
std::string TwoDigits(std::uint8_t value);
std::string FrameNumberText(const FrameHeader& header);  // Label1
std::string DateText(const FrameHeader& header);  // "2009/12/31"
std::string TimeText(const FrameHeader& header);  // "15:30:05"
std::string CaptureStem(const FrameHeader& header);  // "091231_153005_"

inline constexpr const char* kNoDate = "----/--/--";
inline constexpr const char* kNoTime = "--:--:--";

// The first 64 bytes of INDEX.CFG: sixteen 32-bit words. A short file only
// replaces the bytes it holds, so the record is kept as bytes.
struct IndexRecord {
    std::array<std::uint8_t, 64> bytes {};

    std::uint32_t Word(int i) const;
    void SetWord(int i, std::uint32_t value);
    std::int32_t LastFrame() const { return static_cast<std::int32_t>(Word(8)); }
};
inline constexpr int kTotalWord = 10;

// Whole slots in a file of `size` bytes; 4 GiB or more counts as 65535.
std::uint32_t TotalFromSize(std::uint64_t size);

}  // namespace core
