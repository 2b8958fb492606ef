// AFM files: entry values against a plain script parse of the URW fonts'
// metrics, and the keyword, count and section cases of small files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "drawing/afm_metrics.h"
#include "drawing/font_table.h"
#include "tests/drawing/drawing_fixtures.h"

namespace {

using testing_support::run_command;

// The first test needs the URW base35 AFM files installed at this path.
const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";

// Prints an entry in the text form that the first test compares against afm_metrics.py's output,
// as one whole string.
std::string entry_text(const FontEntry& e) {
    std::ostringstream out;
    out << "name " << e.name << " stemv " << e.stemV << " fixed " << e.fixedPitch << '\n'
        << "box " << e.bbox[0] << ' ' << e.bbox[1] << ' ' << e.bbox[2] << ' ' << e.bbox[3] << '\n'
        << "cap " << e.capHeight << " x " << e.xHeight << " ascent " << e.ascent << " descent "
        << e.descent << '\n'
        << "italic " << e.italicAngle << '\n'
        << "widths";
    // All widths follow on one line, in table order.
    for (int w : e.widths) out << ' ' << w;
    out << '\n';
    return out.str();
}

TEST(AfmMetrics, EntryValuesEqualScriptParse) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    // Finding Helvetica first makes encoding slot 0 exist; the lines below require it.
    pdfw_find_font(ctx, "Helvetica", pdfw_default_encoding(ctx), 0);
    const EncodingSlot* slot = pdfw_encoding_slot(ctx, 0);
    ASSERT_NE(slot, nullptr);
    for (const char* font : {"NimbusSans-Regular", "NimbusMonoPS-Bold", "C059-Italic"}) {
        std::string path = kUrw + font + ".afm";
        FontEntry entry;
        // Index 0 selects slot 0, so widths are taken by that slot's glyph names.
        ASSERT_EQ(pdfw_load_afm(ctx, entry, font, 0, path.c_str()), 1) << path;
        std::string command =
            std::string("/usr/bin/python3 ") + SHEAF_DRAWING_TESTS + "/afm_metrics.py " + path;
        // The script gets the slot's glyph names in order, with "-" for an empty entry, so its
        // widths line up with the entry's table.
        for (const std::string& name : slot->glyphs) command += " " + (name.empty() ? "-" : name);
        std::string expected;
        ASSERT_EQ(run_command(command, &expected), 0) << expected;
        EXPECT_EQ(entry_text(entry), expected) << font;
    }
}

TEST(AfmMetrics, KeywordsCountsAndSections) {
    const std::string metrics =
        "C 32 ; WX 300 ; N space ; B 0 0 0 0 ;\nC 65 ; WX 700 ; N A ; L A B ;\n";
    // Among the loading cases, Weight Bold gives stemV 165 and no weight gives 109, IsFixedPitch
    // true sets fixed, and a family name ending in MM after other words marks a multiple master; a
    // family name that is only MM stays Type 1.
    struct Case {
        const char* what;
        std::string text;
        bool loads;
        // The last three fields are checked only for loading cases; the failing cases leave them
        // at 0.
        int stemV = 0, fontType = 0, fixed = 0;
    } cases[] = {
        {"plain",
         "StartFontMetrics 4.1\nFontName F\nWeight Bold\nStartCharMetrics 2\n" + metrics +
             "EndCharMetrics\nStartKernData\nStartKernPairs 1\nKPX A B -50\nEndKernPairs\n"
             "EndKernData\nEndFontMetrics\n",
         true, 165, kFontType1, 0},
        {"no weight",
         "FontName F\nIsFixedPitch true\nStartCharMetrics 2\n" + metrics +
             "EndCharMetrics\nEndFontMetrics\n",
         true, 109, kFontType1, 1},
        {"multiple master",
         "FamilyName Minion MM\nIsFixedPitch false\nStartCharMetrics 2\n" + metrics +
             "EndCharMetrics\nEndFontMetrics\n",
         true, 109, kFontMultipleMaster, 0},
        {"family only MM",
         "FamilyName  MM\nStartCharMetrics 2\n" + metrics + "EndCharMetrics\nEndFontMetrics\n",
         true, 109, kFontType1, 0},
        {"end in metrics", "StartCharMetrics 2\n" + metrics + "EndFontMetrics\n", true, 109,
         kFontType1, 0},
        {"count 2^31",
         "StartCharMetrics 2147483648\n" + metrics + "EndCharMetrics\nEndFontMetrics\n", false},
        {"count 65537", "StartCharMetrics 65537\n" + metrics + "EndCharMetrics\nEndFontMetrics\n",
         false},
        {"count -1", "StartCharMetrics -1\n" + metrics + "EndCharMetrics\nEndFontMetrics\n", false},
        {"count not a number",
         "StartCharMetrics x\n" + metrics + "EndCharMetrics\nEndFontMetrics\n", false},
        {"too many records", "StartCharMetrics 1\n" + metrics + "EndCharMetrics\nEndFontMetrics\n",
         false},
        {"too few records", "StartCharMetrics 3\n" + metrics + "EndCharMetrics\nEndFontMetrics\n",
         false},
        {"foreign keyword",
         "StartCharMetrics 2\n" + metrics + "KPX A B 1\nEndCharMetrics\nEndFontMetrics\n", false},
        {"no end", "StartCharMetrics 2\n" + metrics + "EndCharMetrics\n", false},
        {"kern pairs unended",
         "StartCharMetrics 2\n" + metrics + "EndCharMetrics\nStartKernPairs 1\n", false},
        {"width before a code", "StartCharMetrics 1\nWX 5\nEndCharMetrics\nEndFontMetrics\n",
         false},
        {"token too long", "FontName " + std::string(4096, 'x') + "\nEndFontMetrics\n", false},
        {"no metrics", "FontName F\nEndFontMetrics\n", true, 109, kFontType1, 0},
    };
    for (const Case& c : cases) {
        FontEntry entry;
        std::vector<AfmCharMetric> m;
        // Each case must load exactly when loads says so, and a file need not contain
        // EndCharMetrics or any metrics at all to load.
        ASSERT_EQ(afm_parse(c.text, entry, m), c.loads) << c.what;
        if (!c.loads) continue;
        EXPECT_EQ(entry.stemV, c.stemV) << c.what;
        EXPECT_EQ(entry.fontType, c.fontType) << c.what;
        EXPECT_EQ(entry.fixedPitch, c.fixed) << c.what;
        // Every loaded file gets the font-specific encoding scheme, whatever its names.
        EXPECT_EQ(entry.encodingName, kSchemeFontSpecific) << c.what;
    }
}

