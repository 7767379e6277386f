// Search within an area on records alone, and what stayed changed there.
#include "core/area.h"
#include "core/format.h"
#include "core/regions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

using namespace core;

namespace {

using Cell = std::pair<int, int>;

// A 640 x 480 frame at second `t` whose changed cells are `cells`; its own
// region is 2000 px wherever anything changed.
FrameRecord Frame(std::int64_t t, const std::vector<Cell>& cells = {}, std::uint8_t flags = 0)
{
    FrameRecord r;
    r.width = 640;
    r.height = 480;
    r.time = t;
    r.flags = static_cast<std::uint8_t>(FrameRecord::kFrame | flags);
    for (const auto& [cx, cy] : cells) {
        const int cell = cy * kCoarseWidth + cx;
        r.coarse[static_cast<std::size_t>(cell / 8)] |= static_cast<std::uint8_t>(1u << (cell % 8));
    }
    r.area = cells.empty() ? 0 : 2000;
    r.box = {0, 0, 640, 480};
    return r;
}

struct CellsCase {
    const char* name;
    PixelRect area;
    int count;
    PixelRect bounds;
    bool widened;
};
void PrintTo(const CellsCase& c, std::ostream* os)
{
    *os << c.name;
}
class AreaCellsTable : public ::testing::TestWithParam<CellsCase> { };

TEST_P(AreaCellsTable, MeetsTheCellsItTouches)
{
    const CellsCase& c = GetParam();
    const AreaCells cells = CellsOf(c.area, 640, 480);
    EXPECT_EQ(cells.count, c.count);
    EXPECT_EQ(cells.bounds, c.bounds);
    EXPECT_EQ(cells.widened, c.widened);
}

// Cells are 32 x 32 px at 640 x 480; cell (5, 5) covers 160-191 both ways.
INSTANTIATE_TEST_SUITE_P(Area, AreaCellsTable,
    ::testing::Values(CellsCase {"EndsWhereACellBegins", {100, 160, 60, 32}, 2, {96, 160, 64, 32}, false},
        CellsCase {"OnePixelIntoTheNext", {100, 160, 61, 32}, 3, {96, 160, 96, 32}, false},
        CellsCase {"SmallerThanACell", {170, 170, 4, 4}, 1, {160, 160, 32, 32}, true},
        CellsCase {"SmallAcrossACorner", {190, 190, 4, 4}, 4, {160, 160, 64, 64}, true},
        CellsCase {"ThinButLong", {0, 200, 640, 2}, 20, {0, 192, 640, 32}, true},
        CellsCase {"WholeView", {0, 0, 640, 480}, 300, {0, 0, 640, 480}, false},
        CellsCase {"PastTheEdges", {600, 450, 100000, 100000}, 2, {576, 448, 64, 32}, false},
        CellsCase {"OutsideThePicture", {700, 0, 10, 10}, 0, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AreaCells, OtherPictureSizesHaveTheirOwnCells)
{
    // 352 x 288: cells of 17.6 x 19.2 px.
    const AreaCells cells = CellsOf({0, 0, 18, 20}, 352, 288);
    EXPECT_EQ(cells.count, 4);
    EXPECT_EQ(cells.bounds, (PixelRect {0, 0, 35, 38}));
    EXPECT_FALSE(cells.widened);
}

// Something at cell (2, 2) from second 10 to 14 and at cell (15, 10) from
// 18 to 22: over the whole view one event, as they are close enough to merge.
std::vector<FrameRecord> TwoPlaces()
{
    std::vector<FrameRecord> records;
    for (int t = 0; t < 40; ++t) {
        std::vector<Cell> cells;
        if (t >= 10 && t <= 14)
            cells.push_back({2, 2});
        if (t >= 18 && t <= 22)
            cells.push_back({15, 10});
        records.push_back(Frame(t, cells));
    }
    return records;
}

TEST(AreaSearch, EventsAreDecidedAgainWithinTheAreaNotFiltered)
{
    const std::vector<FrameRecord> records = TwoPlaces();
    const EventRules rules;
    const std::vector<Event> whole = DecideEvents(records, 1, rules);
    ASSERT_EQ(whole.size(), 1u);

    const std::vector<Event> left = EventsWithin(records, 1, rules, {64, 64, 40, 40});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].landingSlot, 10u);
    EXPECT_EQ(left[0].firstSlot, 8u);  // 1.5 s before, rounded to 2
    EXPECT_EQ(left[0].lastSlot, 16u);  // 2 s after
    EXPECT_EQ(left[0].box, (PixelRect {64, 64, 32, 32}));
    EXPECT_EQ(left[0].area, 1024u);

    const std::vector<Event> right = EventsWithin(records, 1, rules, {490, 330, 5, 5});
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].landingSlot, 18u);
    EXPECT_EQ(right[0].box, (PixelRect {480, 320, 32, 32}));

    EXPECT_TRUE(EventsWithin(records, 1, rules, {300, 0, 100, 60}).empty());
    // The whole view as an area: both places, merged as the rules merge them.
    const std::vector<Event> all = EventsWithin(records, 1, rules, {0, 0, 640, 480});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].firstSlot, whole[0].firstSlot);
    EXPECT_EQ(all[0].lastSlot, whole[0].lastSlot);
}

