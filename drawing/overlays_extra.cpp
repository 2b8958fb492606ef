/*
 * Draws three kinds of overlay onto a PDF page through the writer's drawing calls: an image read
 * from a file, a straight line, and a text file flowed down one or more pages. Image and line
 * overlays follow one placement path. They clamp the item's numbers, size the box, take the
 * bounding box of the turned box, anchor it, turn the displayed offset into page space, then draw
 * between pdfw_save and pdfw_restore. Text flow converts the file to single-byte Windows-1252
 * codes, splits and wraps it by measured width, and inserts page breaks. It then draws each line
 * with top-down y, using the page height to convert to bottom-up coordinates.
 */
#include "drawing/overlays_extra.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "drawing/drawing.h"
#include "drawing/images.h"
#include "drawing/overlay_text.h"
#include "writer/page_update.h"
#include "writer/page_writer.h"

namespace {

constexpr double kColorScale = 0.00392156862745098;  // 1/255
constexpr int kMargin = 1;
// Positions, offsets and sizes are held within this many points, far beyond
// any page, so that their sums stay integers.
constexpr int kCoordinateLimit = 1000000;

// Clamps in 64 bits before narrowing, so a value out of range cannot wrap when converted to int.
int held(int64_t value, int64_t low = -kCoordinateLimit, int64_t high = kCoordinateLimit) {
    return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

// Degrees within one turn, keeping the sign.
int turn(int degrees) {
    // The C++ remainder keeps the sign: -450 gives -90 and 450 gives 90.
    return degrees % 360;
}

double red_of(int color) {
    return (color & 0xFF) * kColorScale;
}
double green_of(int color) {
    return ((color >> 8) & 0xFF) * kColorScale;
}
double blue_of(int color) {
    return ((color >> 16) & 0xFF) * kColorScale;
}

// The image type code of a file's first ten bytes, or 0.
int image_type_of(const uint8_t* b) {
    // Recognises TIFF in either byte order, the JPEG start marker, GIF and PNG, reading at most 8
    // bytes.
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42))
        return kImageTypeTiff;
    if (b[0] == 0xFF && b[1] == 0xD8) return kImageTypeJpeg;
    if (std::memcmp(b, "GIF8", 4) == 0) return kImageTypeGif;
    if (std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return kImageTypePng;
    return 0;
}

int find_flow_font(PdfWriter* ctx, const std::string& name) {
    // Standard-14 names load with the writer's default encoding and any other name loads as a
    // system font; the caller treats a negative result as failure.
    if (pdfw_standard_font_code(name.c_str()) != 0)
        return pdfw_find_font(ctx, name.c_str(), pdfw_default_encoding(ctx), 0);
    return pdfw_find_system_font(ctx, name.c_str(), 0);
}

// Unicode of Windows-1252's codes 0x80..0x9F (0: none).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char to_cp1252(uint32_t u) {
    // Codes below 0x80 and from 0xA0 to 0xFF stand for themselves in Windows-1252. Other values
    // are looked up in the table, and anything not there becomes '?'.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] != 0 && kCp1252High[i] == u) return static_cast<char>(0x80 + i);
    return '?';
}

// Decodes one UTF-8 sequence at text[at]; false for a malformed one.
bool utf8_next(std::string_view text, size_t& at, uint32_t& u) {
    const auto b = static_cast<uint8_t>(text[at]);
    // The lead byte gives the number of continuation bytes, or -1 for a stray continuation byte or
    // a byte of 0xF8 or above.
    int more = b < 0x80             ? 0
               : (b & 0xE0) == 0xC0 ? 1
               : (b & 0xF0) == 0xE0 ? 2
               : (b & 0xF8) == 0xF0 ? 3
                                    : -1;
    // Rejects a sequence that runs past the end; at is left unchanged on every failure.
    if (more < 0 || at + static_cast<size_t>(more) >= text.size()) return false;
    // The mask keeps the lead byte's payload bits. Example: C3 A9 gives 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9.
    u = more == 0 ? b : b & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
        const auto c = static_cast<uint8_t>(text[at + i]);
        if ((c & 0xC0) != 0x80) return false;
        u = (u << 6) | (c & 0x3F);
    }
    static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms, values past 0x10FFFF and surrogate code points count as malformed.
    if (u < kLeast[more] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    at += static_cast<size_t>(more) + 1;
    return true;
}

