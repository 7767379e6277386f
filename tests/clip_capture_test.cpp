/*
 * Drives the form's buttons and frame field to check what clip recording and picture capture leave
 * on disk, in State and in message boxes. The Record button toggles: while it is on, frames shown
 * by stepping, jumping or playing are appended to one clip, until a second press, the end of play
 * or a failed write stops it. A capture saves the picture on screen under the frame's stem and the
 * lowest free number.
 */
#include "core/files.h"
#include "core/work_paths.h"
#include "platform/desktop.h"
#include "platform/texts.h"
#include "recording/player_state.h"
#include "support.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <fcntl.h>

#include <filesystem>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

using test::FrameSlot;

class ClipAndCapture : public test::ScriptedWaits {
protected:
    // Frame 1's stem: 2009/12/31 15:30:01.
    std::string Captured(int n) const { return Paths().CaptureDir + "091231_153001_" + std::to_string(n) + ".jpg"; }
};

TEST_F(ClipAndCapture, RecordThenStopLeavesAnEmptyClip)
{
    OpenFrames(3);
    // An earlier clip with content, so that size 0 after the start proves the old bytes were
    // dropped.
    recmaker::WriteFile(Paths().ClipPath, recmaker::Bytes(65536, 1));
    Record();
    EXPECT_TRUE(Recording());
    EXPECT_EQ(test::FileSize(Paths().ClipPath), 0u) << "the earlier clip is gone once the button says Stop";
    Record();
    EXPECT_FALSE(Recording());
    EXPECT_EQ(test::FileSize(Paths().ClipPath), 0u);
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(ClipAndCapture, TheClipHoldsTheFramesShownInOrder)
{
    OpenFrames(12);
    Record();
    for (int i = 0; i < 3; ++i)
        Step();
    form->MaskEdit1->SetText("0000009");  // odd: 8, then 9
    Record();
    Step();  // after Stop: nothing more
    // Frame 0 was on screen before recording began, so the clip starts at 1. The step after Stop
    // reaches frame 10, which must be missing.
    EXPECT_EQ(ClipFrames(), (std::vector<int> {1, 2, 3, 8, 9}));
    // A clip opens like any recording.
    Open(Paths().ClipPath);
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_EQ(Total(), 5u);
}

TEST_F(ClipAndCapture, PlayingToTheEndRecordsEachFrameReadAndEndsTheClip)
{
    OpenFrames(4);
    Record();
    Play();
    EXPECT_EQ(ClipFrames(), (std::vector<int> {1, 2, 3}));
    EXPECT_FALSE(Recording());
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PlayFinished)});
}

TEST_F(ClipAndCapture, InTheErrorStateTheButtonStopsAndSaysFileError)
{
    OpenFrames(3);
    Record();
    // Set by hand while the clip is still open: the press must stop the clip as well as report the
    // error.
    State.LoadState = LoadStateValue::FileError;
    Record();
    EXPECT_FALSE(Recording());
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::FileError)});
    State.LoadState = LoadStateValue::NotLoaded;
    Record();
    EXPECT_EQ(BoxTexts().back(), Tr(Text::PleaseLoadFile));
}

TEST_F(ClipAndCapture, TheClipBeingRecordedCannotBeOpenedOrReplaced)
{
    OpenFrames(3);
    Record();
    Step();
    // A failed open returns from OpenChosenRecordingFile before it gets to StopClipRecording, so
    // the recording goes on and the clip keeps frame 1.
    Open(Paths().ClipPath);
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::FileError)});
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);
    EXPECT_TRUE(Recording());
    EXPECT_EQ(ClipFrames(), std::vector<int> {1});
}

TEST_F(ClipAndCapture, AClipThatCannotBeCreatedIsSaidAndRecordingStaysOff)
{
    OpenFrames(3);
    fs::remove_all(Paths().CaptureDir);
    Record();
    EXPECT_FALSE(Recording());
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::ClipNotCreated)});
    Step();
    EXPECT_FALSE(fs::exists(Paths().ClipPath));
}

