#pragma once
// What moved, decided from a detector's findings: the crop a detector sees
// around an event's moving region, the way its boxes map back onto the
// picture, and the one label kept. Pure, so the rules are tested without a
// model.

#include "core/motion.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace label {

enum class Kind {
    Person,
    Vehicle,  // car, truck, bus, motorbike, bicycle
    Animal,  // the COCO animals
    Other,  // nothing of those overlaps the region above the threshold
};
inline constexpr Kind kKinds[] = {Kind::Person, Kind::Vehicle, Kind::Animal, Kind::Other};
// "person", "vehicle", "animal", "other": the tool's and the cache's words.
const char* KindName(Kind kind);
std::optional<Kind> ParseKind(std::string_view name);
// The group of one of COCO's 80 classes (0 person ... 79 toothbrush), or
// nothing for a class that counts as none of the three.
std::optional<Kind> KindOfClass(int cocoClass);

// One finding of the detector, in the picture's pixels.
struct Detection {
    int cocoClass = 0;
    float score = 0;  // 0 to 1
    core::PixelRect box;
};

// A detection below this is no finding.
inline constexpr float kLabelThreshold = 0.4F;
// A detection overlaps the region when at least this share of its own box
// lies inside the region: a person at the edge of a crop is someone else.
inline constexpr float kMinOverlapShare = 0.3F;

struct Label {
    Kind kind = Kind::Other;
    float score = 0;  // the kept detection's; for Other, the best overlapping one's of any class, or 0
    std::optional<core::PixelRect> box;  // the kept detection's, in the picture's pixels
    friend bool operator==(const Label&, const Label&) = default;
};
// The best detection of the three groups that overlaps `region` at or above
// `threshold`; Other when there is none.
Label ChooseLabel(
    const std::vector<Detection>& detections, const core::PixelRect& region, float threshold = kLabelThreshold);

// The detector's square input, in pixels a side.
inline constexpr int kNetSide = 416;
// The crop around a region: a square a margin larger than the region's
// longer side, at least kMinCropSide, centred on it and moved to lie inside
// the picture; cut to the picture where it is larger. Empty for a picture
// or region without area. At least the input's side, so a small region is
// seen at its own scale with the scene around it, never magnified: on
// vtest's people 416 found 57 of 60, 320 55 and 160 39 (bench/label_bench.sh).
inline constexpr int kMinCropSide = kNetSide;
inline constexpr float kCropMargin = 1.5F;  // the crop's side over the region's longer side
core::PixelRect CropFor(const core::PixelRect& region, int width, int height);
// The crop is scaled by this to fit the input, its top left at the input's.
double CropScale(const core::PixelRect& crop);
// A box in the input's pixels back onto the picture, cut to the crop.
core::PixelRect ToPicture(double x0, double y0, double x1, double y1, const core::PixelRect& crop);

}  // namespace label
