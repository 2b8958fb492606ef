// The "Delete page range" tab: one source PDF and a job that writes a copy of
// it without one page, a run of pages or a list of pages, to a chosen file
// or over the source itself.
#pragma once

#include <string>
#include <vector>

#include "app/job_page.h"

class PdfDocument;

class DeletePage : public JobPage {
public:
    static constexpr int kPageRadio = 1004;
    static constexpr int kFromToRadio = 1005;
    static constexpr int kListRadio = 1007;
    static constexpr int kPageEdit = 1017;
    static constexpr int kFromEdit = 1006;
    static constexpr int kToEdit = 1018;
    static constexpr int kOverwriteCheck = 1009;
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

    void loadSettings();
    void saveSettings();
    void onModeRadio(Mode mode);
    void onOverwrite();

    // The pages of a document of pageCount pages that the job keeps; false
    // when nothing is to be written (after a message in the one-page mode).
    bool pagesToKeep(int pageCount, std::vector<int>& keep);
    // Writes the kept pages of source to path; false when it failed.
    bool writeCopy(PdfDocument& source, const std::string& path, const std::vector<int>& keep,
                   int pageCount);

    Mode mode_ = Mode::OnePage;
    bool overwrite_ = false;
    JobInput job_;
};
