/*
 * Shows a picture that the wheel zooms and a plain left drag pans. PictureZoom does the arithmetic
 * from two values: a zoom per axis relative to the fitted size, and the picture point at the
 * middle of the view, as a fraction of the picture's width and height. Scale and Origin derive the
 * mapping between picture and view from them. TPictureView turns events into calls on it, mostly
 * through Current(), which first brings the picture and view sizes up to date.
 */
#include "platform/picture_view.h"

#include "platform/controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// One notch of a wheel (120 eighths of a degree) zooms by a quarter; a
// touchpad's smaller steps zoom by as much in all.
constexpr double kNotchFactor = 1.25;
constexpr double kNotch = 120.0;
constexpr double kSnap = 1e-3;

}  // namespace

void PictureZoom::SetSizes(QSizeF picture, QSizeF view)
{
    picture_ = picture;
    view_ = view;
    Clamp();
}

// View pixels per picture pixel at zoom 1. A 400 x 200 picture in an 800 x 800 view gives {2, 4}
// when stretched and {2, 2} otherwise. Empty sizes give {1, 1}, which keeps callers from dividing
// by zero.
QPointF PictureZoom::FitScale() const
{
    if (picture_.isEmpty() || view_.isEmpty())
        return {1, 1};
    const QPointF stretch(view_.width() / picture_.width(), view_.height() / picture_.height());
    if (fit_ == Fit::Stretch)
        return stretch;
    const double scale = std::min(stretch.x(), stretch.y());
    return {scale, scale};
}

QPointF PictureZoom::Scale() const
{
    const QPointF fit = FitScale();
    return {fit.x() * zoom_.x(), fit.y() * zoom_.y()};
}

// Where the picture's top left corner falls in the view. With 1000 px shown in a 400 px view and
// the centre at 0.5, x is 200 - 500 = -300.
QPointF PictureZoom::Origin() const
{
    const QPointF scale = Scale();
    return {view_.width() / 2 - centre_.x() * picture_.width() * scale.x(),
        view_.height() / 2 - centre_.y() * picture_.height() * scale.y()};
}

void PictureZoom::Clamp()
{
    // A picture larger than the view keeps the view covered; a smaller one stays centred.
    const QPointF scale = Scale();
    const auto clamp = [](double centre, double shown, double view) {
        if (shown <= view || shown <= 0)
            return 0.5;
        // Half the view as a fraction of the shown picture: 800 px shown in a 400 px view gives
        // 0.25, so the centre may lie from 0.25 to 0.75. The test above keeps the margin under
        // 0.5, as std::clamp needs its bounds in order.
        const double margin = view / 2 / shown;
        return std::clamp(centre, margin, 1 - margin);
    };
    centre_ = {clamp(centre_.x(), picture_.width() * scale.x(), view_.width()),
        clamp(centre_.y(), picture_.height() * scale.y(), view_.height())};
}

void PictureZoom::ZoomAt(QPointF at, double factor)
{
    // Written as a negation so that a NaN factor is turned away too.
    if (!(factor > 0) || picture_.isEmpty() || view_.isEmpty())
        return;
    // Must be taken before the zoom changes, since ToPicture uses the current scale.
    const QPointF held = ToPicture(at);
    const double largest = std::max(zoom_.x(), zoom_.y());
    const double smallest = std::min(zoom_.x(), zoom_.y());
    if (factor > 1) {
        // The larger axis stops at kMaxZoom, and both axes take the same factor so their ratio
        // holds. A view already beyond the limit, which OneToOne can produce, stays as it is.
        factor = largest >= kMaxZoom ? 1.0 : std::min(factor, kMaxZoom / largest);
        zoom_ *= factor;
    } else if (smallest * factor < 1) {
        // Out past fitted stops at fitted; a 1:1 view smaller than fitted stays.
        if (smallest >= 1)
            zoom_ = {1, 1};
    } else {
        zoom_ *= factor;
    }
    // Steps in and out again land back on fitted, not a hair beside it.
    if (std::abs(zoom_.x() - 1) < kSnap && std::abs(zoom_.y() - 1) < kSnap)
        zoom_ = {1, 1};
    // The held point back under `at`: the origin that puts it there gives the centre.
    const QPointF scale = Scale();
    const QPointF origin(at.x() - held.x() * scale.x(), at.y() - held.y() * scale.y());
    centre_ = {(view_.width() / 2 - origin.x()) / (picture_.width() * scale.x()),
        (view_.height() / 2 - origin.y()) / (picture_.height() * scale.y())};
    // Near an edge this may shift the held point away from `at`, since covering the view comes
    // first.
    Clamp();
}

void PictureZoom::PanBy(QPointF delta)
{
    if (picture_.isEmpty())
        return;
    const QPointF scale = Scale();
    // Dragging right brings in what lies to the left, so the centre goes down: 100 px on a picture
    // shown 800 px wide takes 0.125 off it.
    centre_ -= QPointF(delta.x() / (picture_.width() * scale.x()), delta.y() / (picture_.height() * scale.y()));
    Clamp();
}

void PictureZoom::FitView()
{
    zoom_ = {1, 1};
    centre_ = {0.5, 0.5};
}

void PictureZoom::OneToOne()
{
    const QPointF fit = FitScale();
    // Cancels the fitted scale: a picture fitted at 0.25 gets zoom 4, so Scale() is 1. When
    // stretched, the two axes can get different zooms. kMaxZoom is not applied here.
    zoom_ = {1 / fit.x(), 1 / fit.y()};
    Clamp();
}

