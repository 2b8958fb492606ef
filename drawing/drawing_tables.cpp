#include "drawing/drawing_tables.h"

#include "drawing/color.h"
#include "drawing/font_resources.h"
#include "drawing/font_table.h"

namespace {

void free_tables(PdfWriter* ctx) {
    if (!ctx->drawing) return;
    pdfw_free_fonts(ctx);
    delete ctx->drawing;
    ctx->drawing = nullptr;
}

void write_page_resources(PdfWriter* ctx) {
    pdfw_write_page_fonts(ctx);
    pdfw_write_page_colorspaces(ctx);
    pdfw_write_page_patterns(ctx);
}

void write_document_end(PdfWriter* ctx) {
    pdfw_write_colorspaces(ctx);
    pdfw_write_all_fonts(ctx);
}

const DrawingHooks kHooks{write_page_resources, write_document_end, free_tables};

}  // namespace

DrawingTables& drawing_tables(PdfWriter* ctx) {
    if (!ctx->drawing) {
        ctx->drawing = new DrawingTables;
        ctx->drawingHooks = &kHooks;
        pdfw_init_fonts(ctx);
        pdfw_init_colorspaces(ctx);
        pdfw_init_patterns(ctx);
    }
    return *ctx->drawing;
}

DrawingTables* drawing_tables_if_any(PdfWriter* ctx) {
    return ctx->drawing;
}

bool drawing_content_open(PdfWriter* ctx, const char* call) {
    bool inPage = ctx->state == WriterState::PageOpen || ctx->state == WriterState::PathOpen;
    if (inPage && ctx->streamOpen) return true;
    pdfw_report(ctx, kReportError, "%s: no content stream is open; nothing is drawn", call);
    return false;
}
