/*
 * Turns left-button drags on the picture widget into rectangles of picture pixels. A press sets
 * dragging_ and both ends, moves update to_, and the release clears the state before it reports
 * the result; moves and releases without a started drag pass through untouched. The ends are kept
 * as widget positions and converted by Corner when needed, so the preview and the final rectangle
 * use the view as it is at that moment.
 */
#include "app/picture_mouse.h"

#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace app {

TPictureMouse::TPictureMouse(QWidget* picture)
    : QObject(picture)
    , picture_(picture)
{
    picture->installEventFilter(this);
}

void TPictureMouse::Arm(Drag kind)
{
    armed_ = kind;
    picture_->setCursor(Qt::CrossCursor);
}

QPoint TPictureMouse::ToPicture(QPointF at, QSize widget, QSize picture)
{
    if (widget.isEmpty() || picture.isEmpty())
        return {};
    // The picture is stretched over the whole widget.
    const double x = at.x() * picture.width() / widget.width();
    const double y = at.y() * picture.height() / widget.height();
    // The upper bound is the width itself, not width - 1, because the result is a corner between
    // pixels. With a 640-pixel picture on a 320-pixel widget, x = 100.3 gives 200.6, so corner
    // 201, and x = 330 is held at 640.
    return {std::clamp(static_cast<int>(std::lround(x)), 0, picture.width()),
        std::clamp(static_cast<int>(std::lround(y)), 0, picture.height())};
}

QRect TPictureMouse::ToWidget(const core::PixelRect& r, QSize widget, QSize picture)
{
    if (widget.isEmpty() || picture.isEmpty())
        return {};
    const auto x = [&](std::int64_t px) { return static_cast<int>(px * widget.width() / picture.width()); };
    const auto y = [&](std::int64_t px) { return static_cast<int>(px * widget.height() / picture.height()); };
    // Both edges are scaled and then subtracted, so neighbouring rectangles meet without a gap. At
    // half size, x = 100 with width 1 gives edges 50 and 50, and max makes that one pixel wide.
    const int left = x(r.x), top = y(r.y);
    return {left, top, std::max(1, x(std::int64_t {r.x} + r.width) - left),
        std::max(1, y(std::int64_t {r.y} + r.height) - top)};
}

QPoint TPictureMouse::Corner(QPointF at, QSize picture) const
{
    if (!ViewToPicture)
        return ToPicture(at, picture_->size(), picture);
    const QPointF p = ViewToPicture(at);
    return {std::clamp(static_cast<int>(std::lround(p.x())), 0, picture.width()),
        std::clamp(static_cast<int>(std::lround(p.y())), 0, picture.height())};
}

bool TPictureMouse::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != picture_)
        return false;
    const QSize picture = PictureSize ? PictureSize() : QSize();
    const auto dragged = [&] {
        const QPoint a = Corner(from_, picture), b = Corner(to_, picture);
        const core::PixelRect r {
            std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
        return ToWidget(r, picture_->size(), picture);
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || picture.isEmpty())
            return false;
        const bool shift = mouse->modifiers().testFlag(Qt::ShiftModifier);
        if (!armed_ && !shift)
            return false;
        // An armed kind wins over Shift, and it is fixed here for the whole drag; armed_ itself
        // stays set until the release.
        dragging_ = armed_.value_or(Drag::Area);
        from_ = to_ = mouse->position();
        return true;
    }
    case QEvent::MouseMove:
        if (!dragging_)
            return false;
        to_ = static_cast<QMouseEvent*>(event)->position();
        if (OnDragging)
            OnDragging(dragged());
        return true;
    case QEvent::MouseButtonRelease: {
        if (!dragging_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        to_ = static_cast<QMouseEvent*>(event)->position();
        const Drag kind = *dragging_;
        // The state is cleared before the callbacks run, so an OnDragged that calls Arm() keeps
        // its new arming.
        dragging_.reset();
        armed_.reset();
        picture_->unsetCursor();
        if (OnDragging)
            OnDragging(std::nullopt);
        // Corners between pixels, so a drag across the whole widget is the whole picture.
        const QPoint a = Corner(from_, picture), b = Corner(to_, picture);
        const int x0 = std::min(a.x(), b.x()), x1 = std::max(a.x(), b.x());
        const int y0 = std::min(a.y(), b.y()), y1 = std::max(a.y(), b.y());
        // A click is no rectangle: it forgets an armed drag.
        if (x1 > x0 && y1 > y0 && OnDragged)
            OnDragged(kind, {x0, y0, x1 - x0, y1 - y0});
        return true;
    }
    default:
        return false;
    }
}

}  // namespace app
