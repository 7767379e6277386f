/*
 * Turns a scene description into recorded frames and into the labels that say what moves in them.
 * SceneSlot takes one frame through the chain: RenderRgb paints leaves, movers, light and noise
 * over a copy of the view, RenderFrame encodes it, and PictureSlot adds the clock time. Labels
 * works from the same scene through MoverBox and never looks at pixels, so a change in how
 * something is drawn must be matched there. The noise and the wind are seeded from the frame index
 * and the code here keeps nothing between frames, so frames can be made in any order. The view
 * must be built at the scene's size first.
 */
#include "scenes.h"

#include "figures.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>

namespace scenes {

// Walks from left to right with the feet on row 200. The end points are centres: at -10 a box 24
// wide covers columns -22 to 1, and at 330 in a view 320 wide it starts at 318, so only a sliver
// of the box is in view at either end.
Mover CrossingPerson(int firstFrame, int frames, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    Mover m;
    m.kind = Kind::Person;
    m.firstFrame = firstFrame;
    m.frames = frames;
    m.x0 = -10;
    m.x1 = 330;
    m.y = 200;
    m.width = 24;
    m.height = 80;
    m.r = r;
    m.g = g;
    m.b = b;
    return m;
}

// Three movers with one look, back to back: each starts on the frame after the one before it ends,
// so exactly one of them is active in any frame of the visit. With firstFrame 120, driveFrames 8
// and parkFrames 360 they hold frames 120-127, 128-487 and 488-495.
std::vector<Mover> ParkingCar(
    int firstFrame, int driveFrames, int parkFrames, int x, int y, int width, int height, int viewWidth)
{
    Mover car;
    car.kind = Kind::Car;
    car.y = y;
    car.width = width;
    car.height = height;
    car.r = 40;
    car.g = 70;
    car.b = 170;
    car.shadow = true;
    Mover arrive = car, park = car, leave = car;
    arrive.firstFrame = firstFrame;
    arrive.frames = driveFrames;
    // A mover's x is its centre, so half a width beyond the edge puts the car's body out of view;
    // the leaving car ends the same way on the right.
    arrive.x0 = -width / 2;
    arrive.x1 = x;
    arrive.what = "arrive";
    park.firstFrame = firstFrame + driveFrames;
    park.frames = parkFrames;
    park.x0 = park.x1 = x;
    park.what = "park";
    leave.firstFrame = park.firstFrame + parkFrames;
    leave.frames = driveFrames;
    leave.x0 = x;
    leave.x1 = viewWidth + width / 2;
    leave.what = "leave";
    return {arrive, park, leave};
}

namespace {

// The value is limited before the half is added, so the cast rounds to nearest and cannot wrap:
// 99.6 gives 100, and 255 becomes 255.5, which is cut to 255.
std::uint8_t Clamp(double v)
{
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

// A cheap, seeded stream of numbers for the per-pixel noise.
struct Fast {
    // Must not be zero: shifts and xors of zero stay zero, and the stream would never leave it.
    std::uint64_t s;
    // One xorshift step; the result is taken from the middle of the 64-bit state.
    std::uint32_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 16);
    }
    // Roughly normal, unit variance: the sum of four uniforms.
    double Normal()
    {
        // Two draws are split into four 16-bit halves. Scaled to 0..1 they sum to about 2 on
        // average with a variance of 4/12, hence the 2 taken off and the factor of root 3. Values
        // stay within about 3.46 either way, so there are no far outliers.
        const std::uint32_t a = Next(), b = Next();
        const double sum = (a & 0xFFFF) + (a >> 16) + (b & 0xFFFF) + (b >> 16);
        return (sum / 65536.0 - 2.0) * 1.7320508;
    }
};

// pub has to stay the first member: libjpeg hands back a pointer to it, and the error handler
// casts that to the whole struct to find the jump buffer.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// False when libjpeg meets a fatal error; out may then already have a size and some rows, so use
// it only on true.
bool DecodeRgb(const Bytes& jpeg, View& out)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    // libjpeg's own handler ends the process, and a replacement must not return to the library.
    // The jump leads back to the setjmp below, which then yields 1.
    errors.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); };
    // Set before the first library call that can fail, as the handler needs a filled jump buffer.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Has to stand between reading the header, which picks a default colour space, and starting
    // the decompression, which fixes the output format. It ensures the three bytes a pixel that
    // the buffer size and row offsets below count on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    // jpeg_read_scanlines moves output_scanline on, so the row pointer is worked out afresh each
    // time round.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The brightness factor of the whole view at frame `index`, its tilt
