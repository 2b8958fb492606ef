// The watermark pass of the split, merge and delete jobs: every output, and
// every page of it, receives the page's watermark as an appended update; with
// the watermark off the outputs are left as the jobs wrote them; the files
// the pass cannot stamp keep their bytes and are reported in one message of
// the job.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/delete_page.h"
#include "app/main_dialog.h"
#include "app/merge_page.h"
#include "app/page_tabs.h"
#include "app/password_dialog.h"
#include "app/split_page.h"
#include "app/watermark_pass.h"
#include "facade/pdf_document.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "tests/app/job_test_support.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/page_ink.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/protected_files.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;

const char* const kSections[] = {"Sets", "Setm", "Setd"};

// The watermark of every page: on or off, the text "Stamp <page>/<count>".
void setWatermark(bool on) {
    const std::string file = makeSettingsFilePath();
    for (const char* section : kSections) {
        writeProfileString(file, section, "w_tuse", on ? "1" : "0");
        writeProfileString(file, section, "w_text", "Stamp \\p/\\c");
        writeProfileString(file, section, "w_fsize", "20");
        writeProfileString(file, section, "w_fpos", "8");
        writeProfileString(file, section, "w_frotate", "30");
    }
}

size_t endMarkers(const std::string& bytes) {
    size_t n = 0;
    for (size_t at = bytes.find("%%EOF"); at != std::string::npos; at = bytes.find("%%EOF", at + 1))
        ++n;
    return n;
}

// The text mutool extracts from every page, one string per page.
std::vector<std::string> pageTexts(const std::string& path, int pages,
                                   const std::string& password) {
    std::vector<std::string> texts;
    const std::string out = path + ".txt";
    for (int page = 1; page <= pages; ++page) {
        std::string log;
        run_command("mutool draw -q -F txt -p '" + password + "' -o '" + out + "' '" + path + "' " +
                        std::to_string(page) + " 2>&1",
                    &log);
        texts.push_back(read_file(out));
    }
    fs::remove(out);
    return texts;
}

// The output carries the watermark on each of its pages in one appended
// update, and its first bytes are a whole file of its own: the job's.
void expectStamped(const std::string& path, int pages, const std::string& password = "") {
    SCOPED_TRACE(path);
    const std::string bytes = read_file(path);
    EXPECT_EQ(endMarkers(bytes), 2u);
    EXPECT_EQ(protected_files::check_problems(path, password), "");
    std::vector<std::string> texts = pageTexts(path, pages, password);
    for (int page = 1; page <= pages; ++page) {
        const std::string stamp = "Stamp " + std::to_string(page) + "/" + std::to_string(pages);
        EXPECT_NE(texts[page - 1].find(stamp), std::string::npos) << texts[page - 1];
    }
    const size_t end = bytes.find("%%EOF");
    ASSERT_NE(end, std::string::npos);
    const std::string job = path + ".job.pdf";
    write_file(job, bytes.substr(0, bytes.find_first_not_of("\r\n", end + 5)));
    EXPECT_EQ(protected_files::check_problems(job, password), "");
    EXPECT_EQ(pageTexts(job, 1, password)[0].find("Stamp"), std::string::npos);
    fs::remove(job);
}

void expectUnstamped(const std::string& path) {
    SCOPED_TRACE(path);
    EXPECT_EQ(endMarkers(read_file(path)), 1u);
    EXPECT_EQ(job_tests::qpdfCheck(path), 0);
}

struct Dialog {
    explicit Dialog(int tab) {
        dialog.show();
        dialog.tabs()->setCurrentIndex(tab);
        page = dialog.tabs()->page(tab);
    }
    void setText(int id, const std::string& text) {
        findControl<QLineEdit>(page, id)->setText(QString::fromStdString(text));
    }
    bool run(int actionButton) { return busy.runJob(page, actionButton); }

    MainDialog dialog;
    job_tests::BusyRecorder busy{dialog};
    QWidget* page = nullptr;
};

// Chooses a source of pageCount pages, docs/report.pdf, and the output
// folder out/ on the split page of d.
void prepareSplit(Dialog& d, const TempHome& home, int pageCount) {
    const std::string source = home.file("docs/report.pdf");
    job_tests::writeSourcePdf(source, pageCount);
    job_tests::chooseSource(d.page, source);
    d.setText(SplitPage::kOutputField, home.file("out/"));
}

