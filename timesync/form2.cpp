#include "timesync/form2.h"

#include "core/clock_record.h"
#include "core/files.h"
#include "platform/clock.h"
#include "platform/colors.h"
#include "platform/dialogs.h"
#include "platform/fonts.h"
#include "platform/texts.h"

#include <QFile>
#include <QLocale>
#include <QShowEvent>
#include <atomic>
#include <memory>
#include <thread>

using namespace core;
using namespace platform;

namespace timesync {

namespace {

const QPoint kPosition(192, 131);
// The window's outer size, frame included.
const QSize kOuterSize(381, 192);

// The locale's long time format less its time-zone name: the clock shows
// local time, and a zone name would run past the window's width.
QString LongTimeWithoutZone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            kept += c;
    }
    return kept.simplified();
}

std::string ClockFilePath(const std::string& root)
{
    return root.ends_with('/') ? root + kClockFileName : root + "/" + kClockFileName;
}

// All of `record` at the file's start, however many writes it takes.
bool WriteAtStart(FileHandle file, const ClockBytes& record)
{
    return FileSeek(file, 0, SeekFrom::Begin) == 0 && FileWriteAll(file, record.data(), record.size());
}

// How long a click waits for the card, on the tick count; a card reader
// takes well under a second to open, write and flush 11 bytes.
constexpr std::uint32_t kClockWriteLimitMs = 5000;
// How often the waiting click looks whether the write has ended.
constexpr std::uint32_t kClockWritePollMs = 10;

// One click's write, shared with the thread that does it, so a volume that
// does not answer stalls that thread and never the window. Whichever side
// moves it from Running first decides what the user is told.
struct ClockWrite {
    enum Status { Running, Written, Failed, Abandoned };
    std::atomic<int> status {Running};
};

void WriteClockFile(const std::shared_ptr<ClockWrite>& job, const std::string& path, const ClockBytes& record)
{
    FileHandle file = kNoFile;
    bool created = false;
    bool written = false;
    try {
        // An existing file keeps its length and may be held by others.
        if (FileExists(path)) {
            file = FileOpenReadWrite(path, Share::ReadWrite);
        } else {
            file = FileCreate(path);
            created = file != kNoFile;
        }
        // An open that returns after the click gave up writes nothing: the
        // user was told it failed. Otherwise the bytes must be on the card
        // before the user is told to pull it.
        written =
            file != kNoFile && job->status != ClockWrite::Abandoned && WriteAtStart(file, record) && FileSync(file);
    } catch (...) {
        written = false;
    }
    FileClose(file);
    // A file of ours that holds no whole record would set a wrong clock, and
    // so would one the user was told had failed.
    if (created && !written)
        DeleteFile(path);
    int running = ClockWrite::Running;
    if (!job->status.compare_exchange_strong(running, written ? ClockWrite::Written : ClockWrite::Failed) && created &&
        written)
        DeleteFile(path);
}

}  // namespace

TForm2::TForm2()
{
    setObjectName(QStringLiteral("Form2"));
    // Closing only hides this window; it never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(MakeFont(Face::SansSerif, 11, Weight::Regular));
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
    setAutoFillBackground(true);
    move(kPosition);
    resize(kOuterSize);  // no frame known yet; FitOuterSize corrects once there is

    Label1 = new TLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(MakeFont(Face::SansSerif, 32, Weight::Regular));
    Label1->SetColors(clTeal, p.color(QPalette::Window));
    Label1->move(48, 16);
    Label1->SetCaption(QStringLiteral("Label1"));
    Label1->adjustSize();

    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(16, 96, 105, 33);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    DriverList = new TDriveList(this);
    DriverList->setObjectName(QStringLiteral("DriverList"));
    DriverList->setGeometry(192, 96, 137, 26);
    DriverList->setFont(MakeFont(Face::SansSerif, 16, Weight::Regular));
    DriverList->SelectVolumeOf(CurrentDirectory());
    setTabOrder(Button1, DriverList);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    FormOnCreate();
}

void TForm2::FormOnCreate()
{
    Button1->setText(SyncTr(SyncText::ExpressTime));
    setWindowTitle(SyncTr(SyncText::TavroPlayer));
}

void TForm2::FormOnShow()
{
}

void TForm2::Timer1Timer()
{
    const QDateTime now = LocalNow();
    const QLocale locale;
    QString text = locale.toString(now.date(), QLocale::ShortFormat);
    const QTime time = now.time();
    // The first second after midnight shows the date alone.
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += QLatin1Char(' ') + locale.toString(time, LongTimeWithoutZone(locale));
    Label1->SetCaption(text);
    Label1->adjustSize();
}

void TForm2::Button1Click()
{
    const ClockBytes record = ClockRecord(ToLocalMinute(LocalNow()));
    const std::optional<std::string> root = DriverList->SelectedRoot();
    const QString caption = SyncTr(SyncText::TavroPlayer);
    if (!root) {
        ShowMessageBox(this, SyncTr(SyncText::CantCreateFile), caption, BoxIcon::Error, BoxLanguage::English);
        return;
    }
    const std::string path = ClockFilePath(*root);
    // Clicks while a write is still running are ignored.
    if (clockWriteRunning_)
        return;
    clockWriteRunning_ = true;
    auto job = std::make_shared<ClockWrite>();
    std::thread([job, path, record] { WriteClockFile(job, path, record); }).detach();
    const std::uint32_t start = GetTickCount();
    for (;;) {
        const std::uint32_t now = GetTickCount();
        if (job->status != ClockWrite::Running || now - start >= kClockWriteLimitMs ||
            !ProcessMessagesUntil(now, now + kClockWritePollMs))
            break;
    }
    int status = ClockWrite::Running;
    job->status.compare_exchange_strong(status, ClockWrite::Abandoned);  // leaves the final status
    clockWriteRunning_ = false;
    if (status == ClockWrite::Written) {
        ShowMessageBox(this,
            SyncTr(SyncText::TimeSyncTo) + QFile::decodeName(QByteArray::fromStdString(path)) +
                SyncTr(SyncText::InsertCard),
            caption, BoxIcon::None, BoxLanguage::English);
    } else {
        ShowMessageBox(this, SyncTr(SyncText::CantCreateFile), caption, BoxIcon::Error, BoxLanguage::English);
    }
}

void TForm2::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormOnShow();
    FitOuterSize();
}

void TForm2::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    FitOuterSize();
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitOuterSize();
}

void TForm2::FitOuterSize()
{
    // The frame is known only once a window manager has framed the shown window.
    if (outerSizeFitted_ || !isVisible())
        return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.width() <= 0 && frame.height() <= 0)
        return;
    outerSizeFitted_ = true;
    resize(kOuterSize - frame);
}

}  // namespace timesync
