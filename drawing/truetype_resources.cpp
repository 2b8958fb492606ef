/*
 * Writes the PDF objects for a TrueType or OpenType font entry and keeps the per-entry code tables
 * they draw on. pdfw_write_truetype_font chooses the form. Fonts outside the four CJK sets in
 * kCjkCharsets take the simple form: 256 widths, an encoding, and the font program when embedded.
 * A CJK font whose program is embeddable and parses becomes a Type0 font over an embedded subset,
 * with Identity-H and a ToUnicode map. Any other CJK font refers to its set's predefined CMap
 * unembedded. The subset form relies on tt_code_for_unicode, which hands out codes 1, 2, ... in
 * order of first use and grows codeUnicode and codeWidths together. Object numbers are allocated
 * before the objects that refer to them.
 */
#include "drawing/truetype_resources.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "drawing/font_table.h"
#include "drawing/truetype_font.h"
#include "drawing/truetype_subset.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"

namespace {

constexpr int kMaxCodes = 0xFFFE;  // glyph 0 and the codes fill 16-bit glyph ids
constexpr char kSubsetTag[] = "ABCDEF+";
constexpr int kToUnicodeBlock = 100;  // bfrange entries per block

// The single-byte codes each CMap gives CIDs of its collection: Latin
// letters, digits and signs in every set, half-width katakana in Shift-JIS.
// The control bytes below 0x20 fall back on the CID of the blank in all four.
constexpr CjkByteRange kShiftJisBytes[] = {
    {0x20, 0x7D, 231, 0x20}, {0x7E, 0x7E, 631, 0x7E}, {0xA1, 0xDF, 327, 0xFF61}};
constexpr CjkByteRange kUhcBytes[] = {{0x20, 0x7E, 1, 0x20}};
constexpr CjkByteRange kGbkBytes[] = {{0x20, 0x20, 7716, 0x20}, {0x21, 0x7E, 814, 0x21}};
constexpr CjkByteRange kBig5Bytes[] = {{0x20, 0x7E, 13648, 0x20}};
constexpr uint8_t kFirstPrintable = 0x20;
// Width given to a byte whose character the font's map lacks.
constexpr int kHalfWidth = 500;

// cjk_charset matches on each entry's first field.
constexpr CjkCharset kCjkCharsets[] = {
    {128, "90ms-RKSJ-H", "Japan1", 2, "CP932", kShiftJisBytes},
    {129, "KSCms-UHC-H", "Korea1", 1, "CP949", kUhcBytes},
    {134, "GBK-EUC-H", "GB1", 2, "GBK", kGbkBytes},
    {136, "ETen-B5-H", "CNS1", 0, "CP950", kBig5Bytes},
};

// The low four bits of fsType are the licence level; 2 forbids embedding
// whatever else is set.
bool restricted_licence(int fsType) {
    // Example: 0x0002 and 0x0102 both forbid embedding; 0x0004 does not.
    return (fsType & 0x000F) == 2;
}

int ref(PdfWriter* ctx, int num) {
    // Object numbers are kept relative, and every reference adds the writer's base.
    return num + ctx->numberBase;
}

void put_name(PdfWriter* ctx, const std::string& name) {
    pdfw_putc(ctx, '/');
    pdfw_put_name(ctx, reinterpret_cast<const uint8_t*>(name.data()),
                  static_cast<int64_t>(name.size()));
}

// A string of the current object: encrypted with it when the file is.
void put_string(PdfWriter* ctx, std::string_view text) {
    pdfw_put_string(ctx, reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int64_t>(text.size()));
}

const std::string& base_name(const FontEntry& f) {
    // secondName, when set, replaces name as the base font name.
    return f.secondName.empty() ? f.name : f.secondName;
}

struct Descriptor {
    int flags;
    const char* fileKey = nullptr;  // "FontFile2", "FontFile3" or none
    int fileNum = 0;
    bool cjk = false;  // the CJK form's stem, spacing and /Style entries
};

// /StemV always goes out. /StemH and /XHeight go out only when positive, and /StdVW only in the
// CJK form.
void write_descriptor(PdfWriter* ctx, const FontEntry& f, int num, const std::string& name,
                      const Descriptor& d) {
    pdfw_begin_object(ctx, num);
    pdfw_puts(ctx, " <</Type /FontDescriptor /FontName ");
    put_name(ctx, name);
    pdfw_printf(ctx, " /Flags %d /FontBBox [%d %d %d %d] ", d.flags, static_cast<int>(f.bbox[0]),
                static_cast<int>(f.bbox[1]), static_cast<int>(f.bbox[2]),
                static_cast<int>(f.bbox[3]));
    pdfw_printf(ctx, "/MissingWidth 500 /ItalicAngle %d /StemV %d ",
                static_cast<int>(f.italicAngle), f.stemV);
    if (f.stemH > 0) pdfw_printf(ctx, "/StemH %d ", f.stemH);
    if (d.cjk && f.stemV > 0) pdfw_printf(ctx, "/StdVW %d ", f.stemV);
    if (f.xHeight > 0) pdfw_printf(ctx, "/XHeight %d ", f.xHeight);
    pdfw_printf(ctx, "/CapHeight %d /Ascent %d /Descent %d ", f.capHeight, f.ascent, f.descent);
    if (d.cjk) {
        // Twelve zero bytes.
        static constexpr char kPanose[12] = {};
        pdfw_puts(ctx, "/Leading 141 /MaxWidth 1000 /AvgWidth 500 ");
        pdfw_puts(ctx, "/Style <</Panose ");
        put_string(ctx, std::string_view(kPanose, sizeof kPanose));
        pdfw_puts(ctx, ">> ");
    }
    if (d.fileKey) pdfw_printf(ctx, "/%s %d 0 R ", d.fileKey, ref(ctx, d.fileNum));
    pdfw_puts(ctx, ">> endobj ");
}

// A stream object holding data (deflated when the writer compresses,
// encrypted with the object when the file is), with its length in an object
// of its own; length1 adds /Length1 (the bytes before compression), subtype a
// /Subtype entry.
void write_data_stream(PdfWriter* ctx, int num, std::string_view data, bool length1,
                       const char* subtype) {
    // Both length objects are numbered before the stream so its dictionary can refer to them.
    // Their values are known only after the data is written, and they go out as objects right
    // after it.
    int lengthNum = pdfw_alloc_object(ctx);
    int length1Num = length1 ? pdfw_alloc_object(ctx) : 0;
    pdfw_begin_object(ctx, num);
    pdfw_printf(ctx, " <</Length %d 0 R ", ref(ctx, lengthNum));
    if (length1) pdfw_printf(ctx, "/Length1 %d 0 R ", ref(ctx, length1Num));
    if (subtype) pdfw_printf(ctx, "/Subtype /%s ", subtype);
    if (ctx->compression != 0) pdfw_puts(ctx, "/Filter /FlateDecode ");
    pdfw_puts(ctx, ">> stream\r\n");
    pdfw_begin_compressed(ctx);
    int64_t start = pdfw_tell(ctx);
    pdfw_write(ctx, data.data(), static_cast<int64_t>(data.size()));
    pdfw_end_compressed(ctx);
    // Measured around the compressed section, so /Length counts the bytes written, while /Length1
    // counts data's own size.
    int64_t length = pdfw_tell(ctx) - start;
    pdfw_puts(ctx, "\rendstream endobj ");
    pdfw_begin_object(ctx, lengthNum);
    pdfw_printf(ctx, "%ld endobj ", static_cast<long>(length));
    if (length1) {
        pdfw_begin_object(ctx, length1Num);
        pdfw_printf(ctx, "%ld endobj ", static_cast<long>(data.size()));
    }
}

// An encoding slot without a standard name, as differences from no base.
void write_encoding_dict(PdfWriter* ctx, const EncodingSlot& slot, int num) {
    pdfw_begin_object(ctx, num);
    pdfw_puts(ctx, " <</Type /Encoding /Differences [");
    bool inRun = false;
    // A code is printed only where an empty slot broke the run. Example: names at codes 65, 66 and
    // 68 give " 65 /n /n 68 /n".
    for (int c = 0; c < 256; ++c) {
        if (slot.glyphs[c].empty()) {
            inRun = false;
            continue;
        }
        if (!inRun) pdfw_printf(ctx, " %d", c);
        inRun = true;
        pdfw_putc(ctx, ' ');
        put_name(ctx, slot.glyphs[c]);
    }
    pdfw_puts(ctx, "] >> endobj ");
}

// The simple form; embedded: the font program whole (a collection member
// copied out), or the CFF table of an OpenType font.
void write_simple_font(PdfWriter* ctx, const FontEntry& f, int index, const TrueTypeRecord* r) {
    const std::string& name = base_name(f);
    // A font with CFF outlines goes out as Type1, with its CFF table as a Type1C FontFile3. Others
    // go out as TrueType with FontFile2.
    const bool cff = f.fontType == kFontOpenTypeCff;
    const EncodingSlot* slot = pdfw_encoding_slot(ctx, f.encodingSlot);
    // Allocation order: the encoding object only for a slot without a standard name, then the
    // descriptor, then the program when one is embedded.
    int encodingNum = slot && slot->pdfName.empty() ? pdfw_alloc_object(ctx) : 0;
    int descriptorNum = pdfw_alloc_object(ctx);
    int fileNum = r ? pdfw_alloc_object(ctx) : 0;

    pdfw_begin_object(ctx, f.objectNum);
    pdfw_printf(ctx, " <</Type /Font /Subtype /%s /Name /F%d /BaseFont ",
                cff ? "Type1" : "TrueType", index);
    put_name(ctx, name);
    pdfw_puts(ctx, " /FirstChar 0 /LastChar 255 /Widths [");
    // Widths for all codes 0 to 255.
    for (int c = 0; c < 256; ++c) pdfw_printf(ctx, " %d", f.widths[c]);
    pdfw_puts(ctx, "] ");
    if (slot && !slot->pdfName.empty()) pdfw_printf(ctx, "/Encoding /%s ", slot->pdfName.c_str());
    if (encodingNum) pdfw_printf(ctx, "/Encoding %d 0 R ", ref(ctx, encodingNum));
    pdfw_printf(ctx, "/FontDescriptor %d 0 R >> endobj ", ref(ctx, descriptorNum));

    Descriptor d{f.flags};
    if (r) {
        // An embedded program goes out marked symbolic, as files of this
        // form always have; readers draw it alike either way.
        d.flags = kFlagSymbolic;
        d.fileKey = cff ? "FontFile3" : "FontFile2";
        d.fileNum = fileNum;
    }
    write_descriptor(ctx, f, descriptorNum, name, d);
    if (encodingNum) write_encoding_dict(ctx, *slot, encodingNum);
    if (!r) return;
    if (cff) {
        std::string_view program(reinterpret_cast<const char*>(r->data) + r->cffOffset,
                                 r->cffLength);
        write_data_stream(ctx, fileNum, program, false, "Type1C");
    } else {
        // The bytes of this font alone, found through its own offset table in a collection.
        write_data_stream(ctx, fileNum, tt_standalone_font(*r, f.fontDirectory), true, nullptr);
    }
}

void write_system_info(PdfWriter* ctx, std::string_view ordering, int supplement) {
    pdfw_puts(ctx, "/CIDSystemInfo <</Registry ");
    put_string(ctx, "Adobe");
    pdfw_puts(ctx, " /Ordering ");
    put_string(ctx, ordering);
    pdfw_printf(ctx, " /Supplement %d>> ", supplement);
}

// A Type0 font over the predefined CMap of the character set; the reader
// supplies the glyphs.
void write_cjk_font(PdfWriter* ctx, const FontEntry& f, const CjkCharset& set) {
    const std::string& name = base_name(f);
    int descriptorNum = pdfw_alloc_object(ctx);
    int descendantNum = pdfw_alloc_object(ctx);
    pdfw_begin_object(ctx, f.objectNum);
    pdfw_puts(ctx, " <</Type /Font /Subtype /Type0 /BaseFont ");
    put_name(ctx, name);
    pdfw_printf(ctx, " /DescendantFonts [%d 0 R] /Encoding /%s >> endobj ", ref(ctx, descendantNum),
                set.cmap);
    pdfw_begin_object(ctx, descendantNum);
    pdfw_puts(ctx, " <</Type /Font /Subtype /CIDFontType2 /BaseFont ");
    put_name(ctx, name);
    pdfw_printf(ctx, " /WinCharSet %d /FontDescriptor %d 0 R ", set.charset,
                ref(ctx, descriptorNum));
    write_system_info(ctx, set.ordering, set.supplement);
    pdfw_printf(ctx, "/DW %d /W [", kDefaultCidWidth);
    // Each range gives its first CID followed by the widths of its bytes in order. Shift-JIS bytes
    // 0x20..0x7D start at CID 231.
    for (const CjkByteRange& range : set.bytes) {
        pdfw_printf(ctx, " %d [", range.cid);
        for (int b = range.first; b <= range.last; ++b) pdfw_printf(ctx, " %d", f.widths[b]);
        pdfw_puts(ctx, "]");
    }
    pdfw_puts(ctx, "] >> endobj ");
    write_descriptor(ctx, f, descriptorNum, name, Descriptor{f.flags, nullptr, 0, true});
}

void write_tounicode(PdfWriter* ctx, const FontEntry& f, const std::string& name, int num) {
    // The whole CMap is built in memory, then written as one stream.
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap ";
    cmap += "/CIDSystemInfo << /Registry (";
    // Inside the stream the string stays plain: the stream is encrypted whole.
    for (char c : name) {
        if (const char* escape = pdf_string_escape(static_cast<uint8_t>(c)))
            cmap += escape;
        else
            cmap += c;
    }
    cmap += ") /Ordering (Vask1) /Supplement 0 >> def /CMapName /";
    for (char c : name) {
        // A byte the name form must escape becomes # and two hex digits.
        if (pdf_name_byte_escaped(static_cast<uint8_t>(c))) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "#%02X", static_cast<uint8_t>(c));
            cmap += hex;
        } else {
            cmap += c;
        }
    }
    cmap += " def /CMapType 2 def 1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    const size_t count = f.codeUnicode.size();
    // Blocks of at most kToUnicodeBlock entries, so 250 codes give blocks of 100, 100 and 50.
    for (size_t first = 0; first < count; first += kToUnicodeBlock) {
        size_t block = std::min<size_t>(kToUnicodeBlock, count - first);
        cmap += std::to_string(block) + " beginbfrange\n";
        for (size_t i = first; i < first + block; ++i) {
            // Code i + 1 maps to codeUnicode[i]. Code 0 belongs to glyph 0 and maps to nothing.
            char line[32];
            std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", static_cast<unsigned>(i + 1),
                          static_cast<unsigned>(i + 1), f.codeUnicode[i]);
            cmap += line;
        }
        cmap += "endbfrange\n";
    }
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end";
    write_data_stream(ctx, num, cmap, false, nullptr);
}

