/*
 * Paints events as captioned picture tiles in memory and saves the result as one JPEG or PNG.
 * EventTiles turns events into tiles, LayOutSheet derives the geometry from their number alone,
 * and WriteSheet draws title, pictures, region outlines and captions on one Canvas before encoding
 * it and renaming the finished file into place. Decoded pictures and the canvas share a byte
 * order, so pixels are copied as they are until Encode converts them. An unreadable picture leaves
 * its tile black and a missing font leaves out the text; neither fails the sheet.
 */
#include "sheet.h"

#include "core/format.h"
#include "core/jpeg.h"
#include "core/recorded_time.h"
#include "core/scan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace core;

namespace cli {

namespace {

// The title row includes the top margin: the title's baseline is at 8 + 20 = 28, within the 36
// rows above the first tiles.
constexpr int kMargin = 8, kGap = 8, kTitleHeight = 36, kTitlePixels = 20;
// The tallest picture the JPEG format holds, less a little.
constexpr int kMaxHeight = 65000;

// Layout and drawing both take the height from here, so their rows agree. WriteSheet uses 8 less
// for the letters: 14 pixels under full tiles, 10 under halved ones.
int CaptionHeight(int tileWidth)
{
    return tileWidth >= kSheetTileWidth ? 22 : 18;
}

// Four bytes a pixel, blue, green, red and a fourth, as the decoder gives them.
struct Canvas {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    // Checks no bounds: the caller must keep x and y on the canvas. Rows follow each other without
    // padding.
    std::uint8_t* At(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
    void Fill(int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        // Clipping here lets a region's outline run over the canvas edge; a width or height of
        // zero or less paints nothing.
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
                std::uint8_t* p = At(x, y);
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = 255;
            }
    }
    // A one-pixel frame round x0, y0, w, h.
    void Frame(int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        Fill(x0, y0, w, 1, r, g, b);
        Fill(x0, y0 + h - 1, w, 1, r, g, b);
        Fill(x0, y0, 1, h, r, g, b);
        Fill(x0 + w - 1, y0, 1, h, r, g, b);
    }
};

// The first code point of UTF-8 text at `i`, moving `i` past it; U+FFFD for a broken sequence.
char32_t NextCodePoint(const std::string& s, std::size_t& i)
{
    const auto c = static_cast<unsigned char>(s[i++]);
    // The lead byte's top bits tell how many bytes follow. A stray continuation byte, or one from
    // 0xF8 up, gives -1 and is consumed alone.
    const int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (more < 0)
        return 0xFFFD;
    // The mask keeps the lead byte's own bits: for E4 BD A0, `more` is 2 and E4 gives 4, then BD
    // makes it 0x13D and A0 makes it 0x4F60.
    char32_t cp = more == 0 ? c : c & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        // The byte that breaks a sequence is not consumed, so the next call starts at it. The lead
        // byte has been, so a caller's loop moves on.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 0xFFFD;
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// Text in one face: the one fontconfig offers for sans-serif Chinese, which
// holds Latin too. Without it the sheet has its pictures and no text.
class Font {
public:
    // A failure at any step leaves `face_` null, which Draw takes as nothing to draw.
    Font()
    {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        FcConfig* config = FcInitLoadConfigAndFonts();
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
        if (config == nullptr || pattern == nullptr) {
            // Both were requested before the test, so either may exist without the other and is
            // released on its own.
            if (pattern != nullptr)
                FcPatternDestroy(pattern);
            if (config != nullptr)
                FcConfigDestroy(config);
            return;
        }
        // Both substitutions must come before the match: they apply the configured rules and fill
        // in what the pattern leaves open.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* file = nullptr;
        int index = 0;
        // `file` points into `match`, so the face is opened before `match` is destroyed.
        if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            // A font collection holds several faces in one file; the index picks the matched one
            // and stays 0 when none is given.
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            if (FT_New_Face(library_, reinterpret_cast<const char*>(file), index, &face_) != 0)
                face_ = nullptr;
        }
        if (match != nullptr)
            FcPatternDestroy(match);
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
    }
    ~Font()
    {
        // The face belongs to the library, so it goes first.
        if (face_ != nullptr)
            FT_Done_Face(face_);
        if (library_ != nullptr)
            FT_Done_FreeType(library_);
    }
    // A copy would release the same face and library twice.
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    bool Usable() const { return face_ != nullptr; }

    // Draws `text` `pixels` high with its baseline at y, from x, clipped at
    // `right`; returns where it ended.
    int Draw(Canvas& canvas, int x, int y, int right, const std::string& text, int pixels, std::uint8_t grey)
    {
        if (face_ == nullptr || FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels)) != 0)
            return x;
        for (std::size_t i = 0; i < text.size();) {
            const char32_t cp = NextCodePoint(text, i);
            // A character that can't be loaded is skipped without moving x.
            if (FT_Load_Char(face_, cp, FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot g = face_->glyph;
            const FT_Bitmap& b = g->bitmap;
            // The advance is in 64ths of a pixel. Text stops before the first character that would
            // pass `right`, so none is cut in half by that limit.
            if (x + static_cast<int>(g->advance.x >> 6) > right)
                break;
            for (unsigned row = 0; row < b.rows; ++row) {
                for (unsigned col = 0; col < b.width; ++col) {
                    const int px = x + g->bitmap_left + static_cast<int>(col);
                    // bitmap_top counts upwards from the baseline while canvas rows count
                    // downwards, hence the subtraction.
                    const int py = y - g->bitmap_top + static_cast<int>(row);
                    if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height)
                        continue;
                    const int a = b.buffer[row * static_cast<unsigned>(b.pitch) + col];
                    std::uint8_t* p = canvas.At(px, py);
                    // Blends by the glyph's coverage: grey 230 over 32 at coverage 128 gives (230
                    // * 128 + 32 * 127) / 255 = 131. The fourth byte stays as it was.
                    for (int k = 0; k < 3; ++k)
                        p[k] = static_cast<std::uint8_t>((grey * a + p[k] * (255 - a)) / 255);
                }
            }
            x += static_cast<int>(g->advance.x >> 6);
        }
        return x;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

struct Decoded {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    std::size_t stride = 0;
};
// Called back by the decoder with the size it will deliver, to get the rows it writes to.
// `context` must be a Decoded; its buffer is reused from tile to tile, cleared each time.
std::uint8_t* Prepare(void* context, int width, int height, std::size_t* stride)
{
    auto& d = *static_cast<Decoded*>(context);
    d.width = width;
    d.height = height;
    d.stride = static_cast<std::size_t>(width) * 4;
    d.pixels.assign(d.stride * static_cast<std::size_t>(height), 0);
    *stride = d.stride;
    return d.pixels.data();
}

// Slot `slot`'s picture at the least scale still `width` wide; false when it can't be read or decoded.
bool ReadPicture(FileHandle handle, std::uint32_t slot, int width, Decoded& decoded)
{
    std::vector<std::uint8_t> picture;
    const std::size_t n = ReadSlotPicture(handle, slot, picture);
    return n > 0 && DecodeJpegReducedInto(picture.data(), n, width, Prepare, &decoded);
}

// FFmpeg's MJPEG or PNG encoder on the canvas; the file's bytes, or empty with `error` set.
std::vector<std::uint8_t> Encode(const Canvas& canvas, bool png, std::string& error)
{
    const AVCodec* codec = avcodec_find_encoder(png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
    const AVPixelFormat format = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
    // With no codec the context stays null, so the one test below covers a missing encoder and a
    // failed allocation.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        codec != nullptr ? avcodec_alloc_context3(codec) : nullptr,
        [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!context || !frame || !packet) {
        error = png ? "no PNG encoder in this FFmpeg" : "no JPEG encoder in this FFmpeg";
        return {};
    }
    context->width = canvas.width;
    context->height = canvas.height;
    context->pix_fmt = format;
    // One picture has no timing, but the encoder wants a time base before it is opened.
    context->time_base = {1, 1};
    if (!png) {
        // Quality about that of a camera's own pictures.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        // A fixed quantizer scale of 3 in lambda units; a lower one gives a finer picture and a
        // larger file.
        context->global_quality = FF_QP2LAMBDA * 3;
    }
    frame->format = format;
    frame->width = canvas.width;
    frame->height = canvas.height;
    std::vector<std::uint8_t> out;
    // The frame's format and size must be set by now, as its buffer is allocated from them.
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || av_frame_get_buffer(frame.get(), 0) < 0) {
        error = "cannot start the encoder";
        return {};
    }
    // Source and target sizes are equal, so only the pixel format changes.
    SwsContext* sws = sws_getContext(canvas.width, canvas.height, AV_PIX_FMT_BGRA, canvas.width, canvas.height, format,
        SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        error = "cannot convert the picture for the encoder";
        return {};
    }
    const std::uint8_t* source[1] = {canvas.pixels.data()};
    const int sourceStride[1] = {canvas.width * 4};
    sws_scale(sws, source, sourceStride, 0, canvas.height, frame->data, frame->linesize);
    sws_freeContext(sws);
    frame->pts = 0;
    // The null frame says no more will come, so the encoder hands over all it holds in the loop
    // below.
    if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0) {
        error = "the encoder refused the picture";
        return {};
    }
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
        out.insert(out.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    if (out.empty())
        error = "the encoder gave nothing";
    return out;
}

// Whether `path` ends in `end` (lower case), in any case.
bool EndsWith(const std::string& path, const char* end)
{
    const std::size_t n = std::strlen(end);
    // A name that is nothing but the ending, such as ".png", does not count.
    if (path.size() <= n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != end[i])
            return false;
    return true;
}

}  // namespace

std::vector<SheetTile> EventTiles(const std::vector<FrameRecord>& records, const std::vector<Event>& events,
    const std::vector<std::optional<bool>>& lasting, const std::vector<std::string>& labels)
{
    std::vector<SheetTile> tiles;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const Event& e = events[k];
        // `records` is indexed by slot, so it must reach every slot an event names. A negative
        // time means there is none to show.
        const std::int64_t start = records[e.firstSlot].time, end = records[e.lastSlot].time;
        std::string caption = std::to_string(k + 1) + "  ";
        caption += start < 0 ? std::string("--:--:--") : SecondsText(start).substr(11);
        // Both end seconds count: 100 to 111 is 12 s. A missing start, or an end before the start,
        // shows 0 s.
        caption += "  " + std::to_string(start >= 0 && end >= start ? end - start + 1 : 0) + " s";
        if (k < labels.size() && !labels[k].empty())
            caption += "  " + labels[k];
        // The first test asks whether the answer is known, the second what it is; an unknown one
        // adds no words.
        if (k < lasting.size() && lasting[k])
            caption += *lasting[k] ? "  stayed changed" : "  as before";
        const FrameRecord& peak = records[e.peakSlot];
        tiles.push_back({e.peakSlot, e.box, peak.width, peak.height, caption});
    }
    return tiles;
}

SheetLayout LayOutSheet(std::size_t tiles)
{
    SheetLayout l;
    const bool small = tiles > kSheetWideAfter;
    l.tileWidth = small ? kSheetTileWidth / 2 : kSheetTileWidth;
    l.tileHeight = small ? kSheetTileHeight / 2 : kSheetTileHeight;
    // At least one column even for no tiles, as the next line divides by it.
    l.columns = small ? 10 : static_cast<int>(std::clamp<std::size_t>(tiles, 1, 5));
    // Rounded up: 12 tiles in 5 columns take 3 rows, making a sheet 1648 wide and 854 high; 51
    // tiles are halved in size and take 6 rows of 10.
    l.rows = static_cast<int>((tiles + static_cast<std::size_t>(l.columns) - 1) / static_cast<std::size_t>(l.columns));
    l.width = 2 * kMargin + l.columns * l.tileWidth + (l.columns - 1) * kGap;
    l.height = kTitleHeight + l.rows * (l.tileHeight + CaptionHeight(l.tileWidth) + kGap) + kMargin;
    return l;
}

// WriteSheet makes a JPEG of any name not ending in .png, so other endings have to be turned away
// with this beforehand.
bool SheetFormatKnown(const std::string& path)
{
    return EndsWith(path, ".jpg") || EndsWith(path, ".jpeg") || EndsWith(path, ".png");
}

std::string WriteSheet(
    FileHandle handle, const std::string& path, const std::string& title, const std::vector<SheetTile>& tiles)
{
    const SheetLayout l = LayOutSheet(tiles.size());
    // Halved rows are 146 high, so 444 of them (4440 tiles) come to 64868 and fit, while one more
    // tile is refused. The limit holds for PNG too.
    if (l.height > kMaxHeight)
        return "too many events for one sheet (" + std::to_string(tiles.size()) +
            "); choose a part with --from and --to";
    Canvas canvas;
    canvas.width = l.width;
    canvas.height = l.height;
    canvas.pixels.assign(static_cast<std::size_t>(l.width) * l.height * 4, 0);
    canvas.Fill(0, 0, l.width, l.height, 32, 32, 32);
    Font font;
    font.Draw(canvas, kMargin, kMargin + kTitlePixels, l.width - kMargin, title, kTitlePixels, 240);

    const int captionHeight = CaptionHeight(l.tileWidth), captionPixels = captionHeight - 8;
    Decoded decoded;
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        const SheetTile& t = tiles[k];
        const int column = static_cast<int>(k) % l.columns, row = static_cast<int>(k) / l.columns;
        const int x0 = kMargin + column * (l.tileWidth + kGap);
        const int y0 = kTitleHeight + row * (l.tileHeight + captionHeight + kGap);
        // The black ground shows beside a picture of another shape, and alone when the picture
        // can't be read.
        canvas.Fill(x0, y0, l.tileWidth, l.tileHeight, 0, 0, 0);
        if (ReadPicture(handle, t.slot, l.tileWidth, decoded) && decoded.width > 0 && decoded.height > 0) {
            // Fitted within the tile, its shape kept, by the nearest pixel:
            // the decoder's scaling has done the averaging.
            const double scale = std::min(
                static_cast<double>(l.tileWidth) / decoded.width, static_cast<double>(l.tileHeight) / decoded.height);
            // A 640 x 360 picture in a 320 x 240 tile has scale 0.5, so it is drawn 320 x 180, 30
            // rows below the tile's top. At least one pixel is kept for very long shapes.
            const int w = std::max(1, static_cast<int>(decoded.width * scale));
            const int h = std::max(1, static_cast<int>(decoded.height * scale));
            const int ox = x0 + (l.tileWidth - w) / 2, oy = y0 + (l.tileHeight - h) / 2;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* line =
                    &decoded.pixels[static_cast<std::size_t>(y * decoded.height / h) * decoded.stride];
                for (int x = 0; x < w; ++x)
                    std::memcpy(
                        canvas.At(ox + x, oy + y), line + static_cast<std::size_t>(x * decoded.width / w) * 4, 4);
            }
            // The region, from the picture's pixels onto the tile: a light line between two dark ones.
            if (t.box.width > 0 && t.box.height > 0 && t.width > 0 && t.height > 0) {
                // The box is in the full picture's pixels, so it is scaled by the tile's recorded
                // size and not by the reduced `decoded` one: with 640 pixels drawn 320 wide, x 100
                // lands at 50. The products are 64-bit.
                const auto tx = [&](std::int64_t px) { return ox + static_cast<int>(px * w / t.width); };
                const auto ty = [&](std::int64_t py) { return oy + static_cast<int>(py * h / t.height); };
                const int left = tx(t.box.x), top = ty(t.box.y);
                // Each edge is mapped before subtracting, so the outline follows the picture's own
                // rounding. The least size of 3 leaves the inner dark line one pixel.
                const int width = std::max(3, tx(std::int64_t {t.box.x} + t.box.width) - left);
                const int height = std::max(3, ty(std::int64_t {t.box.y} + t.box.height) - top);
                canvas.Frame(left - 1, top - 1, width + 2, height + 2, 16, 16, 16);
                canvas.Frame(left, top, width, height, 255, 230, 0);
                canvas.Frame(left + 1, top + 1, width - 2, height - 2, 16, 16, 16);
            }
        }
        // Drawn whether or not the picture was, so an unreadable frame keeps its time and length.
        font.Draw(
            canvas, x0 + 2, y0 + l.tileHeight + captionPixels + 3, x0 + l.tileWidth, t.caption, captionPixels, 230);
    }

    std::string error;
    // FFmpeg's own notes (a pixel format it calls old) are no news to the user.
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<std::uint8_t> bytes = Encode(canvas, EndsWith(path, ".png"), error);
    if (bytes.empty())
        return "cannot make the sheet: " + error;
    std::string part;
    const FileHandle out = FileCreatePart(path, part);
    if (out == kNoFile)
        return "cannot create a file beside " + path + ": " + std::strerror(errno);
    // Synced before the rename, so that `path` does not come to name a file whose data has yet to
    // reach the disk.
    const bool written = FileWriteAll(out, bytes.data(), bytes.size()) && FileSync(out);
    // Kept now, since closing the file may change errno.
    const int saved = errno;
    FileClose(out);
    if (!written || std::rename(part.c_str(), path.c_str()) != 0) {
        // The reason is the rename's when the bytes were written, the write's otherwise; it is
        // taken before unlink can overwrite errno.
        const std::string why = std::strerror(written ? errno : saved);
        ::unlink(part.c_str());
        return "cannot write " + path + ": " + why;
    }
    return {};
}

}  // namespace cli
