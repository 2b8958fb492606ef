/*
 * Keeps the writer's font table and encoding slots. Requests by name find or add an entry whose
 * metrics come from built-in rows, AFM or PFM files, an installed font, a TrueType outline file,
 * or the CJK rows for a predefined CMap. An encoding name first becomes a slot index, and an
 * encoding file is loaded into the lowest free slot when no slot has that name. A font is then
 * matched on name and slot, so one font in two encodings gives two entries. Each new entry gets
 * its object number on creation, and its table index is the handle callers use afterwards.
 */
#include "drawing/font_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "drawing/afm_metrics.h"
#include "drawing/builtin_font_rows.h"
#include "drawing/encoding_slot_data.h"
#include "drawing/installed_fonts.h"
#include "drawing/pfm_metrics.h"
#include "drawing/truetype_font.h"
#include "fonts/builtin_font_table.h"
#include "fonts/builtin_font_widths.h"
#include "fonts/glyph_name_table.h"
#include "writer/new_file.h"
#include "writer/resource_file.h"

namespace {

constexpr int kInitialFonts = 16;
constexpr int kMaxGlyphName = 127;
constexpr int kMaxEscapedName = 1023;
constexpr int kPdf12 = 12;

// Markers of the descriptor flags in font names.
constexpr const char* kSmallCapsMarker = "SmallCaps";
constexpr const char* kBoldMarker = "Bold";

bool valid_name(const char* name) {
    return name && *name && std::strlen(name) <= kMaxFontName;
}

// The slot of an encoding name: -1 for the font's own encoding, slot 0 for
// the alias, else the slot of that name; -4 when no slot has it.
int slot_of(DrawingTables& t, const char* encoding) {
    // Slots fill from the lowest free index and are only freed all together, so the first empty
    // slot ends the search. The value -4 matches neither marker.
    if (std::strcmp(encoding, kEncodingBuiltin) == 0) return kBuiltinEncodingSlot;
    if (std::strcmp(encoding, kEncodingDefault) == 0) return 0;
    for (int i = 0; i < kEncodingSlotCount && t.slots[i]; ++i)
        if (t.slots[i]->name == encoding) return i;
    return -4;
}

std::unique_ptr<EncodingSlot> builtin_slot(const char* name, const char* pdfName,
                                           const uint16_t* unicode) {
    auto slot = std::make_unique<EncodingSlot>();
    slot->name = name;
    slot->pdfName = pdfName;
    slot->unicode.assign(unicode, unicode + 256);
    for (int code = 0; code < 256; ++code) {
        // Codes without a Unicode value, or with a value that has no glyph name, keep an empty
        // name, which the differences writer turns into .notdef.
        const char* glyph = unicode[code] ? unicode_to_glyph_name(unicode[code]) : nullptr;
        if (glyph) slot->glyphs[code] = glyph;
    }
    return slot;
}

// A metrics file by its category: AFM, PFM, or a TrueType outline file. A
// file that is not of its kind finds nothing and the chain goes on.
bool load_metrics_file(PdfWriter* ctx, FontEntry& entry, const char* category, const char* path) {
    // Each loader reports success as 1; any other result lets the caller try the next source.
    if (std::strcmp(category, kResourceOutline) == 0)
        return pdfw_load_truetype_file(ctx, entry, path, entry.encodingSlot, path, 0) == 1;
    if (std::strcmp(category, kResourceAfm) == 0)
        return pdfw_load_afm(ctx, entry, nullptr, entry.encodingSlot, path) == 1;
    if (std::strcmp(category, kResourcePfm) == 0)
        return pdfw_load_pfm(ctx, entry, nullptr, entry.encodingSlot, path) == 1;
    return false;
}

enum class MetricsSource { None, File, Installed };

// The metrics sources after the built-in rows, in their order: AFM and PFM
// files of the resource file, the installed font, a font-outline file. The
// first pass does not read the resource file, the second may.
MetricsSource load_from_files(PdfWriter* ctx, FontEntry& entry, const std::string& name,
                              bool load) {
    // AFM is tried before PFM. A resource that is found but fails to load falls through to the
    // next category.
    for (const char* category : {kResourceAfm, kResourcePfm}) {
        const char* file = pdfw_find_resource(ctx, category, name.c_str(), load);
        if (file && load_metrics_file(ctx, entry, category, file)) return MetricsSource::File;
    }
    // The installed font is tried only in the first pass, so the second pass adds only resource
    // lookups that may read the resource file.
    if (!load && load_installed_font_file(ctx, entry, name.c_str()))
        return MetricsSource::Installed;
    const char* file = pdfw_find_resource(ctx, kResourceOutline, name.c_str(), load);
    return file && load_metrics_file(ctx, entry, kResourceOutline, file) ? MetricsSource::File
                                                                         : MetricsSource::None;
}

bool load_cmap_font(PdfWriter* ctx, FontEntry& entry, const char* fontName, const char* cmapName) {
    const CmapFontRow* cmap = nullptr;
    // The first row with the CMap's name is kept. An unknown CMap, or one whose version is above
    // the output's version code, gives no font.
    for (const CmapFontRow& row : kCmapFonts)
        if (!cmap && std::strcmp(row.cmap, cmapName) == 0) cmap = &row;
    if (!cmap || cmap->version > ctx->versionCode) return false;
    if (const FontEntry* row = cjk_font_row(fontName)) {
        // The identity collection fits any font. Any other mismatch only warns, and the font is
        // still taken.
        if (cmap->collection != kIdentityCollection && cmap->collection != row->collection)
            pdfw_report(ctx, kReportWarning, "font %s does not hold the characters of CMap %s",
                        fontName, cmapName);
        entry = *row;
        return true;
    }
    std::string escaped;
    escape_font_name(fontName, static_cast<int>(std::strlen(fontName)), escaped);
    if (escaped.size() > kMaxEscapedName) return false;
    // A font outside the CJK rows gets fixed generic metrics: symbolic, fixed pitch, collection 0.
    entry = FontEntry{};
    entry.name = escaped;
    entry.encodingSlot = kCidFontSlot;
    entry.flags = kFlagSymbolic;
    entry.fontType = kFontCid;
    entry.collection = 0;
    entry.fixedPitch = 1;
    const double bbox[4] = {-250, -143, 600, 857};
    std::memcpy(entry.bbox, bbox, sizeof bbox);
    entry.capHeight = 857;
    entry.xHeight = 599;
    entry.ascent = 857;
    entry.descent = -143;
    entry.stemV = 91;
    entry.stemH = 91;
    return true;
}

int add_entry(PdfWriter* ctx, FontEntry entry, int embed) {
    DrawingTables& t = drawing_tables(ctx);
    // The object number is fixed when the entry is added, long before its dictionary is written at
    // the document end. push_back may reallocate the vector, so FontEntry pointers taken earlier
    // from pdfw_font_entry no longer hold after this.
    entry.objectNum = pdfw_alloc_object(ctx);
    entry.embed = embed;
    entry.used = 0;
    t.fonts.push_back(std::move(entry));
    return static_cast<int>(t.fonts.size()) - 1;
}

// Parses a whole field as a number: decimal, or hexadecimal after "0x".
bool parse_number(const char* text, long& value) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    // Both "65" and "0x41" give 65, while "0x" alone, "12a" and a value out of long's range fail.
    // A sign passes, so "-1" gives -1 and the caller's range check rejects it.
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    value = std::strtol(hex ? text + 2 : text, &end, hex ? 16 : 10);
    return errno == 0 && end != text + (hex ? 2 : 0) && *end == '\0';
}

