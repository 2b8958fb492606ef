// Text showing on generated pages against mutool's glyph origins: every text
// state and showing operator over a standard font with explicit widths, and
// two-byte and vertical writing over an embedded TrueType font; Type 3 glyph
// procedures; pattern-filled text and the showing edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/paint_harness.h"

using interp_test::compare_with_mutool;
using interp_test::only;
using interp_test::PageFile;
using interp_test::trace_page;
using interp_test::TraceDevice;
using interp_test::TraceRun;
using testing_support::TempDir;

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Our characters against mutool's text extraction, to 0.01 pt.
std::string stext_report(const std::string& path, const TraceRun& run) {
    testing_support::write_file(path + ".chars", joined(run.lines));
    if (const char* keep = std::getenv("PATTERN_RASTER_KEEP")) {
        static int n = 0;
        std::string to = std::string(keep) + "/t" + std::to_string(++n);
        testing_support::run_command("mkdir -p " + to + " && cp '" + path + "' '" + path +
                                     ".chars' " + to);
    }
    std::string out;
    int status = testing_support::run_command(std::string(SHEAF_PYTHON) + " " +
                                                  interp_test::beside_tests("stext_compare.py") +
                                                  " '" + path + ".chars' '" + path + "' 2>&1",
                                              &out);
    return status == 0 ? "" : out.empty() ? "stext_compare failed" : out;
}

// Helvetica with widths of its own, so both readers use the same metrics.
std::string helvetica_with_widths() {
    std::string widths;
    for (int c = 32; c <= 126; ++c) widths += std::to_string(400 + (c % 7) * 50) + " ";
    return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
           "/Widths [" +
           widths + "] /Encoding /WinAnsiEncoding >>";
}

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A composite font over the embedded DejaVu Sans whose CIDs are its glyph
// numbers (objects 5 to 7 after the font at 4), with the given encoding.
void add_cid_font(PageFile& page, const std::string& encoding) {
    std::string file = testing_support::read_file(kDejaVu);
    page.add("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding " + encoding +
             " /DescendantFonts [5 0 R] >>");
    page.add(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << "
        "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R "
        "/CIDToGIDMap /Identity /DW 600 /W [3 [318] 32 [700] 36 37 650] /DW2 [880 -1000] "
        "/W2 [36 [-900 300 850]] >>");
    page.add(
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 "
        "1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 "
        "/FontFile2 7 0 R >>");
    page.addStream("", file);
}

// A CMap read like UTF-8 (object 8): one-byte codes up to 7F, where the
// space maps to CID 1 and B to CID 32, and two- and three-byte codes above.
const char* const kUtf8LikeCMap =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
    "/CMapName /Utf8Like-H def\n3 begincodespacerange <00> <7f> <c280> <dfbf> "
    "<e08080> <efbfbf> endcodespacerange\n4 begincidrange <21> <41> 4 <43> <7e> 38 "
    "<c280> <c2bf> 100 <e38080> <e380bf> 200 endcidrange\n2 begincidchar <20> 1 <42> 32 "
    "endcidchar\nendcmap CMapName currentdict /CMap defineresource pop end end";

struct TextCase {
    const char* what;
    std::string content;
    int font;  // 0 Helvetica, 1 Identity-H, 2 Identity-V, 3 kUtf8LikeCMap
};

