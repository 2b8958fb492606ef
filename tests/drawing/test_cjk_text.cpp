// Text in an installed CJK font: UTF-8 becomes the bytes of the code page of
// the font's predefined CMap (by the character set the locale gives it), or
// the two-byte codes of the embedded CID form, and mutool gives it back; the
// CMap's single bytes advance by the font's own widths, the same the drawing
// measures for centring and line breaks; a character the form cannot encode
// is drawn as '?' and reported; overlay lines break between characters,
// never inside a two-byte code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "drawing/overlay_text.h"
#include "facade/pdf_document.h"
#include "support/report_error.h"
#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/font_fixtures.h"
#include "tests/drawing/overlay_fixtures.h"
#include "tests/fixtures/utf8_text.h"

namespace {

using font_tests::EnvironmentVariable;
using testing_support::read_file;

const char* const kZenHei = "WenQuanYi Zen Hei";

class CjkText : public testing::Test {
protected:
    testing_support::TempDir dir_;
    font_tests::FontFolders folders_{dir_, {"/usr/share/fonts/truetype/wqy"}};
};

// Every line of page 1 as mutool extracts it.
std::vector<std::string> page_lines(const std::string& pdf) {
    std::vector<std::string> lines;
    for (const overlay_tests::TextLine& line : overlay_tests::text_lines(pdf, 1))
        lines.push_back(line.text);
    return lines;
}

// fontTools' advances of the font's ASCII characters in 1000-unit glyph
// space, truncated as widths are written.
std::vector<int> ascii_advances() {
    std::string command = "/usr/bin/python3 " + font_tests::drawing_script("truetype_metrics.py") +
                          " /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc#0";
    for (int c = 0; c < 0x80; ++c) command += " " + std::to_string(c);
    std::string out;
    EXPECT_EQ(testing_support::run_command(command, &out), 0) << out;
    std::istringstream widths(font_tests::first_match(out, "widths ([0-9 ]+)"));
    return {std::istream_iterator<int>(widths), std::istream_iterator<int>()};
}

// A CMap's single-byte codes advance by the font's widths: its own for ASCII,
// half an em for half-width katakana (the font has none); ideographs by an em.
TEST_F(CjkText, AWatermarkTakesTheCodePageOfItsCharacterSet) {
    const std::vector<int> ascii = ascii_advances();
    ASSERT_EQ(ascii.size(), 0x80u);
    auto advance = [&ascii](char32_t c) {
        return c < 0x80 ? ascii[c] : c >= 0xFF61 && c <= 0xFF9F ? 500 : 1000;
    };
    struct Case {
        const char* locale;
        const char* text;
        const char* cmap;
        std::vector<std::string> back;
        bool reported;
    } cases[] = {
        {"C", "中文 ABC 123", "90ms-RKSJ-H", {"中文 ABC 123"}, false},
        {"C", "日本語\n二行目", "90ms-RKSJ-H", {"日本語", "二行目"}, false},
        {"C", "ｶﾀｶﾅ ﾟ~", "90ms-RKSJ-H", {"ｶﾀｶﾅ ﾟ~"}, false},
        // Shift-JIS has no Hangul.
        {"C", "한국어", "90ms-RKSJ-H", {"???"}, true},
        {"ko_KR.UTF-8", "한국어", "KSCms-UHC-H", {"한국어"}, false},
        {"ko_KR.UTF-8", "中文 ABC 123", "KSCms-UHC-H", {"中文 ABC 123"}, false},
        {"zh_CN.UTF-8", "中文 ABC 123", "GBK-EUC-H", {"中文 ABC 123"}, false},
        {"zh_TW.UTF-8", "中文 ABC 123", "ETen-B5-H", {"中文 ABC 123"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        EnvironmentVariable locale("LC_ALL", c.locale);
        const std::string path = dir_.file("page.pdf");
        overlay_tests::write_pages(path, {overlay_tests::PageShape{}});
        TextOverlay item = overlay_tests::red_item(c.text, -9);
        item.fontName = kZenHei;
        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
        PageSpec spec;
        spec.addTextOverlay(item);
        ASSERT_EQ(document.addPage(spec, kStampPages, 1), 1);
        ASSERT_NE(document.warnings(), nullptr);
        EXPECT_EQ(document.warnings()->contains("cannot encode"), c.reported);
        ASSERT_EQ(document.close(), 1);
        EXPECT_EQ(writer_checks::qpdf_problems(path), "");
        EXPECT_NE(read_file(path).find(std::string("/Encoding /") + c.cmap + " "),
                  std::string::npos);
        // Letters a full em apart would come back with blanks between them.
        const std::vector<overlay_tests::TextLine> lines = overlay_tests::text_lines(path, 1);
        std::vector<std::string> back;
        for (const overlay_tests::TextLine& line : lines) back.push_back(line.text);
        EXPECT_EQ(back, c.back);
        if (back != c.back) continue;
        double left = 612;
        double right = 0;
        for (const overlay_tests::TextLine& line : lines) {
            for (size_t i = 0; i + 1 < line.chars.size(); ++i)
                EXPECT_NEAR(line.chars[i + 1].x - line.chars[i].x,
                            advance(line.chars[i].c) * item.size / 1000.0, 0.01)
                    << line.text << " at " << i;
            left = std::min(left, line.chars.front().x);
            right = std::max(
                right, line.chars.back().x + advance(line.chars.back().c) * item.size / 1000.0);
        }
        // Centred on the page by the width the drawing measured.
        EXPECT_NEAR((left + right) / 2, 306, 1.5);
    }
}

TEST_F(CjkText, TheEmbeddedCidFormGivesEveryScriptBack) {
    struct Line {
        const char* text;
        const char* back;
        int unencodable;
    } lines[] = {
        {"中文 ABC", "中文 ABC", 0},
        {"日本語", "日本語", 0},
        {"한국어", "한국어", 0},
        // Beyond 16 bits, and a malformed sequence.
        {"A\xF0\x9F\x98\x80" "B\xE4\xB8", "A?B?", 2},
    };
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    canvas.page();
    const int font = pdfw_find_system_font(ctx, kZenHei, 1);
    ASSERT_GE(font, 0);
    pdfw_set_font(ctx, font, 24);
    double y = 700;
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text);
        int unencodable = -1;
        const std::string codes = pdfw_utf8_to_font_codes(ctx, font, line.text, &unencodable);
        EXPECT_EQ(unencodable, line.unencodable);
        // Two bytes for each character given back.
        const size_t characters = static_cast<size_t>(
            std::count_if(line.back, line.back + std::strlen(line.back),
                          [](char b) { return (static_cast<uint8_t>(b) & 0xC0) != 0x80; }));
        EXPECT_EQ(codes.size(), 2 * characters);
        pdfw_show_xy(ctx, codes.data(), static_cast<int>(codes.size()), 72, y);
        y -= 60;
    }
    pdfw_end_page(ctx);
    ASSERT_EQ(canvas.close(), "");
    const std::string raw = read_file(canvas.path());
    EXPECT_NE(raw.find("/Encoding /Identity-H "), std::string::npos);
    std::vector<std::string> expected;
    for (const Line& line : lines) expected.push_back(line.back);
    EXPECT_EQ(page_lines(canvas.path()), expected);
}

// Forty different characters take the codes 1 to 40, among them 0x000A and
// 0x0020, whose low bytes are a line feed and a blank.
TEST_F(CjkText, LinesBreakBetweenCharactersOfEveryForm) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    const int cid = pdfw_find_system_font(ctx, kZenHei, 1);
    ASSERT_GE(cid, 0);
    std::u32string forty;
    for (char32_t c = 0x4E00; c < 0x4E28; ++c) forty += c;
    const std::string utf8 = testing_support::utf8_of(forty) + "\nABC";
    const std::string codes = pdfw_utf8_to_font_codes(ctx, cid, utf8.c_str());
    ASSERT_EQ(codes.size(), 2 * 40 + 2 + 2 * 3);
    EXPECT_EQ(codes.substr(18, 2), std::string("\0\x0A", 2));
    EXPECT_EQ(codes.substr(62, 2), std::string("\0\x20", 2));
    EXPECT_EQ(codes.substr(80, 2), "\xFF\xFF");  // the line feed
    const std::string abc = codes.substr(82);

