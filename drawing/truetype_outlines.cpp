/*
 * Computes the convex hull of each TrueType glyph's outline, scaled to 1/1000 em.
 * TrueTypeHulls::hull checks its scaled cache first. On a miss, font_hull reads the glyph's bytes
 * through GlyphReader and builds the hull in font units. A simple glyph's curves are flattened by
 * simple_outline, and a composite gathers its components' hulls through each component's matrix
 * and offset. Any read past the glyph's bytes throws GlyphDamage, and font_hull then keeps the
 * header's box. hull_of reduces the points to counter-clockwise corners, and convex_hull_pairs
 * rounds them to 16-bit pairs.
 */
#include "drawing/truetype_outlines.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "drawing/truetype_font.h"
#include "drawing/truetype_subset.h"

namespace {

// A composite reached at this depth or deeper stands in with its header box and no more components
// are read.
constexpr int kMaxComponentDepth = 16;
// Quadratic curves are cut into chords within this many font units of the
// curve, up to kMaxCurveSteps of them (a curve bending half an em of 1000
// units from its chord stays within half a unit); a run of tiny curves costs
// a point each.
constexpr double kCurveFlatness = 0.05;
constexpr int kMaxCurveSteps = 32;

// Simple glyph flags.
constexpr uint8_t kOnCurve = 0x01;
constexpr uint8_t kShortX = 0x02;
constexpr uint8_t kShortY = 0x04;
constexpr uint8_t kRepeat = 0x08;
constexpr uint8_t kSameX = 0x10;
constexpr uint8_t kSameY = 0x20;
// Composite glyph flags.
constexpr uint16_t kArgsAreWords = 0x0001;
constexpr uint16_t kArgsAreOffsets = 0x0002;
constexpr uint16_t kHaveScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kHaveXYScale = 0x0040;
constexpr uint16_t kHaveTwoByTwo = 0x0080;
constexpr uint16_t kScaledOffset = 0x0800;

using Point = std::array<double, 2>;

// Thrown by any read that would leave the glyph's bytes and by a component placed by matching
// points. font_hull catches it and keeps the header box.
struct GlyphDamage {};

// Big-endian reads within one glyph's bytes.
class GlyphReader {
public:
    explicit GlyphReader(std::string_view bytes) : bytes_(bytes) {}
    uint8_t u8() {
        if (at_ >= bytes_.size()) throw GlyphDamage{};
        return static_cast<uint8_t>(bytes_[at_++]);
    }
    // The high byte goes into its own variable first, because C++ does not fix the order in which
    // the operands of | are evaluated, and reading both inline could swap the bytes.
    uint16_t u16() {
        uint16_t high = u8();
        return static_cast<uint16_t>(high << 8 | u8());
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    // 2.14 fixed point: 0x4000 gives 1.0 and 0xC000 gives -1.0.
    double f2dot14() { return i16() / 16384.0; }
    void skip(size_t count) {
        // Compared against what is left rather than at_ + count, so a huge count cannot wrap past
        // the check.
        if (count > bytes_.size() - at_) throw GlyphDamage{};
        at_ += count;
    }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

// The points of a simple glyph's contours, each quadratic curve cut into
// chords.
std::vector<Point> simple_outline(GlyphReader& in, int contours) {
    std::vector<uint16_t> ends(static_cast<size_t>(contours));
    for (uint16_t& e : ends) e = in.u16();
    // Contour ends must not go down. The last end fixes the point count, so ends 3 and 7 give 8
    // points.
    for (size_t k = 1; k < ends.size(); ++k)
        if (ends[k] < ends[k - 1]) throw GlyphDamage{};
    const size_t count = ends.empty() ? 0 : size_t{ends.back()} + 1;
    // Skips the instruction bytes, whose length comes first.
    in.skip(in.u16());
    std::vector<uint8_t> flags;
    flags.reserve(count);
    while (flags.size() < count) {
        const uint8_t f = in.u8();
        flags.push_back(f);
        // A repeat flag is followed by how many more times it applies. Copies past the point count
        // are dropped.
        if (f & kRepeat)
            for (int n = in.u8(); n > 0 && flags.size() < count; --n) flags.push_back(f);
    }
    std::vector<Point> raw(count);
    for (int axis = 0; axis < 2; ++axis) {
        const uint8_t shortBit = axis == 0 ? kShortX : kShortY;
        const uint8_t sameBit = axis == 0 ? kSameX : kSameY;
        double value = 0;
        for (size_t k = 0; k < count; ++k) {
            // Coordinates are deltas summed per axis. A short delta is one byte, positive with the
            // same bit set and negative without it. A long delta is a signed word, and a long flag
            // with the same bit adds nothing. Example: short+same with 10, then short with 4, then
            // same-only give 10, 6, 6.
            if (flags[k] & shortBit)
                value += (flags[k] & sameBit) ? in.u8() : -in.u8();
            else if (!(flags[k] & sameBit))
                value += in.i16();
            raw[k][axis] = value;
        }
    }
    std::vector<Point> out;
    size_t first = 0;
    for (uint16_t end : ends) {
        const size_t n = size_t{end} + 1 - first;
        // Indexes wrap modulo the contour size, so the first point's predecessor is the last point
        // of the closed contour.
        auto on = [&](size_t k) { return (flags[first + k % n] & kOnCurve) != 0; };
        auto pt = [&](size_t k) { return raw[first + k % n]; };
        auto mid = [](const Point& a, const Point& b) {
            return Point{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
        };
        for (size_t k = 0; k < n; ++k) {
            if (on(k)) {
                out.push_back(pt(k));
                continue;
            }
            // A curve from the on-curve point before to the one after,
            // implied midway between two off-curve points.
            const Point from = on(k + n - 1) ? pt(k + n - 1) : mid(pt(k + n - 1), pt(k));
            const Point to = on(k + 1) ? pt(k + 1) : mid(pt(k), pt(k + 1));
            const Point c = pt(k);
            // n chords leave the curve at most |from - 2c + to| / (4 n^2) away.
            const double bend =
                std::hypot(from[0] - 2 * c[0] + to[0], from[1] - 2 * c[1] + to[1]) / 4;
            // Example: from (0,0), c (100,200) and to (200,0) give |from - 2c + to| = 400 and bend
            // 100. sqrt(100 / 0.05) is about 44.7, so 45 chords are wanted and the clamp keeps 32.
            const int steps = std::clamp(
                static_cast<int>(std::ceil(std::sqrt(bend / kCurveFlatness))), 1, kMaxCurveSteps);
            // Starting at s = 1 leaves out the curve's start point; the last chord ends on to.
            for (int s = 1; s <= steps; ++s) {
                const double t = static_cast<double>(s) / steps, u = 1 - t;
                out.push_back({u * u * from[0] + 2 * u * t * c[0] + t * t * to[0],
                               u * u * from[1] + 2 * u * t * c[1] + t * t * to[1]});
            }
        }
        first = size_t{end} + 1;
    }
    return out;
}

// Positive when o, a, b turn counter-clockwise, and zero when they lie on one line.
double cross(const Point& o, const Point& a, const Point& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Sorts by x, then y. A forward pass builds the lower chain and a backward pass the upper one,
// each popping points that do not turn left, so collinear points drop out. Two or fewer distinct
// points come back as they are.
std::vector<Point> hull_of(std::vector<Point> points) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() <= 2) return points;
    std::vector<Point> hull(2 * points.size());
    size_t k = 0;
    for (const Point& p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    // The last point pushed repeats the first, so it is dropped. Example: corners of a unit square
    // come back as (0,0), (1,0), (1,1), (0,1).
    hull.resize(k - 1);
    return hull;
}

// Rounds, then holds the value within ±32767 so a far point cannot wrap int16_t.
int16_t held16(double v) {
    return static_cast<int16_t>(std::clamp(std::round(v), -32767.0, 32767.0));
}

}  // namespace

std::vector<int16_t> convex_hull_pairs(std::vector<Point> points, double scale) {
    std::vector<int16_t> pairs;
    for (const Point& p : hull_of(std::move(points))) {
        pairs.push_back(held16(p[0] * scale));
        pairs.push_back(held16(p[1] * scale));
    }
    return pairs;
}

TrueTypeHulls::TrueTypeHulls(const TrueTypeRecord& record) : record_(record) {}

const std::vector<int16_t>& TrueTypeHulls::hull(int glyph) {
    auto found = hulls_.find(glyph);
    if (found != hulls_.end()) return found->second;
    // Example: 2048 units per em gives a scale of about 0.488. A zero gives a scale of 0, and
    // every coordinate comes out 0.
    const double scale = record_.unitsPerEm ? 1000.0 / record_.unitsPerEm : 0;
    return hulls_[glyph] = convex_hull_pairs(font_hull(glyph, 0), scale);
}

std::vector<Point> TrueTypeHulls::font_hull(int glyph, int depth) {
    auto found = units_.find(glyph);
    // A glyph still being read finds its box here.
    if (found != units_.end()) return found->second;
    if (glyph < 0) return {};
    const std::string_view bytes = tt_glyph_bytes(record_, static_cast<uint32_t>(glyph));
    // Too short for its header: no outline, nor a box to stand in.
    if (bytes.size() < 10) return {};
    GlyphReader in(bytes);
    const int contours = in.i16();
    const double xMin = in.i16(), yMin = in.i16(), xMax = in.i16(), yMax = in.i16();
    const std::vector<Point> box{{xMin, yMin}, {xMax, yMin}, {xMax, yMax}, {xMin, yMax}};
    // Marked as a box while it is read, so that a composite naming itself
    // ends there.
    units_[glyph] = box;
    std::vector<Point> points;
    try {
        if (contours >= 0) {
            points = simple_outline(in, contours);
        } else if (depth >= kMaxComponentDepth) {
            points = box;
        } else {
            uint16_t flags = kMoreComponents;
            while (flags & kMoreComponents) {
                flags = in.u16();
                const int component = in.u16();
                double dx = 0, dy = 0;
                if (flags & kArgsAreWords) {
                    dx = in.i16();
                    dy = in.i16();
                } else {
                    dx = static_cast<int8_t>(in.u8());
                    dy = static_cast<int8_t>(in.u8());
                }
                double a = 1, b = 0, c = 0, d = 1;
                if (flags & kHaveScale) {
                    a = d = in.f2dot14();
                } else if (flags & kHaveXYScale) {
                    a = in.f2dot14();
                    d = in.f2dot14();
                } else if (flags & kHaveTwoByTwo) {
                    a = in.f2dot14();
                    b = in.f2dot14();
                    c = in.f2dot14();
                    d = in.f2dot14();
                }
                // Components placed by matching points keep the glyph's box.
                if (!(flags & kArgsAreOffsets)) throw GlyphDamage{};
                // The offset goes through the matrix too, so a uniform scale of 0.5 with offset
                // (100, 40) moves by (50, 20).
                if (flags & kScaledOffset) {
                    const double x = dx;
                    dx = a * x + c * dy;
                    dy = b * x + d * dy;
                }
                // Transforming a component's hull gives the same hull as transforming its outline,
                // because the map is affine. Later uses of the component come from the cache.
                for (const Point& p : font_hull(component, depth + 1))
                    points.push_back({a * p[0] + c * p[1] + dx, b * p[0] + d * p[1] + dy});
            }
        }
    } catch (const GlyphDamage&) {
        points = box;
    }
    // Replaces the box placed before reading with the real hull.
    return units_[glyph] = hull_of(std::move(points));
}
