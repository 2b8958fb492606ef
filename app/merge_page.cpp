/*
 * Builds one new PDF from a list of files, each row of which takes either all its pages or a page
 * list of its own. Rows come from the file picker or from a drop, and can be removed or moved up
 * and down; entries_ holds one entry per list row in the same order, and currentEntry_ is the
 * index of the only selected row, or -1. The per-entry controls write straight into that entry.
 * Just before the worker starts, updateMembersFromControls copies the entries and the overwrite
 * flag. runJob reads only that copy, appends the chosen pages in row order and marks each row
 * Succeed or Failed through calls queued to the user-interface thread.
 */
#include "app/merge_page.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QUrl>

#include "app/app_resources.h"
#include "app/dialog_template.h"
#include "app/job_documents.h"
#include "app/page_range_list.h"
#include "app/settings_keys.h"
#include "facade/pdf_document.h"
#include "platform/folders.h"

namespace {

constexpr ControlTemplate kControls[] = {
    {MergePage::kFileList, ControlKind::ListView, "", 7, 7, 400, 130},
    {MergePage::kAddButton, ControlKind::Button, QT_TRANSLATE_NOOP("MergePage", "Add"), 414, 7, 60,
     15},
    {MergePage::kRemoveButton, ControlKind::Button, QT_TRANSLATE_NOOP("MergePage", "Remove"), 414,
     26, 60, 15, true},
    {MergePage::kUpButton, ControlKind::Button, QT_TRANSLATE_NOOP("MergePage", "Up"), 414, 45, 60,
     15, true},
    {MergePage::kDownButton, ControlKind::Button, QT_TRANSLATE_NOOP("MergePage", "Down"), 414, 64,
     60, 15, true},
    {1021, ControlKind::GroupBox, QT_TRANSLATE_NOOP("MergePage", "File options"), 7, 142, 230, 60},
    {MergePage::kAllPagesRadio, ControlKind::RadioButton,
     QT_TRANSLATE_NOOP("MergePage", "Merge all pages"), 14, 155, 120, 10, true},
    {MergePage::kSpecifyPagesRadio, ControlKind::RadioButton,
     QT_TRANSLATE_NOOP("MergePage", "Specify pages (eg: -5,9-8,20)"), 14, 169, 124, 10, true},
    {JobPage::kRangeEdit, ControlKind::Edit, "", 140, 168, 90, 12, true},
    {MergePage::kPasswordButton, ControlKind::Button, QT_TRANSLATE_NOOP("MergePage", "Password"),
     14, 183, 60, 15, true},
    {1040, ControlKind::GroupBox, QT_TRANSLATE_NOOP("MergePage", "Settings"), 244, 142, 230, 34},
    {MergePage::kWatermarkButton, ControlKind::Button, QT_TRANSLATE_NOOP("MergePage", "Watermark"),
     251, 155, 70, 15},
    {MergePage::kInformationButton, ControlKind::Button,
     QT_TRANSLATE_NOOP("MergePage", "Information"), 327, 155, 70, 15},
    {1022, ControlKind::GroupBox, QT_TRANSLATE_NOOP("MergePage", "Output PDF"), 7, 206, 360, 56},
    {JobPage::kOutputField, ControlKind::ReadOnlyEdit, "", 14, 219, 278, 13},
    {JobPage::kOutputBrowse, ControlKind::Button, QT_TRANSLATE_NOOP("MergePage", "Browse..."), 296,
     218, 64, 15},
    {JobPage::kOverwriteCheck, ControlKind::CheckBox,
     QT_TRANSLATE_NOOP("MergePage", "Overwrite if file exists"), 14, 241, 150, 10},
    {JobPage::kOpenOutput, ControlKind::Button, QT_TRANSLATE_NOOP("MergePage", "Open"), 296, 238,
     64, 15},
    {MergePage::kActionButton, ControlKind::ActionButton, QT_TRANSLATE_NOOP("MergePage", "Merge"),
     374, 208, 100, 48, true},
    {JobPage::kProgressBar, ControlKind::ProgressBar, "", 0, 266, 481, 5},
};

constexpr DialogTemplate kTemplate{nullptr, "Tahoma", 8, 481, 271, kControls, "MergePage"};

// "Merge all pages" and "Specify pages" of the current entry; not kept.
constexpr int kModeRadios[] = {MergePage::kAllPagesRadio, MergePage::kSpecifyPagesRadio};

// The mode is not kept (null), so each entry keeps its own. The overwrite flag is kept under
// kMergeOverwrite and the output under kMergePath, with kMergeOutputName as its default name, and
// no further fields are kept. The progress is not reset when the controls switch.
constexpr JobPageSetup kSetup{
    kMergeSection,
    MergePage::kActionButton,
    QT_TRANSLATE_NOOP("MergePage", "Merge"),
    MergePage::kWatermarkButton,
    MergePage::kInformationButton,
    OutputKind::File,
    QT_TRANSLATE_NOOP("MergePage",
                      "Invalid output pdf file, please check it! e.g:\"C:\\Pdfmerge.pdf\""),
    false,
    kModeRadios,
    {nullptr, &kMergeOverwrite, kMergePath, kMergeOutputName, {}},
};

// True when a directory entry of that name exists, even a dangling link.
bool pathTaken(const std::string& path) {
    // With an error code, a failed check gives an unknown status, which exists() treats as absent,
    // so the name counts as free.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

MergePage::MergePage(std::string settingsFile, QWidget* parent)
    : JobPage(kSetup, kTemplate, std::move(settingsFile), parent),
      list_(control<QTreeWidget>(kFileList)) {
    list_->setHeaderLabels({tr("File"), tr("Pages"), tr("Result")});
    list_->setColumnWidth(kFileColumn, 250);
    list_->setColumnWidth(kPagesColumn, 100);
    list_->setColumnWidth(kResultColumn, 100);
    list_->headerItem()->setTextAlignment(kPagesColumn, Qt::AlignCenter);
    list_->headerItem()->setTextAlignment(kResultColumn, Qt::AlignCenter);
    // Files of one deep folder differ only at the end of their paths.
    list_->setTextElideMode(Qt::ElideMiddle);
    // The list stays clickable during a job; without this guard a click would switch the per-entry
    // buttons back on. selectRow blocks this signal, so rows selected by the worker never reach
    // it.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!JobRunning) refreshSelection();
    });
    setAcceptDrops(true);