// from left to right (0: even), and the lamps that are on.
void LightAt(const Scene& s, int index, double& gain, double& tilt, bool& grey, std::vector<const LightChange*>& lamps)
{
    // A slow sine round 1: a quarter of the way through driftPeriod the gain is 1 + drift, at
    // three quarters 1 - drift. The max keeps a period of 0 from dividing by zero.
    gain = 1 + s.drift * std::sin(2 * M_PI * index / std::max(1, s.driftPeriod));
    tilt = 0;
    grey = false;
    lamps.clear();
    for (const LightChange& l : s.lights) {
        // A jump acts on its own frame alone. Other changes act from frame up to but not including
        // endFrame, and a negative endFrame means they last to the end of the scene.
        if (l.jump ? index != l.frame : index < l.frame || (l.endFrame >= 0 && index >= l.endFrame))
            continue;
        // A lamp's effect depends on the pixel's distance from it, so it is handed to RenderRgb
        // instead of going into the gain. The pointers lead into s.lights, which must not change
        // while they are in use.
        if (l.lampRadius > 0) {
            lamps.push_back(&l);
            continue;
        }
        // Changes in force together multiply: 1.5 and 0.6 leave 0.9.
        gain *= l.gain;
        grey = grey || l.grey;
        // A sideways gain of 1.5 adds a tilt of 0.4, which RenderRgb turns into a factor of 0.8 at
        // the left edge rising to nearly 1.2 at the right.
        if (l.sideways)
            tilt += (l.gain - 1) * 0.8;
    }
}

}  // namespace

const char* KindName(Kind kind)
{
    // With no default case, a compiler can warn when a new Kind is not handled here.
    switch (kind) {
    case Kind::Person:
        return "person";
    case Kind::Car:
        return "car";
    case Kind::Animal:
        return "animal";
    case Kind::Light:
        return "light";
    case Kind::Van:
        return "van";
    case Kind::Desk:
        return "desk";
    }
    return "?";
}

// A folder that cannot be opened gives an empty list, as the error goes to ec. The extension is
// compared exactly, so a file ending in .JPG is passed over.
std::vector<std::string> PhotosIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".jpg")
            names.push_back(entry.path().string());
    // Directory order is unspecified; sorting gives the textures the same order on each run over
    // the same files.
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the order of the paths. One unreadable photograph stops the whole load, as PhotoView
// throws.
std::vector<View> LoadTextures(const std::vector<std::string>& jpegPaths, int width, int height)
{
    std::vector<View> textures;
    for (const std::string& path : jpegPaths)
        textures.push_back(PhotoView(path, width, height));
    return textures;
}

