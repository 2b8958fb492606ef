/*
 * Resets the per-level drawing state when a page begins, closes what a content stream left open,
 * and forwards page-end and document-end work to the hooks drawing/ installed. Each forwarder does
 * nothing when no hooks are installed or the particular hook is null.
 */
#include "writer/drawing_state.h"

#include "writer/output_stream.h"
#include "writer/pdf_writer.h"

void pdfw_init_gstate(PdfWriter* ctx) {
    GraphicsStateLevel& g = ctx->draw.graphics[ctx->draw.level];
    // Fields in declaration order: identity matrix, zero point and subpath start, line width 1,
    // caps and joins 0, miter limit 10, flatness -1 (none written), no dash.
    g = GraphicsStateLevel{{1, 0, 0, 1, 0, 0}, 0, 0, 0, 0, 1, 0, 0, 10, -1, 0};
}

void pdfw_reset_text_state(PdfWriter* ctx) {
    // The font -1 means none is selected, the text matrix is identity, and scaling is 100 percent.
    // Clearing spacingWritten makes the next text object write its spacings again.
    ctx->draw.text[ctx->draw.level] =
        TextStateLevel{0, 0, 1.0, 0, -1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    ctx->draw.spacingWritten = false;
}

void pdfw_reset_color_state(PdfWriter* ctx) {
    ColorStateLevel& c = ctx->draw.color[ctx->draw.level];
    c.fill.kind = ColorKind::Gray;
    c.fill.values[0] = 0;
    c.stroke.kind = ColorKind::Gray;
    c.stroke.values[0] = 0;
}

void pdfw_reset_drawing_state(PdfWriter* ctx) {
    // The level goes to 0 first because the three resets below act on the level in force.
    ctx->draw.level = 0;
    ctx->draw.content = ContentState::None;
    ctx->pathSavedCount = 0;
    pdfw_init_gstate(ctx);
    pdfw_reset_text_state(ctx);
    pdfw_reset_color_state(ctx);
}

void pdfw_end_text(PdfWriter* ctx) {
    if (ctx->draw.content != ContentState::Text) return;
    pdfw_puts(ctx, "ET ");
    ctx->draw.content = ContentState::Page;
}

void pdfw_abandon_path(PdfWriter* ctx) {
    if (ctx->state != WriterState::PathOpen) return;
    pdfw_report(ctx, kReportWarning, "a path was left unpainted at the end of a content stream");
    // Pops the state saved when the path began, or falls back to an open page when nothing was
    // saved.
    ctx->state = ctx->pathSavedCount > 0 ? ctx->pathSavedState[--ctx->pathSavedCount]
                                         : WriterState::PageOpen;
}

void pdfw_close_drawing_content(PdfWriter* ctx) {
    // The text object is ended first, since pdfw_end_text only writes "ET" while the content is
    // Text.
    pdfw_end_text(ctx);
    pdfw_abandon_path(ctx);
    ctx->draw.content = ContentState::None;
}

void pdfw_write_drawing_page_resources(PdfWriter* ctx) {
    if (ctx->drawingHooks && ctx->drawingHooks->writePageResources)
        ctx->drawingHooks->writePageResources(ctx);
}

void pdfw_add_drawing_page_resources(PdfWriter* ctx) {
    if (ctx->drawingHooks && ctx->drawingHooks->addPageResources)
        ctx->drawingHooks->addPageResources(ctx);
}

void pdfw_write_drawing_document_end(PdfWriter* ctx) {
    if (ctx->drawingHooks && ctx->drawingHooks->writeDocumentEnd)
        ctx->drawingHooks->writeDocumentEnd(ctx);
}

void pdfw_free_drawing_tables(PdfWriter* ctx) {
    if (ctx->drawingHooks && ctx->drawingHooks->freeTables) ctx->drawingHooks->freeTables(ctx);
    // Cleared after freeTables so that later hook calls become no-ops.
    ctx->drawing = nullptr;
    ctx->drawingHooks = nullptr;
}

void pdfw_append_drawing_page_annots(PdfWriter* ctx, WriterText& pageText) {
    if (ctx->drawingHooks && ctx->drawingHooks->appendPageAnnots)
        ctx->drawingHooks->appendPageAnnots(ctx, pageText);
}

void pdfw_add_drawing_page_annots(PdfWriter* ctx) {
    if (ctx->drawingHooks && ctx->drawingHooks->addPageAnnots)
        ctx->drawingHooks->addPageAnnots(ctx);
}
