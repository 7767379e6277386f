// "Export video…" runs the tavro tool as a child process; stand-in tools
// written by the test play its part: one that finishes, one that fails, one
// that runs until it is cancelled.
#include "app/export_video.h"
#include "platform/dialogs.h"
#include "platform/texts.h"
#include "support.h"

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace {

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

    QString suggestedName;
    std::optional<QString> saveAs;
};

TEST_F(ExportVideoMenu, RunsTheToolOnTheOpenRecordingAndSaysWhereTheVideoIs)
{
    form->N8->trigger();
    test::ExpectOneBox(seams, Tr(Text::PleaseLoadFile), Tr(Text::TavroPlayer), platform::BoxIcon::Error, form.get());
    seams.boxes.clear();

    OpenFrames(3);
    saveAs = QString::fromStdString(dir / "clip.mkv");
    // Records its arguments, reports progress as the tool does, writes the video.
    Tool("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n"
         "for p in 0 50 100; do echo progress $p; done\nfor last; do :; done\necho video > \"$last\"\n");
    form->N8->trigger();
    EXPECT_EQ(suggestedName.toStdString(), dir / "rec.mp4") << "beside the recording";
    EXPECT_EQ(test::ReadBytes(dir / "args"), [&] {
        const std::string args = "export --progress " + path + " " + dir / "clip.mkv" + "\n";
        return recmaker::Bytes(args.begin(), args.end());
    }());
    test::ExpectOneBox(
        seams, Tr(Text::VideoSavedTo) + *saveAs, Tr(Text::TavroPlayer), platform::BoxIcon::None, form.get());

    // A name the dialog confirmed replacing is replaced.
    seams.boxes.clear();
    form->N8->trigger();
    EXPECT_NE(test::ReadBytes(dir / "args").size(), 0u);
    const recmaker::Bytes args = test::ReadBytes(dir / "args");
    EXPECT_NE(std::string(args.begin(), args.end()).find("--force"), std::string::npos);
}

TEST_F(ExportVideoMenu, AFailureShowsTheToolsReasonAndACancelEndsIt)
{
    OpenFrames(2);
    saveAs = QString::fromStdString(dir / "clip.mp4");
    Tool("#!/bin/sh\necho progress 10\necho 'tavro: the output folder cannot be written' >&2\nexit 2\n");
    form->N8->trigger();
    test::ExpectOneBox(seams, QStringLiteral("tavro: the output folder cannot be written"), Tr(Text::TavroPlayer),
        platform::BoxIcon::Error, form.get());

    seams.boxes.clear();
    Tool("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\necho progress 1\nexec sleep 30\n");
    QTimer::singleShot(300, [] {
        if (auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
            dialog->cancel();
        else if (auto* found = qApp->findChild<QProgressDialog*>())
            found->cancel();
    });
    form->N8->trigger();
    const recmaker::Bytes pid = test::ReadBytes(dir / "pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_NE(::kill(std::stoi(std::string(pid.begin(), pid.end())), 0), 0) << "the cancelled child is gone";
    EXPECT_TRUE(seams.boxes.empty()) << "a cancel needs no box";

    seams.boxes.clear();
    app::SetExportProgram(QString::fromStdString(dir / "missing-tavro"));
    form->N8->trigger();
    ASSERT_EQ(seams.boxes.size(), 1u);
    EXPECT_EQ(seams.boxes[0].icon, platform::BoxIcon::Error);
    EXPECT_TRUE(seams.boxes[0].text.contains(QStringLiteral("missing-tavro"))) << seams.boxes[0].text.toStdString();
}

}  // namespace
