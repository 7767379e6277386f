/*
 * Builds synthetic recordings: it draws numbered pictures, compresses them in memory with libjpeg,
 * puts each behind a header in a fixed-size slot and streams the slots to a file, with an index
 * beside it. RenderPicture feeds Compress, whose bytes MakeSlot wraps and FileWriter stores. The
 * pixels depend on size and seed alone, so a run can be repeated. Failures leave as exceptions;
 * those inside libjpeg first jump back to RunCompress, and Compress throws for them.
 */
#include "recmaker.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <jpeglib.h>

namespace recmaker {
namespace {

// Keeps the int arithmetic in RenderPicture in range: x * 256 reaches at most 8191 * 256 =
// 2096896.
constexpr int kMaxDimension = 8192;

// Each step can be undone, so two different inputs never give the same result. Zero stays zero, so
// RenderPicture adds a constant to the seed; otherwise seed 0 would get no colour shift at all.
std::uint32_t Mix(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // 3 bytes per pixel, row by row

    // Clips to the picture, so callers may pass rectangles that stick out: x0 = -3 with w = 10
    // paints columns 0 to 6. A width or height of zero or less paints nothing.
    void Fill(int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        const int x1 = std::min(width, x0 + w), y1 = std::min(height, y0 + h);
        for (int y = std::max(0, y0); y < y1; ++y) {
            for (int x = std::max(0, x0); x < x1; ++x) {
                std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
    }
};

struct Rect {
    int x, y, w, h;
};

// Seven-segment digit: bit 0 top, 1 upper right, 2 lower right, 3 bottom,
// 4 lower left, 5 upper left, 6 middle.
constexpr std::array<std::uint8_t, 10> kSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void DrawNumber(Rgb& img, std::uint32_t number)
{
    const std::string text = std::to_string(number);
    const int n = static_cast<int>(text.size());
    int dh = img.height / 2;
    int dw = dh / 2;
    // Shrink long numbers so they fit the width.
    const int maxTotal = img.width * 9 / 10;
    // Digits are dw wide with gaps of dw / 3, so n of them need about dw * (4n - 1) / 3; solving
    // for dw gives the line below. At 640x480 five digits start at 120 wide and need 760 of 576
    // pixels, so dw becomes 1728 / 19 = 90 and the total 570.
    if (n * dw + (n - 1) * (dw / 3) > maxTotal) {
        dw = maxTotal * 3 / (4 * n - 1);
        dh = dw * 2;
    }
    // Too small for readable segments: a picture 15 pixels high gives dw = 3 and stays without a
    // number.
    if (dw < 4)
        return;
    const int gap = dw / 3, t = std::max(1, dw / 5), border = std::max(1, t / 3);
    const int total = n * dw + (n - 1) * gap;
    const int ox = (img.width - total) / 2, oy = (img.height - dh) / 2;

    std::vector<Rect> segs;
    for (int i = 0; i < n; ++i) {
        const int x = ox + i * (dw + gap);
        const std::uint8_t mask = kSegments[static_cast<std::size_t>(text[i] - '0')];
        const int half = dh / 2;
        // The order must match the bit numbers of kSegments. The lower uprights take dh - half, so
        // an odd height leaves no empty row at the bottom.
        const std::array<Rect, 7> all = {Rect {x, oy, dw, t}, Rect {x + dw - t, oy, t, half},
            Rect {x + dw - t, oy + half, t, dh - half}, Rect {x, oy + dh - t, dw, t}, Rect {x, oy + half, t, dh - half},
            Rect {x, oy, t, half}, Rect {x, oy + (dh - t) / 2, dw, t}};
        for (std::size_t s = 0; s < all.size(); ++s) {
            if (mask & (1U << s))
                segs.push_back(all[s]);
        }
    }
    // Dark outline first so the white digits read on any background.
    for (const Rect& r : segs) {
        img.Fill(r.x - border, r.y - border, r.w + 2 * border, r.h + 2 * border, 0, 0, 0);
    }
    // A separate pass, because a segment painted right after its own outline would be cut into by
    // the black border of the next one it touches.
    for (const Rect& r : segs)
        img.Fill(r.x, r.y, r.w, r.h, 255, 255, 255);
}

// Colour bands and a checkerboard that shift with the seed, plus fine grain so
// the compressed size follows the quality over a wide range.
Rgb RenderPicture(int width, int height, std::uint32_t seed)
{
    Rgb img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    // One hash supplies all four settings: the low three bytes shift red, green and blue, and the
    // top byte picks the checkerboard cell, 16 to 63 pixels.
    const std::uint32_t h = Mix(seed + 0x9e3779b9U);
    const int shiftR = static_cast<int>(h & 0xFF), shiftG = static_cast<int>((h >> 8) & 0xFF),
              shiftB = static_cast<int>((h >> 16) & 0xFF);
    const int cell = 16 + static_cast<int>((h >> 24) % 48);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sx = x * 256 / width, sy = y * 256 / height;
            const bool dark = ((x / cell) + (y / cell)) % 2 == 0;
            // Hashed from position and seed instead of drawn from a running generator, so a
            // pixel's grain does not depend on the order of the loops. The unsigned products wrap
            // harmlessly.
            const std::uint32_t grain = Mix(static_cast<std::uint32_t>(x) * 73856093U ^
                static_cast<std::uint32_t>(y) * 19349663U ^ seed * 83492791U);
            // The mask wraps each ramp instead of saturating it, which makes the bands: 200 + 100
            // becomes 44.
            int c[3] = {(sx + shiftR) & 0xFF, (sy + shiftG) & 0xFF, ((sx + sy) / 2 + shiftB) & 0xFF};
            for (int k = 0; k < 3; ++k) {
                if (dark)
                    c[k] = c[k] * 3 / 4;
                // Four bits from a separate byte per channel move it by -8 to +7. The result can
                // leave the byte range at either end, hence the clamp.
                c[k] += static_cast<int>((grain >> (k * 8)) & 0x0F) - 8;
                c[k] = std::clamp(c[k], 0, 255);
            }
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(c[0]);
            p[1] = static_cast<std::uint8_t>(c[1]);
            p[2] = static_cast<std::uint8_t>(c[2]);
        }
    }
    DrawNumber(img, seed);
    return img;
}

// The libjpeg part must stay the first member: OnJpegError gets a pointer to it and casts that
// back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. It must not return to libjpeg, so it
// saves the text and jumps to the setjmp in RunCompress, whose frame is still live.
void OnJpegError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Everything the jump can skip past lives here, in memory, with no destructors.
struct CompressJob {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    unsigned char* out;
    unsigned long outSize;
};

// Returns false with job.err.message set when libjpeg reports an error.
bool RunCompress(CompressJob& job, const Rgb& img, int quality, bool progressive)
{
    // Fills in all the default handlers, so error_exit has to be replaced after it, not before.
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = OnJpegError;
    // Returns 0 when set and nonzero when OnJpegError jumps here. It precedes jpeg_create_compress
    // because that call can report an error too.
    if (setjmp(job.err.jump)) {
        jpeg_destroy_compress(&job.cinfo);
        return false;
    }
    jpeg_create_compress(&job.cinfo);
    // Out and outSize arrive as zero from Compress, so libjpeg allocates the buffer itself and the
    // caller has to free it.
    jpeg_mem_dest(&job.cinfo, &job.out, &job.outSize);
    job.cinfo.image_width = static_cast<JDIMENSION>(img.width);
    job.cinfo.image_height = static_cast<JDIMENSION>(img.height);
    job.cinfo.input_components = 3;
    job.cinfo.in_color_space = JCS_RGB;
    // Defaults: YCbCr, luma 2x2 and chroma 1x1 (4:2:0), JFIF marker.
    jpeg_set_defaults(&job.cinfo);
    jpeg_set_quality(&job.cinfo, quality, TRUE);
    // Comes after jpeg_set_defaults, which would clear the scan script again.
    if (progressive)
        jpeg_simple_progression(&job.cinfo);
    jpeg_start_compress(&job.cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (job.cinfo.next_scanline < job.cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(&img.pixels[static_cast<std::size_t>(job.cinfo.next_scanline) * img.width * 3]);
        jpeg_write_scanlines(&job.cinfo, &row, 1);
    }
    // Writes out what is still buffered and stores the final pointer and size in the job; they are
    // not valid as a result before this.
    jpeg_finish_compress(&job.cinfo);
    jpeg_destroy_compress(&job.cinfo);
    return true;
}

// Throws only after RunCompress has returned, so no jump passes over the vector or the exception.
// Quality is clamped: 0 counts as 1 and 150 as 100.
Bytes Compress(const Rgb& img, int quality, bool progressive)
{
    CompressJob job {};
    const bool ok = RunCompress(job, img, std::clamp(quality, 1, 100), progressive);
    Bytes result;
    if (ok)
        result.assign(job.out, job.out + job.outSize);
    std::free(job.out);
    if (!ok)
        throw std::runtime_error(std::string("JPEG compression failed: ") + job.err.message);
    return result;
}

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, int error)
{
    throw std::runtime_error(what + " " + path + ": " + std::generic_category().message(error));
}

// Streams bytes to a file; every failure throws with the path and errno text.
class FileWriter {
public:
    explicit FileWriter(const std::string& path)
        : path_(path)
    {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_)
            ThrowFileError("cannot create", path_, errno);
    }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    // Covers the paths where an exception skipped Close. A failing fclose goes unreported here, so
    // a writer that must know its data arrived calls Close.
    ~FileWriter()
    {
        if (file_)
            std::fclose(file_);
    }

