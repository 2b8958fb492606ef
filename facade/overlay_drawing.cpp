// The facade's overlay drawing: every item of a page description drawn onto
// the page that a writer has open, each into content pieces of its own that
// go behind or in front of the page's own content.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>

#include "drawing/drawing.h"
#include "drawing/font_codes.h"
#include "drawing/overlay_geometry.h"
#include "drawing/overlay_text.h"
#include "drawing/parameters.h"
#include "drawing/text_variables.h"
#include "facade/pdf_document.h"
#include "support/mem.h"
#include "support/report_error.h"
#include "writer/page_update.h"
#include "writer/page_writer.h"

namespace {

constexpr double kColorScale = 0.00392156862745098;  // 1/255
constexpr int kOverlayMargin = 1;
// Ink within this many points of an edge counts as on it: turning leaves
// noise in the last digits.
constexpr double kInkNoise = 1e-3;
// Positions, offsets and box sizes are held within this many points, far
// beyond any page, so that sums of them stay integers.
constexpr int kCoordinateLimit = 1000000;

int held(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, -kCoordinateLimit, kCoordinateLimit));
}

int quarter_turn(int degrees) {
    return ((degrees % 360) + 360) % 360;
}

int whole(double value) {
    return static_cast<int>(std::lround(value));
}

// The open page: a page being stamped by its crop box, a new page by its size.
OverlayPageGeometry open_page_geometry(PdfWriter* ctx) {
    StampGeometry g;
    if (pdfw_stamp_geometry(ctx, &g))
        return {whole(g.x), whole(g.y), whole(g.width), whole(g.height), quarter_turn(g.rotation)};
    return {0, 0, whole(ctx->pageWidth), whole(ctx->pageHeight),
            quarter_turn(ctx->newPageRotation)};
}

int find_overlay_font(PdfWriter* ctx, const std::string& name) {
    if (pdfw_standard_font_code(name.c_str()) != 0)
        return pdfw_find_font(ctx, name.c_str(), pdfw_default_encoding(ctx), 0);
    return pdfw_find_system_font(ctx, name.c_str(), 0);
}

// The content pieces one item draws into: the open one (or a new one) up to
// the one it ends; each is marked to go behind the page's own content when
// the item says so.
class ItemPieces {
public:
    explicit ItemPieces(PdfWriter* ctx) : ctx_(ctx) {
        pdfw_begin_content_stream(ctx_);
        first_ = ctx_->streamCount - 1;
    }
    void finish(bool background) {
        pdfw_end_content_stream(ctx_);
        if (!background) return;
        for (int i = first_; i < ctx_->streamCount; ++i) pdfw_mark_stream_background(ctx_, i);
    }

private:
    PdfWriter* ctx_;
    int first_;
};

// What placeOverlayText needs of the layout.
struct TextPlacement {
    OverlayPageGeometry page;
    int angle;          // item rotation plus page rotation
    AnchorPosition at;  // of the (turned) box
    int ox, oy;         // the offsets in page space
    int w, h;           // the (turned) box
    int w0, h0;         // the box before turning
    // In page space: how far an anchored box is moved in, beyond its
    // offsets, where its ink crosses an edge at its anchor.
    double inX, inY;
};

// The box of a layout placed on the page: taken from the text, it is the
// widest line's width by (size + 2) a line.
TextPlacement place_text(const TextOverlay& item, const OverlayPageGeometry& page, int angle,
                         const OverlayTextLayout& layout, int x, int y) {
    TextPlacement p{};
    p.page = page;
    p.angle = angle;
    const int64_t lines = static_cast<int64_t>(layout.lines.size());
    p.w0 = held(item.boxWidth < 1 ? layout.widest : item.boxWidth);
    p.h0 = held(item.boxHeight < 1 ? (int64_t{item.size} + 2) * lines : item.boxHeight);
    p.w = p.w0;
    p.h = p.h0;
    if (p.angle != 0) {
        BoxSize turned = pdfw_rotated_box_size(p.w0, p.h0, p.angle);
        p.w = static_cast<int>(turned.width);
        p.h = static_cast<int>(turned.height);
    }
    p.at = pdfw_anchor_position(p.page, p.w, p.h, kOverlayMargin, kOverlayMargin, x, y);
    pdfw_rotate_offset(p.page.rotation, held(item.offsetX), held(item.offsetY), &p.ox, &p.oy);
    return p;
}

