/*
 * Answers the visual-style calls with the QStyle in style_: the button class's theme handle is
 * that style itself, and drawing goes through its drawPrimitive.
 */
#include "app/theme_library.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

// Without a running application there is no style, so every call reports failure.
ThemeLibrary::ThemeLibrary() : style_(qApp ? QApplication::style() : nullptr) {}

const QStyle* ThemeLibrary::openThemeData(std::string_view classList) const {
    // The theme handle is the style itself; other classes have none.
    if (!style_ || classList != "BUTTON") return nullptr;
    return style_;
}

// Nothing is released; the result only says whether a style exists.
bool ThemeLibrary::closeThemeData(const QStyle*) const {
    return style_ != nullptr;
}

bool ThemeLibrary::drawThemeBackground(const QStyle* theme, QPainter& painter,
                                       const QWidget* widget, int part, ButtonState state,
                                       const QRect& rect) const {
    if (!style_ || !theme || part != kPushButtonPart) return false;
    QStyleOptionButton option;
    option.initFrom(widget);
    option.rect = rect;
    // initFrom copies hover and focus from the widget; clearing them lets state alone choose the
    // look.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
    switch (state) {
        case ButtonState::Disabled:
            option.state &= ~QStyle::State_Enabled;
            option.state |= QStyle::State_Raised;
            break;
        case ButtonState::Pressed:
            option.state |= QStyle::State_Sunken;
            break;
        case ButtonState::Hot:
            option.state |= QStyle::State_MouseOver | QStyle::State_Raised;
            break;
        case ButtonState::Defaulted:
            option.features |= QStyleOptionButton::DefaultButton;
            option.state |= QStyle::State_Raised;
            break;
        case ButtonState::Normal:
            option.state |= QStyle::State_Raised;
            break;
    }
    theme->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, widget);
    return true;
}

bool ThemeLibrary::drawThemeParentBackground(const QWidget* widget, QPainter& painter,
                                             const QRect& rect) const {
    if (!style_) return false;
    const QWidget* parent = widget->parentWidget();
    // A widget without a parent fills with its own background colour.
    const QWidget* source = parent ? parent : widget;
    painter.fillRect(rect, source->palette().color(source->backgroundRole()));
    return true;
}

bool ThemeLibrary::isAppThemed() const {
    // The "windows" style, in any letter case, counts as unthemed.
    return style_ && style_->name().compare(QStringLiteral("windows"), Qt::CaseInsensitive) != 0;
}