    void Write(const std::uint8_t* data, std::size_t size)
    {
        if (size == 0)
            return;
        // fwrite need not set errno; clearing it keeps an old value out of the message, and EIO
        // stands in when none was set.
        errno = 0;
        if (std::fwrite(data, 1, size, file_) != size) {
            ThrowFileError("cannot write", path_, errno ? errno : EIO);
        }
    }
    void Write(const Bytes& bytes) { Write(bytes.data(), bytes.size()); }

    // Call once, after the last Write. Buffered bytes may reach the disk only in fclose, so a full
    // disk can show up here first. file_ is cleared beforehand so that the destructor does not
    // close it again when this throws.
    void Close()
    {
        std::FILE* f = file_;
        file_ = nullptr;
        errno = 0;
        if (std::fclose(f) != 0)
            ThrowFileError("cannot write", path_, errno ? errno : EIO);
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

void PutLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes Filler(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = FillerByte(i);
    return bytes;
}

}  // namespace

Bytes EncodePicture(int width, int height, std::uint32_t seed, int quality, bool progressive)
{
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
        throw std::invalid_argument(
            "picture size out of range: " + std::to_string(width) + "x" + std::to_string(height));
    }
    return Compress(RenderPicture(width, height, seed), quality, progressive);
}

Bytes EncodeRgb(int width, int height, const Bytes& rgb, int quality)
{
    // The sign checks come first, so the casts to size_t in the length check never see a negative
    // number.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        throw std::invalid_argument(
            "pixels do not make a " + std::to_string(width) + "x" + std::to_string(height) + " picture");
    Rgb img;
    img.width = width;
    img.height = height;
    img.pixels = rgb;
    return Compress(img, quality, false);
}

