/*
 * Draws the action button's face through a ThemeLibrary when it reports a themed application, and
 * through IconButton otherwise; the border is drawn only in the classic case.
 */
#include "app/themed_icon_button.h"

#include "app/theme_library.h"

ThemedIconButton::ThemedIconButton(QWidget* parent) : IconButton(parent) {
    // The border flag starts off; setTheme turns it on when the result is unthemed.
    drawBorderFlag_ = false;
}

void ThemedIconButton::setTheme(const ThemeLibrary* theme) {
    theme_ = theme;
    if (!themed()) drawBorderFlag_ = true;
    update();
}

bool ThemedIconButton::themed() const {
    return theme_ && theme_->isAppThemed();
}

void ThemedIconButton::drawBackground(QPainter& painter, QRect& rect, const DrawState& state) {
    if (themed()) {
        if (const QStyle* theme = theme_->openThemeData("BUTTON")) {
            using State = ThemeLibrary::ButtonState;
            State look = State::Normal;
            // Disabled wins over pressed, pressed over hover, hover over default.
            if (state.disabled) {
                look = State::Disabled;
            } else if (state.pressed) {
                look = State::Pressed;
            } else if (state.hovered) {
                look = State::Hot;
            } else if (isDefault()) {
                look = State::Defaulted;
            }
            // The parent's background goes down first, then the themed face over it.
            theme_->drawThemeParentBackground(this, painter, rect);
            theme_->drawThemeBackground(theme, painter, this, ThemeLibrary::kPushButtonPart, look,
                                        rect);
            theme_->closeThemeData(theme);
            // Skips the classic drawing; a theme that cannot be opened falls through to it.
            return;
        }
    }
    IconButton::drawBackground(painter, rect, state);
}

void ThemedIconButton::drawBorder(QPainter& painter, const QRect& rect, const DrawState& state) {
    if (themed()) return;
    IconButton::drawBorder(painter, rect, state);
}