TEST(TextShowing, GlyphOriginsMatchMutool) {
    TextCase cases[] = {
        {"text state and showing operators",
         "BT /F 12 Tf 20 180 Td (Hello World) Tj 2 Tc 5 Tw 0 -20 Td (A B C) Tj "
         "0 Tc 0 Tw 80 Tz 14 TL T* (scaled) Tj 100 Tz 3 Ts (rise) Tj 0 Ts "
         "10 -30 TD (next) Tj T* (star) Tj (quote) ' 4 1 (dq uote) \" "
         "[(T) 120 (J) -500 (sh ift)] TJ ET",
         0},
        {"text matrix, negative size, rendering modes",
         "BT /F 10 Tf 1 0.2 0.3 1 30 60 Tm (skewed) Tj /F -10 Tf 100 -15 Td (negative) Tj "
         "[(A) 1000 (B)] TJ /F 9 Tf 2 Tr 0 -15 Td (mode2) Tj 0 Tr 2 0 0 2 20 20 Tm (big) Tj ET",
         0},
        {"under a transformation and a form of text",
         "q 0.8 0.6 -0.6 0.8 50 20 cm BT /F 11 Tf 10 10 Td 1.5 Tc (turned) Tj ET Q", 0},
        {"two-byte codes, a two-byte space without word spacing",
         "BT /F 14 Tf 20 150 Td 10 Tw 1 Tc <0024002000250003> Tj "
         "[<0024> -200 <0025>] TJ ET",
         1},
        {"vertical writing", "BT /F 12 Tf 100 180 Td 2 Tc 10 Tw <002400250020> Tj ET", 2},
        // Word spacing follows the one-byte code 32, not the CID 32 of B;
        // the multi-byte codes get none.
        {"word spacing by the one-byte code under a mixed-length CMap",
         "BT /F 14 Tf 20 150 Td 10 Tw <41 20 42 20 c2a0 20 e38081 43> Tj "
         "[<4220> -200 <c2a1 20 41>] TJ ET",
         3},
        {"restores inside a text object keep the text matrix and position",
         "BT /F 12 Tf 10 200 Td q (a) Tj Q (b) Tj q 2 0 0 2 50 50 Tm 3 Tc 8 TL (c) Tj Q (d) Tj "
         "0 20 Td (e) Tj q 0 -30 Td /F 6 Tf Q (f) Tj T* (g) Tj ET",
         0},
    };
    for (const TextCase& c : cases) {
        TempDir dir;
        PageFile page;
        if (c.font == 0) {
            page.add(helvetica_with_widths());
        } else if (c.font == 3) {
            add_cid_font(page, "8 0 R");
            page.addStream("", kUtf8LikeCMap);
        } else {
            add_cid_font(page, c.font == 2 ? "/Identity-V" : "/Identity-H");
        }
        std::string path = page.write(dir, "text.pdf", c.content, "<< /Font << /F 4 0 R >> >>");
        TraceDevice device;
        device.charCallbacks = 1;
        TraceRun run = trace_page(path, device);
        EXPECT_EQ(interp_test::check_brackets(run.lines), "") << c.what;
        EXPECT_FALSE(only(run.lines, {"paintChar"}).empty()) << c.what;
        EXPECT_EQ(compare_with_mutool(path, run.lines), "") << c.what << "\n" << joined(run.lines);
        EXPECT_EQ(stext_report(path, run), "") << c.what;
    }
}

}  // namespace

namespace {

// A Type 3 font (object 4) whose glyphs a and b are a triangle and a square
// in a 1000-unit glyph space.
void add_type3_font(PageFile& page,
                    const std::string& aProc = "500 0 d0 0 0 m 400 0 l 400 600 l h f") {
    page.add(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
        "0.001 0 0] /CharProcs << /a 5 0 R /b 6 0 R >> /Encoding << /Type /Encoding "
        "/Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 /Widths [500 700] "
        "/Resources << /Font << /T3 4 0 R >> >> >>");
    page.addStream("", aProc);
    page.addStream("", "700 0 0 0 600 600 d1 100 100 400 400 re f");
}

TEST(TextShowing, Type3GlyphsAndTheirProcedures) {
    TempDir dir;
    PageFile page;
    add_type3_font(page);
    std::string path = page.write(
        dir, "type3.pdf", "BT /T3 20 Tf 30 150 Td 2 Tc (ab a) Tj 1 0 0 1 40 60 Tm 50 Tz (ba) Tj ET",
        "<< /Font << /T3 4 0 R >> >>");
    TraceDevice device;
    TraceRun run = trace_page(path, device);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
    EXPECT_EQ(only(run.lines, {"openType3Glyph"}).size(), 6u);
    EXPECT_EQ(stext_report(path, run), "");
    // The first glyph's triangle: glyph space scaled by 20 / 1000 at (30, 150),
    // in device space with y down from 200.
    auto fills = only(run.lines, {"paintFill"});
    // The space has no procedure: reported, skipped, and still advancing.
    ASSERT_EQ(fills.size(), 5u);
    EXPECT_NE(fills[0].find("path=M 30,50 L 38,50 L 38,38 L 30,50 Z"), std::string::npos)
        << fills[0];
    // The square of the first b, after a's advance of 10 + 2 character spacing.
    EXPECT_NE(fills[1].find("path=M 44,48 L 52,48 L 52,40 L 44,40 L 44,48 Z"), std::string::npos)
        << fills[1];
    // Horizontal scaling of 50% halves x in the glyph matrix.
    EXPECT_NE(fills[3].find("ctm=0.01,0,0,-0.02,40,140"), std::string::npos) << fills[3];
    auto widths = only(run.lines, {"setGlyphWidth", "setGlyphWidthAndBox"});
    ASSERT_EQ(widths.size(), 5u);
    EXPECT_EQ(widths[1], "setGlyphWidthAndBox 700,0 box=0,0,600,600");
}

TEST(TextShowing, Type3GlyphShowingItsOwnFontEnds) {
    TempDir dir;
    PageFile page;
    // Glyph a shows "aa" in its own font: the nested glyph is refused.
    add_type3_font(page, "500 0 d0 0 0 10 10 re f BT /T3 1 Tf (aa) Tj ET");
    std::string path = page.write(dir, "self.pdf", "BT /T3 20 Tf 30 150 Td (aaaa) Tj ET",
                                  "<< /Font << /T3 4 0 R >> >>");
    TraceDevice device;
    TraceRun run = trace_page(path, device);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
    EXPECT_EQ(only(run.lines, {"paintFill"}).size(), 4u);
    EXPECT_TRUE(interp_test::warned(run, "drawn inside itself"));
}

}  // namespace

