// The shading fills through the trace device: subdivision rules and bounds,
// the work counter and abort, and the pieces painted against mutool's
// rendering of the same shadings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/shading_fill.h"
#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/trace_device.h"
#include "tests/interpreter/trace_raster.h"

using interp_test::check_brackets;
using interp_test::ParsedObject;
using interp_test::TraceDevice;

namespace {

std::string stream_object(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

std::unique_ptr<Shading> shading_of(const std::string& text) {
    ParsedObject object(text);
    return Shading::parse(object.value());
}

// Bytes of 8-bit mesh fields.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

const char kRedToBlue[] = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
const char kMeshEntries[] =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
    "/Decode [0 255 0 255 0 1 0 1 0 1]";

// A Coons patch over (x, y)-(x + size, y + size) with straight edges, its
// corners coloured c00, c01, c11, c10 (8-bit RGB).
std::string coons_patch(int x, int y, int size, const std::vector<int>& corners) {
    const int s = size / 3;
    std::string out = bytes({0});
    // Boundary order: [0][0], [0][1], [0][2], [0][3], [1][3], [2][3], [3][3], [3][2], [3][1],
    // [3][0], [2][0], [1][0]; i runs along y, j along x.
    const int points[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                               {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    for (const auto& p : points) out += bytes({x + p[1] * s, y + p[0] * s});
    for (int c : corners) out.push_back(static_cast<char>(c));
    return out;
}

// A lattice of (n + 1) x (n + 1) vertices size units apart from (10, 10),
// coloured by position with a blue that changes by about 1/50 a unit:
// steep enough to split every triangle down to the pixel.
std::string small_lattice(int n, int size) {
    std::string out;
    for (int row = 0; row <= n; ++row) {
        for (int col = 0; col <= n; ++col) {
            int x = 10 + col * size, y = 10 + row * size;
            out += bytes({x, y, x, y, static_cast<int>(127.5 + 127 * std::sin((x + y) / 12.0))});
        }
    }
    return out;
}

// A trace device that leaves the pieces' colours and paths out, for the
// tables that paint tens of thousands of them.
class PieceCounter : public TraceDevice {
public:
    void onFillColor(GraphicsState*) override {}
    void paintFill(GraphicsState*) override { lines.push_back("paintFill "); }
};

struct FillRun {
    explicit FillRun(bool countOnly = false)
        : owned(countOnly ? std::make_unique<PieceCounter>() : std::make_unique<TraceDevice>()),
          device(*owned) {}
    std::unique_ptr<TraceDevice> owned;
    TraceDevice& device;
    FillWork work;
    std::vector<std::string> fills;  // the paintFill lines
};

// Fills shading on a 200 x 200 page under ctm, the fill colour space set as a
// shading pattern sets it.
void run(const Shading& shading, FillRun* r, const Matrix& ctm = {1, 0, 0, 1, 0, 0}) {
    GraphicsState state(ClipBox{0, 0, 200, 200});
    state.setMatrix(ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]);
    state.setFillColorSpace(shading.getColorSpace()->copy());
    fill_shading(shading, &state, &r->device, &r->work);
    for (const std::string& line : r->device.lines)
        if (line.rfind("paintFill ", 0) == 0) r->fills.push_back(line);
}

std::string field(const std::string& line, const std::string& key) {
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
}

// The device-space box of a paintFill line's path: x and y ranges.
std::array<double, 4> path_box(const std::string& line) {
    std::array<double, 4> box{1e300, 1e300, -1e300, -1e300};
    std::string path = line.substr(line.find(" path=") + 6);
    size_t pos = 0;
    while ((pos = path.find(',', pos)) != std::string::npos) {
        size_t start = path.rfind(' ', pos);
        start = start == std::string::npos ? 0 : start + 1;
        double x = std::atof(path.substr(start, pos - start).c_str());
        double y = std::atof(path.c_str() + pos + 1);
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        ++pos;
    }
    return box;
}

}  // namespace

// The subdivision rules, each case counted in flat pieces.
TEST(ShadingFill, PieceCountsFollowTheSubdivisionRules) {
    const std::string equalEnds =
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 1 0] /N 1 >>";
    const std::string xyColours =
        stream_object("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 0 }");
    const std::string constant = stream_object(
        "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ pop pop 0.5 0.5 0.5 }");
    const std::vector<int> fourColours = {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 0};
    std::string patches17;
    for (int i = 0; i < 17; ++i) patches17 += coons_patch(6 * i, 0, 90, fourColours);
    // The domain spread over the page: a unit square would be one pixel.
    const std::string overPage = "/Matrix [200 0 0 200 0 0] ";
    struct Case {
        const char* what;
        std::string shading;
        size_t pieces;
    };
    const Case cases[] = {
        // Split once even when uniform.
        {"function with one colour",
         "<< /ShadingType 1 /ColorSpace /DeviceRGB " + overPage + "/Function " + constant + " >>",
         4},
        // Down to depth 6 where x and y change the colour.
        {"function of x and y",
         "<< /ShadingType 1 /ColorSpace /DeviceRGB " + overPage + "/Function " + xyColours +
             " >>",
         4096},
        // No piece smaller than a pixel: a unit square is painted whole.
        {"function over a pixel",
         "<< /ShadingType 1 /ColorSpace /DeviceRGB /Function " + xyColours + " >>", 1},
        // Bands of 64 steps before any colour test.
        {"axial with equal ends",
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function " + equalEnds +
             " >>",
         4},
        // No band finer than 1/256 of the range.
        {"axial red to blue",
         std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function ") +
             kRedToBlue + " >>",
         256},
        // Halved down to 1/256, but the last two bands, together 0.7 pixels
        // wide, are not split.
        {"radial with equal ends",
         "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 0 100 100 90] /Function " +
             equalEnds + " >>",
         8},
        {"triangle with one colour",
         stream_object(std::string("/ShadingType 4 ") + kMeshEntries,
                       bytes({0, 0, 0, 9, 9, 9, 0, 100, 0, 9, 9, 9, 0, 0, 100, 9, 9, 9})),
         1},
        {"triangle red, green, blue",
         stream_object(std::string("/ShadingType 4 ") + kMeshEntries,
                       bytes({0, 0, 0, 255, 0, 0, 0, 100, 0, 0, 255, 0, 0, 0, 100, 0, 0, 255})),
         4096},
        // Halved across the longest side down to pieces of a pixel: 8 of an
        // area of 8 units, however far their colours are apart.
        {"triangle of 8 square units",
         stream_object(std::string("/ShadingType 4 ") + kMeshEntries,
                       bytes({0, 0, 0, 255, 0, 0, 0, 4, 0, 0, 255, 0, 0, 0, 4, 0, 0, 255})),
         8},
        // A 30-unit square as two triangles of 450 square units: the ninth
        // halving is the first to reach a pixel (0.88 of one, 1.9 by 0.9
        // across; the eighth leaves 1.8), so 2^9 pieces each.
        {"two triangles of a 30-unit square",
         stream_object(
             std::string("/ShadingType 4 ") + kMeshEntries,
             bytes({0, 10, 10, 255, 0,   0, 0, 40, 10, 0,   255, 0,   0, 10, 40, 0, 0, 255,
                    0, 40, 10, 0,   255, 0, 0, 40, 40, 255, 0,   255, 0, 10, 40, 0, 0, 255})),
         1024},
        {"triangle outside the clip",
         stream_object(std::string("/ShadingType 4 ") + kMeshEntries,
                       bytes({0, 210, 210, 255, 0, 0, 0, 250, 210, 0, 255, 0, 0, 210, 250, 0, 0,
                              255})),
         0},
        {"one patch",
         stream_object(std::string("/ShadingType 6 ") + kMeshEntries,
                       coons_patch(0, 0, 99, fourColours)),
         4096},
        // Split while a piece covers more than a pixel: 3 x 3 units in 16.
        {"a patch of 3 units", stream_object(std::string("/ShadingType 6 ") + kMeshEntries,
                                             coons_patch(0, 0, 3, fourColours)),
         16},
        // More than 16 patches start one level down.
        {"17 patches", stream_object(std::string("/ShadingType 6 ") + kMeshEntries, patches17),
         17 * 1024},
    };
    for (const Case& c : cases) {
        auto shading = shading_of(c.shading);
        ASSERT_TRUE(shading) << c.what;
        FillRun r(true);
        run(*shading, &r);
        EXPECT_EQ(r.fills.size(), c.pieces) << c.what;
        EXPECT_EQ(check_brackets(r.device.lines), "") << c.what;
        EXPECT_EQ(r.device.lines.front(), "setShadingBracket 1") << c.what;
        EXPECT_GE(r.work.counter, c.pieces) << c.what;
    }
}

// A triangle across the clip's corner loses the pieces wholly outside it,
// however deep they lie, and paints none there; the same triangle inside
// the clip paints them all.
TEST(ShadingFill, TrianglePiecesOutsideTheClipAreDropped) {
    const auto triangle = [](int x, int y) {
        return shading_of(stream_object(
            std::string("/ShadingType 4 ") + kMeshEntries,
            bytes({0, x, y, 255, 0, 0, 0, x + 105, y, 0, 255, 0, 0, x, y + 105, 0, 0, 255})));
    };
    auto inside = triangle(50, 50), across = triangle(150, 150);
    ASSERT_TRUE(inside && across);
    FillRun whole(false), cut(false);
    run(*inside, &whole);
    run(*across, &cut);
    ASSERT_FALSE(cut.fills.empty());
    EXPECT_LT(cut.fills.size(), whole.fills.size());
    const auto outside = std::count_if(cut.fills.begin(), cut.fills.end(), [](const auto& line) {
        const auto box = path_box(line);
        return box[0] > 200 || box[1] > 200;
    });
    EXPECT_EQ(outside, 0);
}

TEST(ShadingFill, FunctionPiecesTakeTheColourAtTheirCentre) {
    auto shading =
        shading_of("<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [200 0 0 100 0 0] /Function " +
                   stream_object("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                                 "{ pop pop 0.5 0.25 1 }") +
                   " >>");
    ASSERT_TRUE(shading);
    FillRun r;
    run(*shading, &r);
    ASSERT_EQ(r.fills.size(), 4u);
    // Quarters in order: lower left, upper left, lower right, upper right.
    const std::array<double, 4> boxes[] = {
        {0, 0, 100, 50}, {0, 50, 100, 100}, {100, 0, 200, 50}, {100, 50, 200, 100}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(field(r.fills[i], "fill"), "0.5,0.25,1") << i;
        EXPECT_EQ(path_box(r.fills[i]), boxes[i]) << i;
    }
}

TEST(ShadingFill, AxialAndRadialEdgeCases) {
    // Coincident points: every band collapses to the point.
    auto degenerate =
        shading_of(std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 50 50.001 50] "
                               "/Function ") +
                   kRedToBlue + " >>");
    FillRun r;
    run(*degenerate, &r);
    ASSERT_FALSE(r.fills.empty());
    for (const std::string& line : r.fills) {
        auto box = path_box(line);
        EXPECT_DOUBLE_EQ(box[0], box[2]) << line;
        EXPECT_DOUBLE_EQ(box[1], box[3]) << line;
    }

