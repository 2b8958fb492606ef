/*
 * Builds paths from subpaths, keeps the graphics state and its save stack, tracks the clip as a
 * device-space box, and precomputes colour tables for image samples. A state saved by pushCopy
 * sits below the new top through saved_; the top takes over the path object, and popSaved hands
 * the path and text position back down, so they survive a restore while everything else reverts.
 * The clip only shrinks, by intersection with boxes pushed through the current matrix.
 * SampleColorMap turns each sample value into a fixed-point component once, with a second table
 * through an indexed lookup or a separation tint transform.
 */
#include "interpreter/graphics_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pdf/object.h"
#include "pdf/scoped_value.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {
// Room for the points of a closed quadrilateral, the common flat piece.
constexpr size_t kSubpathStartPoints = 6;
}  // namespace

// Every subpath starts with one end point, so front and back are always valid.
Subpath::Subpath(double x, double y) {
    points_.reserve(kSubpathStartPoints);
    points_.push_back({x, y, false});
}

void Subpath::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    // The two control points are flagged true; only the final point is an end point.
    points_.push_back({x1, y1, true});
    points_.push_back({x2, y2, true});
    points_.push_back({x3, y3, false});
}

void Subpath::closeSubpath() {
    // By reference: the points were just stored field by field, and a copy
    // of the whole point would wait for those stores.
    const Point &first = points_.front(), &last = points_.back();
    // Exact comparison: a closing point is added only when the last point is not already the
    // start.
    if (last.x != first.x || last.y != first.y) points_.push_back({first.x, first.y, false});
    closed_ = true;
}

// Only the first used_ subpaths are copied; entries past used_ in the source are not.
Path::Path(const Path& other)
    : movePending_(other.movePending_),
      startX_(other.startX_),
      startY_(other.startY_),
      subpaths_(other.subpaths_.begin(),
                other.subpaths_.begin() + static_cast<std::ptrdiff_t>(other.used_)),
      used_(other.used_) {}

// Existing Subpath objects are assigned over, reusing their storage; entries past other.used_ stay
// in the vector but fall outside used_.
void Path::assign(const Path& other) {
    movePending_ = other.movePending_;
    startX_ = other.startX_;
    startY_ = other.startY_;
    for (size_t i = 0; i < other.used_; ++i) {
        if (i < subpaths_.size())
            subpaths_[i] = other.subpaths_[i];
        else
            subpaths_.push_back(other.subpaths_[i]);
    }
    used_ = other.used_;
}

void Path::currentPoint(double* x, double* y) const {
    // A pending move is the current point; otherwise it is the last point of the last used
    // subpath, which needs at least one subpath.
    if (movePending_) {
        *x = startX_;
        *y = startY_;
    } else {
        *x = subpaths_[used_ - 1].getLastX();
        *y = subpaths_[used_ - 1].getLastY();
    }
}

Subpath& Path::appendSubpath(double x, double y) {
    subpaths_.emplace_back(x, y);
    return subpaths_[used_++];
}

Subpath& Path::openNewSubpath() {
    // A pending move becomes the new subpath's start and is cleared; otherwise the new subpath
    // continues from where the last one ended.
    if (movePending_) {
        movePending_ = false;
        return startSubpath(startX_, startY_);
    }
    return startSubpath(last().getLastX(), last().getLastY());
}

void Path::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    openSubpath().curveTo(x1, y1, x2, y2, x3, y3);
}

void Path::closeSubpath() {
    // Closing right after a move first makes a one-point subpath at the move point, so there is
    // always a subpath to close.
    if (movePending_) {
        movePending_ = false;
        startSubpath(startX_, startY_);
    }
    last().closeSubpath();
}

// Normal and Compatible share mode 0; blendModeFromValue searches these rows in order.
const std::array<BlendModeName, 17> BlendModeNames = {{
    {"Normal", 0},
    {"Compatible", 0},
    {"Multiply", 1},
    {"Screen", 2},
    {"Overlay", 3},
    {"Darken", 4},
    {"Lighten", 5},
    {"ColorDodge", 6},
    {"ColorBurn", 7},
    {"HardLight", 8},
    {"SoftLight", 9},
    {"Difference", 10},
    {"Exclusion", 11},
    {"Hue", 12},
    {"Saturation", 13},
    {"Color", 14},
    {"Luminosity", 15},
}};

