/*
 * Turns named settings into reads and writes of writer state through one fixed table of 74 rows,
 * found by a linear search on the name. The Row enum values are positions in that table, so the
 * two must stay in step. pdfw_set_value sends each settable row to its own setter or to the page
 * box array, and reports every other row. pdfw_get_value reads the current text and graphics state
 * levels, the font table for metrics, and the drawing tables for image sizes. Problems are
 * reported through pdfw_report, and most setters still keep a value that only drew a warning.
 */
#include "drawing/parameters.h"

#include <cmath>
#include <cstring>

#include "drawing/drawing_tables.h"
#include "drawing/font_table.h"
#include "drawing/text_output.h"
#include "writer/page_writer.h"

namespace {

// The masks OR the state values together, which only keeps the states apart if each WriterState
// value is a bit of its own.
constexpr int kNoDocument = static_cast<int>(WriterState::NoDocument);
constexpr int kDocument = static_cast<int>(WriterState::DocumentOpen);
constexpr int kPage = static_cast<int>(WriterState::PageOpen);
constexpr int kPath = static_cast<int>(WriterState::PathOpen);
constexpr int kAll = kNoDocument | kDocument | kPage | kPath;
constexpr int kDocPage = kDocument | kPage;
constexpr int kDocPagePath = kDocument | kPage | kPath;

// Gives the row the same mask for getting and setting, and modifier flag 1 unless told otherwise.
constexpr ParameterRow row(const char* name, int states, int modifierFlag = 1) {
    return ParameterRow{name, modifierFlag, states, states};
}

// Rows with a value.
enum Row : int {
    kCompression = 0,
    kFractionDigits = 10,
    // Rows 12 to 14 are spare1 to spare3, which pdfw_get_value answers with 0 and no report.
    kSpareFirst = 12,
    kSpareLast = 14,
    kPageWidth = 16,
    kPageHeight = 17,
    // Rows 18 to 33 are the crop, bleed, trim and art boxes, four corners each; the clipbox rows
    // come after them and are not in this range.
    kFirstBox = 18,
    kLastBox = 33,
    kTextX = 38,
    kTextY = 39,
    kFont = 40,
    kFontSize = 41,
    kLeading = 42,
    kTextRise = 43,
    kHorizScaling = 44,
    kTextRendering = 45,
    kCharSpacing = 46,
    kWordSpacing = 47,
    kCapHeight = 53,
    kAscender = 54,
    kDescender = 55,
    kCurrentX = 58,
    kCurrentY = 59,
    kImageWidth = 64,
    kImageHeight = 65,
    kImageResX = 66,
    kImageResY = 67,
    kDuration = 72,
};

// Version codes count tenths above 1.0, so a report prints code minus 10, and 12 becomes "PDF
// 1.2".
constexpr int kPdf12 = 12;
constexpr int kPdf13 = 13;

bool page_open(const PdfWriter* ctx) {
    return ctx->state == WriterState::PageOpen || ctx->state == WriterState::PathOpen;
}

// Boxes and page size are checked against the version that brought them;
// the value is kept either way.
double page_param(PdfWriter* ctx, int version, double value, const char* name) {
    // For example, setting a trimbox corner at version code 12 warns that PDF 1.3 is needed, and
    // the value is stored anyway.
    if (ctx->versionCode < version)
        pdfw_report(ctx, kReportWarning, "%s needs PDF 1.%d", name, version - 10);
    if (value <= 0) pdfw_report(ctx, kReportWarning, "%s: %g is not above 0", name, value);
    return value;
}

void set_page_size(PdfWriter* ctx, int index, double value) {
    const char* name = kParameterTable[index].name;
    // From code 13 on, sizes 3 to 14400 pass; at 12 the range is 72 to 3240; below 12 no range is
    // checked, and page_param warns about the version instead.
    double low = ctx->versionCode >= kPdf13 ? 3 : 72;
    double high = ctx->versionCode >= kPdf13 ? 14400 : 3240;
    if (ctx->versionCode >= kPdf12 && (value < low || value > high))
        pdfw_report(ctx, kReportWarning, "%s: %g is outside %g..%g", name, value, low, high);
    value = page_param(ctx, kPdf12, value, name);
    (index == kPageWidth ? ctx->pageWidth : ctx->pageHeight) = value;
}

void set_compression(PdfWriter* ctx, double value) {
    // Truncation lets 9.7 through as 9 and -0.5 as 0, while NaN fails both comparisons and is
    // refused.
    double level = std::trunc(value);
    if (!(level >= 0 && level <= 9)) {
        pdfw_report(ctx, kReportError, "compression level %g is refused", value);
        return;
    }
    // The rest of the page goes into a piece of its own, written at the new level.
    bool restart = page_open(ctx) && ctx->streamOpen;
    if (restart) pdfw_end_content_stream(ctx);
    ctx->compression = static_cast<int>(level);
    if (restart) pdfw_begin_content_stream(ctx);
}

// A modifier truncated to a table index; -1 when it cannot be one.
int table_index(double modifier) {
    // For example, -0.5 gives 0 while 1e9 and NaN give -1; the upper bound keeps the cast inside
    // int range.
    return modifier > -1 && modifier < 1e9 ? static_cast<int>(modifier) : -1;
}

// Metrics are kept in thousandths of the font size, so a cap height of 700 returns 0.7; any row
// other than cap height and ascender reads the descent.
double font_metric(PdfWriter* ctx, int row, double modifier) {
    const FontEntry* f = pdfw_font_entry(ctx, table_index(modifier));
    if (!f) {
        pdfw_report(ctx, kReportError, "%s: font %g is not in the table", kParameterTable[row].name,
                    modifier);
        return 0;
    }
    int value = row == kCapHeight ? f->capHeight : row == kAscender ? f->ascent : f->descent;
    return value * 0.001;
}

// A slot outside the table gives 0; a slot that holds no image is reported
// and gives what it keeps.
double image_value(PdfWriter* ctx, int row, double modifier) {
    const char* name = kParameterTable[row].name;
    const DrawingTables* t = drawing_tables_if_any(ctx);
    const int slot = table_index(modifier);
    if (!t || slot < 0 || slot >= static_cast<int>(t->images.images.size())) {
        pdfw_report(ctx, kReportError, "%s: image %g is not in the table", name, modifier);
        return 0;
    }
    const ImageEntry& e = t->images.images[static_cast<size_t>(slot)];
    if (!e.inUse) pdfw_report(ctx, kReportError, "%s: image slot %d holds no image", name, slot);
    switch (row) {
        case kImageWidth:
            return e.width;
        case kImageHeight:
            return e.height;
        case kImageResX:
            return e.resolutionX;
        default:
            return e.resolutionY;
    }
}

}  // namespace

