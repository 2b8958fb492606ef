// Text output: the operators of font selection, positioning and showing on a
// fresh page, the text state they leave, and string widths.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/drawing/drawing_fixtures.h"

namespace {

struct Case {
    const char* name;
    std::function<void(PdfWriter*, int font)> action;
    const char* expected;  // "<T>" stands for the resource tag
};

TEST(Text, OperatorsPerCall) {
    // From the expected texts: BT opens with the first output, Tf is written at set_font, Tm only
    // when a position was set, and TL before the first string.
    const std::vector<Case> cases = {
        {"font then show: no matrix, leading once",
         [](PdfWriter* c, int f) {
             pdfw_set_font(c, f, 12);
             pdfw_show(c, "Hi");
         },
         "BT /F<T>0 12 Tf 12 TL (Hi) Tj "},
        {"a position between them writes the matrix",
         [](PdfWriter* c, int f) {
             pdfw_set_font(c, f, 12);
             pdfw_set_text_pos(c, 10, 20.5);
             pdfw_show(c, "Hi");
             pdfw_show(c, "!");
         },
         "BT /F<T>0 12 Tf 1 0 0 1 10 20.5 Tm 12 TL (Hi) Tj (!) Tj "},
        {"spacings are written once per text object, a change writes them again",
         [](PdfWriter* c, int f) {
             pdfw_set_font(c, f, 10);
             pdfw_set_word_spacing(c, 2);
             pdfw_set_char_spacing(c, 0.5);
             pdfw_show(c, "a");
             pdfw_show(c, "b");
             pdfw_set_leading(c, 14);
             pdfw_show(c, "c");
         },
         "BT /F<T>0 10 Tf 10 TL 2 Tw 0.5 Tc (a) Tj (b) Tj 14 TL 2 Tw 0.5 Tc (c) Tj "},
        {"continue with the empty text",
         [](PdfWriter* c, int f) {
             pdfw_set_font(c, f, 12);
             pdfw_show_xy(c, "ab", 0, 100, 700);
             // The empty text still writes "()" with the ' operator, followed by a newline.
             pdfw_continue_text(c, "");
         },
         "BT /F<T>0 12 Tf 1 0 0 1 100 700 Tm 12 TL (ab) Tj () '\n"},
        {"rendering mode 7 ends the text object after each string",
         [](PdfWriter* c, int f) {
             pdfw_set_font(c, f, 12);
             pdfw_set_text_rendering(c, 7);
             // A second call with the same mode writes nothing, and mode 8 is ignored.
             pdfw_set_text_rendering(c, 7);
             pdfw_set_text_rendering(c, 8);
             pdfw_show(c, "a");
             // After "a" the text object ends, so "b" opens a new one at x 5.328, the advance of
             // "a" at size 12 (0.444 times 12).
             pdfw_show(c, "b");
         },
         "BT /F<T>0 12 Tf 7 Tr 12 TL (a) Tj ET BT 1 0 0 1 5.328 0 Tm 12 TL (b) Tj ET "},
        {"scaling 100 and rise 0 are in force; other values are written",
         [](PdfWriter* c, int) {
             // The default values write nothing. The first other value opens the text object with
             // BT even though no font is set.
             pdfw_set_horiz_scaling(c, 100);
             pdfw_set_text_rise(c, 0);
             pdfw_set_horiz_scaling(c, 50);
             pdfw_set_text_rise(c, 3);
         },
         "BT 50 Tz 3 Ts "},
        {"escaped string bytes",
         [](PdfWriter* c, int f) {
             pdfw_set_font(c, f, 12);
             // Parentheses and backslash each get a backslash, and the newline byte is written as
             // \n.
             pdfw_show(c, "a(b)c\\\n");
         },
         "BT /F<T>0 12 Tf 12 TL (a\\(b\\)c\\\\\\n) Tj "},
        {"a matrix change and a save end the text object",
         [](PdfWriter* c, int f) {
             pdfw_set_font(c, f, 12);
             // translate ends the open text object before writing cm. The next set_font opens a
             // new one and writes Tf again, and save closes it before q.
             pdfw_translate(c, 5, 5);
             pdfw_set_font(c, f, 12);
             pdfw_save(c);
         },
         "BT /F<T>0 12 Tf ET 1 0 0 1 5 5 cm BT /F<T>0 12 Tf ET q "},
        {"show without a font, and null and empty texts",
         [](PdfWriter* c, int f) {
             // With no font set, show writes nothing and opens no text object.
             pdfw_show(c, "x");
             pdfw_set_font(c, f, 12);
             pdfw_show(c, nullptr);
             pdfw_show(c, "");
         },
         "BT /F<T>0 12 Tf "},
    };
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    int font = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
    // The first font takes index 0, which the "F<T>0" in the expected texts names.
    ASSERT_EQ(font, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new page, so the text state starts afresh.
        canvas.page();
        // tagged puts the resource tag in place of "<T>".
        EXPECT_EQ(canvas.record([&] { c.action(ctx, font); }), canvas.tagged(c.expected));
    }
    EXPECT_EQ(canvas.close(), "");
}

TEST(Text, PositionsAfterShowAndContinue) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    int font = pdfw_find_font(ctx, "Helvetica", pdfw_default_encoding(ctx), 0);
    canvas.page();
    pdfw_set_font(ctx, font, 10);
    pdfw_show_xy(ctx, "AB", 0, 100, 500);
    pdfw_show(ctx, "AB");
    const TextStateLevel& ts = ctx->draw.text[0];
    // Helvetica A and B are 6.67 each at size 10, so two shows of "AB" from x 100 end at 126.68.
    EXPECT_NEAR(ts.x, 100 + 2 * (6.67 + 6.67), 1e-9);
    pdfw_continue_text(ctx, "x");
    // continue_text returns x to 100 before adding the 5 of "x". y drops by the leading of 10
    // written with size 10, while lineY reads 500.
    EXPECT_NEAR(ts.x, 100 + 5, 1e-9);  // back at the line start, advanced by "x"
    EXPECT_EQ(ts.y, 490);
    EXPECT_EQ(ts.lineY, 500);
    EXPECT_EQ(canvas.close(), "");
}

