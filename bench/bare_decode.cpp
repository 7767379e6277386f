// Decodes every picture of a recording on one core with plain libjpeg-turbo,
// the floor that `tavro verify` is compared with (bench/cli_bench.sh).
//   bare-decode REC   prints the seconds taken, the pictures decoded and the
//                     processor seconds taken

#include "core/format.h"

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <jpeglib.h>
#include <vector>

namespace {

// pub must stay the first member: error_exit gets a pointer to it and casts that back to Errors to
// reach jump.
struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

bool Decode(const std::uint8_t* data, std::size_t size, std::vector<unsigned char>& out)
{
    jpeg_decompress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); };
    // Warnings are dropped, so a damaged picture that libjpeg can still finish counts as decoded.
    errors.pub.emit_message = [](j_common_ptr, int) {};
    // setjmp returns 0 on the first pass; a fatal error in the calls below jumps back here with 1,
    // and the picture counts as failed.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output sizes are known after jpeg_start_decompress; a 640-pixel row of 3 components
    // takes 1920 bytes.
    const std::size_t stride = std::size_t {cinfo.output_width} * cinfo.output_components;
    out.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + std::size_t {cinfo.output_scanline} * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REC\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> slot(core::kSlotSize);
    std::vector<unsigned char> pixels;
    long decoded = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processor = std::clock();
    // A short last slot fails the read and ends the loop uncounted. The reads lie between the
    // clock readings, so both figures include them.
    while (in.read(reinterpret_cast<char*>(slot.data()), static_cast<std::streamsize>(slot.size()))) {
        const core::FrameHeader header = core::ParseFrameHeader(slot.data());
        // The length from the header is capped at the data area, so an oversized value can't take
        // the decoder beyond it.
        if (core::IsFrame(header) &&
            Decode(slot.data() + core::kHeaderAreaSize,
                std::min<std::size_t>(header.PictureLength, core::kDataAreaSize), pixels))
            ++decoded;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = static_cast<double>(std::clock() - processor) / CLOCKS_PER_SEC;
    std::printf("%.3f s for %ld pictures, %.3f s of processor\n", seconds, decoded, used);
    return 0;
}
