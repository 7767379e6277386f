/*
 * Shows a picture over the whole screen, with a seek bar and strip that appear when the mouse
 * moves and hide after a pause. Mouse moves over the picture or the bar reach eventFilter, which
 * calls ShowBar, and that restarts barTimer_. Follow copies another bar's state in without raising
 * a change, while the user's own move goes out through OnSeek. PlaceBar and NoteBand reckon the
 * same bar height, so the two must change together.
 */
#include "app/full_screen.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>

using namespace platform;

namespace app {

namespace {

constexpr int kBarHeight = 25;  // TrackBar1's
constexpr int kStripHeight = 24;  // the main window's strip's
constexpr int kBarMargin = 8;

}  // namespace

TFullScreen::TFullScreen(QWidget* owner, const QImage* picture)
    : QWidget(owner, Qt::Window)
    , Picture(new TPictureView(this, Fit::KeepAspect))
    , Bar(new QWidget(this))
    , SeekBar(new TTrackBar(Bar))
    , Strip(new TActivityStrip(Bar))
{
    Picture->SetSource(picture);
    // Without tracking, moves arrive only while a button is held, and a plain move would not bring
    // up the bar.
    Picture->setMouseTracking(true);
    Picture->installEventFilter(this);
    Bar->setAutoFillBackground(true);
    Bar->setMouseTracking(true);
    Bar->installEventFilter(this);
    Bar->hide();
    {
        QPalette p = Bar->palette();
        p.setColor(QPalette::Window, QColor(32, 32, 32));
        Bar->setPalette(p);
    }
    // The window's keys are the main window's; a focused bar would take the arrows.
    SeekBar->setFocusPolicy(Qt::NoFocus);
    SeekBar->OnChange = [this] {
        if (OnSeek)
            OnSeek(SeekBar->Position());
    };
    barTimer_.setSingleShot(true);
    connect(&barTimer_, &QTimer::timeout, this, [this] {
        // Not while the pointer is on the bar, or a drag of it goes on.
        if (Bar->underMouse() || SeekBar->isSliderDown())
            barTimer_.start(kBarShownMs);
        else
            Bar->hide();
    });
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
}

void TFullScreen::Enter()
{
    if (const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : nullptr)
        setGeometry(screen->geometry());
    showFullScreen();
    raise();
    activateWindow();
}

void TFullScreen::Leave()
{
    Bar->hide();
    hide();
}

void TFullScreen::Follow(const TTrackBar& bar)
{
    const QSignalBlocker quiet(SeekBar);
    // The range goes in before the position, so that a position beyond the previous maximum falls
    // within the new one.
    SeekBar->SetMax(bar.Max());
    SeekBar->SetPosition(bar.Position());
    SeekBar->SetSelEnd(bar.SelEnd());
}

void TFullScreen::ShowBar()
{
    if (!Bar->isVisible()) {
        PlaceBar();
        Bar->show();
        Bar->raise();
    }
    // Restarting counts the whole pause afresh: moves at 0 and 1000 ms put the first check at 3500
    // ms, not 2500.
    barTimer_.start(kBarShownMs);
}

void TFullScreen::PlaceBar()
{
    // 25 + 24 + 2 * 8 gives 65, so in a window 1080 high the bar starts at 1015 and ends at the
    // bottom edge.
    const int height = kBarHeight + kStripHeight + 2 * kBarMargin;
    Bar->setGeometry(0, this->height() - height, width(), height);
    SeekBar->setGeometry(kBarMargin, kBarMargin, width() - 2 * kBarMargin, kBarHeight);
    Strip->setGeometry(kBarMargin, kBarMargin + kBarHeight, width() - 2 * kBarMargin, kStripHeight);
}

QRect TFullScreen::NoteBand() const
{
    constexpr int kNoteRows = 32;
    const int barTop = height() - (kBarHeight + kStripHeight + 2 * kBarMargin);
    return {mapToGlobal(QPoint(kBarMargin, barTop - kNoteRows)), QSize(width() - 2 * kBarMargin, kNoteRows)};
}

bool TFullScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove)
        ShowBar();
    return QWidget::eventFilter(watched, event);
}

void TFullScreen::resizeEvent(QResizeEvent* event)
{
    Picture->setGeometry(rect());
    PlaceBar();
    QWidget::resizeEvent(event);
    // Called after PlaceBar, so the strip already has its new width.
    if (OnResized)
        OnResized();
}

void TFullScreen::closeEvent(QCloseEvent* event)
{
    // Closed by the window manager: only left, kept for the next time.
    event->accept();
    Bar->hide();
    if (OnClosed)
        OnClosed();
}

}  // namespace app
