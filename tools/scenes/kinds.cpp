// The street and the office (scenes.h): what happens in them and when.
#include "scenes.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace scenes {

namespace {

std::uint8_t Clamp(double v)
{
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

const std::uint8_t kClothes[][3] = {{30, 40, 80}, {25, 25, 28}, {110, 110, 115}, {150, 30, 35}, {190, 170, 130},
    {50, 80, 50}, {220, 220, 215}, {60, 90, 160}, {100, 70, 45}, {200, 170, 40}};
const std::uint8_t kPaint[][3] = {{225, 225, 225}, {170, 172, 178}, {25, 25, 28}, {160, 25, 30}, {30, 60, 140},
    {90, 92, 95}, {30, 70, 45}, {225, 225, 225}};

// What a scene's seed draws from.
class Dice {
public:
    explicit Dice(std::uint32_t seed)
        : rng_(seed)
    {
    }
    double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    int Pick(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
    bool Chance(double p) { return Uniform(0, 1) < p; }
    template <typename T> void Shuffle(std::vector<T>& v) { std::shuffle(v.begin(), v.end(), rng_); }
    // Texture, place in it and colour, from `palette`.
    template <std::size_t N> void Dress(Mover& m, const std::uint8_t (&palette)[N][3])
    {
        m.texture = Pick(0, 999);
        m.textureX = Pick(0, 999);
        m.textureY = Pick(0, 999);
        const std::uint8_t* c = palette[Pick(0, static_cast<int>(N) - 1)];
        m.r = Clamp(c[0] + Uniform(-15, 15));
        m.g = Clamp(c[1] + Uniform(-15, 15));
        m.b = Clamp(c[2] + Uniform(-15, 15));
    }

private:
    std::mt19937 rng_;
};

// How scenes are built: the happenings one after another, each at least
// `gap` seconds after the one before has ended.
struct Builder {
    Scene& s;
    Dice& dice;
    int Frame(double seconds) const { return static_cast<int>(std::lround(seconds * s.framesPerSecond)); }
    // Crossing from just outside one edge at `at` to just outside the other
    // `seconds` later, seen in the frames that fall between: so 2 s is seen
    // in 2 frames at 1 frame/s, wherever the frames fall.
    void Cross(Mover& m, double at, double seconds, bool fromLeft)
    {
        const double from = fromLeft ? -m.width / 2.0 : s.width + m.width / 2.0;
        const double to = fromLeft ? s.width + m.width / 2.0 : -m.width / 2.0;
        const double fps = s.framesPerSecond;
        const int first = static_cast<int>(std::floor(at * fps)) + 1;
        const int last = static_cast<int>(std::ceil((at + seconds) * fps)) - 1;
        const auto where = [&](int frame) { return from + (to - from) * (frame / fps - at) / seconds; };
        m.firstFrame = first;
        m.frames = std::max(1, last - first + 1);
        m.x0 = static_cast<int>(std::lround(where(first)));
        m.x1 = static_cast<int>(std::lround(where(std::max(first, last))));
    }

    // Someone walking across, feet on row `feet`, `height` tall; returns when they have gone (s).
    double Walk(double at, int height, int feet, bool fromLeft, double pace, const char* what, bool shadow = true)
    {
        Mover m;
        m.kind = Kind::Person;
        m.height = height;
        m.width = height / 2;
        m.y = feet;
        // People walk about 0.8 of their height a second, slower across when they come nearer.
        const double seconds = std::max(2.0, (s.width + m.width) / (0.8 * height * pace));
        Cross(m, at, seconds, fromLeft);
        dice.Dress(m, kClothes);
        m.shadow = shadow;
        m.what = what;
        s.movers.push_back(m);
        return at + seconds;
    }
    // Someone far or near on the ground between rows `far` and `near` (feet).
    double Walker(double at, int far, int near, const char* what)
    {
        const int height = dice.Pick(60, 220);
        const int feet = std::clamp(far + (height - 60) * (near - far) / 160 + dice.Pick(-15, 15), far, s.height - 5);
        return Walk(at, height, feet, dice.Chance(0.5), dice.Uniform(0.7, 1.2), what);
    }
    // Someone close to the camera: their box covers `share` of the view.
    double Near(double at, const char* what)
    {
        const double share = dice.Uniform(0.3, 0.6), area = share * s.width * s.height;
        // Box 0.5 H wide: all of them in the view, or their upper part from near the top down.
        int height = static_cast<int>(std::sqrt(2 * area));
        int top = s.height - height - dice.Pick(0, 10);
        if (height > s.height - 10) {
            height = static_cast<int>(2 * area / s.height);
            top = dice.Pick(-height / 20, 10);
        }
        return Walk(at, height, top + height, dice.Chance(0.5), dice.Uniform(0.3, 0.7), what, false);
    }
    // A car or a van in the lane whose vehicles' bottoms are on row `bottom`.
    double Vehicle(double at, Kind kind, int width, int bottom, double seconds, bool fromLeft, const char* what)
    {
        Mover m;
        m.kind = kind;
        m.width = width;
        m.height = static_cast<int>(width * (kind == Kind::Van ? dice.Uniform(0.45, 0.55) : dice.Uniform(0.36, 0.42)));
        m.y = bottom;
        Cross(m, at, seconds, fromLeft);
        dice.Dress(m, kPaint);
        if (kind == Kind::Van && dice.Chance(0.6))
            m.r = m.g = m.b = static_cast<std::uint8_t>(dice.Pick(215, 235));
        m.shadow = true;
        m.what = what;
        s.movers.push_back(m);
        return at + seconds;
    }
    void Light(LightChange l) { s.lights.push_back(l); }
    LightChange Jump(double at)
    {
        LightChange l;
        l.frame = Frame(at);
        l.jump = true;
        l.gain = dice.Chance(0.5) ? dice.Uniform(1.3, 1.8) : dice.Uniform(0.5, 0.75);
        return l;
    }
    // A lasting step, kept within reach of the light the scene started with.
    LightChange Step(double at, bool sideways)
    {
        LightChange l;
        l.frame = Frame(at);
        l.gain = dice.Chance(0.5) ? dice.Uniform(1.25, 1.7) : dice.Uniform(0.55, 0.8);
        l.sideways = sideways;
        double level = 1;
        for (const LightChange& o : s.lights)
            if (!o.jump && o.lampRadius == 0)
                level *= o.gain;
        if (level * l.gain > 1.8 || level * l.gain < 0.45)
            l.gain = 1 / l.gain;
        return l;
    }
    LightChange Lamp(double at, double off, int x, int y, int radius, double gain)
    {
        LightChange l;
        l.frame = Frame(at);
        l.endFrame = Frame(off);
        l.gain = gain;
        l.lampX = x;
        l.lampY = y;
        l.lampRadius = radius;
        return l;
    }
    // Nearer movers drawn over farther ones.
    void Finish()
    {
        std::stable_sort(s.movers.begin(), s.movers.end(), [](const Mover& a, const Mover& b) { return a.y < b.y; });
    }
};

// The happenings of a scene in an order that brings each of them soon: a
// shuffled deck, shuffled again once dealt.
class Deck {
public:
    Deck(Dice& dice, std::vector<const char*> cards)
        : dice_(dice)
        , cards_(std::move(cards))
    {
    }
    std::string Next()
    {
        if (next_ == 0)
            dice_.Shuffle(cards_);
        const std::string card = cards_[next_];
        next_ = (next_ + 1) % cards_.size();
        return card;
    }

private:
    Dice& dice_;
    std::vector<const char*> cards_;
    std::size_t next_ = 0;
};

}  // namespace

Scene StreetScene(std::uint32_t seed, int minutes, int framesPerSecond)
{
    Scene s;
    s.kind = "street";
    s.framesPerSecond = framesPerSecond;
    s.frames = minutes * 60 * framesPerSecond;
    s.driftPeriod = 40 * 60 * framesPerSecond;
    s.leavesX = 500;
    s.leavesY = 20;
    s.leavesWidth = 130;
    s.leavesHeight = 120;
    Dice dice(seed ^ 0x57EE7u);
    Builder b {s, dice};
    const double end = minutes * 60.0 - 12;
    // Rows: people's feet from the far edge of the ground to the bottom;
    // the far lane's and the near lane's vehicles' bottoms.
    const int far = s.height * 63 / 100, near = s.height - 8;
    const int midLane = s.height * 88 / 100, nearLane = s.height + s.height / 40;
    Deck deck(dice, {"walk", "walk", "group", "near", "van", "car", "pass", "lamp", "jump", "sun", "animal"});
    // Continuous traffic once, somewhere in a scene long enough to hold it.
    double trafficAt = minutes >= 8 ? dice.Uniform(30, end - 60 * std::min(5.0, minutes / 3.0)) : -1;
    for (double t = dice.Uniform(8, 15); t < end;) {
        double done = t;
        if (trafficAt >= 0 && t >= trafficAt) {
            const double length = std::min(60 * dice.Uniform(2, std::min(5.0, minutes / 3.0)), end - t);
            for (int lane = 0; lane < 2; ++lane) {
                // The far lane drives one way, the near one the other; each lane at its own speed.
                const bool fromLeft = lane == 0;
                const double speed = lane == 0 ? dice.Uniform(2.5, 5) : dice.Uniform(2, 3.5);
                for (double at = t + dice.Uniform(0, 3); at < t + length; at += dice.Uniform(1.5, 8)) {
                    const bool van = dice.Chance(0.2);
                    const int width = van ? dice.Pick(lane ? 420 : 260, lane ? 600 : 340)
                                          : dice.Pick(lane ? 200 : 150, lane ? 320 : 260);
                    const int bottom = lane ? nearLane + dice.Pick(-6, 6) : midLane + dice.Pick(-6, 6);
                    done = std::max(done,
                        b.Vehicle(at, van ? Kind::Van : Kind::Car, width, bottom, speed * dice.Uniform(0.9, 1.1),
                            fromLeft, "traffic"));
                }
            }
            trafficAt = -1;
            t = done + dice.Uniform(20, 35);
            continue;
        }
        const std::string what = deck.Next();
        if (what == "walk") {
            done = b.Walker(t, far, near, "walk");
        } else if (what == "group") {
            // Two or three walking together.
            const int height = dice.Pick(70, 200),
                      feet = std::clamp(far + (height - 60) * (near - far) / 160, far, near);
            const bool fromLeft = dice.Chance(0.5);
            const double pace = dice.Uniform(0.7, 1.1);
            for (int k = dice.Pick(2, 3); k > 0; --k)
                done = std::max(done,
                    b.Walk(t + dice.Uniform(0, 1.2), height + dice.Pick(-12, 12),
                        std::min(s.height - 3, feet + dice.Pick(-10, 10)), fromLeft, pace, "walk"));
        } else if (what == "near") {
            done = b.Near(t, "near");
            // The camera's exposure often answers such a figure with a one-frame jump.
            if (dice.Chance(0.4))
                b.Light(b.Jump(dice.Uniform(t, done)));
        } else if (what == "van") {
            done = b.Vehicle(t, Kind::Van, dice.Pick(420, 640), nearLane + dice.Pick(-8, 8), dice.Uniform(2, 4),
                dice.Chance(0.5), "van");
        } else if (what == "car") {
            done = b.Vehicle(t, Kind::Car, dice.Pick(150, 260), midLane + dice.Pick(-10, 10), dice.Uniform(2.5, 6),
                dice.Chance(0.5), "car");
        } else if (what == "pass") {
            // Exactly 2 s on the view: 2 frames at 1 frame/s.
            const bool nearer = dice.Chance(0.5);
            done = b.Vehicle(
                t, Kind::Car, dice.Pick(150, 300), nearer ? nearLane : midLane, 2.0, dice.Chance(0.5), "pass");
        } else if (what == "lamp") {
            const double comes = t + dice.Uniform(3, 15), off = t + dice.Uniform(40, 80);
            b.Light(b.Lamp(
                t, off, dice.Pick(80, s.width - 80), dice.Pick(60, far), dice.Pick(120, 260), dice.Uniform(1.4, 2.0)));
            done = std::max(off, dice.Chance(0.3) ? b.Near(comes, "lamp") : b.Walker(comes, far, near, "lamp"));
        } else if (what == "jump") {
            b.Light(b.Jump(t));
        } else if (what == "sun") {
            b.Light(b.Step(t, dice.Chance(0.6)));
        } else if (what == "animal") {
            Mover m;
            m.kind = Kind::Animal;
            m.width = dice.Pick(40, 70);
            m.height = m.width / 2;
            m.y = dice.Pick(far + 20, near);
            const bool fromLeft = dice.Chance(0.5);
            b.Cross(m, t, dice.Uniform(5, 12), fromLeft);
            const std::uint8_t fur[][3] = {{150, 110, 70}, {60, 55, 50}, {190, 120, 60}, {120, 120, 115}};
            dice.Dress(m, fur);
            m.shadow = true;
            m.what = "animal";
            s.movers.push_back(m);
            done = t + static_cast<double>(m.frames) / framesPerSecond;
        }
        t = done + dice.Uniform(20, 35);
    }
    // Wind comes and goes: calm spells of up to two and a half minutes, the
    // first one sometimes from the start, each ending in a gust. Drawn last,
    // so the rest of a seed's scene stays.
    for (double t = dice.Uniform(-90, 150); t < minutes * 60.0;) {
        const double calm = dice.Uniform(40, 150);
        s.calm.push_back({b.Frame(std::max(0.0, t)), b.Frame(t + calm) - 1});
        t += calm + dice.Uniform(60, 240);
    }
    b.Finish();
    return s;
}

Scene OfficeScene(std::uint32_t seed, int minutes, int framesPerSecond)
{
    Scene s;
    s.kind = "office";
    s.framesPerSecond = framesPerSecond;
    s.frames = minutes * 60 * framesPerSecond;
    s.driftPeriod = 40 * 60 * framesPerSecond;
    s.drift = 0.02;
    Dice dice(seed ^ 0x0FF1CEu);
    Builder b {s, dice};
    const double total = minutes * 60.0, end = total - 12;
    const int floor = s.height * 5 / 8;

    // People at desks: a far row and a near one, each moving a little in spans of 20 s to 2.5 minutes.
    const int desks = dice.Pick(2, 4);
    for (int i = 0; i < desks; ++i) {
        Mover m;
        m.kind = Kind::Desk;
        const bool farRow = desks >= 3 && i % 2 == 1;
        m.height = farRow ? dice.Pick(140, 190) : dice.Pick(220, 300);
        m.width = m.height * 9 / 10;
        m.y = farRow ? floor + dice.Pick(20, 50) : s.height - dice.Pick(0, 20);
        m.x0 = m.x1 = (2 * i + 1) * s.width / (2 * desks) + dice.Pick(-20, 20);
        m.firstFrame = 0;
        m.frames = s.frames;
        dice.Dress(m, kClothes);
        m.what = "desk";
        for (double t = dice.Chance(0.5) ? 0 : dice.Uniform(5, 45); t < total;) {
            const double busy = dice.Uniform(20, 150);
            m.busy.push_back({b.Frame(t), std::min(s.frames - 1, b.Frame(t + busy) - 1)});
            t += busy + dice.Uniform(5, 45);
        }
        s.movers.push_back(m);
    }

    Deck deck(dice, {"walk", "walk", "near", "lamp", "jump", "sun"});
    for (double t = dice.Uniform(15, 40); t < end;) {
        double done = t;
        const std::string what = deck.Next();
        const auto walker = [&](double at, const char* label) {
            const int feet = floor + dice.Pick(20, 60);
            return b.Walk(at, dice.Pick(220, feet - 15), feet, dice.Chance(0.5), dice.Uniform(0.5, 0.9), label);
        };
        if (what == "walk") {
            done = walker(t, "walk");
        } else if (what == "near") {
            done = b.Near(t, "near");
        } else if (what == "lamp") {
            // The room's light: brightest under the ceiling lamp.
            const double comes = t + dice.Uniform(3, 15), off = t + dice.Uniform(60, 120);
            b.Light(b.Lamp(t, off, dice.Pick(160, s.width - 160), 0, dice.Pick(300, 500), dice.Uniform(1.3, 1.7)));
            done = std::max(off, walker(comes, "lamp"));
        } else if (what == "jump") {
            b.Light(b.Jump(t));
        } else if (what == "sun") {
            b.Light(b.Step(t, true));
        }
        t = done + dice.Uniform(25, 90);
    }
    b.Finish();
    return s;
}

View OfficeView(int width, int height, std::uint32_t seed, const std::vector<View>& textures)
{
    View v {width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    std::mt19937 rng(seed);
    const auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    const View* floorTexture = textures.empty() ? nullptr : &textures[seed % textures.size()];
    const View* poster = textures.empty() ? nullptr : &textures[(seed + 1) % textures.size()];
    const int floor = height * 5 / 8;
    const int winX = pick(width / 16, width / 4), winW = width / 3, winY = height / 12, winH = height / 3;
    const int posterX = pick(width / 2 + width / 16, width - width / 4), posterY = height / 8;
    const int posterW = width / 6, posterH = height / 4;
    const auto texel = [](const View* t, int x, int y) {
        return &t->rgb[(static_cast<std::size_t>(y % t->height) * t->width + x % t->width) * 3];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double r, g, b;
            if (y < floor) {  // the wall, lighter towards the window
                const double k = 0.9 + 0.15 * std::exp(-std::pow((x - winX - winW / 2.0) / width, 2) * 8);
                r = 205 * k, g = 196 * k, b = 176 * k;
                if (x >= winX && x < winX + winW && y >= winY && y < winY + winH) {
                    const bool frame = x < winX + 6 || x >= winX + winW - 6 || y < winY + 6 || y >= winY + winH - 6;
                    const bool slat = (y - winY) % 12 < 3;
                    r = frame  ? 235
                        : slat ? 200
                               : 238,
                    g = frame  ? 235
                        : slat ? 205
                               : 242,
                    b = frame  ? 230
                        : slat ? 210
                               : 248;
                }
                if (x >= posterX && x < posterX + posterW && y >= posterY && y < posterY + posterH) {
                    const std::uint8_t* t = poster ? texel(poster, x * 2, y * 2) : nullptr;
                    r = t ? t[0] : 90, g = t ? t[1] : 110, b = t ? t[2] : 140;
                }
                if (y > floor - 8)
                    r *= 0.7, g *= 0.7, b *= 0.7;  // skirting
            } else {  // the floor: boards
                const double grain =
                    10 * std::sin(x * 0.05 + std::sin(y * 0.3) * 2) + ((x / 90 + (y - floor) / 14) % 3) * 6;
                r = 120 + grain, g = 88 + grain * 0.8, b = 60 + grain * 0.6;
                if (floorTexture) {
                    const std::uint8_t* t = texel(floorTexture, x, y);
                    const double light = (0.299 * t[0] + 0.587 * t[1] + 0.114 * t[2]) / 128.0;
                    r *= 0.6 + 0.4 * light, g *= 0.6 + 0.4 * light, b *= 0.6 + 0.4 * light;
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

}  // namespace scenes
