#include "app/delete_page.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include "app/dialog_template.h"
#include "app/job_documents.h"
#include "app/page_range_list.h"
#include "app/settings_keys.h"
#include "facade/pdf_document.h"

namespace {

constexpr ControlTemplate kControls[] = {
    {1021, ControlKind::GroupBox, "Source PDF file", 7, 4, 467, 46},
    {JobPage::kSourceField, ControlKind::ReadOnlyEdit, "", 14, 17, 380, 13},
    {JobPage::kSourceBrowse, ControlKind::Button, "Browse...", 400, 16, 66, 15},
    {JobPage::kPageCountLabel, ControlKind::Label, "PageCount: 0", 14, 36, 200, 9},
    {1023, ControlKind::GroupBox, "Options", 7, 54, 300, 80},
    {DeletePage::kPageRadio, ControlKind::RadioButton, "Delete the page", 14, 67, 80, 10},
    {DeletePage::kPageEdit, ControlKind::DigitsEdit, "", 96, 66, 40, 12},
    {DeletePage::kFromToRadio, ControlKind::RadioButton, "Delete pages from", 14, 84, 80, 10},
    {DeletePage::kFromEdit, ControlKind::DigitsEdit, "", 96, 83, 40, 12},
    {kNoControlId, ControlKind::Label, "to", 141, 85, 12, 9},
    {DeletePage::kToEdit, ControlKind::DigitsEdit, "", 155, 83, 40, 12},
    {DeletePage::kListRadio, ControlKind::RadioButton, "Delete specify pages (eg: 1,5,7-10)", 14,
     101, 200, 10},
    {JobPage::kRangeEdit, ControlKind::Edit, "", 26, 115, 200, 12},
    {1040, ControlKind::GroupBox, "Watermark", 314, 54, 160, 38},
    {DeletePage::kWatermarkButton, ControlKind::Button, "Watermark", 321, 68, 70, 15},
    {1058, ControlKind::GroupBox, "Information", 314, 96, 160, 38},
    {DeletePage::kInformationButton, ControlKind::Button, "Information", 321, 110, 70, 15},
    {1022, ControlKind::GroupBox, "Output Folder", 7, 138, 467, 62},
    {DeletePage::kOverwriteCheck, ControlKind::CheckBox, "Overwrite original PDF file", 14, 151,
     200, 10},
    {JobPage::kOutputField, ControlKind::ReadOnlyEdit, "", 14, 166, 308, 13},
    {JobPage::kOutputBrowse, ControlKind::Button, "Browse...", 328, 165, 66, 15},
    {JobPage::kOpenOutput, ControlKind::Button, "Open", 400, 165, 66, 15},
    {DeletePage::kActionButton, ControlKind::ActionButton, "Delete", 374, 208, 100, 48, true},
    {JobPage::kProgressBar, ControlKind::ProgressBar, "", 0, 266, 481, 5},
};

constexpr DialogTemplate kTemplate{nullptr, "Tahoma", 8, 481, 271, kControls};

constexpr JobPageSetup kSetup{
    kDeleteSection,
    DeletePage::kActionButton,
    "Delete",
    DeletePage::kWatermarkButton,
    DeletePage::kInformationButton,
    OutputKind::File,
    "Invalid output path, please check it! e.g:\"C:\\Pagedelete.pdf\"",
    true,
};

constexpr int kRadioIds[] = {DeletePage::kPageRadio, DeletePage::kFromToRadio,
                             DeletePage::kListRadio};

// The file a path leads to through any links, or the path itself.
std::string resolvedPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

DeletePage::DeletePage(std::string settingsFile, QWidget* parent)
    : JobPage(kSetup, kTemplate, std::move(settingsFile), parent) {
    for (int i = 0; i < 3; ++i) {
        connect(control<QRadioButton>(kRadioIds[i]), &QRadioButton::clicked, this,
                [this, i] { onModeRadio(static_cast<Mode>(i)); });
    }
    connect(control<QCheckBox>(kOverwriteCheck), &QCheckBox::clicked, this,
            &DeletePage::onOverwrite);
    loadSettings();
}

DeletePage::~DeletePage() {
    stopAndWaitForJob();
    saveSettings();
}

void DeletePage::loadSettings() {
    const std::string& file = settingsFile();
    const Mode mode = static_cast<Mode>(readSetting(file, kMainSection, kDeleteMode));
    control<QRadioButton>(kRadioIds[static_cast<int>(mode)])->setChecked(true);
    onModeRadio(mode);
    control<QCheckBox>(kOverwriteCheck)
        ->setChecked(readSetting(file, kMainSection, kDeleteOverwrite) != 0);
    onOverwrite();

    const std::string defaultOutput = defaultOutputFolder() + std::string(kDeleteOutputName);
    std::string output = readSetting(file, kMainSection, kDeletePath);
    if (output.empty()) output = defaultOutput;
    auto setText = [this](int id, const std::string& text) {
        control<QLineEdit>(id)->setText(QString::fromStdString(text));
    };
    setText(kOutputField, output);
    setText(kPageEdit, readSetting(file, kMainSection, kDeletePage));
    setText(kFromEdit, readSetting(file, kMainSection, kDeleteFrom));
    setText(kToEdit, readSetting(file, kMainSection, kDeleteTo));
    setText(kRangeEdit, readSetting(file, kMainSection, kDeleteRange));
    loadStoredPassword();
}

void DeletePage::saveSettings() {
    const std::string& file = settingsFile();
    auto text = [this](int id) { return control<QLineEdit>(id)->text().toStdString(); };
    writeSetting(file, kMainSection, kDeletePath, text(kOutputField));
    writeSetting(file, kMainSection, kDeleteMode, static_cast<int>(mode_));
    writeSetting(file, kMainSection, kDeleteOverwrite, overwrite_ ? 1 : 0);
    writeSetting(file, kMainSection, kDeletePage, text(kPageEdit));
    writeSetting(file, kMainSection, kDeleteFrom, text(kFromEdit));
    writeSetting(file, kMainSection, kDeleteTo, text(kToEdit));
    writeSetting(file, kMainSection, kDeleteRange, text(kRangeEdit));
}

void DeletePage::onModeRadio(Mode mode) {
    mode_ = mode;
    control<QWidget>(kPageEdit)->setEnabled(mode == Mode::OnePage);
    control<QWidget>(kFromEdit)->setEnabled(mode == Mode::FromTo);
    control<QWidget>(kToEdit)->setEnabled(mode == Mode::FromTo);
    control<QWidget>(kRangeEdit)->setEnabled(mode == Mode::List);
}

void DeletePage::onOverwrite() {
    overwrite_ = control<QCheckBox>(kOverwriteCheck)->isChecked();
    control<QWidget>(kOutputField)->setEnabled(!overwrite_);
    control<QWidget>(kOutputBrowse)->setEnabled(!overwrite_);
}

std::vector<int> DeletePage::jobControlIds() const {
    std::vector<int> ids = {kSourceBrowse, kSourceField, kOverwriteCheck};
    if (!overwrite_) ids.insert(ids.end(), {kOutputField, kOutputBrowse});
    ids.insert(ids.end(), {kPageRadio, kFromToRadio, kListRadio});
    switch (mode_) {
        case Mode::OnePage:
            ids.push_back(kPageEdit);
            break;
        case Mode::FromTo:
            ids.insert(ids.end(), {kFromEdit, kToEdit});
            break;
        case Mode::List:
            ids.push_back(kRangeEdit);
            break;
    }
    return ids;
}

void DeletePage::updateMembersFromControls() {
    // The running job reads these; a press that only asks it to stop must
    // leave them alone.
    if (JobRunning) return;
    auto text = [this](int id) { return control<QLineEdit>(id)->text().toStdString(); };
    job_.sourcePath = text(kSourceField);
    job_.mode = mode_;
    job_.overwrite = overwrite_;
    job_.pageText = text(kPageEdit);
    job_.fromText = text(kFromEdit);
    job_.toText = text(kToEdit);
    job_.rangeText = text(kRangeEdit);
}

bool DeletePage::pagesToKeep(int pageCount, std::vector<int>& keep) {
    keep.clear();
    if (pageCount == 1) {
        keep.push_back(1);
        return true;
    }
    if (job_.mode == Mode::OnePage) {
        const int page = decimalValue(job_.pageText);
        if (page <= 0) {
            postMessageBox(QStringLiteral("Please enter an integer must be greater than 1."),
                           QMessageBox::Warning);
            return false;
        }
        if (page > pageCount) {
            postMessageBox(
                QStringLiteral("Please enter an integer must be less than %1").arg(pageCount),
                QMessageBox::Warning);
            return false;
        }
        for (int i = 1; i <= pageCount; ++i) {
            if (i != page) keep.push_back(i);
        }
        return true;
    }
    const std::string list = job_.mode == Mode::FromTo
                                 ? std::to_string(decimalValue(job_.fromText)) + "-" +
                                       std::to_string(decimalValue(job_.toText))
                                 : job_.rangeText;
    std::vector<int> deleted;
    parsePageList(list, pageCount, deleted);
    if (deleted.empty()) return false;
    std::vector<bool> isDeleted(static_cast<std::size_t>(pageCount) + 1, false);
    for (int page : deleted) isDeleted[page] = true;
    for (int i = 1; i <= pageCount; ++i) {
        if (!isDeleted[i]) keep.push_back(i);
    }
    return true;
}

void DeletePage::runJob(const std::string& target) {
    PdfDocument source;
    if (openWithPassword(source, job_.sourcePath, storedPassword()) != 1) return;
    const DocumentInformation information =
        outputInformation(informationSettings(), readInformation(source));
    const int pageCount = source.pageCount();
    std::vector<int> keep;
    if (!pagesToKeep(pageCount, keep)) return;

    // Over the source, the writer's own temporary file replaces the file a
    // link leads to, and only once the copy is complete.
    const std::string output = job_.overwrite ? resolvedPath(job_.sourcePath) : target;
    PdfDocument copy;
    if (copy.newOutput(output.c_str(), 14) != 1) {
        reportOutputNotWritten(output);
        return;
    }
    // The file that takes the source's place keeps its protection, or none is written.
    if (job_.overwrite && copy.setOption(DocumentOption::CopyEncryption, &source, 1) != 1) {
        copy.close();
        postMessageBox(QStringLiteral("The protection of '%1' cannot be kept; the file was not "
                                      "changed.")
                           .arg(QString::fromStdString(job_.sourcePath)),
                       QMessageBox::Warning);
        return;
    }
    std::size_t next = 0;
    for (int page = 1; page <= pageCount; ++page) {
        reportProgress(static_cast<int>(100LL * page / pageCount));
        if (next < keep.size() && keep[next] == page) {
            copy.addPage(source.getPage(page), -1, -1);
            ++next;
        }
    }
    if (finishOutput(copy, source, information) != 1) reportOutputNotWritten(output);
    source.close();
}
