// The page's drawing state as the content operators change it, the path being
// built, and the sample-to-colour tables of image drawing.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "interpreter/color_space.h"
#include "interpreter/function.h"
#include "interpreter/pattern.h"

struct PdfValue;

// One open or closed run of points; curve flags mark cubic control points.
class Subpath {
public:
    Subpath(double x, double y);
    // Starts again at (x, y), keeping the storage.
    void restart(double x, double y) {
        points_.clear();
        points_.push_back({x, y, false});
        closed_ = false;
    }
    // Becomes the closed rectangle that a restart at (x0, y0), lines to
    // (x1, y0), (x1, y1) and (x0, y1) and a close make, in one pass.
    void setRectangle(double x0, double y0, double x1, double y1) {
        const double xy[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        setClosedPolygon(xy);
    }

    // Inline, with the path's line-to: a shading fill draws a path for each
    // of its many small pieces.
    void lineTo(double x, double y) { points_.push_back({x, y, false}); }
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    // Adds a line back to the first point unless the last point already is it.
    void closeSubpath();
    // Becomes the closed polygon through the n points (each an x and y at
    // [0] and [1]), exactly as a restart, line-tos and a close would make
    // it, in one pass.
    template <int n, typename P>
    void setClosedPolygon(const P (&xy)[n]) {
        static_assert(n >= 1);
        const bool back = xy[n - 1][0] != xy[0][0] || xy[n - 1][1] != xy[0][1];
        points_.resize(static_cast<size_t>(n + back));
        Point* p = points_.data();
        // Written out: the compiler keeps a loop of three.
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((p[I] = {xy[I][0], xy[I][1], false}), ...);
        }(std::make_index_sequence<n>());
        if (back) p[n] = {xy[0][0], xy[0][1], false};
        closed_ = true;
    }

    int getNumPoints() const { return static_cast<int>(points_.size()); }
    double getX(int i) const { return points_[static_cast<size_t>(i)].x; }
    double getY(int i) const { return points_[static_cast<size_t>(i)].y; }
    bool getCurve(int i) const { return points_[static_cast<size_t>(i)].curve; }
    double getLastX() const { return points_.back().x; }
    double getLastY() const { return points_.back().y; }
    bool isClosed() const { return closed_; }
    bool isEmpty() const { return points_.empty(); }
    // Calls f(x, y) for every point from the given one on, in order: a
    // device walks every piece of a shading fill this way.
    template <typename F>
    void forEachPoint(F&& f, size_t from = 0) const {
        for (auto p = points_.begin() + static_cast<std::ptrdiff_t>(from); p < points_.end(); ++p)
            f(p->x, p->y);
    }

private:
    struct Point {
        double x, y;
        bool curve;
    };

    std::vector<Point> points_;
    bool closed_ = false;
};

// Subpaths in user space. A move is held pending until a segment follows, so
// that a lone move-to adds no point.
class Path {
public:
    Path() = default;
    Path(const Path& other);
    Path& operator=(const Path&) = delete;
    // Becomes a copy of other in the storage this path already has.
    void assign(const Path& other);

    void moveTo(double x, double y) {
        movePending_ = true;
        startX_ = x;
        startY_ = y;
    }
    void lineTo(double x, double y) { openSubpath().lineTo(x, y); }
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void closeSubpath();
    // Replaces the path with the closed polygon through the n points, as
    // clear, move-to, line-tos and close would: a shading fill paints many
    // such small pieces.
    template <int n, typename P>
    void setClosedPolygon(const P (&xy)[n]) {
        clear();
        startX_ = xy[0][0];
        startY_ = xy[0][1];
        // Straight into the storage of the first subpath, whose size is
        // usually the same from piece to piece.
        Subpath& sub = subpaths_.empty() ? appendSubpath(startX_, startY_) : subpaths_[used_++];
        sub.setClosedPolygon(xy);
    }
    // Empties the path, keeping its storage for the next one.
    void clear() {
        used_ = 0;
        movePending_ = false;
        startX_ = startY_ = 0;
    }
    // Adds the closed rectangle of a move to (x0, y0), lines to (x1, y0),
    // (x1, y1) and (x0, y1) and a close, without their tests: the rectangle
    // operator, every form and every tiling cell add one.
    void appendRectangle(double x0, double y0, double x1, double y1) {
        movePending_ = false;
        startX_ = x0;
        startY_ = y0;
        Subpath& sub = used_ < subpaths_.size() ? subpaths_[used_++] : appendSubpath(x0, y0);
        sub.setRectangle(x0, y0, x1, y1);
    }

