// The arithmetic of painting that needs no content run: the tile grid of a
// tiling pattern, where the characters of a string go, the clip of
// pattern-filled text.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "interpreter/graphics_state.h"

// a then b: the matrix mapping p to b(a(p)).
Matrix concat_matrix(const Matrix& a, const Matrix& b);

// More tiles than this in one fill are reported and not drawn.
inline constexpr int64_t kMaxTilesPerFill = int64_t{1} << 20;

// Which tiles of a tiling pattern cover a device clip box.
struct TileGrid {
    enum Status {
        kTiles,       // draw columns xi0 .. xi1 - 1 of rows yi0 .. yi1 - 1
        kNone,        // no tile meets the clip
        kDegenerate,  // a zero or non-finite step, or a matrix that cannot be inverted
        kTooMany,     // more than the cap
    };
    Status status = kNone;
    Matrix m{1, 0, 0, 1, 0, 0};  // pattern space to the current user space
    int xi0 = 0, yi0 = 0, xi1 = 0, yi1 = 0;
    double xStep = 0, yStep = 0;  // the steps' absolute values
    double count = 0;             // tiles the range covers
};

// The grid for a pattern matrix, the base matrix its space is measured from,
// the current transformation, the cell box, the steps and the device clip.
// Indices are computed in doubles and saturated to the int range.
TileGrid tile_grid(const Matrix& pattern, const Matrix& base, const Matrix& ctm,
                   const std::array<double, 4>& bbox, double xStep, double yStep,
                   const ClipBox& deviceClip, int64_t cap = kMaxTilesPerFill);

// The matrix of tile (xi, yi): m moved by the tile's offset in pattern space.
Matrix tile_matrix(const TileGrid& grid, int xi, int yi);

// What GraphicsState::pathBox gives under ctm for a path holding only the
// rectangle that Path::appendRectangle makes of box (x0, y0, x1, y1), signed
// zeros and NaNs alike, without building the box from the path.
ClipBox rectangle_path_box(const Matrix& ctm, const std::array<double, 4>& box);

// Text-state values a character's advance depends on.
struct TextSpacing {
    int wMode = 0;  // 1 vertical
    double fontSize = 0, charSpacing = 0, wordSpacing = 0, horizScaling = 1;
};
TextSpacing text_spacing(const GraphicsState& state, int wMode);

// A character's advance in text space from its displacement in units of the
// font size; wordSpace when it is the one-byte code 32. Horizontal writing
// scales the advance by the horizontal scaling, vertical writing adds the
// spacing to the vertical advance and does not scale.
void char_advance(const TextSpacing& s, double dx, double dy, bool wordSpace, double* tdx,
                  double* tdy);
// The same for a whole string from its summed displacements and counts.
void string_advance(const TextSpacing& s, double sumDx, double sumDy, int64_t chars, int64_t spaces,
                    double* tdx, double* tdy);
// The text-space shift of a number n in a positioned text array.
void text_array_shift(const TextSpacing& s, double n, double* tdx, double* tdy);
// A text-space displacement mapped by the text matrix (no translation).
void text_distance(const Matrix& tm, double dx, double dy, double* ux, double* uy);

// The four-entry glyph matrix of Type 3 glyphs: font matrix times (text
// matrix times transformation), scaled by the font size and, horizontally,
// by the horizontal scaling.
std::array<double, 4> type3_glyph_matrix(const std::array<double, 6>& fontMatrix, const Matrix& tm,
                                         const Matrix& ctm, double fontSize, double horizScaling);

// The user-space rectangle a pattern fills behind a string running from
// (x0, y0) to (x1, y1): their box widened by twice the font size's extent
// under the text matrix. Returned as xMin, yMin, xMax, yMax.
ClipBox pattern_text_rect(double x0, double y0, double x1, double y1, const Matrix& tm,
                          double fontSize);
