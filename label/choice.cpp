/*
 * Turns a detector's class numbers, scores and boxes into one label, and holds the geometry
 * between the picture and the network's square input. CropFor picks the window to look at,
 * CropScale gives the factor that fits it to the input, and ToPicture divides by that factor to
 * bring boxes back. ChooseLabel then weighs those boxes against the moving region.
 */
#include "label/choice.h"

#include <algorithm>
#include <cmath>

namespace label {

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Person:
        return "person";
    case Kind::Vehicle:
        return "vehicle";
    case Kind::Animal:
        return "animal";
    case Kind::Other:
        break;
    }
    return "other";
}

std::optional<Kind> ParseKind(std::string_view name)
{
    // Compares with KindName's own words, case included, so the two directions can't drift apart.
    for (Kind k : kKinds) {
        if (name == KindName(k))
            return k;
    }
    return std::nullopt;
}

std::optional<Kind> KindOfClass(int c)
{
    // COCO's order: 0 person, 1 bicycle, 2 car, 3 motorbike, 5 bus, 7 truck;
    // 14 bird to 23 giraffe are the animals.
    if (c == 0)
        return Kind::Person;
    if (c == 1 || c == 2 || c == 3 || c == 5 || c == 7)
        return Kind::Vehicle;
    if (c >= 14 && c <= 23)
        return Kind::Animal;
    return std::nullopt;
}

namespace {

long long Area(const core::PixelRect& r)
{
    return r.width > 0 && r.height > 0 ? static_cast<long long>(r.width) * r.height : 0;
}

long long Intersection(const core::PixelRect& a, const core::PixelRect& b)
{
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return x1 > x0 && y1 > y0 ? static_cast<long long>(x1 - x0) * (y1 - y0) : 0;
}

}  // namespace

Label ChooseLabel(const std::vector<Detection>& detections, const core::PixelRect& region, float threshold)
{
    Label best, other;
    for (const Detection& d : detections) {
        const long long area = Area(d.box);
        // The zero test is needed: 0 < 0.3 * 0 is false, so an empty box would otherwise pass. A
        // 100x200 box needs about 6000 of its pixels inside the region.
        if (area == 0 ||
            static_cast<double>(Intersection(d.box, region)) < kMinOverlapShare * static_cast<double>(area))
            continue;
        const std::optional<Kind> kind = KindOfClass(d.cocoClass);
        if (kind && d.score >= threshold) {
            if (!best.box || d.score > best.score)
                best = {*kind, d.score, d.box};
        } else if (!other.box || d.score > other.score) {
            // Takes classes outside the groups and also group members below the threshold; the
            // score is kept though the kind becomes Other.
            other = {Kind::Other, d.score, d.box};
        }
    }
    return best.box ? best : other;
}

core::PixelRect CropFor(const core::PixelRect& region, int width, int height)
{
    if (width <= 0 || height <= 0 || region.width <= 0 || region.height <= 0)
        return {};
    // A 400x200 region gives 600; a 100x50 one gives 150, raised to 416.
    const int side = std::max(kMinCropSide,
        static_cast<int>(std::lround(kCropMargin * static_cast<float>(std::max(region.width, region.height)))));
    const int w = std::min(side, width), h = std::min(side, height);
    // size is at most limit here, as std::clamp needs. Centre 50, size 416, limit 1920: -158
    // becomes 0.
    const auto place = [](int centre, int size, int limit) { return std::clamp(centre - size / 2, 0, limit - size); };
    return {place(region.x + region.width / 2, w, width), place(region.y + region.height / 2, h, height), w, h};
}

double CropScale(const core::PixelRect& crop)
{
    // The 1 keeps an empty crop from dividing by zero.
    return static_cast<double>(kNetSide) / std::max({crop.width, crop.height, 1});
}

core::PixelRect ToPicture(double x0, double y0, double x1, double y1, const core::PixelRect& crop)
{
    const double s = CropScale(crop);
    const auto to = [&](double v, int origin, int size) {
        // For an 832-pixel crop at x 100, s is 0.5 and input 208 becomes 416 + 100 = 516.
        return std::clamp(static_cast<int>(std::lround(v / s)), 0, size) + origin;
    };
    const int left = to(x0, crop.x, crop.width), top = to(y0, crop.y, crop.height);
    return {left, top, to(x1, crop.x, crop.width) - left, to(y1, crop.y, crop.height) - top};
}

}  // namespace label
