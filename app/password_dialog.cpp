/*
 * Builds the password prompt from a control template of an icon, the message label, a password
 * edit, and OK and Cancel buttons. It then puts the file's path into the message, fits the label
 * to it and gives the edit the focus. password reads the edit back at any time while the dialog
 * exists, so a caller can read what was typed after the dialog closes.
 */
#include "app/password_dialog.h"

#include <QLabel>
#include <QLineEdit>

#include "app/app_resources.h"
#include "app/dialog_template.h"

namespace {

constexpr ControlTemplate kControls[] = {
    {kNoControlId, ControlKind::Icon, kPasswordIcon, 7, 7, 21, 20},
    {PasswordDialog::kMessageLabel, ControlKind::Label, "", 36, 7, 244, 18},
    {kNoControlId, ControlKind::Label, QT_TRANSLATE_NOOP("PasswordDialog", "Enter Password:"), 36,
     30, 58, 8},
    {PasswordDialog::kPasswordEdit, ControlKind::PasswordEdit, "", 96, 28, 184, 12},
    {kOkButtonId, ControlKind::DefaultButton, QT_TRANSLATE_NOOP("PasswordDialog", "OK"), 176, 48,
     50, 14},
    {kCancelButtonId, ControlKind::Button, QT_TRANSLATE_NOOP("PasswordDialog", "Cancel"), 230, 48,
     50, 14},
};

constexpr DialogTemplate kTemplate{QT_TRANSLATE_NOOP("PasswordDialog", "Password"),
                                   nullptr,
                                   8,
                                   287,
                                   69,
                                   kControls,
                                   "PasswordDialog"};

}  // namespace

PasswordDialog::PasswordDialog(const std::string& filePath, QWidget* parent) : QDialog(parent) {
    applyTemplate(this, kTemplate);
    // The message is filled in at run time because the template leaves the label's text empty.
    auto* message = findControl<QLabel>(this, kMessageLabel);
    message->setText(
        withBreaksInLongRuns(tr("'%1' is protected. Please enter a Document Open Password")
                                 .arg(QString::fromStdString(filePath))));
    // A long path takes more lines than the template leaves room for.
    fitLabelHeight(this, message);
    connectOkCancel(this);
    // The focus goes to the edit so that typing goes straight into the password, and OK, the
    // default button, takes Enter.
    findControl<QLineEdit>(this, kPasswordEdit)->setFocus();
}

std::string PasswordDialog::password() const {
    return findControl<QLineEdit>(this, kPasswordEdit)->text().toStdString();
}
