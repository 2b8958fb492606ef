/*
 * Sets fill and stroke colours by writing PDF colour operators into the open page's content stream
 * and recording each selection in the current colour state level. Because the stored selection is
 * compared first, repeating a selection writes nothing. The device setters share set_device, while
 * spot tints and patterns refer to entries of the colour-space and pattern tables in the drawing
 * tables and mark those entries used. Colour-space entries are written as objects at the document
 * end. Each page lists in its resource dictionary the entries marked since the previous page and
 * then clears the marks.
 */
#include "drawing/color.h"

#include <cstring>

#include "drawing/drawing_tables.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"

namespace {

constexpr double kMaxComponent = 1.000015;
constexpr int kInitialTableSize = 4;

// NaN fails both comparisons and is therefore refused.
bool in_range(double v) {
    return v >= 0 && v <= kMaxComponent;
}

// A null target selects nothing; "both" counts as fill and as stroke.
bool targets_fill(const char* target) {
    return target &&
           (std::strcmp(target, kTargetFill) == 0 || std::strcmp(target, kTargetBoth) == 0);
}

bool targets_stroke(const char* target) {
    return target &&
           (std::strcmp(target, kTargetStroke) == 0 || std::strcmp(target, kTargetBoth) == 0);
}

// A path in progress still counts as an open page, so colour operators are written then too.
bool page_open(PdfWriter* ctx) {
    return ctx->state == WriterState::PageOpen || ctx->state == WriterState::PathOpen;
}

// Compares the kind first, then the first n values. For example, gray 0.5 over a stored RGB
// selection differs by kind alone.
bool differs(const ColorSelection& s, ColorKind kind, const double* values, int n) {
    if (s.kind != kind) return true;
    for (int i = 0; i < n; ++i)
        if (s.values[i] != values[i]) return true;
    return false;
}

// The operator letters of each device kind: non-stroking, stroking.
const char* device_operator(ColorKind kind, bool stroke) {
    // Any kind other than gray and RGB gets the CMYK letters; set_device passes only device kinds
    // here.
    switch (kind) {
        case ColorKind::Gray:
            return stroke ? "G " : "g ";
        case ColorKind::Rgb:
            return stroke ? "RG " : "rg ";
        default:
            return stroke ? "K " : "k ";
    }
}

// The common rule of the device setters: write what changes (unless no page
// is open), then store. A page whose content stream is closed refuses the
// whole call, so that nothing is half applied.
void set_device(PdfWriter* ctx, const char* target, ColorKind kind, const double* values, int n,
                const char* call) {
    ColorStateLevel& c = cstate(ctx);
    // Each side is written only if it is targeted and has changed. For example, with target
    // "both", fill already gray 0.5 and stroke RGB, pdfw_set_gray(0.5) writes only "0.500000 G "
    // and updates only the stroke.
    bool fill = targets_fill(target) && differs(c.fill, kind, values, n);
    bool stroke = targets_stroke(target) && differs(c.stroke, kind, values, n);
    if (!fill && !stroke) return;
    // With no page open nothing is written, but the selection is still stored.
    bool write = page_open(ctx);
    if (write && !drawing_content_open(ctx, call)) return;
    // Fill is handled before stroke, so when both change their operators appear in that order.
    for (int pass = 0; pass < 2; ++pass) {
        bool isStroke = pass == 1;
        if (!(isStroke ? stroke : fill)) continue;
        if (write) {
            for (int i = 0; i < n; ++i) pdfw_printf(ctx, "%f ", values[i]);
            pdfw_puts(ctx, device_operator(kind, isStroke));
        }
        ColorSelection& s = isStroke ? c.stroke : c.fill;
        s.kind = kind;
        for (int i = 0; i < n; ++i) s.values[i] = values[i];
    }
}

// Returns null for non-device kinds; callers use that to tell a device base from a tint or pattern
// base.
const char* device_space_name(ColorKind kind) {
    switch (kind) {
        case ColorKind::Gray:
            return "/DeviceGray";
        case ColorKind::Rgb:
            return "/DeviceRGB";
        case ColorKind::Cmyk:
            return "/DeviceCMYK";
        default:
            return nullptr;
    }
}

// The base colour's components, without a trailing separator.
void write_base_color(PdfWriter* ctx, const ColorSelection& s) {
    // A tint writes its single tint value (values[0]). values[1] holds the spot index and is not
    // written.
    int n = 0;
    switch (s.kind) {
        case ColorKind::Gray:
        case ColorKind::Tint:
            n = 1;
            break;
        case ColorKind::Rgb:
            n = 3;
            break;
        case ColorKind::Cmyk:
            n = 4;
            break;
        default:
            pdfw_report(ctx, kReportError, "a pattern has no base colour");
            return;
    }
    // %f gives six decimals, so RGB 1,0,0 writes "1.000000 0.000000 0.000000".
    for (int i = 0; i < n; ++i) pdfw_printf(ctx, i ? " %f" : "%f", s.values[i]);
}

// [/Separation /name /Device... <<tint transform>>]: tint 1 gives the base
// colour, tint 0 no colorant.
void write_separation(PdfWriter* ctx, const ColorSpaceEntry& e) {
    // An unknown base is reported, DeviceGray takes its place, and the array is still completed.
    const char* alternate = device_space_name(e.base.kind);
    if (!alternate) {
        pdfw_report(ctx, kReportError, "spot colour %s has no device base", e.name.c_str());
        alternate = "/DeviceGray";
    }
    pdfw_puts(ctx, "[/Separation /");
    pdfw_put_name(ctx, reinterpret_cast<const uint8_t*>(e.name.data()),
                  static_cast<int64_t>(e.name.size()));
    pdfw_printf(ctx, " %s <</FunctionType 2 /Domain [0 1] /N 1 /C0 [", alternate);
    // C0 is the no-colorant colour: 0 in every CMYK component and 1 in gray and RGB. A CMYK base
    // therefore writes four "0.000000" values in C0.
    int n = e.base.kind == ColorKind::Rgb ? 3 : e.base.kind == ColorKind::Cmyk ? 4 : 1;
    double none = e.base.kind == ColorKind::Cmyk ? 0 : 1;
    for (int i = 0; i < n; ++i) pdfw_printf(ctx, i ? " %f" : "%f", none);
    pdfw_puts(ctx, "] /C1 [");
    write_base_color(ctx, e.base);
    pdfw_puts(ctx, "]>>]");
}

// Coloured patterns (paint type 1) are selected directly and stored as a Pattern selection holding
// the index. Other patterns go through a new Pattern colour space, followed by the components of
// the current selection, and the stored selection is left unchanged.
void set_pattern(PdfWriter* ctx, bool stroke, int index) {
    DrawingTables& t = drawing_tables(ctx);
    PatternEntry& p = t.patterns[index];
    ColorStateLevel& c = cstate(ctx);
    ColorSelection& s = stroke ? c.stroke : c.fill;
    bool write = page_open(ctx);
    if (p.paintType == 1) {
        if (write)
            pdfw_printf(ctx, stroke ? "/Pattern CS /P%s%d SCN " : "/Pattern cs /P%s%d scn ",
                        ctx->resourceTag, index);
        s.kind = ColorKind::Pattern;
        s.values[0] = index;
    } else {
        if (c.fill.kind == ColorKind::Tint)
            pdfw_report(ctx, kReportWarning, "an uncoloured pattern over a spot colour");
        // Each uncoloured selection adds a colour-space entry and allocates a new object, even
        // when an equal entry already exists.
        int cs = pdfw_add_colorspace(ctx, static_cast<int>(ColorKind::Pattern), nullptr);
        if (write) {
            pdfw_printf(ctx, stroke ? "/CS%s%d CS " : "/CS%s%d cs ", ctx->resourceTag, cs);
            write_base_color(ctx, s);
            pdfw_printf(ctx, stroke ? " /P%s%d SCN " : " /P%s%d scn ", ctx->resourceTag, index);
        }
    }
}

// Writes the key and "<<" only before the first marked entry, so a page with no marks gets
// nothing. Each listed entry's mark is cleared, so the next page starts empty. The relative object
// number is offset by numberBase: object 5 with base 10 is written as "15 0 R".
void write_marked(PdfWriter* ctx, const char* key, const char* prefix, int count,
                  int& (*mark)(DrawingTables&, int), int (*num)(DrawingTables&, int)) {
    DrawingTables& t = *ctx->drawing;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        if (!mark(t, i)) continue;
        if (!any) pdfw_printf(ctx, "%s <<", key);
        any = true;
        mark(t, i) = 0;
        pdfw_printf(ctx, "/%s%s%d %d 0 R ", prefix, ctx->resourceTag, i,
                    num(t, i) + ctx->numberBase);
    }
    if (any) pdfw_puts(ctx, ">> ");
}

}  // namespace

