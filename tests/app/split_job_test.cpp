/*
 * Runs the split page of MainDialog end to end. Each test writes a source PDF, picks it, sets the
 * output folder and mode, and presses the action button through a BusyRecorder. It then checks the
 * files written, their pages, the progress values and the messages shown. Single pages and every-N
 * name files after the source with a four-digit count; extract writes one "_extract" file in the
 * list's order. Other tests cover an encrypted source opened with a stored password, a write
 * failure, long multibyte paths that survive a restart, and a stop partway through.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>

#include "app/main_dialog.h"
#include "app/page_tabs.h"
#include "app/password_dialog.h"
#include "app/settings_keys.h"
#include "app/split_page.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "tests/app/job_test_support.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using job_tests::pageList;
using job_tests::pagesFromTo;
using job_tests::qpdfCheck;

// The file names in folder, sorted.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    // A missing folder gives an empty list, so a job that wrote nothing matches an empty
    // expectation.
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A main dialog with a source chosen on its split page and an output folder.
class SplitJob {
public:
    SplitJob(const TempHome& home, int sourcePages)
        : source_(home.file("docs/report.pdf")), output(home.file("out/")) {
        job_tests::writeSourcePdf(source_, sourcePages);
        dialog_.show();
        page = dialog_.tabs()->page(0);
        job_tests::chooseSource(page, source_);
        findControl<QLineEdit>(page, SplitPage::kOutputField)
            ->setText(QString::fromStdString(output));
        QObject::connect(findControl<QProgressBar>(page, SplitPage::kProgressBar),
                         &QProgressBar::valueChanged, [this](int value) {
                             // A value of 0 is skipped so that resets of the bar are not counted
                             // as progress steps.
                             if (value != 0) progress.push_back(value);
                         });
    }

    // The every and range fields are set whatever the mode; only the one the mode uses matters.
    void mode(int radio, const char* every = "10", const char* range = "1") {
        findControl<QRadioButton>(page, radio)->click();
        findControl<QLineEdit>(page, SplitPage::kEveryEdit)->setText(every);
        findControl<QLineEdit>(page, SplitPage::kRangeEdit)->setText(range);
    }

    bool run() { return busy_.runJob(page, SplitPage::kActionButton); }

    bool runAndStop() { return busy_.runAndStop(page, SplitPage::kActionButton); }

private:
    std::string source_;
    MainDialog dialog_;
    // Declared after dialog_, so it is built once the dialog exists and destroyed before it.
    job_tests::BusyRecorder busy_{dialog_};

public:
    std::string output;
    QWidget* page = nullptr;
    std::vector<int> progress;
};

struct ExpectedFile {
    std::string name;
    std::vector<int> pages;
};

// Sorted names are compared, so an extra or a missing file fails the test. Each file must then
// pass qpdfCheck and hold the listed pages in order.
void expectFiles(const std::string& folder, const std::vector<ExpectedFile>& expected) {
    std::vector<std::string> names;
    for (const ExpectedFile& file : expected) names.push_back(file.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(filesIn(folder), names);
    for (const ExpectedFile& file : expected) {
        EXPECT_EQ(qpdfCheck(folder + file.name), 0) << file.name;
        EXPECT_EQ(pageList(folder + file.name), file.pages) << file.name;
    }
}

TEST(SplitJob, WritesTheFilesOfEachMode) {
    struct Case {
        const char* name;
        int sourcePages;
        int radio;
        const char* every;
        const char* range;
        std::vector<ExpectedFile> files;
        const char* message = nullptr;  // the one message shown; null: none
    };
    const std::vector<ExpectedFile> onePage = {{"report_0001.pdf", {1}}};
    std::vector<ExpectedFile> twelve;
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        // %04d gives report_0001.pdf through report_0012.pdf.
        std::snprintf(name, sizeof name, "report_%04d.pdf", i);
        twelve.push_back({name, {i}});
    }
    // The first four single-page files, expected from a 4-page source when every N is 0 or empty.
    std::vector<ExpectedFile> singles(twelve.begin(), twelve.begin() + 4);
    // Extract on a 1-page source with range "5" still gives page 1, as the number is clamped.
    // "3-1" and ",,," give no page, so no file is written and one message quotes the list.
    const Case cases[] = {
        {"1 page, single pages", 1, SplitPage::kSingleRadio, "10", "1", onePage},
        {"1 page, every N", 1, SplitPage::kEveryRadio, "10", "1", onePage},
        {"1 page, extract", 1, SplitPage::kExtractRadio, "10", "5", onePage},
        {"12 pages, single pages", 12, SplitPage::kSingleRadio, "10", "1", twelve},
        {"25 pages every 10",
         25,
         SplitPage::kEveryRadio,
         "10",
         "1",
         {{"report_0001.pdf", pagesFromTo(1, 10)},
          {"report_0002.pdf", pagesFromTo(11, 20)},
          {"report_0003.pdf", pagesFromTo(21, 25)}}},
        {"every 0 is every page", 4, SplitPage::kEveryRadio, "0", "1", singles},
        {"every empty is every page", 4, SplitPage::kEveryRadio, "", "1", singles},
        {"every N above the count",
         5,
         SplitPage::kEveryRadio,
         "9",
         "1",
         {{"report_0001.pdf", pagesFromTo(1, 5)}}},
        {"extract 3,1",
         10,
         SplitPage::kExtractRadio,
         "10",
         "3,1",
         {{"report_extract.pdf", {3, 1}}}},
        {"extract 3-1",
         10,
         SplitPage::kExtractRadio,
         "10",
         "3-1",
         {},
         "The page list '3-1' gives no page."},
        {"extract nonsense",
         10,
         SplitPage::kExtractRadio,
         "10",
         ",,,",
         {},
         "The page list ',,,' gives no page."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        SplitJob job(home, c.sourcePages);
        // The label already shows the page count once the source is picked, before any job runs.
        EXPECT_EQ(findControl<QLabel>(job.page, SplitPage::kPageCountLabel)->text(),
                  QStringLiteral("PageCount: %1").arg(c.sourcePages));
        job.mode(c.radio, c.every, c.range);
        // Made after the setup, so only the messages shown during the run are logged.
        MessageLog messages;
        ASSERT_TRUE(job.run());
        expectFiles(job.output, c.files);
        EXPECT_EQ(messages.texts,
                  c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

TEST(SplitJob, SinglePagesReportProgressBeforeEachFile) {
    TempHome home;
    SplitJob job(home, 12);
    job.mode(SplitPage::kSingleRadio);
    ASSERT_TRUE(job.run());
    // Each step is the share of pages done, with the fraction dropped: 1 of 12 gives 8, 2 of 12
    // gives 16, 5 of 12 gives 41. The step is reported before each file is written.
    const std::vector<int> expected = {8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100};
    EXPECT_EQ(job.progress, expected);
    auto* bar = findControl<QProgressBar>(job.page, SplitPage::kProgressBar);
    // After the job the bar is hidden and reset to 0.
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->value(), 0);
}

TEST(SplitJob, OutputsGetTheSourcesOrThePagesInformation) {
    TempHome home;
    {
        SplitJob job(home, 2);
        ASSERT_TRUE(job.run());
        // Without useinfo the outputs carry the source's own title.
        EXPECT_EQ(job_tests::documentTitle(job.output + "report_0002.pdf"), "Source title");
    }
    const std::string file = makeSettingsFilePath();
    // These settings are written between two dialogs, so only the second one, built afterwards,
    // reads them.
    writeProfileString(file, "Sets", "useinfo", "1");
    writeProfileString(file, "Sets", "title", "Chosen title");
    SplitJob job(home, 2);
    ASSERT_TRUE(job.run());
    EXPECT_EQ(job_tests::documentTitle(job.output + "report_0001.pdf"), "Chosen title");
}

TEST(SplitJob, AnEncryptedSourceOpensWithTheStoredPassword) {
    TempHome home;
    const std::string plain = home.file("plain.pdf");
    job_tests::writeSourcePdf(plain, 3);
    job_tests::encryptPdf(plain, home.file("docs/locked.pdf"), "user-secret", "owner-secret");
    {
        // Entered once, in the prompt of the source picker.
        MainDialog dialog;
        dialog.show();
        QWidget* page = dialog.tabs()->page(0);
        // The password is typed once, into the prompt that opens while the source is picked.
        job_tests::chooseSource(page, home.file("docs/locked.pdf"), [](QWidget* modal) {
            auto* prompt = modalAs<PasswordDialog>(modal);
            if (!prompt) return;
            findControl<QLineEdit>(prompt, PasswordDialog::kPasswordEdit)->setText("user-secret");
            prompt->accept();
        });
        EXPECT_EQ(findControl<QLabel>(page, SplitPage::kPageCountLabel)->text(), "PageCount: 3");
    }
    // The second dialog has no prompt handler, so the job must open the source with the password
    // stored earlier. The source field is set by hand, so the outputs are named after "locked".
    SplitJob job(home, 1);
    findControl<QLineEdit>(job.page, SplitPage::kSourceField)
        ->setText(QString::fromStdString(home.file("docs/locked.pdf")));
    ASSERT_TRUE(job.run());
    expectFiles(job.output,
                {{"locked_0001.pdf", {1}}, {"locked_0002.pdf", {2}}, {"locked_0003.pdf", {3}}});
}

TEST(SplitJob, AFileThatCannotBeWrittenEndsTheJobWithAMessage) {
    TempHome home;
    SplitJob job(home, 4);
    // A folder with the name of the second output makes writing that file fail.
    fs::create_directories(job.output + "report_0002.pdf");
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalWatch watch([&](QWidget* modal) {
        auto* box = modalAs<QMessageBox>(modal);
        if (!box) return;
        message = shownText(box->text());
        icon = box->icon();
        box->accept();
    });
    ASSERT_TRUE(job.run());
    EXPECT_TRUE(message.contains(QString::fromStdString(job.output + "report_0002.pdf")))
        << message.toStdString();
    EXPECT_EQ(icon, QMessageBox::Critical);
    // The job ends at the failure: only the first file was written, and the second name is still
    // the folder.
    EXPECT_EQ(filesIn(job.output),
              (std::vector<std::string>{"report_0001.pdf", "report_0002.pdf"}));
    EXPECT_EQ(pageList(job.output + "report_0001.pdf"), std::vector<int>{1});
}

TEST(SplitJob, LongPathsInOtherScriptsReachTheJobAndSurviveARestart) {
    TempHome home;
    std::string folder = home.file(
        "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0"
        "\xbd\xd1\x82\xd1\x8b/");
    // Two folders of 240 bytes each (the most a name may take is 255), so
    // that the path is far beyond 255 bytes and characters.
    for (auto [letter, count] : {std::pair{"\xd0\x96", 120}, std::pair{"\xe5\xa0\xb1", 80}}) {
        for (int i = 0; i < count; ++i) folder += letter;
        folder += "/";
    }
    const std::string source = folder + "r\xc3\xa9sum\xc3\xa9.pdf";
    const std::string output = folder + "out/";
    job_tests::writeSourcePdf(source, 2);
    {
        MainDialog dialog;
        dialog.show();
        job_tests::BusyRecorder busy(dialog);
        QWidget* page = dialog.tabs()->page(0);
        job_tests::chooseSource(page, source);
        EXPECT_EQ(findControl<QLineEdit>(page, SplitPage::kSourceField)->text().toStdString(),
                  source);
        findControl<QLineEdit>(page, SplitPage::kOutputField)
            ->setText(QString::fromStdString(output));
        ASSERT_TRUE(busy.runJob(page, SplitPage::kActionButton));
        expectFiles(output, {{"r\xc3\xa9sum\xc3\xa9_0001.pdf", {1}},
                             {"r\xc3\xa9sum\xc3\xa9_0002.pdf", {2}}});
    }
    // A new dialog after the first is gone shows the output folder saved by the run, and the
    // add-file entry holds the source.
    MainDialog dialog;
    EXPECT_EQ(findControl<QLineEdit>(dialog.tabs()->page(0), SplitPage::kOutputField)
                  ->text()
                  .toStdString(),
              output);
    EXPECT_EQ(readAddFile(makeSettingsFilePath()), source);
}

TEST(SplitJob, AStopLeavesCompleteFiles) {
    struct Case {
        const char* name;
        int radio;
        const char* range;
    };
    const Case cases[] = {
        {"single pages", SplitPage::kSingleRadio, "1"},
        {"every 10", SplitPage::kEveryRadio, "1"},
        {"extract", SplitPage::kExtractRadio, "1-60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        SplitJob job(home, 60);
        job.mode(c.radio, "10", c.range);
        // With 60 pages, runAndStop stops the job partway through.
        ASSERT_TRUE(job.runAndStop());
        const std::vector<std::string> names = filesIn(job.output);
        std::vector<int> pages;
        // Every file left behind must be complete and valid, and together they hold a leading run
        // of pages.
        for (const std::string& name : names) {
            EXPECT_EQ(qpdfCheck(job.output + name), 0) << name;
            const std::vector<int> filePages = pageList(job.output + name);
            pages.insert(pages.end(), filePages.begin(), filePages.end());
        }
        // The pages written are the first ones of the full run, fewer than all.
        EXPECT_EQ(pages, pagesFromTo(1, static_cast<int>(pages.size())));
        EXPECT_LT(pages.size(), 60u);
        // Extract still writes its single file, holding only the pages done before the stop.
        if (c.radio == SplitPage::kExtractRadio) {
            EXPECT_EQ(names, std::vector<std::string>{"report_extract.pdf"});
        }
        // The next press starts a whole new job.
        ASSERT_TRUE(job.run());
        // The first file of the new run is full: pages 1 to 10 for every 10, page 1 for single
        // pages, and all 60 pages for extract.
        EXPECT_EQ(pageList(job.output + (c.radio == SplitPage::kExtractRadio ? "report_extract.pdf"
                                                                             : "report_0001.pdf")),
                  c.radio == SplitPage::kEveryRadio    ? pagesFromTo(1, 10)
                  : c.radio == SplitPage::kSingleRadio ? std::vector<int>{1}
                                                       : pagesFromTo(1, 60));
    }
}

}  // namespace
