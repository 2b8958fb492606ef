// Backslash variables of overlay texts, filled in from the page, the
// document and the clock.
#include <gtest/gtest.h>

#include "drawing/text_variables.h"
#include "tests/drawing/drawing_fixtures.h"
#include "writer/doc_info.h"

namespace {

// Fixed inputs so every expansion has one expected result: page 3 of 12, a path with both a folder
// and a file name, and a clock function that always returns the same time.
TextVariableValues page_3_of_12() {
    TextVariableValues values;
    values.page = 3;
    values.pageCount = 12;
    values.path = "/tmp/x/a.pdf";
    values.now = [] {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 4;
        t.tm_hour = 9;
        t.tm_min = 5;
        t.tm_sec = 7;
        return t;
    };
    return values;
}

// Among the saturation cases, "\P-99999999999" reads the digit run as 2147483647, subtracts it
// from page 3 and gives -2147483644.
TEST(TextVariables, ExpandOnPageThreeOfTwelve) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"watermark", "watermark"},
        {"Page \\p of \\c", "Page 3 of 12"},
        {"\\P2+5", "08"},
        {"\\P+5", "8"},
        {"\\P-1", "2"},
        {"\\P3-1", "002"},
        {"\\P7", "10"},
        {"\\Px", "3x"},
        {"\\P", "3"},
        {"\\P0+5", "3+5"},
        {"\\P+12 end", "15 end"},
        {"\\b[001]", "003"},
        {"\\B[1]", "12"},
        {"\\B[0005]", "0016"},
        {"\\b[0]x", "3x"},
        {"\\b[abc", "[abc"},
        {"\\b[12 ]", "[12 ]"},
        {"\\b", ""},
        {"\\T|\\A|\\S", "\\T|\\A|\\S"},
        {"\\q", "\\q"},
        {"end\\", "end\\"},
        {"a\\\\b", "a\\b"},
        {"\\H\\h", "XXX1"},
        {"one\\ntwo", "one\ntwo"},
        {"\\D \\d \\t", "04-12-2026 12-04-2026 09:05:07"},
        {"\\F|\\f", "/tmp/x|a.pdf"},
        // Digit runs saturate instead of overflowing.
        {"\\P+99999999999", "2147483647"},
        {"\\P-99999999999", "-2147483644"},
        {"\\P9+99999999999x", "2147483647x"},
        {"\\b[99999999999]", "02147483647"},
    };
    const TextVariableValues values = page_3_of_12();
    for (const auto& c : cases)
        EXPECT_EQ(expand_text_variables(c.text, values), c.expected) << c.text;
}

TEST(TextVariables, InformationAndFilePathParts) {
    TextVariableValues values = page_3_of_12();
    values.title = "Annual report";
    // Set but empty, the author expands to nothing, giving "//" below; unset values, as in the
    // test above, leave their variable as written.
    values.author = "";
    values.subject = "Sales \xC3\xA9t\xC3\xA9";
    EXPECT_EQ(expand_text_variables("\\T/\\A/\\S", values),
              "Annual report//Sales \xC3\xA9t\xC3\xA9");
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } paths[] = {
        {"/tmp/x/a.pdf", "/tmp/x", "a.pdf"},
        {"a.pdf", "", "a.pdf"},
        {"/a.pdf", "", "a.pdf"},
        {"", "", ""},
        {"a", "", "a"},
        {"/", "", "/"},
        {"/tmp/x/", "/tmp/x", "x/"},
        {"C:\\docs\\a.pdf", "", "C:\\docs\\a.pdf"},
    };
    // Only '/' splits the path: "/tmp/x/" gives folder "/tmp/x" and name "x/", and a path with
    // backslashes is all name.
    for (const auto& p : paths) {
        values.path = p.path;
        EXPECT_EQ(expand_text_variables("\\F", values), p.folder) << p.path;
        EXPECT_EQ(expand_text_variables("\\f", values), p.name) << p.path;
    }
}

TEST(TextVariables, LongExpansionsAreCutAtTheBufferSize) {
    TextVariableValues values = page_3_of_12();
    values.title = std::string(3000, 't');
    std::string text = "\\T\\T\\T\\T\\T";
    std::string out = expand_text_variables(text, values);
    // Five 3000-byte titles would add 15000 bytes; the result is cut to 10250 bytes, the text's 10
    // bytes plus 10240.
    EXPECT_EQ(out.size(), text.size() + 10240);
    // Never inside a character.
    values.title = "";
    for (int i = 0; i < 3000; ++i) *values.title += "\xE2\x82\xAC";
    out = expand_text_variables("\\T\\T", values);
    EXPECT_LE(out.size(), 4u + 10240);
    // Every character of this title is 3 bytes, so a size divisible by 3 shows the cut fell
    // between characters.
    EXPECT_EQ(out.size() % 3, 0u);
}

TEST(TextVariables, ValuesComeFromTheWriter) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    pdfw_set_info(ctx, InfoKey::Title, "Caf\xC3\xA9");
    canvas.page();
    canvas.page();
    // Two pages make both \p and \c 2; \A stays as written because no author was set, and \f is
    // the name of the canvas's output file.
    EXPECT_EQ(pdfw_expand_text_vars(ctx, "\\p/\\c \\T \\A \\f"), "2/2 Caf\xC3\xA9 \\A out.pdf");
}

}  // namespace
