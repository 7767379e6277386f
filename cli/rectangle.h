#pragma once
// Rectangles of the picture's pixels given on the command line as "X,Y,W,H"
// (--exclude), read and checked against the pictures' sizes the same way for
// every option that takes them.

#include "core/motion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// "X,Y,W,H" as whole numbers, X and Y from 0, W and H from 1, whose right and
// bottom edges (X + W, Y + H) stay within an int; nothing for any other text,
// with `why` saying what is wrong, after "OPTION: ".
std::optional<core::PixelRect> ParseRectangle(const std::string& text, std::string& why);

// "X,Y,W,H" of a rectangle, as given.
std::string RectangleText(const core::PixelRect& r);

// How a rectangle lies on a picture.
enum class Fit {
    Inside,  // whole
    Clipped,  // reaches past an edge: `rect` is its part on the picture
    Outside,  // meets none of it
};
struct Fitted {
    Fit fit = Fit::Inside;
    core::PixelRect rect;
};
Fitted FitRectangle(const core::PixelRect& r, int width, int height);

// `option`'s rectangles fitted to the first frame's picture, `width` x
// `height` at `slot`: false, with `error` set, when one meets none of it; one
// that reaches past an edge is cut there, and `warnings` gets a line for it.
bool FitToFirstFrame(const std::string& option, std::vector<core::PixelRect>& rects, int width, int height,
    std::uint32_t slot, std::string& error, std::vector<std::string>& warnings);

// What `option`'s rectangles, fitted to the first frame, are on the pictures
// of another size, the first of them at `slot`: one warning line naming those
// that reach past their edge or miss them, or nothing when all lie inside.
std::optional<std::string> OtherSizeWarning(
    const std::string& option, const std::vector<core::PixelRect>& rects, int width, int height, std::uint32_t slot);

}  // namespace cli