TEST(WatermarkJobs, SplitStampsEveryFile) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        TempHome home;
        setWatermark(on);
        Dialog d(0);
        prepareSplit(d, home, 5);
        findControl<QRadioButton>(d.page, SplitPage::kEveryRadio)->click();
        d.setText(SplitPage::kEveryEdit, "2");
        ASSERT_TRUE(d.run(SplitPage::kActionButton));
        const int pages[] = {2, 2, 1};
        for (int i = 0; i < 3; ++i) {
            const std::string output = home.file("out/report_000" + std::to_string(i + 1) + ".pdf");
            if (on)
                expectStamped(output, pages[i]);
            else
                expectUnstamped(output);
        }
    }
}

TEST(WatermarkJobs, MergeStampsTheMergedFile) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        TempHome home;
        setWatermark(on);
        Dialog d(1);
        auto* page = static_cast<MergePage*>(d.page);
        QStringList files;
        for (const char* name : {"a.pdf", "b.pdf"}) {
            job_tests::writeSourcePdf(home.file(std::string("docs/") + name), 2);
            files.push_back(QString::fromStdString(home.file(std::string("docs/") + name)));
        }
        page->addFiles(files, true);
        const std::string output = home.file("out/merged.pdf");
        fs::create_directories(home.file("out"));
        ModalWatch pick([&output](QWidget* modal) {
            if (auto* dialog = modalAs<QFileDialog>(modal)) {
                dialog->selectFile(QString::fromStdString(output));
                static_cast<QDialog*>(dialog)->accept();
            }
        });
        findControl<QPushButton>(page, MergePage::kOutputBrowse)->click();
        ASSERT_TRUE(d.run(MergePage::kActionButton));
        if (on)
            expectStamped(output, 4);
        else
            expectUnstamped(output);
    }
}

TEST(WatermarkJobs, DeleteStampsItsOutputAndTheSourceItReplaced) {
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "over the source" : "to an output file");
        TempHome home;
        setWatermark(true);
        const std::string source = home.file("docs/book.pdf");
        const std::string output = overwrite ? source : home.file("out/trimmed.pdf");
        job_tests::writeSourcePdf(source, 4);
        Dialog d(2);
        job_tests::chooseSource(d.page, source);
        d.setText(DeletePage::kOutputField, home.file("out/trimmed.pdf"));
        if (overwrite) findControl<QCheckBox>(d.page, DeletePage::kOverwriteCheck)->click();
        findControl<QRadioButton>(d.page, DeletePage::kPageRadio)->click();
        d.setText(DeletePage::kPageEdit, "2");
        ASSERT_TRUE(d.run(DeletePage::kActionButton));
        expectStamped(output, 3);
        EXPECT_EQ(job_tests::pageList(output), (std::vector<int>{1, 3, 4}));
    }
}

TEST(WatermarkJobs, AProtectedOutputIsStampedWithTheStoredPassword) {
    using namespace protected_files;
    for (Protection protection : {Protection::Rc4_128, Protection::Aes256}) {
        SCOPED_TRACE(protection_name(protection));
        TempHome home;
        setWatermark(true);
        const std::string source = home.file("docs/locked.pdf");
        job_tests::writeSourcePdf(home.file("plain.pdf"), 3);
        fs::create_directories(home.file("docs"));
        ASSERT_TRUE(
            protect(home.file("plain.pdf"), source, protection, "user-secret", "owner-secret"));
        Dialog d(2);
        job_tests::chooseSource(d.page, source, [](QWidget* modal) {
            auto* prompt = modalAs<PasswordDialog>(modal);
            if (!prompt) return;
            findControl<QLineEdit>(prompt, PasswordDialog::kPasswordEdit)->setText("user-secret");
            prompt->accept();
        });
        findControl<QCheckBox>(d.page, DeletePage::kOverwriteCheck)->click();
        findControl<QRadioButton>(d.page, DeletePage::kPageRadio)->click();
        d.setText(DeletePage::kPageEdit, "1");
        MessageLog messages;
        ASSERT_TRUE(d.run(DeletePage::kActionButton));
        EXPECT_EQ(messages.texts, std::vector<std::string>{});
        expectStamped(source, 2, "user-secret");
    }
}

