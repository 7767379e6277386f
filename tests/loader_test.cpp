/*
 * Loads single frames from recordings written for each test and checks what reaches the window,
 * the shared State, the scratch picture file and a clip being recorded. A test opens a recording,
 * which already shows frame 0, then calls Load with a slot number and compares the result with the
 * labels, canvas and track bar. Expected canvases are decoded from the same generated picture that
 * went into the slot. State carries over from one load to the next, so the order of loads is part
 * of each case: a load that fails is judged by what it leaves of the one before.
 */
#include "core/files.h"
#include "core/work_paths.h"
#include "platform/texts.h"
#include "recording/loader.h"
#include "recording/player_state.h"
#include "support.h"

#include <algorithm>

#include <QPainter>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using test::FrameSlot;

class Loader : public test::FormTest {
protected:
    // Frame i shows the picture of seed 10 + i.
    void OpenFrames(int count) { FormTest::OpenFrames(count, 10); }
};

TEST_F(Loader, ShowsTheFrameItsTextsAndTheTrackBar)
{
    OpenFrames(6);
    EXPECT_EQ(Load(5), LoadFrameResult::Shown);
    EXPECT_EQ(Labels(), "5 2009/12/31 15:30:05");
    EXPECT_EQ(State.CaptureBaseName, "091231_153005_");
    EXPECT_EQ(State.ShownFrame, 5u);
    // One position of the bar stands for two frames, so frame 5 sits at 5 / 2, rounded down to 2,
    // and the selection ends there too.
    EXPECT_EQ(form->TrackBar1->Position(), 2);
    EXPECT_EQ(form->TrackBar1->SelEnd(), 2);
    EXPECT_EQ(form->Image1->Canvas(), PlainDecode(test::Picture(15)));
    EXPECT_EQ(test::ReadBytes(Paths().TempJpegPath), test::Picture(15)) << "tmp.jpg holds exactly the picture";
    EXPECT_TRUE(State.ShownPictureKept);
    EXPECT_TRUE(std::ranges::equal(ShownPicture(), test::Picture(15))) << "captures save exactly the picture";
}

TEST_F(Loader, StretchesAPictureOfAnotherSizeOverTheCanvas)
{
    path = WriteRecording("small.bin", {FrameSlot(0, 7, 320, 200)});
    Open(path);
    const QImage expected = PlainDecode(test::Picture(7, 320, 200));
    QImage stretched(640, 480, QImage::Format_RGB32);
    // The picture fills the whole canvas and doesn't keep its proportions: 320 by 200 becomes 640
    // by 480. The expected image is drawn with QPainter's default hints, so a smoother scaling in
    // the loader would fail the comparison.
    QPainter(&stretched).drawImage(QRect(0, 0, 640, 480), expected);
    EXPECT_EQ(form->Image1->Canvas(), stretched);
}

TEST_F(Loader, OutsideTheRecordingChangesNothing)
{
    OpenFrames(3);
    ASSERT_EQ(Load(2), LoadFrameResult::Shown);
    const QString labels = Labels();
    const QImage canvas = form->Image1->Canvas();

    // With 3 slots, 4 is beyond the end and touches nothing, while 3, equal to Total, is still
    // tried below and turns the date and time into dashes.
    EXPECT_EQ(Load(Total() + 1), LoadFrameResult::BeyondEnd);
    EXPECT_EQ(Labels(), labels);
    EXPECT_EQ(form->TrackBar1->Position(), 1);

    // n == Total reads nothing new: the buffer still starts with FF D8.
    EXPECT_EQ(Load(Total()), LoadFrameResult::NotAFrame);
    // The number stays at 2, the last frame shown, because no header was read to replace it.
    EXPECT_EQ(Labels(), "2 ----/--/-- --:--:--");
    EXPECT_EQ(form->Image1->Canvas(), canvas);
    EXPECT_EQ(State.ShownFrame, 2u);
}

