#include "platform/timeline.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr int kEventRows = 2;

QColor Mix(const QColor& a, const QColor& b, float t)
{
    const auto mix = [t](int x, int y) {
        return static_cast<int>(std::lround(static_cast<float>(x) + static_cast<float>(y - x) * t));
    };
    return {mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue())};
}

}  // namespace

TActivityStrip::TActivityStrip(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

QColor TActivityStrip::ActivityColor(float level, bool scanned)
{
    // Amber through orange to a deep red: each reads on the window's grey.
    const QColor low(236, 170, 40), mid(222, 84, 0), high(150, 0, 24);
    const QColor full = level < 0.5F ? Mix(low, mid, level * 2) : Mix(mid, high, (level - 0.5F) * 2);
    if (scanned)
        return full;
    QColor pale = full;
    pale.setAlpha(110);
    return pale;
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
    pixmap_.fill(Qt::transparent);
    QPainter painter(&pixmap_);
    const int rows = height() - kEventRows;
    const int count = std::min<int>(width(), static_cast<int>(columns_.size()));
    for (int x = 0; x < count; ++x) {
        const core::StripColumn& c = columns_[static_cast<std::size_t>(x)];
        if (!c.known)
            continue;
        if (c.event)
            painter.fillRect(x, 0, 1, kEventRows, EventColor());
        if (const float level = core::ActivityLevel(c.activity); level > 0) {
            const int bar = 1 + static_cast<int>(std::lround(level * static_cast<float>(rows - 1)));
            painter.fillRect(x, height() - bar, 1, bar, ActivityColor(level, c.scanned));
        }
        if (c.pause)
            painter.fillRect(x, 0, 1, height(), PauseColor());
        else if (c.lighting)
            painter.fillRect(x, kEventRows, 1, rows, LightingColor());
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
    picture_ = picture.width() == kPictureWidth || picture.isNull()
        ? picture
        : picture.scaledToWidth(kPictureWidth, Qt::SmoothTransformation);
    caption_ = caption;
    frame_ = frame;
    painted_ = false;
    const int captionHeight = fontMetrics().height() + 2;
    const QSize size(kPictureWidth + 2, std::max(1, picture_.height()) + captionHeight + 2);
    QRect r(QPoint(anchor.x() - size.width() / 2, anchor.y() - size.height()), size);
    if (bounds.isValid()) {
        r.moveLeft(std::clamp(r.left(), bounds.left(), std::max(bounds.left(), bounds.right() + 1 - r.width())));
        if (r.height() > bounds.height()) {
            r.setHeight(bounds.height());
            r.moveBottom(anchor.y() - 1);
        }
        r.moveTop(std::max(r.top(), bounds.top()));
    }
    setGeometry(r);
    if (!isVisible())
        show();
    update();
}

void TThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 24, 24));
    painter.drawImage(1, 1, picture_);
    painter.setPen(Qt::white);
    const QRect text(1, 1 + picture_.height(), width() - 2, height() - 2 - picture_.height());
    painter.drawText(text, Qt::AlignCenter, caption_);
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
    if (bounds.isValid()) {
        r.moveLeft(std::clamp(r.left(), bounds.left(), std::max(bounds.left(), bounds.right() + 1 - r.width())));
        if (r.height() > bounds.height()) {
            r.setHeight(bounds.height());
            r.moveBottom(anchor.y() - 1);
        }
        r.moveTop(std::max(r.top(), bounds.top()));
    }
    setGeometry(r);
    if (!isVisible())
        show();
    update();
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
