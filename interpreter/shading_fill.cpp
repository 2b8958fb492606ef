// The five shading fills: recursive rectangles, bands along an axis, bands
// between circles, and subdivided triangles and patches.
#include "interpreter/shading_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "interpreter/output_device.h"

bool FillWork::add(uint64_t units) {
    if (stopped) return false;
    counter = counter > UINT64_MAX - units ? UINT64_MAX : counter + units;
    if (counter >= limit) {
        stopped = true;
        return false;
    }
    if (abort && counter >= nextPoll) {
        nextPoll = counter + kPollInterval;
        if (abort(abortData)) {
            stopped = true;
            return false;
        }
    }
    return true;
}

namespace {

constexpr int kMaxDepth = 6;
// Colours differing by at most this much (1/256 in 16.16) in every
// component are painted as one.
constexpr int64_t kCloseLimit = 256;
constexpr double kPi = 3.14159265358979323846;

template <size_t N>
bool all_finite(const std::array<double, N>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Averages in 64 bits: two saturated components would overflow an int.
Color average(const Color& a, const Color& b) {
    Color out;
    for (int i = 0; i < kMaxColorComponents; ++i)
        out[i] = static_cast<int>((int64_t{a[i]} + b[i]) / 2);
    return out;
}

// What every fill shares: where pieces go and how much they cost.
class Painter {
public:
    Painter(const Shading& shading, GraphicsState* state, OutputDevice* device, FillWork* work)
        : state_(state), device_(device), work_(work) {
        const ColorSpace* space = shading.getColorSpace();
        comps_ = space ? std::clamp(space->componentCount(), 0, kMaxColorComponents) : 0;
    }

    bool close(const Color& a, const Color& b) const {
        for (int i = 0; i < comps_; ++i)
            if (std::llabs(int64_t{a[i]} - b[i]) > kCloseLimit) return false;
        return true;
    }

    // One unit of work; false once the fill must stop.
    bool step() { return work_->add(1); }

    void setColor(const Color& c) {
        state_->fillColor = c;
        device_->onFillColor(state_);
    }

    // A fresh path for the next piece.
    Path* begin() {
        state_->resetPath();
        return state_->getPath();
    }

    void paint() {
        device_->paintFill(state_);
        state_->resetPath();
    }

    // A circle as an n-gon, counter-clockwise (or clockwise), closed.
    void circle(double x, double y, double r, int n, bool clockwise) {
        Path* path = state_->getPath();
        path->moveTo(x + r, y);
        for (int k = 1; k < n; ++k) {
            double phi = (clockwise ? -2 : 2) * kPi * k / n;
            path->lineTo(x + r * std::cos(phi), y + r * std::sin(phi));
        }
        path->closeSubpath();
    }

    GraphicsState* state() { return state_; }

private:
    GraphicsState* state_;
    OutputDevice* device_;
    FillWork* work_;
    int comps_ = 0;
};

// ---------------------------------------------------------------------------
// Function shadings

struct FunctionFill {
    const FunctionShading& shading;
    Painter& painter;

    Color at(double x, double y) const {
        Color c;
        shading.getColor(x, y, &c);
        return c;
    }

    // c0 at (x0, y0), c1 at (x0, y1), c2 at (x1, y0), c3 at (x1, y1).
    void rect(double x0, double y0, double x1, double y1, const Color& c0, const Color& c1,
              const Color& c2, const Color& c3, int depth) {
        if (!painter.step()) return;
        bool uniform = painter.close(c0, c1) && painter.close(c1, c2) && painter.close(c2, c3) &&
                       painter.close(c3, c0);
        double xM = (x0 + x1) / 2, yM = (y0 + y1) / 2;
        if ((uniform && depth > 0) || depth == kMaxDepth) {
            painter.setColor(at(xM, yM));
            const Matrix& m = shading.getMatrix();
            Path* path = painter.begin();
            auto point = [&](double x, double y, bool first) {
                double tx = x * m[0] + y * m[2] + m[4], ty = x * m[1] + y * m[3] + m[5];
                first ? path->moveTo(tx, ty) : path->lineTo(tx, ty);
            };
            point(x0, y0, true);
            point(x1, y0, false);
            point(x1, y1, false);
            point(x0, y1, false);
            path->closeSubpath();
            painter.paint();
            return;
        }
        Color c0M = at(x0, yM), c1M = at(x1, yM), cM0 = at(xM, y0), cM1 = at(xM, y1),
              cMM = at(xM, yM);
        rect(x0, y0, xM, yM, c0, c0M, cM0, cMM, depth + 1);
        rect(x0, yM, xM, y1, c0M, c1, cMM, cM1, depth + 1);
        rect(xM, y0, x1, yM, cM0, cMM, c2, c1M, depth + 1);
        rect(xM, yM, x1, y1, cMM, cM1, c1M, c3, depth + 1);
    }
};

// ---------------------------------------------------------------------------
// Meshes

void triangle(Painter& painter, double ax, double ay, const Color& cA, double bx, double by,
              const Color& cB, double dx, double dy, const Color& cD, int depth) {
    if (!painter.step()) return;
    if ((painter.close(cA, cB) && painter.close(cB, cD)) || depth == kMaxDepth) {
        painter.setColor(cA);
        Path* path = painter.begin();
        path->moveTo(ax, ay);
        path->lineTo(bx, by);
        path->lineTo(dx, dy);
        path->closeSubpath();
        painter.paint();
        return;
    }
    double abx = (ax + bx) / 2, aby = (ay + by) / 2;
    double bdx = (bx + dx) / 2, bdy = (by + dy) / 2;
    double dax = (dx + ax) / 2, day = (dy + ay) / 2;
    Color cAB = average(cA, cB), cBD = average(cB, cD), cDA = average(cD, cA);
    triangle(painter, ax, ay, cA, abx, aby, cAB, dax, day, cDA, depth + 1);
    triangle(painter, abx, aby, cAB, bx, by, cB, bdx, bdy, cBD, depth + 1);
    triangle(painter, abx, aby, cAB, bdx, bdy, cBD, dax, day, cDA, depth + 1);
    triangle(painter, dax, day, cDA, bdx, bdy, cBD, dx, dy, cD, depth + 1);
}

// Four control points halved at 1/2: seven points, the middle one shared.
void halve(const double in[4], double out[7]) {
    double m01 = (in[0] + in[1]) / 2, m12 = (in[1] + in[2]) / 2, m23 = (in[2] + in[3]) / 2;
    double a = (m01 + m12) / 2, b = (m12 + m23) / 2;
    out[0] = in[0];
    out[1] = m01;
    out[2] = a;
    out[3] = (a + b) / 2;
    out[4] = b;
    out[5] = m23;
    out[6] = in[3];
}

// The patch's points on a 7 x 7 grid: rows halved along j, then columns
// along i.
void split_points(const double p[4][4], double grid[7][7]) {
    double rows[4][7];
    for (int i = 0; i < 4; ++i) halve(p[i], rows[i]);
    for (int j = 0; j < 7; ++j) {
        double column[4] = {rows[0][j], rows[1][j], rows[2][j], rows[3][j]}, out[7];
        halve(column, out);
        for (int i = 0; i < 7; ++i) grid[i][j] = out[i];
    }
}

void patch(Painter& painter, const PatchMeshShading& shading, const MeshPatch& p, int depth) {
    if (!painter.step()) return;
    const Color &c00 = p.color[0][0], &c01 = p.color[0][1], &c11 = p.color[1][1],
                &c10 = p.color[1][0];
    bool uniform = painter.close(c00, c01) && painter.close(c01, c11) && painter.close(c11, c10) &&
                   painter.close(c10, c00);
    if (uniform || depth == kMaxDepth) {
        Color paint;
        shading.getPaintColor(c00, &paint);
        painter.setColor(paint);
        Path* path = painter.begin();
        path->moveTo(p.x[0][0], p.y[0][0]);
        path->curveTo(p.x[0][1], p.y[0][1], p.x[0][2], p.y[0][2], p.x[0][3], p.y[0][3]);
        path->curveTo(p.x[1][3], p.y[1][3], p.x[2][3], p.y[2][3], p.x[3][3], p.y[3][3]);
        path->curveTo(p.x[3][2], p.y[3][2], p.x[3][1], p.y[3][1], p.x[3][0], p.y[3][0]);
        path->curveTo(p.x[2][0], p.y[2][0], p.x[1][0], p.y[1][0], p.x[0][0], p.y[0][0]);
        path->closeSubpath();
        painter.paint();
        return;
    }
    double gx[7][7], gy[7][7];
    split_points(p.x, gx);
    split_points(p.y, gy);
    // Colours on the 3 x 3 grid of corners, edge midpoints and centre.
    Color c[3][3];
    c[0][0] = c00;
    c[0][2] = c01;
    c[2][2] = c11;
    c[2][0] = c10;
    c[0][1] = average(c00, c01);
    c[1][2] = average(c01, c11);
    c[2][1] = average(c11, c10);
    c[1][0] = average(c10, c00);
    c[1][1] = average(c[1][0], c[1][2]);
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            MeshPatch q;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    q.x[i][j] = gx[3 * a + i][3 * b + j];
                    q.y[i][j] = gy[3 * a + i][3 * b + j];
                }
            }
            q.color[0][0] = c[a][b];
            q.color[0][1] = c[a][b + 1];
            q.color[1][1] = c[a + 1][b + 1];
            q.color[1][0] = c[a + 1][b];
            patch(painter, shading, q, depth + 1);
        }
    }
}

}  // namespace

