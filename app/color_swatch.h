// A rectangle that shows a colour, or nothing while it is switched off; the
// watermark dialog shows its colour in one.
#pragma once

#include <QColor>
#include <QWidget>

class ColorSwatch : public QWidget {
public:
    explicit ColorSwatch(QWidget* parent = nullptr) : QWidget(parent) {}

    // Repaints with color filling the rectangle when painted is true, and
    // leaves the rectangle unpainted otherwise.
    void showColor(QColor color, bool painted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool painted_ = false;
};
