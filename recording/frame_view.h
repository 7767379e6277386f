#pragma once
// The main window's controls that the recording and player code write to.
// The window fills this in; the code below it never sees the window class.

#include "platform/controls.h"

#include <functional>

class QWidget;

namespace recording {

struct FrameView {
    QWidget* owner = nullptr;  // owns every box shown
    platform::TLabel* Label1 = nullptr;  // frame number
    platform::TLabel* Label2 = nullptr;  // date
    platform::TLabel* Label3 = nullptr;  // time
    platform::TLabel* Label4 = nullptr;  // last frame from INDEX.CFG
    platform::TLabel* Label5 = nullptr;  // total
    platform::TTrackBar* TrackBar1 = nullptr;
    platform::TTrackBar* TrackBar2 = nullptr;
    platform::TImage* Image1 = nullptr;  // the visible canvas
    platform::TImage* Image2 = nullptr;  // holds the decoded picture
    platform::TBitBtn* BitBtn1 = nullptr;
    platform::TBitBtn* BitBtn2 = nullptr;
    platform::TBitBtn* BitBtn7 = nullptr;
    platform::TMaskEdit* MaskEdit1 = nullptr;
    // Runs after every attempt to open a recording, whether it opened or not.
    std::function<void()> RecordingOpened;
    // Runs after a frame's picture is drawn, State.ShownFrame set.
    std::function<void()> FrameShown;
};

}  // namespace recording
