// libFuzzer target: the bytes of a recording from one slot on, taken the way
// the frame loader takes them, down to the picture drawn on the canvas.

#include "core/format.h"
#include "platform/jpeg.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

using namespace core;

namespace {

// As in the loader: the shown picture and the spare it decodes into are
// kept across frames, so buffer reuse at changing sizes is exercised too.
QImage shown;
QImage spare;
QImage canvas(640, 480, QImage::Format_RGB32);

void DrawStretched(const QImage& picture)
{
    if (picture.size() == canvas.size() && picture.format() == canvas.format()) {
        canvas = picture;
    } else {
        QPainter painter(&canvas);
        painter.drawImage(QRect(QPoint(0, 0), canvas.size()), picture);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A read past the end of the file leaves the rest of the buffer as it was;
    // zeros stand in for it here.
    std::uint8_t headerArea[kHeaderAreaSize] = {};
    std::memcpy(headerArea, data, std::min<std::size_t>(size, kHeaderAreaSize));
    const FrameHeader header = ParseFrameHeader(headerArea);
    const std::string texts = FrameNumberText(header) + DateText(header) + TimeText(header) + CaptureStem(header);
    if (texts.size() > 64)
        __builtin_trap();  // each field is at most three digits
    if (!IsFrame(header))
        return 0;

    // Exactly the picture's length, so the sanitizer sees any read past it.
    std::vector<std::uint8_t> picture(header.PictureLength, 0);
    if (size > kHeaderAreaSize)
        std::memcpy(
            picture.data(), data + kHeaderAreaSize, std::min<std::size_t>(size - kHeaderAreaSize, picture.size()));
    if (platform::DecodeJpeg(picture.data(), picture.size(), spare)) {
        if (spare.isNull() || spare.format() != QImage::Format_RGB32)
            __builtin_trap();
        std::swap(shown, spare);
        DrawStretched(shown);
    }
    return 0;
}
