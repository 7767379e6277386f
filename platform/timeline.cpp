/*
 * Turns strip columns into a cached pixmap and places and paints two small pop-up windows.
 * SetColumns stores the columns and has Redraw paint them; a resize redraws from the same stored
 * columns, and painting just copies the exposed part of the pixmap. Pointer input leaves the strip
 * through optional callbacks as an x in widget pixels, which is also a column index. The pop-ups
 * store their content first, measure it with their own font, then go through ShowWithin, which
 * settles the final rectangle.
 */
#include "platform/timeline.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// Shows `popup` at `r`, kept within `bounds` (screen pixels; none when
// invalid): moved sideways into them, and no taller than they are, its
// bottom just above `anchor`.
void ShowWithin(QWidget& popup, QRect r, QPoint anchor, const QRect& bounds)
{
    if (bounds.isValid()) {
        // QRect::right() is the last pixel inside, hence the + 1: in bounds 0 to 1919 a pop-up 162
        // wide starts at 1758 at most. The inner max keeps the upper limit from falling below the
        // lower one, which std::clamp doesn't allow; a pop-up wider than the bounds starts at
        // their left edge.
        r.moveLeft(std::clamp(r.left(), bounds.left(), std::max(bounds.left(), bounds.right() + 1 - r.width())));
        if (r.height() > bounds.height()) {
            r.setHeight(bounds.height());
            r.moveBottom(anchor.y() - 1);
        }
        // Comes after the height is cut, since that also moves the top.
        r.moveTop(std::max(r.top(), bounds.top()));
    }
    popup.setGeometry(r);
    if (!popup.isVisible())
        popup.show();
    // A pop-up already visible at the same place gets no repaint from setGeometry, so new content
    // needs this.
    popup.update();
}

}  // namespace

TActivityStrip::TActivityStrip(QWidget* parent)
    : QWidget(parent)
{
    // The pixmap is transparent where nothing is drawn, so Qt must still paint the background
    // beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves arrive only while a button is held.
    setMouseTracking(true);
}

QColor TActivityStrip::ActivityColor(bool scanned)
{
    QColor color(0xD5, 0x5E, 0x00);
    if (!scanned)
        color.setAlpha(110);
    return color;
}

void TActivityStrip::SetColumns(std::vector<core::StripColumn> columns)
{
    if (columns == columns_)
        return;
    columns_ = std::move(columns);
    Redraw();
    update();
}

void TActivityStrip::Redraw()
{
    pixmap_ = QPixmap(size());
    // A new QPixmap's content is undefined until it is filled.
    pixmap_.fill(Qt::transparent);
    QPainter painter(&pixmap_);
    const int rows = height() - kEventRows;
    // Keeps the column lookups below within both the strip and the vector.
    const int count = std::min<int>(width(), static_cast<int>(columns_.size()));
    const auto column = [&](int x) -> const core::StripColumn& { return columns_[static_cast<std::size_t>(x)]; };
    for (int x = 0; x < count; ++x) {
        const core::StripColumn& c = column(x);
        if (!c.known)
            continue;
        if (const float level = core::ActivityLevel(c.activity); level > 0) {
            // Any level above 0 gets at least one pixel, and level 1 fills the rows below the
            // events. With 20 rows, level 0.5 gives 1 + lround(9.5) = 11 pixels.
            const int bar = 1 + static_cast<int>(std::lround(level * static_cast<float>(rows - 1)));
            painter.fillRect(x, height() - bar, 1, bar, ActivityColor(c.scanned));
        }
        if (!c.scanned && x % 2 == 0)
            painter.fillRect(x, kEventRows, 1, 1, NotScannedColor());
    }
    // Events as spans, each at least kMinEventWidth wide, so one frame's event can be pointed at.
    for (int x = 0; x < count;) {
        if (!column(x).event) {
            ++x;
            continue;
        }
        // Columns that stand for no frame (the bar's positions are wider
        // than a pixel) between two of an event's columns are the event's too.
        int end = x + 1;
        // The end moves only on an event column, so unknown columns trailing the last one stay
        // outside; a known column without an event closes the span.
        for (int k = x + 1; k < count; ++k) {
            if (column(k).event)
                end = k + 1;
            else if (column(k).known)
                break;
        }
        // A lone event at x = 10 has end 11 and grows by 2: one pixel to the left, one to the
        // right, filling 9 to 11.
        const int grow = std::max(0, kMinEventWidth - (end - x));
        const int left = std::max(0, x - grow / 2);
        painter.fillRect(left, 0, std::min(width(), end + grow - grow / 2) - left, kEventRows, EventColor());
        // Goes on from the unwidened end, so an event that starts under the widening still gets
        // its own span.
        x = end;
    }
    // A separate pass after the bars, because a pause's gap reaches over the columns to its right
    // and their bars would fill it again. In one column a pause takes precedence over a lighting
    // change.
    for (int x = 0; x < count; ++x) {
        const core::StripColumn& c = column(x);
        if (c.pause) {
            // A gap with a dark edge: the recording stops there.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            // Clear mode erases the bar; drawing a transparent colour with SourceOver would leave
            // it as it was.
            painter.fillRect(x, kEventRows, kPauseWidth, rows, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.fillRect(x, 0, 1, height(), PauseColor());
        } else if (c.lighting) {
            painter.fillRect(x, kEventRows, std::min(2, width() - x), rows, LightingColor());
        }
    }
}

void TActivityStrip::resizeEvent(QResizeEvent*)
{
    Redraw();
}

void TActivityStrip::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawPixmap(event->rect(), pixmap_, event->rect());
}

void TActivityStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && OnClick)
        OnClick(event->position().toPoint().x());
}

// While a button pressed on the strip is held, Qt keeps sending moves from outside it, so x can be
// negative or past the width.
void TActivityStrip::mouseMoveEvent(QMouseEvent* event)
{
    if (OnPointerMove)
        OnPointerMove(event->position().toPoint().x());
}

void TActivityStrip::leaveEvent(QEvent*)
{
    if (OnPointerLeave)
        OnPointerLeave();
}

TThumbnail::TThumbnail()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
}

void TThumbnail::Show(
    const QImage& picture, const QString& caption, QPoint anchor, const QRect& bounds, std::uint32_t frame)
{
    // A null picture is kept as it is, and the thumbnail then shows just its caption.
    picture_ = picture.width() == kPictureWidth || picture.isNull()
        ? picture
        : picture.scaledToWidth(kPictureWidth, Qt::SmoothTransformation);
    caption_ = caption;
    frame_ = frame;
    // Cleared before the window is shown, so Painted() can't answer for the previous frame.
    painted_ = false;
    // As wide as the longest line, so an 11-character number and the date fit.
    const QStringList lines = caption.split(QLatin1Char('\n'));
    int textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, fontMetrics().horizontalAdvance(line) + 8);
    const int captionHeight = fontMetrics().height() * static_cast<int>(lines.size()) + 2;
    // The 2 extra pixels are a one-pixel border on each side. A 160 x 120 picture over two short
    // lines of 13 pixels gives 162 x 150.
    const QSize size(std::max<int>(kPictureWidth, textWidth) + 2, std::max(1, picture_.height()) + captionHeight + 2);
    QRect r(QPoint(anchor.x() - size.width() / 2, anchor.y() - size.height()), size);
    ShowWithin(*this, r, anchor, bounds);
}

void TThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 24, 24));
    painter.drawImage((width() - picture_.width()) / 2, 1, picture_);
    painter.setPen(Qt::white);
    const QRect text(1, 1 + picture_.height(), width() - 2, height() - 2 - picture_.height());
    painter.drawText(text, Qt::AlignCenter, caption_);
    // Set before the callback, which may ask Painted().
    painted_ = true;
    if (OnPainted)
        OnPainted();
}

TNote::TNote()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    hide_.setSingleShot(true);
    QObject::connect(&hide_, &QTimer::timeout, this, [this] { hide(); });
}

void TNote::Show(const QString& text, QPoint anchor, const QRect& bounds, int shownMs)
{
    text_ = text;
    constexpr int kMargin = 6;
    const QSize size(fontMetrics().horizontalAdvance(text) + 2 * kMargin, fontMetrics().height() + kMargin);
    QRect r(QPoint(anchor.x(), anchor.y() - size.height()), size);
    ShowWithin(*this, r, anchor, bounds);
    // Starting a running timer restarts it, so a new note gets its full time whatever was left of
    // the last one.
    hide_.start(shownMs);
}

void TNote::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 24, 24));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace platform
