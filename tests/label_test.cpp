// What moved: the crop and its way back onto the picture, the choice of one
// label from detections, the frames tried, the labels' cache, and the
// detector itself where the build made its model.
#include "core/files.h"
#include "core/label_cache.h"
#include "core/scan.h"
#include "core/scan_cache.h"
#include "label/choice.h"
#include "label/detector.h"
#include "label/events.h"
#include "scenes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using core::PixelRect;
using namespace label;

namespace {

// Owns a new directory for one test and removes it with everything in it when it goes out of
// scope. Keep it as a local or a fixture member and don't copy it, since the destructor of a copy
// removes the same tree.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X's in place, so it needs this modifiable string and not a
        // temporary. When it fails the constructor throws, the destructor doesn't run, and
        // remove_all never sees an unset path.
        std::string name = (fs::temp_directory_path() / "label_test-XXXXXX").string();
        path_ = ::mkdtemp(name.data()) ? name : throw std::runtime_error("mkdtemp");
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Edges may touch, so a rectangle lies inside itself: {600, 440, 40, 40} is inside {0, 0, 640,
// 480} because 600 + 40 is still 640.
bool Inside(const PixelRect& inner, const PixelRect& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
        inner.y + inner.height <= outer.y + outer.height;
}

TEST(Crop, LiesInThePictureAroundTheRegionAndMapsBack)
{
    struct Case {
        const char* name;
        int width, height;
        PixelRect region;
    };
    const Case cases[] = {
        {"small region in the middle", 640, 480, {300, 200, 20, 40}},
        {"tall region at the left edge", 640, 480, {0, 100, 40, 200}},
        {"region at the bottom right corner", 640, 480, {600, 440, 40, 40}},
        {"region wider than the picture's height", 640, 480, {20, 50, 600, 400}},
        {"tiny picture", 160, 120, {10, 10, 30, 30}},
        {"full HD", 1920, 1080, {1500, 700, 120, 300}},
        {"PAL", 704, 576, {350, 0, 80, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelRect crop = CropFor(c.region, c.width, c.height);
        EXPECT_TRUE(Inside(crop, {0, 0, c.width, c.height}));
        EXPECT_TRUE(Inside(c.region, crop));
        // The side is asked for as a square but capped for each direction by itself. The 600 by
        // 400 region needs a crop at least 600 wide, so in the 640 by 480 picture its height stops
        // at 480 and the crop is no square.
        const int side =
            std::max(kMinCropSide, static_cast<int>(kCropMargin * std::max(c.region.width, c.region.height)));
        EXPECT_EQ(crop.width, std::min(side, c.width));
        EXPECT_EQ(crop.height, std::min(side, c.height));
        // The crop fills the input from its top left: its corners map back to the crop's.
        const double s = CropScale(crop);
        EXPECT_EQ(ToPicture(0, 0, crop.width * s, crop.height * s, crop), crop);
        // A box in the crop comes back where it was, to a pixel.
        const PixelRect box {crop.x + crop.width / 4, crop.y + crop.height / 3, crop.width / 2, crop.height / 3};
        // ToPicture takes left, top, right and bottom edges in the detector's input, not a width
        // and height. So the crop's origin is taken off first, and the box's size is added before
        // scaling.
        const PixelRect back = ToPicture((box.x - crop.x) * s, (box.y - crop.y) * s, (box.x - crop.x + box.width) * s,
            (box.y - crop.y + box.height) * s, crop);
        EXPECT_NEAR(back.x, box.x, 1);
        EXPECT_NEAR(back.y, box.y, 1);
        EXPECT_NEAR(back.width, box.width, 1);
        EXPECT_NEAR(back.height, box.height, 1);
        // What the detector finds past the crop's content is cut to it.
        EXPECT_TRUE(Inside(ToPicture(-50, -50, kNetSide + 50, kNetSide + 50, crop), crop));
    }
    // A region without width, or a picture without width, has no crop: the result is the default
    // rectangle, not one of kMinCropSide.
    EXPECT_EQ(CropFor({0, 0, 0, 10}, 640, 480), PixelRect {});
    EXPECT_EQ(CropFor({0, 0, 10, 10}, 0, 480), PixelRect {});
}

TEST(Choice, KeepsTheBestOverlappingDetectionOfTheGroups)
{
    // Spans x 100 to 200 and y 100 to 300. The person, car, dog and chair boxes below lie wholly
    // within it, so the choice among them rests on score and group alone.
    const PixelRect region {100, 100, 100, 200};
    const Detection person {0, 0.8F, {120, 110, 50, 150}};
    const Detection car {2, 0.9F, {100, 150, 100, 80}};
    // Set relative to kLabelThreshold, so the case stays just below it if the threshold changes.
    const Detection weakPerson {0, kLabelThreshold - 0.01F, {120, 110, 50, 150}};
    const Detection farPerson {0, 0.95F, {400, 100, 50, 150}};
    const Detection edgePerson {0, 0.95F, {180, 100, 100, 100}};  // a fifth of it inside
    const Detection dog {16, 0.5F, {130, 250, 40, 30}};
    const Detection chair {56, 0.9F, {110, 110, 40, 40}};
    struct Case {
        const char* name;
        std::vector<Detection> found;
        Label expected;
    };
    // Other comes in two forms. With no detection overlapping enough it has score 0 and no box;
    // with one that is too weak or in no group it keeps that detection's score and box. Group
    // comes before score: the dog at 0.5 wins over the chair at 0.9, while between person and car,
    // both in a group, 0.9 beats 0.8.
    const std::vector<Case> cases = {
        {"nothing", {}, {Kind::Other, 0, std::nullopt}},
        {"a person", {person}, {Kind::Person, 0.8F, person.box}},
        {"the best of a person and a car", {person, car}, {Kind::Vehicle, 0.9F, car.box}},
        {"below the threshold", {weakPerson}, {Kind::Other, weakPerson.score, weakPerson.box}},
        {"outside the region", {farPerson}, {Kind::Other, 0, std::nullopt}},
        {"mostly outside the region", {edgePerson, dog}, {Kind::Animal, 0.5F, dog.box}},
        {"a class of no group", {chair}, {Kind::Other, 0.9F, chair.box}},
        {"a group beats a stronger class of none", {chair, dog}, {Kind::Animal, 0.5F, dog.box}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseLabel(c.found, region), c.expected);
    }
}

TEST(Choice, ClassGroupsAndNames)
{
    // The vehicle classes are not one run of numbers: 4 and 6 lie between them and belong to no
    // group, so a range test in KindOfClass would fail below.
    for (int c : {1, 2, 3, 5, 7})
        EXPECT_EQ(KindOfClass(c), Kind::Vehicle) << c;
    for (int c = 14; c <= 23; ++c)
        EXPECT_EQ(KindOfClass(c), Kind::Animal) << c;
    EXPECT_EQ(KindOfClass(0), Kind::Person);
    for (int c : {4, 6, 8, 13, 24, 61, 79})  // aeroplane, train, boat, bench, backpack, toilet, toothbrush
        EXPECT_EQ(KindOfClass(c), std::nullopt) << c;
    // Goes through kKinds, so a kind added there is checked too: its name must parse back to the
    // same kind.
    for (Kind k : kKinds)
        EXPECT_EQ(ParseKind(KindName(k)), k);
    EXPECT_EQ(ParseKind("people"), std::nullopt);
    EXPECT_EQ(ParseKind(""), std::nullopt);
}

TEST(Frames, PeakFirstThenEarlyAndLateFramesWithARegion)
{
    // Only slots 4 to 15 are made frames with a region. The event below starts at 2 and ends at
    // 18, so both its ends reach over slots that hold no frame.
    std::vector<core::FrameRecord> records(20);
    for (std::uint32_t i = 4; i <= 15; ++i) {
        records[i].flags = core::FrameRecord::kFrame;
        records[i].area = 100;
        records[i].box = {10, 10, 10, 10};
    }
    records[6].area = 0;  // no region there
    core::Event e;
    e.firstSlot = 2;
    e.landingSlot = 4;
    e.peakSlot = 10;
    e.lastSlot = 18;
    // The order matters as well as the set: the peak leads, then one frame between landing and
    // peak, then one after the peak. Slot 6, whose region was taken away above, must not be among
    // them.
    EXPECT_EQ(FramesToTry(records, e), (std::vector<std::uint32_t> {10, 7, 12}));
    // With landing and peak both at 15 there is nothing earlier to try, and slots 16 to 18 hold no
    // frame, so the peak stands alone and isn't repeated.
    e.landingSlot = e.peakSlot = 15;
    EXPECT_EQ(FramesToTry(records, e), (std::vector<std::uint32_t> {15}));
    // There are 20 records, so slot 40 must give an empty list and not an access beyond the
    // vector.
    e.peakSlot = 40;  // past the records
    EXPECT_TRUE(FramesToTry(records, e).empty());
}

class LabelCache : public ::testing::Test {
protected:
    core::RecordingIdentity id_ {1000, 42, 7};
    // One label has its flag set and a box, the other has the flag clear and an empty box, so
    // saving and loading covers both. The scores 0.75 and 0.25 are exact in binary, which lets the
    // labels be compared with plain equality.
    core::StoredLabels labels_ {
        {{10, {1, 2, 3, 4}}, {1, 0.75F, true, {5, 6, 7, 8}, 11}}, {{30, {1, 2, 3, 4}}, {3, 0.25F, false, {}, 30}}};
    TempDir dir_;
};

TEST_F(LabelCache, FoundAgainOnlyForTheSameRecordingAndModel)
{
    const std::string name = core::LabelCacheName(id_, "model-a");
    std::string error;
    ASSERT_TRUE(core::SaveLabelCache(dir_.path(), name, id_, "model-a", labels_, error)) << error;
    EXPECT_EQ(core::LoadLabelCache(dir_ / name, id_, "model-a"), labels_);
    // The model is part of the file's name and is also checked on loading: the next line opens
    // model-a's file as model-b and must get nothing.
    EXPECT_NE(core::LabelCacheName(id_, "model-b"), name);
    EXPECT_TRUE(core::LoadLabelCache(dir_ / name, id_, "model-b").empty());
    core::RecordingIdentity other = id_;
    // One nanosecond's difference in the modification time is enough to make it another recording.
    other.modifiedNs += 1;
    EXPECT_TRUE(core::LoadLabelCache(dir_ / name, other, "model-a").empty());

    // A damaged file is no labels; clearing the cache removes the file.
    std::fstream f(dir_ / name, std::ios::in | std::ios::out | std::ios::binary);
    // The stream was opened without truncation, so one byte changes in place and the file keeps
    // its length: the damage can't be noticed by size. The close below puts the byte on disk
    // before the file is loaded again.
    f.seekp(40);
    f.put('\x55');
    f.close();
    EXPECT_TRUE(core::LoadLabelCache(dir_ / name, id_, "model-a").empty());
    // The damaged file still counts as one removed, though it no longer loads.
    EXPECT_EQ(core::ClearScanCache(dir_.path(), error), 1) << error;
    EXPECT_FALSE(fs::exists(dir_ / name));
}

TEST(Detector, MissingOrDamagedModelSaysWhyOnce)
{
    TempDir dir;
    Detector none("");
    EXPECT_FALSE(none.Ready());
    EXPECT_NE(none.Error().find("no detector model"), std::string::npos) << none.Error();
    Detector missing(dir / "nanodet.onnx");
    EXPECT_FALSE(missing.Ready());
    EXPECT_NE(missing.Error().find(dir / "nanodet.onnx"), std::string::npos) << missing.Error();
    // The unnamed stream is destroyed at the end of this statement, so the text is written and the
    // file closed before the detector opens it.
    std::ofstream(dir / "bad.onnx") << "not a model";
    Detector bad(dir / "bad.onnx");
    EXPECT_FALSE(bad.Ready());
    EXPECT_NE(bad.Error().find("damaged"), std::string::npos) << bad.Error();
    EXPECT_TRUE(bad.Checksum().empty());
    // Four bytes a pixel, so a row is 64 * 4 bytes. Detect on a detector that isn't ready must
    // return an empty list, not fail.
    std::vector<std::uint8_t> gray(64 * 64 * 4, 128);
    EXPECT_TRUE(bad.Detect(gray.data(), 64, 64, 64 * 4, {0, 0, 64, 64}).empty());
}

TEST(Detector, ChecksumIsTheFilesSha256)
{
    TempDir dir;
    std::ofstream(dir / "abc") << "abc";
    EXPECT_EQ(FileSha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Creates a file of no bytes. It has a digest of its own, unlike the name without a file at
    // the end, which gives an empty string.
    std::ofstream(dir / "empty");
    EXPECT_EQ(FileSha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Longer than a block, with the length's padding in a block of its own.
    std::ofstream(dir / "long") << std::string(120, 'a');
    // SHA-256 works in blocks of 64 bytes. 120 is 64 + 56, and after the one padding byte that
    // must follow, the second block has 7 bytes left, too few for the 8-byte length, which goes to
    // a third block.
    EXPECT_EQ(FileSha256(dir / "long"), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c");
    EXPECT_EQ(FileSha256(dir / "none"), "");
}

// With the model the build made: a crossing scene's event is labelled once,
// and found again by its frame and box afterwards.
class WithModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test's body from running. Only the file's existence is asked
        // here: a model that is there but doesn't load fails the test instead.
        if (!fs::exists(TAVRO_TEST_MODEL))
            GTEST_SKIP() << "no " << TAVRO_TEST_MODEL << ": the build had no detector model (scripts/setup-deps.sh)";
    }
};

TEST_F(WithModel, LabelsNewEventsOnlyAndKeepsKnownOnes)
{
    TempDir dir;
    scenes::Scene s;
    s.width = 320;
    s.height = 240;
    s.frames = 40;
    s.framesPerSecond = 1;
    s.movers.push_back(scenes::CrossingPerson(10, 12, 30, 30, 160));
    const scenes::View view = scenes::DrawnView(s.width, s.height, 3);
    {
        // The inner scope closes the stream, so all 40 slots are in the file before it is opened
        // for scanning.
        std::ofstream out(dir / "a.rec", std::ios::binary);
        for (int i = 0; i < s.frames; ++i) {
            const scenes::Bytes slot = scenes::SceneSlot(view, s, i);
            out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        }
    }
    const core::FileHandle h = core::FileOpenReadUnlocked(dir / "a.rec");
    ASSERT_NE(h, core::kNoFile);
    core::ScanState state;
    ASSERT_EQ(core::ScanRecording(h, 40, {}, state), core::ScanEnd::Done);
    const std::vector<core::Event> events = core::DecideEvents(state.records, state.spacing, {});
    // Must stop the test when it fails, since the code below reads events[0].
    ASSERT_EQ(events.size(), 1u);

    Detector detector(TAVRO_TEST_MODEL);
    ASSERT_TRUE(detector.Ready()) << detector.Error();
    EXPECT_EQ(detector.Checksum(), FileSha256(TAVRO_TEST_MODEL));
    core::StoredLabels labels;
    std::size_t calls = 0;
    // Starting from an empty map, the one event is new: one label is stored under its peak slot,
    // and the callback runs once.
    ASSERT_TRUE(
        LabelEvents(h, state.records, events, detector, labels, nullptr, [&](std::size_t, std::size_t) { ++calls; }));
    ASSERT_EQ(labels.size(), 1u);
    const core::StoredLabel found = labels.begin()->second;
    EXPECT_EQ(labels.begin()->first.slot, events[0].peakSlot);
    EXPECT_EQ(calls, 1u);

    // Known: kept as it is, even a label the detector would not give.
    core::StoredLabels known = {{KeyOf(events[0]), {2, 0.5F, false, {}, events[0].peakSlot}}};
    ASSERT_TRUE(LabelEvents(h, state.records, events, detector, known));
    EXPECT_EQ(known.size(), 1u);
    EXPECT_EQ(known.begin()->second.kind, 2);
    // The same peak with another box is another event: labelled afresh, as before.
    core::Event moved = events[0];
    moved.box.x += 4;
    ASSERT_TRUE(LabelEvents(h, state.records, {moved}, detector, known));
    // operator[] adds an empty entry for a key it doesn't find, so the size is checked before the
    // lookup below.
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[KeyOf(moved)].kind, found.kind);

    // Set before the call, so LabelEvents must return false and leave the map empty.
    std::atomic<bool> cancel {true};
    core::StoredLabels none;
    EXPECT_FALSE(LabelEvents(h, state.records, events, detector, none, &cancel));
    EXPECT_TRUE(none.empty());
    core::FileClose(h);
}

}  // namespace
