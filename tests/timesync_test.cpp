// The clock record, the volume list and the clock window. Its texts are
// English in both builds: the cases that read them run in each build, the
// rest in the English build only.
#include "core/clock_record.h"
#include "core/files.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/texts.h"
#include "platform/volumes.h"
#include "support.h"
#include "timesync/form2.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::Volume;

// Literal English: the clock window shows it in both builds.
const QString kCaption = "Tavro Player";
const QString kFailure = "Can't create the file, please check your disc!";
// The record for 2010-04-02 15:07, the fixture's starting time. After the two leading bytes come
// 0A for the tenth year past 2000, 04 for the month, 02 for the day, 0F for hour 15 and 07 for the
// minute; the last four bytes are the same in all records expected below.
const ClockBytes kExample = {0x54, 0x3A, 0x0A, 0x04, 0x02, 0x0F, 0x07, 0x3A, 0x54, 0x3B, 0x00};

// Gives the record the type that test::ReadBytes results are compared with, so a file that is too
// long or too short fails the comparison as well as one with wrong bytes.
recmaker::Bytes Bytes(const ClockBytes& record)
{
    return {record.begin(), record.end()};
}

// The clock window over volumes of the test's choosing, at a time of its choosing.
class ClockWindow : public ::testing::Test {
protected:
    ClockWindow()
    {
        // Both sources capture this fixture and read its members when called. A test therefore
        // changes the time or the volumes by assigning to `now` or `volumes`, even while a window
        // is open.
        previousNow_ = platform::SetNowSource([this] { return now; });
        previousVolumes_ = platform::SetVolumeSource([this] { return volumes; });
        card = dir / "CARD";
        fs::create_directory(card);
        // Just the path: the card starts out empty, so a test that finds a file here knows the
        // window, or the test itself, made it.
        clockFile = card + "/timesync.bin";
    }
    ~ClockWindow() override
    {
        // The window goes first, while the sources it may ask are still this fixture's; after that
        // nothing built here depends on them and the earlier ones can return.
        form.reset();
        platform::SetNowSource(previousNow_);
        platform::SetVolumeSource(previousVolumes_);
    }

    // A window listing `root` alone, selected.
    void OpenOn(const std::string& root)
    {
        // Set before the window is built, because the window fills its list from the source as it
        // is constructed. The fields are the root, the label and whether the volume is a removable
        // card.
        volumes = {{root, "CARD", true}};
        form = std::make_unique<TForm2>();
        // Selected by hand: the list preselects the volume holding the current folder, and the
        // test's folder is normally not inside `root`, which leaves the index at -1.
        form->DriverList->setCurrentIndex(0);
    }
    void Press()
    {
        // Cleared so that the one-box check after a press counts the boxes of that press alone,
        // also when a test presses several times.
        seams.boxes.clear();
        form->Button1->click();
    }
    void ExpectSuccessBox(const std::string& path)
    {
        test::ExpectOneBox(seams,
            "Time sync to: " + QString::fromStdString(path) + ", Insert the SD Card into the Tavro for time sync up!",
            kCaption, platform::BoxIcon::None, form.get());
    }
    void ExpectFailureBox() { test::ExpectOneBox(seams, kFailure, kCaption, platform::BoxIcon::Error, form.get()); }

    // Declared first and so destroyed last, after the window and the seams.
    test::TempDir dir;
    test::Seams seams;
    QDateTime now {{2010, 4, 2}, {15, 7, 0}};
    std::vector<Volume> volumes;
    std::string card;
    std::string clockFile;
    std::unique_ptr<TForm2> form;

private:
    // What the setters returned in the constructor, kept so the destructor can put it back for the
    // next test.
    platform::NowSource previousNow_;
    platform::VolumeSource previousVolumes_;
};