// Renders once and then searches the qualities by halving, 50 first and then 25 or 75, so at most
// seven compressions are needed. The target is capped at the slot's data area.
Bytes EncodePictureNear(std::size_t targetBytes, std::uint32_t seed)
{
    const Rgb img = RenderPicture(kSampleWidth, kSampleHeight, seed);
    const std::size_t target = std::min(targetBytes, kDataSize);
    // Size grows with quality: find the highest quality at or below the target.
    int lo = 1, hi = 100;
    Bytes below;  // best result not above target
    Bytes above;  // smallest result above target
    while (lo <= hi) {
        const int q = (lo + hi) / 2;
        Bytes jpeg = Compress(img, q, false);
        if (jpeg.size() <= target) {
            below = std::move(jpeg);
            lo = q + 1;
        } else {
            above = std::move(jpeg);
            hi = q - 1;
        }
    }
    // Each try was too big, so the search went down to quality 1 and above holds that result.
    if (below.empty())
        return above;  // target below what quality 1 gives
    // Takes the larger neighbour only if it still fits a slot and lies strictly closer. With
    // target 10000, below 9000 and above 10400, 400 < 1000 picks above; a tie keeps below.
    if (!above.empty() && above.size() <= kDataSize && above.size() - target < target - below.size()) {
        return above;
    }
    return below;
}

std::uint8_t FillerByte(std::size_t offset)
{
    // The remainder runs from 0 to 94 and the OR keeps the top bit set, so filler is never zero
    // and stands out from zero padding: offset 0 gives 0xA0, offset 64 gives 0xE0.
    return static_cast<std::uint8_t>(0xA0 | (offset % 0x5F));
}