    // Concentric circles with both extends: the inner disc in the start
    // colour, then the page outside the outer circle in the end colour.
    auto concentric = shading_of(
        std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 10 100 100 60] "
                    "/Extend [true true] /Function ") +
        kRedToBlue + " >>");
    FillRun c;
    run(*concentric, &c);
    ASSERT_GE(c.fills.size(), 3u);
    const std::string& disc = c.fills[c.fills.size() - 2];
    const std::string& outside = c.fills.back();
    EXPECT_EQ(field(disc, "fill"), "1,0,0");
    EXPECT_EQ(field(outside, "fill"), "0,0,1");
    const std::array<double, 4> discBox{90, 90, 110, 110}, pageBox{0, 0, 200, 200};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(path_box(disc)[i], discBox[i], 0.1) << i;
        EXPECT_NEAR(path_box(outside)[i], pageBox[i], 0.1) << i;
    }

    // Equal radii, different centres: not enclosed, sides parallel to the axis.
    auto tube = shading_of(
        std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 100 20 150 100 20] "
                    "/Function ") +
        kRedToBlue + " >>");
    FillRun t;
    run(*tube, &t);
    ASSERT_FALSE(t.fills.empty());
    for (const std::string& line : t.fills) {
        auto box = path_box(line);
        EXPECT_NEAR(box[1], 80, 1e-3) << line;
        EXPECT_NEAR(box[3], 120, 1e-3) << line;
    }

    // A device that shades itself but declines gets the bands anyway.
    auto axial = shading_of(
        std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function ") +
        kRedToBlue + " >>");
    for (int done : {0, 1}) {
        FillRun s;
        s.device.shades = 1;
        s.device.shadingDone = done;
        run(*axial, &s);
        EXPECT_EQ(s.fills.size(), done ? 0u : 256u) << done;
        EXPECT_EQ(s.device.lines[1].rfind("paintAxialShading", 0), 0u) << done;
    }

    // Coordinates near the double range place no band at infinity.
    // {B}: 10^300 written out, PDF numbers having no exponent.
    const std::string big = "1" + std::string(300, '0') + ".0";
    const std::vector<std::string> farCoords = {
        "/ShadingType 2 /Coords [0 0 {B} {B}] /Extend [true true]",
        "/ShadingType 2 /Coords [{B} -{B} -{B} {B}] /Extend [true true]",
        "/ShadingType 3 /Coords [0 0 1 {B} 0 2] /Extend [true true]",
        "/ShadingType 3 /Coords [-{B} 0 1 {B} 0 2] /Extend [true true]",
    };
    for (std::string coords : farCoords) {
        for (size_t at; (at = coords.find("{B}")) != std::string::npos;) coords.replace(at, 3, big);
        auto far =
            shading_of("<< " + coords + " /ColorSpace /DeviceRGB /Function " + kRedToBlue + " >>");
        ASSERT_TRUE(far) << coords;
        FillRun f;
        run(*far, &f);
        EXPECT_EQ(check_brackets(f.device.lines), "") << coords;
        for (const std::string& line : f.fills)
            EXPECT_EQ(line.find("nan"), std::string::npos) << coords << ": " << line;
        for (const std::string& line : f.fills)
            EXPECT_EQ(line.find("inf"), std::string::npos) << coords << ": " << line;
    }

    // A CTM that cannot be inverted leaves no clip box to cover.
    FillRun singular;
    run(*axial, &singular, {0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(singular.fills.empty());
    EXPECT_EQ(check_brackets(singular.device.lines), "");
}

TEST(ShadingFill, RadialSegmentCounts) {
    struct Case {
        const char* what;
        Matrix ctm;
        double radius;
        int segments;
    };
    const Case cases[] = {
        {"below one device unit", {0.01, 0, 0, 0.01, 0, 0}, 50, 3},
        {"one unit", {1, 0, 0, 1, 0, 0}, 1, 6},
        {"100 units", {1, 0, 0, 1, 0, 0}, 100, 70},
        {"skewed", {0, 2, -2, 0, 0, 0}, 100, 99},
        {"large", {1, 0, 0, 1, 0, 0}, 1e6, 200},
        // acos(1 - 0.1 / t) is exactly 0 here: the quotient is infinite.
        {"10^10 scale of 10^10", {1e10, 0, 0, 1e10, 0, 0}, 1e10, 200},
        {"infinite radius", {1, 0, 0, 1, 0, 0}, INFINITY, 200},
    };
    for (const Case& c : cases) EXPECT_EQ(radial_segments(c.ctm, c.radius), c.segments) << c.what;

    // A radial fill under a 10^10 scale ends with 200-segment circles.
    auto radial = shading_of(
        "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 0 0 0 1] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 1 0] /N 1 >> >>");
    FillRun r;
    run(*radial, &r, {1e10, 0, 0, 1e10, 0, 0});
    ASSERT_FALSE(r.fills.empty());
    std::string path = r.fills[0].substr(r.fills[0].find(" path="));
    // Two 200-gons; the one of radius 0 needs no closing point.
    EXPECT_EQ(std::count(path.begin(), path.end(), ','), 401);
    EXPECT_EQ(check_brackets(r.device.lines), "");
}

// Every fill counts its pieces and stops once the abort answers or the limit
// is reached, leaving the shading bracket closed.
TEST(ShadingFill, WorkCounterAndAbort) {
    std::string many;
    many.reserve(30000 * 37);
    for (int i = 0; i < 30000; ++i)
        many += coons_patch(i % 200, (i / 200) % 200, 30,
                            {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 0});
    auto meshes = shading_of(stream_object(std::string("/ShadingType 6 ") + kMeshEntries, many));
    ASSERT_TRUE(meshes);
    ASSERT_EQ(static_cast<const PatchMeshShading&>(*meshes).getPatchCount(), 30000);
    auto function = shading_of(
        "<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [200 0 0 200 0 0] /Function " +
        stream_object("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 0 }") + " >>");
    auto axial = shading_of(
        std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function ") +
        kRedToBlue + " >>");
    auto radial = shading_of(
        std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [60 100 10 140 100 50] "
                    "/Function ") +
        kRedToBlue + " >>");
    auto triangles = shading_of(stream_object(
        std::string("/ShadingType 5 /VerticesPerRow 2 ") + kMeshEntries,
        bytes({0, 0, 255, 0, 0, 200, 0, 0, 255, 0, 0, 200, 0, 0, 255, 200, 200, 0, 255, 0})));
    ASSERT_TRUE(function && axial && radial && triangles);

    struct Budget {
        uint64_t stopAt;
        const FillWork* work;
    };
    const Shading* shadings[] = {meshes.get(), function.get(), axial.get(), radial.get(),
                                 triangles.get()};
    for (const Shading* shading : shadings) {
        for (uint64_t stopAt : {uint64_t{0}, uint64_t{100}}) {
            FillRun r(true);
            Budget budget{stopAt, &r.work};
            r.work.abort = [](void* data) {
                auto* b = static_cast<Budget*>(data);
                return b->work->counter >= b->stopAt ? 1 : 0;
            };
            r.work.abortData = &budget;
            run(*shading, &r);
            std::string what = "type " + std::to_string(shading->getType()) + " stopping at " +
                               std::to_string(stopAt);
            EXPECT_TRUE(r.work.stopped) << what;
            EXPECT_LE(r.work.counter, stopAt + 2 * FillWork::kPollInterval) << what;
            EXPECT_LE(r.fills.size(), r.work.counter) << what;
            EXPECT_EQ(check_brackets(r.device.lines), "") << what;
        }
        // A limit stops the fill without any callback.
        FillRun limited(true);
        limited.work.limit = 10;
        run(*shading, &limited);
        EXPECT_TRUE(limited.work.stopped);
        EXPECT_EQ(limited.work.counter, 10u);
        EXPECT_LE(limited.fills.size(), 10u);
    }
}

