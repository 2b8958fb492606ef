/*
 * Blends 8-bit colour channels for each blend mode through kBlendFunctions, collects path points
 * into PathBuilder, and feeds glyph outlines into that path. Separable modes run one integer
 * formula per channel and then clamp it. Non-separable modes work on RGB triples through the
 * luminosity, saturation and clip helpers, whose integer steps truncate. PathBuilder keeps
 * parallel point and flag arrays, with current_ marking where the open subpath starts. The outline
 * callbacks share an OutlinePathContext that carries the target path, a scale, and whether the
 * contour drawn so far needs closing.
 */
#include "interpreter/blend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "support/mem.h"

namespace {

// Three channels for RGB and BGR, and one for every other mode.
int components(BlendColourMode mode) {
    return mode == BlendColourMode::RGB || mode == BlendColourMode::BGR ? 3 : 1;
}

uint8_t clamp_byte(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

template <int (*F)(int s, int b)>
void separable(const uint8_t* src, const uint8_t* dst, uint8_t* out, BlendColourMode mode) {
    for (int i = 0; i < components(mode); ++i) out[i] = clamp_byte(F(src[i], dst[i]));
}

// 128 over 128 gives 16384 / 255 = 64, truncated.
int multiply(int s, int b) {
    return s * b / 255;
}
int screen(int s, int b) {
    return s + b - s * b / 255;
}
// Backdrops below 128 multiply and the rest screen. For example, s = b = 200 gives 255 + 2 * -55 *
// 55 / 255 = 255 - 23 = 232.
int overlay(int s, int b) {
    return b < 128 ? 2 * s * b / 255 : 255 + 2 * (s - 255) * (255 - b) / 255;
}
int darken(int s, int b) {
    return std::min(s, b);
}
int lighten(int s, int b) {
    return std::max(s, b);
}
// s = 255 would divide by zero, so it gives 255 directly. s = 128 and b = 100 gives 25500 / 127 =
// 200.
int colourDodge(int s, int b) {
    return s == 255 ? 255 : std::min(255, b * 255 / (255 - s));
}
// s = 128 and b = 100 gives 39525 / 128 = 308, which is past 255, so the result is 0.
int colourBurn(int s, int b) {
    if (s == 0) return 0;
    int x = (255 - b) * 255 / s;
    return x >= 255 ? 0 : 255 - x;
}
int hardLight(int s, int b) {
    return s < 128 ? 2 * b * s / 255 : 255 + 2 * (b - 255) * (255 - s) / 255;
}
// Backdrops from 64 up take a square root and lower ones a polynomial. For example, s = 255 and b
// = 100 gives d = 159, then 100 + 255 * 59 / 255 = 159.
int softLight(int s, int b) {
    if (s < 128) return b - (255 - 2 * s) * (255 - b) * b / 65025;
    int d = b >= 64 ? static_cast<int>(std::sqrt(255.0 * b))
                    : b * ((16 * b - 3060) * b / 255 + 1020) / 255;
    return b + (2 * s - 255) * (d - b) / 255;
}
int difference(int s, int b) {
    return std::abs(s - b);
}
int exclusion(int s, int b) {
    return s + b - 2 * s * b / 255;
}

// Grey modes keep the backdrop unchanged, and modes other than grey, RGB and BGR leave out
// untouched. Results stay int until they are clamped.
template <void (*F)(int rgbSrc[3], int rgbDst[3], int out[3])>
void nonSeparable(const uint8_t* src, const uint8_t* dst, uint8_t* out, BlendColourMode mode) {
    if (mode == BlendColourMode::Mono1 || mode == BlendColourMode::Mono8) {
        out[0] = dst[0];
        return;
    }
    if (mode != BlendColourMode::RGB && mode != BlendColourMode::BGR) return;
    int s[3] = {src[0], src[1], src[2]}, b[3] = {dst[0], dst[1], dst[2]}, r[3];
    F(s, b, r);
    for (int i = 0; i < 3; ++i) out[i] = clamp_byte(r[i]);
}

void hue(int s[3], int b[3], int r[3]) {
    std::copy(s, s + 3, r);
    blendSetSaturation(&r[0], &r[1], &r[2], blendSaturation(b[0], b[1], b[2]));
    blendSetLuminosity(&r[0], &r[1], &r[2], blendLuminosity(b[0], b[1], b[2]));
}
void saturation(int s[3], int b[3], int r[3]) {
    std::copy(b, b + 3, r);
    blendSetSaturation(&r[0], &r[1], &r[2], blendSaturation(s[0], s[1], s[2]));
    blendSetLuminosity(&r[0], &r[1], &r[2], blendLuminosity(b[0], b[1], b[2]));
}
void colour(int s[3], int b[3], int r[3]) {
    std::copy(s, s + 3, r);
    blendSetLuminosity(&r[0], &r[1], &r[2], blendLuminosity(b[0], b[1], b[2]));
}
void luminosity(int s[3], int b[3], int r[3]) {
    std::copy(b, b + 3, r);
    blendSetLuminosity(&r[0], &r[1], &r[2], blendLuminosity(s[0], s[1], s[2]));
}

}  // namespace

// Index 0 holds no function, so a caller must test for null. Indices 1 to 11 are separable modes
// and 12 to 15 non-separable ones.
const std::array<BlendFunction, 16> kBlendFunctions = {
    nullptr,
    separable<multiply>,
    separable<screen>,
    separable<overlay>,
    separable<darken>,
    separable<lighten>,
    separable<colourDodge>,
    separable<colourBurn>,
    separable<hardLight>,
    separable<softLight>,
    separable<difference>,
    separable<exclusion>,
    nonSeparable<hue>,
    nonSeparable<saturation>,
    nonSeparable<colour>,
    nonSeparable<luminosity>,
};

// Truncates: pure red 255,0,0 gives 76.
int blendLuminosity(int r, int g, int b) {
    return static_cast<int>(0.3 * r + 0.59 * g + 0.11 * b);
}

int blendSaturation(int r, int g, int b) {
    return std::max({r, g, b}) - std::min({r, g, b});
}

// Pulls every channel toward the luminosity until all of them fit. For example, 300,100,100 has l
// = 160 and x = 300, and becomes 255,120,120.
void blendClipColour(int* r, int* g, int* b) {
    int l = blendLuminosity(*r, *g, *b);
    int n = std::min({*r, *g, *b});
    int x = std::max({*r, *g, *b});
    int* channels[3] = {r, g, b};
    if (n < 0) {
        // Luminosity truncates toward zero, so it can equal the minimum of
        // a grey below zero: such a colour is black.
        for (int* c : channels) *c = l > n ? l + (*c - l) * l / (l - n) : 0;
    } else if (x > 255) {
        for (int* c : channels) *c = x > l ? l + (*c - l) * (255 - l) / (x - l) : 255;
    }
}

void blendSetLuminosity(int* r, int* g, int* b, int l) {
    int d = l - blendLuminosity(*r, *g, *b);
    *r += d;
    *g += d;
    *b += d;
    blendClipColour(r, g, b);
}

// Ranks the channels by value through pointers. For example, 10,50,90 with s = 40 becomes 0,20,40.
// A grey has no spread between max and min, so it becomes 0,0,0.
void blendSetSaturation(int* r, int* g, int* b, int s) {
    int* c[3] = {r, g, b};
    std::sort(c, c + 3, [](int* p, int* q) { return *p < *q; });
    int* mn = c[0];
    int* mid = c[1];
    int* mx = c[2];
    if (*mx > *mn) {
        *mid = (*mid - *mn) * s / (*mx - *mn);
        *mx = s;
    } else {
        *mid = 0;
        *mx = 0;
    }
    *mn = 0;
}

// Doubles from 32 until count_ + n fits, summing in 64 bits so the addition cannot overflow. Past
// 2^28 entries it throws MemoryError. Points and flags are resized together.
void PathBuilder::reserve(int n) {
    if (static_cast<int64_t>(count_) + n <= static_cast<int64_t>(points_.size())) return;
    int64_t capacity = points_.empty() ? 32 : static_cast<int64_t>(points_.size());
    while (capacity < static_cast<int64_t>(count_) + n) capacity *= 2;
    if (capacity > (1 << 28)) throw MemoryError();
    points_.resize(capacity);
    flags_.resize(capacity);
}

void PathBuilder::append(double x, double y, uint8_t flags) {
    reserve(1);
    points_[count_] = {x, y};
    flags_[count_] = flags;
    ++count_;
}

// A new subpath starts at count_, and its one point is flagged both first and last.
int PathBuilder::moveTo(double x, double y) {
    if (count_ - current_ == 1) return 3;
    current_ = count_;
    append(x, y, kFirst | kLast);
    return 0;
}

// Returns 1 when no subpath is open. Only the newest point of a subpath keeps kLast.
int PathBuilder::lineTo(double x, double y) {
    if (!subpathOpen()) return 1;
    flags_[count_ - 1] &= ~kLast;
    append(x, y, kLast);
    return 0;
}

// Both control points are flagged kCurve and the end point kLast.
int PathBuilder::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    if (!subpathOpen()) return 1;
    flags_[count_ - 1] &= ~kLast;
    append(x1, y1, kCurve);
    append(x2, y2, kCurve);
    append(x3, y3, kLast);
    return 0;
}

