// The convex hulls of the standard fonts' glyph outlines, in thousandths of
// the text size: how far a glyph's ink reaches in every direction, which its
// box tells only along the axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fonts/builtin_font_table.h"

struct BuiltinGlyphHulls {
    const char* font;
    // x, y pairs, counter-clockwise, of every hull of the font in turn.
    const int16_t* points;
    // By the index of the glyph in the font's width entries, where its hull
    // starts in points (in pairs); one more entry ends the last hull.
    const uint16_t* starts;
    int glyphCount;  // the font's width entries; 0 for a font without outlines
};

// In the order of builtinFonts.
extern const BuiltinGlyphHulls builtinGlyphHulls[builtinFontCount];

// The hull of width entry index of the font, as x, y pairs; empty where the
// font has no outline for the glyph.
inline std::span<const int16_t> builtin_glyph_hull(const BuiltinGlyphHulls& hulls, int index) {
    if (index < 0 || index >= hulls.glyphCount) return {};
    const size_t first = hulls.starts[index], end = hulls.starts[index + 1];
    return {hulls.points + 2 * first, 2 * (end - first)};
}
