#pragma once

#include "recording/frame_view.h"

#include <QString>
#include <string>

namespace recording {

// Asks for a recording, opens it and its INDEX.CFG, and shows frame 0.
void OpenRecording(const FrameView& view);
// Opens `path` as if it had been chosen in the dialog: from the command line
// or dropped on the window. `path` is the name's bytes, which need not be
// UTF-8; the dialog's answer is text and can't name such a file.
void OpenRecordingFile(const FrameView& view, const std::string& path);

}  // namespace recording
