/*
 * Paints movers and their shadows into a frame's RGB pixels. Each painter walks the pixels of its
 * mover's box, clipped to the view, turns them into figure coordinates, and tests the parts from
 * front to back; the first part that covers a pixel gets it, and a pixel no part covers keeps the
 * background. Put then mixes the part's colour with a photograph and writes it. Poses follow from
 * the scene, the mover and the frame index alone, so frames can be drawn in any order. A mover's
 * shadow multiplies what is already there, so it has to be drawn before the mover itself.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>

namespace scenes::figures {

namespace {

// Adds the half after clamping, so the cast rounds to nearest and still fits a byte: 99.6 gives
// 100, and 255 gives 255.5, which truncates to 255.
std::uint8_t Clamp(double v)
{
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

// Drawn textures for scenes given no photographs, so movers are never flat.
const std::vector<View>& DrawnTextures()
{
    // Built on the first call and kept until the program ends, so pointers into it stay valid; C++
    // runs this initialiser once even if several threads arrive together.
    static const std::vector<View> made = [] {
        std::vector<View> t;
        for (std::uint32_t seed : {3u, 5u, 8u, 13u})
            t.push_back(DrawnView(320, 240, seed));
        return t;
    }();
    return made;
}

// The index wraps round, so painters can ask for m.texture + 1 to + 3 whatever the number of
// textures: with the four drawn ones, 9 gives 9 % 4 = 1. Negative indexes count as 0. Surfaces
// keep a pointer to the result, so the scene's textures must not change while a figure is drawn.
const View& Texture(const Scene& s, int i)
{
    const std::vector<View>& all = s.textures.empty() ? DrawnTextures() : s.textures;
    return all[static_cast<std::size_t>(std::max(0, i)) % all.size()];
}

// A surface: a colour whose light and dark come from a photograph, and some
// of the photograph's own colour; point (u, v) of the figure shows the
// photograph's pixel (x + u * step, y + v * step).
struct Surface {
    // Null means the plain colour, whatever contrast and photo say.
    const View* tex = nullptr;
    double x = 0, y = 0, step = 1;
    double r = 128, g = 128, b = 128;
    double contrast = 0.5;  // 0: the colour alone
    double photo = 0.3;  // share of the photograph's colour
};

// Writes one pixel. The photograph first scales the surface's colour by its lightness, then its
// own colour is mixed in, and `shade` multiplies the result, so shading works the same with and
// without a photograph.
void Put(std::uint8_t* px, const Surface& s, double u, double v, double shade)
{
    double r = s.r, g = s.g, b = s.b;
    if (s.tex && (s.contrast > 0 || s.photo > 0)) {
        // Mirrored at the photograph's edges, so no seam shows.
        const auto mirror = [](double c, int n) {
            // The pattern repeats every 2n pixels, forwards then backwards. The remainder of a
            // negative number is negative in C++, so the next line lifts it into range. With n =
            // 320, -1 becomes 639 and gives pixel 0, and 320 gives pixel 319.
            int i = static_cast<int>(std::floor(c)) % (2 * n);
            i += i < 0 ? 2 * n : 0;
            return i < n ? i : 2 * n - 1 - i;
        };
        const int w = s.tex->width;
        const int tx = mirror(s.x + u * s.step, w), ty = mirror(s.y + v * s.step, s.tex->height);
        const std::uint8_t* t = &s.tex->rgb[(static_cast<std::size_t>(ty) * w + tx) * 3];
        // Luma relative to mid grey: a grey of 128 gives 1 and leaves the colour as it is, while
        // white gives about 2.
        const double light = (0.299 * t[0] + 0.587 * t[1] + 0.114 * t[2]) / 128.0;
        // Contrast sets how far the lightness reaches: at 0.5 a black pixel halves the colour and
        // a white one raises it by about half.
        const double k = 1 - s.contrast + s.contrast * light;
        r = (1 - s.photo) * r * k + s.photo * t[0];
        g = (1 - s.photo) * g * k + s.photo * t[1];
        b = (1 - s.photo) * b * k + s.photo * t[2];
    }
    px[0] = Clamp(r * shade);
    px[1] = Clamp(g * shade);
    px[2] = Clamp(b * shade);
}

// Whether (u, v) lies within `radius` of the segment a-b; `across` is where
// across it (-1 to 1), for rounded shading.
bool InLimb(double u, double v, double ax, double ay, double bx, double by, double radius, double& across)
{
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    // The nearest point on the segment, held between its ends, which gives limbs round ends. A
    // segment of no length becomes a disc around a.
    const double t = len2 > 0 ? std::clamp(((u - ax) * dx + (v - ay) * dy) / len2, 0.0, 1.0) : 0;
    const double px = u - (ax + t * dx), py = v - (ay + t * dy);
    const double d2 = px * px + py * py;
    if (d2 > radius * radius)
        return false;
    // The sign of the cross product tells the two sides of the segment apart. `across` is written
    // only on a hit, so callers may read it only after true.
    const double side = dx * py - dy * px;
    across = (side < 0 ? -1 : 1) * std::sqrt(d2) / radius;
    return true;
}

// Light on a rounded surface from one side.
double Round(double across, double side)
{
    // Brightness is 1 in the middle and 0.62 at both edges, then tilted by up to 12% towards
    // `side`: with side 1 the edges come to about 0.69 and 0.55.
    return (0.62 + 0.38 * std::sqrt(std::max(0.0, 1 - across * across))) * (1 + 0.12 * across * side);
}

// Seconds the mover has been busy up to and including frame `index`. Spans already over count
// whole and later ones not at all, so the value stands still between spans. With spans 0-9 and
// 20-29 at 5 frames/s, frame 15 gives 10 / 5 = 2 s and frame 24 gives 15 / 5 = 3 s. Overlapping
// spans would count twice.
double Busy(const Mover& m, int index, int fps)
{
    int frames = 0;
    for (const Span& b : m.busy)
        if (index >= b.first)
            frames += std::min(index, b.last) - b.first + 1;
    return static_cast<double>(frames) / std::max(1, fps);
}

const std::uint8_t kSkin[4][3] = {{224, 172, 140}, {198, 134, 100}, {141, 85, 60}, {240, 200, 170}};
const std::uint8_t kHair[4][3] = {{40, 30, 25}, {90, 60, 35}, {20, 20, 20}, {160, 130, 90}};

struct Clothes {
    Surface jacket, trousers, skin, hair;
};

// Builds the surfaces of a person from the mover's own fields, so they look the same in each
// frame. `scale` is photograph pixels per figure pixel; callers divide by the height, so the
// pattern grows with the person instead of sliding over them.
Clothes Dress(const Scene& s, const Mover& m, double scale)
{
    Clothes c;
    c.jacket = {&Texture(s, m.texture), double(m.textureX), double(m.textureY), scale, double(m.r), double(m.g),
        double(m.b), 0.6, 0.35};
    // The trousers take the jacket's channels in another order and darker, so they differ from it
    // but still follow the mover: a jacket of (200, 30, 40) gives (38, 100, 33.5).
    c.trousers = {&Texture(s, m.texture + 1), double(m.textureY), double(m.textureX), scale, 20 + 0.45 * m.b,
        20 + 0.4 * m.r, 20 + 0.45 * m.g, 0.45, 0.2};
    // The scenes draw textureX and textureY from 0 to 999, which keeps the row within 0 to 3:
    // textureX 30 gives 30 / 7 = 4, and 4 % 4 = 0.
    const std::uint8_t* skin = kSkin[(m.textureX / 7) % 4];
    const std::uint8_t* hair = kHair[(m.textureY / 5) % 4];
    c.skin = {&Texture(s, m.texture + 2), 0, 0, scale, double(skin[0]), double(skin[1]), double(skin[2]), 0.1, 0};
    c.hair = {&Texture(s, m.texture + 2), double(m.textureX), 0, scale, double(hair[0]), double(hair[1]),
        double(hair[2]), 0.5, 0.1};
    // A negative texture asks for plain colours. Texture has still returned a valid entry above,
    // as it treats negative indexes as 0; the pointers are dropped here.
    if (m.texture < 0)
        c.jacket.tex = c.trousers.tex = c.skin.tex = c.hair.tex = nullptr;
    return c;
}

// Someone walking, seen from the side, in a box 0.5 H wide: head, body,
// arms and legs swinging with the stride.
void DrawWalker(const Scene& s, const Mover& m, int index, Bytes& rgb)
{
    const double H = m.height;
    const int cx = CentreX(m, index), top = m.y - m.height;
    const double facing = m.x1 >= m.x0 ? 1 : -1, side = (m.textureX % 2) ? 1 : -1;
    // The stride follows the distance covered, not the time, so the legs keep pace with the ground
    // at any speed or frame rate. A full cycle takes 0.9 H: for H = 200 that is 180 pixels, and
    // the swing is widest after 45.
    const double phase = 2 * M_PI * std::abs(cx - m.x0) / (0.9 * H);
    const double swing = std::sin(phase);
    const Clothes c = Dress(s, m, 110 / (0.19 * H));
    const double shoulderY = 0.17 * H, hipY = 0.52 * H, arm = 0.33 * H, leg = 0.46 * H;
    // The free end of a limb hanging from (0, y0): angle 0 points straight down, positive angles
    // point forward.
    const auto end = [](double angle, double length, double y0, double& x, double& y) {
        x = std::sin(angle) * length;
        y = y0 + std::cos(angle) * length;
    };
    double fax, fay, bax, bay, flx, fly, blx, bly;
    // The near arm swings against the far arm and against the near leg, as in a real gait.
    end(0.5 * swing, arm, shoulderY, fax, fay);
    end(-0.5 * swing, arm, shoulderY, bax, bay);
    end(-0.45 * swing, leg, hipY, flx, fly);
    end(0.45 * swing, leg, hipY, blx, bly);
    // Clipping here keeps the pixel index below inside `rgb`; a mover wholly outside the view
    // leaves an empty range and draws nothing. The last row drawn is m.y - 1.
    const int x0 = std::max(0, cx - m.width / 2), x1 = std::min(s.width, cx + m.width / 2 + 1);
    const int y0 = std::max(0, top), y1 = std::min(s.height, m.y);
    for (int y = y0; y < y1; ++y) {
        const double v = y - top, fall = 1.05 - 0.2 * v / H;
        for (int x = x0; x < x1; ++x) {
            const double u = (x - cx) * facing;  // forward is +u
            std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            double across = 0;
            // Front to back: the near arm, the head, the body, the near leg, the far leg, the far arm.
            if (InLimb(u, v, 0, shoulderY, fax, fay, 0.034 * H, across)) {
                Put(px, c.jacket, u, v, Round(across, side) * fall);
                continue;
            }
            const double hx = (u - 0.012 * H) / (0.056 * H), hy = (v - 0.075 * H) / (0.072 * H);
            if (hx * hx + hy * hy <= 1) {
                // Hair covers the top of the head and its back, which is at negative hx because
                // forward is +u.
                const bool hair = hy < -0.25 || hx < -0.45;
                Put(px, hair ? c.hair : c.skin, u, v, Round(hx, side) * 1.05);
                continue;
            }
            if (v >= 0.135 * H && v <= 0.55 * H) {
                // The trunk's half width narrows from 0.095 H near the shoulders to 0.083 H at its
                // lower end; above 0.165 H the next step rounds the shoulders off.
                double half = 0.095 * H - 0.012 * H * (v - 0.16 * H) / (0.39 * H);
                if (v < 0.165 * H)
                    half *= std::sqrt(std::max(0.0, 1 - std::pow((0.165 * H - v) / (0.03 * H), 2)));
                if (std::abs(u) <= half) {
                    Put(px, v > 0.5 * H ? c.trousers : c.jacket, u, v, Round(u / half, side) * fall);
                    continue;
                }
            }
            // The legs start at 0.52 H, inside the trunk's trouser-coloured part, so no gap opens
            // at the hips as they swing. If the near leg hits, the far one isn't tested and
            // `across` belongs to the near one.
            if (InLimb(u, v, 0.02 * H, hipY, flx, fly, 0.048 * H, across) ||
                InLimb(u, v, -0.02 * H, hipY, blx, bly, 0.046 * H, across)) {
                Put(px, c.trousers, u, v, Round(across, side) * fall);
                continue;
            }
            // Tested last and darkened, so the far arm shows only where nothing else covers it.
            if (InLimb(u, v, 0, shoulderY, bax, bay, 0.032 * H, across))
                Put(px, c.jacket, u, v, Round(across, side) * fall * 0.8);
        }
    }
}

// Someone at a desk: head, shoulders and arms behind the desk's top, the
// hands on it; moving a little only while busy, still between.
void DrawAtDesk(const Scene& s, const Mover& m, int index, Bytes& rgb)
{
    const double H = m.height, W = m.width;
    const int cx = m.x0, top = m.y - m.height;
    const double side = (m.textureX % 2) ? 1 : -1;
    // Busy time drives all the movement below, so the pose freezes between spans and carries on
    // from there without a jump. `a` is the unit of movement, about 9 pixels for H = 250.
    const double t = Busy(m, index, s.framesPerSecond), a = 0.035 * H;
    // Shifts the waves differently for each mover, so people at neighbouring desks don't move in
    // step.
    const double p = m.textureX * 0.37 + m.textureY * 0.11;
    // Gives -1 to 1 with `period` in busy seconds. The periods used below differ from each other,
    // so the head, hands and body don't move as one.
    const auto wave = [&](double period, double shift) { return std::sin(2 * M_PI * t / period + p * shift); };
    const double lean = 0.4 * a * wave(6.7, 1);
    // The head rides on the body's lean and adds its own movement: for H = 250 it strays at most
    // 3.5 + 10.5 = 14 pixels sideways.
    const double headX = lean + a * (0.8 * wave(4.3, 2) + 0.4 * wave(1.7, 3)), headY = 0.3 * a * wave(3.1, 4);
    const double leftX = 1.2 * a * wave(2.3, 5), leftY = 0.5 * a * wave(1.3, 6);
    const double rightX = 1.1 * a * wave(2.9, 7), rightY = 0.5 * a * wave(1.1, 8);
    const Clothes c = Dress(s, m, 110 / (0.3 * H));
    Surface wood {&Texture(s, m.texture + 3), double(m.textureY), double(m.textureX), 200 / W, 150, 110, 72, 0.5, 0.45};
    Surface screen {&Texture(s, m.texture + 1), 0, 0, 300 / W, 190, 200, 215, 0.15, 0.1};
    if (m.texture < 0)
        wood.tex = screen.tex = nullptr;
    const bool monitor = m.textureY % 2 == 0;
    const double desk = 0.58 * H, shoulderY = 0.28 * H;
    const int x0 = std::max(0, cx - m.width / 2), x1 = std::min(s.width, cx + m.width / 2 + 1);
    const int y0 = std::max(0, top), y1 = std::min(s.height, m.y);
    for (int y = y0; y < y1; ++y) {
        const double v = y - top;
        for (int x = x0; x < x1; ++x) {
            const double u = x - cx;
            std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            double across = 0;
            // The forearms lie on the desk's top, in front of everything.
            if (InLimb(u, v, -0.2 * H + lean, 0.5 * H, -0.07 * H + leftX, desk + 0.03 * H + leftY, 0.04 * H, across) ||
                InLimb(u, v, 0.2 * H + lean, 0.5 * H, 0.07 * H + rightX, desk + 0.03 * H + rightY, 0.04 * H, across)) {
                Put(px, c.jacket, u, v, Round(across, side));
                continue;
            }
            // The desk fills the box's whole width from here down, so no legs need drawing; a
            // bright strip 0.05 H high is its top, the darker rest its front.
            if (v >= desk) {
                Put(px, wood, u, v, v < desk + 0.05 * H ? 1.1 : 0.75);
                continue;
            }
            // Tested after the desk and before the person, so the monitor stands behind the desk's
            // edge and hides any part of the body that reaches it.
            if (monitor && u > 0.22 * W && u < 0.47 * W && v > 0.3 * H) {
                const bool glass = u > 0.24 * W && u < 0.45 * W && v > 0.32 * H && v < 0.53 * H;
                Surface frame = screen;
                frame.r = frame.g = frame.b = 35;
                Put(px, glass ? screen : frame, u, v, 1);
                continue;
            }
            const double hx = (u - headX) / (0.075 * H), hy = (v - 0.14 * H - headY) / (0.09 * H);
            if (hx * hx + hy * hy <= 1) {
                Put(px, hy < -0.3 ? c.hair : c.skin, u, v, Round(hx, side));
                continue;
            }
            // The upper arms end where the forearms begin, at 0.2 H to either side plus the lean,
            // so the elbows stay joined while the body sways.
            if (InLimb(u, v, -0.16 * H + lean, shoulderY, -0.2 * H + lean, 0.5 * H, 0.045 * H, across) ||
                InLimb(u, v, 0.16 * H + lean, shoulderY, 0.2 * H + lean, 0.5 * H, 0.045 * H, across)) {
                Put(px, c.jacket, u, v, Round(across, side) * 0.9);
                continue;
            }
            if (v >= 0.23 * H) {
                double half = 0.17 * H - 0.02 * H * (v - shoulderY) / (desk - shoulderY);
                if (v < shoulderY)
                    half *= std::sqrt(std::max(0.0, 1 - std::pow((shoulderY - v) / (0.05 * H), 2)));
                if (std::abs(u - lean) <= half)
                    Put(px, c.jacket, u, v, Round((u - lean) / half, side));
            }
        }
    }
}

// A car or a van from the side, the front facing where it drives; paint
// with reflections, windows, wheels and lights.
void DrawVehicle(const Scene& s, const Mover& m, int index, Bytes& rgb)
{
    const bool van = m.kind == Kind::Van;
    const double w = m.width, h = m.height;
    const int cx = CentreX(m, index), top = m.y - m.height;
    const double facing = m.x1 >= m.x0 ? 1 : -1;
    Surface paint {&Texture(s, m.texture), double(m.textureX), double(m.textureY), 240 / w, double(m.r), double(m.g),
        double(m.b), van ? 0.2 : 0.35, 0.12};
    Surface glass {&Texture(s, m.texture + 1), double(m.textureY), 0, 300 / w, 45, 55, 65, 0.6, 0.25};
    Surface tyre {&Texture(s, m.texture + 2), 0, 0, 100 / h, 24, 24, 26, 0.25, 0};
    Surface print {
        &Texture(s, m.texture + 2), double(m.textureX), double(m.textureY), 300 / w, 128, 128, 128, 0.3, 0.85};
    if (m.texture < 0)
        paint.tex = glass.tex = tyre.tex = print.tex = nullptr;
    // Only some textured vans carry a picture on their side; its surface takes 85% of its colour
    // from the photograph.
    const bool printed = van && m.texture >= 0 && m.textureX % 2 == 0;
    // Wheel centres as shares of the box, the radius in pixels. Centre plus radius comes to the
    // full height for both kinds (0.8 + 0.2 and 0.84 + 0.16), so the wheels stand on the box's
    // bottom edge.
    const double wheelX = van ? 0.33 : 0.3, wheelY = van ? 0.84 : 0.8, wheelR = (van ? 0.16 : 0.2) * h;
    const int x0 = std::max(0, cx - m.width / 2), x1 = std::min(s.width, cx + m.width / 2 + 1);
    const int y0 = std::max(0, top), y1 = std::min(s.height, m.y);
    for (int y = y0; y < y1; ++y) {
        const double fy = (y - top) / h, v = y - top;
        for (int x = x0; x < x1; ++x) {
            // fx and fy are shares of the box, used to place parts; u and v are pixels, used for
            // the texture. Flipping by `facing` turns the whole vehicle, lamps and picture
            // included.
            const double fx = (x - cx) / w * facing, u = (x - cx) * facing;  // forward is +fx
            std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            // Distance to the nearer wheel, measured in pixels, since shares of unequal sides
            // would make the wheels oval.
            const double wheel = std::min(
                std::hypot((fx - wheelX) * w, (fy - wheelY) * h), std::hypot((fx + wheelX) * w, (fy - wheelY) * h));
            if (wheel < wheelR) {
                Surface hub = tyre;
                hub.r = hub.g = hub.b = 150;
                Put(px, wheel < 0.5 * wheelR ? hub : tyre, u, v, 1 - 0.3 * wheel / wheelR);
                continue;
            }
            // A van's body reaches almost to the top of the box; a car's starts at 0.4, and its
            // cabin is drawn separately further down.
            const double lower = van ? 0.04 : 0.4, bottom = van ? 0.87 : 0.86;
            bool body = fy >= lower && fy <= bottom && std::abs(fx) <= 0.5;
            if (body && !van && std::abs(fx) > 0.46 && fy < 0.47)
                body = false;  // rounded corners
            // The front edge runs from 0.5 at fy = 0.34 back to 0.37 at the roof, fy = 0.04.
            if (body && van && fy < 0.34 && fx > 0.5 - 0.13 * (0.34 - fy) / 0.3)
                body = false;  // the sloping front
            if (body) {
                // The same strip at both ends: pale yellow in front, red behind, without texture
                // or shading so that it looks lit.
                if (std::abs(fx) > 0.47 && fy > 0.47 && fy < 0.56) {
                    Surface lamp = paint;
                    lamp.tex = nullptr;
                    lamp.r = 250, lamp.g = fx > 0 ? 235 : 40, lamp.b = fx > 0 ? 190 : 30;
                    Put(px, lamp, u, v, 1);
                    continue;
                }
                if (van && fx > 0.22 && fx < 0.44 && fy > 0.1 && fy < 0.38) {
                    Put(px, glass, u, v, 1);
                    continue;
                }
                if (printed && fx > -0.4 && fx < 0.12 && fy > 0.18 && fy < 0.55) {
                    Put(px, print, u, v, 1);
                    continue;
                }
                // A narrow bright streak along the side, like the sky's reflection, fading within
                // a few hundredths of the height; it is added to a shade falling from 1.05 to
                // 0.65.
                const double band = std::exp(-std::pow((fy - (van ? 0.45 : 0.5)) / 0.03, 2));
                const double seam = van && std::abs(fy - 0.62) < 0.008 ? 0.6 : 1;
                Put(px, paint, u, v, (1.05 - 0.4 * (fy - lower) / (bottom - lower) + 0.35 * band) * seam);
                continue;
            }
            if (!van && fy >= 0.06 && fy < 0.42) {
                const double k = (0.42 - fy) / 0.36;  // 0 at the cabin's foot, 1 at its roof
                // The cabin narrows upwards, from -0.37..0.3 at its foot to -0.23..0.13 at the
                // roof, so the windscreen slopes more than the rear window.
                const double back = -0.37 + 0.14 * k, front = 0.3 - 0.17 * k;
                if (fx >= back && fx <= front) {
                    // The windows leave a margin of paint at the edges and a pillar 0.04 wide
                    // around fx = -0.03.
                    const bool window = fy > 0.1 && fx > back + 0.03 && fx < front - 0.03 && std::abs(fx + 0.03) > 0.02;
                    Put(px, window ? glass : paint, u, v, window ? 1 : 0.95);
                }
            }
        }
    }
}

// A cat or a fox walking: body, head and tail, its legs stepping.
void DrawAnimal(const Scene& s, const Mover& m, int index, Bytes& rgb)
{
    const double w = m.width, h = m.height;
    const int cx = CentreX(m, index), top = m.y - m.height;
    const double facing = m.x1 >= m.x0 ? 1 : -1;
    // One cycle of the legs per 0.8 widths covered, so they stop when the animal does. Below, the
    // front and hind leg take the swing with opposite signs and so part and close in turn.
    const double swing = std::sin(2 * M_PI * std::abs(cx - m.x0) / (0.8 * w));
    Surface fur {&Texture(s, m.texture), double(m.textureX), double(m.textureY), 120 / w, double(m.r), double(m.g),
        double(m.b), 0.5, 0.25};
    if (m.texture < 0)
        fur.tex = nullptr;
    const int x0 = std::max(0, cx - m.width / 2), x1 = std::min(s.width, cx + m.width / 2 + 1);
    const int y0 = std::max(0, top), y1 = std::min(s.height, m.y);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double u = (x - cx) * facing, v = y - top;
            std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            double across = 0;
            const double bx = u / (0.32 * w), by = (v - 0.45 * h) / (0.22 * h);
            const double hx = (u - 0.36 * w) / (0.13 * w), hy = (v - 0.3 * h) / (0.2 * h);
            if (hx * hx + hy * hy <= 1)
                Put(px, fur, u, v, Round(hy, 1));
            else if (bx * bx + by * by <= 1)
                Put(px, fur, u, v, Round(by, 1));
            else if (InLimb(u, v, -0.3 * w, 0.4 * h, -0.48 * w, 0.15 * h, 0.05 * w, across) ||
                InLimb(u, v, 0.2 * w, 0.55 * h, 0.2 * w + 0.1 * w * swing, h, 0.045 * w, across) ||
                InLimb(u, v, -0.2 * w, 0.55 * h, -0.2 * w - 0.1 * w * swing, h, 0.045 * w, across))
                Put(px, fur, u, v, Round(across, 1) * 0.85);
        }
    }
}

}  // namespace

// Desks and vans are never flat, even with a negative texture; DrawFigure doesn't ask this and
// draws any mover it is given, so the choice is the caller's.
bool IsFlat(const Mover& m)
{
    return m.texture < 0 && (m.kind == Kind::Person || m.kind == Kind::Car || m.kind == Kind::Animal);
}

// Runs straight from x0 in the mover's first frame to x1 in its last, hence frames - 1: from -50
// to 690 over 5 frames, the third is at 320. A single frame stays at x0, which avoids dividing by
// zero. Frames outside the mover's span aren't held back but continue the line.
int CentreX(const Mover& m, int index)
{
    if (m.kind == Kind::Desk)
        return m.x0;
    const double t = m.frames > 1 ? static_cast<double>(index - m.firstFrame) / (m.frames - 1) : 0;
    return static_cast<int>(m.x0 + (m.x1 - m.x0) * t);
}

namespace {

// An ellipse on the ground in pixels; `depth` is the share of light lost at its centre.
struct Shadow {
    double cx, cy, rx, ry, depth;
};

// Vehicles get a wide shadow centred under them, others a small one shifted sideways: height 200
// with an odd textureX gives 24 pixels to the left and radii of 60 and 7.
Shadow ShadowOf(const Mover& m, int index)
{
    const bool vehicle = m.kind == Kind::Car || m.kind == Kind::Van;
    const double cx = CentreX(m, index) + (vehicle ? 0 : 0.12 * m.height * ((m.textureX % 2) ? -1 : 1));
    const double cy = m.y - (vehicle ? 0.03 * m.height : 0);
    const double rx = vehicle ? 0.56 * m.width : 0.3 * m.height, ry = vehicle ? 0.08 * m.height : 0.035 * m.height;
    return {cx, cy, rx, ry, vehicle ? 0.55 : 0.4};
}

}  // namespace

// Rounds exactly as DrawShadow's loops do, so the box holds each pixel that can be darkened; a
// change to one needs the same change in the other.
Box ShadowBounds(const Mover& m, int index)
{
    if (!m.shadow)
        return {};
    const Shadow sh = ShadowOf(m, index);
    const int x0 = static_cast<int>(sh.cx - sh.rx), y0 = static_cast<int>(sh.cy - sh.ry);
    return {x0, y0, static_cast<int>(sh.cx + sh.rx) + 1 - x0, static_cast<int>(sh.cy + sh.ry) + 1 - y0};
}

void DrawShadow(const Scene& s, const Mover& m, int index, Bytes& rgb)
{
    if (!m.shadow)
        return;
    const auto [cx, cy, rx, ry, depth] = ShadowOf(m, index);
    for (int y = std::max(0, static_cast<int>(cy - ry)); y < std::min(s.height, static_cast<int>(cy + ry) + 1); ++y) {
        for (int x = std::max(0, static_cast<int>(cx - rx)); x < std::min(s.width, static_cast<int>(cx + rx) + 1);
             ++x) {
            const double d = std::pow((x - cx) / rx, 2) + std::pow((y - cy) / ry, 2);
            // Outside the ellipse nothing changes; this also keeps the root below from taking a
            // negative number.
            if (d >= 1)
                continue;
            // Darkest at the centre, where a vehicle's shadow leaves 0.45 of the light and others
            // 0.6, rising to 1 at the rim so that no edge shows.
            const double k = 1 - depth * std::sqrt(1 - d);
            std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            for (int c = 0; c < 3; ++c)
                px[c] = Clamp(px[c] * k);
        }
    }
}

// Doesn't check that the mover is present in frame `index`; the caller has to.
void DrawFigure(const Scene& s, const Mover& m, int index, Bytes& rgb)
{
    switch (m.kind) {
    case Kind::Person:
        DrawWalker(s, m, index, rgb);
        break;
    case Kind::Desk:
        DrawAtDesk(s, m, index, rgb);
        break;
    case Kind::Car:
    case Kind::Van:
        DrawVehicle(s, m, index, rgb);
        break;
    case Kind::Animal:
        DrawAnimal(s, m, index, rgb);
        break;
    // Has no shape of its own, so the pixels stay as they are.
    case Kind::Light:
        break;
    }
}

}  // namespace scenes::figures
