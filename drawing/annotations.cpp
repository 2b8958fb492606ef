/*
 * Collects link annotations for the open page and writes them as PDF objects when the page's
 * annotations are emitted. Each of the four add calls checks the writer state and its arguments.
 * It then appends an AnnotationEntry to the drawing tables' list, holding the rectangle and a copy
 * of the current border settings. write_annotations empties that list, allocates an object number
 * for every entry and passes each number to a callback. The callback puts it into a new page's
 * /Annots array or hands it to pdfw_add_page_annotation for a stamped page, and only then are the
 * objects written. A local link to a page not yet written gets that page's object number allocated
 * early through pageList.
 */
#include "drawing/annotations.h"

#include <algorithm>
#include <cstring>

#include "drawing/drawing_tables.h"
#include "writer/formatter.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"
#include "writer/page_update.h"

namespace {

// destination_kind returns the position in this list as the destination kind, so the order must
// match the kDest constants that put_view switches on.
const char* const kDestinationNames[] = {"retain", "fitpage", "fitwidth", "fitheight", "fitbbox"};

bool page_open(PdfWriter* ctx, const char* call) {
    // Links can be added only while a page, or a path on it, is open.
    if (ctx->state == WriterState::PageOpen || ctx->state == WriterState::PathOpen) return true;
    pdfw_report(ctx, kReportError, "%s: no page is open; no link is added", call);
    return false;
}

int destination_kind(PdfWriter* ctx, const char* name, int unnamed) {
    // A null name takes the caller's default: retain for local links, fitpage for links into other
    // PDFs.
    if (!name) return unnamed;
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(name, kDestinationNames[i]) == 0) return i;
    pdfw_report(ctx, kReportError, "unknown link destination \"%s\"", name);
    // An unknown name is reported, but the link is still made, with the retain view.
    return kDestRetain;
}

bool append(PdfWriter* ctx, AnnotationEntry entry, double llx, double lly, double urx, double ury) {
    DrawingTables& t = drawing_tables(ctx);
    entry.rect[0] = llx;
    entry.rect[1] = lly;
    entry.rect[2] = urx;
    entry.rect[3] = ury;
    // The border is copied, so a later pdfw_set_border_style changes only links added after it.
    entry.border = t.border;
    t.annots.push_back(std::move(entry));
    return true;
}

// Through the string writer, so that an encrypted output encrypts it.
void put_text(PdfWriter* ctx, const std::string& text) {
    pdfw_put_string(ctx, reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int64_t>(text.size()));
}

void write_border(PdfWriter* ctx, const BorderSettings& b) {
    bool dashed = b.style == 1;
    // Nothing is written for the default border: solid, width 1, black, with a 3 3 dash. The dash
    // is compared even for a solid style, so a solid border with another dash pattern is still
    // written out.
    if (!dashed && b.width == 1 && b.color[0] == 0 && b.color[1] == 0 && b.color[2] == 0 &&
        b.dash[0] == 3 && b.dash[1] == 3)
        return;
    // The width goes into the style dictionary too: a reader takes it from
    // there before the border array, and defaults it to 1.
    pdfw_printf(ctx, "/BS <</Type /Border /W %f ", b.width);
    if (dashed) pdfw_printf(ctx, "/S /D /D [%f %f] ", b.dash[0], b.dash[1]);
    pdfw_printf(ctx, ">> /Border [0 0 %f", b.width);
    // A dashed style with a 0 0 dash puts the dash only in the style dictionary, not in the border
    // array.
    if (dashed && (b.dash[0] != 0 || b.dash[1] != 0))
        pdfw_printf(ctx, " [%f %f]", b.dash[0], b.dash[1]);
    pdfw_puts(ctx, "] ");
    pdfw_printf(ctx, "/C [%f %f %f] ", b.color[0], b.color[1], b.color[2]);
}

void put_view(PdfWriter* ctx, int destination) {
    // Retain, and any kind not listed, becomes /XYZ null null 0, which leaves the reader's
    // position and zoom unchanged; FitH and FitV take null for their coordinate.
    switch (destination) {
        case kDestFitPage:
            pdfw_puts(ctx, "/Fit");
            break;
        case kDestFitWidth:
            pdfw_puts(ctx, "/FitH null");
            break;
        case kDestFitHeight:
            pdfw_puts(ctx, "/FitV null");
            break;
        case kDestFitBox:
            pdfw_puts(ctx, "/FitB");
            break;
        default:
            pdfw_puts(ctx, "/XYZ null null 0");
            break;
    }
}