// Parametric patches are coloured through their function like triangles.
TEST(ShadingFill, PatchParametersGoThroughTheFunction) {
    std::string patch = bytes({0});
    const int points[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                               {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    for (const auto& p : points) patch += bytes({p[1] * 30, p[0] * 30});
    patch += bytes({128, 128, 128, 128});
    auto shading = shading_of(stream_object(
        std::string("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                    "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 255 0 255 0 1] /Function ") +
            kRedToBlue,
        patch));
    ASSERT_TRUE(shading);
    FillRun r;
    run(*shading, &r);
    ASSERT_EQ(r.fills.size(), 1u);
    EXPECT_EQ(field(r.fills[0], "fill"), "0.498,0,0.502");
}

// The pieces painted as mutool paints them: each shading of a page drawn by
// `mutool draw -A 0` at 72 dpi against our pieces scan-converted at pixel
// centres. Shadings are smooth, so the two may differ by the colour step of
// a piece (1/256 and the bands' averaging) and along piece edges; allowed:
// a mean difference of 3/255 per channel and at most 2% of the pixels more
// than 24/255 apart in any channel.
TEST(ShadingFill, PiecesMatchMutool) {
    struct Case {
        const char* what;
        std::string entries;
        std::string data;  // for a mesh stream
    };
    const Case cases[] = {
        // {F}: a calculator function giving (x, y, 0.5), as an object of its own.
        {"function",
         "/ShadingType 1 /ColorSpace /DeviceRGB /Matrix [160 0 0 160 20 20] /Function {F}", ""},
        {"axial, extended",
         std::string("/ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 30 160 "
                     "90] /Extend [true true] /Function ") +
             kRedToBlue,
         ""},
        {"radial, concentric, extended",
         std::string("/ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 15 100 100 70] "
                     "/Extend [true true] /Function ") +
             kRedToBlue,
         ""},
        {"radial, apart",
         std::string("/ShadingType 3 /ColorSpace /DeviceRGB /Coords [60 90 20 "
                     "140 110 45] /Function ") +
             kRedToBlue,
         ""},
        {"free-form triangles", std::string("/ShadingType 4 ") + kMeshEntries,
         bytes({0, 10, 10,  255, 0, 0,   0, 190, 20,  0,   255, 0,
                0, 60, 180, 0,   0, 255, 1, 180, 170, 255, 255, 0})},
        {"Coons patch", std::string("/ShadingType 6 ") + kMeshEntries,
         coons_patch(20, 20, 150, {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 0})},
        // Pieces stop at the pixel here, their colours still far apart.
        {"small triangles",
         "/ShadingType 5 /VerticesPerRow 19 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
         "/BitsPerComponent 8 /Decode [0 255 0 255 0 1 0 1 0 1]",
         small_lattice(18, 10)},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        testing_support::PdfBuilder pdf = interp_test::document_builder();
        int page = pdf.reserve();
        std::string entries = c.entries;
        if (size_t at = entries.find("{F}"); at != std::string::npos) {
            int function =
                pdf.addStream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 0.5 }");
            entries.replace(at, 3, std::to_string(function) + " 0 R");
        }
        int shading =
            c.data.empty() ? pdf.add("<< " + entries + " >>") : pdf.addStream(entries, c.data);
        int content = pdf.addStream("", "/Sh0 sh");
        pdf.set(2, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
        pdf.set(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                          std::to_string(content) + " 0 R /Resources << /Shading << /Sh0 " +
                          std::to_string(shading) + " 0 R >> >> >>");
        interp_test::Document doc(pdf);
        ScopedValue holder;
        auto parsed = Shading::parse(doc.fetch(shading, holder));
        ASSERT_TRUE(parsed) << c.what;
        // Painted as the pieces arrive: tracing thousands of them is slow
        // under the sanitizers. rasterize_trace paints the same from a trace.
        interp_test::RasterDevice raster(200, 200);
        GraphicsState state(ClipBox{0, 0, 200, 200});
        state.setMatrix(1, 0, 0, -1, 0, 200);
        state.setFillColorSpace(parsed->getColorSpace()->copy());
        FillWork work;
        fill_shading(*parsed, &state, &raster, &work);
        EXPECT_EQ(check_brackets(raster.lines), "") << c.what;
        const interp_test::Image& ours = raster.image;

        std::string png = dir.file("m.png"), messages;
        ASSERT_EQ(testing_support::run_command(
                      "mutool draw -q -A 0 -r 72 -c rgb -o " + png + " " + doc.path(), &messages),
                  0)
            << c.what << ": " << messages;
        interp_test::Image theirs = interp_test::read_png(png, 3);
        ASSERT_EQ(theirs.width, 200) << c.what;
        ASSERT_EQ(theirs.height, 200) << c.what;
        double sum = 0;
        int far = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 200; ++x) {
                int worst = 0;
                for (int k = 0; k < 3; ++k) {
                    int d = std::abs(ours.at(x, y)[k] - theirs.at(x, y)[k]);
                    sum += d;
                    worst = std::max(worst, d);
                }
                far += worst > 24;
            }
        }
        double mean = sum / (200.0 * 200 * 3);
        EXPECT_LE(mean, 3.0) << c.what << ", " << far << " pixels far";
        EXPECT_LE(far, 200 * 200 / 50) << c.what << ", mean " << mean;
    }
}

