// Splitting, merging and deleting pages through the document facade, the way
// the jobs call it, on real files: every output must pass qpdf --check and
// render exactly like the source pages it was made from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/pdf_builder.h"
#include "tests/facade/facade_fixtures.h"
#include "tests/fixtures/pdf_checks.h"
#include "facade/pdf_document.h"

using namespace facade_fixtures;
using testing_support::read_file;
using testing_support::TempDir;
using writer_checks::info_entries;
using writer_checks::qpdf_page_count;
using writer_checks::qpdf_problems;

namespace {

// Opens as the jobs do: no password first, then the stored one as both.
int open_like_a_job(PdfDocument& document, const std::string& path) {
    int result = document.open(path.c_str(), nullptr, nullptr);
    // -2 is what open gives for an encrypted file it cannot unlock, so the retry passes the one
    // stored password in both arguments; any other first result, success or failure, is returned
    // unchanged, and a plain file is opened only once.
    if (result == -2) result = document.open(path.c_str(), kUserPassword, kUserPassword);
    return result;
}

}  // namespace

// Each case opens one source in its variant and shape and writes every page list from that same
// document in turn. "every 10 of 7" is a chunk larger than the page count, which leaves a single
// output holding all seven pages.
TEST(DocumentJobs, SplitWritesTheChosenPagesOfEachOutput) {
    struct Case {
        const char* name;
        Variant variant;
        int pages;
        std::vector<std::vector<int>> outputs;
        SourceShape shape = SourceShape::Usual;
    };
    const Case cases[] = {
        {"single pages", Variant::Plain, 5, {{1}, {2}, {3}, {4}, {5}}},
        {"every 2", Variant::ObjectStreams, 5, {{1, 2}, {3, 4}, {5}}},
        {"every 10 of 7", Variant::Rc4_128, 7, {{1, 2, 3, 4, 5, 6, 7}}},
        {"page list 3,1,5", Variant::Aes128, 5, {{3, 1, 5}}},
        {"single pages of an AES-256 source", Variant::Aes256, 3, {{1}, {2}, {3}}},
        {"single page source", Variant::Rc4_40, 1, {{1}}},
        {"page list 3,1,2, entries through references",
         Variant::Plain, 3, {{3, 1, 2}}, SourceShape::IndirectEntries},
        {"page list 2,3, objects numbered from 100000",
         Variant::Plain, 3, {{2, 3}}, SourceShape::HighNumbers},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SourceOptions options;
        options.pages = c.pages;
        options.shape = c.shape;
        std::string path = write_source(dir.path(), options, c.variant, "source");
        // The reference always comes from source-plain.pdf, which write_source writes for every
        // variant. Encrypted and reshaped sources are therefore compared against the clear
        // rendering of the same pages, with no password needed.
        std::vector<std::string> reference = render_all(dir.file("source-plain.pdf"));
        ASSERT_EQ(static_cast<int>(reference.size()), c.pages) << c.name;

        PdfDocument source;
        ASSERT_EQ(open_like_a_job(source, path), 1) << c.name;
        ASSERT_EQ(source.pageCount(), c.pages) << c.name;
        // The source stays open across all outputs of a case and is closed only after the last, so
        // write_output must leave it usable for the next list.
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            std::string label = std::string(c.name) + " output " + std::to_string(i + 1);
            std::string out = dir.file("out_" + std::to_string(i + 1) + ".pdf");
            ASSERT_EQ(write_output(source, out, c.outputs[i]), 1) << label;
            std::vector<std::string> expected;
            // Page numbers are 1-based: the list {3, 1, 5} expects reference[2], reference[0] and
            // reference[4], in that order.
            for (int page : c.outputs[i]) expected.push_back(reference[page - 1]);
            expect_pages(out, expected, label);
            // Every piece must carry the source's Title, the SourceOptions default, even when the
            // source is encrypted.
            EXPECT_EQ(info_entries(out)["/Title"], "Source title") << label;
        }
        EXPECT_EQ(source.close(), 1) << c.name;
    }
}

