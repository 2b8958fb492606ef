// Fonts in the written file: the page's font resources when a page ends, and
// the font dictionaries at the document end. For now these cover what the
// font table can hold without font files: the 14 standard fonts (the short
// dictionary of a font every reader has) and CJK fonts with a predefined CMap.
#pragma once

#include "writer/pdf_writer.h"

// "/Font <<" + "/F<tag><index> <num> 0 R " per font marked on the page + ">> ";
// nothing when no font is marked. Clears the marks.
void pdfw_write_page_fonts(PdfWriter* ctx);
// One dictionary per font entry, under the number allocated with the entry.
void pdfw_write_all_fonts(PdfWriter* ctx);
