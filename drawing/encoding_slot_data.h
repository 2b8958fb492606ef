// Generated data of the built-in encoding slots and of the Unicode to
// glyph-name lookup (tools/make_encoding_slots.py).
#pragma once

#include <cstdint>

// Unicode value of each code of the three built-in slots; 0 = no glyph.
extern const uint16_t kWinAnsiUnicode[256];
extern const uint16_t kMacRomanUnicode[256];
extern const uint16_t kEbcdicUnicode[256];

struct UnicodeGlyphName {
    uint16_t unicode;
    const char* name;
};
// Sorted by Unicode value; one standard glyph name per value.
extern const UnicodeGlyphName kUnicodeGlyphNames[];
extern const int kUnicodeGlyphNameCount;
