// TrueType font files written for embedding: a subset holding only the glyphs
// a document used, and a collection member copied out as a font of its own.
// Both are built from the bytes held since the load, read through the same
// bounded tables and character map as the load itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TrueTypeRecord;

struct TrueTypeSubset {
    std::string font;               // the font file
    std::vector<uint16_t> source;   // the source glyph of each subset glyph
    std::vector<uint16_t> advance;  // advance widths in font units
    uint16_t unitsPerEm = 0;
};

// Subset glyph 0 is the source's .notdef and glyph i (1..n) the glyph that
// unicodes[i - 1] maps to, so that code, CID and glyph index agree; the
// components of composite glyphs follow, renumbered. False (nothing built)
// for a font without TrueType outlines or with more than 65,534 codes.
bool tt_write_subset(const TrueTypeRecord& record, const std::vector<uint16_t>& unicodes,
                     TrueTypeSubset& out);

// The font on its own: the file as it stands, or for a collection member
// (directory above 0) a new file of that member's tables.
std::string tt_standalone_font(const TrueTypeRecord& record, uint64_t directory);

// The table's bytes inside the file, or an empty view when it is absent or
// reaches past the end.
std::string_view tt_table_bytes(const TrueTypeRecord& record, const char* tag);

// A glyph's bytes in the glyf table, or an empty view for an id past the
// font, a loca entry past its table or data past the glyf table.
std::string_view tt_glyph_bytes(const TrueTypeRecord& record, uint32_t glyph);
