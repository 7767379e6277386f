// Opening a recording with "Load File": the dialog, INDEX.CFG beside it, the
// totals, and what a cancel or a failure keeps.
#include "core/files.h"
#include "core/work_paths.h"
#include "platform/texts.h"
#include "recording/loader.h"
#include "recording/player_state.h"
#include "support.h"

#include <filesystem>
#include <functional>

namespace {

using core::FileHandle;
using core::kNoFile;
using core::Share;
using test::FrameSlot;

// An INDEX.CFG of `size` bytes (at most 64) holding `words` from word 0 on.
void WriteIndexBytes(const std::string& folder, const std::vector<std::uint32_t>& words, std::size_t size)
{
    // Each word is stored low byte first, whatever the host's byte order. The loop writes straight
    // into the 64 bytes, so `words` may hold at most 16 entries; words not given stay zero.
    recmaker::Bytes bytes(64, 0);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    // Cutting after the fill lets a file end inside a word: nine words at size 34 leave only bytes
    // 32 and 33 of word 8.
    bytes.resize(size);
    recmaker::WriteFile(folder + "/INDEX.CFG", bytes);
}

// INDEX.CFG has a fixed name and is looked up beside the recording, so recordings that need
// different indexes must lie in different folders.
class Opening : public test::FormTest {
protected:
    // `count` frames in DIR/folder/rec.bin; with an INDEX.CFG whose word 8 is
    // `lastFrame` unless that is empty.
    std::string RecordingIn(const std::string& folder, int count, std::optional<std::uint32_t> lastFrame = 9)
    {
        std::filesystem::create_directories(dir / folder);
        std::vector<recmaker::Bytes> frames;
        // The frame number equals the slot's position, while the pictures repeat every four
        // frames: frame 5 carries picture 1.
        for (int i = 0; i < count; ++i)
            frames.push_back(FrameSlot(i, static_cast<std::uint32_t>(i % 4)));
        const std::string path = WriteRecording(folder + "/rec.bin", frames);
        // Only nullopt leaves the folder without an index; a last frame of 0 is a value and is
        // written.
        if (lastFrame)
            recmaker::WriteIndex(dir / folder, *lastFrame);
        return path;
    }
};

TEST_F(Opening, ShowsLastFrameAndTotalAndFrameZero)
{
    struct Case {
        const char* folder;
        std::optional<std::uint32_t> lastFrame;
        const char* shown;
    };
    // The cases share one form, so each opening must also replace what the one before showed:
    // "----" has to displace the "9". 0xFFFFFFFE is shown as a signed number, hence "-2".
    for (const Case& c :
        {Case {"indexed", 9, "9"}, Case {"bare", std::nullopt, "----"}, Case {"negative", 0xFFFFFFFEu, "-2"}}) {
        SCOPED_TRACE(c.folder);
        const std::string path = RecordingIn(c.folder, 10, c.lastFrame);
        Open(path);
        EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
        EXPECT_EQ(State.RecordingPath, path);
        EXPECT_EQ(State.IndexPath, dir / c.folder + "/INDEX.CFG");
        EXPECT_EQ(form->Label4->Caption(), c.shown);
        EXPECT_EQ(form->Label5->Caption(), "10");
        EXPECT_EQ(Total(), 10u);
        // One step of the bar is two frames, so ten frames end it at 10 / 2 = 5.
        EXPECT_EQ(form->TrackBar1->Max(), 5);
        EXPECT_EQ(form->Label1->Caption(), "0");
        EXPECT_EQ(form->Label3->Caption(), "15:30:00");
        EXPECT_EQ(State.CurrentFrame, 0);
        EXPECT_EQ(State.ShownFrame, 0u);
    }
    // Boxes add up over the three openings, so this also shows that a missing index raises none.
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(Opening, AShortIndexReplacesOnlyTheBytesItHolds)
{
    const std::string a = RecordingIn("a", 3, std::nullopt);
    // Word 8 with all bits set and the 77 in word 9 are marks that the shorter files below must
    // leave standing where they do not reach.
    WriteIndexBytes(dir / "a", {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 77}, 64);
    Open(a);
    ASSERT_EQ(form->Label4->Caption(), "-1");

    // 34 bytes: word 8's low half only.
    const std::string b = RecordingIn("b", 4, std::nullopt);
    WriteIndexBytes(dir / "b", {1, 2, 3, 4, 5, 6, 7, 8, 7}, 34);
    Open(b);
    // Bytes 32 and 33 turn 0xFFFFFFFF into 0xFFFF0007, which is -65529 as a signed number.
    EXPECT_EQ(form->Label4->Caption(), QString::number(std::int32_t(0xFFFF0007u)));
    EXPECT_EQ(State.Index.Word(0), 1u);
    // Word 9 lies wholly beyond the 34 bytes, so its value is still the first file's.
    EXPECT_EQ(State.Index.Word(9), 77u);
    EXPECT_EQ(Total(), 4u) << "word 10 always holds the total";

    const std::string c = RecordingIn("c", 2, std::nullopt);
    // An empty index is not a missing one: it opens and supplies no bytes, so the label repeats
    // the old word 8 and does not turn to "----".
    WriteIndexBytes(dir / "c", {}, 0);
    Open(c);
    EXPECT_EQ(form->Label4->Caption(), QString::number(std::int32_t(0xFFFF0007u)));
    EXPECT_EQ(form->Label5->Caption(), "2");
}

TEST_F(Opening, TheSeekBarEndsAtHalfTheTotalAndOnlyFrame0IsSought)
{
    Open(RecordingIn("long", 10));
    // Position 4 lies beyond the 7 / 2 = 3 at which the next recording ends the bar, so the new
    // range has to push it down.
    form->TrackBar1->SetPosition(4);
    ASSERT_EQ(form->Label1->Caption(), "8");

    // The bar moved down by the new range seeks nothing: only frame 0's move does.
    std::vector<std::pair<int, std::uint64_t>> seeks;
    // The form's own handler is kept and runs first, so each pair holds the position and the frame
    // shown after that seek.
    const platform::Event seek = form->TrackBar1->OnChange;
    form->TrackBar1->OnChange = [&] {
        seek();
        seeks.emplace_back(form->TrackBar1->Position(), State.ShownFrame);
    };
    Open(RecordingIn("seven", 7));
    EXPECT_EQ(form->Label5->Caption(), "7");
    EXPECT_EQ(form->TrackBar1->Max(), 3);
    // A seek made by the push from 4 to 3 would put a pair with position 3 in front of this one.
    EXPECT_EQ((std::vector<std::pair<int, std::uint64_t>> {{0, 0}}), seeks);
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    EXPECT_EQ(form->Label1->Caption(), "0");
}

TEST_F(Opening, TheSameRecordingOpensTwiceInARow)
{
    const std::string path = RecordingIn("card", 10);
    Open(path);
    Step();
    // The first opening still holds INDEX.CFG unshared, so it must be let go before the second one
    // asks for it.
    Open(path);
    EXPECT_TRUE(seams.boxes.empty());
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_EQ(form->Label4->Caption(), "9") << "the index, opened unshared again";
    EXPECT_EQ(form->Label1->Caption(), "0");
    Step();
    EXPECT_EQ(form->Label1->Caption(), "1");
}

TEST_F(Opening, ACancelKeepsWhatWasThere)
{
    Open(RecordingIn("card", 10));
    Step();
    Step();
    // With no next file the dialog returns nothing, which is what a cancel gives.
    seams.nextFile.reset();
    form->BitBtn1Click();
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_EQ(form->Label1->Caption(), "2");
    EXPECT_EQ(form->Label5->Caption(), "10");
    Step();
    EXPECT_EQ(form->Label1->Caption(), "3") << "still playable";

    // After a failed open, a cancel keeps the error.
    const std::string held = RecordingIn("held", 4);
    const FileHandle holder = core::FileOpenRead(held, Share::None);
    Open(held);
    // The holder goes before the cancel, so the error seen afterwards is the kept state and not a
    // fresh failure to open.
    core::FileClose(holder);
    ASSERT_EQ(State.LoadState, LoadStateValue::FileError);
    seams.nextFile.reset();
    form->BitBtn1Click();
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
}

TEST_F(Opening, ARecordingHeldElsewhereGivesFileErrorAndKeepsTheLabels)
{
    Open(RecordingIn("card", 10));
    // Its 4 frames and last frame 3 differ from the 10 and 9 on show, so a label touched by the
    // failed opening would be noticed.
    const std::string held = RecordingIn("held", 4, 3);
    const FileHandle holder = core::FileOpenRead(held, Share::None);
    // Without this handle the opening would succeed and the case would test nothing.
    ASSERT_NE(holder, kNoFile);
    Open(held);
    core::FileClose(holder);

    test::ExpectOneBox(seams, Tr(Text::FileError), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
    EXPECT_EQ(form->Label4->Caption(), "9");
    EXPECT_EQ(form->Label5->Caption(), "10");
    EXPECT_EQ(form->TrackBar1->Max(), 5);
    EXPECT_EQ(form->Label1->Caption(), "0");
}

TEST_F(Opening, SizeComesFromTheEndOfTheFile)
{
    // Shorter than one slot: Total 0, yet frame 0 is still read and shown.
    const recmaker::Bytes slot = FrameSlot(0, 3);
    const recmaker::Bytes& picture = test::Picture(3);
    const std::string shortPath = dir / "short.bin";
    // The slot is cut right after its picture, without the padding. The length divided by the slot
    // size is then 0, though all the bytes needed to draw the frame are there.
    recmaker::WriteFile(shortPath, recmaker::Bytes(slot.begin(), slot.begin() + kHeaderAreaSize + picture.size()));
    Open(shortPath);
    EXPECT_EQ(form->Label5->Caption(), "0");
    EXPECT_EQ(form->TrackBar1->Max(), 0);
    EXPECT_EQ(form->Label1->Caption(), "0");
    EXPECT_EQ(form->Image1->Canvas(), PlainDecode(picture));

    // 4 GiB or more counts as 65535 slots.
    const std::string huge = RecordingIn("huge", 1);
    // 2^32 is the first size that no longer fits in 32 bits. Growing the file adds zeros without
    // writing them, so a file system with sparse files needs little room for it.
    std::filesystem::resize_file(huge, std::uint64_t {1} << 32);
    Open(huge);
    EXPECT_EQ(form->Label5->Caption(), "65535");
    // 65535 is odd, and the halving drops the remainder.
    EXPECT_EQ(form->TrackBar1->Max(), 32767);
    EXPECT_EQ(form->Label1->Caption(), "0");
}

TEST_F(Opening, ARunningClipEndsWithoutTheNewFrameZero)
{
    Open(RecordingIn("first", 4));
    const std::string clip = dir / "clip.tag";
    // The clip is set up by hand, so its file is empty; a size of 0 at the end means that the
    // opening wrote no frame into it.
    State.ClipHandle = core::FileCreate(clip);
    ASSERT_NE(State.ClipHandle, kNoFile);
    State.ClipRecording = 1;
    // The caption is set as well, so that finding Record below means the opening changed it back.
    form->BitBtn7->SetCaption(Tr(Text::Stop));

    Open(RecordingIn("second", 6));
    EXPECT_EQ(State.ClipRecording, 0);
    EXPECT_EQ(State.ClipHandle, kNoFile);
    EXPECT_EQ(test::FileSize(clip), 0u);
    EXPECT_EQ(form->BitBtn7->Caption(), Tr(Text::Record));
    EXPECT_EQ(form->Label5->Caption(), "6");
    EXPECT_EQ(form->Label1->Caption(), "0");
}

TEST_F(Opening, TheIndexIsReleasedBeforeTheDialogEvenOnCancel)
{
    Open(RecordingIn("card", 10));
    const std::string index = dir / "card/INDEX.CFG";
    ASSERT_EQ(core::FileOpenRead(index, Share::None), kNoFile) << "held while loaded";

    bool freeDuringDialog = false;
    // The probe runs inside the dialog call, because a check made afterwards could not tell a
    // release before the dialog from one after it.
    platform::SetOpenDialogHandler([&](QWidget*, const QString&) -> std::optional<QString> {
        const FileHandle h = core::FileOpenRead(index, Share::None);
        freeDuringDialog = h != kNoFile;
        // Left open, this unshared handle would make the later open of the index fail.
        core::FileClose(h);
        return std::nullopt;
    });
    form->BitBtn1Click();
    EXPECT_TRUE(freeDuringDialog);
    EXPECT_EQ(State.IndexHandle, kNoFile);
    const FileHandle after = core::FileOpenRead(index, Share::None);
    EXPECT_NE(after, kNoFile);
    core::FileClose(after);
    // The cancel gives up the index handle but not the recording, which stays loaded.
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
}

TEST_F(Opening, TheOpeningsOwnSeekShowsNoBoxAndPutsNothingInAClip)
{
    // In each case the seek bar stands beyond the new recording's range, so
    // the new range moves it while the state before is still in force.
    const std::string longer = RecordingIn("long", 10);
    const std::string shorter = RecordingIn("short", 7);
    // The lambdas capture by reference, so `form` in them is the form made anew for each round,
    // not the one that stood when the list was built.
    const std::vector<std::pair<const char*, std::function<void()>>> before = {
        {"nothing loaded", [&] { form->TrackBar1->SetPosition(4); }},
        {"after a failed open",
            [&] {
                Open(longer);
                form->TrackBar1->SetPosition(4);
                // The failed opening leaves the bar at 4, now with an error as the state.
                Open(dir / "missing.rec");
            }},
        {"a clip recording",
            [&] {
                Open(longer);
                form->TrackBar1->SetPosition(4);
                Record();
                Step();  // frame 9 goes into the clip
            }},
    };
    for (const auto& [name, arrange] : before) {
        SCOPED_TRACE(name);
        // The player state outlives the form, so both are renewed, or one round's recording would
        // still be loaded in the next.
        ResetPlayerState();
        form = std::make_unique<TForm1>();
        arrange();
        ASSERT_EQ(form->TrackBar1->Position(), 4);
        // The failed opening in the second case shows a box of its own, which must not count
        // against the opening under test.
        seams.boxes.clear();
        Open(shorter);
        EXPECT_EQ(BoxTexts(), std::vector<QString> {});
        EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
        EXPECT_EQ(form->Label1->Caption(), "0");
        EXPECT_EQ(form->TrackBar1->Position(), 0);
    }
    // Had the opening's moves been recorded, the clip would also hold frame 6 from bar position 3,
    // or the new frame 0.
    EXPECT_EQ(test::SlotFrameNumbers(Paths().ClipPath), std::vector<int> {9}) << "only the first recording's frames";
}

}  // namespace
