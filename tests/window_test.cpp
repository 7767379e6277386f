// The main window as it comes up: layout, texts, fonts, art, the go-to box.
// Built twice, once per language, for the cases that show the build's texts.
#include "app/startup.h"
#include "core/files.h"
#include "core/work_paths.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/jpeg.h"
#include "platform/texts.h"
#include "player/navigation.h"
#include "recording/player_state.h"
#include "support.h"

#include <QFile>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTranslator>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <jpeglib.h>
#include <unistd.h>

namespace {

using platform::TBitBtn;
using platform::TLabel;

const QColor kNavy(0, 0, 128);
const QColor kTeal(0, 128, 128);
const QColor kPurple(128, 0, 128);
const QColor kBlue(0, 0, 255);
const QColor kLime(0, 255, 0);

// Settled when the program is built, so each of the two test programs takes one side of the
// expectations below.
bool Chinese()
{
    return BuildLanguage == Language::Chinese;
}

bool HasCjk(const QString& text)
{
    // Looks at UTF-16 units in two ranges: U+2E80 to U+9FFF, and the full-width forms U+FF00 to
    // U+FFEF, so that "！" counts too. The ellipsis U+2026 lies outside both, as do surrogates, and
    // an empty text gives false.
    for (const QChar c : text)
        if ((c >= u'\u2e80' && c <= u'\u9fff') || (c >= u'\uff00' && c <= u'\uffef'))
            return true;
    return false;
}

// Pixels within a small distance of `color`: the fully covered part of glyphs.
int PixelsNear(const QImage& image, const QColor& color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up and must stay below 60. Navy against pure
            // blue differs by 127 and against red by 255 + 128 = 383, so neither passes for the
            // other; a pixel half navy and half white is far off as well, which leaves blended
            // glyph edges out.
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                    std::abs(c.blue() - color.blue()) <
                60)
                ++count;
        }
    return count;
}

