#pragma once
// "Export video…": the open recording into an ordinary video, by the tavro
// tool run as a child process, so the player links no video library.

#include "core/motion.h"
#include "recording/frame_view.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

namespace app {

// Asks for a file name, starts `tavro export --progress` on the open
// recording behind a window-modal progress dialog whose Cancel ends the child
// (SIGTERM, SIGKILL 2 s later, its temporary file removed), and returns; the
// outcome comes in a box when the child ends. Nothing happens while an earlier
// child is still alive. Closing the window ends the child too.
void ExportVideo(const recording::FrameView& view);
// An event's slots for "Export…" and "Export selected" of the events list.
struct EventSpan {
    std::uint32_t first = 0, last = 0;
    std::int64_t start = -1;  // its first recorded second; -1 for none
    std::optional<std::int64_t> previousStart;  // the recording's event before, for the file's name
};
// Asks for one folder, then runs `tavro export REC DIR/NAME-YYYYMMDD-HHMMSS.mkv
// --from FIRST --to LAST --progress` for each span in turn (named as `tavro
// events --export` names them; a file already there is kept and skipped),
// behind the same progress dialog: Cancel stops the current one and skips the
// rest; finished files stay. One box at the end names what was saved.
void ExportEvents(const recording::FrameView& view, const std::vector<EventSpan>& spans);
// "Save sheet…" of the events list: asks for a .jpg or .png name, then runs
// `tavro events REC --sheet FILE --progress --quiet` (with --within X,Y,W,H
// while an area is searched) behind the same progress dialog.
void SaveSheet(const recording::FrameView& view, const std::optional<core::PixelRect>& within);
// Whether an export's child of this window is alive.
bool ExportRunning(const QWidget* owner);

// The tavro program run; by default the one installed beside the player.
QString ExportProgram();
void SetExportProgram(const QString& program);  // tests; empty restores the default

}  // namespace app