// An out-of-range gray is reported and changes nothing.
void pdfw_set_gray(PdfWriter* ctx, const char* target, double g) {
    if (!pdfw_valid(ctx)) return;
    if (!in_range(g)) {
        pdfw_report(ctx, kReportError, "gray %g is outside 0..1", g);
        return;
    }
    set_device(ctx, target, ColorKind::Gray, &g, 1, "pdfw_set_gray");
}

void pdfw_set_rgb(PdfWriter* ctx, const char* target, double r, double g, double b) {
    if (!pdfw_valid(ctx)) return;
    if (!in_range(r) || !in_range(g) || !in_range(b)) {
        pdfw_report(ctx, kReportError, "RGB %g %g %g is outside 0..1", r, g, b);
        return;
    }
    // Equal components become gray. For example, fill 0.2, 0.2, 0.2 writes "0.200000 g ".
    if (r == g && g == b) {
        pdfw_set_gray(ctx, target, r);
        return;
    }
    const double values[3] = {r, g, b};
    set_device(ctx, target, ColorKind::Rgb, values, 3, "pdfw_set_rgb");
}

void pdfw_set_cmyk(PdfWriter* ctx, const char* target, double c, double m, double y, double k) {
    if (!pdfw_valid(ctx)) return;
    // Out-of-range components return here without a report.
    if (!in_range(c) || !in_range(m) || !in_range(y) || !in_range(k)) return;
    const double values[4] = {c, m, y, k};
    set_device(ctx, target, ColorKind::Cmyk, values, 4, "pdfw_set_cmyk");
}

