/*
 * Turns the tables of dialog_template.h into Qt widgets. applyTemplate sets the font first,
 * measures it with DialogUnits, sizes the widget, and then creates each control in table order
 * through makeControl. Each control gets its id as its objectName, which findControl later looks
 * up. It also holds the message box helper, which passes its text through withBreaksInLongRuns,
 * and fitLabelHeight, which grows a fixed-size dialog after a label is filled.
 */
#include "app/dialog_template.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTreeWidget>

#include "app/app_resources.h"
#include "app/color_swatch.h"
#include "app/settings_keys.h"
#include "app/themed_icon_button.h"

namespace {

// Rounds value * numerator / denominator to the nearest integer.
int scaled(int value, int numerator, int denominator) {
    // Adding half the denominator before dividing rounds to nearest. Example: 10 * 7 / 4 = 17.5
    // gives (140 + 4) / 8 = 18. Negative values subtract it, so -10 gives -18.
    return (value * numerator * 2 + (value >= 0 ? denominator : -denominator)) / (2 * denominator);
}

QLineEdit* makeEdit(QWidget* parent, QLineEdit::EchoMode echo, bool readOnly) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(echo);
    edit->setReadOnly(readOnly);
    // A read-only field shows a path, which may be far longer than a typed
    // text; cutting it would make the job read or write another file.
    if (!readOnly) edit->setMaxLength(kTypedTextMax);
    return edit;
}

QWidget* makeControl(QWidget* parent, const ControlTemplate& control, const char* context) {
    // An icon's text is a resource path and is never translated. A null caption becomes an empty
    // string before templateText reads it.
    const QString text = control.kind == ControlKind::Icon
                             ? QString::fromUtf8(control.text)
                             : templateText(context, control.text ? control.text : "");
    switch (control.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(text, parent);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::Edit:
            return makeEdit(parent, QLineEdit::Normal, false);
        case ControlKind::DigitsEdit: {
            QLineEdit* edit = makeEdit(parent, QLineEdit::Normal, false);
            // The pattern also accepts an empty field, so a digits edit can still be cleared.
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
            return edit;
        }
        case ControlKind::ReadOnlyEdit:
            return makeEdit(parent, QLineEdit::Normal, true);
        case ControlKind::PasswordEdit:
            return makeEdit(parent, QLineEdit::Password, false);
        case ControlKind::Button:
            return new QPushButton(text, parent);
        case ControlKind::DefaultButton: {
            auto* button = new QPushButton(text, parent);
            button->setDefault(true);
            return button;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(text, parent);
        case ControlKind::RadioButton:
            return new QRadioButton(text, parent);
        case ControlKind::GroupBox:
            return new QGroupBox(text, parent);
        case ControlKind::DropDownList:
            return new QComboBox(parent);
        case ControlKind::ColorSwatch:
            return new ColorSwatch(parent);
        case ControlKind::Icon: {
            auto* icon = new QLabel(parent);
            icon->setPixmap(QPixmap(text));
            icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return icon;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setTextVisible(false);
            // Bars start hidden; the page shows them while it runs a job.
            bar->hide();
            return bar;
        }
        case ControlKind::ListView: {
            auto* list = new QTreeWidget(parent);
            list->setRootIsDecorated(false);
            list->setItemsExpandable(false);
            list->setUniformRowHeights(true);
            list->setSelectionMode(QAbstractItemView::ExtendedSelection);
            list->setSelectionBehavior(QAbstractItemView::SelectRows);
            return list;
        }
        case ControlKind::ActionButton: {
            auto* button = new ThemedIconButton(parent);
            button->setText(text);
            return button;
        }
    }
    return nullptr;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    static const QString kAlphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The 52 letters measure twice the average width over 26. Adding 1 before halving rounds it:
    // an advance of 286 gives 11, and (11 + 1) / 2 = 6.
    baseWidth_ = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
    baseHeight_ = metrics.height();
}

QRect DialogUnits::toPixels(int x, int y, int width, int height) const {
    // Example: with a base width of 6, the 481-unit page is (481 * 6 * 2 + 4) / 8 = 722 pixels
    // wide.
    return QRect(scaled(x, baseWidth_, 4), scaled(y, baseHeight_, 8), scaled(width, baseWidth_, 4),
                 scaled(height, baseHeight_, 8));
}

QString templateText(const char* context, const char* text) {
    // Empty text is never looked up, so it stays empty.
    if (!context || !*text) return QString::fromUtf8(text);
    return QCoreApplication::translate(context, text);
}

void showProgramMessage(QWidget* owner, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, QString::fromUtf8(kMessageTitle), withBreaksInLongRuns(text),
                    QMessageBox::Ok, owner);
    box.exec();
}

