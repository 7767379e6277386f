#include "player/capture.h"

void CapturePicture(const FrameView&) {}
void OpenPictureFolder() {}
