// What desktop users reach for first: keys for the buttons, a recording named
// on the command line or dropped on the window, and an open dialog that
// starts where the last recording was.
#include "core/texts.h"
#include "platform/clock.h"
#include "platform/texts.h"
#include "recording/player_state.h"
#include "support.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <unistd.h>

namespace {

class Desktop : public test::FormTest {
protected:
    Desktop()
    {
        form->show();
        QApplication::setActiveWindow(form.get());
        platform::SetWaitHook([](std::uint32_t, std::uint32_t) {});  // plays run without waiting
    }
    ~Desktop() override { platform::SetWaitHook({}); }

    void Press(QWidget* focus, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        focus->setFocus();
        QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
    }
    // A drop of `url` on the window; true when the window took the drag.
    bool Drop(const QUrl& url)
    {
        QMimeData data;
        data.setUrls({url});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        return true;
    }
    QString Frame() const { return form->Label1->Caption(); }
};

TEST_F(Desktop, KeysGoThroughTheirControlsHandlers)
{
    QWidget* neutral = form->BitBtn6;  // a button whose own keys are none of these
    Press(neutral, Qt::Key_Right);
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PleaseLoadFile)}) << "the step's guard answers";
    seams.boxes.clear();

    OpenFrames(6);
    const struct {
        const char* key;
        int code;
        const char* frame;
    } steps[] = {
        {"Right", Qt::Key_Right, "1"},
        {"Right", Qt::Key_Right, "2"},
        {"Left", Qt::Key_Left, "1"},
        {"End", Qt::Key_End, "5"},
        {"Home", Qt::Key_Home, "0"},
    };
    for (const auto& step : steps) {
        Press(neutral, step.code);
        EXPECT_EQ(Frame(), step.frame) << step.key;
        EXPECT_EQ(State.CurrentFrame, Frame().toInt()) << step.key;
    }
    EXPECT_TRUE(seams.boxes.empty());

    Press(neutral, Qt::Key_Space);
    EXPECT_EQ(BoxTexts(), std::vector<QString> {Tr(Text::PlayFinished)}) << "Space plays to the end";
    seams.boxes.clear();

    const int dialogs = seams.dialogsShown;
    Press(neutral, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(seams.dialogsShown, dialogs + 1) << "Ctrl+O is Load File";
    form->BitBtn1->setEnabled(false);  // as while playing
    Press(neutral, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(seams.dialogsShown, dialogs + 1) << "a disabled Load File ignores its key too";
}

TEST_F(Desktop, AFocusedGoToBoxOrTrackBarKeepsItsOwnKeys)
{
    // 10 frames: the seek bar's range is 0 to 5, its end addresses frame 10.
    OpenFrames(10);
    for (int i = 0; i < 4; ++i)
        Press(form->BitBtn6, Qt::Key_Right);
    ASSERT_EQ(Frame(), "4");

    for (int key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Home, Qt::Key_End}) {
        Press(form->MaskEdit1, key);
        EXPECT_EQ(Frame(), "4") << "the go-to box's cursor keys step nothing";
    }
    // Typing stays in the box: a blank typed there plays nothing.
    Press(form->MaskEdit1, Qt::Key_Space);
    EXPECT_EQ(form->BitBtn2->Caption(), Tr(Text::Play));
    EXPECT_TRUE(seams.boxes.empty()) << "no play ran to its end";

    // On the seek bar the keys move the bar, whose seek loads 2 * position;
    // the window's keys would have loaded 5, 3 and 9 instead.
    const struct {
        const char* key;
        int code;
        int position;
        const char* frame;
    } keys[] = {
        {"Right", Qt::Key_Right, 3, "6"},
        {"Left", Qt::Key_Left, 2, "4"},
        {"End", Qt::Key_End, 5, "4"},  // frame 10 is past the last whole slot: no frame
        {"Home", Qt::Key_Home, 0, "0"},
    };
    for (const auto& k : keys) {
        Press(form->TrackBar1, k.code);
        EXPECT_EQ(form->TrackBar1->Position(), k.position) << k.key;
        EXPECT_EQ(Frame(), k.frame) << k.key;
    }
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(Desktop, UpAndPageUpLowerATrackBarDownAndPageDownRaiseIt)
{
    platform::TTrackBar* speed = form->TrackBar2;
    const struct {
        const char* key;
        int code;
        int change;
    } keys[] = {
        {"Up", Qt::Key_Up, -1},
        {"Down", Qt::Key_Down, +1},
        {"Page Up", Qt::Key_PageUp, -2},
        {"Page Down", Qt::Key_PageDown, +2},
        {"Left", Qt::Key_Left, -1},
        {"Right", Qt::Key_Right, +1},
    };
    for (const auto& k : keys) {
        speed->SetPosition(10);
        Press(speed, k.code);
        EXPECT_EQ(speed->Position(), 10 + k.change) << k.key;
        EXPECT_EQ(State.PlayDelay, speed->Max() - speed->Position()) << k.key << ": the speed follows";
    }
}

TEST_F(Desktop, ARecordingFromTheCommandLineOrDroppedOpensAsIfChosen)
{
    std::filesystem::create_directory(dir / "card");
    recmaker::WriteRecording(dir / "card/rec.bin", Frames(3));
    recmaker::WriteIndex(dir / "card", 2);

    // The command line names it relative to the folder the program started in.
    const std::filesystem::path back = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    form->OpenFile("card/rec.bin");
    ASSERT_EQ(::chdir(back.c_str()), 0);
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_EQ(State.RecordingPath, dir / "card/rec.bin");
    EXPECT_EQ(form->Label4->Caption(), "2") << "INDEX.CFG beside it";
    EXPECT_EQ(form->Label5->Caption(), "3");
    EXPECT_EQ(seams.dialogsShown, 0);

    recmaker::WriteRecording(dir / "other.rec", Frames(5));
    EXPECT_TRUE(Drop(QUrl::fromLocalFile(QString::fromStdString(dir / "other.rec"))));
    EXPECT_EQ(form->Label5->Caption(), "5");
    EXPECT_FALSE(Drop(QUrl(QStringLiteral("https://example.invalid/rec.bin")))) << "only a local file";

    form->BitBtn1->setEnabled(false);  // as while playing
    EXPECT_FALSE(Drop(QUrl::fromLocalFile(QString::fromStdString(dir / "card/rec.bin"))));
    form->OpenFile(dir / "card/rec.bin");
    EXPECT_EQ(form->Label5->Caption(), "5") << "ignored while Load File is disabled";
    EXPECT_TRUE(seams.boxes.empty());
}

// A name's bytes as a file URL carries them: percent-encoded, not UTF-8 text.
QUrl FileUrl(const std::string& path, const QString& host = {})
{
    QUrl url = QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
    url.setHost(host);
    return url;
}

TEST_F(Desktop, ANameThatIsNotUtf8OpensFromTheCommandLineAndFromADrop)
{
    // Latin-1 "café": the byte E9 alone is no UTF-8, and a QString can't hold it.
    const std::string folder = dir / "caf\xe9";
    const std::string latin1 = folder + "/caf\xe9.rec";
    std::filesystem::create_directory(folder);
    recmaker::WriteRecording(latin1, Frames(4));
    recmaker::WriteIndex(folder, 3);

    const std::filesystem::path back = std::filesystem::current_path();
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    form->OpenFile("caf\xe9.rec");
    ASSERT_EQ(::chdir(back.c_str()), 0);
    EXPECT_TRUE(seams.boxes.empty());
    EXPECT_EQ(State.LoadState, LoadStateValue::Loaded);
    EXPECT_EQ(State.RecordingPath, latin1);
    EXPECT_EQ(form->Label4->Caption(), "3") << "INDEX.CFG beside it";
    EXPECT_EQ(form->Label5->Caption(), "4");

    recmaker::WriteRecording(dir / "other.rec", Frames(2));
    form->OpenFile(dir / "other.rec");
    ASSERT_EQ(form->Label5->Caption(), "2");
    const struct {
        const char* host;
        bool taken;
    } hosts[] = {{"", true}, {"localhost", true}, {"otherhost", false}};
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.host);
        form->OpenFile(dir / "other.rec");
        EXPECT_EQ(Drop(FileUrl(latin1, QString::fromLatin1(h.host))), h.taken);
        EXPECT_EQ(form->Label5->Caption(), h.taken ? "4" : "2");
        EXPECT_EQ(State.RecordingPath, h.taken ? latin1 : dir / "other.rec");
    }
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(Desktop, TheOpenDialogStartsInTheLastRecordingsFolder)
{
    form->BitBtn1Click();
    EXPECT_EQ(seams.dialogFolder, "") << "the dialog's own choice at first";
    std::filesystem::create_directory(dir / "card");
    recmaker::WriteRecording(dir / "card/rec.bin", Frames(2));
    Open(dir / "card/rec.bin");
    seams.nextFile.reset();
    form->BitBtn1Click();
    EXPECT_EQ(seams.dialogFolder.toStdString(), dir / "card/");
}

}  // namespace