    auto connectButton = [this](int id, void (MergePage::*handler)()) {
        connect(control<QPushButton>(id), &QPushButton::clicked, this, handler);
    };
    connectButton(kAddButton, &MergePage::onAdd);
    connectButton(kRemoveButton, &MergePage::onRemove);
    connectButton(kUpButton, &MergePage::onUp);
    connectButton(kDownButton, &MergePage::onDown);
    connectButton(kPasswordButton, &MergePage::onPassword);
    // What the user types is the current entry's page list at once, so that
    // no later change of selection can lose it.
    connect(control<QLineEdit>(kRangeEdit), &QLineEdit::textEdited, this,
            &MergePage::storeRangeText);
    // Last, so that the list and entries_ exist before the stored output and overwrite flag go
    // through their handlers.
    loadPageSettings();
}

MergePage::~MergePage() {
    // The worker reads members of this object, so it must have ended before anything is destroyed.
    closePage();
}

std::string MergePage::outputTarget() const {
    return outputPath_;
}

// The chosen name is kept apart from the field, and runJob writes to this name.
void MergePage::outputChosen(const QString& path) {
    JobPage::outputChosen(path);
    outputPath_ = path.toStdString();
}

void MergePage::onAdd() {
    // The picker opens at the last file added through it, read from the settings.
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QString::fromUtf8(kMessageTitle), QString::fromStdString(readAddFile(settingsFile())),
        tr("PDF Files (*.pdf)"));
    if (!files.isEmpty()) addFiles(files, true);
}

