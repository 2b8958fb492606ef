// The "Merge PDF files" tab: an ordered list of PDF files, each taken whole
// or by a page list and opened with its own password when it needs one, and
// a job that joins their pages, in list order, into one output file.
#pragma once

#include <string>
#include <vector>

#include <QStringList>

#include "app/job_page.h"

class QTreeWidget;

// One file of the merge list.
struct MergeEntry {
    std::string path;
    int pageCount = 0;          // -2 while encrypted and no accepted password is known
    std::string password;       // the one that opened the file; empty when none was needed
    bool specifyPages = false;  // false: all pages, true: rangeText
    std::string rangeText = "1";
};

class MergePage : public JobPage {
    Q_DECLARE_TR_FUNCTIONS(MergePage)

public:
    static constexpr int kFileList = 1013;
    static constexpr int kAddButton = 1042;
    static constexpr int kRemoveButton = 1043;
    static constexpr int kUpButton = 1044;
    static constexpr int kDownButton = 1015;
    static constexpr int kAllPagesRadio = 1045;
    static constexpr int kSpecifyPagesRadio = 1046;
    static constexpr int kPasswordButton = 1002;
    static constexpr int kWatermarkButton = 1003;
    static constexpr int kInformationButton = 1011;
    static constexpr int kActionButton = 1018;
    // The list's columns.
    static constexpr int kFileColumn = 0;
    static constexpr int kPagesColumn = 1;
    static constexpr int kResultColumn = 2;

    // Reads the page's settings from settingsFile.
    explicit MergePage(std::string settingsFile, QWidget* parent = nullptr);
    // Writes the page's settings.
    ~MergePage() override;

    const std::vector<MergeEntry>& entries() const { return entries_; }

    // Adds files as "Add" does after its file dialog; remember writes the
    // last one as the start of the next file dialog.
    void addFiles(const QStringList& files, bool remember);

    // path with "(n)" before its extension for the lowest n from 1 up for
    // which no file of that name exists.
    static std::string pickFreeOutputName(const std::string& path);

protected:
    std::vector<int> jobControlIds() const override;
    void modeChanged(int mode) override;
    void enableControls(bool on) override;
    void updateMembersFromControls() override;
    std::string outputTarget() const override;
    void outputChosen(const QString& path) override;
    void runJob(const std::string& target) override;

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onAdd();
    // Opens path (asking for its password when the stored one fails) and
    // appends it to the list; a file that does not open is left out.
    void addFile(const std::string& path);
    void appendRow(const MergeEntry& entry, const QString& pages, const QString& result);
    void selectRow(int row);
    void onRemove();
    void onUp();
    void onDown();
    // Moves the selected rows one place by step (-1 up, 1 down) with their
    // entries, unless one of them is already at that end of the list.
    void moveSelectedRows(int step);
    std::vector<int> selectedRows() const;
    // Follows the list's selection: the row buttons, and the file options of
    // the one selected entry.
    void refreshSelection();
    bool specifyPages() const { return mode() == 1; }
    void storeRangeText();
    void onPassword();
    // A null pages leaves the row's page count; reason, shown over the
    // result, says why a file failed.
    void setRowTexts(int row, const QString& pages, const QString& result,
                     const QString& reason = QString());
    // Every row's result as it was when its file was added.
    void resetResults();
    // Worker thread: marks rows "Failed", with reason over the result.
    void reportRowsFailed(std::vector<int> rows, const QString& reason);
    // The listed file that output would replace, if any.
    const MergeEntry* entryWrittenOver(const std::string& output) const;

    QTreeWidget* list_;
    std::vector<MergeEntry> entries_;
    int currentEntry_ = -1;
    std::string outputPath_;

    // What a job reads, copied before it starts.
    std::vector<MergeEntry> jobEntries_;
    bool jobOverwrite_ = true;
};
