/*
 * Builds the information dialog from a control table and keeps its check box, six edits and their
 * labels in step with one section of the settings file. The constructor fills every edit and the
 * check from the stored values. applyEnableRule then greys the edits and labels whenever the check
 * is cleared; it runs once at start and again on each click. accept writes the check and all six
 * texts back before closing, so texts typed while the option is off are still stored.
 */
#include "app/information_dialog.h"

#include <utility>

#include <QCheckBox>
#include <QLineEdit>

#include "app/dialog_template.h"
#include "app/settings_keys.h"

namespace {

// The edits from top to bottom with the label beside each and the key each
// is stored under.
struct InformationField {
    // The edit and label ids must match the ids of entries in kControls, since every lookup below
    // finds a control by its id.
    int editId;
    int labelId;
    TextSetting setting;
};
constexpr InformationField kFields[] = {
    {1013, 1051, kInfoTitle},    {1014, 1052, kInfoAuthor},  {1015, 1053, kInfoSubject},
    {1016, 1054, kInfoKeywords}, {1017, 1055, kInfoCreator}, {1020, 1056, kInfoProducer},
};

// Top of a row: rows sit 18 apart starting at 24, so row 3 starts at 78. Each label is placed 2
// lower than its edit to line up with the edit's text.
constexpr int rowY(int row) {
    return 24 + 18 * row;
}

constexpr ControlTemplate kControls[] = {
    {InformationDialog::kUseCheck, ControlKind::CheckBox,
     QT_TRANSLATE_NOOP("InformationDialog", "Information"), 7, 7, 80, 10},
    {1051, ControlKind::Label, QT_TRANSLATE_NOOP("InformationDialog", "Title:"), 14, rowY(0) + 2,
     50, 8},
    {1013, ControlKind::Edit, "", 66, rowY(0), 204, 12},
    {1052, ControlKind::Label, QT_TRANSLATE_NOOP("InformationDialog", "Author:"), 14, rowY(1) + 2,
     50, 8},
    {1014, ControlKind::Edit, "", 66, rowY(1), 204, 12},
    {1053, ControlKind::Label, QT_TRANSLATE_NOOP("InformationDialog", "Subject:"), 14, rowY(2) + 2,
     50, 8},
    {1015, ControlKind::Edit, "", 66, rowY(2), 204, 12},
    {1054, ControlKind::Label, QT_TRANSLATE_NOOP("InformationDialog", "Keywords:"), 14, rowY(3) + 2,
     50, 8},
    {1016, ControlKind::Edit, "", 66, rowY(3), 204, 12},
    {1055, ControlKind::Label, QT_TRANSLATE_NOOP("InformationDialog", "Creator:"), 14, rowY(4) + 2,
     50, 8},
    {1017, ControlKind::Edit, "", 66, rowY(4), 204, 12},
    {1056, ControlKind::Label, QT_TRANSLATE_NOOP("InformationDialog", "Producer:"), 14, rowY(5) + 2,
     50, 8},
    {1020, ControlKind::Edit, "", 66, rowY(5), 204, 12},
    {kOkButtonId, ControlKind::DefaultButton, QT_TRANSLATE_NOOP("InformationDialog", "OK"), 166,
     138, 50, 14},
    {kCancelButtonId, ControlKind::Button, QT_TRANSLATE_NOOP("InformationDialog", "Cancel"), 220,
     138, 50, 14},
};

constexpr DialogTemplate kTemplate{QT_TRANSLATE_NOOP("InformationDialog", "Information"),
                                   nullptr,
                                   8,
                                   277,
                                   159,
                                   kControls,
                                   "InformationDialog"};

}  // namespace

InformationDialog::InformationDialog(std::string settingsFile, std::string_view section,
                                     QWidget* parent)
    : QDialog(parent), settingsFile_(std::move(settingsFile)), section_(section) {
    applyTemplate(this, kTemplate);
    // Any nonzero stored value counts as on.
    useInfo_ = readSetting(settingsFile_, section_, kUseInformation) != 0;
    for (const InformationField& field : kFields) {
        findControl<QLineEdit>(this, field.editId)
            ->setText(QString::fromStdString(readSetting(settingsFile_, section_, field.setting)));
    }
    // setChecked emits no clicked signal, so the enable rule is applied by hand next; the
    // connection below covers only the user's clicks.
    findControl<QCheckBox>(this, kUseCheck)->setChecked(useInfo_);
    applyEnableRule();

    connect(findControl<QCheckBox>(this, kUseCheck), &QCheckBox::clicked, this,
            &InformationDialog::applyEnableRule);
    connectOkCancel(this);
}

void InformationDialog::applyEnableRule() {
    // Keeps useInfo_ in step with the check as well as the enabled state.
    useInfo_ = findControl<QCheckBox>(this, kUseCheck)->isChecked();
    for (const InformationField& field : kFields) {
        findControl<QWidget>(this, field.editId)->setEnabled(useInfo_);
        findControl<QWidget>(this, field.labelId)->setEnabled(useInfo_);
    }
}

void InformationDialog::accept() {
    useInfo_ = findControl<QCheckBox>(this, kUseCheck)->isChecked();
    // Stored as 1 or 0, which matches the nonzero test the constructor reads it with.
    writeSetting(settingsFile_, section_, kUseInformation, useInfo_ ? 1 : 0);
    // All six texts are saved whether or not the option is on, so they are still there when it is
    // turned on again.
    for (const InformationField& field : kFields) {
        writeSetting(settingsFile_, section_, field.setting,
                     findControl<QLineEdit>(this, field.editId)->text().toStdString());
    }
    QDialog::accept();
}
