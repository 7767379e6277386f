// The tool's commands, called in-process on recordings made for each test.
#include "cli.h"
#include "cli_test_support.h"
#include "core/clock_record.h"
#include "export.h"
#include "recmaker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace clitest;

namespace {

// Slot i is frame i at second i; slots 2 to 6, then the piece after slot 8,
// are each one way a slot can fail.
class Damaged : public ::testing::Test {
protected:
    // Builds the file slot by slot, so an index in a test's expectation is a position in this
    // list. Slots 0, 1, 7 and 8 are the ones verify still counts as frames.
    Damaged()
    {
        Bytes noImage = {0xFF, 0xD8};
        noImage.resize(5000, 0x11);  // a start of image and nothing a decoder can use
        Bytes file;
        Append(file, Slot(0, 0, Picture(0)));
        Append(file, Slot(1, 1, Picture(1)));
        // The last argument replaces the magic in the header, and the number after the picture on
        // the next line replaces its length. verify reports them as bad-magic and bad-length.
        Append(file, Slot(2, 2, Picture(2), {}, 0x1234));
        Append(file, Slot(3, 3, Picture(3), 100));
        Append(file, Slot(4, 4, recmaker::WithoutStartOfImage(Picture(4))));
        Append(file, Slot(5, 5, noImage));
        // A whole slot of zeroes is still a slot: it holds place 6, so frame 7 stays in slot 7.
        Append(file, Bytes(recmaker::kSlotSize, 0));
        Append(file, Slot(7, 7, Picture(7)));
        // Cut inside the slot's data: the decoder warns and draws what there is.
        Append(file, Slot(8, 8, recmaker::CutShort(Picture(8), Picture(8).size() * 2 / 3)));
        // Kept in a variable because both iterators of the insert must come from one object. Only
        // 8000 bytes are appended, less than a slot, so they become the trailing piece and not a
        // tenth slot.
        const Bytes last = Slot(9, 9, Picture(9));
        file.insert(file.end(), last.begin(), last.begin() + 8000);
        recmaker::WriteFile(rec, file);
    }

