// The "Split PDF file" tab: one source PDF and an output folder, and a job
// that writes every page to a file of its own, every run of N pages to a
// file, or a chosen list of pages to one file.
#pragma once

#include <string>
#include <vector>

#include "app/job_documents.h"
#include "app/job_page.h"

class PdfDocument;

class SplitPage : public JobPage {
    Q_DECLARE_TR_FUNCTIONS(SplitPage)

public:
    static constexpr int kSingleRadio = 1025;
    static constexpr int kEveryRadio = 1026;
    static constexpr int kExtractRadio = 1027;
    static constexpr int kEveryEdit = 1036;
    static constexpr int kUseSourceFolder = 1034;
    static constexpr int kWatermarkButton = 1002;
    static constexpr int kInformationButton = 1003;
    static constexpr int kActionButton = 1037;

    enum class Mode { SinglePages = 0, EveryN = 1, Extract = 2 };

    // Reads the page's settings from settingsFile.
    explicit SplitPage(std::string settingsFile, QWidget* parent = nullptr);
    // Writes the page's settings.
    ~SplitPage() override;

    // The every-N plan for a document of pageCount pages: -1 starts a new
    // file, a page number goes into the open file, 0 ends the plan. every
    // below 1 counts as 1 and above pageCount as pageCount.
    static std::vector<int> buildEveryNPlan(int pageCount, int every);

protected:
    std::vector<int> jobControlIds() const override;
    void modeChanged(int mode) override;
    void updateMembersFromControls() override;
    void runJob(const std::string& folder) override;

private:
    // What a job reads, copied from the controls before it starts.
    struct JobInput {
        std::string sourcePath;
        Mode mode = Mode::SinglePages;
        std::string everyText;
        std::string rangeText;
    };

    Mode currentMode() const { return static_cast<Mode>(mode()); }
    // The output folder becomes the source's folder.
    void useSourceFolder();

    // Writes pages of source to name; false (after telling the user) when
    // the file could not be written.
    bool writeOutput(PdfDocument& source, const std::string& name, const std::vector<int>& pages);
    void splitEveryN(PdfDocument& source, int pageCount, const std::string& folder,
                     const std::string& base);
    void extractPages(PdfDocument& source, int pageCount, const std::string& name);
    // Finishes an output that a stop may have ended early: one that holds no
    // page (the stop came before its first) is discarded instead.
    void finishStoppedOutput(PdfDocument& output, PdfDocument& source, const std::string& name,
                             int pages);

    JobInput job_;
    // The information every output of the running job receives.
    DocumentInformation jobInformation_;
};