// The part of the picture a mover can change in this frame, clipped to the view; empty when it is
// not active or lies wholly outside. Labels trims its spans on that emptiness.
Box MoverBox(const Scene& s, const Mover& m, int index)
{
    if (index < m.firstFrame || index >= m.firstFrame + m.frames)
        return {};
    const int cx = figures::CentreX(m, index);
    // The right side is exclusive. A flat shape ends where RenderRgb's column loop ends; other
    // figures reach half a width to each side of the centre column. For width 24 about column 100,
    // the flat one ends before 112 and the other before 113; for an odd width both agree.
    int left = cx - m.width / 2, right = figures::IsFlat(m) ? left + m.width : cx + m.width / 2 + 1;
    int top = m.y - m.height, bottom = m.y;
    // A shadow changes pixels as well, so the box grows to take it in.
    if (const Box shadow = figures::ShadowBounds(m, index); !shadow.Empty()) {
        left = std::min(left, shadow.x);
        right = std::max(right, shadow.x + shadow.width);
        top = std::min(top, shadow.y);
        bottom = std::max(bottom, shadow.y + shadow.height);
    }
    const int x0 = std::max(0, left), x1 = std::min(s.width, right);
    const int y0 = std::max(0, top), y1 = std::min(s.height, bottom);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// A made-up yard: sky, ground with a path, and six houses placed by the seed. The braced lists
// below evaluate from left to right, which fixes which draw goes to which field; reordering them
// changes the picture for a given seed.
View DrawnView(int width, int height, std::uint32_t seed)
{
    View v {width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const int horizon = height * 2 / 5;
    struct Box {
        int x, y, w, h;
        double r, g, b;
    };
    std::vector<Box> boxes;
    for (int i = 0; i < 6; ++i)
        boxes.push_back({static_cast<int>(u(rng) * width), static_cast<int>(horizon - u(rng) * height / 4),
            static_cast<int>(width / 10 + u(rng) * width / 5), static_cast<int>(height / 8 + u(rng) * height / 5),
            60 + u(rng) * 150, 60 + u(rng) * 120, 50 + u(rng) * 100});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double r, g, b;
            if (y < horizon) {  // sky, brighter towards the horizon
                const double t = static_cast<double>(y) / horizon;
                r = 110 + 90 * t;
                g = 150 + 70 * t;
                b = 210 + 30 * t;
            } else {  // ground with grass texture and a path
                const double t = static_cast<double>(y - horizon) / (height - horizon);
                // Two sine products at unrelated slants give an uneven pattern within 18 levels
                // either way, the same in each frame made from this view.
                const double grain = 18 * std::sin(x * 0.9 + y * 1.7) * std::sin(x * 0.31 - y * 0.53);
                r = 70 + 40 * t + grain;
                g = 110 + 30 * t + grain;
                b = 50 + 20 * t + grain;
                // The path is a band round the middle of the ground. At height 480 the horizon is
                // row 192, the middle row 336, and the path covers rows 289 to 383.
                if (std::abs(y - (horizon + (height - horizon) / 2)) < (height - horizon) / 6) {
                    r = 150 + grain * 0.5;
                    g = 140 + grain * 0.5;
                    b = 120 + grain * 0.5;
                }
            }
            // Later houses cover earlier ones, as the loop runs on after a hit. Each is cut off at
            // the horizon, so none stands on the grass.
            for (const Box& bx : boxes) {
                if (x >= bx.x && x < bx.x + bx.w && y >= bx.y && y < horizon) {
                    // A checkerboard of 12 by 6 pixel bricks: at x 12, y 0 the sum is odd and the
                    // brick lighter, at x 12, y 6 it is even and darker.
                    const double brick = ((x / 12 + y / 6) % 2) ? 12 : -12;
                    r = bx.r + brick;
                    g = bx.g + brick;
                    b = bx.b + brick;
                }
            }
            std::uint8_t* p = &v.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = Clamp(r);
            p[1] = Clamp(g);
            p[2] = Clamp(b);
        }
    }
    return v;
}

