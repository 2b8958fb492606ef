// The dictionaries of TrueType and OpenType fonts, file-based and installed,
// at the document end, in one of four forms by the embed flag and the
// character set: a simple font (its program embedded whole or not at all),
// a Type0 font over the predefined CMap of its CJK character set, or a Type0
// font with Identity-H encoding over a CIDFontType2 that embeds a subset of
// the glyphs the document used, with its widths and a ToUnicode CMap.
#pragma once

#include <cstdint>
#include <span>

#include "drawing/drawing_tables.h"

// The width of a CID that its font dictionary gives none (/DW): every CID of
// the CJK form, and codes the CID form never handed out.
constexpr int kDefaultCidWidth = 1000;

// Single-byte codes first..last of a predefined CMap: they select the CIDs
// from cid on, and the code page gives them the characters from unicode on.
struct CjkByteRange {
    uint8_t first;
    uint8_t last;
    int cid;
    uint16_t unicode;
};

struct CjkCharset {
    int charset;
    const char* cmap;
    const char* ordering;
    int supplement;
    const char* codePage;  // iconv's name of the CMap's byte encoding
    std::span<const CjkByteRange> bytes;
};

// The predefined CMap and collection of a CJK character set, or null.
const CjkCharset* cjk_charset(int charset);
// True when the byte starts a two-byte character in the code page of the
// CJK character set.
bool cjk_lead_byte(int charset, uint8_t byte);
// Fills the 256 widths of a font of a CJK character set with what a reader
// advances for each single byte under the set's CMap: the font's advance for
// the byte's character (half an em when the font has no glyph for it),
// kDefaultCidWidth for a byte that is no single-byte code.
void cjk_byte_widths(const TrueTypeRecord& record, FontEntry& entry);

// True for a font written in the embedded CID form: an installed CJK font
// with TrueType outlines to subset, asked for embedded, whose licence allows it.
bool tt_writes_cid_form(const FontEntry& entry);
// The font's glyph for a Unicode value, 0 for none (the tables are parsed
// on first use and kept with the entry).
int tt_font_glyph(FontEntry& entry, uint16_t unicode);
// The two-byte code of a Unicode value in the font's code table, handing out
// the next code (from 1) with its width when the value has none yet; -1 when
// the table is full.
int tt_code_for_unicode(FontEntry& entry, uint16_t unicode);

// Writes the objects of a font of type 1 or 2 under its object number; index
// names it (/Name /F<index>).
void pdfw_write_truetype_font(PdfWriter* ctx, const FontEntry& entry, int index);