bool valid_utf8(std::string_view text) {
    uint32_t u;
    for (size_t at = 0; at < text.size();)
        if (!utf8_next(text, at, u)) return false;
    return true;
}

void draw_line_box(PdfWriter* ctx, double pageHeight, double x0, double y0, double x1, double y1,
                   int color) {
    // Coordinates are top-down. A box with any corner outside 0..kOverlayLimit, or with no area,
    // draws nothing.
    for (double v : {x0, y0, x1, y1})
        if (v < 0 || v >= kOverlayLimit) return;
    if (x0 == x1 || y0 == y1) return;
    // Saving and restoring keep this colour and line width from carrying over to the text drawn
    // next.
    pdfw_save(ctx);
    pdfw_set_color(ctx, kTargetStroke, kSpaceRgb, red_of(color), green_of(color), blue_of(color),
                   0);
    pdfw_set_color(ctx, kTargetFill, kSpaceRgb, red_of(color), green_of(color), blue_of(color), 0);
    pdfw_set_line_width(ctx, 1);
    pdfw_rect(ctx, std::min(x0, x1), pageHeight - std::max(y0, y1), std::fabs(x1 - x0),
              std::fabs(y1 - y0));
    pdfw_fill(ctx);
    pdfw_restore(ctx);
}

struct WidthContext {
    PdfWriter* ctx;
    int font;
    double size;
};

