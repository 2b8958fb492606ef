// The facade's overlay drawing: every item of a page description drawn onto
// the page that a writer has open, each into content pieces of its own that
// go behind or in front of the page's own content.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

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
// Below this many points a turned corner counts as where it was meant to be.
constexpr double kTurnNoise = 1e-3;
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

// How far the ink of a line reaches above and below its baseline: the
// font's ascent, and the lowest of its descent and its glyph box.
struct LineInk {
    double above = 0;
    double below = 0;
};

LineInk line_ink(PdfWriter* ctx, int font, double size) {
    const FontEntry* entry = pdfw_font_entry(ctx, font);
    if (!entry) return {};
    return {size * std::max(entry->ascent, 0) / 1000,
            size * -std::min({static_cast<double>(entry->descent), entry->bbox[1], 0.0}) / 1000};
}

// What placeOverlayText needs of the layout.
struct TextPlacement {
    OverlayPageGeometry page;
    int angle;          // item rotation plus page rotation
    AnchorPosition at;  // of the (turned) box
    int ox, oy;         // the offsets in page space
    int w, h;           // the (turned) box
    int w0, h0;         // the box before turning
    double drop;        // from the box's top to the first baseline
};

// The box of a layout placed on the page. A box taken from the text is the
// lines' width by (size + 2) a line, its first baseline size - 2 below its
// top; where the font's ink reaches above or below that, the box grows to
// hold it, so that an anchored text keeps its ink on the page.
TextPlacement place_text(const TextOverlay& item, const OverlayPageGeometry& page, int angle,
                         const OverlayTextLayout& layout, const LineInk& ink, int x, int y) {
    TextPlacement p{};
    p.page = page;
    p.angle = angle;
    const int64_t size = item.size;
    const int64_t lines = static_cast<int64_t>(layout.lines.size());
    if (item.boxWidth < 1) {
        // Wide enough for the whole of each line, not only its truncated width.
        double widest = 0;
        for (double width : layout.fullWidths) widest = std::max(widest, width);
        p.w0 = held(static_cast<int64_t>(std::ceil(widest)));
    } else {
        p.w0 = held(item.boxWidth);
    }
    int64_t above = 0;
    if (item.boxHeight < 1) {
        int64_t below = 0;
        if (lines > 0) {
            above = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(ink.above - (size - 2))));
            below =
                std::max<int64_t>(0, static_cast<int64_t>(std::ceil(ink.below - 2 * lines - 2)));
        }
        p.h0 = held((size + 2) * lines + above + below);
    } else {
        p.h0 = held(item.boxHeight);
    }
    p.drop = static_cast<double>(size - 2 + above);
    p.w = p.w0;
    p.h = p.h0;
    if (p.angle != 0) {
        // Whole points that hold the turned box; the turn's single precision
        // leaves noise in the last digits.
        BoxSize turned = pdfw_rotated_box_size(p.w0, p.h0, p.angle);
        p.w = static_cast<int>(std::ceil(turned.width - kTurnNoise));
        p.h = static_cast<int>(std::ceil(turned.height - kTurnNoise));
    }
    p.at = pdfw_anchor_position(p.page, p.w, p.h, kOverlayMargin, kOverlayMargin, x, y);
    pdfw_rotate_offset(p.page.rotation, held(item.offsetX), held(item.offsetY), &p.ox, &p.oy);
    return p;
}

// Where the lines are drawn: the origin and turn of their space on the page,
// and the start of the first baseline in it. A turned box is centred on the
// turned box's centre; an upright one starts at its top-left corner.
struct TextFrame {
    double x, y;
    int angle;
    double u, v;
};

TextFrame text_frame(const TextPlacement& p) {
    const double x0 = p.page.x0;
    const double top = static_cast<double>(p.page.y0) + p.page.height;
    if (p.angle != 0)
        return {x0 + p.ox + p.at.cx, top + p.oy - p.at.cy, p.angle,
                static_cast<double>(-(p.w0 / 2)), static_cast<double>(p.h0 / 2) - p.drop};
    return {0, 0, 0, x0 + p.at.x + p.ox, top - p.at.y - p.drop + p.oy};
}

