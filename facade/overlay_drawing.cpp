// The facade's overlay drawing: every item of a page description drawn onto
// the page that a writer has open, each into content pieces of its own that
// go behind or in front of the page's own content.
#include <algorithm>
#include <cmath>
#include <cstdint>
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
};

// Moves the text origin to the first baseline and adds the item's link. The
// first baseline lies size - 2 below the box's top whatever the angle, so
// that an anchored text keeps its place as displayed on a turned page.
void placeOverlayText(PdfWriter* ctx, const TextOverlay& item, const TextPlacement& p, int font) {
    const double size = item.size;
    const int x0 = p.page.x0;
    const int y0 = p.page.y0;
    const int H = p.page.height;
    if (p.angle != 0) {
        const double cx = static_cast<double>(x0) + p.ox + p.at.cx;
        const double cy = static_cast<double>(y0) + H + p.oy - p.at.cy;
        pdfw_translate(ctx, cx, cy);
        pdfw_rotate(ctx, p.angle);
        pdfw_set_font(ctx, font, size);
        pdfw_set_text_pos(ctx, -(p.w0 / 2), p.h0 / 2 - size + 2);
        pdfw_add_overlay_link(ctx, item.linkKind, item.linkText, item.linkPage, cx - p.w / 2,
                              cy - p.h / 2, cx + p.w / 2, cy + p.h / 2);
        return;
    }
    const double tx = static_cast<double>(x0) + p.at.x + p.ox;
    const double ty = static_cast<double>(y0) + H - p.at.y - size + 2 + p.oy;
    pdfw_set_font(ctx, font, size);
    pdfw_set_text_pos(ctx, tx, ty);
    pdfw_add_overlay_link(ctx, item.linkKind, item.linkText, item.linkPage, tx, ty + size - p.h,
                          tx + p.w, ty + size);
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
        TextPlacement p{};
        p.page = open_page_geometry(ctx);
        p.angle = item.rotation % 360 + p.page.rotation;
        OverlayTextLayout layout =
            wrapOverlayLines(ctx, font, size, item.boxWidth, item.boxHeight, item.wrap != 0, codes,
                             pdfw_line_room(p.page, p.angle));
        if (layout.wordBroken) {
            ++brokenTextItems_;
            report_error(ErrorCategory::Config, -1,
                         "overlay text: a word wider than the page broken into lines");
        }
        const int lineCount = static_cast<int>(layout.lines.size());
        p.w0 = item.boxWidth < 1 ? layout.widest : item.boxWidth;
        p.w0 = held(p.w0);
        p.h0 = held(item.boxHeight < 1 ? (int64_t{item.size} + 2) * lineCount : item.boxHeight);
        padOverlayLines(ctx, font, size, p.w0, item.alignment == kOverlayCentred,
                        item.alignment == kOverlayRightAligned, layout);
        p.w = p.w0;
        p.h = p.h0;
        if (p.angle != 0) {
            BoxSize turned = pdfw_rotated_box_size(p.w0, p.h0, p.angle);
            p.w = static_cast<int>(turned.width);
            p.h = static_cast<int>(turned.height);
        }
        p.at = pdfw_anchor_position(p.page, p.w, p.h, kOverlayMargin, kOverlayMargin, x, y);
        pdfw_rotate_offset(p.page.rotation, held(item.offsetX), held(item.offsetY), &p.ox, &p.oy);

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
