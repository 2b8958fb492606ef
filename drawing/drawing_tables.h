// The tables of page drawing that live in the writer context: fonts, encoding
// slots, colour spaces and patterns. They are created on the first drawing
// call that needs them and freed with the document, through the hooks that
// the writer calls (writer/drawing_state.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drawing/annotations.h"
#include "drawing/images.h"
#include "writer/drawing_state.h"
#include "writer/pdf_writer.h"

struct TrueTypeRecord;

constexpr int kEncodingSlotCount = 128;
constexpr int kBuiltinSlotCount = 3;
// Encoding slots that are not a slot: the font's own encoding, and a CID font
// with a predefined CMap.
constexpr int kBuiltinEncodingSlot = -1;
constexpr int kCidFontSlot = -2;

// Font types of FontEntry::fontType.
constexpr int kFontType1 = 0;
constexpr int kFontOpenTypeCff = 1;
constexpr int kFontTrueType = 2;
constexpr int kFontMultipleMaster = 3;
constexpr int kFontCid = 6;

// Collection index of a font outside the CJK collections.
constexpr int kNoCidCollection = 5;

// Font-descriptor flag bits.
constexpr int kFlagFixedPitch = 1;
constexpr int kFlagSerif = 2;
constexpr int kFlagSymbolic = 4;
constexpr int kFlagNonSymbolic = 0x20;
constexpr int kFlagItalic = 0x40;
constexpr int kFlagSmallCap = 0x20000;
constexpr int kFlagForceBold = 0x40000;

// One font of the writer's font table: what text output needs (the 256
// advance widths in 1000-unit glyph space) and what its dictionary at the
// document end needs. Later loaders (AFM, PFM, TrueType) add their own fields.
struct FontEntry {
    std::string name;
    int encodingSlot = kBuiltinEncodingSlot;  // 0..127, or one of the two markers above
    int used = 0;                             // named in the current page's resources
    int embed = 0;
    std::string fontFile;  // program to embed; empty = none
    int objectNum = 0;     // relative to the writer's number base
    int flags = 0;
    int fontType = kFontType1;
    std::string secondName;    // base-font name of a TrueType or OpenType font
    std::string encodingName;  // the metrics' encoding scheme; a CID font's CMap
    int collection = kNoCidCollection;
    double italicAngle = 0;
    int fixedPitch = 0;
    double bbox[4] = {-50, -200, 1000, 900};
    int underlinePosition = -100;
    int underlineThickness = 50;
    int capHeight = 700;
    int xHeight = 0;
    int ascent = 800;
    int descent = -200;
    int stemV = 0;
    int stemH = 0;
    // By byte; for a font of a CJK character set, those of its CMap's single bytes.
    int widths[256] = {};
    // By byte, where the metrics give each glyph's own box (left, bottom,
    // right, top in glyph space), as the standard fonts' do: how far its ink
    // reaches. Empty otherwise.
    std::vector<std::array<int16_t, 4>> glyphBoxes;
    // By byte, where the glyphs' outlines are known (the standard fonts
    // with a face, single-byte TrueType fonts): the convex hull of each
    // glyph's outline as x, y pairs in glyph space, empty for a glyph
    // without one. Empty otherwise.
    std::vector<std::vector<int16_t>> glyphHulls;
    // TrueType and OpenType fonts: the file held since the load (shared, not
    // copied with the entry) and where the font's offset table starts in it
    // (a collection member's).
    std::shared_ptr<const std::string> fontBytes;
    uint64_t fontDirectory = 0;
    // OS/2 embedding licence bits of a TrueType or OpenType font.
    int fsType = 0;
    // Installed fonts: the Windows character set (128, 129, 134, 136 mark the
    // CJK fonts; else 0).
    int charset = 0;
    // Two-byte codes handed out for the CID form: codeUnicode[i] is the Unicode
    // value of code i + 1 (code 0 is the .notdef glyph) and codeWidths[c] the
    // width of code c, .notdef included, as the font's /W array gives it.
    std::vector<uint16_t> codeUnicode;
    std::vector<int> codeWidths;
    // The font's tables, parsed when the first code is handed out.
    std::shared_ptr<const TrueTypeRecord> tables;
};

// One encoding: 256 glyph names (empty = none) and, for the built-in slots
// and files in Unicode mode, 256 Unicode values (0 = none).
struct EncodingSlot {
    std::string name;
    std::string pdfName;  // the standard encoding's name, empty when written as differences
    std::vector<uint16_t> unicode;
    std::array<std::string, 256> glyphs;
};

struct ColorSpaceEntry {
    int objectNum;
    int used;
    std::string name;  // the colorant of a spot colour
    ColorKind kind;    // Pattern or Tint (a separation)
    ColorSelection base;
};

struct PatternEntry {
    int objectNum;  // -1 free
    int paintType;  // 1 coloured, 2 uncoloured
    int used;
};

struct DrawingTables {
    std::vector<FontEntry> fonts;
    std::array<std::unique_ptr<EncodingSlot>, kEncodingSlotCount> slots;
    std::vector<ColorSpaceEntry> colorspaces;
    std::vector<PatternEntry> patterns;
    std::vector<AnnotationEntry> annots;  // of the open page
    BorderSettings border;                // taken by each new link
    ImageTables images;
};

// The context's tables, created (with the built-in slots) on first use.
DrawingTables& drawing_tables(PdfWriter* ctx);
// The tables when they exist, else null.
DrawingTables* drawing_tables_if_any(PdfWriter* ctx);

// False, after a report, when no content stream is open to take an operator
// (no page, between pages, or after the page's content piece was closed).
bool drawing_content_open(PdfWriter* ctx, const char* call);

// The current levels.
inline GraphicsStateLevel& gstate(PdfWriter* ctx) {
    return ctx->draw.graphics[ctx->draw.level];
}
inline TextStateLevel& tstate(PdfWriter* ctx) {
    return ctx->draw.text[ctx->draw.level];
}
inline ColorStateLevel& cstate(PdfWriter* ctx) {
    return ctx->draw.color[ctx->draw.level];
}