QString withBreaksInLongRuns(const QString& text) {
    // Longer runs do not fit the width of a message box.
    constexpr int kLongRun = 40;
    constexpr QChar kZeroWidthSpace(0x200B);
    QString result;
    // Reserves room for about one inserted break per eight characters.
    result.reserve(text.size() + text.size() / 8);
    int runStart = 0;
    // The loop runs one step past the end so that the last run is flushed; i then points at no
    // separator.
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace()) continue;
        const QStringView run = QStringView(text).mid(runStart, i - runStart);
        // Example: a 100-character run without slashes gets breaks after its 40th and 80th
        // characters.
        if (run.size() <= kLongRun) {
            result += run;
        } else {
            int sinceBreak = 0;
            for (QChar c : run) {
                result += c;
                // A surrogate pair stays whole.
                if (c.isHighSurrogate()) continue;
                // A slash always adds a break and restarts the count, so path parts break at their
                // separators first.
                if (c == QLatin1Char('/') || ++sinceBreak >= kLongRun) {
                    result += kZeroWidthSpace;
                    sinceBreak = 0;
                }
            }
        }
        // The blank that ended the run is copied as it stands.
        if (i < text.size()) result += text[i];
        runStart = i + 1;
    }
    return result;
}

void fitLabelHeight(QWidget* dialog, QWidget* label) {
    // heightForWidth gives the height the word-wrapped text needs at the label's current width; if
    // it already fits, nothing moves.
    const int extra = label->heightForWidth(label->width()) - label->height();
    if (extra <= 0) return;
    const int labelBottom = label->geometry().bottom();
    // Only direct children whose top lies below the label's bottom are moved, so controls beside
    // the label stay where they are.
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != label && child->y() > labelBottom) child->move(child->x(), child->y() + extra);
    }
    label->resize(label->width(), label->height() + extra);
    // The dialog has a fixed size, so it must be given its new height explicitly.
    dialog->setFixedHeight(dialog->height() + extra);
}

void applyTemplate(QWidget* widget, const DialogTemplate& dialogTemplate) {
    QFont font = QApplication::font();
    // The font must be final before DialogUnits measures it, or positions would be computed for a
    // different font.
    if (dialogTemplate.fontFamily) font.setFamily(QString::fromUtf8(dialogTemplate.fontFamily));
    font.setPointSize(dialogTemplate.pointSize);
    widget->setFont(font);
    if (dialogTemplate.caption) {
        widget->setWindowTitle(templateText(dialogTemplate.context, dialogTemplate.caption));
    }

    const DialogUnits units(font);
    widget->setFixedSize(units.toPixels(0, 0, dialogTemplate.width, dialogTemplate.height).size());
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* child = makeControl(widget, control, dialogTemplate.context);
        // Controls without an id get no objectName, so findControl can never return a static text.
        if (control.id != kNoControlId) child->setObjectName(QString::number(control.id));
        child->setGeometry(units.toPixels(control.x, control.y, control.width, control.height));
        child->setEnabled(!control.disabled);
    }
}

void connectOkCancel(QDialog* dialog) {
    QObject::connect(findControl<QPushButton>(dialog, kOkButtonId), &QPushButton::clicked, dialog,
                     &QDialog::accept);
    QObject::connect(findControl<QPushButton>(dialog, kCancelButtonId), &QPushButton::clicked,
                     dialog, &QDialog::reject);
}