TEST(AreaSearch, TheRulesThresholdIsTakenOfTheArea)
{
    // One cell of a 2 x 2 cell area: 25 % of it, which a minimum area of two
    // cells' pixels refuses and the sensitivities all take; learning frames
    // are never hot.
    std::vector<FrameRecord> records;
    for (int t = 0; t < 20; ++t)
        records.push_back(Frame(t, t >= 5 && t <= 9 ? std::vector<Cell> {{3, 3}} : std::vector<Cell> {}));
    const PixelRect area {96, 96, 64, 64};
    EventRules rules;
    rules.sensitivity = Sensitivity::Low;
    EXPECT_EQ(EventsWithin(records, 1, rules, area).size(), 1u);
    rules.minArea = 2048;
    EXPECT_TRUE(EventsWithin(records, 1, rules, area).empty());
    rules.minArea.reset();
    for (int t = 5; t <= 9; ++t)
        records[static_cast<std::size_t>(t)].flags |= FrameRecord::kLearning;
    EXPECT_TRUE(EventsWithin(records, 1, rules, area).empty());
}

struct LastingCase {
    const char* name;
    int flagAt;  // a slot given `flag`, -1 for none
    std::uint8_t flag;
    std::uint32_t first, last;  // the event's padded span
    std::optional<LastingFrames> frames;
};
void PrintTo(const LastingCase& c, std::ostream* os)
{
    *os << c.name;
}
class LastingFramesTable : public ::testing::TestWithParam<LastingCase> { };

