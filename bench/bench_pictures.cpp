/*
 * Builds JPEGs in two sizes for playback, from photographs in a folder or else from generated
 * patterns. Photographs are cut into views, scaled and passed to Fit, which encodes repeatedly to
 * find the JPEG quality that fills a byte limit. FromPhotos leaves the set as it was when it finds
 * nothing usable, so MakePictures can try one folder after another on the same set. The qualities
 * reached are gathered in the set as a range.
 */
#include "bench_pictures.h"

#include <QDir>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <jpeglib.h>

namespace bench {
namespace {

// Debian's photographs first; gnome-backgrounds is tried too, though its
// Debian 12 release holds rendered artwork in WebP, which Qt reads only
// with the image-formats plugins.
const char* const kPhotoDirs[] = {
    "/usr/share/backgrounds/mate/nature",
    "/usr/share/backgrounds/gnome",
};

// Baseline 4:2:0, as the recorder writes.
recmaker::Bytes Encode(const QImage& rgb, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(rgb.width());
    c.image_height = static_cast<JDIMENSION>(rgb.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so they come after it, and the quality comes after
    // the defaults, which would overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Rows are fetched singly because QImage may pad them; libjpeg only reads the row, which
        // is why const can be cast away.
        JSAMPROW row = const_cast<JSAMPLE*>(rgb.constScanLine(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    recmaker::Bytes out(buffer, buffer + size);
    // jpeg_mem_dest allocated the buffer with malloc, so it is freed by hand after the copy.
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

// The highest quality up to 95 whose picture fits `limit` bytes.
recmaker::Bytes Fit(const std::function<recmaker::Bytes(int)>& encode, std::size_t limit, int& quality)
{
    int lo = 1, hi = 95;
    recmaker::Bytes best = encode(lo);
    quality = lo;
    while (lo < hi) {
        // Rounding up keeps the search moving: with lo = 94 and hi = 95 it tries 95, whereas
        // rounding down would try 94 again and never end. The search relies on the size growing
        // with quality.
        const int mid = (lo + hi + 1) / 2;
        recmaker::Bytes b = encode(mid);
        if (b.size() <= limit) {
            lo = mid;
            best = std::move(b);
            quality = mid;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

// The largest centred rectangle of the target's shape, then four smaller
// views into its corners: distinct pictures, as a camera that pans.
std::vector<QRect> Views(const QSize& image, const QSize& target)
{
    // A 1920 x 1080 photograph and a 640 x 480 target give a base of 1440 x 1080 at x = 240. The
    // parts are then 1008 x 756, with left edges at 240 or 672 and tops at 0 or 324.
    QSize base = target.scaled(image, Qt::KeepAspectRatio);
    const QRect whole(QPoint((image.width() - base.width()) / 2, (image.height() - base.height()) / 2), base);
    const QSize part = base * 0.7;
    std::vector<QRect> views {whole};
    for (int corner = 0; corner < 4; ++corner) {
        const int x = whole.left() + (corner % 2 ? whole.width() - part.width() : 0);
        const int y = whole.top() + (corner / 2 ? whole.height() - part.height() : 0);
        views.emplace_back(QPoint(x, y), part);
    }
    return views;
}

void NoteQuality(int q, int& lo, int& hi)
{
    // Qualities start at 1, so 0 marks a bound that nothing has set yet.
    lo = lo == 0 ? q : std::min(lo, q);
    hi = std::max(hi, q);
}

bool FromPhotos(const QString& dir, PictureSet& set)
{
    const QStringList names =
        QDir(dir).entryList({"*.jpg", "*.jpeg", "*.JPG", "*.png", "*.webp"}, QDir::Files | QDir::Readable, QDir::Name);
    int used = 0;
    for (const QString& name : names) {
        const QImage photo(dir + "/" + name);
        if (photo.isNull() || photo.width() < 640 || photo.height() < 480)
            continue;
        ++used;
        for (const QSize target : {QSize(640, 480), QSize(1280, 720)}) {
            const bool vga = target.width() == 640;
            for (const QRect& view : Views(photo.size(), target)) {
                // The view already has nearly the target's shape, so ignoring the ratio here only
                // absorbs rounding and gives the exact size.
                const QImage rgb = photo.copy(view)
                                       .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                       .convertToFormat(QImage::Format_RGB888);
                int q = 0;
                recmaker::Bytes jpeg =
                    Fit([&](int quality) { return Encode(rgb, quality); }, vga ? kVgaBytes : recmaker::kDataSize, q);
                if (vga) {
                    NoteQuality(q, set.vgaQualityMin, set.vgaQualityMax);
                    set.vga.push_back(std::move(jpeg));
                } else {
                    NoteQuality(q, set.hdQualityMin, set.hdQualityMax);
                    set.hd.push_back(std::move(jpeg));
                }
            }
        }
    }
    if (used == 0)
        return false;
    set.photographs = true;
    set.source = std::to_string(used) + " pictures from " + dir.toStdString() + ", 5 views of each";
    if (dir.startsWith("/usr/share/backgrounds/mate/nature"))
        set.source += " (photographs, Debian's mate-backgrounds)";
    else if (dir.startsWith("/usr/share/backgrounds/gnome"))
        set.source += " (Debian's gnome-backgrounds)";
    return true;
}

}  // namespace

PictureSet MakePictures(const std::string& dir)
{
    PictureSet set;
    if (!dir.empty()) {
        // A folder given by the caller isn't followed by the installed ones: without usable
        // pictures in it the patterns are next.
        if (FromPhotos(QString::fromStdString(dir), set))
            return set;
        std::printf("NOTE: no readable pictures of at least 640 x 480 in %s\n", dir.c_str());
    } else {
        for (const char* candidate : kPhotoDirs)
            if (FromPhotos(QString::fromLatin1(candidate), set))
                return set;
        std::printf(
            "NOTE: no photographs installed (apt-get install mate-backgrounds puts them in %s)\n", kPhotoDirs[0]);
    }
    std::printf("NOTE: falling back to the recording maker's synthetic patterns; the figures below are for "
                "those, not for photographs\n");
    for (std::uint32_t seed = 0; seed < 16; ++seed) {
        // No quality is noted for these, so the VGA range stays 0 to 0.
        set.vga.push_back(recmaker::EncodePictureNear(kVgaBytes, seed));
        int q = 0;
        set.hd.push_back(Fit(
            [&](int quality) { return recmaker::EncodePicture(1280, 720, seed, quality); }, recmaker::kDataSize, q));
        NoteQuality(q, set.hdQualityMin, set.hdQualityMax);
    }
    set.source = "SYNTHETIC: 16 recording-maker patterns (no photographs found)";
    return set;
}

}  // namespace bench