namespace {

double clamp_matrix_value(double v) {
    // The negated test catches NaN too, which becomes -1e10; every entry ends up in [-1e10, 1e10].
    if (!(v >= -1e10)) return -1e10;
    return v > 1e10 ? 1e10 : v;
}

}  // namespace

// Entries are [a b c d e f] with x' = a x + c y + e and y' = b x + d y + f. Any non-finite entry,
// determinant or result makes it fail and leaves out untouched.
bool invert_matrix(const Matrix& m, Matrix* out) {
    for (double v : m)
        if (!std::isfinite(v)) return false;
    double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0 || !std::isfinite(det)) return false;
    // Example: scale 2 with offset (10, 20), {2, 0, 0, 2, 10, 20}, has determinant 4 and inverse
    // {0.5, 0, 0, 0.5, -5, -10}.
    Matrix inv = {m[3] / det,
                  -m[1] / det,
                  -m[2] / det,
                  m[0] / det,
                  (m[2] * m[5] - m[3] * m[4]) / det,
                  (m[1] * m[4] - m[0] * m[5]) / det};
    for (double v : inv)
        if (!std::isfinite(v)) return false;
    *out = inv;
    return true;
}

// All four corners go through m and their bounding box is returned, so a rotated box grows: the
// unit square turned 45 degrees spans about 1.41 each way.
ClipBox transform_box(const Matrix& m, const ClipBox& box) {
    const double xs[2] = {box.xMin, box.xMax}, ys[2] = {box.yMin, box.yMax};
    ClipBox out;
    bool first = true;
    for (double x : xs) {
        for (double y : ys) {
            double tx = x * m[0] + y * m[2] + m[4];
            double ty = x * m[1] + y * m[3] + m[5];
            if (first) {
                out = {tx, ty, tx, ty};
                first = false;
            } else {
                out.xMin = std::min(out.xMin, tx);
                out.yMin = std::min(out.yMin, ty);
                out.xMax = std::max(out.xMax, tx);
                out.yMax = std::max(out.yMax, ty);
            }
        }
    }
    return out;
}

// A new state paints in DeviceGray with an empty path, clipped to the page box.
GraphicsState::GraphicsState(const ClipBox& pageBox)
    : fillSpace_(std::make_shared<DeviceGraySpace>()),
      strokeSpace_(std::make_shared<DeviceGraySpace>()),
      path_(std::make_unique<Path>()),
      clip_(pageBox) {}

// The Path is made first so assign always has one to fill or clear; without copyPath the path
// stays empty.
GraphicsState::GraphicsState(const GraphicsState& source, bool copyPath)
    : path_(std::make_unique<Path>()) {
    assign(source, copyPath);
}

// Everything but the saved_ link is copied; the colour spaces go across as shared pointers, so
// both states share one object.
void GraphicsState::assign(const GraphicsState& source, bool copyPath) {
    fillColor = source.fillColor;
    strokeColor = source.strokeColor;
    blendMode = source.blendMode;
    fillOpacity = source.fillOpacity;
    strokeOpacity = source.strokeOpacity;
    fillOverprint = source.fillOverprint;
    strokeOverprint = source.strokeOverprint;
    overprintMode = source.overprintMode;
    lineWidth = source.lineWidth;
    flatness = source.flatness;
    lineJoin = source.lineJoin;
    lineCap = source.lineCap;
    miterLimit = source.miterLimit;
    strokeAdjust = source.strokeAdjust;
    font = source.font;
    fontSize = source.fontSize;
    textMatrix = source.textMatrix;
    charSpacing = source.charSpacing;
    wordSpacing = source.wordSpacing;
    horizScaling = source.horizScaling;
    leading = source.leading;
    rise = source.rise;
    renderMode = source.renderMode;
    textClipStroked = source.textClipStroked;
    curX = source.curX;
    curY = source.curY;
    lineStartX = source.lineStartX;
    lineStartY = source.lineStartY;
    ctm_ = source.ctm_;
    fillSpace_ = source.fillSpace_;
    strokeSpace_ = source.strokeSpace_;
    fillPattern_ = source.fillPattern_;
    strokePattern_ = source.strokePattern_;
    transfer_ = source.transfer_;
    dash_ = source.dash_;
    dashPhase_ = source.dashPhase_;
    // A state whose path was moved out by pushCopy or popSaved gets a fresh Path here.
    if (!path_) path_ = std::make_unique<Path>();
    if (copyPath && source.path_)
        path_->assign(*source.path_);
    else
        path_->clear();
    clip_ = source.clip_;
}

