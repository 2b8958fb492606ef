// Stands where a desktop's visual-style library stands: push-button faces are
// drawn with the application's widget style. Without a style every call
// falls back to doing nothing (no theme, failed draws, not themed), and the
// buttons then draw their classic look themselves.
#pragma once

#include <string_view>

class QPainter;
class QRect;
class QStyle;
class QWidget;

class ThemeLibrary {
public:
    // The parts and states a themed push button is drawn in.
    static constexpr int kPushButtonPart = 1;
    enum class ButtonState { Normal = 1, Hot = 2, Pressed = 3, Disabled = 4, Defaulted = 5 };

    // Draws with the application's style.
    ThemeLibrary();
    // Draws with style; nullptr stands for a desktop without visual styles.
    explicit ThemeLibrary(const QStyle* style) : style_(style) {}

    // The theme of a window class; only "BUTTON" has one. nullptr when there
    // is no style or no theme for the class.
    const QStyle* openThemeData(std::string_view classList) const;
    // False when there is no style.
    bool closeThemeData(const QStyle* theme) const;
    // Draws the part of widget in state into rect; false when it could not.
    bool drawThemeBackground(const QStyle* theme, QPainter& painter, const QWidget* widget,
                             int part, ButtonState state, const QRect& rect) const;
    // Fills rect with the background of widget's parent; false when skipped.
    bool drawThemeParentBackground(const QWidget* widget, QPainter& painter,
                                   const QRect& rect) const;
    // True when a style other than the classic, unthemed one is in use.
    bool isAppThemed() const;

private:
    const QStyle* style_;
};