TEST_F(ClipAndCapture, AFailingAppendCutsTheClipBackAndStopsOnce)
{
    OpenFrames(6);
    // 150 KiB holds two slots and tears the third.
    const bool mounted = ::mount("tmpfs", Paths().CaptureDir.c_str(), "tmpfs", 0, "size=150k") == 0;
    if (!mounted)
        GTEST_SKIP() << "needs a tmpfs mount (root)";
    // Pressed only after the mount, so that the clip is created on the small file system and not
    // in the folder underneath.
    Record();
    for (int i = 0; i < 5; ++i)
        Step();
    EXPECT_FALSE(Recording());
    // Frames 1 and 2 fit. The third write fails and its partial slot is cut off, and frames 4 and
    // 5 must neither be appended nor raise a second box.
    EXPECT_EQ(ClipFrames(), (std::vector<int> {1, 2}));
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::ClipWriteFailed)});
    EXPECT_EQ(form->Label1->Caption(), "5") << "playing goes on";
    ::umount2(Paths().CaptureDir.c_str(), MNT_DETACH);
}

TEST_F(ClipAndCapture, AnAppendToAFullDeviceStopsTheClip)
{
    OpenFrames(3);
    Record();
    // The real clip is closed first, as overwriting its handle would leak it. Opening /dev/full
    // succeeds but writing to it fails with ENOSPC, so the failure comes at the append.
    core::FileClose(State.ClipHandle);
    // The file layer opens regular files only; the device stands in for a full card.
    State.ClipHandle = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_NE(State.ClipHandle, core::kNoFile);
    Step();
    Step();
    EXPECT_FALSE(Recording());
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::ClipWriteFailed)});
}

TEST_F(ClipAndCapture, CapturesCopyTheShownPictureUnderTheLowestFreeNumber)
{
    OpenFrames(3);
    Step();
    Capture();
    Capture();
    // The notice comes once a run.
    test::ExpectOneBox(seams, Tr(Text::PictureSaveTo) + QString::fromStdString(Paths().CaptureDir),
        Tr(Text::TavroPlayer), platform::BoxIcon::None, form.get());
    for (int n : {1, 2})
        EXPECT_EQ(test::ReadBytes(Captured(n)), test::Picture(1)) << n;
    // With 1 and 2 taken and 1 deleted, the next capture must fill the gap instead of going on to
    // 3.
    fs::remove(Captured(1));
    Capture();
    EXPECT_TRUE(fs::exists(Captured(1)));
    EXPECT_FALSE(fs::exists(Captured(3)));
    EXPECT_EQ(State.CaptureBusy, 0);
}

