#include "platform/jpeg.h"
#include "platform/picture_view.h"
#include "support.h"

#include <QApplication>
#include <QWheelEvent>
#include <functional>
#include <string>
#include <vector>

namespace {

// What a zoom does to the mapping, as a pointer sees it.
struct ZoomCase {
    std::string name;
    QSizeF picture, view;
    platform::Fit fit;
    std::function<void(platform::PictureZoom&)> act;
    QPointF at;  // a view pixel
    QPointF expected;  // the picture pixel under it
};

void PrintTo(const ZoomCase& c, std::ostream* os)
{
    *os << c.name;
}

class Zoom : public ::testing::TestWithParam<ZoomCase> { };

TEST_P(Zoom, MapsThePointerToThePicturesPixels)
{
    const ZoomCase& c = GetParam();
    platform::PictureZoom zoom(c.fit);
    zoom.SetSizes(c.picture, c.view);
    c.act(zoom);
    const QPointF got = zoom.ToPicture(c.at);
    EXPECT_NEAR(got.x(), c.expected.x(), 1e-6);
    EXPECT_NEAR(got.y(), c.expected.y(), 1e-6);
    // The inverse lands on the same view pixel.
    const QPointF back = zoom.ToView(got);
    EXPECT_NEAR(back.x(), c.at.x(), 1e-6);
    EXPECT_NEAR(back.y(), c.at.y(), 1e-6);
}

using platform::Fit;
using platform::PictureZoom;
const QSizeF kCanvas(640, 480);
const QSizeF kLarge(1280, 960);
const QSizeF kWide(1280, 720);

INSTANTIATE_TEST_SUITE_P(Cases, Zoom,
    ::testing::Values(ZoomCase {"FittedStretchesAWidePictureOverTheCanvas", kWide, kCanvas, Fit::Stretch,
                          [](PictureZoom&) {}, {320, 240}, {640, 360}},
        // 2 x about (160, 120): the picture pixel there, (320, 240), stays under it.
        ZoomCase {"TwiceAboutThePointerKeepsItsPixel", kLarge, kCanvas, Fit::Stretch,
            [](PictureZoom& z) {
                z.ZoomAt({160, 120}, 2);
            },
            {160, 120}, {320, 240}},
        ZoomCase {"TwiceAboutThePointerHalvesTheDistances", kLarge, kCanvas, Fit::Stretch,
            [](PictureZoom& z) {
                z.ZoomAt({160, 120}, 2);
            },
            {0, 0}, {160, 120}},
        // Zoomed at the corner, the view's corner stays the picture's: no black edge is pulled in.
        ZoomCase {"AtTheCornerTheCornerStays", kLarge, kCanvas, Fit::Stretch,
            [](PictureZoom& z) {
                z.ZoomAt({0, 0}, 4);
            },
            {0, 0}, {0, 0}},
        ZoomCase {"EightTimesAtMost", kCanvas, kCanvas, Fit::Stretch,
            [](PictureZoom& z) {
                z.ZoomAt({320, 240}, 4);
                z.ZoomAt({320, 240}, 4);
            },
            {0, 0}, {280, 210}},
        ZoomCase {"OutStopsAtFitted", kLarge, kCanvas, Fit::Stretch,
            [](PictureZoom& z) {
                z.ZoomAt({100, 100}, 3);
                z.ZoomAt({500, 400}, 0.1);
            },
            {320, 240}, {640, 480}},
        // A pan past the picture's edge stops at it.
        ZoomCase {"APanStopsAtTheEdge", kLarge, kCanvas, Fit::Stretch,
            [](PictureZoom& z) {
                z.ZoomAt({320, 240}, 2);
                z.PanBy({10000, -10000});
            },
            {0, 480}, {0, 960}},
        ZoomCase {"APanMovesThePictureWithThePointer", kLarge, kCanvas, Fit::Stretch,
            [](PictureZoom& z) {
                z.ZoomAt({320, 240}, 4);
                z.PanBy({80, 40});
            },
            {400, 280}, {640, 480}},
        ZoomCase {"OneToOneAboutTheCentre", kLarge, kCanvas, Fit::Stretch, [](PictureZoom& z) { z.OneToOne(); }, {0, 0},
            {320, 240}},
        // A picture smaller than the view sits in its middle at 1:1, black around it.
        ZoomCase {"OneToOneOfASmallPictureIsCentred", QSizeF(320, 240), kCanvas, Fit::Stretch,
            [](PictureZoom& z) { z.OneToOne(); }, {160, 120}, {0, 0}},
        ZoomCase {"KeptAspectLeavesBandsBeside", kCanvas, QSizeF(1920, 1080), Fit::KeepAspect, [](PictureZoom&) {},
            {240, 0}, {0, 0}},
        ZoomCase {"KeptAspectZoomsBothAxesAlike", kCanvas, QSizeF(1920, 1080), Fit::KeepAspect,
            [](PictureZoom& z) {
                z.ZoomAt({960, 540}, 4);
            },
            {960 + 90, 540 + 90}, {320 + 10, 240 + 10}}),
    [](const ::testing::TestParamInfo<ZoomCase>& info) { return info.param.name; });

TEST(ZoomState, FittedOnlyWhenBackAtTheStart)
{
    PictureZoom zoom;
    zoom.SetSizes(kLarge, kCanvas);
    EXPECT_TRUE(zoom.Fitted());
    zoom.ZoomAt({10, 10}, 1.25);
    EXPECT_FALSE(zoom.Fitted());
    zoom.ZoomAt({10, 10}, 1 / 1.25);
    EXPECT_TRUE(zoom.Fitted());
    zoom.OneToOne();
    EXPECT_EQ(zoom.Zoom(), QPointF(2, 2));
    // A new frame of another size keeps the zoom and the place, in fractions.
    zoom.SetSizes(kCanvas, kCanvas);
    EXPECT_EQ(zoom.Zoom(), QPointF(2, 2));
    EXPECT_EQ(zoom.ToPicture({320, 240}), QPointF(320, 240));
}

// The control draws the decoded picture itself, not its 640 x 480 canvas:
// at 1:1 a large picture's own pixels show.
TEST(ZoomedImage, ShowsTheDecodedPicturesOwnPixels)
{
    QImage picture;
    const recmaker::Bytes& jpeg = test::Picture(3, 1280, 960);
    ASSERT_TRUE(platform::DecodeJpeg(jpeg.data(), jpeg.size(), picture));
    platform::TImage image(nullptr, 640, 480);
    image.DrawStretched(picture);
    image.SetSource(&picture);
    const QImage fitted = image.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(fitted, image.Canvas()) << "fitted, the canvas shows";

    image.OneToOne();
    const QImage shown = image.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.copy(0, 0, 640, 480), picture.copy(320, 240, 640, 480));

