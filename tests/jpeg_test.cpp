#include "platform/jpeg.h"
#include "support.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <set>
#include <string>
#include <vector>

using platform::DecodeJpeg;

namespace {

struct EncodeErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// How a test picture is stored.
struct Encoding {
    int width = 640, height = 480;
    J_COLOR_SPACE stored = JCS_YCbCr;
    int lumaH = 2, lumaV = 2;  // the luma's sampling factors; chroma has 1 x 1
    int quality = 85;
    bool progressive = false;
    int restartRows = 0;
    bool adobe = false;
};

// A picture encoded by libjpeg: a fine pattern with enough detail that its
// entropy-coded data is a real share of the decode, or, with `ink`, a flat
// print colour (cyan, magenta, yellow, black inks, 0 none to 255 full). With
// the Adobe marker the inks are stored inverted, as Adobe's writers store them.
recmaker::Bytes Encode(const Encoding& e, const std::array<std::uint8_t, 4>* ink = nullptr)
{
    jpeg_compress_struct cinfo;
    EncodeErrors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<EncodeErrors*>(c->err)->jump, 1); };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        ADD_FAILURE() << "libjpeg could not encode the test picture";
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(e.width);
    cinfo.image_height = static_cast<JDIMENSION>(e.height);
    const bool print = e.stored == JCS_CMYK || e.stored == JCS_YCCK;
    cinfo.input_components = print ? 4 : e.stored == JCS_GRAYSCALE ? 1 : 3;
    cinfo.in_color_space = print ? JCS_CMYK : e.stored == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    jpeg_set_colorspace(&cinfo, e.stored);
    cinfo.comp_info[0].h_samp_factor = e.lumaH;
    cinfo.comp_info[0].v_samp_factor = e.lumaV;
    cinfo.write_Adobe_marker = e.adobe;
    cinfo.restart_in_rows = e.restartRows;
    if (e.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(e.width * cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const auto x = static_cast<unsigned>(i);
            const std::uint8_t value = ink ? (*ink)[i % 4] : static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x * y / 5));
            row[i] = e.adobe ? 255 - value : value;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    recmaker::Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Rewrites the frame size in the first SOF marker.
recmaker::Bytes WithDimensions(recmaker::Bytes jpeg, std::uint16_t width, std::uint16_t height)
{
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = height >> 8;
            jpeg[i + 6] = height & 0xFF;
            jpeg[i + 7] = width >> 8;
            jpeg[i + 8] = width & 0xFF;
            return jpeg;
        }
    }
    ADD_FAILURE() << "no SOF marker";
    return jpeg;
}

TEST(JpegPicture, DecodesAtFullSizeIntoTheCanvasFormat)
{
    QImage image;
    const auto& jpeg = test::Picture(3, 320, 200);
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), image));
    EXPECT_EQ(image.size(), QSize(320, 200));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    // Qt's own decoder is an independent libjpeg reading of the same bytes.
    const QImage reference =
        QImage::fromData(jpeg.data(), static_cast<int>(jpeg.size())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.size(), image.size());
    int worst = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y), b = reference.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 2);
}

TEST(JpegPicture, ReusesTheBufferOfAPictureOfTheSameSize)
{
    QImage image;
    const auto& a = test::Picture(1);
    const auto& b = test::Picture(2);
    ASSERT_TRUE(DecodeJpeg(a.data(), a.size(), image));
    const uchar* bits = image.constBits();
    ASSERT_TRUE(DecodeJpeg(b.data(), b.size(), image));
    EXPECT_EQ(image.constBits(), bits);
}

TEST(JpegPicture, AStreamCutShortDecodesAsFarAsItGoes)
{
    const auto& whole = test::Picture(4);
    const auto cut = recmaker::CutShort(whole, whole.size() / 2);
    QImage image;
    EXPECT_TRUE(DecodeJpeg(cut.data(), cut.size(), image));
    EXPECT_EQ(image.size(), QSize(640, 480));
}

TEST(JpegPicture, PrintColoursAreDrawnAsTheirScreenColours)
{
    // Inks: no cyan, 200 magenta, full yellow, 40 black: an orange red.
    const std::array<std::uint8_t, 4> ink = {0, 200, 255, 40};
    const QRgb expected = qRgb(255 * 215 / 255, 55 * 215 / 255, 0);
    const struct {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe;
    } cases[] = {
        {"CMYK", JCS_CMYK, false},
        {"Adobe CMYK, inverted", JCS_CMYK, true},
        {"Adobe YCCK, inverted", JCS_YCCK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const recmaker::Bytes jpeg = Encode(
            {.width = 16, .height = 16, .stored = c.stored, .lumaH = 1, .lumaV = 1, .quality = 100, .adobe = c.adobe},
            &ink);
        QImage image;
        ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), image));
        ASSERT_EQ(image.size(), QSize(16, 16));
        const QRgb centre = image.pixel(8, 8);
        EXPECT_NEAR(qRed(centre), qRed(expected), 6);
        EXPECT_NEAR(qGreen(centre), qGreen(expected), 6);
        EXPECT_NEAR(qBlue(centre), qBlue(expected), 6);
        EXPECT_EQ(qAlpha(centre), 255);
    }
}

