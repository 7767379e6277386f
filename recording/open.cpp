#include "recording/open.h"

#include "core/files.h"
#include "platform/dialogs.h"
#include "recording/boxes.h"
#include "recording/loader.h"
#include "recording/player_state.h"
#include "recording/timed_io.h"

#include <QFile>
#include <QSignalBlocker>

using namespace core;
using namespace platform;

namespace recording {

namespace {

std::string DirectoryPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void ReleaseIndexFile()
{
    if (State.LoadState != LoadStateValue::NotLoaded && State.IndexHandle != kNoFile)
        CloseWithinLimit(State.IndexHandle);
}

void OpenChosenRecording(const FrameView& view, const std::string& chosen);

// The dialog starts where the last recording was chosen, within a run.
QString DialogFolder()
{
    return QFile::decodeName(QByteArray::fromStdString(DirectoryPart(State.RecordingPath)));
}

}  // namespace

void OpenRecording(const FrameView& view)
{
    // Closed before the dialog, so even a cancel releases the index file.
    ReleaseIndexFile();
    const std::optional<QString> chosen = ChooseFileToOpen(view.owner, DialogFolder());
    if (chosen)
        OpenChosenRecording(view, QFile::encodeName(*chosen).toStdString());
}

void OpenRecordingFile(const FrameView& view, const std::string& path)
{
    ReleaseIndexFile();
    OpenChosenRecording(view, path);
}

namespace {

void OpenChosenRecordingFile(const FrameView& view, const std::string& chosen);

void OpenChosenRecording(const FrameView& view, const std::string& chosen)
{
    OpenChosenRecordingFile(view, chosen);
    if (view.RecordingOpened)
        view.RecordingOpened();
}

void OpenChosenRecordingFile(const FrameView& view, const std::string& chosen)
{
    State.RecordingPath = chosen;
    // Looked for in any case once the recording is open (a card copied to a
    // case-sensitive file system may have it in another): the folder is on
    // the same medium, which may not answer.
    State.IndexPath = DirectoryPart(State.RecordingPath) + "INDEX.CFG";

    if (ReopenRecording(view) == kNoFile) {
        State.LoadState = LoadStateValue::FileError;
        return;
    }
    const std::int64_t end = SizeWithinLimit(State.RecordingHandle);
    if (State.RecordingHandle == kNoFile) {
        // The medium stopped answering after the open: as if the open had failed.
        ShowErrorBox(view, Text::FileError);
        State.LoadState = LoadStateValue::FileError;
        return;
    }
    const std::uint64_t size = end < 0 ? 0 : static_cast<std::uint64_t>(end);

    State.IndexHandle = OpenIndexWithinLimit(DirectoryPart(State.RecordingPath), State.IndexPath);
    if (State.IndexHandle == kNoFile) {
        view.Label4->SetCaption(QStringLiteral("----"));
    } else {
        // Bytes a short file does not hold keep their earlier values.
        ReadWithinLimit(State.IndexHandle, State.Index.bytes.data(), State.Index.bytes.size(), 0);
        view.Label4->SetCaption(QString::number(State.Index.LastFrame()));
    }

    State.Index.SetWord(kTotalWord, TotalFromSize(size));
    view.Label5->SetCaption(QString::number(Total()));
    {
        // A bar moved down by the new range would seek with the state of the
        // recording before (its clip, its boxes); frame 0 is loaded below.
        const QSignalBlocker quiet(view.TrackBar1);
        view.TrackBar1->SetMax(static_cast<int>(Total() >> 1));
    }

    State.LoadState = LoadStateValue::Loaded;
    if (State.ClipRecording)
        StopClipRecording(view);
    State.CurrentFrame = 0;
    State.ShownFrame = 0;
    LoadFrame(view, 0);
}

}  // namespace

}  // namespace recording
