// "Export video…" runs the tavro tool as a child process; stand-in tools
// written by the test play its part: one that finishes, one that fails, one
// that runs until it is cancelled or the window goes.
#include "app/export_video.h"
#include "platform/dialogs.h"
#include "platform/texts.h"
#include "support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

// Runs the event loop until `done` holds; false when `ms` passed first.
bool EventsUntil(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

class ExportVideoMenu : public test::FormTest {
protected:
    ExportVideoMenu()
    {
        platform::SetSaveDialogHandler([this](QWidget*, const QString& suggested) {
            suggestedName = suggested;
            return saveAs;
        });
    }
    ~ExportVideoMenu() override
    {
        platform::SetSaveDialogHandler({});
        app::SetExportProgram({});
    }
    // A stand-in for tavro: the shell `body` runs with the arguments given.
    void Tool(const std::string& body)
    {
        const std::string path = dir / "tavro";
        recmaker::WriteFile(path, recmaker::Bytes(body.begin(), body.end()));
        ::chmod(path.c_str(), 0755);
        app::SetExportProgram(QString::fromStdString(path));
    }
    // Runs the menu item and waits for the child's end, as the user does.
    void Export()
    {
        form->N8->trigger();
        ASSERT_TRUE(EventsUntil([&] { return !app::ExportRunning(form.get()); }));
    }
    std::string Args() const
    {
        const recmaker::Bytes args = test::ReadBytes(dir / "args");
        return std::string(args.begin(), args.end());
    }
    pid_t ChildPid() const
    {
        const recmaker::Bytes pid = test::ReadBytes(dir / "pid");
        return pid.empty() ? 0 : std::stoi(std::string(pid.begin(), pid.end()));
    }

    QString suggestedName;
    std::optional<QString> saveAs;
    // Records its arguments and writes the video, as the tool does.
    static constexpr const char* kRecordingTool = "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                                  "for p in 0 50 100; do echo progress $p; done\n"
                                                  "for last; do :; done\necho video > \"$last\"\n";
    // Names its temporary file, makes it, ignores SIGTERM and runs on.
    static constexpr const char* kStubbornTool =
        "#!/bin/sh\ntrap '' TERM\necho $$ > \"$(dirname \"$0\")/pid\"\npart=\"$(dirname \"$0\")/v.mkv.part-Ab12Cd\"\n"
        "echo video > \"$part\"\necho \"temporary $part\"\necho progress 1\nwhile :; do sleep 1; done\n";
};

TEST_F(ExportVideoMenu, RunsTheToolOnTheOpenRecordingAndSaysWhereTheVideoIs)
{
    form->N8->trigger();
    test::ExpectOneBox(seams, Tr(Text::PleaseLoadFile), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
    seams.boxes.clear();

    OpenFrames(3);
    saveAs = QString::fromStdString(dir / "clip.mkv");
    Tool(kRecordingTool);
    Export();
    EXPECT_EQ(suggestedName.toStdString(), dir / "rec.mp4") << "beside the recording";
    EXPECT_EQ(Args(), "export --progress " + path + " " + dir / "clip.mkv" + "\n");
    test::ExpectOneBox(
        seams, Tr(Text::VideoSavedTo) + *saveAs, Tr(Text::TavroPlayer), platform::BoxIcon::None, form.get());

    // A name the dialog confirmed replacing is replaced.
    seams.boxes.clear();
    Export();
    EXPECT_NE(Args().find("--force"), std::string::npos);

    // A name typed without an extension gets the chosen type's, and an
    // existing file of that name was never confirmed: it is not replaced.
    saveAs = QString::fromStdString(dir / "myvideo");
    Export();
    EXPECT_EQ(Args(), "export --progress " + path + " " + dir / "myvideo.mp4" + "\n");
    Export();
    EXPECT_EQ(Args().find("--force"), std::string::npos) << Args();
}

TEST_F(ExportVideoMenu, NeverSuggestsTheRecordingItself)
{
    OpenFrames(2);
    const std::string trip = dir / "trip.mp4";
    std::filesystem::copy_file(path, trip);
    Open(trip);
    saveAs.reset();
    form->N8->trigger();
    EXPECT_EQ(suggestedName.toStdString(), dir / "trip-2.mp4");
}

// A name that is not UTF-8 can't be an argument of text: the tool gets the file itself.
TEST_F(ExportVideoMenu, ARecordingNamedInLatin1ReachesTheTool)
{
    const std::string latin1 = WriteRecording("caf\xe9.rec", Frames(2));
    form->OpenFile(latin1);
    saveAs = QString::fromStdString(dir / "v.mkv");
    // Copies what it was given as the recording, as the tool reads it.
    Tool("#!/bin/sh\nfor last; do :; done\ncat \"$3\" > \"$last\"\n");
    Export();
    EXPECT_EQ(test::ReadBytes(dir / "v.mkv"), test::ReadBytes(latin1));
    EXPECT_EQ(seams.boxes.size(), 1u);
}

// The tool's --progress lines: its warnings and failures in the player's own words.
TEST_F(ExportVideoMenu, ShowsTheToolsWarningsAndFailuresInItsOwnWords)
{
    OpenFrames(2);
    saveAs = QString::fromStdString(dir / "clip.mkv");
    Tool("#!/bin/sh\necho progress 10\necho 'tavro: warning: skipped 2 bad slots' >&2\n"
         "echo 'warning skipped-slots 2'\necho progress 100\n");
    Export();
    test::ExpectOneBox(seams, Tr(Text::VideoSavedTo) + *saveAs + u'\n' + Tr(Text::ExportSkippedSlots) + u'2',
        Tr(Text::TavroPlayer), platform::BoxIcon::None, form.get());

    struct Case {
        const char* kind;
        Text text;
    };
    for (const Case c : {Case {"same-file", Text::ExportSameFile}, Case {"no-space", Text::ExportNoSpace},
             Case {"exists", Text::ExportExists}}) {
        seams.boxes.clear();
        Tool(std::string("#!/bin/sh\necho 'tavro: in English' >&2\necho 'error ") + c.kind +
            " /x/clip.mkv: why'\nexit 2\n");
        Export();
        test::ExpectOneBox(seams, Tr(c.text) + QStringLiteral("/x/clip.mkv: why"), Tr(Text::TavroPlayer),
            platform::BoxIcon::Error, form.get());
    }

    // A kind the player has no words for, or no report at all: the tool's own line.
    seams.boxes.clear();
    Tool("#!/bin/sh\necho progress 10\necho 'tavro: the output folder cannot be written' >&2\nexit 2\n");
    Export();
    test::ExpectOneBox(seams, QStringLiteral("tavro: the output folder cannot be written"), Tr(Text::TavroPlayer),
        platform::BoxIcon::Error, form.get());

    seams.boxes.clear();
    app::SetExportProgram(QString::fromStdString(dir / "missing-tavro"));
    Export();
    ASSERT_EQ(seams.boxes.size(), 1u);
    EXPECT_EQ(seams.boxes[0].icon, platform::BoxIcon::Error);
    EXPECT_TRUE(seams.boxes[0].text.contains(QStringLiteral("missing-tavro"))) << seams.boxes[0].text.toStdString();
}

TEST_F(ExportVideoMenu, CancelEndsEvenAStubbornChildAndRemovesItsFile)
{
    OpenFrames(2);
    saveAs = QString::fromStdString(dir / "v.mkv");
    Tool(kStubbornTool);
    form->N8->trigger();
    ASSERT_TRUE(EventsUntil([&] { return std::filesystem::exists(dir / "v.mkv.part-Ab12Cd") && ChildPid() > 0; }));
    auto* dialog = form->findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);

    // No second export while the first child lives.
    const pid_t first = ChildPid();
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ::unlink((dir / "pid").c_str());
    form->N8->trigger();
    EXPECT_EQ(ChildPid(), 0);

    ASSERT_TRUE(EventsUntil([&] { return !app::ExportRunning(form.get()); }, 5000));
    EXPECT_NE(::kill(first, 0), 0) << "the cancelled child is gone";
    EXPECT_FALSE(std::filesystem::exists(dir / "v.mkv.part-Ab12Cd"));
    EXPECT_TRUE(seams.boxes.empty()) << "a cancel needs no box";
}

TEST_F(ExportVideoMenu, ClosingTheWindowEndsTheChildAndRemovesItsFile)
{
    OpenFrames(2);
    saveAs = QString::fromStdString(dir / "v.mkv");
    Tool(kStubbornTool);
    form->N8->trigger();
    ASSERT_TRUE(EventsUntil([&] { return std::filesystem::exists(dir / "v.mkv.part-Ab12Cd") && ChildPid() > 0; }));
    form->close();
    form.reset();
    EXPECT_NE(::kill(ChildPid(), 0), 0) << "the child is gone with the window";
    EXPECT_FALSE(std::filesystem::exists(dir / "v.mkv.part-Ab12Cd"));
}

}  // namespace
