/*
 * Creates a writer context's drawing tables on first request and installs the hook table the
 * writer calls for page resources, document-end objects and freeing. It also reports when drawing
 * has no content stream to go into. Both resource hooks clear the same per-page used marks, so
 * whichever runs first at a page's end takes them.
 */
#include "drawing/drawing_tables.h"

#include <string>

#include "drawing/annotations.h"
#include "drawing/color.h"
#include "drawing/font_resources.h"
#include "drawing/font_table.h"
#include "writer/page_update.h"

namespace {

// Does nothing when no tables were made. The pointer is reset so that a later drawing call builds
// fresh tables with the built-in slots.
void free_tables(PdfWriter* ctx) {
    if (!ctx->drawing) return;
    pdfw_free_fonts(ctx);
    pdfw_free_images(ctx);
    delete ctx->drawing;
    ctx->drawing = nullptr;
}

void write_page_resources(PdfWriter* ctx) {
    pdfw_write_page_fonts(ctx);
    pdfw_write_page_colorspaces(ctx);
    pdfw_write_page_patterns(ctx);
    pdfw_write_page_xobjects(ctx);
}

void write_document_end(PdfWriter* ctx) {
    pdfw_write_colorspaces(ctx);
    pdfw_write_all_fonts(ctx);
}

// Resource names are the category's prefix, the tag and the table index.
void add_page_resources(PdfWriter* ctx) {
    DrawingTables& t = *ctx->drawing;
    auto add = [ctx](const char* category, const char* prefix, int index, int num) {
        std::string name = prefix + std::string(ctx->resourceTag) + std::to_string(index);
        pdfw_add_page_resource(ctx, category, name.c_str(), num);
    };
    for (size_t i = 0; i < t.fonts.size(); ++i) {
        if (t.fonts[i].used != 1) continue;
        t.fonts[i].used = 0;
        // With resource tag "a", font index 3 is named "Fa3", the same name pdfw_write_page_fonts
        // writes for it.
        add("Font", "F", static_cast<int>(i), t.fonts[i].objectNum);
    }
    for (size_t i = 0; i < t.colorspaces.size(); ++i) {
        if (!t.colorspaces[i].used) continue;
        t.colorspaces[i].used = 0;
        add("ColorSpace", "CS", static_cast<int>(i), t.colorspaces[i].objectNum);
    }
    for (size_t i = 0; i < t.patterns.size(); ++i) {
        if (!t.patterns[i].used) continue;
        t.patterns[i].used = 0;
        add("Pattern", "P", static_cast<int>(i), t.patterns[i].objectNum);
    }
    pdfw_add_page_xobjects(ctx);
}

const DrawingHooks kHooks{write_page_resources, add_page_resources,     write_document_end,
                          free_tables,          pdfw_append_annot_refs, pdfw_add_stamped_annots};

}  // namespace

DrawingTables& drawing_tables(PdfWriter* ctx) {
    if (!ctx->drawing) {
        ctx->drawing = new DrawingTables;
        ctx->drawingHooks = &kHooks;
        pdfw_init_fonts(ctx);
        pdfw_init_colorspaces(ctx);
        pdfw_init_patterns(ctx);
        pdfw_init_images(ctx);
        pdfw_init_xobjects(ctx);
    }
    return *ctx->drawing;
}

DrawingTables* drawing_tables_if_any(PdfWriter* ctx) {
    return ctx->drawing;
}

bool drawing_content_open(PdfWriter* ctx, const char* call) {
    // Drawing needs a page or a path in progress and a content stream open on it; anything else
    // reports an error naming the caller.
    bool inPage = ctx->state == WriterState::PageOpen || ctx->state == WriterState::PathOpen;
    if (inPage && ctx->streamOpen) return true;
    pdfw_report(ctx, kReportError, "%s: no content stream is open; nothing is drawn", call);
    return false;
}
