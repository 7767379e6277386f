// Makes recordings, slots and pictures for tests and demos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recmaker {

using Bytes = std::vector<std::uint8_t>;

// The player's layout sizes, repeated on purpose: recordings made from these
// check the player's own constants independently.
constexpr std::size_t kSlotSize = 65536, kHeaderSize = 512, kDataSize = 65024;
constexpr std::size_t kFrameHeaderSize = 24;
constexpr std::size_t kIndexSize = 64;
constexpr int kSampleWidth = 640, kSampleHeight = 480;

// Baseline (or progressive) 4:2:0 JFIF JPEG showing a seed-dependent pattern with
// `seed` drawn in big digits. quality is clamped to 1..100. Throws std::invalid_argument
// for non-positive or oversized dimensions, std::runtime_error if libjpeg fails.
Bytes EncodePicture(int width, int height, std::uint32_t seed, int quality = 85, bool progressive = false);

// Baseline 4:2:0 JPEG of `width` x `height` RGB pixels (3 bytes each, row-major);
// throws as EncodePicture does, and std::invalid_argument when `rgb` is not that size.
Bytes EncodeRgb(int width, int height, const Bytes& rgb, int quality = 85);

// 640x480 picture whose size is as near targetBytes as the quality steps allow,
// never above kDataSize. Targets outside what the pattern can reach give the
// nearest reachable size.
Bytes EncodePictureNear(std::size_t targetBytes, std::uint32_t seed);

// A baseline picture whose entropy-coded data is written symbol by symbol
// with Huffman tables of its own, not an encoder's: in each table the value
// sizes 0-15 get the code lengths 1-16, rotated by `rotation` (0-15), so the
// sixteen rotations give every pairing of code length and value size, DC and
// AC. Values take up to 15 bits, past anything an encoder writes at 8 bits,
// which libjpeg still decodes. Random content from `seed`. Throws
// std::invalid_argument for a layout it does not write.
struct OwnTablesPicture {
    int width = 64, height = 48;
    int components = 3;  // 1 (grey) or 3 (YCbCr)
    int lumaH = 2, lumaV = 2;  // the luma's sampling; chroma is 1 x 1, grey 1 x 1 only
    int restartInterval = 0;  // in units of the data; 0 for none
    int rotation = 0;
    std::uint32_t seed = 1;
};
Bytes EncodeWithOwnTables(const OwnTablesPicture& picture);

struct SlotFields {
    std::uint16_t magic = 0xFBFF;
    std::int32_t frameNumber = 0;
    std::optional<std::uint32_t> pictureLength;  // unset: the picture's real size
    std::uint8_t year = 9, month = 12, day = 31, hour = 15, minute = 30, second = 5;
};

// Byte used for every filler position (uninterpreted header bytes, trailing
// pieces); never zero, so filler is easy to tell from padding.
std::uint8_t FillerByte(std::size_t offset);

// One kSlotSize slot: frame header, filler up to kHeaderSize, the picture cut to
// kDataSize bytes, zero padding.
Bytes MakeSlot(const SlotFields& fields, const Bytes& picture);

// Drops a leading FF D8; other input is returned unchanged.
Bytes WithoutStartOfImage(const Bytes& jpeg);
// First `keep` bytes (all of them if keep is larger).
Bytes CutShort(const Bytes& jpeg, std::size_t keep);

// Each throws std::runtime_error naming the path and the system error.
void WriteFile(const std::string& path, const Bytes& bytes);
// Slots must each be kSlotSize bytes (std::invalid_argument otherwise);
// trailingBytes of filler follow them as a partial slot.
void WriteRecording(const std::string& path, const std::vector<Bytes>& slots, std::size_t trailingBytes = 0);
// dir + "/INDEX.CFG": sixteen LE u32 words, word 8 = lastFrame, word 10 = word10.
void WriteIndex(const std::string& dir, std::uint32_t lastFrame, std::uint32_t word10 = 0);

// `frames` valid 640x480 slots numbered from 0, starting 2009-12-31 15:30:00 and one
// second apart, plus INDEX.CFG (LastFrame = frames - 1) in the same folder.
// frames must be at least 1 (std::invalid_argument otherwise).
void WriteSampleRecording(const std::string& path, std::uint32_t frames, std::size_t pictureBytes = 50000);

}  // namespace recmaker
