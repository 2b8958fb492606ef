// The five shading fills: recursive rectangles, bands along an axis, bands
// between circles, and subdivided triangles and patches.
#include "interpreter/shading_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "interpreter/output_device.h"

bool FillWork::addChecked(uint64_t units) {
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
// A band no wider than this in device space is not split further; nor is a
// piece whose device box covers no more than a pixel's area and is no longer
// than kPixelRun in either direction.
constexpr double kPixel = 1.0;
constexpr double kPixelRun = 2.0;
// A patch side whose control points lie this close (in device space) to the
// line between its ends is drawn as that line.
constexpr double kFlatness = 0.25;

// The place of (x, y) under m.
void apply(const Matrix& m, double x, double y, double* ox, double* oy) {
    *ox = x * m[0] + y * m[2] + m[4];
    *oy = x * m[1] + y * m[3] + m[5];
}

template <size_t N>
bool all_finite(const std::array<double, N>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// What every fill shares: where pieces go, how much they cost, and where
// subdivision stops: a piece that lies wholly outside the device clip is
// dropped, and one that fits in a device pixel is painted whatever its
// colours, since a finer piece could not show more.
class Painter {
public:
    Painter(const Shading& shading, GraphicsState* state, OutputDevice* device, FillWork* work)
        : state_(state),
          device_(device),
          work_(work),
          ctm_(state->getCTM()),
          clip_(state->getClipBox()),
          quietEnd_(work->quietEnd()) {
        const ColorSpace* space = shading.getColorSpace();
        comps_ = space ? std::clamp(space->componentCount(), 0, kMaxColorComponents) : 0;
    }

    int components() const { return comps_; }

    // Whether f(i) holds for every component index i, in order up to the
    // first that fails: written out when the caller knows the number of
    // components N at compile time (the compiler keeps such short loops),
    // else a loop over the space's.
    template <int N = 0, typename F>
    bool allComponents(F&& f) const {
        if constexpr (N > 0) {
            return [&]<size_t... I>(std::index_sequence<I...>) {
                return (f(static_cast<int>(I)) && ...);
            }(std::make_index_sequence<N>());
        } else {
            for (int i = 0; i < comps_; ++i)
                if (!f(i)) return false;
            return true;
        }
    }
    // f(i) for every component index i.
    template <int N = 0, typename F>
    void eachComponent(F&& f) const {
        allComponents<N>([&](int i) {
            f(i);
            return true;
        });
    }

    // Colours are a Color or, in a mesh fill, a Tone.
    template <int N = 0, typename C>
    bool close(const C& a, const C& b) const {
        // |d| <= limit as one unsigned comparison.
        return allComponents<N>([&](int i) {
            return static_cast<uint64_t>(int64_t{a[i]} - b[i] + kCloseLimit) <= 2 * kCloseLimit;
        });
    }

    // The mean of the space's components, in 64 bits: saturated components
    // would overflow an int. The others are the first colour's (a copy, not
    // a cleared array: clearing costs more than the averages). The count is
    // a constant, so the division is a multiplication.
    template <int N = 0, typename C, typename... Rest>
    C mean(const C& first, const Rest&... rest) const {
        C out;
        meanInto<N>(&out, first, rest...);
        return out;
    }
    template <int N = 0, typename Out, typename C, typename... Rest>
    void meanInto(Out* out, const C& first, const Rest&... rest) const {
        constexpr int64_t n = 1 + sizeof...(rest);
        if constexpr (std::is_same_v<C, Color>) *out = first;
        eachComponent<N>([&](int i) {
            (*out)[i] = static_cast<int>((int64_t{first[i]} + ... + int64_t{rest[i]}) / n);
        });
    }

    // One unit of work; false once the fill must stop. Below the work's
    // quiet end a step only counts, as add would.
    bool step() {
        if (work_->counter < quietEnd_) {
            ++work_->counter;
            return true;
        }
        const bool go = work_->add(1);
        quietEnd_ = work_->quietEnd();
        return go;
    }

    // The device box of user-space points, grown one point at a time.
    class DeviceBox {
    public:
        explicit DeviceBox(const Matrix& ctm) : m_(ctm) {}
        void add(double x, double y) {
            double dx, dy;
            apply(m_, x, y, &dx, &dy);
            box_.xMin = std::min(box_.xMin, dx);
            box_.xMax = std::max(box_.xMax, dx);
            box_.yMin = std::min(box_.yMin, dy);
            box_.yMax = std::max(box_.yMax, dy);
        }
        const ClipBox& box() const { return box_; }

    private:
        const Matrix& m_;
        ClipBox box_{INFINITY, INFINITY, -INFINITY, -INFINITY};
    };
    DeviceBox deviceBox() const { return DeviceBox(ctm_); }

    bool outsideClip(const ClipBox& b) const { return !boxes_meet(b, clip_); }
    bool insideClip(const ClipBox& b) const {
        return b.xMin >= clip_.xMin && b.xMax <= clip_.xMax && b.yMin >= clip_.yMin &&
               b.yMax <= clip_.yMax;
    }
    // A piece of the given device area (its box's when not given) within
    // the box.
    static bool withinPixel(const ClipBox& b, double area = -1) {
        const double w = b.xMax - b.xMin, h = b.yMax - b.yMin;
        return (area < 0 ? w * h : area) <= kPixel * kPixel && w <= kPixelRun && h <= kPixelRun;
    }
    // Whether a cubic's inner control points lie within the flatness of the
    // line between its ends, in device space, so that the line draws it.
    bool flat(const double x[4], const double y[4]) const {
        double dx[4], dy[4];
        for (int k = 0; k < 4; ++k) {
            dx[k] = x[k] * ctm_[0] + y[k] * ctm_[2];
            dy[k] = x[k] * ctm_[1] + y[k] * ctm_[3];
        }
        const double cx = dx[3] - dx[0], cy = dy[3] - dy[0];
        const double chord = std::sqrt(cx * cx + cy * cy);
        for (int k = 1; k < 3; ++k) {
            const double px = dx[k] - dx[0], py = dy[k] - dy[0];
            const double off = chord > 0 ? std::fabs(cx * py - cy * px) / chord
                                         : std::sqrt(px * px + py * py);
            if (!(off <= kFlatness)) return false;
        }
        return true;
    }
    // The device length of a user-space displacement.
    double deviceLength(double dx, double dy) const {
        return std::hypot(dx * ctm_[0] + dy * ctm_[2], dx * ctm_[1] + dy * ctm_[3]);
    }
    // A user-space point's place in device space.
    void toDevice(double x, double y, double* dx, double* dy) const {
        apply(ctm_, x, y, dx, dy);
    }

    void setColor(const Color& c) {
        state_->fillColor = c;
        device_->onFillColor(state_);
    }
    // A mesh tone of N components as the fill colour: only those are
    // written, after the components past them that the piece carries
    // (carryTail) when they are still to be set.
    template <int N>
    void setTone(const std::array<int, N>& tone) {
        carry();
        eachComponent<N>([&](int i) { state_->fillColor[i] = tone[i]; });
        device_->onFillColor(state_);
    }
    // The mean of tones as the fill colour, made where it is read (see
    // setMeanColor).
    template <int N, typename... Rest>
    void setMeanTone(const std::array<int, N>& first, const Rest&... rest) {
        carry();
        meanInto<N>(&state_->fillColor, first, rest...);
        device_->onFillColor(state_);
    }
    // The colour whose components past the tones' the pieces painted next
    // carry; set before the first of them is painted.
    void carryTail(const Color* color) { tail_ = color; }
    void carry() {
        if (tail_) {
            state_->fillColor = *tail_;
            tail_ = nullptr;
        }
    }
    // The mean made where it is read: a colour just written component by
    // component and then copied whole stalls the copy.
    template <int N = 0, typename... Rest>
    void setMeanColor(const Color& first, const Rest&... rest) {
        meanInto<N>(&state_->fillColor, first, rest...);
        device_->onFillColor(state_);
    }

    // The next piece's path: the closed polygon through the points, each
    // an x and y at [0] and [1].
    template <int n, typename P>
    void polygon(const P (&xy)[n]) {
        if (!state_->getPath()) state_->resetPath();
        state_->getPath()->setClosedPolygon(xy);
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
    Matrix ctm_;
    ClipBox clip_;
    uint64_t quietEnd_;
    int comps_ = 0;
    const Color* tail_ = nullptr;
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
        const Matrix& m = shading.getMatrix();
        // The corners in user space, in path order.
        double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        Painter::DeviceBox device = painter.deviceBox();
        for (auto& c : corners) {
            apply(m, c[0], c[1], &c[0], &c[1]);
            device.add(c[0], c[1]);
        }
        if (painter.outsideClip(device.box())) return;
        bool uniform = painter.close(c0, c1) && painter.close(c1, c2) && painter.close(c2, c3) &&
                       painter.close(c3, c0);
        double xM = (x0 + x1) / 2, yM = (y0 + y1) / 2;
        if ((uniform && depth > 0) || depth == kMaxDepth || Painter::withinPixel(device.box())) {
            painter.setColor(at(xM, yM));
            painter.polygon(corners);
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

// A mesh fill's colour: the space's N components when N is known at
// compile time, else a whole Color.
template <int N>
using Tone = std::conditional_t<N == 0, Color, std::array<int, N>>;

// Two doubles side by side: a point's x and y take the same operations,
// in one instruction each.
using Pair = double __attribute__((vector_size(16)));

// A mesh triangle's corner: its place in user space, where the path is
// drawn, and in device space, where its size is judged.
template <int N>
struct Corner {
    Pair user, device;
    const Tone<N>* color;

    static Corner midpoint(const Corner& a, const Corner& b, const Tone<N>* color) {
        return {(a.user + b.user) / 2, (a.device + b.device) / 2, color};
    }
};

// The least and greatest of three, x and y apart.
Pair min3(Pair a, Pair b, Pair c) {
    const Pair ab = b < a ? b : a;
    return c < ab ? c : ab;
}
Pair max3(Pair a, Pair b, Pair c) {
    const Pair ab = a < b ? b : a;
    return ab < c ? c : ab;
}
double length2(Pair side) {
    const Pair squares = side * side;
    return squares[0] + squares[1];
}

// A triangle is halved across its longest side in device space, so that
// it reaches the pixel in steps of half its area: 2 kMaxDepth halvings
// give the 4^kMaxDepth pieces of quartering at most. A triangle inside the
// device clip has its pieces there too, and they skip the clip test.
template <int N>
void triangle(Painter& painter, const Corner<N>& a, const Corner<N>& b, const Corner<N>& d,
              bool inside, int depth) {
    if (!painter.step()) return;
    const Pair low = min3(a.device, b.device, d.device), high = max3(a.device, b.device, d.device);
    const ClipBox box{low[0], low[1], high[0], high[1]};
    if (!inside) {
        if (painter.outsideClip(box)) return;
        inside = painter.insideClip(box);
    }
    const Tone<N>&cA = *a.color, &cB = *b.color, &cD = *d.color;
    const bool uniform =
        painter.close<N>(cA, cB) && painter.close<N>(cB, cD) && painter.close<N>(cD, cA);
    // Two sides from a, which give the area and two of the side lengths.
    const Pair ab = b.device - a.device, ad = d.device - a.device;
    const double area = std::fabs(ab[0] * ad[1] - ab[1] * ad[0]) / 2;
    if (uniform || depth == 2 * kMaxDepth || Painter::withinPixel(box, area)) {
        // A piece whose colours still differ shows their mean.
        if constexpr (N == 0) {
            if (uniform)
                painter.setColor(cA);
            else
                painter.setMeanColor(cA, cB, cD);
        } else {
            if (uniform)
                painter.setTone<N>(cA);
            else
                painter.setMeanTone<N>(cA, cB, cD);
        }
        const Pair corners[3] = {a.user, b.user, d.user};
        painter.polygon(corners);
        painter.paint();
        return;
    }
    const double abLength = length2(ab), bdLength = length2(d.device - b.device),
                 daLength = length2(ad);
    // The midpoint's colour is made in place: a copy would wait on the
    // stores of its components.
    Tone<N> cM;
    if (abLength >= bdLength && abLength >= daLength) {
        painter.meanInto<N>(&cM, cA, cB);
        const Corner<N> m = Corner<N>::midpoint(a, b, &cM);
        triangle<N>(painter, a, m, d, inside, depth + 1);
        triangle<N>(painter, m, b, d, inside, depth + 1);
    } else if (bdLength >= daLength) {
        painter.meanInto<N>(&cM, cB, cD);
        const Corner<N> m = Corner<N>::midpoint(b, d, &cM);
        triangle<N>(painter, a, b, m, inside, depth + 1);
        triangle<N>(painter, a, m, d, inside, depth + 1);
    } else {
        painter.meanInto<N>(&cM, cD, cA);
        const Corner<N> m = Corner<N>::midpoint(d, a, &cM);
        triangle<N>(painter, a, b, m, inside, depth + 1);
        triangle<N>(painter, m, b, d, inside, depth + 1);
    }
}

// A mesh triangle filled with tones of N components, or whole colours when
// its corners' colours differ past the first N: every piece's colour then
// has the same components there, carried once.
template <int N>
void mesh_triangle(Painter& painter, const std::array<MeshVertex, 3>& v) {
    const auto tail = [&](int k) { return v[k].color.begin() + N; };
    if constexpr (N > 0) {
        if (!std::equal(tail(0), v[0].color.end(), tail(1)) ||
            !std::equal(tail(0), v[0].color.end(), tail(2)))
            return mesh_triangle<0>(painter, v);
    }
    Tone<N> tones[3];
    Corner<N> corners[3];
    for (int k = 0; k < 3; ++k) {
        if constexpr (N > 0)
            std::copy_n(v[k].color.begin(), N, tones[k].begin());
        else
            tones[k] = v[k].color;
        double dx, dy;
        painter.toDevice(v[k].x, v[k].y, &dx, &dy);
        corners[k] = {Pair{v[k].x, v[k].y}, Pair{dx, dy}, &tones[k]};
    }
    if constexpr (N > 0) painter.carryTail(&v[0].color);
    triangle<N>(painter, corners[0], corners[1], corners[2], false, 0);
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
    // A patch lies within the hull of its control points.
    Painter::DeviceBox device = painter.deviceBox();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) device.add(p.x[i][j], p.y[i][j]);
    if (painter.outsideClip(device.box())) return;
    const Color &c00 = p.color[0][0], &c01 = p.color[0][1], &c11 = p.color[1][1],
                &c10 = p.color[1][0];
    bool uniform = painter.close(c00, c01) && painter.close(c01, c11) && painter.close(c11, c10) &&
                   painter.close(c10, c00);
    if (uniform || depth == kMaxDepth || Painter::withinPixel(device.box())) {
        Color paint;
        shading.getPaintColor(uniform ? c00 : painter.mean(c00, c01, c11, c10), &paint);
        painter.setColor(paint);
        Path* path = painter.begin();
        path->moveTo(p.x[0][0], p.y[0][0]);
        // The boundary clockwise from [0][0], each side as its control points.
        const int sides[4][4][2] = {{{0, 0}, {0, 1}, {0, 2}, {0, 3}},
                                    {{0, 3}, {1, 3}, {2, 3}, {3, 3}},
                                    {{3, 3}, {3, 2}, {3, 1}, {3, 0}},
                                    {{3, 0}, {2, 0}, {1, 0}, {0, 0}}};
        for (const auto& side : sides) {
            double x[4], y[4];
            for (int k = 0; k < 4; ++k) {
                x[k] = p.x[side[k][0]][side[k][1]];
                y[k] = p.y[side[k][0]][side[k][1]];
            }
            if (painter.flat(x, y))
                path->lineTo(x[3], y[3]);
            else
                path->curveTo(x[1], y[1], x[2], y[2], x[3], y[3]);
        }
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
    c[0][1] = painter.mean(c00, c01);
    c[1][2] = painter.mean(c01, c11);
    c[2][1] = painter.mean(c11, c10);
    c[1][0] = painter.mean(c10, c00);
    c[1][1] = painter.mean(c[1][0], c[1][2]);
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

// The largest stretch the CTM gives a user-space length, as the radial fill
// measures circles.
double radial_scale(const Matrix& ctm) {
    return std::max({std::fabs(ctm[0]), std::fabs(ctm[1]), std::fabs(ctm[2]), std::fabs(ctm[3])});
}

}  // namespace

int radial_segments(const Matrix& ctm, double radius) {
    double t = radial_scale(ctm) * radius;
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
    // A band no wider than a device pixel is not split further.
    const double axisLength = painter.deviceLength(dx, dy);
    for (int i = 0; i < 256;) {
        int j = next[i];
        while (j > i + 1) {
            if (!painter.step()) return;
            const bool narrow = (ta[j] - ta[i]) * axisLength <= kPixel;
            if (j - i <= 64 || narrow) {
                color1 = colorAt(ta[j]);
                if (narrow || painter.close(color0, color1)) break;
            }
            int k = (i + j) / 2;
            ta[k] = (ta[i] + ta[j]) / 2;
            next[i] = k;
            next[k] = j;
            j = k;
        }
        if (!painter.step()) return;
        painter.setMeanColor(color0, color1);
        double p1x, p1y, q1x, q1y;
        edge(ta[j], &p1x, &p1y, &q1x, &q1y);
        const double band[4][2] = {{p0x, p0y}, {q0x, q0y}, {q1x, q1y}, {p1x, p1y}};
        painter.polygon(band);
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
    const std::array<double, 6>& coords = shading.getCoords();
    if (!all_finite(coords)) return;
    const double x0 = coords[0], y0 = coords[1], r0 = coords[2], x1 = coords[3], y1 = coords[4],
                 r1 = coords[5];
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
    // How far a band's circles move apart, at most, in device pixels per
    // unit of s: a band no wider than a pixel is not split further.
    const double bandGrowth =
        painter.deviceLength(dx, dy) + std::fabs(dr) * radial_scale(state->getCTM());
    do {
        ib = 256;
        const double sa = sMin + (ia / 256.0) * (sMax - sMin);
        double sb = sMax;
        Color colorB = colorOfS(sMax);
        while (ib - ia > 1) {
            if (!painter.step()) return;
            const bool narrow = (sb - sa) * bandGrowth <= kPixel;
            if ((painter.close(colorA, colorB) && ib < 256) || narrow) break;
            ib = (ia + ib) / 2;
            sb = sMin + (ib / 256.0) * (sMax - sMin);
            colorB = colorOfS(sb);
        }
        if (!painter.step()) return;
        double xb = x0 + sb * dx, yb = y0 + sb * dy, rb = r0 + sb * dr;
        painter.setMeanColor(colorA, colorB);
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
        switch (painter.components()) {
            case 1:
                mesh_triangle<1>(painter, v);
                break;
            case 3:
                mesh_triangle<3>(painter, v);
                break;
            case 4:
                mesh_triangle<4>(painter, v);
                break;
            default:
                mesh_triangle<0>(painter, v);
                break;
        }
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
