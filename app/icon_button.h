// A push button that paints itself: an icon at its left with the caption
// word-wrapped beside it, a flat face that shows a raised border only while
// the mouse is over it and a sunken one while pressed, the icon nudged while
// pressed, and a grey copy of the icon with an embossed caption while
// disabled.
#pragma once

#include <QImage>
#include <QPushButton>
#include <QString>

// The grey copy of a disabled button's icon: each pixel's grey level is the
// mean of its red, green and blue and its alpha stays; pure white becomes
// grey 254.
QImage makeGreyIcon(const QImage& icon);

class IconButton : public QPushButton {
public:
    explicit IconButton(QWidget* parent = nullptr);

    // Loads the icon from a resource at its own size, makes its grey copy and
    // repaints; an empty name leaves the button without an icon.
    void setIcon(const QString& resource);

    const QImage& iconImage() const { return icon_; }
    bool isHovered() const { return hovered_; }

protected:
    // What one paint looks at.
    struct DrawState {
        bool hovered = false;
        bool pressed = false;
        bool focused = false;
        bool disabled = false;
    };

    // The steps of a paint, in order; rect shrinks where a step uses its edge.
    virtual void drawBackground(QPainter& painter, QRect& rect, const DrawState& state);
    virtual void drawBorder(QPainter& painter, const QRect& rect, const DrawState& state);
    // Draws the icon and leaves in captionRect the space the caption may use.
    virtual void drawIcon(QPainter& painter, const QRect& rect, const DrawState& state,
                          QRect& captionRect);
    virtual void drawText(QPainter& painter, const QRect& captionRect, const DrawState& state);

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Whether the flat look draws its hover and pressed borders.
    bool drawBorderFlag_ = true;

private:
    void setHovered(bool hovered);

    bool hovered_ = false;
    QImage icon_;
    QImage greyIcon_;
};