// The target page's number, allocated now when that page is still to come.
int target_page(PdfWriter* ctx, int page) {
    pdfw_grow(ctx, ctx->pageList, ctx->pageCapacity, int64_t{page} + 1, -1, "pages");
    // -1 in pageList marks a page without an object number; such a page gets one now, so the link
    // can name a page written later.
    if (ctx->pageList[page] == -1) ctx->pageList[page] = pdfw_alloc_object(ctx);
    // Like the /Annots references, the result adds numberBase to the allocated number.
    return ctx->pageList[page] + ctx->numberBase;
}

void write_annotation(PdfWriter* ctx, const AnnotationEntry& a) {
    int target = a.kind == kLinkLocal ? target_page(ctx, a.page) : 0;
    pdfw_begin_object(ctx, a.objectNum);
    pdfw_puts(ctx, " <<");
    if (a.kind == kLinkLocal) pdfw_puts(ctx, "/Subtype /Link ");
    pdfw_printf(ctx, "/Rect [%f %f %f %f] ", a.rect[0], a.rect[1], a.rect[2], a.rect[3]);
    write_border(ctx, a.border);
    switch (a.kind) {
        case kLinkLocal:
            pdfw_printf(ctx, "/Dest [%d 0 R ", target);
            put_view(ctx, a.destination);
            pdfw_puts(ctx, "] ");
            break;
        case kLinkPdf:
            // Remote destinations count pages from 0, so page 3 of the other file is written as /D
            // [2 /Fit] with the fitpage default.
            pdfw_printf(ctx, "/A <</S /GoToR /D [%d ", a.page - 1);
            put_view(ctx, a.destination);
            pdfw_puts(ctx, "] /F <</Type /Filespec /F ");
            put_text(ctx, a.text);
            pdfw_puts(ctx, ">> >> ");
            break;
        case kLinkUri:
            pdfw_puts(ctx, "/A <</S /URI /URI ");
            put_text(ctx, a.text);
            pdfw_puts(ctx, ">> ");
            break;
        default:
            // Every kind other than local, PDF and URI links, which in practice means launch
            // links, opens a file through /Launch.
            pdfw_puts(ctx, "/A <</S /Launch /F <</Type /Filespec /F ");
            put_text(ctx, a.text);
            pdfw_puts(ctx, ">> >> ");
            break;
    }
    // Local links write /Subtype first and the other kinds after their action; every annotation
    // ends with /Type /Annot.
    if (a.kind != kLinkLocal) pdfw_puts(ctx, "/Subtype /Link ");
    pdfw_puts(ctx, "/Type /Annot >> endobj ");
}

// Numbers first, for the page's references; then the objects. The list is
// emptied even when a write throws.
template <typename Refer>
void write_annotations(PdfWriter* ctx, Refer refer) {
    DrawingTables* t = drawing_tables_if_any(ctx);
    // A writer without drawing tables has nothing to write.
    if (!t || t->annots.empty()) return;
    std::vector<AnnotationEntry> list;
    list.swap(t->annots);
    for (AnnotationEntry& a : list) {
        a.objectNum = pdfw_alloc_object(ctx);
        refer(a.objectNum);
    }
    for (const AnnotationEntry& a : list) write_annotation(ctx, a);
}

}  // namespace

bool pdfw_add_locallink(PdfWriter* ctx, double llx, double lly, double urx, double ury, int page,
                        const char* destination) {
    if (!pdfw_valid(ctx) || !page_open(ctx, "pdfw_add_locallink")) return false;
    // Only page numbers below 1 are refused here; a later page is accepted and gets its object
    // number when the link is written.
    if (page < 1) {
        pdfw_report(ctx, kReportError, "pdfw_add_locallink: there is no page %d", page);
        return false;
    }
    AnnotationEntry e;
    e.kind = kLinkLocal;
    e.page = page;
    e.destination = destination_kind(ctx, destination, kDestRetain);
    return append(ctx, std::move(e), llx, lly, urx, ury);
}

bool pdfw_add_pdflink(PdfWriter* ctx, double llx, double lly, double urx, double ury,
                      const char* fileName, int page, const char* destination) {
    if (!pdfw_valid(ctx) || !page_open(ctx, "pdfw_add_pdflink")) return false;
    if (!fileName) {
        pdfw_report(ctx, kReportError, "pdfw_add_pdflink: no file name");
        return false;
    }
    if (page < 1) {
        pdfw_report(ctx, kReportError, "pdfw_add_pdflink: there is no page %d", page);
        return false;
    }
    AnnotationEntry e;
    e.kind = kLinkPdf;
    e.text = fileName;
    e.page = page;
    e.destination = destination_kind(ctx, destination, kDestFitPage);
    return append(ctx, std::move(e), llx, lly, urx, ury);
}

