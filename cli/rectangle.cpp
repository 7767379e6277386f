/*
 * Turns typed rectangle text into pixel rectangles and measures them against picture sizes.
 * ParseRectangle admits a rectangle once its edges fit an int, and FitRectangle cuts it to a
 * picture. FitToFirstFrame stores the cut rectangles back in the caller's list and fails on one
 * that misses the picture; OtherSizeWarning then takes that list, changes nothing in it and words
 * a warning.
 */
#include "rectangle.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

using core::PixelRect;

namespace cli {

std::optional<PixelRect> ParseRectangle(const std::string& text, std::string& why)
{
    const std::string form = "X,Y,W,H in the picture's pixels (X and Y from 0, W and H from 1), not " + text;
    int v[4];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and takes no plus sign, so "1, 2,3,4" fails at the second number.
    // A minus sign is read and refused by the range test below.
    for (int i = 0; i < 4; ++i) {
        const auto [next, ec] = std::from_chars(p, end, v[i]);
        if (ec == std::errc::result_out_of_range) {
            why = text + " holds a number out of range (past " + std::to_string(INT_MAX) + " either way)";
            return std::nullopt;
        }
        // "1,2,3" fails at its third number and "1,2,3,4,5" at its fourth. `next` is compared with
        // `end` before it is read.
        if (ec != std::errc() || (i < 3 && (next == end || *next != ',')) || (i == 3 && next != end)) {
            why = form;
            return std::nullopt;
        }
        p = next + 1;
    }
    const PixelRect r {v[0], v[1], v[2], v[3]};
    if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1) {
        why = form;
        return std::nullopt;
    }
    // Each edge must be a position an int can hold, or comparing with it is undefined.
    if (std::int64_t {r.x} + r.width > INT_MAX || std::int64_t {r.y} + r.height > INT_MAX) {
        why = text + " reaches past " + std::to_string(INT_MAX) + " (X + W or Y + H), beyond any picture";
        return std::nullopt;
    }
    return r;
}

std::string RectangleText(const PixelRect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
        std::to_string(r.height);
}

// Edges are half-open and summed in 64 bits. On a 640 x 480 picture, 600,400,100,100 has its right
// edge cut from 700 to 640 and its bottom from 500 to 480, giving 600,400,40,80 and Clipped.
Fitted FitRectangle(const PixelRect& r, int width, int height)
{
    const std::int64_t left = std::max(r.x, 0), top = std::max(r.y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t {r.x} + r.width, width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t {r.y} + r.height, height);
    // Touching is not meeting: 640,0,10,10 on a picture 640 wide has left and right both 640.
    if (right <= left || bottom <= top)
        return {Fit::Outside, {}};
    const PixelRect on {
        static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top)};
    return {on == r ? Fit::Inside : Fit::Clipped, on};
}

namespace {

std::string SizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

bool FitToFirstFrame(const std::string& option, std::vector<PixelRect>& rects, int width, int height,
    std::uint32_t slot, std::string& error, std::vector<std::string>& warnings)
{
    const std::string picture =
        "the first frame's picture (" + SizeText(width, height) + ", slot " + std::to_string(slot) + ")";
    // On failure, the rectangles before the failing one may already be cut and their warnings
    // added.
    for (PixelRect& r : rects) {
        const Fitted f = FitRectangle(r, width, height);
        if (f.fit == Fit::Outside) {
            error = option;
            error += " " + RectangleText(r);
            error += " lies outside " + picture;
            return false;
        }
        if (f.fit == Fit::Clipped) {
            std::string warning = option;
            warning += " " + RectangleText(r);
            warning += " reaches past the edge of " + picture;
            warning += "; used as " + RectangleText(f.rect);
            warnings.push_back(warning);
            // Replaced only after the warning has named the rectangle as it was.
            r = f.rect;
        }
    }
    return true;
}

std::optional<std::string> OtherSizeWarning(
    const std::string& option, const std::vector<PixelRect>& rects, int width, int height, std::uint32_t slot)
{
    std::string outside, clipped;
    for (const PixelRect& r : rects) {
        const Fit fit = FitRectangle(r, width, height).fit;
        std::string& list = fit == Fit::Outside ? outside : clipped;
        if (fit != Fit::Inside)
            list += (list.empty() ? "" : ", ") + RectangleText(r);
    }
    if (outside.empty() && clipped.empty())
        return std::nullopt;
    // On 640 x 480 pictures the line can end "--exclude 700,0,10,10 lies outside them; --exclude
    // 600,0,50,50 reaches past their edge".
    std::string line =
        "the pictures of " + SizeText(width, height) + " (the first at slot " + std::to_string(slot) + "):";
    if (!outside.empty())
        line += " " + option + " " + outside + " lies outside them";
    if (!clipped.empty())
        line += std::string(outside.empty() ? "" : ";") + " " + option + " " + clipped + " reaches past their edge";
    return line;
}

}  // namespace cli