TEST_F(Loader, DoesNothingWhenNotLoadedInErrorOrCapturing)
{
    const QImage startup = form->Image1->Canvas();
    EXPECT_EQ(Load(0), LoadFrameResult::Unreadable);
    EXPECT_EQ(form->Image1->Canvas(), startup);
    EXPECT_EQ(form->Label1->Caption(), "-------");

    OpenFrames(4);
    const QString labels = Labels();
    // While a capture is busy Load reports Shown but leaves labels and bar alone, so the result by
    // itself doesn't prove that the frame was drawn.
    State.CaptureBusy = 1;
    EXPECT_EQ(Load(3), LoadFrameResult::Shown);
    EXPECT_EQ(Labels(), labels);
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    State.CaptureBusy = 0;

    State.LoadState = LoadStateValue::FileError;
    EXPECT_EQ(Load(3), LoadFrameResult::Unreadable);
    EXPECT_EQ(Labels(), labels);
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(Loader, AFailedReadReopensTheRecordingAndTheNextLoadWorks)
{
    OpenFrames(4);
    BreakRecordingHandle();
    // The failed load reopens the recording but doesn't try the frame again: the caller gets
    // Unreadable once and has to ask a second time.
    EXPECT_EQ(Load(3), LoadFrameResult::Unreadable);
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_TRUE(seams.boxes.empty());
    EXPECT_EQ(Load(3), LoadFrameResult::Shown);
    EXPECT_EQ(form->Label1->Caption(), "3");
}

TEST_F(Loader, AFailedReopenShowsFileErrorAndEntersTheErrorState)
{
    OpenFrames(4);
    BreakRecordingHandle();
    // With the name gone the reopening fails as well, which is what leads to the box and the error
    // state.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(Load(3), LoadFrameResult::Unreadable);
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
    test::ExpectOneBox(seams, Tr(Text::FileError), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
    EXPECT_EQ(Load(2), LoadFrameResult::Unreadable);
    // In the error state a load returns at once, so stepping on doesn't pile up boxes.
    EXPECT_EQ(seams.boxes.size(), 1u);
}

TEST_F(Loader, APictureCutShortIsDrawnAndOneWithoutItsMarkerKeepsTheOldOne)
{
    const recmaker::Bytes& whole = test::Picture(21);
    recmaker::SlotFields cut;
    cut.frameNumber = 1;
    // The header gives the shortened length, so header and data agree and only the JPEG decoder
    // meets the missing half.
    cut.pictureLength = static_cast<std::uint32_t>(whole.size() / 2);
    recmaker::SlotFields noSoi;
    noSoi.frameNumber = 2;
    const auto noMarker = recmaker::WithoutStartOfImage(test::Picture(22));
    path = WriteRecording("odd.bin",
        {FrameSlot(0, 20), recmaker::MakeSlot(cut, recmaker::CutShort(whole, whole.size() / 2)),
            recmaker::MakeSlot(noSoi, noMarker)});
    Open(path);
    EXPECT_EQ(Load(1), LoadFrameResult::Shown);
    const QImage partial = form->Image1->Canvas();
    EXPECT_NE(partial, PlainDecode(test::Picture(20)));

    EXPECT_EQ(Load(2), LoadFrameResult::NotAFrame);
    EXPECT_EQ(form->Image1->Canvas(), partial);
    // The slot's header is good, so labels and ShownFrame move on to frame 2 while the canvas
    // still holds frame 1.
    EXPECT_EQ(Labels(), "2 2009/12/31 15:30:05");
    EXPECT_EQ(State.ShownFrame, 2u);
    EXPECT_FALSE(State.ShownPictureKept) << "the picture on screen is not this frame's";
}

TEST_F(Loader, AnUnwritableScratchFileStillDrawsTheFrameReadAndKeepsItsPicture)
{
    OpenFrames(3);
    std::filesystem::remove(Paths().TempJpegPath);
    // A directory at the name makes creating the file fail even for root, which taking away write
    // permission would not. The file left by showing frame 0 has to go first.
    std::filesystem::create_directory(Paths().TempJpegPath);
    EXPECT_EQ(Load(2), LoadFrameResult::Shown);
    EXPECT_EQ(form->Image1->Canvas(), PlainDecode(test::Picture(12)));
    EXPECT_TRUE(State.ShownPictureKept);
    EXPECT_TRUE(std::ranges::equal(ShownPicture(), test::Picture(12)));
}

TEST_F(Loader, AClipGrowsByOneWholeSlotPerFrameRead)
{
    OpenFrames(4);
    const std::string clip = dir / "clip.tag";
    EXPECT_EQ(Load(1), LoadFrameResult::Shown);  // no clip: nothing written anywhere
    // Sets the handle and the flag directly, without the record button. From here until
    // StopClipRecording each frame read is appended.
    State.ClipHandle = core::FileCreate(clip);
    State.ClipRecording = 1;
    Load(3);
    Load(Total());  // not a frame: adds nothing
    Load(2);
    StopClipRecording(form->View());
    // Comes after the stop, so it must add nothing; a third slot in the clip would show here.
    Load(1);
    EXPECT_EQ(State.ClipHandle, core::kNoFile);
    EXPECT_EQ(form->BitBtn7->Caption(), Tr(Text::Record));

    const recmaker::Bytes bytes = test::ReadBytes(clip);
    const recmaker::Bytes source = test::ReadBytes(path);
    ASSERT_EQ(bytes.size(), 2 * kSlotSize);
    for (int i = 0; i < 2; ++i) {
        // The clip follows the order of loading, not the frame numbers: 3 first, then 2.
        const std::size_t frame = i == 0 ? 3 : 2;
        const auto* slot = bytes.data() + i * kSlotSize;
        const auto* original = source.data() + frame * kSlotSize;
        EXPECT_EQ(std::memcmp(slot, original, kHeaderAreaSize), 0) << "header area as read";
        const auto& picture = test::Picture(static_cast<std::uint32_t>(10 + frame));
        // Compares the picture's own bytes only; what follows them in the slot is left open.
        EXPECT_EQ(std::memcmp(slot + kHeaderAreaSize, picture.data(), picture.size()), 0);
    }
}

TEST_F(Loader, ALastSlotCutInsideItsPictureShowsAndPassesOnOnlyTheBytesRead)
{
    // The card was pulled out while frame 2 was written: its header is whole,
    // its picture stops after 7974 bytes, and nothing follows.
    const recmaker::Bytes& whole = test::Picture(12);
    const recmaker::Bytes cut(whole.begin(), whole.begin() + 7974);
    recmaker::Bytes bytes = FrameSlot(0, 10);
    const recmaker::Bytes one = FrameSlot(1, 11);
    bytes.insert(bytes.end(), one.begin(), one.end());
    const recmaker::Bytes last = FrameSlot(2, 12);
    bytes.insert(bytes.end(), last.begin(), last.begin() + kHeaderAreaSize + cut.size());
    path = dir / "pulled.bin";
    recmaker::WriteFile(path, bytes);
    Open(path);
    // Only whole slots count, so the cut one lies at Total. Unlike an index with nothing behind
    // it, it still loads, because its header and part of its picture can be read.
    ASSERT_EQ(Total(), 2u);
    const std::string clip = dir / "clip.tag";
    State.ClipHandle = core::FileCreate(clip);
    State.ClipRecording = 1;
    EXPECT_EQ(Load(1), LoadFrameResult::Shown);  // the buffer now holds frame 1's picture

    EXPECT_EQ(Load(2), LoadFrameResult::Shown);
    EXPECT_EQ(Labels(), "2 2009/12/31 15:30:02");
    EXPECT_EQ(form->Image1->Canvas(), PlainDecode(cut)) << "frame 1's bytes were drawn after the cut";
    EXPECT_EQ(test::ReadBytes(Paths().TempJpegPath), cut);
    EXPECT_TRUE(std::ranges::equal(ShownPicture(), cut));
    const recmaker::Bytes clipped = test::ReadBytes(clip);
    // The cut frame also takes a full slot in the clip, so that whatever is appended later starts
    // on a slot boundary.
    ASSERT_EQ(clipped.size(), 2 * kSlotSize);
    // Skips the clip's first slot, frame 1, and the header area of the second.
    const auto data = clipped.begin() + kSlotSize + kHeaderAreaSize;
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), data));
    EXPECT_TRUE(std::all_of(data + static_cast<std::ptrdiff_t>(cut.size()), clipped.end(), [](auto b) {
        return b == 0;
    })) << "the clip slot must hold zeros after the bytes read";
}

}  // namespace