// Throws when the file gives no bytes, as when it cannot be opened, or when it does not decode.
// The result is exactly width by height, whatever the photograph's shape.
View PhotoView(const std::string& jpegPath, int width, int height)
{
    std::ifstream in(jpegPath, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    View photo;
    if (bytes.empty() || !DecodeRgb(bytes, photo))
        throw std::runtime_error("cannot read the photograph " + jpegPath);
    // Scaled to cover, then the middle cropped: each pixel the mean of the area it covers.
    const double scale = std::max(static_cast<double>(width) / photo.width, static_cast<double>(height) / photo.height);
    // What the scaled picture has too much, halved. A 1600 by 900 photograph for 640 by 480 takes
    // the larger scale, 0.533, becomes about 853 wide, and loses about 107 columns on each side
    // and no rows.
    const double ox = (photo.width * scale - width) / 2, oy = (photo.height * scale - height) / 2;
    View v {width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        const int sy0 = std::clamp(static_cast<int>((y + oy) / scale), 0, photo.height - 1);
        // The end is at least one past the start, so an enlarged photograph still gives each pixel
        // a source row and the mean below never divides by zero. At scale 2, row 0 would run from
        // 0 to 0 and is widened to 0 to 1.
        const int sy1 = std::clamp(static_cast<int>((y + 1 + oy) / scale), sy0 + 1, photo.height);
        for (int x = 0; x < width; ++x) {
            const int sx0 = std::clamp(static_cast<int>((x + ox) / scale), 0, photo.width - 1);
            const int sx1 = std::clamp(static_cast<int>((x + 1 + ox) / scale), sx0 + 1, photo.width);
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int sy = sy0; sy < sy1; ++sy)
                    for (int sx = sx0; sx < sx1; ++sx)
                        sum += photo.rgb[(static_cast<std::size_t>(sy) * photo.width + sx) * 3 + c];
                v.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    static_cast<std::uint8_t>(sum / static_cast<unsigned>((sy1 - sy0) * (sx1 - sx0)));
            }
        }
    }
    return v;
}