int radial_segments(const Matrix& ctm, double radius) {
    double scale =
        std::max({std::fabs(ctm[0]), std::fabs(ctm[1]), std::fabs(ctm[2]), std::fabs(ctm[3])});
    double t = scale * radius;
    if (!(t >= 1)) return 3;
    // Far past one device unit acos gives 0 and the quotient is infinite.
    double n = kPi / std::acos(1 - 0.1 / t);
    if (!(n < 200)) return 200;
    return n < 3 ? 3 : static_cast<int>(n);
}

void fill_shading(const Shading& shading, GraphicsState* state, OutputDevice* device,
                  FillWork* work) {
    device->setShadingBracket(1);
    switch (shading.getType()) {
        case 1:
            fill_function_shading(static_cast<const FunctionShading&>(shading), state, device,
                                  work);
            break;
        case 2:
            fill_axial_shading(static_cast<const AxialShading&>(shading), state, device, work);
            break;
        case 3:
            fill_radial_shading(static_cast<const RadialShading&>(shading), state, device, work);
            break;
        case 4:
        case 5:
            fill_triangle_mesh(static_cast<const TriangleMeshShading&>(shading), state, device,
                               work);
            break;
        case 6:
        case 7:
            fill_patch_mesh(static_cast<const PatchMeshShading&>(shading), state, device, work);
            break;
        default:
            break;
    }
    device->setShadingBracket(0);
}