// C takes a decimal code, CH a hexadecimal one in angle brackets; a damaged
// CH (nothing after it, no digits) fails the file.
TEST(AfmMetrics, CharacterCodeKeys) {
    // C -1 loads with code -1, and CH accepts leading zeros (<00FF> is 255) but fails on a non-hex
    // digit, empty brackets, no bracket, or a value of ten hex digits.
    struct Case {
        const char* line;
        bool loads;
        int code = 0;
    } cases[] = {
        {"C 65 ; WX 5 ; N A ;", true, 65},      {"C -1 ; WX 5 ; N A ;", true, -1},
        {"CH <41> ; WX 5 ; N A ;", true, 0x41}, {"CH <00FF> ; WX 5 ; N A ;", true, 255},
        {"CH <4G> ; WX 5 ; N A ;", false},      {"CH <> ; WX 5 ; N A ;", false},
        {"CH ; WX 5 ; N A ;", false},           {"CH <FFFFFFFFFF> ; WX 5 ; N A ;", false},
    };
    for (const Case& c : cases) {
        // Each line becomes the only record of a one-record file, so the result turns on its code
        // key.
        const std::string text =
            std::string("StartCharMetrics 1\n") + c.line + "\nEndCharMetrics\nEndFontMetrics\n";
        FontEntry entry;
        std::vector<AfmCharMetric> m;
        ASSERT_EQ(afm_parse(text, entry, m), c.loads) << c.line;
        if (!c.loads) continue;
        // A file that loads must yield exactly one metric, and it must hold the parsed code.
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].code, c.code) << c.line;
    }
    // The file ends right after the key.
    for (const char* text :
         {"StartCharMetrics 1\nCH", "StartCharMetrics 1\nCH \n", "StartCharMetrics 1\nC"}) {
        FontEntry entry;
        std::vector<AfmCharMetric> m;
        // Each of these ends inside the first record, and every one must fail.
        EXPECT_FALSE(afm_parse(text, entry, m)) << text;
    }
}

TEST(AfmMetrics, WidthsFollowTheSlotOrTheFontsCodes) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    pdfw_find_font(ctx, "Helvetica", pdfw_default_encoding(ctx), 0);
    // 'A' carries code 66 in the file: slot 0 finds it by name, the font's own codes by code.
    std::string path = canvas.file("f.afm");
    testing_support::write_file(path,
                                "FontName F\nStartCharMetrics 2\nC 66 ; WX 700 ; N A ;\n"
                                "C 32 ; WX 300 ; N space ;\nEndCharMetrics\nEndFontMetrics\n");
    // bySlot looks up widths by glyph name through slot 0, and byCode, with index -1, by the codes
    // in the file.
    FontEntry bySlot, byCode;
    ASSERT_EQ(pdfw_load_afm(ctx, bySlot, "F", 0, path.c_str()), 1);
    ASSERT_EQ(pdfw_load_afm(ctx, byCode, "F", -1, path.c_str()), 1);
    EXPECT_EQ(bySlot.widths['A'], 700);
    // B has no record, so it takes space's width of 300.
    EXPECT_EQ(bySlot.widths['B'], 300);
    // Code 65 has no record either and also falls back to 300, while code 66 carries A's 700.
    EXPECT_EQ(byCode.widths['A'], 300);
    EXPECT_EQ(byCode.widths['B'], 700);
    testing_support::write_file(path,
                                "FontName F\nStartCharMetrics 1\nC 66 ; WX 700 ; N A ;\n"
                                "EndCharMetrics\nEndFontMetrics\n");
    ASSERT_EQ(pdfw_load_afm(ctx, byCode, "F", -1, path.c_str()), 1);
    // With no space record, a code that has no record gets 250 instead.
    EXPECT_EQ(byCode.widths['A'], 250);
}

}  // namespace
