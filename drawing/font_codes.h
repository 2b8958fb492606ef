// Text in the codes of a font, and the characters a string of codes holds.
// A simple font takes one byte per character, through the reverse of its
// encoding. An installed CJK font written over the predefined CMap of its
// character set takes the bytes of that CMap's code page, one or two per
// character; one written in the embedded CID form takes two-byte codes
// handed out from its code table, which are also its CIDs and the glyphs of
// its subset. Line feeds stay in the codes, so that overlay text can be
// laid out in them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/drawing_tables.h"

enum class FontCoding { SingleByte, CodePage, TwoByte };

FontCoding font_coding(const FontEntry& font);

// The line feed of the CID form, a code no character is given.
constexpr uint16_t kLineFeedCode = 0xFFFF;

// UTF-8 text as codes of the font. Simple fonts go through the reverse of
// their slot table: where several codes carry one character the lowest code
// wins, in slot 0 the code that Windows-1252 itself gives the character. A
// character the font cannot encode and every malformed sequence become the
// code of '?'; unencodable, when given, receives their count.
std::string pdfw_utf8_to_font_codes(PdfWriter* ctx, int font, const char* utf8,
                                    int* unencodable = nullptr);

// One character of a string of codes.
struct FontChar {
    size_t at = 0;      // its first byte
    size_t length = 0;  // 1 or 2 bytes; a two-byte code cut off at the end keeps 1
    int width = 0;      // 1000-unit glyph space, as a reader takes it from the font dictionary
    bool blank = false;
    bool lineFeed = false;
    // The single-byte code 32, which takes the word spacing.
    bool wordSpace() const { return blank && length == 1; }
};

std::vector<FontChar> font_chars(const FontEntry& font, std::string_view codes);
