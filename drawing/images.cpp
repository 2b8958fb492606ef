/*
 * Manages the writer's image slots and the list of image XObjects, and writes image data into the
 * output. pdfw_open_image_file picks a reader by type name and gives it the first free slot. If
 * the reader returns a negative result or throws, the slot is reset. pdfw_write_image_xobject
 * emits one strip as a new object whose length is written afterwards as a separate object, and it
 * records where the image's XObjects start. pdfw_place_image draws each strip under its own
 * transform and marks its XObjects used. The page-resource writers turn those marks into resource
 * entries and clear them, so each page lists only what it drew.
 */
#include "drawing/images.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drawing/drawing_tables.h"
#include "drawing/graphics_state.h"
#include "support/mem.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"
#include "writer/page_update.h"
#include "writer/page_writer.h"

namespace {

// Slot count given to a fresh image table, and the size an empty table grows to on its first
// overflow.
constexpr int kInitialSlots = 128;

// Returns null for ImageFilter::None, and the caller then writes no /Filter entry at all.
const char* filter_name(ImageFilter filter) {
    switch (filter) {
        case ImageFilter::Lzw:
            return "LZWDecode";
        case ImageFilter::RunLength:
            return "RunLengthDecode";
        case ImageFilter::CcittFax:
            return "CCITTFaxDecode";
        case ImageFilter::Dct:
            return "DCTDecode";
        case ImageFilter::Flate:
            return "FlateDecode";
        case ImageFilter::None:
            break;
    }
    return nullptr;
}

// Images can be written while a path is still open, so both page states count as an open page.
bool page_open(const PdfWriter* ctx) {
    return ctx->state == WriterState::PageOpen || ctx->state == WriterState::PathOpen;
}

// Length object, body, "endstream" and the length's value.
void write_stream_length(PdfWriter* ctx, int lengthNum, int64_t length) {
    pdfw_begin_object(ctx, lengthNum);
    pdfw_printf(ctx, "%ld endobj ", static_cast<long>(length));
}

// A colour key masks exactly one sample value, so each component's pair repeats the same value as
// minimum and maximum. For example, grey key 7 gives "/Mask [7 7]". Without a colour key, the
// entry refers to the XObject of the mask image's first strip. The entry is silently left out when
// that slot or XObject index is outside its table.
void write_mask_entry(PdfWriter* ctx, const ImageEntry& e) {
    const ImageTables& t = image_tables(ctx);
    if (e.colorKey) {
        switch (e.colorSpace) {
            case kImageGray:
            case kImageIndexed:
                pdfw_printf(ctx, "/Mask [%d %d] ", e.key[0], e.key[0]);
                break;
            case kImageRgb:
                pdfw_printf(ctx, "/Mask [%d %d %d %d %d %d] ", e.key[0], e.key[0], e.key[1],
                            e.key[1], e.key[2], e.key[2]);
                break;
            case kImageCmyk:
                pdfw_printf(ctx, "/Mask [%d %d %d %d %d %d %d %d] ", e.key[0], e.key[0], e.key[1],
                            e.key[1], e.key[2], e.key[2], e.key[3], e.key[3]);
                break;
            default:
                pdfw_report(ctx, kReportError, "no colour key for colour space %d", e.colorSpace);
        }
        return;
    }
    if (e.maskImage < 0 || e.maskImage >= static_cast<int>(t.images.size())) return;
    int index = t.images[static_cast<size_t>(e.maskImage)].xobject;
    if (index < 0 || index >= static_cast<int>(t.xobjects.size())) return;
    pdfw_printf(ctx, "/Mask %d 0 R ",
                t.xobjects[static_cast<size_t>(index)].objectNum + ctx->numberBase);
}

// Indexed images share one palette object across all strips. It is allocated on the first strip,
// or whenever none exists yet, and later strips reuse that number.
void write_color_space(PdfWriter* ctx, ImageEntry& e, int first) {
    switch (e.colorSpace) {
        case kImageGray:
            pdfw_puts(ctx, "/ColorSpace /DeviceGray ");
            return;
        case kImageRgb:
            pdfw_puts(ctx, "/ColorSpace /DeviceRGB ");
            return;
        case kImageCmyk:
            pdfw_puts(ctx, "/ColorSpace /DeviceCMYK ");
            return;
        case kImageIndexed:
            if (first || e.paletteObject < 0) e.paletteObject = pdfw_alloc_object(ctx);
            pdfw_printf(ctx, "/ColorSpace [/Indexed /DeviceRGB %d %d 0 R] ", e.paletteSize - 1,
                        e.paletteObject + ctx->numberBase);
            return;
        case kImageMask:
            pdfw_puts(ctx, "/ImageMask true ");
            return;
        default:
            break;
    }
    // Codes from kImageColorSpaceBase up select the drawing colour-space table. For example, code
    // 12 is entry 2. An unknown code is reported and falls back to DeviceGray, so the dictionary
    // stays complete.
    DrawingTables& t = drawing_tables(ctx);
    size_t index = static_cast<size_t>(e.colorSpace - kImageColorSpaceBase);
    if (e.colorSpace < kImageColorSpaceBase || index >= t.colorspaces.size()) {
        pdfw_report(ctx, kReportError, "image colour space %d is unknown", e.colorSpace);
        pdfw_puts(ctx, "/ColorSpace /DeviceGray ");
        return;
    }
    // Marks the colour space used, so its object is referenced by this output.
    t.colorspaces[index].used = 1;
    pdfw_printf(ctx, "/ColorSpace %d 0 R ", t.colorspaces[index].objectNum + ctx->numberBase);
    // Flipped only on the first strip. Every strip written afterwards, this one included, gets a
    // Decode array matching the flipped flag.
    if (first) e.invert = !e.invert;
}

// Builds the parameter dictionary for pass-through data, starting from the reader's extra entries.
// The dictionary is omitted when nothing was collected.
void write_decode_parms(PdfWriter* ctx, const ImageEntry& e) {
    std::string parms = e.decodeParms;
    char entry[96];
    const bool predicted = e.filter == ImageFilter::Lzw || e.filter == ImageFilter::Flate;
    // Predictor parameters only apply to LZW and Flate data. A predictor of 1 means none, so
    // nothing is added for it.
    if (predicted && e.predictor != 1) {
        std::snprintf(entry, sizeof entry, "/Predictor %d /Columns %d ", e.predictor,
                      static_cast<int>(e.width));
        parms += entry;
        if (e.bitsPerComponent != 8) {
            std::snprintf(entry, sizeof entry, "/BitsPerComponent %d ", e.bitsPerComponent);
            parms += entry;
        }
        if (e.colorSpace == kImageRgb) parms += "/Colors 3 ";
        if (e.colorSpace == kImageCmyk) parms += "/Colors 4 ";
    }
    if (e.filter == ImageFilter::CcittFax) {
        // PDF's default Columns for CCITTFaxDecode is 1728, so the entry is written only for other
        // widths. Rows is always written.
        if (static_cast<int>(e.width) != 1728) {
            std::snprintf(entry, sizeof entry, "/Columns %d ", static_cast<int>(e.width));
            parms += entry;
        }
        std::snprintf(entry, sizeof entry, "/Rows %d ", static_cast<int>(e.height));
        parms += entry;
    }
    if (parms.empty()) return;
    pdfw_puts(ctx, "/DecodeParms <<");
    pdfw_puts(ctx, parms.c_str());
    pdfw_puts(ctx, ">> ");
}

// Writes the palette stream into the object number reserved by write_color_space. The palette is
// compressed with Flate when the writer compresses at all.
void write_palette(PdfWriter* ctx, ImageEntry& e) {
    int lengthNum = pdfw_alloc_object(ctx);
    pdfw_begin_object(ctx, e.paletteObject);
    pdfw_puts(ctx, " <<");
    if (ctx->compression != 0) pdfw_puts(ctx, "/Filter /FlateDecode ");
    pdfw_printf(ctx, "/Length %d 0 R >> stream\r\n", lengthNum + ctx->numberBase);
    int64_t start = pdfw_tell(ctx);
    // Pads with zeros, or truncates, to exactly paletteSize RGB triples. The stream then always
    // matches the hival written in the colour space, which is paletteSize - 1.
    std::vector<uint8_t> bytes(static_cast<size_t>(e.paletteSize) * 3, 0);
    std::copy_n(e.palette.begin(), std::min(bytes.size(), e.palette.size()), bytes.begin());
    DataSource source = memory_source(bytes.data(), static_cast<int64_t>(bytes.size()));
    pdfw_copy_compressed(ctx, source);
    int64_t length = pdfw_tell(ctx) - start;
    pdfw_puts(ctx, "\rendstream endobj ");
    write_stream_length(ctx, lengthNum, length);
}

// A slot outside the table yields null. A slot that is not in use is reported but still returned,
// so the caller goes on with that entry.
ImageEntry* checked_slot(PdfWriter* ctx, int slot, const char* call) {
    ImageTables& t = image_tables(ctx);
    if (slot < 0 || slot >= static_cast<int>(t.images.size())) {
        pdfw_report(ctx, kReportError, "%s: image %d is outside the table", call, slot);
        return nullptr;
    }
    ImageEntry& e = t.images[static_cast<size_t>(slot)];
    if (!e.inUse) pdfw_report(ctx, kReportError, "%s: image %d is not in use", call, slot);
    return &e;
}

// Reuses the lowest free slot. When every slot is taken, the table doubles and the first new slot
// is returned. For example, a full table of 128 grows to 256 and yields slot 128.
int first_free_slot(PdfWriter* ctx) {
    ImageTables& t = image_tables(ctx);
    for (size_t i = 0; i < t.images.size(); ++i)
        if (!t.images[i].inUse) return static_cast<int>(i);
    size_t old = t.images.size();
    t.images.resize(old > 0 ? old * 2 : kInitialSlots);
    return static_cast<int>(old);
}

}  // namespace

