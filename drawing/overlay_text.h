// Laying out the text of an overlay item: lines broken at line feeds, at the
// box width or the page width (at blanks with the wrap flag), and padded with
// blanks for centred and right-aligned text. The text is in font codes
// (font_codes.h), with line feeds; widths are summed one character at a time.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "writer/pdf_writer.h"

constexpr int kMaxOverlayLines = 1024;
constexpr int kOverlayCentred = 17;
constexpr int kOverlayRightAligned = 18;

// 1..14 for the names of the PDF standard's 14 fonts (compared ignoring
// case), 0 for any other name.
int pdfw_standard_font_code(const char* name);

// The lines of an overlay text with their widths in points (truncated).
struct OverlayTextLayout {
    std::vector<std::string> lines;
    std::vector<int> widths;
    int widest = 0;
    // A word wider than the page was cut where it no longer fitted.
    bool wordBroken = false;
};

// Breaks codes into at most 1024 lines (and, with a box height above 0, about
// boxHeight / size of them): at line feeds; where a line would pass a box
// width above 0 (at its last blank with the wrap flag, the blank starting the
// next line); where it would pass pageWidth - 2 (at its last blank with the
// wrap flag, a word without one going on in the next line; the next line
// skips leading blanks; pageWidth is the room a line has along the page,
// pdfw_line_room). Every line cut by a width keeps at least one
// character, so that a character wider than the box is drawn on a line of
// its own. Nothing for a size of 0 or less.
OverlayTextLayout wrapOverlayLines(PdfWriter* ctx, int font, double size, int boxWidth,
                                   int boxHeight, bool wrap, std::string_view codes, int pageWidth);

// A layout that a fits test took, or the first one offered when it took none.
struct FittedOverlayText {
    OverlayTextLayout layout;
    bool fits = false;
};

// Offers fits the lines of codes, without a box, broken for pageWidth first
// and then each time with room for less than the widest line of the layout
// before: fewer lines come first, and of as many lines the widest first.
// The offers end where no narrower layout can be made (a line of one
// character is the widest), after a layout of more than maxLines lines (each
// next one is at least as tall) or of 1024 lines.
FittedOverlayText fitOverlayLines(PdfWriter* ctx, int font, double size, bool wrap,
                                  std::string_view codes, int pageWidth, int maxLines,
                                  const std::function<bool(const OverlayTextLayout&)>& fits);

// Where one glyph of a line puts ink, in points from the line's start on its
// baseline, y upwards: the corners of a convex polygon that holds it, so
// that turned with the text it still tells how far the ink reaches.
struct GlyphInk {
    std::vector<std::array<double, 2>> points;
};

// The ink of each glyph of a line of codes, at its advance along the line:
// the convex hull of the glyph's outline where the font's outlines are
// known, else the glyph's own box where the font's metrics give one, else as
// wide as its advance and as tall as the font's box. Glyphs without ink
// (blanks) give none.
std::vector<GlyphInk> overlayLineInk(PdfWriter* ctx, int font, double size, std::string_view line);

// Puts blanks before each line narrower than boxWidth: as many as stay
// narrower than the gap (half of it when centred), at most 2047.
void padOverlayLines(PdfWriter* ctx, int font, double size, int boxWidth, bool centred, bool right,
                     OverlayTextLayout& layout);