double flow_width(void* user, std::string_view text) {
    auto* w = static_cast<WidthContext*>(user);
    return pdfw_stringwidth_bytes(w->ctx, text.data(), static_cast<int>(text.size()), w->font,
                                  w->size);
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

int pdfw_draw_image_overlay(PdfWriter* ctx, const ImageOverlay& item,
                            const OverlayPageGeometry& page) {
    if (!pdfw_valid(ctx)) return 0;
    uint8_t head[10];
    FILE* fp = std::fopen(item.filePath.c_str(), "rb");
    if (!fp) return 0;
    size_t got = std::fread(head, 1, sizeof head, fp);
    std::fclose(fp);
    // A file shorter than ten bytes is rejected, whatever its signature.
    if (got < sizeof head) return 0;
    const int type = image_type_of(head);
    if (type == 0) return 0;
    // Every format through the page-numbered call: no option but the TIFF page.
    const int slot =
        pdfw_open_image_page(ctx, type, item.filePath.c_str(), std::max(1, item.imageNumber));
    if (slot < 0) return 0;
    const ImageEntry* image = pdfw_image_entry(ctx, slot);
    const double iw = image->width;
    const double ih = image->height;
    // The image is closed on every failure after it is opened, and again after drawing.
    if (iw >= kOverlayLimit || ih >= kOverlayLimit || iw <= 0 || ih <= 0) {
        pdfw_close_image(ctx, slot);
        return 0;
    }
    double sx = 1, sy = 1;
    int w = static_cast<int>(iw), h = static_cast<int>(ih);
    const int givenW = held(item.width), givenH = held(item.height);
    // A given size sets both the scale and the box, and a percentage applies only to an axis whose
    // scale is still 1. Example: an image 200 wide at 50 percent gives sx 0.5 and w 100.
    if (givenW > 0) sx = givenW / iw, w = givenW;
    if (givenH > 0) sy = givenH / ih, h = givenH;
    const int percentW = held(item.percentWidth), percentH = held(item.percentHeight);
    if (percentW > 0 && sx == 1) {
        sx = percentW * 0.01;
        w = static_cast<int>(percentW * 0.01 * w);
    }
    if (percentH > 0 && sy == 1) {
        sy = percentH * 0.01;
        h = static_cast<int>(percentH * 0.01 * h);
    }
    if (w <= 0 || h <= 0) {
        pdfw_close_image(ctx, slot);
        return 0;
    }
    // A position of 0 is replaced by 1.
    const int x = item.x == 0 ? 1 : held(item.x);
    const int y = item.y == 0 ? 1 : held(item.y);
    const int angle = turn(item.rotation) + page.rotation;
    const int w0 = w, h0 = h;
    // A turned item is anchored by its bounding box, while w0 and h0 keep the unturned size used
    // for drawing.
    if (angle != 0) {
        BoxSize turned = pdfw_rotated_box_size(w0, h0, angle);
        w = static_cast<int>(turned.width);
        h = static_cast<int>(turned.height);
    }
    const AnchorPosition at = pdfw_anchor_position(page, w, h, kMargin, kMargin, x, y);
    int ox = 0, oy = 0;
    pdfw_rotate_offset(page.rotation, held(item.offsetX), held(item.offsetY), &ox, &oy);

    pdfw_save(ctx);
    if (angle != 0) {
        // The box centre in bottom-up page space: the crop origin, plus the offset, plus the page
        // height minus the top-down centre.
        const double cx = page.x0 + at.cx + ox;
        const double cy = page.y0 + page.height + oy - at.cy;
        pdfw_translate(ctx, cx, cy);
        pdfw_rotate(ctx, angle);
        pdfw_scale(ctx, sx, sy);
        // The link covers the turned image's bounding box.
        pdfw_add_overlay_link(ctx, item.linkKind, item.linkText, item.linkPage, cx - w / 2.0,
                              cy - h / 2.0, cx + w / 2.0, cy + h / 2.0);
        // After pdfw_scale, coordinates are in image units, so the half-size is divided by the
        // scale to put the image's centre on the origin; w0 / 2 truncates.
        pdfw_place_image(ctx, slot, -(w0 / 2) / sx, -(h0 / 2) / sy, 1);
    } else {
        const double llx = page.x0 + at.x + ox;
        // The box's top-down y becomes its bottom edge in bottom-up space.
        const double lly = page.y0 + page.height - h - at.y + oy;
        pdfw_scale(ctx, sx, sy);
        pdfw_add_overlay_link(ctx, item.linkKind, item.linkText, item.linkPage, llx, lly, llx + w,
                              lly + h);
        // Dividing by the scale cancels pdfw_scale for the position, so only the image's size is
        // scaled.
        pdfw_place_image(ctx, slot, llx / sx, lly / sy, 1);
    }
    pdfw_restore(ctx);
    pdfw_close_image(ctx, slot);
    // Returns 1 only when the writer recorded no output failure.
    return ctx->outputFailed ? 0 : 1;
}

int pdfw_draw_line_overlay(PdfWriter* ctx, const LineOverlay& item,
                           const OverlayPageGeometry& page) {
    if (!pdfw_valid(ctx)) return 0;
    const bool across = page.rotation == 90 || page.rotation == 270;
    const int W = page.width, H = page.height;
    // Percentages of the page as displayed; the height's goes first.
    const int percentW = held(item.percentWidth), percentH = held(item.percentHeight);
    int length;
    // On a page turned 90 or 270 degrees, the displayed width is H and the displayed height is W.
    // Example: W 600, H 800, rotation 90 and height percentage 50 give a length of 300; with no
    // percentage the length is 800.
    if (across)
        length = percentH >= 1   ? static_cast<int>(percentH * 0.01 * W)
                 : percentW >= 1 ? static_cast<int>(percentW * 0.01 * H)
                                 : H;
    else
        length = percentH >= 1   ? static_cast<int>(percentH * 0.01 * H)
                 : percentW >= 1 ? static_cast<int>(percentW * 0.01 * W)
                                 : W;
    // Thickness is held within 1..kOverlayLimit, so a zero or negative value draws at 1.
    const int thickness = held(item.thickness, 1, kOverlayLimit);
    const int x = item.x == 0 ? 1 : held(item.x);
    const int y = item.y == 0 ? 1 : held(item.y);
    const int angle = turn(item.rotation) + page.rotation;
    int w = length, h = thickness;
    if (angle != 0) {
        BoxSize turned = pdfw_rotated_box_size(length, thickness, angle);
        w = static_cast<int>(turned.width);
        h = static_cast<int>(turned.height);
    }
    const AnchorPosition at = pdfw_anchor_position(page, w, h, kMargin, kMargin, x, y);
    int ox = 0, oy = 0;
    pdfw_rotate_offset(page.rotation, held(item.offsetX), held(item.offsetY), &ox, &oy);

    pdfw_save(ctx);
    pdfw_set_color(ctx, kTargetStroke, kSpaceRgb, red_of(item.color), green_of(item.color),
                   blue_of(item.color), 0);
    pdfw_set_line_width(ctx, thickness);
    if (angle != 0) {
        // Centred on the turned box's centre; the page origin counts once.
        pdfw_translate(ctx, page.x0 + ox + at.cx, page.y0 + page.height + oy - at.cy);
        pdfw_rotate(ctx, angle);
        // The line lies along the turned x axis through the origin, so its middle sits on the
        // anchored box's centre.
        pdfw_moveto(ctx, -length / 2.0, 0);
        pdfw_lineto(ctx, length / 2.0, 0);
    } else {
        // Half a thickness below the box's top, so that the stroke fills the box.
        const double ly = page.y0 + page.height + oy - at.y - thickness / 2.0;
        pdfw_moveto(ctx, page.x0 + ox + at.x, ly);
        pdfw_lineto(ctx, page.x0 + ox + at.x + length, ly);
    }
    pdfw_stroke(ctx);
    pdfw_restore(ctx);
    return ctx->outputFailed ? 0 : 1;
}

std::string text_file_to_cp1252(std::string_view bytes) {
    std::string out;
    // Reads 16-bit units from start in the given byte order; a trailing odd byte is ignored.
    auto utf16 = [&](size_t start, bool big) {
        for (size_t i = start; i + 1 < bytes.size(); i += 2) {
            auto unit = [&](size_t at) -> uint32_t {
                const auto a = static_cast<uint8_t>(bytes[at]);
                const auto b = static_cast<uint8_t>(bytes[at + 1]);
                return big ? (a << 8) | b : (b << 8) | a;
            };
            uint32_t u = unit(i);
            // A high surrogate followed by a low one yields a single '?' for both units; any other
            // surrogate also ends up as '?'.
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
                uint32_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) i += 2;
                out += '?';
                continue;
            }
            out += to_cp1252(u);
        }
    };
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        utf16(2, false);
        return out;
    }
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE &&
        static_cast<uint8_t>(bytes[1]) == 0xFF) {
        utf16(2, true);
        return out;
    }
    std::string_view text = bytes;
    const bool marked = bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (marked) text.remove_prefix(3);
    // Without a byte-order mark, text that is not valid UTF-8 is taken as single-byte already and
    // returned unchanged. With the mark, each malformed byte becomes '?'.
    if (!marked && !valid_utf8(text)) return std::string(bytes);
    uint32_t u = 0;
    for (size_t at = 0; at < text.size();) {
        if (utf8_next(text, at, u)) {
            out += to_cp1252(u);
        } else {
            out += '?';
            ++at;
        }
    }
    return out;
}

