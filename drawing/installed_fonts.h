// Installed fonts, found through fontconfig by an exact, case-insensitive
// match of a face name with a family, full or PostScript name. fontconfig
// always offers a substitute, so its best match over all fonts is not used:
// it only chooses among the faces that carry the name. A family name gives
// the family's regular face (normal weight and width, upright); a full or
// PostScript name gives the face it names, whatever its style.
#pragma once

#include <cstdint>
#include <string>

#include "drawing/drawing_tables.h"

struct PdfWriter;
struct TrueTypeRecord;

struct InstalledFont {
    std::string path;
    int index = 0;  // member of a font collection
};

bool find_installed_font(const char* faceName, InstalledFont& found);
// Where a font's offset table starts: 0, or a collection member's offset;
// -1 when index names no member.
int64_t font_directory_offset(const std::string& bytes, int index);
// The Windows character set of a CJK font from its code pages: the one of
// the user's locale (LC_ALL, LC_CTYPE, LANG) when the font has it, else the
// lowest of 128, 134, 129 and 136 by code-page bit; 0 for a font without one.
int installed_font_charset(const TrueTypeRecord& record);
// Loads the installed font named faceName into entry, with its descriptor
// flags; false when none matches.
bool load_installed_font_file(PdfWriter* ctx, FontEntry& entry, const char* faceName);
