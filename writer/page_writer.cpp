/*
 * Writes the pages of a new document. pdfw_begin_page claims the page's object number and opens
 * its first content stream. Each content stream goes straight to the output, and its length is
 * written afterwards as a separate object. pdfw_end_page closes the open stream, builds the page
 * object as text kept in keptPages, and writes the resources object at once. The duration,
 * transition, rotation and boxes held in the context go into each page object as it ends.
 */
#include "writer/page_writer.h"

#include "writer/formatter.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"
#include "writer/page_tree.h"

namespace {

const char* const kBoxNames[kPageBoxCount] = {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"};
// Indexed by transition number; slot 0 stands for no transition and is never formatted, since
// pdfw_write_transition returns early for it.
const char* const kTransitionStyles[] = {nullptr, "Split",    "Blinds",  "Box",
                                         "Wipe",  "Dissolve", "Glitter", "R"};
constexpr int kTransitionCount = 7;

// Warns without changing the size when a side is not positive, or, for version codes 12 and from
// 13 up, lies outside that version's limits. For example, code 14 accepts 3 to 14400, so 2 x 800
// is reported, while codes below 12 only reject non-positive sides. The message prints the code
// minus 10 as the minor version.
void report_page_size(PdfWriter* ctx, double width, double height) {
    double low = 0;
    double high = 0;
    if (ctx->versionCode >= 13) {
        low = 3, high = 14400;
    } else if (ctx->versionCode == 12) {
        low = 72, high = 3240;
    }
    if (width <= 0 || height <= 0 ||
        (high > 0 && (width < low || width > high || height < low || height > high)))
        pdfw_report(ctx, kReportWarning, "page size %g x %g is outside what PDF 1.%d allows", width,
                    height, ctx->versionCode - 10);
}

// An all-zero box counts as unset and is left out; a box whose lower-left corner is not below and
// left of its upper-right corner is still written after the warning.
void format_boxes(PdfWriter* ctx, WriterText& text) {
    pdfw_format(ctx, text, "/MediaBox [0 0 %f %f] ", ctx->pageWidth, ctx->pageHeight);
    for (int i = 0; i < kPageBoxCount; ++i) {
        const double* box = ctx->boxes[i];
        if (box[0] == 0 && box[1] == 0 && box[2] == 0 && box[3] == 0) continue;
        if (box[0] >= box[2] || box[1] >= box[3])
            pdfw_report(ctx, kReportWarning, "%s has its corners the wrong way round",
                        kBoxNames[i]);
        pdfw_format(ctx, text, "%s [%f %f %f %f] ", kBoxNames[i], box[0], box[1], box[2], box[3]);
    }
}

}  // namespace

void pdfw_begin_page(PdfWriter* ctx, double width, double height) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInDocumentOrPage, "pdfw_begin_page");
    pdfw_abandon_path(ctx);
    if (ctx->state == WriterState::PageOpen) pdfw_end_page(ctx);
    report_page_size(ctx, width, height);
    // Pages are 1-based in pageList; a slot that already holds an object number (not -1) keeps it,
    // and only an empty slot gets a new object.
    int index = ctx->pageCount + 1;
    pdfw_grow(ctx, ctx->pageList, ctx->pageCapacity, index + 1, -1, "pages");
    ctx->pageCount = index;
    if (ctx->pageList[index] == -1) ctx->pageList[index] = pdfw_alloc_object(ctx);
    ctx->pageParent = pdfw_page_tree_node(ctx);
    ctx->pageWidth = width;
    ctx->pageHeight = height;
    ctx->streamCount = 0;
    ctx->procsetBits = 0;
    // Boxes are cleared for every page, so a box set for one page does not carry over to the next.
    for (auto& box : ctx->boxes)
        for (double& v : box) v = 0;
    ctx->state = WriterState::PageOpen;
    pdfw_reset_drawing_state(ctx);
    pdfw_begin_content_stream(ctx);
}

int pdfw_begin_content_stream(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return 0;
    pdfw_check_state(ctx, kInPage, "pdfw_begin_content_stream");
    // With a stream already open nothing new is made and the result is 1, not the stream count.
    if (ctx->streamOpen) return 1;
    pdfw_grow(ctx, ctx->streams, ctx->streamCapacity, ctx->streamCount + 1, 0, "content streams");
    int num = pdfw_alloc_object(ctx);
    ctx->streams[ctx->streamCount++] = num;
    // The length is unknown until the stream ends, so it is an indirect object whose number is
    // reserved here and whose value pdfw_end_content_stream writes.
    ctx->lengthNum = pdfw_alloc_object(ctx);
    pdfw_begin_object(ctx, num);
    pdfw_printf(ctx, " <</Length %d 0 R ", ctx->lengthNum + ctx->numberBase);
    if (ctx->compression != 0) pdfw_puts(ctx, "/Filter /FlateDecode ");
    // CR LF: after a lone CR a reader would take a leading LF of the data as
    // part of the line end.
    pdfw_puts(ctx, ">> stream\r\n");
    pdfw_begin_compressed(ctx);
    ctx->streamStart = pdfw_tell(ctx);
    ctx->streamOpen = true;
    ctx->draw.content = ContentState::Page;
    return ctx->streamCount;
}

