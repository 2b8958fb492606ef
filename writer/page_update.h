// Incremental update of an opened file: the writer shares the source
// document's open file and appends after its last byte; stamped pages are
// rewritten under their own numbers, new pages join, and the close appends a
// new page tree, the information, the catalog, a cross-reference section for
// the new and changed objects and a trailer that points back to the old one.
// The bytes already in the file are never rewritten.
#pragma once

#include "writer/pdf_writer.h"

class SourceDocument;
struct PageUpdate;

// A writer on source's open file, positioned at its end; null when none can be
// made. progress (may be null) receives 17 to 20 while the source is read.
// The writer holds the source's information values byte for byte. For a file
// open for reading only it writes nothing.
PdfWriter* pdfw_from_source_document(SourceDocument* source, int* progress);

// Begins stamping page pageNo (1-based): three content streams, the first
// (saving the graphics state, drawn before the page's own content) and the
// second (restoring it) closed, the third open for the drawing. Returns 3,
// or -1 when the page cannot be stamped (no such page, or a source that cannot
// be updated: read-only or encrypted); nothing is written then and no page is
// open.
int pdfw_begin_page_update(PdfWriter* ctx, SourceDocument* source, int pageNo);
// Where the drawing on the page being stamped goes: the page's crop box (its
// media box when it has none), in default user space, and its rotation.
struct StampGeometry {
    double x;
    double y;
    double width;
    double height;
    int rotation;
};
// False when no page is being stamped.
bool pdfw_stamp_geometry(const PdfWriter* ctx, StampGeometry* geometry);

// Ends the stamping: writes the page object again under its own number and
// generation, with the new streams in its contents, the new resources merged
// into its own and the attributes it inherited made its own.
void pdfw_end_page_update(PdfWriter* ctx, SourceDocument* source, int pageNo);

// A new page of an updated document, inserted at position insertAt of the
// page list when that is in 1..source page count, else appended; ended by
// pdfw_end_page. The page moves to its place at the close. On a writer of a
// new file it is pdfw_begin_page.
void pdfw_begin_page(PdfWriter* ctx, double width, double height, int insertAt);

// Content stream streamIndex (0-based) of the open page is drawn before the
// page's own content.
void pdfw_mark_stream_background(PdfWriter* ctx, int streamIndex);
// Adds "/name num 0 R" (num relative to the number base) to the category
// ("Font", "XObject", "ColorSpace", "Pattern", "ExtGState", ...) of the
// resources of the page being stamped.
void pdfw_add_page_resource(PdfWriter* ctx, const char* category, const char* name, int num);
// An annotation (relative object number num) that the stamped page's /Annots
// array gains: its old entries stay, the array of an indirect /Annots is
// copied into the page, and a page without one gets a new array.
void pdfw_add_page_annotation(PdfWriter* ctx, int num);

// The number (1-based) of the page being drawn: the page being stamped, else
// the open new page's place in the page list; 0 when no page is open.
int pdfw_drawn_page_number(const PdfWriter* ctx);

// The close appends an update only when a page changed.
void pdfw_set_page_changed(PdfWriter* ctx);
bool pdfw_page_changed(const PdfWriter* ctx);
// True for a writer made by pdfw_from_source_document.
bool pdfw_is_update(const PdfWriter* ctx);

// Appends the rest of the update (page tree, pages whose parent changed,
// information, catalog, cross-reference section, trailer); 1, or -1 when it
// could not be written.
int pdfw_write_update(PdfWriter* ctx, SourceDocument* source);
// Appends the update when a page changed, flushes the shared file and deletes
// the writer; the file stays with the source document, whose byte sources use
// it until they go, and which closes it when it is deleted. Returns 1, or -1
// when the update failed: the file is then cut back to its old length, so that
// it holds exactly its old bytes.
int pdfw_close_from_source(PdfWriter* ctx, SourceDocument* source);

void pdfw_free_update(PdfWriter* ctx);
