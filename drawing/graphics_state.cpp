/*
 * Writes graphics-state, transformation and path operators into the open content stream and
 * records each value in the current save level's state, so a setter can skip a value already in
 * force. Saving copies level n into n+1 before raising the level; restoring only lowers it,
 * because the outer level's records were never touched. Path construction pushes the writer state
 * onto a small stack on its first call, and painting pops it. Save, restore, concat and path start
 * end any open text object first, since these operators cannot appear inside one.
 */
#include "drawing/graphics_state.h"

#include <cmath>
#include <cstring>

#include "drawing/drawing_tables.h"
#include "writer/output_stream.h"

namespace {

// Multiplying degrees by this gives radians, so 90 becomes about 1.5708.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Compares the stored bytes rather than the values, so only an exact 1.0 matches 1.0.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void pdfw_save(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_save");
    if (!drawing_content_open(ctx, "pdfw_save")) return;
    DrawingState& d = ctx->draw;
    // Levels are indexed from 0 to kSaveLevels-1 and the copy below writes to level+1, so the last
    // level cannot be saved from.
    if (d.level >= kSaveLevels - 1) {
        pdfw_report(ctx, kReportError, "pdfw_save: all %d state levels are in use", kSaveLevels);
        return;
    }
    pdfw_end_text(ctx);
    pdfw_puts(ctx, "q ");
    // The new level starts as a copy of the current one, so setters working on it leave the outer
    // values intact for pdfw_restore.
    d.graphics[d.level + 1] = d.graphics[d.level];
    d.text[d.level + 1] = d.text[d.level];
    d.color[d.level + 1] = d.color[d.level];
    ++d.level;
}

int pdfw_restore(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return 0;
    pdfw_check_state(ctx, kInPage, "pdfw_restore");
    // With no content stream open, nothing is written and the current level is returned unchanged.
    if (!drawing_content_open(ctx, "pdfw_restore")) return ctx->draw.level;
    if (ctx->draw.level == 0) {
        pdfw_report(ctx, kReportError, "pdfw_restore: no saved state to restore");
        return 0;
    }
    pdfw_end_text(ctx);
    pdfw_puts(ctx, "Q ");
    // No state is copied back, because the outer level still holds the values from before the
    // matching save.
    return --ctx->draw.level;
}

bool matrix_is_identity(const double m[6]) {
    // The shear and translation terms use ==, so -0.0 also counts as zero there.
    return same_bits(m[0], 1.0) && same_bits(m[3], 1.0) && m[1] == 0 && m[2] == 0 && m[4] == 0 &&
           m[5] == 0;
}

void matrix_multiply(const double m[6], double ctm[6]) {
    // The product goes into a temporary because ctm is both input and output; writing in place
    // would feed the new ctm[0] into later terms. Applying a translate of 10 20 to the identity
    // gives e=10, f=20.
    double r[6] = {
        m[0] * ctm[0] + m[1] * ctm[2],          m[0] * ctm[1] + m[1] * ctm[3],
        m[2] * ctm[0] + m[3] * ctm[2],          m[2] * ctm[1] + m[3] * ctm[3],
        m[4] * ctm[0] + m[5] * ctm[2] + ctm[4], m[4] * ctm[1] + m[5] * ctm[3] + ctm[5],
    };
    std::memcpy(ctm, r, sizeof r);
}

void pdfw_concat(PdfWriter* ctx, const double m[6]) {
    // The identity returns before anything is written, so it neither emits "cm" nor ends a text
    // object.
    if (matrix_is_identity(m)) return;
    if (!drawing_content_open(ctx, "pdfw_concat")) return;
    pdfw_end_text(ctx);
    pdfw_printf(ctx, "%f %f %f %f %f %f cm ", m[0], m[1], m[2], m[3], m[4], m[5]);
    matrix_multiply(m, gstate(ctx).ctm);
}

void pdfw_translate(PdfWriter* ctx, double tx, double ty) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_translate");
    if (tx == 0 && ty == 0) return;
    const double m[6] = {1, 0, 0, 1, tx, ty};
    pdfw_concat(ctx, m);
}

void pdfw_scale(PdfWriter* ctx, double sx, double sy) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_scale");
    if (sx == 0 || sy == 0) pdfw_report(ctx, kReportWarning, "pdfw_scale: a factor is 0");
    // A zero factor has already been warned about; only the exact 1 1 pair is skipped as the
    // identity.
    if (sx == 1 && sy == 1) return;
    const double m[6] = {sx, 0, 0, sy, 0, 0};
    pdfw_concat(ctx, m);
}

void pdfw_rotate(PdfWriter* ctx, double degrees) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_rotate");
    if (degrees == 0) return;
    double r = degrees * kRadiansPerDegree;
    // For 90 degrees the cosine is about 6e-17, not 0, so the matrix is written as roughly [0 1 -1
    // 0 0 0].
    const double m[6] = {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
    pdfw_concat(ctx, m);
}

void pdfw_set_dash(PdfWriter* ctx, double on, double off) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_set_dash");
    if (on < 0 || off < 0) return;
    GraphicsStateLevel& g = gstate(ctx);
    // Resetting to solid writes only when the recorded dash is 1, so repeated 0 0 calls write
    // nothing.
    if (on == 0 && off == 0) {
        if (g.dash != 1 || !drawing_content_open(ctx, "pdfw_set_dash")) return;
        pdfw_puts(ctx, "[] 0 d ");
        g.dash = 0;
        return;
    }
    if (!drawing_content_open(ctx, "pdfw_set_dash")) return;
    pdfw_printf(ctx, "[%f %f] 0 d ", on, off);
    g.dash = 1;
}

