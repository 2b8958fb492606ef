// The convex hulls of a TrueType font's glyph outlines, which tell how far a
// glyph's ink reaches in every direction once turned. Read from the glyf
// table through the bounds of its loca entries; a glyph that cannot be read
// whole keeps the box its header gives.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

struct TrueTypeRecord;

// Convex hull, counter-clockwise, of points, as x, y pairs rounded to whole
// units after multiplying by scale; empty for no points.
std::vector<int16_t> convex_hull_pairs(std::vector<std::array<double, 2>> points, double scale);

// Hulls of one font's glyphs in 1/1000 em, each read once.
class TrueTypeHulls {
public:
    // record must outlive this.
    explicit TrueTypeHulls(const TrueTypeRecord& record);
    // Empty for a glyph without outline (a blank, an id past the font).
    const std::vector<int16_t>& hull(int glyph);

private:
    // In font units; nested composites end at a depth no font needs.
    std::vector<std::array<double, 2>> font_hull(int glyph, int depth);

    const TrueTypeRecord& record_;
    std::map<int, std::vector<std::array<double, 2>>> units_;
    std::map<int, std::vector<int16_t>> hulls_;
};
