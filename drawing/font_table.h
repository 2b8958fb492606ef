// The writer's font table and its 128 encoding slots. A font is found by name
// and encoding (pdfw_find_font), by the face name of an installed font
// (pdfw_find_system_font), or as a CJK font with a predefined CMap
// (pdfw_find_cmap_font); the result is its table index, which pdfw_set_font
// selects and which, with the resource tag, names it in the page resources.
//
// Metrics come from the built-in rows of the 14 standard fonts (their widths
// read from the glyph-name width tables of fonts/ through each row's
// encoding), then from AFM, PFM and TrueType files and installed fonts.
#pragma once

#include <string>

#include "drawing/drawing_tables.h"

// Encoding names understood by pdfw_find_font besides the slot names.
inline constexpr const char* kEncodingBuiltin = "builtin";  // the font's own encoding (slot -1)
inline constexpr const char* kEncodingDefault = "auto";     // the alias of slot 0
// Names of the three built-in slots.
inline constexpr const char* kSlotWinAnsi = "winansi";
inline constexpr const char* kSlotMacRoman = "macroman";
inline constexpr const char* kSlotEbcdic = "ebcdic";

// Encoding-scheme names of the metrics.
inline constexpr const char* kSchemeStandard = "AdobeStandardEncoding";
inline constexpr const char* kSchemeFontSpecific = "FontSpecific";

constexpr int kMaxFontName = 63;
constexpr int kEncodingFileFailed = -3;

// The encoding name to pass for the writer's default encoding (slot 0).
const char* pdfw_default_encoding(PdfWriter* ctx);

// Font index, or -1. embed 1 asks for the font program to be embedded.
int pdfw_find_font(PdfWriter* ctx, const char* fontName, const char* encoding, int embed);
int pdfw_find_system_font(PdfWriter* ctx, const char* faceName, int embed);
// CJK font with one of the predefined CMaps; -1 when the CMap is unknown or
// newer than the writer's PDF version.
int pdfw_find_cmap_font(PdfWriter* ctx, const char* fontName, const char* cmapName);

// Set-up (built-in slots 0..2) and teardown, with the drawing tables.
void pdfw_init_fonts(PdfWriter* ctx);
void pdfw_free_fonts(PdfWriter* ctx);

// Loads an encoding file into the first free slot: lines "0xHHHH code" or
// "U+HHHH code" (Unicode mode, decided by the first line) or "glyphname code"
// (name mode), the code decimal or 0xHH. Returns the slot, or -3 (no free
// slot, no file, or a bad line; the slot stays free).
int pdfw_load_encoding_file(PdfWriter* ctx, const char* path, const char* name);

// Bytes 33..126 other than ( ) < > [ ] { } / % # as they are; every other byte
// as "#" and two uppercase hexadecimal digits.
void escape_font_name(const char* text, int length, std::string& out);
void font_descriptor_flags(PdfWriter* ctx, FontEntry& entry);
// The name under which a font's metrics are looked up: a multiple-master
// instance ("MinionMM_367_400_") is cut after the two letters before "_".
std::string font_metrics_name(const char* name);

// The standard glyph name of a Unicode value, or null.
const char* unicode_to_glyph_name(uint32_t unicode);
// The Unicode value of a glyph name of the glyph list, or 0.
uint32_t glyph_name_to_unicode(const char* name);

// The entry at index, or null.
FontEntry* pdfw_font_entry(PdfWriter* ctx, int index);
// The slot record of a font's encoding, or null (own encoding, CID font).
const EncodingSlot* pdfw_encoding_slot(PdfWriter* ctx, int slot);
