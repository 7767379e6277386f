/*
 * Gives each test its own small world and the tools to drive it: a temporary folder, recorded
 * message boxes, scripted file dialogs and a main window over reset player state. FormTest ties
 * these together, so a recording made by FrameSlot is written into the folder, opened through the
 * window's own button and then judged by global State and by files on disk. The player state, the
 * work paths, the environment and the platform hooks belong to the whole process, so the
 * constructors set them before the window exists. Seams and ScriptedWaits take their hooks out
 * again when they go.
 */
#include "support.h"

#include "core/files.h"
#include "core/work_paths.h"
#include "platform/clock.h"
#include "platform/jpeg.h"
#include "platform/texts.h"
#include "player/timeline.h"
#include "recording/player_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace test {

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer, and path_ is
    // taken only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::uint64_t FileSize(const std::string& path)
{
    return std::filesystem::file_size(path);
}

recmaker::Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives empty bytes and no error, whereas FileSize throws on a
    // missing file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Seams::Seams()
{
    // Both handlers hold this object's address, so the destructor has to clear them before the
    // members they write to are gone.
    platform::SetMessageBoxHandler([this](const platform::MessageBoxCall& call) { boxes.push_back(call); });
    platform::SetOpenDialogHandler([this](QWidget*, const QString& folder) {
        ++dialogsShown;
        dialogFolder = folder;
        return nextFile;
    });
}

Seams::~Seams()
{
    platform::SetMessageBoxHandler({});
    platform::SetOpenDialogHandler({});
}

void ExpectOneBox(const Seams& seams, const QString& text, const QString& caption, platform::BoxIcon icon,
    const QWidget* owner, std::source_location where)
{
    // Failures name the caller's line.
    const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "the box");
    // The assertion returns from this function when the count is wrong, so boxes[0] is never read
    // from an empty list. The calling test still goes on.
    ASSERT_EQ(seams.boxes.size(), 1u);
    const platform::MessageBoxCall& box = seams.boxes[0];
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.icon, icon);
    EXPECT_EQ(box.owner, owner);
}

std::optional<ShownBox> AnswerRealBox(const std::function<void()>& show)
{
    const platform::MessageBoxHandler seam = platform::SetMessageBoxHandler({});
    std::optional<ShownBox> shown;
    QTimer watch;
    // A modal box keeps show() from returning, so the box is examined from a timer that fires
    // inside the box's own event loop, trying every 5 ms until one is visible.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        watch.stop();
        shown = ShownBox {box->windowTitle(), box->text(), {}, box->width()};
        for (QAbstractButton* button : box->buttons())
            shown->buttons.push_back(button->text());
        // Ends the box's loop, which lets show() return below. Everything wanted from the box has
        // been copied by then.
        box->done(0);
    });
    watch.start(5);
    show();
    watch.stop();
    platform::SetMessageBoxHandler(seam);
    return shown;
}

FormTest::FormTest()
{
    ResetPlayerState();
    InitWorkPaths(dir.path());
    // The scan's cache and the ignored areas go to the test's folder, never the user's.
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    form = std::make_unique<TForm1>();
    // Tests of the timeline turn the scan on; a scan beside every other test would only cost time.
    form->SetScan(player::ScanMode::Off);
    // Tests wait for the timeline's workers, which the idle classes would leave
    // waiting as long as the machine is busy; the test of those classes sets them.
    player::Timeline::SetIdlePriority(false);
}

FormTest::~FormTest()
{
    // The window goes first, while the state, folder and seams it uses are still there. A derived
    // fixture may have reset it already, which does no harm.
    form.reset();
    ResetPlayerState();
}

std::string FormTest::WriteRecording(const std::string& name, const std::vector<recmaker::Bytes>& frames)
{
    const std::string path = dir / name;
    recmaker::WriteRecording(path, frames);
    return path;
}

void FormTest::Open(const std::string& path)
{
    seams.nextFile = QString::fromStdString(path);
    form->BitBtn1Click();
}

std::vector<recmaker::Bytes> FormTest::Frames(int count, std::uint32_t firstSeed)
{
    std::vector<recmaker::Bytes> frames;
    frames.reserve(static_cast<std::size_t>(count));
    // Seeds repeat every eight frames, so with firstSeed 0 frame 9 uses seed 1, and Picture
    // encodes at most eight pictures however long the recording is.
    for (int i = 0; i < count; ++i)
        frames.push_back(FrameSlot(i, firstSeed + static_cast<std::uint32_t>(i % 8)));
    return frames;
}

