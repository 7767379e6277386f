#include "platform/controls.h"

#include "platform/jpeg.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QTextLayout>

namespace platform {

TLabel::TLabel(QWidget* parent)
    : QLabel(parent)
{
    setAutoFillBackground(true);
    setTextFormat(Qt::PlainText);
}

void TLabel::SetCaption(const QString& caption)
{
    if (caption != text())
        setText(caption);
}

void TLabel::SetColors(const QColor& textColor, const QColor& background)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, textColor);
    p.setColor(QPalette::Window, background);
    setPalette(p);
}

void TLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        layoutValid_ = false;
    QLabel::changeEvent(event);
}

void TLabel::resizeEvent(QResizeEvent* event)
{
    layoutValid_ = false;
    QLabel::resizeEvent(event);
}

void TLabel::paintEvent(QPaintEvent*)
{
    const QString shown = text();
    if (shown.isEmpty())
        return;
    if (!layoutValid_ || shown != laidOut_ || alignment() != laidOutAlignment_) {
        const QFontMetrics metrics(font());
        const int width = metrics.horizontalAdvance(shown);
        int x = 0;
        if (alignment() & Qt::AlignRight)
            x = this->width() - width;
        else if (alignment() & Qt::AlignHCenter)
            x = (this->width() - width) / 2;
        // The CJK stand-in faces have a taller line than the faces the layout
        // was made for; rather than cut the glyphs off at the bottom, raise
        // the line as far as its ink allows.
        const QRect ink = metrics.tightBoundingRect(shown);
        int baseline = metrics.ascent();
        if (baseline + ink.bottom() >= height())
            baseline = std::max(height() - 1 - ink.bottom(), -ink.top());
        QTextLayout layout(shown, font());
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        glyphs_ = layout.glyphRuns();
        // The runs' baseline is at the line's ascent, which counts the stand-in faces.
        glyphsOrigin_ = QPointF(x, baseline - line.ascent());
        laidOut_ = shown;
        laidOutAlignment_ = alignment();
        layoutValid_ = true;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    for (const QGlyphRun& run : glyphs_)
        painter.drawGlyphRun(glyphsOrigin_, run);
}

TBitBtn::TBitBtn(QWidget* parent)
    : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            OnClick();
    });
}

void TBitBtn::SetCaption(const QString& caption)
{
    if (caption != text())
        setText(caption);
}

void TBitBtn::SetFontColor(const QColor& color)
{
    fontColor_ = color;
    // Disabled, the caption keeps the style's grey, as any disabled button's.
    QPalette p = palette();
    p.setColor(QPalette::Active, QPalette::ButtonText, color);
    p.setColor(QPalette::Inactive, QPalette::ButtonText, color);
    setPalette(p);
}

TTrackBar::TTrackBar(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setRange(0, max_);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setSingleStep(1);
    setPageStep(2);
    // Every user scroll notification raises the change event, even one that
    // leaves the position where it was (the end of a drag).
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int) { UserMoved(); });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] { UserMoved(); });
}

namespace {

// The keys a focused track bar moves with; window shortcuts on them wait.
bool IsTrackBarKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool TTrackBar::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier && IsTrackBarKey(key->key())) {
            event->accept();
            return true;
        }
    }
    return QSlider::event(event);
}

