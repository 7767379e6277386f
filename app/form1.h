#pragma once
// The main window: declares, lays out and binds. The behaviour of each
// handler lives with its subsystem.

#include "platform/controls.h"
#include "recording/frame_view.h"

#include <QMainWindow>
#include <QTimer>

class QAction;
class QMenu;
namespace timesync {
class TForm2;
}

namespace app {

class TForm1 : public QMainWindow {
public:
    TForm1();
    ~TForm1() override;

    // The window "Sync time" shows; main creates it after this one.
    void SetClockWindow(timesync::TForm2* clockWindow) { form2_ = clockWindow; }
    const recording::FrameView& View() const { return view_; }

    // Handlers, bound to the controls' events.
    void FormCreate();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void BitBtn5Click();
    void BitBtn6Click();
    void BitBtn7Click();
    void TrackBar1OnChange();
    void SpdOnChange();
    void MaskEditOnChange();
    void N4Click();
    void N8Click();  // "Export video…"

    // Opens `path` (the name's bytes, not necessarily UTF-8) as if chosen
    // with Load File: a recording named on the command line or dropped on
    // the window. Ignored while Load File is disabled (while playing).
    void OpenFile(const std::string& path);

    // Controls, in declaration order.
    platform::TPanel* Panel1;
    platform::TImage* Image1;
    platform::TBitBtn* BitBtn1;
    platform::TTrackBar* TrackBar1;
    platform::TBitBtn* BitBtn2;
    platform::TBitBtn* BitBtn4;
    platform::TBitBtn* BitBtn5;
    QMenu* N1;
    QAction* N5;
    platform::TImage* Image2;
    platform::TLabel* Label2;
    platform::TLabel* Label3;
    platform::TLabel* Label5;
    platform::TPanel* Panel2;
    platform::TBitBtn* BitBtn3;
    QAction* N6;
    platform::TTrackBar* TrackBar2;
    platform::TPanel* Panel3;
    platform::TLabel* Label4;
    platform::TLabel* Label6;
    platform::TLabel* Label7;
    platform::TLabel* Label8;
    QMenu* N3;
    QAction* N4;
    QAction* N8;
    QAction* N7;
    platform::TMaskEdit* MaskEdit1;
    platform::TBitBtn* BitBtn6;
    platform::TBitBtn* BitBtn7;
    platform::TLabel* Label1;
    platform::TLabel* Label9;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void FixFrameSize();
    void PlaceFrame();
    void BindEvents();
    void BindShortcuts();

    recording::FrameView view_;
    timesync::TForm2* form2_ = nullptr;
    bool framePlaced_ = false;
    int framePlaceTries_ = 0;
    QTimer framePlaceTimer_;
};

}  // namespace app
