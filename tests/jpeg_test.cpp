#include "platform/jpeg.h"
#include "support.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

using platform::DecodeJpeg;

namespace {

struct EncodeErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// A 16 x 16 picture of one print colour (cyan, magenta, yellow, black inks,
// 0 none to 255 full), stored as CMYK or YCCK. With the Adobe marker the inks
// are stored inverted, as Adobe's writers store them.
recmaker::Bytes PrintColourPicture(J_COLOR_SPACE stored, bool adobe, std::array<std::uint8_t, 4> ink)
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
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_set_colorspace(&cinfo, stored);
    cinfo.write_Adobe_marker = adobe;
    jpeg_start_compress(&cinfo, TRUE);
    std::array<std::uint8_t, 16 * 4> row {};
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = adobe ? 255 - ink[i % 4] : ink[i % 4];
    while (cinfo.next_scanline < cinfo.image_height) {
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
        const recmaker::Bytes jpeg = PrintColourPicture(c.stored, c.adobe, ink);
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
