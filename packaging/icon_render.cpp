// Build-time tool: renders the hicolor theme icons from the program's art.
//
//   tavro-icon-render OUT_DIR NAME SIZES [SOURCE.png ...]
//
// Writes OUT_DIR/<N>x<N>/apps/NAME.png for each N in the comma-separated
// SIZES. Each size is scaled down from the smallest near-square source at
// least that large (else the largest), so small hand-made art is kept for
// small sizes. Without any usable source it draws a plain stand-in, so a
// tree without art still packages.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Window art or backgrounds are not icons: an icon is about as wide as high.
bool NearSquare(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    return w > 0 && h > 0 && std::abs(w - h) * 10 <= std::max(w, h);
}

const QImage* PickSource(const std::vector<QImage>& sources, int size)
{
    const QImage* best = nullptr;
    for (const QImage& s : sources) {
        const int side = std::max(s.width(), s.height());
        if (!best) {
            best = &s;
            continue;
        }
        const int bestSide = std::max(best->width(), best->height());
        const bool fits = side >= size;
        const bool bestFits = bestSide >= size;
        if ((fits && (!bestFits || side < bestSide)) || (!fits && !bestFits && side > bestSide))
            best = &s;
    }
    return best;
}

// Fits the art into a transparent square, centred, keeping its proportions.
QImage Render(const QImage& source, int size)
{
    QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    const QImage scaled = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&canvas);
    p.drawImage((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    p.end();
    return canvas.convertToFormat(QImage::Format_ARGB32);
}

// A film frame with a play mark, drawn large and scaled like real art.
QImage StandIn()
{
    const int n = 256;
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x3a, 0x5f));
    p.drawRoundedRect(QRectF(8, 24, 240, 208), 28, 28);
    p.setBrush(QColor(0xe8, 0xee, 0xf4));
    for (int i = 0; i < 6; ++i) {
        p.drawRect(QRectF(28 + i * 36, 38, 20, 16));
        p.drawRect(QRectF(28 + i * 36, 202, 20, 16));
    }
    QPainterPath play;
    play.moveTo(100, 84);
    play.lineTo(176, 128);
    play.lineTo(100, 172);
    play.closeSubpath();
    p.setBrush(QColor(0xf2, 0xa9, 0x00));
    p.drawPath(play);
    p.end();
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT_DIR NAME SIZES [SOURCE.png ...]\n", argv[0]);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    std::vector<int> sizes;
    for (const QString& s : QString::fromLocal8Bit(argv[3]).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = s.toInt(&ok);
        if (!ok || n <= 0) {
            std::fprintf(stderr, "bad size: %s\n", qPrintable(s));
            return 2;
        }
        sizes.push_back(n);
    }

    std::vector<QImage> sources;
    for (int i = 4; i < argc; ++i) {
        QImage image(QString::fromLocal8Bit(argv[i]));
        if (NearSquare(image))
            sources.push_back(image);
    }
    if (sources.empty())
        sources.push_back(StandIn());

    for (const int n : sizes) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(n);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        if (!QDir().mkpath(dir) || !Render(*PickSource(sources, n), n).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