// Type0 with Identity-H over a CIDFontType2 embedding the subset: code, CID
// and subset glyph are one number.
void write_cid_font(PdfWriter* ctx, const FontEntry& f, int index, const TrueTypeSubset& subset) {
    // The subset tag prefixes every name this form writes.
    const std::string name = kSubsetTag + base_name(f);
    int descriptorNum = pdfw_alloc_object(ctx);
    int descendantNum = pdfw_alloc_object(ctx);
    int fileNum = pdfw_alloc_object(ctx);
    int toUnicodeNum = pdfw_alloc_object(ctx);
    pdfw_begin_object(ctx, f.objectNum);
    pdfw_printf(ctx, " <</Type /Font /Subtype /Type0 /Name /F%d /BaseFont ", index);
    put_name(ctx, name);
    pdfw_printf(ctx, " /DescendantFonts [%d 0 R] /Encoding /Identity-H /ToUnicode %d 0 R ",
                ref(ctx, descendantNum), ref(ctx, toUnicodeNum));
    pdfw_puts(ctx, ">> endobj ");

    pdfw_begin_object(ctx, descendantNum);
    pdfw_puts(ctx, " <</Type /Font /Subtype /CIDFontType2 /BaseFont ");
    put_name(ctx, name);
    pdfw_printf(ctx, " /FontDescriptor %d 0 R ", ref(ctx, descriptorNum));
    write_system_info(ctx, "Identity", 0);
    pdfw_printf(ctx, "/DW %d /W [0 [", kDefaultCidWidth);
    // Runs from CID 0, the subset's glyph 0, through the number of codes inclusive. Example: an
    // advance of 1024 at 2048 units per em gives 500.
    for (size_t cid = 0; cid <= f.codeUnicode.size(); ++cid) {
        double w = subset.advance[cid] * 1000.0 / subset.unitsPerEm;
        pdfw_printf(ctx, " %d", static_cast<int>(w + 0.5));
    }
    pdfw_puts(ctx, "]] /CIDToGIDMap /Identity >> endobj ");

    write_descriptor(ctx, f, descriptorNum, name,
                     Descriptor{kFlagSymbolic, "FontFile2", fileNum, false});
    write_data_stream(ctx, fileNum, subset.font, true, nullptr);
    write_tounicode(ctx, f, name, toUnicodeNum);
}

}  // namespace

