#pragma once
// Shared pieces of the tests: temporary folders, a recorder of message boxes,
// an answered file dialog, and a main window over a fresh player state.

#include "app/form1.h"
#include "platform/dialogs.h"
#include "player/navigation.h"
#include "recmaker.h"
#include "recording/loader.h"
#include "timesync/form2.h"

#include <QImage>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

// Tests name the program's parts as its own code does, unqualified.
using namespace core;
using namespace platform;
using namespace recording;
using namespace player;
using namespace timesync;
using namespace app;

namespace test {

// A folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::uint64_t FileSize(const std::string& path);
recmaker::Bytes ReadBytes(const std::string& path);

// Records every box instead of showing it, and answers the open dialog.
class Seams {
public:
    Seams();
    ~Seams();
    std::vector<platform::MessageBoxCall> boxes;
    std::optional<QString> nextFile;  // the dialog's answer; nothing means cancel
    int dialogsShown = 0;
    QString dialogFolder;  // where the last dialog started
};

// Expects exactly one box, showing `text` under `caption` with `icon`, owned by `owner`.
void ExpectOneBox(const Seams& seams, const QString& text, const QString& caption, platform::BoxIcon icon,
    const QWidget* owner, std::source_location where = std::source_location::current());

// What a real box (not the seam's record of one) showed.
struct ShownBox {
    QString caption;
    QString text;
    QStringList buttons;
    int width = 0;
};
// Runs `show` with the real boxes instead of the seam, closes the first box
// it shows and returns what that box showed; nothing when none came.
std::optional<ShownBox> AnswerRealBox(const std::function<void()>& show);

// A fresh player state, working paths in a temporary folder, and the main window.
class FormTest : public ::testing::Test {
protected:
    FormTest();
    ~FormTest() override;

    // Slots for frames 0..count-1, pictures from seeds firstSeed + i % 8.
    static std::vector<recmaker::Bytes> Frames(int count, std::uint32_t firstSeed = 0);
    // Writes a recording of slots into the work folder.
    std::string WriteRecording(const std::string& name, const std::vector<recmaker::Bytes>& frames);
    // Opens `path` through the load button, the dialog answered.
    void Open(const std::string& path);
    // Writes Frames(count, firstSeed) to `path` and opens them.
    void OpenFrames(int count, std::uint32_t firstSeed = 0);
    // From now on every frame read lands in a clip, so its slots give the load order.
    void StartLoadLog();
    std::vector<int> LoadLog() const;
    // Every read of the open recording now fails, as on a pulled card.
    void BreakRecordingHandle() const;
    QImage PlainDecode(const recmaker::Bytes& jpeg) const;
    // Loads frame n as the steps do, so the bar's move runs no nested seek.
    LoadFrameResult Load(std::uint32_t n);
    // Label1, Label2 and Label3, blank-separated.
    QString Labels() const;
    std::vector<QString> BoxTexts() const;
    // The frame numbers of the clip's slots; a clip must be whole slots.
    std::vector<int> ClipFrames() const;
    // Whether a clip is being recorded; the Record button must say so too.
    bool Recording() const;

    // The buttons, one name each across the tests.
    void Play() { form->BitBtn2->click(); }
    void Capture() { form->BitBtn3->click(); }
    void StepBack() { form->BitBtn4->click(); }
    void Step() { form->BitBtn5->click(); }
    void Record() { form->BitBtn7->click(); }

    TempDir dir;
    Seams seams;
    std::unique_ptr<TForm1> form;
    std::string path;  // the recording OpenFrames wrote

private:
    std::string logPath_;
};

// Runs the play loop without waiting: records each wait's length and runs what
// the test asks for during the n-th wait, as a user's click would run.
class ScriptedWaits : public FormTest {
protected:
    ScriptedWaits();
    ~ScriptedWaits() override;

    std::vector<std::uint32_t> waits;
    // What the n-th wait of a play run does (0 is the wait before the first frame).
    std::map<std::size_t, std::function<void()>> during;
};

// The frame numbers of a recording's whole slots, in file order.
std::vector<int> SlotFrameNumbers(const std::string& path);

// A valid slot for frame `number` whose picture is made from `seed`.
recmaker::Bytes FrameSlot(std::int32_t number, std::uint32_t seed, int width = 640, int height = 480);
const recmaker::Bytes& Picture(std::uint32_t seed, int width = 640, int height = 480);

}  // namespace test
