// Dialogs and pages are built from tables like the resource templates they
// stand for: every control keeps its numeric id (as its objectName, so code
// and tests find it by id) and its caption, and is placed in dialog units
// converted with the dialog's font. Captions are marked with
// QT_TRANSLATE_NOOP under the template's context and translated when the
// controls are made.
#pragma once

#include <span>

#include <QFont>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QWidget>

enum class ControlKind {
    Label,
    Edit,
    DigitsEdit,  // takes the digits 0 to 9 only
    ReadOnlyEdit,
    PasswordEdit,
    Button,
    DefaultButton,
    CheckBox,
    RadioButton,
    GroupBox,
    DropDownList,
    ColorSwatch,
    Icon,          // text: the picture's resource path
    ProgressBar,   // range 0 to 100, hidden
    ListView,      // rows of columns, several selectable, whole rows selected
    ActionButton,  // a ThemedIconButton
};

// Controls without an id of their own (static texts) carry kNoControlId and
// get no objectName.
inline constexpr int kNoControlId = -1;
// The ids of every dialog's "OK" and "Cancel" buttons.
inline constexpr int kOkButtonId = 1;
inline constexpr int kCancelButtonId = 2;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    bool disabled = false;
};

struct DialogTemplate {
    const char* caption;     // nullptr for a page, which has none
    const char* fontFamily;  // nullptr: the application's font family
    int pointSize;
    int width, height;  // dialog units
    std::span<const ControlTemplate> controls;
    // The translation context of the caption and the control texts; null:
    // they are shown as they stand.
    const char* context = nullptr;
};

// text translated in context, or text itself without a context.
QString templateText(const char* context, const char* text);

// text with invisible break opportunities inside its long runs without a
// blank (paths, mostly: after each "/" and every so many characters), so
// that a word-wrapped label breaks them instead of cutting them off. Runs of
// ordinary length are left as they are.
QString withBreaksInLongRuns(const QString& text);

// Shows text in a modal message box owned by owner, with the program's title
// and the icon.
void showProgramMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon);

// Makes label tall enough for its word-wrapped text at its width, moving the
// controls below it down and growing the fixed-size dialog by as much.
void fitLabelHeight(QWidget* dialog, QWidget* label);

// Converts dialog units to pixels: a horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    QRect toPixels(int x, int y, int width, int height) const;

private:
    int baseWidth_;
    int baseHeight_;
};

// Gives widget the template's caption, font and fixed size and creates its
// controls as children, in table order.
void applyTemplate(QWidget* widget, const DialogTemplate& dialogTemplate);

class QDialog;

// Makes the dialog's kOkButtonId button accept it and kCancelButtonId reject it.
void connectOkCancel(QDialog* dialog);

// The control with the given id among parent's children, or nullptr when
// there is none or it is not a T.
template <class T>
T* findControl(const QWidget* parent, int id) {
    return dynamic_cast<T*>(
        parent->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly));
}