const CjkCharset* cjk_charset(int charset) {
    for (const CjkCharset& set : kCjkCharsets)
        if (set.charset == charset) return &set;
    return nullptr;
}

bool cjk_lead_byte(int charset, uint8_t byte) {
    // Shift-JIS lead bytes lie in two ranges. The other listed charsets take 0x81..0xFE, and an
    // unlisted charset has no lead bytes.
    if (charset == 128) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return cjk_charset(charset) && byte >= 0x81 && byte <= 0xFE;
}

void cjk_byte_widths(const TrueTypeRecord& r, FontEntry& entry) {
    const CjkCharset* set = cjk_charset(entry.charset);
    if (!set) return;
    // Bytes outside every range keep the default CID width.
    std::fill(std::begin(entry.widths), std::end(entry.widths), kDefaultCidWidth);
    for (const CjkByteRange& range : set->bytes) {
        for (int b = range.first; b <= range.last; ++b) {
            // The byte's character is the range's Unicode start plus the byte's offset in the
            // range. Without a Windows map every byte gets kHalfWidth.
            const int glyph =
                r.cmap.hasWindows
                    ? tt_glyph_for_unicode(r.cmap.windows, range.unicode + b - range.first)
                    : 0;
            entry.widths[b] = glyph > 0 ? tt_advance_width(r, glyph) : kHalfWidth;
        }
    }
    // Control bytes below 0x20 take the blank's width, in step with the CMaps' fallback on the
    // blank's CID.
    std::fill(entry.widths, entry.widths + kFirstPrintable, entry.widths[kFirstPrintable]);
}

