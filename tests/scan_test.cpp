// The motion scan: the event rules on records alone, the model, the scanner
// and the timeline's quick preview on scenes made here, and the cache of records.
#include "core/jpeg.h"
#include "core/motion.h"
#include "core/scan.h"
#include "core/scan_cache.h"
#include "core/timeline.h"
#include "fuse_fault.h"
#include "scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;
using namespace core;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string name = (fs::temp_directory_path() / "scan_test-XXXXXX").string();
        path_ = ::mkdtemp(name.data()) ? name : throw std::runtime_error("mkdtemp");
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Records of a 640 x 480 recording at one frame a second, one character a
// slot: '.' quiet, '#' a region of 2000 px, 's' 100 px, 'm' 500 px, 'B' 5000 px,
// 'H' 20000 px, 'L' lighting, 'F' a frame while the background is learnt
// (with a region), 'P' a 2000 px frame after a jump in time, 'x' a slot that
// is no frame.
std::uint32_t Area(char c)
{
    switch (c) {
    case '#':
    case 'F':
    case 'P':
        return 2000;
    case 's':
        return 100;
    case 'm':
        return 500;
    case 'B':
        return 5000;
    case 'H':
        return 20000;
    default:
        return 0;
    }
}

std::vector<FrameRecord> Records(const std::string& pattern)
{
    std::vector<FrameRecord> records;
    std::int64_t t = 0;
    for (char c : pattern) {
        FrameRecord r;
        r.width = 640;
        r.height = 480;
        r.time = t++;
        r.flags = FrameRecord::kFrame;
        r.area = Area(c);
        r.box = {static_cast<int>(records.size()), 1, 2, 3};
        if (c == 'L')
            r.flags |= FrameRecord::kLighting;
        if (c == 'F')
            r.flags |= FrameRecord::kLearning;
        if (c == 'P')
            r.flags |= FrameRecord::kPause;
        if (c == 'x')
            r = FrameRecord {};
        records.push_back(r);
    }
    return records;
}

struct RulesCase {
    const char* name;
    std::string pattern;
    EventRules rules;
    std::vector<std::array<std::uint32_t, 3>> events;  // first, last, peak
};

void PrintTo(const RulesCase& c, std::ostream* os)
{
    *os << c.name;
}

EventRules Rules(double before, double after, std::optional<std::uint32_t> minArea = {},
    Sensitivity sensitivity = Sensitivity::Normal)
{
    EventRules r;
    r.beforeSeconds = before;
    r.afterSeconds = after;
    r.minArea = minArea;
    r.sensitivity = sensitivity;
    return r;
}

class EventRulesTable : public ::testing::TestWithParam<RulesCase> { };

TEST_P(EventRulesTable, Decides)
{
    const RulesCase& c = GetParam();
    std::vector<std::array<std::uint32_t, 3>> got;
    for (const Event& e : DecideEvents(Records(c.pattern), 1.0, c.rules))
        got.push_back({e.firstSlot, e.lastSlot, e.peakSlot});
    EXPECT_EQ(got, c.events) << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Rules, EventRulesTable,
    ::testing::Values(RulesCase {"OneFrameStartsNothing", "....#.....", Rules(1.5, 2), {}},
        RulesCase {"TwoFramesStartOnePadded", "....##.....", Rules(1.5, 2), {{2, 7, 4}}},
        RulesCase {"PaddingStopsAtTheEnds", "##..", Rules(1.5, 2), {{0, 3, 0}}},
        RulesCase {"ShortDipKeepsItGoing", "..##.##.......", Rules(0, 0), {{2, 6, 2}}},
        RulesCase {"CloseEventsMerge", "##...##.........##", Rules(0, 0), {{0, 6, 0}, {16, 17, 16}}},
        RulesCase {"PaddingJoinsNeighbours", "##....##......", Rules(2, 2), {{0, 9, 0}}},
        RulesCase {"PeakIsTheLargest", "..#B#..", Rules(0, 0), {{2, 4, 3}}},
        RulesCase {"NothingAcrossAPause", "...###P###...", Rules(2, 2), {{1, 5, 3}, {6, 11, 6}}},
        RulesCase {"NothingAcrossAMissingSlot", "##x##", Rules(2, 2), {{0, 1, 0}, {3, 4, 3}}},
        RulesCase {"LightingStartsNothing", "..LLLL..", Rules(0, 0), {}},
        RulesCase {"LightingInsideIsQuiet", "##L##", Rules(0, 0), {{0, 4, 0}}},
        RulesCase {"LearningIsNotMotion", "F#...", Rules(0, 0), {}},
        RulesCase {"SmallRegionsBelowTheShare", "..ssss..mmmm..", Rules(0, 0), {}},
        RulesCase {"HighSensitivityTakesMedium", "..ssss..mmmm..", Rules(0, 0, {}, Sensitivity::High), {{8, 11, 8}}},
        RulesCase {"MinAreaInPixels", "..ssss..mmmm..", Rules(0, 0, 50u), {{2, 11, 8}}},
        RulesCase {"LowSensitivityNeedsMore", "..####..BB..", Rules(0, 0, {}, Sensitivity::Low), {{8, 9, 8}}},
        RulesCase {"HeldAtHalfTheThreshold", "..##mmmm.mm.....mmmm", Rules(0, 0), {{2, 10, 2}}},
        RulesCase {"SomethingBigAndItsEdge", "...sH....Hs..", Rules(0, 0), {{3, 4, 4}, {9, 10, 9}}},
        RulesCase {"SomethingBigAlone", "...H.....", Rules(0, 0), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventRules, SecondsScaleWithTheFrameRate)
{
    // At ten frames a second, one second above the threshold is ten frames.
    std::string pattern(60, '.');
    for (int i = 20; i < 29; ++i)
        pattern[i] = '#';
    EXPECT_TRUE(DecideEvents(Records(pattern), 0.1, {}).empty());
    pattern[29] = '#';
    const auto events = DecideEvents(Records(pattern), 0.1, {});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].firstSlot, 5u);  // 1.5 s before
    EXPECT_EQ(events[0].lastSlot, 49u);  // 2 s after
}

