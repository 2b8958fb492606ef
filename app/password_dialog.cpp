#include "app/password_dialog.h"

#include <utility>

#include <QLabel>
#include <QLineEdit>

#include "app/app_resources.h"
#include "app/dialog_template.h"
#include "app/settings_keys.h"

namespace {

constexpr ControlTemplate kControls[] = {
    {kNoControlId, ControlKind::Icon, kPasswordIcon, 7, 7, 21, 20},
    {PasswordDialog::kMessageLabel, ControlKind::Label, "", 36, 7, 244, 18},
    {kNoControlId, ControlKind::Label, "Enter Password:", 36, 30, 58, 8},
    {PasswordDialog::kPasswordEdit, ControlKind::PasswordEdit, "", 96, 28, 184, 12},
    {kOkButtonId, ControlKind::DefaultButton, "OK", 176, 48, 50, 14},
    {kCancelButtonId, ControlKind::Button, "Cancel", 230, 48, 50, 14},
};

constexpr DialogTemplate kTemplate{"Password", nullptr, 8, 287, 69, kControls};

}  // namespace

PasswordDialog::PasswordDialog(const std::string& filePath, std::string settingsFile,
                               QWidget* parent)
    : QDialog(parent), settingsFile_(std::move(settingsFile)) {
    applyTemplate(this, kTemplate);
    findControl<QLabel>(this, kMessageLabel)
        ->setText(QStringLiteral("'%1' is protected. Please enter a Document Open Password")
                      .arg(QString::fromStdString(filePath)));
    connectOkCancel(this);
    findControl<QLineEdit>(this, kPasswordEdit)->setFocus();
}

void PasswordDialog::accept() {
    writeStoredPassword(settingsFile_,
                        findControl<QLineEdit>(this, kPasswordEdit)->text().toStdString());
    QDialog::accept();
}
