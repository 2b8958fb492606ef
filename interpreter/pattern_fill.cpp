// Painting with patterns: tiling cells drawn as forms over the clip, shading
// patterns and the paint-shading operator handed to the shading fills. Every
// fill works inside a state level, so nothing it changes outlives it.
#include <algorithm>
#include <memory>
#include <optional>

#include "interpreter/content_interpreter.h"
#include "interpreter/output_device.h"
#include "interpreter/paint_geometry.h"
#include "interpreter/shading_fill.h"
#include "support/report_error.h"

namespace {

// Lends the interpreter's work count to the shading fills: whatever they
// count reaches the interpreter's budget at each of their polls, so its
// flushes and its abort apply inside a fill as well.
struct FillBridge {
    WorkBudget* budget;
    uint64_t passed = 0;
    FillWork work;

    explicit FillBridge(WorkBudget* b) : budget(b) {
        work.abort = &FillBridge::poll;
        work.abortData = this;
        work.stopped = b->stopped();
    }
    static int poll(void* data) {
        auto* self = static_cast<FillBridge*>(data);
        return self->pass() ? 0 : 1;
    }
    bool pass() {
        uint64_t units = work.counter - passed;
        passed = work.counter;
        return budget->add(units);
    }
};

// The device box of each cell, as transform_box gives it under the cell's
// matrix times the CTM. Cells differ by a translation only, so the products
// of the corners with the matrix are formed once; each box then adds the
// cell's offset to them in the order transform_box would.
class CellBoxes {
public:
    CellBoxes(const TileGrid& grid, const Matrix& ctm, const ClipBox& cell) : ctm_(ctm) {
        const Matrix m = concat_matrix(tile_matrix(grid, 0, 0), ctm);
        const double xs[2] = {cell.xMin, cell.xMax}, ys[2] = {cell.yMin, cell.yMax};
        int k = 0;
        for (double x : xs) {
            for (double y : ys) {
                x_[k] = x * m[0] + y * m[2];
                y_[k] = x * m[1] + y * m[3];
                ++k;
            }
        }
    }

    ClipBox at(const Matrix& tile) const {
        const Matrix& c = ctm_;
        const double e = tile[4] * c[0] + tile[5] * c[2] + c[4];
        const double f = tile[4] * c[1] + tile[5] * c[3] + c[5];
        ClipBox out{x_[0] + e, y_[0] + f, x_[0] + e, y_[0] + f};
        for (int k = 1; k < 4; ++k) {
            const double tx = x_[k] + e, ty = y_[k] + f;
            out.xMin = std::min(out.xMin, tx);
            out.yMin = std::min(out.yMin, ty);
            out.xMax = std::max(out.xMax, tx);
            out.yMax = std::max(out.yMax, ty);
        }
        return out;
    }

private:
    Matrix ctm_;
    double x_[4], y_[4];
};

}  // namespace

void ContentInterpreter::fillWithPattern(bool evenOdd) {
    fillPattern(false, evenOdd, false);
}

void ContentInterpreter::strokeWithPattern() {
    fillPattern(true, false, false);
}

void ContentInterpreter::fillPattern(bool stroke, bool evenOdd, bool text) {
    if (!device()->wantsNonText()) return;
    const Pattern* pattern = stroke ? state()->getStrokePattern() : state()->getFillPattern();
    if (!pattern) return;
    // The fills clear the patterns of the state level they push; the state
    // kept below it still holds this one.
    if (pattern->getType() == 1) {
        fillTiling(static_cast<const TilingPattern&>(*pattern), stroke, evenOdd, text);
    } else if (pattern->getType() == 2) {
        fillShadingPattern(static_cast<const ShadingPattern&>(*pattern), stroke, evenOdd, text);
    } else {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Unknown pattern type %d",
                     pattern->getType());
    }
}

// Text needs no clip here: its characters made it.
void ContentInterpreter::clipForPattern(bool stroke, bool evenOdd, bool text) {
    GraphicsState* s = state();
    if (!text && stroke) {
        s->intersectClipWithStroke();
        device()->applyStrokeClip(s);
    } else if (!text) {
        s->intersectClipWithPath();
        if (evenOdd)
            device()->applyEvenOddClip(s);
        else
            device()->applyClip(s);
    }
    s->resetPath();
}