TEST_P(LastingFramesTable, BeforeThePaddedStartAndTenSecondsAfterTheEnd)
{
    const LastingCase& c = GetParam();
    std::vector<FrameRecord> records;
    for (int t = 0; t < 30; ++t)
        records.push_back(Frame(t, {}, t == c.flagAt ? c.flag : 0));
    if (c.flagAt >= 0 && c.flag == 0)
        records[static_cast<std::size_t>(c.flagAt)] = FrameRecord {};
    Event event;
    event.firstSlot = c.first;
    event.lastSlot = c.last;
    EXPECT_EQ(LastingFramesOf(records, event, 1), c.frames);
    // At two frames a second, ten seconds are twenty slots.
    if (c.frames && c.last + 20 < records.size()) {
        EXPECT_EQ(LastingFramesOf(records, event, 0.5)->after, c.last + 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Area, LastingFramesTable,
    ::testing::Values(LastingCase {"Plain", -1, 0, 5, 8, LastingFrames {4, 18}},
        LastingCase {"LightBetween", 12, FrameRecord::kLighting, 5, 8, std::nullopt},
        LastingCase {"LightAtTheFrameBefore", 4, FrameRecord::kLighting, 5, 8, LastingFrames {4, 18}},
        LastingCase {"PauseBetween", 18, FrameRecord::kPause, 5, 8, std::nullopt},
        LastingCase {"NoFrameBetween", 15, 0, 5, 8, std::nullopt},
        LastingCase {"AtTheStart", -1, 0, 0, 8, std::nullopt},
        LastingCase {"TooNearTheEnd", -1, 0, 5, 20, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A textured 640 x 480 view on the model's grid.
LumaGrid View()
{
    LumaGrid g;
    g.width = 640;
    g.height = 480;
    for (int i = 0; i < kGridBlocks; ++i)
        g.luma[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(60 + (i * 37 + i / kGridWidth * 11) % 90);
    return g;
}
// `g` with blocks x0..x0+w-1, y0..y0+h-1 set to `value`, and everything scaled by `light`.
LumaGrid Changed(LumaGrid g, int x0, int y0, int w, int h, std::uint8_t value, double light = 1)
{
    for (auto& v : g.luma)
        v = static_cast<std::uint8_t>(std::min(255.0, v * light));
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            g.luma[static_cast<std::size_t>(y * kGridWidth + x)] = value;
    return g;
}

TEST(Lasting, SomethingLeftInTheAreaNotLightNorElsewhereNorOneBlock)
{
    const LumaGrid before = View();
    // Blocks 8-13 x 8-11 are pixels 64-111 x 64-95, cells (2, 2) and (3, 2).
    const PixelRect area {64, 64, 64, 32};
    const EventRules rules;
    EXPECT_TRUE(AreaChanged(before, Changed(before, 8, 8, 6, 4, 250), area, rules));
    EXPECT_TRUE(AreaChanged(before, Changed(before, 8, 8, 6, 4, 20, 1.3), area, rules));
    EXPECT_FALSE(AreaChanged(before, before, area, rules));
    EXPECT_FALSE(AreaChanged(before, Changed(before, 0, 0, 0, 0, 0, 1.3), area, rules));
    EXPECT_FALSE(AreaChanged(before, Changed(before, 8, 8, 6, 4, 250), {400, 300, 64, 64}, rules));
    EXPECT_FALSE(AreaChanged(before, Changed(before, 9, 9, 1, 1, 250), area, rules));
    // The whole view as the area: the light is measured over all of it.
    EXPECT_TRUE(AreaChanged(before, Changed(before, 8, 8, 6, 4, 250, 0.8), {0, 0, 640, 480}, rules));
    EXPECT_FALSE(AreaChanged(before, Changed(before, 0, 0, 0, 0, 0, 0.8), {0, 0, 640, 480}, rules));
}

class Regions : public ::testing::Test {
protected:
    Regions()
    {
        std::string name = (std::filesystem::temp_directory_path() / "regions_test-XXXXXX").string();
        dir_ = ::mkdtemp(name.data()) ? name : throw std::runtime_error("mkdtemp");
    }
    ~Regions() override { std::filesystem::remove_all(dir_); }
    // A recording of `slots` slots whose headers differ by `seed`.
    std::string Recording(const std::string& name, int slots, std::uint8_t seed)
    {
        std::ofstream out(dir_ + "/" + name, std::ios::binary);
        for (int i = 0; i < slots; ++i) {
            std::vector<char> slot(kSlotSize, 0);
            slot[0] = static_cast<char>(0xFF);
            slot[1] = static_cast<char>(0xFB);
            slot[2] = static_cast<char>(i);
            slot[3] = static_cast<char>(seed);
            out.write(slot.data(), static_cast<std::streamsize>(slot.size()));
        }
        return dir_ + "/" + name;
    }
    std::string Name(const std::string& path, int width = 640, int height = 480)
    {
        const FileHandle h = FileOpenReadUnlocked(path);
        const std::optional<std::string> name = RegionsName(h, width, height);
        FileClose(h);
        return name.value_or("");
    }
    std::string dir_;
};

TEST_F(Regions, NamedByPictureSizeAndTheFirstHeadersSoAGrownRecordingKeepsThem)
{
    const std::string a = Name(Recording("a.rec", 20, 1));
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(Name(Recording("grown.rec", 40, 1)), a);
    EXPECT_NE(Name(Recording("other.rec", 20, 2)), a);
    EXPECT_NE(Name(dir_ + "/a.rec", 320, 240), a);
    // Fewer than 16 slots: those there are.
    EXPECT_NE(Name(Recording("short.rec", 3, 1)), a);
    EXPECT_EQ(Name(Recording("empty.rec", 0, 1)), "");
}

TEST_F(Regions, SavedLoadedAndRemovedNeverThroughALink)
{
    const std::string folder = dir_ + "/state/tavro/regions";
    std::vector<PixelRect> loaded;
    std::string error;
    ASSERT_TRUE(LoadRegions(folder, "r.txt", loaded, error)) << error;
    EXPECT_TRUE(loaded.empty());
    const std::vector<PixelRect> kept = {{10, 20, 30, 40}, {0, 0, 640, 8}};
    ASSERT_TRUE(SaveRegions(folder, "r.txt", kept, error)) << error;
    ASSERT_TRUE(LoadRegions(folder, "r.txt", loaded, error)) << error;
    EXPECT_EQ(loaded, kept);

    // A link at the name is replaced, never written through.
    std::ofstream(dir_ + "/mine.txt") << "mine\n";
    std::filesystem::remove(folder + "/l.txt");
    std::filesystem::create_symlink(dir_ + "/mine.txt", folder + "/l.txt");
    ASSERT_TRUE(SaveRegions(folder, "l.txt", kept, error)) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(folder + "/l.txt"));
    std::ifstream mine(dir_ + "/mine.txt");
    std::string line;
    std::getline(mine, line);
    EXPECT_EQ(line, "mine");
    // A folder that is a link is refused for writing.
    std::filesystem::create_directory_symlink(folder, dir_ + "/linked");
    EXPECT_FALSE(SaveRegions(dir_ + "/linked", "r.txt", kept, error));

    // Damaged, it says so and holds none.
    std::ofstream(folder + "/bad.txt") << "TAVREGN\n1,2,3\n";
    EXPECT_FALSE(LoadRegions(folder, "bad.txt", loaded, error));
    EXPECT_NE(error.find("1,2,3"), std::string::npos) << error;
    EXPECT_TRUE(loaded.empty());
    std::ofstream(folder + "/other.txt") << "10,20,30,40\n";
    EXPECT_FALSE(LoadRegions(folder, "other.txt", loaded, error));

    // None left: the file goes.
    ASSERT_TRUE(SaveRegions(folder, "r.txt", {}, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(folder + "/r.txt"));
    EXPECT_TRUE(SaveRegions(folder, "r.txt", {}, error)) << "nothing to remove is no error";
}

TEST(RegionsFolder, FromTheEnvironment)
{
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_STATE_HOME", "/x/state", 1);
    EXPECT_EQ(RegionsFolder(), "/x/state/tavro/regions");
    ::setenv("XDG_STATE_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(RegionsFolder(), "/home/u/.local/state/tavro/regions");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