TEST(FrameSpacing, FromRecordedSeconds)
{
    using T = std::vector<std::optional<std::int64_t>>;
    EXPECT_DOUBLE_EQ(FrameSpacing(T {0, 1, 2, 3, 4}), 1);
    EXPECT_DOUBLE_EQ(FrameSpacing(T {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3}), 0.25);
    EXPECT_DOUBLE_EQ(FrameSpacing(T {0, 2, 4, 6, 900, 902, std::nullopt, 904}), 2);
    EXPECT_DOUBLE_EQ(FrameSpacing(T {5}), 1);
    EXPECT_TRUE(IsPause(10, 9, 1));
    EXPECT_FALSE(IsPause(10, 12, 0.1));
    EXPECT_TRUE(IsPause(10, 13, 0.1));
    EXPECT_FALSE(IsPause(10, 16, 2));
    EXPECT_TRUE(IsPause(10, 17, 2));
    // Frames without a real time in between, each one spacing.
    EXPECT_FALSE(IsPause(10, 40, 1, 29));
    EXPECT_FALSE(IsPause(10, 40, 1, 27));
    EXPECT_TRUE(IsPause(10, 40, 1, 26));
    EXPECT_TRUE(IsPause(10, 9, 1, 5));
}

TEST(Records, RoundTripThroughBytes)
{
    FrameRecord r;
    r.time = 768'000'000;
    r.area = 123456;
    r.box = {1, 2, 640, 479};
    r.width = 640;
    r.height = 480;
    r.flags = FrameRecord::kFrame | FrameRecord::kLighting;
    r.coarse[0] = 0x81;
    r.coarse[kCoarseBytes - 1] = 0x0F;
    std::uint8_t bytes[kRecordBytes];
    WriteRecord(r, bytes);
    EXPECT_EQ(ReadRecord(bytes), r);
}

// The model on grids drawn here: a textured view at one frame a second,
// light that scales it, and textured things of another pattern over it.
class Model : public ::testing::Test {
protected:
    static constexpr int kCalm = 20;  // frames of the bare view first

    // A texture of random patches; drawn in patches of two blocks, as a
    // photograph's neighbouring blocks are alike.
    static float View(int x, int y, std::uint32_t seed)
    {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^ seed;
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        return 60.0f + static_cast<float>((h >> 8) % 100) + 20.0f * std::sin(x * 0.2f + y * 0.1f);
    }
    // A thing's own pattern: patches of two blocks, as clothes and cars
    // have, where leaves change block by block.
    static float Thing(int x, int y) { return View(x / 2, y / 2, 99) * 0.8f + 30; }
    // One frame: the view in `light` (a gain by column), and within `thing`
    // (blocks, inclusive) another pattern.
    LumaGrid Frame(int index, const std::function<float(int)>& light = {}, PixelRect thing = {}) const
    {
        LumaGrid g;
        g.width = 640;
        g.height = 480;
        for (int y = 0; y < kGridHeight; ++y) {
            for (int x = 0; x < kGridWidth; ++x) {
                const bool inThing =
                    x >= thing.x && x < thing.x + thing.width && y >= thing.y && y < thing.y + thing.height;
                const float noise = static_cast<float>((x * 7 + y * 13 + index * 29) % 3) - 1;
                const float v = (inThing ? Thing(x, y) : View(x / 2, y / 2, 1)) * (light ? light(x) : 1.0f);
                g.luma[static_cast<std::size_t>(y) * kGridWidth + x] =
                    static_cast<std::uint8_t>(std::clamp(v + noise, 0.0f, 255.0f));
            }
        }
        return g;
    }
    // `view` with someone at a desk, in clothes not far from the wall's
    // tones, whose left edge sways `reach` blocks either way, `pace` radians a frame.
    static LumaGrid Leaning(LumaGrid view, int i, double reach, double pace)
    {
        const double left = 30 + reach * std::sin(i * pace);
        for (int y = 20; y < 36; ++y) {
            for (int x = 28; x < 42; ++x) {
                const double covered = std::clamp(std::min(x + 1.0, left + 8) - std::max<double>(x, left), 0.0, 1.0);
                auto& v = view.luma[static_cast<std::size_t>(y) * kGridWidth + x];
                v = static_cast<std::uint8_t>(std::lround(v + covered * 0.6 * (Thing(x, y) - v)));
            }
        }
        return view;
    }
    // `view` with leaves in its top right corner swaying in the wind: each
    // block on its own, by up to 16 grey levels.
    static LumaGrid Swaying(LumaGrid view, int i)
    {
        for (int y = 5; y < 20; ++y) {
            for (int x = 60; x < 76; ++x) {
                std::uint32_t h = static_cast<std::uint32_t>(x * 2654435761u) ^ static_cast<std::uint32_t>(y * 40503) ^
                    static_cast<std::uint32_t>(i * 97);
                h = (h ^ (h >> 15)) * 0x2c1b3c6du;
                auto& v = view.luma[static_cast<std::size_t>(y) * kGridWidth + x];
                v = static_cast<std::uint8_t>(std::clamp(v + static_cast<int>((h >> 10) % 33) - 16, 0, 255));
            }
        }
        return view;
    }
    // Feeds `frames` after the calm ones (the bare view, or what `calm`
    // gives); frame i gets what `at` gives for it.
    std::vector<FrameRecord> Run(
        int frames, const std::function<LumaGrid(int)>& at, const std::function<LumaGrid(int)>& calm = {})
    {
        MotionModel model({}, 1);
        std::vector<FrameRecord> records;
        for (int i = 0; i < kCalm + frames; ++i)
            records.push_back(model.Observe(i >= kCalm ? at(i - kCalm) : calm ? calm(i) : Frame(i), i));
        records.erase(records.begin(), records.begin() + kCalm);
        return records;
    }
    static int LightingCount(const std::vector<FrameRecord>& records)
    {
        return static_cast<int>(std::count_if(
            records.begin(), records.end(), [](const FrameRecord& r) { return r.Has(FrameRecord::kLighting); }));
    }
};

