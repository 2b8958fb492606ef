/*
 * Writes font objects into the output. At a page's end it writes the Font entry of the page's
 * resources; at the document end it writes one dictionary per table entry, chosen by font type.
 * Type 1 fonts get widths, a descriptor, an encoding dictionary when their slot has no standard
 * name, and optionally the program. CMap fonts get a Type0 font, its CID descendant and a
 * descriptor. Objects are never nested: a referenced object's number is allocated while its parent
 * is written, and the object follows once the parent is closed.
 */
#include "drawing/font_resources.h"

#include <cstring>

#include "drawing/builtin_font_rows.h"
#include "drawing/font_table.h"
#include "drawing/truetype_resources.h"
#include "drawing/type1_embedding.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"

namespace {

void put_name(PdfWriter* ctx, const std::string& name) {
    pdfw_putc(ctx, '/');
    pdfw_put_name(ctx, reinterpret_cast<const uint8_t*>(name.data()),
                  static_cast<int64_t>(name.size()));
}

// The encoding entry of a simple font: the standard encoding's name, or a
// reference to an encoding dictionary whose number is returned (else 0) so
// that it is written after the font.
int write_encoding_entry(PdfWriter* ctx, const FontEntry& f) {
    // No slot (the font's own encoding or a CID marker) writes no Encoding entry at all.
    const EncodingSlot* slot = pdfw_encoding_slot(ctx, f.encodingSlot);
    if (!slot) return 0;
    if (!slot->pdfName.empty()) {
        pdfw_puts(ctx, "/Encoding ");
        put_name(ctx, slot->pdfName);
        pdfw_putc(ctx, ' ');
        return 0;
    }
    // The number is only allocated here; the dictionary cannot be written inside the open font
    // object, so the caller writes it after endobj.
    int num = pdfw_alloc_object(ctx);
    pdfw_printf(ctx, "/Encoding %d 0 R ", num + ctx->numberBase);
    return num;
}

// Glyph names go through the name writer: names read from an encoding file
// may hold delimiters.
void write_encoding_dict(PdfWriter* ctx, int slotIndex, int num) {
    const EncodingSlot* slot = pdfw_encoding_slot(ctx, slotIndex);
    pdfw_begin_object(ctx, num);
    pdfw_puts(ctx, " <</Type /Encoding /Differences [0 ");
    // All 256 codes are listed from code 0 on, with an empty glyph name written as .notdef, so
    // every code gets a name.
    for (const std::string& glyph : slot->glyphs) {
        put_name(ctx, glyph.empty() ? std::string(".notdef") : glyph);
        pdfw_putc(ctx, ' ');
    }
    pdfw_puts(ctx, "] >> endobj ");
    if (ctx->flags & kFlushAfterPage) pdfw_flush(ctx);
}

void write_standard_font(PdfWriter* ctx, const FontEntry& f) {
    pdfw_begin_object(ctx, f.objectNum);
    pdfw_puts(ctx, " <</Type /Font /Subtype /Type1 ");
    int encoding = write_encoding_entry(ctx, f);
    pdfw_puts(ctx, "/BaseFont ");
    put_name(ctx, f.name);
    pdfw_puts(ctx, " >> endobj ");
    if (encoding) write_encoding_dict(ctx, f.encodingSlot, encoding);
}

// fileNum: the embedded Type 1 program, or -1.
void write_font_descriptor(PdfWriter* ctx, const FontEntry& f, int num, int fileNum) {
    pdfw_begin_object(ctx, num);
    // Ascent, cap height, descent and flags come from the entry as loaded. The bounding box and
    // italic angle are doubles written truncated to integers, so an angle of -12.5 becomes -12.
    pdfw_printf(ctx, " <</Type /FontDescriptor /Ascent %d /CapHeight %d /Descent %d /Flags %d ",
                f.ascent, f.capHeight, f.descent, f.flags);
    pdfw_printf(ctx, "/FontBBox [%d %d %d %d] /FontName ", static_cast<int>(f.bbox[0]),
                static_cast<int>(f.bbox[1]), static_cast<int>(f.bbox[2]),
                static_cast<int>(f.bbox[3]));
    put_name(ctx, f.name);
    pdfw_printf(ctx, " /ItalicAngle %d /StemV %d ", static_cast<int>(f.italicAngle), f.stemV);
    if (f.stemH > 0) pdfw_printf(ctx, "/StemH %d ", f.stemH);
    if (f.xHeight > 0) pdfw_printf(ctx, "/XHeight %d ", f.xHeight);
    if (fileNum >= 0) pdfw_printf(ctx, "/FontFile %d 0 R ", fileNum + ctx->numberBase);
    pdfw_puts(ctx, ">> endobj ");
}

void write_cmap_font(PdfWriter* ctx, const FontEntry& f) {
    // The descendant's number is taken before the Type0 object begins, so that its reference can
    // be written inside it.
    int descendant = pdfw_alloc_object(ctx);
    pdfw_begin_object(ctx, f.objectNum);
    pdfw_puts(ctx, " <</Type /Font /Subtype /Type0 /BaseFont ");
    // The Type0 base font joins the font and CMap names: font "X" with CMap "Y" is named "X-Y".
    put_name(ctx, f.name + "-" + f.encodingName);
    pdfw_puts(ctx, " /Encoding ");
    put_name(ctx, f.encodingName);
    pdfw_printf(ctx, " /DescendantFonts [%d 0 R] >> endobj ", descendant + ctx->numberBase);
    int descriptor = pdfw_alloc_object(ctx);
    pdfw_begin_object(ctx, descendant);
    pdfw_puts(ctx, " <</Type /Font /Subtype /CIDFontType0 /BaseFont ");
    put_name(ctx, f.name);
    pdfw_printf(ctx, " /FontDescriptor %d 0 R ", descriptor + ctx->numberBase);
    int collection = f.collection;
    // A collection outside the table falls back to the identity collection after an error, so the
    // ordering and supplement lookups below stay in range.
    if (collection < 0 || collection >= kCidCollectionCount) {
        pdfw_report(ctx, kReportError, "font %s has no character collection", f.name.c_str());
        collection = kIdentityCollection;
    }
    // Strings go through the string writer: an encrypted output encrypts them.
    static constexpr char kRegistry[] = "Adobe";
    const char* ordering = kCidCollections[collection].ordering;
    pdfw_puts(ctx, "/CIDSystemInfo <</Registry ");
    pdfw_put_string(ctx, reinterpret_cast<const uint8_t*>(kRegistry), sizeof kRegistry - 1);
    pdfw_puts(ctx, " /Ordering ");
    pdfw_put_string(ctx, reinterpret_cast<const uint8_t*>(ordering),
                    static_cast<int64_t>(std::strlen(ordering)));
    pdfw_printf(ctx, " /Supplement %d>> ", kCidCollections[collection].supplement);
    pdfw_puts(ctx, ">> endobj ");
    write_font_descriptor(ctx, f, descriptor, -1);
}

// The program is copied as it is (encrypted with the file); its length comes
// after it, since encryption may change it.
void write_font_program(PdfWriter* ctx, int num, const Type1Parts& program) {
    // The Length object's number is fixed before the stream starts. Its value is written as a
    // separate object after the stream, once the byte count is known.
    int lengthNum = pdfw_alloc_object(ctx);
    pdfw_begin_object(ctx, num);
    pdfw_printf(ctx, " <</Length %d 0 R /Length1 %ld /Length2 %ld /Length3 %ld >> stream\r\n",
                lengthNum + ctx->numberBase, static_cast<long>(program.clearLength),
                static_cast<long>(program.encryptedLength),
                static_cast<long>(program.trailerLength));
    // Compression is zero only while the stream begins, so the program stream starts at level 0
    // and the writer's own level returns for later output.
    int level = ctx->compression;
    ctx->compression = 0;
    pdfw_begin_compressed(ctx);
    ctx->compression = level;
    int64_t start = pdfw_tell(ctx);
    pdfw_write(ctx, program.bytes.data(), static_cast<int64_t>(program.bytes.size()));
    pdfw_end_compressed(ctx);
    int64_t length = pdfw_tell(ctx) - start;
    pdfw_puts(ctx, "\rendstream endobj ");
    pdfw_begin_object(ctx, lengthNum);
    pdfw_printf(ctx, "%ld endobj ", static_cast<long>(length));
}

// Type 1 and multiple-master fonts: the short dictionary of a standard font
// not embedded, else widths, descriptor and, when asked for, the program.
void write_type1_font(PdfWriter* ctx, const FontEntry& f) {
    if (!f.embed && is_standard_font_name(f.name.c_str())) {
        write_standard_font(ctx, f);
        return;
    }
    Type1Parts program;
    // A program that cannot be read still gives a font object, with widths and descriptor but no
    // FontFile, after an error report. A program that ends early is embedded anyway, with a
    // warning.
    bool embedded = f.embed && type1_parts_from_file(f.fontFile.c_str(), program);
    if (f.embed && !embedded)
        pdfw_report(ctx, kReportError, "font program %s cannot be read; %s is not embedded",
                    f.fontFile.c_str(), f.name.c_str());
    if (embedded && program.damaged)
        pdfw_report(ctx, kReportWarning, "font program %s ends early", f.fontFile.c_str());
    pdfw_begin_object(ctx, f.objectNum);
    pdfw_puts(ctx, f.fontType == kFontMultipleMaster ? " <</Type /Font /Subtype /MMType1 "
                                                     : " <</Type /Font /Subtype /Type1 ");
    pdfw_puts(ctx, "/FirstChar 0 /LastChar 255 /Widths [");
    for (int group = 0; group < 16; ++group) {
        for (int i = 0; i < 16; ++i) pdfw_printf(ctx, " %d", f.widths[group * 16 + i]);
        pdfw_putc(ctx, ' ');
    }
    pdfw_puts(ctx, "] ");
    int encoding = write_encoding_entry(ctx, f);
    pdfw_puts(ctx, "/BaseFont ");
    put_name(ctx, f.name);
    int descriptor = pdfw_alloc_object(ctx);
    pdfw_printf(ctx, " /FontDescriptor %d 0 R >> endobj ", descriptor + ctx->numberBase);
    // The program's number exists only when reading succeeded; -1 tells the descriptor to leave
    // out FontFile.
    int fileNum = embedded ? pdfw_alloc_object(ctx) : -1;
    write_font_descriptor(ctx, f, descriptor, fileNum);
    if (encoding) write_encoding_dict(ctx, f.encodingSlot, encoding);
    if (embedded) write_font_program(ctx, fileNum, program);
    if (ctx->flags & kFlushAfterPage) pdfw_flush(ctx);
}

}  // namespace

