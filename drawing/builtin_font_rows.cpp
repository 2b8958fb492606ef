/*
 * Holds the metrics of the 14 standard fonts and of the standard CJK fonts, plus the tables of
 * predefined CJK CMaps and their character collections. On the first lookup, the constant rows are
 * copied into FontEntry rows under a once flag, so concurrent first calls build them only once.
 * Standard rows also get 256 widths, glyph boxes and hulls, filled through their encoding, and the
 * shared width tables are freed afterwards. Lookups then scan the built rows: standard fonts by
 * exact name and encoding slot, CJK fonts by name without regard to case.
 */
#include "drawing/builtin_font_rows.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

#include "drawing/encoding_slot_data.h"
#include "drawing/font_table.h"
#include "fonts/builtin_font_table.h"
#include "fonts/builtin_font_widths.h"
#include "fonts/builtin_glyph_hulls.h"

namespace {

// Constant metrics of one standard font. Slot 0 gives the built row the standard encoding scheme;
// any other slot gives it the font-specific scheme (see build_rows).
struct MetricsRow {
    const char* name;
    int slot;
    int flags;
    double italicAngle;
    int fixedPitch;
    double bbox[4];
    int capHeight, xHeight, ascent, descent, stemV, stemH;
};

// Only Symbol and ZapfDingbats have slot -1, so a lookup must pass -1 for those two names and 0
// for every other name.
const MetricsRow kStandardRows[kBuiltinFontRowCount] = {
    {"Courier-Bold", 0, 0x40021, 0, 1, {-113, -250, 749, 801}, 562, 439, 629, -157, 106, 84},
    {"Courier-BoldOblique",
     0,
     0x40061,
     -12,
     1,
     {-57, -250, 869, 801},
     562,
     439,
     629,
     -157,
     106,
     84},
    {"Courier-Oblique", 0, 0x61, -12, 1, {-27, -250, 849, 805}, 562, 426, 629, -157, 51, 51},
    {"Courier", 0, 0x21, 0, 1, {-23, -250, 715, 805}, 562, 426, 629, -157, 51, 51},
    {"Helvetica-Bold", 0, 0x40020, 0, 0, {-170, -228, 1003, 962}, 718, 532, 718, -207, 140, 118},
    {"Helvetica-BoldOblique",
     0,
     0x40060,
     -12,
     0,
     {-174, -228, 1114, 962},
     718,
     532,
     718,
     -207,
     140,
     118},
    {"Helvetica-Oblique", 0, 0x60, -12, 0, {-170, -225, 1116, 931}, 718, 523, 718, -207, 88, 76},
    {"Helvetica", 0, 0x20, 0, 0, {-166, -225, 1000, 931}, 718, 523, 718, -207, 88, 76},
    {"Symbol", -1, 0x4, 0, 0, {-180, -293, 1090, 1010}, 700, 0, 800, -200, 85, 92},
    {"Times-Bold", 0, 0x40020, 0, 0, {-168, -218, 1000, 935}, 676, 461, 683, -217, 139, 44},
    {"Times-BoldItalic", 0, 0x40060, -15, 0, {-200, -218, 996, 921}, 669, 462, 683, -217, 121, 42},
    {"Times-Italic", 0, 0x60, -15.5, 0, {-169, -217, 1010, 883}, 653, 441, 683, -217, 76, 32},
    {"Times-Roman", 0, 0x20, 0, 0, {-168, -218, 1000, 898}, 662, 450, 683, -217, 84, 28},
    {"ZapfDingbats", -1, 0x4, 0, 0, {-1, -143, 981, 820}, 700, 0, 800, -200, 90, 28},
};

// Constant metrics of one CJK font. The collection value indexes kCidCollections, in the same way
// as in kCmapFonts.
struct CjkRow {
    const char* name;
    int collection;
    int flags;
    double bbox[4];
    int capHeight, xHeight, ascent, descent, stemV, stemH;
};

// Collection 0 rows share the metrics that also serve a CJK font the table lacks.
const CjkRow kCjkRows[kCjkFontRowCount] = {
    {"HeiseiMin-W3", 2, 6, {-123, -257, 1001, 910}, 709, 450, 723, -241, 69, 69},
    {"HeiseiKakuGo-W5", 2, 4, {-92, -250, 1010, 922}, 737, 553, 752, -221, 114, 114},
    {"HYSMyeongJo-Medium", 3, 6, {-0, -148, 1001, 880}, 880, 616, 880, -120, 59, 59},
    {"HYGoThic-Medium", 3, 4, {-6, -145, 1003, 880}, 880, 616, 880, -120, 59, 59},
    {"MSung-Light", 1, 6, {-160, -259, 1015, 888}, 880, 616, 880, -120, 71, 71},
    {"MHei-Medium", 1, 4, {-45, -250, 1015, 887}, 880, 616, 880, -120, 71, 71},
    {"STSong-Light", 0, 6, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"STSongStd-Light", 0, 6, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"AdobeSongStd-Light", 0, 6, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"STFangsong-Light", 0, 6, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"STKaiti-Regular", 0, 6, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"STHeiti-Regular", 0, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
    {"AdobeHeitiStd-Regular", 0, 4, {-250, -143, 600, 857}, 857, 599, 857, -143, 91, 91},
};

// Filled only by build_rows and only read afterwards. The lookups return pointers into these
// namespace-scope arrays, which live for the whole program.
FontEntry rows[kBuiltinFontRowCount];
FontEntry cjkRows[kCjkFontRowCount];
// Shared by both lookups, so whichever is called first builds all rows and the other waits for the
// build to finish.
std::once_flag rowsOnce;

// Linear scan of builtinFonts by exact, case-sensitive name; returns null when no entry matches.
const BuiltinFontTable* widths_font(const char* name) {
    for (const BuiltinFontTable& font : builtinFonts)
        if (std::strcmp(font.name, name) == 0) return &font;
    return nullptr;
}

// The row's 256 widths, glyph boxes and outline hulls: the glyph its
// encoding puts at each code, or the space glyph where the code has none.
void fill_widths(FontEntry& entry, const BuiltinFontTable& font, const BuiltinGlyphHulls& hulls) {
    // Glyph name per code. Codes left without a name stay null and fall back to the space glyph
    // below.
    const char* names[256] = {};
    // Slot 0 maps each code through the WinAnsi Unicode table to a glyph name and skips codes
    // whose table entry is zero. Any other slot takes the font's own base encoding as it stands.
    if (entry.encodingSlot == 0) {
        for (int code = 0; code < 256; ++code)
            if (kWinAnsiUnicode[code]) names[code] = unicode_to_glyph_name(kWinAnsiUnicode[code]);
    } else {
        for (int code = 0; code < 256; ++code) names[code] = font.defaultBaseEnc[code];
    }
    // Looked up once and used as the fallback glyph; it is null if the font has no space glyph.
    const BuiltinFontWidth* space = font.widths->find("space");
    entry.glyphBoxes.resize(256);
    entry.glyphHulls.resize(256);
    for (int code = 0; code < 256; ++code) {
        // A code with neither its own glyph nor a space glyph gets width 0 and keeps a default box
        // and an empty hull.
        const BuiltinFontWidth* glyph = names[code] ? font.widths->find(names[code]) : nullptr;
        if (!glyph) glyph = space;
        entry.widths[code] = glyph ? glyph->width : 0;
        if (!glyph) continue;
        std::copy(glyph->box, glyph->box + 4, entry.glyphBoxes[code].begin());
        const std::span<const int16_t> hull =
            builtin_glyph_hull(hulls, static_cast<int>(glyph - font.widthEntries));
        entry.glyphHulls[code].assign(hull.begin(), hull.end());
    }
}

void build_rows() {
    // The width tables must exist before fill_widths looks glyphs up. They are freed once all 14
    // standard rows are filled; the CJK rows below need no widths.
    buildBuiltinFontWidths();
    for (int i = 0; i < kBuiltinFontRowCount; ++i) {
        const MetricsRow& m = kStandardRows[i];
        FontEntry& e = rows[i];
        e.name = m.name;
        e.encodingSlot = m.slot;
        e.flags = m.flags;
        e.fontType = kFontType1;
        // Slot 0 rows get the standard scheme and slot -1 rows the font-specific one.
        e.encodingName = m.slot == 0 ? kSchemeStandard : kSchemeFontSpecific;
        e.collection = kNoCidCollection;
        e.italicAngle = m.italicAngle;
        e.fixedPitch = m.fixedPitch;
        std::memcpy(e.bbox, m.bbox, sizeof e.bbox);
        // Underline position and thickness are the same for all 14 standard rows.
        e.underlinePosition = -100;
        e.underlineThickness = 50;
        e.capHeight = m.capHeight;
        e.xHeight = m.xHeight;
        e.ascent = m.ascent;
        e.descent = m.descent;
        e.stemV = m.stemV;
        e.stemH = m.stemH;
        const BuiltinFontTable* font = widths_font(m.name);
        // The hull table is indexed in step with builtinFonts, using the found font's position in
        // that array.
        fill_widths(e, *font, builtinGlyphHulls[font - builtinFonts]);
    }
    freeBuiltinFontWidths();
    for (int i = 0; i < kCjkFontRowCount; ++i) {
        const CjkRow& m = kCjkRows[i];
        FontEntry& e = cjkRows[i];
        e.name = m.name;
        // All CJK rows share one CID slot, carry no widths, boxes or hulls, and are marked fixed
        // pitch.
        e.encodingSlot = kCidFontSlot;
        e.flags = m.flags;
        e.fontType = kFontCid;
        e.collection = m.collection;
        e.fixedPitch = 1;
        std::memcpy(e.bbox, m.bbox, sizeof e.bbox);
        e.capHeight = m.capHeight;
        e.xHeight = m.xHeight;
        e.ascent = m.ascent;
        e.descent = m.descent;
        e.stemV = m.stemV;
        e.stemH = m.stemH;
    }
}

}  // namespace

// Ordering and supplement for each collection index used by kCjkRows and kCmapFonts; index 4 is
// kIdentityCollection.
const CidCollection kCidCollections[kCidCollectionCount] = {
    {"GB1", 0}, {"CNS1", 1}, {"Japan1", 2}, {"Korea1", 1}, {"Identity", 0},
};

// Each CMap gives its collection as an index into kCidCollections and the lowest PDF version code
// that defines it. For example, GBK-EUC-H uses collection 0 (GB1) and version 13.
const CmapFontRow kCmapFonts[kCmapFontRowCount] = {
    {"GB-EUC-H", 0, 12},
    {"GB-EUC-V", 0, 12},
    {"GBpc-EUC-H", 0, 12},
    {"GBpc-EUC-V", 0, 12},
    {"GBK-EUC-H", 0, 13},
    {"GBK-EUC-V", 0, 13},
    {"GBKp-EUC-H", 0, 14},
    {"GBKp-EUC-V", 0, 14},
    {"GBK2K-H", 0, 14},
    {"GBK2K-V", 0, 14},
    {"UniGB-UCS2-H", 0, 13},
    {"UniGB-UCS2-V", 0, 13},
    {"B5pc-H", 1, 12},
    {"B5pc-V", 1, 12},
    {"HKscs-B5-H", 1, 14},
    {"HKscs-B5-V", 1, 14},
    {"ETen-B5-H", 1, 12},
    {"ETen-B5-V", 1, 12},
    {"ETenms-B5-H", 1, 13},
    {"ETenms-B5-V", 1, 13},
    {"CNS-EUC-H", 1, 12},
    {"CNS-EUC-V", 1, 12},
    {"UniCNS-UCS2-H", 1, 13},
    {"UniCNS-UCS2-V", 1, 13},
    {"83pv-RKSJ-H", 2, 12},
    {"90ms-RKSJ-H", 2, 12},
    {"90ms-RKSJ-V", 2, 12},
    {"90msp-RKSJ-H", 2, 13},
    {"90msp-RKSJ-V", 2, 13},
    {"90pv-RKSJ-H", 2, 12},
    {"Add-RKSJ-H", 2, 12},
    {"Add-RKSJ-V", 2, 12},
    {"EUC-H", 2, 12},
    {"EUC-V", 2, 12},
    {"Ext-RKSJ-H", 2, 12},
    {"Ext-RKSJ-V", 2, 12},
    {"H", 2, 12},
    {"V", 2, 12},
    {"UniJIS-UCS2-H", 2, 13},
    {"UniJIS-UCS2-V", 2, 13},
    {"UniJIS-UCS2-HW-H", 2, 13},
    {"UniJIS-UCS2-HW-V", 2, 13},
    {"KSC-EUC-H", 3, 12},
    {"KSC-EUC-V", 3, 12},
    {"KSCms-UHC-H", 3, 12},
    {"KSCms-UHC-V", 3, 12},
    {"KSCms-UHC-HW-H", 3, 13},
    {"KSCms-UHC-HW-V", 3, 13},
    {"KSCpc-EUC-H", 3, 12},
    {"UniKS-UCS2-H", 3, 13},
    {"UniKS-UCS2-V", 3, 13},
    {"Identity-H", 4, 12},
    {"Identity-V", 4, 12},
};

// Builds the rows on first use. The name must match exactly through the std::string comparison,
// and the slot must match too, so builtin_font_row("Helvetica", -1) returns null.
const FontEntry* builtin_font_row(const char* name, int slot) {
    std::call_once(rowsOnce, build_rows);
    for (const FontEntry& row : rows)
        if (row.encodingSlot == slot && row.name == name) return &row;
    return nullptr;
}

// Matching ignores case, so "stsong-light" finds the STSong-Light row.
const FontEntry* cjk_font_row(const char* name) {
    std::call_once(rowsOnce, build_rows);
    for (const FontEntry& row : cjkRows)
        if (strcasecmp(row.name.c_str(), name) == 0) return &row;
    return nullptr;
}

// Reads the constant table directly, so unlike the two lookups it never triggers the row build;
// matching is case-sensitive.
bool is_standard_font_name(const char* name) {
    for (const MetricsRow& row : kStandardRows)
        if (std::strcmp(row.name, name) == 0) return true;
    return false;
}
