/*
 * Builds the delete tab from a control table, then leaves settings, buttons and running to JobPage
 * through the kSetup description. Before a job starts, updateMembersFromControls copies the fields
 * into job_. runJob then works from job_ alone: it opens the source, works out the pages to keep,
 * copies them in order into a new document and finishes it. When the new file replaced the source,
 * pickSource runs on the UI thread, so the tab shows the new page count.
 */
#include "app/delete_page.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/dialog_template.h"
#include "app/job_documents.h"
#include "app/page_range_list.h"
#include "facade/pdf_document.h"

namespace {

constexpr ControlTemplate kControls[] = {
    {1021, ControlKind::GroupBox, QT_TRANSLATE_NOOP("DeletePage", "Source PDF file"), 7, 4, 467,
     46},
    {JobPage::kSourceField, ControlKind::ReadOnlyEdit, "", 14, 17, 380, 13},
    {JobPage::kSourceBrowse, ControlKind::Button, QT_TRANSLATE_NOOP("DeletePage", "Browse..."), 400,
     16, 66, 15},
    {JobPage::kPageCountLabel, ControlKind::Label, QT_TRANSLATE_NOOP("DeletePage", "PageCount: 0"),
     14, 36, 200, 9},
    {1023, ControlKind::GroupBox, QT_TRANSLATE_NOOP("DeletePage", "Options"), 7, 54, 300, 80},
    {DeletePage::kPageRadio, ControlKind::RadioButton,
     QT_TRANSLATE_NOOP("DeletePage", "Delete the page"), 14, 67, 80, 10},
    {DeletePage::kPageEdit, ControlKind::DigitsEdit, "", 96, 66, 40, 12},
    {DeletePage::kFromToRadio, ControlKind::RadioButton,
     QT_TRANSLATE_NOOP("DeletePage", "Delete pages from"), 14, 84, 80, 10},
    {DeletePage::kFromEdit, ControlKind::DigitsEdit, "", 96, 83, 40, 12},
    {kNoControlId, ControlKind::Label, QT_TRANSLATE_NOOP("DeletePage", "to"), 141, 85, 12, 9},
    {DeletePage::kToEdit, ControlKind::DigitsEdit, "", 155, 83, 40, 12},
    {DeletePage::kListRadio, ControlKind::RadioButton,
     QT_TRANSLATE_NOOP("DeletePage", "Delete specify pages (eg: 1,5,7-10)"), 14, 101, 200, 10},
    {JobPage::kRangeEdit, ControlKind::Edit, "", 26, 115, 200, 12},
    {1040, ControlKind::GroupBox, QT_TRANSLATE_NOOP("DeletePage", "Watermark"), 314, 54, 160, 38},
    {DeletePage::kWatermarkButton, ControlKind::Button,
     QT_TRANSLATE_NOOP("DeletePage", "Watermark"), 321, 68, 70, 15},
    {1058, ControlKind::GroupBox, QT_TRANSLATE_NOOP("DeletePage", "Information"), 314, 96, 160, 38},
    {DeletePage::kInformationButton, ControlKind::Button,
     QT_TRANSLATE_NOOP("DeletePage", "Information"), 321, 110, 70, 15},
    {1022, ControlKind::GroupBox, QT_TRANSLATE_NOOP("DeletePage", "Output Folder"), 7, 138, 467,
     62},
    {JobPage::kOverwriteCheck, ControlKind::CheckBox,
     QT_TRANSLATE_NOOP("DeletePage", "Overwrite original PDF file"), 14, 151, 200, 10},
    {JobPage::kOutputField, ControlKind::ReadOnlyEdit, "", 14, 166, 308, 13},
    {JobPage::kOutputBrowse, ControlKind::Button, QT_TRANSLATE_NOOP("DeletePage", "Browse..."), 328,
     165, 66, 15},
    {JobPage::kOpenOutput, ControlKind::Button, QT_TRANSLATE_NOOP("DeletePage", "Open"), 400, 165,
     66, 15},
    {DeletePage::kActionButton, ControlKind::ActionButton,
     QT_TRANSLATE_NOOP("DeletePage", "Delete"), 374, 208, 100, 48, true},
    {JobPage::kProgressBar, ControlKind::ProgressBar, "", 0, 266, 481, 5},
};

constexpr DialogTemplate kTemplate{nullptr, "Tahoma", 8, 481, 271, kControls, "DeletePage"};

// Listed in the order of Mode's values: OnePage, FromTo, List.
constexpr int kModeRadios[] = {DeletePage::kPageRadio, DeletePage::kFromToRadio,
                               DeletePage::kListRadio};

// Pairs each page field with the setting its text is kept under.
constexpr FieldSetting kFields[] = {
    {DeletePage::kPageEdit, kDeletePage},
    {DeletePage::kFromEdit, kDeleteFrom},
    {DeletePage::kToEdit, kDeleteTo},
    {JobPage::kRangeEdit, kDeleteRange},
};

constexpr JobPageSetup kSetup{
    kDeleteSection,
    DeletePage::kActionButton,
    QT_TRANSLATE_NOOP("DeletePage", "Delete"),
    DeletePage::kWatermarkButton,
    DeletePage::kInformationButton,
    OutputKind::File,
    QT_TRANSLATE_NOOP("DeletePage",
                      "Invalid output path, please check it! e.g:\"C:\\Pagedelete.pdf\""),
    true,
    kModeRadios,
    {&kDeleteMode, &kDeleteOverwrite, kDeletePath, kDeleteOutputName, kFields},
};

// The file a path leads to through any links, or the path itself.
std::string resolvedPath(const std::string& path) {
    // canonical fails when the path does not exist, so a source that cannot be resolved is written
    // under its own path.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

bool sameFile(const std::string& a, const std::string& b) {
    // equivalent reports an error when either path is missing, so a target that does not exist yet
    // never counts as the source.
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

DeletePage::DeletePage(std::string settingsFile, QWidget* parent)
    : JobPage(kSetup, kTemplate, std::move(settingsFile), parent) {
    // Settings are loaded only after the JobPage base has built every control from the template.
    loadPageSettings();
}

DeletePage::~DeletePage() {
    // closePage writes the settings while the controls still exist, before the base destructor
    // runs.
    closePage();
}

void DeletePage::modeChanged(int mode) {
    const Mode selected = static_cast<Mode>(mode);
    // Only the field of the selected mode can be edited; the others keep their text but are
    // greyed.
    control<QWidget>(kPageEdit)->setEnabled(selected == Mode::OnePage);
    control<QWidget>(kFromEdit)->setEnabled(selected == Mode::FromTo);
    control<QWidget>(kToEdit)->setEnabled(selected == Mode::FromTo);
    control<QWidget>(kRangeEdit)->setEnabled(selected == Mode::List);
}

void DeletePage::overwriteChanged() {
    control<QWidget>(kOutputField)->setEnabled(!overwrite());
    control<QWidget>(kOutputBrowse)->setEnabled(!overwrite());
}

std::vector<int> DeletePage::jobControlIds() const {
    std::vector<int> ids = {kSourceBrowse, kSourceField, kOverwriteCheck};
    // While overwriting, the output path is not used, so its controls are left out.
    if (!overwrite()) ids.insert(ids.end(), {kOutputField, kOutputBrowse});
    ids.insert(ids.end(), {kPageRadio, kFromToRadio, kListRadio});
    switch (currentMode()) {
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
    // runJob reads only job_, never the controls. Fields of modes that are not selected are copied
    // too, but pagesToKeep ignores them.
    job_.sourcePath = fieldText(kSourceField);
    job_.mode = currentMode();
    job_.overwrite = overwrite();
    job_.pageText = fieldText(kPageEdit);
    job_.fromText = fieldText(kFromEdit);
    job_.toText = fieldText(kToEdit);
    job_.rangeText = fieldText(kRangeEdit);
}

bool DeletePage::pagesToKeep(int pageCount, std::vector<int>& keep) {
    keep.clear();
    // A one-page document keeps its page whatever the mode, and no message is shown, so the job
    // writes a plain copy.
    if (pageCount == 1) {
        keep.push_back(1);
        return true;
    }
    if (job_.mode == Mode::OnePage) {
        const int page = decimalValue(job_.pageText);
        if (page <= 0 || page > pageCount) {
            postMessageBox(tr("Please enter a page number from 1 to %1.").arg(pageCount),
                           QMessageBox::Warning);
            return false;
        }
        // Example: 5 pages with page 3 typed gives keep = {1, 2, 4, 5}. keep is always built in
        // ascending order, which the copy loop in runJob relies on.
        for (int i = 1; i <= pageCount; ++i) {
            if (i != page) keep.push_back(i);
        }
        return true;
    }
    std::string list = job_.rangeText;
    if (job_.mode == Mode::FromTo && !fromToList(list)) return false;
    // Only the pages typed are removed: a number beyond the document is
    // refused instead of being taken for its first or last page.
    std::vector<int> deleted;
    switch (parsePageList(list, pageCount, deleted, OutsideNumbers::Refused)) {
        case PageListResult::Pages:
            break;
        case PageListResult::NumberOutside:
            postMessageBox(tr("Please enter page numbers from 1 to %1.").arg(pageCount),
                           QMessageBox::Warning);
            return false;
        case PageListResult::NoPage:
            postMessageBox(noPageMessage(list), QMessageBox::Warning);
            return false;
    }
    // One slot per page plus slot 0, so a page number indexes the array directly. Example: "2-4"
    // on 5 pages marks 2, 3 and 4, and keep becomes {1, 5}.
    std::vector<bool> isDeleted(static_cast<std::size_t>(pageCount) + 1, false);
    for (int page : deleted) isDeleted[page] = true;
    for (int i = 1; i <= pageCount; ++i) {
        if (!isDeleted[i]) keep.push_back(i);
    }
    // Deleting every page is refused, so no empty document is written.
    if (keep.empty()) {
        postMessageBox(tr("A document must keep at least one page."), QMessageBox::Warning);
        return false;
    }
    return true;
}

bool DeletePage::fromToList(std::string& list) {
    // An empty field reads as 0, which the page list would take for page 1.
    const int from = decimalValue(job_.fromText);
    const int to = decimalValue(job_.toText);
    // Only a missing number is checked here. Checking the range against the page count is left to
    // parsePageList through the list built below.
    if (from < 1) {
        postMessageBox(tr("Please enter the first page to delete (\"from\") as a number of 1 or "
                          "more."),
                       QMessageBox::Warning);
        return false;
    }
    if (to < 1) {
        postMessageBox(tr("Please enter the last page to delete (\"to\") as a number of 1 or "
                          "more."),
                       QMessageBox::Warning);
        return false;
    }
    // Example: from 7 and to 9 become "7-9", which then goes through the same parsing as the list
    // mode.
    list = std::to_string(from) + "-" + std::to_string(to);
    return true;
}

void DeletePage::runJob(const std::string& target) {
    PdfDocument source;
    // Any result other than 1 ends the job without writing anything.
    if (openWithPassword(source, job_.sourcePath, storedPassword()) != 1) return;
    const DocumentInformation information =
        outputInformation(informationSettings(), readInformation(source));
    const int pageCount = source.pageCount();
    std::vector<int> keep;
    if (!pagesToKeep(pageCount, keep)) return;

    // Over the source, the writer's own temporary file replaces the file a
    // link leads to, and only once the copy is complete.
    const std::string output = job_.overwrite ? resolvedPath(job_.sourcePath) : target;
    // A target chosen in the file dialog can also be the source under another name. That case
    // counts as overwriting for reloading the source afterwards, but not for keeping its
    // protection.
    const bool overSource = job_.overwrite || sameFile(output, job_.sourcePath);
    PdfDocument copy;
    if (copy.newOutput(output.c_str(), 14) != 1) {
        reportOutputNotWritten(output);
        return;
    }
    // The file that takes the source's place keeps its protection, or none is written.
    if (job_.overwrite && copy.setOption(DocumentOption::CopyEncryption, &source, 1) != 1) {
        copy.close();
        postMessageBox(tr("The protection of '%1' cannot be kept; the file was not changed.")
                           .arg(QString::fromStdString(job_.sourcePath)),
                       QMessageBox::Warning);
        return;
    }
    // next walks keep alongside page. Because both ascend, each kept page is added exactly once,
    // in source order.
    std::size_t next = 0;
    for (int page = 1; page <= pageCount; ++page) {
        // Progress is reported for every page, kept or not. Example: with 4 pages it reads 25, 50,
        // 75, 100.
        reportProgress(static_cast<int>(100LL * page / pageCount));
        if (next < keep.size() && keep[next] == page) {
            copy.addPage(source.getPage(page), -1, -1);
            ++next;
        }
    }
    // The source stays open until the copy is finished, because the copy takes its pages from it.
    const bool written = finishSourceCopy(copy, source, information, output);
    source.close();
    // The page count and the page numbers the page takes are the new file's.
    if (written && overSource) {
        // The path is captured by value because job_ may change before the UI thread runs the
        // call.
        runOnUiThread([this, path = job_.sourcePath] { pickSource(path); });
    }
}