TEST_F(ClockWindow, WritesTheRecordToTheCardAndSaysWhere)
{
    OpenOn(card);
    Press();
    EXPECT_EQ(test::ReadBytes(clockFile), Bytes(kExample));
    ExpectSuccessBox(clockFile);
    // The handle is gone once the box is: nobody holds the file.
    const core::FileHandle h = core::FileOpenReadWrite(clockFile, core::Share::None);
    EXPECT_NE(h, core::kNoFile);
    // Closed before the second press: this handle shares the file with nobody, and the window is
    // about to open it again.
    core::FileClose(h);

    // 15:07:59 still has minute 7 and seconds are not stored, so the same eleven bytes are
    // expected. This press also meets a file that already exists, where the first one had to
    // create it.
    now = now.addSecs(59);  // same minute
    Press();
    EXPECT_EQ(test::ReadBytes(clockFile), Bytes(kExample));
    ExpectSuccessBox(clockFile);
}

TEST_F(ClockWindow, AFolderInTheWayOrAMissingVolumeFailsWithoutWriting)
{
    // A folder bearing the clock file's name can't be opened for writing. It must still be there,
    // and empty, after the failed press.
    fs::create_directory(clockFile);
    OpenOn(card);
    Press();
    ExpectFailureBox();
    EXPECT_TRUE(fs::is_directory(clockFile));
    EXPECT_TRUE(fs::is_empty(clockFile));

    // Listed as a volume but never created on disk, like a card pulled out after the list was
    // filled. The window must report the failure and not make the folder itself.
    const std::string gone = dir / "PULLED";
    OpenOn(gone);
    Press();
    ExpectFailureBox();
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(ClockWindow, NoSelectedVolumeFails)
{
    // Nothing listed, and a list whose volumes don't hold the current folder.
    for (const std::vector<Volume>& listed : {std::vector<Volume> {}, std::vector<Volume> {{card, "CARD", true}}}) {
        volumes = listed;
        form = std::make_unique<TForm2>();
        // The precondition of the case: without a selection there is no root to write to. OpenOn
        // isn't used here because it would select the first entry.
        ASSERT_EQ(form->DriverList->currentIndex(), -1);
        Press();
        ExpectFailureBox();
        EXPECT_FALSE(fs::exists(clockFile));
    }
}

TEST_F(ClockWindow, TextsAreEnglishInBothBuilds)
{
    OpenOn(card);
    EXPECT_EQ(form->Button1->text(), "Express time");
    EXPECT_EQ(form->windowTitle(), kCaption);
    // The clock text comes with the timer's tick, and no event loop has run since the window was
    // built, so the label still has its initial caption.
    EXPECT_EQ(form->Label1->text(), "Label1");  // until the first tick
    EXPECT_FALSE(form->isVisible());
}

// Below, cases the build language cannot change: the English build alone runs them.
// The clock window is English in both builds, its boxes' button too, while
// the Chinese build has Qt's texts in Chinese.
TEST_F(ClockWindow, ItsRealBoxesSayOKInBothBuilds)
{
    // Installed before the windows are built, so that a button text taken from Qt's translations
    // would show up as something other than "OK". The result may be null when the build has no
    // translations to load; deleting null below does nothing.
    QTranslator* translator = platform::InstallQtTranslations();
    OpenOn(card);
    const std::optional<test::ShownBox> written = test::AnswerRealBox([&] { form->Button1->click(); });
    OpenOn(dir / "PULLED");
    const std::optional<test::ShownBox> failed = test::AnswerRealBox([&] { form->Button1->click(); });
    // Taken out before the checks, so that a failing assertion can't leave the translator active
    // for later tests.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    for (const auto& box : {written, failed}) {
        // Empty when no box came up. The assertion leaves the test at once, which also covers the
        // use of `failed` after the loop.
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, kCaption);
        EXPECT_EQ(box->buttons, QStringList {"OK"});
    }
    EXPECT_EQ(failed->text, kFailure);
}

#ifndef TAVRO_CHINESE

