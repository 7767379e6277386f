#pragma once
// The window faces the layout names, mapped to the nearest installed ones.

#include <QFont>

namespace platform {

enum class Face {
    SansSerif,  // "MS Sans Serif"
    YouYuan,  // "幼圆", a rounded CJK face
    NSimSun,  // "新宋体", a CJK serif face
    ArialUnicode  // "@Arial Unicode MS"
};

enum class Weight {
    Regular,
    Bold,
};

// A font of `pixels` character height in the nearest installed face.
QFont MakeFont(Face face, int pixels, Weight weight);

}  // namespace platform