QPointF PictureZoom::ToPicture(QPointF view) const
{
    const QPointF scale = Scale();
    const QPointF origin = Origin();
    return {(view.x() - origin.x()) / scale.x(), (view.y() - origin.y()) / scale.y()};
}

QPointF PictureZoom::ToView(QPointF picture) const
{
    const QPointF scale = Scale();
    return Origin() + QPointF(picture.x() * scale.x(), picture.y() * scale.y());
}

QRectF PictureZoom::ToView(const QRectF& picture) const
{
    return {ToView(picture.topLeft()), ToView(picture.bottomRight())};
}

QRectF PictureZoom::Visible() const
{
    // The view's corners map to points outside a picture that doesn't fill it, hence the cut to
    // the picture's own bounds.
    return QRectF(ToPicture({0, 0}), ToPicture({view_.width(), view_.height()}))
        .intersected(QRectF(QPointF(0, 0), picture_));
}

TPictureView::TPictureView(QWidget* parent, Fit fit)
    : QWidget(parent)
    , zoom_(fit)
{
    // Qt then doesn't clear the background first, so paintEvent has to cover the whole widget
    // itself, bands included.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

PictureZoom& TPictureView::Current() const
{
    // Sizes are refreshed on use, so neither a resize nor a new picture needs its own update of
    // the zoom.
    zoom_.SetSizes(source_ != nullptr ? QSizeF(source_->size()) : QSizeF(), QSizeF(size()));
    return zoom_;
}

const PictureZoom& TPictureView::Zoom() const
{
    return Current();
}

void TPictureView::SetSource(const QImage* picture)
{
    // The pointer is kept, not a copy, so the image must outlive its use here. Zoom and centre are
    // left alone: being relative, they show the same part of the next picture.
    source_ = picture;
    update();
}

void TPictureView::SetOutline(const std::optional<QRectF>& outline)
{
    if (outline == outline_)
        return;
    outline_ = outline;
    update();
}

bool TPictureView::Zoomed() const
{
    return source_ != nullptr && !zoom_.Fitted();
}

QPointF TPictureView::PicturePoint(QPointF at) const
{
    return source_ != nullptr ? Current().ToPicture(at) : at;
}

void TPictureView::ZoomChanged()
{
    // dragAt_ doubles as the sign that a drag is under way, so callers set or reset it before
    // coming here.
    setCursor(Zoomed() ? (dragAt_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor) : Qt::ArrowCursor);
    update();
}

void TPictureView::ZoomAt(QPointF at, double factor)
{
    if (source_ == nullptr)
        return;
    Current().ZoomAt(at, factor);
    ZoomChanged();
}

void TPictureView::FitView()
{
    // Needs no sizes, so unlike OneToOne it also works without a picture.
    zoom_.FitView();
    ZoomChanged();
}

void TPictureView::OneToOne()
{
    if (source_ == nullptr)
        return;
    Current().OneToOne();
    ZoomChanged();
}

void TPictureView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (source_ == nullptr || delta == 0) {
        event->ignore();
        return;
    }
    // Two notches, 240, give 1.25 squared or 1.5625; one notch back gives 0.8, which undoes one
    // forward.
    ZoomAt(event->position(), std::pow(kNotchFactor, delta / kNotch));
    event->accept();
}

void TPictureView::mousePressEvent(QMouseEvent* event)
{
    // Only a plain drag pans; other drags are left to whoever watches the view.
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier && Zoomed()) {
        dragAt_ = event->position();
        ZoomChanged();
        event->accept();
        return;
    }
    event->ignore();
}

void TPictureView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragAt_) {
        event->ignore();
        return;
    }
    Current().PanBy(event->position() - *dragAt_);
    // Moves on even when the pan was stopped at an edge, so turning back takes effect at once.
    dragAt_ = event->position();
    update();
}

void TPictureView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragAt_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragAt_.reset();
    ZoomChanged();
}

void TPictureView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && OnDoubleClick) {
        // Ends any drag before the handler runs, so the release that follows is ignored.
        dragAt_.reset();
        OnDoubleClick();
        return;
    }
    event->ignore();
}

void TPictureView::PaintFitted(QPainter& painter)
{
    PaintZoomed(painter);
}

void TPictureView::PaintZoomed(QPainter& painter, bool blocks)
{
    const PictureZoom& zoom = Current();
    // Only the part in view is scaled: at 8 x the whole picture would be 64 times the work.
    const QRectF from = zoom.Visible();
    const QRectF to = zoom.ToView(from);
    // Bands beside a picture smaller than the view are black.
    if (!to.adjusted(-0.5, -0.5, 0.5, 0.5).contains(QRectF(rect())))
        painter.fillRect(rect(), Qt::black);
    if (!from.isEmpty()) {
        // With `blocks` set, enlarged pixels stay hard-edged squares instead of being smoothed.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !blocks);
        painter.drawImage(to, *source_, from);
    }
}

void TPictureView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (source_ == nullptr || source_->isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (zoom_.Fitted())
        PaintFitted(painter);
    else
        PaintZoomed(painter);
    // The outline is kept in picture coordinates, so it follows zoom and pan. It is drawn last to
    // lie over the picture, its rectangle rounded outwards to whole pixels.
    if (outline_)
        DrawOutline(painter, Current().ToView(*outline_).toAlignedRect());
}

}  // namespace platform
