// The hulls of TrueType glyph outlines, read from glyf tables written here:
// curves reach as far as the curve, not its control point; components are
// placed, scaled and each read once; damaged and self-naming glyphs end at
// the box their header gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drawing/truetype_font.h"
#include "drawing/truetype_outlines.h"

namespace {

void put16(std::string& b, int v) {
    b += static_cast<char>((v >> 8) & 0xFF);
    b += static_cast<char>(v & 0xFF);
}
void put32(std::string& b, uint32_t v) {
    put16(b, static_cast<int>(v >> 16));
    put16(b, static_cast<int>(v & 0xFFFF));
}

struct OutlinePoint {
    int x, y;
    bool on;
};

std::string header(int contours, std::array<int, 4> box) {
    std::string g;
    put16(g, contours);
    for (int v : box) put16(g, v);
    return g;
}

// One contour per list; every coordinate written as a word.
std::string simple(const std::vector<std::vector<OutlinePoint>>& contours) {
    std::array<int, 4> box{32767, 32767, -32767, -32767};
    int count = 0;
    std::string ends, flags, xs, ys;
    int x = 0, y = 0;
    for (const auto& contour : contours) {
        for (const OutlinePoint& p : contour) {
            box = {std::min(box[0], p.x), std::min(box[1], p.y), std::max(box[2], p.x),
                   std::max(box[3], p.y)};
            flags += static_cast<char>(p.on ? 1 : 0);
            put16(xs, p.x - x);
            put16(ys, p.y - y);
            x = p.x;
            y = p.y;
            ++count;
        }
        put16(ends, count - 1);
    }
    std::string g = header(static_cast<int>(contours.size()), box) + ends;
    put16(g, 0);  // no instructions
    return g + flags + xs + ys;
}

struct Component {
    int glyph;
    int dx, dy;
    double scale = 1;
    bool byPoints = false;
};

std::string composite(const std::vector<Component>& parts, std::array<int, 4> box) {
    std::string g = header(-1, box);
    for (size_t k = 0; k < parts.size(); ++k) {
        const Component& c = parts[k];
        int flags = 0x0001 | (c.byPoints ? 0 : 0x0002) | (c.scale != 1 ? 0x0008 : 0);
        if (k + 1 < parts.size()) flags |= 0x0020;
        put16(g, flags);
        put16(g, c.glyph);
        put16(g, c.dx);
        put16(g, c.dy);
        if (c.scale != 1) put16(g, static_cast<int>(std::lround(c.scale * 16384)));
    }
    return g;
}

// A font of loca and glyf only, glyph 0 empty.
struct GlyphFont {
    std::string bytes;
    TrueTypeRecord record;

