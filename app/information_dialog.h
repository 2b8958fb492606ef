// Edits the document information settings of one job page's section: whether
// outputs get the user's texts, and the six texts.
#pragma once

#include <string>
#include <string_view>

#include <QDialog>

class InformationDialog : public QDialog {
public:
    static constexpr int kUseCheck = 1009;

    // Reads useinfo and the six texts of section.
    InformationDialog(std::string settingsFile, std::string_view section,
                      QWidget* parent = nullptr);

    // Writes useinfo and the six texts and ends the dialog with OK.
    void accept() override;

private:
    void applyEnableRule();

    bool useInfo_ = false;
    std::string settingsFile_;
    std::string section_;
};
