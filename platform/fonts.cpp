#include "platform/fonts.h"

#include <QStringList>

namespace platform {
namespace {

QStringList Families(Face face)
{
    switch (face) {
    case Face::SansSerif:
        // Liberation Sans keeps Arial's widths; DejaVu Sans is too wide for the captions.
        return {"MS Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans", "Noto Sans CJK SC"};
    case Face::YouYuan:
        // Micro Hei's ideographs fit a 16 pixel line as YouYuan's do; Noto's overhang it.
        return {"YouYuan", "幼圆", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "WenQuanYi Zen Hei",
            "Droid Sans Fallback", "DejaVu Sans"};
    case Face::NSimSun:
        return {"NSimSun", "新宋体", "Noto Serif CJK SC", "Noto Sans CJK SC", "AR PL UMing CN", "DejaVu Sans"};
    case Face::ArialUnicode:
        // Its Latin letters and digits are Arial's.
        return {"Arial Unicode MS", "Liberation Sans", "Arimo", "Noto Sans CJK SC", "DejaVu Sans"};
    }
    return {};
}

}  // namespace

QFont MakeFont(Face face, int pixels, Weight weight)
{
    QFont font;
    font.setFamilies(Families(face));
    // Pixel sizes keep the fixed layout intact whatever the display density.
    font.setPixelSize(pixels);
    font.setBold(weight == Weight::Bold);
    return font;
}

}  // namespace platform
