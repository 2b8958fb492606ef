/*
 * Paints the stored colour over the whole widget, or nothing while switched off; showColor stores
 * both and schedules the repaint.
 */
#include "app/color_swatch.h"

#include <QPainter>

void ColorSwatch::showColor(QColor color, bool painted) {
    color_ = color;
    painted_ = painted;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    if (!painted_) return;
    QPainter painter(this);
    painter.fillRect(rect(), color_);
}