void fill_function_shading(const FunctionShading& shading, GraphicsState* state,
                           OutputDevice* device, FillWork* work) {
    if (device->shadesItself() && device->paintFunctionShading(state, &shading)) return;
    Painter painter(shading, state, device, work);
    FunctionFill fill{shading, painter};
    auto [x0, y0, x1, y1] = shading.getDomain();
    fill.rect(x0, y0, x1, y1, fill.at(x0, y0), fill.at(x0, y1), fill.at(x1, y0), fill.at(x1, y1),
              0);
}

void fill_axial_shading(const AxialShading& shading, GraphicsState* state, OutputDevice* device,
                        FillWork* work) {
    if (device->shadesItself() && device->paintAxialShading(state, &shading)) return;
    const ClipBox box = state->userClipBox();
    if (box.isEmpty() || !all_finite(shading.getCoords())) return;
    Painter painter(shading, state, device, work);
    // Named one by one: the lambdas below capture them.
    const std::array<double, 4>& coords = shading.getCoords();
    const double x0 = coords[0], y0 = coords[1], x1 = coords[2], y1 = coords[3];
    const double t0 = shading.getT0(), t1 = shading.getT1();
    const double dx = x1 - x0, dy = y1 - y0;
    const bool degenerate = std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01;
    const bool horizontal = std::fabs(dx) > std::fabs(dy);

    double tMin = 0, tMax = 0;
    if (!degenerate) {
        const double mul = 1 / (dx * dx + dy * dy);
        const double corners[4][2] = {
            {box.xMin, box.yMin}, {box.xMin, box.yMax}, {box.xMax, box.yMin}, {box.xMax, box.yMax}};
        for (int i = 0; i < 4; ++i) {
            double t = ((corners[i][0] - x0) * dx + (corners[i][1] - y0) * dy) * mul;
            tMin = i == 0 ? t : std::min(tMin, t);
            tMax = i == 0 ? t : std::max(tMax, t);
        }
        if (tMin < 0 && !shading.getExtendStart()) tMin = 0;
        if (tMax > 1 && !shading.getExtendEnd()) tMax = 1;
        // Coordinates far out of range leave no band to place.
        if (!std::isfinite(tMin) || !std::isfinite(tMax)) return;
    }

    auto param = [&](double a) { return a < 0 ? t0 : a > 1 ? t1 : t0 + (t1 - t0) * a; };
    auto colorAt = [&](double a) {
        Color c;
        shading.getColor(param(a), &c);
        return c;
    };
    // The band edge across the clip box at axis value a, from P to Q.
    auto edge = [&](double a, double* px, double* py, double* qx, double* qy) {
        double tx = x0 + a * dx, ty = y0 + a * dy;
        double s1 = 0, s2 = 0;
        if (!degenerate) {
            if (horizontal) {
                s1 = (box.yMax - ty) / dx;
                s2 = (box.yMin - ty) / dx;
            } else {
                s1 = (box.xMax - tx) / -dy;
                s2 = (box.xMin - tx) / -dy;
            }
        }
        double sMin = std::min(s1, s2), sMax = std::max(s1, s2);
        *px = tx - sMin * dy;
        *py = ty + sMin * dx;
        *qx = tx - sMax * dy;
        *qy = ty + sMax * dx;
    };

    double ta[257];
    int next[257];
    ta[0] = tMin;
    ta[256] = tMax;
    next[0] = 256;
    Color color0 = colorAt(tMin), color1 = color0;
    double p0x, p0y, q0x, q0y;
    edge(tMin, &p0x, &p0y, &q0x, &q0y);
    for (int i = 0; i < 256;) {
        int j = next[i];
        while (j > i + 1) {
            if (!painter.step()) return;
            if (j - i <= 64) {
                color1 = colorAt(ta[j]);
                if (painter.close(color0, color1)) break;
            }
            int k = (i + j) / 2;
            ta[k] = (ta[i] + ta[j]) / 2;
            next[i] = k;
            next[k] = j;
            j = k;
        }
        if (!painter.step()) return;
        painter.setColor(average(color0, color1));
        double p1x, p1y, q1x, q1y;
        edge(ta[j], &p1x, &p1y, &q1x, &q1y);
        Path* path = painter.begin();
        path->moveTo(p0x, p0y);
        path->lineTo(q0x, q0y);
        path->lineTo(q1x, q1y);
        path->lineTo(p1x, p1y);
        path->closeSubpath();
        painter.paint();
        p0x = p1x;
        p0y = p1y;
        q0x = q1x;
        q0y = q1y;
        color0 = color1;
        i = next[i];
    }
}

