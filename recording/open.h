#pragma once

#include "recording/frame_view.h"

#include <QString>

namespace recording {

// Asks for a recording, opens it and its INDEX.CFG, and shows frame 0.
void OpenRecording(const FrameView& view);
// Opens `path` as if it had been chosen in the dialog: from the command line
// or dropped on the window.
void OpenRecordingFile(const FrameView& view, const QString& path);

}  // namespace recording