// One generator feeds all choices in turn, so an added, removed or moved draw changes everything
// after it for the same seed. The positions below are written for a view 640 wide.
Scene RandomScene(std::uint32_t seed, int minutes, int framesPerSecond)
{
    Scene s;
    s.framesPerSecond = framesPerSecond;
    s.frames = minutes * 60 * framesPerSecond;
    s.driftPeriod = 40 * 60 * framesPerSecond;
    s.leavesX = 470;
    s.leavesY = 30;
    s.leavesWidth = 130;
    s.leavesHeight = 110;
    std::mt19937 rng(seed);
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };

    // Happenings at least 20 s apart, so each is its own event.
    const int perHour = 40;
    // Whole happenings only: 10 minutes give 6, and 1 minute would give 0 and is raised to 1.
    const int count = std::max(1, perHour * minutes / 60);
    std::vector<int> starts;
    const int gap = 20 * framesPerSecond;
    // Random placing with a limit: once the free places run out, the loop gives up after 100 tries
    // for each happening wanted, and the scene has fewer.
    for (int tries = 0; static_cast<int>(starts.size()) < count && tries < 100 * count; ++tries) {
        // Starts keep clear of the first 10 s and the last 30 s, so even the longest walk, 14 s,
        // ends before the scene does.
        const int at = pick(10 * framesPerSecond, std::max(10 * framesPerSecond, s.frames - 30 * framesPerSecond));
        if (std::all_of(starts.begin(), starts.end(), [&](int o) { return std::abs(o - at) >= gap; }))
            starts.push_back(at);
    }
    // Time order matters for the light balancing at the end, which follows the brightness from one
    // step to the next.
    std::sort(starts.begin(), starts.end());
    for (int at : starts) {
        // The limits add up: 30% people, 20% cars, 12% animals, 18% lasting light steps, 15% jumps
        // and 5% pauses.
        const double what = uniform(0, 1);
        if (what < 0.30) {  // a person walks across
            Mover m;
            m.kind = Kind::Person;
            m.height = pick(90, 170);
            m.width = m.height * 3 / 10;
            m.y = pick(280, 470);
            m.frames = static_cast<int>(uniform(6, 14) * framesPerSecond);
            const bool left = pick(0, 1);
            m.x0 = left ? -m.width / 2 : 640 + m.width / 2;
            // The walk may end inside the picture, where the person is simply gone after the last
            // frame. Cars below always cross the full width.
            m.x1 = left ? pick(300, 680) : pick(-40, 340);
            m.r = static_cast<std::uint8_t>(pick(20, 220));
            m.g = static_cast<std::uint8_t>(pick(20, 200));
            m.b = static_cast<std::uint8_t>(pick(20, 200));
            m.firstFrame = at;
            s.movers.push_back(m);
        } else if (what < 0.50) {  // a car drives past on the road
            Mover m;
            m.kind = Kind::Car;
            m.width = pick(150, 230);
            m.height = m.width * 2 / 5;
            m.y = pick(330, 420);
            m.frames = static_cast<int>(uniform(3, 6) * framesPerSecond);
            const bool left = pick(0, 1);
            m.x0 = left ? -m.width / 2 : 640 + m.width / 2;
            m.x1 = left ? 640 + m.width / 2 : -m.width / 2;
            m.r = static_cast<std::uint8_t>(pick(10, 240));
            m.g = static_cast<std::uint8_t>(pick(10, 240));
            m.b = static_cast<std::uint8_t>(pick(10, 240));
            m.firstFrame = at;
            s.movers.push_back(m);
        } else if (what < 0.62) {  // a cat or a fox
            Mover m;
            m.kind = Kind::Animal;
            m.width = pick(40, 70);
            m.height = m.width / 2;
            m.y = pick(300, 470);
            m.frames = static_cast<int>(uniform(5, 12) * framesPerSecond);
            const bool left = pick(0, 1);
            m.x0 = left ? -m.width / 2 : 640 + m.width / 2;
            m.x1 = left ? pick(200, 680) : pick(-40, 440);
            const int grey = pick(30, 200);
            m.r = static_cast<std::uint8_t>(grey + 20);
            m.g = static_cast<std::uint8_t>(grey);
            m.b = static_cast<std::uint8_t>(grey - 10 < 0 ? 0 : grey - 10);
            m.firstFrame = at;
            s.movers.push_back(m);
        } else if (what < 0.80) {  // a lasting light step: a lamp, the sun, the exposure
            LightChange l;
            l.frame = at;
            // The two ranges leave out everything between 0.8 and 1.25, so each step is a clear
            // change of light.
            l.gain = pick(0, 1) ? uniform(1.25, 1.7) : uniform(0.55, 0.8);
            l.sideways = uniform(0, 1) < 0.4;
            l.grey = !l.sideways && uniform(0, 1) < 0.15;
            s.lights.push_back(l);
        } else if (what < 0.95) {  // a one-frame exposure jump
            LightChange l;
            l.frame = at;
            l.jump = true;
            l.gain = pick(0, 1) ? uniform(1.3, 1.8) : uniform(0.5, 0.75);
            s.lights.push_back(l);
        } else {  // the recording pauses
            // The frame numbers run on through a pause; only the clock skips, by 1 to 30 minutes,
            // in FrameSecond.
            s.pauses.push_back({at, pick(60, 1800)});
        }
    }
    // Keep the light within reach: undo drift of the lasting steps now and then.
    double level = 1;
    std::vector<LightChange> balanced;
    for (LightChange l : s.lights) {
        // A step that would take the running level out of 0.45 to 1.8 is turned upside down. At
        // level 1.5 a gain of 1.6 would give 2.4, so it becomes 0.625 and the level 0.94. Jumps
        // last one frame and leave the level alone.
        if (!l.jump) {
            if (level * l.gain > 1.8 || level * l.gain < 0.45)
                l.gain = 1 / l.gain;
            level *= l.gain;
        }
        balanced.push_back(l);
    }
    s.lights = balanced;
    return s;
}

