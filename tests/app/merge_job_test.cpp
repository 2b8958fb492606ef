/*
 * Tests the merge page of the main dialog from end to end: adding files, per-row page lists,
 * running the merge, the order of pages in the written PDF, each row's result and tooltip,
 * progress values, output naming, failed or stopped runs, moving and removing rows, and settings
 * kept across a restart. MergeJob shows the dialog on its merge tab, picks the output through the
 * Browse button's file dialog and records every value of the progress bar. ModalWatch handlers
 * answer the modal dialogs that a click or an add opens while they live. StoppingMergePage runs
 * the job directly, without the dialog, so a stop can be requested at a chosen progress value.
 * Each test builds its own TempHome and writes its files under it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "app/main_dialog.h"
#include "app/merge_page.h"
#include "app/output_checks.h"
#include "app/page_tabs.h"
#include "app/password_dialog.h"
#include "app/settings_keys.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "tests/app/job_test_support.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/file_size_limit.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using job_tests::pageList;
using job_tests::pagesFromTo;
using job_tests::qpdfCheck;

// The three texts of every row of the list.
std::vector<std::vector<std::string>> rows(QTreeWidget* list) {
    // Columns 0, 1 and 2 are read in that order, and the tests compare them as path, page count
    // and result, for example {a, "3", "Ready"}.
    std::vector<std::vector<std::string>> texts;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        texts.push_back({item->text(0).toStdString(), item->text(1).toStdString(),
                         item->text(2).toStdString()});
    }
    return texts;
}

// A main dialog showing its merge page.
class MergeJob {
public:
    // Members are built in declaration order: dialog_, busy_, output, page, list, progress and
    // then home_. The body then shows the dialog, switches to tab 1, creates out/ so that the
    // chosen output's folder exists, and picks the output.
    explicit MergeJob(const TempHome& home) : output(home.file("out/merged.pdf")), home_(home) {
        dialog_.show();
        dialog_.tabs()->setCurrentIndex(1);
        // The static_cast assumes that tab 1 holds a MergePage; nothing checks this at run time.
        page = static_cast<MergePage*>(dialog_.tabs()->page(1));
        list = findControl<QTreeWidget>(page, MergePage::kFileList);
        fs::create_directories(home.file("out"));
        setOutput(output);
        // Each change of the bar's value is appended, so for a three-row run the tests expect
        // progress to be {33, 66, 100}.
        QObject::connect(findControl<QProgressBar>(page, MergePage::kProgressBar),
                         &QProgressBar::valueChanged,
                         [this](int value) { progress.push_back(value); });
    }

    // A source of pageCount pages under docs/.
    std::string source(const std::string& name, int pageCount) {
        // The name may contain subfolders, as the deep-folder test passes one, so the path is
        // built under docs/ before the PDF is written.
        const std::string path = home_.file("docs/" + name);
        job_tests::writeSourcePdf(path, pageCount);
        return path;
    }

    void add(const std::vector<std::string>& paths) {
        QStringList files;
        for (const std::string& path : paths) files.push_back(QString::fromStdString(path));
        // All paths go through a single addFiles call, so any password prompt appears, and must be
        // answered, during this call.
        page->addFiles(files, true);
    }

    // docs/locked.pdf: plain under a user and an owner password.
    std::string locked(const std::string& plain) {
        // The path is fixed, so each call replaces docs/locked.pdf. The tests open it with the
        // user password when it is stored and with the owner password when it is typed.
        const std::string path = home_.file("docs/locked.pdf");
        job_tests::encryptPdf(plain, path, "user-secret", "owner-secret");
        return path;
    }

    // Adds the files, cancelling every password prompt.
    void addWithoutPasswords(const std::vector<std::string>& paths) {
        // The watch lasts until add returns and rejects only password prompts; any other modal is
        // left alone.
        ModalWatch cancel([](QWidget* modal) {
            if (auto* prompt = modalAs<PasswordDialog>(modal)) prompt->reject();
        });
        add(paths);
    }

    // Picks the output file as the output picker does.
    void setOutput(const std::string& path) {
        // The handler ignores modals other than the file dialog, selects path in it and accepts
        // it.
        ModalWatch watch([&path](QWidget* modal) {
            auto* dialog = modalAs<QFileDialog>(modal);
            if (!dialog) return;
            dialog->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
        });
        // The click opens the file dialog as a modal, and the watch answers it before click
        // returns.
        findControl<QPushButton>(page, MergePage::kOutputBrowse)->click();
        // The field shows the path with a PDF extension added; for example, out/kept is shown as
        // out/kept.pdf.
        EXPECT_EQ(findControl<QLineEdit>(page, MergePage::kOutputField)->text().toStdString(),
                  withPdfExtension(path));
    }

    // The selection is replaced, not extended. The page's per-row controls follow the selection,
    // as the tests check after each call.
    void select(std::initializer_list<int> selected) {
        list->clearSelection();
        for (int row : selected) list->topLevelItem(row)->setSelected(true);
    }

    // Casting to QAbstractButton lets one helper click push buttons, radio buttons and the check
    // box alike.
    void click(int id) { findControl<QAbstractButton>(page, id)->click(); }
    QWidget* widget(int id) { return findControl<QWidget>(page, id); }
    QLineEdit* rangeEdit() { return findControl<QLineEdit>(page, MergePage::kRangeEdit); }
    // Types a page list into the file options, as the user does.
    void typeRange(const char* text) {
        // Typing key by key, unlike setText, emits textEdited, so the page reacts as it does to a
        // user.
        rangeEdit()->clear();
        QTest::keyClicks(rangeEdit(), text);
    }

    // Both calls go through the BusyRecorder bound to the dialog, and every test asserts that they
    // return true before it checks any results.
    bool run() { return busy_.runJob(page, MergePage::kActionButton); }
    bool runAndStop() { return busy_.runAndStop(page, MergePage::kActionButton); }

private:
    MainDialog dialog_;
    // busy_ is declared after dialog_, so it is built from a complete dialog and destroyed before
    // the dialog is.
    job_tests::BusyRecorder busy_{dialog_};

public:
    // Tests may assign this member, and then they pass it to setOutput themselves.
    std::string output;
    MergePage* page = nullptr;
    QTreeWidget* list = nullptr;
    std::vector<int> progress;

private:
    // This is a reference, so the TempHome must outlive the MergeJob; each test declares home
    // first.
    const TempHome& home_;
};

// a has 3 pages and b has 10, and a is listed twice, so the list holds three rows.
TEST(MergeJob, JoinsTheChosenPagesInListOrder) {
    TempHome home;
    MergeJob job(home);
    const std::string a = job.source("a.pdf", 3);
    const std::string b = job.source("b.pdf", 10);
    job.add({a, b, a});
    EXPECT_EQ(rows(job.list), (std::vector<std::vector<std::string>>{
                                  {a, "3", "Ready"}, {b, "10", "Ready"}, {a, "3", "Ready"}}));
    EXPECT_TRUE(job.widget(MergePage::kActionButton)->isEnabled());
    // After the add, the settings file holds a under kAddFile.
    EXPECT_EQ(readSetting(makeSettingsFilePath(), kMainSection, kAddFile), a);

    // b takes "5,1-3" through the file options of its row.
    job.select({1});
    // Selecting row 1 enables the page choice for b alone.
    ASSERT_TRUE(job.widget(MergePage::kSpecifyPagesRadio)->isEnabled());
    job.click(MergePage::kSpecifyPagesRadio);
    EXPECT_TRUE(job.rangeEdit()->isEnabled());
    job.typeRange("5,1-3");
    ASSERT_TRUE(job.run());

    EXPECT_EQ(qpdfCheck(job.output), 0);
    // a gives 1,2,3; b's "5,1-3" gives 5,1,2,3 in the typed order; a again gives 1,2,3.
    EXPECT_EQ(pageList(job.output), (std::vector<int>{1, 2, 3, 5, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(rows(job.list), (std::vector<std::vector<std::string>>{
                                  {a, "3", "Succeed"}, {b, "10", "Succeed"}, {a, "3", "Succeed"}}));
    // One value is recorded per finished row of the three.
    EXPECT_EQ(job.progress, (std::vector<int>{33, 66, 100}));
    // b's entry keeps the typed text and the flag after the run.
    EXPECT_EQ(job.page->entries()[1].rangeText, "5,1-3");
    EXPECT_TRUE(job.page->entries()[1].specifyPages);
}

TEST(MergeJob, ResultsOfEachFile) {
    TempHome home;
    MergeJob job(home);
    const std::string a = job.source("a.pdf", 2);
    const std::string gone = job.source("gone.pdf", 4);
    const std::string b = job.source("b.pdf", 10);
    job.add({a, gone, b});
    // gone is listed with 4 pages while it still exists, and is then deleted, so it fails only
    // when the run opens it.
    fs::remove(gone);
    job.select({2});
    job.click(MergePage::kSpecifyPagesRadio);
    // A descending range gives no page, so b fails while a still reaches the output.
    job.typeRange("3-1");
    ASSERT_TRUE(job.run());
    EXPECT_EQ(rows(job.list),
              (std::vector<std::vector<std::string>>{
                  {a, "2", "Succeed"}, {gone, "4", "Failed"}, {b, "10", "Failed"}}));
    EXPECT_EQ(job.list->topLevelItem(1)->toolTip(MergePage::kResultColumn).toStdString(),
              "'" + gone + "' cannot be opened.");
    // The tooltip quotes b's page list as it was typed.
    EXPECT_EQ(job.list->topLevelItem(2)->toolTip(MergePage::kResultColumn),
              "The page list '3-1' gives no page.");
    EXPECT_EQ(qpdfCheck(job.output), 0);
    EXPECT_EQ(pageList(job.output), (std::vector<int>{1, 2}));
    // The next run starts from the results files had when they were added.
    job.select({2});
    job.click(MergePage::kAllPagesRadio);
    ASSERT_TRUE(job.run());
    // Switching b to all pages lets it succeed, and its earlier reason is cleared rather than
    // carried over.
    EXPECT_EQ(rows(job.list)[2][2], "Succeed");
    EXPECT_EQ(job.list->topLevelItem(2)->toolTip(MergePage::kResultColumn), "");
}

TEST(MergeJob, ARunThatMergesNoPageLeavesTheOutputAsItWas) {
    TempHome home;
    MergeJob job(home);
    // The output already exists, and the run must not touch it.
    home.write("out/merged.pdf", "the user's earlier file");
    const std::string a = job.source("a.pdf", 3);
    job.add({a});
    job.click(MergePage::kSpecifyPagesRadio);
    job.typeRange("3-1");
    // MessageLog collects the message texts shown during the run, and only one is expected.
    MessageLog messages;
    ASSERT_TRUE(job.run());
    EXPECT_EQ(messages.texts, std::vector<std::string>{"No page could be merged; '" + job.output +
                                                       "' was not written."});
    EXPECT_EQ(rows(job.list)[0][2], "Failed");
    // With no page to merge, the earlier content must stay byte for byte.
    EXPECT_EQ(home.read("out/merged.pdf"), "the user's earlier file");
    // Nothing of the discarded output is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.file("out")), fs::directory_iterator()), 1);
}

TEST(MergeJob, FilesThatAreNotPdfsAreLeftOut) {
    TempHome home;
    MergeJob job(home);
    home.write("docs/notes.pdf", "not a pdf at all");
    const std::string a = job.source("a.pdf", 1);
    // notes.pdf has a PDF name but no PDF content, and missing.pdf does not exist. Neither gets a
    // row, and no message is checked.
    job.add({home.file("docs/notes.pdf"), home.file("docs/missing.pdf"), a});
    EXPECT_EQ(rows(job.list), (std::vector<std::vector<std::string>>{{a, "1", "Ready"}}));
}

TEST(MergeJob, AnEncryptedFileOpensWithTheStoredPasswordWithoutAPrompt) {
    TempHome home;
    MergeJob job(home);
    const std::string plain = job.source("plain.pdf", 4);
    const std::string locked = job.locked(plain);
    // The stored password is written before the add, so the page can open the file without asking.
    writeStoredPassword(makeSettingsFilePath(), "user-secret");
    bool prompted = false;
    // Any modal at all counts as a prompt, and it is closed so the add cannot wait on it.
    ModalWatch watch([&](QWidget* modal) {
        prompted = true;
        modal->close();
    });
    job.add({locked});
    EXPECT_FALSE(prompted);
    EXPECT_EQ(rows(job.list), (std::vector<std::vector<std::string>>{{locked, "4", "Ready"}}));
    EXPECT_EQ(job.page->entries()[0].password, "user-secret");
    // The entry keeps its password even when the stored one changes.
    writeStoredPassword(makeSettingsFilePath(), "something else");
    // The stored password changed before this run, so success shows that the entry's own copy was
    // used.
    ASSERT_TRUE(job.run());
    EXPECT_EQ(rows(job.list)[0][2], "Succeed");
    EXPECT_EQ(qpdfCheck(job.output), 0);
    EXPECT_EQ(pageList(job.output), pagesFromTo(1, 4));
}

TEST(MergeJob, APasswordCanBeGivenLaterThroughThePasswordButton) {
    TempHome home;
    MergeJob job(home);
    const std::string plain = job.source("plain.pdf", 2);
    const std::string locked = job.locked(plain);
    // The prompt is rejected, so the locked row shows "*" pages and "Encrypted", while plain is
    // ready as usual.
    job.addWithoutPasswords({locked, plain});
    EXPECT_EQ(rows(job.list), (std::vector<std::vector<std::string>>{{locked, "*", "Encrypted"},
                                                                     {plain, "2", "Ready"}}));
    job.select({1});
    // The password button is enabled only while the encrypted row is selected.
    EXPECT_FALSE(job.widget(MergePage::kPasswordButton)->isEnabled());
    job.select({0});
    ASSERT_TRUE(job.widget(MergePage::kPasswordButton)->isEnabled());

    // A wrong password changes nothing.
    for (const char* typed : {"wrong", "owner-secret"}) {
        // Each pass answers the prompt with one typed text: first "wrong", then "owner-secret".
        ModalWatch answer([typed](QWidget* modal) {
            auto* prompt = modalAs<PasswordDialog>(modal);
            if (!prompt) return;
            findControl<QLineEdit>(prompt, PasswordDialog::kPasswordEdit)->setText(typed);
            prompt->accept();
        });
        job.click(MergePage::kPasswordButton);
        // Only the wrong password is checked inside the loop; the owner password's effects are
        // checked after it.
        if (std::string(typed) == "wrong") {
            EXPECT_EQ(rows(job.list)[0], (std::vector<std::string>{locked, "*", "Encrypted"}));
            EXPECT_TRUE(job.widget(MergePage::kPasswordButton)->isEnabled());
            // A password that did not open the file is not kept.
            EXPECT_EQ(readStoredPassword(makeSettingsFilePath()), "");
        }
    }
    // The owner password opened the file, so it is now the stored one.
    EXPECT_EQ(readStoredPassword(makeSettingsFilePath()), "owner-secret");
    EXPECT_EQ(rows(job.list)[0], (std::vector<std::string>{locked, "2", "Ready"}));
    EXPECT_FALSE(job.widget(MergePage::kPasswordButton)->isEnabled());
    ASSERT_TRUE(job.run());
    EXPECT_EQ(pageList(job.output), (std::vector<int>{1, 2, 1, 2}));
}

TEST(MergeJob, AnEncryptedEntryWithoutAPasswordFails) {
    TempHome home;
    MergeJob job(home);
    const std::string plain = job.source("plain.pdf", 2);
    const std::string locked = job.locked(plain);
    // plain comes first and locked second, and locked has no password.
    job.addWithoutPasswords({plain, locked});
    ASSERT_TRUE(job.run());
    EXPECT_EQ(rows(job.list)[1][2], "Failed");
    EXPECT_EQ(job.list->topLevelItem(1)->toolTip(MergePage::kResultColumn).toStdString(),
              "'" + locked + "' cannot be opened without its password.");
    // Only plain's two pages are written; the locked row adds none.
    EXPECT_EQ(pageList(job.output), (std::vector<int>{1, 2}));
}

TEST(MergeJob, WithoutOverwriteTheFirstFreeNameIsWritten) {
    TempHome home;
    MergeJob job(home);
    job.output = home.file("out/out.pdf");
    job.setOutput(job.output);
    home.write("out/out.pdf", "first");
    home.write("out/out(1).pdf", "second");
    // Overwrite starts checked, so this click turns it off, and the run must look for a free name.
    job.click(MergePage::kOverwriteCheck);
    job.add({job.source("a.pdf", 2)});
    ASSERT_TRUE(job.run());
    EXPECT_EQ(home.read("out/out.pdf"), "first");
    EXPECT_EQ(home.read("out/out(1).pdf"), "second");
    // out.pdf and out(1).pdf are taken, so the first free name is out(2).pdf.
    EXPECT_EQ(pageList(home.file("out/out(2).pdf")), pagesFromTo(1, 2));
    // The field now shows the name that was actually written.
    EXPECT_EQ(findControl<QLineEdit>(job.page, MergePage::kOutputField)->text().toStdString(),
              home.file("out/out(2).pdf"));

    // With overwrite on, the chosen name is written again.
    job.click(MergePage::kOverwriteCheck);
    // The field still shows out(2).pdf, yet this run writes out/out.pdf.
    ASSERT_TRUE(job.run());
    EXPECT_EQ(pageList(home.file("out/out.pdf")), pagesFromTo(1, 2));
    EXPECT_FALSE(fs::exists(home.file("out/out(3).pdf")));
}

// The result column of every row, and the reason shown over it.
std::vector<std::pair<std::string, std::string>> results(QTreeWidget* list) {
    // Each pair holds a row's result text and the tooltip over it.
    std::vector<std::pair<std::string, std::string>> texts;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        texts.emplace_back(item->text(MergePage::kResultColumn).toStdString(),
                           item->toolTip(MergePage::kResultColumn).toStdString());
    }
    return texts;
}

TEST(MergeJob, AnOutputThatCannotBeCreatedFailsEveryRow) {
    struct Case {
        const char* name;
        bool folderOfThatName;  // else a folder that takes no new file
    };
    // Both cases first run a normal merge, so that the failed run must replace every earlier
    // result.
    const Case cases[] = {
        {"the output is a folder", true},
        // /sys takes no file even from the superuser, as a read-only folder
        // takes none from its other users.
        {"a folder that takes no new file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        MergeJob job(home);
        const std::string plain = job.source("plain.pdf", 2);
        const std::string locked = job.locked(plain);
        job.addWithoutPasswords({plain, locked});
        // The first run succeeds for plain and fails for locked, which has no password.
        ASSERT_TRUE(job.run());
        ASSERT_EQ(rows(job.list), (std::vector<std::vector<std::string>>{{plain, "2", "Succeed"},
                                                                         {locked, "*", "Failed"}}));

        // In the first case the output path becomes a folder; in the second the picker points into
        // /sys.
        if (c.folderOfThatName) {
            fs::remove(job.output);
            fs::create_directories(job.output);
        } else {
            job.setOutput("/sys/merged.pdf");
        }
        MessageLog messages;
        ASSERT_TRUE(job.run());
        // Every row gets the same reason, including plain, which succeeded before, and locked,
        // whose earlier reason is replaced.
        EXPECT_EQ(messages.texts, std::vector<std::string>{"Can't create target File."});
        // Nothing of the run before is shown, and no row says its pages
        // were merged.
        EXPECT_EQ(results(job.list), (std::vector<std::pair<std::string, std::string>>{
                                         {"Failed", "Can't create target File."},
                                         {"Failed", "Can't create target File."}}));
        // In the folder case the folder is left in place.
        EXPECT_EQ(fs::is_directory(job.output), c.folderOfThatName);
        EXPECT_FALSE(fs::exists("/sys/merged.pdf"));
    }
}

// The file system fills up while the output is written: its rows, the one
// added since the run before among them, say that their pages reached no
// file, and the file that run wrote stays.
TEST(MergeJob, AnOutputThatCannotBeWrittenFailsTheRowsOfTheRun) {
    // The first run writes three pages, and its file becomes the content that must survive the
    // failed run.
    TempHome home;
    MergeJob job(home);
    const std::string a = job.source("a.pdf", 3);
    job.add({a});
    ASSERT_TRUE(job.run());
    const std::string earlier = home.read("out/merged.pdf");
    ASSERT_EQ(pageList(job.output), pagesFromTo(1, 3));

    const std::string gone = job.source("gone.pdf", 2);
    const std::string b = job.source("b.pdf", 4);
    job.add({gone, b});
    // gone is listed but deleted before the run, so its row fails for its own reason and not for
    // the write.
    fs::remove(gone);
    MessageLog messages;
    {
        // The limit is a quarter of the earlier three-page output and applies only inside this
        // block, so writing the seven-page output hits it.
        testing_support::FileSizeLimit full(earlier.size() / 4);
        ASSERT_TRUE(job.run());
    }
    const std::string notWritten = "Can't write the output file '" + job.output + "'.";
    EXPECT_EQ(messages.texts, std::vector<std::string>{notWritten});
    // The rows for a and b both carry the write failure; gone keeps its open failure.
    EXPECT_EQ(results(job.list), (std::vector<std::pair<std::string, std::string>>{
                                     {"Failed", notWritten},
                                     {"Failed", "'" + gone + "' cannot be opened."},
                                     {"Failed", notWritten}}));
    // The failed write leaves the earlier file unchanged.
    EXPECT_EQ(home.read("out/merged.pdf"), earlier);
    // Only merged.pdf remains in out/, so no partial file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.file("out")), fs::directory_iterator()), 1);
}

// A merge page whose job the test runs on its own thread, with a stop
// requested when the job reports the progress stopAt: the start of a file.
class StoppingMergePage : public MergePage {
public:
    // The page reads the same settings file that the tests write to.
    StoppingMergePage() : MergePage(makeSettingsFilePath()) {}
    using JobPage::StopRequested;
    using MergePage::runJob;
    using MergePage::updateMembersFromControls;

    // At -1, no progress value seen here matches, so only a flag set beforehand stops the job.
    int stopAt = -1;

protected:
    // The override runs on every progress report the job makes.
    void reportProgress(int percent) override {
        // The flag is set before the value is passed on to MergePage.
        if (percent == stopAt) StopRequested = true;
        MergePage::reportProgress(percent);
    }
};

// a has 3 pages and b has 2; the output already holds earlier content that a stop before any page
// must keep.
TEST(MergeJob, AStopWritesThePagesAddedBeforeIt) {
    struct Case {
        const char* name;
        int stopAt;                // progress; -1: before the job
        std::vector<int> written;  // empty: the earlier file stays
        std::vector<std::string> results;
    };
    // Two files: the first is opened at 50 %, the second at 100 %.
    const Case cases[] = {
        {"before the job", -1, {}, {"Ready", "Ready"}},
        {"when the first file is open", 50, {}, {"Ready", "Ready"}},
        {"after the pages of the first file", 100, {1, 2, 3}, {"Succeed", "Ready"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // These two settings are written before the page is built; the final check for two end
        // markers relies on the pass they enable.
        writeProfileString(makeSettingsFilePath(), "Setm", "w_tuse", "1");
        writeProfileString(makeSettingsFilePath(), "Setm", "w_text", "Stamp");
        const std::string a = home.file("docs/a.pdf");
        const std::string b = home.file("docs/b.pdf");
        job_tests::writeSourcePdf(a, 3);
        job_tests::writeSourcePdf(b, 2);
        const std::string output = home.file("out/merged.pdf");
        home.write("out/merged.pdf", "the user's earlier file");
        StoppingMergePage page;
        // The files go in directly, without the dialog, and false is passed where MergeJob::add
        // passes true.
        page.addFiles({QString::fromStdString(a), QString::fromStdString(b)}, false);
        // The control state is copied into the page's members, because runJob is called here
        // without the action button.
        page.updateMembersFromControls();
        page.stopAt = c.stopAt;
        // For the -1 case the stop is already requested before the job starts.
        page.StopRequested = c.stopAt < 0;
        MessageLog messages;
        // runJob is called directly, so the job finishes before the next line runs.
        page.runJob(output);
        // Pending events are processed before the list's result column is read.
        QCoreApplication::processEvents();

        QTreeWidget* list = findControl<QTreeWidget>(&page, MergePage::kFileList);
        std::vector<std::string> shown;
        for (const auto& [result, reason] : results(list)) shown.push_back(result);
        EXPECT_EQ(shown, c.results);
        // In the first two cases nothing is written; rows that never finished stay "Ready" rather
        // than "Failed".
        if (c.written.empty()) {
            EXPECT_EQ(messages.texts,
                      std::vector<std::string>{"The merge was stopped before its first page; '" +
                                               output + "' was not written."});
            EXPECT_EQ(home.read("out/merged.pdf"), "the user's earlier file");
            continue;
        }
        EXPECT_EQ(messages.texts, std::vector<std::string>{});
        EXPECT_EQ(qpdfCheck(output), 0);
        EXPECT_EQ(pageList(output), c.written);
        // The watermark pass appended its update.
        const std::string bytes = home.read("out/merged.pdf");
        // If the first and last "%%EOF" are found at different offsets, the file holds at least
        // two end markers, one of them from the appended update.
        EXPECT_NE(bytes.find("%%EOF"), bytes.rfind("%%EOF"));
    }
}

TEST(MergeJob, AStopLeavesACompleteOutputWithThePagesSoFar) {
    TempHome home;
    MergeJob job(home);
    const std::string a = job.source("a.pdf", 40);
    // Three rows of 40 pages each give at most 120 pages.
    job.add({a, a, a});
    MessageLog messages;
    // When the stop lands is not fixed, so the checks below accept any point in the run.
    ASSERT_TRUE(job.runAndStop());
    // A stop before the first page leaves no file of no pages.
    if (!fs::exists(job.output)) {
        // No file exists only when the stop came before the first page, and then just the message
        // is checked.
        EXPECT_EQ(messages.texts,
                  std::vector<std::string>{"The merge was stopped before its first page; '" +
                                           job.output + "' was not written."});
        return;
    }
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
    EXPECT_EQ(qpdfCheck(job.output), 0);
    const std::vector<int> pages = pageList(job.output);
    EXPECT_LT(pages.size(), 120u);
    // Rows before the one in hand are done, the rows after it keep "Ready".
    const auto texts = rows(job.list);
    // done counts the leading "Succeed" rows.
    std::size_t done = 0;
    while (done < texts.size() && texts[done][2] == "Succeed") ++done;
    for (std::size_t row = done; row < texts.size(); ++row)
        EXPECT_EQ(texts[row][2], "Ready") << row;
    // The row in hand counts once at least one of its pages was added.
    ASSERT_GT(done, 0u);
    // With done at 2, for example, the output must hold 41 to 80 pages: all of row 1 and at least
    // one page of row 2.
    EXPECT_GT(pages.size(), (done - 1) * 40);
    EXPECT_LE(pages.size(), done * 40);
    std::vector<int> expected;
    // The expected list runs 1 to 40 and then starts again, so the pages came in order and with no
    // gap.
    for (std::size_t i = 0; i < pages.size(); ++i) expected.push_back(static_cast<int>(i % 40) + 1);
    EXPECT_EQ(pages, expected);
}

// out.pdf, out(1).pdf and out(3).pdf exist, while new.PDF and out(2).pdf do not.
TEST(MergeJob, FreeNames) {
    TempHome home;
    home.write("x/out.pdf", "");
    home.write("x/out(1).pdf", "");
    home.write("x/out(3).pdf", "");
    home.write("x.d/plain", "");
    // Numbers are tried upward from 1, so out(2) is picked even though out(3) exists.
    EXPECT_EQ(MergePage::pickFreeOutputName(home.file("x/out.pdf")), home.file("x/out(2).pdf"));
    // A free name still gets (1), and the suffix goes before the extension, which keeps its case.
    EXPECT_EQ(MergePage::pickFreeOutputName(home.file("x/new.PDF")), home.file("x/new(1).PDF"));
    // The dot in the folder name x.d is not taken for an extension, so the suffix is appended to
    // plain.
    EXPECT_EQ(MergePage::pickFreeOutputName(home.file("x.d/plain")), home.file("x.d/plain(1)"));
}

TEST(MergeJob, AnOutputThatIsOneOfTheFilesIsRefused) {
    struct Case {
        const char* name;
        const char* output;  // under docs/
        bool overwrite;
        const char* refused;  // the file named; null: the merge runs
        const char* written;  // under docs/, when it runs
    };
    // Each case names the output under docs/ and, when the merge is refused, the listed file that
    // the warning names.
    const Case cases[] = {
        {"the same path", "b.pdf", true, "b.pdf", nullptr},
        {"through a folder link", "here/b.pdf", true, "b.pdf", nullptr},
        {"through a link", "link.pdf", true, "a.pdf", nullptr},
        {"without overwrite a free name is taken", "b.pdf", false, nullptr, "b(1).pdf"},
        {"a file not in the list", "c.pdf", true, nullptr, "c.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        MergeJob job(home);
        const std::string a = job.source("a.pdf", 2);
        const std::string b = job.source("b.pdf", 3);
        // docs/here links back to docs, so docs/here/b.pdf reaches b; docs/link.pdf links to a.
        fs::create_directory_symlink(home.file("docs"), home.file("docs/here"));
        fs::create_symlink(a, home.file("docs/link.pdf"));
        home.write("docs/c.pdf", "not in the list");
        job.add({a, b});
        job.setOutput(home.file(std::string("docs/") + c.output));
        if (!c.overwrite) job.click(MergePage::kOverwriteCheck);
        // For cases that are refused, the named file is read; otherwise b.pdf is read. Either way
        // it must be unchanged afterwards.
        const std::string before =
            home.read(std::string("docs/") + (c.refused ? c.refused : "b.pdf"));

        QString message;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The handler records the first message box's text and icon, then accepts it.
        ModalWatch watch([&](QWidget* modal) {
            auto* box = modalAs<QMessageBox>(modal);
            if (!box) return;
            message = shownText(box->text());
            icon = box->icon();
            box->accept();
        });
        ASSERT_TRUE(job.run());
        // A refusal warns, names the resolved listed file (a for the link case), writes nothing
        // and leaves the rows "Ready".
        if (c.refused) {
            const std::string file = home.file(std::string("docs/") + c.refused);
            EXPECT_EQ(message.toStdString(), "The output file is '" + file +
                                                 "', one of the files to merge. Please choose "
                                                 "another output file.");
            EXPECT_EQ(icon, QMessageBox::Warning);
            EXPECT_EQ(home.read(std::string("docs/") + c.refused), before);
            // Row 0 still shows "Ready", so no merge ran.
            EXPECT_EQ(rows(job.list)[0][2], "Ready");
            continue;
        }
        EXPECT_EQ(message, "");
        // In the cases that run, b.pdf stays as it was.
        EXPECT_EQ(home.read("docs/b.pdf"), before);
        // a's two pages come first, then b's three.
        EXPECT_EQ(pageList(home.file(std::string("docs/") + c.written)),
                  (std::vector<int>{1, 2, 1, 2, 3}));
    }
}

TEST(MergeJob, UpAndDownMoveTheSelectedRowsWithTheirEntries) {
    TempHome home;
    MergeJob job(home);
    const std::string a = job.source("a.pdf", 1);
    const std::string b = job.source("b.pdf", 2);
    const std::string c = job.source("c.pdf", 3);
    job.add({a, b, c});
    // Each letter is the character just before ".pdf", taken from every entry and then from every
    // row, so "abcabc" means entries and rows agree on a, b, c.
    auto order = [&job] {
        std::string names;
        for (const MergeEntry& entry : job.page->entries())
            names += entry.path.substr(entry.path.size() - 5, 1);
        for (const auto& row : rows(job.list)) names += row[0].substr(row[0].size() - 5, 1);
        return names;
    };
    // This collects the indexes of the selected rows, top to bottom.
    auto selected = [&job] {
        std::vector<int> rows;
        for (int row = 0; row < job.list->topLevelItemCount(); ++row) {
            if (job.list->topLevelItem(row)->isSelected()) rows.push_back(row);
        }
        return rows;
    };
    struct Case {
        std::vector<int> select;
        int button;
        std::string order;  // entries, then rows
        std::vector<int> selectedAfter;
    };
    // Cases run in sequence, each starting from the order the one before left. Up on the top row
    // or down on the bottom row changes nothing, and neither does a selection that includes the
    // edge row on the side it would move toward. {0,1} down on b,a,c gives c,b,a, and {1,2} up on
    // that gives b,a,c. The selection follows the moved rows.
    const Case cases[] = {
        {{0}, MergePage::kUpButton, "abcabc", {0}},
        {{2}, MergePage::kDownButton, "abcabc", {2}},
        {{0, 2}, MergePage::kDownButton, "abcabc", {0, 2}},
        {{1}, MergePage::kUpButton, "bacbac", {0}},
        {{0, 1}, MergePage::kDownButton, "cbacba", {1, 2}},
        {{1, 2}, MergePage::kUpButton, "bacbac", {0, 1}},
    };
    for (const Case& c : cases) {
        job.list->clearSelection();
        for (int row : c.select) job.list->topLevelItem(row)->setSelected(true);
        job.click(c.button);
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(selected(), c.selectedAfter);
    }
    // Order is now b, a, c. Moving a down alone makes it the current entry,
    // and the page-range text then goes to a.
    job.select({1});
    // Row 1 is a, so moving it down gives b, c, a.
    job.click(MergePage::kDownButton);
    ASSERT_EQ(order(), "bcabca");
    ASSERT_TRUE(job.widget(MergePage::kSpecifyPagesRadio)->isEnabled());
    job.click(MergePage::kSpecifyPagesRadio);
    job.typeRange("1,1");
    // Selecting b stores the typed text in a's entry, which is now at index 2.
    job.select({0});
    EXPECT_EQ(job.page->entries()[2].path, a);
    EXPECT_EQ(job.page->entries()[2].rangeText, "1,1");
    EXPECT_TRUE(job.page->entries()[2].specifyPages);
    // b's entry keeps its untouched values, and the range edit is disabled for it.
    EXPECT_EQ(job.page->entries()[0].rangeText, "1");
    EXPECT_FALSE(job.page->entries()[0].specifyPages);
    EXPECT_FALSE(job.rangeEdit()->isEnabled());
}

TEST(MergeJob, RemoveTakesOutTheSelectedRows) {
    TempHome home;
    MergeJob job(home);
    const std::string a = job.source("a.pdf", 1);
    const std::string b = job.source("b.pdf", 2);
    const std::string c = job.source("c.pdf", 3);
    const std::string d = job.source("d.pdf", 4);
    job.add({a, b, c, d});
    // Rows 1 and 3 are b and d, so a and c remain.
    job.select({1, 3});
    job.click(MergePage::kRemoveButton);
    ASSERT_EQ(job.page->entries().size(), 2u);
    EXPECT_EQ(job.page->entries()[0].path, a);
    EXPECT_EQ(job.page->entries()[1].path, c);
    EXPECT_EQ(rows(job.list).size(), 2u);
    // The row above the first removed one is selected.
    EXPECT_TRUE(job.list->topLevelItem(0)->isSelected());
    EXPECT_FALSE(job.list->topLevelItem(1)->isSelected());
    EXPECT_TRUE(job.widget(MergePage::kActionButton)->isEnabled());

    // Removing every row empties the entries and disables the action button along with the buttons
    // that need a selection.
    job.select({0, 1});
    job.click(MergePage::kRemoveButton);
    EXPECT_TRUE(job.page->entries().empty());
    EXPECT_FALSE(job.widget(MergePage::kActionButton)->isEnabled());
    for (int id : {MergePage::kRemoveButton, MergePage::kUpButton, MergePage::kDownButton}) {
        EXPECT_FALSE(job.widget(id)->isEnabled()) << id;
    }
}

TEST(MergeJob, DroppedFilesAreAddedButNotFolders) {
    TempHome home;
    MergeJob job(home);
    const std::string a = job.source("a.pdf", 2);
    QMimeData data;
    // The drop carries a folder, a path that does not exist and one real PDF.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(home.file("docs"))),
                  QUrl::fromLocalFile(QString::fromStdString(home.file("docs/none.pdf"))),
                  QUrl::fromLocalFile(QString::fromStdString(a))});
    // The drag-enter event is accepted for this set of URLs before the drop is sent.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(job.page, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Only a gets a row; the folder and the missing file are skipped.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(job.page, &drop);
    EXPECT_EQ(rows(job.list), (std::vector<std::vector<std::string>>{{a, "2", "Ready"}}));
    EXPECT_TRUE(job.widget(MergePage::kActionButton)->isEnabled());
    // After the drop, the stored add location is home.path() followed by a slash.
    EXPECT_EQ(readAddFile(makeSettingsFilePath()), home.path() + "/");
}

// The File column of a row as it is drawn.
QImage fileCell(QTreeWidget* list, int row) {
    // The cell is grabbed as drawn in the viewport, so two rows can be compared as images.
    const QRect cell = list->visualRect(list->model()->index(row, MergePage::kFileColumn));
    return list->viewport()->grab(cell).toImage();
}

TEST(MergeJob, FilesOfOneDeepFolderCanBeToldApart) {
    TempHome home;
    MergeJob job(home);
    std::string folder = "docs/";
    // The same folder segment is repeated six times, so the two paths share a long prefix and
    // differ only in their file names.
    for (int i = 0; i < 6; ++i) folder += "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82\xd1\x8b 2024/";
    const std::string a = job.source(folder + "march.pdf", 1);
    const std::string b = job.source(folder + "april.pdf", 1);
    job.add({a, b});
    // The selection is cleared so that highlighting cannot make the two images differ.
    job.list->clearSelection();
    // The images differ only if the drawn text shows where the two paths differ.
    EXPECT_NE(fileCell(job.list, 0), fileCell(job.list, 1));
    // The tooltip holds the full path.
    EXPECT_EQ(job.list->topLevelItem(1)->toolTip(MergePage::kFileColumn).toStdString(), b);
}

TEST(MergeJob, TheChosenOutputAndOverwriteSurviveARestart) {
    TempHome home;
    {
        // This block destroys the first dialog before a second one is built from the same
        // settings.
        MergeJob job(home);
        job.setOutput(home.file("out/kept"));
        job.click(MergePage::kOverwriteCheck);
    }
    MainDialog dialog;
    QWidget* page = dialog.tabs()->page(1);
    EXPECT_EQ(findControl<QLineEdit>(page, MergePage::kOutputField)->text().toStdString(),
              home.file("out/kept.pdf"));
    // Overwrite starts checked, so the single click leaves it unchecked after the restart.
    EXPECT_FALSE(findControl<QCheckBox>(page, MergePage::kOverwriteCheck)->isChecked());
}

}  // namespace