bool tt_writes_cid_form(const FontEntry& f) {
    // Requires embedding, a listed charset, held font bytes, plain TrueType outlines, and a
    // licence that allows embedding.
    return f.embed && cjk_charset(f.charset) && f.fontBytes && f.fontType == kFontTrueType &&
           !restricted_licence(f.fsType);
}

int tt_font_glyph(FontEntry& entry, uint16_t unicode) {
    // Parses the held bytes once and keeps the record on the entry. A failed parse leaves tables
    // empty, and the next call tries again.
    if (!entry.tables && entry.fontBytes) {
        auto tables = std::make_shared<TrueTypeRecord>();
        const auto* data = reinterpret_cast<const uint8_t*>(entry.fontBytes->data());
        // The load has parsed these bytes already.
        if (tt_parse_tables(data, entry.fontBytes->size(), *tables, nullptr, entry.fontDirectory,
                            true))
            entry.tables = std::move(tables);
    }
    if (!entry.tables || !entry.tables->cmap.hasWindows) return 0;
    int glyph = tt_glyph_for_unicode(entry.tables->cmap.windows, unicode);
    // A damaged map (-1) and a missing character both give glyph 0.
    return glyph < 0 ? 0 : glyph;
}

int tt_code_for_unicode(FontEntry& entry, uint16_t unicode) {
    // A Unicode value that already has a code reuses it. Codes start at 1, so a linear search maps
    // index i to code i + 1.
    for (size_t i = 0; i < entry.codeUnicode.size(); ++i)
        if (entry.codeUnicode[i] == unicode) return static_cast<int>(i + 1);
    // Returns -1 once kMaxCodes codes are taken.
    if (entry.codeUnicode.size() >= kMaxCodes) return -1;
    // Widths as the subset's /W array gives them: the glyph's advance, rounded.
    auto width = [&entry](int glyph) {
        const TrueTypeRecord* r = entry.tables.get();
        if (!r) return kDefaultCidWidth;
        // Glyphs past the last long metric share its advance: with 3 long metrics, glyph 10 takes
        // advanceWidth[2].
        uint16_t advance = r->advanceWidth[std::min<int>(glyph, r->numberOfHMetrics - 1)];
        return static_cast<int>(advance * 1000.0 / r->unitsPerEm + 0.5);
    };
    // Called before any width is taken, because this call parses the tables the width lambda
    // reads.
    const int glyph = tt_font_glyph(entry, unicode);
    // Glyph 0's width goes in first, so codeWidths[c] is always the width of code c.
    if (entry.codeWidths.empty()) entry.codeWidths.push_back(width(0));
    entry.codeUnicode.push_back(unicode);
    entry.codeWidths.push_back(width(glyph));
    return static_cast<int>(entry.codeUnicode.size());
}