// A trace scan-converted afterwards paints what the raster device paints as
// the calls arrive, up to the trace's rounding of coordinates and colours.
TEST(ShadingFill, TraceRasterMatchesTheRasterDevice) {
    const std::string shadings[] = {
        std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [60 90 20 140 110 45] "
                    "/Extend [true true] /Function ") +
            kRedToBlue + " >>",
        stream_object(std::string("/ShadingType 6 ") + kMeshEntries,
                      coons_patch(20, 20, 150, {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 0})),
    };
    for (const std::string& text : shadings) {
        auto shading = shading_of(text);
        ASSERT_TRUE(shading);
        FillRun r;
        run(*shading, &r, {1, 0, 0, -1, 0, 200});
        interp_test::Image traced = interp_test::rasterize_trace(r.device.lines, 200, 200);

        interp_test::RasterDevice raster(200, 200);
        GraphicsState state(ClipBox{0, 0, 200, 200});
        state.setMatrix(1, 0, 0, -1, 0, 200);
        state.setFillColorSpace(shading->getColorSpace()->copy());
        FillWork work;
        fill_shading(*shading, &state, &raster, &work);

        int differ = 0;
        for (size_t i = 0; i < traced.pixels.size(); ++i)
            differ += std::abs(traced.pixels[i] - raster.image.pixels[i]) > 1;
        EXPECT_LE(differ, 20) << text.substr(0, 40);
    }
}