    TempDir dir;
    // Declared after dir because its initializer uses dir. The constructor's body runs once both
    // exist.
    std::string rec = dir / "damaged.dat";
};

// info judges a slot by its header alone, so its frame count is higher than the one verify gives
// for the same file: slots 0, 1, 4, 5, 7 and 8 make 6, and slots 2, 3 and 6 are the other 3.
TEST_F(Damaged, InfoCountsFramesGapsAndIndex)
{
    Result r = Tavro({"info", rec, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    json j = r.Json();
    EXPECT_EQ(j["slot_count"], 9);
    EXPECT_EQ(j["trailing_bytes"], 8000);
    EXPECT_EQ(j["frame_count"], 6);  // header checks only: 4 and 5 pass them
    EXPECT_EQ(j["not_frame_count"], 3);
    EXPECT_EQ(j["first_frame"], json({{"slot", 0}, {"frame_number", 0}, {"time", "2009-12-31 15:30:00"}}));
    EXPECT_EQ(j["last_frame"], json({{"slot", 8}, {"frame_number", 8}, {"time", "2009-12-31 15:30:08"}}));
    // The time from the first frame to the last, 15:30:08 less 15:30:00. The time the last frame
    // itself is shown is not added.
    EXPECT_EQ(j["duration_seconds"], 8);
    // No index lies beside the recording yet, which is reported as null and not as an error. The
    // index written further down turns up in the second run.
    EXPECT_TRUE(j["index_last_frame"].is_null());
    // 1 -> 4 jumps 3 s and the numbers; 5 -> 7 jumps the numbers alone.
    EXPECT_EQ(j["gap_count"], 2);
    EXPECT_EQ(j["gaps"][0], json({{"slot", 4}, {"previous_frame_number", 1}, {"frame_number", 4}, {"seconds", 3}}));
    EXPECT_EQ(j["gaps"][1]["slot"], 7);

    // 1234 is far from the real last frame, 8, so finding it in the output shows that it was read
    // from the index and not worked out from the slots.
    recmaker::WriteIndex(dir.path(), 1234);
    r = Tavro({"info", rec});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("last frame 1234"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("duration:    0:00:08"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("gaps:        2"), std::string::npos) << r.out;
}

// verify decodes the pictures as well, so slots 4 and 5 now fail too: 4 frames and 5 others, 9 in
// all. A single bad slot in the midst of a recording is enough for exit code 1.
TEST_F(Damaged, VerifyNamesEveryKindAndFails)
{
    const Result r = Tavro({"verify", rec, "--json"});
    EXPECT_EQ(r.code, 1);
    const json j = r.Json();
    // Inner lists of two that begin with a string become the members of a JSON object, so this is
    // an array of five objects. They must stand in slot order, because arrays are compared element
    // by element.
    const json expected = json::array({{{"slot", 2}, {"kind", "bad-magic"}}, {{"slot", 3}, {"kind", "bad-length"}},
        {{"slot", 4}, {"kind", "no-picture-start"}}, {{"slot", 5}, {"kind", "undecodable"}},
        {{"slot", 6}, {"kind", "empty"}}});
    EXPECT_EQ(j["not_frames"], expected);
    EXPECT_EQ(j["frame_count"], 4);
    EXPECT_EQ(j["not_frame_count"], 5);
    EXPECT_EQ(j["kinds"][0], json({{"kind", "frame"}, {"slot_count", 4}}));
    // The piece after the last whole slot is named, not counted: info and verify count the same slots.
    EXPECT_EQ(j["slot_count"], 9);
    EXPECT_EQ(j["slot_count"], Tavro({"info", rec, "--json"}).Json()["slot_count"]);
    EXPECT_EQ(j["trailing_bytes"], 8000);
    EXPECT_EQ(j["trailing_kind"], "cut-short");

    const Result text = Tavro({"verify", rec});
    EXPECT_EQ(text.code, 1);
    EXPECT_NE(text.out.find("slot 5: undecodable\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("9 slots checked: "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("trailing piece of 8000 bytes (not a slot): cut-short\n"), std::string::npos) << text.out;
    // The summary's "9 slots checked" does not contain this text, so the search can only hit a
    // line that treats the trailing piece as a slot of its own.
    EXPECT_EQ(text.out.find("slot 9"), std::string::npos) << text.out;
}

TEST(Verify, PassesAWholeRecordingEvenWhileItIsBeingWritten)
{
    TempDir dir;
    recmaker::WriteSampleRecording(dir / "sample.rec", 3, 20000);
    Bytes growing = ReadBytes(dir / "sample.rec");
    // Carries on the sample's numbers and seconds, 0 to 2, so the only thing out of the ordinary
    // in the growing file is its unfinished end.
    const Bytes next = Slot(3, 3, Picture(3));
    // Cut inside its picture, as a frame being written is.
    const auto cut = static_cast<std::ptrdiff_t>(recmaker::kHeaderSize + Picture(3).size() / 2);
    // A trailing piece does not make verify fail: the whole slots decide the exit code, and the
    // piece is only named, here as cut-short.
    growing.insert(growing.end(), next.begin(), next.begin() + cut);
    recmaker::WriteFile(dir / "growing.rec", growing);
    for (const char* name : {"sample.rec", "growing.rec"}) {
        const Result r = Tavro({"verify", dir / name});
        EXPECT_EQ(r.code, 0) << name << r.out << r.err;
        EXPECT_NE(r.out.find("3 slots checked: frame 3\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("ok: every slot is a frame"), std::string::npos) << r.out;
    }
    EXPECT_EQ(Tavro({"verify", dir / "growing.rec", "--json"}).Json()["trailing_kind"], "cut-short");
}

// A program reading --json gets JSON whatever the recording holds; the exit code says the rest.
TEST(Verify, JsonForEveryRecordingAnEmptyOneIncluded)
{
    TempDir dir;
    recmaker::WriteFile(dir / "empty.rec", {});
    // Shorter than a slot and all zero, so there is still no slot to check, but the trailing piece
    // has a kind, "empty".
    recmaker::WriteFile(dir / "piece.rec", Bytes(5000, 0));
    for (const char* name : {"empty.rec", "piece.rec"}) {
        const Result r = Tavro({"verify", dir / name, "--json"});
        ExpectFailure(r, 1, "no whole slot");
        // Ends the test with the raw output shown if that is not JSON. The calls below parse it
        // again and would otherwise throw.
        ASSERT_NO_THROW(r.Json()) << r.out;
        EXPECT_EQ(r.Json()["slot_count"], 0) << name;
        EXPECT_EQ(r.Json()["ok"], false) << name;
        EXPECT_EQ(r.Json()["not_frames"], json::array()) << name;
    }
    EXPECT_EQ(Tavro({"verify", dir / "piece.rec", "--json"}).Json()["trailing_kind"], "empty");
}

// Five frames 2009-12-31 15:30:00 to :04, pictures from seeds 0 to 4.
class Extract : public ::testing::Test {
protected:
    // The slot index, the frame number and the seconds past 15:30:00 are the same number
    // throughout this recording, so tests can use one small integer for all three.
    Extract() { recmaker::WriteSampleRecording(rec, 5, 20000); }

    // Cuts a picture straight out of the recording, without the tool, to compare with what the
    // tool wrote. The slot must lie within the file, as the offset is not checked.
    Bytes SlotPicture(std::size_t slot) const
    {
        const Bytes all = ReadBytes(rec);
        const std::uint8_t* h = all.data() + slot * recmaker::kSlotSize;
        // The length is three bytes, lowest first: 0x20, 0x4E, 0x00 give 0x20 + 0x4E00 = 20000.
        // The rest of the slot after that many bytes is padding and is left out.
        const std::size_t length = h[8] | h[9] << 8 | h[10] << 16;
        return Bytes(h + recmaker::kHeaderSize, h + recmaker::kHeaderSize + length);
    }
    // second must be a single digit, since the tens are already in the text: Name(2, 1) ends in
    // 091231_153002_1.jpg. k tells apart pictures that share a second, counting from 1.
    std::string Name(int second, int k) const
    {
        return dir / ("out/091231_15300" + std::to_string(second) + "_" + std::to_string(k) + ".jpg");
    }

    TempDir dir;
    std::string rec = dir / "sample.rec";
};

TEST_F(Extract, WritesPicturesByteForByteWithoutOverwriting)
{
    ASSERT_EQ(Tavro({"extract", rec, dir / "out"}).code, 0);
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(ReadBytes(Name(s, 1)), SlotPicture(s)) << s;

    // Taken names are passed over: a picture stays, a link is neither written through nor taken for a copy.
    const Bytes target = {1, 2, 3};
    recmaker::WriteFile(dir / "target", target);
    // Holds the same bytes as the picture, so a comparison that followed the link would wrongly
    // find the picture already extracted.
    recmaker::WriteFile(dir / "copy", SlotPicture(0));
    fs::remove(Name(0, 1));
    fs::create_symlink(dir / "copy", Name(0, 1));
    // A link to nothing: a check that follows links says the name is free, and opening it for
    // writing would create "nowhere". The picture must go on to the third name.
    fs::create_symlink(dir / "nowhere", Name(0, 2));
    recmaker::WriteFile(Name(1, 1), target);
    const Result again = Tavro({"extract", rec, dir / "out", "--to", "1"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(ReadBytes(dir / "copy"), SlotPicture(0));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(ReadBytes(Name(0, 3)), SlotPicture(0));
    EXPECT_EQ(ReadBytes(Name(1, 1)), target);
    EXPECT_EQ(ReadBytes(Name(1, 2)), SlotPicture(1));
    // Five names from the first run, the dangling link, and the two pictures that moved on to the
    // next free name: 5 + 1 + 2 = 8.
    EXPECT_EQ(FilesIn(dir / "out"), 8u);
}

// Run again into the same folder, extract writes only what is not there byte for byte.
TEST(ExtractAgain, WritesNoSecondCopy)
{
    TempDir dir;
    // Frames 1 and 2 are alike, recorded in one second: two pictures of one name stem.
    Bytes file;
    // Frames 1 and 2 get the names 091231_153001_1 and _2. Both must be written although they are
    // equal, as the recording holds two pictures.
    Append(file, Slot(0, 0, Picture(0)));
    Append(file, Slot(1, 1, Picture(1)));
    Append(file, Slot(2, 1, Picture(1)));
    Append(file, Slot(3, 2, Picture(3)));
    recmaker::WriteFile(dir / "r.rec", file);
    const Result first = Tavro({"extract", dir / "r.rec", dir / "p"});
    ASSERT_EQ(first.code, 0) << first.err;
    // rfind with position 0 finds the text only at the very start, so this is a "starts with"
    // test. The / binds tighter than +, so the path is joined before the sentence around it.
    EXPECT_EQ(first.out.rfind("wrote 4 pictures to " + dir / "p" + "\n", 0), 0u) << first.out;

    const Result again = Tavro({"extract", dir / "r.rec", dir / "p"});
    ASSERT_EQ(again.code, 0) << again.err;
    // The two equal pictures are matched to two files. Were one file allowed to stand for both, a
    // missing second copy would go unnoticed.
    EXPECT_EQ(again.out, "wrote 0 pictures to " + dir / "p" + "; 4 pictures already there, not written again\n");
    EXPECT_EQ(FilesIn(dir / "p"), 4u);

    // A picture changed since, or removed, is written again; the others are not.
    recmaker::WriteFile(dir / "p/091231_153000_1.jpg", {1, 2, 3});
    fs::remove(dir / "p/091231_153001_2.jpg");
    const Result third = Tavro({"extract", dir / "r.rec", dir / "p"});
    ASSERT_EQ(third.code, 0) << third.err;
    EXPECT_EQ(third.out.rfind("wrote 2 pictures to " + dir / "p" + "; 2 pictures already there", 0), 0u) << third.out;
    // The changed file is left as it is and the picture goes to the next name, so the folder ends
    // with 4 - 1 removed + 2 written = 5 files.
    EXPECT_EQ(ReadBytes(dir / "p/091231_153000_2.jpg"), Picture(0));
    EXPECT_EQ(ReadBytes(dir / "p/091231_153001_2.jpg"), Picture(1));
    EXPECT_EQ(FilesIn(dir / "p"), 5u);
}

// Both ends of a range belong to it, and the ways of writing an end may be mixed. An end left out
// means the start or the end of the recording.
TEST_F(Extract, RangesPickSlots)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<int> seconds;  // the frames written
    };
    // A time without seconds means the full minute: --to 15:30 stops at 15:30:00 and takes frame 0
    // alone, not the whole minute. An end may also lie outside the recording, as 15:29:59 does.
    const Case cases[] = {
        {{"--from", "1", "--to", "3"}, {1, 2, 3}},
        {{"--from", "15:30:02"}, {2, 3, 4}},
        {{"--to", "2009-12-31T15:30:01"}, {0, 1}},
        {{"--from", "2009-12-31T15:29:59", "--to", "15:30:00"}, {0}},
        // The form the tool prints, and a time from the first frame.
        {{"--from", "2009-12-31 15:30:03"}, {3, 4}},
        {{"--from", "+0:00:01", "--to", "+0:00:02"}, {1, 2}},
        {{"--from", "+000:00:04"}, {4}},
        // Times as people type them, the player's date form, and header numbers.
        {{"--to", "15:30"}, {0}},
        {{"--from", "15:30:03"}, {3, 4}},
        {{"--from", "2009/12/31 15:30:02", "--to", "#3"}, {2, 3}},
        {{"--from", "#1", "--to", "#2"}, {1, 2}},
    };
    // A new folder for each case, so that pictures from the case before are not taken for this
    // one's.
    int run = 0;
    for (const Case& c : cases) {
        const std::string out = dir / ("run" + std::to_string(run++));
        std::vector<std::string> args = {"extract", rec, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // options[1] is the first value given, enough to tell in a failure message which case it
        // was.
        ASSERT_EQ(Tavro(args).code, 0) << c.options[1];
        std::vector<int> written;
        for (int s = 0; s < 5; ++s) {
            if (fs::exists(out + "/091231_15300" + std::to_string(s) + "_1.jpg"))
                written.push_back(s);
        }
        EXPECT_EQ(written, c.seconds) << c.options[1];
    }
}

// Two kinds of refusal with different exit codes: 2 for an end that cannot be understood or a
// frame number that is not there, 1 for a proper range that holds no frame.
TEST_F(Extract, RefusesBadTimesAndEmptyRanges)
{
    // Near misses of the accepted forms: 2147483648 is one more than a 32-bit int holds, +0:60:00
    // has a minute too many, +00:05 lacks its seconds though 15:30 is allowed, and the slashed
    // date takes a space but no T.
    for (const char* bad : {"25:00:00", "15:3", "abc", "#", "#x", "#2147483648", "2009/12/31T15:30:00", "1:2:03",
             "2009-13-01T00:00:00", "-1", "99999999999", "+0:60:00", "+:00:01", "+1:2:03", "+00:05",
             "2009-12-31_15:30:00", "2009-12-31  15:30:0"})
        ExpectFailure(Tavro({"extract", rec, dir / "out", "--from", bad}), 2, "bad time");
    // Well formed, -1 too, so the message is about the missing frame and not "bad time".
    ExpectFailure(Tavro({"extract", rec, dir / "out", "--from", "#9"}), 2, "--from: no frame is numbered #9");
    ExpectFailure(Tavro({"extract", rec, dir / "out", "--to", "#-1"}), 2, "--to: no frame is numbered #-1");
    // A range without a frame says when the recording's frames are: a time of day
    // before the start is on the next day, +1:00:00 is after the end.
    for (const std::vector<std::string>& range : std::vector<std::vector<std::string>> {
             {"--from", "15:29:00"}, {"--from", "4", "--to", "3"}, {"--from", "+1:00:00"}}) {
        std::vector<std::string> args = {"extract", rec, dir / "out"};
        args.insert(args.end(), range.begin(), range.end());
        ExpectFailure(Tavro(args), 1,
            "no frame of " + rec +
                " in that range; its frames run from 2009-12-31 "
                "15:30:00 to 2009-12-31 15:30:04");
    }
    // None of the refused calls may have created the output folder, so the ranges have to be
    // settled before it is made.
    EXPECT_FALSE(fs::exists(dir / "out"));
    recmaker::WriteFile(dir / "file", {1});
    ExpectFailure(Tavro({"extract", rec, dir / "file"}), 2, "not a folder");
}

// A card image: random bytes with slots at odd 512-byte boundaries.
TEST(Salvage, GathersSlotsFromACardImage)
{
    TempDir dir;
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes image(9 * recmaker::kSlotSize);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random());
    // Overwrites the image in place without checking bounds: the slot must end within the image.
    const auto place = [&](std::size_t at, const Bytes& slot) {
        std::copy(slot.begin(), slot.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // Slot 0 begins at byte 1536. Slot 1 begins 7 * 512 = 3584 bytes after the end of slot 0, so a
    // search that steps by whole slots from the first find would miss it.
    const std::size_t offsets[] = {3 * 512, 3 * 512 + recmaker::kSlotSize + 7 * 512, 5 * recmaker::kSlotSize + 512};
    std::vector<Bytes> slots;
    for (int i = 0; i < 3; ++i) {
        slots.push_back(Slot(i, static_cast<std::uint8_t>(i), Picture(static_cast<std::uint32_t>(i))));
        place(offsets[i], slots.back());
    }
    // A header in the first slot's padding overlaps that slot and is not taken.
    const Bytes inside = Slot(50, 50, Picture(50));
    // Plants a good header, with the beginning of its picture, 60 * 512 = 30720 bytes into slot 0,
    // at a boundary where a search could find it.
    std::copy_n(inside.begin(), 600, image.begin() + static_cast<std::ptrdiff_t>(offsets[0] + 60 * 512));
    // Takes slot 0 back out of the image, planted bytes included, because salvage is expected to
    // copy a slot whole, padding and all. It has to follow the planting.
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offsets[0]), recmaker::kSlotSize, slots[0].begin());
    // The last slot runs past the end of the image.
    const std::size_t cutAt = image.size() - 10 * 512;
    // Shortened to the 5120 bytes left before the end of the image, so the header is found but the
    // slot is not whole. It is reported as skipped and is missing from the expected output.
    place(cutAt, recmaker::CutShort(Slot(9, 9, Picture(9)), 10 * 512));

    recmaker::WriteFile(dir / "card.img", image);
    const Result r = Tavro({"salvage", dir / "card.img", dir / "saved.rec"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("skipped: slot at byte " + std::to_string(cutAt) + " (frame 9"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found 3 slots"), std::string::npos) << r.out;
    Bytes expected;
    for (const Bytes& s : slots)
        Append(expected, s);
    EXPECT_EQ(ReadBytes(dir / "saved.rec"), expected);
    EXPECT_EQ(Tavro({"verify", dir / "saved.rec"}).code, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);  // no temporary file left

    // An existing OUT is never touched; an image without slots gives nothing.
    ExpectFailure(Tavro({"salvage", dir / "card.img", dir / "saved.rec"}), 2, "already exists");
    EXPECT_EQ(ReadBytes(dir / "saved.rec"), expected);
    // The first 1536 bytes end exactly where slot 0 begins, so they are noise only.
    recmaker::WriteFile(dir / "noise.img", Bytes(image.begin(), image.begin() + 512 * 3));
    ExpectFailure(Tavro({"salvage", dir / "noise.img", dir / "none.rec"}), 1, "no slot found");
    EXPECT_FALSE(fs::exists(dir / "none.rec"));
}

// Slots 0, 1, 5, 7 and 8 pass the header checks; 1 -> 5 is a 4 s gap.
TEST_F(Damaged, ExportKeepsEachPictureAsRecorded)
{
    const std::vector<std::size_t> slots = {0, 1, 7, 8};
    for (const char* name : {"out.mkv", "out.avi"}) {
        for (const bool keepGaps : {false, true}) {
            const std::string path = dir / name;
            // Each name is exported twice, with and without the gaps, so the second run needs
            // --force to replace the first one's video.
            std::vector<std::string> args = {"export", rec, path, "--force"};
            if (keepGaps)
                args.push_back("--keep-gaps");
            const Result r = Tavro(args);
            ASSERT_EQ(r.code, 0) << r.err;
            // The whole text is compared, so it also shows that the decoder's own warning about
            // the cut picture in slot 8 does not get out. That slot is exported and not counted as
            // bad.
            EXPECT_EQ(r.err,
                "tavro: warning: skipped 5 bad slots (bad-magic 1, bad-length 1, no-picture-start 1, "
                "undecodable 1, empty 1)\n");
            const Video v = ReadVideo(path);
            EXPECT_EQ(v.codec, AV_CODEC_ID_MJPEG) << name;
            EXPECT_EQ(v.width, 320);
            EXPECT_EQ(v.height, 240);
            ASSERT_EQ(v.packets.size(), slots.size()) << name;
            // The packets must equal the recorded bytes, which shows that the pictures were copied
            // and not encoded again.
            for (std::size_t i = 0; i < slots.size(); ++i)
                EXPECT_EQ(v.packets[i], SlotPictureOf(rec, slots[i])) << name << " slot " << slots[i];
            // Slot 4, a frame without a picture, keeps its time.
            const std::vector<std::int64_t> ms = keepGaps ? std::vector<std::int64_t> {0, 1000, 7000, 8000}
                                                          : std::vector<std::int64_t> {0, 1000, 5000, 6000};
            // Times are worked out over seconds 0, 1, 4, 5, 7, 8. The step from 1 to 4 shrinks to
            // one frame and the 2 s from 5 to 7 stay, giving 0, 1000, 2000, 3000, 5000, 6000.
            // Slots 4 and 5 are then left out, so slot 7 is at 5000. Dropping slot 4 beforehand
            // would put it at 4000.
            EXPECT_EQ(v.ms, ms) << name << " keep gaps " << keepGaps;
            if (std::string(name) == "out.mkv") {
                const std::vector<std::string> texts = {
                    "2009/12/31 15:30:00", "2009/12/31 15:30:01", "2009/12/31 15:30:07", "2009/12/31 15:30:08"};
                EXPECT_EQ(v.texts, texts);
                EXPECT_EQ(v.textMs, ms);
            }
        }
    }
    EXPECT_EQ(FilesIn(dir.path()), 3u);  // the recording and two videos, no temporary file
}

// Frame times are tested on bare lists of seconds, without any file. An empty optional stands for
// a frame whose recorded time does not exist.
TEST(Export, FrameTimes)
{
    using Seconds = std::vector<std::optional<std::int64_t>>;
    struct Case {
        Seconds seconds;
        bool keepGaps;
        std::vector<std::int64_t> ms;
        // endMs is where the last frame stops. frameMs is the usual length of a frame, which may
        // differ from the last one's: the first case has 250, though its last two frames are 500
        // apart.
        std::int64_t endMs, frameMs;
    };
    // In the first case four frames share second 0 and stand 1000 / 4 = 250 apart; two share
    // second 1 and stand 500 apart, ending at 2000. In the fourth, the jump from 1 to 10 becomes
    // 1000 ms while 10 to 12 keeps its 2000, so the end is 4000 + 1000 = 5000. With the gap kept
    // it is 12000 + 1000.
    const Case cases[] = {
        // The frames of one second spread over it, the last one's too.
        {{0, 0, 0, 0, 1, 1}, false, {0, 250, 500, 750, 1000, 1500}, 2000, 250},
        {{0, 0, 0, 0, 1}, false, {0, 250, 500, 750, 1000}, 2000, 250},
        {{5, 5, 5, 5}, false, {0, 250, 500, 750}, 1000, 250},
        // A gap over 2 s is one frame long unless kept; 2 s is no gap.
        {{0, 1, 10, 12}, false, {0, 1000, 2000, 4000}, 5000, 1000},
        {{0, 1, 10, 12}, true, {0, 1000, 10000, 12000}, 13000, 1000},
        // A time that does not exist, or goes back, is one frame after the one before.
        {{10, 11, std::nullopt, 12}, false, {0, 1000, 2000, 3000}, 4000, 1000},
        {{10, 11, 9, 10}, false, {0, 1000, 2000, 3000}, 4000, 1000},
        {{std::nullopt, std::nullopt, 5}, false, {0, 1000, 2000}, 3000, 1000},
        {{0, 0, std::nullopt}, false, {0, 500, 1000}, 1500, 500},
    };
    for (const Case& c : cases) {
        const cli::FrameTiming t = cli::FrameTimes(c.seconds, c.keepGaps);
        // The last expected time serves as the label of the case in a failure message.
        EXPECT_EQ(t.ms, c.ms) << c.ms.back();
        EXPECT_EQ(t.endMs, c.endMs) << c.ms.back();
        EXPECT_EQ(t.frameMs, c.frameMs) << c.ms.back();
    }
}

// Four frames in the first second, two in the second: the last lasts half of it in every format.
TEST(Export, TheLastFrameLastsItsShareOfItsSecond)
{
    TempDir dir;
    Bytes file;
    // Integer division puts frames 0 to 3 in second 0 and frames 4 and 5 in second 1. The last
    // frame thus starts at 1500 and must last 500 ms, not the 250 of the first second.
    for (int i = 0; i < 6; ++i)
        Append(file, Slot(i, static_cast<std::uint8_t>(i / 4), Picture(static_cast<std::uint32_t>(i))));
    recmaker::WriteFile(dir / "r.rec", file);
    for (const char* name : {"v.mkv", "v.avi", "v.mp4"}) {
        const Result r = Tavro({"export", dir / "r.rec", dir / name});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("6 frames, 0:00:02.000"), std::string::npos) << r.out;
        const Video v = ReadVideo(dir / name);
        EXPECT_EQ(v.ms, (std::vector<std::int64_t> {0, 250, 500, 750, 1000, 1500})) << name;
        EXPECT_EQ(v.endMs, 2000) << name;
    }
}

// Players show a track marked default; an unmarked one stays off until chosen (AVI has no such mark).
TEST(Export, VideoAndTextTracksAreOnByDefault)
{
    TempDir dir;
    recmaker::WriteSampleRecording(dir / "r.rec", 3, 20000);
    for (const char* name : {"v.mkv", "v.mp4"}) {
        ASSERT_EQ(Tavro({"export", dir / "r.rec", dir / name}).code, 0) << name;
        // Two entries, one for each track, so the test also fails if the text track is missing.
        EXPECT_EQ(ReadVideo(dir / name).defaults, (std::vector<bool> {true, true})) << name;
    }
}

// A refused export leaves neither a new file nor a changed one. The folder is counted once after
// all refusals, which would also show a temporary file left by any of them.
TEST(Export, RefusesWithoutLeavingFiles)
{
    TempDir dir;
    const std::string rec = dir / "sample.rec";
    recmaker::WriteSampleRecording(rec, 3, 20000);
    const Bytes kept = {1, 2, 3};
    recmaker::WriteFile(dir / "out.mkv", kept);
    ExpectFailure(Tavro({"export", rec, dir / "out.mkv"}), 2, "already exists");
    EXPECT_EQ(ReadBytes(dir / "out.mkv"), kept);
    // Only the three formats offered, whatever else FFmpeg could write.
    for (const char* name : {"out.xyz", "out.mov", "out.webm", "out.ts", "out", "out.mkv.bak"}) {
        // Only the last ending counts, so out.mkv.bak is refused although .mkv is in the name.
        ExpectFailure(Tavro({"export", rec, dir / name}), 2, "end it in .mkv, .avi or .mp4");
        // With --progress the reason also goes to standard output as one line with a fixed word,
        // for a calling program that does not read the message.
        const Result r = Tavro({"export", rec, dir / name, "--progress"});
        EXPECT_EQ(r.out, "error bad-name " + dir / name + "\n");
    }
    ExpectFailure(Tavro({"export", dir / "missing", dir / "new.mkv"}), 2, "No such file");
    ExpectFailure(Tavro({"export", rec, dir / "new.mkv", "--from", "2", "--to", "1"}), 1, "no frame");
    ExpectFailure(Tavro({"export", rec, dir / "no/such/folder/new.mkv"}), 2, "cannot create");
    EXPECT_EQ(FilesIn(dir.path()), 3u);  // recording, INDEX.CFG, the kept file

    // Replaces the kept file with slots 1 and 2, hence two packets and still three files.
    const Result r = Tavro({"export", rec, dir / "out.mkv", "--force", "--from", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadVideo(dir / "out.mkv").packets.size(), 2u);
    EXPECT_EQ(FilesIn(dir.path()), 3u);
    // The ending is matched whatever its case, and the name is kept as typed.
    ASSERT_EQ(Tavro({"export", rec, dir / "OUT.AVI"}).code, 0);
    EXPECT_EQ(ReadVideo(dir / "OUT.AVI").codec, AV_CODEC_ID_MJPEG);
}

// Raises SIGINT as the export reports half of it done.
class InterruptAtHalf : public std::stringbuf {
protected:
    // Runs when the stream is flushed, so it depends on the export flushing after its progress
    // lines. The base class keeps all text so far, so "progress 50" is found at every later flush
    // too; raised limits the signal to one. Returning 0 reports success, as anything else would be
    // a failed flush.
    int sync() override
    {
        if (str().find("progress 50\n") != std::string::npos && !raised) {
            raised = true;
            ::kill(::getpid(), SIGINT);  // to the process, as a terminal's Ctrl-C
        }
        return 0;
    }
    bool raised = false;
};

// First an export that finishes, checked line by line, then one stopped halfway, which must fail
// and clean up after itself.
TEST(Export, ProgressLinesAndInterruption)
{
    TempDir dir;
    const std::string rec = dir / "sample.rec";
    recmaker::WriteSampleRecording(rec, 10, 20000);
    const Result r = Tavro({"export", rec, dir / "out.avi", "--progress"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The temporary file is named before it is written, for a caller that must clean up after a kill.
    std::string expected = "progress 0\ntemporary " + dir / "out.avi.part-";
    ASSERT_EQ(r.out.rfind(expected, 0), 0u) << r.out;
    // The end of the temporary name is not known beforehand, so the rest of that line, newline
    // included, is taken from the output itself.
    expected = r.out.substr(0, r.out.find('\n', expected.size()) + 1);
    // Each percentage from 1 to 100 comes exactly once and in order, though the recording has only
    // ten frames and each of them is worth several percent.
    for (int n = 1; n <= 100; ++n)
        expected += "progress " + std::to_string(n) + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_TRUE(r.err.empty()) << r.err;

    // Run is called directly here, so that its output goes through this buffer and the signal
    // comes at a known point of the export.
    InterruptAtHalf buffer;
    std::ostream out(&buffer);
    std::ostringstream err;
    const std::string args[] = {"tavro", "export", rec, dir / "stopped.mkv", "--progress"};
    // Points into the strings of args, which must stay alive for the whole call. The count passed
    // to Run has to match the entries here.
    const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str()};
    EXPECT_EQ(cli::Run(5, argv, out, err), 2);
    EXPECT_NE(err.str().find("interrupted"), std::string::npos) << err.str();
    EXPECT_EQ(buffer.str().find("progress 100"), std::string::npos);
    EXPECT_EQ(FilesIn(dir.path()), 3u);  // recording, INDEX.CFG, out.avi: nothing half written
}

// H.264 decodes each picture: the slot that does not decode is skipped too.
TEST_F(Damaged, ExportH264DecodesToEachFrame)
{
    for (const char* name : {"out.mp4", "out.mkv"}) {
        std::vector<std::string> args = {"export", rec, dir / name};
        // Matroska holds the recorded JPEGs unless told otherwise, while .mp4 gives H.264 without
        // the option.
        if (std::string(name) == "out.mkv")
            args.push_back("--h264");
        const Result r = Tavro(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("skipped 5 bad slots"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("undecodable 1"), std::string::npos) << r.err;
        const Video v = ReadVideo(dir / name);
        EXPECT_EQ(v.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(v.width, 320);
        EXPECT_EQ(v.decoded, 4) << name;
        // The same times as the copied pictures get without --keep-gaps: encoding changes the
        // pictures, not the timing.
        EXPECT_EQ(v.ms, (std::vector<std::int64_t> {0, 1000, 5000, 6000})) << name;
        const std::vector<std::string> texts = {
            "2009/12/31 15:30:00", "2009/12/31 15:30:01", "2009/12/31 15:30:07", "2009/12/31 15:30:08"};
        EXPECT_EQ(v.texts, texts) << name;
        EXPECT_EQ(v.textMs, v.ms) << name;
    }
}

// A picture of another size is scaled to the first one's.
TEST(Export, H264ScalesToTheFirstSize)
{
    TempDir dir;
    Bytes file;
    Append(file, Slot(0, 0, Picture(0)));
    // Sits between two pictures of 320 by 240 and also has another shape, 5:4 and not 4:3. Three
    // decoded frames show that it was scaled and not dropped.
    Append(file, Slot(1, 1, recmaker::EncodePicture(160, 128, 1)));
    Append(file, Slot(2, 2, Picture(2)));
    recmaker::WriteFile(dir / "mixed.rec", file);
    const Result r = Tavro({"export", dir / "mixed.rec", dir / "out.mp4", "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    const Video v = ReadVideo(dir / "out.mp4");
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.decoded, 3);
}

// The record holds a date and time to the minute. It is written, compared with the bytes the core
// library makes, and read back through the tool.
TEST(Clock, WritesAndReadsTheRecord)
{
    TempDir dir;
    const core::ClockBytes record = core::ClockRecord({2024, 5, 6, 7, 8});
    const Bytes expected(record.begin(), record.end());
    ASSERT_EQ(Tavro({"clock", dir.path(), "--at", "2024-05-06T07:08"}).code, 0);
    EXPECT_EQ(ReadBytes(dir / "timesync.bin"), expected);
    const Result read = Tavro({"clock", "--read", dir / "timesync.bin"});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out, "2024-05-06 07:08\n");

    // An existing file keeps its length; only its start is the record.
    recmaker::WriteFile(dir / "timesync.bin", Bytes(20, 0xEE));
    ASSERT_EQ(Tavro({"clock", dir.path(), "--at", "2024-05-06T07:08"}).code, 0);
    Bytes longer = expected;
    // Fills the record up to 20 bytes with the old contents, so the expected file is the new
    // record followed by what was there before.
    longer.resize(20, 0xEE);
    EXPECT_EQ(ReadBytes(dir / "timesync.bin"), longer);
    // Without --at the local time now is written.
    EXPECT_EQ(Tavro({"clock", dir.path()}).code, 0);
}

// A refused clock command must leave the folder as it was, without a new file and without writing
// through a link.
TEST(Clock, Failures)
{
    TempDir dir;
    recmaker::WriteFile(dir / "target", {1, 2});
    fs::create_directory(dir / "card");
    fs::create_symlink(dir / "target", dir / "card/timesync.bin");
    ExpectFailure(Tavro({"clock", dir / "card", "--at", "2024-05-06T07:08"}), 2, "link");
    EXPECT_EQ(ReadBytes(dir / "target"), (Bytes {1, 2}));
    ExpectFailure(Tavro({"clock", dir / "missing"}), 2, "not a folder");
    // In turn: a day that February lacks even in a leap year, a space where the T belongs though
    // extract allows one, a year that is too early, and an hour past 23.
    for (const char* bad : {"2024-02-30T07:08", "2024-05-06 07:08", "1999-05-06T07:08", "2024-05-06T24:00"})
        ExpectFailure(Tavro({"clock", dir.path(), "--at", bad}), 2, "bad time");
    EXPECT_FALSE(fs::exists(dir / "timesync.bin"));
    ExpectFailure(Tavro({"clock", "--read", dir / "target"}), 2, "no clock record");
}

// Wrong usage and unusable paths fail alike: code 2, a single line on standard error and nothing
// on standard output, so a script never takes an error for a result.
TEST(Usage, FailuresExitTwoWithOneLine)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"info"},
        {"info", dir / "missing"},
        {"verify", dir.path()},
        {"extract", dir / "missing", dir / "out"},
        {"salvage", dir / "missing", dir / "out"},
        {"export", dir / "missing", dir / "out.mkv"},
        {"clock"},
        {"clock", dir.path(), "--read", dir / "x"},
        {"info", dir / "x", "--bogus"},
    };
    for (const auto& args : cases) {
        const Result r = Tavro(args);
        // The first case has no arguments at all, so args[0] may be read only after the check for
        // empty.
        EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    ExpectFailure(Tavro({"info", dir / "missing"}), 2, "No such file");
    ExpectFailure(Tavro({"verify", dir.path()}), 2, "is a folder");
}

TEST(Usage, VersionAndHelpOfEachCommand)
{
    const Result version = Tavro({"--version"});
    EXPECT_EQ(version.code, 0);
    // The first piece has to be a std::string, since two plain literals cannot be joined with +.
    EXPECT_EQ(version.out, std::string("tavro ") + TAVRO_VERSION + "\n");
    const Result help = Tavro({"help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, Tavro({"--help"}).out);
    for (const char* command : {"info", "verify", "extract", "export", "salvage", "clock", "events", "help"}) {
        const Result r = Tavro({"help", command});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: tavro ") + command), std::string::npos) << r.out;
        // The same page as COMMAND --help (whose "Excludes:" lists come in any order).
        const std::string page = Tavro({command, "--help"}).out;
        // The order of the lists may differ between the two pages, so only their lengths are
        // compared, and then the text up to the first blank line exactly.
        EXPECT_EQ(r.out.size(), page.size()) << command;
        EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")), page.substr(0, page.find("\n\n"))) << command;
    }
    ExpectFailure(Tavro({"help", "bogus"}), 2, "no command bogus");
}

// One frame, one slot, one picture: never "1 frames".
TEST(Words, OneOfAThingIsSingular)
{
    TempDir dir;
    const std::string one = dir / "one.rec", two = dir / "two.rec";
    recmaker::WriteFile(one, Slot(0, 0, Picture(0)));
    Bytes withEmpty = ReadBytes(one);
    // Adds one whole slot of zeroes, so the second recording has one frame and one bad slot, which
    // calls for the singular in the warning.
    withEmpty.resize(2 * recmaker::kSlotSize, 0);
    recmaker::WriteFile(two, withEmpty);
    struct Case {
        std::vector<std::string> args;
        std::string words;
    };
    // The cases run in order in one folder: the second extract finds the picture that the first
    // one wrote to p. The others each use an output of their own.
    const Case cases[] = {
        {{"verify", one}, "1 slot checked: frame 1\n"},
        {{"extract", one, dir / "p"}, "wrote 1 picture to "},
        {{"extract", one, dir / "p"}, "; 1 picture already there"},
        {{"extract", one, dir / "q", "--from", "+1:00:00"}, "its one frame is at 2009-12-31 15:30:00\n"},
        {{"export", one, dir / "v.mkv"}, ": 1 frame, 0:00:01.000"},
        {{"export", two, dir / "w.mkv"}, "tavro: warning: skipped 1 bad slot (empty 1)\n"},
        {{"salvage", one, dir / "s.rec"}, "found 1 slot, frames 0"},
        {{"salvage", two, dir / "t.rec"}, "wrote " + dir / "t.rec" + ": 1 slot, "},
    };
    // The character before the 1 must not be a digit, a point or a colon, so "11 slots" or a time
    // such as 0:00:01 before a word is no match, while "1 slots" is.
    const std::regex plural("(^|[^0-9.:])1 (frame|slot|picture|file|bad slot|unreadable slot)s\\b");
    for (const Case& c : cases) {
        const Result r = Tavro(c.args);
        // Both streams are searched together, as the warning about the bad slot goes to standard
        // error and the other words to standard output.
        EXPECT_NE((r.out + r.err).find(c.words), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(std::regex_search(r.out + r.err, plural)) << r.out << r.err;
    }
}

// Runs the real binary with its stderr on a terminal of its own; what the terminal showed.
std::string OnATerminal(const std::vector<std::string>& args)
{
    // openpty gives two ends: what the program writes to the terminal end is read here from the
    // master. If there is no terminal to be had, the text returned makes the caller's search fail.
    int master = -1, terminal = -1;
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        return "no terminal";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Standard output is thrown away, so whatever is read from the master was written to
        // standard error.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(terminal, STDERR_FILENO);
        // execv takes pointers to non-const characters but does not change them. Should it fail,
        // the child leaves by _exit, without running the test program's exit handlers a second
        // time.
        std::vector<char*> argv = {const_cast<char*>("tavro")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TAVRO_CLI_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(terminal);
    std::string shown;
    char buffer[4096];
    // Waits up to 30 s for each piece of output, not for the whole run. After the loop the child
    // is killed, which does nothing to one that has already ended and keeps waitpid from hanging
    // on one that is stuck.
    pollfd p {master, POLLIN, 0};
    // Ends with EIO once the program has closed its side.
    while (::poll(&p, 1, 30000) > 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return shown;
}

TEST(Binary, ShowsProgressOnATerminal)
{
    TempDir dir;
    const std::string rec = dir / "r.rec";
    recmaker::WriteSampleRecording(rec, 4, 20000);
    // A carriage return without a newline puts the bar back at the start of its line, so the
    // search includes it to see that the bar is redrawn in place.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"verify", rec}, "\rchecking  ["},
        {{"salvage", rec, dir / "s.rec"}, "\rsalvaging ["},
        {{"export", rec, dir / "v.mkv"}, "\rexporting ["},
    };
    for (const auto& [args, bar] : cases) {
        const std::string shown = OnATerminal(args);
        EXPECT_NE(shown.find(bar), std::string::npos) << args[0] << ": " << shown;
        // The bar has to reach its end, not merely appear.
        EXPECT_NE(shown.find("] 100%"), std::string::npos) << args[0] << ": " << shown;
    }
}

// The real binary, once: help lists the commands and options, and a failure's exit code.
TEST(Binary, HelpAndExitCode)
{
    // The shell splits args into words, so they must hold no spaces or special characters of their
    // own. The output is added to what out already holds.
    const auto run = [](const std::string& args, std::string& out) {
        FILE* pipe = ::popen((std::string(TAVRO_CLI_BINARY) + " " + args + " 2>/dev/null").c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        // pclose returns a wait status, not the exit code, which has to be taken out of it.
        return WEXITSTATUS(::pclose(pipe));
    };
    std::string help, extractHelp, none;
    EXPECT_EQ(run("--help", help), 0);
    for (const char* command : {"info", "verify", "extract", "export", "salvage", "clock"})
        EXPECT_NE(help.find(command), std::string::npos) << command;
    EXPECT_EQ(run("extract --help", extractHelp), 0);
    EXPECT_NE(extractHelp.find("--from"), std::string::npos);
    EXPECT_EQ(run("info /nonexistent/rec", none), 2);
}

}  // namespace