// The truth the scan is measured against, in order of first frame. Spans include both ends.
std::vector<Label> Labels(const Scene& s)
{
    std::vector<Label> labels;
    // From the first frame it shows in to the last.
    const auto add = [&](const Mover& m, int first, int last) {
        Label l {m.kind, first, last, m.what, {}};
        // Both ends move inwards past frames in which the mover is out of view; one that never
        // shows ends with first beyond last and gets no label.
        while (l.first <= l.last && MoverBox(s, m, l.first).Empty())
            ++l.first;
        while (l.last >= l.first && MoverBox(s, m, l.last).Empty())
            --l.last;
        // One box a frame, so boxes[i] belongs to frame first + i. Frames out of view in the
        // middle keep their place with an empty box.
        for (int i = l.first; i <= l.last; ++i)
            l.boxes.push_back(MoverBox(s, m, i));
        if (l.first <= l.last)
            labels.push_back(std::move(l));
    };
    for (const Mover& m : s.movers) {
        // A desk is labelled only for its busy spans, each on its own, and not for the whole time
        // it is in the picture.
        if (m.kind == Kind::Desk) {
            for (const Span& b : m.busy)
                add(m, std::max(b.first, 0), std::min(b.last, s.frames - 1));
        } else {
            // Less one, as a start and a length become a last frame: 20 frames from 100 end at
            // 119.
            add(m, m.firstFrame, std::min(s.frames - 1, m.firstFrame + m.frames - 1));
        }
    }
    for (const LightChange& l : s.lights) {
        // The first test that holds gives the name, so a jump is called a jump whatever else is
        // set.
        const char* what = l.jump ? "jump" : l.lampRadius > 0 ? "lamp" : l.sideways ? "sun" : l.grey ? "night" : "step";
        labels.push_back({Kind::Light, l.frame, l.frame, what, {}});
        // endFrame is the first frame without the light, so the change shows there. An end beyond
        // the scene is never seen and gets no label.
        if (l.endFrame >= 0 && l.endFrame < s.frames)
            labels.push_back({Kind::Light, l.endFrame, l.endFrame, std::string(what) + " off", {}});
    }
    std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.first < b.first; });
    return labels;
}

// Seconds since the start of the recording. A pause counts from its own frame on: at 2 frames a
// second with 60 s paused at frame 90, frame 89 is at second 44 and frame 90 at 105.
int FrameSecond(const Scene& s, int index)
{
    int seconds = index / s.framesPerSecond;
    for (const Pause& p : s.pauses)
        if (index >= p.frame)
            seconds += p.seconds;
    return seconds;
}

Bytes RenderFrame(const View& view, const Scene& s, int index)
{
    return recmaker::EncodeRgb(s.width, s.height, RenderRgb(view, s, index), s.quality);
}