void TTrackBar::keyPressEvent(QKeyEvent* event)
{
    // Up and Page Up lower the position, Down and Page Down raise it, so Up
    // on the speed bar plays slower; Qt's slider raises it on Up.
    switch (event->key()) {
    case Qt::Key_Up:
        triggerAction(SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        triggerAction(SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        triggerAction(SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        triggerAction(SliderPageStepAdd);
        break;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TTrackBar::UserMoved()
{
    // During an action Qt has moved sliderPosition() but not yet value().
    position_ = std::clamp(sliderPosition(), 0, max_);
    RaiseChange();
}

void TTrackBar::RaiseChange()
{
    // A QSignalBlocker on the bar silences its change event too.
    if (OnChange && !signalsBlocked())
        OnChange();
}

void TTrackBar::SetPosition(int position)
{
    position = std::clamp(position, 0, max_);
    if (position == position_)
        return;
    position_ = position;
    setValue(position_);
    RaiseChange();
}

void TTrackBar::ScrollTo(int position)
{
    position_ = std::clamp(position, 0, max_);
    setValue(position_);
    RaiseChange();
}

std::pair<int, int> TTrackBar::CentreTravel() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const auto centreAt = [&](int value) {
        option.sliderPosition = option.sliderValue = value;
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this).center().x();
    };
    return {centreAt(option.minimum), centreAt(option.maximum)};
}

int TTrackBar::HandleCentreX(int position) const
{
    const auto [left, right] = CentreTravel();
    // The styles place the handle with this same rounding.
    return left + QStyle::sliderPositionFromValue(0, max_, std::clamp(position, 0, max_), right - left);
}

int TTrackBar::PositionAtX(int x) const
{
    const auto [left, right] = CentreTravel();
    if (max_ <= 0 || right <= left)
        return 0;
    return QStyle::sliderValueFromPosition(0, max_, std::clamp(x - left, 0, right - left), right - left);
}

void TTrackBar::mouseMoveEvent(QMouseEvent* event)
{
    if (OnPointerMove && hasMouseTracking())
        OnPointerMove(event->position().toPoint().x());
    QSlider::mouseMoveEvent(event);
}

void TTrackBar::leaveEvent(QEvent* event)
{
    if (OnPointerLeave)
        OnPointerLeave();
    QSlider::leaveEvent(event);
}

void TTrackBar::SetMax(int max)
{
    max_ = std::max(0, max);
    setRange(0, max_);
    if (position_ > max_) {
        position_ = max_;
        setValue(position_);
        RaiseChange();
    }
    update();
}

void TTrackBar::SetSelEnd(int selEnd)
{
    if (selEnd == selEnd_)
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const int from = SelectionEndX(option, selEnd_);
    selEnd_ = selEnd;
    const int to = SelectionEndX(option, selEnd_);
    UpdateColumns(std::min(from, to), std::max(from, to));
}

QRect TTrackBar::HandleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

int TTrackBar::SelectionEndX(const QStyleOptionSlider& option, int selEnd) const
{
    if (max_ <= 0)
        return 0;
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    const int x0 = groove.left() + handle.width() / 2;
    return x0 + static_cast<int>(static_cast<long long>(span) * std::clamp(selEnd, 0, max_) / max_);
}

void TTrackBar::UpdateColumns(int left, int right)
{
    update(QRect(QPoint(left, 0), QPoint(right, height() - 1)));
}

void TTrackBar::sliderChange(SliderChange change)
{
    if (change != SliderValueChange || paintedHandle_.isNull()) {
        QSlider::sliderChange(change);
        return;
    }
    // On a play a new position comes with every frame: repaint only the
    // columns between the handle's old place and its new one, which hold all
    // the groove that changed too.
    const QRect now = HandleRect();
    UpdateColumns(std::min(now.left(), paintedHandle_.left()), std::max(now.right(), paintedHandle_.right()));
}

const QPixmap& TTrackBar::TickStrip(const QStyleOptionSlider& option)
{
    const qreal scale = devicePixelRatioF();
    const int range = option.maximum - option.minimum;
    if (ticks_.isNull() || ticksSize_ != size() || ticksRange_ != range || ticks_.devicePixelRatio() != scale) {
        ticksSize_ = size();
        ticksRange_ = range;
        ticks_ = QPixmap(size() * scale);
        ticks_.setDevicePixelRatio(scale);
        ticks_.fill(Qt::transparent);
        QStyleOptionSlider strip = option;
        strip.subControls = QStyle::SC_SliderTickmarks;
        // A tick per position where they fit; beyond that one per pixel column.
        const int columns = std::max(1, width());
        strip.tickInterval = std::max(1, (range + columns - 1) / columns);
        QPainter painter(&ticks_);
        style()->drawComplexControl(QStyle::CC_Slider, &strip, &painter, this);
    }
    return ticks_;
}

void TTrackBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The ticks come from a strip drawn once per size and range: a full
    // card's seek bar has 32,768 positions, too many to draw on every repaint.
    painter.drawPixmap(0, 0, TickStrip(option));
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    paintedHandle_ = handle;
    if (max_ <= 0)
        return;
    // The selection from 0 to its end, as a band under the channel.
    const int x0 = groove.left() + handle.width() / 2;
    const int x1 = SelectionEndX(option, selEnd_);
    painter.fillRect(
        QRect(QPoint(x0, groove.center().y() - 1), QPoint(x1, groove.center().y() + 1)), palette().highlight());
}

TMaskEdit::TMaskEdit(QWidget* parent)
    : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        const QString shown = displayText();
        if (shown == lastText_)
            return;
        lastText_ = shown;
        if (OnChange)
            OnChange();
    });
}