    // Line, curve and close need one; the path operators test for it first.
    bool hasCurrentPoint() const { return movePending_ || used_ > 0; }
    bool isMovePending() const { return movePending_; }
    // The point the next segment starts from: the pending move, else the end
    // of the last subpath. Only with a current point.
    void currentPoint(double* x, double* y) const;
    int getNumSubpaths() const { return static_cast<int>(used_); }
    const Subpath& getSubpath(int i) const { return subpaths_[static_cast<size_t>(i)]; }

private:
    // The open last subpath, else a new one.
    Subpath& openSubpath() {
        if (!movePending_ && !last().isClosed()) return last();
        return openNewSubpath();
    }
    Subpath& openNewSubpath();
    // A new subpath at (x, y), in storage an earlier path left when there is.
    Subpath& startSubpath(double x, double y) {
        if (used_ < subpaths_.size()) {
            subpaths_[used_].restart(x, y);
            return subpaths_[used_++];
        }
        return appendSubpath(x, y);
    }
    Subpath& appendSubpath(double x, double y);
    Subpath& last() { return subpaths_[used_ - 1]; }

    bool movePending_ = false;
    double startX_ = 0, startY_ = 0;
    // The first used_ are the path's; the rest are kept for reuse.
    std::vector<Subpath> subpaths_;
    size_t used_ = 0;
};

// An axis-aligned box in device or user space; empty when xMin > xMax or
// yMin > yMax.
struct ClipBox {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool isEmpty() const { return !(xMin <= xMax && yMin <= yMax); }
};

// Whether two boxes share a point; a box with a side that is not a number
// meets everything, so that nothing is dropped on its account.
inline bool boxes_meet(const ClipBox& a, const ClipBox& b) {
    return !(a.xMax < b.xMin || a.xMin > b.xMax || a.yMax < b.yMin || a.yMin > b.yMax);
}

using Matrix = std::array<double, 6>;

inline constexpr int kBlendModeCount = 16;

// The standard's blend-mode names with their mode numbers; the normal mode
// has two names.
struct BlendModeName {
    const char* name;
    int mode;
};
extern const std::array<BlendModeName, 17> BlendModeNames;

// The state the content operators change and the device reads. Colour
// spaces, patterns and transfer functions never change after parsing, so a
// saved copy shares them; the path has one owner and moves between a state
// and the one saved below it.
class GraphicsState {
public:
    // A state with a page's defaults: identity CTM, DeviceGray black for both
    // fill and stroke, the given device clip box.
    explicit GraphicsState(const ClipBox& pageBox);
    // A copy of every field but the path (deep only when copyPath) and the
    // saved link.
    GraphicsState(const GraphicsState& source, bool copyPath);
    GraphicsState& operator=(const GraphicsState&) = delete;
    ~GraphicsState();
    // The copy the constructor makes, into this state and its path's
    // storage; the saved link is kept.
    void assign(const GraphicsState& source, bool copyPath);

    // The saved chain: pushCopy hands the path to the new top state and
    // popSaved hands it back with the current point, and keeps the text
    // matrix and position, which a restore inside a text object leaves.
    static std::unique_ptr<GraphicsState> pushCopy(std::unique_ptr<GraphicsState> state);
    static std::unique_ptr<GraphicsState> popSaved(std::unique_ptr<GraphicsState> state);
    bool hasSaved() const { return saved_ != nullptr; }
    const GraphicsState* getSaved() const { return saved_.get(); }

    void setMatrix(double a, double b, double c, double d, double e, double f);
    void concatMatrix(double a, double b, double c, double d, double e, double f);
    const Matrix& getCTM() const { return ctm_; }
    // Device coordinates of a user-space point.
    void transform(double x, double y, double* tx, double* ty) const;

    void setFillColorSpace(std::shared_ptr<const ColorSpace> space) {
        fillSpace_ = std::move(space);
    }
    void setStrokeColorSpace(std::shared_ptr<const ColorSpace> space) {
        strokeSpace_ = std::move(space);
    }
    const ColorSpace* getFillColorSpace() const { return fillSpace_.get(); }
    const ColorSpace* getStrokeColorSpace() const { return strokeSpace_.get(); }
    void setFillPattern(std::shared_ptr<const Pattern> p) { fillPattern_ = std::move(p); }
    void setStrokePattern(std::shared_ptr<const Pattern> p) { strokePattern_ = std::move(p); }
    const Pattern* getFillPattern() const { return fillPattern_.get(); }
    const Pattern* getStrokePattern() const { return strokePattern_.get(); }
    void setTransfer(std::array<std::shared_ptr<Function>, 4> funcs) {
        transfer_ = std::move(funcs);
    }
    Function* getTransfer(int i) const { return transfer_[i].get(); }

