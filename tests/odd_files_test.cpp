// What users and other tools leave at the names the player reads and writes:
// links, named pipes, a lower-case index file. Nothing the user has may be
// overwritten, and no open may hang the window.
#include "core/work_paths.h"
#include "platform/texts.h"
#include "recording/player_state.h"
#include "support.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using recmaker::Bytes;

// An open that blocks on a pipe would hang the test run: the alarm ends the
// process instead, which fails the test.
class Watchdog {
public:
    // Thirty seconds cover a whole test, as the fixture holds one watchdog. Nothing here handles
    // SIGALRM, whose default action ends the process.
    Watchdog() { ::alarm(30); }
    // Cancels the pending alarm; otherwise it could go off in a later test.
    ~Watchdog() { ::alarm(0); }
};

class OddFiles : public test::FormTest {
protected:
    // Runs after the members are initialized, so `document` already has its path.
    OddFiles() { recmaker::WriteFile(document, DocumentBytes()); }
    static Bytes DocumentBytes() { return Bytes(200000, 0x5A); }

    // What a case puts at a name: it must stay exactly as it was.
    struct Planted {
        const char* what;
        std::function<void(const std::string& at)> plant;
        std::function<void(const std::string& at)> check;
    };
    std::vector<Planted> Plants()
    {
        // Local copies, so the lambdas capture strings by value and don't need the fixture's
        // pointer.
        const std::string doc = document, ghost = dir / "ghost.txt";
        return {
            {"a link to a document", [=](const std::string& at) { fs::create_symlink(doc, at); },
                [=](const std::string& at) {
                    EXPECT_TRUE(fs::is_symlink(at));
                    EXPECT_EQ(test::ReadBytes(doc), DocumentBytes());
                }},
            {"a dangling link", [=](const std::string& at) { fs::create_symlink(ghost, at); },
                [=](const std::string& at) {
                    EXPECT_TRUE(fs::is_symlink(at));
                    // exists() follows links, so the ghost's own path is asked: it appears only if
                    // something was created through the link.
                    EXPECT_FALSE(fs::exists(ghost)) << "the link's target was created";
                }},
            {"a named pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
                [](const std::string& at) { EXPECT_TRUE(fs::is_fifo(at)); }},
        };
    }

    std::string document = dir / "thesis.odt";
    Watchdog watchdog;
};

TEST_F(OddFiles, AtTmpJpgTheFrameStillShowsNothingIsWrittenAndCaptureSavesTheShownPicture)
{
    // Counts over all three cases, because the capture folder isn't emptied between them: the
    // pictures end in 1, 2 and 3.
    int saved = 0;
    for (const Planted& p : Plants()) {
        SCOPED_TRACE(p.what);
        // Removes the link or pipe itself, not what a link points to. The plant must be in place
        // before OpenFrames, which already writes the scratch file for frame 0.
        fs::remove(Paths().TempJpegPath);
        p.plant(Paths().TempJpegPath);
        OpenFrames(3, 4);
        EXPECT_EQ(form->Image1->Canvas(), PlainDecode(test::Picture(4)));
        EXPECT_EQ(Labels(), "0 2009/12/31 15:30:00");
        Capture();
        const std::string picture = Paths().CaptureDir + "091231_153000_" + std::to_string(++saved) + ".jpg";
        EXPECT_EQ(test::ReadBytes(picture), test::Picture(4));
        p.check(Paths().TempJpegPath);
    }
    // Three captures but one box: the folder is announced at the first capture only.
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PictureSaveTo) + QString::fromStdString(Paths().CaptureDir)});
}

TEST_F(OddFiles, AtTheClipsNameRecordingIsRefusedWithItsBox)
{
    OpenFrames(3);
    for (const Planted& p : Plants()) {
        SCOPED_TRACE(p.what);
        fs::remove(Paths().ClipPath);
        p.plant(Paths().ClipPath);
        // Cleared in each round, so every refusal has to show its own box.
        seams.boxes.clear();
        Record();
        EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::ClipNotCreated)});
        EXPECT_EQ(State.ClipRecording, 0);
        Step();  // a step with no clip to write to
        p.check(Paths().ClipPath);
    }
}

TEST_F(OddFiles, ACaptureSkipsALinkAtItsNameAndTakesTheNextNumber)
{
    OpenFrames(3);
    Step();
    const std::string stem = Paths().CaptureDir + "091231_153001_";
    // The link takes number 1, so the capture must go on to 2 and leave the document behind the
    // link unchanged.
    fs::create_symlink(document, stem + "1.jpg");
    Capture();
    EXPECT_EQ(test::ReadBytes(stem + "2.jpg"), test::Picture(1));
    EXPECT_EQ(test::ReadBytes(document), DocumentBytes());
}

TEST_F(OddFiles, APipeAsTheRecordingIsAFileErrorAndAsTheIndexShowsDashes)
{
    const std::string pipe = dir / "pipe.rec";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    Open(pipe);
    // The pipe is refused with a box at once; a blocking open would wait for a writer until the
    // alarm.
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::FileError)});
    EXPECT_EQ(State.LoadState, LoadStateValue::FileError);

    seams.boxes.clear();
    fs::create_directory(dir / "card");
    // The index is looked for beside the recording. A pipe there costs only the index's value,
    // shown as dashes: the recording opens without a box.
    ASSERT_EQ(::mkfifo((dir / "card/INDEX.CFG").c_str(), 0644), 0);
    recmaker::WriteRecording(dir / "card/rec.bin", {test::FrameSlot(0, 1), test::FrameSlot(1, 2)});
    Open(dir / "card/rec.bin");
    EXPECT_TRUE(seams.boxes.empty());
    EXPECT_EQ(form->Label4->Caption(), "----");
    EXPECT_EQ(form->Label5->Caption(), "2");
    EXPECT_EQ(Labels(), "0 2009/12/31 15:30:00");
}

TEST_F(OddFiles, AnIndexFileInAnotherCaseIsReadWhenTheUpperCaseOneIsMissing)
{
    struct Case {
        std::vector<std::pair<const char*, std::uint32_t>> indexes;  // name, last frame
        const char* shown;
    };
    const Case cases[] = {
        {{{"index.cfg", 41}}, "41"},
        {{{"Index.Cfg", 42}}, "42"},
        {{{"INDEX.CFG", 43}, {"index.cfg", 7}}, "43"},
        {{{"index.cfg.bak", 44}}, "----"},
    };
    int folder = 0;
    for (const Case& c : cases) {
        // A folder for each case, so that no index from an earlier one can be found.
        const std::string card = dir / ("card" + std::to_string(folder++));
        fs::create_directory(card);
        for (const auto& [name, last] : c.indexes) {
            recmaker::WriteIndex(card, last);
            // WriteIndex writes INDEX.CFG each time, so the file is moved aside before the next is
            // written. In the third case the index with 7 would otherwise overwrite the one with
            // 43. The final names are given once all are written.
            fs::rename(card + "/INDEX.CFG", card + "/" + name + ".tmp");
        }
        for (const auto& [name, last] : c.indexes)
            fs::rename(card + "/" + name + ".tmp", card + "/" + name);
        recmaker::WriteRecording(card + "/rec.bin", {test::FrameSlot(0, 1)});
        Open(card + "/rec.bin");
        // With both spellings present the upper-case one wins, 43 and not 7. A longer name such as
        // index.cfg.bak doesn't count, which leaves the dashes.
        EXPECT_EQ(form->Label4->Caption(), c.shown) << c.indexes[0].first;
    }
}

}  // namespace
