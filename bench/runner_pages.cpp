// The page jobs of sheaf_bench_runner: page content run through the
// interpreter onto devices that keep nothing, shading fills, and reads of a
// document's objects.
#include "bench/runner_pages.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "codecs/byte_source.h"
#include "document/document_catalog.h"
#include "document/outline.h"
#include "document/source_document.h"
#include "interpreter/content_interpreter.h"
#include "interpreter/image_params.h"
#include "interpreter/output_device.h"
#include "interpreter/shading_fill.h"
#include "pdf/cross_ref_table.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "tests/interpreter/trace_device.h"

namespace bench {

namespace {

// Answers every query with 0 and draws nothing.
class NullDevice : public OutputDevice {
public:
    // Each int-returning member below is a query and answers 0; each void member takes its
    // arguments and does nothing, so a run's time is the interpreter's own work on the page.
    int wantsCharCallbacks() override { return 0; }
    int tilesPatternsItself() override { return 0; }
    int shadesItself() override { return 0; }
    int drawsFormsByRef() override { return 0; }
    int wantsType3Glyphs() override { return 0; }
    int wantsNonText() override { return 0; }
    int wantsCharCount() override { return 0; }
    void flushOutput() override {}
    void onSave(GraphicsState*) override {}
    void onRestore(GraphicsState*) override {}
    void onConcat(GraphicsState*, double, double, double, double, double, double) override {}
    void onDash(GraphicsState*) override {}
    void onFlatness(GraphicsState*) override {}
    void onLineJoin(GraphicsState*) override {}
    void onLineCap(GraphicsState*) override {}
    void onMiterLimit(GraphicsState*) override {}
    void onLineWidth(GraphicsState*) override {}
    void onStrokeAdjust(GraphicsState*) override {}
    void onFillColorSpace(GraphicsState*) override {}
    void onStrokeColorSpace(GraphicsState*) override {}
    void onFillColor(GraphicsState*) override {}
    void onStrokeColor(GraphicsState*) override {}
    void onBlendMode(GraphicsState*) override {}
    void onFillOpacity(GraphicsState*) override {}
    void onStrokeOpacity(GraphicsState*) override {}
    void onFillOverprint(GraphicsState*) override {}
    void onStrokeOverprint(GraphicsState*) override {}
    void onOverprintMode(GraphicsState*) override {}
    void onTransfer(GraphicsState*) override {}
    void onFont(GraphicsState*) override {}
    void onTextMatrix(GraphicsState*) override {}
    void onCharSpacing(GraphicsState*) override {}
    void onRenderMode(GraphicsState*) override {}
    void onRise(GraphicsState*) override {}
    void onWordSpacing(GraphicsState*) override {}
    void onHorizScaling(GraphicsState*) override {}
    void onTextPosition(GraphicsState*) override {}
    void onTextShift(GraphicsState*, double) override {}
    void keepTextPosition(GraphicsState*) override {}
    void recallTextPosition(GraphicsState*) override {}
    void paintStroke(GraphicsState*) override {}
    void paintFill(GraphicsState*) override {}
    void paintEvenOddFill(GraphicsState*) override {}
    void paintTiles(GraphicsState*, ContentInterpreter*, const PdfValue&, int, PdfDict*,
                    const Matrix&, const std::array<double, 4>&, int, int, int, int, double,
                    double) override {}
    int paintFunctionShading(GraphicsState*, const FunctionShading*) override { return 0; }
    int paintAxialShading(GraphicsState*, const AxialShading*) override { return 0; }
    int paintRadialShading(GraphicsState*, const RadialShading*) override { return 0; }
    void applyClip(GraphicsState*) override {}
    void applyEvenOddClip(GraphicsState*) override {}
    void applyStrokeClip(GraphicsState*) override {}
    void openStringOperator(GraphicsState*) override {}
    void closeStringOperator(GraphicsState*) override {}
    void openString(GraphicsState*, const GrowString*) override {}
    void closeString(GraphicsState*) override {}
    void paintChar(GraphicsState*, double, double, double, double, double, double, int, int,
                   const unsigned*, int) override {}
    void paintString(GraphicsState*, const GrowString*) override {}
    int openType3Glyph(GraphicsState*, double, double, double, double, int, const unsigned*,
                       int) override {
        return 0;
    }
    void closeType3Glyph(GraphicsState*) override {}
    void closeTextObject(GraphicsState*) override {}
    void addCharCount(int) override {}
    void openActualText(GraphicsState*, const unsigned*, int) override {}
    void closeActualText(GraphicsState*) override {}
    void paintImageMask(GraphicsState*, const PdfValue&, ByteSource*, int, int, int, int) override {
    }
    void softMaskFromImageMask(GraphicsState*, const PdfValue&, ByteSource*, int, int, int,
                               int) override {}
    void paintImage(GraphicsState*, const PdfValue&, ByteSource*, int, int, const SampleColorMap*,
                    const int*, int) override {}
    void paintMaskedImage(GraphicsState*, const PdfValue&, ByteSource*, int, int,
                          const SampleColorMap*, ByteSource*, int, int, int) override {}
    void paintSoftMaskedImage(GraphicsState*, const PdfValue&, ByteSource*, int, int,
                              const SampleColorMap*, ByteSource*, int, int,
                              const SampleColorMap*) override {}
    void setGlyphWidth(GraphicsState*, double, double) override {}
    void setGlyphWidthAndBox(GraphicsState*, double, double, double, double, double,
                             double) override {}
    void paintFormByRef(int, int) override {}
    void paintPostScriptXObject(ByteSource*, ByteSource*) override {}
    void openGroup(GraphicsState*, const std::array<double, 4>&, const ColorSpace*, int, int,
                   int) override {}
    void closeGroup(GraphicsState*) override {}
    void paintGroup(GraphicsState*, const std::array<double, 4>&) override {}
    void applySoftMask(GraphicsState*, const std::array<double, 4>&, int, Function*,
                       const Color&) override {}
    void dropSoftMask(GraphicsState*) override {}
    void setShadingBracket(int) override {}
};

// Paths are walked into device space and counted; every other call of a
// piece or a tile is dropped. Rare calls keep the trace device's lines,
// which a flush clears.
class PathWalkDevice : public interp_test::TraceDevice {
public:
    void flushOutput() override { lines.clear(); }
    // These state-change and string overrides are emptied, so the calls a page makes most often
    // add nothing to lines; any call not overridden here still records through TraceDevice.
    void onSave(GraphicsState*) override {}
    void onRestore(GraphicsState*) override {}
    void onConcat(GraphicsState*, double, double, double, double, double, double) override {}
    void onLineWidth(GraphicsState*) override {}
    void onFillColorSpace(GraphicsState*) override {}
    void onStrokeColorSpace(GraphicsState*) override {}
    void onFillColor(GraphicsState*) override {}
    void onStrokeColor(GraphicsState*) override {}
    void setShadingBracket(int) override {}
    void openStringOperator(GraphicsState*) override {}
    void closeStringOperator(GraphicsState*) override {}
    void openString(GraphicsState*, const GrowString*) override {}
    void closeString(GraphicsState*) override {}
    // paint_page sets charCallbacks to 1 before running the page, and chars then feeds its success
    // test together with paths.
    void paintChar(GraphicsState*, double, double, double, double, double, double, int, int,
                   const unsigned*, int) override {
        ++chars;
    }
    void onTextPosition(GraphicsState*) override {}
    // Fills, even-odd fills, strokes and both clips all go through walk, so paths counts each of
    // them once.
    void paintFill(GraphicsState* s) override { walk(s); }
    void paintEvenOddFill(GraphicsState* s) override { walk(s); }
    void paintStroke(GraphicsState* s) override { walk(s); }
    void applyClip(GraphicsState* s) override { walk(s); }
    void applyEvenOddClip(GraphicsState* s) override { walk(s); }