// Whether the ink of every line lies on the page: each line as wide as its
// advances (the box's width when padding may move it), from the font's ink
// below its baseline to the ink above, turned with the text.
bool lines_on_page(const TextPlacement& p, const OverlayTextLayout& layout, double size,
                   const LineInk& ink, bool padded) {
    const TextFrame f = text_frame(p);
    const double a = f.angle * std::numbers::pi / 180;
    const double c = f.angle == 0 ? 1 : std::cos(a);
    const double s = f.angle == 0 ? 0 : std::sin(a);
    const double left = p.page.x0;
    const double bottom = p.page.y0;
    const double right = left + p.page.width;
    const double top = bottom + p.page.height;
    for (size_t k = 0; k < layout.fullWidths.size(); ++k) {
        if (layout.lines[k].empty()) continue;
        const double width = padded ? p.w0 : layout.fullWidths[k];
        const double baseline = f.v - static_cast<double>(k) * size;
        for (double u : {f.u, f.u + width}) {
            for (double v : {baseline - ink.below, baseline + ink.above}) {
                const double x = f.x + u * c - v * s;
                const double y = f.y + u * s + v * c;
                if (x < left - kTurnNoise || x > right + kTurnNoise || y < bottom - kTurnNoise ||
                    y > top + kTurnNoise)
                    return false;
            }
        }
    }
    return true;
}

// Moves the text origin to the first baseline and adds the item's link. The
// first baseline lies as deep below the box's top whatever the angle, so that
// an anchored text keeps its place as displayed on a turned page.
void placeOverlayText(PdfWriter* ctx, const TextOverlay& item, const TextPlacement& p, int font) {
    const double size = item.size;
    const TextFrame f = text_frame(p);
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
        const LineInk ink = line_ink(ctx, font, size);
        const bool centred = item.alignment == kOverlayCentred;
        const bool right = item.alignment == kOverlayRightAligned;
        auto onPage = [&](const OverlayTextLayout& layout) {
            return lines_on_page(place_text(item, page, angle, layout, ink, x, y), layout, size,
                                 ink, centred || right);
        };
        // No line longer than the page's longest chord at the angle can lie
        // on it.
        const int room = pdfw_line_room(page, angle);
        FittedOverlayText fitted;
        if (item.boxWidth < 1 && item.boxHeight < 1) {
            // Nor a block taller than the chord across the lines.
            const double across = pdfw_line_room(page, angle + 90) + 1.0;
            const double maxLines = std::clamp((across - ink.above - ink.below) / size + 1, 0.0,
                                               static_cast<double>(kMaxOverlayLines));
            fitted = fitOverlayLines(ctx, font, size, item.wrap != 0, codes, room,
                                     static_cast<int>(maxLines), onPage);
        } else {
            fitted.layout = wrapOverlayLines(ctx, font, size, item.boxWidth, item.boxHeight,
                                             item.wrap != 0, codes, room);
            fitted.fits = onPage(fitted.layout);
        }
        OverlayTextLayout& layout = fitted.layout;
        if (layout.wordBroken) {
            ++brokenTextItems_;
            report_error(ErrorCategory::Config, -1,
                         "overlay text: a word wider than the page broken into lines");
        }
        if (!fitted.fits) {
            ++outsideTextItems_;
            report_error(ErrorCategory::Config, -1,
                         "overlay text: too large for the page, part of it lies outside");
        }
        const TextPlacement p = place_text(item, page, angle, layout, ink, x, y);
        padOverlayLines(ctx, font, size, p.w0, centred, right, layout);

        ItemPieces pieces(ctx);
        pdfw_save(ctx);
        pdfw_set_color(ctx, kTargetBoth, kSpaceRgb, (item.color & 0xFF) * kColorScale,
                       ((item.color >> 8) & 0xFF) * kColorScale,
                       ((item.color >> 16) & 0xFF) * kColorScale, 0);
        if (item.outline) pdfw_set_value(ctx, pdfw_text_rendering_name(), 1);
        placeOverlayText(ctx, item, p, font);
        for (const std::string& line : layout.lines) {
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
