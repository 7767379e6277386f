#include "app/export_video.h"

#include "core/recorded_time.h"
#include "core/texts.h"
#include "platform/dialogs.h"
#include "platform/texts.h"
#include "player/navigation.h"
#include "recording/boxes.h"
#include "recording/player_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace core;
using namespace platform;
using namespace recording;

namespace app {
namespace {

QString programOverride;

// A recording whose name is no text (not UTF-8) can't be named in the child's
// arguments; the child gets it open on this descriptor instead.
constexpr int kHeldRecordingFd = 3;

// A cancelled child gets this long to remove its file after SIGTERM before SIGKILL.
constexpr int kTerminateMs = 2000;

// The tool's kinds of failure and warning (`--progress` lines), and the player's text for each.
struct KindText {
    const char* kind;
    Text text;
};
constexpr KindText kKindTexts[] = {
    {"skipped-slots", Text::ExportSkippedSlots},
    {"exists", Text::ExportExists},
    {"same-file", Text::ExportSameFile},
    {"no-space", Text::ExportNoSpace},
    {"cannot-write", Text::ExportCannotWrite},
    {"cannot-read", Text::ExportCannotRead},
    {"bad-name", Text::ExportBadName},
    {"no-frames", Text::ExportNoFrames},
};

std::optional<Text> TextOfKind(const QString& kind)
{
    for (const KindText& k : kKindTexts) {
        if (kind == QLatin1String(k.kind))
            return k.text;
    }
    return std::nullopt;
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A name beside the recording for its video, never the recording's own.
QString SuggestedName(const QString& recording)
{
    const QFileInfo source(recording);
    const QString stem = source.absolutePath() + u'/' + source.completeBaseName();
    QString suggested = stem + QStringLiteral(".mp4");
    for (int k = 2; SameFile(suggested, recording); ++k)
        suggested = stem + QStringLiteral("-%1.mp4").arg(k);
    return suggested;
}

// One export: the tool as a child process, followed through its signals
// behind a window-modal progress dialog. Owned by the window, so it goes
// with it; at most one lives at a time.
// One run of the tool: where it writes and what it is told.
struct ExportItem {
    QString target;
    QStringList arguments;
};
// What the dialog and the closing box call the work.
struct ExportWords {
    Text title = Text::ExportVideo, saved = Text::VideoSavedTo;
};

class ExportJob : public QObject {
public:
    // `heldRecording`, when not empty, is opened in the child as kHeldRecordingFd.
    // The items run one after another; a failure or Cancel ends the rest.
    ExportJob(
        const FrameView& view, std::vector<ExportItem> items, const std::string& heldRecording, ExportWords words = {})
        : QObject(view.owner)
        , view_(view)
        , items_(std::move(items))
        , words_(words)
        , child_(new QProcess)
        , progress_(new QProgressDialog(Tr(words.title), QString(), 0, 100, view.owner))
    {
        progress_->setWindowTitle(Tr(Text::TavroPlayer));
        progress_->setWindowModality(Qt::WindowModal);
        progress_->setMinimumDuration(0);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setCancelButtonText(QCoreApplication::translate("QProgressDialog", "Cancel"));
        connect(progress_, &QProgressDialog::canceled, this, [this] { Cancel(); });

        connect(child_, &QProcess::readyReadStandardOutput, this, [this] { ReadLines(); });
        connect(child_, &QProcess::finished, this, [this] { Finished(); });
        connect(child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                Finished();
        });
        killTimer_.setSingleShot(true);
        connect(&killTimer_, &QTimer::timeout, this, [this] { child_->kill(); });

        if (!heldRecording.empty()) {
            // Between fork and exec: only async-signal-safe calls.
            child_->setChildProcessModifier([heldRecording] {
                const int fd = ::open(heldRecording.c_str(), O_RDONLY | O_NONBLOCK);
                if (fd >= 0 && fd != kHeldRecordingFd) {
                    ::dup2(fd, kHeldRecordingFd);
                    ::close(fd);
                }
            });
        }
        StartItem();
        progress_->open();
    }

    // The window is going: the child is stopped, its file removed, and nothing waits for a child stuck in the kernel.
    ~ExportJob() override
    {
        disconnect(child_, nullptr, this, nullptr);
        bool stuck = false;
        if (child_->state() != QProcess::NotRunning) {
            child_->terminate();
            if (!child_->waitForFinished(kTerminateMs)) {
                child_->kill();
                // Deleting it would wait 30 s for a child stuck in a read; it ends when its file system answers.
                stuck = !child_->waitForFinished(100);
            }
        }
        ReadLines();  // the name of its file may have come in meanwhile
        RemovePart();
        if (!stuck)
            delete child_;
        delete progress_;
    }
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

private:
    void StartItem()
    {
        part_.clear();
        progress_->setValue(0);
        if (items_.size() > 1)
            progress_->setLabelText(Tr(words_.title) + QStringLiteral(" %1/%2").arg(current_ + 1).arg(items_.size()));
        child_->start(ExportProgram(), items_[current_].arguments);
    }

    void ReadLines()
    {
        static const QRegularExpression progressLine(QStringLiteral("^progress (\\d+)$"));
        static const QRegularExpression reportLine(QStringLiteral("^(warning|error) (\\S+) ?(.*)$"));
        while (child_->canReadLine()) {
            const QString line = QString::fromUtf8(child_->readLine()).trimmed();
            if (const QRegularExpressionMatch m = progressLine.match(line); m.hasMatch()) {
                if (!cancelled_)
                    progress_->setValue(std::min(99, m.captured(1).toInt()));
            } else if (line.startsWith(QLatin1String("temporary "))) {
                part_ = line.mid(10);
            } else if (const QRegularExpressionMatch r = reportLine.match(line); r.hasMatch()) {
                (r.captured(1) == QLatin1String("warning") ? warnings_ : errors_)
                    .append({r.captured(2), r.captured(3)});
            }
        }
    }

    void Cancel()
    {
        if (cancelled_)
            return;
        cancelled_ = true;
        progress_->hide();
        child_->terminate();  // the tool removes its file on SIGTERM
        killTimer_.start(kTerminateMs);
    }

    void RemovePart()
    {
        // Only the file the tool named as its own, and only while it is not the video.
        if (!part_.isEmpty() && QFileInfo(part_).fileName().contains(QLatin1String(".part-")))
            ::unlink(QFile::encodeName(part_).constData());
        part_.clear();
    }

    // What the tool said of a kind, in the player's own words where it has them.
    static QString Said(const QPair<QString, QString>& report)
    {
        const std::optional<Text> text = TextOfKind(report.first);
        return text ? Tr(*text) + report.second : report.first + u' ' + report.second;
    }

    void Finished()
    {
        ReadLines();
        killTimer_.stop();
        progress_->reset();
        progress_->hide();
        const bool done = !cancelled_ && child_->error() != QProcess::FailedToStart &&
            child_->exitStatus() == QProcess::NormalExit && child_->exitCode() == 0;
        if (!done)
            RemovePart();
        if (done) {
            saved_.push_back(items_[current_].target);
            if (++current_ < items_.size()) {
                progress_->show();
                StartItem();
                return;
            }
        }
        const QString stderrText = QString::fromUtf8(child_->readAllStandardError()).trimmed();
        const FrameView view = view_;
        const bool cancelled = cancelled_;
        QString text;
        BoxIcon icon = BoxIcon::None;
        if (cancelled) {
            // A cancel needs no box.
        } else if (done) {
            text = Tr(words_.saved) + saved_.join(QLatin1Char('\n'));
            for (const auto& warning : warnings_)
                text += u'\n' + Said(warning);
        } else if (!errors_.isEmpty()) {
            text = Said(errors_.last());
            icon = BoxIcon::Error;
        } else {
            // The tool's one-line reason, or why it could not run at all.
            text = !stderrText.isEmpty() ? stderrText.split(u'\n').last()
                : child_->error() == QProcess::FailedToStart
                ? QStringLiteral("%1: %2").arg(ExportProgram(), child_->errorString())
                : child_->errorString();
            icon = BoxIcon::Error;
        }
        deleteLater();
        if (!cancelled)
            ShowMainBox(view, text, icon);
    }

    FrameView view_;
    std::vector<ExportItem> items_;
    ExportWords words_;
    std::size_t current_ = 0;
    QStringList saved_;  // finished, and kept whatever comes after
    QProcess* child_;  // ours; left behind only when stuck at the end
    QProgressDialog* progress_;
    QTimer killTimer_;
    QString part_;  // the tool's temporary file, once it has named it
    QList<QPair<QString, QString>> warnings_, errors_;  // kind, detail
    bool cancelled_ = false;
};

// The live job; a QPointer, so it clears itself when the job goes.
QPointer<QObject> runningJob;

}  // namespace

QString ExportProgram()
{
    if (!programOverride.isEmpty())
        return programOverride;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tavro");
}

void SetExportProgram(const QString& program)
{
    programOverride = program;
}

bool ExportRunning(const QWidget* owner)
{
    return runningJob && runningJob->parent() == owner;
}

void ExportVideo(const FrameView& view)
{
    if (!player::LoadGuard(view))
        return;
    // One child at a time: a cancelled one may still be ending.
    if (ExportRunning(view.owner))
        return;
    const QString recording = QFile::decodeName(QByteArray::fromStdString(State.RecordingPath));
    QString filter;
    std::optional<QString> target = ChooseFileToSave(
        view.owner, SuggestedName(recording), QStringLiteral("MP4 (*.mp4);;Matroska (*.mkv);;AVI (*.avi)"), &filter);
    if (!target)
        return;

    QStringList arguments = {QStringLiteral("export"), QStringLiteral("--progress")};
    if (QFileInfo(*target).suffix().isEmpty()) {
        // The chosen type's extension; a file of the longer name was not asked about, so it is kept.
        static const QRegularExpression extension(QStringLiteral("\\*(\\.\\w+)"));
        *target += extension.match(filter).captured(1);
    } else if (QFileInfo::exists(*target)) {
        // The dialog has asked before replacing an existing file.
        arguments << QStringLiteral("--force");
    }
    // A name that does not survive the trip through text reaches the tool as an open file.
    const bool asText = QFile::encodeName(recording).toStdString() == State.RecordingPath;
    arguments << (asText ? recording : QStringLiteral("/dev/fd/%1").arg(kHeldRecordingFd)) << *target;
    runningJob = new ExportJob(view, {{*target, arguments}}, asText ? std::string() : State.RecordingPath);
}

void ExportEvents(const FrameView& view, const std::vector<EventSpan>& spans)
{
    if (!player::LoadGuard(view) || spans.empty() || ExportRunning(view.owner))
        return;
    const std::optional<QString> folder = ChooseFolder(view.owner, Tr(Text::ExportEventsFolder));
    if (!folder)
        return;
    const QString recording = QFile::decodeName(QByteArray::fromStdString(State.RecordingPath));
    const bool asText = QFile::encodeName(recording).toStdString() == State.RecordingPath;
    std::vector<ExportItem> items;
    for (const EventSpan& s : spans) {
        const QString target = *folder + u'/' +
            QFile::decodeName(QByteArray::fromStdString(
                EventFileName(State.RecordingPath, s.start, s.first, s.previousStart, "mkv")));
        if (QFileInfo::exists(target))
            continue;  // kept, as tavro events --export keeps it
        items.push_back({target,
            {QStringLiteral("export"), asText ? recording : QStringLiteral("/dev/fd/%1").arg(kHeldRecordingFd), target,
                QStringLiteral("--from"), QString::number(s.first), QStringLiteral("--to"), QString::number(s.last),
                QStringLiteral("--progress")}});
    }
    if (items.empty())
        return;
    runningJob = new ExportJob(view, std::move(items), asText ? std::string() : State.RecordingPath);
}

void SaveSheet(const FrameView& view, const std::optional<core::PixelRect>& within)
{
    if (!player::LoadGuard(view) || ExportRunning(view.owner))
        return;
    const QString recording = QFile::decodeName(QByteArray::fromStdString(State.RecordingPath));
    QString filter;
    std::optional<QString> target =
        ChooseFileToSave(view.owner, QFileInfo(recording).completeBaseName() + QStringLiteral("-sheet.jpg"),
            QStringLiteral("JPEG (*.jpg);;PNG (*.png)"), &filter);
    if (!target)
        return;
    if (QFileInfo(*target).suffix().isEmpty())
        *target += filter.startsWith(QLatin1String("PNG")) ? QStringLiteral(".png") : QStringLiteral(".jpg");
    const bool asText = QFile::encodeName(recording).toStdString() == State.RecordingPath;
    QStringList arguments = {QStringLiteral("events"),
        asText ? recording : QStringLiteral("/dev/fd/%1").arg(kHeldRecordingFd), QStringLiteral("--sheet"), *target,
        QStringLiteral("--progress"), QStringLiteral("--quiet")};
    if (within)
        arguments << QStringLiteral("--within")
                  << QStringLiteral("%1,%2,%3,%4").arg(within->x).arg(within->y).arg(within->width).arg(within->height);
    runningJob = new ExportJob(view, {{*target, arguments}}, asText ? std::string() : State.RecordingPath,
        {Text::SaveSheet, Text::SheetSavedTo});
}

}  // namespace app