    // Read after displayPage by paint_page and read_page_images to tell whether the page did
    // anything at all.
    long paths = 0, chars = 0;
    // The last path's device box: kept rather than summed, so that the
    // pieces' walks do not wait on one another.
    ClipBox last;

private:
    // Each call overwrites last, so after the page it holds only the final path's box, while paths
    // is the only figure that grows.
    void walk(GraphicsState* s) {
        last = s->pathBox();
        ++paths;
    }
};

// Paths are walked as PathWalkDevice walks them, and every image, mask and
// soft mask lent is read whole, a row at a time as a renderer reads them, or
// a byte at a time as a sample unpacker does.
class ImageReadingDevice : public PathWalkDevice {
public:
    // byBytes is true for the runner's "bytes" job and false for "rows"; it chooses between
    // getByte and readBlock in read.
    explicit ImageReadingDevice(bool byBytes) : byBytes_(byBytes) {}

    // An image mask is read as one component of one bit per sample.
    void paintImageMask(GraphicsState*, const PdfValue&, ByteSource* stream, int width, int height,
                        int, int) override {
        read(stream, width, height, 1, 1);
    }
    void paintImage(GraphicsState*, const PdfValue&, ByteSource* stream, int width, int height,
                    const SampleColorMap* map, const int*, int) override {
        // The colour map supplies the component count and bits per sample from which each row's
        // byte size is worked out.
        read(stream, width, height, map->getNumComps(), map->getBits());
    }
    void paintMaskedImage(GraphicsState*, const PdfValue&, ByteSource* stream, int width,
                          int height, const SampleColorMap* map, ByteSource* mask, int maskWidth,
                          int maskHeight, int) override {
        read(stream, width, height, map->getNumComps(), map->getBits());
        // The mask is read after the image and counted as a stream of its own, so one masked image
        // adds 2 to images.
        read(mask, maskWidth, maskHeight, 1, 1);
    }
    void paintSoftMaskedImage(GraphicsState*, const PdfValue&, ByteSource* stream, int width,
                              int height, const SampleColorMap* map, ByteSource* mask,
                              int maskWidth, int maskHeight,
                              const SampleColorMap* maskMap) override {
        read(stream, width, height, map->getNumComps(), map->getBits());
        // A soft mask has one component but takes its bits per sample from its own map, not from
        // the image's.
        read(mask, maskWidth, maskHeight, 1, maskMap->getBits());
    }

