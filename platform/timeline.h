#pragma once
// The timeline's two widgets. They draw what they are given: the columns
// come from core/timeline.h, the thumbnail's picture from whoever read it.

#include "core/timeline.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace platform {

// The activity strip below the seek bar: one column per pixel, drawn once
// into a pixmap, so a repaint during play is one blit. Its colours are
// Okabe and Ito's, told apart with any colour vision.
//   rows 0-3   events, blue spans, never narrower than kMinEventWidth
//   rows 4-    the strongest activity, a vermilion bar whose height rises
//              with it; paler, under a dotted top line, where only the
//              preview has looked
//   a lighting change: an orange mark below the events' rows; a pause: a
//   gap in the bar with a dark left edge
class TActivityStrip : public QWidget {
public:
    explicit TActivityStrip(QWidget* parent);
    // Column x of `columns` is drawn at x; columns past the width are not.
    void SetColumns(std::vector<core::StripColumn> columns);
    const std::vector<core::StripColumn>& Columns() const { return columns_; }
    // The strip as last drawn.
    const QPixmap& Drawn() const { return pixmap_; }

    static constexpr int kEventRows = 4;
    static constexpr int kMinEventWidth = 3;
    static constexpr int kPauseWidth = 3;
    static QColor EventColor() { return {0x00, 0x72, 0xB2}; }
    static QColor LightingColor() { return {0xE6, 0x9F, 0x00}; }
    static QColor PauseColor() { return {40, 40, 40}; }
    static QColor NotScannedColor() { return {110, 110, 110}; }
    // The activity's colour; its strength is the bar's height.
    static QColor ActivityColor(bool scanned);

    std::function<void(int x)> OnClick;
    std::function<void(int x)> OnPointerMove;
    std::function<void()> OnPointerLeave;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Redraw();
    std::vector<core::StripColumn> columns_;
    QPixmap pixmap_;
};

// A small window above the seek bar that shows a frame while the pointer
// points at it. It never takes the focus or the pointer's clicks.
class TThumbnail : public QWidget {
public:
    static constexpr int kPictureWidth = 160;
    TThumbnail();
    // Shows `picture` (scaled to kPictureWidth wide if it is not) under
    // `caption`, its bottom centre at `anchor` (screen pixels), within `bounds`.
    void Show(const QImage& picture, const QString& caption, QPoint anchor, const QRect& bounds, std::uint32_t frame);
    std::uint32_t Frame() const { return frame_; }
    const QString& Caption() const { return caption_; }
    // Whether the shown frame has been painted since Show.
    bool Painted() const { return painted_; }
    std::function<void()> OnPainted;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    QString caption_;
    std::uint32_t frame_ = 0;
    bool painted_ = false;
};

// A short note on what the timeline shows, in the thumbnail's colours, for
// a few seconds: nothing to answer, and it never takes the focus or the
// pointer's clicks.
class TNote : public QWidget {
public:
    static constexpr int kShownMs = 10000;
    TNote();
    // Shows `text` on one line, its bottom left at `anchor` (screen pixels),
    // within `bounds` (no taller than they are), until `shownMs` have passed.
    void Show(const QString& text, QPoint anchor, const QRect& bounds, int shownMs = kShownMs);
    const QString& Text() const { return text_; }
    int ShownMs() const { return hide_.interval(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QTimer hide_;
};

}  // namespace platform