// Where the lines are drawn: the origin and turn of their space on the page,
// and the start of the first baseline in it, size - 2 below the box's top. A
// turned box is centred on the turned box's centre; an upright one starts at
// its top-left corner.
struct TextFrame {
    double x, y;
    int angle;
    double u, v;
};

TextFrame text_frame(const TextPlacement& p, double size) {
    const double x0 = p.page.x0;
    const double top = static_cast<double>(p.page.y0) + p.page.height;
    if (p.angle != 0)
        return {x0 + p.ox + p.at.cx + p.inX, top + p.oy - p.at.cy + p.inY, p.angle,
                static_cast<double>(-(p.w0 / 2)), (p.h0 / 2) - size + 2};
    return {0, 0, 0, x0 + p.at.x + p.ox + p.inX, top - p.at.y - size + 2 + p.oy + p.inY};
}

// The ink of each line, as drawn.
using LinesInk = std::vector<std::vector<GlyphInk>>;

// The page-space extent of the lines' ink, each glyph's hull turned with the
// text.
struct InkExtent {
    double left = HUGE_VAL, bottom = HUGE_VAL, right = -HUGE_VAL, top = -HUGE_VAL;
    bool empty() const { return left > right; }
    InkExtent moved(double dx, double dy) const {
        return empty() ? *this : InkExtent{left + dx, bottom + dy, right + dx, top + dy};
    }
};

InkExtent ink_extent(const TextFrame& f, const LinesInk& ink, double size) {
    const double a = f.angle * std::numbers::pi / 180;
    const double c = f.angle == 0 ? 1 : std::cos(a);
    const double s = f.angle == 0 ? 0 : std::sin(a);
    InkExtent e;
    for (size_t k = 0; k < ink.size(); ++k) {
        const double baseline = f.v - static_cast<double>(k) * size;
        for (const GlyphInk& g : ink[k]) {
            for (const auto& [gu, gv] : g.points) {
                const double u = f.u + gu, v = baseline + gv;
                const double x = f.x + u * c - v * s;
                const double y = f.y + u * s + v * c;
                e.left = std::min(e.left, x), e.right = std::max(e.right, x);
                e.bottom = std::min(e.bottom, y), e.top = std::max(e.top, y);
            }
        }
    }
    return e;
}

// How far ink spanning [low, high] moves to lie within [from, to]: in whole
// points, as far as it crosses an edge; nothing where it crosses none, or
// where it is longer than the room.
double inward(double low, double high, double from, double to) {
    if (high - low > to - from) return 0;
    if (low < from - kInkNoise) return std::min(std::ceil(from - low - kInkNoise), to - high);
    if (high > to + kInkNoise) return std::max(-std::ceil(high - to - kInkNoise), from - low);
    return 0;
}

// How far ink spanning [low, high] where its anchor puts it moves in once
// offset: by what inward() gives there, less what the offset already moves it
// toward the inside. An offset toward the edge keeps the whole move and
// carries the ink out by itself.
double inward_offset(double low, double high, double from, double to, double offset) {
    const double anchored = inward(low, high, from, to);
    if (anchored > 0) return std::clamp(std::ceil(from - low - offset - kInkNoise), 0.0, anchored);
    if (anchored < 0) return std::clamp(-std::ceil(high + offset - to - kInkNoise), anchored, 0.0);
    return 0;
}

// Whether the ink lies on the page, at least inset points in from its edges.
bool ink_within(const InkExtent& e, const OverlayPageGeometry& page, double inset) {
    const double slack = inset - kInkNoise;
    return e.empty() || (e.left >= page.x0 + slack && e.right <= page.x0 + page.width - slack &&
                         e.bottom >= page.y0 + slack && e.top <= page.y0 + page.height - slack);
}

// A layout made ready to draw: its lines padded for the alignment, where they
// go, and whether their ink lies on the page as drawn; and, for choosing the
// lines, whether it lies on the page, and within its margin, where it goes
// without its offsets.
struct PlacedLines {
    OverlayTextLayout layout;
    TextPlacement placement;
    bool onPage;
    bool unshiftedOnPage;
    bool unshiftedInMargin;
};