    // images counts every stream read, including those cut short; shortReads counts the streams
    // that ended before height rows, and any non-zero value makes read_page_images fail.
    long images = 0, shortReads = 0;

private:
    // The row size is asked of image_data_bytes for a height of 1; each stream is reset before its
    // first row and closed after the last row read.
    void read(ByteSource* stream, int width, int height, int components, int bits) {
        const int64_t rowBytes = image_data_bytes(width, 1, components, bits);
        // readBlock takes an int length, so a stream whose row would exceed INT_MAX is skipped
        // unread and is counted neither in images nor in shortReads.
        if (rowBytes > INT_MAX) return;
        row_.resize(static_cast<size_t>(rowBytes));
        stream->reset();
        for (int y = 0; y < height; ++y) {
            int got = 0;
            // In byte mode a negative getByte ends the row early; the loop also stops once the
            // row's full count is reached.
            if (byBytes_) {
                while (got < rowBytes && stream->getByte() >= 0) ++got;
            } else {
                // One readBlock call per row; a return below rowBytes is taken as a short row.
                got = stream->readBlock(row_.data(), static_cast<int>(rowBytes));
            }
            // The first short row ends reading of that stream; the stream is still closed and
            // counted in images.
            if (got < rowBytes) {
                ++shortReads;
                break;
            }
        }
        stream->close();
        ++images;
    }

    bool byBytes_;
    std::vector<unsigned char> row_;
};

// Fills arrive and leave no trace: only the other calls are recorded.
class DroppingDevice : public interp_test::TraceDevice {
public:
    // Only fills are silenced: onFillColor does nothing and paintFill just counts pieces, while
    // every other call still records through TraceDevice.
    void onFillColor(GraphicsState*) override {}
    void paintFill(GraphicsState*) override { ++pieces; }
    long pieces = 0;
};

}  // namespace

// Returns false only when the document fails to open; otherwise true whatever page 1 holds, since
// only the time taken matters.
bool interpret_page(const std::string& path) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk()) return false;
    WarningScope scope(doc.getWarningSink());
    NullDevice device;
    const PageEntry* page = doc.getCatalog()->getPage(1);
    ContentInterpreter interpreter(&doc, &device, page, nullptr, nullptr);
    interpreter.displayPage(page);
    return true;
}