// first and last are read before lineTo, which may grow points_, and they are not used after it. A
// one-point subpath still gets a segment back to itself.
int PathBuilder::closeSubpath(bool force) {
    if (!subpathOpen()) return 1;
    const Point& first = points_[current_];
    const Point& last = points_[count_ - 1];
    bool alreadyBack = count_ - current_ > 1 && last.x == first.x && last.y == first.y;
    if (force || !alreadyBack) lineTo(points_[current_].x, points_[current_].y);
    flags_[current_] |= kClosed;
    flags_[count_ - 1] |= kClosed;
    current_ = count_;
    return 0;
}

bool PathBuilder::currentPoint(double* x, double* y) const {
    if (!subpathOpen()) return false;
    *x = points_[count_ - 1].x;
    *y = points_[count_ - 1].y;
    return true;
}

namespace {

// Outline coordinates count in 64ths: v = 128 with scale 0.5 gives 1.0.
double scaled(long v, const OutlinePathContext* c) {
    return v / 64.0 * c->scale;
}

}  // namespace

// A contour that drew anything is closed, without forcing, before the next one begins.
int outlineMoveTo(const OutlinePoint* point, void* context) {
    auto* c = static_cast<OutlinePathContext*>(context);
    if (c->needsClose) {
        c->path->closeSubpath(false);
        c->needsClose = false;
    }
    c->path->moveTo(scaled(point->x, c), scaled(point->y, c));
    return 0;
}

