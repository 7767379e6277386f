#include "platform/jpeg.h"

using namespace core;

namespace platform {
namespace {

std::uint8_t* PrepareImage(void* context, int width, int height, std::size_t* stride)
{
    auto& image = *static_cast<QImage*>(context);
    if (image.width() != width || image.height() != height || image.format() != QImage::Format_RGB32)
        image = QImage(width, height, QImage::Format_RGB32);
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

}  // namespace platform
