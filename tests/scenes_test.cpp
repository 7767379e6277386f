// The scene generator's labels against its own pictures: the benchmark
// scores the motion scan by them, so a label that misses a mover, or a
// mover seen outside its label, would score the scan wrongly.
#include "scenes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using scenes::Box;
using scenes::Kind;
using scenes::Label;
using scenes::Scene;

// No noise, no drift, no leaves: between two frames only movers and light change.
Scene Still(Scene s)
{
    s.noise = 0;
    s.drift = 0;
    s.leavesWidth = 0;
    return s;
}

bool Inside(const Box& b, int x, int y)
{
    return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
}

struct Made {
    std::string kind;
    Scene scene;
};

// Every pixel that changes from one frame to the next lies in the box of a
// mover labelled in one of the two frames (frames where the light changes
// left out), and every labelled span shows its mover changing.
TEST(Labels, EveryChangeLiesInALabelledBoxAndEveryLabelShowsOne)
{
    for (const Made& made :
        {Made {"street", Still(scenes::StreetScene(4, 8, 1))}, Made {"office", Still(scenes::OfficeScene(4, 4, 1))}}) {
        SCOPED_TRACE(made.kind);
        const Scene& s = made.scene;
        const scenes::View view = made.kind == "office" ? scenes::OfficeView(s.width, s.height, 4, {})
                                                        : scenes::DrawnView(s.width, s.height, 4);
        const std::vector<Label> labels = scenes::Labels(s);
        std::vector<bool> lit(static_cast<std::size_t>(s.frames) + 2, false);
        std::vector<int> shown(labels.size(), 0);
        for (const Label& l : labels)
            if (l.kind == Kind::Light)
                lit[static_cast<std::size_t>(l.first)] = lit[static_cast<std::size_t>(l.first) + 1] = true;
        scenes::Bytes before = scenes::RenderRgb(view, s, 0);
        int outside = 0, compared = 0;
        for (int i = 1; i < s.frames; ++i) {
            const scenes::Bytes now = scenes::RenderRgb(view, s, i);
            if (lit[static_cast<std::size_t>(i)]) {
                before = now;
                continue;
            }
            ++compared;
            std::vector<std::size_t> near;
            for (std::size_t k = 0; k < labels.size(); ++k)
                if (labels[k].kind != Kind::Light && labels[k].first <= i && labels[k].last >= i - 1)
                    near.push_back(k);
            for (int y = 0; y < s.height; ++y) {
                for (int x = 0; x < s.width; ++x) {
                    const std::size_t p = (static_cast<std::size_t>(y) * s.width + x) * 3;
                    if (std::abs(now[p] - before[p]) + std::abs(now[p + 1] - before[p + 1]) +
                            std::abs(now[p + 2] - before[p + 2]) ==
                        0)
                        continue;
                    bool labelled = false;
                    for (const std::size_t k : near) {
                        const Label& l = labels[k];
                        const bool here = i <= l.last && Inside(l.boxes[static_cast<std::size_t>(i - l.first)], x, y);
                        const bool there =
                            i - 1 >= l.first && Inside(l.boxes[static_cast<std::size_t>(i - 1 - l.first)], x, y);
                        if (here || there) {
                            labelled = true;
                            if (here)
                                shown[k] = i;
                        }
                    }
                    outside += labelled ? 0 : 1;
                }
            }
            before = now;
        }
        EXPECT_GT(compared, s.frames / 2);
        EXPECT_EQ(outside, 0) << "changed pixels outside every labelled box";
        for (std::size_t k = 0; k < labels.size(); ++k) {
            if (labels[k].kind == Kind::Light || labels[k].last == 0)
                continue;
            EXPECT_GT(shown[k], 0) << scenes::KindName(labels[k].kind) << " " << labels[k].what << " at "
                                   << labels[k].first << "-" << labels[k].last << " never seen changing";
        }
    }
}

// What the street is for, at each rate: a pass of 2 s seen in exactly 2
// frames a second of the rate, someone near the camera covering 30-60 % of
// the view, and each mover seen in at least 2 frames.
TEST(Labels, StreetHoldsItsHappeningsAtEveryRate)
{
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        for (const int fps : {1, 2, 4}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(fps) + " frames/s");
            const Scene s = scenes::StreetScene(seed, 15, fps);
            bool pass = false, near = false, van = false, traffic = false, lamp = false;
            for (const Label& l : scenes::Labels(s)) {
                if (l.kind == Kind::Light) {
                    lamp = lamp || l.what == "lamp";
                    continue;
                }
                EXPECT_GE(l.last - l.first + 1, 2) << l.what << " at " << l.first;
                pass = pass || (l.what == "pass" && l.last - l.first + 1 == 2 * fps);
                van = van || l.kind == Kind::Van;
                traffic = traffic || l.what == "traffic";
                if (l.what == "near") {
                    double widest = 0;
                    for (const Box& b : l.boxes)
                        widest = std::max(widest, static_cast<double>(b.width) * b.height / (s.width * s.height));
                    EXPECT_GE(widest, 0.29);
                    EXPECT_LE(widest, 0.61);
                    near = true;
                }
            }
            EXPECT_TRUE(pass && near && van && traffic && lamp);
        }
    }
}

// A textured walker shows light and dark across its body where a flat one
// shows none: the mean step between neighbouring pixels inside each.
TEST(Labels, TexturedMoversAreNotFlat)
{
    const auto across = [](int texture) {
        Scene s = Still(Scene {});
        s.width = 320;
        s.height = 240;
        s.frames = 3;
        scenes::Mover m = scenes::CrossingPerson(0, 3, 150, 60, 50);
        m.width = 60;
        m.height = 160;
        m.texture = texture;
        s.movers.push_back(m);
        const scenes::View grey {320, 240, scenes::Bytes(320 * 240 * 3, 128)};
        const scenes::Bytes rgb = scenes::RenderRgb(grey, s, 1);
        double sum = 0;
        int pairs = 0;
        for (std::size_t p = 0; p + 3 < rgb.size(); p += 3) {
            if (rgb[p] == 128 || rgb[p + 3] == 128 || (p / 3 + 1) % 320 == 0)
                continue;
            sum += std::abs(rgb[p] - rgb[p + 3]) + std::abs(rgb[p + 1] - rgb[p + 4]);
            ++pairs;
        }
        EXPECT_GT(pairs, 1000);
        return sum / std::max(1, pairs);
    };
    const double flat = across(-1), textured = across(0);
    EXPECT_GT(textured, 4 * flat + 1) << "textured " << textured << ", flat " << flat;
}

}  // namespace
