/*
 * Checks the blend function table one channel at a time, the colour clipping used when a result
 * leaves 0 to 255, and the path builder with the outline callbacks that feed it. The path tests
 * print every point with dump and compare the whole string, so the points, their flags and the
 * points added by closing are checked together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "interpreter/blend.h"

namespace {

// Runs one table entry on a single Mono8 channel; the other two bytes of each array stay zero and
// only out[0] is read back.
int blend1(int mode, int s, int b) {
    uint8_t src[3] = {uint8_t(s)}, dst[3] = {uint8_t(b)}, out[3] = {};
    kBlendFunctions[mode](src, dst, out, BlendColourMode::Mono8);
    return out[0];
}

TEST(Blend, NamedCases) {
    struct Case {
        int mode, s, b, want;
    } cases[] = {
        {1, 255, 255, 255}, {1, 128, 128, 64}, {6, 255, 0, 255}, {6, 255, 77, 255},
        {7, 0, 200, 0},     {7, 0, 255, 0},    {9, 200, 64, 99}, {10, 10, 250, 240},
    };
    for (const Case& c : cases) EXPECT_EQ(blend1(c.mode, c.s, c.b), c.want) << c.mode;
    // Entry 0 of the table is null, so a caller must test an entry before calling it.
    EXPECT_EQ(kBlendFunctions[0], nullptr);
}

TEST(Blend, ClipColourAtTheLuminosity) {
    // A grey below zero or above 255 has its luminosity at the minimum or
    // the maximum; it clips to black or white instead of dividing by zero.
    struct Case {
        int r, g, b, want;
    } cases[] = {{-20, -20, -20, 0}, {300, 300, 300, 255}, {-10, 100, 100, -1}};
    for (const Case& c : cases) {
        int r = c.r, g = c.g, b = c.b;
        blendClipColour(&r, &g, &b);
        if (c.want >= 0) {
            EXPECT_EQ(r, c.want);
            EXPECT_EQ(g, c.want);
            EXPECT_EQ(b, c.want);
        } else {
            // The mixed case only checks that no channel is left below zero after clipping.
            EXPECT_GE(std::min({r, g, b}), 0);
        }
    }
}

// Prints each point as x,y with three decimals and its flags as a raw integer, separated by
// spaces.
std::string dump(const PathBuilder& p) {
    std::string out;
    char buf[64];
    for (int i = 0; i < p.getLength(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%.3f,%.3f/%d", i ? " " : "", p.getPoint(i).x,
                      p.getPoint(i).y, p.getFlags(i));
        out += buf;
    }
    return out;
}

TEST(PathBuilder, SegmentsAndResults) {
    PathBuilder p;
    EXPECT_EQ(p.lineTo(1, 1), 1);
    EXPECT_EQ(p.curveTo(1, 1, 2, 2, 3, 3), 1);
    EXPECT_EQ(p.closeSubpath(false), 1);
    double x, y;
    EXPECT_FALSE(p.currentPoint(&x, &y));
    EXPECT_EQ(p.moveTo(0, 0), 0);
    EXPECT_EQ(p.moveTo(5, 5), 3);
    EXPECT_EQ(p.lineTo(4, 0), 0);
    EXPECT_EQ(p.lineTo(0, 0), 0);
    EXPECT_EQ(p.closeSubpath(false), 0);  // already back at the start: no point added
    EXPECT_EQ(p.moveTo(1, 1), 0);
    EXPECT_EQ(p.curveTo(2, 2, 3, 2, 4, 1), 0);
    EXPECT_TRUE(p.currentPoint(&x, &y));
    EXPECT_EQ(x, 4);
    // The curve ends at 4,1 rather than at the start 1,1, and closing with true adds the point
    // 1,1.
    EXPECT_EQ(p.closeSubpath(true), 0);
    EXPECT_EQ(dump(p),
              "0.000,0.000/5 4.000,0.000/0 0.000,0.000/6 1.000,1.000/5 2.000,2.000/8 "
              "3.000,2.000/8 4.000,1.000/0 1.000,1.000/6");
    PathBuilder forced;
    forced.moveTo(0, 0);
    forced.lineTo(0, 0);
    forced.closeSubpath(true);
    // Closing with true adds a third point even though the line already ends at the start.
    EXPECT_EQ(forced.getLength(), 3);
    for (int i = 0; i < 100; ++i) forced.moveTo(i, 0), forced.lineTo(i, 1);
    // Each of the hundred move and line pairs adds two points: 3 + 200 = 203.
    EXPECT_EQ(forced.getLength(), 203);
}

TEST(PathBuilder, OutlineCallbacks) {
    PathBuilder p;
    OutlinePathContext c{&p, 1, false};
    // Outline coordinates are divided by 64 and multiplied by the context's scale: 640 becomes 10
    // at scale 1, and 128 becomes 1 at scale 0.5.
    OutlinePoint start{0, 0}, control{64, 64}, end{128, 0}, next{640, 640}, line{704, 640};
    outlineConicTo(&control, &end, &c);  // no current point: ignored
    EXPECT_EQ(p.getLength(), 0);
    outlineMoveTo(&start, &c);
    // The conic becomes a cubic whose controls lie two thirds of the way from each end to the
    // conic's control: from 0,0 that is 42.67,42.67, printed as 0.667.
    outlineConicTo(&control, &end, &c);
    outlineMoveTo(&next, &c);  // closes the conic's subpath first
    outlineLineTo(&line, &c);
    OutlinePathContext half{&p, 0.5, false};
    outlineCubicTo(&start, &control, &end, &half);
    EXPECT_EQ(dump(p),
              "0.000,0.000/5 0.667,0.667/8 1.333,0.667/8 2.000,0.000/0 0.000,0.000/6 "
              "10.000,10.000/1 11.000,10.000/0 0.000,0.000/8 0.500,0.500/8 1.000,0.000/2");
    EXPECT_TRUE(half.needsClose);
}

}  // namespace