bool pdfw_add_weblink(PdfWriter* ctx, double llx, double lly, double urx, double ury,
                      const char* uri) {
    if (!pdfw_valid(ctx) || !page_open(ctx, "pdfw_add_weblink")) return false;
    if (!uri) {
        pdfw_report(ctx, kReportError, "pdfw_add_weblink: no address");
        return false;
    }
    // An empty address is accepted, with a warning.
    if (!*uri) pdfw_report(ctx, kReportWarning, "pdfw_add_weblink: the address is empty");
    AnnotationEntry e;
    e.kind = kLinkUri;
    e.text = uri;
    return append(ctx, std::move(e), llx, lly, urx, ury);
}

bool pdfw_add_launchlink(PdfWriter* ctx, double llx, double lly, double urx, double ury,
                         const char* fileName) {
    if (!pdfw_valid(ctx) || !page_open(ctx, "pdfw_add_launchlink")) return false;
    if (!fileName) {
        pdfw_report(ctx, kReportError, "pdfw_add_launchlink: no file name");
        return false;
    }
    AnnotationEntry e;
    e.kind = kLinkLaunch;
    e.text = fileName;
    return append(ctx, std::move(e), llx, lly, urx, ury);
}

void pdfw_set_border_style(PdfWriter* ctx, const char* style, double width) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInDocumentOrPage, "pdfw_set_border_style");
    BorderSettings& b = drawing_tables(ctx).border;
    // A null style means solid. An unknown one is reported and leaves the style as it was, but the
    // width below is still applied.
    if (!style || std::strcmp(style, "solid") == 0) {
        b.style = 0;
    } else if (std::strcmp(style, "dashed") == 0) {
        b.style = 1;
    } else {
        pdfw_report(ctx, kReportError, "unknown border style \"%s\"", style);
    }
    // A negative width is refused and the old width is kept, even when the style has just changed.
    if (width < 0) {
        pdfw_report(ctx, kReportError, "border width %f is negative", width);
        return;
    }
    b.width = width;
}

void pdfw_append_annot_refs(PdfWriter* ctx, WriterText& pageText) {
    DrawingTables* t = drawing_tables_if_any(ctx);
    if (!t || t->annots.empty()) return;
    // The references go into the page text between "/Annots [" and "]", each shifted by
    // numberBase; the annotation objects themselves follow through write_annotations.
    writer_text_append(ctx, pageText, "/Annots [");
    write_annotations(
        ctx, [&](int num) { pdfw_format(ctx, pageText, "%d 0 R ", num + ctx->numberBase); });
    writer_text_append(ctx, pageText, "] ");
}

void pdfw_add_stamped_annots(PdfWriter* ctx) {
    // For a page being stamped, each new annotation number goes to pdfw_add_page_annotation
    // instead of into page text.
    write_annotations(ctx, [&](int num) { pdfw_add_page_annotation(ctx, num); });
}

void pdfw_add_overlay_link(PdfWriter* ctx, int kind, const std::string& text, int page, double llx,
                           double lly, double urx, double ury) {
    // Only kinds 1 to 4 are handled, and each needs text except kind 2, a local link, which uses
    // only the page.
    if (kind != 2 && !(!text.empty() && kind >= 1 && kind <= 4)) return;
    // A width of 0 draws no border. Because it differs from the default width of 1, /BS and
    // /Border are written with it, and it stays in force for links added afterwards.
    pdfw_set_border_style(ctx, "solid", 0);
    // The page is clamped into 1 to pageCount, or to 1 when there are no pages: with 5 pages, 0
    // becomes 1 and 9 becomes 5.
    page = std::clamp(page, 1, std::max(1, ctx->pageCount));
    switch (kind) {
        case 1:
            pdfw_add_weblink(ctx, llx, lly, urx, ury, text.c_str());
            break;
        case 2:
            pdfw_add_locallink(ctx, llx, lly, urx, ury, page, "retain");
            break;
        case 3: {
            std::string file = text;
            // Backslashes in the path of the file to launch become forward slashes.
            std::replace(file.begin(), file.end(), '\\', '/');
            pdfw_add_launchlink(ctx, llx, lly, urx, ury, file.c_str());
            break;
        }
        case 4:
            pdfw_add_pdflink(ctx, llx, lly, urx, ury, text.c_str(), page, "retain");
            break;
    }
}
