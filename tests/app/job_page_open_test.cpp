// A job page opening real files through the document facade: results and
// page counts for plain, encrypted, damaged and missing files, and the page
// count a picked source shows.
#include <gtest/gtest.h>

#include <string>

#include <QLabel>
#include <QLineEdit>

#include "app/job_page.h"
#include "app/settings_keys.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/temp_home.h"

namespace {

using testing_support::PdfBuilder;
using testing_support::run_command;
using testing_support::write_file;

// The same id appears in kControls and kSetup, so the page finds the button it is set up to drive.
constexpr int kActionButton = 1037;

// Only the controls that opening a source and showing its page count touch are laid out here.
constexpr ControlTemplate kControls[] = {
    {JobPage::kSourceField, ControlKind::ReadOnlyEdit, "", 14, 20, 380, 12},
    {JobPage::kPageCountLabel, ControlKind::Label, "PageCount: 0", 14, 37, 120, 8},
    {JobPage::kOutputField, ControlKind::ReadOnlyEdit, "", 14, 120, 300, 12},
    {kActionButton, ControlKind::ActionButton, "Split", 380, 200, 90, 40, true},
    {JobPage::kProgressBar, ControlKind::ProgressBar, "", 0, 266, 481, 5},
};

// The 481 by 271 size matches the progress bar's row: it starts at y 266 with height 5, and 266 +
// 5 = 271.
constexpr DialogTemplate kTemplate{nullptr, "Tahoma", 8, 481, 271, kControls};

// The 1002 and 1003 ids belong to no control in kControls.
constexpr JobPageSetup kSetup{kSplitSection,      kActionButton,         "Split", 1002, 1003,
                              OutputKind::Folder, "Invalid output path", true};

// A page whose documents open through the facade itself.
class OpeningPage : public JobPage {
public:
    explicit OpeningPage(const std::string& settingsFile)
        : JobPage(kSetup, kTemplate, settingsFile) {}
    // Stopping here, before the base class is torn down, keeps no job running once the page is
    // gone.
    ~OpeningPage() override { stopAndWaitForJob(); }

    using JobPage::openSource;
    using JobPage::pickSource;

protected:
    // No controls are switched off and the job does nothing, since these tests only open files.
    std::vector<int> jobControlIds() const override { return {}; }
    void runJob(const std::string&) override {}
};

// Builds a valid three-page PDF. The catalog and page-tree objects are reserved first so each page
// can name its parent before the tree is written. Each kid adds "n 0 R " to the list, and /Count 3
// has to agree with the three kids.
std::string three_pages() {
    PdfBuilder b;
    int catalog = b.reserve();
    int root = b.reserve();
    std::string kids;
    for (int i = 0; i < 3; ++i)
        kids += std::to_string(b.add("<< /Type /Page /Parent " + std::to_string(root) +
                                     " 0 R /MediaBox [0 0 200 200] >>")) +
                " 0 R ";
    b.set(root, "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
    b.setTrailer("/Root " + std::to_string(catalog) + " 0 R");
    return b.build();
}

}  // namespace

TEST(JobPageOpen, OpensThroughTheDocumentFacade) {
    TempHome home;
    const std::string plain = home.file("plain.pdf");
    const std::string locked = home.file("locked.pdf");
    write_file(plain, three_pages());
    // Makes an AES-128 copy whose user password is "secret" and whose owner password is "owner".
    // The quotes keep the temp paths whole for the shell. The assert stops the test if the copy
    // was not made, because every locked case needs it.
    ASSERT_EQ(run_command("qpdf --encrypt secret owner 128 --use-aes=y -- '" + plain + "' '" +
                          locked + "'"),
              0);
    // A header with nothing after it, so the open fails as a damaged file and not as a missing
    // one.
    write_file(home.file("damaged.pdf"), "%PDF-1.4\nnothing else\n");

    OpeningPage page(home.file("Profile.ini"));
    struct Case {
        std::string path;
        const char* password;  // null: none
        int result;
        int pageCount;  // -1: left as it was
    };
    // Result 1 opens the file and sets a count of 3. -2 means a password is needed or was wrong,
    // and -1 means the file is broken or absent. A password given for a plain file is ignored, and
    // the user and owner passwords both open the locked copy.
    const Case cases[] = {
        {plain, nullptr, 1, 3},
        {plain, "anything", 1, 3},
        {locked, nullptr, -2, -1},
        {locked, "wrong", -2, -1},
        {locked, "secret", 1, 3},
        {locked, "owner", 1, 3},
        {home.file("damaged.pdf"), nullptr, -1, -1},
        {home.file("missing.pdf"), nullptr, -1, -1},
    };
    for (const Case& c : cases) {
        // The string outlives the call that gets a pointer to it; a null pointer, not an empty
        // string, stands for no password.
        const std::string password = c.password ? c.password : "";
        // Starting at -1 shows whether a failed open left the count alone.
        int pageCount = -1;
        EXPECT_EQ(page.openSource(c.path, c.password ? &password : nullptr, pageCount), c.result)
            << c.path << " " << password;
        EXPECT_EQ(pageCount, c.pageCount) << c.path << " " << password;
    }

    // pickSource goes through the same openSource and then writes the path into the source field
    // and the count into the label.
    page.pickSource(plain);
    EXPECT_EQ(findControl<QLabel>(&page, JobPage::kPageCountLabel)->text(), "PageCount: 3");
    EXPECT_EQ(findControl<QLineEdit>(&page, JobPage::kSourceField)->text().toStdString(), plain);
}