std::vector<std::string> text_flow_lines(std::string_view text, int tabWidth, bool formFeeds) {
    // A tab width below 1 means 4, and one above 16 is held at 16. Each tab becomes that many
    // blanks, not a move to a tab stop.
    const int tab = tabWidth < 1 ? 4 : std::min(tabWidth, 16);
    std::vector<std::string> lines;
    std::string line;
    auto end_line = [&] {
        // An empty line becomes one blank, so it still takes a line's height.
        lines.push_back(line.empty() ? std::string(" ") : line);
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // CR LF counts as one break, and a lone CR or LF each ends a line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_line();
        } else if (c == '\t') {
            line.append(static_cast<size_t>(tab), ' ');
        } else if (c == '\f') {
            // Form feeds are dropped when not paging. Otherwise each one ends the current line and
            // stands as a "\f" marker line of its own.
            if (!formFeeds) continue;
            if (!line.empty()) end_line();
            lines.emplace_back("\f");
        } else {
            line += c;
        }
    }
    // A final line is kept only if it has characters, so text that ends in a newline adds no empty
    // line.
    if (!line.empty()) end_line();
    return lines;
}

std::vector<std::string> wrap_text_flow_line(const std::string& line, double maxWidth,
                                             bool wordMode,
                                             double (*widthOf)(void*, std::string_view),
                                             void* user) {
    std::vector<std::string> pieces;
    std::string_view rest = line;
    while (!rest.empty()) {
        // Every piece takes at least one character, even one wider than maxWidth, so the loop
        // always advances.
        size_t cut = 1;
        while (cut < rest.size() && widthOf(user, rest.substr(0, cut + 1)) <= maxWidth) ++cut;
        // A cut inside a run of ASCII letters moves forward to the word's end when fewer letters
        // follow than precede. Otherwise it moves back to the word's start, unless the word begins
        // the rest. Example: "hello world" cut after "hello wo" has start 6 and end 11; 3 letters
        // follow and 2 precede, so the cut goes back to 6 and the piece is "hello ". Moving
        // forward can make a piece wider than maxWidth.
        if (wordMode && cut < rest.size() && is_letter(rest[cut]) && is_letter(rest[cut - 1])) {
            size_t start = cut, end = cut;
            while (start > 0 && is_letter(rest[start - 1])) --start;
            while (end < rest.size() && is_letter(rest[end])) ++end;
            if (end - cut < cut - start)
                cut = end;
            else if (start > 0)
                cut = start;
        }
        pieces.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    if (pieces.empty()) pieces.emplace_back(line);
    return pieces;
}

int pdfw_draw_text_flow(PdfWriter* ctx, const TextFlowOverlay& given, int width, int height,
                        int rotation) {
    if (!pdfw_valid(ctx) || ctx->state != WriterState::PageOpen || given.size <= 0) return 0;
    // Works on a copy, so the numbers can be clamped without changing the caller's item.
    TextFlowOverlay item = given;
    item.size = held(item.size, 1, kOverlayLimit);
    for (int* margin : {&item.leftMargin, &item.rightMargin, &item.topMargin, &item.bottomMargin})
        *margin = held(*margin, 0, kOverlayLimit);
    item.rotation = turn(item.rotation);
    StampGeometry stamped;
    if (pdfw_stamp_geometry(ctx, &stamped)) return 0;  // flows only onto new pages
    // The rotation is set before any page break below begins a new page.
    ctx->newPageRotation = rotation;
    std::ifstream in(item.filePath, std::ios::binary);
    if (!in) return 0;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Growing the page replaces paging, so text_flow_lines then drops form feeds.
    const bool paging = item.formFeedPaging && !item.growPage;
    std::vector<std::string> lines =
        text_flow_lines(text_file_to_cp1252(bytes), item.tabWidth, paging);
    const int font = find_flow_font(ctx, item.fontName);
    if (font < 0) return 0;
    const double size = item.size;
    pdfw_set_font(ctx, font, size);
    WidthContext measure{ctx, font, size};

    // Widening the page replaces wrapping. Wrap mode 1 keeps words whole, and any other non-zero
    // mode cuts by width alone, within the room between the side margins.
    if (!item.widenPage && item.wrapMode != 0) {
        std::vector<std::string> wrapped;
        const double room = width - item.leftMargin - item.rightMargin;
        for (const std::string& line : lines) {
            if (line == "\f") {
                wrapped.push_back(line);
                continue;
            }
            for (std::string& piece :
                 wrap_text_flow_line(line, room, item.wrapMode == 1, flow_width, &measure))
                wrapped.push_back(std::move(piece));
        }
        lines.swap(wrapped);
    }

    double pageHeight = height;
    if (item.growPage) {
        // Example: 100 lines at size 12 with margins of 36 need 1272 points. That becomes the page
        // height when it exceeds the given height, capped at kOverlayLimit.
        double needed =
            item.bottomMargin + static_cast<double>(lines.size()) * size + item.topMargin;
        pageHeight = std::min<double>(std::max(pageHeight, needed), kOverlayLimit);
        ctx->pageHeight = pageHeight;
    } else if (paging) {
        std::vector<std::string> paged;
        int onPage = 0;
        for (const std::string& line : lines) {
            if (line == "\f") {
                paged.push_back(line);
                onPage = 0;
                continue;
            }
            // onPage > 0 puts at least one line on each page. Example: margins of 36, size 12 and
            // height 792 hold 60 lines, because a 61st would need 804.
            if (onPage > 0 &&
                item.topMargin + (onPage + 1) * size + item.bottomMargin > pageHeight) {
                paged.emplace_back("\f");
                onPage = 0;
            }
            paged.push_back(line);
            ++onPage;
        }
        lines.swap(paged);
    }

    double y = item.topMargin;
    // Maps the item's rotation to the turn given to pdfw_rotate, within 0..359. Example: 90 gives
    // 270 and -90 gives 90.
    const int angle = ((360 - item.rotation) % 360 + 360) % 360;
    for (const std::string& line : lines) {
        if (line == "\f") {
            // A break starts a page of the original size, so the height is reset, the font is set
            // again and y returns to the top margin.
            pdfw_end_page(ctx);
            pdfw_begin_page(ctx, width, height);
            pageHeight = height;
            pdfw_set_font(ctx, font, size);
            y = item.topMargin;
            continue;
        }
        const double lineWidth = flow_width(&measure, line);
        // Only ever widens the page, and never beyond kOverlayLimit.
        if (item.widenPage && lineWidth + item.leftMargin + item.rightMargin > ctx->pageWidth)
            ctx->pageWidth =
                std::min<double>(lineWidth + item.leftMargin + item.rightMargin, kOverlayLimit);
        // A box colour of -1 means no box. The box starts 2 points above the line's top and is one
        // size tall.
        if (item.boxColor != -1)
            draw_line_box(ctx, pageHeight, item.leftMargin, y - 2, item.leftMargin + lineWidth,
                          y - 2 + size, item.boxColor);
        // Rendering mode 1 applies only while this line is shown and is reset to 0 afterwards.
        if (item.outline) pdfw_set_text_rendering(ctx, 1);
        pdfw_set_color(ctx, kTargetBoth, kSpaceRgb, red_of(item.textColor),
                       green_of(item.textColor), blue_of(item.textColor), 0);
        if (angle != 0) {
            BoxSize turned = pdfw_rotated_box_size(lineWidth, size, angle);
            pdfw_save(ctx);
            // The turned line's bounding box is placed with its top-left corner at the left margin
            // and the current top-down y, and the text is centred on that box's centre.
            pdfw_translate(ctx, item.leftMargin + turned.width / 2,
                           pageHeight - turned.height / 2 - y);
            pdfw_rotate(ctx, angle);
            pdfw_set_font(ctx, font, size);
            pdfw_set_text_pos(ctx, -lineWidth / 2, -size / 2);
            pdfw_show_bytes(ctx, line.data(), static_cast<int>(line.size()));
            pdfw_restore(ctx);
        } else {
            pdfw_set_font(ctx, font, size);
            pdfw_set_text_pos(ctx, item.leftMargin, pageHeight - y - size);
            pdfw_show_bytes(ctx, line.data(), static_cast<int>(line.size()));
        }
        if (item.outline) pdfw_set_text_rendering(ctx, 0);
        y += size;
    }
    return ctx->outputFailed ? 0 : 1;
}
