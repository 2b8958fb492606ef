// The job pages' action button: an IconButton whose face and border come
// from the desktop's visual style when there is one, and from the flat
// classic look otherwise.
#pragma once

#include "app/icon_button.h"

class ThemeLibrary;

class ThemedIconButton : public IconButton {
public:
    explicit ThemedIconButton(QWidget* parent = nullptr);

    // Draws through theme from now on. Without a theme, or when the
    // application is not themed, the flat look draws its own borders.
    void setTheme(const ThemeLibrary* theme);

protected:
    void drawBackground(QPainter& painter, QRect& rect, const DrawState& state) override;
    void drawBorder(QPainter& painter, const QRect& rect, const DrawState& state) override;

private:
    bool themed() const;

    const ThemeLibrary* theme_ = nullptr;
};
