/*
 * Builds the split tab from a control table and a JobPage setup, and runs its job on one source
 * PDF. Before a job, updateMembersFromControls copies the source path, mode and the two typed
 * texts into job_, and runJob then reads only job_. runJob opens the source, keeps the information
 * every output shares in jobInformation_, and picks one of three ways by mode, each writing files
 * through newOutput, addPage and finishSourceCopy. Output names join folder, the source's base
 * name and a suffix with no separator added, so folder is expected to end with '/' as
 * useSourceFolder leaves it.
 */
#include "app/split_page.h"

#include <memory>
#include <utility>

#include <QLineEdit>
#include <QPushButton>

#include "app/dialog_template.h"
#include "app/page_range_list.h"
#include "facade/pdf_document.h"

namespace {

constexpr ControlTemplate kControls[] = {
    {1021, ControlKind::GroupBox, QT_TRANSLATE_NOOP("SplitPage", "Source PDF file"), 7, 4, 467, 46},
    {JobPage::kSourceField, ControlKind::ReadOnlyEdit, "", 14, 17, 380, 13},
    {JobPage::kSourceBrowse, ControlKind::Button, QT_TRANSLATE_NOOP("SplitPage", "Browse..."), 400,
     16, 66, 15},
    {JobPage::kPageCountLabel, ControlKind::Label, QT_TRANSLATE_NOOP("SplitPage", "PageCount: 0"),
     14, 36, 200, 9},
    {1023, ControlKind::GroupBox, QT_TRANSLATE_NOOP("SplitPage", "Options"), 7, 54, 300, 80},
    {SplitPage::kSingleRadio, ControlKind::RadioButton,
     QT_TRANSLATE_NOOP("SplitPage", "Split the document into single pages"), 14, 67, 200, 10},
    {SplitPage::kEveryRadio, ControlKind::RadioButton,
     QT_TRANSLATE_NOOP("SplitPage", "Split by every"), 14, 84, 64, 10},
    {SplitPage::kEveryEdit, ControlKind::DigitsEdit, "", 80, 83, 36, 12},
    {kNoControlId, ControlKind::Label, QT_TRANSLATE_NOOP("SplitPage", "pages"), 120, 85, 30, 9},
    {SplitPage::kExtractRadio, ControlKind::RadioButton,
     QT_TRANSLATE_NOOP("SplitPage", "Extract specify pages (eg: 1,5,7-10)"), 14, 101, 200, 10},
    {JobPage::kRangeEdit, ControlKind::Edit, "", 26, 115, 200, 12},
    {1040, ControlKind::GroupBox, QT_TRANSLATE_NOOP("SplitPage", "Watermark"), 314, 54, 160, 38},
    {SplitPage::kWatermarkButton, ControlKind::Button, QT_TRANSLATE_NOOP("SplitPage", "Watermark"),
     321, 68, 70, 15},
    {1058, ControlKind::GroupBox, QT_TRANSLATE_NOOP("SplitPage", "Information"), 314, 96, 160, 38},
    {SplitPage::kInformationButton, ControlKind::Button,
     QT_TRANSLATE_NOOP("SplitPage", "Information"), 321, 110, 70, 15},
    {1022, ControlKind::GroupBox, QT_TRANSLATE_NOOP("SplitPage", "Output Folder"), 7, 138, 467, 60},
    {JobPage::kOutputField, ControlKind::ReadOnlyEdit, "", 14, 151, 380, 13},
    {JobPage::kOutputBrowse, ControlKind::Button, QT_TRANSLATE_NOOP("SplitPage", "Browse..."), 400,
     150, 66, 15},
    {SplitPage::kUseSourceFolder, ControlKind::Button,
     QT_TRANSLATE_NOOP("SplitPage", "Use current (source file) directory"), 14, 172, 150, 15},
    {JobPage::kOpenOutput, ControlKind::Button, QT_TRANSLATE_NOOP("SplitPage", "Open"), 400, 172,
     66, 15},
    {SplitPage::kActionButton, ControlKind::ActionButton, QT_TRANSLATE_NOOP("SplitPage", "Split"),
     374, 208, 100, 48, true},
    {JobPage::kProgressBar, ControlKind::ProgressBar, "", 0, 266, 481, 5},
};

constexpr DialogTemplate kTemplate{nullptr, "Tahoma", 8, 481, 271, kControls, "SplitPage"};

// Listed in the order of Mode's values 0..2, which is also kSplitMode's range, so the mode int
// that modeChanged casts to Mode lines up with these radios.
constexpr int kModeRadios[] = {SplitPage::kSingleRadio, SplitPage::kEveryRadio,
                               SplitPage::kExtractRadio};

// Each edit paired with its key: the every field defaults to "10", the range field to "1".
constexpr FieldSetting kFields[] = {
    {SplitPage::kEveryEdit, kSplitEvery},
    {JobPage::kRangeEdit, kSplitRange},
};

// Watermark and information settings go to section "Sets", the output is a folder, and the mode,
// output path and fields are kept under kSplitMode, kSplitPath and kFields.
constexpr JobPageSetup kSetup{
    kSplitSection,
    SplitPage::kActionButton,
    QT_TRANSLATE_NOOP("SplitPage", "Split"),
    SplitPage::kWatermarkButton,
    SplitPage::kInformationButton,
    OutputKind::Folder,
    QT_TRANSLATE_NOOP("SplitPage", "Invalid output path, please check it! e.g:\"C:\\pdfsplit\\\""),
    true,
    kModeRadios,
    {&kSplitMode, nullptr, kSplitPath, "", kFields},
};

// The file name of path without its folder and extension.
std::string baseName(const std::string& path) {
    // rfind gives npos for a bare name and npos + 1 wraps to 0, so the whole path is kept;
    // "/docs/report.v2.pdf" gives "report.v2.pdf", and only the last extension is then stripped,
    // leaving "report.v2".
    std::string name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// "%s%s_%04d.pdf"
std::string numberedName(const std::string& folder, const std::string& base, int number) {
    // The number is zero-padded to four digits: folder "/out/", base "report", number 7 gives
    // "/out/report_0007.pdf"; 12345 keeps all five digits.
    return folder + base + QStringLiteral("_%1.pdf").arg(number, 4, 10, QChar('0')).toStdString();
}

}  // namespace

SplitPage::SplitPage(std::string settingsFile, QWidget* parent)
    : JobPage(kSetup, kTemplate, std::move(settingsFile), parent) {
    // Connected before loadPageSettings, so the base has already built the controls from
    // kTemplate.
    connect(control<QPushButton>(kUseSourceFolder), &QPushButton::clicked, this,
            &SplitPage::useSourceFolder);
    loadPageSettings();
}

SplitPage::~SplitPage() {
    // Settings are written through closePage here, before the JobPage destructor runs.
    closePage();
}

void SplitPage::modeChanged(int mode) {
    const Mode selected = static_cast<Mode>(mode);
    // Only the field of the chosen mode is editable: every-N enables the count, Extract the page
    // list, single pages neither.
    control<QWidget>(kEveryEdit)->setEnabled(selected == Mode::EveryN);
    control<QWidget>(kRangeEdit)->setEnabled(selected == Mode::Extract);
}

void SplitPage::useSourceFolder() {
    const QString source = control<QLineEdit>(kSourceField)->text();
    // With no source chosen the output folder stays as it is.
    if (source.isEmpty()) return;
    // Keeps the trailing '/': "/docs/a.pdf" gives "/docs/", which numberedName needs.
    control<QLineEdit>(kOutputField)->setText(source.left(source.lastIndexOf('/') + 1));
}

std::vector<int> SplitPage::jobControlIds() const {
    std::vector<int> ids = {kSourceBrowse,    kSourceField, kOutputField, kOutputBrowse,
                            kUseSourceFolder, kSingleRadio, kEveryRadio,  kExtractRadio};
    // The count and list fields join the list only in the mode that uses them, the same rule
    // modeChanged applies.
    if (currentMode() == Mode::EveryN) ids.push_back(kEveryEdit);
    if (currentMode() == Mode::Extract) ids.push_back(kRangeEdit);
    return ids;
}

void SplitPage::updateMembersFromControls() {
    // Both texts are copied whatever the mode; the job reads only the one its mode needs.
    job_.sourcePath = fieldText(kSourceField);
    job_.mode = currentMode();
    job_.everyText = fieldText(kEveryEdit);
    job_.rangeText = fieldText(kRangeEdit);
}

// With pageCount 5 and every 2 the plan is -1,1,2,-1,3,4,-1,5,0: a -1 follows each multiple of
// every except after the last page, so no empty file is started at the end.
std::vector<int> SplitPage::buildEveryNPlan(int pageCount, int every) {
    if (every <= 0) every = 1;
    // With pageCount 0, every ends as 0, but the loop then never runs, so the modulo never divides
    // by zero.
    if (every > pageCount) every = pageCount;
    std::vector<int> plan = {-1};
    for (int page = 1; page <= pageCount; ++page) {
        plan.push_back(page);
        if (page != pageCount && page % every == 0) plan.push_back(-1);
    }
    plan.push_back(0);
    return plan;
}

void SplitPage::runJob(const std::string& folder) {
    const std::string base = baseName(job_.sourcePath);
    PdfDocument source;
    // Any result but 1 ends the job with no output.
    if (openWithPassword(source, job_.sourcePath, storedPassword()) != 1) return;
    // Computed once, so every file of this job carries the same information.
    jobInformation_ = outputInformation(informationSettings(), readInformation(source));
    const int pageCount = source.pageCount();

    // A one-page source always gives a single file numbered 1, whatever the mode.
    if (pageCount == 1) {
        writeOutput(source, numberedName(folder, base, 1), {1});
    } else if (job_.mode == Mode::SinglePages) {
        for (int page = 1; page <= pageCount && !StopRequested; ++page) {
            // Percent of pages done; 100LL keeps the product in 64 bits, e.g. page 3 of 8 gives
            // 37.
            reportProgress(static_cast<int>(100LL * page / pageCount));
            // The first file that cannot be written ends the loop; writeOutput has already told
            // the user.
            if (!writeOutput(source, numberedName(folder, base, page), {page})) break;
        }
    } else if (job_.mode == Mode::EveryN) {
        splitEveryN(source, pageCount, folder, base);
    } else {
        // Extract writes one file named base_extract.pdf in folder.
        extractPages(source, pageCount, folder + base + "_extract.pdf");
    }
    source.close();
}

bool SplitPage::writeOutput(PdfDocument& source, const std::string& name,
                            const std::vector<int>& pages) {
    PdfDocument output;
    // A failed newOutput is reported and no page is copied.
    if (output.newOutput(name.c_str(), 14) != 1) {
        reportOutputNotWritten(name);
        return false;
    }
    for (int page : pages) output.addPage(source.getPage(page), -1, -1);
    return finishSourceCopy(output, source, jobInformation_, name);
}

void SplitPage::splitEveryN(PdfDocument& source, int pageCount, const std::string& folder,
                            const std::string& base) {
    std::unique_ptr<PdfDocument> output;
    std::string name;
    int fileNumber = 0;
    // decimalValue turns the typed count into the plan's every, which the plan clamps to
    // 1..pageCount.
    for (int element : buildEveryNPlan(pageCount, decimalValue(job_.everyText))) {
        if (StopRequested || element == 0) break;
        // The plan always starts with -1, so output already exists when the first page arrives.
        if (element > 0) {
            output->addPage(source.getPage(element), -1, -1);
            continue;
        }
        // Each -1 first finishes the previous file, if any; a failed finish ends the job.
        if (output && !finishSourceCopy(*output, source, jobInformation_, name)) return;
        // File numbers start at 1 and grow by one per -1.
        name = numberedName(folder, base, ++fileNumber);
        output = std::make_unique<PdfDocument>();
        if (output->newOutput(name.c_str(), 14) != 1) {
            reportOutputNotWritten(name);
            return;
        }
    }
    // Finishes the last file, also when a stop broke the loop early.
    if (output) finishSourceCopy(*output, source, jobInformation_, name);
}

void SplitPage::extractPages(PdfDocument& source, int pageCount, const std::string& name) {
    std::vector<int> pages;
    // Any result other than a page list shows a warning naming the typed text, and no file is
    // written.
    if (parsePageList(job_.rangeText, pageCount, pages) != PageListResult::Pages) {
        postMessageBox(noPageMessage(job_.rangeText), QMessageBox::Warning);
        return;
    }
    PdfDocument output;
    if (output.newOutput(name.c_str(), 14) != 1) {
        reportOutputNotWritten(name);
        return;
    }
    const int count = static_cast<int>(pages.size());
    // j counts from 1 so the last page reports 100 percent; pages[j - 1] keeps the list's order.
    for (int j = 1; j <= count && !StopRequested; ++j) {
        reportProgress(static_cast<int>(100LL * j / count));
        output.addPage(source.getPage(pages[j - 1]), -1, -1);
    }
    // Finished even after a stop, holding the pages copied so far.
    finishSourceCopy(output, source, jobInformation_, name);
}