// Something near, brighter than the view and half of its width: motion,
// however it pulls the light of its side.
TEST_F(Model, SomethingNearOnOneSideIsMotionNotLight)
{
    const auto records = Run(4, [&](int i) { return Frame(i, {}, {0, 5, 36, 55}); });
    EXPECT_EQ(LightingCount(records), 0);
    for (const FrameRecord& r : records)
        EXPECT_GT(r.area, 640u * 480 / 4) << r.area;
}

// A white van in the near lane, flat but for its windows and wheels, over
// a road that darkens towards the camera, under a sky: its blocks keep the
// road's flat structure, and it fills two of the three rows of tiles whose
// light is measured. Still motion where it is, the sky left as it was, and
// no change of light.
TEST_F(Model, AVanInTheNearLaneIsMotionWhereItIsNotLight)
{
    constexpr int kRoad = 18;  // the sky's rows above
    const PixelRect van {0, 20, 76, 38};
    const std::vector<PixelRect> windows {{8, 22, 12, 6}, {50, 22, 12, 6}}, wheels {{10, 52, 8, 6}, {55, 52, 8, 6}};
    const auto in = [](const std::vector<PixelRect>& rects, int x, int y) {
        return std::any_of(rects.begin(), rects.end(),
            [&](const PixelRect& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; });
    };
    const auto street = [&](int i, bool withVan) {
        LumaGrid g = Frame(i);
        for (int y = kRoad; y < kGridHeight; ++y) {
            for (int x = 0; x < kGridWidth; ++x) {
                int v = 110 - (y - kRoad);
                if (withVan && in({van}, x, y))
                    v = in(wheels, x, y) ? 30 : in(windows, x, y) ? 60 : 215;
                g.luma[static_cast<std::size_t>(y) * kGridWidth + x] =
                    static_cast<std::uint8_t>(v + (x * 7 + y * 13 + i * 29) % 3 - 1);
            }
        }
        return g;
    };
    const auto records = Run(
        6, [&](int i) { return street(i, i >= 2); }, [&](int i) { return street(i, false); });
    EXPECT_EQ(LightingCount(records), 0);
    for (std::size_t i = 2; i < records.size(); ++i) {
        EXPECT_GT(records[i].area, 640u * 480 / 4) << "frame " << i;
        EXPECT_GE(records[i].box.y, (van.y - 1) * 480 / kGridHeight) << "frame " << i << ": the sky is no part of it";
    }
}

