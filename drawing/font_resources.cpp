#include "drawing/font_resources.h"

#include <cstring>

#include "drawing/builtin_font_rows.h"
#include "drawing/font_table.h"
#include "drawing/truetype_resources.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"

namespace {

void put_name(PdfWriter* ctx, const std::string& name) {
    pdfw_putc(ctx, '/');
    pdfw_put_name(ctx, reinterpret_cast<const uint8_t*>(name.data()),
                  static_cast<int64_t>(name.size()));
}

void write_standard_font(PdfWriter* ctx, const FontEntry& f) {
    pdfw_begin_object(ctx, f.objectNum);
    pdfw_puts(ctx, " <</Type /Font /Subtype /Type1 ");
    if (const EncodingSlot* slot = pdfw_encoding_slot(ctx, f.encodingSlot)) {
        pdfw_puts(ctx, "/Encoding /");
        pdfw_puts(ctx, slot->pdfName.c_str());
        pdfw_putc(ctx, ' ');
    }
    pdfw_puts(ctx, "/BaseFont ");
    put_name(ctx, f.name);
    pdfw_puts(ctx, " >> endobj ");
}

void write_font_descriptor(PdfWriter* ctx, const FontEntry& f, int num) {
    pdfw_begin_object(ctx, num);
    pdfw_printf(ctx, " <</Type /FontDescriptor /Ascent %d /CapHeight %d /Descent %d /Flags %d ",
                f.ascent, f.capHeight, f.descent, f.flags);
    pdfw_printf(ctx, "/FontBBox [%d %d %d %d] /FontName ", static_cast<int>(f.bbox[0]),
                static_cast<int>(f.bbox[1]), static_cast<int>(f.bbox[2]),
                static_cast<int>(f.bbox[3]));
    put_name(ctx, f.name);
    pdfw_printf(ctx, " /ItalicAngle %d /StemV %d ", static_cast<int>(f.italicAngle), f.stemV);
    if (f.stemH > 0) pdfw_printf(ctx, "/StemH %d ", f.stemH);
    if (f.xHeight > 0) pdfw_printf(ctx, "/XHeight %d ", f.xHeight);
    pdfw_puts(ctx, ">> endobj ");
}

void write_cmap_font(PdfWriter* ctx, const FontEntry& f) {
    int descendant = pdfw_alloc_object(ctx);
    pdfw_begin_object(ctx, f.objectNum);
    pdfw_puts(ctx, " <</Type /Font /Subtype /Type0 /BaseFont ");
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
    write_font_descriptor(ctx, f, descriptor);
}

}  // namespace

void pdfw_write_page_fonts(PdfWriter* ctx) {
    DrawingTables* t = drawing_tables_if_any(ctx);
    if (!t) return;
    bool any = false;
    for (size_t i = 0; i < t->fonts.size(); ++i) {
        FontEntry& f = t->fonts[i];
        if (f.used != 1) continue;
        if (!any) pdfw_puts(ctx, "/Font <<");
        any = true;
        f.used = 0;
        pdfw_printf(ctx, "/F%s%d %d 0 R ", ctx->resourceTag, static_cast<int>(i),
                    f.objectNum + ctx->numberBase);
    }
    if (any) pdfw_puts(ctx, ">> ");
}

void pdfw_write_all_fonts(PdfWriter* ctx) {
    DrawingTables* t = drawing_tables_if_any(ctx);
    if (!t) return;
    for (const FontEntry& f : t->fonts) {
        if (f.fontType == kFontTrueType || f.fontType == kFontOpenTypeCff) {
            pdfw_write_truetype_font(ctx, f, static_cast<int>(&f - t->fonts.data()));
        } else if (f.fontType == kFontCid) {
            write_cmap_font(ctx, f);
        } else if (f.fontType == kFontType1 && !f.embed && is_standard_font_name(f.name.c_str())) {
            write_standard_font(ctx, f);
        } else {
            pdfw_report(ctx, kReportError, "font %s cannot be written yet", f.name.c_str());
        }
    }
}