// The first numbers 1, 101, 201 and 301 make every source's pages render differently, so a page
// from the wrong source or in the wrong place shows. b is AES-128 with four pages; c and d copy
// a's three pages in the two unusual shapes.
TEST(DocumentJobs, MergeJoinsPageListsOfPlainAndEncryptedFiles) {
    TempDir dir;
    SourceOptions a;
    a.pages = 3;
    SourceOptions b;
    b.pages = 4;
    b.firstNumber = 101;
    SourceOptions c = a;
    c.firstNumber = 201;
    c.shape = SourceShape::IndirectEntries;
    SourceOptions d = a;
    d.firstNumber = 301;
    d.shape = SourceShape::HighNumbers;
    const std::string paths[] = {write_source(dir.path(), a, Variant::Plain, "a"),
                                 write_source(dir.path(), b, Variant::Aes128, "b"),
                                 write_source(dir.path(), c, Variant::Plain, "c"),
                                 write_source(dir.path(), d, Variant::Plain, "d")};
    std::vector<std::string> references[4];
    for (int k = 0; k < 4; ++k) {
        ASSERT_FALSE(paths[k].empty());
        // char('a' + k) gives the names passed to write_source above, so this reads a-plain.pdf to
        // d-plain.pdf, the clear files written beside each source.
        references[k] = render_all(dir.file(std::string(1, char('a' + k)) + "-plain.pdf"));
        // Only b was asked for four pages; c and d copy a's three.
        ASSERT_EQ(references[k].size(), k == 1 ? 4u : 3u);
    }

    struct Entry {
        char file;               // 'A' to 'D'
        std::vector<int> pages;  // empty: every page
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"A whole, then B pages 2,4", {{'A', {}}, {'B', {2, 4}}}},
        {"B pages 4,1, then A page 3", {{'B', {4, 1}}, {'A', {3}}}},
        {"A twice", {{'A', {}}, {'A', {}}}},
        {"B, A, B", {{'B', {1}}, {'A', {2}}, {'B', {3}}}},
        {"C whole (entries through references), D pages 3,1 (numbered from 100000)",
         {{'C', {}}, {'D', {3, 1}}}},
    };
    for (const Case& c : cases) {
        std::string out = dir.file("merged.pdf");
        PdfDocument output;
        ASSERT_EQ(output.newOutput(out.c_str(), 14), 1) << c.name;
        EXPECT_EQ(output.setOption(DocumentOption::KeepAcroForm, 1, 0, nullptr, nullptr), 1);
        EXPECT_EQ(output.setOption(DocumentOption::KeepAnnotations, 1, 0, nullptr, nullptr), 1);
        std::vector<std::string> expected;
        for (const Entry& e : c.entries) {
            const std::string& path = paths[e.file - 'A'];
            const auto& reference = references[e.file - 'A'];
            // Each entry gets its own document, even when a file repeats as in "A twice". It is
            // closed right after its pages are added, while the output is still open, and the
            // output is only closed and rendered afterwards, so added pages must not need the
            // entry to stay open.
            PdfDocument entry;
            ASSERT_EQ(open_like_a_job(entry, path), 1) << c.name;
            ASSERT_EQ(output.setOption(DocumentOption::RegisterSource, 0, 0, path.c_str(), nullptr),
                      1);
            std::vector<int> pages = e.pages;
            // An empty list stands for every page, 1 through the entry's pageCount.
            if (pages.empty())
                for (int p = 1; p <= entry.pageCount(); ++p) pages.push_back(p);
            for (int p : pages) {
                ASSERT_EQ(output.addPage(entry.getPage(p), -1, -1), 1) << c.name << " page " << p;
                expected.push_back(reference[p - 1]);
            }
            EXPECT_EQ(entry.close(), 1);
        }
        ASSERT_EQ(output.close(), 1) << c.name;
        expect_pages(out, expected, c.name);
    }
}

// Each case keeps the pages not listed in deleted, either in deleted.pdf or over the source path
// itself. It then checks the page count, the renderings, the source's bytes and mode, and that no
// stray file is left in the folder.
TEST(DocumentJobs, DeleteKeepsTheOtherPagesInACopyOrOverTheSource) {
    struct Case {
        const char* name;
        Variant variant;
        int pages;
        std::vector<int> deleted;
        bool overSource;
        SourceShape shape = SourceShape::Usual;
    };
    const Case cases[] = {
        {"range 2-3 into a copy", Variant::Plain, 6, {2, 3}, false},
        {"list 1,5 over the source", Variant::Plain, 6, {1, 5}, true},
        {"range 4-6 over an object-stream source", Variant::ObjectStreams, 6, {4, 5, 6}, true},
        {"page 2 over an encrypted source", Variant::Rc4_128, 5, {2}, true},
        {"every page into a copy", Variant::Plain, 3, {1, 2, 3}, false},
        {"page 2 over a source with entries through references", Variant::Plain, 4, {2}, true,
         SourceShape::IndirectEntries},
        {"page 1 of a source numbered from 100000 into a copy", Variant::Plain, 3, {1}, false,
         SourceShape::HighNumbers},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SourceOptions options;
        options.pages = c.pages;
        options.shape = c.shape;
        std::string path = write_source(dir.path(), options, c.variant, "source");
        std::vector<std::string> reference = render_all(dir.file("source-plain.pdf"));
        // A mode unlike the usual default, so the stat check below can tell whether writing over
        // the source keeps it.
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        const std::string before = read_file(path);
        // Over the source, the output path is the very file that stays open as source below.
        const std::string out = c.overSource ? path : dir.file("deleted.pdf");

        PdfDocument source;
        ASSERT_EQ(open_like_a_job(source, path), 1) << c.name;
        PdfDocument output;
        ASSERT_EQ(output.newOutput(out.c_str(), 14), 1) << c.name;
        std::vector<std::string> expected;
        for (int p = 1; p <= c.pages; ++p) {
            // Deleted pages are skipped and the rest keep their order: for 6 pages with {1, 5}
            // deleted, the output holds 2, 3, 4 and 6.
            if (std::find(c.deleted.begin(), c.deleted.end(), p) != c.deleted.end()) continue;
            ASSERT_EQ(output.addPage(source.getPage(p), -1, -1), 1) << c.name << " page " << p;
            expected.push_back(reference[p - 1]);
        }
        EXPECT_EQ(output.copyDocumentData(&source), 1);
        // Until the output is closed the source is as it was.
        EXPECT_TRUE(read_file(path) == before) << c.name;
        ASSERT_EQ(output.close(), 1) << c.name;
        EXPECT_EQ(source.close(), 1) << c.name;

        // For "every page into a copy" expected is empty, so the output must be a clean file with
        // zero pages.
        EXPECT_EQ(qpdf_page_count(out), static_cast<int>(expected.size())) << c.name;
        expect_pages(out, expected, c.name);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        if (c.overSource) {
            EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
            EXPECT_FALSE(read_file(path) == before) << c.name;
        } else {
            EXPECT_TRUE(read_file(path) == before) << c.name;
        }
        // The folder must hold exactly source-plain.pdf, plus deleted.pdf for a copy, plus
        // source.pdf when the variant or shape made a separate source. For Plain in the usual
        // shape write_source returns source-plain.pdf itself, so there is no source.pdf.
        std::vector<std::string> files = {"source-plain.pdf"};
        if (!c.overSource) files.push_back("deleted.pdf");
        if (path != dir.file("source-plain.pdf")) files.push_back("source.pdf");
        // folder_entries is compared whole, so the expected names are sorted to match its order.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(folder_entries(dir.path()), files) << c.name << ": a temporary file was left";
    }
}

