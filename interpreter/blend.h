// The blend modes' functions on 8-bit pixels, for raster devices, and the
// collector of glyph outlines delivered in 26.6 fixed point.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

enum class BlendColourMode { Mono1 = 0, Mono8 = 1, RGB = 2, BGR = 3 };

using BlendFunction = void (*)(const uint8_t* source, const uint8_t* backdrop, uint8_t* result,
                               BlendColourMode mode);

// Indexed by blend mode number; entry 0 (normal) is null.
extern const std::array<BlendFunction, 16> kBlendFunctions;

int blendLuminosity(int r, int g, int b);
int blendSaturation(int r, int g, int b);
// Brings channels back into 0..255 around their luminosity.
void blendClipColour(int* r, int* g, int* b);
void blendSetLuminosity(int* r, int* g, int* b, int l);
void blendSetSaturation(int* r, int* g, int* b, int s);

// Subpaths of points with flags, as a raster device fills them.
class PathBuilder {
public:
    static constexpr uint8_t kFirst = 1, kLast = 2, kClosed = 4, kCurve = 8;
    struct Point {
        double x, y;
    };

    // 0 done, 1 no current point, 3 a move after a single-point subpath.
    int moveTo(double x, double y);
    int lineTo(double x, double y);
    int curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    int closeSubpath(bool force);
    bool currentPoint(double* x, double* y) const;
    void reserve(int n);

    int getLength() const { return count_; }
    const Point& getPoint(int i) const { return points_[i]; }
    uint8_t getFlags(int i) const { return flags_[i]; }

private:
    bool subpathOpen() const { return current_ < count_; }
    void append(double x, double y, uint8_t flags);

    std::vector<Point> points_;
    std::vector<uint8_t> flags_;
    int count_ = 0;
    int current_ = 0;
};

// What an outline walker's callbacks write into.
struct OutlinePathContext {
    PathBuilder* path;
    double scale;
    bool needsClose;
};

// A point of an outline in 26.6 fixed point.
struct OutlinePoint {
    long x, y;
};

int outlineMoveTo(const OutlinePoint* point, void* context);
int outlineLineTo(const OutlinePoint* point, void* context);
int outlineConicTo(const OutlinePoint* control, const OutlinePoint* point, void* context);
int outlineCubicTo(const OutlinePoint* control1, const OutlinePoint* control2,
                   const OutlinePoint* point, void* context);
