// The base encodings a simple font can name (256 glyph names each, null for
// unused codes) and the alternative names of the 14 standard fonts.
#pragma once

extern const char* const pdfStandardEncoding[256];
extern const char* const macRomanEncoding[256];
extern const char* const winAnsiEncoding[256];
extern const char* const macExpertEncoding[256];

struct StandardFontAlias {
    const char* name;      // as a font dictionary may give it, blanks removed
    const char* standard;  // one of the 14 standard font names
};

inline constexpr int kStandardFontAliasCount = 65;
// Sorted by name in byte order.
extern const StandardFontAlias standardFontAliases[kStandardFontAliasCount];
