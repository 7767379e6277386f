// libFuzzer target: the bytes of a recording from one slot on, taken the way
// the frame loader takes them, through the loader's own decoding and drawing
// pieces down to the picture drawn on the canvas, and the split decode checked
// against a decode on one thread; then the motion scan's decode of the slot,
// its own walk of the entropy-coded data checked against libjpeg's.

#include "core/format.h"
#include "core/jpeg.h"
#include "core/scan.h"
#include "platform/jpeg.h"

#include <QImage>
#include <algorithm>
#include <cstring>
#include <vector>

using namespace core;

namespace {

// As in the loader: the shown picture and the spare it decodes into are kept
// across inputs, so buffer reuse at changing sizes is exercised too.
QImage shown;
platform::PictureSwap pictures;
QImage canvas(640, 480, QImage::Format_RGB32);
QImage whole;  // the same bytes decoded on one thread
std::vector<std::uint8_t> eighth;  // the motion scan's scratch, kept across inputs as the scan keeps it

// The eighth-scale rows of one path, to compare the paths.
struct Eighth {
    std::vector<std::uint8_t> rows;
    int width = 0, height = 0;
    bool ok = false;
    bool operator==(const Eighth&) const = default;
};
std::uint8_t* IntoEighth(void* context, int width, int height, std::size_t* stride)
{
    auto& e = *static_cast<Eighth*>(context);
    *stride = static_cast<std::size_t>(width);
    e.rows.assign(*stride * static_cast<std::size_t>(height), 0xA5);
    return e.rows.data();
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

    // Exactly the bytes the slot holds, so the sanitizer sees any read past them.
    const std::size_t available = size > kHeaderAreaSize ? size - kHeaderAreaSize : 0;
    std::vector<std::uint8_t> picture(data + std::min(size, std::size_t {kHeaderAreaSize}),
        data + std::min(size, std::size_t {kHeaderAreaSize} + std::min<std::size_t>(available, header.PictureLength)));
    const bool decoded = pictures.Decode(picture.data(), picture.size(), shown);
    // The loader's decode is split over two threads; it must give what one
    // thread gives, byte for byte, whatever the bytes.
    if (platform::DecodeJpeg(picture.data(), picture.size(), whole) != decoded)
        __builtin_trap();
    // The motion scan's eighth-scale luma decode of the same bytes.
    LumaGrid grid;
    if (DecodeToGrid(picture.data(), picture.size(), eighth, grid) && (grid.width <= 0 || grid.height <= 0))
        __builtin_trap();
    // Where the scan's own walk takes a picture, it gives libjpeg's rows byte for byte.
    Eighth library, walked;
    library.ok = DecodeJpegLumaEighth(
        picture.data(), picture.size(), IntoEighth, &library, &library.width, &library.height, EighthPath::Library);
    walked.ok = DecodeJpegLumaEighth(
        picture.data(), picture.size(), IntoEighth, &walked, &walked.width, &walked.height, EighthPath::Walk);
    if (walked.ok && !(walked == library))
        __builtin_trap();
    if (decoded) {
        if (shown.isNull() || shown.format() != QImage::Format_RGB32 || shown != whole)
            __builtin_trap();
        platform::DrawStretched(canvas, shown);
    }
    return 0;
}