namespace {

std::string ops_of(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : ";") + l.substr(0, l.find(' '));
    return out;
}

TEST(TextShowing, EdgeCases) {
    const std::string cell =
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] /XStep 50 /YStep 50 "
        "/Resources << >>";
    struct Case {
        const char* what;
        std::string content;
        std::string expectOps;   // operations from the first openStringOperator on, or ""
        std::string expectLine;  // a line that must appear, or ""
        std::string warning;
        int charCount = 0;
    } cases[] = {
        {"pattern-filled text clips, then fills",
         "/Pattern cs /P scn BT /F 12 Tf 20 100 Td (ab) Tj ET",
         "openStringOperator;onSave;onRenderMode;openString;paintChar;paintChar;closeString;"
         "keepTextPosition;closeTextObject;onRenderMode;onSave;onFillColorSpace;"
         "onStrokeColorSpace;onLineWidth;",
         "onRenderMode 7", ""},
        {"pattern text with stroke keeps the stroke",
         "/Pattern cs /P scn BT /F 12 Tf 2 Tr (a) Tj ET", "", "onRenderMode 5", ""},
        {"empty string", "BT /F 12 Tf 20 100 Td () Tj ET",
         "openStringOperator;openString;closeString;closeStringOperator;closeTextObject;"
         "flushOutput",
         "", ""},
        {"no font", "BT (a) Tj ET", "", "", "No font in show"},
        {"bad array element", "BT /F 12 Tf [(a) /x 100 (b)] TJ ET", "", "onTextShift 100",
         "must be number or string"},
        {"hidden text counts characters", "/OC /H BDC BT /F 12 Tf (abc) Tj [(de) 5 (f)] TJ ET EMC",
         "", "addCharCount 2", "", 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        PageFile page;
        page.add(helvetica_with_widths());
        page.addStream(cell, "0 0 1 rg 0 0 25 25 re f");
        page.add("<< /Type /OCG /Name (h) >>");
        std::string path =
            page.write(dir, "edge.pdf", c.content,
                       "<< /Font << /F 4 0 R >> /Pattern << /P 5 0 R >> /Properties << /H 6 0 R "
                       ">> >>",
                       "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>");
        TraceDevice device;
        device.charCallbacks = 1;
        device.charCount = c.charCount;
        TraceRun run = trace_page(path, device);
        EXPECT_EQ(interp_test::check_brackets(run.lines), "") << c.what;
        std::string ops = ops_of(run.lines);
        if (!c.expectOps.empty()) {
            size_t at = ops.find("openStringOperator");
            ASSERT_NE(at, std::string::npos) << c.what;
            EXPECT_EQ(ops.substr(at, c.expectOps.size()), c.expectOps) << c.what << "\n" << ops;
        }
        if (!c.expectLine.empty()) {
            bool found = false;
            for (const std::string& l : run.lines) found = found || l == c.expectLine;
            EXPECT_TRUE(found) << c.what << "\n" << joined(run.lines);
        }
        if (!c.warning.empty()) {
            EXPECT_TRUE(interp_test::warned(run, c.warning)) << c.what;
        }
    }
}

TEST(TextShowing, PatternTextEndsWithTheFillAndTheRecall) {
    TempDir dir;
    PageFile page;
    page.add(helvetica_with_widths());
    page.addStream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] /XStep 50 "
        "/YStep 50 /Resources << >>",
        "0 0 1 rg 0 0 25 25 re f");
    std::string path =
        page.write(dir, "ptext.pdf", "/Pattern cs /P scn BT /F 12 Tf 20 100 Td (ab) Tj (c) Tj ET",
                   "<< /Font << /F 4 0 R >> /Pattern << /P 5 0 R >> >>");
    TraceDevice device;
    device.charCallbacks = 1;
    TraceRun run = trace_page(path, device);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
    // The cells fill the clip widened by twice the font size around the
    // string, from x = 20 - 24 to 33.2 + 24 and y = 100 - 24 to 100 + 24
    // (76 to 124 in device space): the cell from 50 to 100 is cut there.
    bool widened = false;
    for (const std::string& tile : only(run.lines, {"paintFill"}))
        widened = widened || tile.find("clip=50,100,57.2,124 ") != std::string::npos;
    EXPECT_TRUE(widened) << joined(run.lines);
    auto recalls = only(run.lines, {"recallTextPosition"});
    ASSERT_EQ(recalls.size(), 2u);
    // The second string starts where the first ended: the advance outlives
    // the clip's saved state.
    auto chars = only(run.lines, {"paintChar"});
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[2].rfind("paintChar at=33.2,100 ", 0), 0u) << chars[2];
}