// An anchored box stays where its anchor puts it unless ink would cross the
// page's edge there; then it moves in by that much, and the offsets, which
// are the user's, count toward that move. A box at given coordinates stays
// there.
PlacedLines place_lines(PdfWriter* ctx, int font, const TextOverlay& item,
                        const OverlayPageGeometry& page, int angle, OverlayTextLayout layout, int x,
                        int y) {
    const double size = item.size;
    TextPlacement p = place_text(item, page, angle, layout, x, y);
    padOverlayLines(ctx, font, size, p.w0, item.alignment == kOverlayCentred,
                    item.alignment == kOverlayRightAligned, layout);
    LinesInk ink;
    for (const std::string& line : layout.lines)
        ink.push_back(overlayLineInk(ctx, font, size, line));
    TextPlacement unshifted = p;
    unshifted.ox = unshifted.oy = 0;
    const InkExtent e = ink_extent(text_frame(unshifted, size), ink, size);
    double anchoredX = 0, anchoredY = 0;
    if (!e.empty() && x == y && x <= static_cast<int>(OverlayAnchor::TopLeft) &&
        x >= static_cast<int>(OverlayAnchor::Centre)) {
        const double left = page.x0, right = left + page.width;
        const double bottom = page.y0, top = bottom + page.height;
        anchoredX = inward(e.left, e.right, left, right);
        anchoredY = inward(e.bottom, e.top, bottom, top);
        p.inX = inward_offset(e.left, e.right, left, right, p.ox);
        p.inY = inward_offset(e.bottom, e.top, bottom, top, p.oy);
    }
    const InkExtent atAnchor = e.moved(anchoredX, anchoredY);
    const InkExtent drawn = e.moved(p.ox + p.inX, p.oy + p.inY);
    return {std::move(layout), p, ink_within(drawn, page, 0), ink_within(atAnchor, page, 0),
            ink_within(atAnchor, page, kOverlayMargin)};
}

// Moves the text origin to the first baseline and adds the item's link. The
// first baseline lies as deep below the box's top whatever the angle, so that
// an anchored text keeps its place as displayed on a turned page.
void placeOverlayText(PdfWriter* ctx, const TextOverlay& item, const TextPlacement& p, int font) {
    const double size = item.size;
    const TextFrame f = text_frame(p, size);
    if (p.angle != 0) {
        pdfw_translate(ctx, f.x, f.y);
        pdfw_rotate(ctx, p.angle);
        pdfw_set_font(ctx, font, size);
        pdfw_set_text_pos(ctx, f.u, f.v);
        pdfw_add_overlay_link(ctx, item.linkKind, item.linkText, item.linkPage, f.x - p.w / 2,
                              f.y - p.h / 2, f.x + p.w / 2, f.y + p.h / 2);
        return;
    }
    pdfw_set_font(ctx, font, size);
    pdfw_set_text_pos(ctx, f.u, f.v);
    pdfw_add_overlay_link(ctx, item.linkKind, item.linkText, item.linkPage, f.u, f.v + size - p.h,
                          f.u + p.w, f.v + size);
}

}  // namespace

bool overlay_kind_drawable(OverlayKind kind) {
    switch (kind) {
        case OverlayKind::Text:
        case OverlayKind::Image:
        case OverlayKind::Line:
        case OverlayKind::TextFlow:
            return true;
    }
    return false;
}

bool standard_font_draws(const std::string& text) {
    return default_encoding_missing_characters(text.c_str()) == 0;
}

int PdfDocument::drawOverlays(const PageSpec* spec) {
    if (!spec) return 0;
    return drawOverlaysOn(rewrite_ ? rewrite_->writer_ : writer_, *spec);
}

int PdfDocument::drawTextOverlay(const TextOverlay& item) {
    return drawTextOverlayOn(rewrite_ ? rewrite_->writer_ : writer_, item);
}

int PdfDocument::drawOverlaysOn(PdfWriter* ctx, const PageSpec& spec) {
    int result = 1;
    for (const OverlayItem& item : spec.overlays()) {
        int drawn = 0;
        switch (item.kind) {
            case OverlayKind::Text:
                drawn = drawTextOverlayOn(ctx, item.text);
                break;
            case OverlayKind::Image:
            case OverlayKind::Line:
                drawn = drawShapeOverlayOn(ctx, item);
                break;
            case OverlayKind::TextFlow:
                drawn = pdfw_draw_text_flow(ctx, item.flow, spec.width(), spec.height(),
                                            spec.rotation_);
                break;
        }
        if (drawn != 1) result = -1;
    }
    return result;
}

