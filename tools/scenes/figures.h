// Textured, shaded movers for the scenes (scenes.h), inside the library.
#pragma once

#include "scenes.h"

namespace scenes::figures {

// A mover the first scenes drew as a flat shape.
bool IsFlat(const Mover& m);
// Where a mover's centre is in frame `index`, along its row.
int CentreX(const Mover& m, int index);
// Its shadow on the ground, darkening what is already drawn, and the
// shadow's bounds (unclipped; empty for none).
void DrawShadow(const Scene& s, const Mover& m, int index, Bytes& rgb);
Box ShadowBounds(const Mover& m, int index);
// The mover itself over `rgb` (the view's pixels, 3 bytes each).
void DrawFigure(const Scene& s, const Mover& m, int index, Bytes& rgb);

}  // namespace scenes::figures