void TMaskEdit::SetText(const QString& text)
{
    if (text == displayText())
        return;
    setText(text);
}

TImage::TImage(QWidget* parent, int width, int height)
    : TPictureView(parent, Fit::Stretch)
    , canvas_(width, height, QImage::Format_RGB32)
{
    canvas_.fill(Qt::black);
    setFixedSize(width, height);
}

void TImage::DrawStretched(const QImage& picture)
{
    platform::DrawStretched(canvas_, picture);
    update();
}

void TImage::SetOutline(const std::optional<QRect>& outline)
{
    if (outline == canvasOutline_)
        return;
    canvasOutline_ = outline;
    update();
}

void TImage::SetMarks(const Marks& marks)
{
    if (marks == marks_)
        return;
    marks_ = marks;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The canvas's rectangles, on the view: through the zoom when zoomed.
    const auto onView = [&](const QRect& r) {
        if (!Zoomed())
            return r;
        const QSizeF picture(Source()->size());
        const double x = picture.width() / canvas_.width();
        const double y = picture.height() / canvas_.height();
        return Zoom().ToView(QRectF(r.x() * x, r.y() * y, r.width() * x, r.height() * y)).toAlignedRect();
    };
    if (!Zoomed()) {
        painter.drawImage(0, 0, canvas_);
    } else {
        // From 2 x on, the picture's own pixels are what a zoom is for (a plate,
        // a face): they show as squares, which also costs a frame least.
        const PictureZoom& zoom = Zoom();
        PaintZoomed(painter, std::min(zoom.Scale().x(), zoom.Scale().y()) >= kBlocksFrom);
    }
    for (const QRect& r : marks_.hatched) {
        painter.setPen(QPen(QColor(255, 255, 255, 200), 0));
        painter.setBrush(QBrush(QColor(255, 255, 255, 160), Qt::BDiagPattern));
        painter.drawRect(onView(r));
    }
    if (canvasOutline_)
        DrawOutline(painter, onView(*canvasOutline_));
    // Two pens over each other, so a dashed line shows on any picture.
    const auto dashed = [&](const QRect& r, Qt::PenStyle style) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 0, 0), 2));
        painter.drawRect(onView(r));
        painter.setPen(QPen(QColor(86, 180, 233), 2, style));
        painter.drawRect(onView(r));
    };
    if (marks_.area)
        dashed(*marks_.area, Qt::DashLine);
    if (marks_.drag)
        dashed(*marks_.drag, Qt::DotLine);
}

void DrawOutline(QPainter& painter, const QRect& r)
{
    // Opaque one-pixel lines: a frame's paint costs next to nothing more.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(16, 16, 16), 0));
    painter.drawRect(r.adjusted(-1, -1, 1, 1));
    painter.drawRect(r.adjusted(1, 1, -1, -1));
    painter.setPen(QPen(QColor(255, 230, 0), 0));
    painter.drawRect(r);
}

TPanel::TPanel(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
}

void TPanel::SetColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

void TPanel::SetSingleBorder(bool single)
{
    singleBorder_ = single;
    update();
}

void TPanel::SetBevels(Bevel outer, Bevel inner, int width)
{
    outer_ = outer;
    inner_ = inner;
    bevelWidth_ = std::max(1, width);
    update();
}

namespace {

// One line around `r`: `topLeft` on the top and left, `bottomRight` on the others.
void Edge(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    painter.setPen(topLeft);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

}  // namespace

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& p = palette();
    QRect r = rect();
    if (singleBorder_) {
        static_assert(kSingleBorder == 2, "the border is drawn as two edges");
        Edge(painter, r, p.color(QPalette::Dark), p.color(QPalette::Light));
        r.adjust(1, 1, -1, -1);
        Edge(painter, r, p.color(QPalette::Shadow), p.color(QPalette::Midlight));
        r.adjust(1, 1, -1, -1);
    }
    for (const Bevel bevel : {outer_, inner_}) {
        if (bevel == Bevel::None)
            continue;
        const bool raised = bevel == Bevel::Raised;
        const QColor light = p.color(QPalette::Light);
        const QColor shadow = p.color(QPalette::Dark);
        for (int i = 0; i < bevelWidth_; ++i) {
            Edge(painter, r, raised ? light : shadow, raised ? shadow : light);
            r.adjust(1, 1, -1, -1);
        }
    }
}

}  // namespace platform