void pdfw_write_truetype_font(PdfWriter* ctx, const FontEntry& f, int index) {
    const CjkCharset* cjk = cjk_charset(f.charset);
    TrueTypeRecord r;
    bool parsed = false;
    // Embedding needs a fresh parse of the held bytes. A licence that forbids embedding, or a
    // failed parse, writes the font without its program.
    if (f.embed && f.fontBytes) {
        const auto* data = reinterpret_cast<const uint8_t*>(f.fontBytes->data());
        // The load has checked the names already.
        parsed = tt_parse_tables(data, f.fontBytes->size(), r, nullptr, f.fontDirectory, true);
        if (parsed && restricted_licence(r.fsType)) {
            pdfw_report(ctx, kReportError, "font %s may not be embedded: written without",
                        f.name.c_str());
            parsed = false;
        }
    } else if (f.embed) {
        pdfw_report(ctx, kReportError, "font %s has no font file to embed", f.name.c_str());
    }
    // Every non-CJK font takes the simple form, embedded or not.
    if (!cjk) {
        write_simple_font(ctx, f, index, parsed ? &r : nullptr);
        return;
    }
    if (parsed) {
        TrueTypeSubset subset;
        // If no subset can be made, the font falls through to the predefined-CMap form without its
        // program.
        if (tt_write_subset(r, f.codeUnicode, subset)) {
            write_cid_font(ctx, f, index, subset);
            return;
        }
        pdfw_report(ctx, kReportError, "font %s has no TrueType outlines to subset: not embedded",
                    f.name.c_str());
    }
    // Also the form for a CJK font that is not embedded.
    write_cjk_font(ctx, f, *cjk);
}
