#pragma once
// The mouse over the picture for the drags that make a rectangle of it:
// Shift+drag searches within an area, and after Arm() the next drag (Shift
// or not) makes the armed kind. An event filter on the picture widget, so
// the window's other uses of the mouse (the popup, dropping a file) stay as
// they are. Every position goes to the picture's pixels through ToPicture,
// the one place that knows how the picture lies on the widget.

#include "core/motion.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

class QWidget;

namespace app {

class TPictureMouse : public QObject {
public:
    enum class Drag {
        Area,  // search within it
        Ignore,  // an ignored area of this recording
    };
    explicit TPictureMouse(QWidget* picture);

    // The next drag makes `kind`, with or without Shift; a click forgets it.
    void Arm(Drag kind);
    std::optional<Drag> Armed() const { return armed_; }

    // The picture's size in pixels (the decoded picture's, which the widget
    // shows stretched over its whole size); empty while there is none.
    std::function<QSize()> PictureSize;
    // Where a widget position lies on the picture, in its pixels, under the
    // view's zoom and pan; unset: the picture stretched over the widget.
    std::function<QPointF(QPointF at)> ViewToPicture;
    // A rectangle dragged out, in the picture's pixels, at least one pixel each way.
    std::function<void(Drag kind, const core::PixelRect& rect)> OnDragged;
    // While dragging: the rectangle on the widget as unzoomed, where
    // ToWidget puts the picture's pixels; nothing once it ends.
    std::function<void(const std::optional<QRect>& rect)> OnDragging;

    // The picture's pixel corner nearest widget position `at`, within the picture.
    static QPoint ToPicture(QPointF at, QSize widget, QSize picture);
    // A rectangle of the picture's pixels on the widget.
    static QRect ToWidget(const core::PixelRect& rect, QSize widget, QSize picture);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The picture's pixel corner nearest widget position `at`.
    QPoint Corner(QPointF at, QSize picture) const;

    QWidget* picture_;
    std::optional<Drag> armed_;
    std::optional<Drag> dragging_;
    QPointF from_, to_;
};

}  // namespace app