// A long chain is unlinked iteratively so destruction does not recurse once
// per level.
GraphicsState::~GraphicsState() {
    // Each step moves the next link out before the current one is destroyed, so every state dies
    // with an empty saved_.
    std::unique_ptr<GraphicsState> next = std::move(saved_);
    while (next) next = std::move(next->saved_);
}

std::unique_ptr<GraphicsState> GraphicsState::pushCopy(std::unique_ptr<GraphicsState> state) {
    // The copy starts with no path, then takes over the source's Path object itself, so path
    // building continues on the new top and the saved state keeps none.
    auto top = std::make_unique<GraphicsState>(*state, false);
    top->path_ = std::move(state->path_);
    top->saved_ = std::move(state);
    return top;
}

std::unique_ptr<GraphicsState> GraphicsState::popSaved(std::unique_ptr<GraphicsState> state) {
    // With nothing saved, a restore returns the same state unchanged.
    if (!state->saved_) return state;
    std::unique_ptr<GraphicsState> below = std::move(state->saved_);
    // The path, text matrix and text points carry down to the restored state; all else reverts to
    // what was saved. When state goes out of scope here its saved_ is already empty, so only it is
    // freed.
    below->path_ = std::move(state->path_);
    below->textMatrix = state->textMatrix;
    below->curX = state->curX;
    below->curY = state->curY;
    below->lineStartX = state->lineStartX;
    below->lineStartY = state->lineStartY;
    return below;
}

void GraphicsState::setMatrix(double a, double b, double c, double d, double e, double f) {
    ctm_ = {clamp_matrix_value(a), clamp_matrix_value(b), clamp_matrix_value(c),
            clamp_matrix_value(d), clamp_matrix_value(e), clamp_matrix_value(f)};
}

void GraphicsState::concatMatrix(double a, double b, double c, double d, double e, double f) {
    const Matrix& m = ctm_;
    // The new matrix is [a b c d e f] times the current one, so the new transform applies first.
    // Example: under scale 2, concatenating a move by (5, 5) gives e and f of 10.
    setMatrix(a * m[0] + b * m[2], a * m[1] + b * m[3], c * m[0] + d * m[2], c * m[1] + d * m[3],
              e * m[0] + f * m[2] + m[4], e * m[1] + f * m[3] + m[5]);
}

void GraphicsState::transform(double x, double y, double* tx, double* ty) const {
    *tx = x * ctm_[0] + y * ctm_[2] + ctm_[4];
    *ty = x * ctm_[1] + y * ctm_[3] + ctm_[5];
}

void GraphicsState::setDash(std::vector<double> dash, double phase) {
    dash_ = std::move(dash);
    dashPhase_ = phase;
}

void GraphicsState::moveTextPoint(double tx, double ty) {
    // Only the text matrix's linear part applies: a text-space offset becomes a move of the
    // current text point.
    curX += tx * textMatrix[0] + ty * textMatrix[2];
    curY += tx * textMatrix[1] + ty * textMatrix[3];
}

void GraphicsState::movePoint(double dx, double dy) {
    curX += dx;
    curY += dy;
}