    void setDash(std::vector<double> dash, double phase);
    const std::vector<double>& getDash() const { return dash_; }
    double getDashPhase() const { return dashPhase_; }

    // Ends the current path: the next one starts empty.
    void resetPath() {
        if (path_)
            path_->clear();
        else
            path_ = std::make_unique<Path>();
    }
    Path* getPath() { return path_.get(); }
    const Path* getPath() const { return path_.get(); }

    void moveTextPoint(double tx, double ty);
    void movePoint(double dx, double dy);

    void intersectClipWithPath();
    void intersectClipWithStroke();
    void intersectClipWithRect(double xMin, double yMin, double xMax, double yMax);
    // Cuts the clip to a box in device space.
    void intersectClip(const ClipBox& box);
    const ClipBox& getClipBox() const { return clip_; }
    // The clip box in user space; empty when the CTM cannot be inverted.
    ClipBox userClipBox() const;
    // The device box of the current path, (0, 0, 0, 0) without points.
    ClipBox pathBox() const;

    // 1 with the mode for a known name or an array holding one, else 0.
    static int blendModeFromValue(const PdfValue& value, int* mode);

    Color fillColor{};
    Color strokeColor{};
    int blendMode = 0;
    double fillOpacity = 1, strokeOpacity = 1;
    int fillOverprint = 0, strokeOverprint = 0, overprintMode = 0;
    double lineWidth = 1;
    int flatness = 1, lineJoin = 0, lineCap = 0;
    double miterLimit = 10;
    int strokeAdjust = 0;
    const void* font = nullptr;  // a font resource of the page, not owned
    double fontSize = 0;
    Matrix textMatrix{1, 0, 0, 1, 0, 0};
    double charSpacing = 0, wordSpacing = 0, horizScaling = 1, leading = 0, rise = 0;
    int renderMode = 0;
    // With rendering mode 7: the characters clip to their stroked outlines
    // (a pattern strokes them through that clip), not to their insides.
    bool textClipStroked = false;
    // The text position in user space; the path keeps its own current point.
    double curX = 0, curY = 0;
    double lineStartX = 0, lineStartY = 0;

private:
    Matrix ctm_{1, 0, 0, 1, 0, 0};
    std::shared_ptr<const ColorSpace> fillSpace_, strokeSpace_;
    std::shared_ptr<const Pattern> fillPattern_, strokePattern_;
    std::array<std::shared_ptr<Function>, 4> transfer_{};
    std::vector<double> dash_;
    double dashPhase_ = 0;
    std::unique_ptr<Path> path_;
    ClipBox clip_;
    std::unique_ptr<GraphicsState> saved_;
};

// Inverts m into out; false (out untouched) when its determinant is 0 or any
// value is not finite.
bool invert_matrix(const Matrix& m, Matrix* out);
// The bounding box of the four corners of a box under m.
ClipBox transform_box(const Matrix& m, const ClipBox& box);

// Image samples to colour components, one table per component with an entry
// for every sample value, built once per image.
class SampleColorMap {
public:
    // bits is 1, 2, 4, 8 or 16; anything else leaves the map not ok.
    SampleColorMap(int bits, const PdfValue& decode, std::unique_ptr<ColorSpace> space);
    SampleColorMap(const SampleColorMap&) = delete;
    SampleColorMap& operator=(const SampleColorMap&) = delete;

    bool isOk() const { return ok_; }
    int getBits() const { return bits_; }
    int getNumComps() const { return n_; }
    const ColorSpace* getColorSpace() const { return space_.get(); }
    // The space the second tables are in (Indexed base, Separation alternate),
    // null when there are none.
    const ColorSpace* getResultSpace() const { return result_; }
    int getResultComps() const { return m_; }
    int lookup(int comp, int sample) const { return tables_[comp][sample]; }
    int lookupResult(int comp, int sample) const { return second_[comp][sample]; }
    double getDecodeLow(int comp) const { return low_[comp]; }
    double getDecodeRange(int comp) const { return range_[comp]; }

    // The integer part of v × 65536, saturated to the int range.
    static int fixed(double v);

private:
    bool readDecode(const PdfValue& decode);

    std::unique_ptr<ColorSpace> space_;
    int bits_ = 0;
    int n_ = 0;
    const ColorSpace* result_ = nullptr;
    int m_ = 0;
    std::array<std::vector<int>, kMaxColorComponents> tables_;
    std::array<std::vector<int>, kMaxColorComponents> second_;
    ComponentRanges low_{}, range_{};
    bool ok_ = false;
};
