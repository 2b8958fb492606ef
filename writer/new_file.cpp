/*
 * Lays out a whole new file. pdfw_alloc_object hands out relative object numbers, and
 * pdfw_begin_object records each object's offset for the cross-reference table. At the close,
 * pdfw_write_full_file writes the remaining objects in a fixed order, then the xref table and
 * trailer, and finally rewrites the header from versionCode as it stands then. pdfw_end_document
 * and pdfw_close wrap this with state checks, output finishing and cleanup. Numbers written to the
 * file are relative numbers plus ctx->numberBase.
 */
#include "writer/new_file.h"

#include <cstdio>
#include <cstring>

#include "writer/bookmarks.h"
#include "writer/doc_info.h"
#include "writer/output_file.h"
#include "writer/output_stream.h"
#include "writer/page_import.h"
#include "writer/page_tree.h"
#include "writer/page_writer.h"

namespace {

// Ten digits is all a cross-reference entry holds.
constexpr int64_t kLargestXrefOffset = 9999999999;

int write_catalog(PdfWriter* ctx, int pageTreeRoot) {
    // When a copied catalog was written, its number is returned as held in ctx->catalogNum;
    // otherwise a minimal catalog is written here.
    if (pdfw_write_copied_catalog(ctx, pageTreeRoot)) return ctx->catalogNum;
    ctx->catalogNum = pdfw_begin_object(ctx, ctx->catalogNum);
    pdfw_puts(ctx, " <</Type /Catalog ");
    if (ctx->pageMode == PageMode::UseOutlines) pdfw_puts(ctx, "/PageMode /UseOutlines ");
    pdfw_printf(ctx, "/Pages %d 0 R ", pageTreeRoot + ctx->numberBase);
    pdfw_write_outlines_entry(ctx);
    pdfw_puts(ctx, ">> endobj ");
    return ctx->catalogNum;
}

void write_kept_pages(PdfWriter* ctx) {
    for (int i = 0; i < ctx->keptCount; ++i) {
        const KeptPage& page = ctx->keptPages[i];
        // Kept pages are already formatted text; their numbers are absolute, so numberBase is
        // taken off to find the offset slot.
        ctx->offsets[page.num - ctx->numberBase] = pdfw_tell(ctx);
        pdfw_write(ctx, page.text.data, page.text.length);
    }
}

void write_xref(PdfWriter* ctx) {
    // Counts include object 0, the head of the free list. Each entry is a fixed 20 bytes ending in
    // "\r\n".
    pdfw_printf(ctx, "xref\r0 %d\r", ctx->objectCount + 1);
    pdfw_puts(ctx, "0000000000 65535 f\r\n");
    for (int i = 1; i <= ctx->objectCount; ++i) {
        int64_t offset = ctx->offsets[i];
        // Ten digits hold at most 9999999999, so an offset of 10^10 could not be written.
        if (offset > kLargestXrefOffset) {
            pdfw_fail(ctx, "object %d lies beyond what a cross-reference table can hold", i);
            return;
        }
        // Objects allocated but never begun still hold -1 and are listed as free.
        if (offset > 0)
            pdfw_printf(ctx, "%010ld %05d n\r\n", static_cast<long>(offset), ctx->generations[i]);
        else
            pdfw_puts(ctx, "0000000000 00000 f\r\n");
    }
}

void write_trailer(PdfWriter* ctx, int64_t xrefOffset) {
    pdfw_printf(ctx, "trailer\r <</Size %d /Root %d 0 R /Info %d 0 R /ID [", ctx->objectCount + 1,
                ctx->catalogNum + ctx->numberBase, ctx->infoNum + ctx->numberBase);
    // Both parts of /ID are the same fileId bytes.
    pdfw_put_hex_bytes(ctx, ctx->fileId, sizeof ctx->fileId, true);
    pdfw_put_hex_bytes(ctx, ctx->fileId, sizeof ctx->fileId, true);
    pdfw_puts(ctx, "] >> ");
    pdfw_printf(ctx, "\rstartxref\r%ld\r", static_cast<long>(xrefOffset));
    pdfw_puts(ctx, "%%EOF\r\n");
}

// Writes the final header over the first one: in the buffer while it still
// holds the file's start, else through the seek callback.
void rewrite_header(PdfWriter* ctx) {
    char header[kHeaderLength + 1];
    pdfw_header_text(ctx->versionCode, header);
    OutputBuffer* out = ctx->out;
    // When nothing has been flushed yet and the buffer holds the whole header, it is overwritten
    // in memory. Otherwise the code seeks to 0, writes, and seeks back to the end (whence 0, then
    // 2). Without a seek callback, the first header stays.
    if (out->baseOffset == 0 && out->pos - out->start >= kHeaderLength) {
        std::memcpy(out->start, header, kHeaderLength);
        pdfw_flush(ctx);
        return;
    }
    pdfw_flush(ctx);
    if (!ctx->seek || ctx->outputFailed) return;
    if (!ctx->seek(ctx, 0, 0) ||
        ctx->write(ctx, reinterpret_cast<const uint8_t*>(header), kHeaderLength) != kHeaderLength ||
        !ctx->seek(ctx, 0, 2))
        pdfw_fail(ctx, "cannot rewrite the header");
}

}  // namespace