void ContentInterpreter::fillTiling(const TilingPattern& pattern, bool stroke, bool evenOdd,
                                    bool text) {
    const ColorSpace* space =
        stroke ? state()->getStrokeColorSpace() : state()->getFillColorSpace();
    const ColorSpace* under = space && space->mode() == ColorSpaceMode::Pattern
                                  ? static_cast<const PatternSpace*>(space)->getUnder()
                                  : nullptr;
    StateLevel level(*this);
    GraphicsState* s = state();
    OutputDevice* dev = device();
    s->setFillPattern(nullptr);
    s->setStrokePattern(nullptr);
    if (pattern.getPaintType() == 2 && under) {
        s->setFillColorSpace(under->copy());
        s->setStrokeColorSpace(under->copy());
        s->strokeColor = s->fillColor;
        dev->onFillColorSpace(s);
        dev->onStrokeColorSpace(s);
        dev->onFillColor(s);
        dev->onStrokeColor(s);
    } else {
        s->setFillColorSpace(deviceSpace(1));
        s->setStrokeColorSpace(deviceSpace(1));
        dev->onFillColorSpace(s);
        dev->onStrokeColorSpace(s);
    }
    if (!stroke) {
        s->lineWidth = 0;
        dev->onLineWidth(s);
    }
    clipForPattern(stroke, evenOdd, text);

    TileGrid grid = tile_grid(pattern.getMatrix(), baseMatrix(), s->getCTM(), pattern.getBBox(),
                              pattern.getXStep(), pattern.getYStep(), s->getClipBox());
    if (grid.status == TileGrid::kDegenerate) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Tiling pattern with a zero step or a singular matrix");
        return;
    }
    if (grid.status == TileGrid::kTooMany) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Tiling pattern needs %.0f tiles; not drawn", grid.count);
        return;
    }
    if (grid.status != TileGrid::kTiles) return;

    const PdfValue& resources = pattern.getResources();
    if (dev->tilesPatternsItself()) {
        dev->paintTiles(s, this, pattern.getContentStream(), pattern.getPaintType(),
                        resources.isDict() ? resources.u.dict : nullptr, grid.m, pattern.getBBox(),
                        grid.xi0, grid.yi0, grid.xi1, grid.yi1, grid.xStep, grid.yStep);
        return;
    }
    const Color noBackdrop{};
    ContentKey key = ContentKey::of(pattern.getContentStream());
    const auto& b = pattern.getBBox();
    const ClipBox cell{std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]),
                       std::max(b[1], b[3])};
    const ClipBox clip = s->getClipBox();
    const CellBoxes cellBoxes(grid, s->getCTM(), cell);
    // Every cell runs the same content in the same resources: both are read
    // once, not once a cell.
    ParsedContent parsed;
    const bool reuse = parseContent(pattern.getContentStream(), &parsed);
    std::optional<ResourceLevel> cellResources;
    if (reuse) cellResources.emplace(*this, resources);
    std::optional<NestedRun> run;
    for (int yi = grid.yi0; yi < grid.yi1 && !stopped(); ++yi) {
        for (int xi = grid.xi0; xi < grid.xi1; ++xi) {
            if (!work().add(1)) break;
            // The grid covers the clip's box in pattern space; under a
            // rotated pattern its corners hold tiles the clip never meets.
            Matrix tile = tile_matrix(grid, xi, yi);
            if (!boxes_meet(cellBoxes.at(tile), clip)) continue;
            // Entered at the first cell drawn and left after the last:
            // nothing runs between cells.
            if (!run) {
                run.emplace(*this, NestedRunKind::TilingCell, key);
                if (!run->entered()) return;
            }
            if (reuse)
                drawParsedCell(parsed, tile, pattern.getBBox());
            else
                drawForm(pattern.getContentStream(), resources, tile, pattern.getBBox(), 0, 0,
                         nullptr, 0, 0, 0, nullptr, noBackdrop);
        }
    }
}

void ContentInterpreter::fillShadingPattern(const ShadingPattern& pattern, bool stroke,
                                            bool evenOdd, bool text) {
    const Shading* shading = pattern.getShading();
    if (!shading) return;
    StateLevel level(*this);
    clipForPattern(stroke, evenOdd, text);
    GraphicsState* s = state();
    Matrix ictm;
    if (!invert_matrix(s->getCTM(), &ictm)) return;
    Matrix m = concat_matrix(concat_matrix(pattern.getMatrix(), baseMatrix()), ictm);
    s->concatMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
    device()->onConcat(s, m[0], m[1], m[2], m[3], m[4], m[5]);
    paintShading(*shading, true);
}

void ContentInterpreter::paintShading(const Shading& shading, bool background) {
    GraphicsState* s = state();
    OutputDevice* dev = device();
    if (shading.hasBBox()) {
        const auto& b = shading.getBBox();
        s->getPath()->appendRectangle(b[0], b[1], b[2], b[3]);
        s->intersectClipWithPath();
        dev->applyClip(s);
        s->resetPath();
    }
    s->setFillColorSpace(shading.getColorSpace()->copy());
    dev->onFillColorSpace(s);
    if (background && shading.hasBackground()) {
        s->fillColor = shading.getBackground();
        dev->onFillColor(s);
        ClipBox box = s->userClipBox();
        if (!box.isEmpty()) {
            s->getPath()->appendRectangle(box.xMin, box.yMin, box.xMax, box.yMax);
            dev->paintFill(s);
        }
        s->resetPath();
    }
    FillBridge bridge(&work());
    fill_shading(shading, s, dev, &bridge.work);
    bridge.pass();
}

void ContentInterpreter::opShadingFill(PdfValue* args, int) {
    if (!drawingOn()) return;
    std::unique_ptr<Shading> shading = resources()->lookupShading(args[0].u.name);
    if (!shading) return;
    StateLevel level(*this);
    paintShading(*shading, false);
}

void ContentInterpreter::fillImageMaskWithPattern(const PdfValue& ref, ByteSource* stream,
                                                  int width, int height, int invert,
                                                  int inlineImage) {
    // The image's unit square is the path the pattern fills; the path
    // outlives a restore, so it is ended here as well.
    StateLevel level(*this);
    device()->softMaskFromImageMask(state(), ref, stream, width, height, invert, inlineImage);
    state()->resetPath();
    state()->getPath()->appendRectangle(0, 0, 1, 1);
    fillWithPattern(true);
}
