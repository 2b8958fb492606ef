// Built-in font metrics of page drawing: the rows of the 14 standard fonts
// and of the standard CJK fonts, and the predefined CJK CMaps with their
// character collections.
#pragma once

#include "drawing/drawing_tables.h"

constexpr int kBuiltinFontRowCount = 14;
constexpr int kCjkFontRowCount = 13;
constexpr int kCmapFontRowCount = 53;
constexpr int kCidCollectionCount = 5;
constexpr int kIdentityCollection = 4;

struct CidCollection {
    const char* ordering;
    int supplement;
};
extern const CidCollection kCidCollections[kCidCollectionCount];

struct CmapFontRow {
    const char* cmap;
    int collection;
    int version;  // lowest PDF version code that defines the CMap
};
extern const CmapFontRow kCmapFonts[kCmapFontRowCount];

// The standard font's row (widths filled through the row's encoding), or
// null when no row has this name and encoding slot.
const FontEntry* builtin_font_row(const char* name, int slot);
// A standard CJK font's row, looked up without regard to case, or null.
const FontEntry* cjk_font_row(const char* name);
// The 14 standard font names.
bool is_standard_font_name(const char* name);