void pdfw_header_text(int versionCode, char* out) {
    int major = 1;
    int minor;
    // Example: 17 gives 1.7, anything under 10 gives 1.0, 19 is clamped to 1.8, and 20 or more
    // gives 2.0.
    if (versionCode >= 20) {
        major = 2;
        minor = 0;
    } else {
        minor = versionCode < 10 ? 0 : (versionCode > 18 ? 8 : versionCode - 10);
    }
    std::snprintf(out, kHeaderLength + 1, "%%PDF-%d.%d\r\n%%\xE2\xE3\xCF\xD3\r\n", major, minor);
}

void pdfw_write_header(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    char header[kHeaderLength + 1];
    pdfw_header_text(ctx->versionCode, header);
    pdfw_write(ctx, header, kHeaderLength);
}

int pdfw_alloc_object(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return 0;
    int n = ctx->objectCount + 1;
    // Both arrays grow to n + 1. pdfw_grow updates the capacity it is given, so generations works
    // on a copy and offsets owns objectCapacity.
    if (n >= ctx->objectCapacity) {
        int generationCapacity = ctx->objectCapacity;
        pdfw_grow<int>(ctx, ctx->generations, generationCapacity, n + 1, 0, "generations");
        pdfw_grow<int64_t>(ctx, ctx->offsets, ctx->objectCapacity, n + 1, -1, "objects");
    }
    ctx->offsets[n] = -1;
    ctx->generations[n] = 0;
    ctx->objectCount = n;
    return n;
}

int pdfw_begin_object(PdfWriter* ctx, int n) {
    if (!pdfw_valid(ctx)) return 0;
    // 0 allocates a new number; any other number must already have been allocated.
    if (n == 0) n = pdfw_alloc_object(ctx);
    if (n < 1 || n > ctx->objectCount) {
        pdfw_report(ctx, kReportError, "pdfw_begin_object: %d was never allocated", n);
        return n;
    }
    ctx->offsets[n] = pdfw_tell(ctx);
    pdfw_printf(ctx, "%d 0 obj ", n + ctx->numberBase);
    return n;
}

void pdfw_write_full_file(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    // The page tree is written before the catalog, which needs its root number. The outline root's
    // number was allocated with the first bookmark, so the catalog can name it before the outlines
    // are written.
    pdfw_write_drawing_document_end(ctx);
    pdfw_write_info(ctx);
    int root = pdfw_write_new_page_tree(ctx, -1, ctx->leafNodes, ctx->pageList + 1, ctx->pageCount);
    write_catalog(ctx, root);
    pdfw_write_outlines(ctx);
    write_kept_pages(ctx);
    pdfw_putc(ctx, '\r');
    int64_t xrefOffset = pdfw_tell(ctx);
    write_xref(ctx);
    write_trailer(ctx, xrefOffset);
    rewrite_header(ctx);
}

int pdfw_end_document(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return -1;
    if (ctx->state == WriterState::NoDocument) {
        pdfw_report(ctx, kReportError, "pdfw_end_document: no document is open");
        return -1;
    }
    // A page left open would be listed in the page tree without being written.
    if (ctx->state != WriterState::DocumentOpen) pdfw_end_page(ctx);
    if (ctx->pageCount == 0) pdfw_report(ctx, kReportWarning, "the document has no pages");
    pdfw_write_full_file(ctx);
    // The document is freed and the state reset whether or not the output completed.
    bool complete = pdfw_finish_output(ctx);
    pdfw_free_document(ctx);
    ctx->state = WriterState::NoDocument;
    return complete ? 1 : -1;
}

int pdfw_close(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return -1;
    int result = -1;
    // A memory failure while closing is reported as fatal and leaves the result at -1; the context
    // is deleted either way.
    try {
        result = pdfw_end_document(ctx);
    } catch (const MemoryError&) {
        pdfw_report(ctx, kReportFatal, "out of memory while closing the document");
    }
    pdfw_delete(ctx);
    return result;
}