    // The wheel zooms about the pointer: the pixel under it stays.
    const QPointF at(100, 50);
    const QPointF before = image.PicturePoint(at);
    QWheelEvent wheel(at, image.mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&image, &wheel);
    EXPECT_EQ(image.PicturePoint(at), before);
    EXPECT_DOUBLE_EQ(image.Zoom().Zoom().x(), 2 * 1.25);

    // A plain drag pans with the pointer; a drag with Shift is left to whoever watches the view.
    const auto send = [&](QEvent::Type type, QPointF to, Qt::MouseButtons buttons, Qt::KeyboardModifiers keys) {
        QMouseEvent event(
            type, to, image.mapToGlobal(to), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, keys);
        QApplication::sendEvent(&image, &event);
        return event.isAccepted();
    };
    const QPointF from(300, 200);
    const QPointF held = image.PicturePoint(from);
    EXPECT_FALSE(send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::ShiftModifier));
    EXPECT_TRUE(send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::NoModifier));
    send(QEvent::MouseMove, from + QPointF(40, 30), Qt::LeftButton, Qt::NoModifier);
    send(QEvent::MouseButtonRelease, from + QPointF(40, 30), Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(image.PicturePoint(from + QPointF(40, 30)), held);
    image.FitView();
    EXPECT_FALSE(image.Zoomed());
    // Fitted, a drag is not the view's either.
    EXPECT_FALSE(send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::NoModifier));

    // With nothing to zoom (the hidden control that holds the picture) the wheel does nothing.
    platform::TImage holder(nullptr, 640, 480);
    QApplication::sendEvent(&holder, &wheel);
    EXPECT_FALSE(holder.Zoomed());
}

}  // namespace