// Direct children only, in the order Qt keeps them, which is also their stacking order from bottom
// to top. Children that are not widgets are passed over.
std::vector<QWidget*> ChildWidgets(QWidget* parent)
{
    std::vector<QWidget*> widgets;
    for (QObject* child : parent->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            widgets.push_back(w);
    return widgets;
}

// The main window from FormTest, with its controls gathered into lists so that a check can run
// over all labels or all buttons.
class Window : public test::FormTest {
protected:
    QWidget* Client() const { return form->centralWidget(); }
    std::vector<TLabel*> Labels() const
    {
        return {form->Label1, form->Label2, form->Label3, form->Label4, form->Label5, form->Label6, form->Label7,
            form->Label8, form->Label9};
    }
    std::vector<TBitBtn*> Buttons() const
    {
        return {
            form->BitBtn1, form->BitBtn2, form->BitBtn3, form->BitBtn4, form->BitBtn5, form->BitBtn6, form->BitBtn7};
    }
};

TEST_F(Window, ControlsSitWhereTheLayoutPutsThemWithTheirTexts)
{
    struct Row {
        QWidget* widget;
        QWidget* parent;
        QRect geometry;
        const char* english;  // nullptr: no text
        const char* chinese;
    };
    // Geometry is relative to the parent named in the row, so the menu bar's height plays no part
    // and the controls inside a panel are measured from that panel's corner.
    const Row rows[] = {
        {form->Image2, Client(), {16, 16, 640, 480}, nullptr, nullptr},
        {form->Label8, Client(), {672, 416, 177, 16}, "File information", "录像文件信息"},
        {form->Panel1, Client(), {2, 2, 653, 494}, nullptr, nullptr},
        // 4, 4 within Panel1's client area, which starts inside its 2-pixel single border.
        {form->Image1, form->Panel1, {4 + 2, 4 + 2, 640, 480}, nullptr, nullptr},
        {form->BitBtn1, Client(), {672, 8, 169, 42}, "Load File", "加载文件"},
        {form->TrackBar1, Client(), {0, 512, 657, 25}, nullptr, nullptr},
        {form->BitBtn2, Client(), {672, 115, 169, 42}, "Play", "播      放"},
        {form->BitBtn4, Client(), {672, 170, 73, 33}, "1<", "1<"},
        {form->BitBtn5, Client(), {768, 170, 73, 33}, ">1", ">1"},
        {form->Panel2, Client(), {672, 440, 185, 105}, nullptr, nullptr},
        {form->Label2, form->Panel2, {16, 40, 161, 32}, "----/--/--", "----/--/--"},
        {form->Label3, form->Panel2, {8, 64, 161, 25}, "--:--:--", "--:--:--"},
        {form->Label1, form->Panel2, {16, 8, 161, 29}, "-------", "-------"},
        {form->BitBtn3, Client(), {672, 242, 81, 38}, "Capture", "提取图片"},
        {form->TrackBar2, Client(), {672, 214, 169, 20}, nullptr, nullptr},
        {form->Panel3, Client(), {672, 288, 185, 121}, nullptr, nullptr},
        {form->Label5, form->Panel3, {96, 88, 82, 25}, "0", "0"},
        {form->Label4, form->Panel3, {96, 56, 81, 25}, "- - - - - - - ", "- - - - - - - "},
        {form->Label6, form->Panel3, {8, 64, 81, 16}, "Last frame", "最后帧"},
        {form->Label7, form->Panel3, {8, 96, 81, 16}, "Total frame", "总帧数"},
        {form->Label9, form->Panel3, {8, 24, 81, 16}, "GoTo", "跳转至"},
        {form->MaskEdit1, form->Panel3, {96, 16, 81, 28}, "0000000", "0000000"},
        {form->BitBtn6, Client(), {672, 60, 169, 42}, "Open directory", "打开图片库"},
        {form->BitBtn7, Client(), {768, 242, 73, 38}, "Record", "录制"},
        {form->ActivityStrip, Client(), {0, 537, 657, 24}, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        // Controls without a text are named by their class in a failure message.
        SCOPED_TRACE(row.english ? row.english : row.widget->metaObject()->className());
        EXPECT_EQ(row.widget->parentWidget(), row.parent);
        EXPECT_EQ(row.widget->geometry(), row.geometry);
        // Asks whether the control would show if the window did, so the window need not be shown.
        // Image2 is the one control expected to be hidden.
        EXPECT_EQ(row.widget->isVisibleTo(form.get()), row.widget != form->Image2);
        if (row.english == nullptr)
            continue;
        // The table is in UTF-8, so both languages go through fromUtf8 before they are compared.
        const QString expected = QString::fromUtf8(Chinese() ? row.chinese : row.english);
        if (auto* label = dynamic_cast<TLabel*>(row.widget)) {
            EXPECT_EQ(label->Caption(), expected);
        } else if (auto* button = dynamic_cast<TBitBtn*>(row.widget)) {
            EXPECT_EQ(button->Caption(), expected);
        } else if (auto* box = dynamic_cast<platform::TMaskEdit*>(row.widget)) {
            EXPECT_EQ(box->displayText(), expected);
        }
    }

    // Creation order is stacking order: where controls overlap, the later lies above.
    const std::vector<QWidget*> clientOrder = {form->Image2, form->Label8, form->Panel1, form->BitBtn1, form->TrackBar1,
        form->BitBtn2, form->BitBtn4, form->BitBtn5, form->Panel2, form->BitBtn3, form->TrackBar2, form->Panel3,
        form->BitBtn6, form->BitBtn7, form->ActivityStrip};
    // Panel1 covers the area of Image2, which was created before it and therefore lies beneath.
    EXPECT_EQ(ChildWidgets(Client()), clientOrder);
    // Label2 ends at 40 + 32 = 72 and Label3 begins at 64, so their order decides which one is
    // seen in those eight rows.
    EXPECT_EQ(ChildWidgets(form->Panel2), (std::vector<QWidget*> {form->Label2, form->Label3, form->Label1}));
    EXPECT_EQ(ChildWidgets(form->Panel3),
        (std::vector<QWidget*> {
            form->Label5, form->Label4, form->Label6, form->Label7, form->Label9, form->MaskEdit1}));
}

// What is drawn: bevels the right way round, label backgrounds, whole captions.
TEST_F(Window, PanelsLabelsAndButtonsDrawAsLaidOut)
{
    auto lightness = [](const QImage& image, int x, int y) { return image.pixelColor(x, y).lightness(); };
    // For each of the two edges, its distance from the panel's rim in pixels and whether it should
    // look raised.
    struct Bevels {
        platform::TPanel* panel;
        int outerAt;
        bool outerRaised;
        int innerAt;
        bool innerRaised;
    };
    // Panel1: a sunken border, then a raised bevel; the others: raised, then lowered.
    for (const Bevels& b : {Bevels {form->Panel1, 0, false, 2, true}, Bevels {form->Panel2, 0, true, 2, false},
             Bevels {form->Panel3, 0, true, 2, false}}) {
        const QImage image = b.panel->grab().toImage();
        const int w = image.width(), h = image.height();
        // Compares the pixel at this inset from the top left with its counterpart at the bottom
        // right. Light falls from the top left, so a raised edge is lighter there and a sunken one
        // darker. Insets 0 and 2 hit the outer and the inner edge.
        EXPECT_EQ(lightness(image, b.outerAt, b.outerAt) > lightness(image, w - 1 - b.outerAt, h - 1 - b.outerAt),
            b.outerRaised);
        EXPECT_EQ(lightness(image, b.innerAt, b.innerAt) > lightness(image, w - 1 - b.innerAt, h - 1 - b.innerAt),
            b.innerRaised);
    }
    // Past both edges and left of the labels, which begin at x = 8, so this pixel is plain panel.
    EXPECT_EQ(form->Panel2->grab().toImage().pixelColor(5, 5), form->Panel2->Color());

    for (TLabel* label : Labels()) {
        SCOPED_TRACE(label->Caption().toStdString());
        const QImage image = label->grab().toImage();
        // The corner away from the text shows the background.
        const int x = (label->alignment() & Qt::AlignRight) ? 0 : image.width() - 1;
        // Compared with the label's own palette, so a label that let its parent show through would
        // fail where the two colours differ.
        EXPECT_EQ(image.pixelColor(x, 0), label->palette().color(QPalette::Window));
    }

    // A caption is whole when the control drawn far larger shows no more of it
    // (but for a pixel or two of rounding when centred).
    auto inkAtSizeAndLarger = [](QWidget* w, const QColor& ink) {
        // Counts the ink at the laid-out size, then with 200 more pixels of width and 40 of
        // height. A caption that was cut off gains ink when given room. The old size is put back
        // so that later checks see the layout unchanged.
        const QSize size = w->size();
        const int atSize = PixelsNear(w->grab().toImage(), ink);
        w->resize(size + QSize(200, 40));
        const int larger = PixelsNear(w->grab().toImage(), ink);
        w->resize(size);
        return std::pair {atSize, larger};
    };
    for (TLabel* label : Labels()) {
        const auto [atSize, larger] = inkAtSizeAndLarger(label, label->palette().color(QPalette::WindowText));
        // Needed beside the next check: a caption that draws nothing at all gains nothing either
        // and would pass as whole.
        EXPECT_GT(atSize, 0) << label->Caption().toStdString();
        EXPECT_LE(larger - atSize, 2) << label->Caption().toStdString() << " is cut off";
    }
    for (TBitBtn* button : Buttons()) {
        const auto [atSize, larger] = inkAtSizeAndLarger(button, button->FontColor());
        EXPECT_GT(atSize, 0) << button->Caption().toStdString();
        EXPECT_LE(larger - atSize, 2) << button->Caption().toStdString() << " is cut off";
    }
    const auto [atSize, larger] = inkAtSizeAndLarger(form->MaskEdit1, kBlue);
    EXPECT_GT(atSize, 0);
    EXPECT_LE(larger - atSize, 2);
}

// Each character shown is in an installed face of the control's family list,
// so nothing is drawn as a box.
TEST_F(Window, EveryCharacterShownHasAnInstalledFace)
{
    auto covered = [](const QFont& font, char32_t c) {
        for (const QString& family : font.families()) {
            // Narrowed to one family at a time, so that the answer is about that family and not
            // about what the rest of the list offers.
            QFont single = font;
            single.setFamilies({family});
            // QFontInfo gives the family really used. For one that isn't installed Qt substitutes
            // another, and that one's characters must not count.
            if (QFontInfo(single).family() != family)
                continue;  // not installed
            if (QRawFont::fromFont(single).supportsCharacter(c))
                return true;
        }
        return false;
    };
    std::vector<std::pair<QWidget*, QString>> shown;
    for (TLabel* label : Labels())
        shown.emplace_back(label, label->Caption());
    for (TBitBtn* button : Buttons())
        shown.emplace_back(button, button->Caption());
    shown.emplace_back(form->MaskEdit1, form->MaskEdit1->displayText());
    // Taken as whole code points, since a character beyond U+FFFF would otherwise come as two
    // halves that no face supports. Spaces draw nothing and are left out.
    for (const auto& [widget, text] : shown)
        for (const char32_t c : text.toUcs4())
            if (c != U' ') {
                EXPECT_TRUE(covered(widget->font(), c)) << text.toStdString() << ": U+" << std::hex << unsigned(c);
            }
}

TEST_F(Window, OnlyTheBuildsLanguageIsShown)
{
    // Texts that differ between the builds. Each must contain a Chinese character in the Chinese
    // build and none in the English one, so a single text left untranslated is found.
    std::vector<QString> created = {form->windowTitle(), form->N1->title(), form->N3->title(), form->N4->text(),
        form->EventsMenu->title(), form->NextEventItem->text(), form->PreviousEventItem->text(),
        form->GoToTimeItem->text(), form->EventsListItem->text(), form->ShowRegionsItem->text(),
        form->EventsWindow->windowTitle(), form->KeysItem->text(), form->EventsStateItem->text(),
        form->KeysWindow->windowTitle(), form->N5->text(), form->N6->text(), form->BitBtn1->Caption(),
        form->BitBtn2->Caption(), form->BitBtn3->Caption(), form->BitBtn6->Caption(), form->BitBtn7->Caption(),
        form->Label8->Caption(), form->Label6->Caption(), form->Label7->Caption(), form->Label9->Caption()};
    EXPECT_EQ(form->windowTitle(), Chinese() ? QStringLiteral("Tavro播放器") : QStringLiteral("Tavro Player"));
    for (const QString& text : created)
        EXPECT_EQ(HasCjk(text), Chinese()) << text.toStdString();

    // The fixed texts are the same in both builds.
    const std::vector<QString> fixed = {form->BitBtn4->Caption(), form->BitBtn5->Caption(), form->Label1->Caption(),
        form->Label2->Caption(), form->Label3->Caption(), form->Label4->Caption(), form->Label5->Caption(),
        form->MaskEdit1->displayText(), form->N7->text()};
    for (const QString& text : fixed)
        EXPECT_FALSE(HasCjk(text)) << text.toStdString();
}

// Button captions show their own colour at once, whatever the style.
TEST_F(Window, ButtonCaptionsTakeTheirFontColourAtOnce)
{
    TBitBtn* button = form->BitBtn2;
    // Styles draw button texts in their own ways, and one may ignore the colour the control asks
    // for, so two are tried.
    for (const char* name : {"Fusion", "Windows"}) {
        SCOPED_TRACE(name);
        // Owned here, because setStyle doesn't take the style over.
        std::unique_ptr<QStyle> style(QStyleFactory::create(QString::fromLatin1(name)));
        ASSERT_TRUE(style);
        button->setStyle(style.get());
        button->SetFontColor(Qt::red);
        const QImage red = button->grab().toImage();
        // At least eleven clearly red pixels; a stray one or two would not prove a caption.
        EXPECT_GT(PixelsNear(red, Qt::red), 10);
        button->SetFontColor(kNavy);
        const QImage navy = button->grab().toImage();
        // Not one red pixel may be left, or the button would be showing an earlier drawing of its
        // caption.
        EXPECT_EQ(PixelsNear(navy, Qt::red), 0);
        EXPECT_GT(PixelsNear(navy, kNavy), 10);
        // Back to the application's style before `style` is destroyed at the end of this round;
        // otherwise the button would keep a pointer to a deleted style.
        button->setStyle(nullptr);
    }
}

TEST(StartUp, AWorkingFolderRemovedBeforeTheStartIsSaidAndNothingIsWritten)
{
    test::Seams seams;
    test::TempDir dir;
    const std::string gone = dir / "gone";
    ASSERT_TRUE(std::filesystem::create_directory(gone));
    const std::filesystem::path back = std::filesystem::current_path();
    // The paths are shared by the whole program, so they are copied here to show afterwards that
    // the failed start left them alone.
    const WorkPaths pathsBefore = Paths();
    // With an empty working folder, the path of a "capture" folder beneath it would be "/capture".
    // Whether that exists beforehand is noted, as the machine may have one of its own.
    const bool rootHadCapture = std::filesystem::exists("/capture");
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    // Linux lets an empty folder be removed while a process stands in it. From then on the current
    // folder has no path, which is how CurrentDirectory comes to return an empty text.
    std::filesystem::remove(gone);
    const std::string workDir = core::CurrentDirectory();
    const bool started = StartWorkPaths(workDir);
    // Done before the checks, so that a failing one doesn't leave the process in a folder that no
    // longer exists.
    ASSERT_EQ(::chdir(back.c_str()), 0);

    EXPECT_EQ(workDir, "");
    EXPECT_FALSE(started);
    // Exactly one error box, and with no parent, since no window has been made at this point.
    test::ExpectOneBox(seams, QString::fromUtf8(Chinese() ? "工作目录不存在！" : "The working folder can't be found!"),
        Tr(Text::TavroPlayer), platform::BoxIcon::Error, nullptr);
    EXPECT_EQ(Paths().WorkDir, pathsBefore.WorkDir) << "no path may lead to the root";
    EXPECT_EQ(std::filesystem::exists("/capture"), rootHadCapture);
    // `gone` was the one thing in the temporary folder and has been removed, so anything found
    // there was written by the start.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Below, cases the build language cannot change: the English build alone runs them.
// The buttons the window's keys press say which key in their tooltips.
TEST_F(Window, ButtonsWithKeysNameThemInTheirTooltips)
{
    const struct {
        TBitBtn* button;
        Text tip;
        const char* key;  // as the build's tooltip names it
    } cases[] = {
        {form->BitBtn1, Text::LoadFileTip, "Ctrl+O"},
        {form->BitBtn2, Text::PlayTip, Chinese() ? "空格键" : "Space"},
        {form->BitBtn4, Text::StepBackTip, Chinese() ? "左方向键" : "Left"},
        {form->BitBtn5, Text::StepForwardTip, Chinese() ? "右方向键" : "Right"},
    };
    for (const auto& c : cases) {
        // The tooltip must be the build's text and must also contain the key's name, so a wording
        // that dropped the key would fail even if both sides agreed.
        EXPECT_EQ(c.button->toolTip(), Tr(c.tip));
        EXPECT_TRUE(c.button->toolTip().contains(QString::fromUtf8(c.key))) << c.button->toolTip().toStdString();
        EXPECT_EQ(HasCjk(c.button->toolTip()), Chinese());
    }
    // While playing, the key pauses.
    OpenFrames(3);
    QString whilePlaying;
    // The click plays the whole recording before it returns, so the tooltip during playing can
    // only be read from inside. The hook is called in the waits of the playing loop and keeps what
    // it saw last.
    platform::SetWaitHook([&](std::uint32_t, std::uint32_t) { whilePlaying = form->BitBtn2->toolTip(); });
    form->BitBtn2->click();
    // Removed at once, as the hook refers to a local of this test.
    platform::SetWaitHook({});
    EXPECT_EQ(whilePlaying, Tr(Text::PauseTip));
    // Once playing has ended the tooltip offers to play again.
    EXPECT_EQ(form->BitBtn2->toolTip(), Tr(Text::PlayTip));
}

// A short text must not cut the box's caption short in a title bar.
TEST_F(Window, ThePlayFinishedBoxIsAsWideAsItsTitle)
{
    OpenFrames(2);
    platform::SetWaitHook([](std::uint32_t, std::uint32_t) {});
    // Playing both frames to the end raises the box, which is a real one here and not one recorded
    // by the seams, so its width can be measured.
    const std::optional<test::ShownBox> box = test::AnswerRealBox([&] { form->BitBtn2->click(); });
    platform::SetWaitHook({});
    // Must hold before the box is read: the value is empty if none appeared.
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, Tr(Text::PlayFinished));
    EXPECT_EQ(box->caption, Tr(Text::TavroPlayer));
    // The text alone would allow a narrower box; the caption's room in the title bar sets the
    // lower limit.
    EXPECT_GE(box->width, platform::TitleBarWidth(box->caption));
}

// Qt's own texts (dialogs, buttons) are Chinese in the Chinese build only.
TEST_F(Window, QtsOwnTextsFollowTheBuild)
{
    QTranslator* translator = platform::InstallQtTranslations();
    // A null translator is right in the English build, which uses Qt's built-in English texts. In
    // the Chinese build null means the translations were not found.
    EXPECT_EQ(translator != nullptr, Chinese()) << "bash scripts/setup-deps.sh installs qt6-translations-l10n";
    // Capturing with no recording loaded is a short way to a real box with a standard button,
    // whose text comes from Qt.
    const std::optional<test::ShownBox> box = test::AnswerRealBox([&] { form->BitBtn3->click(); });
    // Removed before the checks, so a failing one can't carry Chinese texts into later tests.
    // Deleting a null translator does nothing.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, Tr(Text::PleaseLoadFile));
    EXPECT_EQ(box->buttons, QStringList {Chinese() ? QStringLiteral("确定") : QStringLiteral("OK")});
}

#ifndef TAVRO_CHINESE

TEST_F(Window, FontsAndColoursFollowTheLayout)
{
    // The two colours the table below relies on: the ordinary window colour and the panels' own.
    // They must differ, or a label with the wrong background could go unnoticed.
    const QColor face = form->palette().color(QPalette::Window);
    const QColor desktop = form->Panel2->Color();
    EXPECT_EQ(face, form->palette().color(QPalette::Button));
    EXPECT_NE(desktop, face);
    EXPECT_EQ(form->Panel3->Color(), desktop);

    struct Row {
        QWidget* widget;
        const char* face;
        int pixels;
        bool bold;
        QColor text;
        QColor background;  // invalid: not checked (buttons)
        bool rightAligned;
    };
    const Row rows[] = {
        {form.get(), "MS Sans Serif", 11, false, {}, face, false},
        {form->Label8, "YouYuan", 16, true, kTeal, face, false},
        {form->BitBtn1, "NSimSun", 16, true, kNavy, {}, false},
        {form->BitBtn2, "MS Sans Serif", 16, true, kNavy, {}, false},
        {form->BitBtn4, "MS Sans Serif", 16, true, kNavy, {}, false},
        {form->BitBtn5, "MS Sans Serif", 16, true, kNavy, {}, false},
        {form->Label2, "MS Sans Serif", 24, true, Qt::white, desktop, true},
        {form->Label3, "MS Sans Serif", 24, true, Qt::white, desktop, true},
        {form->Label1, "MS Sans Serif", 24, true, Qt::white, kTeal, true},
        {form->BitBtn3, "YouYuan", 16, true, kPurple, {}, false},
        {form->Label5, "Arial Unicode MS", 16, true, kBlue, kLime, true},
        {form->Label4, "Arial Unicode MS", 16, true, kBlue, kLime, true},
        {form->Label6, "MS Sans Serif", 13, true, Qt::white, desktop, false},
        {form->Label7, "MS Sans Serif", 13, true, Qt::white, desktop, false},
        {form->Label9, "MS Sans Serif", 13, true, Qt::white, desktop, false},
        {form->MaskEdit1, "MS Sans Serif", 16, true, kBlue, Qt::white, false},
        {form->BitBtn6, "YouYuan", 16, true, kNavy, {}, false},
        {form->BitBtn7, "YouYuan", 16, true, kPurple, {}, false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        // Several rows have the same kind of control and the same font, so the row's number is
        // what tells them apart in a failure.
        SCOPED_TRACE(testing::Message() << "row " << i);
        const QFont font = row.widget->font();
        // Stops here if the list is empty, because first() needs an element.
        ASSERT_FALSE(font.families().isEmpty());
        // The layout's face comes first in the list; whatever follows it is there to stand in when
        // that face isn't installed.
        EXPECT_EQ(font.families().first(), QString::fromUtf8(row.face));
        // Qt returns -1 for a font set in points, so this also checks that the size was given in
        // pixels, independent of the screen's resolution.
        EXPECT_EQ(font.pixelSize(), row.pixels);
        EXPECT_EQ(font.bold(), row.bold);
        // Each kind of control keeps its colours in its own place: a button in FontColor, a label
        // in the window roles of its palette, the edit box in Text and Base.
        if (auto* button = dynamic_cast<TBitBtn*>(row.widget)) {
            EXPECT_EQ(button->FontColor(), row.text);
        } else if (auto* label = dynamic_cast<TLabel*>(row.widget)) {
            EXPECT_EQ(label->palette().color(QPalette::WindowText), row.text);
            EXPECT_EQ(label->palette().color(QPalette::Window), row.background);
            EXPECT_EQ(bool(label->alignment() & Qt::AlignRight), row.rightAligned);
        } else if (row.widget == form->MaskEdit1) {
            EXPECT_EQ(form->MaskEdit1->palette().color(QPalette::Text), row.text);
            EXPECT_EQ(form->MaskEdit1->palette().color(QPalette::Base), row.background);
        }
    }
}

TEST_F(Window, MenusHoldTheirItemsAndTheVersionLineDoesNothing)
{
    EXPECT_EQ(form->menuBar()->actions(),
        (QList<QAction*> {form->N3->menuAction(), form->EventsMenu->menuAction(), form->N1->menuAction()}));
    // Separators are left out, so the check is about the items and their order and not about how
    // they are grouped.
    QList<QAction*> items;
    for (QAction* a : form->EventsMenu->actions())
        if (!a->isSeparator())
            items.push_back(a);
    EXPECT_EQ(items,
        (QList<QAction*> {form->NextEventItem, form->PreviousEventItem, form->GoToTimeItem, form->EventsListItem,
            form->ShowRegionsItem, form->PeopleAndVehiclesItem, form->SearchAreaItem, form->WholeViewItem,
            form->IgnoreAreaItem, form->IgnoredAreasItem, form->KeysItem, form->EventsStateItem}));
    EXPECT_TRUE(form->PeopleAndVehiclesItem->isCheckable());
    EXPECT_FALSE(form->PeopleAndVehiclesItem->isChecked()) << "off by default";
    // What follows the tab in an item's text is drawn in the menu's shortcut column. It names the
    // key; the bindings themselves are the window's own actions, which the next test reads.
    EXPECT_TRUE(form->EventsListItem->text().endsWith(QStringLiteral("\tL")));
    EXPECT_TRUE(form->ShowRegionsItem->isCheckable());
    EXPECT_TRUE(form->ShowRegionsItem->isChecked()) << "on by default";
    EXPECT_TRUE(form->ShowRegionsItem->text().endsWith(QStringLiteral("\tB")));
    // Each item names its key; the state line can't be chosen.
    EXPECT_TRUE(form->NextEventItem->text().endsWith(QStringLiteral("\tN")));
    EXPECT_TRUE(form->PreviousEventItem->text().endsWith(QStringLiteral("\tP")));
    EXPECT_TRUE(form->GoToTimeItem->text().endsWith(QStringLiteral("\tCtrl+G")));
    EXPECT_FALSE(form->EventsStateItem->isEnabled());
    // With no recording loaded the line reports zero events.
    EXPECT_EQ(form->EventsStateItem->text(), Tr(Text::EventCount).arg(0));
    EXPECT_EQ(form->N3->actions(), (QList<QAction*> {form->N4, form->N8}));
    EXPECT_EQ(form->N8->text(),
        QString::fromUtf8(core::BuildLanguage == core::Language::Chinese ? "导出视频…" : "Export video…"));
    EXPECT_EQ(form->N1->actions(), (QList<QAction*> {form->N5, form->N6, form->N7}));
    EXPECT_TRUE(form->N5->isVisible());
    // Present in the menu but hidden, so the list of actions above still holds all three.
    EXPECT_FALSE(form->N6->isVisible());
    EXPECT_FALSE(form->N7->isVisible());

    form->show();
    // Choosing the version line must open nothing: no box is recorded, and the main window is the
    // only one visible afterwards.
    form->N5->trigger();
    EXPECT_TRUE(seams.boxes.empty());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_TRUE(w == form.get() || !w->isVisible()) << w->metaObject()->className();
}

TEST_F(Window, KeysListsEveryKeyTheWindowAnswersAndBlocksNothing)
{
    // The list and the bindings come from one table: a key bound but not
    // listed, or listed but not bound, is a fault.
    QStringList bound, listed;
    // Collects the keys that really work: the window's actions that have a shortcut.
    for (QAction* a : form->actions())
        if (!a->shortcut().isEmpty())
            bound.push_back(a->shortcut().toString());
    for (const auto& [keys, what] : form->KeysWindow->Rows()) {
        listed.push_back(keys.toString());
        EXPECT_FALSE(what.isEmpty()) << keys.toString().toStdString();
        EXPECT_EQ(HasCjk(what), Chinese()) << what.toStdString();
    }
    // The two sources have different orders, so both are sorted. Compared as lists, a key bound or
    // listed twice is found as well.
    bound.sort();
    listed.sort();
    EXPECT_EQ(listed, bound);
    // Two empty lists would also be equal; these names make sure that the keys expected are really
    // among them.
    for (const char* key :
        {"Space", "Left", "Right", "Home", "End", "Ctrl+O", "N", "P", "Ctrl+G", "B", "L", "F11", "Esc", "1", "0"})
        EXPECT_TRUE(listed.contains(QString::fromLatin1(key))) << key;

    form->show();
    // Key handling depends on the active window, which the test sets itself and doesn't leave to a
    // window manager.
    QApplication::setActiveWindow(form.get());
    OpenFrames(3);
    form->KeysItem->trigger();
    EXPECT_TRUE(form->KeysWindow->isVisible());
    // A modal list would take the input away from the main window, which has to go on answering
    // while the user reads the keys.
    EXPECT_FALSE(form->KeysWindow->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The main window still answers its keys while the list is open.
    form->BitBtn6->setFocus();
    // Sent to a button that has nothing to do with stepping, so the move from frame 0 to frame 1
    // has to come from the window's own key binding.
    QTest::keyClick(form->BitBtn6, Qt::Key_Right);
    EXPECT_EQ(State.CurrentFrame, 1);
    EXPECT_TRUE(form->KeysWindow->isVisible());
    EXPECT_TRUE(seams.boxes.empty());
}

TEST_F(Window, TabGoesThroughTheControlsInOrder)
{
    std::vector<QWidget*> order;
    QWidget* w = form->BitBtn1;
    // The focus chain is a ring through all the window's widgets, so the walk ends when it is back
    // at BitBtn1. The limit of 50 ends it too if the collected widgets keep repeating without
    // BitBtn1 coming round.
    do {
        // Keeps what the Tab key would stop at: a widget that accepts focus by Tab, belongs to
        // this window and not to another in the chain, and isn't hidden.
        if ((w->focusPolicy() & Qt::TabFocus) && w->window() == form.get() && w->isVisibleTo(form.get()))
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != form->BitBtn1 && order.size() < 50);
    // MaskEdit1 sits inside Panel3 and comes where that panel was created, between TrackBar2 and
    // BitBtn6.
    const std::vector<QWidget*> expected = {form->BitBtn1, form->TrackBar1, form->BitBtn2, form->BitBtn4, form->BitBtn5,
        form->BitBtn3, form->TrackBar2, form->MaskEdit1, form->BitBtn6, form->BitBtn7};
    EXPECT_EQ(order, expected);
}

// The client is 860 x 561 under the menu bar; maximised, only the frame
// grows. (The window manager's side is tested under Xvfb with openbox.)
TEST_F(Window, TheFrameHoldsAFixedClientUnderTheMenuBar)
{
    form->show();
    // Measured and not written down, since the height of a menu bar depends on font and style.
    // With a bar of 25 pixels, say, the window would be 586 high.
    const int menu = form->menuBar()->height();
    EXPECT_GT(menu, 0);
    EXPECT_EQ(Client()->geometry(), QRect(0, menu, 860, 561));
    EXPECT_EQ(form->size(), QSize(860, 561 + menu));
    // The minimum equals the starting size, so the client can't be made smaller than its controls
    // need, while the maximum is left open.
    EXPECT_EQ(form->minimumSize(), form->size());
    EXPECT_EQ(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "else it can't be maximised";

    const QRect button = form->BitBtn1->geometry();
    form->showMaximized();
    // Lets the change of size reach the layout before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(Client()->geometry(), QRect(0, menu, 860, 561));
    EXPECT_EQ(form->BitBtn1->geometry(), button);
}

TEST_F(Window, StartsWithBarsSetAndNoHandlerRun)
{
    struct Bar {
        platform::TTrackBar* bar;
        int max;
        int position;
    };
    // Both bars run from 0 to 20; the first starts at 0 and the second at 5.
    for (const Bar& b : {Bar {form->TrackBar1, 20, 0}, Bar {form->TrackBar2, 20, 5}}) {
        EXPECT_EQ(b.bar->minimum(), 0);
        EXPECT_EQ(b.bar->Max(), b.max);
        EXPECT_EQ(b.bar->Position(), b.position);
        EXPECT_EQ(b.bar->singleStep(), 1);
        EXPECT_EQ(b.bar->pageStep(), 2);
        EXPECT_EQ(b.bar->tickPosition(), QSlider::TicksBelow);
        EXPECT_EQ(b.bar->tickInterval(), 1);
    }
    EXPECT_EQ(form->TrackBar1->SelEnd(), 0);
    // The delay already fits the second bar's starting position, although no change event has been
    // handled.
    EXPECT_EQ(State.PlayDelay, 15);

    // Any change event would have asked for a recording with a box.
    EXPECT_TRUE(seams.boxes.empty());
    EXPECT_EQ(seams.dialogsShown, 0);
    EXPECT_EQ(State.LoadState, LoadStateValue::NotLoaded);
    // The shared state is as it was before any recording: nothing loaded, frame 0.
    EXPECT_EQ(State.CurrentFrame, 0);
}

// What the window shows of `w`: the backing store, which repaints of parts
// of the window have updated, not a fresh paint of the widget.
QImage Shown(QWidget* w)
{
    // Takes the window's pixels from the screen. QWidget::grab would paint the widget anew and so
    // hide a part that had been left out of a repaint.
    const QImage window = w->window()->screen()->grabWindow(w->window()->winId()).toImage();
    // The widget's corner is converted to window coordinates. The cut counts image pixels, so it
    // relies on one of them per widget pixel.
    return window.copy(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()));
}

// The seek bar repaints only what a new frame changes; what it shows must be
// what painting it whole shows.
TEST_F(Window, RepaintsOfPartsAndKeptLayoutsShowWhatAFreshPaintShows)
{
    form->show();
    // Until the window is exposed there is nothing on the screen to compare.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    platform::TTrackBar* bar = form->TrackBar1;
    bar->SetMax(40);
    // Gets the first full paint out of the way, so that what follows is made of partial repaints.
    QCoreApplication::processEvents();
    // Steps, a jump back, the selection ahead of and behind the handle.
    for (const auto& [position, selEnd] : {std::pair {1, 1}, {2, 2}, {3, 3}, {30, 30}, {29, 35}, {5, 5}, {6, 2}}) {
        bar->SetPosition(position);
        bar->SetSelEnd(selEnd);
        // Handled after each step; otherwise Qt would merge the updates and paint them in one go,
        // and the leftovers of single steps would not be seen.
        QCoreApplication::processEvents();
    }
    // Taken before the full repaint, which covers any trace the partial ones have left.
    const QImage partly = Shown(bar);
    bar->repaint();
    EXPECT_EQ(partly, Shown(bar));

    // A label keeps its caption laid out: a new caption, then a new font for
    // the same caption, must look as on a label made with them.
    TLabel* label = form->Label1;
    label->SetCaption(QStringLiteral("1234"));
    // Drawing it makes the label lay out this caption in the old font, so there is something
    // outdated to be kept when the font changes.
    label->grab();
    QFont smaller = label->font();
    smaller.setPixelSize(smaller.pixelSize() / 2);
    label->setFont(smaller);
    // A label that never had another caption or font. Everything that affects the drawing is
    // copied from the first: parent, place, font, alignment and palette.
    TLabel fresh(label->parentWidget());
    fresh.setGeometry(label->geometry());
    fresh.setFont(smaller);
    fresh.setAlignment(label->alignment());
    fresh.setPalette(label->palette());
    fresh.SetCaption(label->Caption());
    EXPECT_EQ(label->grab().toImage(), fresh.grab().toImage());
}

// What the header says about a picture. The defaults are the opposite of what the test wants, zero
// sizes, progressive and no JFIF, so a header that wasn't read can't pass. `sampling` has the
// horizontal and vertical factor of each component.
struct JpegLayout {
    int width = 0, height = 0, components = 0;
    bool progressive = true, jfif = false;
    std::vector<std::pair<int, int>> sampling;
};

struct DecodeErrors {
    // Must stay the first member: libjpeg hands back a pointer to it, and the error exit casts
    // that to the whole struct to reach `jump`.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's own error exit would end the test run.
JpegLayout ReadLayout(const QByteArray& bytes)
{
    JpegLayout layout;
    jpeg_decompress_struct cinfo;
    DecodeErrors errors;
    // Set before the decoder is created, since creating it can already report an error.
    cinfo.err = jpeg_std_error(&errors.pub);
    // libjpeg requires that this function doesn't return. It jumps back to the setjmp below, which
    // then returns 1.
    errors.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<DecodeErrors*>(c->err)->jump, 1); };
    // Zero on the first pass, so the block is skipped; after a jump it frees the decoder and
    // reports the failure with an empty layout.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        ADD_FAILURE() << "libjpeg could not read the picture's header";
        return {};
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from this memory, so `bytes` has to outlive the decoder, as it does
    // here.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    // The header is enough for the layout; no pixels are decoded.
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        layout = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), cinfo.num_components,
            cinfo.progressive_mode != 0, cinfo.saw_JFIF_marker != 0, {}};
        for (int i = 0; i < cinfo.num_components; ++i)
            layout.sampling.emplace_back(cinfo.comp_info[i].h_samp_factor, cinfo.comp_info[i].v_samp_factor);
    }
    jpeg_destroy_decompress(&cinfo);
    return layout;
}