// The order and count here must match the Row enum and kParameterCount, since both use these
// positions.
const ParameterRow kParameterTable[kParameterCount] = {
    row("compress", kAll),
    row("flushmode", kAll),
    row("tracelevel", kAll),
    row("warninglevel", kAll),
    row("inheritmode", kAll),
    row("objectlimit", kNoDocument),
    row("openzoom", kAll),
    row("openleft", kAll),
    row("opentop", kAll),
    row("openpage", kAll),
    row("floatdigits", kAll),
    row("bufferlimit", kAll),
    row("spare1", kAll),
    row("spare2", kAll),
    row("spare3", kAll),
    row("displaymode", kAll),
    row("pagewidth", kPage),
    row("pageheight", kPage),
    row("cropbox-llx", kPage),
    row("cropbox-lly", kPage),
    row("cropbox-urx", kPage),
    row("cropbox-ury", kPage),
    row("bleedbox-llx", kPage),
    row("bleedbox-lly", kPage),
    row("bleedbox-urx", kPage),
    row("bleedbox-ury", kPage),
    row("trimbox-llx", kPage),
    row("trimbox-lly", kPage),
    row("trimbox-urx", kPage),
    row("trimbox-ury", kPage),
    row("artbox-llx", kPage),
    row("artbox-lly", kPage),
    row("artbox-urx", kPage),
    row("artbox-ury", kPage),
    row("clipbox-llx", kAll),
    row("clipbox-lly", kAll),
    row("clipbox-urx", kAll),
    row("clipbox-ury", kAll),
    row("textx", kPage),
    row("texty", kPage),
    row("font", kPage),
    row("fontsize", kPage),
    row("leading", kPage),
    row("textrise", kPage),
    row("horizscaling", kDocPage),
    row("textrendering", kPage),
    row("charspacing", kDocPage),
    row("wordspacing", kDocPage),
    row("underline", kPage),
    row("overline", kPage),
    row("strikeout", kPage),
    row("kerning", kPage),
    row("textknockout", kPage),
    row("capheight", kAll, 0),
    row("ascender", kAll, 0),
    row("descender", kAll, 0),
    row("italicangle", kAll),
    row("stemv", kAll),
    row("currentx", kPage),
    row("currenty", kPage),
    row("fillrule", kPage),
    row("imagequality", kAll),
    row("imagecache", kAll),
    row("imagedepth", kAll),
    row("imagewidth", kDocPagePath, 0),
    row("imageheight", kDocPagePath, 0),
    row("resx", kDocPagePath, 0),
    row("resy", kDocPagePath, 0),
    row("imageorientation", kDocPage),
    row("imagepage", kDocPage),
    row("imageframe", kDocPage),
    row("subsetlimit", kAll),
    row("duration", kAll),
    row("openmode", kDocPage),
};

// A byte-exact strcmp over every row; the first match wins, and a null name gives -1.
int pdfw_find_parameter(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < kParameterCount; ++i)
        if (std::strcmp(kParameterTable[i].name, name) == 0) return i;
    return -1;
}

const char* pdfw_text_rendering_name() {
    return kParameterTable[kTextRendering].name;
}

