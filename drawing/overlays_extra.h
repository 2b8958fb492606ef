// The overlay items besides text: an image file placed on the page, a
// straight line, and a text file flowed onto one or more new pages. Image and
// line share the anchors, offsets and rotation of the text overlay and draw
// into the content piece open on the page; the caller decides which pieces go
// behind the page's own content.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "drawing/overlay_geometry.h"
#include "writer/pdf_writer.h"

struct ImageOverlay {
    std::string filePath;
    int imageNumber = 1;  // page of a multi-page TIFF file
    int x = -1;           // an anchor code pair, or top-down coordinates
    int y = -1;
    int width = 0;  // 0: the image's own
    int height = 0;
    int offsetX = 0;
    int offsetY = 0;  // downwards
    int rotation = 0;
    int background = 0;
    int percentWidth = 0;
    int percentHeight = 0;
    int linkKind = 0;  // as TextOverlay
    std::string linkText;
    int linkPage = 0;
};

struct LineOverlay {
    int x = -1;
    int y = -1;
    int color = 0;  // 0x00BBGGRR
    int thickness = 1;
    int offsetX = 0;
    int offsetY = 0;
    int rotation = 0;
    int background = 0;
    int percentWidth = 0;
    int percentHeight = 0;
};

struct TextFlowOverlay {
    std::string filePath;
    std::string fontName = "Courier";
    int size = 10;  // also the line height
    int textColor = 0;
    int boxColor = -1;  // -1: no box behind each line
    int leftMargin = 36;
    int rightMargin = 36;
    int topMargin = 36;
    int bottomMargin = 36;
    int tabWidth = 4;
    int outline = 0;
    int rotation = 0;
    int widenPage = 0;
    int wrapMode = 0;  // 0 none, 1 at word boundaries, other values at characters
    int growPage = 0;
    int formFeedPaging = 0;
};

// Points no image, box, widened or grown page may reach.
constexpr int kOverlayLimit = 14400;

// Draw into the open content piece of the open page, whose geometry is given;
// 1 when drawn, 0 when nothing was drawn (file unreadable, image refused or
// too large).
int pdfw_draw_image_overlay(PdfWriter* ctx, const ImageOverlay& item,
                            const OverlayPageGeometry& page);
int pdfw_draw_line_overlay(PdfWriter* ctx, const LineOverlay& item,
                           const OverlayPageGeometry& page);
// Flows the file onto the open new page of width x height, beginning further
// pages of that size where form feeds ask; rotation becomes the rotation of
// the pages. 0 when the file cannot be read or no font is found.
int pdfw_draw_text_flow(PdfWriter* ctx, const TextFlowOverlay& item, int width, int height,
                        int rotation);

// Windows-1252 encoding of a text file: UTF-16 after its byte-order mark,
// UTF-8 after its mark or when the bytes are valid UTF-8, else the bytes as
// they are. Characters Windows-1252 lacks become '?'.
std::string text_file_to_cp1252(std::string_view bytes);
// The lines of a text (already in Windows-1252): cut at CR, LF or CR LF,
// tabs as tabWidth blanks (4 for a value below 1, at most 16), an empty line
// as one blank; form feeds stand as lines of their own ("\f") when
// formFeeds is set, else they are dropped.
std::vector<std::string> text_flow_lines(std::string_view text, int tabWidth, bool formFeeds);
// Wraps one line into pieces no wider than maxWidth by widthOf (each at least
// one character); wordMode moves cuts inside a word of letters to its end or
// its start, whichever is nearer.
std::vector<std::string> wrap_text_flow_line(const std::string& line, double maxWidth,
                                             bool wordMode,
                                             double (*widthOf)(void*, std::string_view),
                                             void* user);
