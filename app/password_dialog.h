// Asks for the open password of a protected document. The caller tries what
// was typed and stores it as the last password only when it opened the file.
#pragma once

#include <string>

#include <QCoreApplication>
#include <QDialog>

class PasswordDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(PasswordDialog)

public:
    static constexpr int kMessageLabel = 1038;
    static constexpr int kPasswordEdit = 1039;

    explicit PasswordDialog(const std::string& filePath, QWidget* parent = nullptr);

    // What was typed, as UTF-8.
    std::string password() const;
};
