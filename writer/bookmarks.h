// Bookmarks: the outline tree of a new file. Entries are added while pages
// are drawn, each pointing at the page open at the time, and written after
// the catalog at the close.
#pragma once

#include "writer/pdf_writer.h"

void pdfw_free_bookmarks(PdfWriter* ctx);
// Adds an entry titled with UTF-8 text under the entry parentIndex (0 = the
// root) and returns its index; open shows its children. Returns 0 for a bad
// context or a parent that does not exist.
int pdfw_add_bookmark(PdfWriter* ctx, const char* title, int parentIndex, int open);
// The outline root and its entries; nothing without bookmarks.
void pdfw_write_outlines(PdfWriter* ctx);
// The catalog's entry naming the outline root; nothing without bookmarks.
void pdfw_write_outlines_entry(PdfWriter* ctx);
