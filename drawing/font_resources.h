// Fonts in the written file: the page's font resources when a page ends, and
// the font dictionaries at the document end: the short dictionary of a
// standard font every reader has, Type 1 fonts with widths, descriptor and
// (when asked for) the embedded program, encodings written as differences,
// and CJK fonts with a predefined CMap.
#pragma once

#include "writer/pdf_writer.h"

// "/Font <<" + "/F<tag><index> <num> 0 R " per font marked on the page + ">> ";
// nothing when no font is marked. Clears the marks.
void pdfw_write_page_fonts(PdfWriter* ctx);
// One dictionary per font entry, under the number allocated with the entry.
void pdfw_write_all_fonts(PdfWriter* ctx);
