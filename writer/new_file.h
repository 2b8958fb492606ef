// The layout of a file written from scratch: header, object numbering and
// framing, and at the close the information, page tree, catalog, outline,
// kept page objects, cross-reference table and trailer.
#pragma once

#include "writer/pdf_writer.h"

// Every header has this length, so that the version can be rewritten in place.
constexpr int kHeaderLength = 17;

// "%PDF-1.x", CR LF, and a comment line of four bytes above 127, for the
// version code (10..18 = 1.0..1.8, 20 and above = 2.0, below 10 = 1.0).
void pdfw_header_text(int versionCode, char* out);
void pdfw_write_header(PdfWriter* ctx);

// The next object number; it stays free in the cross-reference table until
// an offset is recorded for it.
int pdfw_alloc_object(PdfWriter* ctx);
// Records the output position as the offset of n (allocating n when 0) and
// writes "n 0 obj "; returns n.
int pdfw_begin_object(PdfWriter* ctx, int n);

// Everything after the last page: information, page tree, catalog, outline,
// kept page objects, cross-reference table and trailer; then the header is
// rewritten for the final version.
void pdfw_write_full_file(PdfWriter* ctx);
// Ends a page left open, writes the rest of the file, closes it and frees the
// document; 1 when the file was written completely, -1 when any write failed
// (no file is left then).
int pdfw_end_document(PdfWriter* ctx);
// pdfw_end_document, then pdfw_delete; the result of pdfw_end_document.
int pdfw_close(PdfWriter* ctx);