// A Unicode value written "0xHHHH" or "U+HHHH".
bool parse_unicode(const char* text, long& value) {
    if (!((text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ||
          (text[0] == 'U' && text[1] == '+')))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text + 2, &end, 16);
    // Only values up to 0xFFFF pass: "U+00E9" gives 0xE9, while "U+10000" fails.
    return errno == 0 && end != text + 2 && *end == '\0' && value >= 0 && value <= 0xFFFF;
}

// Splits a line into exactly two blank-separated fields.
bool two_fields(const std::string& line, std::string& first, std::string& second) {
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) return false;
    size_t b = line.find_first_of(" \t", a);
    if (b == std::string::npos) return false;
    size_t c = line.find_first_not_of(" \t", b);
    if (c == std::string::npos) return false;
    size_t d = line.find_first_of(" \t", c);
    // A third field makes the line fail: "A 65" gives "A" and "65", while "A" alone or "A 65 x"
    // fail.
    if (d != std::string::npos && line.find_first_not_of(" \t", d) != std::string::npos)
        return false;
    first = line.substr(a, b - a);
    second = line.substr(c, d == std::string::npos ? std::string::npos : d - c);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string font_metrics_name(const char* name) {
    // Cuts a multiple-master instance name after its "MM", so "MinionMM_367_400_" gives
    // "MinionMM". A name without "MM_" is returned whole.
    const char* mm = std::strstr(name, "MM_");
    if (!mm) return name;
    return std::string(name, static_cast<size_t>(mm - name) + 2);
}

