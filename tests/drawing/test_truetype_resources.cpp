// Installed TrueType fonts written at the document end, read back by
// independent tools: qpdf checks the file and hands out the embedded font,
// fontTools compares it with the source, mutool gives the text back through
// the ToUnicode CMap, and mutool and Ghostscript both draw every glyph.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "drawing/font_table.h"
#include "drawing/truetype_resources.h"
#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/font_fixtures.h"
#include "tests/fixtures/utf8_text.h"
#include "writer/output_encryption.h"

namespace {

using font_tests::drawing_script;
using font_tests::first_match;
using font_tests::show_object;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;

// A TrueType collection: the CID case below embeds its member 0, and the suite links the file into
// the fixture folder so fontconfig finds it there.
const char* const kZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// fontconfig sees only a folder of fixtures: DejaVu Sans, WenQuanYi Zen Hei
// and the fonts of make_installed_fonts.py.
class WrittenFonts : public testing::Test {
protected:
    // Runs once before the suite's first test, so every test shares one folder. The script's fonts
    // and both symlinks must exist before any test builds its FontFolders, and on failure the
    // command's log is printed.
    static void SetUpTestSuite() {
        folder_ = new testing_support::TempDir;
        const std::string fonts = folder_->file("fonts");
        std::string log;
        ASSERT_EQ(
            run_command("/usr/bin/python3 " + drawing_script("make_installed_fonts.py") + " " +
                            fonts + " && ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " +
                            kZenHei + " " + fonts,
                        &log),
            0)
            << log;
    }
    // Runs after the suite's last test; the pointer is reset because later fixtures would
    // otherwise read a deleted folder.
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // Path of a generated font in the shared folder, for example fixture("SheafHanTest.ttf") gives
    // the temporary folder followed by fonts/SheafHanTest.ttf.
    static std::string fixture(const char* name) { return folder_->file("fonts/") + name; }

    static testing_support::TempDir* folder_;
    // Built anew for each test from the static folder, so it depends on SetUpTestSuite having run;
    // the fonts subfolder is the only folder it is given.
    font_tests::FontFolders folders_{*folder_, {folder_->file("fonts")}};
};
testing_support::TempDir* WrittenFonts::folder_ = nullptr;

// Drops trailing newlines, form feeds and spaces, which mutool leaves after the page text. Since
// strchr also matches the terminating NUL, trailing NUL bytes are dropped as well.
std::string trimmed(std::string text) {
    while (!text.empty() && std::strchr("\n\f ", text.back())) text.pop_back();
    return text;
}

// Page 1's text as mutool extracts it.
std::string page_text(const std::string& pdf, const std::string& out) {
    std::string log;
    // A failed run is only an EXPECT, so the test goes on and compares whatever the file then
    // holds.
    EXPECT_EQ(run_command("mutool draw -F txt -o '" + out + "' '" + pdf + "' 1", &log), 0) << log;
    return trimmed(read_file(out));
}

// Gray pixels of page 1 at 72 dpi (one pixel per unit, rows from the top).
struct Gray {
    int width = 0, height = 0;
    std::string pixels;
    // Counts pixels darker than 128 in the half-open box [x0, x1) × [top, bottom), clipped to the
    // image; bounds are truncated, so x0 40 and x1 61.6 cover columns 40 to 60.
    int ink(double x0, double x1, double top, double bottom) const {
        int count = 0;
        for (int y = std::max(0, int(top)); y < std::min(height, int(bottom)); ++y)
            for (int x = std::max(0, int(x0)); x < std::min(width, int(x1)); ++x)
                count += static_cast<uint8_t>(pixels[size_t(y) * width + x]) < 128;
        return count;
    }
};

// Reads a binary PGM with one byte per pixel. A header that is short, or that is not P5, gives a 0
// × 0 image, and then ink counts nothing, so glyph checks fail instead of reading stray memory.
Gray read_pgm(const std::string& path) {
    Gray g;
    const std::string data = read_file(path);
    // Four header tokens (comments skipped), one white-space byte, the pixels.
    std::vector<std::string> tokens;
    size_t at = 0;
    while (tokens.size() < 4 && at < data.size()) {
        if (data[at] == '#') {
            // A comment with no newline after it makes find return npos, which ends the loop.
            at = data.find('\n', at);
        } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
            ++at;
        } else {
            size_t end = at;
            while (end < data.size() && !std::isspace(static_cast<unsigned char>(data[end]))) ++end;
            tokens.push_back(data.substr(at, end - at));
            at = end;
        }
    }
    EXPECT_EQ(tokens.size(), 4u);
    if (tokens.size() < 4 || tokens[0] != "P5") return g;
    g.width = std::stoi(tokens[1]);
    g.height = std::stoi(tokens[2]);
    // After the fourth token, at points at the single white-space byte, so the pixels begin one
    // byte later; min keeps substr in range when the file ends right there.
    g.pixels = data.substr(std::min(data.size(), at + 1));
    EXPECT_EQ(g.pixels.size(), size_t(g.width) * g.height);
    return g;
}