int PdfDocument::drawShapeOverlayOn(PdfWriter* ctx, const OverlayItem& item) {
    if (!pdfw_valid(ctx) || ctx->state != WriterState::PageOpen) return 0;
    try {
        const OverlayPageGeometry page = open_page_geometry(ctx);
        ItemPieces pieces(ctx);
        int drawn = item.kind == OverlayKind::Image ? pdfw_draw_image_overlay(ctx, item.image, page)
                                                    : pdfw_draw_line_overlay(ctx, item.line, page);
        pieces.finish(
            (item.kind == OverlayKind::Image ? item.image.background : item.line.background) != 0);
        return drawn;
    } catch (const MemoryError&) {
        return 0;
    }
}

int PdfDocument::drawTextOverlayOn(PdfWriter* ctx, const TextOverlay& item) {
    if (!pdfw_valid(ctx) || ctx->state != WriterState::PageOpen) return 0;
    // The line limit and the baseline are measured in sizes.
    if (item.size <= 0) return 0;
    try {
        const int font = find_overlay_font(ctx, item.fontName);
        if (font < 0) return 0;
        const double size = item.size;
        int unencodable = 0;
        const std::string codes = pdfw_utf8_to_font_codes(
            ctx, font, pdfw_expand_text_vars(ctx, item.text).c_str(), &unencodable);
        if (unencodable > 0)
            report_error(ErrorCategory::Config, -1,
                         "overlay text: %d characters that font %s cannot encode drawn as '?'",
                         unencodable, item.fontName.c_str());
        const int x = item.x == 0 ? 1 : held(item.x);
        const int y = item.y == 0 ? 1 : held(item.y);
        const OverlayPageGeometry page = open_page_geometry(ctx);
        const int angle = item.rotation % 360 + page.rotation;
        // The lines are chosen where the text goes without its offsets, so
        // that an offset moves it and never breaks it. The lines as the
        // page's width breaks them need only lie on the page; a narrower
        // breaking chosen for them keeps their ink within the margin, as
        // viewers draw the standard fonts with outlines of their own that
        // stray from the metrics by a little.
        bool first = true;
        auto fits = [&](const OverlayTextLayout& layout) {
            const PlacedLines placed = place_lines(ctx, font, item, page, angle, layout, x, y);
            return std::exchange(first, false) ? placed.unshiftedOnPage : placed.unshiftedInMargin;
        };
        // No line longer than the page's longest chord at the angle can lie
        // on it.
        const int room = pdfw_line_room(page, angle);
        FittedOverlayText fitted;
        if (item.boxWidth < 1 && item.boxHeight < 1) {
            // Nor a block whose baselines lie farther apart than the chord
            // across the lines.
            const double across = pdfw_line_room(page, angle + 90) + 1.0;
            const double maxLines =
                std::clamp(across / size + 1, 0.0, static_cast<double>(kMaxOverlayLines));
            fitted = fitOverlayLines(ctx, font, size, item.wrap != 0, codes, room,
                                     static_cast<int>(maxLines), fits);
        } else {
            fitted.layout = wrapOverlayLines(ctx, font, size, item.boxWidth, item.boxHeight,
                                             item.wrap != 0, codes, room);
        }
        if (fitted.layout.wordBroken) {
            ++brokenTextItems_;
            report_error(ErrorCategory::Config, -1,
                         "overlay text: a word wider than the page broken into lines");
        }
        const PlacedLines placed =
            place_lines(ctx, font, item, page, angle, std::move(fitted.layout), x, y);
        if (!placed.onPage) {
            ++outsideTextItems_;
            report_error(ErrorCategory::Config, -1,
                         "overlay text: part of it lies outside the page");
        }

        ItemPieces pieces(ctx);
        pdfw_save(ctx);
        pdfw_set_color(ctx, kTargetBoth, kSpaceRgb, (item.color & 0xFF) * kColorScale,
                       ((item.color >> 8) & 0xFF) * kColorScale,
                       ((item.color >> 16) & 0xFF) * kColorScale, 0);
        if (item.outline) pdfw_set_value(ctx, pdfw_text_rendering_name(), 1);
        placeOverlayText(ctx, item, placed.placement, font);
        for (const std::string& line : placed.layout.lines) {
            pdfw_show_bytes(ctx, line.c_str(), static_cast<int>(line.size()));
            pdfw_continue_text(ctx, "");
        }
        if (item.outline) pdfw_set_value(ctx, pdfw_text_rendering_name(), 0);
        pdfw_restore(ctx);
        pieces.finish(item.background != 0);
    } catch (const MemoryError&) {
        return 0;
    }
    return ctx->outputFailed ? 0 : 1;
}