// The lines of a page's text, without blank ones and the blanks around them.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        const size_t first = line.find_first_not_of(" \t\r\f");
        if (first != std::string::npos)
            lines.push_back(line.substr(first, line.find_last_not_of(" \t\r\f") - first + 1));
        from = end + 1;
    }
    return lines;
}

const char* const kBroken =
    "The watermark is wider than the page at this size; it was broken into lines.";
const char* const kOutside =
    "The watermark does not fit on the page at this size and position; part of it lies "
    "outside the page.";

// What the job says of a watermark too large for the page.
enum class Said { Nothing, Broken, Outside };

struct TooLarge {
    const char* text;
    int size;
    int rotation;
    int position;  // 0 top-left, 4 bottom-right, 8 centre
    int pageRotation;
    std::vector<std::string> lines;
    Said said;
    int offsetX = 0;
    int offsetY = 0;
};

std::string name_of(const TooLarge& c) {
    std::string name = c.text;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    name += "_" + std::to_string(c.size) + "pt_" + std::to_string(c.rotation) + "deg_anchor" +
            std::to_string(c.position) + "_page" + std::to_string(c.pageRotation);
    if (c.offsetX || c.offsetY)
        name += "_offset" + std::to_string(c.offsetX) + "_" + std::to_string(c.offsetY);
    return name;
}

void PrintTo(const TooLarge& c, std::ostream* out) {
    *out << name_of(c);
}

// Each case a test of its own: a case runs some dozen checks by qpdf and
// mutool, which a busy machine stretches far more than it stretches work done
// here, and the cases run side by side.
class TooLargeWatermarks : public testing::TestWithParam<TooLarge> {};

// "CONFIDENTIAL" in Times-Roman at 100 points is 733 points wide. Centred on
// a Letter page it runs whole along the 865 points that a line at 45 degrees
// has; upright it is broken before the "A" that would pass the 610 points
// across, every letter kept, and the job says so once for its three files.
// At 117 points it is 858 points wide: whole on the diagonal its ends would
// pass the page's edges, so it is broken into lines that keep its ink on the
// page at every anchor and angle; "TOP SECRET" at 140 points is broken at
// its blank. At 300 points no breaking keeps it on the page, nor "TOP
// SECRET" at 200 points on the diagonal: each is stamped with every letter,
// and the job says once that part of it lies outside the page. At 48 points
// "Draft copy" at the bottom centre keeps its descenders on the page, and
// "DRAFT" stays whole and unreported with offsets that leave its ink on the
// page: 1 point right at the top right (its advances pass the edge, its T's
// ink does not), 3 points down at the bottom centre. 2 points right put 0.48
// points of the T outside, 10 points down 5 points of the word, 40 points
// down the whole word: the job says so, not blaming the size, and the word
// keeps its one line. Each page is rendered on a widened box to see the ink
// beyond its edges, which is also measured on the glyphs' outlines.
const TooLarge kTooLarge[] = {
    {"CONFIDENTIAL", 100, 45, 8, 0, {"CONFIDENTIAL"}, Said::Nothing},
    {"CONFIDENTIAL", 100, 0, 8, 0, {"CONFIDENTI", "AL"}, Said::Broken},
    {"CONFIDENTIAL", 117, 45, 8, 0, {"CONFIDENTI", "AL"}, Said::Broken},
    {"CONFIDENTIAL", 117, 45, 0, 0, {"CONFIDENTI", "AL"}, Said::Broken},
    {"CONFIDENTIAL", 117, 45, 4, 0, {"CONFIDENT", "IAL"}, Said::Broken},
    {"CONFIDENTIAL", 117, 30, 8, 0, {"CONFIDEN", "TIAL"}, Said::Broken},
    {"CONFIDENTIAL", 117, 45, 8, 90, {"CONFIDEN", "TIAL"}, Said::Broken},
    {"TOP SECRET", 140, 45, 8, 0, {"TOP", "SECRET"}, Said::Nothing},
    {"CONFIDENTIAL", 300, 0, 8, 0, {"CO", "NFI", "DE", "NTI", "AL"}, Said::Outside},
    {"TOP SECRET", 200, 45, 8, 0, {"TOP", "SECRET"}, Said::Outside},
    {"Draft copy", 48, 0, 5, 0, {"Draft copy"}, Said::Nothing},
    {"DRAFT", 48, 0, 2, 0, {"DRAFT"}, Said::Nothing, 1, 0},
    {"DRAFT", 48, 0, 5, 0, {"DRAFT"}, Said::Nothing, 0, 3},
    {"DRAFT", 48, 0, 2, 0, {"DRAFT"}, Said::Outside, 2, 0},
    {"DRAFT", 48, 0, 5, 0, {"DRAFT"}, Said::Outside, 0, 10},
    {"DRAFT", 48, 0, 5, 0, {"DRAFT"}, Said::Outside, 0, 40},
};

