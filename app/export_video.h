#pragma once
// "Export video…": the open recording into an ordinary video, by the tavro
// tool run as a child process, so the player links no video library.

#include "recording/frame_view.h"

#include <QString>

namespace app {

// Asks for a file name, runs `tavro export --progress` on the open recording
// behind a modal progress dialog whose Cancel ends the child (which then
// leaves no file), and reports the outcome in a box.
void ExportVideo(const recording::FrameView& view);

// The tavro program run; by default the one installed beside the player.
QString ExportProgram();
void SetExportProgram(const QString& program);  // tests; empty restores the default

}  // namespace app
