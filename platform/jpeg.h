#pragma once
// The JPEG picture: libjpeg's decompressor, hardened for what a damaged or
// hostile card can hold.

#include <QImage>
#include <cstddef>
#include <cstdint>

namespace platform {

// Pictures beyond these bounds are refused right after the header, before any
// memory is committed: a 64 KiB slot can claim 65500 x 65500 pixels.
inline constexpr int kMaxJpegSide = 8192;
inline constexpr std::int64_t kMaxJpegPixels = 4096LL * 4096;
// A progressive stream may not spend more scans than this.
inline constexpr int kMaxJpegScans = 100;
// Each scan walks every block again, 10 to 20 ms at 4096 x 4096, where 90
// tiny scans cost 2 s. So a big picture gets fewer scans: 10 at full size
// (libjpeg's own progression for colour), keeping any stream well under 0.3 s.
inline constexpr std::int64_t kMaxJpegScanPixels = 10 * kMaxJpegPixels;
// libjpeg's own working memory; beyond it decoding fails instead of swapping.
inline constexpr long kMaxJpegMemory = 256L * 1024 * 1024;

// Decodes `size` bytes into `image` as QImage::Format_RGB32 at the picture's
// full size. The image's buffer is reused when it already has that size and
// format and is not shared. Fatal errors give false (the image content is
// then unspecified); warnings are ignored, so a damaged or short stream is
// decoded as far as it goes.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, QImage& image);

}  // namespace platform