TEST_P(TooLargeWatermarks, AWatermarkTooLargeForThePageIsBrokenIntoLinesOrReportedOnce) {
    const TooLarge& c = GetParam();
    const std::vector<std::string> said =
        c.said == Said::Nothing
            ? std::vector<std::string>{}
            : std::vector<std::string>{c.said == Said::Broken ? kBroken : kOutside};
    TempHome home;
    setWatermark(true);
    const std::string file = makeSettingsFilePath();
    writeProfileString(file, "Sets", "w_text", c.text);
    writeProfileString(file, "Sets", "w_fsize", std::to_string(c.size));
    writeProfileString(file, "Sets", "w_frotate", std::to_string(c.rotation));
    writeProfileString(file, "Sets", "w_fpos", std::to_string(c.position));
    writeProfileString(file, "Sets", "w_foffx", std::to_string(c.offsetX));
    writeProfileString(file, "Sets", "w_foffy", std::to_string(c.offsetY));
    testing_support::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < 3; ++i)
        b.add("<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(c.pageRotation) + " >>");
    const std::string source = home.file("docs/letter.pdf");
    fs::create_directories(home.file("docs"));
    write_file(source, b.build());
    Dialog d(0);
    job_tests::chooseSource(d.page, source);
    d.setText(SplitPage::kOutputField, home.file("out/"));
    findControl<QRadioButton>(d.page, SplitPage::kSingleRadio)->click();
    MessageLog messages;
    ASSERT_TRUE(d.run(SplitPage::kActionButton));
    EXPECT_EQ(messages.texts, said);
    const bool reported = c.said == Said::Outside;
    // The three outputs carry the same stamp: its outlines are measured
    // on the first.
    const double beyond =
        testing_support::glyph_pages(home.file("out/letter_0001.pdf"))[0].beyond();
    if (reported)
        EXPECT_GT(beyond, 0);
    else
        EXPECT_EQ(beyond, 0);
    for (int i = 1; i <= 3; ++i) {
        const std::string output = home.file("out/letter_000" + std::to_string(i) + ".pdf");
        SCOPED_TRACE(output);
        EXPECT_EQ(endMarkers(read_file(output)), 2u);
        EXPECT_EQ(job_tests::qpdfCheck(output), 0);
        const std::string wide = output + ".wide.pdf";
        testing_support::widen_pages(output, wide, 400);
        EXPECT_EQ(textLines(pageTexts(wide, 1, "")[0]), c.lines);
        const long ink = testing_support::ink_outside_pages(output)[0];
        if (reported)
            EXPECT_GT(ink, 0);
        else
            EXPECT_EQ(ink, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(WatermarkJobs, TooLargeWatermarks, testing::ValuesIn(kTooLarge),
                         [](const testing::TestParamInfo<TooLarge>& info) {
                             return name_of(info.param);
                         });

// A split page whose watermark pass a test can run on any file.
class PassProbe : public SplitPage {
public:
    using JobPage::reportWatermarkFailures;
    using JobPage::stampWatermark;
    using SplitPage::SplitPage;
};

TEST(WatermarkJobs, FilesThePassCannotStampAreReportedOnceAndKeepTheirBytes) {
    TempHome home;
    setWatermark(true);
    fs::create_directories(home.file("out"));
    const std::string notPdf = home.file("out/broken.pdf");
    write_file(notPdf, "this is no PDF at all\n");
    // Its second page is no page object: stamping it fails after the first.
    testing_support::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.add("(not a page)");
    const std::string halfPath = home.file("out/half.pdf");
    write_file(halfPath, b.build());

    struct Case {
        std::vector<std::string> paths;
        std::string message;
    };
    const Case cases[] = {
        {{halfPath},
         "The watermark could not be added to '" + halfPath +
             "': a page could not be stamped or the file not updated. The file stays as the job "
             "wrote it."},
        {{notPdf, halfPath, notPdf},
         "The watermark could not be added to 3 files, the first of them '" + notPdf +
             "': the file cannot be opened again. The files stay as the job wrote them."},
    };
    PassProbe page(makeSettingsFilePath());
    const std::string notPdfBytes = read_file(notPdf);
    const std::string halfBytes = read_file(halfPath);
    for (const Case& c : cases) {
        MessageLog messages;
        for (const std::string& path : c.paths) page.stampWatermark(path, "");
        page.reportWatermarkFailures();
        QTest::qWait(100);
        EXPECT_EQ(messages.texts, std::vector<std::string>{c.message});
        EXPECT_TRUE(read_file(notPdf) == notPdfBytes);
        EXPECT_TRUE(read_file(halfPath) == halfBytes);
    }
}

// A size or a text the pass cannot draw, as an older version or a hand
// stored it: the job reports it once and leaves every file as it wrote it.
TEST(WatermarkJobs, SettingsThePassCannotDrawAreReportedOncePerJob) {
    const struct {
        const char* key;
        const char* value;
        const char* reason;
    } cases[] = {
        {"w_fsize", "0", "its size 0 is not one from 1 to 14400"},
        {"w_text", "\xe4\xb8\xad\xe6\x96\x87 ABC",
         "its text holds characters that its font, Times-Roman, does not have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TempHome home;
        setWatermark(true);
        writeProfileString(makeSettingsFilePath(), "Sets", c.key, c.value);
        Dialog d(0);
        prepareSplit(d, home, 4);
        findControl<QRadioButton>(d.page, SplitPage::kSingleRadio)->click();
        MessageLog messages;
        ASSERT_TRUE(d.run(SplitPage::kActionButton));
        EXPECT_EQ(messages.texts,
                  std::vector<std::string>{"The watermark could not be added to 4 files, the "
                                           "first of them '" +
                                           home.file("out/report_0001.pdf") + "': " + c.reason +
                                           ". The files stay as the job wrote them."});
        for (int i = 1; i <= 4; ++i)
            expectUnstamped(home.file("out/report_000" + std::to_string(i) + ".pdf"));
    }
}

TEST(WatermarkPass, OffLeavesTheFileAlone) {
    TempHome home;
    const std::string path = home.file("file.pdf");
    job_tests::writeSourcePdf(path, 2);
    const std::string before = read_file(path);
    WatermarkSettings settings;
    settings.on = false;
    settings.text = "never";
    settings.size = 20;
    EXPECT_EQ(stampWatermark(settings, path, ""), WatermarkOutcome::Off);
    EXPECT_TRUE(read_file(path) == before);
    settings.on = true;
    EXPECT_EQ(stampWatermark(settings, "", ""), WatermarkOutcome::Off);
}

// A page whose contents entry refers to an array of two streams and a null,
// under a node whose Kids, MediaBox and Resources are references: both
// streams still draw beside the stamp.
TEST(WatermarkPass, ContentGivenThroughReferencesStaysBesideTheStamp) {
    TempHome home;
    testing_support::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids 5 0 R /Count 1 /MediaBox 6 0 R /Resources 7 0 R >>");
    b.add("<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.add("[8 0 R null 9 0 R]");
    b.add("[3 0 R]");
    b.add("[0 0 300 200]");
    b.add("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    b.addStream("", "BT /F1 18 Tf 20 150 Td (First) Tj ET");
    b.addStream("", "BT /F1 18 Tf 20 120 Td (Second) Tj ET");
    const std::string path = home.file("file.pdf");
    write_file(path, b.build());
    WatermarkSettings settings;
    settings.on = true;
    settings.text = "Stamp";
    settings.size = 20;
    ASSERT_EQ(stampWatermark(settings, path, ""), WatermarkOutcome::Stamped);
    EXPECT_EQ(endMarkers(read_file(path)), 2u);
    EXPECT_EQ(job_tests::qpdfCheck(path), 0);
    const std::string text = pageTexts(path, 1, "")[0];
    for (const char* expected : {"First", "Second", "Stamp"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " is missing: " << text;
}

TEST(WatermarkPass, ThePositionIndexIsTheAnchorCode) {
    WatermarkSettings settings;
    for (int position : {0, 3, 8}) {
        settings.position = position;
        TextOverlay item = watermarkItem(settings);
        EXPECT_EQ(item.x, -1 - position);
        EXPECT_EQ(item.y, -1 - position);
    }
}

}  // namespace