const char* pdfw_default_encoding(PdfWriter*) {
    return kEncodingDefault;
}

// One name per Unicode value from the glyph list. Where the list gives a
// value several names, a glyph of the standard text fonts (the standard
// Latin character set) wins, so that encodings name glyphs those fonts
// have; U+03BC, which the list calls only "mugreek", is their "mu".
const char* unicode_to_glyph_name(uint32_t unicode) {
    static std::once_flag once;
    static std::unordered_map<uint32_t, const char*>* byValue;
    // Built once on first call and shared by every later caller. The first name the glyph list
    // gives a value is kept, unless a later name is a Helvetica glyph and the kept one is not. For
    // a value listed as "x" then "y", with only "y" in Helvetica, "y" wins.
    std::call_once(once, [] {
        const BuiltinFontTable* latin = nullptr;
        for (const BuiltinFontTable& font : builtinFonts)
            if (std::strcmp(font.name, "Helvetica") == 0) latin = &font;
        std::unordered_set<std::string_view> latinNames;
        for (int i = 0; i < latin->widthCount; ++i) latinNames.insert(latin->widthEntries[i].name);
        byValue = new std::unordered_map<uint32_t, const char*>;
        for (int i = 0; i < glyphNameTableSize; ++i) {
            const GlyphNameUnicode& g = glyphNameTable[i];
            auto [it, added] = byValue->emplace(g.unicode, g.name);
            if (!added && !latinNames.count(it->second) && latinNames.count(g.name))
                it->second = g.name;
        }
        (*byValue)[0x03BC] = "mu";
    });
    auto it = byValue->find(unicode);
    return it == byValue->end() ? nullptr : it->second;
}

uint32_t glyph_name_to_unicode(const char* name) {
    static std::once_flag once;
    static std::unordered_map<std::string, uint32_t>* byName;
    std::call_once(once, [] {
        byName = new std::unordered_map<std::string, uint32_t>;
        for (int i = 0; i < glyphNameTableSize; ++i)
            byName->emplace(glyphNameTable[i].name, glyphNameTable[i].unicode);
    });
    auto it = byName->find(name);
    return it == byName->end() ? 0 : it->second;
}

void pdfw_init_fonts(PdfWriter* ctx) {
    DrawingTables& t = *ctx->drawing;
    t.fonts.reserve(kInitialFonts);
    // Slots 0 to 2 hold the three built-in encodings. Slot 2 has no standard name, so fonts in it
    // get an encoding dictionary of differences.
    t.slots[0] = builtin_slot(kSlotWinAnsi, "WinAnsiEncoding", kWinAnsiUnicode);
    t.slots[1] = builtin_slot(kSlotMacRoman, "MacRomanEncoding", kMacRomanUnicode);
    t.slots[2] = builtin_slot(kSlotEbcdic, "", kEbcdicUnicode);
}

void pdfw_free_fonts(PdfWriter* ctx) {
    DrawingTables& t = *ctx->drawing;
    t.fonts.clear();
    for (auto& slot : t.slots) slot.reset();
}

FontEntry* pdfw_font_entry(PdfWriter* ctx, int index) {
    DrawingTables* t = drawing_tables_if_any(ctx);
    // Returns null for a negative or too large index, or when no tables exist, so a lookup never
    // creates the tables.
    if (!t || index < 0 || index >= static_cast<int>(t->fonts.size())) return nullptr;
    return &t->fonts[index];
}

const EncodingSlot* pdfw_encoding_slot(PdfWriter* ctx, int slot) {
    DrawingTables* t = drawing_tables_if_any(ctx);
    if (!t || slot < 0 || slot >= kEncodingSlotCount) return nullptr;
    return t->slots[slot].get();
}