Bytes MakeSlot(const SlotFields& fields, const Bytes& picture)
{
    Bytes slot(kSlotSize, 0);
    // Filler goes in before the fields, so header bytes that no field sets hold a known nonzero
    // pattern.
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        slot[i] = FillerByte(i);
    std::uint8_t* h = slot.data();
    PutLe16(h + 0, fields.magic);
    PutLe32(h + 4, static_cast<std::uint32_t>(fields.frameNumber));
    // A set pictureLength is stored as given and may disagree with the picture. Otherwise the full
    // size is stored, even where the copy below is cut at kDataSize.
    PutLe32(h + 8, fields.pictureLength.value_or(static_cast<std::uint32_t>(picture.size())));
    h[13] = fields.year;
    h[14] = fields.month;
    h[15] = fields.day;
    h[17] = fields.hour;
    h[18] = fields.minute;
    h[19] = fields.second;
    const std::size_t n = std::min(picture.size(), kDataSize);
    std::copy_n(picture.begin(), n, slot.begin() + kHeaderSize);
    return slot;
}

Bytes WithoutStartOfImage(const Bytes& jpeg)
{
    if (jpeg.size() >= 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8)
        return Bytes(jpeg.begin() + 2, jpeg.end());
    return jpeg;
}

// A keep beyond the end gives the whole picture, and 0 gives an empty one.
Bytes CutShort(const Bytes& jpeg, std::size_t keep)
{
    return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(std::min(keep, jpeg.size())));
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    FileWriter out(path);
    out.Write(bytes);
    out.Close();
}

void WriteRecording(const std::string& path, const std::vector<Bytes>& slots, std::size_t trailingBytes)
{
    // All sizes are checked before the file is opened, since opening truncates it: a bad slot
    // leaves an existing recording as it was.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].size() != kSlotSize) {
            throw std::invalid_argument("slot " + std::to_string(i) + " has " + std::to_string(slots[i].size()) +
                " bytes, not " + std::to_string(kSlotSize));
        }
    }
    FileWriter out(path);
    for (const Bytes& slot : slots)
        out.Write(slot);
    out.Write(Filler(trailingBytes));
    out.Close();
}

void WriteIndex(const std::string& dir, std::uint32_t lastFrame, std::uint32_t word10)
{
    Bytes index(kIndexSize, 0);
    // The index is addressed in 32-bit words: word 8 lies at byte 32, word 10 at byte 40, and the
    // others stay zero. lastFrame is a number counted from 0, not a count.
    PutLe32(&index[8 * 4], lastFrame);
    PutLe32(&index[10 * 4], word10);
    WriteFile((dir.empty() ? std::string(".") : dir) + "/INDEX.CFG", index);
}

void WriteSampleRecording(const std::string& path, std::uint32_t frames, std::size_t pictureBytes)
{
    if (frames == 0)
        throw std::invalid_argument("a sample recording needs at least one frame");
    // Limits the costly compressions. Later frames reuse the pictures in turn, so frame 16 shows
    // the number 0 while its header says 16.
    constexpr std::uint32_t kDistinctPictures = 16;
    std::vector<Bytes> pictures;
    for (std::uint32_t i = 0; i < std::min(frames, kDistinctPictures); ++i) {
        pictures.push_back(EncodePictureNear(pictureBytes, i));
    }

    using namespace std::chrono;
    const sys_seconds start = sys_days {year {2009} / December / 31} + hours {15} + minutes {30};
    FileWriter out(path);
    for (std::uint32_t n = 0; n < frames; ++n) {
        // Real calendar arithmetic so long samples roll over midnight correctly.
        const sys_seconds t = start + seconds {n};
        // Splits the time into whole days and the rest. Frame 30600, 8.5 hours after the start,
        // falls exactly on 2010-01-01 00:00:00.
        const sys_days day = floor<days>(t);
        const year_month_day ymd {day};
        const hh_mm_ss<seconds> tod {t - day};
        SlotFields f;
        f.frameNumber = static_cast<std::int32_t>(n);
        // Years count from 2000, so 2009 is stored as 9. Even the largest frame count, about 136
        // years of seconds, ends in 2146 and fits the byte.
        f.year = static_cast<std::uint8_t>(static_cast<int>(ymd.year()) - 2000);
        f.month = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month()));
        f.day = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()));
        f.hour = static_cast<std::uint8_t>(tod.hours().count());
        f.minute = static_cast<std::uint8_t>(tod.minutes().count());
        f.second = static_cast<std::uint8_t>(tod.seconds().count());
        out.Write(MakeSlot(f, pictures[n % pictures.size()]));
    }
    out.Close();

    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    // Written after the recording has closed without error, so a failed recording gets no new
    // index. The zero check at the top keeps frames - 1 from wrapping.
    WriteIndex(dir.empty() ? "." : dir.string(), frames - 1);
}

}  // namespace recmaker