TEST_F(WrittenFonts, CidFontsEmbedTheirSubsetAndGiveTheTextBack) {
    // member is the collection index passed to check_subset.py, charset is the value the font
    // entry must report, and encrypt writes the file RC4-encrypted so the same checks also cover
    // an encrypted document.
    struct Case {
        const char* face;
        std::string source;
        int member;
        int charset;
        std::u16string text;
        bool encrypt;
    } cases[] = {
        // Composite accented letters, one nested (U+01FA).
        {"SheafHanTest", fixture("SheafHanTest.ttf"), 0, 134, u"A\u00E9\u01FA\u00E7xW1", false},
        // By the lowest code-page bit, WenQuanYi (bits 17..21) is Japanese.
        {"WenQuanYi Zen Hei", kZenHei, 0, 128, u"\u4E2D\u6587\u5B57\u3042\uAC00A", true},
    };
    // Points in PDF user space, whose origin is at the bottom left of the 612 × 792 page.
    const double size = 36, x0 = 40, baseline = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        Canvas canvas;
        PdfWriter* ctx = canvas.ctx;
        if (c.encrypt) pdfw_set_encryption(ctx, EncryptionMode::Rc4, 0, 16, "owner", "");
        canvas.page();
        // The last argument asks for embedding, as the embed flag does in the next test.
        int font = pdfw_find_system_font(ctx, c.face, 1);
        ASSERT_GE(font, 0);
        FontEntry* entry = pdfw_font_entry(ctx, font);
        EXPECT_EQ(entry->charset, c.charset);
        std::string codes;
        std::vector<uint16_t> unicodes;
        for (char16_t u : c.text) {
            // Each code goes into the string as two bytes, high byte first, as Identity-H reads
            // them: code 1 becomes 0x00 0x01.
            int code = tt_code_for_unicode(*entry, u);
            codes += static_cast<char>(code >> 8);
            codes += static_cast<char>(code);
            unicodes.push_back(u);
        }
        // Asked again after the loop, the first character still has code 1, so codes are kept once
        // given and numbered from 1 in order of first use.
        EXPECT_EQ(tt_code_for_unicode(*entry, c.text[0]), 1);
        pdfw_set_font(ctx, font, size);
        pdfw_show_xy(ctx, codes.data(), static_cast<int>(codes.size()), x0, baseline);
        pdfw_end_page(ctx);
        ASSERT_EQ(canvas.close(), "");

        const std::string pdf = canvas.path(), raw = read_file(pdf);
        EXPECT_NE(raw.find("/Encoding /Identity-H "), std::string::npos);
        const std::string descendant =
            show_object(pdf, first_match(raw, "/DescendantFonts \\[(\\d+) 0 R\\]"), false);
        EXPECT_NE(descendant.find("/Ordering (Identity) /Registry (Adobe) /Supplement 0"),
                  std::string::npos)
            << descendant;
        // The subset passes ttx and fontTools; its glyphs and widths are the source's.
        write_file(canvas.file("subset.ttf"),
                   show_object(pdf, first_match(raw, "/FontFile2 (\\d+) 0 R"), true));
        std::string list, out;
        EXPECT_EQ(
            run_command("/usr/bin/python3 -m fontTools.ttx -l " + canvas.file("subset.ttf"), &list),
            0)
            << list;
        // The script gets the subset, the source font and member, and the Unicode values in code
        // order, which it needs to pair code k with the k-th value.
        std::string command = "/usr/bin/python3 " + drawing_script("check_subset.py") + " " +
                              canvas.file("subset.ttf") + " " + c.source + " " +
                              std::to_string(c.member);
        for (uint16_t u : unicodes) command += " " + std::to_string(u);
        EXPECT_EQ(run_command(command, &out), 0) << out;
        // The script prints one width per code from 0 (.notdef) on; the PDF's /W array must list
        // the same widths starting at CID 0.
        const std::string widths = first_match(out, "widths ([-0-9 ]+)");
        EXPECT_EQ(" " + widths, first_match(raw, "/W \\[0 \\[([-0-9 ]+)\\]\\]"));

        // The text comes back through the ToUnicode CMap.
        EXPECT_EQ(page_text(pdf, canvas.file("page.txt")), testing_support::utf8_of(c.text));

        // Both renderers put ink in each glyph's advance box.
        ASSERT_EQ(run_command("mutool draw -r 72 -o '" + canvas.file("mu.pgm") + "' '" + pdf +
                                  "' 1 && gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pgmraw -r72 "
                                  "-o '" +
                                  canvas.file("gs.pgm") + "' '" + pdf + "'",
                              &out),
                  0)
            << out;
        std::istringstream w(widths);
        std::vector<double> advance;
        // Widths are in thousandths of an em, so at 36 points a width of 600 gives 21.6 points of
        // advance.
        for (double v; w >> v;) advance.push_back(v * size / 1000);
        // n characters give n + 1 widths because entry 0 belongs to .notdef, so glyph i uses
        // advance[i + 1].
        ASSERT_EQ(advance.size(), c.text.size() + 1);
        for (const char* renderer : {"mu.pgm", "gs.pgm"}) {
            Gray page = read_pgm(canvas.file(renderer));
            double x = x0;
            for (size_t i = 0; i < c.text.size(); ++i) {
                // Rows are counted from the top of the 792-point page: baseline 700 is row 92, and
                // the box runs from row 56 (one em above) to 102.8 (0.3 em below).
                double top = 792 - baseline - size, bottom = 792 - baseline + size * 0.3;
                // More than four dark pixels inside the advance box, in each renderer's image.
                EXPECT_GT(page.ink(x, x + advance[i + 1], top, bottom), 4)
                    << renderer << " glyph " << i;
                x += advance[i + 1];
            }
        }
    }
}

