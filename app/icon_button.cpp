/*
 * IconButton is a QPushButton painted by hand. paintEvent gathers hover, press, focus and disabled
 * state into a DrawState, then draws background, border, icon and caption in that order.
 * drawBackground may shrink the area for the default frame, so what follows is drawn inside the
 * frame. The icon's grey copy is made once in setIcon, and painting only chooses between the two.
 * Flat buttons track hover through the enter, move, leave, focus and activation events, all of
 * which go through setHovered.
 */
#include "app/icon_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

// Space between the icon and the button's edge.
constexpr int kIconMargin = 3;
// How far the icon moves while the button is held down.
constexpr QPoint kPressedOffset(1, 1);
// Distance of the focus rectangle from the edge.
constexpr int kFocusInset = 3;

// A rectangle's outline, top and left in one colour, bottom and right in another.
void draw3dRect(QPainter& painter, const QRect& rect, const QColor& topLeft,
                const QColor& bottomRight) {
    // The top and left lines stop one pixel short, so the corners take the bottom-right colour.
    // Example: a 10 by 5 rectangle at 0,0 has right = 9 and bottom = 4, so the top line ends at 8.
    const int right = rect.x() + rect.width() - 1;
    const int bottom = rect.y() + rect.height() - 1;
    painter.setPen(topLeft);
    painter.drawLine(rect.x(), rect.y(), right - 1, rect.y());
    painter.drawLine(rect.x(), rect.y(), rect.x(), bottom - 1);
    painter.setPen(bottomRight);
    painter.drawLine(right, rect.y(), right, bottom);
    painter.drawLine(rect.x(), bottom, right, bottom);
}

}  // namespace

QImage makeGreyIcon(const QImage& icon) {
    QImage grey = icon.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb pixel = line[x];
            const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
            // The grey level is the plain average of the three channels; alpha is kept.
            int level = (r + g + b) / 3;
            // Pure white becomes 254 rather than 255.
            if (r == 255 && g == 255 && b == 255) level = 254;
            line[x] = qRgba(level, level, level, qAlpha(pixel));
        }
    }
    return grey;
}

IconButton::IconButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setMouseTracking(true);
}

void IconButton::setIcon(const QString& resource) {
    // An empty resource clears both images, and the button then draws no icon.
    icon_ = resource.isEmpty() ? QImage() : QImage(resource).convertToFormat(QImage::Format_ARGB32);
    greyIcon_ = icon_.isNull() ? QImage() : makeGreyIcon(icon_);
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    DrawState state;
    state.hovered = hovered_;
    // A checked checkable button is drawn pressed even when it is not held down.
    state.pressed = isDown() || (isCheckable() && isChecked());
    state.focused = hasFocus();
    state.disabled = !isEnabled();

    QPainter painter(this);
    QRect area = rect();
    drawBackground(painter, area, state);
    drawBorder(painter, area, state);
    // captionRect starts as the whole area; drawIcon narrows it when there is text beside the
    // icon.
    QRect captionRect = area;
    if (!icon_.isNull()) drawIcon(painter, area, state, captionRect);
    if (!text().isEmpty()) drawText(painter, captionRect, state);

    // Flat buttons never show the focus rectangle.
    if (state.focused && !isFlat()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(kFocusInset, kFocusInset, -kFocusInset, -kFocusInset);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void IconButton::drawBackground(QPainter& painter, QRect& rect, const DrawState& state) {
    if (!isFlat() && (state.focused || isDefault())) {
        painter.setPen(Qt::black);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        // Later steps receive the shrunk rectangle, so the border is drawn inside the black frame.
        rect.adjust(1, 1, -1, -1);
    }
    painter.fillRect(rect, palette().color(QPalette::Button));
}

void IconButton::drawBorder(QPainter& painter, const QRect& rect, const DrawState& state) {
    const QPalette& colors = palette();
    if (state.pressed) {
        if (!isFlat()) {
            painter.setPen(colors.color(QPalette::Dark));
            painter.drawRect(rect.adjusted(0, 0, -1, -1));
        } else if (drawBorderFlag_) {
            draw3dRect(painter, rect, colors.color(QPalette::Dark), colors.color(QPalette::Light));
        }
        return;
    }
    if (!isFlat()) {
        draw3dRect(painter, rect, colors.color(QPalette::Light), colors.color(QPalette::Shadow));
        draw3dRect(painter, rect.adjusted(1, 1, -1, -1), colors.color(QPalette::Midlight),
                   colors.color(QPalette::Dark));
    } else if (state.hovered && drawBorderFlag_) {
        draw3dRect(painter, rect, colors.color(QPalette::Light), colors.color(QPalette::Dark));
    }
}

void IconButton::drawIcon(QPainter& painter, const QRect& rect, const DrawState& state,
                          QRect& captionRect) {
    QPoint topLeft;
    if (text().isEmpty()) {
        // With no caption, the icon is centred. With a caption, it sits at the left margin,
        // vertically centred, and the caption fills the space to its right.
        topLeft = rect.center() - QPoint(icon_.width() / 2, icon_.height() / 2);
    } else {
        topLeft = QPoint(rect.x() + kIconMargin, rect.y() + (rect.height() - icon_.height()) / 2);
        captionRect.setLeft(topLeft.x() + icon_.width());
    }
    // A checkable button's icon does not shift, so a checked toggle keeps it in place.
    if (state.pressed && !isCheckable()) topLeft += kPressedOffset;
    painter.drawImage(topLeft, state.disabled ? greyIcon_ : icon_);
}

void IconButton::drawText(QPainter& painter, const QRect& captionRect, const DrawState& state) {
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    const QPalette& colors = palette();
    // Disabled text is drawn twice, light shifted by one pixel under dark, to give an engraved
    // look.
    if (state.disabled) {
        painter.setPen(colors.color(QPalette::Light));
        painter.drawText(captionRect.translated(1, 1), flags, text());
        painter.setPen(colors.color(QPalette::Dark));
        painter.drawText(captionRect, flags, text());
        return;
    }
    painter.setPen(colors.color(QPalette::ButtonText));
    painter.drawText(captionRect, flags, text());
}

void IconButton::setHovered(bool hovered) {
    // Repaints only on a change, since every mouse move calls this.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    update();
}

void IconButton::enterEvent(QEnterEvent* event) {
    // A drag that started elsewhere does not light the button up.
    if (isFlat() && (!(QApplication::mouseButtons() & Qt::LeftButton) || hovered_)) {
        setHovered(true);
    }
    QPushButton::enterEvent(event);
}

// Holding the left button keeps the button lit only if it already was, so a drag that started
// elsewhere does not light it. Moving out of the rectangle clears the hover even while the button
// is held.
void IconButton::mouseMoveEvent(QMouseEvent* event) {
    if (isFlat()) {
        const bool over = rect().contains(event->position().toPoint());
        if (!over) {
            setHovered(false);
        } else if (!(event->buttons() & Qt::LeftButton) || hovered_) {
            setHovered(true);
        }
    }
    QPushButton::mouseMoveEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    // Leaving, losing focus, or the window becoming inactive each clear the hover, so no button
    // stays lit without the pointer over it.
    setHovered(false);
    QPushButton::leaveEvent(event);
}

void IconButton::focusOutEvent(QFocusEvent* event) {
    setHovered(false);
    QPushButton::focusOutEvent(event);
}

void IconButton::changeEvent(QEvent* event) {
    // Only deactivation clears the hover; activation leaves it to the next mouse event.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) setHovered(false);
    QPushButton::changeEvent(event);
}