void pdfw_set_flat(PdfWriter* ctx, double flatness) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_set_flat");
    GraphicsStateLevel& g = gstate(ctx);
    if (flatness < 0 || flatness > 100 || flatness == g.flatness) return;
    if (!drawing_content_open(ctx, "pdfw_set_flat")) return;
    pdfw_printf(ctx, "%f i ", flatness);
    g.flatness = flatness;
}

void pdfw_set_line_join(PdfWriter* ctx, int join) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_set_line_join");
    GraphicsStateLevel& g = gstate(ctx);
    if (join < 0 || join > 2 || join == g.lineJoin) return;
    if (!drawing_content_open(ctx, "pdfw_set_line_join")) return;
    pdfw_printf(ctx, "%d j ", join);
    g.lineJoin = join;
}

void pdfw_set_line_cap(PdfWriter* ctx, int cap) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_set_line_cap");
    GraphicsStateLevel& g = gstate(ctx);
    if (cap < 0 || cap > 2 || cap == g.lineCap) return;
    if (!drawing_content_open(ctx, "pdfw_set_line_cap")) return;
    pdfw_printf(ctx, "%d J ", cap);
    g.lineCap = cap;
}

void pdfw_set_miter_limit(PdfWriter* ctx, double limit) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_set_miter_limit");
    GraphicsStateLevel& g = gstate(ctx);
    // Written as !(limit >= 1), so a NaN is rejected along with values below 1; the width test
    // works the same way.
    if (!(limit >= 1) || limit == g.miterLimit) return;
    if (!drawing_content_open(ctx, "pdfw_set_miter_limit")) return;
    pdfw_printf(ctx, "%f M ", limit);
    g.miterLimit = limit;
}

void pdfw_set_line_width(PdfWriter* ctx, double width) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_set_line_width");
    GraphicsStateLevel& g = gstate(ctx);
    if (!(width > 0) || width == g.lineWidth) return;
    if (!drawing_content_open(ctx, "pdfw_set_line_width")) return;
    pdfw_printf(ctx, "%f w ", width);
    g.lineWidth = width;
}

void pdfw_begin_path(PdfWriter* ctx) {
    // An open path is not pushed again, so every construction call after the first shares one
    // stack entry.
    if (ctx->state == WriterState::PathOpen) return;
    // The depth is the element count of the pathSavedState array.
    constexpr int kDepth = static_cast<int>(sizeof ctx->pathSavedState / sizeof(WriterState));
    if (ctx->pathSavedCount >= kDepth) {
        pdfw_report(ctx, kReportError, "the writer's state stack is full");
        return;
    }
    pdfw_end_text(ctx);
    ctx->draw.content = ContentState::Path;
    // The state before the path, normally the page state, is pushed so that pdfw_end_path can
    // return to it.
    ctx->pathSavedState[ctx->pathSavedCount++] = ctx->state;
    ctx->state = WriterState::PathOpen;
}

void pdfw_end_path(PdfWriter* ctx) {
    // Content goes back to the page even when the stack is empty and the error is reported.
    ctx->draw.content = ContentState::Page;
    if (ctx->pathSavedCount == 0) {
        pdfw_report(ctx, kReportError, "the writer's state stack is empty");
    } else {
        ctx->state = ctx->pathSavedState[--ctx->pathSavedCount];
    }
    GraphicsStateLevel& g = gstate(ctx);
    // After painting, the current point is reset to 0 0.
    g.x = g.y = 0;
}

void pdfw_moveto(PdfWriter* ctx, double x, double y) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPageOrPath, "pdfw_moveto");
    if (!drawing_content_open(ctx, "pdfw_moveto")) return;
    // pdfw_moveto and pdfw_rect may start a path from the page state, while pdfw_lineto requires
    // one to be open already.
    pdfw_begin_path(ctx);
    GraphicsStateLevel& g = gstate(ctx);
    // startX and startY record where the subpath began.
    g.x = g.startX = x;
    g.y = g.startY = y;
    pdfw_printf(ctx, "%f %f m ", x, y);
}

void pdfw_lineto(PdfWriter* ctx, double x, double y) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPath, "pdfw_lineto");
    if (!drawing_content_open(ctx, "pdfw_lineto")) return;
    pdfw_printf(ctx, "%f %f l ", x, y);
    GraphicsStateLevel& g = gstate(ctx);
    g.x = x;
    g.y = y;
}

void pdfw_rect(PdfWriter* ctx, double x, double y, double width, double height) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPageOrPath, "pdfw_rect");
    if (!drawing_content_open(ctx, "pdfw_rect")) return;
    pdfw_begin_path(ctx);
    GraphicsStateLevel& g = gstate(ctx);
    g.x = g.startX = x;
    g.y = g.startY = y;
    pdfw_printf(ctx, "%f %f %f %f re ", x, y, width, height);
}

void pdfw_stroke(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPath, "pdfw_stroke");
    // This test keeps "S" from being written when no path is open, whatever pdfw_check_state
    // reported.
    if (ctx->state != WriterState::PathOpen) return;
    if (!drawing_content_open(ctx, "pdfw_stroke")) return;
    pdfw_puts(ctx, "S ");
    pdfw_end_path(ctx);
}

void pdfw_fill(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    // Only the state test guards "f" here; there is no pdfw_check_state call.
    if (ctx->state != WriterState::PathOpen) return;
    if (!drawing_content_open(ctx, "pdfw_fill")) return;
    pdfw_puts(ctx, "f ");
    pdfw_end_path(ctx);
}
