// Text stamped on every page of an existing file reaches it as one appended
// update: the old bytes stay, the trailer points back to them, and the drawing
// goes behind or in front of each page's own content.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/drawing/overlay_fixtures.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

namespace {

using namespace overlay_tests;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;

// Runs `mutool show` on the file for one object or listing and returns its output. Errors go to
// /dev/null and the exit code is ignored, so a failed lookup gives whatever mutool printed,
// possibly nothing, and callers then find no match.
std::string mutool_show(const std::string& path, const std::string& what) {
    std::string out;
    run_command("mutool show -g '" + path + "' " + what + " 2>/dev/null", &out);
    return out;
}

// The contents references of every page, in page order.
std::vector<std::vector<int>> page_contents(const std::string& path) {
    // Each line of the `pages` listing has the form "page N = M 0 R", and only the page object
    // number M is captured.
    static const std::regex kPage("page \\d+ = (\\d+) 0 R");
    // /Contents may be one reference or an array of them, and both forms are captured whole so
    // that kRef can split them afterwards.
    static const std::regex kContents("/Contents ?(\\[[^\\]]*\\]|\\d+ 0 R)");
    static const std::regex kRef("(\\d+) 0 R");
    std::vector<std::vector<int>> pages;
    const std::string list = mutool_show(path, "pages");
    for (std::sregex_iterator p(list.begin(), list.end(), kPage), end; p != end; ++p) {
        // The entry is added before the lookup, so a page without /Contents still takes its slot
        // and indexes stay in page order.
        pages.emplace_back();
        const std::string page = mutool_show(path, (*p)[1]);
        std::smatch contents;
        if (!std::regex_search(page, contents, kContents)) continue;
        const std::string refs = contents[1];
        // Both forms go through kRef: "12 0 R" gives {12}, and "[12 0 R 15 0 R]" gives {12, 15}.
        for (std::sregex_iterator r(refs.begin(), refs.end(), kRef); r != end; ++r)
            pages.back().push_back(std::stoi((*r)[1]));
    }
    return pages;
}

// The trailer's ID array as written.
std::string trailer_ids(const std::string& path) {
    // Matches from "/ID[" up to the first closing bracket, which is the whole array as mutool
    // prints it.
    static const std::regex kId("/ID\\[[^\\]]*\\]");
    const std::string trailer = mutool_show(path, "trailer");
    std::smatch id;
    // "(none)" stands in when there is no /ID, so a before-and-after comparison still works on
    // files that never had one.
    return std::regex_search(trailer, id, kId) ? id.str() : "(none)";
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character past each hit, so overlapping matches count: "aa" in "aaa"
    // gives 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

long last_number_after(const std::string& text, const std::string& key) {
    size_t at = text.rfind(key);
    // The last occurrence is used, and std::stol skips the whitespace after the key. For example
    // "startxref\n1234" gives 1234. An absent key gives -1.
    return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

TEST(OverlayUpdate, EveryPageStampedInOneAppendedUpdate) {
    TempDir dir;
    std::string path = dir.file("three.pdf");
    write_pages(path,
                {PageShape{}, PageShape{90, "0 0 612 792", ""},
                 PageShape{0, "0 0 300 400", "10 10 290 390"}},
                "Old title");
    // The original bytes are kept so the checks below can prove the update only appended to them.
    const std::string before = read_file(path);
    const std::string infoBefore = mutool_show(path, "trailer/Info");
    const std::string idsBefore = trailer_ids(path);
    ASSERT_NE(infoBefore.find("Old title"), std::string::npos);
    TextOverlay item = red_item("watermark", -9, 30);
    // One item list per page, in page order, so all three pages get the same item.
    ASSERT_TRUE(stamp_pages(path, {{item}, {item}, {item}}));

    const std::string after = read_file(path);
    ASSERT_GT(after.size(), before.size());
    // The old file must be an exact prefix of the new one, so nothing already written was
    // rewritten.
    EXPECT_TRUE(after.compare(0, before.size(), before) == 0);
    // Two end markers, the original one and the appended update's own. A full rewrite would leave
    // only one.
    EXPECT_EQ(count_of(after, "%%EOF"), 2u);
    // The new trailer's /Prev must equal the old startxref offset, which chains the update's
    // cross-reference back to the original.
    EXPECT_EQ(last_number_after(after, "/Prev "), last_number_after(before, "startxref"));
    // The document information and the IDs are carried over unchanged into the new trailer.
    EXPECT_EQ(mutool_show(path, "trailer/Info"), infoBefore);
    EXPECT_EQ(trailer_ids(path), idsBefore);
    // An empty string means qpdf reported no problems with the updated file.
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    std::string txt = dir.file("pages.txt");
    std::string log;
    // Each page is extracted to text on its own, so a page missing the stamp fails with its page
    // number streamed.
    for (int page = 1; page <= 3; ++page) {
        ASSERT_EQ(run_command("mutool draw -F txt -o '" + txt + "' '" + path + "' " +
                                  std::to_string(page) + " 2>&1",
                              &log),
                  0)
            << log;
        EXPECT_NE(read_file(txt).find("watermark"), std::string::npos) << page;
    }
}

TEST(OverlayUpdate, BackgroundFlagPutsTheDrawingBeforeThePagesOwnContent) {
    TempDir dir;
    std::string path = dir.file("layers.pdf");
    write_pages(path, {PageShape{}, PageShape{}});
    // The content references before stamping. Each page must have exactly one, checked below, so
    // its position can be found in the new list.
    const std::vector<std::vector<int>> old = page_contents(path);
    ASSERT_EQ(old.size(), 2u);
    TextOverlay behind = red_item("behind", -1);
    // Only the first page's item is a background item. The second page's item keeps the default
    // and serves as the foreground case.
    behind.background = 1;
    TextOverlay front = red_item("front", -1);
    ASSERT_TRUE(stamp_pages(path, {{behind}, {front}}));
    const std::vector<std::vector<int>> stamped = page_contents(path);
    ASSERT_EQ(stamped.size(), 2u);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page == 0 ? "background 1" : "background 0");
        const std::vector<int>& list = stamped[page];
        ASSERT_EQ(old[page].size(), 1u);
        // The page's original stream must still be referenced after the update.
        auto own = std::find(list.begin(), list.end(), old[page][0]);
        ASSERT_NE(own, list.end());
        // The drawing's stream is taken as the first referenced stream whose data contains the
        // text-show operator " Tj".
        auto drawing = std::find_if(list.begin(), list.end(), [&](int num) {
            return writer_checks::stream_data(path, num).find(" Tj") != std::string::npos;
        });
        ASSERT_NE(drawing, list.end());
        // The drawing must come before the page's own stream exactly when the item is a background
        // item, here on page 0.
        EXPECT_EQ(drawing < own, page == 0);
        // Saved before and restored after the page's own content.
        EXPECT_EQ(list.size(), 4u);
        // On both pages the first stream holds only the save operator, so even a background
        // drawing comes after it.
        EXPECT_EQ(writer_checks::stream_data(path, list.front()), "q\n");
    }
}

}  // namespace

