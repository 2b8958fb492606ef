/*
 * Tests the graphics state's matrix, path building, save and restore chain, clip boxes, text
 * positioning, blend-mode lookup and image colour maps. Most tests run a table of cases through a
 * fresh state from page_state, whose clip box starts at 0,0 to 612,792. Results are compared as
 * text renderings (points, exact, state_fields, box_text), so a failure prints what differs. The
 * save tests hand the unique_ptr through pushCopy and popSaved. They show that the top level keeps
 * the same Path object across both calls, while other fields such as lineWidth return to their
 * saved values.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/graphics_state.h"
#include "tests/interpreter/interpreter_fixtures.h"

using interp_test::ParsedObject;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::unique_ptr<GraphicsState> page_state() {
    // Nothing in the clip tests narrows this box unless a case does, so "0 0 612 792" is the
    // unclipped result.
    return std::make_unique<GraphicsState>(ClipBox{0, 0, 612, 792});
}

// Points of a path as "x,y[c]" per point, "|" between subpaths, "Z" when closed.
std::string points(const Path& path) {
    std::string out;
    for (int i = 0; i < path.getNumSubpaths(); ++i) {
        const Subpath& sub = path.getSubpath(i);
        if (i) out += "|";
        for (int j = 0; j < sub.getNumPoints(); ++j) {
            if (j) out += " ";
            out += std::to_string(int(sub.getX(j))) + "," + std::to_string(int(sub.getY(j)));
            if (sub.getCurve(j)) out += "c";
        }
        if (sub.isClosed()) out += " Z";
    }
    return out;
}

// Values are clamped to ±1e10, NaN becomes -1e10 and infinity becomes 1e10; both a scale entry [0]
// and a translation entry [4] are checked.
TEST(GraphicsState, MatrixValuesAreClamped) {
    struct Case {
        double in, out;
    } cases[] = {{2e10, 1e10}, {-3e10, -1e10}, {kNaN, -1e10}, {kInf, 1e10}, {-5.5, -5.5}};
    for (const Case& c : cases) {
        auto state = page_state();
        state->setMatrix(c.in, 0, 0, c.in, c.in, 0);
        EXPECT_EQ(state->getCTM()[0], c.out) << c.in;
        EXPECT_EQ(state->getCTM()[4], c.out) << c.in;
    }
}

TEST(GraphicsState, ConcatenationPutsTheNewMatrixFirst) {
    auto state = page_state();
    state->setMatrix(2, 0, 0, 3, 10, 20);
    // The new matrix is applied first: for example, the new b is 0*0 + 1*3 = 3 and the new c is
    // -1*2 + 0*0 = -2.
    state->concatMatrix(0, 1, -1, 0, 5, 7);
    // (5, 7) in user space is (10 + 2*5, 20 + 3*7) on the device.
    Matrix want{0, 3, -2, 0, 20, 41};
    EXPECT_EQ(state->getCTM(), want);
    // Two 1e6 scales applied to the entry 3 would give 3e12, which is clamped to 1e10.
    state->concatMatrix(1e6, 0, 0, 1e6, 0, 0);
    state->concatMatrix(1e6, 0, 0, 1e6, 0, 0);
    EXPECT_EQ(state->getCTM()[1], 1e10);
}

TEST(Path, SegmentsOpenAndCloseSubpaths) {
    struct Case {
        const char* name;
        void (*build)(Path&);
        const char* want;
    } cases[] = {
        {"lone move adds nothing", [](Path& p) { p.moveTo(1, 2); }, ""},
        {"line after move", [](Path& p) { p.moveTo(1, 2), p.lineTo(3, 4); }, "1,2 3,4"},
        {"curve flags", [](Path& p) { p.moveTo(0, 0), p.curveTo(1, 1, 2, 2, 3, 3); },
         "0,0 1,1c 2,2c 3,3"},
        {"close adds the way back",
         [](Path& p) { p.moveTo(0, 0), p.lineTo(5, 0), p.lineTo(5, 5), p.closeSubpath(); },
         "0,0 5,0 5,5 0,0 Z"},
        {"close at the first point adds none",
         [](Path& p) { p.moveTo(0, 0), p.lineTo(5, 0), p.lineTo(0, 0), p.closeSubpath(); },
         "0,0 5,0 0,0 Z"},
        {"line after close starts at the closing point",
         [](Path& p) { p.moveTo(1, 1), p.lineTo(5, 1), p.closeSubpath(), p.lineTo(9, 9); },
         "1,1 5,1 1,1 Z|1,1 9,9"},
        {"close with a pending move", [](Path& p) { p.moveTo(4, 4), p.closeSubpath(); }, "4,4 Z"},
        {"second move replaces a pending one",
         [](Path& p) { p.moveTo(1, 1), p.moveTo(2, 2), p.lineTo(3, 3); }, "2,2 3,3"},
    };
    for (const Case& c : cases) {
        Path path;
        c.build(path);
        EXPECT_EQ(points(path), c.want) << c.name;
    }
    Path empty;
    EXPECT_FALSE(empty.hasCurrentPoint());
    // hasCurrentPoint turns true after a lone move, even though no subpath holds the point yet.
    empty.moveTo(0, 0);
    EXPECT_TRUE(empty.hasCurrentPoint());
}

TEST(Path, LongPathsAndCopiesAreIndependent) {
    Path path;
    path.moveTo(0, 0);
    // One move plus 1000 lines give 1001 points; the copy must keep 1001 when the original grows
    // to 1002.
    for (int i = 1; i <= 1000; ++i) path.lineTo(i, i);
    Path copy(path);
    path.lineTo(-1, -1);
    EXPECT_EQ(copy.getSubpath(0).getNumPoints(), 1001);
    EXPECT_EQ(path.getSubpath(0).getNumPoints(), 1002);
}

// Every point exactly, with the path's state after it: where a line-to
// following the path starts.
std::string exact(Path path) {
    std::string out;
    char buf[96];
    for (int i = 0; i < path.getNumSubpaths(); ++i) {
        const Subpath& sub = path.getSubpath(i);
        for (int j = 0; j < sub.getNumPoints(); ++j) {
            std::snprintf(buf, sizeof buf, " %a,%a%s", sub.getX(j), sub.getY(j),
                          sub.getCurve(j) ? "c" : "");
            out += buf;
        }
        out += sub.isClosed() ? " Z|" : "|";
    }
    // Starts a new subpath only after a close, or extends the last one otherwise; either way
    // getX(0) of the last subpath shows the starting point it used.
    path.lineTo(9, 9);
    const Subpath& last = path.getSubpath(path.getNumSubpaths() - 1);
    std::snprintf(buf, sizeof buf, " then %a,%a", last.getX(0), last.getY(0));
    return out + buf;
}

TEST(Path, RectanglesAsTheirSegmentsMakeThem) {
    // The boxes cover ordinary, flat, single-point, reversed, signed-zero, infinite and NaN
    // corners. With NaN, the last point never equals the first, so closing behaves differently,
    // and appendRectangle must match that too.
    const double boxes[][4] = {
        {1, 2, 5, 7}, {1, 2, 5, 2}, {3, 3, 3, 3}, {5, 7, 1, 2}, {-0.0, 0, kInf, 1},
        {kNaN, 0, 1, 1}, {kNaN, 2, 5, 2}, {0, kNaN, 1, 1}, {0, 0, kNaN, kNaN},
    };
    struct Before {
        const char* name;
        void (*build)(Path&);
    } befores[] = {
        {"an empty path", [](Path&) {}},
        {"an open subpath", [](Path& p) { p.moveTo(1, 1), p.lineTo(4, 4); }},
        {"a pending move", [](Path& p) { p.moveTo(1, 1), p.lineTo(4, 4), p.moveTo(6, 6); }},
        {"the storage of a longer path",
         [](Path& p) {
             for (int i = 0; i < 3; ++i) {
                 p.moveTo(i, 0);
                 for (int j = 0; j < 9; ++j) p.lineTo(j, i);
             }
             // After three subpaths the path is cleared, so the rectangle goes into emptied
             // storage that once held more points.
             p.clear();
         }},
    };
    for (const Before& before : befores) {
        for (const auto& b : boxes) {
            Path segments, rectangle;
            // Both paths get the same earlier content, so appendRectangle must also handle an open
            // subpath and a pending move just as the explicit segments do.
            before.build(segments);
            before.build(rectangle);
            segments.moveTo(b[0], b[1]);
            segments.lineTo(b[2], b[1]);
            segments.lineTo(b[2], b[3]);
            segments.lineTo(b[0], b[3]);
            segments.closeSubpath();
            rectangle.appendRectangle(b[0], b[1], b[2], b[3]);
            // Both renderings must match point for point, including the closed flag and where the
            // next line would start.
            EXPECT_EQ(exact(rectangle), exact(segments))
                << before.name << ": " << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
        }
    }
}

TEST(GraphicsState, SaveMovesThePathAndRestoreHandsItBack) {
    auto state = page_state();
    state->getPath()->moveTo(1, 1);
    state->getPath()->lineTo(2, 2);
    Path* path = state->getPath();
    // pushCopy returns the new top level, which still holds the same Path object.
    state = GraphicsState::pushCopy(std::move(state));
    EXPECT_EQ(state->getPath(), path);
    state->getPath()->lineTo(3, 3);
    state->curX = 7;
    state->lineWidth = 9;
    // After the pop, the line added inside the save and curX = 7 remain, while lineWidth goes back
    // to the saved 1.
    state = GraphicsState::popSaved(std::move(state));
    EXPECT_EQ(state->getPath(), path);
    EXPECT_EQ(points(*state->getPath()), "1,1 2,2 3,3");
    EXPECT_EQ(state->curX, 7);
    EXPECT_EQ(state->lineWidth, 1);

    // A reset inside a save leaves the state below with the new path.
    state = GraphicsState::pushCopy(std::move(state));
    state->resetPath();
    state = GraphicsState::popSaved(std::move(state));
    EXPECT_EQ(state->getPath()->getNumSubpaths(), 0);

    // Popping with no saved level returns the same object.
    GraphicsState* bottom = state.get();
    state = GraphicsState::popSaved(std::move(state));
    EXPECT_EQ(state.get(), bottom);
    EXPECT_FALSE(state->hasSaved());
}

TEST(GraphicsState, DeepChainsWithResets) {
    auto state = page_state();
    // Each round pushes 1000 levels and resets the path at every depth divisible by 3; the last
    // reset is at 999.
    for (int round = 0; round < 2; ++round) {
        for (int depth = 0; depth < 1000; ++depth) {
            state = GraphicsState::pushCopy(std::move(state));
            if (depth % 3 == 0) state->resetPath();
            state->getPath()->moveTo(depth, 0);
            state->getPath()->lineTo(depth, 1);
            state->lineWidth = depth;
        }
        if (round == 1) break;  // the second chain is destroyed with its saves open
        for (int depth = 999; depth >= 0; --depth) {
            EXPECT_EQ(state->lineWidth, depth);
            state = GraphicsState::popSaved(std::move(state));
        }
        EXPECT_FALSE(state->hasSaved());
        EXPECT_EQ(state->getPath()->getNumSubpaths(), 1);  // made after the reset at depth 999
    }
    // This state still holds 1000 open saves and is destroyed in that form at the end of the test.
    EXPECT_TRUE(state->hasSaved());
}

// Shared pointers to colour spaces and patterns pass into the saved copy without being parsed
// again. rgb's use count goes from 2 (the test and the bottom level) to 3 with the copy, and back
// to 2 after the pop.
TEST(GraphicsState, SavedCopiesShareParsedObjects) {
    auto state = page_state();
    ParsedObject rgbSpace("/DeviceRGB");
    std::shared_ptr<const ColorSpace> rgb = ColorSpace::parse(rgbSpace.value());
    state->setFillColorSpace(rgb);
    ParsedObject pattern(
        "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >>");
    std::shared_ptr<const Pattern> shadingPattern = Pattern::parse(pattern.value());
    ASSERT_TRUE(shadingPattern);
    state->setFillPattern(shadingPattern);
    state->setDash({3, 1}, 2);
    state = GraphicsState::pushCopy(std::move(state));
    EXPECT_EQ(state->getFillColorSpace(), rgb.get());
    EXPECT_EQ(state->getFillPattern(), shadingPattern.get());
    EXPECT_EQ(rgb.use_count(), 3);
    state->setFillColorSpace(nullptr);
    state->setDash({}, 0);
    state = GraphicsState::popSaved(std::move(state));
    EXPECT_EQ(state->getFillColorSpace(), rgb.get());
    // The dash cleared inside the save comes back as {3, 1}.
    EXPECT_EQ(state->getDash(), (std::vector<double>{3, 1}));
    EXPECT_EQ(rgb.use_count(), 2);
}

// Every field a state level copies, the path's points included.
std::string state_fields(const GraphicsState& s) {
    std::string out;
    char buf[64];
    auto num = [&](double v) {
        std::snprintf(buf, sizeof buf, "%a ", v);
        out += buf;
    };
    for (double v : s.getCTM()) num(v);
    const ClipBox& clip = s.getClipBox();
    for (double v : {clip.xMin, clip.yMin, clip.xMax, clip.yMax}) num(v);
    for (int v : s.fillColor) out += std::to_string(v) + " ";
    for (int v : s.strokeColor) out += std::to_string(v) + " ";
    std::snprintf(buf, sizeof buf, "%p %p %p %p ", static_cast<const void*>(s.getFillColorSpace()),
                  static_cast<const void*>(s.getStrokeColorSpace()),
                  static_cast<const void*>(s.getFillPattern()),
                  static_cast<const void*>(s.getStrokePattern()));
    out += buf;
    for (int i = 0; i < 4; ++i) out += s.getTransfer(i) ? "t " : "- ";
    for (double v : s.getDash()) num(v);
    num(s.getDashPhase());
    for (int v : {s.blendMode, s.fillOverprint, s.strokeOverprint, s.overprintMode, s.flatness,
                  s.lineJoin, s.lineCap, s.strokeAdjust, s.renderMode, int(s.textClipStroked)})
        out += std::to_string(v) + " ";
    for (double v : {s.fillOpacity, s.strokeOpacity, s.lineWidth, s.miterLimit, s.fontSize,
                     s.charSpacing, s.wordSpacing, s.horizScaling, s.leading, s.rise, s.curX,
                     s.curY, s.lineStartX, s.lineStartY})
        num(v);
    for (double v : s.textMatrix) num(v);
    out += s.font ? "font " : "- ";
    return out + "path " + points(*s.getPath());
}

// A state level's state is reused for the next level: it must become the
// copy a new state would be, whatever it held before.
TEST(GraphicsState, ReusedStateIsACopyAsANewOneIs) {
    ParsedObject rgbSpace("/DeviceRGB");
    std::shared_ptr<const ColorSpace> rgb = ColorSpace::parse(rgbSpace.value());
    ParsedObject cmykSpace("/DeviceCMYK");
    std::shared_ptr<const ColorSpace> cmyk = ColorSpace::parse(cmykSpace.value());
    ParsedObject pattern(
        "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >>");
    std::shared_ptr<const Pattern> shadingPattern = Pattern::parse(pattern.value());
    ASSERT_TRUE(shadingPattern);
    // Only its address is used, as a non-null font pointer.
    static const int kFont = 0;

    auto source = page_state();
    source->concatMatrix(2, 0, 0, 2, 10, 20);
    source->intersectClipWithRect(0, 0, 100, 50);
    source->setStrokeColorSpace(rgb);
    source->strokeColor[2] = 77;
    source->setFillPattern(shadingPattern);
    source->setDash({3, 1}, 2);
    source->lineWidth = 4;
    source->textMatrix = {1, 0, 0, 1, 5, 6};
    source->curX = 3;
    source->getPath()->moveTo(1, 1);
    source->getPath()->lineTo(2, 2);

    auto used = page_state();
    used->concatMatrix(0, 1, -1, 0, 3, 3);
    used->intersectClipWithRect(5, 5, 6, 6);
    used->setFillColorSpace(cmyk);
    used->setStrokePattern(shadingPattern);
    used->fillColor[5] = 9;
    used->setTransfer({nullptr, std::make_shared<IdentityFunction>(), nullptr, nullptr});
    used->setDash({1, 2, 3, 4}, 1);
    used->blendMode = 3;
    used->fillOpacity = 0.5;
    used->font = &kFont;
    used->renderMode = 7;
    used->textClipStroked = true;
    used->lineStartY = 8;
    for (int i = 0; i < 3; ++i) {
        used->getPath()->moveTo(i, i);
        used->getPath()->lineTo(i + 1, i);
        used->getPath()->closeSubpath();
    }

    for (bool copyPath : {true, false}) {
        GraphicsState fresh(*source, copyPath);
        used->assign(*source, copyPath);
        EXPECT_EQ(state_fields(*used), state_fields(fresh)) << copyPath;
    }
    // Neither the constructor nor assign changed the source path.
    EXPECT_EQ(points(*source->getPath()), "1,1 2,2");
}

std::string box_text(const ClipBox& b) {
    if (b.isEmpty()) return "empty";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g %g %g %g", b.xMin, b.yMin, b.xMax, b.yMax);
    return buf;
}

// Each case sets the CTM, applies a clip and checks the device box and, where `user` is given, the
// user-space box. Under the rotated matrix (x, y) maps to (100 - y, x), so (10,40) becomes
// (60,10), (60,10) becomes (90,60) and (70,15) becomes (85,70), giving 50 10 90 70. The path box
// case includes the curve's control points, reaching 5 and 90 in y.
TEST(GraphicsState, ClipBoxes) {
    struct Case {
        const char* name;
        Matrix ctm;
        void (*clip)(GraphicsState&);
        const char* device;
        const char* user;
    } cases[] = {
        {"rectangle under scale",
         {2, 0, 0, 2, 10, 10},
         [](GraphicsState& s) { s.intersectClipWithRect(0, 0, 100, 50); },
         "10 10 210 110",
         "0 0 100 50"},
        {"rectangle beyond the page",
         {1, 0, 0, 1, 0, 0},
         [](GraphicsState& s) { s.intersectClipWithRect(-50, 700, 1000, 1000); },
         "0 700 612 792",
         "0 700 612 792"},
        {"path box",
         {1, 0, 0, 1, 0, 0},
         [](GraphicsState& s) {
             s.getPath()->moveTo(10, 20), s.getPath()->curveTo(30, 90, 40, 5, 50, 20);
             s.intersectClipWithPath();
         },
         "10 5 50 90",
         "10 5 50 90"},
        // The first point is the lowest in device space; the second subpath
        // reaches furthest.
        {"path box over subpaths, rotated",
         {0, 1, -1, 0, 100, 0},
         [](GraphicsState& s) {
             Path* path = s.getPath();
             path->moveTo(10, 40), path->lineTo(20, 50), path->lineTo(25, 45);
             path->moveTo(60, 10), path->lineTo(70, 15);
             s.intersectClipWithPath();
         },
         "50 10 90 70",
         nullptr},
        {"path without points",
         {1, 0, 0, 1, 0, 0},
         [](GraphicsState& s) { s.intersectClipWithPath(); },
         "0 0 0 0",
         "0 0 0 0"},
        {"stroke widened by the larger scale",
         {2, 0, 1, 3, 0, 0},
         [](GraphicsState& s) {
             s.lineWidth = 4;
             s.getPath()->moveTo(10, 10), s.getPath()->lineTo(20, 10);
             // The line maps to device (30,30)–(50,30); the expected box widens this by 4 in x and
             // 6 in y.
             s.intersectClipWithStroke();
         },
         "26 24 54 36",
         nullptr},
        {"disjoint rectangles",
         {1, 0, 0, 1, 0, 0},
         [](GraphicsState& s) {
             s.intersectClipWithRect(0, 0, 10, 10), s.intersectClipWithRect(20, 20, 30, 30);
         },
         "empty",
         "empty"},
        {"singular CTM", {1, 2, 2, 4, 0, 0}, [](GraphicsState&) {}, "0 0 612 792", "empty"},
        {"zero CTM", {0, 0, 0, 0, 0, 0}, [](GraphicsState&) {}, "0 0 612 792", "empty"},
        {"overflowing determinant",
         {1e10, 0, 0, 1e10, 0, 0},
         [](GraphicsState&) {},
         "0 0 612 792",
         "0 0 6.12e-08 7.92e-08"},
        {"tiny determinant",
         {1e-200, 0, 0, 1e-200, 0, 0},
         [](GraphicsState&) {},
         "0 0 612 792",
         "empty"},
    };
    // A singular or zero CTM leaves the device box as it was and makes the user box empty. A 1e10
    // scale makes the user box the page divided by 1e10. With a 1e-200 scale the determinant
    // underflows to 0.
    for (const Case& c : cases) {
        auto state = page_state();
        state->setMatrix(c.ctm[0], c.ctm[1], c.ctm[2], c.ctm[3], c.ctm[4], c.ctm[5]);
        c.clip(*state);
        EXPECT_EQ(box_text(state->getClipBox()), c.device) << c.name;
        if (c.user) {
            EXPECT_EQ(box_text(state->userClipBox()), c.user) << c.name;
        }
    }
    Matrix inv;
    EXPECT_FALSE(invert_matrix({kNaN, 0, 0, 1, 0, 0}, &inv));
    EXPECT_FALSE(invert_matrix({1, 0, 0, 1, kInf, 0}, &inv));
    // A 1e200 scale gives a determinant of 1e400, which overflows a double to infinity, so the
    // inversion is refused like the NaN and infinite entries.
    EXPECT_FALSE(invert_matrix({1e200, 0, 0, 1e200, 0, 0}, &inv));
}

TEST(GraphicsState, TextAndCurrentPointMoves) {
    auto state = page_state();
    state->textMatrix = {2, 0, 0.5, 3, 100, 100};
    // The offset goes through the text matrix without its translation: x = 10*2 + 4*0.5 = 22 and y
    // = 10*0 + 4*3 = 12.
    state->moveTextPoint(10, 4);
    EXPECT_EQ(state->curX, 22);
    EXPECT_EQ(state->curY, 12);
    // movePoint adds its offset directly to the current point: 22-2 and 12+3.
    state->movePoint(-2, 3);
    EXPECT_EQ(state->curX, 20);
    EXPECT_EQ(state->curY, 15);
}

TEST(GraphicsState, BlendModeFromValue) {
    struct Case {
        const char* value;
        int result, mode;
    } cases[] = {
        {"/Normal", 1, 0},
        {"/Compatible", 1, 0},
        {"/Multiply", 1, 1},
        {"/Luminosity", 1, 15},
        {"/ColorDodge", 1, 6},
        {"/Colour", 0, -1},
        {"/multiply", 0, -1},
        {"[/Bogus /Multiply]", 1, 1},
        {"[/Bogus /Unknown]", 1, 0},
        {"[/Screen /Multiply]", 1, 2},
        {"[5 /Multiply]", 0, -1},
        {"[]", 1, 0},
        {"3", 0, -1},
        {"(Multiply)", 0, -1},
    };
    // Names match case-sensitively, and /Compatible gives 0 like /Normal. An array uses its first
    // known name, or 0 if it has none, including the empty array. A non-name element, a number or
    // a string is refused, and then `mode` stays -1.
    for (const Case& c : cases) {
        ParsedObject value(c.value);
        int mode = -1;
        EXPECT_EQ(GraphicsState::blendModeFromValue(value.value(), &mode), c.result) << c.value;
        EXPECT_EQ(mode, c.mode) << c.value;
    }
    // From index 2 on, each table entry's mode is one less than its index.
    for (size_t i = 2; i < BlendModeNames.size(); ++i)
        EXPECT_EQ(BlendModeNames[i].mode, int(i) - 1);
}

std::unique_ptr<ColorSpace> space(const char* text) {
    ParsedObject value(text);
    return ColorSpace::parse(value.value());
}

// lookup returns 16.16 fixed values, so 0x10000 is 1.0 and firstSample is the largest sample,
// 2^bits - 1. A decode array that is too short or holds a non-number is refused, while extra
// entries are ignored. Large decode ends saturate at INT_MAX or INT_MIN, and bit depths 0, 3, 32
// and -1 are refused.
TEST(SampleColorMap, DecodeArraysAndBits) {
    struct Case {
        int bits;
        const char* decode;
        const char* space;
        bool ok;
        int comps;
        int firstSample, firstValue, lastValue;
    } cases[] = {
        {8, "null", "/DeviceRGB", true, 3, 255, 0, 0x10000},
        {8, "[1 0 1 0 1 0]", "/DeviceRGB", true, 3, 255, 0x10000, 0},
        {8, "[0 1 0 1 0]", "/DeviceRGB", false, 0, 0, 0, 0},
        {8, "[0 1 0 1 0 1 0 0.5]", "/DeviceRGB", true, 3, 255, 0, 0x10000},
        {8, "[0 1 0 /x 0 1]", "/DeviceRGB", false, 0, 0, 0, 0},
        {8, "/Decode", "/DeviceGray", false, 0, 0, 0, 0},
        {1, "null", "/DeviceGray", true, 1, 1, 0, 0x10000},
        {2, "[0 3]", "/DeviceGray", true, 1, 1, 0, 0x10000},
        {16, "[0 2]", "/DeviceGray", true, 1, 65535, 0, 0x20000},
        {16, "[0 1000000]", "/DeviceGray", true, 1, 65535, 0, INT_MAX},
        {8, "[0 -1000000000]", "/DeviceGray", true, 1, 255, 0, INT_MIN},
        {3, "null", "/DeviceGray", false, 0, 0, 0, 0},
        {32, "null", "/DeviceGray", false, 0, 0, 0, 0},
        {0, "null", "/DeviceGray", false, 0, 0, 0, 0},
        {-1, "null", "/DeviceGray", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ParsedObject decode(c.decode);
        SampleColorMap map(c.bits, decode.value(), space(c.space));
        SCOPED_TRACE(std::string(c.decode) + " bits " + std::to_string(c.bits));
        ASSERT_EQ(map.isOk(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(map.getNumComps(), c.comps);
        EXPECT_EQ(map.lookup(0, 0), c.firstValue);
        EXPECT_EQ(map.lookup(c.comps - 1, c.firstSample), c.lastValue);
    }
}

TEST(SampleColorMap, IndexedImagesClampToTheHighestIndex) {
    // 16 RGB entries: entry i is (i*16, 255 - i*16, 7).
    std::string hex;
    char buf[8];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%02x%02x07", i * 16, 255 - i * 16);
        hex += buf;
    }
    // Decode [0 255] maps each 8-bit sample straight to an index, so samples 16 and 255 clamp to
    // entry 15.
    ParsedObject decode("[0 255]");
    SampleColorMap map(8, decode.value(),
                       space(("[/Indexed /DeviceRGB 15 <" + hex + ">]").c_str()));
    ASSERT_TRUE(map.isOk());
    ASSERT_EQ(map.getResultComps(), 3);
    struct Case {
        int sample, r, g;
    } cases[] = {{0, 0, 255}, {3, 48, 207}, {15, 240, 15}, {16, 240, 15}, {255, 240, 15}};
    for (const Case& c : cases) {
        // Each expected value is the entry's byte divided by 255 in fixed form, e.g. sample 3
        // gives red 48 and green 207.
        EXPECT_EQ(map.lookupResult(0, c.sample), SampleColorMap::fixed(c.r / 255.0)) << c.sample;
        EXPECT_EQ(map.lookupResult(1, c.sample), SampleColorMap::fixed(c.g / 255.0)) << c.sample;
        EXPECT_EQ(map.lookupResult(2, c.sample), SampleColorMap::fixed(7 / 255.0)) << c.sample;
    }
}

TEST(SampleColorMap, SeparationTintOutputs) {
    SampleColorMap map(8, ParsedObject("null").value(),
                       space("[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                             "/C0 [0 0 0] /C1 [1 0.5 0] /N 1 >>]"));
    ASSERT_TRUE(map.isOk());
    ASSERT_EQ(map.getResultComps(), 4);
    // Sample 255 is tint 1, so C1 gives 1 → 0x10000 for the first output and 0.5 → 0x8000 for the
    // second.
    EXPECT_EQ(map.lookupResult(0, 255), 0x10000);
    EXPECT_EQ(map.lookupResult(1, 255), 0x8000);
    // The function has three outputs; the fourth comes from the zeroed array.
    EXPECT_EQ(map.lookupResult(3, 255), 0);
    EXPECT_EQ(map.lookupResult(0, 0), 0);
}

}  // namespace