void MergePage::addFiles(const QStringList& files, bool remember) {
    // The whole page is disabled while files open, and processEvents keeps the window painting
    // between slow opens.
    setEnabled(false);
    for (const QString& file : files) {
        addFile(file.toStdString());
        QCoreApplication::processEvents();
    }
    // Only picks from the dialog are remembered; dropped files are not.
    if (remember && !files.isEmpty()) {
        writeSetting(settingsFile(), kMainSection, kAddFile, files.back().toStdString());
    }
    setEnabled(true);
    // Each appended row selects itself, so the first row is selected again at the end. Any row
    // makes a merge possible.
    if (list_->topLevelItemCount() > 0) {
        selectRow(0);
        control<QWidget>(kActionButton)->setEnabled(true);
    }
    refreshSelection();
}

void MergePage::addFile(const std::string& path) {
    // A missing path is left out without a message.
    if (!fileExists(path)) return;
    int pageCount = 0;
    int result = openSource(path, nullptr, pageCount);
    // Only 1 (opened) and -2 (password refused) go on; 0 and -1 leave the file out.
    if (result != 1 && result != -2) return;
    std::string password;
    // First the stored password, then the prompt. For example, a file the stored password opens
    // ends here with 1 and that password, and one whose prompt is cancelled stays at -2.
    if (result == -2) {
        password = readStoredPassword(settingsFile());
        result = openSource(path, &password, pageCount);
        if (result == -2) result = promptForPassword(path, password, pageCount);
    }
    // A file that turns out broken once a password opened it is left out
    // like one that never opened.
    if (result != 1 && result != -2) return;

    MergeEntry entry;
    entry.path = path;
    // An entry whose password is still missing is added anyway, with pageCount -2 as its marker
    // and no password. That marker is what later switches its Password button on.
    if (result == -2) {
        entry.pageCount = -2;
        appendRow(entry, QStringLiteral("*"), tr("Encrypted"));
    } else {
        entry.pageCount = pageCount;
        entry.password = password;
        appendRow(entry, QString::number(pageCount), tr("Ready"));
    }
}

void MergePage::appendRow(const MergeEntry& entry, const QString& pages, const QString& result) {
    // The item and its entry are appended together, keeping row and entries_ index equal.
    auto* item = new QTreeWidgetItem(list_);
    item->setText(kFileColumn, QString::fromStdString(entry.path));
    item->setToolTip(kFileColumn, QString::fromStdString(entry.path));
    item->setTextAlignment(kPagesColumn, Qt::AlignCenter);
    item->setTextAlignment(kResultColumn, Qt::AlignCenter);
    entries_.push_back(entry);
    setRowTexts(list_->topLevelItemCount() - 1, pages, result);
    selectRow(list_->topLevelItemCount() - 1);
}

void MergePage::setRowTexts(int row, const QString& pages, const QString& result,
                            const QString& reason) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item) return;
    // A null pages string leaves the Pages column as it was.
    if (!pages.isNull()) item->setText(kPagesColumn, pages);
    item->setText(kResultColumn, result);
    item->setToolTip(kResultColumn, reason);
}

void MergePage::selectRow(int row) {
    // Signals are blocked, so callers run refreshSelection themselves. A row out of range leaves
    // nothing selected.
    const QSignalBlocker blocker(list_);
    list_->setFocus();
    list_->clearSelection();
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item) return;
    item->setSelected(true);
    // NoUpdate moves the current item without changing the selection just made.
    list_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    list_->scrollToItem(item);
}

// Rows are given in ascending order.
std::vector<int> MergePage::selectedRows() const {
    std::vector<int> rows;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        if (list_->topLevelItem(row)->isSelected()) rows.push_back(row);
    }
    return rows;
}

void MergePage::onRemove() {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) return;
    {
        const QSignalBlocker blocker(list_);
        // Rows are removed from the last one up, so the indexes still to come stay valid. For
        // example, with {1, 3}, row 3 goes first, then row 1.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            delete list_->takeTopLevelItem(*row);
            entries_.erase(entries_.begin() + *row);
        }
    }
    if (entries_.empty()) {
        control<QWidget>(kActionButton)->setEnabled(false);
    } else {
        // The row above the first removed one is selected; for example, removing {2, 4} selects 1,
        // and removing {0} selects the new row 0.
        selectRow(std::max(rows.front() - 1, 0));
    }
    refreshSelection();
}

