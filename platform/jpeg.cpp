/*
 * Connects the core JPEG decoder to QImage. The decoder is given PrepareImage as a callback, which
 * provides a pixel buffer once width and height are known. DecodeJpeg targets the caller's image,
 * PictureSwap a spare that it exchanges on success, and DrawStretched puts a picture on a canvas.
 */
#include "platform/jpeg.h"

#include <QPainter>
#include <utility>

using namespace core;

namespace platform {
namespace {

std::uint8_t* PrepareImage(void* context, int width, int height, std::size_t* stride)
{
    auto& image = *static_cast<QImage*>(context);
    if (image.width() != width || image.height() != height || image.format() != QImage::Format_RGB32)
        image = QImage(width, height, QImage::Format_RGB32);
    // QImage is null when the size is invalid or memory runs out; the null pointer passes that on
    // to the decoder.
    if (image.isNull())
        return nullptr;
    *stride = static_cast<std::size_t>(image.bytesPerLine());
    return image.bits();  // detaches a shared image, so others never see it change
}

}  // namespace

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, QImage& image)
{
    return DecodeJpegInto(data, size, PrepareImage, &image);
}

bool PictureSwap::Decode(const std::uint8_t* data, std::size_t size, QImage& shown)
{
    if (!decoder_.DecodeInto(data, size, PrepareImage, &spare_))
        return false;
    // Exchanges the image handles, so no pixels are copied.
    std::swap(shown, spare_);
    return true;
}

void DrawStretched(QImage& canvas, const QImage& picture)
{
    if (picture.size() == canvas.size() && picture.format() == canvas.format()) {
        canvas = picture;
    } else {
        QPainter painter(&canvas);
        painter.drawImage(QRect(QPoint(0, 0), canvas.size()), picture);
    }
}

}  // namespace platform