int pdfw_find_font(PdfWriter* ctx, const char* fontName, const char* encoding, int embed) {
    if (!pdfw_valid(ctx)) return -1;
    pdfw_check_state(ctx, kInDocumentOrPage, "pdfw_find_font");
    // embed must be exactly 0 or 1. Any other value, an empty encoding or an invalid name gives -1
    // without a report.
    if (!valid_name(fontName) || !encoding || !*encoding || (embed != 0 && embed != 1)) return -1;
    DrawingTables& t = drawing_tables(ctx);
    int slot = slot_of(t, encoding);
    // An encoding no slot knows is first tried as a CMap name, then as an encoding file found
    // through the resource file.
    if (slot == -4) {
        int cmap = pdfw_find_cmap_font(ctx, fontName, encoding);
        // A CMap font is refused when the output's version code equals kPdf12.
        if (cmap >= 0) return ctx->versionCode == kPdf12 ? -1 : cmap;
        const char* file = pdfw_find_resource(ctx, kResourceEncoding, encoding, 1);
        if (!file) {
            pdfw_report(ctx, kReportWarning, "encoding %s is unknown", encoding);
            return -1;
        }
        slot = pdfw_load_encoding_file(ctx, file, encoding);
        if (slot == kEncodingFileFailed) return -1;
    }
    // An entry is reused only when both name and slot match. The request's embed flag is not
    // compared, so the first request's choice stays.
    for (size_t i = 0; i < t.fonts.size(); ++i)
        if (t.fonts[i].name == fontName && t.fonts[i].encodingSlot == slot)
            return static_cast<int>(i);

    std::string work = font_metrics_name(fontName);
    bool cut = work.size() != std::strlen(fontName);
    if (cut && embed == 1) return -1;

    FontEntry entry;
    MetricsSource source = MetricsSource::None;
    // Built-in rows come before every file. Their source counts as File, so embedding still looks
    // for an outline resource.
    if (const FontEntry* row = builtin_font_row(work.c_str(), slot)) {
        entry = *row;
        source = MetricsSource::File;
    } else {
        entry.encodingSlot = slot;
        source = load_from_files(ctx, entry, work, false);
        if (source == MetricsSource::None) source = load_from_files(ctx, entry, work, true);
    }
    if (source == MetricsSource::None) {
        pdfw_report(ctx, kReportWarning, "no metrics for font %s", fontName);
        return -1;
    }
    // Metrics were found under the cut name, but the entry keeps the full instance name.
    if (cut) entry.name = fontName;
    entry.fontFile.clear();
    if (embed == 1) {
        // CID entries (type 6) cannot be embedded; TrueType and OpenType entries pass this check.
        if (entry.fontType > kFontMultipleMaster) return -1;
        // An installed font embeds the bytes its widths were measured on,
        // whatever outline file the resource file names under its name.
        if (source != MetricsSource::Installed) {
            const char* program = pdfw_find_resource(ctx, kResourceOutline, work.c_str(), 1);
            if (!program) {
                pdfw_report(ctx, kReportWarning, "no font program to embed for %s", fontName);
                return -1;
            }
            entry.fontFile = program;
        }
    }
    return add_entry(ctx, std::move(entry), embed);
}

int pdfw_find_system_font(PdfWriter* ctx, const char* faceName, int embed) {
    if (!ctx) return -1;
    if (!pdfw_valid(ctx)) return -1;
    pdfw_check_state(ctx, kInDocumentOrPage, "pdfw_find_system_font");
    if (!valid_name(faceName) || (embed != 0 && embed != 1)) return -1;
    DrawingTables& t = drawing_tables(ctx);
    for (size_t i = 0; i < t.fonts.size(); ++i)
        if (t.fonts[i].name == faceName) return static_cast<int>(i);
    std::string work = font_metrics_name(faceName);
    if (work.size() != std::strlen(faceName) && embed == 1) return -1;
    FontEntry entry;
    if (!load_installed_font_file(ctx, entry, work.c_str())) return -1;
    entry.name = faceName;
    return add_entry(ctx, std::move(entry), embed);
}

int pdfw_find_cmap_font(PdfWriter* ctx, const char* fontName, const char* cmapName) {
    if (!pdfw_valid(ctx) || !fontName || !cmapName) return -1;
    DrawingTables& t = drawing_tables(ctx);
    for (size_t i = 0; i < t.fonts.size(); ++i) {
        const FontEntry& f = t.fonts[i];
        if (f.encodingSlot == kCidFontSlot && f.name == fontName && f.encodingName == cmapName)
            return static_cast<int>(i);
    }
    FontEntry entry;
    if (!load_cmap_font(ctx, entry, fontName, cmapName)) return -1;
    entry.encodingName = cmapName;
    entry.name = fontName;
    entry.encodingSlot = kCidFontSlot;
    return add_entry(ctx, std::move(entry), 0);
}