void MergePage::onUp() {
    moveSelectedRows(-1);
}

void MergePage::onDown() {
    moveSelectedRows(1);
}

void MergePage::moveSelectedRows(int step) {
    std::vector<int> rows = selectedRows();
    if (rows.empty()) return;
    // Moving down starts from the bottom row so that a moved row never lands on a selected row not
    // yet moved. rows.front() is then the row nearest the edge it moves towards.
    if (step > 0) std::reverse(rows.begin(), rows.end());
    const int end = step < 0 ? 0 : list_->topLevelItemCount() - 1;
    // The selection moves as a block: if its edge row is already at the end, nothing moves.
    if (rows.front() == end) return;
    {
        const QSignalBlocker blocker(list_);
        for (int& row : rows) {
            // Taking a row out and putting it back one place on swaps it with its neighbour,
            // matching the swap in entries_. For example, rows {1, 2} moving up become {0, 1}.
            QTreeWidgetItem* item = list_->takeTopLevelItem(row);
            list_->insertTopLevelItem(row + step, item);
            std::swap(entries_[row], entries_[row + step]);
            row += step;
        }
        list_->clearSelection();
        for (int row : rows) list_->topLevelItem(row)->setSelected(true);
        QTreeWidgetItem* first = list_->topLevelItem(rows.front());
        list_->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
        list_->scrollToItem(first);
    }
    list_->setFocus();
    refreshSelection();
}

void MergePage::refreshSelection() {
    const std::vector<int> rows = selectedRows();
    for (int id : {kRemoveButton, kUpButton, kDownButton}) {
        control<QWidget>(id)->setEnabled(!rows.empty());
    }
    // The per-entry controls need exactly one selected row, while Remove, Up and Down work on any
    // selection. With -1, modeChanged and storeRangeText write nothing.
    currentEntry_ = -1;
    if (rows.size() != 1) {
        for (int id : {kPasswordButton, kAllPagesRadio, kSpecifyPagesRadio, kRangeEdit}) {
            control<QWidget>(id)->setEnabled(false);
        }
        return;
    }
    // This is set before selectMode, so that modeChanged writes back the value just read.
    currentEntry_ = rows.front();
    const MergeEntry& entry = entries_[currentEntry_];
    // Only an entry still marked -2 (Encrypted) can be given a password.
    control<QWidget>(kPasswordButton)->setEnabled(entry.pageCount == -2);
    control<QWidget>(kAllPagesRadio)->setEnabled(true);
    control<QWidget>(kSpecifyPagesRadio)->setEnabled(true);
    selectMode(entry.specifyPages ? 1 : 0);
    control<QLineEdit>(kRangeEdit)->setText(QString::fromStdString(entry.rangeText));
}

void MergePage::modeChanged(int mode) {
    // Mode 1 is "Specify pages".
    control<QWidget>(kRangeEdit)->setEnabled(mode == 1);
    if (currentEntry_ >= 0) entries_[currentEntry_].specifyPages = mode == 1;
}

void MergePage::storeRangeText() {
    if (currentEntry_ < 0) return;
    // The text is cut at PageRangeList::kTextMax characters before it is stored.
    entries_[currentEntry_].rangeText =
        control<QLineEdit>(kRangeEdit)->text().left(PageRangeList::kTextMax).toStdString();
}

void MergePage::onPassword() {
    if (currentEntry_ < 0) return;
    // The row is fixed before the prompt, and only a password that opened the file (result 1)
    // changes the entry.
    const int row = currentEntry_;
    std::string password;
    int pageCount = 0;
    if (promptForPassword(entries_[row].path, password, pageCount) != 1) return;
    entries_[row].pageCount = pageCount;
    entries_[row].password = password;
    setRowTexts(row, QString::number(pageCount), tr("Ready"));
    control<QWidget>(kPasswordButton)->setEnabled(false);
}