    GlyphFont(const std::vector<std::string>& glyphs, int unitsPerEm) {
        std::string loca, glyf;
        put32(loca, 0);
        put32(loca, 0);
        for (const std::string& g : glyphs) {
            glyf += g;
            put32(loca, static_cast<uint32_t>(glyf.size()));
        }
        bytes = loca + glyf;
        record.data = reinterpret_cast<const uint8_t*>(bytes.data());
        record.size = bytes.size();
        record.unitsPerEm = static_cast<uint16_t>(unitsPerEm);
        record.indexToLocFormat = 1;
        record.numGlyphs = static_cast<uint16_t>(glyphs.size() + 1);
        TableEntry l, f;
        std::memcpy(l.tag, "loca", 4);
        l.length = static_cast<uint32_t>(loca.size());
        std::memcpy(f.tag, "glyf", 4);
        f.offset = l.length;
        f.length = static_cast<uint32_t>(glyf.size());
        record.directory = {l, f};
    }
};

std::array<int, 4> extent(const std::vector<int16_t>& hull) {
    std::array<int, 4> e{32767, 32767, -32767, -32767};
    for (size_t k = 0; k + 1 < hull.size(); k += 2)
        e = {std::min<int>(e[0], hull[k]), std::min<int>(e[1], hull[k + 1]),
             std::max<int>(e[2], hull[k]), std::max<int>(e[3], hull[k + 1])};
    return e;
}

const std::vector<OutlinePoint> kSquare = {
    {100, 0, true}, {600, 0, true}, {600, 700, true}, {100, 700, true}};

TEST(TrueTypeOutlines, HullsFollowTheOutlineAndEndAtTheHeadersBox) {
    // Glyph 1 is the square; each case adds glyphs from 2 on and asks for one.
    struct Case {
        const char* name;
        std::vector<std::string> more;
        int glyph;
        std::array<int, 4> expected;
        size_t corners = 0;  // 0: not checked
        int unitsPerEm = 1000;
    };
    std::vector<Case> cases = {
        {"a square", {}, 1, {100, 0, 600, 700}, 4},
        {"scaled to 1/1000 em", {}, 1, {50, 0, 300, 350}, 4, 2000},
        // The curve's top lies halfway to its control point.
        {"a quadratic curve",
         {simple({{{0, 0, true}, {500, 1000, false}, {1000, 0, true}}})},
         2,
         {0, 0, 1000, 500}},
        {"two off-curve points in a row",
         {simple({{{0, 0, true}, {0, 800, false}, {800, 800, false}, {800, 0, true}}})},
         2,
         {0, 0, 800, 800}},
        {"a component moved and scaled",
         {composite({{1, 50, -20, 0.5}}, {0, 0, 1, 1})},
         2,
         {100, -20, 350, 330},
         4},
        {"two components",
         {composite({{1, 0, 0}, {1, 1000, 100}}, {0, 0, 1, 1})},
         2,
         {100, 0, 1600, 800}},
        // Named within itself, it is its box, here moved 10 units right.
        {"a composite naming itself",
         {composite({{2, 10, 0}}, {-5, -6, 7, 8})},
         2,
         {5, -6, 17, 8},
         4},
        {"a component placed by points",
         {composite({{1, 0, 0, 1, true}}, {1, 2, 3, 4})},
         2,
         {1, 2, 3, 4},
         4},
        {"a glyph cut short",
         {header(1, {10, 20, 30, 40}) + std::string(1, '\0')},
         2,
         {10, 20, 30, 40},
         4},
        {"a glyph shorter than its header",
         {std::string(9, '\1')},
         2,
         {32767, 32767, -32767, -32767},
         0},
        {"an id past the font", {}, 9, {32767, 32767, -32767, -32767}, 0},
    };
    // Fifteen levels of 64 components each, offset by 0 to 63 units: read
    // each time it is named, the top would take 64^15 reads.
    Case fanOut{"components named many times", {}, 16, {100, 0, 600 + 15 * 63, 700}, 4};
    for (int level = 2; level <= 16; ++level) {
        std::vector<Component> parts;
        for (int k = 0; k < 64; ++k) parts.push_back({level - 1, k, 0});
        fanOut.more.push_back(composite(parts, {0, 0, 1, 1}));
    }
    cases.push_back(fanOut);
    // A chain of 40 composites, each one unit up and right of the next: the
    // reading ends 16 levels down, at that glyph's box (16 to 116), which the
    // levels above move by 16.
    Case chain{"a chain deeper than any font", {}, 41, {32, 32, 132, 132}, 4};
    for (int level = 2; level <= 41; ++level) {
        const int below = 41 - level;
        chain.more.push_back(
            composite({{level - 1, 1, 1}}, {below, below, below + 100, below + 100}));
    }
    cases.push_back(chain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> glyphs = {simple({kSquare})};
        glyphs.insert(glyphs.end(), c.more.begin(), c.more.end());
        GlyphFont font(glyphs, c.unitsPerEm);
        TrueTypeHulls hulls(font.record);
        const std::vector<int16_t>& hull = hulls.hull(c.glyph);
        const std::array<int, 4> e = extent(hull);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(e[i], c.expected[i], 1) << i;
        if (c.corners) {
            EXPECT_EQ(hull.size(), 2 * c.corners);
        }
    }
}

}  // namespace
