// Installed fonts, found through fontconfig by an exact, case-insensitive
// match of a face name with a family, full or PostScript name. fontconfig
// always offers a substitute, so its best match is not used.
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
// The Windows character set of a CJK font from its code pages (128, 134,
// 129 or 136, the lowest bit first), else 0.
int installed_font_charset(const TrueTypeRecord& record);
// Loads the installed font named faceName into entry; false when none matches.
bool load_installed_font_file(PdfWriter* ctx, FontEntry& entry, const char* faceName);
