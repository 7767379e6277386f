#pragma once
// The named colours the windows use.

#include <QColor>

namespace platform {

inline const QColor clNavy {0, 0, 128};
inline const QColor clTeal {0, 128, 128};
inline const QColor clPurple {128, 0, 128};
inline const QColor clBlue {0, 0, 255};
inline const QColor clLime {0, 255, 0};
inline const QColor clRed {255, 0, 0};
// The desktop colour the layout names: a fixed steel blue, since desktops
// here offer none to ask for.
inline const QColor clDesktop {58, 110, 165};

}  // namespace platform