void fill_radial_shading(const RadialShading& shading, GraphicsState* state, OutputDevice* device,
                         FillWork* work) {
    if (device->shadesItself() && device->paintRadialShading(state, &shading)) return;
    if (!all_finite(shading.getCoords())) return;
    const auto [x0, y0, r0, x1, y1, r1] = shading.getCoords();
    const double t0 = shading.getT0(), t1 = shading.getT1();
    const bool extendStart = shading.getExtendStart(), extendEnd = shading.getExtendEnd();
    const double dx = x1 - x0, dy = y1 - y0, d = std::sqrt(dx * dx + dy * dy), dr = r1 - r0;
    const bool enclosed = d == 0 || (dr != 0 && d <= std::fabs(dr));
    double alpha = 0, theta = 0;
    if (!enclosed) {
        alpha = std::atan2(dy, dx);
        theta = dr == 0 ? 0 : std::asin(dr / d);
    }
    const ClipBox box = state->userClipBox();
    if (box.isEmpty()) return;
    Painter painter(shading, state, device, work);

    double sMin = 0, sMax = 1;
    if (!enclosed) {
        // Each candidate only where its denominator is clearly not 0.
        auto ratio = [](double num, double den, double* out) {
            if (!(std::fabs(den) > 0.000001)) return false;
            *out = num / den;
            return true;
        };
        double sL = 0, sR = 0, sB = 0, sT = 0, sZ = 0, sD = 0;
        bool hasL = ratio(box.xMin - (x0 + r0), (x1 + r1) - (x0 + r0), &sL);
        bool hasR = ratio(box.xMax - (x0 - r0), (x1 - r1) - (x0 - r0), &sR);
        bool hasB = ratio(box.yMin - (y0 + r0), (y1 + r1) - (y0 + r0), &sB);
        bool hasT = ratio(box.yMax - (y0 - r0), (y1 - r1) - (y0 - r0), &sT);
        bool hasZ = ratio(-r0, dr, &sZ);
        double diagonal = std::sqrt((box.yMax - box.yMin) * (box.yMax - box.yMin) +
                                    (box.xMax - box.xMin) * (box.xMax - box.xMin));
        bool hasD = ratio(diagonal - r0, dr, &sD);
        if (extendStart) {
            auto take = [&](bool has, double s) {
                if (has && s < 0) sMin = sMin < 0 ? std::max(sMin, s) : s;
            };
            if (x0 < x1)
                take(hasL, sL);
            else if (x0 > x1)
                take(hasR, sR);
            if (y0 < y1)
                take(hasB, sB);
            else if (y0 > y1)
                take(hasT, sT);
            take(hasZ, sZ);
        }
        if (extendEnd) {
            auto take = [&](bool has, double s) {
                if (has && s > 1) sMax = sMax > 1 ? std::min(sMax, s) : s;
            };
            if (x1 < x0)
                take(hasL, sL);
            else if (x1 > x0)
                take(hasR, sR);
            if (y1 < y0)
                take(hasB, sB);
            else if (y1 > y0)
                take(hasT, sT);
            take(hasD, sD);
        }
    }

    if (!std::isfinite(sMin) || !std::isfinite(sMax)) return;
    const int n = radial_segments(state->getCTM(), r0 > r1 ? r0 : r1);
    auto colorAt = [&](double t) {
        Color c;
        shading.getColor(std::clamp(t, std::min(t0, t1), std::max(t0, t1)), &c);
        return c;
    };
    auto colorOfS = [&](double s) { return colorAt(t0 + (t1 - t0) * s); };

    int ia = 0, ib = 0;
    double xa = x0 + sMin * dx, ya = y0 + sMin * dy, ra = r0 + sMin * dr;
    Color colorA = colorOfS(sMin);
    do {
        ib = 256;
        double sb = sMax;
        Color colorB = colorOfS(sMax);
        while (ib - ia > 1) {
            if (!painter.step()) return;
            if (painter.close(colorA, colorB) && ib < 256) break;
            ib = (ia + ib) / 2;
            sb = sMin + (ib / 256.0) * (sMax - sMin);
            colorB = colorOfS(sb);
        }
        if (!painter.step()) return;
        double xb = x0 + sb * dx, yb = y0 + sb * dy, rb = r0 + sb * dr;
        painter.setColor(average(colorA, colorB));
        Path* path = painter.begin();
        if (enclosed) {
            painter.circle(xa, ya, ra, n, false);
            painter.circle(xb, yb, rb, n, true);
        } else {
            // Two halves, each along one side of circle b and back along the
            // opposite side of circle a.
            const double start = alpha + theta + kPi / 2, back = alpha - theta - kPi / 2;
            const double sweeps[2][2] = {{-(2 * theta + kPi), 2 * theta - kPi},
                                         {kPi - 2 * theta, 2 * theta + kPi}};
            for (const auto& sweep : sweeps) {
                path->moveTo(xa + ra * std::cos(start), ya + ra * std::sin(start));
                for (int k = 0; k < n; ++k) {
                    double phi = start + sweep[0] * k / n;
                    path->lineTo(xb + rb * std::cos(phi), yb + rb * std::sin(phi));
                }
                for (int k = 0; k < n; ++k) {
                    double phi = back + sweep[1] * k / n;
                    path->lineTo(xa + ra * std::cos(phi), ya + ra * std::sin(phi));
                }
                path->closeSubpath();
            }
        }
        painter.paint();
        ia = ib;
        xa = xb;
        ya = yb;
        ra = rb;
        colorA = colorB;
    } while (ib < 256);

    if (!enclosed) return;
    // The smaller circle's disc, then the clip box outside the larger one.
    const bool smallFromStart = extendStart && r0 <= r1;
    if (smallFromStart || (extendEnd && r1 < r0)) {
        if (!painter.step()) return;
        painter.setColor(colorAt(smallFromStart ? t0 : t1));
        painter.begin();
        if (smallFromStart)
            painter.circle(x0, y0, r0, n, false);
        else
            painter.circle(x1, y1, r1, n, false);
        painter.paint();
    }
    const bool largeFromStart = extendStart && r1 < r0;
    if (largeFromStart || (extendEnd && r0 <= r1)) {
        if (!painter.step()) return;
        painter.setColor(colorAt(largeFromStart ? t0 : t1));
        Path* path = painter.begin();
        path->moveTo(box.xMin, box.yMin);
        path->lineTo(box.xMin, box.yMax);
        path->lineTo(box.xMax, box.yMax);
        path->lineTo(box.xMax, box.yMin);
        path->closeSubpath();
        if (largeFromStart)
            painter.circle(x0, y0, r0, n, false);
        else
            painter.circle(x1, y1, r1, n, false);
        painter.paint();
    }
}

void fill_triangle_mesh(const TriangleMeshShading& shading, GraphicsState* state,
                        OutputDevice* device, FillWork* work) {
    Painter painter(shading, state, device, work);
    for (int i = 0; i < shading.getTriangleCount() && !work->stopped; ++i) {
        const std::array<MeshVertex, 3> v = shading.getTriangle(i);
        triangle(painter, v[0].x, v[0].y, v[0].color, v[1].x, v[1].y, v[1].color, v[2].x, v[2].y,
                 v[2].color, 0);
    }
}

void fill_patch_mesh(const PatchMeshShading& shading, GraphicsState* state, OutputDevice* device,
                     FillWork* work) {
    Painter painter(shading, state, device, work);
    const int count = shading.getPatchCount();
    const int depth = count > 128 ? 3 : count > 64 ? 2 : count > 16 ? 1 : 0;
    for (int i = 0; i < count && !work->stopped; ++i)
        patch(painter, shading, shading.getPatch(i), depth);
}