// Components near the int range average without overflow: every piece of a
// triangle whose red runs from 31,500 to 32,767 stays above 1 (red).
TEST(ShadingFill, ColoursNearTheIntRangeAverage) {
    auto shading = shading_of(stream_object(
        "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 255 0 255 0 32767 0 1 0 1]",
        bytes({0, 0, 0, 255, 0, 0, 0, 100, 0, 250, 0, 0, 0, 0, 100, 245, 0, 0})));
    ASSERT_TRUE(shading);
    FillRun r;
    run(*shading, &r);
    ASSERT_GT(r.fills.size(), 1u);
    for (const std::string& line : r.fills) EXPECT_EQ(field(line, "fill"), "1,0,0");
}

// A patch side whose control points stay within a quarter pixel of its
// chord is drawn straight; a bulging side stays a curve.
TEST(ShadingFill, PatchSidesWithinTheFlatnessAreLines) {
    const std::vector<int> grey(12, 128);
    std::string curved = coons_patch(20, 20, 90, grey);
    curved[1 + 2 * 1 + 1] = static_cast<char>(10);  // [0][1] pulled 10 units off its side
    for (const auto& [data, curves] :
         {std::pair{coons_patch(20, 20, 90, grey), 0}, std::pair{curved, 1}}) {
        auto shading = shading_of(stream_object(std::string("/ShadingType 6 ") + kMeshEntries, data));
        ASSERT_TRUE(shading);
        FillRun r;
        run(*shading, &r);
        ASSERT_EQ(r.fills.size(), 1u);
        std::string path = r.fills[0].substr(r.fills[0].find(" path="));
        EXPECT_EQ(std::count(path.begin(), path.end(), 'C'), curves) << path;
        EXPECT_EQ(std::count(path.begin(), path.end(), 'L'), 4 - curves) << path;
    }
}