void FormTest::OpenFrames(int count, std::uint32_t firstSeed)
{
    path = WriteRecording("rec.bin", Frames(count, firstSeed));
    Open(path);
    ASSERT_EQ(State.LoadState, LoadStateValue::Loaded);
}

void FormTest::StartLoadLog()
{
    logPath_ = dir / "log.tag";
    State.ClipHandle = core::FileCreate(logPath_);
    State.ClipRecording = 1;
}

std::vector<int> FormTest::LoadLog() const
{
    return SlotFrameNumbers(logPath_);
}

void FormTest::BreakRecordingHandle() const
{
    // dup2 puts a directory behind the same descriptor number, so State.RecordingHandle looks
    // unchanged while each read through it fails.
    const int bad = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(bad, 0);
    ASSERT_GE(::dup2(bad, State.RecordingHandle), 0);
    ::close(bad);
}

std::vector<int> SlotFrameNumbers(const std::string& path)
{
    const auto bytes = ReadBytes(path);
    EXPECT_EQ(bytes.size() % 65536, 0u) << path << " is not whole slots";
    std::vector<int> frames;
    // Takes the low 16 bits of the frame number, low byte first: bytes 44 and 1 give 44 + 256 =
    // 300. A trailing part of a slot is left out.
    for (std::size_t at = 0; at + 65536 <= bytes.size(); at += 65536)
        frames.push_back(bytes[at + 4] | bytes[at + 5] << 8);
    return frames;
}

LoadFrameResult FormTest::Load(std::uint32_t n)
{
    return LoadFrameAsStep(form->View(), n);
}

QString FormTest::Labels() const
{
    return form->Label1->Caption() + " " + form->Label2->Caption() + " " + form->Label3->Caption();
}

std::vector<QString> FormTest::BoxTexts() const
{
    std::vector<QString> texts;
    for (const auto& box : seams.boxes)
        texts.push_back(box.text);
    return texts;
}

std::vector<int> FormTest::ClipFrames() const
{
    return SlotFrameNumbers(Paths().ClipPath);
}

bool FormTest::Recording() const
{
    const bool on = State.ClipRecording != 0;
    EXPECT_EQ(form->BitBtn7->Caption(), Tr(on ? Text::Stop : Text::Record));
    EXPECT_EQ(form->BitBtn7->FontColor(), on ? QColor(255, 0, 0) : QColor(128, 0, 128));
    return on;
}

ScriptedWaits::ScriptedWaits()
{
    platform::SetWaitHook([this](std::uint32_t start, std::uint32_t deadline) {
        // The index is taken before the push, so the first wait is 0. Nothing here empties waits,
        // so after a run of five waits the next run starts at 5 unless the test clears it.
        const std::size_t index = waits.size();
        waits.push_back(deadline - start);
        if (auto it = during.find(index); it != during.end())
            it->second();
    });
}

ScriptedWaits::~ScriptedWaits()
{
    platform::SetWaitHook({});
}

QImage FormTest::PlainDecode(const recmaker::Bytes& jpeg) const
{
    QImage image;
    EXPECT_TRUE(platform::DecodeJpeg(jpeg.data(), jpeg.size(), image));
    return image;
}

const recmaker::Bytes& Picture(std::uint32_t seed, int width, int height)
{
    // Map entries stay where they are as others are added, so the returned reference remains good.
    // An empty entry means the picture is not encoded yet.
    static std::map<std::tuple<std::uint32_t, int, int>, recmaker::Bytes> cache;
    auto& bytes = cache[{seed, width, height}];
    if (bytes.empty())
        bytes = recmaker::EncodePicture(width, height, seed, 60);
    return bytes;
}

recmaker::Bytes FrameSlot(std::int32_t number, std::uint32_t seed, int width, int height)
{
    recmaker::SlotFields fields;
    fields.frameNumber = number;
    // Only the seconds follow the number, so frame 75 gets second 15 in the same minute as frame
    // 0.
    fields.second = static_cast<std::uint8_t>(number % 60);
    return recmaker::MakeSlot(fields, Picture(seed, width, height));
}

}  // namespace test
