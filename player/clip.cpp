#include "player/clip.h"

void ToggleClipRecording(const FrameView&) {}