int pdfw_load_encoding_file(PdfWriter* ctx, const char* path, const char* name) {
    if (!pdfw_valid(ctx) || !path || !name) return kEncodingFileFailed;
    DrawingTables& t = drawing_tables(ctx);
    int index = 0;
    while (index < kEncodingSlotCount && t.slots[index]) ++index;
    if (index == kEncodingSlotCount) {
        pdfw_report(ctx, kReportWarning, "all %d encoding slots are taken", kEncodingSlotCount);
        return kEncodingFileFailed;
    }
    auto slot = std::make_unique<EncodingSlot>();
    slot->name = name;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
    if (!file) {
        pdfw_report(ctx, kReportWarning, "cannot open encoding file %s", path);
        return kEncodingFileFailed;
    }
    std::string line, first, second;
    bool decided = false;
    bool unicodeMode = false;
    int lineNo = 0;
    while (pdfw_read_logical_line(ctx, file.get(), line)) {
        ++lineNo;
        if (line[0] == '\r') continue;
        long code = -1;
        bool ok = two_fields(line, first, second) && parse_number(second.c_str(), code) &&
                  code >= 0 && code <= 255;
        long unicode = 0;
        // The first line read decides the mode: Unicode values when its first field is 0xHHHH or
        // U+HHHH, glyph names otherwise. Every later line must use the same form.
        if (!decided) {
            unicodeMode = parse_unicode(first.c_str(), unicode);
            if (unicodeMode) slot->unicode.assign(256, 0);
            decided = true;
        }
        if (ok && unicodeMode) {
            ok = parse_unicode(first.c_str(), unicode);
            if (ok) {
                // A later line for the same code replaces the earlier one. Unicode 0 leaves the
                // glyph empty, and a value with no glyph name warns and also leaves it empty.
                slot->unicode[code] = static_cast<uint16_t>(unicode);
                const char* glyph = unicode ? unicode_to_glyph_name(unicode) : nullptr;
                if (unicode && !glyph)
                    pdfw_report(ctx, kReportWarning, "U+%04lX has no glyph name", unicode);
                slot->glyphs[code] = glyph ? glyph : "";
            }
        } else if (ok) {
            // In glyph-name mode the slot gets no Unicode values, so reverse lookups go through
            // the glyph names.
            ok = first.size() <= kMaxGlyphName;
            if (ok) slot->glyphs[code] = first;
        }
        if (!ok) {
            pdfw_report(ctx, kReportWarning, "encoding file %s: line %d is not understood", path,
                        lineNo);
            return kEncodingFileFailed;
        }
    }
    t.slots[index] = std::move(slot);
    return index;
}

void escape_font_name(const char* text, int length, std::string& out) {
    static const char kHex[] = "0123456789ABCDEF";
    out.clear();
    for (int i = 0; i < length; ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        // Printable bytes other than the PDF delimiters, '%' and '#' pass unchanged. The rest
        // become '#' and two hex digits, so a space gives "#20" and "(" gives "#28".
        if (c >= 33 && c <= 126 && !std::strchr("()<>[]{}/%#", c)) {
            out += static_cast<char>(c);
        } else {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

void font_descriptor_flags(PdfWriter*, FontEntry& entry) {
    // Only Type 1, OpenType CFF, TrueType and multiple-master entries get flags. Bits are ORed
    // into what the entry already has, so a second call adds nothing.
    if (entry.fontType > kFontMultipleMaster) return;
    if (entry.fixedPitch) entry.flags |= kFlagFixedPitch;
    // The font is symbolic unless the metrics' encoding scheme equals kSchemeStandard; a negative
    // italic angle sets italic.
    entry.flags |= entry.encodingName == kSchemeStandard ? kFlagNonSymbolic : kFlagSymbolic;
    if (entry.italicAngle < 0) entry.flags |= kFlagItalic;
    const std::string& n = entry.name;
    // Small caps come from "SmallCaps" anywhere in the name or a trailing "SC". Force-bold comes
    // from "Bold" in the name or a StemV above 135, so "Times-Bold" and a StemV of 140 each set
    // it.
    if (n.find(kSmallCapsMarker) != std::string::npos ||
        (n.size() >= 2 && n.compare(n.size() - 2, 2, "SC") == 0))
        entry.flags |= kFlagSmallCap;
    if (n.find(kBoldMarker) != std::string::npos || entry.stemV > 135)
        entry.flags |= kFlagForceBold;
}