TEST(TextShowing, ShownBytesCountTenUnitsEach) {
    auto work_of = [](int n) {
        TempDir dir;
        PageFile page;
        page.add(helvetica_with_widths());
        std::string path =
            page.write(dir, "count.pdf", "BT /F 12 Tf (" + std::string(n, 'a') + ") Tj ET",
                       "<< /Font << /F 4 0 R >> >>");
        TraceDevice device;
        return trace_page(path, device).work;
    };
    EXPECT_EQ(work_of(150) - work_of(0), 1500u);
}

}  // namespace

namespace {

// A page of text in Helvetica with widths of its own (object 4) and the
// extra objects from 5 on, run with per-character calls; "" when the glyph
// origins equal mutool's and the brackets pair.
std::string text_page_report(const std::string& content, const std::string& resources,
                             const std::vector<std::string>& extra, TraceRun* run,
                             TraceDevice&& device = TraceDevice()) {
    TempDir dir;
    PageFile page;
    page.add(helvetica_with_widths());
    for (const std::string& object : extra) {
        size_t bar = object.find('|');
        if (bar == std::string::npos)
            page.add(object);
        else
            page.addStream(object.substr(0, bar), object.substr(bar + 1));
    }
    std::string path = page.write(dir, "text.pdf", content, resources);
    device.charCallbacks = 1;
    *run = trace_page(path, device);
    std::string brackets = interp_test::check_brackets(run->lines);
    if (!brackets.empty()) return brackets;
    std::string compared = compare_with_mutool(path, run->lines);
    return compared.empty() ? "" : compared + "\n" + joined(run->lines);
}

TEST(TextShowing, PathOperatorsKeepTheTextPosition) {
    TraceRun run;
    // mutool lists a text object's characters at its end, after the paths
    // painted inside it: these paths are built and ended without painting.
    EXPECT_EQ(text_page_report("BT /F 12 Tf 20 100 Td (AB) Tj 10 10 m 20 20 l n (CD) Tj "
                               "0 0 5 5 re n (E) Tj 60 60 m 70 80 90 60 v 0 0 l h n (F) Tj ET",
                               "<< /Font << /F 4 0 R >> >>", {}, &run),
              "");
    auto chars = only(run.lines, {"paintChar"});
    ASSERT_EQ(chars.size(), 6u);
    // C follows B: 20 + 12 * (A 0.5 + B 0.55).
    EXPECT_EQ(chars[2].rfind("paintChar at=32.6,100 ", 0), 0u) << chars[2];
}

TEST(TextShowing, GraphicsStateFontSetsFontAndSize) {
    TraceRun run;
    // No font resource at all: the graphics state brings font and size, and
    // a later size through Tf keeps that font.
    EXPECT_EQ(text_page_report("BT /G gs 20 100 Td (AB) Tj ET BT /H gs 20 50 Td (A) Tj ET",
                               "<< /ExtGState << /G << /Font [4 0 R 36] >> "
                               "/H << /Type /ExtGState /Font [5 0 R 20] >> >> >>",
                               {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}, &run),
              "");
    auto chars = only(run.lines, {"paintChar"});
    ASSERT_EQ(chars.size(), 3u);
    // B stands 36 * 0.5 after A; Courier's A advances 20 * 0.6.
    EXPECT_EQ(chars[1].rfind("paintChar at=38,100 adv=19.8,0 ", 0), 0u) << chars[1];
    EXPECT_EQ(chars[2].rfind("paintChar at=20,50 adv=12,0 ", 0), 0u) << chars[2];
}

TEST(TextShowing, StrokedTextPaintsItsPatternThroughItsOutlines) {
    const std::string cell =
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
        "/Resources << >>|1 0 0 rg 0 0 5 5 re f";
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> passes;  // the rendering modes of the characters
    } cases[] = {
        {"stroke only", "2 w /Pattern CS /P SCN BT /F 40 Tf 1 Tr 10 50 Td (AB) Tj ET",
         {"7s", "7s"}},
        {"a colour fill under a pattern stroke",
         "0 0 1 rg /Pattern CS /P SCN BT /F 40 Tf 2 Tr 10 50 Td (AB) Tj ET",
         {"0", "0", "7s", "7s"}},
        {"both in patterns",
         "/Pattern cs /P scn /Pattern CS /P SCN BT /F 40 Tf 2 Tr 10 50 Td (ABC) Tj ET",
         {"7", "7", "7", "7s", "7s", "7s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRun run;
        TraceDevice tiler;
        tiler.tilesPatterns = 1;
        EXPECT_EQ(text_page_report(c.content, "<< /Font << /F 4 0 R >> /Pattern << /P 5 0 R >> >>",
                                   {cell}, &run, std::move(tiler)),
                  "");
        std::vector<std::string> modes;
        for (const std::string& line : only(run.lines, {"paintChar"})) {
            size_t at = line.find(" mode=") + 6;
            modes.push_back(line.substr(at, line.find(' ', at) - at));
        }
        EXPECT_EQ(modes, c.passes);
        // Every pass starts at the string's start; the pen ends after it.
        auto chars = only(run.lines, {"paintChar"});
        ASSERT_FALSE(chars.empty());
        EXPECT_EQ(chars.front().rfind("paintChar at=10,50 ", 0), 0u) << chars.front();
    }
}

}  // namespace

namespace {

// The characters of a string in a font whose CMap has one- and two-byte
// codes. 85 40 lies in the two-byte range and nothing maps it: one
// character of CID 0, as the standard has it, not two of one byte each.
// (mutool drops such a code without a trace, so it is no oracle here.)
TEST(TextShowing, CompositeCodesAreCutByCodespaceRanges) {
    TempDir dir;
    PageFile page;
    add_cid_font(page, "8 0 R");
    page.addStream("",
                   "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                   "def\n/CMapName /Test-H def\n2 begincodespacerange <00> <80> <8140> <9ffc> "
                   "endcodespacerange\n2 begincidrange <20> <7e> 3 <8140> <817e> 36 "
                   "endcidrange\nendcmap CMapName currentdict /CMap defineresource pop end end");
    std::string path = page.write(dir, "codespace.pdf", "BT /F 20 Tf 20 100 Td <854081404185> Tj ET",
                                  "<< /Font << /F 4 0 R >> >>");
    TraceDevice device;
    device.charCallbacks = 1;
    TraceRun run = trace_page(path, device);
    std::vector<std::string> codes;
    for (const std::string& line : only(run.lines, {"paintChar"})) {
        size_t at = line.find(" code=");
        codes.push_back(line.substr(at + 1, line.find(" u=") - at - 1));
    }
    // The last code runs out after one of its two bytes.
    EXPECT_EQ(codes, (std::vector<std::string>{"code=0 bytes=2", "code=36 bytes=2",
                                               "code=36 bytes=1", "code=0 bytes=1"}));
}

// Japanese text in the predefined Shift-JIS CMaps, found where the system
// keeps Adobe's CMaps: no configuration names a CMap folder.
TEST(TextShowing, PredefinedCMapsComeFromTheSystem) {
    for (const char* cmap : {"90ms-RKSJ-H", "90ms-RKSJ-V"}) {
        SCOPED_TRACE(cmap);
        TempDir dir;
        PageFile page;
        page.add("<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /" +
                 std::string(cmap) + " /DescendantFonts [5 0 R] >>");
        page.add("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo "
                 "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 6 0 R "
                 "/DW 1000 /W [231 [500 550 600]] >>");
        page.add("<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 4 /FontBBox [0 -141 "
                 "1000 859] /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>");
        // A, B, then hiragana a and i and a kanji in Shift-JIS.
        std::string path = page.write(dir, "japanese.pdf",
                                      "BT /F 20 Tf 20 150 Td <4142 82a0 82a2 889f> Tj ET",
                                      "<< /Font << /F 4 0 R >> >>");
        TraceDevice device;
        device.charCallbacks = 1;
        TraceRun run = trace_page(path, device);
        EXPECT_FALSE(interp_test::warned(run, "CMap")) << run.warnings.front();
        auto chars = only(run.lines, {"paintChar"});
        ASSERT_EQ(chars.size(), 5u) << joined(run.lines);
        EXPECT_NE(chars[2].find(" code=843 bytes=2 "), std::string::npos) << chars[2];
        EXPECT_EQ(compare_with_mutool(path, run.lines), "") << joined(run.lines);
    }
}

}  // namespace