TEST(Text, StringWidths) {
    struct WidthCase {
        const char* font;
        const char* text;
        double size, wordSpacing, charSpacing, scaling, expected;
    };
    // Widths are in thousandths of the size: Times A 722 plus B 667 gives 13.89 at size 10. Word
    // spacing is added once per space. Courier's 600 gives 6 for both codes, char spacing adds 1
    // per character, and scaling 50 halves the total.
    const WidthCase cases[] = {
        {"Times-Roman", "AB", 10, 0, 0, 100, 13.89},
        {"Helvetica-Bold", "AB", 10, 0, 0, 100, 14.44},
        {"Helvetica", "a b", 10, 2, 0, 100, 5.56 * 2 + 2.78 + 2},
        {"Helvetica", "a b", 10, 0, 0, 100, 5.56 * 2 + 2.78},
        {"Courier", "\x01\xFF", 10, 0, 1, 50, (6 + 1 + 6 + 1) * 0.5},  // unused code 1: space width
        {"Times-Roman", "\x80\x95", 10, 0, 0, 100, 5 + 3.5},           // Euro, bullet
        {"Symbol", "a", 10, 0, 0, 100, 6.31},                          // alpha
    };
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " " + c.text);
        const char* encoding =
            std::string(c.font) == "Symbol" ? kEncodingBuiltin : pdfw_default_encoding(ctx);
        int font = pdfw_find_font(ctx, c.font, encoding, 0);
        ASSERT_GE(font, 0);
        // Spacing and scaling are set in every case, so each case starts from its own values.
        pdfw_set_word_spacing(ctx, c.wordSpacing);
        pdfw_set_char_spacing(ctx, c.charSpacing);
        pdfw_set_horiz_scaling(ctx, c.scaling);
        EXPECT_NEAR(pdfw_stringwidth(ctx, c.text, font, c.size), c.expected, 1e-9);
    }
    // An unknown font index and an empty text both give 0.
    EXPECT_EQ(pdfw_stringwidth(ctx, "AB", 99, 10), 0);
    EXPECT_EQ(pdfw_stringwidth(ctx, "", 0, 10), 0);
}

}  // namespace