void WriteFile(const std::string& path, const recmaker::Bytes& bytes)
{
    // Opening this way empties an existing file, so the result holds exactly `bytes`. The stream
    // closes at the end of the function, and the content is on the file before the caller presses
    // the button.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ClockRecord, StoresTheMinuteAndTheYearFrom2000InOneByte)
{
    struct Case {
        QDateTime local;
        ClockBytes record;
    };
    // The second row shows that seconds are dropped. The year byte is the year less 2000, kept to
    // eight bits: 2255 gives 255, or FF, and 2256 gives 256, which wraps to 00 and makes the same
    // record as the year 2000.
    const Case cases[] = {
        {{{2010, 4, 2}, {15, 7, 0}}, kExample},
        {{{2010, 4, 2}, {15, 7, 59}}, kExample},
        {{{2000, 1, 1}, {0, 0, 0}}, {0x54, 0x3A, 0x00, 0x01, 0x01, 0x00, 0x00, 0x3A, 0x54, 0x3B, 0x00}},
        {{{2255, 12, 31}, {23, 59, 59}}, {0x54, 0x3A, 0xFF, 0x0C, 0x1F, 0x17, 0x3B, 0x3A, 0x54, 0x3B, 0x00}},
        {{{2256, 1, 1}, {0, 0, 0}}, {0x54, 0x3A, 0x00, 0x01, 0x01, 0x00, 0x00, 0x3A, 0x54, 0x3B, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClockRecord(platform::ToLocalMinute(c.local)), c.record)
            << c.local.toString(Qt::ISODate).toStdString();
}

TEST(Volumes, SortsCardsFromSystemMounts)
{
    struct Case {
        std::string root;
        std::string type;
        bool removable;
        bool system;
    };
    // The two answers are independent: /boot/efi is removable by its type and a system mount by
    // its path. /data counts as removable through exfat alone, /mnt/sd through its place under
    // /mnt. /mnt itself and /mediaplayer do not, so a bare prefix match on "/mnt" or "/media"
    // would fail here.
    const Case cases[] = {
        {"/media/u/CARD", "vfat", true, false},
        {"/run/media/u/CARD", "exfat", true, false},
        {"/mnt/sd", "ext4", true, false},
        {"/data", "exfat", true, false},
        {"/mnt", "ext4", false, false},
        {"/mediaplayer", "ext4", false, false},
        {"/", "ext4", false, false},
        {"/home", "btrfs", false, false},
        {"/boot/efi", "vfat", true, true},
        {"/proc", "proc", false, true},
        {"/dev/shm", "tmpfs", false, true},
        {"/run/user/1000", "tmpfs", false, true},
        {"/run/lock", "ext4", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::IsRemovableVolume(c.root, c.type), c.removable) << c.root;
        EXPECT_EQ(platform::IsSystemMount(c.root, c.type), c.system) << c.root;
    }
}

TEST(Volumes, TheRealListHoldsNoSystemMounts)
{
    // Reads the mounts of the machine running the test, so it checks a rule for whatever is there
    // and expects no particular volume.
    for (const Volume& v : platform::MountedVolumes()) {
        EXPECT_TRUE(fs::is_directory(v.root)) << v.root;
        // The slash is added before the prefix test so that a root such as /devices isn't taken
        // for something under /dev.
        for (const char* system : {"/proc", "/sys", "/dev"})
            EXPECT_FALSE(v.root == system || v.root.starts_with(std::string(system) + "/")) << v.root;
    }
}

TEST_F(ClockWindow, AVolumeAtTheFileSystemRootGetsNoDoubleSlash)
{
    // A root ending in a slash, as "/" does.
    OpenOn(card + "/");
    Press();
    // Joining "CARD/" and "/timesync.bin" as they stand would give two slashes; the box must name
    // the path with one.
    ExpectSuccessBox(clockFile);
}

TEST_F(ClockWindow, AVolumeWhoseNameIsNotUtf8GetsTheFileAtItsRealPath)
{
    // Latin-1 "café": the byte E9 alone is no UTF-8, and a QString can't hold it.
    const std::string latin1 = dir / "caf\xe9";
    fs::create_directory(latin1);
    OpenOn(latin1);
    // The entry shows the name as Qt decodes it, which is for display only and can't be turned
    // back into the real path.
    EXPECT_EQ(form->DriverList->currentText(), "CARD (" + QFile::decodeName(QByteArray::fromStdString(latin1)) + ")");
    Press();
    // Read back through the original bytes, which proves the path went to the file system without
    // a detour through a QString.
    EXPECT_EQ(test::ReadBytes(latin1 + "/timesync.bin"), Bytes(kExample));
    ExpectSuccessBox(latin1 + "/timesync.bin");
}

TEST_F(ClockWindow, AnExistingFileHasOnlyItsFirstElevenBytesReplaced)
{
    struct Case {
        std::size_t size;
        std::size_t sizeAfter;
    };
    // 512 bytes keep their length and their last 501 bytes; 5 bytes and an empty file grow to the
    // record's 11.
    for (const Case c : {Case {512, 512}, Case {5, 11}, Case {0, 11}}) {
        SCOPED_TRACE(c.size);
        recmaker::Bytes old(c.size);
        // Counts up from 80, wrapping after FF. None of the first eleven values, 80 to 8A, occurs
        // in the record, so a byte left unwritten shows as a difference.
        for (std::size_t i = 0; i < old.size(); ++i)
            old[i] = static_cast<std::uint8_t>(0x80 + i);
        WriteFile(clockFile, old);
        OpenOn(card);
        Press();
        ExpectSuccessBox(clockFile);
        recmaker::Bytes expected = Bytes(kExample);
        // Only the 512-byte file has a tail to keep, from offset 11 on; for the shorter ones the
        // record is the whole file.
        if (c.size > expected.size())
            expected.insert(expected.end(), old.begin() + 11, old.end());
        EXPECT_EQ(test::ReadBytes(clockFile), expected);
        EXPECT_EQ(test::FileSize(clockFile), c.sizeAfter);
    }
}

TEST_F(ClockWindow, AnExistingFileHeldOpenElsewhereIsStillWritten)
{
    WriteFile(clockFile, recmaker::Bytes(512, 0xEE));
    // Shares both reading and writing, as another program looking at the file might, and stays
    // open across the press.
    const core::FileHandle reader = core::FileOpenRead(clockFile, core::Share::ReadWrite);
    ASSERT_NE(reader, core::kNoFile);
    OpenOn(card);
    Press();
    core::FileClose(reader);
    ExpectSuccessBox(clockFile);
    EXPECT_EQ(test::FileSize(clockFile), 512u);
    const recmaker::Bytes bytes = test::ReadBytes(clockFile);
    EXPECT_EQ(recmaker::Bytes(bytes.begin(), bytes.begin() + 11), Bytes(kExample));
}

// A tmpfs mounted on a folder for the test's life; needs the right to mount.
class Mount {
public:
    Mount(const std::string& at, unsigned long flags, const char* options)
        : at_(at)
    {
        // A refusal, usual without the right to mount, is only remembered here; the tests ask
        // mounted() and skip themselves.
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0;
    }
    ~Mount()
    {
        // Unmounts just what this object mounted. MNT_DETACH takes the mount off the folder at
        // once, even if something still has a file open on it.
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    // Changes the flags of the existing mount, so files written before stay in place.
    bool MakeReadOnly() { return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST_F(ClockWindow, AReadOnlyCardFailsWithoutWriting)
{
    {
        // In a scope of its own, so this mount is gone before the next one goes on the same
        // folder.
        Mount mount(card, MS_RDONLY, "size=1m");
        if (!mount.mounted())
            GTEST_SKIP() << "mounting is not permitted here";
        OpenOn(card);
        Press();
        ExpectFailureBox();
        EXPECT_FALSE(fs::exists(clockFile));
    }
    {
        // A card locked after the device wrote its own clock file.
        Mount mount(card, 0, "size=1m");
        // An assertion and not a skip: the first mount has just shown that mounting is permitted.
        ASSERT_TRUE(mount.mounted());
        WriteFile(clockFile, {1, 2, 3, 4, 5});
        ASSERT_TRUE(mount.MakeReadOnly());
        OpenOn(card);
        Press();
        ExpectFailureBox();
        // The old five bytes are intact, so the file was neither emptied nor partly overwritten
        // before the failure was noticed.
        EXPECT_EQ(test::ReadBytes(clockFile), (recmaker::Bytes {1, 2, 3, 4, 5}));
    }
}

TEST_F(ClockWindow, AFullCardFailsAndKeepsNoPartFile)
{
    Mount mount(card, 0, "size=4k");
    if (!mount.mounted())
        GTEST_SKIP() << "mounting is not permitted here";
    // Fill the card's one page, so the clock file can't get any.
    {
        const core::FileHandle filler = core::FileCreate(card + "/filler");
        ASSERT_NE(filler, core::kNoFile);
        const recmaker::Bytes page(4096, 0xAB);
        // Runs until a write yields nothing more, so it doesn't matter how much of the 4096 bytes
        // fits at a time.
        while (core::FileWrite(filler, page.data(), page.size()) > 0) { }
        core::FileClose(filler);
    }
    OpenOn(card);
    Press();
    ExpectFailureBox();
    // A full tmpfs may still accept a new, empty file and refuse its first byte, so the failure
    // can come after the file was created.
    EXPECT_FALSE(fs::exists(clockFile));
}

TEST_F(ClockWindow, TheClockLabelLeavesTheTimeOutAtMidnightSharp)
{
    // A default-built QLocale is a copy of the current default, kept to be put back at the end.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    OpenOn(card);
    form->hide();  // the clock runs while hidden
    ASSERT_TRUE(form->Timer1->isActive());

    now = {{2010, 4, 2}, {0, 0, 0}};
    // Raised by name, which goes through the timer's connection to its handler; the second tick
    // below calls the handler directly.
    ASSERT_TRUE(QMetaObject::invokeMethod(form->Timer1, "timeout"));
    // At 00:00:00 the text is the date alone; one second later the time is there again.
    EXPECT_EQ(form->Label1->text(), "02.04.10");
    EXPECT_EQ(form->Label1->size(), form->Label1->sizeHint());

    now = now.addSecs(1);
    form->Timer1Timer();
    EXPECT_EQ(form->Label1->text(), "02.04.10 00:00:01") << "the long time, without the zone";
    EXPECT_EQ(form->Label1->size(), form->Label1->sizeHint());
    QLocale::setDefault(previous);
}

TEST_F(ClockWindow, TheClockShowsNoZoneAndFitsTheWindowsSize)
{
    const QLocale previous;
    // One locale with a twelve-hour clock and two without. In the first, U+202F, a narrow no-break
    // space, stands before "PM".
    const struct {
        QLocale locale;
        const char* text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "12/22/10 11:58:58\u202fPM"},
        {QLocale(QLocale::German, QLocale::Germany), "22.12.10 23:58:58"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "22/12/2010 23:58:58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        OpenOn(card);
        now = {{2010, 12, 22}, {23, 58, 58}};
        form->Timer1Timer();
        QLocale::setDefault(previous);
        // The narrow space becomes a plain one on both sides, so either kind is accepted from the
        // locale data.
        EXPECT_EQ(form->Label1->text().replace(u'\u202f', u' '), QString::fromUtf8(c.text).replace(u'\u202f', u' '));
        EXPECT_EQ(form->size(), QSize(381, 192)) << "the window keeps its size";
        EXPECT_TRUE(form->rect().contains(form->Label1->geometry()));
    }
}

// Volumes in the folder, with the current folder somewhere inside it.
class DriveList : public ClockWindow {
protected:
    DriveList()
        : previousDirectory_(fs::current_path())
    {
    }
    // Runs before the base class's members are destroyed, so the process has left the temporary
    // folder by the time `dir` goes.
    ~DriveList() override { fs::current_path(previousDirectory_); }

    QStringList Entries() const
    {
        QStringList entries;
        for (int i = 0; i < form->DriverList->count(); ++i)
            entries << form->DriverList->itemText(i);
        return entries;
    }

private:
    fs::path previousDirectory_;
};

TEST_F(DriveList, ListsCardsFirstAndSelectsTheVolumeOfTheCurrentFolder)
{
    const std::string work = dir / "work";
    const std::string work2 = dir / "work2";
    const std::string stick = dir / "stick";
    for (const std::string& folder : {work, work2 + "/sub", stick})
        fs::create_directories(folder);
    // Cards and fixed volumes are mixed on purpose, so the expected order can't come from the
    // source's own. Two have no label.
    volumes = {{dir.path(), "", false}, {card, "CARD", true}, {work, "WORK", false}, {stick, "", true}};
    const QString d = QString::fromStdString(dir.path());

    struct Case {
        std::string current;
        std::string selected;
    };
    // The innermost volume holding the folder; "work" is no folder above "work2".
    for (const Case& c : {Case {work, work}, Case {work + "/", work}, Case {work2 + "/sub", dir.path()}}) {
        SCOPED_TRACE(c.current);
        fs::current_path(c.current);
        form = std::make_unique<TForm2>();
        // Cards come first, each group in the order given above. An entry is "label (path)", or
        // the path alone when the label is empty.
        EXPECT_EQ(Entries(), QStringList({"CARD (" + d + "/CARD)", d + "/stick", d, "WORK (" + d + "/work)"}));
        EXPECT_EQ(form->DriverList->SelectedRoot(), c.selected);
    }
}

TEST_F(DriveList, ACardPutInLaterShowsUpWhenTheListOpens)
{
    fs::current_path(dir.path());
    volumes = {{dir.path(), "HOME", false}};
    form = std::make_unique<TForm2>();
    ASSERT_EQ(form->DriverList->SelectedRoot(), dir.path());

    // The open window doesn't learn of this by itself; it is opening the popup that reads the
    // volumes again.
    volumes.push_back({card, "CARD", true});
    form->show();
    form->DriverList->showPopup();
    form->DriverList->hidePopup();
    const QString d = QString::fromStdString(dir.path());
    EXPECT_EQ(Entries(), QStringList({"CARD (" + d + "/CARD)", "HOME (" + d + ")"}));
    // The card now stands first and pushes HOME from index 0 to 1, so the selection must follow
    // the volume and not the index.
    EXPECT_EQ(form->DriverList->SelectedRoot(), dir.path());
}

// Built on the main window's fixture: `form` is the main window here, and the clock window is made
// by the test.
class ClockWindowFromMenu : public test::FormTest { };

TEST_F(ClockWindowFromMenu, ShownTwiceIsOneWindowAndClosingOnlyHidesIt)
{
    auto form2 = std::make_unique<TForm2>();
    // Turns null if the window is deleted, which is how the test learns that closing did more than
    // hide it.
    QPointer<TForm2> watch(form2.get());
    // The main window gets a plain pointer while the test keeps the ownership, hence the reset to
    // null at the end, before `form2` is destroyed.
    form->SetClockWindow(form2.get());

    form->N4Click();
    form->N4Click();
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += dynamic_cast<TForm2*>(w) != nullptr && w->isVisible();
    EXPECT_EQ(shown, 1);

    // The clock window is the only one shown, and the event loop runs, as when
    // the user closes it: the program must go on, the window stay.
    bool quitAsked = false;
    bool closed = false;
    // The context of the connection and the timers: when it is destroyed they are dropped, and
    // with them the lambdas that refer to this function's locals.
    QObject guard;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &guard, [&] { quitAsked = true; });
    QTimer::singleShot(0, &guard, [&] {
        closed = form2->close();
        // Quits one round of the event loop later, so that whatever the close set off is handled
        // first.
        QTimer::singleShot(0, &guard, [] { QCoreApplication::quit(); });
    });
    QCoreApplication::exec();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(quitAsked);
    // Deletion asked for through deleteLater waits as an event; delivering it here makes such a
    // deletion happen before `watch` is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!watch)
        static_cast<void>(form2.release());  // deleted by the close: not ours to delete again
    ASSERT_TRUE(watch);
    EXPECT_FALSE(form2->isVisible());

    form->N4Click();
    EXPECT_TRUE(form2->isVisible());
    form->SetClockWindow(nullptr);
}

#endif  // TAVRO_CHINESE

}  // namespace