// Light and noise come after the leaves and movers, so a light change alters everything in the
// picture alike. Throws when the view has another size, since both are indexed by the same
// offsets.
Bytes RenderRgb(const View& view, const Scene& s, int index)
{
    const int w = s.width, h = s.height;
    if (view.width != w || view.height != h)
        throw std::invalid_argument("the view is not the scene's size");
    double gain, tilt;
    bool grey;
    std::vector<const LightChange*> lamps;
    LightAt(s, index, gain, tilt, grey, lamps);
    Bytes rgb = view.rgb;

    // Leaves: a textured patch whose pieces shift with the wind every frame.
    if (s.leavesWidth > 0) {
        // Seeded by the frame index: the leaves jump from frame to frame, yet a frame drawn again
        // is the same.
        Fast wind {0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(index) * 0x2545F4914F6CDD1DULL)};
        const double phase = (wind.Next() % 1000) / 1000.0 * 2 * M_PI;
        // In a calm span the strength is 0, sx and sy are just x and y, and the patch stands
        // still. Otherwise the leaves shift by up to 3 to 7 pixels sideways and half that up and
        // down.
        const bool calm = std::any_of(
            s.calm.begin(), s.calm.end(), [&](const Span& c) { return c.first <= index && index <= c.last; });
        const double strength = calm ? 0 : 3 + (wind.Next() % 5);
        for (int y = s.leavesY; y < std::min(h, s.leavesY + s.leavesHeight); ++y) {
            for (int x = s.leavesX; x < std::min(w, s.leavesX + s.leavesWidth); ++x) {
                const double sx = x + strength * std::sin(phase + y * 0.07);
                const double sy = y + strength * 0.5 * std::cos(phase + x * 0.05);
                const double leaf = std::sin(sx * 0.45) * std::sin(sy * 0.38) + 0.5 * std::sin(sx * 0.13 + sy * 0.21);
                std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                // Cut to two tones with hard edges, so a small shift flips whole pixels: green is
                // 140 on a lit leaf and 74 between.
                const double v = leaf > 0.2 ? 1 : 0.45;
                p[0] = Clamp(40 * v + 10);
                p[1] = Clamp(120 * v + 20);
                p[2] = Clamp(35 * v + 10);
            }
        }
    }

    // The movers, drawn over the view with a little shading.
    for (const Mover& m : s.movers) {
        // Movers are painted in list order, so a later one covers an earlier one.
        if (index < m.firstFrame || index >= m.firstFrame + m.frames)
            continue;
        if (!figures::IsFlat(m)) {
            figures::DrawShadow(s, m, index, rgb);
            figures::DrawFigure(s, m, index, rgb);
            continue;
        }
        // Runs from 0 on the first frame to exactly 1 on the last; a mover of one frame stays at
        // x0 instead of dividing by zero. From -10 to 330 in 35 frames is 10 pixels a frame.
        const double t = m.frames > 1 ? static_cast<double>(index - m.firstFrame) / (m.frames - 1) : 0;
        const int cx = static_cast<int>(m.x0 + (m.x1 - m.x0) * t);
        const int left = cx - m.width / 2, top = m.y - m.height;
        for (int y = std::max(0, top); y < std::min(h, m.y); ++y) {
            for (int x = std::max(0, left); x < std::min(w, left + m.width); ++x) {
                // Measured from the unclipped box, so a shape half out of view is cut off at the
                // edge and not squeezed.
                const double fx = static_cast<double>(x - left) / m.width, fy = static_cast<double>(y - top) / m.height;
                bool inside = true;
                double shade = 1 - 0.3 * fy;
                if (m.kind == Kind::Person) {
                    // A head on a body; the legs apart.
                    const bool head = fy < 0.18 && std::hypot(fx - 0.5, (fy - 0.09) * 1.6) < 0.22;
                    const bool body = fy >= 0.16 && fy < 0.6 && fx > 0.12 && fx < 0.88;
                    const bool legs = fy >= 0.6 && ((fx > 0.2 && fx < 0.45) || (fx > 0.55 && fx < 0.8));
                    inside = head || body || legs;
                    if (head)
                        shade = 1.3;
                } else if (m.kind == Kind::Car) {
                    const bool cabin = fy < 0.45 && fx > 0.2 && fx < 0.8;
                    const bool bodywork = fy >= 0.4 && fy < 0.88;
                    const bool wheel =
                        fy >= 0.75 && (std::hypot(fx - 0.2, fy - 0.85) < 0.1 || std::hypot(fx - 0.8, fy - 0.85) < 0.1);
                    inside = cabin || bodywork || wheel;
                    // Above this the roof keeps the car's colour. The window shade also covers the
                    // strip where cabin and bodywork overlap, and the wheels come last so that
                    // they win over both.
                    if (cabin && fy > 0.08)
                        shade = 0.4;  // windows
                    if (wheel)
                        shade = 0.15;
                } else {
                    // An ellipse centred at 0.6 of the height, reaching from 0.2 of it down to the
                    // feet line.
                    inside = std::hypot((fx - 0.5) * 2, (fy - 0.6) * 2.5) < 1;
                }
                if (!inside)
                    continue;
                std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                p[0] = Clamp(m.r * shade);
                p[1] = Clamp(m.g * shade);
                p[2] = Clamp(m.b * shade);
            }
        }
    }

    // Light, then the sensor's noise.
    Fast noise {0xD1B54A32D192ED03ULL + static_cast<std::uint64_t>(index) * 0x9E3779B97F4A7C15ULL + 1};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double g = gain * (1 + tilt * (static_cast<double>(x) / w - 0.5));
            for (const LightChange* l : lamps) {
                // A pool of light round the lamp and a little everywhere.
                const double d2 = (std::pow(x - l->lampX, 2) + std::pow(y - l->lampY, 2)) / std::pow(l->lampRadius, 2);
                // At the lamp itself the full gain holds, far away 15% of the change. For a gain
                // of 2 that is 2 at the lamp, about 1.46 one radius off and 1.15 in the far
                // corners.
                g *= 1 + (l->gain - 1) * (0.15 + 0.85 * std::exp(-d2));
            }
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            // One draw for all three channels, so the noise changes brightness and not hue. It is
            // added after the gain and so does not grow with the light.
            const double n = s.noise * noise.Normal();
            if (grey) {
                // The usual luma weights; movers lose their colour with the view, as they are
                // already painted in.
                const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                p[0] = p[1] = p[2] = Clamp(luma * g + n);
            } else {
                p[0] = Clamp(p[0] * g + n);
                p[1] = Clamp(p[1] * g + n);
                p[2] = Clamp(p[2] * g + n);
            }
        }
    }
    return rgb;
}