// Matches option names without regard to case. Null or empty gives None, and any other unmatched
// name gives Unknown.
ImageOption image_option_code(const char* name) {
    if (!name || !*name) return ImageOption::None;
    struct Row {
        const char* name;
        ImageOption code;
    };
    static const Row kRows[] = {
        {kImageOptionPage, ImageOption::Page},
        {kImageOptionMask, ImageOption::Mask},
        {kImageOptionColorize, ImageOption::Colorize},
        {kImageOptionMasked, ImageOption::Masked},
        {kImageOptionInvert, ImageOption::Invert},
        {kImageOptionIgnoreMask, ImageOption::IgnoreMask},
    };
    for (const Row& r : kRows)
        if (strcasecmp(name, r.name) == 0) return r.code;
    return ImageOption::Unknown;
}

// Saturates instead of wrapping. If b exceeds UINT64_MAX / a, the product cannot fit. Zero for a
// skips the division.
uint64_t image_size_product(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// Resets count to -1, so the next fill hands out the whole buffer once again.
void memory_source_init(PdfWriter*, DataSource& source) {
    source.count = -1;
}

int memory_source_fill(PdfWriter*, DataSource& source) {
    // count -1 marks the block not yet handed out.
    if (source.count != -1) return 0;
    // Hands out the whole buffer as one block. An empty buffer ends the source at once, returning
    // 0.
    source.count = static_cast<int64_t>(source.buffer.size());
    source.data = source.buffer.data();
    return source.count > 0 ? 1 : 0;
}

// Copies the bytes, so the caller's memory may go away once this returns.
DataSource memory_source(const uint8_t* bytes, int64_t n) {
    DataSource source;
    source.buffer.assign(bytes, bytes + n);
    source.init = memory_source_init;
    source.fill = memory_source_fill;
    return source;
}

ImageTables& image_tables(PdfWriter* ctx) {
    return drawing_tables(ctx).images;
}

// Resetting drops the entry's source along with everything else, so any term callback must run
// before this.
void pdfw_reset_image(ImageEntry& entry) {
    entry = ImageEntry();
}

void pdfw_init_images(PdfWriter* ctx) {
    ImageTables& t = ctx->drawing->images;
    t.images.clear();
    t.images.resize(kInitialSlots);
    t.maskedImage = 0;
}

// Gives each source its term callback before the tables are emptied.
void pdfw_free_images(PdfWriter* ctx) {
    if (!ctx->drawing) return;
    ImageTables& t = ctx->drawing->images;
    for (ImageEntry& e : t.images)
        if (e.source.term) e.source.term(ctx, e.source);
    t.images.clear();
    t.xobjects.clear();
}

void pdfw_init_xobjects(PdfWriter* ctx) {
    ImageTables& t = ctx->drawing->images;
    t.xobjects.clear();
    t.xobjects.reserve(kInitialSlots);
}

void pdfw_free_xobjects(PdfWriter* ctx) {
    if (ctx->drawing) ctx->drawing->images.xobjects.clear();
}

ImageEntry* pdfw_image_entry(PdfWriter* ctx, int slot) {
    ImageTables& t = image_tables(ctx);
    if (slot < 0 || slot >= static_cast<int>(t.images.size())) return nullptr;
    return &t.images[static_cast<size_t>(slot)];
}

// Returns the reader's slot or -1. A null or empty type or file name fails before any slot is
// taken.
int pdfw_open_image_file(PdfWriter* ctx, const char* type, const char* file, const char* option,
                         int value) {
    if (!pdfw_valid(ctx)) return -1;
    pdfw_check_state(ctx, kInDocumentOrPage, "pdfw_open_image_file");
    if (!type || !*type || !file || !*file) return -1;
    ImageOption code = image_option_code(option);
    // Only warns; the image is still opened.
    if (code == ImageOption::Masked && ctx->versionCode <= 12)
        pdfw_report(ctx, kReportWarning, "masked images need PDF 1.3");
    int (*reader)(PdfWriter*, int, const char*, ImageOption, int) = nullptr;
    if (strcasecmp(type, "png") == 0)
        reader = pdfw_open_png;
    else if (strcasecmp(type, kImageTypeGifName) == 0)
        reader = pdfw_open_gif;
    else if (strcasecmp(type, "tiff") == 0)
        reader = pdfw_open_tiff;
    else if (strcasecmp(type, "jpeg") == 0)
        reader = pdfw_open_jpeg;
    if (!reader) {
        pdfw_report(ctx, kReportError, "unknown image type %s", type);
        return -1;
    }
    // A growing table can move entries, so the slot is looked up again after the reader runs
    // instead of being kept as a reference.
    int slot = first_free_slot(ctx);
    int result = -1;
    // The second callable reports the file as damaged and yields -1. On any exception the slot is
    // reset before rethrowing, so a failed open never leaves a half-filled entry.
    try {
        result = run_parser([&] { return reader(ctx, slot, file, code, value); },
                            [&] {
                                pdfw_report(ctx, kReportError, "image file %s is damaged", file);
                                return -1;
                            });
    } catch (...) {
        pdfw_reset_image(image_tables(ctx).images[static_cast<size_t>(slot)]);
        throw;
    }
    if (result < 0) pdfw_reset_image(image_tables(ctx).images[static_cast<size_t>(slot)]);
    return result;
}

namespace {
const char* type_name(int type) {
    switch (type) {
        case kImageTypeTiff:
            return "tiff";
        case kImageTypeJpeg:
            return "jpeg";
        case kImageTypeGif:
            return kImageTypeGifName;
        case kImageTypePng:
            return "png";
        default:
            return nullptr;
    }
}
}  // namespace

int pdfw_open_image_by_type(PdfWriter* ctx, int type, const char* file) {
    if (!pdfw_valid(ctx)) return -1;
    const char* name = type_name(type);
    if (!name) return -1;
    // While maskedImage is set, the file opens with the masked option and value 0, which names
    // slot 0 as the mask image.
    if (image_tables(ctx).maskedImage != 0)
        return pdfw_open_image_file(ctx, name, file, kImageOptionMasked, 0);
    return pdfw_open_image_file(ctx, name, file, nullptr, 0);
}

int pdfw_open_image_page(PdfWriter* ctx, int type, const char* file, int page) {
    if (!pdfw_valid(ctx)) return -1;
    const char* name = type_name(type);
    if (!name) return -1;
    // Only TIFF takes a page number; other types open with no option.
    if (type == kImageTypeTiff)
        return pdfw_open_image_file(ctx, name, file, kImageOptionPage, page);
    return pdfw_open_image_file(ctx, name, file, nullptr, 0);
}

// An image mask requires 1 component of 1 bit. Colorize requires 1 component and an index into the
// colour-space table; for example, value 3 gives code kImageColorSpaceBase + 3. Any other option
// leaves the entry as it is and succeeds.
bool apply_colour_option(PdfWriter* ctx, ImageEntry& e, ImageOption option, int value) {
    if (option == ImageOption::Mask) {
        if (e.components != 1 || e.bitsPerComponent != 1) return false;
        e.colorSpace = kImageMask;
        return true;
    }
    if (option == ImageOption::Colorize) {
        DrawingTables& t = drawing_tables(ctx);
        if (e.components != 1 || value < 0 || value >= static_cast<int>(t.colorspaces.size()))
            return false;
        e.colorSpace = kImageColorSpaceBase + value;
        return true;
    }
    return true;
}

// A negative value, or any option other than masked, is accepted unchanged. The mask must be an
// in-use, single-strip image mask.
bool apply_masked_option(PdfWriter* ctx, ImageEntry& e, ImageOption option, int value) {
    if (option != ImageOption::Masked || value < 0) return true;
    ImageTables& t = image_tables(ctx);
    if (value >= static_cast<int>(t.images.size())) return false;
    const ImageEntry& mask = t.images[static_cast<size_t>(value)];
    if (!mask.inUse || mask.stripCount != 1 || mask.colorSpace != kImageMask) return false;
    e.maskImage = value;
    return true;
}

// Each call adds exactly one XObject entry. The slot is used without a range check, so callers
// must pass a valid one.
void pdfw_write_image_xobject(PdfWriter* ctx, int slot, int first) {
    if (!pdfw_valid(ctx)) return;
    ImageTables& t = image_tables(ctx);
    ImageEntry& e = t.images[static_cast<size_t>(slot)];
    const bool inPage = page_open(ctx);
    // The image becomes its own object, so an open page content stream is closed first and
    // reopened at the end.
    if (inPage) pdfw_end_content_stream(ctx);
    int num = pdfw_alloc_object(ctx);
    t.xobjects.push_back(XObjectEntry{num, kXObjectDefined, 1});
    // pdfw_place_image addresses strip k as xobject + k. Strips must therefore be written in
    // order, with no other XObject added between them.
    if (first) e.xobject = static_cast<int>(t.xobjects.size()) - 1;
    pdfw_begin_object(ctx, num);
    pdfw_printf(ctx, " <</Width %d /Height %d ", static_cast<int>(e.width),
                static_cast<int>(e.height));
    if (e.colorSpace != kImageMask || e.bitsPerComponent != 1)
        pdfw_printf(ctx, "/BitsPerComponent %d ", e.bitsPerComponent);
    else
        pdfw_puts(ctx, "/BitsPerComponent 1 ");
    pdfw_puts(ctx, "/Subtype /Image /Type /XObject ");
    write_mask_entry(ctx, e);
    write_color_space(ctx, e, first);
    int lengthNum = pdfw_alloc_object(ctx);
    pdfw_printf(ctx, "/Length %d 0 R ", lengthNum + ctx->numberBase);
    // Data that is not passed through is re-encoded by this writer, so its filter follows the
    // writer's compression setting and not the file's.
    if (!e.passThrough && ctx->compression != 0) e.filter = ImageFilter::Flate;
    if (!e.passThrough && ctx->compression == 0) e.filter = ImageFilter::None;
    if (const char* name = filter_name(e.filter)) pdfw_printf(ctx, "/Filter /%s ", name);
    if (e.passThrough) write_decode_parms(ctx, e);
    if (e.invert) {
        // The Decode array has one "1 0" pair per component. An indexed image uses a single pair
        // covering its whole index range; for example, 4 bits gives "15 0".
        int n = e.colorSpace == kImageIndexed || e.colorSpace == kImageMask ? 1 : e.components;
        // An indexed image inverts its index range.
        pdfw_puts(ctx, "/Decode [");
        for (int i = 0; i < n; ++i) {
            if (e.colorSpace == kImageIndexed)
                pdfw_printf(ctx, "%d 0 ", (1 << e.bitsPerComponent) - 1);
            else
                pdfw_puts(ctx, "1 0 ");
        }
        pdfw_puts(ctx, "] ");
    }
    pdfw_puts(ctx, ">> stream\r\n");
    int64_t start = pdfw_tell(ctx);
    // Pass-through data is copied unchanged under its original filter. Anything else is compressed
    // here.
    if (e.passThrough)
        pdfw_copy_source(ctx, e.source);
    else
        pdfw_copy_compressed(ctx, e.source);
    int64_t length = pdfw_tell(ctx) - start;
    pdfw_puts(ctx, "\rendstream endobj ");
    write_stream_length(ctx, lengthNum, length);
    // The palette is written once, after the first strip, into the object reserved by
    // write_color_space.
    if (e.colorSpace == kImageIndexed && first) write_palette(ctx, e);
    if (ctx->flags & kFlushAfterPage) pdfw_flush(ctx);
    if (inPage) pdfw_begin_content_stream(ctx);
    // Cleared after every XObject, so only the next open uses the masked-overlay path.
    t.maskedImage = 0;
}

void pdfw_place_image(PdfWriter* ctx, int slot, double x, double y, double scale) {
    if (!pdfw_valid(ctx)) return;
    ImageEntry* found = checked_slot(ctx, slot, "pdfw_place_image");
    if (!found) return;
    ImageEntry& e = *found;
    // A bad state is reported, but the image is still placed.
    pdfw_check_state(ctx, kInPage, "pdfw_place_image");
    // Near-zero scales only draw a warning; the placement continues.
    if (std::fabs(scale) < 0.000015)
        pdfw_report(ctx, kReportWarning, "pdfw_place_image: scale %g is too small", scale);
    switch (e.colorSpace) {
        case kImageGray:
        case kImageMask:
            ctx->procsetBits |= kProcSetImageB;
            break;
        case kImageRgb:
        case kImageCmyk:
            ctx->procsetBits |= kProcSetImageC;
            break;
        case kImageIndexed:
            ctx->procsetBits |= kProcSetImageC | kProcSetImageI;
            break;
        default:
            if (e.colorSpace >= kImageColorSpaceBase) {
                ctx->procsetBits |= kProcSetImageC;
                break;
            }
            pdfw_report(ctx, kReportError, "image colour space %d is unknown", e.colorSpace);
    }
    pdfw_end_text(ctx);
    // Reopens the content stream if writing an XObject closed it.
    if (page_open(ctx) && !ctx->streamOpen) pdfw_begin_content_stream(ctx);
    if (!drawing_content_open(ctx, "pdfw_place_image")) return;
    // A single-strip image is one strip covering its full height.
    if (e.stripCount == 1) e.rowsPerStrip = static_cast<int>(e.height);
    const int height = static_cast<int>(e.height);
    if (height <= 0 || e.rowsPerStrip <= 0) return;
    ImageTables& t = image_tables(ctx);
    int above = 0;
    // Strips are drawn top down. For example, height 100 with 40 rows per strip gives strips of
    // 40, 40 and 20 rows, with bottoms at 60, 20 and 0 sample rows above y. Each strip is scaled
    // to its own width and rows.
    for (int k = 0; k < e.stripCount && above < height; ++k) {
        int rows = std::min(e.rowsPerStrip, height - above);
        size_t index = static_cast<size_t>(e.xobject + k);
        if (index >= t.xobjects.size()) break;
        pdfw_save(ctx);
        const double m[6] = {scale * e.width, 0, 0,
                             scale * rows,    x, scale * (height - above - rows) + y};
        pdfw_concat(ctx, m);
        // Uses the same name form that the page-resource writers produce for XObject index
        // e.xobject + k.
        pdfw_printf(ctx, "/I%s%d Do ", ctx->resourceTag, e.xobject + k);
        t.xobjects[index].flags |= kXObjectUsed;
        // The mask's XObject is marked as well, since the image's /Mask refers to it and the page
        // needs it too.
        if (e.maskImage >= 0 && e.maskImage < static_cast<int>(t.images.size())) {
            size_t mask = static_cast<size_t>(t.images[static_cast<size_t>(e.maskImage)].xobject);
            if (mask < t.xobjects.size()) t.xobjects[mask].flags |= kXObjectUsed;
        }
        pdfw_restore(ctx);
        above += rows;
    }
}

// Releases the source through its term callback, then clears the slot for reuse by the next open.
void pdfw_close_image(PdfWriter* ctx, int slot) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInDocumentOrPage, "pdfw_close_image");
    ImageEntry* e = checked_slot(ctx, slot, "pdfw_close_image");
    if (!e) return;
    if (e->source.term) e->source.term(ctx, e->source);
    pdfw_reset_image(*e);
}

