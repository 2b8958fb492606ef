// The built-in list of glyph names and their Unicode values, which seeds the
// engine's glyph-name table (generated from the Adobe Glyph List).
#pragma once

#include <cstdint>

struct GlyphNameUnicode {
    uint32_t unicode;
    const char* name;
};

extern const GlyphNameUnicode glyphNameTable[];
extern const int glyphNameTableSize;