Bytes SceneSlot(const View& view, const Scene& s, int index)
{
    return PictureSlot(s, index, RenderFrame(view, s, index));
}

// Also serves pictures made elsewhere: of the scene it uses just the frame rate and the pauses.
Bytes PictureSlot(const Scene& s, int index, const Bytes& jpeg)
{
    // 2024-05-06 09:00:00 plus the frame's recorded seconds.
    const int second = FrameSecond(s, index);
    // ofDay starts at 9:00 and can pass midnight, so the day gets a second carry below. After
    // 57600 s it is 90000: dayOffset is 0, the carry 1, and the time 01:00 on the 7th.
    const int dayOffset = second / 86400, ofDay = 9 * 3600 + second % 86400;
    recmaker::SlotFields f;
    f.frameNumber = index;
    f.year = 24;
    f.month = 5;
    f.day = static_cast<std::uint8_t>(6 + dayOffset + ofDay / 86400);
    f.hour = static_cast<std::uint8_t>(ofDay % 86400 / 3600);
    f.minute = static_cast<std::uint8_t>(ofDay % 3600 / 60);
    f.second = static_cast<std::uint8_t>(ofDay % 60);
    return recmaker::MakeSlot(f, jpeg);
}

// Slots are frame indexes from 0, and boxes are x, y, width, height in pixels. Names are written
// as they stand, without escaping, so s.kind and a mover's what must hold no quotes or
// backslashes.
std::string LabelsJson(const Scene& s)
{
    std::ostringstream out;
    out << "{\"frames\": " << s.frames << ", \"frames_per_second\": " << s.framesPerSecond
        << ", \"hours\": " << static_cast<double>(s.frames) / s.framesPerSecond / 3600 << ", \"scene\": \"" << s.kind
        << "\", \"motion\": [";
    const std::vector<Label> labels = Labels(s);
    bool first = true;
    for (const Label& l : labels) {
        if (l.kind == Kind::Light)
            continue;
        // The comma goes before each entry but the first, so none trails at the end; first has to
        // be set again for each list.
        out << (first ? "" : ",\n  ") << "{\"kind\": \"" << KindName(l.kind) << "\", \"first_slot\": " << l.first
            << ", \"last_slot\": " << l.last << ", \"what\": \"" << l.what << "\", \"boxes\": [";
        for (std::size_t i = 0; i < l.boxes.size(); ++i) {
            const Box& b = l.boxes[i];
            out << (i ? ", " : "") << '[' << b.x << ", " << b.y << ", " << b.width << ", " << b.height << ']';
        }
        out << "]}";
        first = false;
    }
    out << "], \"light\": [";
    first = true;
    // A second pass over the same sorted labels, now for the light changes the first one left out.
    for (const Label& l : labels) {
        if (l.kind != Kind::Light)
            continue;
        out << (first ? "" : ", ") << "{\"first_slot\": " << l.first << ", \"last_slot\": " << l.last
            << ", \"what\": \"" << l.what << "\"}";
        first = false;
    }
    out << "], \"pauses\": [";
    first = true;
    for (const Pause& p : s.pauses) {
        out << (first ? "" : ", ") << "{\"slot\": " << p.frame << ", \"seconds\": " << p.seconds << "}";
        first = false;
    }
    out << "]}\n";
    return out.str();
}

}  // namespace scenes