void pdfw_write_page_fonts(PdfWriter* ctx) {
    DrawingTables* t = drawing_tables_if_any(ctx);
    if (!t) return;
    bool any = false;
    for (size_t i = 0; i < t->fonts.size(); ++i) {
        FontEntry& f = t->fonts[i];
        // Only a mark of exactly 1 counts, and it is cleared here, so the next page lists only the
        // fonts it marks again.
        if (f.used != 1) continue;
        if (!any) pdfw_puts(ctx, "/Font <<");
        any = true;
        f.used = 0;
        // With resource tag "t", font index 2 and object 7 over a number base of 100, this writes
        // "/Ft2 107 0 R ".
        pdfw_printf(ctx, "/F%s%d %d 0 R ", ctx->resourceTag, static_cast<int>(i),
                    f.objectNum + ctx->numberBase);
    }
    if (any) pdfw_puts(ctx, ">> ");
}

void pdfw_write_all_fonts(PdfWriter* ctx) {
    DrawingTables* t = drawing_tables_if_any(ctx);
    if (!t) return;
    for (const FontEntry& f : t->fonts) {
        // The entry's index is recovered from its address in the vector and passed to the TrueType
        // writer.
        if (f.fontType == kFontTrueType || f.fontType == kFontOpenTypeCff) {
            // TrueType, OpenType and installed fonts: their own writer.
            pdfw_write_truetype_font(ctx, f, static_cast<int>(&f - t->fonts.data()));
        } else if (f.fontType == kFontCid) {
            write_cmap_font(ctx, f);
        } else if (f.fontType == kFontType1 || f.fontType == kFontMultipleMaster) {
            write_type1_font(ctx, f);
        } else {
            // An unknown type ends the loop, so entries after it get no dictionary although their
            // numbers were allocated.
            pdfw_report(ctx, kReportError, "font %s has unknown type %d; no later font is written",
                        f.name.c_str(), f.fontType);
            break;
        }
    }
}
