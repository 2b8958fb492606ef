// The glyph-name hash and the generated tables: glyph names, standard-font
// widths and metrics, built-in encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fonts/builtin_font_table.h"
#include "fonts/builtin_font_widths.h"
#include "fonts/builtin_glyph_hulls.h"
#include "fonts/glyph_name_hash.h"
#include "fonts/glyph_name_table.h"
#include "tests/fixtures/engine_home.h"

namespace {

// Holds the width tables for one test, as the engine parameters do.
struct WidthTables {
    // builtinFonts[i].widths is null unless the tables are built, so every test that reads widths
    // or boxes holds one of these for its duration.
    WidthTables() { buildBuiltinFontWidths(); }
    ~WidthTables() { freeBuiltinFontWidths(); }
};

// Linear search by exact name. A miss records a non-fatal failure and returns the first font, so
// callers never handle null.
const BuiltinFontTable& font_named(const char* name) {
    for (const BuiltinFontTable& font : builtinFonts)
        if (std::strcmp(font.name, name) == 0) return font;
    ADD_FAILURE() << "no built-in font " << name;
    return builtinFonts[0];
}

// Fifteen names fit in 31 slots. The sixteenth passes half full and the table grows to 63, and
// every earlier name must survive the rehash.
TEST(GlyphNameHash, GrowsWhenHalfFullAndKeepsEveryName) {
    GlyphNameHash hash;
    std::vector<std::string> names;
    for (int i = 0; i < 15; ++i) {
        names.push_back("glyph" + std::to_string(i));
        hash.add(names.back().c_str(), 100 + i);
    }
    EXPECT_EQ(hash.getSize(), 31);
    names.push_back("glyph15");
    hash.add("glyph15", 115);
    EXPECT_EQ(hash.getSize(), 63);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(hash.lookup(names[i].c_str()), 100 + i) << names[i];

    // Enough names to wrap probe sequences around the end of the table.
    for (int i = 16; i < 2000; ++i) {
        // Multiplying by 7919 spreads the names, and each value equals its index, so a misplaced
        // entry shows as a wrong number.
        names.push_back("g" + std::to_string(i * 7919));
        hash.add(names.back().c_str(), i);
    }
    for (int i = 16; i < 2000; ++i) ASSERT_EQ(hash.lookup(names[i].c_str()), i) << names[i];
}

// lookup answers 0 both for a stored 0 and for an absent name, so the two cannot be told apart.
// Adding a name again replaces its value.
TEST(GlyphNameHash, AbsentNamesAnswerZeroAndLaterValuesReplace) {
    GlyphNameHash hash;
    hash.add("zeroed", 0);
    hash.add("A", 0x41);
    hash.add("A", 0x391);
    EXPECT_EQ(hash.lookup("zeroed"), 0);
    EXPECT_EQ(hash.lookup("never"), 0);
    EXPECT_EQ(hash.lookup(""), 0);
    EXPECT_EQ(hash.lookup("A"), 0x391);
}

TEST(GlyphNameTable, HoldsTheGlyphListWithTheFirstOfSeveralValues) {
    // The table size is fixed at 4281 entries; any change to the generated list shows here first.
    EXPECT_EQ(glyphNameTableSize, 4281);
    // unicodeForGlyphName is reached through the engine parameters, so an attached home is needed.
    EngineHome home;
    home.attach();
    struct Case {
        const char* name;
        int unicode;
    } cases[] = {
        {"A", 0x41},
        {"fraction", 0x2044},
        {"Euro", 0x20ac},
        {"Delta", 0x2206},
        {"Deltagreek", 0x394},
        {"afii10017", 0x410},
        {"zero", 0x30},
        {"dalethatafpatah", 0x5d3},
        {"lamedholamdageshhebrew", 0x5dc},
        {"zukatakana", 0x30ba},
        {"notaglyphname", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(home.params()->unicodeForGlyphName(c.name), c.unicode) << c.name;
}

// Text fonts carry 315 widths, Symbol 190 and ZapfDingbats 202. bbox is {left, bottom, right,
// top}.
TEST(BuiltinFonts, RowsFollowTheStandardFontMetrics) {
    struct Row {
        const char* name;
        int ascent, descent, bbox[4], widthCount;
    } rows[] = {
        {"Courier", 629, -157, {-23, -250, 715, 805}, 315},
        {"Courier-BoldOblique", 629, -157, {-57, -250, 869, 801}, 315},
        {"Helvetica-Bold", 718, -207, {-170, -228, 1003, 962}, 315},
        {"Symbol", 1010, -293, {-180, -293, 1090, 1010}, 190},
        {"Times-Roman", 683, -217, {-168, -218, 1000, 898}, 315},
        {"ZapfDingbats", 820, -143, {-1, -143, 981, 820}, 202},
    };
    for (const Row& row : rows) {
        const BuiltinFontTable& font = font_named(row.name);
        EXPECT_EQ(font.ascent, row.ascent) << row.name;
        EXPECT_EQ(font.descent, row.descent) << row.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(font.bbox[i], row.bbox[i]) << row.name;
        EXPECT_EQ(font.widthCount, row.widthCount) << row.name;
    }
    // Names must be in strictly ascending strcmp order, which also rules out duplicates.
    for (int i = 1; i < builtinFontCount; ++i)
        EXPECT_LT(std::strcmp(builtinFonts[i - 1].name, builtinFonts[i].name), 0);
}

// A width of -1 marks a glyph the font's table lacks; found must then be false and the width is
// not checked.
TEST(BuiltinFonts, WidthsAreFoundByGlyphName) {
    WidthTables tables;
    struct Case {
        const char* font;
        const char* glyph;
        int width;  // -1: not in the table
    } cases[] = {
        {"Helvetica", "fraction", 167}, {"Helvetica", "space", 278}, {"Helvetica-Bold", "A", 722},
        {"Times-Roman", "A", 722},      {"Times-Italic", "f", 278},  {"Symbol", "alpha", 631},
        {"Symbol", "Euro", 750},        {"ZapfDingbats", "a1", 974}, {"ZapfDingbats", "a89", 390},
        {"Helvetica", "alpha", -1},     {"Courier", "a1", -1},       {"Times-Roman", "", -1},
    };
    for (const Case& c : cases) {
        uint16_t width = 0;
        bool found = font_named(c.font).widths->getWidth(c.glyph, &width);
        EXPECT_EQ(found, c.width >= 0) << c.font << " " << c.glyph;
        if (found) {
            EXPECT_EQ(width, c.width) << c.font << " " << c.glyph;
        }
    }
}

// Each glyph carries its box from the font's metrics, within the font's box.
TEST(BuiltinFonts, GlyphsCarryTheirBoxes) {
    WidthTables tables;
    struct Case {
        const char* font;
        const char* glyph;
        int16_t box[4];
    } cases[] = {
        {"Times-Roman", "j", {-70, -218, 194, 683}},
        {"Helvetica", "fraction", {-166, -19, 333, 703}},
        {"Symbol", "alpha", {41, -18, 622, 500}},
        {"ZapfDingbats", "a1", {35, 72, 939, 621}},
        {"Courier", "space", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const BuiltinFontWidth* glyph = font_named(c.font).widths->find(c.glyph);
        ASSERT_NE(glyph, nullptr) << c.font << " " << c.glyph;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(glyph->box[i], c.box[i]) << c.font << " " << c.glyph;
    }
    EXPECT_EQ(font_named("Helvetica").widths->find("alpha"), nullptr);
    // Each entry's box must be ordered and lie inside its font's box. Courier's all-zero space box
    // passes because 0 lies within every box tested.
    for (const BuiltinFontTable& font : builtinFonts) {
        for (int i = 0; i < font.widthCount; ++i) {
            const int16_t* box = font.widthEntries[i].box;
            SCOPED_TRACE(std::string(font.name) + " " + font.widthEntries[i].name);
            EXPECT_LE(box[0], box[2]);
            EXPECT_LE(box[1], box[3]);
            EXPECT_GE(box[0], font.bbox[0]);
            EXPECT_GE(box[1], font.bbox[1]);
            EXPECT_LE(box[2], font.bbox[2]);
            EXPECT_LE(box[3], font.bbox[3]);
        }
    }
}

// Each glyph of a font with outlines carries its outline's hull by the
// index of its width entry: T has six corners, o a curve's many, and
// a blank has none; Symbol and ZapfDingbats have no outlines.
TEST(BuiltinFonts, GlyphHullsFollowTheWidthTables) {
    WidthTables tables;
    // builtinGlyphHulls runs parallel to builtinFonts. starts is read up to index glyphCount and
    // must not decrease, so glyph k's values lie between starts[k] and starts[k+1].
    for (int i = 0; i < builtinFontCount; ++i) {
        const BuiltinGlyphHulls& hulls = builtinGlyphHulls[i];
        SCOPED_TRACE(builtinFonts[i].name);
        EXPECT_STREQ(hulls.font, builtinFonts[i].name);
        const bool outlined =
            std::strcmp(hulls.font, "Symbol") != 0 && std::strcmp(hulls.font, "ZapfDingbats") != 0;
        EXPECT_EQ(hulls.glyphCount, outlined ? builtinFonts[i].widthCount : 0);
        for (int k = 0; k < hulls.glyphCount; ++k) EXPECT_LE(hulls.starts[k], hulls.starts[k + 1]);
    }
    const struct {
        const char* font;
        const char* glyph;
        // A count of 0 is checked as more than 16 values, that is, more than 8 x,y pairs.
        size_t corners;  // 0: more than 8
        int16_t box[4];
    } cases[] = {
        {"Times-Roman", "T", 6, {17, 0, 593, 662}},
        {"Times-Roman", "o", 0, {29, -10, 470, 460}},
        {"Helvetica", "space", 0, {0, 0, 0, 0}},
        {"Symbol", "alpha", 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " " + c.glyph);
        const BuiltinFontTable& font = font_named(c.font);
        const BuiltinFontWidth* glyph = font.widths->find(c.glyph);
        ASSERT_NE(glyph, nullptr);
        // Both indexes are pointer differences: the font's position in builtinFonts and the
        // glyph's position in widthEntries. This works only because find returns a pointer into
        // widthEntries.
        const std::span<const int16_t> hull = builtin_glyph_hull(
            builtinGlyphHulls[&font - builtinFonts], static_cast<int>(glyph - font.widthEntries));
        // A right edge of 0 marks an expected empty hull, either a blank glyph or a font without
        // outlines.
        if (c.box[2] == 0) {
            EXPECT_TRUE(hull.empty());
            continue;
        }
        // The hull is a flat list of x,y pairs, so six corners give 12 values.
        if (c.corners)
            EXPECT_EQ(hull.size(), 2 * c.corners);
        else
            EXPECT_GT(hull.size(), 16u);
        // Recomputes the hull's bounding box from its points. For Times-Roman T the x values span
        // 17..593 and the y values 0..662.
        int16_t box[4] = {INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN};
        for (size_t k = 0; k + 1 < hull.size(); k += 2) {
            box[0] = std::min(box[0], hull[k]);
            box[1] = std::min(box[1], hull[k + 1]);
            box[2] = std::max(box[2], hull[k]);
            box[3] = std::max(box[3], hull[k + 1]);
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(box[i], c.box[i]) << i;
    }
}

TEST(BuiltinFonts, FixedPitchFontsAnswer600ForEveryGlyph) {
    WidthTables tables;
    for (const char* name : {"Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique"}) {
        const BuiltinFontTable& font = font_named(name);
        for (int i = 0; i < font.widthCount; ++i) {
            uint16_t width = 0;
            // Each entry is looked up by name rather than read directly, so the lookup path itself
            // is exercised for every glyph.
            ASSERT_TRUE(font.widths->getWidth(font.widthEntries[i].name, &width)) << name;
            EXPECT_EQ(width, 600) << name << " " << font.widthEntries[i].name;
        }
    }
}

TEST(BuiltinFonts, EveryGlyphOfTheDefaultEncodingHasAWidth) {
    WidthTables tables;
    for (const BuiltinFontTable& font : builtinFonts) {
        int named = 0;
        // Codes with a null name are skipped. Each font must name more than 140 of its 256 codes,
        // and each named glyph must have a width.
        for (int code = 0; code < 256; ++code) {
            const char* glyph = font.defaultBaseEnc[code];
            if (!glyph) continue;
            ++named;
            uint16_t width;
            EXPECT_TRUE(font.widths->getWidth(glyph, &width)) << font.name << " " << glyph;
        }
        EXPECT_GT(named, 140) << font.name;
    }
}

TEST(BuiltinFonts, EncodingsPlaceTheStandardNames) {
    struct Case {
        const char* const* encoding;
        int code;
        const char* name;  // null: no glyph
    } cases[] = {
        {standardEncoding, 0x41, "A"},          {standardEncoding, 0x27, "quoteright"},
        {standardEncoding, 0x60, "quoteleft"},  {standardEncoding, 0xa4, "fraction"},
        {standardEncoding, 0xfb, "germandbls"}, {standardEncoding, 0x7f, nullptr},
        {standardEncoding, 0x00, nullptr},      {symbolEncoding, 0x44, "Delta"},
        {symbolEncoding, 0xa0, "Euro"},         {symbolEncoding, 0xf0, nullptr},
        {zapfDingbatsEncoding, 0x21, "a1"},     {zapfDingbatsEncoding, 0x80, "a89"},
        {zapfDingbatsEncoding, 0xfe, "a191"},   {zapfDingbatsEncoding, 0x9f, nullptr},
    };
    for (const Case& c : cases) {
        // Encodings are 256-entry arrays indexed by code, with null where no glyph is placed.
        const char* name = c.encoding[c.code];
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.code;
        else
            EXPECT_EQ(name, nullptr) << c.code;
    }
}

TEST(BuiltinFonts, SubstitutesFollowFamilyBoldAndItalic) {
    const char* expected[12] = {
        "Courier",     "Courier-Oblique",   "Courier-Bold",   "Courier-BoldOblique",
        "Helvetica",   "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique",
        "Times-Roman", "Times-Italic",      "Times-Bold",     "Times-BoldItalic",
    };
    // Families come in the order Courier, Helvetica, Times, each as plain, italic, bold, bold
    // italic. The index is family*4 + bold*2 + italic; for example, 6 = 1*4 + 2 is Helvetica-Bold.
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(builtinFontSubst[i]->name, expected[i]) << i;
}

TEST(BuiltinFonts, WidthTablesLiveWhileAnyEngineDoes) {
    // No tables exist before any engine does.
    ASSERT_EQ(builtinFonts[0].widths, nullptr);
    {
        EngineHome home;
        home.attach();
        EngineParams second("");
        EXPECT_NE(builtinFonts[0].widths, nullptr);
        // After home detaches, second still holds the tables alive; they go only when both are
        // gone at the closing brace.
        home.detach();
        uint16_t width = 0;
        ASSERT_NE(builtinFonts[0].widths, nullptr);
        EXPECT_TRUE(builtinFonts[0].widths->getWidth("A", &width));
    }
    EXPECT_EQ(builtinFonts[0].widths, nullptr);
}

}  // namespace