void pdfw_set_spot(PdfWriter* ctx, const char* target, int index, double tint) {
    if (!pdfw_valid(ctx)) return;
    DrawingTables& t = drawing_tables(ctx);
    // The index and the tint are checked together; either failing refuses the call with one
    // report.
    if (index < 0 || index >= static_cast<int>(t.colorspaces.size()) || !in_range(tint)) {
        pdfw_report(ctx, kReportError, "spot colour %d with tint %g is refused", index, tint);
        return;
    }
    // Tint and index are compared as one selection, so the same tint of a different spot colour
    // counts as a change.
    const double values[2] = {tint, static_cast<double>(index)};
    ColorStateLevel& c = cstate(ctx);
    bool fill = targets_fill(target) && differs(c.fill, ColorKind::Tint, values, 2);
    bool stroke = targets_stroke(target) && differs(c.stroke, ColorKind::Tint, values, 2);
    bool write = page_open(ctx);
    // A closed content stream refuses the call only when something would be written; in that case
    // the entry is not marked either.
    if ((fill || stroke) && write && !drawing_content_open(ctx, "pdfw_set_spot")) return;
    if (fill) {
        if (write) pdfw_printf(ctx, "/CS%s%d cs %f scn ", ctx->resourceTag, index, tint);
        c.fill = ColorSelection{ColorKind::Tint, {tint, static_cast<double>(index), 0, 0}};
    }
    if (stroke) {
        if (write) pdfw_printf(ctx, "/CS%s%d CS %f SCN ", ctx->resourceTag, index, tint);
        c.stroke = ColorSelection{ColorKind::Tint, {tint, static_cast<double>(index), 0, 0}};
    }
    // Marked even when nothing changed or no page is open, so the page resources list this colour
    // space.
    t.colorspaces[index].used = 1;
}

void pdfw_set_pattern_color(PdfWriter* ctx, const char* target, int index) {
    if (!pdfw_valid(ctx)) return;
    if (!targets_fill(target) && !targets_stroke(target))
        pdfw_report(ctx, kReportError, "colour target %s is unknown", target ? target : "(none)");
    DrawingTables& t = drawing_tables(ctx);
    // Entries with a negative object number are refused in the same way as out-of-range indexes.
    if (index < 0 || index >= static_cast<int>(t.patterns.size()) ||
        t.patterns[index].objectNum < 0) {
        pdfw_report(ctx, kReportError, "pattern %d is not in the table", index);
        return;
    }
    // Checked once before both sides, so a closed stream leaves neither side set.
    if (page_open(ctx) && !drawing_content_open(ctx, "pdfw_set_pattern_color")) return;
    if (targets_fill(target)) set_pattern(ctx, false, index);
    if (targets_stroke(target)) set_pattern(ctx, true, index);
    t.patterns[index].used = 1;
}

