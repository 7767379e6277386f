#pragma once
// The controls the windows are built from. They follow the event rules the
// program is written against: giving a control the value it already holds
// does nothing, and a change event runs synchronously, inside the call that
// changed the value.

#include "platform/picture_view.h"

#include <QFrame>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QStyleOptionSlider;

class QPainter;

namespace platform {

using Event = std::function<void()>;

// A label of fixed size that fills its background and draws one line of
// plain text, top aligned.
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent);
    void SetCaption(const QString& caption);
    QString Caption() const { return text(); }
    void SetColors(const QColor& text, const QColor& background);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The caption laid out once per text, font, size and alignment: a frame
    // label repaints on every frame, and shaping it each time cost more than
    // drawing it.
    QString laidOut_;
    Qt::Alignment laidOutAlignment_;
    bool layoutValid_ = false;
    QList<QGlyphRun> glyphs_;
    QPointF glyphsOrigin_;
};

class TBitBtn : public QPushButton {
public:
    explicit TBitBtn(QWidget* parent);
    void SetCaption(const QString& caption);
    QString Caption() const { return text(); }
    void SetFontColor(const QColor& color);
    QColor FontColor() const { return fontColor_; }
    Event OnClick;

private:
    QColor fontColor_ {Qt::black};
};

// A horizontal track bar. Its position is always within [Min, Max]; the
// selection end is drawn as a mark on the channel.
class TTrackBar : public QSlider {
public:
    explicit TTrackBar(QWidget* parent);
    int Position() const { return position_; }
    int Max() const { return max_; }
    int SelEnd() const { return selEnd_; }
    // A different position raises OnChange.
    void SetPosition(int position);
    // A maximum that moves the position down raises OnChange.
    void SetMax(int max);
    void SetSelEnd(int selEnd);
    // Moves as a user's scroll does: the change event runs even when the
    // position stays.
    void ScrollTo(int position);
    // Where the handle's centre is at `position`, and the position whose
    // handle centre is nearest `x`: the span the centre travels, not the
    // groove's ends.
    int HandleCentreX(int position) const;
    int PositionAtX(int x) const;
    Event OnChange;
    // The pointer moved over the bar (x in its own pixels), or left it; run
    // only while mouse tracking is on.
    std::function<void(int x)> OnPointerMove;
    Event OnPointerLeave;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    // The handle centre's travel: its x at the minimum and at the maximum.
    std::pair<int, int> CentreTravel() const;
    void UserMoved();
    void RaiseChange();
    const QPixmap& TickStrip(const QStyleOptionSlider& option);
    QRect HandleRect() const;
    int SelectionEndX(const QStyleOptionSlider& option, int selEnd) const;
    // Repaints the full height between two columns.
    void UpdateColumns(int left, int right);

    int max_ = 10;
    int position_ = 0;
    int selEnd_ = 0;
    QPixmap ticks_;  // the tick marks at ticksSize_ and ticksRange_
    QSize ticksSize_;
    int ticksRange_ = -1;
    QRect paintedHandle_;  // where the last paint put the handle
};

class TMaskEdit : public QLineEdit {
public:
    explicit TMaskEdit(QWidget* parent);
    // Every change of the shown text raises OnChange; setting the shown text
    // again raises nothing.
    void SetText(const QString& text);
    Event OnChange;

private:
    QString lastText_;
};

// The moving region's outline: a yellow line between two dark ones, which
// reads on bright and dark pictures alike.
void DrawOutline(QPainter& painter, const QRect& r);

// An image control: a 640 x 480 canvas that keeps what is drawn on it, and
// the picture it holds. Given a source (the decoded picture), the wheel
// zooms it and a drag pans it; fitted, the canvas is what shows.
class TImage : public TPictureView {
public:
    TImage(QWidget* parent, int width, int height);
    const QImage& Canvas() const { return canvas_; }
    const QImage& Picture() const { return picture_; }
    QImage& Picture() { return picture_; }
    // Draws `picture` stretched over the whole canvas.
    void DrawStretched(const QImage& picture);
    // A rectangle outlined over the canvas when painted, never drawn into
    // it: what is saved from the picture never holds it. Nothing: none.
    void SetOutline(const std::optional<QRect>& outline);
    const std::optional<QRect>& Outline() const { return canvasOutline_; }
    // View pixels per picture pixel from which a zoomed picture shows its pixels as squares.
    static constexpr double kBlocksFrom = 2.0;
    // Drawn over the canvas as the outline is, in its coordinates: the area
    // searched within (dashed), the rectangle being dragged (dotted) and the
    // ignored areas (hatched).
    struct Marks {
        std::optional<QRect> area, drag;
        std::vector<QRect> hatched;
        friend bool operator==(const Marks&, const Marks&) = default;
    };
    void SetMarks(const Marks& marks);
    const Marks& GetMarks() const { return marks_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage canvas_;
    QImage picture_;
    std::optional<QRect> canvasOutline_;  // in the canvas's pixels
    Marks marks_;
};

enum class Bevel { None, Lowered, Raised };

// A panel filled with its colour, inside an optional single (sunken, two
// pixel) border, an outer and an inner bevel of the same width.
class TPanel : public QWidget {
public:
    explicit TPanel(QWidget* parent);
    void SetColor(const QColor& color);
    QColor Color() const { return palette().color(QPalette::Window); }
    void SetSingleBorder(bool single);
    void SetBevels(Bevel outer, Bevel inner, int width);
    // Where the client area starts: inside the single border, which is no
    // part of it. Child positions count from here.
    QPoint ClientOrigin() const { return singleBorder_ ? QPoint(kSingleBorder, kSingleBorder) : QPoint(); }
    static constexpr int kSingleBorder = 2;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool singleBorder_ = false;
    Bevel outer_ = Bevel::Raised;
    Bevel inner_ = Bevel::None;
    int bevelWidth_ = 1;
};

}  // namespace platform
