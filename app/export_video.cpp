#include "app/export_video.h"

#include "core/texts.h"
#include "platform/dialogs.h"
#include "platform/texts.h"
#include "player/navigation.h"
#include "recording/boxes.h"
#include "recording/player_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>

using namespace core;
using namespace platform;
using namespace recording;

namespace app {
namespace {

QString programOverride;

// How often the waiting dialog looks at the child between its events.
constexpr int kPollMs = 50;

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

void ExportVideo(const FrameView& view)
{
    if (!player::LoadGuard(view))
        return;
    const QString recording = QFile::decodeName(QByteArray::fromStdString(State.RecordingPath));
    const QFileInfo source(recording);
    const QString suggested = source.absolutePath() + u'/' + source.completeBaseName() + QStringLiteral(".mp4");
    const std::optional<QString> target =
        ChooseFileToSave(view.owner, suggested, QStringLiteral("MP4 (*.mp4);;Matroska (*.mkv);;AVI (*.avi)"));
    if (!target)
        return;

    QStringList arguments = {QStringLiteral("export"), QStringLiteral("--progress")};
    // The dialog has asked before replacing an existing file.
    if (QFileInfo::exists(*target))
        arguments << QStringLiteral("--force");
    arguments << recording << *target;

    QProcess child;
    child.start(ExportProgram(), arguments);
    QProgressDialog progress(Tr(Text::ExportVideo), QString(), 0, 100, view.owner);
    progress.setWindowTitle(Tr(Text::TavroPlayer));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setValue(0);
    progress.setCancelButtonText(QCoreApplication::translate("QProgressDialog", "Cancel"));

    static const QRegularExpression line(QStringLiteral("^progress (\\d+)$"));
    bool cancelled = false;
    QString errors;
    while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
        child.waitForReadyRead(kPollMs);
        while (child.canReadLine()) {
            const QString text = QString::fromUtf8(child.readLine()).trimmed();
            if (const QRegularExpressionMatch m = line.match(text); m.hasMatch())
                progress.setValue(std::min(99, m.captured(1).toInt()));
        }
        QCoreApplication::processEvents();
        if (progress.wasCanceled() && !cancelled) {
            cancelled = true;
            child.terminate();  // the tool removes its half file on SIGTERM
        }
        if (child.state() == QProcess::NotRunning && !child.canReadLine())
            break;
    }
    child.waitForFinished(-1);
    errors = QString::fromUtf8(child.readAllStandardError()).trimmed();
    progress.reset();
    if (cancelled)
        return;
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) {
        ShowMainBox(view, Tr(Text::VideoSavedTo) + *target, BoxIcon::None);
        return;
    }
    // The tool's one-line reason, or why it could not run at all.
    const QString reason = !errors.isEmpty()       ? errors.split(u'\n').last()
        : child.error() == QProcess::FailedToStart ? QStringLiteral("%1: %2").arg(ExportProgram(), child.errorString())
                                                   : child.errorString();
    ShowMainBox(view, reason, BoxIcon::Error);
}

}  // namespace app