// The whole decode's rows and result, to compare a split decode with.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rows;
    bool operator==(const Decoded&) const = default;
};

std::uint8_t* IntoDecoded(void* context, int width, int height, std::size_t* stride)
{
    auto& d = *static_cast<Decoded*>(context);
    d.width = width;
    d.height = height;
    *stride = static_cast<std::size_t>(width) * 4;
    // Filled, so a row that neither thread wrote shows.
    d.rows.assign(*stride * static_cast<std::size_t>(height), 0xA5);
    return d.rows.data();
}

struct Kind {
    const char* name;
    recmaker::Bytes bytes;
};

// Pictures of every layout the decoders treat apart, damaged and cut ones among them.
std::vector<Kind> Kinds()
{
    const recmaker::Bytes plain = Encode({});
    recmaker::Bytes damaged = plain;
    for (std::size_t i = damaged.size() / 3; i < damaged.size() - 2; i += damaged.size() / 7)
        damaged[i] ^= 0x5A;
    // A second frame header between the picture and its end: a fatal error
    // that only reading on to the end finds.
    recmaker::Bytes trailed = plain;
    trailed.insert(trailed.end() - 2, {0xFF, 0xC0, 0x00, 0x03, 0x01});
    // The second restart marker numbered as the fourth: libjpeg resynchronises.
    recmaker::Bytes misnumbered = Encode({.restartRows = 3});
    for (std::size_t i = 2, seen = 0; i + 1 < misnumbered.size(); ++i) {
        if (misnumbered[i] == 0xFF && misnumbered[i + 1] >= 0xD0 && misnumbered[i + 1] <= 0xD7 && ++seen == 2) {
            misnumbered[i + 1] = 0xD3;
            break;
        }
    }
    // The Cb component names quantization table 3, which is never defined:
    // libjpeg refuses the picture when it starts the decode.
    recmaker::Bytes undefinedQuant = plain;
    for (std::size_t i = 2; i + 15 < undefinedQuant.size(); ++i) {
        if (undefinedQuant[i] == 0xFF && undefinedQuant[i + 1] == 0xC0) {
            undefinedQuant[i + 15] = 3;
            break;
        }
    }
    return {
        {"4:2:0", plain},
        {"chroma names an undefined quantization table", undefinedQuant},
        {"4:2:2, odd size", Encode({.width = 637, .height = 479, .lumaH = 2, .lumaV = 1, .quality = 90})},
        {"4:4:4", Encode({.lumaH = 1, .lumaV = 1, .quality = 95})},
        {"4:4:0", Encode({.lumaH = 1, .lumaV = 2})},
        {"grey", Encode({.stored = JCS_GRAYSCALE, .lumaH = 1, .lumaV = 1})},
        {"grey, odd size", Encode({.width = 61, .height = 13, .stored = JCS_GRAYSCALE, .lumaH = 1, .lumaV = 1})},
        {"Adobe YCCK", Encode({.width = 200, .height = 300, .stored = JCS_YCCK, .adobe = true})},
        {"restart markers", Encode({.restartRows = 3})},
        {"restart markers out of order", misnumbered},
        {"progressive", Encode({.progressive = true})},
        {"cut at a third", recmaker::CutShort(plain, plain.size() / 3)},
        {"cut near the end", recmaker::CutShort(plain, plain.size() - 40)},
        {"damaged", damaged},
        {"second frame header before the end", trailed},
        {"too short to split", Encode({.width = 640, .height = 40})},
    };
}

TEST(JpegDecoder, SplitOverTwoThreadsGivesTheWholeDecodeByteForByte)
{
    core::JpegDecoder probe;
    if (!probe.Splits())
        GTEST_SKIP() << "one core: nothing is split";
    for (const auto& c : Kinds()) {
        SCOPED_TRACE(c.name);
        Decoded whole;
        whole.ok = core::DecodeJpegInto(c.bytes.data(), c.bytes.size(), IntoDecoded, &whole);
        // Both ends of the caller's share, and the middle.
        for (const int share : {32, 44, 56}) {
            SCOPED_TRACE(share);
            core::JpegDecoder decoder(share);
            Decoded split;
            split.ok = decoder.DecodeInto(c.bytes.data(), c.bytes.size(), IntoDecoded, &split);
            EXPECT_TRUE(split == whole);
        }
    }
}