TEST_F(Window, ShowsTheStartupPictureAndCarriesItsIcons)
{
    // The picture is compiled into the program as a resource, so the test needs no file beside it.
    QFile file(QStringLiteral(":/startup.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const JpegLayout layout = ReadLayout(bytes);
    EXPECT_EQ(layout.width, 640);
    EXPECT_EQ(layout.height, 480);
    EXPECT_EQ(layout.components, 3);
    EXPECT_FALSE(layout.progressive);
    EXPECT_TRUE(layout.jfif);
    // The first component at full resolution and the other two at half of it in both directions,
    // known as 4:2:0.
    EXPECT_EQ(layout.sampling, (std::vector<std::pair<int, int>> {{2, 2}, {1, 1}, {1, 1}}));

    QImage picture;
    // Decoded with the program's own decoder, so the comparison with what the controls hold can be
    // exact despite JPEG's losses.
    ASSERT_TRUE(platform::DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size(), picture));
    EXPECT_EQ(form->Image2->Picture(), picture);
    EXPECT_EQ(form->Image1->Canvas(), picture);

    // A dark navy field; a thin white square frame left of centre.
    const QColor corner = picture.pixelColor(3, 3);
    EXPECT_LT(corner.lightness(), 80);
    EXPECT_GT(corner.blue(), corner.red() + 20);
    auto white = [&](int x, int y) { return picture.pixelColor(x, y).lightness() > 235; };
    // Finds the frame's four sides. Row 240 is searched from the left edge inwards and from column
    // 319 back, which keeps to the left half of the picture. The column midway between the two
    // hits is then searched from the top and from the bottom.
    int left = 0, right = 319, top = 0, bottom = 479;
    while (left < 320 && !white(left, 240))
        ++left;
    while (right > 0 && !white(right, 240))
        --right;
    const int middle = (left + right) / 2;
    while (top < 480 && !white(middle, top))
        ++top;
    while (bottom > 0 && !white(middle, bottom))
        --bottom;
    // Also fails when no white was found: `left` has then run to 320 and `right` to 0.
    EXPECT_LT(left + 100, right);
    EXPECT_NEAR(right - left, bottom - top, 3) << "square";
    EXPECT_LT(middle, 320);

    std::vector<int> sizes;
    // A size that isn't square becomes -1, which matches nothing in the expected list.
    for (const QSize s : form->windowIcon().availableSizes())
        sizes.push_back(s.width() == s.height() ? s.width() : -1);
    // Sorted, so the order in which the icon reports its sizes doesn't matter.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int> {16, 24, 32, 48, 64, 128}));
    EXPECT_EQ(QImage(QStringLiteral(":/program.png")).size(), QSize(238, 241));
}

// The go-to box: seven digit places; typing overwrites, deleting leaves "_",
// and each change reaches the handler with the new text.
TEST_F(Window, TheGoToBoxKeepsSevenPlaces)
{
    platform::TMaskEdit* box = form->MaskEdit1;
    std::vector<QString> seen;
    // Takes the place of the window's own handler, so each change is recorded here and typing
    // doesn't ask for a frame.
    box->OnChange = [&] { seen.push_back(box->displayText()); };

    struct Case {
        const char* name;
        const char* start;
        int cursor;
        const char* keys;  // digits and letters typed; '<' backspace, 'x' delete, '>' right
        const char* shown;
        const char* read;  // what the handler reads
        std::size_t events;
    };
    // In the delete row the three deletions blank places 0, 1 and 2, and the two cursor moves
    // between them raise no event, which makes three. Five backspaces from the end leave "12" and
    // five blanks. A refused key changes nothing and raises nothing.
    const Case cases[] = {
        {"typing overwrites at the cursor", "0000000", 4, "123", "0000123", "0000123", 3},
        {"delete leaves blanks", "1234567", 0, "x>x>x", "___4567", "   4567", 3},
        {"backspace leaves blanks", "1234567", 7, "<<<<<", "12_____", "12     ", 5},
        {"a letter is refused", "0000000", 2, "a", "0000000", "0000000", 0},
        {"nothing goes past the last place", "1234567", 7, "8", "1234567", "1234567", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box->SetText(QString::fromLatin1(c.start));
        box->setCursorPosition(c.cursor);
        // Cleared after the start text is set, because setting it can raise the event as well.
        seen.clear();
        for (const char* k = c.keys; *k != '\0'; ++k) {
            if (*k == '<')
                QTest::keyClick(box, Qt::Key_Backspace);
            else if (*k == 'x')
                QTest::keyClick(box, Qt::Key_Delete);
            else if (*k == '>')
                QTest::keyClick(box, Qt::Key_Right);
            else
                QTest::keyClicks(box, QString(QChar(*k)));
        }
        EXPECT_EQ(box->displayText(), c.shown);
        // The box shows a blank as "_", and GoToText turns it into a space: "12_____" is read as
        // "12" and five spaces.
        EXPECT_EQ(GoToText(box->displayText()), c.read);
        // One event for each key that changed the text, and none for the others.
        ASSERT_EQ(seen.size(), c.events);
        // The refused keys leave the list empty, and back() needs an element.
        if (!seen.empty()) {
            EXPECT_EQ(seen.back(), c.shown);
        }
    }

    // The program's changes raise the event too, but not a repeat of the shown text.
    seen.clear();
    // The last case left "1234567" in the box, so the first call is a change and raises one event.
    // The second sets what is already shown and raises none.
    box->SetText(QStringLiteral("0000042"));
    box->SetText(QStringLiteral("0000042"));
    EXPECT_EQ(seen, std::vector<QString> {QStringLiteral("0000042")});
}

#endif  // TAVRO_CHINESE

}  // namespace