// The output is written over the source under a file size limit of a quarter of the source's size,
// so close must give -1. The source must keep its bytes, and no temporary file may be left beside
// it.
TEST(DocumentJobs, FailedDeleteOverTheSourceLeavesItUntouched) {
    TempDir dir;
    SourceOptions options;
    options.pages = 6;
    std::string path = dir.file("source.pdf");
    write_numbered_pdf(path, options);
    const std::string before = read_file(path);

    PdfDocument source;
    ASSERT_EQ(source.open(path.c_str(), nullptr, nullptr), 1);
    PdfDocument output;
    ASSERT_EQ(output.newOutput(path.c_str(), 14), 1);
    int closed;
    {
        // The braces end the limit before the source is closed and read back below.
        FileSizeLimit limit(before.size() / 4);
        for (int p = 2; p <= 6; ++p) output.addPage(source.getPage(p), -1, -1);
        output.copyDocumentData(&source);
        closed = output.close();
    }
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(source.close(), 1);
    EXPECT_TRUE(read_file(path) == before);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"source.pdf"});
}

// Each encrypted variant must refuse both no password and a wrong one with -2. It must then open
// with the user password alone as the third argument, or the owner password alone as the second,
// and report its mode from 1 (RC4-40) to 4 (AES-256). A plain file ignores any password and
// reports 0.
TEST(DocumentJobs, WrongPasswordThenRightPassword) {
    struct Case {
        Variant variant;
        int encryptionMode;
    };
    const Case cases[] = {
        {Variant::Rc4_40, 1}, {Variant::Rc4_128, 2}, {Variant::Aes128, 3}, {Variant::Aes256, 4}};
    for (const Case& c : cases) {
        TempDir dir;
        SourceOptions options;
        options.pages = 4;
        std::string path = write_source(dir.path(), options, c.variant, "locked");
        const char* name = variant_name(c.variant);
        PdfDocument document;
        EXPECT_EQ(document.open(path.c_str(), nullptr, nullptr), -2) << name;
        EXPECT_EQ(document.open(path.c_str(), "wrong", "wrong"), -2) << name;
        // A failed open leaves nothing behind: the count is 0 and getPage gives null.
        EXPECT_EQ(document.pageCount(), 0) << name;
        EXPECT_EQ(document.getPage(1), nullptr) << name;
        EXPECT_EQ(document.open(path.c_str(), nullptr, kUserPassword), 1) << name;
        EXPECT_EQ(document.pageCount(), 4) << name;
        EXPECT_EQ(document.sourceEncryptionMode(), c.encryptionMode) << name;
        EXPECT_EQ(document.close(), 1) << name;
        EXPECT_EQ(document.open(path.c_str(), kOwnerPassword, nullptr), 1) << name;
        EXPECT_EQ(document.pageCount(), 4) << name;
        EXPECT_EQ(document.close(), 1) << name;
    }
    TempDir dir;
    std::string plain = dir.file("plain.pdf");
    write_numbered_pdf(plain, SourceOptions{});
    PdfDocument document;
    EXPECT_EQ(document.open(plain.c_str(), "any", "any"), 1);
    EXPECT_EQ(document.sourceEncryptionMode(), 0);
}