// An invalid writer returns silently, before any report can be made.
void pdfw_set_value(PdfWriter* ctx, const char* name, double value) {
    if (!pdfw_valid(ctx)) return;
    if (!name || !*name) {
        pdfw_report(ctx, kReportError, "pdfw_set_value: no parameter name");
        return;
    }
    int index = pdfw_find_parameter(name);
    if (index < 0) {
        pdfw_report(ctx, kReportError, "pdfw_set_value: unknown parameter %s", name);
        return;
    }
    // A call outside the row's states goes on unreported: the current point
    // is read inside a path, the page size before the page's first stream.
    switch (index) {
        case kCompression:
            set_compression(ctx, value);
            return;
        case kFractionDigits:
            // Only whole numbers from 3 to 6 are kept, so 2.5 and 7 are both refused.
            if (value == std::trunc(value) && value >= 3 && value <= 6)
                ctx->decimals = static_cast<int>(value);
            else
                pdfw_report(ctx, kReportError, "%s: %g is refused", name, value);
            return;
        case kPageWidth:
        case kPageHeight:
            set_page_size(ctx, index, value);
            return;
        case kLeading:
            pdfw_set_leading(ctx, value);
            return;
        case kTextRise:
            pdfw_set_text_rise(ctx, value);
            return;
        case kHorizScaling:
            pdfw_set_horiz_scaling(ctx, value);
            return;
        case kTextRendering:
            // A value beyond int range is no mode; the setter refuses it.
            pdfw_set_text_rendering(ctx, std::fabs(value) < 1e6 ? static_cast<int>(value) : -1);
            return;
        case kCharSpacing:
            pdfw_set_char_spacing(ctx, value);
            return;
        case kWordSpacing:
            pdfw_set_word_spacing(ctx, value);
            return;
        case kDuration:
            pdfw_set_duration(ctx, value);
            return;
        default:
            break;
    }
    // The box is the offset divided by 4, and the corner is the remainder: bleedbox-urx at 24
    // gives offset 6, box 1 and corner 2. The crop box is checked against 1.2 and the rest against
    // 1.3.
    if (index >= kFirstBox && index <= kLastBox) {
        int box = (index - kFirstBox) / 4;
        int version = box == 0 ? kPdf12 : kPdf13;
        ctx->boxes[box][(index - kFirstBox) % 4] = page_param(ctx, version, value, name);
        return;
    }
    // Known rows with no setter, such as font, capheight or the clipbox corners, end here.
    pdfw_report(ctx, kReportError, "pdfw_set_value: %s cannot be set", name);
}

double pdfw_get_value(PdfWriter* ctx, const char* name, double modifier) {
    int index = pdfw_find_parameter(name);
    // Spare rows return 0 before the writer is even checked; an unknown name gives -1, which is
    // outside this range.
    if (index >= kSpareFirst && index <= kSpareLast) return 0;
    if (!pdfw_valid(ctx)) return 0;
    if (index < 0) {
        pdfw_report(ctx, kReportError, "pdfw_get_value: unknown parameter %s",
                    name && *name ? name : "(none)");
        return 0;
    }
    const ParameterRow& r = kParameterTable[index];
    // A row that takes no modifier only warns about a nonzero one and still answers.
    if (r.modifierFlag == 1 && modifier != 0)
        pdfw_report(ctx, kReportWarning, "%s takes no modifier; %g is ignored", name, modifier);
    const TextStateLevel& ts = tstate(ctx);
    const GraphicsStateLevel& gs = gstate(ctx);
    switch (index) {
        case kTextX:
            return ts.x;
        case kTextY:
            return ts.y;
        case kFont:
            return ts.font;
        case kFontSize:
            return ts.size;
        case kLeading:
            return ts.leading;
        case kTextRise:
            return ts.rise;
        case kHorizScaling:
            // The scaling is kept as a fraction and read out as a percentage: 1.0 reads as 100.
            return ts.horizScaling * 100;
        case kTextRendering:
            return ts.render;
        case kCharSpacing:
            return ts.charSpacing;
        case kWordSpacing:
            return ts.wordSpacing;
        case kCapHeight:
        case kAscender:
        case kDescender:
            return font_metric(ctx, index, modifier);
        case kCurrentX:
            return gs.x;
        case kCurrentY:
            return gs.y;
        case kImageWidth:
        case kImageHeight:
        case kImageResX:
        case kImageResY:
            return image_value(ctx, index, modifier);
        default:
            pdfw_report(ctx, kReportError, "pdfw_get_value: %s has no value to read", name);
            return 0;
    }
}

// The image index goes in as the modifier of imagewidth or imageheight; those rows have modifier
// flag 0, so no modifier warning is raised.
double pdfw_image_size(PdfWriter* ctx, int which, int image) {
    if (which != 1 && which != 2) return -1;
    return pdfw_get_value(ctx, kParameterTable[which == 1 ? kImageWidth : kImageHeight].name,
                          image);
}