ClipBox GraphicsState::pathBox() const {
    // Devices ask this of every piece a shading fill paints. A point's x and
    // y go through the matrix side by side, in the same operations as one
    // by one; the bounds start from the first point, so that the loop tests
    // nothing but them.
    using Pair = double __attribute__((vector_size(16)));
    // Pair is a two-lane vector of doubles: lane 0 carries x, lane 1 y.
    const Pair mx = {ctm_[0], ctm_[1]}, my = {ctm_[2], ctm_[3]}, m0 = {ctm_[4], ctm_[5]};
    const auto place = [&](double px, double py) { return Pair{px, px} * mx + Pair{py, py} * my + m0; };
    const int count = path_->getNumSubpaths();
    // Empty subpaths at the start are skipped; when all are empty, the box is all zeros.
    int i = 0;
    while (i < count && path_->getSubpath(i).isEmpty()) ++i;
    if (i == count) return {0, 0, 0, 0};
    Pair low = place(path_->getSubpath(i).getX(0), path_->getSubpath(i).getY(0)), high = low;
    const auto grow = [&](double px, double py) {
        const Pair p = place(px, py);
        // The comparison runs lane by lane, so x and y each keep their own extreme.
        low = p < low ? p : low;     // std::min(low, p)
        high = high < p ? p : high;  // std::max(high, p)
    };
    path_->getSubpath(i).forEachPoint(grow, 1);
    while (++i < count) path_->getSubpath(i).forEachPoint(grow);
    return {low[0], low[1], high[0], high[1]};
}

namespace {

// Boxes that do not overlap leave a minimum above its maximum; nothing reorders them.
void intersect(ClipBox* clip, const ClipBox& box) {
    clip->xMin = std::max(clip->xMin, box.xMin);
    clip->yMin = std::max(clip->yMin, box.yMin);
    clip->xMax = std::min(clip->xMax, box.xMax);
    clip->yMax = std::min(clip->yMax, box.yMax);
}

}  // namespace

void GraphicsState::intersectClip(const ClipBox& box) {
    intersect(&clip_, box);
}

void GraphicsState::intersectClipWithPath() {
    intersect(&clip_, pathBox());
}

void GraphicsState::intersectClipWithStroke() {
    ClipBox box = pathBox();
    // Half the line width is widened by the largest matrix entry per device axis. Example: line
    // width 2 under scale 3 widens each side by 3.
    double wx = 0.5 * lineWidth * std::max(std::fabs(ctm_[0]), std::fabs(ctm_[2]));
    double wy = 0.5 * lineWidth * std::max(std::fabs(ctm_[1]), std::fabs(ctm_[3]));
    box.xMin -= wx;
    box.xMax += wx;
    box.yMin -= wy;
    box.yMax += wy;
    intersect(&clip_, box);
}

void GraphicsState::intersectClipWithRect(double xMin, double yMin, double xMax, double yMax) {
    // The rectangle is in user space; its transformed bounding box narrows the device clip.
    intersect(&clip_, transform_box(ctm_, {xMin, yMin, xMax, yMax}));
}

// Maps the device clip back to user space; an uninvertible matrix or an empty clip gives {0, 0,
// -1, -1}, a box with minimum above maximum.
ClipBox GraphicsState::userClipBox() const {
    Matrix inv;
    if (!invert_matrix(ctm_, &inv) || clip_.isEmpty()) return {0, 0, -1, -1};
    return transform_box(inv, clip_);
}

// Returns 1 when mode was set and 0 when the value is unusable. A name must be listed; in an array
// the first listed name wins, a non-name met before it fails, and an array with no listed name,
// empty included, gives Normal.
int GraphicsState::blendModeFromValue(const PdfValue& value, int* mode) {
    auto find = [mode](const char* name) {
        for (const BlendModeName& row : BlendModeNames) {
            if (std::strcmp(row.name, name) == 0) {
                *mode = row.mode;
                return true;
            }
        }
        return false;
    };
    if (value.isName()) return find(value.u.name) ? 1 : 0;
    if (!value.isArray()) return 0;
    for (int i = 0; i < value.u.array->getLength(); ++i) {
        ScopedValue element;
        value.u.array->get(i, element.get());
        if (!element.value.isName()) return 0;
        if (find(element.value.u.name)) return 1;
    }
    *mode = 0;
    return 1;
}

int SampleColorMap::fixed(double v) {
    return saturate_to_fixed(v);
}