TEST_F(WrittenFonts, FormsByEmbedFlagAndCharacterSet) {
    struct Case {
        const char* face;
        int embed;
        std::vector<std::string> present, absent;
        // The default text, used where a case gives no other; after removing spaces, the extracted
        // text must equal it exactly.
        const char* text = "A\u00e9";  // shown, and given back without blanks
    } cases[] = {
        {"DejaVu Sans",
         0,
         {"/Subtype /TrueType /Name /F0 /BaseFont /DejaVuSans ", "/Encoding /WinAnsiEncoding "},
         {"/FontFile"}},
        {"DejaVu Sans", 1, {"/Subtype /TrueType ", "/FontFile2 "}, {"/Type0"}},
        {"Sheaf Han Test",
         0,
         {"/Subtype /Type0 /BaseFont /SheafHanTest ", "/Encoding /GBK-EUC-H ",
          "/WinCharSet 134 /FontDescriptor ", "/Registry (Adobe) /Ordering (GB1) /Supplement 2"},
         {"/FontFile", "/ToUnicode"},
         "\u4e2dA"},
        {"WenQuanYi Zen Hei Sharp",
         0,
         {"/Encoding /90ms-RKSJ-H ", "/WinCharSet 128 ", "/Ordering (Japan1) /Supplement 2"},
         {"/FontFile"},
         "\u65e5A"},
        {"WenQuanYi Zen Hei Sharp", 1, {"/Encoding /Identity-H "}, {}, "\u65e5A"},
        // CFF outlines are not subset: the CMap form without a font file.
        {"SheafCffTest", 1, {"/Encoding /GBK-EUC-H "}, {"/FontFile", "/Identity-H"}, "\u4e2dA"},
        // Simple form with the CFF table as the program.
        {"Sheaf Cff Latin",
         1,
         {"/Subtype /Type1 /Name /F0 /BaseFont /SheafCffLatin ", "/FontFile3 ",
          "/Subtype /Type1C "},
         {"/FontFile2"}},
        // A restricted licence (with the no-subsetting bit) is not embedded.
        {"Sheaf Locked", 1, {"/Encoding /GBK-EUC-H "}, {"/FontFile", "/Identity-H"}, "\u4e2dA"},
        // Without name IDs 4 and 6 the face name is the base name.
        {"Sheaf No Names",
         1,
         {"/Subtype /TrueType /Name /F0 /BaseFont /Sheaf#20No#20Names ", "/FontFile2 "},
         {"/Type0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.face) + (c.embed ? " embedded" : ""));
        Canvas canvas;
        PdfWriter* ctx = canvas.ctx;
        canvas.page();
        int font = pdfw_find_system_font(ctx, c.face, c.embed);
        // Each case writes a fresh document, so the one font found always has index 0, which
        // matches the /Name /F0 expected in the dictionaries.
        ASSERT_EQ(font, 0);
        // Starts at -1 so that a call which never writes it fails the check.
        int unencodable = -1;
        const std::string codes = pdfw_utf8_to_font_codes(ctx, font, c.text, &unencodable);
        EXPECT_EQ(unencodable, 0);
        pdfw_set_font(ctx, font, 24);
        pdfw_show_xy(ctx, codes.data(), static_cast<int>(codes.size()), 72, 700);
        pdfw_end_page(ctx);
        ASSERT_EQ(canvas.close(), "");
        const std::string raw = read_file(canvas.path());
        for (const std::string& text : c.present)
            EXPECT_NE(raw.find(text), std::string::npos) << text;
        for (const std::string& text : c.absent)
            EXPECT_EQ(raw.find(text), std::string::npos) << text;
        // Every form gives the text back, the refused embeddings included.
        std::string text = page_text(canvas.path(), canvas.file("page.txt"));
        // mutool may put blanks between glyphs, so every space is removed before comparing.
        std::erase(text, ' ');
        EXPECT_EQ(text, c.text);
        // Only embedded DejaVu Sans is compared with its source file, which must be copied into
        // FontFile2 whole and unchanged.
        if (c.embed && std::string(c.face) == "DejaVu Sans") {
            std::string file =
                show_object(canvas.path(), first_match(raw, "/FontFile2 (\\d+) 0 R"), true);
            EXPECT_TRUE(file == read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        }
    }
}

TEST_F(WrittenFonts, ToUnicodeBlocksHoldAtMostAHundredCodes) {
    struct Case {
        int codes;
        std::vector<int> blocks;
    } cases[] = {{250, {100, 100, 50}}, {100, {100}}, {1, {1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        Canvas canvas;
        PdfWriter* ctx = canvas.ctx;
        canvas.page();
        int font = pdfw_find_system_font(ctx, "SheafHanTest", 1);
        ASSERT_GE(font, 0);
        FontEntry* entry = pdfw_font_entry(ctx, font);
        std::u16string text;
        std::string codes;
        for (int k = 0; k < c.codes; ++k) {
            // Consecutive characters from U+0100 on, each taking the next code in order of first
            // use.
            char16_t u = static_cast<char16_t>(0x100 + k);
            text += u;
            int code = tt_code_for_unicode(*entry, u);
            codes += static_cast<char>(code >> 8);
            codes += static_cast<char>(code);
        }
        // At 2 points even 250 glyphs fit within the line starting at x 10.
        pdfw_set_font(ctx, font, 2);
        pdfw_show_xy(ctx, codes.data(), static_cast<int>(codes.size()), 10, 700);
        pdfw_end_page(ctx);
        ASSERT_EQ(canvas.close(), "");
        const std::string raw = read_file(canvas.path());
        std::string cmap =
            show_object(canvas.path(), first_match(raw, "/ToUnicode (\\d+) 0 R"), true);
        std::vector<int> blocks;
        // Each match captures the count written before a beginbfrange, in order through the CMap.
        std::regex blockRe("(\\d+) beginbfrange");
        for (std::sregex_iterator it(cmap.begin(), cmap.end(), blockRe), end; it != end; ++it)
            blocks.push_back(std::stoi((*it)[1]));
        EXPECT_EQ(blocks, c.blocks);
        // The CMap's system info must name the subset-tagged font.
        EXPECT_NE(cmap.find("/Registry (ABCDEF+SheafHanTest) /Ordering (Vask1)"),
                  std::string::npos);
        EXPECT_EQ(page_text(canvas.path(), canvas.file("page.txt")),
                  testing_support::utf8_of(text));
    }
}

}  // namespace
