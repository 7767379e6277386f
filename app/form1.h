#pragma once
// The main window: declares, lays out and binds. The behaviour of each
// handler lives with its subsystem.

#include "app/events_window.h"
#include "app/full_screen.h"
#include "app/ignored_window.h"
#include "app/keys_window.h"
#include "app/picture_mouse.h"
#include "platform/controls.h"
#include "platform/timeline.h"
#include "player/thumbnails.h"
#include "player/timeline.h"
#include "recording/frame_view.h"

#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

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
    // Whether opening a recording starts its motion scan (--no-scan: Off).
    void SetScan(player::ScanMode mode) { scanMode_ = mode; }
    const player::Timeline& Timeline() const { return timeline_; }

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
    // The timeline's handlers.
    void NextEventKey();  // N, Ctrl+Right
    void PreviousEventKey();  // P, Ctrl+Left
    void GoToTimeKey();  // Ctrl+G
    void ActivityStripClick(int x);
    // F11 and a double-click on the picture; Escape only leaves.
    void ToggleFullScreen();
    void LeaveFullScreen();
    // Over the seek bar: the frame there; over the strip's event columns: the event's peak frame.
    void PointAt(int x, bool overStrip);
    void PointerLeft();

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
    // "Events", between "Other functions" and "About"; its last item, always
    // disabled, says how many events there are or how far the scan is.
    QMenu* EventsMenu;
    QAction* NextEventItem;
    QAction* PreviousEventItem;
    QAction* GoToTimeItem;
    QAction* EventsListItem;  // shows the events window
    QAction* ShowRegionsItem;  // checked: the moving region outlined over the picture
    // Checked: only events labelled person or vehicle, for N, P, the strip
    // and the list; disabled for the run once there is no detector model.
    QAction* PeopleAndVehiclesItem;
    QAction* SearchAreaItem;  // the next drag on the picture searches within an area (as Shift+drag)
    QAction* WholeViewItem;  // back to the whole view; enabled while an area is searched
    QAction* IgnoreAreaItem;  // the next drag on the picture becomes an ignored area of this recording
    QAction* IgnoredAreasItem;  // shows IgnoredWindow
    TIgnoredWindow* IgnoredWindow;
    QAction* KeysItem;
    QAction* EventsStateItem;
    TKeysWindow* KeysWindow;
    TEventsWindow* EventsWindow = nullptr;
    platform::TMaskEdit* MaskEdit1;
    platform::TBitBtn* BitBtn6;
    platform::TBitBtn* BitBtn7;
    platform::TLabel* Label1;
    platform::TLabel* Label9;
    // The timeline: the strip under the seek bar, the popup over the picture.
    platform::TActivityStrip* ActivityStrip;
    std::unique_ptr<platform::TThumbnail> Thumbnail;
    // What the timeline has to say, just above the seek bar.
    std::unique_ptr<platform::TNote> Note;
    // The picture on the whole screen, with a seek bar and strip of its own.
    TFullScreen* FullScreen;
    // The drags on the picture that make rectangles of it.
    TPictureMouse* PictureMouse;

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
    void BindTimeline();
    void RecordingOpened();
    void ShowTimeline();
    void ShowEventsState();
    void ShowOutline();
    // The full-screen window's bar and strip as the main window's are.
    void ShowFullScreenBar();
    // What 1 and 0 zoom: the full-screen picture while it shows, else Image1.
    platform::TPictureView* ZoomedPicture() const;
    // A click on a strip at `x`, whose columns stand for `spans`, the columns of `bar`.
    void StripClick(int x, const std::vector<core::FrameSpan>& spans, const platform::TTrackBar& bar);
    // The area searched and the rectangle being dragged, over the picture.
    void ShowMarks();
    void SearchWithin(const core::PixelRect& area);
    // Keeps the open recording's ignored areas and scans again without them.
    void SetIgnored(std::vector<core::PixelRect> areas);
    void ShowIgnored();
    QSize PictureSize() const;
    // A one-line note in the band between the picture and the seek bar.
    void ShowNote(const QString& text, int shownMs);
    // Goes where Ctrl+G's answer leads and says what there is to say.
    void GoToTimeGoal(const player::TimeGoal& goal);

    recording::FrameView view_;
    timesync::TForm2* form2_ = nullptr;
    bool framePlaced_ = false;
    int framePlaceTries_ = 0;
    QTimer framePlaceTimer_;

    player::ScanMode scanMode_ = player::ScanMode::On;
    player::ScanMode openedScanMode_ = player::ScanMode::On;  // the open recording's
    bool noLabelModel_ = false;  // found so once this run: the filter disabled for the run
    bool labelNoteShown_ = false;  // and said so, when the Events menu first opened after
    player::Timeline timeline_;
    player::Thumbnails thumbnails_;
    // The strip's columns' frames, for the recording's total and the bar's range.
    std::vector<core::FrameSpan> spans_;
    std::pair<std::uint32_t, int> spansFor_ {0, -1};
    std::vector<core::FrameSpan> fullScreenSpans_;  // the full-screen strip's, for its total, range and width
    std::tuple<std::uint32_t, int, int> fullScreenSpansFor_ {0, -1, -1};
    // A time asked for before the recorded times were read: gone to once they are.
    std::optional<QString> pendingTime_;
    std::optional<std::uint32_t> pointedFrame_;
    std::optional<std::size_t> pointedEvent_;  // the event whose peak frame is asked for
    QTimer pointerLeftTimer_;
    int pointerX_ = 0;
    std::optional<QRect> dragged_;  // the rectangle being dragged on the picture
};

}  // namespace app