void pdfw_set_color(PdfWriter* ctx, const char* target, const char* space, double c1, double c2,
                    double c3, double c4) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInDocumentOrPage, "pdfw_set_color");
    if (!targets_fill(target) && !targets_stroke(target))
        pdfw_report(ctx, kReportError, "colour target %s is unknown", target ? target : "(none)");
    // A null space matches none of the names below and is reported as unknown.
    if (!space) space = "";
    // Components a space does not use are ignored; for spot and pattern, the index is c1 truncated
    // to an int.
    if (std::strcmp(space, kSpaceGray) == 0) {
        pdfw_set_gray(ctx, target, c1);
    } else if (std::strcmp(space, kSpaceRgb) == 0) {
        pdfw_set_rgb(ctx, target, c1, c2, c3);
    } else if (std::strcmp(space, kSpaceCmyk) == 0) {
        pdfw_set_cmyk(ctx, target, c1, c2, c3, c4);
    } else if (std::strcmp(space, kSpaceSpot) == 0) {
        pdfw_set_spot(ctx, target, static_cast<int>(c1), c2);
    } else if (std::strcmp(space, kSpacePattern) == 0) {
        pdfw_set_pattern_color(ctx, target, static_cast<int>(c1));
    } else {
        pdfw_report(ctx, kReportError, "colour space %s is unknown", space);
    }
}

void pdfw_init_colorspaces(PdfWriter* ctx) {
    // Reserves room for four entries; the table still grows past that.
    ctx->drawing->colorspaces.reserve(kInitialTableSize);
}

void pdfw_init_patterns(PdfWriter* ctx) {
    ctx->drawing->patterns.reserve(kInitialTableSize);
}

int pdfw_add_colorspace(PdfWriter* ctx, int kind, const char* name) {
    // Only the Pattern and Tint kinds make entries; any other kind is reported and returns -1.
    if (kind != static_cast<int>(ColorKind::Pattern) && kind != static_cast<int>(ColorKind::Tint)) {
        pdfw_report(ctx, kReportError, "colour-space kind %d is unknown", kind);
        return -1;
    }
    DrawingTables& t = drawing_tables(ctx);
    // Each entry gets a new object number and a copy of the current fill selection as its base, so
    // the base colour must be selected before a spot colour is added.
    ColorSpaceEntry e{pdfw_alloc_object(ctx), 1, "", static_cast<ColorKind>(kind),
                      cstate(ctx).fill};
    // The name is kept for tints only; a null name leaves it empty.
    if (e.kind == ColorKind::Tint && name) e.name = name;
    t.colorspaces.push_back(e);
    return static_cast<int>(t.colorspaces.size()) - 1;
}

void pdfw_write_colorspaces(PdfWriter* ctx) {
    // Nothing is written when the drawing tables were never created.
    DrawingTables* t = drawing_tables_if_any(ctx);
    if (!t) return;
    for (const ColorSpaceEntry& e : t->colorspaces) {
        // Every entry gets an object, and "endobj" is written even after an error report.
        pdfw_begin_object(ctx, e.objectNum);
        if (e.kind == ColorKind::Tint) {
            write_separation(ctx, e);
        } else if (e.kind == ColorKind::Pattern && device_space_name(e.base.kind)) {
            pdfw_printf(ctx, "[/Pattern %s]", device_space_name(e.base.kind));
        } else if (e.kind == ColorKind::Pattern && e.base.kind == ColorKind::Tint) {
            int spot = static_cast<int>(e.base.values[1]);
            pdfw_puts(ctx, "[/Pattern ");
            if (spot >= 0 && spot < static_cast<int>(t->colorspaces.size()))
                write_separation(ctx, t->colorspaces[spot]);
            pdfw_puts(ctx, "]");
        } else {
            pdfw_report(ctx, kReportError, "colour space of kind %d cannot be written",
                        static_cast<int>(e.kind));
        }
        pdfw_puts(ctx, " endobj ");
    }
}

void pdfw_write_page_colorspaces(PdfWriter* ctx) {
    // The captureless lambdas convert to the plain function pointers that write_marked takes. The
    // first returns the mark by reference so that it can be cleared.
    write_marked(
        ctx, "/ColorSpace", "CS", static_cast<int>(ctx->drawing->colorspaces.size()),
        [](DrawingTables& t, int i) -> int& { return t.colorspaces[i].used; },
        [](DrawingTables& t, int i) { return t.colorspaces[i].objectNum; });
}

void pdfw_write_page_patterns(PdfWriter* ctx) {
    write_marked(
        ctx, "/Pattern", "P", static_cast<int>(ctx->drawing->patterns.size()),
        [](DrawingTables& t, int i) -> int& { return t.patterns[i].used; },
        [](DrawingTables& t, int i) { return t.patterns[i].objectNum; });
}