void MergePage::dragEnterEvent(QDragEnterEvent* event) {
    // Drops are refused while a job runs.
    if (!JobRunning && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MergePage::dropEvent(QDropEvent* event) {
    if (JobRunning) return;
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only existing local files that are not folders are taken.
        const QFileInfo info(url.toLocalFile());
        if (url.isLocalFile() && info.exists() && !info.isDir()) files.push_back(info.filePath());
    }
    event->acceptProposedAction();
    addFiles(files, false);
}

std::vector<int> MergePage::jobControlIds() const {
    // These controls are switched off while a job runs. The range edit is among them only in
    // "Specify pages" mode.
    std::vector<int> ids = {kAddButton,      kRemoveButton,     kUpButton,     kDownButton,
                            kPasswordButton, kOutputField,      kOutputBrowse, kOverwriteCheck,
                            kAllPagesRadio,  kSpecifyPagesRadio};
    if (specifyPages()) ids.push_back(kRangeEdit);
    return ids;
}

void MergePage::enableControls(bool on) {
    if (!on) {
        for (int id : jobControlIds()) control<QWidget>(id)->setEnabled(false);
    } else {
        for (int id : {kAddButton, kRemoveButton, kUpButton, kDownButton}) {
            control<QWidget>(id)->setEnabled(true);
        }
        // Puts the per-entry controls back to what the current selection allows.
        refreshSelection();
        for (int id :
             {kOutputField, kOutputBrowse, kOverwriteCheck, kAllPagesRadio, kSpecifyPagesRadio}) {
            control<QWidget>(id)->setEnabled(true);
        }
        if (specifyPages()) control<QWidget>(kRangeEdit)->setEnabled(true);
    }
    // The progress bar shows only while the controls are off.
    control<QWidget>(kProgressBar)->setVisible(!on);
    sendBusyMessage(!on);
}

void MergePage::updateMembersFromControls() {
    // Runs on the user-interface thread; the worker never reads entries_, which the user can keep
    // changing.
    jobEntries_ = entries_;
    jobOverwrite_ = overwrite();
}

const MergeEntry* MergePage::entryWrittenOver(const std::string& output) const {
    for (const MergeEntry& entry : jobEntries_) {
        std::error_code error;
        // equivalent compares the files themselves, so another spelling of the same path also
        // matches. An error, such as an output that does not exist yet, counts as no match.
        if (std::filesystem::equivalent(entry.path, output, error) && !error) return &entry;
    }
    return nullptr;
}

void MergePage::resetResults() {
    for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
        // The Pages column is kept. Each result goes back to Encrypted or Ready, and the reason
        // tooltip is replaced.
        setRowTexts(row, QString(), entries_[row].pageCount == -2 ? tr("Encrypted") : tr("Ready"));
    }
}

std::string MergePage::pickFreeOutputName(const std::string& path) {
    // Only '/' is taken as a separator, and a dot before the last slash is not an extension. For
    // example, "/out/a.pdf" gives "/out/a(1).pdf", then "/out/a(2).pdf", and "/out.d/a" gives
    // "/out.d/a(1)".
    const std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot);
    // The first number whose name is not taken wins.
    for (int n = 1;; ++n) {
        std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
        if (!pathTaken(candidate)) return candidate;
    }
}