// Repeats fill until it stops returning 1 or sets failed, writing each block as it arrives. term
// runs whether or not the copy failed.
bool pdfw_copy_plain(PdfWriter* ctx, DataSource& source) {
    source.failed = false;
    if (source.init) source.init(ctx, source);
    while (!source.failed && source.fill && source.fill(ctx, source) == 1)
        pdfw_write(ctx, source.data, source.count);
    if (source.term) source.term(ctx, source);
    return !source.failed;
}

bool pdfw_copy_compressed(PdfWriter* ctx, DataSource& source) {
    // The begin and end calls enclose the copy, so every block goes through the compressed stream.
    pdfw_begin_compressed(ctx);
    bool ok = pdfw_copy_plain(ctx, source);
    pdfw_end_compressed(ctx);
    return ok;
}

bool pdfw_copy_source(PdfWriter* ctx, DataSource& source) {
    // The body starts here, so its encryption starts at the data and never
    // at a "stream" found in them.
    pdfw_begin_stream_body(ctx, false);
    bool ok = pdfw_copy_plain(ctx, source);
    pdfw_end_compressed(ctx);
    return ok;
}

// Lists only the XObjects marked since the last call. Each mark is cleared, so the next page
// starts empty. The dictionary key is written only if at least one XObject was used.
void pdfw_write_page_xobjects(PdfWriter* ctx) {
    if (!ctx->drawing) return;
    ImageTables& t = ctx->drawing->images;
    bool any = false;
    for (size_t i = 0; i < t.xobjects.size(); ++i) {
        if (!(t.xobjects[i].flags & kXObjectUsed)) continue;
        if (!any) pdfw_puts(ctx, "/XObject <<");
        any = true;
        t.xobjects[i].flags &= ~kXObjectUsed;
        pdfw_printf(ctx, "/I%s%d %d 0 R ", ctx->resourceTag, static_cast<int>(i),
                    t.xobjects[i].objectNum + ctx->numberBase);
    }
    if (any) pdfw_puts(ctx, ">> ");
}

// Same selection and clearing as pdfw_write_page_xobjects, but each entry is added as a page
// resource instead of being printed.
void pdfw_add_page_xobjects(PdfWriter* ctx) {
    if (!ctx->drawing) return;
    ImageTables& t = ctx->drawing->images;
    for (size_t i = 0; i < t.xobjects.size(); ++i) {
        if (!(t.xobjects[i].flags & kXObjectUsed)) continue;
        t.xobjects[i].flags &= ~kXObjectUsed;
        std::string name = "I" + std::string(ctx->resourceTag) + std::to_string(i);
        pdfw_add_page_resource(ctx, "XObject", name.c_str(), t.xobjects[i].objectNum);
    }
}
