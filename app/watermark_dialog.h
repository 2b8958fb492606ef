// Edits the watermark settings of one job page's section: on or off, text,
// size, colour, position, rotation, offsets and layer. The number fields are
// stored as typed; the page reads them back as numbers.
#pragma once

#include <string>
#include <string_view>

#include <QCoreApplication>
#include <QDialog>

#include "app/page_settings.h"

class WatermarkDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(WatermarkDialog)

public:
    static constexpr int kOnCheck = 1031;
    static constexpr int kTextEdit = 1032;
    static constexpr int kSizeEdit = 1033;
    static constexpr int kPositionList = 1034;
    static constexpr int kRotationEdit = 1035;
    static constexpr int kColorButton = 1036;
    static constexpr int kOffsetXEdit = 1037;
    static constexpr int kOffsetYEdit = 1038;
    static constexpr int kColorSwatch = 1039;
    static constexpr int kBackgroundCheck = 1009;

    // current holds the calling page's settings as loaded from section.
    WatermarkDialog(const WatermarkSettings& current, std::string settingsFile,
                    std::string_view section, QWidget* parent = nullptr);

    // Writes every field to the section and ends the dialog with OK.
    void accept() override;

private:
    void updateMembersFromControls();
    void updateControlsFromMembers();
    void applyEnableRule();
    void chooseColor();

    bool on_ = false;
    int position_ = -1;
    bool background_ = false;
    int color_ = 0;
    std::string settingsFile_;
    std::string section_;
};
