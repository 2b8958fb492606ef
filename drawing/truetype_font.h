// TrueType and OpenType font files: the table directory, the tables the font
// descriptor and the widths need, and the character maps. Every read goes
// through a cursor bounded by its table, so a damaged file fails the load
// instead of reading past its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drawing/drawing_tables.h"

struct PdfWriter;

// Files larger than this are refused before anything is allocated.
constexpr uint64_t kMaxFontFileSize = 256u << 20;

struct TableEntry {
    char tag[5] = {};
    uint32_t checksum = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct CmapFormat4Table {
    int encodingId = 0;  // 0 symbol, 1 Unicode
    int segCount = 0;
    std::vector<uint16_t> endCode, startCode, idDelta, idRangeOffset, glyphIdArray;
};

// Format 0 or 6; the glyph ids stay 16-bit.
struct CmapByteTable {
    int format = 0;
    std::array<uint16_t, 256> glyphs = {};
};

struct TrueTypeCmapInfo {
    bool hasWindows = false;
    CmapFormat4Table windows;
    bool hasMac = false;
    CmapByteTable mac;
};

struct TrueTypeRecord {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    std::vector<TableEntry> directory;
    // head
    uint16_t unitsPerEm = 0;
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int16_t indexToLocFormat = 0;
    // hhea, maxp, hmtx
    uint16_t numberOfHMetrics = 0;
    uint16_t numGlyphs = 0;
    std::vector<uint16_t> advanceWidth;
    std::vector<int16_t> leftSideBearing;
    // name IDs 0..6, single-byte; empty = absent
    std::array<std::string, 7> names;
    std::array<bool, 7> hasName = {};
    // post
    double italicAngle = 0;
    int16_t underlinePosition = 0, underlineThickness = 0;
    uint32_t isFixedPitch = 0;
    // OS/2
    uint16_t os2Version = 0;
    uint16_t usWeightClass = 0;
    uint16_t fsType = 0;
    uint16_t usFirstCharIndex = 0;
    int16_t sTypoAscender = 0, sTypoDescender = 0;
    uint32_t ulCodePageRange1 = 0, ulCodePageRange2 = 0;
    int16_t sxHeight = 0, sCapHeight = 0;
    // CFF
    bool hasCff = false;
    uint32_t cffOffset = 0, cffLength = 0;
    TrueTypeCmapInfo cmap;
};

// Reads a whole font file: regular files only, 1 byte .. kMaxFontFileSize.
bool read_font_file(const char* path, std::string& out);

// Directory index of a table whose bytes lie inside the file, else -1.
int tt_find_table(const TrueTypeRecord& record, const char* tag);
// Parses the directory and the tables; false on any damage or a missing
// required table. The record points into data, which must outlive it.
// directory: where the font's offset table starts (a collection member's).
// An installed font needs neither a naming table nor a full name.
bool tt_parse_tables(const uint8_t* data, uint64_t size, TrueTypeRecord& record,
                     std::string* error = nullptr, uint64_t directory = 0, bool installed = false);

// Glyph lookups; -1 is a damaged map (the load fails).
int tt_glyph_for_byte_code(const TrueTypeRecord& record, int code);
int tt_glyph_for_unicode(const CmapFormat4Table& table, uint32_t code);
int tt_advance_width(const TrueTypeRecord& record, int glyph);

// Values in 1/1000 em, rounded half away from zero.
int tt_convert(const TrueTypeRecord& record, int value);

// Loads a font held in bytes into entry (metrics, names, encoding, widths).
// fromFile: the entry's name is the full name, else fontName.
// The entry keeps the bytes (for embedding); an installed font (fromFile
// false) also gets its character set.
bool tt_load_font_bytes(PdfWriter* ctx, FontEntry& entry, const std::string& bytes,
                        const char* fontName, int encodingSlot, int embed, bool fromFile,
                        uint64_t directory = 0);
bool tt_load_font_bytes(PdfWriter* ctx, FontEntry& entry, std::shared_ptr<const std::string> bytes,
                        const char* fontName, int encodingSlot, int embed, bool fromFile,
                        uint64_t directory = 0);
// Loads the font file at path; 1 when entry was filled, else 0.
int pdfw_load_truetype_file(PdfWriter* ctx, FontEntry& entry, const char* fontName,
                            int encodingSlot, const char* path, int embed);
