// Labelled scenes for the motion scan: a view (a photograph or a drawn one),
// sensor noise, light that drifts, steps and jumps, pauses in the recorded
// time, swaying leaves, and people, cars and small animals crossing. Each
// scene knows the frame spans in which something moves and those in which
// only the light changes.
#pragma once

#include "recmaker.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scenes {

using recmaker::Bytes;

struct View {
    int width = 0, height = 0;
    Bytes rgb;  // 3 bytes a pixel, row-major
};
// A drawn view with a photograph's kinds of content: sky, ground, walls, edges, texture.
View DrawnView(int width, int height, std::uint32_t seed);
// A JPEG photograph scaled to cover `width` x `height` and cropped to it.
View PhotoView(const std::string& jpegPath, int width, int height);

enum class Kind { Person, Car, Animal, Light };
const char* KindName(Kind kind);

struct Mover {
    Kind kind = Kind::Person;
    int firstFrame = 0, frames = 0;  // on screen from firstFrame for this many frames
    int x0 = 0, x1 = 0, y = 0;  // centre moves from x0 to x1 along row y (its feet)
    int width = 0, height = 0;
    std::uint8_t r = 0, g = 0, b = 0;
};
// Someone 24 x 80 pixels crossing a 320-pixel-wide view from edge to edge
// along row 200, in this colour: the small scene the tests build on.
Mover CrossingPerson(int firstFrame, int frames, std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct LightChange {
    int frame = 0;  // from this frame on (a jump: this frame only)
    double gain = 1;  // brightness factor
    bool jump = false;  // one frame only: an exposure jump
    bool sideways = false;  // stronger on one side of the view, as the sun behind a cloud
    bool grey = false;  // the night switch: the colour goes, from this frame on
};
struct Pause {
    int frame = 0;  // the first frame after it
    int seconds = 0;  // the time skipped
};

struct Scene {
    int width = 640, height = 480;
    int frames = 0;
    int framesPerSecond = 1;
    int quality = 75;
    double noise = 3;  // sensor noise, grey levels
    double drift = 0.06;  // slow light drift, share of brightness over `driftPeriod` frames
    int driftPeriod = 1800;
    std::vector<Mover> movers;
    std::vector<LightChange> lights;
    std::vector<Pause> pauses;
    // Leaves that sway all the time, where no one goes.
    int leavesX = 0, leavesY = 0, leavesWidth = 0, leavesHeight = 0;
};

// A scene of `minutes` of a camera watching a yard: `seed` picks what
// happens and when (the kind of scene is the same for every seed).
Scene RandomScene(std::uint32_t seed, int minutes, int framesPerSecond);

// A labelled span, in frames (inclusive).
struct Label {
    Kind kind;
    int first, last;
};
std::vector<Label> Labels(const Scene& scene);

// Frame `index` as a JPEG of the scene's quality.
Bytes RenderFrame(const View& view, const Scene& scene, int index);
// The slot of frame `index`: its header's time counts the pauses, from 2024-05-06 09:00:00.
Bytes SceneSlot(const View& view, const Scene& scene, int index);
// Recorded seconds since the scene's start of frame `index`.
int FrameSecond(const Scene& scene, int index);

// The labels as JSON: {"frames": N, "frames_per_second": F, "hours": H,
// "motion": [{"kind": "person", "first_slot": a, "last_slot": b}, ...], "light": [...]},
// where hours counts the recorded time without pauses.
std::string LabelsJson(const Scene& scene);

}  // namespace scenes
