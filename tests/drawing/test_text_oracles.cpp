// Text drawn by the writer, read back by an independent renderer (mutool):
// glyph origins where the string widths put them, and UTF-8 text that comes
// back as the characters it was given.
#include <gtest/gtest.h>

#include <regex>

#include "drawing/font_codes.h"
#include "tests/drawing/drawing_fixtures.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;

// One glyph's origin in stext's coordinates, with y measured down from the top of the page; c
// holds the character mutool reports and stays empty in predictions, since only positions are
// compared.
struct Glyph {
    double x, y;
    std::string c;
};

// The glyphs of page 1 as mutool's structured text gives them (origin, y
// measured down from the top of the page).
std::vector<Glyph> stext_glyphs(const std::string& pdf, const std::string& out) {
    std::string log;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // on a failed run the log is printed and whatever glyphs parse are still returned, for the
    // caller's count check to compare.
    EXPECT_EQ(run_command("mutool draw -F stext -o '" + out + "' '" + pdf + "' 1", &log), 0) << log;
    std::string xml = read_file(out);
    std::vector<Glyph> glyphs;
    // Attributes must come in the order x, y, c inside each char element; a char written in
    // another order is not matched and is simply absent from the result.
    std::regex charRe("<char [^>]*x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*c=\"([^\"]*)\"");
    for (std::sregex_iterator it(xml.begin(), xml.end(), charRe), end; it != end; ++it)
        glyphs.push_back(Glyph{std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
    return glyphs;
}

TEST(TextOracle, GlyphOriginsMatchTheStringWidths) {
    struct Line {
        const char* font;
        double size;
        const char* text;
        double x, y;
        double wordSpacing, charSpacing, scaling;
    };
    // Each line varies one input of the width calculation: a fractional origin, fixed pitch, word
    // and character spacing together, and 80 percent horizontal scaling on a line with single-byte
    // codes above 127.
    const Line lines[] = {
        {"Times-Roman", 12, "Wave AVA office 1234", 72, 700, 0, 0, 100},
        {"Helvetica", 10, "Kerning? No: WAW iiii mmmm", 100.5, 650.25, 0, 0, 100},
        {"Courier", 9, "fixed pitch text", 40, 600, 0, 0, 100},
        {"Helvetica-Bold", 14, "AB CD ef", 300, 550, 3, 0.5, 100},
        {"Times-Roman", 11, "caf\xE9 na\xEFve \x80 5", 72, 500, 0, 0, 80},
    };
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    canvas.page();
    std::vector<Glyph> predicted;
    for (const Line& l : lines) {
        int font = pdfw_find_font(ctx, l.font, pdfw_default_encoding(ctx), 0);
        ASSERT_GE(font, 0);
        pdfw_set_font(ctx, font, l.size);
        pdfw_set_word_spacing(ctx, l.wordSpacing);
        pdfw_set_char_spacing(ctx, l.charSpacing);
        pdfw_set_horiz_scaling(ctx, l.scaling);
        std::string text = l.text;
        for (size_t i = 0; i < text.size(); ++i) {
            // The origin of byte i is the start plus the width of the i bytes before it, so the
            // test passes only if the width function applies the same spacing and scaling as the
            // drawing does.
            double x =
                l.x + pdfw_stringwidth_bytes(ctx, text.data(), static_cast<int>(i), font, l.size);
            if (i == 0) x = l.x;
            // Spaces are skipped here and dropped from what mutool reports below, so the two lists
            // pair glyph for glyph; 792 - y turns the writer's upward y into stext's downward y on
            // a 792-high page.
            if (text[i] != ' ') predicted.push_back(Glyph{x, 792 - l.y, ""});
        }
        pdfw_show_xy(ctx, text.c_str(), 0, l.x, l.y);
        // Spacing and scaling are reset after each line so the next line starts from the defaults,
        // matching the widths measured for it.
        pdfw_set_word_spacing(ctx, 0);
        pdfw_set_char_spacing(ctx, 0);
        pdfw_set_horiz_scaling(ctx, 100);
    }
    pdfw_end_page(ctx);
    ASSERT_EQ(canvas.close(), "");
    std::vector<Glyph> seen;
    for (const Glyph& g : stext_glyphs(canvas.path(), canvas.file("page.xml")))
        if (g.c != " ") seen.push_back(g);
    // Counts must agree before pairing, since one missing or extra glyph would shift every later
    // comparison.
    ASSERT_EQ(seen.size(), predicted.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("glyph " + std::to_string(i) + " " + seen[i].c);
        EXPECT_NEAR(seen[i].x, predicted[i].x, 0.01);
        EXPECT_NEAR(seen[i].y, predicted[i].y, 0.01);
    }
}

// The converted bytes must equal the expected codes, and text extraction of the drawn page must
// give back readBack, one line per case; a '?' in the codes stays a '?' on reading.
TEST(TextOracle, Utf8BecomesCodesOfTheFontsEncoding) {
    struct Case {
        const char* utf8;
        const char* codes;
        const char* readBack;  // as mutool extracts the drawn codes
    };
    const Case cases[] = {
        {"Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x80\x93 \xE2\x82\xAC"
         "5",
         "Gr\xF6\xDF"
         "e \x96 \x80"
         "5",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x80\x93 \xE2\x82\xAC"
         "5"},
        {"caf\xC3\xA9", "caf\xE9", "caf\xC3\xA9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??", "??"},
        {"a\x80"
         "b",
         "a?b", "a?b"},                                               // lone continuation byte
        {"ab\xE2\x82", "ab?", "ab?"},                                 // cut off
        {"\xE2\x80\xA2 - \xC2\xA0", "\x95 - ?", "\xE2\x80\xA2 - ?"},  // cp1252's own codes win
        {"\xC0\xAF", "?", "?"},                                       // overlong
    };
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    int font = pdfw_find_font(ctx, "Helvetica", pdfw_default_encoding(ctx), 0);
    canvas.page();
    pdfw_set_font(ctx, font, 12);
    double y = 750;
    for (const Case& c : cases) {
        std::string codes = pdfw_utf8_to_font_codes(ctx, font, c.utf8);
        EXPECT_EQ(codes, c.codes);
        pdfw_show_xy(ctx, codes.c_str(), static_cast<int>(codes.size()), 72, y);
        // Cases 40 units apart land on separate lines of the extracted text, which the
        // line-per-case expectation needs.
        y -= 40;
    }
    pdfw_end_page(ctx);
    ASSERT_EQ(canvas.close(), "");
    std::string log;
    std::string txt = canvas.file("page.txt");
    ASSERT_EQ(run_command("mutool draw -F txt -o '" + txt + "' '" + canvas.path() + "' 1", &log), 0)
        << log;
    std::string expected;
    for (const Case& c : cases) expected += std::string(c.readBack) + "\n";
    std::string text = read_file(txt);
    // Form feeds between pages and empty lines between text blocks are removed, so text such as
    // "a?b\n\n" compares as "a?b\n".
    text.erase(std::remove(text.begin(), text.end(), '\f'), text.end());
    while (text.find("\n\n") != std::string::npos) text.replace(text.find("\n\n"), 2, "\n");
    EXPECT_EQ(text, expected);
}

// What the watermark check counts as missing is exactly what the drawing
// turns into '?'.
TEST(TextOracle, MissingCharactersOfTheDefaultEncodingAreTheOnesDrawnAsQuestionMarks) {
    const struct {
        const char* utf8;
        int missing;
    } cases[] = {
        {"Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D?", 0},
        {"\xCE\xBC", 0},          // Greek mu has code 181
        {"5 \xC2\xB5m", 1},        // the micro sign has none
        {"a\xC2\xA0" "b\xC2\xAD", 2},  // no-break space, soft hyphen
        {"a\tb", 1},
        {"\xE6\x97\xA5 \xC4\x9E", 2},
        {"ab\xE2\x82", 1},  // cut off
    };
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    const int font = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        // Starting at -1 makes a call that never writes the count fail against every case,
        // including those expecting 0.
        int drawnAsQuestionMarks = -1;
        pdfw_utf8_to_font_codes(ctx, font, c.utf8, &drawnAsQuestionMarks);
        EXPECT_EQ(drawnAsQuestionMarks, c.missing);
        EXPECT_EQ(default_encoding_missing_characters(c.utf8), c.missing);
    }
}

TEST(TextOracle, Utf8ThroughOtherSlots) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    int symbol = pdfw_find_font(ctx, "Symbol", kEncodingBuiltin, 0);
    // alpha and beta have codes in Symbol's own encoding, a Latin e has none.
    EXPECT_EQ(pdfw_utf8_to_font_codes(ctx, symbol,
                                      "\xCE\xB1\xCE\xB2"
                                      "e"),
              "ab?");
    // Index 7, not loaded in this test, converts to an empty string rather than to question marks.
    EXPECT_EQ(pdfw_utf8_to_font_codes(ctx, 7, "x"), "");
}

}  // namespace
