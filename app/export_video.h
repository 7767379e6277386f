#pragma once
// "Export video…": the open recording into an ordinary video, by the tavro
// tool run as a child process, so the player links no video library.

#include "recording/frame_view.h"

#include <QString>

class QWidget;

namespace app {

// Asks for a file name, starts `tavro export --progress` on the open
// recording behind a window-modal progress dialog whose Cancel ends the child
// (SIGTERM, SIGKILL 2 s later, its temporary file removed), and returns; the
// outcome comes in a box when the child ends. Nothing happens while an earlier
// child is still alive. Closing the window ends the child too.
void ExportVideo(const recording::FrameView& view);
// Whether an export's child of this window is alive.
bool ExportRunning(const QWidget* owner);

// The tavro program run; by default the one installed beside the player.
QString ExportProgram();
void SetExportProgram(const QString& program);  // tests; empty restores the default

}  // namespace app
