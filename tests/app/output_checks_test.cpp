/*
 * Tests the output path checks. checkOutputFile accepts only absolute paths that end in ".pdf" in
 * any letter case and have a name before it. It creates missing parent folders but never the file
 * itself. checkOutputFolder accepts absolute folders, appends a trailing slash in place and
 * creates the folder. withPdfExtension and withTrailingSlash complete a name picked in a dialog
 * into a file or a folder.
 */
#include "app/output_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fixtures/temp_home.h"

namespace {

TEST(OutputChecks, OutputFile) {
    TempHome home;
    struct Case {
        std::string path;
        bool passes;
    };
    const Case cases[] = {
        {"/a.pdf", true},
        {home.file("out/deeper/x.PDF"), true},
        {home.file("y.Pdf"), true},
        {"/.pdf", false},
        {home.file("out/.pdf"), false},
        {"x.pdf", false},
        {"out/x.pdf", false},
        {"./x.pdf", false},
        {"", false},
        {home.file("x.pdfx"), false},
        {home.file("x.pd"), false},
        {home.file("x.pdf/"), false},
        {home.file("nofolder/x"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkOutputFile(c.path), c.passes) << c.path;
    }
    // The second case made "out/deeper" as a side effect of passing the check, but the file itself
    // was never created.
    EXPECT_TRUE(std::filesystem::is_directory(home.file("out/deeper")));
    EXPECT_FALSE(std::filesystem::exists(home.file("out/deeper/x.PDF")));
    // The rejected "nofolder/x" leaves no folder behind.
    EXPECT_FALSE(std::filesystem::exists(home.file("nofolder")));
}

TEST(OutputChecks, OutputFolder) {
    TempHome home;
    struct Case {
        std::string folder;
        bool passes;
        std::string after;
    };
    const Case cases[] = {
        {home.file("out"), true, home.file("out/")},
        {home.file("a/b/"), true, home.file("a/b/")},
        {"/", true, "/"},
        {"out/", false, "out/"},
        {"out", false, "out/"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string folder = c.folder;
        EXPECT_EQ(checkOutputFolder(folder), c.passes) << c.folder;
        // The relative "out" fails yet still comes back as "out/", so the slash is added whether
        // or not the check passes; an empty folder stays empty.
        EXPECT_EQ(folder, c.after) << c.folder;
    }
    EXPECT_TRUE(std::filesystem::is_directory(home.file("out")));
    EXPECT_TRUE(std::filesystem::is_directory(home.file("a/b")));
}

TEST(OutputChecks, ChosenNamesAreCompleted) {
    struct Case {
        std::string chosen;
        std::string file;
        std::string folder;
    };
    const Case cases[] = {
        {"/d/out", "/d/out.pdf", "/d/out/"},
        {"/d/out.PDF", "/d/out.PDF", "/d/out.PDF/"},
        {"/d/out.pdf.txt", "/d/out.pdf.txt.pdf", "/d/out.pdf.txt/"},
    };
    for (const Case& c : cases) {
        // ".pdf" is appended unless the name already ends in it in any case, so "out.pdf.txt"
        // becomes "out.pdf.txt.pdf". The folder form appends "/" even to a name ending in ".PDF".
        EXPECT_EQ(withPdfExtension(c.chosen), c.file);
        EXPECT_EQ(withTrailingSlash(c.chosen), c.folder);
    }
}

}  // namespace
