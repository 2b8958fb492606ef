// The PDF standard's 14 standard fonts: metrics, built-in encoding and width
// table of each, and the substitutes chosen for fonts that are not embedded.
#pragma once

#include <cstdint>

class BuiltinFontWidths;
struct BuiltinFontWidth;

struct BuiltinFontTable {
    const char* name;
    const char* const* defaultBaseEnc;  // 256 glyph names; null for unused codes
    int16_t ascent;
    int16_t descent;
    int16_t bbox[4];
    const BuiltinFontWidth* widthEntries;
    int widthCount;
    // Built by buildBuiltinFontWidths; null before and after.
    BuiltinFontWidths* widths;
};

inline constexpr int builtinFontCount = 14;
// Sorted by font name.
extern BuiltinFontTable builtinFonts[builtinFontCount];
// Indexed by family (0 fixed-pitch, 4 sans-serif, 8 serif) + 2 for bold + 1
// for italic.
extern BuiltinFontTable* const builtinFontSubst[12];

extern const char* const standardEncoding[256];
extern const char* const symbolEncoding[256];
extern const char* const zapfDingbatsEncoding[256];

// Hang a width table on every row. Calls nest: the tables go at the last free.
void buildBuiltinFontWidths();
void freeBuiltinFontWidths();
