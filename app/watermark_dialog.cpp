/*
 * Edits one section's watermark settings in a dialog built from a control table. The constructor
 * fills the typed fields from current and keeps position, colour, background and the on flag in
 * members; updateControlsFromMembers and updateMembersFromControls move those between members and
 * widgets. applyEnableRule runs on each click of the on box and greys everything the flag governs.
 * accept checks the size, then writes every value to section_ of the settings file before closing.
 */
#include "app/watermark_dialog.h"

#include <utility>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/color_swatch.h"
#include "app/dialog_template.h"
#include "app/settings_keys.h"
#include "app/watermark_pass.h"
#include "platform/ini.h"

namespace {

// The labels' plain ids 1051 to 1057 are the ones kSwitchedControls looks up to grey them out
// along with their fields.
constexpr ControlTemplate kControls[] = {
    {WatermarkDialog::kOnCheck, ControlKind::CheckBox,
     QT_TRANSLATE_NOOP("WatermarkDialog", "Watermark"), 7, 7, 80, 10},
    {1051, ControlKind::Label, QT_TRANSLATE_NOOP("WatermarkDialog", "Text"), 14, 24, 40, 8},
    {WatermarkDialog::kTextEdit, ControlKind::Edit, "", 60, 22, 156, 12},
    {1052, ControlKind::Label, QT_TRANSLATE_NOOP("WatermarkDialog", "Size"), 14, 40, 40, 8},
    {WatermarkDialog::kSizeEdit, ControlKind::Edit, "", 60, 38, 40, 12},
    {1057, ControlKind::Label, QT_TRANSLATE_NOOP("WatermarkDialog", "Color"), 110, 40, 26, 8},
    {WatermarkDialog::kColorSwatch, ControlKind::ColorSwatch, "", 138, 38, 30, 12},
    {WatermarkDialog::kColorButton, ControlKind::Button,
     QT_TRANSLATE_NOOP("WatermarkDialog", "Color"), 174, 37, 42, 14},
    {1053, ControlKind::Label, QT_TRANSLATE_NOOP("WatermarkDialog", "Position"), 14, 56, 40, 8},
    {WatermarkDialog::kPositionList, ControlKind::DropDownList, "", 60, 54, 156, 12},
    {1054, ControlKind::Label, QT_TRANSLATE_NOOP("WatermarkDialog", "Rotate"), 14, 72, 40, 8},
    {WatermarkDialog::kRotationEdit, ControlKind::Edit, "", 60, 70, 40, 12},
    {1055, ControlKind::Label, QT_TRANSLATE_NOOP("WatermarkDialog", "Off X"), 14, 88, 40, 8},
    {WatermarkDialog::kOffsetXEdit, ControlKind::Edit, "", 60, 86, 40, 12},
    {1056, ControlKind::Label, QT_TRANSLATE_NOOP("WatermarkDialog", "Off Y"), 110, 88, 26, 8},
    {WatermarkDialog::kOffsetYEdit, ControlKind::Edit, "", 138, 86, 40, 12},
    {WatermarkDialog::kBackgroundCheck, ControlKind::CheckBox,
     QT_TRANSLATE_NOOP("WatermarkDialog", "As Background"), 14, 106, 100, 10},
    {kOkButtonId, ControlKind::DefaultButton, QT_TRANSLATE_NOOP("WatermarkDialog", "OK"), 166, 138,
     50, 14},
    {kCancelButtonId, ControlKind::Button, QT_TRANSLATE_NOOP("WatermarkDialog", "Cancel"), 220, 138,
     50, 14},
};

constexpr DialogTemplate kTemplate{QT_TRANSLATE_NOOP("WatermarkDialog", "Watermark"),
                                   nullptr,
                                   8,
                                   277,
                                   159,
                                   kControls,
                                   "WatermarkDialog"};

// Index i of the list means the overlay anchor -(i + 1).
const char* const kPositions[] = {
    QT_TRANSLATE_NOOP("WatermarkDialog", "Top-Left of the page (default)"),
    QT_TRANSLATE_NOOP("WatermarkDialog", "Top-Center of the page"),
    QT_TRANSLATE_NOOP("WatermarkDialog", "Top-Right of the page"),
    QT_TRANSLATE_NOOP("WatermarkDialog", "Right-Center of the page"),
    QT_TRANSLATE_NOOP("WatermarkDialog", "Right-Bottom of the page"),
    QT_TRANSLATE_NOOP("WatermarkDialog", "Bottom-Center of the page"),
    QT_TRANSLATE_NOOP("WatermarkDialog", "Left-Bottom of the page"),
    QT_TRANSLATE_NOOP("WatermarkDialog", "Left-Center of the page"),
    QT_TRANSLATE_NOOP("WatermarkDialog", "Center of the page"),
};

// Everything the on flag switches, apart from the flag itself.
constexpr int kSwitchedControls[] = {
    WatermarkDialog::kTextEdit,
    WatermarkDialog::kSizeEdit,
    WatermarkDialog::kColorButton,
    WatermarkDialog::kPositionList,
    WatermarkDialog::kRotationEdit,
    WatermarkDialog::kOffsetXEdit,
    WatermarkDialog::kOffsetYEdit,
    WatermarkDialog::kBackgroundCheck,
    1051,
    1052,
    1053,
    1054,
    1055,
    1056,
    1057,
};

// Settings keep colours as 0x00BBGGRR.
QColor colorFromSetting(int value) {
    // Example: 0x00336699 gives red 0x99, green 0x66, blue 0x33; the top byte is ignored.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

int settingFromColor(const QColor& color) {
    // The inverse of colorFromSetting; alpha is dropped, so the top byte is always 0.
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

}  // namespace

WatermarkDialog::WatermarkDialog(const WatermarkSettings& current, std::string settingsFile,
                                 std::string_view section, QWidget* parent)
    : QDialog(parent), settingsFile_(std::move(settingsFile)), section_(section) {
    applyTemplate(this, kTemplate);
    auto* positions = findControl<QComboBox>(this, kPositionList);
    // The list is filled before updateControlsFromMembers sets its index; on an empty list every
    // index would fall back to -1.
    for (const char* position : kPositions) positions->addItem(tr(position));

    // The five typed fields are set here and read back only in accept.
    findControl<QLineEdit>(this, kTextEdit)->setText(QString::fromStdString(current.text));
    findControl<QLineEdit>(this, kSizeEdit)->setText(QString::number(current.size));
    findControl<QLineEdit>(this, kRotationEdit)->setText(QString::number(current.rotation));
    findControl<QLineEdit>(this, kOffsetXEdit)->setText(QString::number(current.offsetX));
    findControl<QLineEdit>(this, kOffsetYEdit)->setText(QString::number(current.offsetY));
    // A stored position outside 0..8 shows no selection and is saved back as -1 unless the user
    // picks one.
    position_ = current.position;
    color_ = current.color;
    background_ = current.background;
    on_ = current.on;
    // Controls are set before applyEnableRule, which reads them back into the members.
    updateControlsFromMembers();
    applyEnableRule();

    // clicked fires only for user clicks, so the setChecked above does not trigger it.
    connect(findControl<QCheckBox>(this, kOnCheck), &QCheckBox::clicked, this,
            &WatermarkDialog::applyEnableRule);
    connect(findControl<QPushButton>(this, kColorButton), &QPushButton::clicked, this,
            &WatermarkDialog::chooseColor);
    connectOkCancel(this);
}

void WatermarkDialog::updateMembersFromControls() {
    on_ = findControl<QCheckBox>(this, kOnCheck)->isChecked();
    position_ = findControl<QComboBox>(this, kPositionList)->currentIndex();
    background_ = findControl<QCheckBox>(this, kBackgroundCheck)->isChecked();
}

void WatermarkDialog::updateControlsFromMembers() {
    findControl<QCheckBox>(this, kOnCheck)->setChecked(on_);
    auto* positions = findControl<QComboBox>(this, kPositionList);
    positions->setCurrentIndex(position_ >= 0 && position_ < positions->count() ? position_ : -1);
    findControl<QCheckBox>(this, kBackgroundCheck)->setChecked(background_);
}

void WatermarkDialog::applyEnableRule() {
    // Reads the box first so on_ reflects the click that called it.
    updateMembersFromControls();
    for (int id : kSwitchedControls) findControl<QWidget>(this, id)->setEnabled(on_);
    // The swatch keeps the chosen colour and is only told whether the flag is on.
    findControl<ColorSwatch>(this, kColorSwatch)->showColor(colorFromSetting(color_), on_);
}

void WatermarkDialog::chooseColor() {
    // Does nothing while the watermark is off.
    if (!on_) return;
    QColorDialog dialog(this);
    // Cancelling the colour dialog keeps the current colour.
    if (dialog.exec() != QDialog::Accepted) return;
    color_ = settingFromColor(dialog.selectedColor());
    findControl<ColorSwatch>(this, kColorSwatch)->showColor(colorFromSetting(color_), on_);
}

void WatermarkDialog::accept() {
    // Members are refreshed so the size check and the writes see the current boxes and list.
    updateMembersFromControls();
    auto typed = [this](int id) { return findControl<QLineEdit>(this, id)->text().toStdString(); };
    // The size is kept as typed; what the page will read from it must be a
    // size the watermark pass draws. An empty field is no size at all.
    if (on_ && !isWatermarkSize(profileIntValue(typed(kSizeEdit), 0))) {
        showProgramMessage(this,
                           tr("Please enter a size from %1 to %2.")
                               .arg(kSmallestWatermarkSize)
                               .arg(kLargestWatermarkSize),
                           QMessageBox::Warning);
        // The dialog stays open with the size selected for retyping; when the flag is off, no size
        // check is made.
        findControl<QLineEdit>(this, kSizeEdit)->setFocus();
        findControl<QLineEdit>(this, kSizeEdit)->selectAll();
        return;
    }
    const std::string& file = settingsFile_;
    writeSetting(file, section_, kWatermarkText, typed(kTextEdit));
    // The size, rotation and offsets go in as the typed text rather than as numbers; turning them
    // into whole numbers is left to whoever reads the keys.
    writeProfileString(file, section_, kWatermarkSize.key, typed(kSizeEdit));
    // Colour, position and the two flags are written as numbers from the members.
    writeSetting(file, section_, kWatermarkColor, color_);
    writeSetting(file, section_, kWatermarkPosition, position_);
    writeProfileString(file, section_, kWatermarkRotation.key, typed(kRotationEdit));
    writeProfileString(file, section_, kWatermarkOffsetX.key, typed(kOffsetXEdit));
    writeProfileString(file, section_, kWatermarkOffsetY.key, typed(kOffsetYEdit));
    writeSetting(file, section_, kWatermarkBackground, background_ ? 1 : 0);
    writeSetting(file, section_, kWatermarkOn, on_ ? 1 : 0);
    // Closes with Accepted only after all writes; the early return above keeps the dialog open.
    QDialog::accept();
}