namespace {

TEST(OverlayUpdate, NewPagesCarryTheirItems) {
    TempDir dir;
    const std::string created = dir.file("created.pdf");
    // In C++ this string is "Page \p of \c". The checks below show it expanding to the page number
    // and the page count.
    TextOverlay numbered = red_item("Page \\p of \\c", -1);
    {
        PdfDocument output;
        // Both newOutput and close return 1 on success. The block scope ends the document before
        // any check reads the file.
        ASSERT_EQ(output.newOutput(created.c_str(), 14), 1);
        for (int i = 0; i < 2; ++i) {
            PageSpec spec(9, 0, 0, 0, 64, 64, 64, 64, 4);
            spec.addTextOverlay(numbered);
            EXPECT_EQ(output.addPage(spec, -1, -1), 1);
        }
        ASSERT_EQ(output.close(), 1);
    }
    EXPECT_EQ(writer_checks::qpdf_problems(created), "");
    std::vector<TextLine> lines = text_lines(created, 2);
    ASSERT_EQ(lines.size(), 1u);
    // On page 2 of two new pages the number and the count are both 2.
    EXPECT_EQ(lines[0].text, "Page 2 of 2");
    EXPECT_NEAR(lines[0].x, 1, 0.01);
    EXPECT_NEAR(lines[0].y, 40 - 2 + 1, 0.01);

    // A page inserted into an opened file is numbered where it will stand.
    const std::string opened = dir.file("opened.pdf");
    write_pages(opened, {PageShape{}, PageShape{}});
    {
        PdfDocument document;
        ASSERT_EQ(document.open(opened.c_str(), nullptr, nullptr), 1);
        PageSpec spec(9, 0, 0, 0, 64, 64, 64, 64, 4);
        spec.addTextOverlay(numbered);
        // The text reads "Page 1 of 3" for an insert into a two-page file. So the page is numbered
        // by its final place at the front, and the count includes the page itself.
        EXPECT_EQ(document.addPage(spec, 0, 1), 1);
        ASSERT_EQ(document.close(), 1);
    }
    EXPECT_EQ(writer_checks::qpdf_problems(opened), "");
    lines = text_lines(opened, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Page 1 of 3");
}

}  // namespace

namespace {

// The dictionary of every annotation of page (1-based), as mutool shows it.
std::vector<std::string> annotations(const std::string& path, int page) {
    // Both the page number and its object number are captured, so one page can be picked out of
    // the listing.
    static const std::regex kPage("page (\\d+) = (\\d+) 0 R");
    static const std::regex kAnnots("/Annots ?\\[([^\\]]*)\\]");
    static const std::regex kRef("(\\d+) 0 R");
    std::vector<std::string> found;
    const std::string list = mutool_show(path, "pages");
    for (std::sregex_iterator p(list.begin(), list.end(), kPage), end; p != end; ++p) {
        // Every page except the requested one is skipped.
        if (std::stoi((*p)[1]) != page) continue;
        const std::string object = mutool_show(path, (*p)[2]);
        std::smatch annots;
        if (!std::regex_search(object, annots, kAnnots)) continue;
        const std::string refs = annots[1];
        for (std::sregex_iterator r(refs.begin(), refs.end(), kRef); r != end; ++r)
            found.push_back(mutool_show(path, (*r)[1]));
    }
    return found;
}

TEST(OverlayUpdate, LinksCoverTheText) {
    TempDir dir;
    std::string path = dir.file("links.pdf");
    write_pages(path, {PageShape{}, PageShape{}});
    TextOverlay web = red_item("web", -1);
    web.size = 16;
    // Kind 1 checks as a URI action below and kind 2 as a page destination.
    web.linkKind = 1;
    // The parentheses in this link must come out escaped in the written string, which the first
    // check below confirms.
    web.linkText = "https://example.org/a(b)";
    TextOverlay local = red_item("page", -9);
    local.linkKind = 2;
    // Page 99 is far past this two-page document.
    local.linkPage = 99;
    ASSERT_TRUE(stamp_pages(path, {{web}, {local}}));
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");

    std::vector<std::string> first = annotations(path, 1);
    ASSERT_EQ(first.size(), 1u);
    // Each parenthesis of the link appears with a backslash before it in the /URI string.
    EXPECT_NE(first[0].find("/URI(https://example.org/a\\(b\\))"), std::string::npos) << first[0];
    // From the first baseline less the box's depth to one size above it:
    // one line of 16 + 2 points at (1, 777).
    EXPECT_NE(first[0].find("/Rect[1 775 "), std::string::npos) << first[0];
    // The top edge is 775 + 16 + 2 = 793.
    EXPECT_NE(first[0].find(" 793]"), std::string::npos) << first[0];

    // A page beyond the document is its last page.
    std::vector<std::string> second = annotations(path, 2);
    ASSERT_EQ(second.size(), 1u);
    // The last page's object number is cut from the final "= N 0 R" of the pages listing. For
    // example "page 2 = 7 0 R" gives "7".
    const std::string pages = mutool_show(path, "pages");
    const std::string last =
        pages.substr(pages.rfind("= ") + 2, pages.rfind(" 0 R") - pages.rfind("= ") - 2);
    // The destination array must begin with a reference to that last page.
    EXPECT_NE(second[0].find("/Dest[" + last + " 0 R"), std::string::npos) << second[0] << pages;
}

}  // namespace
