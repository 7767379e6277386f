#include "platform/jpeg.h"
#include "support.h"

using platform::DecodeJpeg;

namespace {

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
