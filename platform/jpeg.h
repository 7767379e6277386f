#pragma once
// The JPEG picture as the canvas takes it: the one path from a slot's picture
// bytes to the pixels drawn, shared by the loader, the fuzz targets and the
// benchmark.

#include "core/jpeg.h"

#include <QImage>

namespace platform {

// Decodes `size` bytes into `image` as QImage::Format_RGB32 at the picture's
// full size. The image's buffer is reused when it already has that size and
// format and is not shared. Fatal errors give false (the image content is
// then unspecified); warnings are ignored, so a damaged or short stream is
// decoded as far as it goes.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, QImage& image);

// The next picture is decoded into a spare, so a failed decode leaves the
// shown picture whole and a good one costs no allocation: on success the
// spare becomes the shown picture and the old one the next spare. The decode
// is split over two threads where the machine has the cores.
class PictureSwap {
public:
    bool Decode(const std::uint8_t* data, std::size_t size, QImage& shown);
    const core::JpegDecoder& Decoder() const { return decoder_; }

private:
    QImage spare_;
    core::JpegDecoder decoder_;
};

// Draws `picture` stretched over the whole `canvas`. At the canvas's own size
// and format the canvas shares the picture's pixels instead of copying them.
void DrawStretched(QImage& canvas, const QImage& picture);

}  // namespace platform