int outlineLineTo(const OutlinePoint* point, void* context) {
    auto* c = static_cast<OutlinePathContext*>(context);
    c->path->lineTo(scaled(point->x, c), scaled(point->y, c));
    c->needsClose = true;
    return 0;
}

// Raises the quadratic to a cubic whose control points lie two thirds of the way toward the
// conic's control point. For example, 0,0 with control 3,3 to 6,0 gives controls 2,2 and 4,2. With
// no current point, the segment is dropped.
int outlineConicTo(const OutlinePoint* control, const OutlinePoint* point, void* context) {
    auto* c = static_cast<OutlinePathContext*>(context);
    double x0, y0;
    if (!c->path->currentPoint(&x0, &y0)) return 0;
    double cx = scaled(control->x, c), cy = scaled(control->y, c);
    double x3 = scaled(point->x, c), y3 = scaled(point->y, c);
    c->path->curveTo((x0 + 2 * cx) / 3, (y0 + 2 * cy) / 3, (2 * cx + x3) / 3, (2 * cy + y3) / 3, x3,
                     y3);
    c->needsClose = true;
    return 0;
}

int outlineCubicTo(const OutlinePoint* control1, const OutlinePoint* control2,
                   const OutlinePoint* point, void* context) {
    auto* c = static_cast<OutlinePathContext*>(context);
    c->path->curveTo(scaled(control1->x, c), scaled(control1->y, c), scaled(control2->x, c),
                     scaled(control2->y, c), scaled(point->x, c), scaled(point->y, c));
    c->needsClose = true;
    return 0;
}
