// The "Delete page range" tab: one source PDF and a job that writes a copy of
// it without one page, a run of pages or a list of pages, to a chosen file
// or over the source itself.
#pragma once

#include <string>
#include <vector>

#include "app/job_page.h"

class DeletePage : public JobPage {
    Q_DECLARE_TR_FUNCTIONS(DeletePage)

public:
    static constexpr int kPageRadio = 1004;
    static constexpr int kFromToRadio = 1005;
    static constexpr int kListRadio = 1007;
    static constexpr int kPageEdit = 1017;
    static constexpr int kFromEdit = 1006;
    static constexpr int kToEdit = 1018;
    static constexpr int kWatermarkButton = 1002;
    static constexpr int kInformationButton = 1003;
    static constexpr int kActionButton = 1014;

    enum class Mode { OnePage = 0, FromTo = 1, List = 2 };

    // Reads the page's settings from settingsFile.
    explicit DeletePage(std::string settingsFile, QWidget* parent = nullptr);
    // Writes the page's settings.
    ~DeletePage() override;

protected:
    std::vector<int> jobControlIds() const override;
    void modeChanged(int mode) override;
    void overwriteChanged() override;
    void updateMembersFromControls() override;
    void runJob(const std::string& target) override;

private:
    // What a job reads, copied from the controls before it starts.
    struct JobInput {
        std::string sourcePath;
        Mode mode = Mode::OnePage;
        bool overwrite = false;
        std::string pageText;
        std::string fromText;
        std::string toText;
        std::string rangeText;
    };

    Mode currentMode() const { return static_cast<Mode>(mode()); }

    // The pages of a document of pageCount pages that the job keeps; false
    // when nothing is to be written (after a message for a page number the
    // job cannot take).
    bool pagesToKeep(int pageCount, std::vector<int>& keep);
    // The pages the from-to mode deletes; false (after a message) when a
    // field does not hold a page number.
    bool fromToList(std::string& list);

    JobInput job_;
};
