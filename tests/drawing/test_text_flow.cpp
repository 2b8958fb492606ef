// Text files flowed onto new pages: encodings taken from their marks, lines
// with tabs and form feeds, wrapping at word boundaries, and pages that
// widen, grow or break as the flags ask.
#include <gtest/gtest.h>

#include "drawing/overlays_extra.h"
#include "tests/drawing/overlay_fixtures.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

namespace {

using namespace overlay_tests;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

// Each case converts the bytes to Windows-1252, by their mark or by whether they read as UTF-8,
// then splits them into lines and expands tabs.
TEST(TextFlow, FilesBecomeWindows1252Lines) {
    struct Case {
        const char* what;
        std::string bytes;
        int tabWidth;
        bool formFeeds;
        std::vector<std::string> lines;
    };
    // From the expected lines: a tab becomes that many spaces, 4 when the width is 0, and at most
    // 16. CR LF, CR and LF each end a line, and an empty line becomes one space. A character with
    // no Windows-1252 code becomes "?". The UTF-16 strings hold zero bytes, so their lengths are
    // given.
    const Case cases[] = {
        {"UTF-8 mark, tab width 0",
         "\xEF\xBB\xBF"
         "a\tb\xC3\xA9\xE2\x82\xAC\n",
         0,
         false,
         {"a    b\xE9\x80"}},
        {"UTF-16LE",
         std::string("\xFF\xFE"
                     "A\0\r\0\n\0B\0\xAC\x20",
                     12),
         4,
         false,
         {"A", "B\x80"}},
        {"UTF-16BE", std::string("\xFE\xFF\0A\0\n\x4E\x2D", 8), 4, false, {"A", "?"}},
        {"unmarked UTF-8", "caf\xC3\xA9\r\nna\xC3\xAFve", 4, false, {"caf\xE9", "na\xEFve"}},
        {"unmarked Windows-1252", "caf\xE9\rx", 4, false, {"caf\xE9", "x"}},
        {"no code for it", "\xE4\xB8\xAD!", 4, false, {"?!"}},
        {"empty lines, CR LF and CR", "a\r\n\r\n\rb", 4, false, {"a", " ", " ", "b"}},
        {"tab width capped at 16", "\t|", 20, false, {std::string(16, ' ') + "|"}},
        {"form feed as a line", "a\fb\n\fc", 4, true, {"a", "\f", "b", "\f", "c"}},
        {"form feed dropped", "a\fb", 4, false, {"ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_flow_lines(text_file_to_cp1252(c.bytes), c.tabWidth, c.formFeeds), c.lines);
    }
}

// A width callback counting one unit per byte, so widths equal lengths in the wrap cases.
double one_per_char(void*, std::string_view text) {
    return static_cast<double>(text.size());
}

TEST(TextFlow, WrapsAtWordsOrCharacters) {
    struct Case {
        std::string line;
        double width;
        bool words;
        std::vector<std::string> pieces;
    };
    // At width 7, "hello " fits with its trailing space in word mode, while character mode cuts at
    // exactly 7. A piece is never empty.
    const Case cases[] = {
        {"hello world", 7, true, {"hello ", "world"}},
        {"hello world", 7, false, {"hello w", "orld"}},
        {"ab cdefgh", 7, true, {"ab cdefgh"}},  // nearer the word's end: moved forward
        // Back would leave nothing; then two letters remain against four: forward.
        {"abcdefghij", 4, true, {"abcd", "efghij"}},
        {"short", 40, true, {"short"}},
        {"xyz", 0.5, false, {"x", "y", "z"}},  // at least one character each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " / " + std::to_string(c.width));
        EXPECT_EQ(wrap_text_flow_line(c.line, c.width, c.words, one_per_char, nullptr), c.pieces);
    }
}

struct FlowResult {
    std::vector<Raster> pages;
    std::string text;
};

// Writes content to in.txt and lays it out as a text flow overlay on one page spec. It checks the
// output with qpdf, then renders it and extracts its text. Each call overwrites the same two files
// in dir.
FlowResult flow(const TempDir& dir, const std::string& content, const TextFlowOverlay& base) {
    write_file(dir.file("in.txt"), content);
    TextFlowOverlay item = base;
    item.filePath = dir.file("in.txt");
    std::string out = dir.file("flow.pdf");
    {
        PdfDocument output;
        EXPECT_EQ(output.newOutput(out.c_str(), 14), 1);
        OverlayItem entry;
        entry.kind = OverlayKind::TextFlow;
        entry.flow = item;
        PageSpec spec(0, 300, 200, 0, 64, 64, 64, 64, 4);
        spec.addOverlay(entry);
        EXPECT_EQ(output.addPage(spec, -1, -1), 1);
        EXPECT_EQ(output.close(), 1);
    }
    EXPECT_EQ(writer_checks::qpdf_problems(out), "");
    FlowResult r;
    r.pages = render_pages(out);
    // The text goes to standard output and is captured into r.text.
    run_command("mutool draw -q -F txt -o - '" + out + "'", &r.text);
    return r;
}

TEST(TextFlow, PagesBreakWidenAndGrow) {
    TempDir dir;
    TextFlowOverlay item;
    item.fontName = "Helvetica";
    item.size = 10;
    // All four margins are 20, which the page count and the height below rely on.
    item.leftMargin = item.rightMargin = item.topMargin = item.bottomMargin = 20;

    // With form feed paging on, the form feed starts a second page.
    item.formFeedPaging = 1;
    FlowResult paged = flow(dir, "first page\fsecond page\n", item);
    ASSERT_EQ(paged.pages.size(), 2u);
    EXPECT_NE(paged.text.find("first page"), std::string::npos) << paged.text;
    EXPECT_NE(paged.text.find("second page"), std::string::npos) << paged.text;

    // 20 lines of 10 points do not fit 200 - 40: a new page every 16 lines.
    std::string many;
    for (int i = 0; i < 20; ++i) many += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(flow(dir, many, item).pages.size(), 2u);

    item.formFeedPaging = 0;
    // Growing instead of breaking keeps all 20 lines on one taller page.
    item.growPage = 1;
    FlowResult grown = flow(dir, many, item);
    ASSERT_EQ(grown.pages.size(), 1u);
    // 20 top margin, plus 20 lines of 10 points, plus 20 bottom margin gives 240.
    EXPECT_EQ(grown.pages[0].height, 20 + 20 * 10 + 20);

    item.growPage = 0;
    const std::string wide = "a line far wider than the three hundred points of this page, by far";
    // Widening keeps the long line whole on a page wider than 300.
    item.widenPage = 1;
    FlowResult widened = flow(dir, wide, item);
    ASSERT_EQ(widened.pages.size(), 1u);
    EXPECT_GT(widened.pages[0].width, 300);

    item.widenPage = 0;
    // Wrapping keeps the width and splits the line. The check below expects at least two newlines
    // in the extracted text.
    item.wrapMode = 1;
    FlowResult wrapped = flow(dir, wide, item);
    ASSERT_EQ(wrapped.pages[0].width, 300);
    // Every word arrives whole.
    for (const char* word : {"wider", "three", "hundred", "points"})
        EXPECT_NE(wrapped.text.find(word), std::string::npos) << wrapped.text;
    EXPECT_GE(std::count(wrapped.text.begin(), wrapped.text.end(), '\n'), 2);
}

}  // namespace
