#include "core/jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace core {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer casts to ours
    std::jmp_buf jump;
};

struct ProgressMonitor {
    jpeg_progress_mgr pub;
};

[[noreturn]] void OnFatalError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data, premature end) are ignored: the picture is drawn as
// far as it decodes. Trace messages are ignored as well.
void OnMessage(j_common_ptr, int)
{
}
void OnOutputMessage(j_common_ptr)
{
}

void OnProgress(j_common_ptr cinfo)
{
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    const std::int64_t pixels = static_cast<std::int64_t>(dinfo->image_width) * dinfo->image_height;
    if (dinfo->input_scan_number > kMaxJpegScans || dinfo->input_scan_number * pixels > kMaxJpegScanPixels)
        OnFatalError(cinfo);
}

// Ink to light: each channel is what its ink and the black leave of white.
void CmykToBgra(std::uint8_t* pixels, std::size_t count, bool inverted)
{
    for (std::size_t i = 0; i < count; ++i, pixels += 4) {
        unsigned c = pixels[0], m = pixels[1], y = pixels[2], k = pixels[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        pixels[0] = static_cast<std::uint8_t>(y * k / 255);
        pixels[1] = static_cast<std::uint8_t>(m * k / 255);
        pixels[2] = static_cast<std::uint8_t>(c * k / 255);
        pixels[3] = 255;
    }
}

// Only plain C data lives in this frame, so the longjmp out of libjpeg skips
// no destructor.
bool DecodeRaw(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    ProgressMonitor progress;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnFatalError;
    errors.pub.emit_message = OnMessage;
    errors.pub.output_message = OnOutputMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    progress.pub.progress_monitor = OnProgress;
    cinfo.progress = &progress.pub;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxJpegSide ||
        cinfo.image_height > kMaxJpegSide ||
        static_cast<std::int64_t>(cinfo.image_width) * cinfo.image_height > kMaxJpegPixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Decoding straight into the canvas's 32-bit layout saves a conversion.
    // libjpeg gives print colours only as CMYK, also four bytes a pixel,
    // which each row then turns into the same layout in place.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Adobe's writers store CMYK inverted and mark it so.
    const bool inverted = cinfo.saw_Adobe_marker;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    std::size_t stride = 0;
    std::uint8_t* rows =
        prepare(context, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), &stride);
    if (rows == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cmyk)
            CmykToBgra(row, cinfo.output_width, inverted);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool DecodeJpegInto(const std::uint8_t* data, std::size_t size, PrepareTarget prepare, void* context)
{
    return DecodeRaw(data, size, prepare, context);
}

}  // namespace core