std::uint8_t* IntoLuma(void* context, int width, int height, std::size_t* stride)
{
    auto& d = *static_cast<Decoded*>(context);
    *stride = static_cast<std::size_t>(width) + 3;  // rows apart, as a caller may want them
    d.rows.assign(*stride * static_cast<std::size_t>(height), 0xA5);
    return d.rows.data();
}

TEST(JpegLumaEighth, TheWalkGivesLibjpegsRowsByteForByte)
{
    // The layouts the walk takes on; it leaves every other one to libjpeg.
    const std::set<std::string> walked = {"4:2:0", "4:2:2, odd size", "4:4:4", "4:4:0", "grey", "grey, odd size",
        "restart markers", "too short to split"};
    for (const auto& c : Kinds()) {
        SCOPED_TRACE(c.name);
        Decoded decoded[3];
        const core::EighthPath paths[] = {core::EighthPath::Library, core::EighthPath::Fast, core::EighthPath::Walk};
        for (int i = 0; i < 3; ++i)
            decoded[i].ok = core::DecodeJpegLumaEighth(
                c.bytes.data(), c.bytes.size(), IntoLuma, &decoded[i], &decoded[i].width, &decoded[i].height, paths[i]);
        // A failed decode leaves its rows unspecified.
        EXPECT_EQ(decoded[1].ok, decoded[0].ok);
        if (decoded[0].ok) {
            EXPECT_TRUE(decoded[1] == decoded[0]);
        }
        EXPECT_EQ(decoded[2].ok, walked.count(c.name) == 1);
        if (decoded[2].ok) {
            EXPECT_TRUE(decoded[2] == decoded[0]);
        }
    }
}

// Huffman tables no encoder writes: every code length 1-16 paired with every
// value size 0-15, DC and AC, so single steps take up to 31 bits. Each picture
// is one libjpeg decodes; the walk must take it and give libjpeg's rows.
TEST(JpegLumaEighth, TheWalkMatchesLibjpegOnEveryCodeAndValueLength)
{
    const struct {
        const char* name;
        recmaker::OwnTablesPicture layout;
    } layouts[] = {
        {"4:2:0", {}},
        {"4:2:2, odd size", {.width = 53, .height = 35, .lumaH = 2, .lumaV = 1}},
        {"4:4:0", {.width = 40, .height = 40, .lumaH = 1, .lumaV = 2}},
        {"4:4:4, restarts", {.lumaH = 1, .lumaV = 1, .restartInterval = 5}},
        {"grey, odd size", {.width = 61, .height = 13, .components = 1, .lumaH = 1, .lumaV = 1}},
    };
    for (const auto& l : layouts) {
        for (int rotation = 0; rotation < 16; ++rotation) {
            SCOPED_TRACE(testing::Message() << l.name << ", rotation " << rotation);
            recmaker::OwnTablesPicture layout = l.layout;
            layout.rotation = rotation;
            layout.seed = static_cast<std::uint32_t>(rotation + 1);
            const recmaker::Bytes bytes = recmaker::EncodeWithOwnTables(layout);
            Decoded library, walked;
            library.ok = core::DecodeJpegLumaEighth(bytes.data(), bytes.size(), IntoLuma, &library, &library.width,
                &library.height, core::EighthPath::Library);
            walked.ok = core::DecodeJpegLumaEighth(
                bytes.data(), bytes.size(), IntoLuma, &walked, &walked.width, &walked.height, core::EighthPath::Walk);
            ASSERT_TRUE(library.ok);
            ASSERT_TRUE(walked.ok);
            EXPECT_TRUE(walked == library);
        }
    }
}

struct BadCase {
    const char* name;
    recmaker::Bytes bytes;
};

class BadJpeg : public ::testing::TestWithParam<BadCase> { };

TEST_P(BadJpeg, FailsFastWithoutEndingTheProcess)
{
    QImage image;
    EXPECT_FALSE(DecodeJpeg(GetParam().bytes.data(), GetParam().bytes.size(), image));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadJpeg,
    ::testing::Values(BadCase {"empty", {}}, BadCase {"garbage", recmaker::Bytes(5000, 0x5A)},
        BadCase {"noStartOfImage", recmaker::WithoutStartOfImage(test::Picture(5))},
        BadCase {"headerOnly", recmaker::CutShort(test::Picture(5), 20)},
        BadCase {"huge", WithDimensions(test::Picture(5), 65500, 65500)},
        BadCase {"zeroWidth", WithDimensions(test::Picture(5), 0, 480)},
        BadCase {"tallStrip", WithDimensions(test::Picture(5), 640, 60000)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
