/*
 * Drives the main dialog's delete page end to end. Each test writes a source PDF in a temporary
 * home, fills the page's fields, runs the job through its action button and inspects the resulting
 * files with qpdf-based helpers. DeleteJob owns the dialog and records the progress bar's values,
 * while tests answer message boxes and password prompts through ModalWatch callbacks. The cases
 * cover which pages survive in each mode and which input is refused with which message. They also
 * cover replacing the source directly, through the output field or through a symbolic link, as
 * well as progress, unwritable outputs and encrypted sources.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>

#include "app/delete_page.h"
#include "app/main_dialog.h"
#include "app/page_tabs.h"
#include "app/password_dialog.h"
#include "tests/app/job_test_support.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/protected_files.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using job_tests::pageList;
using job_tests::pagesFromTo;
using job_tests::qpdfCheck;

// A main dialog with a source chosen on its delete page.
class DeleteJob {
public:
    DeleteJob(const TempHome& home, int sourcePages)
        : source(home.file("docs/book.pdf")), output(home.file("out/trimmed.pdf")) {
        job_tests::writeSourcePdf(source, sourcePages);
        dialog_.show();
        // The tests treat tab 2 as the delete page, whose controls are then found by DeletePage
        // ids.
        dialog_.tabs()->setCurrentIndex(2);
        page = dialog_.tabs()->page(2);
        job_tests::chooseSource(page, source);
        setText(DeletePage::kOutputField, output);
        QObject::connect(findControl<QProgressBar>(page, DeletePage::kProgressBar),
                         &QProgressBar::valueChanged, [this](int value) {
                             // Zero values are left out, so a bar set back to 0 does not show up
                             // among the recorded steps.
                             if (value != 0) progress.push_back(value);
                         });
    }

    void setText(int id, const std::string& text) {
        findControl<QLineEdit>(page, id)->setText(QString::fromStdString(text));
    }
    void mode(int radio) { findControl<QRadioButton>(page, radio)->click(); }
    void overwrite() { findControl<QCheckBox>(page, DeletePage::kOverwriteCheck)->click(); }

    bool run() { return busy_.runJob(page, DeletePage::kActionButton); }

private:
    MainDialog dialog_;
    // Declared after dialog_, so the dialog is already built when busy_ is made from it.
    job_tests::BusyRecorder busy_{dialog_};

public:
    std::string source;
    std::string output;
    QWidget* page = nullptr;
    std::vector<int> progress;
};

TEST(DeleteJob, KeepsThePagesNotDeleted) {
    struct Case {
        const char* name;
        int sourcePages;
        int radio;
        const char* page;
        const char* from;
        const char* to;
        const char* range;
        std::vector<int> kept;
    };
    // '5,1-3' on ten pages deletes 1, 2, 3 and 5, keeping 4 and 6 to 10; '-5' runs from the first
    // page and '9-' to the last. On a one-page source each of the three modes leaves that page in
    // place without refusing, even when asked for page 7.
    const Case cases[] = {
        {"from 3 to 5", 10, DeletePage::kFromToRadio, "1", "3", "5", "1", {1, 2, 6, 7, 8, 9, 10}},
        {"list 5,1-3", 10, DeletePage::kListRadio, "1", "1", "2", "5,1-3", {4, 6, 7, 8, 9, 10}},
        {"list -5", 10, DeletePage::kListRadio, "1", "1", "2", "-5", pagesFromTo(6, 10)},
        {"list 9-", 10, DeletePage::kListRadio, "1", "1", "2", "9-", pagesFromTo(1, 8)},
        {"one page", 10, DeletePage::kPageRadio, "4", "1", "2", "1", {1, 2, 3, 5, 6, 7, 8, 9, 10}},
        {"last page", 10, DeletePage::kPageRadio, "10", "1", "2", "1", pagesFromTo(1, 9)},
        {"1 page, one page", 1, DeletePage::kPageRadio, "7", "1", "2", "1", {1}},
        {"1 page, from-to", 1, DeletePage::kFromToRadio, "1", "1", "1", "1", {1}},
        {"1 page, list", 1, DeletePage::kListRadio, "1", "1", "2", "1", {1}},
    };
    // Each case gets a fresh home and job and fills every field, though only the chosen mode's
    // fields count. It checks that the output passes qpdf's check, keeps the listed pages in order
    // and leaves the source whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        DeleteJob job(home, c.sourcePages);
        job.mode(c.radio);
        job.setText(DeletePage::kPageEdit, c.page);
        job.setText(DeletePage::kFromEdit, c.from);
        job.setText(DeletePage::kToEdit, c.to);
        job.setText(DeletePage::kRangeEdit, c.range);
        ASSERT_TRUE(job.run());
        EXPECT_EQ(qpdfCheck(job.output), 0);
        EXPECT_EQ(pageList(job.output), c.kept);
        EXPECT_EQ(pageList(job.source), pagesFromTo(1, c.sourcePages));
        EXPECT_EQ(job_tests::documentTitle(job.output), "Source title");
    }
}

TEST(DeleteJob, RefusesAListThatRemovesEveryPageOrPagesNotTyped) {
    const char* const kKeepOne = "A document must keep at least one page.";
    const char* const kOutside = "Please enter page numbers from 1 to 10.";
    struct Case {
        int radio;
        const char* from;
        const char* to;
        const char* range;
        const char* message;
    };
    // Deleting 1 to 10 of ten pages would leave nothing; 99999, 0, '12-' and 9 to 15 reach outside
    // the document; a reversed range such as 5 to 2 and a bare '-' name no page.
    const Case cases[] = {
        {DeletePage::kFromToRadio, "1", "10", "1", kKeepOne},
        {DeletePage::kListRadio, "1", "2", "1-10", kKeepOne},
        {DeletePage::kListRadio, "1", "2", "99999", kOutside},
        {DeletePage::kListRadio, "1", "2", "0", kOutside},
        {DeletePage::kListRadio, "1", "2", "12-", kOutside},
        {DeletePage::kFromToRadio, "9", "15", "1", kOutside},
        {DeletePage::kFromToRadio, "5", "2", "1", "The page list '5-2' gives no page."},
        {DeletePage::kListRadio, "1", "2", "3-1", "The page list '3-1' gives no page."},
        {DeletePage::kListRadio, "1", "2", "-", "The page list '-' gives no page."},
    };
    // One job per target serves all cases, so each refusal must leave the page ready for the next,
    // its count still 10.
    for (bool overSource : {false, true}) {
        TempHome home;
        DeleteJob job(home, 10);
        if (overSource) job.overwrite();
        const std::string before = testing_support::read_file(job.source);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(overSource ? "over the source, " : "into a copy, ") + c.from +
                         " to " + c.to + ", list " + c.range);
            job.mode(c.radio);
            job.setText(DeletePage::kFromEdit, c.from);
            job.setText(DeletePage::kToEdit, c.to);
            job.setText(DeletePage::kRangeEdit, c.range);
            // Created per case, so exactly this run's messages are compared: one, with the
            // expected text.
            MessageLog messages;
            ASSERT_TRUE(job.run());
            EXPECT_EQ(messages.texts, std::vector<std::string>{c.message});
            EXPECT_FALSE(fs::exists(job.output));
            // Compared with the bytes read before any case, so a refused run over the source must
            // not touch it.
            EXPECT_TRUE(testing_support::read_file(job.source) == before);
            EXPECT_EQ(findControl<QLabel>(job.page, DeletePage::kPageCountLabel)->text(),
                      "PageCount: 10");
        }
    }
}

TEST(DeleteJob, AfterReplacingTheSourceThePageShowsItAnew) {
    for (bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite ? "overwrite ticked" : "the output names the source");
        TempHome home;
        DeleteJob job(home, 10);
        if (overwrite) {
            job.overwrite();
        } else {
            // A path through '..' still names the source, so the job must treat it as replacing
            // the source.
            job.setText(DeletePage::kOutputField, home.file("docs/../docs/book.pdf"));
        }
        job.mode(DeletePage::kPageRadio);
        job.setText(DeletePage::kPageEdit, "1");
        auto* label = findControl<QLabel>(job.page, DeletePage::kPageCountLabel);
        ASSERT_TRUE(job.run());
        // The page reopened the shortened source, so the next run works on its new page numbering.
        EXPECT_EQ(label->text(), "PageCount: 9");
        EXPECT_EQ(pageList(job.source), pagesFromTo(2, 10));
        // What the page now shows as page 1 goes next.
        ASSERT_TRUE(job.run());
        EXPECT_EQ(label->text(), "PageCount: 8");
        // The second run removes the new page 1, which held original page 2, leaving 3 to 10.
        EXPECT_EQ(pageList(job.source), pagesFromTo(3, 10));
        EXPECT_EQ(findControl<QLineEdit>(job.page, DeletePage::kSourceField)->text().toStdString(),
                  job.source);
    }
}

TEST(DeleteJob, ReportsProgressPerPage) {
    TempHome home;
    DeleteJob job(home, 8);
    job.mode(DeletePage::kPageRadio);
    job.setText(DeletePage::kPageEdit, "2");
    ASSERT_TRUE(job.run());
    // One step per source page, eight in all though only one is deleted, each the truncated
    // percentage: 3 * 100 / 8 = 37.5 gives 37.
    EXPECT_EQ(job.progress, (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100}));
}

TEST(DeleteJob, NumberFieldsOutsideTheirRangeAreRefusedWithAMessage) {
    const char* const kPageMessage = "Please enter a page number from 1 to 10.";
    const char* const kFromMessage =
        "Please enter the first page to delete (\"from\") as a number of 1 or more.";
    const char* const kToMessage =
        "Please enter the last page to delete (\"to\") as a number of 1 or more.";
    struct Case {
        int radio;
        const char* page;
        const char* from;
        const char* to;
        const char* message;                   // null: none
        std::optional<std::vector<int>> kept;  // nothing: no file written
    };
    // Only the mode's own fields are checked: the page radio ignores empty from and to, and the
    // from-to radio ignores an empty page. From is checked before to, so an empty from with to 3
    // reports from. 99999999999, beyond int, is refused like 0 or 11.
    const Case cases[] = {
        {DeletePage::kPageRadio, "", "1", "2", kPageMessage, std::nullopt},
        {DeletePage::kPageRadio, "0", "1", "2", kPageMessage, std::nullopt},
        {DeletePage::kPageRadio, "11", "1", "2", kPageMessage, std::nullopt},
        {DeletePage::kPageRadio, "99999999999", "1", "2", kPageMessage, std::nullopt},
        {DeletePage::kPageRadio, "1", "", "", nullptr, pagesFromTo(2, 10)},
        {DeletePage::kFromToRadio, "1", "", "", kFromMessage, std::nullopt},
        {DeletePage::kFromToRadio, "1", "0", "0", kFromMessage, std::nullopt},
        {DeletePage::kFromToRadio, "1", "", "3", kFromMessage, std::nullopt},
        {DeletePage::kFromToRadio, "1", "-2", "3", kFromMessage, std::nullopt},
        {DeletePage::kFromToRadio, "1", "2", "", kToMessage, std::nullopt},
        {DeletePage::kFromToRadio, "1", "2", "0", kToMessage, std::nullopt},
        {DeletePage::kFromToRadio, "", "1", "1", nullptr, pagesFromTo(2, 10)},
        {DeletePage::kFromToRadio, "", "10", "10", nullptr, pagesFromTo(1, 9)},
    };
    TempHome home;
    DeleteJob job(home, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " / " + c.from + " / " + c.to);
        // The same job serves every case, so an output left by an earlier case is removed before
        // this one checks for it.
        fs::remove(job.output);
        job.mode(c.radio);
        job.setText(DeletePage::kPageEdit, c.page);
        job.setText(DeletePage::kFromEdit, c.from);
        job.setText(DeletePage::kToEdit, c.to);
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Records what a message box shows and accepts it so the run can end.
        ModalWatch watch([&](QWidget* modal) {
            auto* box = modalAs<QMessageBox>(modal);
            if (!box) return;
            text = shownText(box->text());
            title = box->windowTitle();
            icon = box->icon();
            box->accept();
        });
        ASSERT_TRUE(job.run());
        // No case, refused or not, may change the source.
        EXPECT_EQ(pageList(job.source), pagesFromTo(1, 10));
        if (!c.message) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(pageList(job.output), *c.kept);
            continue;
        }
        EXPECT_EQ(text, c.message);
        EXPECT_EQ(title, "Pellwyn Sheafwright");
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_FALSE(fs::exists(job.output));
    }
}

// The files in folder other than the ones named.
std::vector<std::string> otherFiles(const std::string& folder,
                                    const std::vector<std::string>& known) {
    // Only file names are compared, so known holds names, not paths.
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

TEST(DeleteJob, OverwritingReplacesTheSourceOnceTheCopyIsComplete) {
    TempHome home;
    DeleteJob job(home, 6);
    ::chmod(job.source.c_str(), 0640);
    job.overwrite();
    // With overwrite ticked the output field is disabled, yet its text is still checked below.
    EXPECT_FALSE(findControl<QWidget>(job.page, DeletePage::kOutputField)->isEnabled());
    job.mode(DeletePage::kListRadio);
    job.setText(DeletePage::kRangeEdit, "2,5");
    ASSERT_TRUE(job.run());
    EXPECT_EQ(qpdfCheck(job.source), 0);
    EXPECT_EQ(pageList(job.source), (std::vector<int>{1, 3, 4, 6}));
    // No copy appears at the output path when the source is replaced.
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_EQ(otherFiles(home.file("docs"), {"book.pdf"}), std::vector<std::string>{});
    struct stat info {};
    ASSERT_EQ(::stat(job.source.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // The output field must still name a valid output.
    job.setText(DeletePage::kOutputField, "relative.pdf");
    QString message;
    ModalWatch watch([&](QWidget* modal) {
        auto* box = modalAs<QMessageBox>(modal);
        if (!box) return;
        message = shownText(box->text());
        box->accept();
    });
    // Clicked directly, then awaited for up to kHangMs until the watch has seen a message box.
    findControl<QAbstractButton>(job.page, DeletePage::kActionButton)->click();
    ASSERT_TRUE(QTest::qWaitFor([&message] { return !message.isEmpty(); }, kHangMs));
    EXPECT_EQ(message, "Invalid output path, please check it! e.g:\"C:\\Pagedelete.pdf\"");
    EXPECT_EQ(pageList(job.source), (std::vector<int>{1, 3, 4, 6}));
}

TEST(DeleteJob, OverwritingThroughALinkReplacesTheLinkedFile) {
    TempHome home;
    job_tests::writeSourcePdf(home.file("docs/real.pdf"), 4);
    fs::create_symlink(home.file("docs/real.pdf"), home.file("docs/link.pdf"));
    // The job's own one-page source is swapped for the link chosen below.
    DeleteJob job(home, 1);
    job_tests::chooseSource(job.page, home.file("docs/link.pdf"));
    job.overwrite();
    job.mode(DeletePage::kPageRadio);
    job.setText(DeletePage::kPageEdit, "1");
    ASSERT_TRUE(job.run());
    // Writing went through to the linked file and left the link itself in place.
    EXPECT_TRUE(fs::is_symlink(home.file("docs/link.pdf")));
    EXPECT_EQ(pageList(home.file("docs/real.pdf")), pagesFromTo(2, 4));
}

TEST(DeleteJob, AnOutputThatCannotBeWrittenIsReported) {
    TempHome home;
    DeleteJob job(home, 3);
    // A folder at the output path makes writing there fail.
    fs::create_directories(job.output);
    job.mode(DeletePage::kPageRadio);
    job.setText(DeletePage::kPageEdit, "1");
    QString message;
    ModalWatch watch([&](QWidget* modal) {
        auto* box = modalAs<QMessageBox>(modal);
        if (!box) return;
        message = shownText(box->text());
        box->accept();
    });
    ASSERT_TRUE(job.run());
    // The message must name the output; on failure the message itself is printed.
    EXPECT_TRUE(message.contains(QString::fromStdString(job.output))) << message.toStdString();
    EXPECT_TRUE(fs::is_directory(job.output));
    EXPECT_EQ(pageList(job.source), pagesFromTo(1, 3));
}

TEST(DeleteJob, TheSourceItselfCanBeTheOutput) {
    TempHome home;
    DeleteJob job(home, 5);
    // Overwrite is not ticked; naming the source through '..' alone makes the job replace it in
    // place.
    job.setText(DeletePage::kOutputField, home.file("docs/../docs/book.pdf"));
    job.mode(DeletePage::kFromToRadio);
    job.setText(DeletePage::kFromEdit, "1");
    job.setText(DeletePage::kToEdit, "2");
    ASSERT_TRUE(job.run());
    EXPECT_EQ(qpdfCheck(job.source), 0);
    EXPECT_EQ(pageList(job.source), pagesFromTo(3, 5));
    // Replacing the source must leave no temporary file beside it.
    EXPECT_EQ(otherFiles(home.file("docs"), {"book.pdf"}), std::vector<std::string>{});
}

// What qpdf --show-encryption says of a file opened with password.
std::string shownEncryption(const std::string& path, const std::string& password) {
    std::string out;
    // The tool's text is returned whole, so tests compare encryption descriptions as they stand.
    testing_support::run_command(
        "qpdf --show-encryption --password='" + password + "' '" + path + "'", &out);
    return out;
}

// Over the source by the check box, or by naming the source as the output.
TEST(DeleteJob, OverwritingKeepsTheSourcesProtection) {
    using namespace protected_files;
    const struct {
        Protection protection;
        bool byCheckBox;
    } cases[] = {{Protection::Rc4_128, true}, {Protection::Aes256, true}, {Protection::Aes256, false}};
    for (const auto& c : cases) {
        const Protection protection = c.protection;
        SCOPED_TRACE(std::string(protection_name(protection)) +
                     (c.byCheckBox ? ", check box" : ", output field"));
        TempHome home;
        DeleteJob job(home, 1);
        job_tests::writeSourcePdf(home.file("plain.pdf"), 5);
        ASSERT_TRUE(
            protect(home.file("plain.pdf"), job.source, protection, "user-secret", "owner-secret"));
        // Taken with the owner password before the job, to compare with the description of the
        // replaced file.
        const std::string shown = shownEncryption(job.source, "owner-secret");
        // Answers the password prompt that the protected source raises with the user password.
        job_tests::chooseSource(job.page, job.source, [](QWidget* modal) {
            auto* prompt = modalAs<PasswordDialog>(modal);
            if (!prompt) return;
            findControl<QLineEdit>(prompt, PasswordDialog::kPasswordEdit)->setText("user-secret");
            prompt->accept();
        });
        if (c.byCheckBox)
            job.overwrite();
        else
            job.setText(DeletePage::kOutputField, home.file("docs/../docs/book.pdf"));
        job.mode(DeletePage::kListRadio);
        job.setText(DeletePage::kRangeEdit, "2,4");
        QString message;
        ModalWatch watch([&](QWidget* modal) {
            if (auto* box = modalAs<QMessageBox>(modal)) {
                message = shownText(box->text());
                box->accept();
            }
        });
        ASSERT_TRUE(job.run());
        EXPECT_EQ(message, "");
        EXPECT_EQ(shownEncryption(job.source, "owner-secret"), shown);
        FileReport user = report_of(job.source, "user-secret");
        EXPECT_TRUE(user.userPasswordMatched);
        // Five pages less pages 2 and 4 leaves three.
        EXPECT_EQ(user.pageContents.size(), 3u);
        EXPECT_EQ(check_problems(job.source, "user-secret"), "");
        EXPECT_EQ(otherFiles(home.file("docs"), {"book.pdf"}), std::vector<std::string>{});
    }
}

TEST(DeleteJob, AProtectionThatCannotBeKeptLeavesTheSourceAlone) {
    // Its crypt filters are Identity: the reader opens it without a
    // password, so nothing vouches for a copy of its handler.
    TempHome home;
    DeleteJob job(home, 1);
    testing_support::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 101 100] >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 102 100] >>");
    b.setTrailer(
        "/Root 1 0 R /Encrypt << /Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM "
        "/AESV2 >> >> /StmF /Identity /StrF /Identity /P -4 /O <" +
        std::string(64, '1') + "> /U <" + std::string(64, '2') + "> >>");
    // The built bytes are kept so the source can be compared with them after the run.
    const std::string before = b.build();
    testing_support::write_file(job.source, before);
    job_tests::chooseSource(job.page, job.source);
    job.overwrite();
    job.mode(DeletePage::kPageRadio);
    job.setText(DeletePage::kPageEdit, "1");
    QString message;
    ModalWatch watch([&](QWidget* modal) {
        if (auto* box = modalAs<QMessageBox>(modal)) {
            message = shownText(box->text());
            box->accept();
        }
    });
    ASSERT_TRUE(job.run());
    EXPECT_EQ(message, QString::fromStdString("The protection of '" + job.source +
                                              "' cannot be kept; the file was not changed."));
    testing_support::write_file(home.file("expected.pdf"), before);
    // cmp exits with 0 only for identical files, so the source must be unchanged byte for byte.
    EXPECT_EQ(testing_support::run_command("cmp '" + job.source + "' '" +
                                           home.file("expected.pdf") + "'"),
              0);
    EXPECT_EQ(otherFiles(home.file("docs"), {"book.pdf"}), std::vector<std::string>{});
}

}  // namespace
