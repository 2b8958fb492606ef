// Asks for the open password of a protected document and stores it, sealed,
// as the last password; the caller reads it back from the settings and
// retries its open.
#pragma once

#include <string>

#include <QDialog>

class PasswordDialog : public QDialog {
public:
    static constexpr int kMessageLabel = 1038;
    static constexpr int kPasswordEdit = 1039;

    PasswordDialog(const std::string& filePath, std::string settingsFile,
                   QWidget* parent = nullptr);

    // Stores the typed password as g_pass and ends the dialog with OK.
    void accept() override;

private:
    std::string settingsFile_;
};
