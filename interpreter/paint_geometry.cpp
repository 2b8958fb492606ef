/*
 * Pure functions over six-entry matrices (a, b, c, d, e, f) that pattern and text painting share,
 * with no state kept between calls. tile_grid works in pattern space: it carries the device clip
 * back through the inverse of pattern-then-base, turns that box into half-open ranges of tile
 * indices and returns the pattern-to-user matrix, which tile_matrix shifts by each tile's offset.
 * The text helpers turn the text-state spacing into advances and shifts in text space, and
 * text_distance maps them through the text matrix without its translation.
 */
#include "interpreter/paint_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "support/saturate.h"

// A point (x, y, 1) is multiplied as a row vector, by a first and then by b. Example: a translates
// by (2, 0) and b scales by 3, so e = 2*3 + 0 + 0 = 6 and the origin lands at (6, 0).
Matrix concat_matrix(const Matrix& a, const Matrix& b) {
    return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
            a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
            a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

namespace {

// One NaN or infinity in any of the six entries fails the matrix, so no later inverse or product
// starts from it.
bool finite_matrix(const Matrix& m) {
    return std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// Negative steps are replaced by their absolute values, so a step of -5 walks the same lattice as
// 5.
TileGrid tile_grid(const Matrix& pattern, const Matrix& base, const Matrix& ctm,
                   const std::array<double, 4>& bbox, double xStep, double yStep,
                   const ClipBox& deviceClip, int64_t cap) {
    TileGrid grid;
    grid.xStep = std::fabs(xStep);
    grid.yStep = std::fabs(yStep);
    // A zero step would make every tile the same tile, infinitely often.
    if (!(grid.xStep > 0) || !(grid.yStep > 0) || !std::isfinite(grid.xStep) ||
        !std::isfinite(grid.yStep)) {
        grid.status = TileGrid::kDegenerate;
        return grid;
    }
    Matrix m1 = concat_matrix(pattern, base);
    Matrix ictm, imb;
    // imb carries the device clip back into pattern space; ictm takes base space to the current
    // user space for grid.m.
    if (!finite_matrix(m1) || !invert_matrix(ctm, &ictm) || !invert_matrix(m1, &imb)) {
        grid.status = TileGrid::kDegenerate;
        return grid;
    }
    grid.m = concat_matrix(m1, ictm);
    if (!finite_matrix(grid.m)) {
        grid.status = TileGrid::kDegenerate;
        return grid;
    }
    // An empty clip leaves status kNone with the matrix already set and every index at 0.
    if (deviceClip.isEmpty()) return grid;
    ClipBox p = transform_box(imb, deviceClip);
    // Tile xi covers [bbox[0] + xi*step, bbox[2] + xi*step], so it meets the clip when xi >= (xMin
    // - bbox[2]) / step and xi <= (xMax - bbox[0]) / step; the +1 makes the end exclusive.
    // Example: clip x 0..10, bbox 0..4, step 5 gives x0 = ceil(-0.8) = 0 and x1 = 2 + 1 = 3, so
    // tiles 0, 1 and 2.
    double x0 = std::ceil((p.xMin - bbox[2]) / grid.xStep);
    double x1 = std::floor((p.xMax - bbox[0]) / grid.xStep) + 1;
    double y0 = std::ceil((p.yMin - bbox[3]) / grid.yStep);
    double y1 = std::floor((p.yMax - bbox[1]) / grid.yStep) + 1;
    // An infinite clip bound minus an infinite bound, or similar, gives NaN, and no range can be
    // formed from it.
    if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1)) {
        grid.status = TileGrid::kDegenerate;
        return grid;
    }
    // The ints are clamped; the emptiness test and the count below use the unclamped doubles, so a
    // range wider than int is still counted in full against the cap.
    grid.xi0 = saturate_to_int(x0);
    grid.xi1 = saturate_to_int(x1);
    grid.yi0 = saturate_to_int(y0);
    grid.yi1 = saturate_to_int(y1);
    if (x1 <= x0 || y1 <= y0) return grid;
    grid.count = (x1 - x0) * (y1 - y0);
    grid.status = grid.count > static_cast<double>(cap) ? TileGrid::kTooMany : TileGrid::kTiles;
    return grid;
}

// The tile's translation (xi*xStep, yi*yStep) in pattern space goes through m's linear part and is
// added to m's e and f. Example: m the identity, xStep 5, xi 2 gives e = 10.
Matrix tile_matrix(const TileGrid& grid, int xi, int yi) {
    const Matrix& m = grid.m;
    double x = xi * grid.xStep, y = yi * grid.yStep;
    return {m[0], m[1], m[2], m[3], x * m[0] + y * m[2] + m[4], x * m[1] + y * m[3] + m[5]};
}

ClipBox rectangle_path_box(const Matrix& ctm, const std::array<double, 4>& box) {
    // The corners in the path's order, first point first; the closing point
    // repeats the first and moves no bound.
    const double xs[4] = {box[0], box[2], box[2], box[0]};
    const double ys[4] = {box[1], box[1], box[3], box[3]};
    const Matrix m = ctm;
    double xMin = xs[0] * m[0] + ys[0] * m[2] + m[4];
    double yMin = xs[0] * m[1] + ys[0] * m[3] + m[5];
    double xMax = xMin, yMax = yMin;
    // std::min and std::max keep the running bound when the new coordinate is NaN, because the
    // comparison is false, so a NaN in the first corner stays and NaNs in later corners are
    // dropped.
    for (int i = 1; i < 4; ++i) {
        const double x = xs[i] * m[0] + ys[i] * m[2] + m[4];
        const double y = xs[i] * m[1] + ys[i] * m[3] + m[5];
        xMin = std::min(xMin, x);
        yMin = std::min(yMin, y);
        xMax = std::max(xMax, x);
        yMax = std::max(yMax, y);
    }
    return {xMin, yMin, xMax, yMax};
}

TextSpacing text_spacing(const GraphicsState& state, int wMode) {
    return {wMode, state.fontSize, state.charSpacing, state.wordSpacing, state.horizScaling};
}

// Example of a horizontal word space: dx 0.5, fontSize 10, charSpacing 1, wordSpacing 2,
// horizScaling 1 gives (5 + 1 + 2) * 1 = 8.
void char_advance(const TextSpacing& s, double dx, double dy, bool wordSpace, double* tdx,
                  double* tdy) {
    double extra = s.charSpacing + (wordSpace ? s.wordSpacing : 0);
    if (s.wMode == 1) {
        *tdx = dx * s.fontSize;
        *tdy = dy * s.fontSize + extra;
    } else {
        *tdx = (dx * s.fontSize + extra) * s.horizScaling;
        *tdy = dy * s.fontSize;
    }
}

// Because the advance is linear, this equals the sum of char_advance over the string's characters,
// with spaces counting the word-space characters. Example: three characters, one of them a space,
// add 3*charSpacing + wordSpacing.
void string_advance(const TextSpacing& s, double sumDx, double sumDy, int64_t chars, int64_t spaces,
                    double* tdx, double* tdy) {
    double extra =
        static_cast<double>(chars) * s.charSpacing + static_cast<double>(spaces) * s.wordSpacing;
    if (s.wMode == 1) {
        *tdx = sumDx * s.fontSize;
        *tdy = sumDy * s.fontSize + extra;
    } else {
        *tdx = (sumDx * s.fontSize + extra) * s.horizScaling;
        *tdy = sumDy * s.fontSize;
    }
}

// n is in thousandths of the font size and moves against the writing direction. Example: n 250,
// fontSize 12, horizScaling 1 gives tdx = -3.
void text_array_shift(const TextSpacing& s, double n, double* tdx, double* tdy) {
    if (s.wMode == 1) {
        *tdx = 0;
        *tdy = n * s.fontSize * -0.001;
    } else {
        *tdx = n * s.fontSize * s.horizScaling * -0.001;
        *tdy = 0;
    }
}

void text_distance(const Matrix& tm, double dx, double dy, double* ux, double* uy) {
    *ux = dx * tm[0] + dy * tm[2];
    *uy = dx * tm[1] + dy * tm[3];
}

// Only the translation-free parts are multiplied, so the result has four entries; fontSize scales
// all of them and horizScaling only entries 0 and 2.
std::array<double, 4> type3_glyph_matrix(const std::array<double, 6>& fm, const Matrix& tm,
                                         const Matrix& ctm, double fontSize, double horizScaling) {
    auto mul = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
        return std::array<double, 4>{a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],
                                     a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
    };
    std::array<double, 4> t = mul({tm[0], tm[1], tm[2], tm[3]}, {ctm[0], ctm[1], ctm[2], ctm[3]});
    std::array<double, 4> g = mul({fm[0], fm[1], fm[2], fm[3]}, t);
    for (double& v : g) v *= fontSize;
    g[0] *= horizScaling;
    g[2] *= horizScaling;
    return g;
}

// Example: identity text matrix and fontSize 10 give dx = dy = 10, so the box of the two points
// grows by 20 on every side.
ClipBox pattern_text_rect(double x0, double y0, double x1, double y1, const Matrix& tm,
                          double fontSize) {
    double ax, ay, bx, by;
    text_distance(tm, 0, fontSize, &ax, &ay);
    text_distance(tm, fontSize, 0, &bx, &by);
    double dx = std::max(std::fabs(ax), std::fabs(bx));
    double dy = std::max(std::fabs(ay), std::fabs(by));
    return {std::min(x0, x1) - 2 * dx, std::min(y0, y1) - 2 * dy, std::max(x0, x1) + 2 * dx,
            std::max(y0, y1) + 2 * dy};
}