    // One line per line of the text; then ten characters a line in a box.
    OverlayTextLayout layout = wrapOverlayLines(ctx, cid, 10, 0, 0, true, codes, 612);
    EXPECT_EQ(layout.lines, (std::vector<std::string>{codes.substr(0, 80), abc}));
    EXPECT_EQ(layout.widths[0], 400);
    layout = wrapOverlayLines(ctx, cid, 10, 105, 0, true, codes, 612);
    EXPECT_EQ(layout.lines, (std::vector<std::string>{codes.substr(0, 20), codes.substr(20, 20),
                                                      codes.substr(40, 20), codes.substr(60, 20),
                                                      abc}));
    // Right-aligned lines are padded with whole codes of the blank.
    const std::string blank = pdfw_utf8_to_font_codes(ctx, cid, " ");
    ASSERT_EQ(blank.size(), 2u);
    padOverlayLines(ctx, cid, 10, 200, false, true, layout);
    const std::string& padded = layout.lines.back();
    ASSERT_GT(padded.size(), abc.size());
    EXPECT_EQ(padded.substr(padded.size() - abc.size()), abc);
    for (size_t at = 0; at + abc.size() < padded.size(); at += 2)
        EXPECT_EQ(padded.substr(at, 2), blank) << at;

    // Shift-JIS: two bytes for each ideograph, one for each Latin letter,
    // which is narrow enough (5.59) to join three ideographs in a box of 36.
    Canvas other;
    ctx = other.ctx;
    const int sjis = pdfw_find_system_font(ctx, kZenHei, 0);
    ASSERT_GE(sjis, 0);
    const std::string mixed = pdfw_utf8_to_font_codes(ctx, sjis, "中文中文中文ABC");
    ASSERT_EQ(mixed, "\x92\x86\x95\xB6\x92\x86\x95\xB6\x92\x86\x95\xB6" "ABC");
    layout = wrapOverlayLines(ctx, sjis, 10, 36, 0, false, mixed, 612);
    EXPECT_EQ(layout.lines, (std::vector<std::string>{"\x92\x86\x95\xB6\x92\x86",
                                                      "\x95\xB6\x92\x86\x95\xB6" "A", "BC"}));
    EXPECT_EQ(layout.widths, (std::vector<int>{30, 35, 12}));
}

}  // namespace
