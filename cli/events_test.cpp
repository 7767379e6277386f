// `tavro events`, in-process, on a scene made here: a person crossing, a
// step in the light, a pause; each test with a cache folder of its own.
#include "cli.h"
#include "cli_test_support.h"
#include "core/files.h"
#include "core/jpeg.h"
#include "core/regions.h"
#include "scenes.h"
#include "sheet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace clitest;

namespace {

// How many files in `dir` begin with the cache header `head` ("TAVSCAN\n", "TAVLABL\n").
long CacheFiles(const std::string& dir, const std::string& head)
{
    // Looks at the folder's own entries without descending. An entry counts by the bytes it begins
    // with, so a file the user happened to name like a cache file is left out.
    long n = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // Filled with NULs to the header's length first: when a file is shorter than the header,
        // read() fills part of the string, the NULs stay behind it, and the comparison fails as it
        // should.
        std::string start(head.size(), '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        n += start == head ? 1 : 0;
    }
    return n;
}

// The scan's cache files in `folder`, leaving the labels' beside them out.
long ScanFiles(const std::string& folder)
{
    // Goes by the extension alone, so the count is right only in a folder that holds no foreign
    // .scan files. Where a test puts such files there, CacheFiles and its look at the header are
    // the ones to use.
    long n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        n += entry.path().extension() == ".scan";
    return n;
}

// A scene of 320 x 240 at one frame a second, written once for the suite
// as `Self::kName`, and a cache and state folder of each test's own.
template <typename Self> class SceneSuite : public ::testing::Test {
protected:
    // Runs once before the suite's first test. Size and rate are set after MakeScene, so whatever
    // a scene gives for those three fields is overwritten; its frames, movers, lights and pauses
    // stand. Self is still incomplete while this base is instantiated, which is why its members
    // are named inside function bodies only, never in a declaration at class scope.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        scenes::Scene s = Self::MakeScene();
        s.width = 320;
        s.height = 240;
        s.framesPerSecond = 1;
        // The background is drawn once and reused for the whole recording, so that what differs
        // from frame to frame comes from the scene. It needs the width and height set above.
        const scenes::View view = scenes::DrawnView(s.width, s.height, Self::kViewSeed);
        // The stream is closed, and with that flushed, when this function returns, which is before
        // a test can open the recording.
        std::ofstream out(*dir_ / Self::kName, std::ios::binary);
        for (int i = 0; i < s.frames; ++i) {
            const scenes::Bytes slot = scenes::SceneSlot(view, s, i);
            out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        }
    }
    static void TearDownTestSuite() { delete dir_; }

    // Tavro runs inside this process and finds its folders through the environment, so both
    // variables must be set before a test's first call. The cache then lies in cache_/tavro and
    // the state beside it in cache_/state, apart from what --clear-cache empties. The environment
    // belongs to the process, so two of these tests can't run at once in threads.
    void SetUp() override
    {
        ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", (cache_ / "state").c_str(), 1);
    }
    // Called before the fixture's members are destroyed, so the variables are gone before the
    // folder they name is.
    void TearDown() override
    {
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("XDG_STATE_HOME");
    }

    // Good only between the suite's set-up and tear-down, as it dereferences dir_.
    static std::string Rec() { return *dir_ / Self::kName; }

    // A static of a class template: Events and Within are different instantiations, so each has
    // its own pointer and its own recording.
    static inline TempDir* dir_ = nullptr;
    // GoogleTest builds a new fixture object for each test, so a test starts with an empty cache
    // and its first run has to scan.
    TempDir cache_;
};

// 80 frames: a person crosses at 20 to 31, the light steps at 50, the
// recording pauses before 65.
class Events : public SceneSuite<Events> {
public:
    // The stem goes into the names of exported clips: the export tests look for files that begin
    // with "yard-", so a new name here needs a change there too.
    static constexpr const char* kName = "yard.rec";
    static constexpr std::uint32_t kViewSeed = 3;
    // The tests' numbers rest on this scene. At one frame a second a slot up to the pause is also
    // a second after 09:00:00: slot 20 is 09:00:20, and the 12 frames of the crossing, 20 to 31,
    // are 12 seconds of movement.
    static scenes::Scene MakeScene()
    {
        scenes::Scene s;
        s.frames = 80;
        s.movers.push_back(scenes::CrossingPerson(20, 12, 30, 30, 160));
        s.lights.push_back({50, 0.6});
        s.pauses.push_back({65, 300});
        return s;
    }
};

