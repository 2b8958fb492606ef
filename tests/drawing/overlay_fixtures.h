// Source files whose pages have chosen boxes and rotations, stamped with text
// overlays through the document facade, and what mutool sees of the result:
// rendered pixels, text with its positions, and the drawing calls.
#pragma once

#include <string>
#include <vector>

#include "facade/pdf_document.h"

namespace overlay_tests {

struct PageShape {
    int rotation = 0;
    std::string mediaBox = "0 0 612 792";
    std::string cropBox;  // empty: none
};

// A file of blank pages (each with one content stream of its own), with an
// ID and, when given, a title.
void write_pages(const std::string& path, const std::vector<PageShape>& pages,
                 const std::string& title = "");

// Opens path, stamps page i with items[i - 1] (an empty list: no stamping of
// that page) and closes it; false when any step does not give 1. *outside,
// when given, receives the number of text items drawn partly outside their
// page.
bool stamp_pages(const std::string& path, const std::vector<std::vector<TextOverlay>>& items,
                 int* outside = nullptr);

// Red text item of size 40 at anchor code.
TextOverlay red_item(const std::string& text, int anchor, int rotation = 0);

// An RGB image as mutool renders a page.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};
// Every page rendered at 72 dpi.
std::vector<Raster> render_pages(const std::string& path);

struct PixelBox {
    int x0, y0, x1, y1;  // inclusive; x1 < x0 when empty
    bool empty() const { return x1 < x0; }
};
// The bounding box of the pixels more than half covered by pure red.
PixelBox red_box(const Raster& raster);

// One line of text as mutool extracts it, with the origin of its first
// character in displayed coordinates (top-down), and each character with the
// x of its origin.
struct TextChar {
    char32_t c;
    double x;
};
struct TextLine {
    std::string text;
    double x;
    double y;
    std::vector<TextChar> chars;
};
std::vector<TextLine> text_lines(const std::string& path, int page);

// mutool trace of one page.
std::string trace(const std::string& path, int page);

// Where the text of a page puts ink as a viewer draws it: the extent of its
// glyphs' outlines in the installed faces (outline_ink.py), in the page as
// displayed (points, y downwards), beside the displayed page's size.
struct OutlineInk {
    bool any = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    double width = 0, height = 0;
    // How near the ink comes to the nearest edge; below 0 past it.
    double room() const;
};
// For every page of path; faces names the faces of fonts other than the
// standard ones, as NAME=FILE words.
std::vector<OutlineInk> outline_ink(const std::string& path, const std::string& faces = "");

}  // namespace overlay_tests
