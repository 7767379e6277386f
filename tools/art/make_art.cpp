// tavro-make-art DIR: draws the start-up picture and the icons into DIR
// (app/resources in the source tree). Everything is drawn from paths, no
// fonts, so the output depends on nothing installed.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>
#include <vector>

#include <jpeglib.h>

namespace {

const QColor kFieldTop(10, 18, 52);
const QColor kFieldBottom(18, 34, 84);
const QColor kRingLight(196, 214, 236);
const QColor kRingDark(82, 110, 156);
const QColor kBladeA(28, 60, 122);
const QColor kBladeB(40, 82, 150);
const QColor kMark(250, 250, 250);

QPointF Polar(QPointF centre, double radius, double degrees)
{
    const double a = degrees * std::numbers::pi / 180.0;
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
}

// The emblem: a camera lens, its aperture closed to a hexagon, with a "T"
// standing in the opening. Drawn into the square `box`.
void DrawEmblem(QPainter& p, const QRectF& box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    const double r = box.width() / 2.0;

    QLinearGradient ring(box.topLeft(), box.bottomRight());
    ring.setColorAt(0, kRingLight);
    ring.setColorAt(1, kRingDark);
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(c, r, r);
    p.setBrush(QColor(6, 12, 34));
    p.drawEllipse(c, r * 0.82, r * 0.82);

    // Six blades, each a wedge from the rim to an edge of the opening.
    const double rim = r * 0.78;
    const double hole = r * 0.42;
    for (int i = 0; i < 6; ++i) {
        const double a = i * 60.0 - 90.0;
        QPainterPath blade;
        blade.moveTo(Polar(c, hole, a));
        blade.lineTo(Polar(c, hole, a + 60.0));
        blade.lineTo(Polar(c, rim, a + 75.0));
        blade.arcTo(QRectF(c.x() - rim, c.y() - rim, 2 * rim, 2 * rim), -(a + 75.0), 60.0);
        blade.closeSubpath();
        p.setBrush(i % 2 == 0 ? kBladeA : kBladeB);
        p.drawPath(blade);
    }

    // The "T", sized to stand inside the hexagonal opening.
    const double bar = hole * 1.1;
    const double stroke = std::max(1.0, hole * 0.26);
    p.setBrush(kMark);
    p.drawRect(QRectF(c.x() - bar / 2, c.y() - hole * 0.55, bar, stroke));
    p.drawRect(QRectF(c.x() - stroke / 2, c.y() - hole * 0.55, stroke, hole * 1.2));

    // A glint on the glass.
    QRadialGradient glint(Polar(c, r * 0.5, -135.0), r * 0.22);
    glint.setColorAt(0, QColor(255, 255, 255, 170));
    glint.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(glint);
    p.drawEllipse(Polar(c, r * 0.5, -135.0), r * 0.22, r * 0.22);
    p.restore();
}

// "TAVRO" in straight strokes; `cell` is one letter's box.
void DrawName(QPainter& p, QPointF origin, QSizeF cell, double gap, double stroke)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kMark, stroke, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double w = cell.width(), h = cell.height();
    auto letter = [&](int i) { return origin + QPointF(i * (w + gap), 0); };

    QPointF o = letter(0);  // T
    p.drawLine(o, o + QPointF(w, 0));
    p.drawLine(o + QPointF(w / 2, 0), o + QPointF(w / 2, h));
    o = letter(1);  // A
    p.drawPolyline(QPolygonF({o + QPointF(0, h), o + QPointF(w / 2, 0), o + QPointF(w, h)}));
    p.drawLine(o + QPointF(w * 0.26, h * 0.62), o + QPointF(w * 0.74, h * 0.62));
    o = letter(2);  // V
    p.drawPolyline(QPolygonF({o, o + QPointF(w / 2, h), o + QPointF(w, 0)}));
    o = letter(3);  // R
    QPainterPath r;
    r.moveTo(o + QPointF(0, h));
    r.lineTo(o);
    r.lineTo(o + QPointF(w * 0.6, 0));
    r.arcTo(QRectF(o.x() + w * 0.35, o.y(), w * 0.5, h * 0.5), 90, -180);
    r.lineTo(o + QPointF(0, h * 0.5));
    r.moveTo(o + QPointF(w * 0.5, h * 0.5));
    r.lineTo(o + QPointF(w, h));
    p.drawPath(r);
    o = letter(4);  // O
    p.drawEllipse(QRectF(o, cell));
    p.restore();
}

QImage StartupPicture()
{
    QImage image(640, 480, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient field(0, 0, 0, 480);
    field.setColorAt(0, kFieldTop);
    field.setColorAt(1, kFieldBottom);
    p.fillRect(image.rect(), field);

    // The thin white square frame, left of centre, with the emblem inside.
    const QRect frame(86, 126, 228, 228);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame.adjusted(1, 1, -1, -1));
    DrawEmblem(p, QRectF(frame).adjusted(24, 24, -24, -24));

    DrawName(p, QPointF(352, 214), QSizeF(34, 48), 14, 6);
    p.fillRect(QRect(352, 290, 226, 2), QColor(120, 150, 200));
    return image;
}

// The emblem on a rounded navy tile of any size.
QImage Icon(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width, height);
    const double radius = side * 0.18;
    p.setPen(Qt::NoPen);
    p.setBrush(kFieldBottom);
    p.drawRoundedRect(QRectF(0, 0, width, height), radius, radius);
    const double inset = side * 0.08;
    DrawEmblem(p, QRectF((width - side) / 2 + inset, (height - side) / 2 + inset, side - 2 * inset, side - 2 * inset));
    return image;
}

// libjpeg's defaults give a baseline JFIF file, YCbCr with 4:2:0 sampling.
bool WriteJpeg(const QImage& image, const QString& path, int quality)
{
    FILE* out = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (out == nullptr)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPLE*>(image.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tavro-make-art DIR\n";
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = WriteJpeg(StartupPicture(), dir + "/startup.jpg", 90);
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok = Icon(size, size).save(QStringLiteral("%1/icon-%2.png").arg(dir).arg(size)) && ok;
    ok = Icon(238, 241).save(dir + "/program.png") && ok;
    if (!ok) {
        std::cerr << "tavro-make-art: could not write into " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