TEST_F(Events, TextJsonAndCsvTellTheSameEvent)
{
    const Result text = Tavro({"events", Rec()});
    ASSERT_EQ(text.code, 0) << text.err;
    // rfind with position 0 can match at the start only, so this asks whether the output begins
    // with the text without searching the rest of it. The same idiom is used throughout for
    // prefixes.
    EXPECT_EQ(text.out.rfind("event 1: slots ", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("80 frames scanned, 1 event, "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(", 1 pause\n"), std::string::npos) << text.out;

    const Result r = Tavro({"events", Rec(), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["recording"], Rec());
    EXPECT_EQ(j["slot_count"], 80);
    EXPECT_EQ(j["scanned_count"], 80);
    EXPECT_TRUE(j["settings"].is_object());
    ASSERT_EQ(j["events"].size(), 1u);
    const json& e = j["events"][0];
    // The ten names and the size of ten together fix the set of fields: one more would fail here.
    // That includes "lasting", which belongs to runs with --within and has to stay away from this
    // one.
    for (const char* name :
        {"first_slot", "last_slot", "start", "end", "peak_slot", "area_px", "box", "label", "label_score", "label_box"})
        EXPECT_TRUE(e.contains(name)) << name;
    EXPECT_EQ(e.size(), 10u);
    // The limits follow from the default padding of 1.5 s before and 2 s after. Movement from 20
    // to 31 gives about 18.5 to 33; the ranges 17 to 21 and 31 to 34 leave room for rounding and
    // for a detection that begins or ends a frame off.
    EXPECT_GE(e["first_slot"].get<int>(), 17);
    EXPECT_LE(e["first_slot"].get<int>(), 21);
    EXPECT_GE(e["last_slot"].get<int>(), 31);
    EXPECT_LE(e["last_slot"].get<int>(), 34);
    // The slot can stand for the seconds unpadded because the range above keeps it at two digits,
    // and because the scene runs at one frame a second from 09:00:00.
    EXPECT_EQ(e["start"], "2024-05-06 09:00:" + std::to_string(e["first_slot"].get<int>()));
    EXPECT_EQ(e["box"].size(), 4u);
    // A pause is told by the first slot after it, here 65, not by the last one before.
    EXPECT_EQ(j["pauses"], json::array({65}));
    EXPECT_EQ(j["lighting_changes"][0], 50);

    const Result csv = Tavro({"events", Rec(), "--csv"});
    ASSERT_EQ(csv.code, 0);
    std::istringstream lines(csv.out);
    std::string header, row, extra;
    std::getline(lines, header);
    std::getline(lines, row);
    // The header and one row, then nothing: the third getline must fail, so a second event or a
    // summary line in the CSV would show.
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_EQ(
        header, "number,first_slot,last_slot,start,end,peak_slot,area_px,area_percent,box_x,box_y,box_w,box_h,label");
    // The label is the last column, so the text after the last comma is the whole field. JSON's
    // null label is an empty field in CSV.
    EXPECT_EQ(row.substr(row.rfind(',') + 1), e["label"].is_null() ? "" : e["label"].get<std::string>()) << row;
    EXPECT_EQ(row.rfind("1," + std::to_string(e["first_slot"].get<int>()) + "," +
                      std::to_string(e["last_slot"].get<int>()) + ",2024-05-06 09:00:",
                  0),
        0u)
        << row;
}

TEST_F(Events, SettingsDecideAgainFromTheCache)
{
    ASSERT_EQ(Tavro({"events", Rec(), "--quiet"}).code, 0);
    // The one scan file from this run is what the next runs decide from; the count of 2 further
    // down shows that none of them added a file of its own.
    ASSERT_EQ(ScanFiles(cache_ / "tavro"), 1);
    // Other settings from the cache's records: the same events as a fresh scan.
    const Result cached = Tavro({"events", Rec(), "--json", "--min-area", "100000"});
    // The picture has 320 x 240 = 76800 pixels, so no movement can reach an area of 100000. Exit
    // code 1 is "no events", and the JSON is still written, with an empty list.
    EXPECT_EQ(cached.code, 1);
    EXPECT_TRUE(json::parse(cached.out)["events"].empty());
    // The person is in view for 12 s: a minimum of 20 starts nothing.
    const Result longer = Tavro({"events", Rec(), "--json", "--min-seconds", "20"});
    EXPECT_EQ(longer.code, 1);
    EXPECT_EQ(json::parse(longer.out)["settings"]["min_seconds"], 20.0);
    // The same settings twice, once from the stored records and once with --rescan. If something
    // that depends on the settings were kept in the cache, the two lists would differ.
    const Result fromCache = Tavro({"events", Rec(), "--json", "--sensitivity", "high", "--before", "0"});
    const Result fresh = Tavro({"events", Rec(), "--json", "--sensitivity", "high", "--before", "0", "--rescan"});
    ASSERT_EQ(fromCache.code, fresh.code);
    EXPECT_EQ(json::parse(fromCache.out)["events"], json::parse(fresh.out)["events"]);
    // An excluded region needs the pictures: its own scan, and the person's path gives nothing.
    EXPECT_EQ(Tavro({"events", Rec(), "--exclude", "0,100,320,140", "--quiet"}).code, 1);
    // Area, length, sensitivity, padding and --rescan all stayed with the first file; only the
    // exclusion, covering the rows from 100 to 239, brought a second.
    EXPECT_EQ(ScanFiles(cache_ / "tavro"), 2);

    const Result cleared = Tavro({"events", "--clear-cache"});
    EXPECT_EQ(cleared.code, 0);
    // The folder is emptied and not removed: directory_iterator would throw if it were gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_ / "tavro"), {}), 0);
}

// The user keeps the cache in a folder of their own, linked where it goes,
// beside files of theirs: some named as ours, one a link to another file.
TEST_F(Events, ALinkedCacheFolderIsUsedAndClearingLeavesTheUsersFiles)
{
    TempDir mine, elsewhere;
    // Two of the names end or continue as the cache's own files do, but none of the contents
    // begins with a cache header, so a clearing that went by name alone would delete them.
    const std::vector<std::pair<std::string, std::string>> users = {
        {"notes.txt", "shopping"}, {"old.scan", "a file of mine"}, {"draft.part-abc123", "half a letter"}};
    for (const auto& [name, text] : users)
        std::ofstream(mine / name) << text;
    std::ofstream(elsewhere / "target.scan") << "linked";
    fs::create_symlink(elsewhere / "target.scan", mine / "link.scan");
    // The link itself has the name the cache folder would have, so Tavro finds a folder there and
    // has none to create.
    fs::create_directory_symlink(mine.path(), cache_ / "tavro");

    // Without labels there is one cache file and not two, which the "removed 1 cache file" below
    // depends on; nor can a missing model add a warning to stderr.
    const Result scanned = Tavro({"events", Rec(), "--quiet", "--no-labels"});
    EXPECT_EQ(scanned.code, 0);
    EXPECT_EQ(scanned.err, "") << "saving follows the link as clearing does";
    EXPECT_EQ(CacheFiles(mine.path(), "TAVSCAN\n"), 1) << "the cache is in the user's folder";

    const Result cleared = Tavro({"events", "--clear-cache"});
    EXPECT_EQ(cleared.code, 0);
    // The division binds tighter than the plus, so the path is joined first. The message gives the
    // path of the link, not that of the folder it leads to.
    EXPECT_EQ(cleared.out, "removed 1 cache file from " + cache_ / "tavro" + "\n");
    for (const auto& [name, text] : users) {
        std::ifstream in(mine / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << name;
    }
    // is_symlink looks at the link and not through it. Both the link and its target must be left:
    // removing either would take something of the user's.
    EXPECT_TRUE(fs::is_symlink(mine / "link.scan"));
    EXPECT_TRUE(fs::exists(elsewhere / "target.scan"));
    EXPECT_TRUE(fs::is_symlink(cache_ / "tavro"));
    // Three files and one link of the user's make 4; a fifth entry would be a scan or a temporary
    // file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(mine.path()), {}), 4);
}

// Two recordings alike but for frames 22 to 25, where someone crosses in the
// first only; no header the identity samples lies there, and both get the
// same modification time, as a copy that keeps times or a coarse FAT clock
// gives: they share one cache name, yet each gets its own events.
TEST_F(Events, ARecordingOfTheSameSizeAndTimeDoesNotGetAnothersEvents)
{
    scenes::Scene calm;
    calm.width = 320;
    calm.height = 240;
    calm.frames = 80;
    scenes::Scene crossed = calm;
    // Four frames from 22 on are 22 to 25, the same range the loop below replaces in the second
    // recording.
    crossed.movers.push_back(scenes::CrossingPerson(22, 4, 30, 30, 160));
    const scenes::View view = scenes::DrawnView(calm.width, calm.height, 3);
    Bytes first, second;
    for (int i = 0; i < calm.frames; ++i) {
        const scenes::Bytes slot = scenes::SceneSlot(view, crossed, i);
        first.insert(first.end(), slot.begin(), slot.end());
        // Outside 22 to 25 both recordings get the very same bytes, so that neither their size nor
        // a header elsewhere can tell them apart.
        const scenes::Bytes other = i >= 22 && i <= 25 ? scenes::SceneSlot(view, calm, i) : slot;
        second.insert(second.end(), other.begin(), other.end());
    }
    TempDir dir;
    const std::string a = dir / "a.rec", b = dir / "b.rec";
    recmaker::WriteFile(a, first);
    recmaker::WriteFile(b, second);
    // Must come after both files are written, since writing sets the time again.
    fs::last_write_time(b, fs::last_write_time(a));

    const Result one = Tavro({"events", a, "--json", "--no-labels"});
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.Json()["events"].size(), 1u);
    ASSERT_EQ(ScanFiles(cache_ / "tavro"), 1);

    const Result other = Tavro({"events", b, "--json", "--no-labels"});
    // With the first recording's cache taken as it is, this would be 0 with one event. The second
    // has no mover, so the right answer is none, and the mismatch costs a warning but not the run.
    EXPECT_EQ(other.code, 1) << other.err;
    EXPECT_TRUE(other.Json()["events"].empty());
    EXPECT_EQ(
        other.err, "tavro: warning: the cache was of another recording of the same size and time; scanning again\n");
    EXPECT_EQ(ScanFiles(cache_ / "tavro"), 1) << "the same name, now the second's";
    // A third run proves that the rescan replaced the cache: were the first recording's records
    // still there, the warning would come again.
    const Result again = Tavro({"events", b, "--json", "--no-labels"});
    EXPECT_EQ(again.err, "") << "its own cache now";
    EXPECT_EQ(again.Json()["events"], other.Json()["events"]);
}

TEST_F(Events, CacheThatCannotBeWrittenCostsOneWarning)
{
    // A regular file has the folder's name, so the folder can't be made and nothing can be written
    // below it. Unlike a lack of permission, this also holds when the tests run as root.
    std::ofstream(cache_ / "tavro") << "a file where the folder goes";
    const Result r = Tavro({"events", Rec()});
    // Failing to keep the scan doesn't touch the result: the event is found and the exit code is
    // that of a normal run.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.rfind("tavro: warning: the scan is not kept", 0), 0u) << r.err;
    // One for the scan and the labels both; a build without the model says that too.
    const bool model = r.err.find("events are not labelled") == std::string::npos;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), model ? 1 : 2) << r.err;
    EXPECT_NE(r.out.find("1 event"), std::string::npos);
}

TEST_F(Events, ExportsEachEventAndSkipsWhatIsThere)
{
    TempDir out;
    const Result r = Tavro({"events", Rec(), "--json", "--export", out.path(), "--as", "rec"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json e = json::parse(r.out)["events"][0];
    const int first = e["first_slot"], last = e["last_slot"];
    // An event without a label has no suffix at all, not even the dash.
    const std::string label = e["label"].is_null() ? "" : "-" + e["label"].get<std::string>();
    // The name is made from the recording's stem, the start time and the label. Seconds are padded
    // by hand: a first slot of 18 labelled person gives yard-20240506-090018-person.rec.
    const std::string name =
        out / ("yard-20240506-0900" + std::string(first < 10 ? "0" : "") + std::to_string(first) + label + ".rec");
    ASSERT_TRUE(fs::exists(name)) << name;
    const Bytes whole = ReadBytes(Rec()), clip = ReadBytes(name);
    // A slot is 65536 bytes and both ends of the event belong to it, hence the + 1: slots 18 to 33
    // are 16 slots, 1048576 bytes. This has to be an ASSERT, because std::equal below reads as
    // many bytes from the recording as the clip has and knows nothing of the recording's end.
    ASSERT_EQ(clip.size(), static_cast<std::size_t>(last - first + 1) * 65536);
    EXPECT_TRUE(std::equal(clip.begin(), clip.end(), whole.begin() + static_cast<std::ptrdiff_t>(first) * 65536));
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 1);  // no temporary left

    // A clip that is already there is kept and named on stderr, even with --quiet, and the exit
    // code remains 0. Comparing the bytes shows that it wasn't written over.
    const Result again = Tavro({"events", Rec(), "--quiet", "--export", out.path(), "--as", "rec"});
    EXPECT_EQ(again.code, 0);
    EXPECT_NE(again.err.find("already there"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(name), std::string::npos) << again.err;
    EXPECT_EQ(ReadBytes(name), clip);

    // No --as, so the default mkv applies. The .rec of the same event doesn't stand in its way, as
    // the extension is part of the name compared.
    const Result mkv = Tavro({"events", Rec(), "--quiet", "--export", out.path()});
    EXPECT_EQ(mkv.code, 0) << mkv.err;
    EXPECT_TRUE(fs::exists(name.substr(0, name.size() - 3) + "mkv"));
}

TEST_F(Events, ExitCodes)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* words;
    };
    TempDir dir;
    const Bytes rec = ReadBytes(Rec());
    // The first five slots, 0 to 4, end long before the crossing at 20: a readable recording in
    // which nothing moves.
    recmaker::WriteFile(dir / "still.rec", Bytes(rec.begin(), rec.begin() + 5 * 65536));
    // Exit code 2 is for arguments or recordings that can't be used, 1 for a good run that finds
    // nothing. The --from 60 case is of the second kind: it leaves the crossing of 20 to 31 out of
    // the search.
    for (const Case& c : {
             Case {{"events", dir / "missing.rec"}, 2, "cannot read"},
             Case {{"events", dir.path()}, 2, "folder"},
             Case {{"events", Rec(), "--sensitivity", "max"}, 2, "--sensitivity"},
             Case {{"events", Rec(), "--exclude", "1,2,3"}, 2, "--exclude"},
             Case {{"events", Rec(), "--exclude", "1,2,0,4"}, 2, "--exclude"},
             Case {{"events", Rec(), "--min-area", "0"}, 2, "--min-area"},
             Case {{"events", Rec(), "--min-seconds", "-1"}, 2, "--min-seconds"},
             Case {{"events", Rec(), "--json", "--csv"}, 2, "excludes"},
             Case {{"events"}, 2, "REC"},
             Case {{"events", Rec(), "--from", "60"}, 1, ""},
             Case {{"events", dir / "still.rec"}, 1, ""},
         }) {
        const Result r = Tavro(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        // A refusal is one line, with no usage text after it. Runs that merely find nothing aren't
        // held to that, since they may carry a warning about the labels.
        if (c.code == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// Rectangles are checked against the first frame's 320 x 240 picture: one
// past any int or outside the picture is refused, one past the edge is cut
// there with one warning.
TEST_F(Events, ExcludedRectanglesMeetThePictureOrAreRefused)
{
    struct Case {
        const char* rect;
        // 2 is a refused rectangle; 1 is one that was cut and used, and then hides the person, so
        // that no event is left.
        int code;
        const char* words;  // in the one line on stderr
    };
    // The limit is on the far edge, position plus size. 1 + 2147483647 no longer fits an int and
    // is refused; 1 + 2147483646 = 2147483647 just does, and is cut to 320 - 1 = 319 by 240 - 1 =
    // 239. A rectangle starting at x 320 or y 240 begins just past the last pixel and has nothing
    // inside to cut to.
    for (const Case& c : {
             Case {"1,1,2147483647,2147483647", 2, "reaches past 2147483647"},
             Case {"2147483647,0,1,1", 2, "reaches past 2147483647"},
             Case {"0,0,1,99999999999", 2, "out of range"},
             Case {"-99999999999,0,1,1", 2, "out of range"},
             Case {"320,0,10,10", 2, "lies outside the first frame's picture (320 x 240, slot 0)"},
             Case {"0,240,10,10", 2, "lies outside"},
             Case {"-1,0,10,10", 2, "X,Y,W,H"},
             // Past the edge but within an int: cut to the picture, which hides the person.
             Case {"1,1,2147483646,2147483646", 1,
                 "warning: --exclude 1,1,2147483646,2147483646 reaches past the edge "
                 "of the first frame's picture (320 x 240, slot 0); used as 1,1,319,239"},
             Case {"0,100,400,2000", 1, "used as 0,100,320,140"},
         }) {
        // Joined with "=" so that a value beginning with a minus can't be taken for another
        // option. --no-labels keeps the warning about a missing model out of the count of lines.
        const Result r = Tavro({"events", Rec(), std::string("--exclude=") + c.rect, "--quiet", "--no-labels"});
        EXPECT_EQ(r.code, c.code) << c.rect << ": " << r.err;
        EXPECT_EQ(r.err.rfind("tavro: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        // The message repeats the rectangle as it was typed, also where the one used is smaller.
        EXPECT_NE(r.err.find(c.rect), std::string::npos) << r.err;
    }

    // The cache is keyed by the rectangle as cut: the same one given inside scans nothing again.
    const auto files = [&] { return std::distance(fs::directory_iterator(cache_ / "tavro"), {}); };
    // Taken after the loop, whose last case was cut to 0,100,320,140 and so has already left the
    // scan that the next run should find.
    const auto before = files();
    const Result inside = Tavro({"events", Rec(), "--exclude", "0,100,320,140", "--json", "--no-labels"});
    EXPECT_EQ(inside.code, 1) << inside.err;
    EXPECT_TRUE(inside.err.empty()) << inside.err;
    EXPECT_EQ(files(), before) << "no cache of its own";
    EXPECT_EQ(inside.Json()["settings"]["exclude"], json::array({json::array({0, 100, 320, 140})}));
    // The height is cut to 240 - 100 = 140 and the width to 320, and the settings tell the
    // rectangle in effect, not the one asked for.
    const Result cut = Tavro({"events", Rec(), "--exclude", "0,100,400,2000", "--json"});
    EXPECT_EQ(cut.Json()["settings"]["exclude"], inside.Json()["settings"]["exclude"]);
}

// Areas ignored in the player are applied and said, left out on request,
// and clearing the cache leaves them.
TEST_F(Events, SavedIgnoredAreasAreAppliedAndOutliveTheCache)
{
    // The area is saved through core directly, under a name made from the recording and its
    // picture size. Tavro has to arrive at the same name for 320 x 240, or it would find nothing
    // to apply.
    const core::FileHandle h = core::FileOpenReadUnlocked(Rec());
    const std::optional<std::string> name = core::RegionsName(h, 320, 240);
    core::FileClose(h);
    ASSERT_TRUE(name.has_value());
    std::string error;
    ASSERT_TRUE(core::SaveRegions(core::RegionsFolder(), *name, {{0, 100, 320, 140}}, error)) << error;

    // The person's path ignored: nothing, and the note says why.
    const Result r = Tavro({"events", Rec(), "--json"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.Json()["settings"]["exclude"], json::array({json::array({0, 100, 320, 140})}));
    EXPECT_NE(r.err.find("tavro: note: ignoring the areas saved for this recording: 0,100,320,140"), std::string::npos)
        << r.err;
    // Given again by hand it is one area, and the same scan.
    const Result given = Tavro({"events", Rec(), "--json", "--exclude", "0,100,320,140"});
    // A saved area and an equal one from the command line are merged. Kept twice they could also
    // give the scan another cache name, which the count of one file below would show.
    EXPECT_EQ(given.Json()["settings"]["exclude"].size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_ / "tavro"), {}), 1);

    const Result none = Tavro({"events", Rec(), "--json", "--no-saved-regions"});
    // The same recording has its event again once the saved area is left out, so it was the area
    // that hid it; and the note about ignoring is gone with it.
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_TRUE(none.Json()["settings"]["exclude"].empty());
    EXPECT_TRUE(none.err.empty()) << none.err;

    ASSERT_EQ(Tavro({"events", "--clear-cache"}).code, 0);
    std::vector<core::PixelRect> kept;
    EXPECT_TRUE(core::LoadRegions(core::RegionsFolder(), *name, kept, error));
    EXPECT_EQ(kept.size(), 1u);
    // The cache was just cleared, so this answer comes from a new scan with the saved area, not
    // from old records.
    EXPECT_EQ(Tavro({"events", Rec(), "--quiet"}).code, 1) << "still applied";
}

// Pictures of another size take the rectangles in their own pixels: each
// size that does not hold them all costs one warning, however many frames it has.
TEST_F(Events, PicturesOfAnotherSizeWarnOnceASize)
{
    TempDir dir;
    Bytes rec;
    const Bytes small = recmaker::EncodePicture(240, 180, 1, 95), large = recmaker::EncodePicture(640, 480, 2);
    // Guards the pictures this test makes: were one to come out at 4096 bytes or fewer, the case
    // meant here would no longer be covered, and the test should say so.
    ASSERT_GT(small.size(), 4096u) << "a frame's picture is longer than 4096 bytes";
    // 240 x 180 comes at slots 2, 3 and 7, twice in a row and once after other sizes, so
    // remembering just the previous size would warn twice. 640 x 480 holds both rectangles and
    // must stay silent.
    const std::vector<const Bytes*> pictures = {
        &Picture(0), &Picture(1), &small, &small, &Picture(2), &large, &large, &small, &Picture(3)};
    for (std::size_t i = 0; i < pictures.size(); ++i)
        Append(rec, Slot(static_cast<std::int32_t>(i), static_cast<std::uint8_t>(i), *pictures[i]));
    recmaker::WriteFile(dir / "sizes.rec", rec);

    const Result r = Tavro({"events", dir / "sizes.rec", "--exclude", "250,0,50,50", "--exclude", "200,0,50,50",
        "--quiet", "--no-labels"});
    EXPECT_NE(r.code, 2) << r.err;
    // Compared whole, so a second line fails. At a width of 240, x 250 is past the edge
    // altogether, while 200 + 50 = 250 is only partly so; the one line tells both and names the
    // first slot of that size.
    EXPECT_EQ(r.err,
        "tavro: warning: the pictures of 240 x 180 (the first at slot 2): --exclude 250,0,50,50 lies outside them; "
        "--exclude 200,0,50,50 reaches past their edge\n");
}

// Frames 10 to 25 hold no real time (hour 25): the crossing starts among
// them. Each is taken as the usual spacing after the one before, so the
// real times after them are no pause and the event is one; it is told
// without a start time and named by its slot.
TEST_F(Events, FramesWithoutARealTime)
{
    TempDir dir;
    Bytes rec = ReadBytes(Rec());
    // Byte 17 of a slot is where its header has the hour, and 25 is no hour. The pictures are
    // untouched, so the movement found must be the same as in the unchanged recording.
    for (std::size_t slot = 10; slot <= 25; ++slot)
        rec[slot * 65536 + 17] = 25;
    recmaker::WriteFile(dir / "yard.rec", rec);
    const json whole = Tavro({"events", Rec(), "--json"}).Json();

    const Result r = Tavro({"events", dir / "yard.rec", "--json", "--export", dir / "out", "--as", "rec"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Reads up to the last closing brace at the end of a line, so text that might follow the JSON
    // object doesn't reach the parser.
    const json j = json::parse(r.out.substr(0, r.out.rfind("}\n") + 2));
    EXPECT_EQ(j["pauses"], whole["pauses"]) << "no pause where the real times come back";
    ASSERT_EQ(j["events"].size(), 1u);
    const json& e = j["events"][0];
    EXPECT_EQ(e["first_slot"], whole["events"][0]["first_slot"]);
    EXPECT_EQ(e["last_slot"], whole["events"][0]["last_slot"]);
    // The event's first slot lies among the frames without a time and its last, 31 or later, after
    // them: the start is null while the end is a real time.
    EXPECT_TRUE(e["start"].is_null());
    EXPECT_EQ(e["end"], whole["events"][0]["end"]);
    const std::string label = e["label"].is_null() ? "" : "-" + e["label"].get<std::string>();
    // With no start time the slot number takes the time's place, unpadded, as in yard-slot18.rec.
    // The folder "out" didn't exist before; the export makes it.
    EXPECT_TRUE(fs::exists(dir / ("out/yard-slot" + e["first_slot"].dump() + label + ".rec")));

    const Result text = Tavro({"events", dir / "yard.rec"});
    EXPECT_NE(text.out.find(", ---------- --:--:-- to 09:00:"), std::string::npos) << text.out;
    const Result csv = Tavro({"events", dir / "yard.rec", "--csv"});
    // The two commas in a row are the empty start field between the last slot and the end time;
    // text output has dashes there.
    EXPECT_NE(csv.out.find("," + e["last_slot"].dump() + ",,2024-05-06 09:00:"), std::string::npos) << csv.out;
}

TEST_F(Events, ProgressLines)
{
    const Result r = Tavro({"events", Rec(), "--progress", "--rescan"});
    EXPECT_EQ(r.code, 0);
    // Progress goes to stdout ahead of the results, as whole percents: one of 80 frames is 1.25,
    // told as 1. A reader can take 100 as the end of the progress, since the first event follows
    // it directly.
    EXPECT_EQ(r.out.rfind("progress 0\nprogress 1\n", 0), 0u) << r.out.substr(0, 40);
    EXPECT_NE(r.out.find("progress 100\nevent 1:"), std::string::npos);
}

}  // namespace

// The labels, where the build made the detector's model; the scene's mover
// is drawn, not a real person, so any of the four labels may come.
TEST_F(Events, EachEventsLabelInEveryFormatAndFromTheCache)
{
    const Result r = Tavro({"events", Rec(), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json j = r.Json();
    // A null model in the settings is how a run tells that it had no detector, so the test is
    // skipped there and not failed.
    if (j["settings"]["label_model"].is_null())
        GTEST_SKIP() << "no detector model in this build: " << r.err;
    EXPECT_EQ(r.err, "");
    const std::string model = j["settings"]["label_model"];
    EXPECT_EQ(model.size(), 64u);
    EXPECT_EQ(model.find_first_not_of("0123456789abcdef"), std::string::npos) << model;
    const json& e = j["events"][0];
    const std::string label = e["label"];
    EXPECT_TRUE(label == "person" || label == "vehicle" || label == "animal" || label == "other") << label;
    EXPECT_GE(e["label_score"].get<double>(), 0.0);
    EXPECT_LE(e["label_score"].get<double>(), 1.0);
    EXPECT_TRUE(e["label_box"].is_null() || e["label_box"].size() == 4u);

    const Result text = Tavro({"events", Rec()});
    // "other" ends its line, while the three named labels are followed by a space and more text;
    // the two endings are told apart here.
    EXPECT_NE(text.out.find(", " + label + (label == "other" ? "\n" : " ")), std::string::npos) << text.out;
    // One labels file beside the scan's, found again: the same labels.
    EXPECT_EQ(CacheFiles(cache_ / "tavro", "TAVLABL\n"), 1);
    // Comparing the entire events also covers score and box, so the labels file has to give back
    // both exactly.
    EXPECT_EQ(Tavro({"events", Rec(), "--json"}).Json()["events"], j["events"]);
}

TEST_F(Events, OnlyKeepsTheLabelsAskedForAndNoLabelsSkipsTheDetector)
{
    const json all = Tavro({"events", Rec(), "--json"}).Json();
    if (all["settings"]["label_model"].is_null())
        GTEST_SKIP() << "no detector model in this build";
    const std::string label = all["events"][0]["label"];
    // The list keeps an event that has any of its labels. Should the label itself be animal, the
    // list holds it twice, which must be accepted as well.
    const Result same = Tavro({"events", Rec(), "--json", "--only", "animal," + label});
    ASSERT_EQ(same.code, 0) << same.err;
    EXPECT_EQ(same.Json()["events"], all["events"]);
    // Whichever label the model gave, this is a list without it, so the filter has to remove the
    // one event and the exit code becomes 1.
    const std::string others = label == "other" ? "person,vehicle,animal" : "other";
    const Result none = Tavro({"events", Rec(), "--json", "--only", others});
    EXPECT_EQ(none.code, 1) << none.err;
    EXPECT_TRUE(none.Json()["events"].empty());

    const Result skipped = Tavro({"events", Rec(), "--json", "--no-labels"});
    ASSERT_EQ(skipped.code, 0);
    EXPECT_EQ(skipped.err, "");
    EXPECT_TRUE(skipped.Json()["settings"]["label_model"].is_null());
    EXPECT_TRUE(skipped.Json()["events"][0]["label"].is_null());

    // An unknown label, an empty one after the last comma, and a filter on labels in a run told to
    // make none: each is refused in one line.
    for (const auto& args : std::vector<std::vector<std::string>> {
             {"--only", "people"}, {"--only", "person,"}, {"--only", "person", "--no-labels"}}) {
        std::vector<std::string> full = {"events", Rec()};
        full.insert(full.end(), args.begin(), args.end());
        const Result r = Tavro(full);
        EXPECT_EQ(r.code, 2) << args[1];
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A build or an install without the model, and a damaged one: the events
// all the same, with null labels and one warning; --only refused.
TEST_F(Events, WithoutAWorkingModelEventsCarryNoLabel)
{
    TempDir dir;
    std::ofstream(dir / "damaged.onnx") << "half a model";
    for (const std::string& model : {dir / "missing.onnx", dir / "damaged.onnx"}) {
        SCOPED_TRACE(model);
        ::setenv("TAVRO_LABEL_MODEL", model.c_str(), 1);
        const Result r = Tavro({"events", Rec(), "--json"});
        // Both runs are made before the variable is unset, and the assertions come after that: an
        // ASSERT that fails leaves the test at once and would otherwise leave the path set for
        // later tests.
        const Result only = Tavro({"events", Rec(), "--only", "person"});
        ::unsetenv("TAVRO_LABEL_MODEL");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.rfind("tavro: warning: events are not labelled: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(model), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        const json j = r.Json();
        EXPECT_TRUE(j["settings"]["label_model"].is_null());
        ASSERT_EQ(j["events"].size(), 1u);
        for (const char* field : {"label", "label_score", "label_box"})
            EXPECT_TRUE(j["events"][0][field].is_null()) << field;
        // Without labels --only can't be answered, and an empty result would look like "no such
        // events". So the same broken model that costs a plain run a warning is an error here,
        // with nothing on stdout.
        EXPECT_EQ(only.code, 2);
        EXPECT_EQ(only.err.rfind("tavro: --only needs the detector", 0), 0u) << only.err;
        EXPECT_EQ(only.out, "");
    }
}

// A car comes at 20, parks at x 240 until 84 and leaves; a person crosses
// its place at about 139. 170 frames.
class Within : public SceneSuite<Within> {
public:
    static constexpr const char* kName = "park.rec";
    static constexpr std::uint32_t kViewSeed = 5;
    static scenes::Scene MakeScene()
    {
        scenes::Scene s;
        s.frames = 170;
        // ParkingCar returns the list of movers and the assignment replaces what was there, so the
        // person has to be added after it. Of the 170 frames the person takes 130 to 141, well
        // after the car has left, and the rest show the place empty again.
        s.movers = scenes::ParkingCar(20, 4, 60, 240, 225, 70, 30, 320);
        s.movers.push_back(scenes::CrossingPerson(130, 12, 200, 60, 40));
        return s;
    }
};

TEST_F(Within, TheParkedCarsPlaceTellsWhenItCameAndWentAndWhatStayed)
{
    const Result r = Tavro({"events", Rec(), "--within", "215,195,50,30", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json j = r.Json();
    EXPECT_EQ(j["settings"]["within"]["area"], json::array({215, 195, 50, 30}));
    // The search goes by cells of 16 pixels. The area reaches from x 215 to 265 and y 195 to 225;
    // rounded outward that is 208 to 272 and 192 to 240, so 64 x 48.
    EXPECT_EQ(j["settings"]["within"]["cells"], json::array({208, 192, 64, 48}));
    // Rounding to the grid isn't called widening: that is kept for an area smaller than a cell, as
    // the next test has it.
    EXPECT_EQ(j["settings"]["within"]["widened"], false);
    const json& events = j["events"];
    // An ASSERT, as the lines below index three events.
    ASSERT_EQ(events.size(), 3u) << events.dump();
    // Came: in place after it, gone: not there after it, both lasting; the
    // person went through and left nothing.
    EXPECT_LE(events[0]["first_slot"].get<int>(), 22);
    EXPECT_GE(events[0]["last_slot"].get<int>(), 24);
    EXPECT_EQ(events[0]["lasting"], true);
    EXPECT_LE(events[1]["first_slot"].get<int>(), 85);
    EXPECT_GE(events[1]["last_slot"].get<int>(), 85);
    EXPECT_EQ(events[1]["lasting"], true);
    EXPECT_GE(events[2]["first_slot"].get<int>(), 130);
    EXPECT_EQ(events[2]["lasting"], false);
    // From the cache the whole view's run left: no scan of its own.
    EXPECT_EQ(ScanFiles(cache_ / "tavro"), 1);

    const Result csv = Tavro({"events", Rec(), "--within", "215,195,50,30", "--csv"});
    // The lasting column is added at the end for --within; the plain CSV stops at label.
    EXPECT_NE(csv.out.find(",box_h,label,lasting\n1,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",true\n2,"), std::string::npos) << csv.out;
    const Result text = Tavro({"events", Rec(), "--within", "215,195,50,30"});
    EXPECT_NE(text.out.find(", stayed changed\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(", left as it was\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("3 events within 208,192,64,48, "), std::string::npos) << text.out;
}

TEST_F(Within, ASmallAreaIsWidenedToItsCellsAndABadOneRefused)
{
    const Result small = Tavro({"events", Rec(), "--within", "230,200,4,4", "--json"});
    ASSERT_EQ(small.code, 0) << small.err;
    // 230 to 234 lies within the cell from 224 to 240 and 200 to 204 within the one from 192 to
    // 208, so a single cell of 16 x 16 is searched.
    EXPECT_EQ(small.Json()["settings"]["within"]["cells"], json::array({224, 192, 16, 16}));
    EXPECT_EQ(small.Json()["settings"]["within"]["widened"], true);
    EXPECT_NE(small.err.find("note: --within 230,200,4,4 is smaller than a cell of the scan's grid; searched the "
                             "cells it touches, 224,192,16,16"),
        std::string::npos)
        << small.err;
    // Where nothing happened, nothing: exit 1.
    EXPECT_EQ(Tavro({"events", Rec(), "--within", "0,0,40,40", "--quiet"}).code, 1);
    ExpectFailure(Tavro({"events", Rec(), "--within", "1,2,3"}), 2, "--within");
    ExpectFailure(Tavro({"events", Rec(), "--within", "400,0,10,10"}), 2,
        "--within 400,0,10,10 lies outside the first frame's picture");
}

// The sheet: a tile an event in order, its frame, region and caption, under a title.
TEST_F(Within, TheSheetHasATileAnEventUnderATitle)
{
    const std::string path = cache_ / "sheet.jpg";
    const Result r = Tavro({"events", Rec(), "--within", "215,195,50,30", "--sheet", path, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // The decoder's callback has no captures, so this reaches it through the void pointer. It is
    // told the size, makes the buffer and hands back where the rows go; a row is width x 4 bytes.
    // The vector mustn't be resized after that while decoding goes on.
    struct Decoded {
        std::vector<std::uint8_t> pixels;
        int width = 0, height = 0;
    } sheet;
    const Bytes bytes = ReadBytes(path);
    ASSERT_TRUE(core::DecodeJpegInto(
        bytes.data(), bytes.size(),
        [](void* c, int w, int h, std::size_t* stride) {
            auto& d = *static_cast<Decoded*>(c);
            d.width = w;
            d.height = h;
            *stride = static_cast<std::size_t>(w) * 4;
            d.pixels.resize(*stride * static_cast<std::size_t>(h));
            return d.pixels.data();
        },
        &sheet));
    // The size comes from the same function that the sheet is laid out with, so this shows that
    // the picture has three tiles, not what the measures are; LayoutAndItsLimit has those as
    // numbers.
    const cli::SheetLayout layout = cli::LayOutSheet(3);
    EXPECT_EQ(sheet.width, layout.width);
    EXPECT_EQ(sheet.height, layout.height);
    // Text is light on the dark ground: in the title row and under each tile, not between them.
    const auto light = [&](int x0, int y0, int w, int h) {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                n += sheet.pixels[(static_cast<std::size_t>(y) * sheet.width + x) * 4 + 1] > 180 ? 1 : 0;
        return n;
    };
    EXPECT_GT(light(8, 4, 300, 28), 50) << "the title";
    for (int k = 0; k < 3; ++k) {
        // Tiles stand 8 pixels apart after a margin of 8: with tiles 320 wide they start at 8, 336
        // and 664. The title row takes the first 36 rows.
        const int x0 = 8 + k * (layout.tileWidth + 8), below = 36 + layout.tileHeight;
        EXPECT_GT(light(x0, below + 2, 120, 18), 20) << "caption " << k;
        // The gap is 8 wide, of which the middle 6 columns are looked at, since JPEG can carry a
        // little of a tile's edge over. After the last tile these are columns 985 to 990, still
        // inside the width of 992.
        EXPECT_EQ(light(x0 + layout.tileWidth + 1, 36, 6, layout.tileHeight), 0) << "the gap after tile " << k;
    }

    ExpectFailure(Tavro({"events", Rec(), "--sheet", cache_ / "sheet.gif"}), 2, "--sheet");
}

TEST(Sheet, TilesFollowTheEventsWithTheirCaptions)
{
    std::vector<core::FrameRecord> records(40);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].flags = core::FrameRecord::kFrame;
        records[i].time = static_cast<std::int64_t>(9 * 3600 + i);  // 2000-01-01 09:00:00 on
        records[i].width = 640;
        records[i].height = 480;
    }
    // -1 marks a frame without a time. It is the first slot of event c, whose caption then has
    // dashes and a length of 0 s.
    records[12].time = -1;
    core::Event a {5, 14, 6, 8, 900, {1, 2, 3, 4}}, b {20, 31, 21, 25, 2000, {10, 20, 30, 40}},
        c {12, 13, 12, 12, 100, {}};
    const std::vector<cli::SheetTile> tiles =
        cli::EventTiles(records, {a, b, c}, {true, false, std::nullopt}, {"person", "", "vehicle"});
    ASSERT_EQ(tiles.size(), 3u);
    // The length includes the last frame: slots 5 to 14 are 9 seconds apart and are told as 10 s.
    // The number in front is the event's place in the list, not a slot.
    EXPECT_EQ(tiles[0].caption, "1  09:00:05  10 s  person  stayed changed");
    // false is told as "as before", while an event with no answer, like the third, says nothing.
    // The empty label leaves no gap of its own between the length and what follows.
    EXPECT_EQ(tiles[1].caption, "2  09:00:20  12 s  as before");
    EXPECT_EQ(tiles[2].caption, "3  --:--:--  0 s  vehicle");
    // The tile's frame is the event's fourth value, 25, and not its first slot, 20.
    EXPECT_EQ(tiles[1].slot, 25u);
    EXPECT_EQ(tiles[1].box, (core::PixelRect {10, 20, 30, 40}));
    EXPECT_EQ(tiles[1].width, 640);
    // Both lists may be empty: the caption then ends after the length.
    EXPECT_EQ(cli::EventTiles(records, {a}, {})[0].caption, "1  09:00:05  10 s");
}

TEST(Sheet, LayoutAndItsLimit)
{
    // Widths are 8 + columns x (tile + 8): three tiles give 8 + 3 x 328 = 992, ten small ones 8 +
    // 10 x 168 = 1688. Heights are 44 plus 270 a row, or 146 a row for the small tiles: 44 + 6 x
    // 146 = 920. No tiles still gives one column's width, and the 51st tile opens a sixth row.
    const struct {
        std::size_t tiles;
        int columns, rows, tileWidth, width, height;
    } cases[] = {
        {0, 1, 0, 320, 336, 44},
        {1, 1, 1, 320, 336, 314},
        {3, 3, 1, 320, 992, 314},
        {7, 5, 2, 320, 1648, 584},
        {51, 10, 6, 160, 1688, 920},
    };
    for (const auto& c : cases) {
        const cli::SheetLayout l = cli::LayOutSheet(c.tiles);
        EXPECT_EQ(l.columns, c.columns) << c.tiles;
        EXPECT_EQ(l.rows, c.rows) << c.tiles;
        EXPECT_EQ(l.tileWidth, c.tileWidth) << c.tiles;
        EXPECT_EQ(l.width, c.width) << c.tiles;
        EXPECT_EQ(l.height, c.height) << c.tiles;
    }
    TempDir dir;
    // Failure comes back as text. There is no recording behind kNoFile, yet the answer has to be
    // the limit, so the number of tiles is judged ahead of any frame; and no file, not even a
    // partial one, is left.
    const std::string why = cli::WriteSheet(core::kNoFile, dir / "x.png", "", std::vector<cli::SheetTile>(5000));
    EXPECT_NE(why.find("too many events for one sheet (5000)"), std::string::npos) << why;
    EXPECT_EQ(FilesIn(dir.path()), 0u);
}
