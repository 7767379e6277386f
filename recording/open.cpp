#include "recording/open.h"

#include "platform/dialogs.h"
#include "platform/files.h"
#include "recording/loader.h"
#include "recording/player_state.h"

#include <QFile>

using namespace platform;

namespace {

std::string DirectoryPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void OpenRecording(const FrameView& view)
{
    // Closed before the dialog, so even a cancel releases the index file.
    if (State.LoadState != kNotLoaded && State.IndexHandle != kNoFile) {
        FileClose(State.IndexHandle);
        State.IndexHandle = kNoFile;
    }
    const std::optional<QString> chosen = ChooseFileToOpen(view.owner);
    if (!chosen)
        return;
    State.RecordingPath = QFile::encodeName(*chosen).toStdString();
    State.IndexPath = DirectoryPart(State.RecordingPath) + "INDEX.CFG";

    if (ReopenRecording(view) == kNoFile) {
        State.LoadState = kFileError;
        return;
    }
    const std::int64_t end = FileSeek(State.RecordingHandle, 0, SeekFrom::End);
    FileSeek(State.RecordingHandle, 0, SeekFrom::Begin);
    const std::uint64_t size = end < 0 ? 0 : static_cast<std::uint64_t>(end);

    State.IndexHandle = FileOpenRead(State.IndexPath, Share::None);
    if (State.IndexHandle == kNoFile) {
        view.Label4->SetCaption(QStringLiteral("----"));
    } else {
        // Bytes a short file does not hold keep their earlier values.
        FileRead(State.IndexHandle, State.Index.bytes.data(), State.Index.bytes.size());
        view.Label4->SetCaption(QString::number(State.Index.LastFrame()));
    }

    State.Index.SetWord(kTotalWord, TotalFromSize(size));
    view.Label5->SetCaption(QString::number(Total()));
    view.TrackBar1->SetMax(static_cast<int>(Total() >> 1));

    State.LoadState = kLoaded;
    if (State.ClipRecording)
        StopClipRecording(view);
    State.CurrentFrame = 0;
    State.ShownFrame = 0;
    LoadFrame(view, 0);
}