bool paint_page(const std::string& path) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk()) return false;
    WarningScope scope(doc.getWarningSink());
    PathWalkDevice device;
    // Set so that characters reach paintChar and count toward the success test below.
    device.charCallbacks = 1;
    const PageEntry* page = doc.getCatalog()->getPage(1);
    ContentInterpreter interpreter(&doc, &device, page, nullptr, nullptr);
    interpreter.displayPage(page);
    // Succeeds when page 1 produced at least one path or one character.
    return device.paths + device.chars > 0;
}

bool read_page_images(const std::string& path, bool byBytes) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk()) return false;
    WarningScope scope(doc.getWarningSink());
    ImageReadingDevice device(byBytes);
    const PageEntry* page = doc.getCatalog()->getPage(1);
    ContentInterpreter interpreter(&doc, &device, page, nullptr, nullptr);
    interpreter.displayPage(page);
    // Needs at least one path or one image read, and no stream that ended before its last row.
    return device.paths + device.images > 0 && device.shortReads == 0;
}

bool fill_shading_object(const std::string& path, int object, int repeats) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk()) return false;
    ScopedValue value;
    // The object is fetched with generation 0; a value that Shading::parse cannot turn into a
    // shading makes the job fail.
    doc.getXRef()->fetch(object, 0, value.get());
    auto shading = Shading::parse(value.value);
    if (!shading) return false;
    DroppingDevice device;
    // Each repeat builds a fresh state and fill work, so every fill starts from the same clip,
    // matrix and colour space instead of inheriting what the previous fill left behind.
    for (int i = 0; i < repeats; ++i) {
        GraphicsState state(ClipBox{0, 0, 612, 792});
        // The matrix flips y over a 792-point page: x' = x and y' = 792 - y, so page point (0, 0)
        // maps to device (0, 792) and (0, 792) maps to (0, 0).
        state.setMatrix(1, 0, 0, -1, 0, 792);
        // Each state gets its own copy of the shading's colour space.
        state.setFillColorSpace(shading->getColorSpace()->copy());
        FillWork work;
        fill_shading(*shading, &state, &device, &work);
    }
    // pieces is summed over all repeats, so one piece in any fill is enough to succeed.
    return device.pieces > 0;
}

bool parse_every_object(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    {
        FileSource source(file, 0, false, 0, nullptr);
        auto xref = std::make_unique<CrossRefTable>(&source, 0);
        // A table that is not ok is replaced by one built with 1 instead of 0, the rebuilt table
        // the header speaks of; the replacement is not checked again before the loop.
        if (!xref->isOk()) xref = std::make_unique<CrossRefTable>(&source, 1);
        // Every number from 1 to the highest is fetched with generation 0, and each value is
        // released at the end of its iteration; only fetch is called, so no reference inside an
        // object is followed.
        for (int num = 1; num <= xref->getHighestNum(); ++num) {
            ScopedValue value;
            xref->fetch(num, 0, value.get());
        }
    }
    std::fclose(file);
    // True whenever the file opens, whatever the fetches found.
    return true;
}

bool read_outline_and_files(const std::string& path) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk()) return false;
    WarningScope scope(doc.getWarningSink());
    const auto& items = doc.getOutline()->items();
    if (!items.empty()) {
        OutlineItem* item = items.front().get();
        // The walk descends through first children only, opening each item's kids on the way; it
        // stops after 50 levels or at the first item that has no kids.
        for (int depth = 0; depth < 50; ++depth) {
            item->openKids();
            if (item->kids()->empty()) break;
            item = item->kids()->front().get();
        }
    }
    // The attached files are read and the result discarded; the job succeeds whenever the document
    // opens.
    doc.getCatalog()->getEmbeddedFiles();
    return true;
}

}  // namespace bench
