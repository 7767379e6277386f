// Labelled scenes for the motion scan: a view (a photograph or a drawn one),
// sensor noise, light that drifts, steps and jumps, lamps, pauses in the
// recorded time, swaying leaves, and people, cars, vans and small animals
// crossing or people at desks moving a little. Each scene knows the frame
// spans in which something moves (and where it is in each frame) and those
// in which only the light changes.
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

// Photographs at `width` x `height` (PhotoView), the surfaces that movers'
// clothes and paint are cut from.
std::vector<View> LoadTextures(const std::vector<std::string>& jpegPaths, int width = 480, int height = 360);
// The JPEG photographs of a folder, sorted by name.
std::vector<std::string> PhotosIn(const std::string& folder);

enum class Kind { Person, Car, Animal, Light, Van, Desk };
const char* KindName(Kind kind);

// A span of frames, inclusive.
struct Span {
    int first = 0, last = 0;
};
// Where something is drawn in a frame, in the view's pixels; empty when off the view.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
};

struct Mover {
    Kind kind = Kind::Person;
    int firstFrame = 0, frames = 0;  // on screen from firstFrame for this many frames
    int x0 = 0, x1 = 0, y = 0;  // centre moves from x0 to x1 along row y (its feet)
    int width = 0, height = 0;
    std::uint8_t r = 0, g = 0, b = 0;
    // The first of the textures (Scene::textures) its clothes, paint or fur
    // are cut from, at this place; -1: one flat colour with a little shading,
    // as the first scenes drew them. Vans and people at desks are always
    // drawn textured (flat colour when -1).
    int texture = -1;
    int textureX = 0, textureY = 0;
    bool shadow = false;  // a soft shadow on the ground under it
    // A person at a desk sits at x0 (its centre), feet row y, the whole
    // frame; it moves a little in these spans only and sits still between.
    std::vector<Span> busy;
    std::string what;  // what it stands for, for the labels: "walk", "near", "traffic", "pass", "lamp", ...
};
// Someone 24 x 80 pixels crossing a 320-pixel-wide view from edge to edge
// along row 200, in this colour: the small scene the tests build on.
Mover CrossingPerson(int firstFrame, int frames, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// A car of `width` x `height` that drives in from the left edge for
// `driveFrames`, stands with its centre at `x` (feet row `y`) for
// `parkFrames`, and drives off to the right edge of a view `viewWidth` wide:
// three movers, "arrive", "park" and "leave", of one colour.
std::vector<Mover> ParkingCar(
    int firstFrame, int driveFrames, int parkFrames, int x, int y, int width, int height, int viewWidth);

struct LightChange {
    int frame = 0;  // from this frame on (a jump: this frame only)
    double gain = 1;  // brightness factor
    bool jump = false;  // one frame only: an exposure jump
    bool sideways = false;  // stronger on one side of the view, as the sun behind a cloud
    bool grey = false;  // the night switch: the colour goes, from this frame on
    // A lamp: brighter by `gain` within about `lampRadius` pixels of
    // (lampX, lampY) and by a little everywhere else; 0: the whole view.
    int lampX = 0, lampY = 0, lampRadius = 0;
    int endFrame = -1;  // a lasting change that ends at this frame (the lamp switched off); -1: never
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
    // Leaves that sway, where no one goes: all the time, but for the calm
    // spells (frames), after which the wind starts again at once.
    int leavesX = 0, leavesY = 0, leavesWidth = 0, leavesHeight = 0;
    std::vector<Span> calm;
    // What textured movers are cut from (LoadTextures); empty: drawn ones.
    std::vector<View> textures;
    std::string kind = "yard";  // which maker made it, for the labels
};

// A scene of `minutes` of a camera watching a yard: `seed` picks what
// happens and when (the kind of scene is the same for every seed). Its
// movers are flat shapes.
Scene RandomScene(std::uint32_t seed, int minutes, int framesPerSecond);

// A street, with movers textured and shaded (Scene::textures, set by the
// caller; drawn ones when empty): people walking far and near (one close to
// the camera covering 30-60 % of the view), cars and vans in the lanes
// (the near lane at the bottom), passes of 2 s, a spell of continuous
// traffic of 2-5 minutes when the scene is long enough, a lamp switched on
// shortly before someone comes, one-frame exposure jumps and light steps.
// Each kind of happening comes once in every eleven.
Scene StreetScene(std::uint32_t seed, int minutes, int framesPerSecond);
// An office: 2-4 people at desks near the camera, present from the start,
// moving a little most of the time and still now and then; someone walking
// through, sometimes close to the camera; the room's light switched on
// shortly before someone comes, exposure jumps and the sun through the window.
Scene OfficeScene(std::uint32_t seed, int minutes, int framesPerSecond);
// The office's room: wall, window, floor, cut from `textures` when given.
View OfficeView(int width, int height, std::uint32_t seed, const std::vector<View>& textures);

// Where `mover` is drawn in frame `index`, its shadow included (empty when
// not on the view).
Box MoverBox(const Scene& scene, const Mover& mover, int index);

// A labelled span, in frames (inclusive): something moving (from its first
// frame on the view to its last; a person at a desk: each span it moves
// in, at its place) or a light change.
struct Label {
    Kind kind;
    int first, last;
    std::string what;  // the mover's, or "jump", "step", "sun", "night", "lamp" for light
    std::vector<Box> boxes;  // one a frame from first to last; none for light
};
std::vector<Label> Labels(const Scene& scene);

// Frame `index` as a JPEG of the scene's quality.
Bytes RenderFrame(const View& view, const Scene& scene, int index);
// Its pixels, 3 bytes each.
Bytes RenderRgb(const View& view, const Scene& scene, int index);
// The slot of frame `index`: its header's time counts the pauses, from 2024-05-06 09:00:00.
Bytes SceneSlot(const View& view, const Scene& scene, int index);
// The same slot holding `jpeg`, a picture made elsewhere.
Bytes PictureSlot(const Scene& scene, int index, const Bytes& jpeg);
// Recorded seconds since the scene's start of frame `index`.
int FrameSecond(const Scene& scene, int index);

// The labels as JSON: {"frames": N, "frames_per_second": F, "hours": H,
// "scene": "street", "motion": [{"kind": "person", "first_slot": a,
// "last_slot": b, "what": "near", "boxes": [[x, y, w, h], ...]}, ...],
// "light": [{"first_slot": a, "last_slot": a, "what": "lamp"}, ...],
// "pauses": [...]}, where hours counts the recorded time without pauses.
std::string LabelsJson(const Scene& scene);

}  // namespace scenes