TEST_F(ClipAndCapture, AnotherPlayerInTheSameFolderDoesNotChangeWhatIsSaved)
{
    OpenFrames(105);
    form->MaskEdit1->SetText("0000104");
    ASSERT_EQ(form->Label1->Caption(), "104");
    // The second player, a process of its own in the same folder, shows frame
    // 0 of another recording and so rewrites tmp.jpg.
    const std::string other = WriteRecording("other.bin", Frames(1, 5));
    QProcess second;
    second.setWorkingDirectory(QString::fromStdString(dir.path()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(TAVRO_PLAYER), {QString::fromStdString(other)});
    ASSERT_TRUE(second.waitForStarted());
    const QDeadlineTimer deadline(30000);
    // waitForFinished(20) is both the pause between polls and the check that the process still
    // runs. The deadline also ends the loop, so the picture is compared once more below.
    while (test::ReadBytes(Paths().TempJpegPath) != test::Picture(5) && !deadline.hasExpired())
        ASSERT_FALSE(second.waitForFinished(20)) << "the second player ended early";
    second.kill();
    second.waitForFinished();
    ASSERT_EQ(test::ReadBytes(Paths().TempJpegPath), test::Picture(5)) << "the second player never showed its frame";

    // The temporary file now holds Picture(5), so a capture copied from it would save the other
    // player's picture; this player's kept copy has to be used.
    Capture();
    EXPECT_EQ(test::ReadBytes(Paths().CaptureDir + State.CaptureBaseName + "1.jpg"), test::Picture(0));
}

TEST_F(ClipAndCapture, TheLastFreeNumberIs999AndThenNothingIsSaved)
{
    OpenFrames(3);
    Step();
    // Takes 1 to 998, which leaves 999 for the first capture and nothing for the second.
    for (int n = 1; n <= 998; ++n)
        recmaker::WriteFile(Captured(n), {1});
    Capture();
    EXPECT_EQ(test::ReadBytes(Captured(999)), test::Picture(1));
    Capture();
    EXPECT_EQ(BoxTexts().back(), Tr(Text::PictureNotSaved));
    EXPECT_EQ(seams.boxes.back().icon, platform::BoxIcon::Error);
    EXPECT_EQ(test::ReadBytes(Captured(1)), recmaker::Bytes {1}) << "never overwritten";
}

TEST_F(ClipAndCapture, NothingSavedIsSaidAndNoNoticeClaimsOtherwise)
{
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a file in place of the folder",
            [&] {
                fs::remove_all(Paths().CaptureDir);
                // CaptureDir ends in a slash, which is dropped here to name a plain file where the
                // folder was.
                recmaker::WriteFile(Paths().CaptureDir.substr(0, Paths().CaptureDir.size() - 1), {1});
            }},
        {"the picture on screen is not the frame's", [&] { form->MaskEdit1->SetText("0000002"); }},
    };
    OpenFrames(4);
    // Frame 2's picture won't decode: the screen keeps frame 1's under frame 2's name.
    recmaker::SlotFields broken;
    broken.frameNumber = 2;
    recmaker::WriteRecording(dir / "broken.bin",
        {FrameSlot(0, 0), FrameSlot(1, 1), recmaker::MakeSlot(broken, recmaker::Bytes(6000, 0x33))});
    Open(dir / "broken.bin");
    EXPECT_TRUE(State.CaptureBaseName.size() > 0);
    for (const auto& [name, arrange] : cases) {
        seams.boxes.clear();
        arrange();
        Capture();
        EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PictureNotSaved)}) << name;
    }
    EXPECT_EQ(State.CaptureNoticeShown, 0);
}

TEST_F(ClipAndCapture, BeforeAnyFrameTheStemIsEmptyAndNothingIsSaved)
{
    EXPECT_EQ(State.CaptureBaseName, "");
    // A slot of zeros has no header that passes the checks, so no stem is set and a capture has no
    // name to save under.
    recmaker::WriteRecording(dir / "empty.bin", {recmaker::Bytes(65536, 0)});
    Open(dir / "empty.bin");
    Capture();
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PictureNotSaved)});
    EXPECT_TRUE(fs::is_empty(Paths().CaptureDir));
}

TEST_F(ClipAndCapture, TheFolderButtonHandsTheFileManagerAFileUrl)
{
    std::vector<std::string> urls;
    platform::SetOpenFolderHandler([&](const std::string& url) { urls.push_back(url); });
    form->BitBtn6->click();
    OpenFrames(3);
    // Clicked again from inside Play: the button has to work during playing as well as with
    // nothing loaded.
    during[0] = [&] { form->BitBtn6->click(); };
    Play();
    // The handler holds a reference to the local urls, so it is removed before the ASSERT, which
    // may leave the test early.
    platform::SetOpenFolderHandler({});
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(QString::fromStdString(Paths().CaptureDir)).toString().toStdString());
    EXPECT_EQ(urls[0].rfind("file:///", 0), 0u);
    test::ExpectOneBox(
        seams, Tr(Text::PlayFinished), Tr(Text::TavroPlayer), platform::BoxIcon::Information, form.get());

    // Started in a folder whose name is Latin-1, not UTF-8: the URL keeps its bytes.
    InitWorkPaths(dir / "caf\xe9");
    platform::SetOpenFolderHandler([&](const std::string& url) { urls.push_back(url); });
    form->BitBtn6->click();
    platform::SetOpenFolderHandler({});
    ASSERT_EQ(urls.size(), 3u);
    // The byte E9 must travel as %E9. Taken as Latin-1 text and encoded as UTF-8 it would become
    // %C3%A9, which names another folder.
    EXPECT_EQ(QByteArray::fromPercentEncoding(QUrl(QString::fromStdString(urls[2])).path(QUrl::FullyEncoded).toLatin1())
                  .toStdString(),
        dir / "caf\xe9/capture/");
}

}  // namespace