void pdfw_end_content_stream(PdfWriter* ctx) {
    if (!pdfw_valid(ctx) || !ctx->streamOpen) return;
    pdfw_close_drawing_content(ctx);
    pdfw_end_compressed(ctx);
    // The length counts the bytes between the line end after "stream" and the end of the possibly
    // deflated data, before the CR that precedes endstream.
    int64_t length = pdfw_tell(ctx) - ctx->streamStart;
    pdfw_puts(ctx, "\rendstream endobj ");
    pdfw_begin_object(ctx, ctx->lengthNum);
    pdfw_printf(ctx, "%ld endobj ", static_cast<long>(length));
    ctx->streamOpen = false;
}

void pdfw_write_procset(PdfWriter* ctx) {
    static const char* const kSets[] = {"/Text", "/ImageB", "/ImageC", "/ImageI"};
    pdfw_puts(ctx, "/ProcSet [/PDF");
    // Bit n of procsetBits adds the n-th name; e.g. bits 5 (Text and ImageC) give "/ProcSet [/PDF
    // /Text /ImageC] ".
    for (int bit = 0; bit < 4; ++bit)
        if (ctx->procsetBits & (1 << bit)) {
            pdfw_putc(ctx, ' ');
            pdfw_puts(ctx, kSets[bit]);
        }
    pdfw_puts(ctx, "] ");
}

void pdfw_end_page(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    pdfw_abandon_path(ctx);
    if (ctx->state != WriterState::PageOpen) {
        pdfw_report(ctx, kReportError, "pdfw_end_page: no page is open");
        return;
    }
    pdfw_end_content_stream(ctx);
    int num = ctx->pageList[ctx->pageCount] + ctx->numberBase;
    // The resources object number is reserved before the page text names it; the object itself is
    // written right after the page text is stored.
    int resources = pdfw_alloc_object(ctx);

    // The kept-page table is grown before the text is built, so storing the finished text
    // afterwards cannot fail and lose it.
    pdfw_grow(ctx, ctx->keptPages, ctx->keptCapacity, ctx->keptCount + 1,
              KeptPage{0, WriterText{nullptr, 0, 0}}, "kept pages");
    // The page object is formatted into memory rather than written, because it waits in keptPages
    // until the close; on a memory error the partial text is freed and the error passed on.
    WriterText text{nullptr, 0, 0};
    try {
        // Five blanks after the parent number leave room for a longer number
        // written in place by an update.
        pdfw_format(ctx, text, "%d 0 obj  <</Parent %d     0 R ", num,
                    ctx->pageParent + ctx->numberBase);
        format_boxes(ctx, text);
        writer_text_append(ctx, text, "/Type /Page ");
        int rotation = ctx->newPageRotation;
        if (rotation == 90 || rotation == 180 || rotation == 270)
            pdfw_format(ctx, text, "/Rotate %d ", rotation);
        if (ctx->duration > 0) pdfw_format(ctx, text, "/Dur %f ", ctx->duration);
        pdfw_write_transition(ctx, text);
        writer_text_append(ctx, text, "/Contents [");
        for (int i = 0; i < ctx->streamCount; ++i)
            pdfw_format(ctx, text, "%d 0 R ", ctx->streams[i] + ctx->numberBase);
        pdfw_format(ctx, text, "] /Resources %d 0 R ", resources + ctx->numberBase);
        pdfw_append_drawing_page_annots(ctx, text);
        writer_text_append(ctx, text, ">> endobj ");
    } catch (const MemoryError&) {
        writer_text_free(ctx, text);
        throw;
    }
    ctx->keptPages[ctx->keptCount++] = KeptPage{num, text};

    pdfw_begin_object(ctx, resources);
    pdfw_puts(ctx, " <<");
    pdfw_write_procset(ctx);
    pdfw_write_drawing_page_resources(ctx);
    pdfw_puts(ctx, ">> endobj ");
    ctx->state = WriterState::DocumentOpen;
    pdfw_reset_text_state(ctx);
    pdfw_reset_color_state(ctx);
    if (ctx->flags & kFlushAfterPage) pdfw_flush(ctx);
}

void pdfw_set_duration(PdfWriter* ctx, double seconds) {
    if (!pdfw_valid(ctx)) return;
    // Negative values become 0, which pdfw_end_page treats as no /Dur entry.
    ctx->duration = seconds > 0 ? seconds : 0;
}

void pdfw_set_transition(PdfWriter* ctx, int index) {
    if (!pdfw_valid(ctx)) return;
    // 0 through 7 are accepted, 0 switching the transition off; kTransitionStyles has eight
    // entries, so index 7 is in range.
    if (index < 0 || index > kTransitionCount) {
        pdfw_report(ctx, kReportError, "unknown page transition %d", index);
        return;
    }
    ctx->transition = index;
}

void pdfw_write_transition(PdfWriter* ctx, WriterText& text) {
    // E.g. transition 4 writes "/Trans <</S /Wipe>> "; 0 writes nothing.
    if (ctx->transition < 1 || ctx->transition > kTransitionCount) return;
    pdfw_format(ctx, text, "/Trans <</S /%s>> ", kTransitionStyles[ctx->transition]);
}
