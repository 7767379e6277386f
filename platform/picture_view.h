#pragma once
// A view of the decoded picture that the wheel zooms and a drag pans: the
// main window's picture and the full-screen window's. What it shows is
// painted only; the picture itself is never changed.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;

namespace platform {

// How the whole picture fits the view before any zoom.
enum class Fit {
    Stretch,  // fills the view, as the 640 x 480 canvas does whatever the picture's size
    KeepAspect,  // as large as fits with its aspect kept, centred
};

// Zoom and pan as numbers: which part of a picture a view shows. The zoom
// is kept per axis as a magnification over the fitted size (1, 1 is fitted),
// the pan as the picture point at the view's centre in fractions of the
// picture, so both survive a new frame or a view of another size.
class PictureZoom {
public:
    static constexpr double kMaxZoom = 8.0;

    explicit PictureZoom(Fit fit = Fit::Stretch)
        : fit_(fit)
    {
    }
    // The picture's size and the view's, both in pixels; the pan is kept
    // within the picture.
    void SetSizes(QSizeF picture, QSizeF view);
    // Magnifies by `factor` keeping the picture point under `at` (view
    // pixels) in place; up to kMaxZoom, and back to fitted, no further out.
    void ZoomAt(QPointF at, double factor);
    void PanBy(QPointF delta);
    void FitView();
    // One picture pixel on one view pixel, about the view's centre.
    void OneToOne();
    bool Fitted() const { return zoom_ == QPointF(1, 1); }
    QPointF Zoom() const { return zoom_; }
    // View pixels per picture pixel, across and down.
    QPointF Scale() const;

    // The one mapping between view pixels and picture pixels under the
    // current zoom and pan, and its inverse.
    QPointF ToPicture(QPointF view) const;
    QPointF ToView(QPointF picture) const;
    QRectF ToView(const QRectF& picture) const;
    // The part of the picture the view shows, in picture pixels.
    QRectF Visible() const;

private:
    QPointF FitScale() const;
    QPointF Origin() const;  // where the picture's top left lands
    void Clamp();

    Fit fit_;
    QSizeF picture_;
    QSizeF view_;
    QPointF zoom_ {1, 1};
    QPointF centre_ {0.5, 0.5};
};

// The view widget. The picture is owned elsewhere and read at each paint,
// so a new frame decoded into it needs only an update().
class TPictureView : public QWidget {
public:
    TPictureView(QWidget* parent, Fit fit);
    // The picture shown; nullptr: none, and the mouse neither zooms nor pans.
    void SetSource(const QImage* picture);
    const QImage* Source() const { return source_; }
    // A moving region outlined over the picture, in picture pixels.
    void SetOutline(const std::optional<QRectF>& outline);
    const std::optional<QRectF>& PictureOutline() const { return outline_; }

    void ZoomAt(QPointF at, double factor);
    void FitView();
    void OneToOne();
    bool Zoomed() const;
    // A view pixel's picture pixel under the current zoom and pan: what the
    // mouse points at. Without a picture, the view pixel itself.
    QPointF PicturePoint(QPointF at) const;
    const PictureZoom& Zoom() const;

    std::function<void()> OnDoubleClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // The fitted picture; a subclass with a canvas of its own draws that.
    virtual void PaintFitted(QPainter& painter);
    // The picture zoomed and panned; smooth scaling unless `blocks`, where
    // each picture pixel shows as a square of the view's.
    void PaintZoomed(QPainter& painter, bool blocks = false);

private:
    // The sizes as they are now: the picture may have changed since.
    PictureZoom& Current() const;
    void ZoomChanged();

    const QImage* source_ = nullptr;
    mutable PictureZoom zoom_;
    std::optional<QRectF> outline_;
    std::optional<QPointF> dragAt_;  // where a pan's drag last was
};

}  // namespace platform
