#pragma once
// Full screen: a window of its own that shows the decoded picture scaled to
// the screen, with a seek bar and a strip of its own along the bottom while
// the pointer moves. The main window drives it: it answers the main
// window's keys, and its bar follows TrackBar1 and seeks through TrackBar1.

#include "platform/controls.h"
#include "platform/timeline.h"

#include <QTimer>
#include <QWidget>
#include <functional>

namespace app {

class TFullScreen : public QWidget {
public:
    // `picture` is the decoded picture, read at every paint; `owner` closes it.
    TFullScreen(QWidget* owner, const QImage* picture);
    // Fills the screen `owner` is on.
    void Enter();
    void Leave();
    // The bar's range, position and selection end taken from `bar`, raising no change.
    void Follow(const platform::TTrackBar& bar);
    bool BarShown() const { return Bar->isVisible(); }
    // Where a note goes (screen pixels): just above the bar's place, so it covers neither.
    QRect NoteBand() const;

    platform::TPictureView* Picture;
    QWidget* Bar;  // holds SeekBar and Strip
    platform::TTrackBar* SeekBar;
    platform::TActivityStrip* Strip;
    // The user moved SeekBar (its position) or left the window by closing it.
    std::function<void(int position)> OnSeek;
    std::function<void()> OnClosed;
    std::function<void()> OnResized;  // the strip's width may have changed

    // How long the bar stays after the pointer stops.
    static constexpr int kBarShownMs = 2500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowBar();
    void PlaceBar();
    QTimer barTimer_;
};

}  // namespace app