bool SampleColorMap::readDecode(const PdfValue& decode) {
    const int spaceComps = space_->componentCount();
    const int maxPixel = (1 << bits_) - 1;
    // Without Decode every component takes the space's default ranges for this sample depth.
    if (decode.isNull() || decode.isNone()) {
        n_ = spaceComps;
        space_->defaultRanges(&low_, &range_, maxPixel);
        return true;
    }
    if (!decode.isArray()) return false;
    // Pairs beyond the space's components draw a warning and are ignored; fewer pairs fail.
    n_ = decode.u.array->getLength() / 2;
    if (n_ < spaceComps) return false;
    if (n_ > spaceComps) {
        report_error(ErrorCategory::SyntaxWarning, -1,
                     "Image decode array is longer than its colour space needs");
        n_ = spaceComps;
    }
    for (int k = 0; k < n_; ++k) {
        ScopedValue lo, hi;
        decode.u.array->get(2 * k, lo.get());
        decode.u.array->get(2 * k + 1, hi.get());
        if (!lo.value.isNum() || !hi.value.isNum()) return false;
        low_[k] = lo.value.num();
        // range_ holds the width hi - lo, which is negative for a reversed pair such as [1 0].
        range_[k] = hi.value.num() - low_[k];
    }
    return true;
}

SampleColorMap::SampleColorMap(int bits, const PdfValue& decode, std::unique_ptr<ColorSpace> space)
    : space_(std::move(space)), bits_(bits) {
    // Any other bit depth, a missing space or a component count outside 1 to kMaxColorComponents
    // leaves ok_ false.
    if (!space_ || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) return;
    if (space_->componentCount() < 1 || space_->componentCount() > kMaxColorComponents) return;
    if (!readDecode(decode)) return;
    const int maxPixel = (1 << bits_) - 1;
    for (int k = 0; k < n_; ++k) {
        // One entry per possible sample value, value j mapping to low + j x range / maxPixel.
        // Example: 8 bits with Decode [0 1] maps 255 to 1 and 51 to 0.2 before the fixed-point
        // conversion.
        tables_[k].resize(maxPixel + 1);
        for (int j = 0; j <= maxPixel; ++j)
            tables_[k][j] = fixed(low_[k] + j * range_[k] / maxPixel);
    }
    if (space_->mode() == ColorSpaceMode::Indexed) {
        // The cast relies on mode() Indexed meaning the space is an IndexedSpace.
        const auto* indexed = static_cast<const IndexedSpace*>(space_.get());
        result_ = indexed->getBase();
        m_ = result_->componentCount();
        const int high = indexed->getHighestIndex();
        const auto& table = indexed->getLookup();
        ComponentRanges low2{}, range2{};
        result_->defaultRanges(&low2, &range2, high);
        for (int i = 0; i < m_; ++i) second_[i].resize(maxPixel + 1);
        for (int j = 0; j <= maxPixel; ++j) {
            // Only component 0's decode applies; the index is rounded and clamped to [0, high],
            // and lookup bytes past the end of table read as 0, each scaled from 0..255 into the
            // base space's default range.
            int x = saturate_to_int(j * range_[0] / maxPixel + low_[0] + 0.5);
            x = std::clamp(x, 0, high);
            for (int i = 0; i < m_; ++i) {
                size_t at = static_cast<size_t>(x) * m_ + i;
                int byte = at < table.size() ? table[at] : 0;
                second_[i][j] = fixed(low2[i] + byte / 255.0 * range2[i]);
            }
        }
    } else if (space_->mode() == ColorSpaceMode::Separation) {
        const auto* sep = static_cast<const SeparationSpace*>(space_.get());
        result_ = sep->getAlt();
        m_ = result_->componentCount();
        for (int i = 0; i < m_; ++i) second_[i].resize(maxPixel + 1);
        for (int j = 0; j <= maxPixel; ++j) {
            FunctionArgs in{}, out{};
            // Each possible sample value is decoded and run through the tint transform once;
            // without a function every output stays 0.
            in[0] = j * range_[0] / maxPixel + low_[0];
            if (Function* func = sep->getFunc()) func->evaluate(in, out);
            for (int i = 0; i < m_; ++i) second_[i][j] = fixed(out[i]);
        }
    }
    ok_ = true;
}
