// Image sizes and masks, tile grids, text advances and marked-content
// visibility, checked on their own before any content runs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>

#include "codecs/byte_source.h"
#include "interpreter/image_params.h"
#include "interpreter/paint_geometry.h"
#include "support/grow_string.h"
#include "tests/interpreter/interpreter_fixtures.h"

using interp_test::ParsedObject;

namespace {

// The expectations show rows padded to whole bytes before multiplying by the height: 9 one-bit
// samples need 2 bytes a row, so 2 rows give 4, and 5 samples of 3 components at 4 bits are 60
// bits, or 8 bytes. 100000 × 4 × 16 bits is 800000 bytes a row and 8 × 10^10 in all, past 32 bits.
// The INT_MAX case saturates at INT64_MAX instead of wrapping, and a zero width gives zero.
TEST(ImageParams, DataBytesAreCountedIn64Bits) {
    struct Case {
        int64_t w, h, comps, bits, bytes;
    } cases[] = {
        {1, 1, 1, 1, 1},
        {9, 2, 1, 1, 4},
        {3, 5, 3, 8, 45},
        {5, 1, 3, 4, 8},
        {100000, 100000, 4, 16, 80000000000},
        {100000, 100000, 1, 1, 12500 * int64_t{100000}},
        {INT_MAX, INT_MAX, 32, 16, INT64_MAX},
        {0, 10, 1, 8, 0},
    };
    // The streamed dimensions name the failing case, since the table carries no labels.
    for (const Case& c : cases)
        EXPECT_EQ(image_data_bytes(c.w, c.h, c.comps, c.bits), c.bytes)
            << c.w << "x" << c.h << "x" << c.comps << "x" << c.bits;
}

// Work is width times height capped at 1000. 100 × 100 = 10000 caps to 1000, 20 × 20 stays 400,
// and INT_MAX × INT_MAX, which would overflow an int product, still gives the cap.
TEST(ImageParams, WorkUnitsStopAtAThousand) {
    EXPECT_EQ(image_work_units(100, 100), 1000);
    EXPECT_EQ(image_work_units(20, 20), 400);
    EXPECT_EQ(image_work_units(INT_MAX, INT_MAX), 1000);
    EXPECT_EQ(image_work_units(1, 1), 1);
}

TEST(ImageParams, DiscardingStopsAtTheEndOfTheData) {
    const unsigned char data[10] = {};
    MemorySource source(data, 0, 10, nullptr);
    // Asking to skip 10^10 bytes, a count computed in 64 bits, returns only the ten the source
    // holds.
    EXPECT_EQ(discard_image_data(&source, int64_t{100000} * 100000), 10);
    EXPECT_EQ(discard_image_data(&source, 4), 4);
}

// null is accepted as upright, and [1 0] inverts whether its first element is an integer or a
// real. Empty arrays, names, non-numeric elements and bare numbers are refused.
TEST(ImageParams, MaskDecodeArrays) {
    struct Case {
        const char* text;
        bool ok, invert;
    } cases[] = {
        {"null", true, false},    {"[1 0]", true, true}, {"[1.0 0]", true, true},
        {"[0 1]", true, false},   {"[]", false, false},  {"/Decode", false, false},
        {"[/a 1]", false, false}, {"5", false, false},
    };
    for (const Case& c : cases) {
        ParsedObject value(c.text);
        // The flag is seeded with the opposite of the expected answer, so a reader that reported
        // success without writing the flag would fail the check.
        bool invert = !c.invert;
        EXPECT_EQ(read_mask_decode(value.value(), &invert), c.ok) << c.text;
        // On a refused array the flag is not checked, so its value after a failure is left open.
        if (c.ok) {
            EXPECT_EQ(invert, c.invert) << c.text;
        }
    }
}

TEST(ImageParams, ColourKeyMasks) {
    // Thirty-three pairs are 66 numbers; the expected count of 64 shows that at most 32 pairs are
    // kept.
    std::string pairs33 = "[";
    for (int i = 0; i < 33; ++i) pairs33 += "1 2 ";
    pairs33 += "]";
    // An odd trailing value is dropped, so [1 2 3] keeps 2 and [7] keeps none. A maximum above
    // 2^bits − 1 (256 at 8 bits, 2 at 1 bit) is refused, as are a minimum above its maximum, reals
    // and negatives. 65535 fits in 16 bits.
    struct Case {
        std::string text;
        int bits;
        bool valid;
        size_t count;
    } cases[] = {
        {"[0 10 20 30]", 8, true, 4}, {"[1 2 3]", 8, true, 2}, {"[0 256]", 8, false, 0},
        {"[0 255]", 8, true, 2},      {"[5 4]", 8, false, 0},  {"[0 1 0.5 1]", 8, false, 0},
        {"[-1 0]", 8, false, 0},      {"[0 2]", 1, false, 0},  {"[7]", 8, true, 0},
        {"[]", 8, true, 0},           {pairs33, 8, true, 64},  {"[0 65535]", 16, true, 2},
    };
    for (const Case& c : cases) {
        ParsedObject value(c.text);
        // The vector starts with one stray element, so the expected sizes show it is emptied on
        // failure and replaced, not appended to, on success.
        std::vector<int> ranges{99};
        EXPECT_EQ(read_color_key_mask(value.value(), c.bits, &ranges), c.valid) << c.text;
        EXPECT_EQ(ranges.size(), c.count) << c.text;
    }
}

// A leading FE FF selects two-byte big-endian units, so 00 41 and 04 10 give 0x41 and 0x410 and
// the odd trailing byte is dropped; the marker alone yields nothing. Without the marker each byte
// maps on its own: ASCII passes unchanged, and 0x80 and 0xA0 give the listed code points.
TEST(ImageParams, ActualTextBecomesUnicode) {
    struct Case {
        std::string bytes;
        std::vector<unsigned> unicode;
    } cases[] = {
        {std::string("\xFE\xFF\x00\x41\x04\x10\x7F", 7), {0x41, 0x410}},
        {std::string("\xFE\xFF", 2), {}},
        {"ab", {0x61, 0x62}},
        {std::string("\x80\xA0", 2), {0x2022, 0x20AC}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // The cases are built with explicit lengths and passed with their sizes, so the embedded
        // zero byte of the first case survives.
        GrowString text(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(actual_text_unicode(&text), c.unicode);
    }
}

// The six-element identity, passed wherever a case needs no transform.
const Matrix kIdentity{1, 0, 0, 1, 0, 0};

TEST(TileGrid, RangesCoverTheClip) {
    // Cells of 10 x 10 every 20 units over a clip from 0 to 100.
    TileGrid grid =
        tile_grid(kIdentity, kIdentity, kIdentity, {0, 0, 10, 10}, 20, 20, {0, 0, 100, 100});
    // ASSERT stops the test on any other status, since the index fields are checked only for a
    // grid of tiles.
    ASSERT_EQ(grid.status, TileGrid::kTiles);
    EXPECT_EQ(grid.xi0, 0);
    EXPECT_EQ(grid.xi1, 6);
    EXPECT_EQ(grid.yi0, 0);
    EXPECT_EQ(grid.yi1, 6);
    // Negative steps tile with their absolute values.
    TileGrid negative =
        tile_grid(kIdentity, kIdentity, kIdentity, {0, 0, 10, 10}, -20, -20, {0, 0, 100, 100});
    // Steps of -20 give the same index range as steps of 20 and are stored as 20.
    EXPECT_EQ(negative.xi1, 6);
    EXPECT_EQ(negative.xStep, 20);
    // With identity matrices, the tile at indexes (2, 3) is translated by (2 × 20, 3 × 20) = (40,
    // 60).
    Matrix tile = tile_matrix(grid, 2, 3);
    EXPECT_EQ(tile[4], 40);
    EXPECT_EQ(tile[5], 60);
}

// Forms and cells cut the clip by the box of their rectangle without walking
// its path: the box must be the path's to the bit, signed zeros and NaNs
// taken in the path's order.
TEST(RectanglePathBox, IsThePathsBoxToTheBit) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Flipped, rotated by 90 and 45 degrees, mirrored, NaN-translated, all-negative-zero and
    // irregular matrices, each crossed with every box below.
    const Matrix ctms[] = {
        {1, 0, 0, -1, -0.0, 792}, {0, 1, -1, 0, 5, 5}, {0.7071, 0.7071, -0.7071, 0.7071, 0, 0},
        {-1, 0, 0, 1, 0, 0},      {1, 0, 0, 1, kNaN, 0}, {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
        {0.3, 0.7, -0.9, 0.1, 1e8 / 3, 0.1},
    };
    // Boxes with zero size, negative zeros, a NaN in each slot in turn, infinite extents and
    // inexact decimals.
    const std::array<double, 4> boxes[] = {
        {0, 0, 5, 5},         {5, 5, 0, 0},    {-0.0, -0.0, 0, 0}, {0, -0.0, -0.0, 3},
        {kNaN, 1, 2, 3},      {1, kNaN, 2, 3}, {1, 2, kNaN, 3},    {1, 2, 3, kNaN},
        {-kInf, 0, kInf, 1},  {2, 2, 2, 2},    {0.1, 0.2, 5.3, 7.7},
    };
    // Each coordinate is printed as a hex float, so -0.0 differs from 0 and NaN compares as text.
    // EXPECT_EQ on raw doubles would treat the two zeros as equal and every NaN as unequal.
    auto bits = [](const ClipBox& b) {
        char text[128];
        std::snprintf(text, sizeof text, "%a %a %a %a", b.xMin, b.yMin, b.xMax, b.yMax);
        return std::string(text);
    };
    for (const Matrix& m : ctms) {
        for (const auto& box : boxes) {
            // A fresh state for each pair, so no path or matrix carries over from the last one.
            GraphicsState state(ClipBox{0, 0, 612, 792});
            state.setMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
            // The reference box comes from a real rectangle path; rectangle_path_box must
            // reproduce it from the matrix and the four numbers alone.
            state.getPath()->appendRectangle(box[0], box[1], box[2], box[3]);
            EXPECT_EQ(bits(rectangle_path_box(state.getCTM(), box)), bits(state.pathBox()))
                << bits({m[0], m[1], m[2], m[3]}) << " " << bits({box[0], box[1], box[2], box[3]});
        }
    }
}

// The expected m composes the pattern matrix, then the base, then the inverse of the current
// matrix. Pattern with base is [2 0 0 2 10 10], and the inverse of ctm, [0.5 0 0 0.5 -5 0], maps
// the translation (10, 10) to (0, 5).
TEST(TileGrid, PatternSpaceComesFromTheBaseMatrix) {
    // The page is scaled by 2; the current matrix moved on, but the pattern
    // stays where the page put it, so m maps back through the current matrix.
    Matrix base{2, 0, 0, 2, 0, 0}, ctm{2, 0, 0, 2, 10, 0};
    TileGrid grid =
        tile_grid({1, 0, 0, 1, 5, 5}, base, ctm, {0, 0, 10, 10}, 10, 10, {0, 0, 40, 40});
    ASSERT_EQ(grid.status, TileGrid::kTiles);
    EXPECT_DOUBLE_EQ(grid.m[4], 0);
    EXPECT_DOUBLE_EQ(grid.m[5], 5);
    // Device 0..40 is pattern -2.5..17.5.
    EXPECT_EQ(grid.xi0, -1);
    EXPECT_EQ(grid.xi1, 2);
}

// A zero step (including -0.0), an infinite or NaN step, a matrix with zero determinant (1 × 4 − 2
// × 2) or one with a NaN entry is degenerate. Steps so small, or a pattern so shrunk, that the
// count passes kMaxTilesPerFill give kTooMany. Steps of 0.1 over 100 units, 1000 per axis, still
// tile.
TEST(TileGrid, HostileGridsDrawNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Matrix pattern, ctm;
        double xStep, yStep;
        TileGrid::Status status;
    } cases[] = {
        {"zero x step", kIdentity, kIdentity, 0, 10, TileGrid::kDegenerate},
        {"zero y step", kIdentity, kIdentity, 10, -0.0, TileGrid::kDegenerate},
        {"infinite step", kIdentity, kIdentity, inf, 10, TileGrid::kDegenerate},
        {"NaN step", kIdentity, kIdentity, nan, 10, TileGrid::kDegenerate},
        {"singular pattern", {1, 2, 2, 4, 0, 0}, kIdentity, 10, 10, TileGrid::kDegenerate},
        {"singular ctm", kIdentity, {0, 0, 0, 0, 0, 0}, 10, 10, TileGrid::kDegenerate},
        {"NaN pattern", {nan, 0, 0, 1, 0, 0}, kIdentity, 10, 10, TileGrid::kDegenerate},
        {"tiny step", kIdentity, kIdentity, 1e-9, 1e-9, TileGrid::kTooMany},
        {"tiny pattern", {1e-30, 0, 0, 1e-30, 0, 0}, kIdentity, 1, 1, TileGrid::kTooMany},
        {"just under the cap", kIdentity, kIdentity, 0.1, 0.1, TileGrid::kTiles},
    };
    for (const Case& c : cases) {
        // The cell is 1 × 1 and the clip 100 × 100 in every case; only the pattern, the current
        // matrix and the steps vary, and the base stays identity.
        TileGrid grid = tile_grid(c.pattern, kIdentity, c.ctm, {0, 0, 1, 1}, c.xStep, c.yStep,
                                  {0, 0, 100, 100});
        EXPECT_EQ(grid.status, c.status) << c.what;
        // The over-cap count is a double, so it can exceed any integer range, and the index range
        // must saturate rather than wrap, keeping xi0 ≤ xi1.
        if (grid.status == TileGrid::kTooMany) {
            EXPECT_GT(grid.count, static_cast<double>(kMaxTilesPerFill)) << c.what;
            EXPECT_LE(grid.xi0, grid.xi1) << c.what;  // saturated, not wrapped
        }
    }
    // A clip whose maximum lies below its minimum covers nothing, and this is reported apart from
    // degenerate grids.
    EXPECT_EQ(tile_grid(kIdentity, kIdentity, kIdentity, {0, 0, 1, 1}, 1, 1, {0, 0, -1, -1}).status,
              TileGrid::kNone);
}

// As the expectations show, the fields are, in order, the vertical flag, size, character spacing,
// word spacing and horizontal scale. Horizontally, a width of 0.5 at size 12 is 6; add character
// spacing 1 and multiply by the scale 0.5. A word space adds 3 before scaling.
TEST(TextGeometry, AdvancesAndShifts) {
    TextSpacing h{0, 12, 1, 3, 0.5};
    double dx, dy;
    char_advance(h, 0.5, 0, false, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, (6 + 1) * 0.5);
    EXPECT_DOUBLE_EQ(dy, 0);
    char_advance(h, 0.5, 0, true, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, (6 + 1 + 3) * 0.5);
    // Vertical writing adds the spacing to the vertical advance, unscaled.
    TextSpacing v{1, 12, 1, 3, 0.5};
    char_advance(v, 0, -1, true, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, 0);
    EXPECT_DOUBLE_EQ(dy, -12 + 1 + 3);
    // A total width of 1.5 over three characters with one word space gives 18 + 3 × 1 + 1 × 3 =
    // 24, scaled by 0.5 to 12.
    string_advance(h, 1.5, 0, 3, 1, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, (18 + 3 + 3) * 0.5);
    // A shift of 1000 at size 12 moves back 12; at size -12 forward 12.
    text_array_shift({0, 12, 0, 0, 1}, 1000, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, -12);
    text_array_shift({0, -12, 0, 0, 1}, 1000, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, 12);
    // Vertically the shift lands on dy as -500 / 1000 × 12 = -6, with the horizontal scale of 0.5
    // not applied.
    text_array_shift({1, 12, 0, 0, 0.5}, 500, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, 0);
    EXPECT_DOUBLE_EQ(dy, -6);
}

// The glyph matrix keeps the font matrix's 0.001, scaled by the third matrix's (2, 3) and by size
// 10, with the horizontal scale of 0.5 on x only. The translation 50, 60 does not reach the linear
// terms.
TEST(TextGeometry, Type3GlyphMatrixAndPatternTextRect) {
    auto g = type3_glyph_matrix({0.001, 0, 0, 0.001, 0, 0}, {1, 0, 0, 1, 50, 60},
                                {2, 0, 0, 3, 0, 0}, 10, 0.5);
    EXPECT_DOUBLE_EQ(g[0], 0.001 * 2 * 10 * 0.5);
    EXPECT_DOUBLE_EQ(g[3], 0.001 * 3 * 10);
    EXPECT_DOUBLE_EQ(g[1], 0);
    // The rectangle 5..30 by 10..10 grows by 40 in x and 20 in y: twice size 10, times the
    // matrix's x and y factors of 2 and 1.
    ClipBox r = pattern_text_rect(30, 10, 5, 10, {2, 0, 0, 1, 0, 0}, 10);
    EXPECT_DOUBLE_EQ(r.xMin, 5 - 40);
    EXPECT_DOUBLE_EQ(r.xMax, 30 + 40);
    EXPECT_DOUBLE_EQ(r.yMin, 10 - 20);
    EXPECT_DOUBLE_EQ(r.yMax, 10 + 20);
}

}  // namespace