// Light over the whole view, or growing across it, once, in one frame or
// in a step over three, or the sun with the shadow it brings: one change of
// light, nothing moving, and calm after.
TEST_F(Model, LightIsOneChangeAndNoMotion)
{
    const struct {
        const char* name;
        std::function<float(int, int)> light;  // frame, column
    } cases[] = {
        {"a gain", [](int i, int) { return i >= 2 ? 1.4f : 1.0f; }},
        {"a gradient across the view", [](int i, int x) { return i >= 2 ? 1.0f + 0.6f * x / kGridWidth : 1.0f; }},
        {"a step over three frames", [](int i, int) { return 1.0f + 0.15f * std::clamp(i - 1, 0, 3); }},
        {"a dimming over three frames", [](int i, int) { return 1.0f - 0.12f * std::clamp(i - 1, 0, 3); }},
        {"the sun, and a pole's shadow", [](int i, int x) { return i >= 2 && (x < 30 || x > 33) ? 1.6f : 1.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = Run(12, [&](int i) { return Frame(i, [&](int x) { return c.light(i, x); }); });
        EXPECT_EQ(LightingCount(records), 1);
        EXPECT_TRUE(DecideEvents(records, 1, {}).empty());
        for (std::size_t i = 6; i < records.size(); ++i)
            EXPECT_EQ(records[i].area, 0u) << "frame " << i;
    }
}

// The light steps while something stands in the view: the view is learnt
// again without it, so it is still there while it stays, and once it goes
// nothing is left where it stood.
TEST_F(Model, RelearntWithSomethingThereLeavesNothingBehind)
{
    const PixelRect thing {30, 20, 12, 16};
    const auto light = [](int i) { return [i](int) { return i >= 3 ? 1.35f : 1.0f; }; };
    const auto records = Run(20, [&](int i) { return Frame(i, light(i), i < 6 ? thing : PixelRect {}); });
    EXPECT_EQ(LightingCount(records), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_GT(records[i].area, 0u) << "frame " << i;
    for (std::size_t i = 6; i < records.size(); ++i)
        EXPECT_EQ(records[i].area, 0u) << "frame " << i;
    const auto events = DecideEvents(records, 1, {});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_LE(events[0].lastSlot, 5u + 2);
}

// A car seen in two frames at one frame a second is an event.
TEST_F(Model, TwoFramesAtOneFrameASecondAreAnEvent)
{
    const auto records = Run(10, [&](int i) {
        return i == 4 ? Frame(i, {}, {10, 40, 14, 7}) : i == 5 ? Frame(i, {}, {40, 40, 14, 7}) : Frame(i);
    });
    const auto events = DecideEvents(records, 1, {});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_LE(events[0].firstSlot, 4u);
    EXPECT_GE(events[0].lastSlot, 5u);
}

// Someone near, a third of the view and brighter than it, crossing in three
// frames at one frame a second, and the camera's exposure answering him:
// each frame he is far from where he was, so nothing moving was there
// before. He is something there, not light.
TEST_F(Model, SomethingNearCrossingAtOneFrameASecondIsMotionNotLight)
{
    const auto records = Run(6, [&](int i) {
        if (i < 1 || i > 3)
            return Frame(i);
        const int x = (3 - i) * 30;
        const float exposure = i == 1 ? 1.0f : 0.7f;
        return Frame(
            i, [&](int column) { return exposure * (column >= x && column < x + 26 ? 1.6f : 1.0f); }, {x, 0, 26, 60});
    });
    for (int i = 1; i <= 3; ++i)
        EXPECT_GT(records[i].area, 640u * 480 / 5) << "frame " << i;
    EXPECT_EQ(DecideEvents(records, 1, {}).size(), 1u);
}

// Someone at a desk, there from the start, moving a little for two
// minutes: the edge of a tall shape goes a block right and back, again and
// again. Once the shape itself is background, the moving edge is still
// something there: it is not learnt as the view's own variation, and a line
// one block wide is not taken for noise.
TEST_F(Model, SomeoneMovingALittleAgainAndAgainStaysMotion)
{
    const auto records = Run(120, [&](int i) { return Frame(i, {}, {30 + i % 2, 20, 8, 16}); });
    int hot = 0;
    for (std::size_t i = 40; i < records.size(); ++i)
        hot += records[i].area >= 16 * 64 ? 1 : 0;
    EXPECT_GE(hot, 70) << "of 80 frames";
    const auto events = DecideEvents(records, 1, {});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().lastSlot, records.size() - 1);
}

// Someone who sits down at a desk, in the scan's first seconds or later,
// and leans to and fro for ten minutes: the blocks at his edges, partly
// covered, change by less than the threshold beside those that change by
// more, and must not teach the model to ignore him.
TEST_F(Model, SomeoneLeaningToAndFroStaysMotion)
{
    for (const int sits : {3, 20}) {
        MotionModel model({}, 1);
        int hot = 0;
        for (int i = 0; i < sits + 600; ++i) {
            const FrameRecord r = model.Observe(i < sits ? Frame(i) : Leaning(Frame(i), i, 1.5, 0.9), i);
            hot += i >= sits + 300 && r.area >= 16 * 64 ? 1 : 0;
        }
        EXPECT_GE(hot, 180) << "of the last 300 frames, sitting down at frame " << sits;
    }
}

// Someone there from the first frame who sways slowly: far from his mean
// while he changes little from one frame to the next, which noise and leaves
// never do, so the first seconds do not learn him as the view's own
// variation, and his time is in events.
TEST_F(Model, SomeoneSwayingSlowlyFromTheFirstFrameIsInEvents)
{
    MotionModel model({}, 1);
    std::vector<FrameRecord> records;
    for (int i = 0; i < 600; ++i)
        records.push_back(model.Observe(Leaning(Frame(i), i, 2, 0.2), i));
    int inside = 0;
    for (const Event& e : DecideEvents(records, 1, {}))
        for (std::uint32_t slot = std::max(e.firstSlot, 300u); slot <= e.lastSlot; ++slot)
            ++inside;
    EXPECT_GE(inside, 180) << "of the last 300 frames";
}

// Leaves that sway from the first frame, then a calm of two minutes, then
// the wind again: what the leaves do was learnt, and kept through the calm.
TEST_F(Model, LeavesKeepTheirVariationThroughACalm)
{
    MotionModel model({}, 1);
    std::vector<FrameRecord> records;
    for (int i = 0; i < 240; ++i)
        records.push_back(model.Observe(i < 90 || i >= 210 ? Swaying(Frame(i), i) : Frame(i), i));
    for (int i = 210; i < 240; ++i)
        EXPECT_LT(records[i].area, 16u * 64) << "frame " << i;
    EXPECT_TRUE(DecideEvents(records, 1, {}).empty());
}

// Leaves calm for ten minutes, so that their variation has fallen, then
// the wind: they change block by block, each on its own, as no one who
// comes does, and are no event.
TEST_F(Model, LeavesThatWakeAfterALongCalmAreNoEvent)
{
    MotionModel model({}, 1);
    std::vector<FrameRecord> records;
    for (int i = 0; i < 660; ++i)
        records.push_back(model.Observe(i >= 600 ? Swaying(Frame(i), i) : Frame(i), i));
    EXPECT_TRUE(DecideEvents(records, 1, {}).empty());
}

// Someone walking through leaves that sway: where he is, the changes go
// with each other, and the region is his, not the leaves'.
TEST_F(Model, SomeoneThroughSwayingLeavesIsMotion)
{
    MotionModel model({}, 1);
    std::vector<FrameRecord> records;
    for (int i = 0; i < 140; ++i) {
        const bool there = i >= 120 && i < 130;
        const LumaGrid g = there ? Frame(i, {}, {50 + (i - 120) * 3, 4, 6, 18}) : Frame(i);
        records.push_back(model.Observe(Swaying(g, i), i));
    }
    for (int i = 120; i < 130; ++i)
        EXPECT_GE(records[i].area, 16u * 64) << "frame " << i;
    EXPECT_EQ(DecideEvents(records, 1, {}).size(), 1u);
}

// A 320 x 240 yard at one frame a second: a person crosses at frames 30 to
// 41, the light steps up at 60 (by 1.2 on the left to 1.8 on the right), the exposure jumps at 80
// for one frame, the recording pauses ten minutes before frame 95, and
// leaves sway in a corner the whole time.
scenes::Scene YardScene()
{
    scenes::Scene s;
    s.width = 320;
    s.height = 240;
    s.frames = 120;
    s.framesPerSecond = 1;
    s.noise = 3;
    s.leavesX = 250;
    s.leavesY = 10;
    s.leavesWidth = 60;
    s.leavesHeight = 50;
    s.movers.push_back(scenes::CrossingPerson(30, 12, 200, 40, 40));
    s.lights.push_back({60, 1.5, false, true});
    s.lights.push_back({80, 1.6, true, false});
    s.pauses.push_back({95, 600});
    return s;
}

class Scan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        const scenes::Scene scene = YardScene();
        const scenes::View view = scenes::DrawnView(scene.width, scene.height, 7);
        std::ofstream out(*dir_ / "yard.rec", std::ios::binary);
        for (int i = 0; i < scene.frames; ++i) {
            const scenes::Bytes slot = scenes::SceneSlot(view, scene, i);
            out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        }
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override
    {
        handle_ = FileOpenReadUnlocked(*dir_ / "yard.rec");
        ASSERT_NE(handle_, kNoFile);
    }
    void TearDown() override { FileClose(handle_); }

    ScanState Run(ScanOptions options = {})
    {
        ScanState state;
        EXPECT_EQ(ScanRecording(handle_, 120, options, state), ScanEnd::Done);
        EXPECT_EQ(state.records.size(), 120u);
        return state;
    }

    static TempDir* dir_;
    FileHandle handle_ = kNoFile;
};
TempDir* Scan::dir_ = nullptr;

std::vector<std::uint32_t> Flagged(const ScanState& state, FrameRecord::Flag flag)
{
    std::vector<std::uint32_t> slots;
    for (std::uint32_t i = 0; i < state.records.size(); ++i)
        if (state.records[i].Has(flag))
            slots.push_back(i);
    return slots;
}

// The events but for the leaves' edge just after the sun's step, which may
// show for a few frames while the view is learnt again in the new light;
// anything else at the leaves fails.
std::vector<Event> ApartFromTheLeavesAtTheStep(const std::vector<Event>& events)
{
    std::vector<Event> rest;
    for (const Event& e : events) {
        const bool leaves = e.box.x >= 240 && e.box.y + e.box.height <= 72;
        if (!(leaves && e.peakSlot >= 60 && e.peakSlot <= 66))
            rest.push_back(e);
    }
    return rest;
}

TEST_F(Scan, FindsTheCrossingAndNothingElse)
{
    const ScanState state = Run();
    EXPECT_DOUBLE_EQ(state.spacing, 1);
    const std::vector<Event> events = ApartFromTheLeavesAtTheStep(DecideEvents(state.records, state.spacing, {}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_LE(events[0].firstSlot, 31u);
    EXPECT_GE(events[0].firstSlot, 27u);
    EXPECT_GE(events[0].lastSlot, 40u);
    EXPECT_LE(events[0].lastSlot, 44u);
    EXPECT_GE(events[0].peakSlot, 30u);
    EXPECT_LE(events[0].peakSlot, 41u);
    // The person is 24 x 80 px: the region is about that.
    EXPECT_GT(events[0].area, 800u);
    EXPECT_LT(events[0].area, 4000u);
    EXPECT_GT(events[0].box.y + events[0].box.height, 150);

    EXPECT_EQ(Flagged(state, FrameRecord::kPause), std::vector<std::uint32_t> {95});
    const auto lighting = Flagged(state, FrameRecord::kLighting);
    EXPECT_NE(std::find(lighting.begin(), lighting.end(), 60u), lighting.end());
    for (std::uint32_t slot : lighting)
        EXPECT_TRUE(slot == 60 || (slot >= 80 && slot <= 82)) << slot;  // the jump, and back
    EXPECT_EQ(state.records[0].flags, FrameRecord::kFrame | FrameRecord::kLearning);
    EXPECT_EQ(state.records[50].width, 320);
    EXPECT_EQ(state.records[95].time - state.records[94].time, 601);
}

TEST_F(Scan, OneThreadOrFourGiveTheSameRecords)
{
    ScanOptions one, four;
    one.threads = 1;
    four.threads = 4;
    EXPECT_EQ(Run(one).records, Run(four).records);
}

TEST_F(Scan, StoppedHalfWayGoesOnAsIfNot)
{
    const ScanState whole = Run();
    std::atomic<bool> cancel {false};
    ScanOptions options;
    options.progressEvery = 1;
    ScanState part;
    std::uint32_t calls = 0;
    const auto stopAt50 = [&](std::uint32_t done, std::uint32_t total, const ScanState& s) {
        ++calls;
        EXPECT_EQ(total, 120u);
        EXPECT_EQ(s.records.size(), done);
        if (done == 50)
            cancel = true;
    };
    ASSERT_EQ(ScanRecording(handle_, 120, options, part, &cancel, stopAt50), ScanEnd::Cancelled);
    EXPECT_EQ(part.records.size(), 50u);
    EXPECT_EQ(calls, 50u);
    cancel = false;
    ASSERT_EQ(ScanRecording(handle_, 120, options, part), ScanEnd::Done);
    EXPECT_EQ(part.records, whole.records);

    // Nor are records of other headers: another recording's.
    part.records.resize(50);
    part.headers[10] ^= 1;
    EXPECT_EQ(ScanRecording(handle_, 120, options, part), ScanEnd::Mismatch);
    // A model saved with other parameters is not taken up.
    part.headers[10] ^= 1;
    options.params.thresholdFactor = 5;
    EXPECT_EQ(ScanRecording(handle_, 120, options, part), ScanEnd::Mismatch);
}

TEST_F(Scan, ExcludedRegionsAreNeverMotion)
{
    ScanOptions options;
    options.exclude = {{0, 100, 320, 140}};  // the person's path
    const ScanState state = Run(options);
    EXPECT_TRUE(ApartFromTheLeavesAtTheStep(DecideEvents(state.records, state.spacing, {})).empty());
}

TEST_F(Scan, ReadsNothingButFramesAsFrames)
{
    // A copy with slot 20 zeroed and slot 70 a picture that does not decode.
    TempDir dir;
    std::ifstream in(*dir_ / "yard.rec", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::fill_n(bytes.begin() + 20 * kSlotSize, kSlotSize, 0);
    std::fill_n(bytes.begin() + 70 * kSlotSize + kHeaderAreaSize + 2, 3000, '\x11');
    std::ofstream(dir / "damaged.rec", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const FileHandle h = FileOpenReadUnlocked(dir / "damaged.rec");
    ScanState state;
    ASSERT_EQ(ScanRecording(h, 120, {}, state), ScanEnd::Done);
    FileClose(h);
    EXPECT_FALSE(state.records[20].Has(FrameRecord::kFrame));
    EXPECT_TRUE(state.records[20].Has(FrameRecord::kPause));
    EXPECT_TRUE(state.records[21].Has(FrameRecord::kLearning));
    // A corrupt picture still decodes as far as it goes, as the player draws it,
    // or is a pause: never an event of its own.
    const auto events = ApartFromTheLeavesAtTheStep(DecideEvents(state.records, state.spacing, {}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_LE(events[0].firstSlot, 31u);
}

// A car that parks at frame 20 is a change until `absorbSeconds` have
// passed, then background: no event for as long as it stands there, while a
// person crossing in front of it at 70 is one.
TEST(ParkedCar, BecomesBackgroundAfterTheAbsorbTime)
{
    scenes::Scene s;
    s.width = 320;
    s.height = 240;
    s.frames = 100;
    scenes::Mover car;
    car.kind = scenes::Kind::Car;
    car.firstFrame = 20;
    car.frames = s.frames - 20;
    car.x0 = car.x1 = 160;
    car.y = 200;
    car.width = 80;
    car.height = 40;
    car.r = 30;
    car.g = 60;
    car.b = 200;
    s.movers.push_back(car);
    s.movers.push_back(scenes::CrossingPerson(70, 12, 200, 40, 40));
    TempDir dir;
    {
        const scenes::View view = scenes::DrawnView(s.width, s.height, 5);
        std::ofstream out(dir / "parked.rec", std::ios::binary);
        for (int i = 0; i < s.frames; ++i) {
            const scenes::Bytes slot = scenes::SceneSlot(view, s, i);
            out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        }
    }
    const FileHandle h = FileOpenReadUnlocked(dir / "parked.rec");
    ASSERT_NE(h, kNoFile);
    for (const double absorb : {5.0, 10.0, MotionParams {}.absorbSeconds}) {
        ScanOptions options;
        options.params.absorbSeconds = absorb;
        ScanState state;
        ASSERT_EQ(ScanRecording(h, 100, options, state), ScanEnd::Done);
        const auto absorbed = 20 + static_cast<std::uint32_t>(absorb);  // the first frame it may be background
        std::uint32_t lastChanged = 0;
        for (std::uint32_t i = 0; i < 70; ++i) {
            if (state.records[i].area > 0)
                lastChanged = i;
        }
        EXPECT_GT(state.records[21].area, 1000u) << absorb << " s: the car, just parked";
        EXPECT_LE(lastChanged, absorbed) << absorb << " s: background once that old";
        // At the default its blocks stop counting earlier still: while they
        // stay changed their variation grows, and with it their threshold.
        if (absorb < 15) {
            EXPECT_GE(lastChanged, absorbed - 1) << absorb << " s: a change until then";
        }
        const std::vector<Event> events = DecideEvents(state.records, state.spacing, {});
        ASSERT_EQ(events.size(), 2u) << absorb << " s: the car arriving and the person, nothing in between";
        EXPECT_LE(events[0].lastSlot, absorbed + 3) << absorb << " s";
        EXPECT_LE(events[1].firstSlot, 71u) << absorb << " s";
        EXPECT_GE(events[1].lastSlot, 81u) << absorb << " s";
    }
    FileClose(h);
}

// The timeline's preview compares every 16th slot with the sample before.
// A 640-slot yard of which only those samples are written (a sparse file):
// 40 samples, more than one run of 32. Leaves sway the whole time; a person
// is in sample 20 only, the light steps at sample 26 (stronger on one side)
// and the exposure jumps at sample 31 for one frame.
class PreviewPass : public ::testing::Test {
protected:
    static constexpr std::uint32_t kSlots = 640, kSamples = 40;

    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        scenes::Scene s;
        s.width = 320;
        s.height = 240;
        s.frames = kSlots;
        s.leavesX = 250;
        s.leavesY = 10;
        s.leavesWidth = 60;
        s.leavesHeight = 50;
        s.movers.push_back(scenes::CrossingPerson(316, 12, 200, 40, 40));
        s.lights.push_back({416, 1.5, false, true});
        s.lights.push_back({496, 1.6, true, false});
        const scenes::View view = scenes::DrawnView(s.width, s.height, 7);
        std::ofstream out(*dir_ / "yard.rec", std::ios::binary);
        for (std::uint32_t sample = 0; sample < kSamples; ++sample) {
            const scenes::Bytes slot = scenes::SceneSlot(view, s, static_cast<int>(sample * 16));
            out.seekp(static_cast<std::streamoff>(sample) * 16 * kSlotSize);
            out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        }
        out.seekp(std::streamoff {kSlots} * kSlotSize - 1);
        out.put('\0');
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::string Path() { return *dir_ / "yard.rec"; }

    static TempDir* dir_;
};
TempDir* PreviewPass::dir_ = nullptr;

TEST_F(PreviewPass, SeesThePersonWhileLeavesAreCalmAndLightIsNoChange)
{
    const FileHandle h = FileOpenReadUnlocked(Path());
    ASSERT_NE(h, kNoFile);
    core::Preview preview;
    EXPECT_TRUE(PreviewRecording(h, kSlots, 2, preview));
    FileClose(h);
    EXPECT_EQ(preview.stride, 16u);
    ASSERT_EQ(preview.change.size(), kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        if (i == 20 || i == 21)
            EXPECT_GT(preview.change[i], 0.005F) << "sample " << i << ": the person comes and goes";
        else
            EXPECT_EQ(preview.change[i], 0.0F) << "sample " << i;
    }
}

// On a medium that fails sample 10's picture with EIO, that sample and the
// next are unknown, and the preview goes on.
TEST_F(PreviewPass, GoesOnPastAnUnreadableSample)
{
    std::ifstream in(Path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    TempDir mount;
    test::FaultyMedium medium(mount.path(), "yard.rec", std::move(bytes));
    if (!medium.Mounted())
        GTEST_SKIP() << "FUSE cannot mount here (needs /dev/fuse, root and libfuse3)";
    const std::uint64_t picture = 10ULL * 16 * kSlotSize + kHeaderAreaSize;
    medium.FailRange(picture, picture + 1);
    const FileHandle h = FileOpenReadUnlocked(medium.Path());
    ASSERT_NE(h, kNoFile);
    core::Preview preview;
    EXPECT_TRUE(PreviewRecording(h, kSlots, 2, preview));
    FileClose(h);
    EXPECT_GT(medium.FailedReads(), 0);
    ASSERT_EQ(preview.change.size(), kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        if (i == 10 || i == 11)
            EXPECT_LT(preview.change[i], 0.0F) << "sample " << i;
        else if (i == 20 || i == 21)
            EXPECT_GT(preview.change[i], 0.005F) << "sample " << i;
        else
            EXPECT_EQ(preview.change[i], 0.0F) << "sample " << i;
    }
}

// Cancelled at its first report, on one thread, it keeps the first run of
// samples and says it was stopped.
TEST_F(PreviewPass, CancelledPartWayKeepsWhatItDid)
{
    const FileHandle h = FileOpenReadUnlocked(Path());
    ASSERT_NE(h, kNoFile);
    std::atomic<bool> cancel {false};
    int reports = 0;
    core::Preview preview;
    const bool whole = PreviewRecording(h, kSlots, 1, preview, &cancel, [&](const core::Preview& p) {
        ++reports;
        EXPECT_EQ(p.change.size(), kSamples);
        cancel = true;
    });
    FileClose(h);
    EXPECT_FALSE(whole);
    EXPECT_EQ(reports, 1);
    ASSERT_EQ(preview.change.size(), kSamples);
    for (std::size_t i = 0; i < kSamples; ++i)
        EXPECT_EQ(preview.change[i] >= 0, i < 32) << "sample " << i;
}

TEST(LumaDecode, EighthScaleMatchesTheBlockMeans)
{
    // A flat picture with one bright 64 x 64 square: its blocks come out bright.
    scenes::View v {128, 96, scenes::Bytes(128 * 96 * 3, 50)};
    for (int y = 16; y < 80; ++y)
        for (int x = 32; x < 96; ++x)
            for (int c = 0; c < 3; ++c)
                v.rgb[(static_cast<std::size_t>(y) * 128 + x) * 3 + c] = 200;
    const scenes::Bytes jpeg = recmaker::EncodeRgb(128, 96, v.rgb, 95);
    std::vector<std::uint8_t> buffer;
    LumaGrid grid;
    ASSERT_TRUE(DecodeToGrid(jpeg.data(), jpeg.size(), buffer, grid));
    EXPECT_EQ(grid.width, 128);
    EXPECT_EQ(grid.height, 96);
    // 16 x 12 eighth-scale pixels onto 80 x 60 blocks: 5 blocks a pixel.
    EXPECT_NEAR(grid.luma[0], 50, 3);
    EXPECT_NEAR(grid.luma[30 * kGridWidth + 40], 200, 3);
    EXPECT_NEAR(grid.luma[59 * kGridWidth + 79], 50, 3);
    // Damaged and hostile bytes fail or decode as far as they go; never more.
    EXPECT_FALSE(DecodeToGrid(jpeg.data(), 100, buffer, grid));
    scenes::Bytes huge = jpeg;
    for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFF;  // 65280 x 65280
            break;
        }
    }
    EXPECT_FALSE(DecodeToGrid(huge.data(), huge.size(), buffer, grid));
}

class Cache : public ::testing::Test {
protected:
    Cache()
    {
        identity_ = {10 * 65536, 1'700'000'000'000'000'000, 0x1234};
        state_.spacing = 0.5;
        state_.records = Records("..##L.x.P#F");
        state_.records[2].coarse[3] = 0x5A;
        state_.model = {1, 2, 3};
        for (std::uint32_t i = 0; i < 11; ++i)
            state_.headers.push_back(0x9E3779B9U * (i + 1));
    }
    bool Load(ScanState& into, const RecordingIdentity& id, std::uint32_t total = 11, const std::string& key = "k")
    {
        return LoadScanCache(dir_ / "c.scan", id, key, total, into);
    }
    void Save()
    {
        std::string error;
        ASSERT_TRUE(SaveScanCache(dir_.path(), "c.scan", identity_, "k", 11, state_, error)) << error;
    }
    std::vector<char> Bytes()
    {
        std::ifstream in(dir_ / "c.scan", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void Put(const std::vector<char>& bytes)
    {
        std::ofstream(dir_ / "c.scan", std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    TempDir dir_;
    RecordingIdentity identity_;
    ScanState state_;
};

TEST_F(Cache, KeepsTheRecordsOfThisRecordingOnly)
{
    Save();
    ScanState loaded;
    ASSERT_TRUE(Load(loaded, identity_));
    EXPECT_EQ(loaded.records, state_.records);
    EXPECT_EQ(loaded.model, state_.model);
    EXPECT_EQ(loaded.headers, state_.headers);
    EXPECT_DOUBLE_EQ(loaded.spacing, 0.5);
    // Events decided from the cache are those of the records it was given.
    EventRules high;
    high.sensitivity = Sensitivity::High;
    EXPECT_EQ(DecideEvents(loaded.records, loaded.spacing, high), DecideEvents(state_.records, 0.5, high));

    RecordingIdentity longer = identity_, otherHeaders = identity_, touched = identity_;
    longer.size += 65536;
    otherHeaders.headerHash ^= 1;
    touched.modifiedNs += 1;
    ScanState miss;
    for (const RecordingIdentity& other : {longer, otherHeaders, touched})
        EXPECT_FALSE(Load(miss, other));
    EXPECT_FALSE(Load(miss, identity_, 12));  // another slot count
    EXPECT_FALSE(Load(miss, identity_, 11, "other settings"));
    EXPECT_TRUE(miss.records.empty());
}

TEST_F(Cache, DamagedOrOtherVersionIsAMiss)
{
    Save();
    const std::vector<char> good = Bytes();
    ScanState loaded;
    // Another version, with a checksum that fits it: the version follows the 8-byte magic.
    std::vector<char> bad = good;
    bad[8] = static_cast<char>(kScanCacheVersion + 1);
    std::uint64_t sum = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i + 8 < bad.size(); ++i)
        sum = (sum ^ static_cast<std::uint8_t>(bad[i])) * 0x100000001b3ULL;
    for (int i = 0; i < 8; ++i)
        bad[bad.size() - 8 + i] = static_cast<char>(sum >> (8 * i));
    Put(bad);
    EXPECT_FALSE(Load(loaded, identity_));
    bad[8] = static_cast<char>(kScanCacheVersion);  // the same bytes with the right version do load
    sum = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i + 8 < bad.size(); ++i)
        sum = (sum ^ static_cast<std::uint8_t>(bad[i])) * 0x100000001b3ULL;
    for (int i = 0; i < 8; ++i)
        bad[bad.size() - 8 + i] = static_cast<char>(sum >> (8 * i));
    EXPECT_EQ(bad, good);
    for (std::size_t at : {std::size_t {0}, good.size() / 2, good.size() - 1}) {
        bad = good;
        bad[at] ^= 0x40;
        Put(bad);
        EXPECT_FALSE(Load(loaded, identity_)) << at;
    }
    for (std::size_t keep : {std::size_t {0}, std::size_t {20}, good.size() - 9}) {
        Put(std::vector<char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)));
        EXPECT_FALSE(Load(loaded, identity_)) << keep;
    }
    fs::remove(dir_ / "c.scan");
    EXPECT_FALSE(Load(loaded, identity_));
    // Then it is written again whole.
    Save();
    EXPECT_TRUE(Load(loaded, identity_));
}

TEST_F(Cache, FolderThatCannotBeWrittenIsAnError)
{
    std::ofstream(dir_ / "file") << "x";
    std::string error;
    EXPECT_FALSE(SaveScanCache(dir_ / "file/tavro", "c.scan", identity_, "k", 11, state_, error));
    EXPECT_NE(error.find("cache folder"), std::string::npos) << error;
}

// The folder as a link to the user's own, holding files of the user's: some
// named as ours, one a link to a file elsewhere. Only our caches go.
TEST_F(Cache, TrimmedOldestFirstAndClearedThroughALinkedFolderLeavingTheUsersFiles)
{
    TempDir mine, elsewhere;
    const std::string folder = dir_ / "tavro";
    fs::create_directory_symlink(mine.path(), folder);
    const std::vector<std::pair<std::string, std::string>> users = {{"keep.txt", "not ours"},
        {"old.scan", std::string(4000, 'u')}, {"half.part-abc123", "a download"}, {"TAV.scan", "TAVSCAN"}};
    for (const auto& [name, text] : users) {
        std::ofstream(mine / name) << text;
        fs::last_write_time(mine / name, fs::file_time_type::clock::now() - std::chrono::hours(5));
    }
    std::ofstream(elsewhere / "target") << "linked";
    fs::create_symlink(elsewhere / "target", mine / "link.scan");

    std::string error;
    for (const char* name : {"a.scan", "b.scan", "c.scan"}) {
        ASSERT_TRUE(SaveScanCache(folder, name, identity_, "k", 11, state_, error, 1'000'000)) << error;
        fs::last_write_time(mine / name, fs::file_time_type::clock::now() - std::chrono::hours(name[0] == 'a' ? 2 : 1));
    }
    const auto size = fs::file_size(mine / "a.scan");
    // Room for two: the oldest goes, never the one just written.
    ASSERT_TRUE(SaveScanCache(folder, "d.scan", identity_, "k", 11, state_, error, 2 * size));
    EXPECT_FALSE(fs::exists(mine / "a.scan"));
    EXPECT_FALSE(fs::exists(mine / "b.scan"));
    EXPECT_TRUE(fs::exists(mine / "c.scan"));
    EXPECT_TRUE(fs::exists(mine / "d.scan"));
    ASSERT_TRUE(SaveScanCache(folder, "e.scan", identity_, "k", 11, state_, error, 1));
    EXPECT_TRUE(fs::exists(mine / "e.scan"));
    EXPECT_EQ(ClearScanCache(folder, error), 1);
    for (const auto& [name, text] : users) {
        std::ifstream in(mine / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << name;
    }
    EXPECT_TRUE(fs::is_symlink(mine / "link.scan"));
    EXPECT_TRUE(fs::exists(elsewhere / "target"));
    EXPECT_TRUE(fs::is_symlink(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(mine.path()), {}), 5);
    EXPECT_EQ(ClearScanCache(dir_ / "missing", error), 0);
}

// The cache keeps a scan's records only up to the first slot it could not
// read, with the model as it stood there.
TEST_F(Cache, KeepsNothingFromTheFirstUnreadableSlotOn)
{
    state_.unreadable = {{4, EIO}, {7, EIO}};
    state_.modelBeforeUnreadable = {9, 8};
    Save();
    ScanState loaded;
    ASSERT_TRUE(Load(loaded, identity_));
    EXPECT_EQ(loaded.records, std::vector<FrameRecord>(state_.records.begin(), state_.records.begin() + 4));
    EXPECT_EQ(loaded.headers, std::vector<std::uint32_t>(state_.headers.begin(), state_.headers.begin() + 4));
    EXPECT_EQ(loaded.model, state_.modelBeforeUnreadable);
    EXPECT_TRUE(loaded.unreadable.empty());
}

TEST(CacheIdentity, ByContentSizeAndTime)
{
    TempDir dir;
    std::vector<char> bytes(3 * kSlotSize, 1);
    std::ofstream(dir / "a.rec", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes[2 * kSlotSize + 100] = 2;  // a header area the identity reads
    std::ofstream(dir / "b.rec", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::last_write_time(dir / "b.rec", fs::last_write_time(dir / "a.rec"));
    RecordingIdentity a, b, a2;
    for (auto [name, id] : {std::pair {"a.rec", &a}, std::pair {"b.rec", &b}}) {
        const FileHandle h = FileOpenReadUnlocked(dir / name);
        ASSERT_TRUE(IdentifyRecording(h, 3, *id));
        FileClose(h);
    }
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.modifiedNs, b.modifiedNs);
    EXPECT_NE(a.headerHash, b.headerHash);
    // A copy with the same content and time is the same recording, wherever it lies.
    fs::copy_file(dir / "a.rec", dir / "copy.rec");
    fs::last_write_time(dir / "copy.rec", fs::last_write_time(dir / "a.rec"));
    const FileHandle h = FileOpenReadUnlocked(dir / "copy.rec");
    ASSERT_TRUE(IdentifyRecording(h, 3, a2));
    FileClose(h);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(ScanCacheName(a, "k"), ScanCacheName(a2, "k"));
    EXPECT_NE(ScanCacheName(a, "k"), ScanCacheName(a, "k2"));
}

TEST(CacheFolder, FromTheEnvironment)
{
    const std::string saved = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    ::setenv("XDG_CACHE_HOME", "/some/cache", 1);
    EXPECT_EQ(ScanCacheFolder(), "/some/cache/tavro");
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    EXPECT_EQ(ScanCacheFolder(), std::string(std::getenv("HOME")) + "/.cache/tavro");
    if (saved.empty())
        ::unsetenv("XDG_CACHE_HOME");
    else
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
}

}  // namespace