void MergePage::runJob(const std::string& target) {
    std::string output = target;
    if (jobOverwrite_) {
        // Pages are read from the inputs while the output is written.
        if (const MergeEntry* entry = entryWrittenOver(output)) {
            postMessageBox(tr("The output file is '%1', one of the files to merge. Please choose "
                              "another output file.")
                               .arg(QString::fromStdString(entry->path)),
                           QMessageBox::Warning);
            return;
        }
    } else if (pathTaken(output)) {
        // The numbered name is written and shown in the field.
        output = pickFreeOutputName(output);
        runOnUiThread([this, output] {
            control<QLineEdit>(kOutputField)->setText(QString::fromStdString(output));
        });
    }
    runOnUiThread([this] { resetResults(); });
    const int rows = static_cast<int>(jobEntries_.size());
    PdfDocument merged;
    // If the output cannot be created, every row is marked failed with the same reason as the
    // message box.
    if (merged.newOutput(output.c_str(), 14) != 1) {
        const QString message = tr("Can't create target File.");
        std::vector<int> everyRow(static_cast<std::size_t>(rows));
        std::iota(everyRow.begin(), everyRow.end(), 0);
        reportRowsFailed(std::move(everyRow), message);
        postMessageBox(message, QMessageBox::Critical);
        return;
    }
    // Read under the settings lock, so the copy is consistent.
    const InformationSettings information = informationSettings();
    if (information.useInfo) setInformation(merged, information.texts);
    merged.setOption(DocumentOption::KeepAcroForm, 1, 0, nullptr, nullptr);
    merged.setOption(DocumentOption::KeepAnnotations, 1, 0, nullptr, nullptr);

    // The rows shown "Succeed": their pages are in the output once it is written.
    std::vector<int> mergedRows;
    int pagesAdded = 0;
    bool stopped = false;
    for (int row = 0; row < rows; ++row) {
        if (StopRequested) {
            stopped = true;
            break;
        }
        const MergeEntry& entry = jobEntries_[row];
        runOnUiThread([this, row] { selectRow(row); });
        // Progress counts rows begun; for example, with 3 rows it reports 33, 66 and 100. The
        // product is taken in 64 bits.
        reportProgress(static_cast<int>(100LL * (row + 1) / rows));
        PdfDocument document;
        const int opened = openWithPassword(document, entry.path, entry.password);
        // A row that does not open fails on its own, and the merge goes on with the next.
        if (opened != 1) {
            const QString path = QString::fromStdString(entry.path);
            reportRowsFailed(
                {row}, opened == -2 ? tr("'%1' cannot be opened without its password.").arg(path)
                                    : tr("'%1' cannot be opened.").arg(path));
            continue;
        }
        const int pageCount = document.pageCount();
        std::vector<int> pages;
        if (entry.specifyPages) {
            if (parsePageList(entry.rangeText, pageCount, pages) != PageListResult::Pages) {
                document.close();
                reportRowsFailed({row}, noPageMessage(entry.rangeText));
                continue;
            }
        } else {
            // All pages, numbered from 1.
            for (int page = 1; page <= pageCount; ++page) pages.push_back(page);
        }
        merged.setOption(DocumentOption::RegisterSource, 0, 0, entry.path.c_str(), nullptr);
        int added = 0;
        for (int page : pages) {
            if (StopRequested) {
                stopped = true;
                break;
            }
            merged.addPage(document.getPage(page), -1, -1);
            ++added;
        }
        document.close();
        pagesAdded += added;
        // A file the stop came before keeps its result, as the files after it do.
        if (added == 0 && !pages.empty()) continue;
        mergedRows.push_back(row);
        runOnUiThread([this, row] { setRowTexts(row, QString(), tr("Succeed")); });
    }
    // A document without pages is no PDF a reader opens; a file that was
    // there stays as it was.
    if (pagesAdded == 0) {
        merged.discard();
        const QString path = QString::fromStdString(output);
        const QString message =
            stopped
                ? tr("The merge was stopped before its first page; '%1' was not written.").arg(path)
                : tr("No page could be merged; '%1' was not written.").arg(path);
        reportRowsFailed(std::move(mergedRows), message);
        postMessageBox(message, stopped ? QMessageBox::Information : QMessageBox::Warning);
        return;
    }
    // Nothing is in the output if closing fails, so every row shown "Succeed" becomes "Failed".
    if (merged.close() != 1) {
        reportRowsFailed(std::move(mergedRows), outputNotWrittenMessage(output));
        reportOutputNotWritten(output);
        return;
    }
    // The output just written is stamped with an empty password.
    stampWatermark(output, "");
}

void MergePage::reportRowsFailed(std::vector<int> rows, const QString& reason) {
    // The rows are moved into the queued call, which owns them until it runs on the user-interface
    // thread.
    runOnUiThread([this, rows = std::move(rows), reason] {
        for (int row : rows) setRowTexts(row, QString(), tr("Failed"), reason);
    });
}
