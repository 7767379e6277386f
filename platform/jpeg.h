#pragma once
// The JPEG picture as the canvas takes it.

#include "core/jpeg.h"

#include <QImage>

namespace platform {

// Decodes `size` bytes into `image` as QImage::Format_RGB32 at the picture's
// full size. The image's buffer is reused when it already has that size and
// format and is not shared. Fatal errors give false (the image content is
// then unspecified); warnings are ignored, so a damaged or short stream is
// decoded as far as it goes.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, QImage& image);

}  // namespace platform
