// A device for interpreter tests: it records one line per call, the
// operation's name first, then its arguments and, for paint, clip and text
// calls, the state as the device would resolve it (CTM, colours as RGB, line
// width, dash, clip box, path in device space). Queries answer from public
// fields so a test can steer the interpreter down each branch.
#pragma once

#include <string>
#include <vector>

#include "interpreter/output_device.h"

namespace interp_test {

class TraceDevice : public OutputDevice {
public:
    // The recorded trace, in call order; it is public so a test can compare it, pass it to
    // check_brackets, or hand it to rasterize_trace, which redraws only its paintFill and
    // paintEvenOddFill lines.
    std::vector<std::string> lines;

    // Initial answers for the queries: type3Glyphs and nonText start at 1 and the rest at 0, so a
    // test that sets nothing gets those branches and changes one field to take the other.
    int charCallbacks = 0, tilesPatterns = 0, shades = 0, formsByRef = 0, type3Glyphs = 1,
        nonText = 1, charCount = 0;
    // What the shading painters and openType3Glyph return.
    int shadingDone = 1, type3Drawn = 0;

    // Each query takes no argument, so what it returns can depend only on the device's own fields;
    // a test can change a field between runs to steer the interpreter.
    int wantsCharCallbacks() override;
    int tilesPatternsItself() override;
    int shadesItself() override;
    int drawsFormsByRef() override;
    int wantsType3Glyphs() override;
    int wantsNonText() override;
    int wantsCharCount() override;
    void flushOutput() override;

    void onSave(GraphicsState* state) override;
    void onRestore(GraphicsState* state) override;
    // onConcat receives the six matrix entries as arguments, so its line carries the matrix being
    // concatenated, while the resolved CTM appears only on paint, clip and text lines.
    void onConcat(GraphicsState* state, double a, double b, double c, double d, double e,
                  double f) override;
    void onDash(GraphicsState* state) override;
    void onFlatness(GraphicsState* state) override;
    void onLineJoin(GraphicsState* state) override;
    void onLineCap(GraphicsState* state) override;
    void onMiterLimit(GraphicsState* state) override;
    void onLineWidth(GraphicsState* state) override;
    void onStrokeAdjust(GraphicsState* state) override;
    void onFillColorSpace(GraphicsState* state) override;
    void onStrokeColorSpace(GraphicsState* state) override;
    void onFillColor(GraphicsState* state) override;
    void onStrokeColor(GraphicsState* state) override;
    void onBlendMode(GraphicsState* state) override;
    void onFillOpacity(GraphicsState* state) override;
    void onStrokeOpacity(GraphicsState* state) override;
    void onFillOverprint(GraphicsState* state) override;
    void onStrokeOverprint(GraphicsState* state) override;
    void onOverprintMode(GraphicsState* state) override;
    void onTransfer(GraphicsState* state) override;
    void onFont(GraphicsState* state) override;
    void onTextMatrix(GraphicsState* state) override;
    void onCharSpacing(GraphicsState* state) override;
    void onRenderMode(GraphicsState* state) override;
    void onRise(GraphicsState* state) override;
    void onWordSpacing(GraphicsState* state) override;
    void onHorizScaling(GraphicsState* state) override;
    void onTextPosition(GraphicsState* state) override;
    // onTextShift is the one text-position callback with an extra argument, so only its line
    // carries a number beyond the state.
    void onTextShift(GraphicsState* state, double shift) override;
    void keepTextPosition(GraphicsState* state) override;
    void recallTextPosition(GraphicsState* state) override;

    // Paint lines are what rasterize_trace reads back: it needs a fill= colour of three numbers in
    // 0..1, an optional clip= box of four numbers, and path= as the last field with M, L and C
    // words; it skips stroke lines entirely.
    void paintStroke(GraphicsState* state) override;
    void paintFill(GraphicsState* state) override;
    void paintEvenOddFill(GraphicsState* state) override;
    void paintTiles(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& content,
                    int paintType, PdfDict* resources, const Matrix& matrix,
                    const std::array<double, 4>& bbox, int xi0, int yi0, int xi1, int yi1,
                    double xStep, double yStep) override;
    int paintFunctionShading(GraphicsState* state, const FunctionShading* shading) override;
    int paintAxialShading(GraphicsState* state, const AxialShading* shading) override;
    int paintRadialShading(GraphicsState* state, const RadialShading* shading) override;

    void applyClip(GraphicsState* state) override;
    void applyEvenOddClip(GraphicsState* state) override;
    void applyStrokeClip(GraphicsState* state) override;

    // The open and close calls come in pairs by name; the trace keeps both ends of each so
    // check_brackets can find one closed out of order or never opened.
    void openStringOperator(GraphicsState* state) override;
    void closeStringOperator(GraphicsState* state) override;
    void openString(GraphicsState* state, const GrowString* text) override;
    void closeString(GraphicsState* state) override;
    void paintChar(GraphicsState* state, double x, double y, double dx, double dy, double originX,
                   double originY, int code, int bytes, const unsigned* unicode,
                   int unicodeCount) override;
    void paintString(GraphicsState* state, const GrowString* text) override;
    int openType3Glyph(GraphicsState* state, double x, double y, double dx, double dy, int code,
                       const unsigned* unicode, int unicodeCount) override;
    void closeType3Glyph(GraphicsState* state) override;
    void closeTextObject(GraphicsState* state) override;
    // addCharCount gets only a byte count and no state, so its line holds just that number.
    void addCharCount(int bytes) override;
    void openActualText(GraphicsState* state, const unsigned* unicode, int unicodeCount) override;
    void closeActualText(GraphicsState* state) override;

    void paintImageMask(GraphicsState* state, const PdfValue& ref, ByteSource* stream, int width,
                        int height, int invert, int inlineImage) override;
    void softMaskFromImageMask(GraphicsState* state, const PdfValue& ref, ByteSource* stream,
                               int width, int height, int invert, int inlineImage) override;
    void paintImage(GraphicsState* state, const PdfValue& ref, ByteSource* stream, int width,
                    int height, const SampleColorMap* colorMap, const int* maskRanges,
                    int inlineImage) override;
    void paintMaskedImage(GraphicsState* state, const PdfValue& ref, ByteSource* stream, int width,
                          int height, const SampleColorMap* colorMap, ByteSource* maskStream,
                          int maskWidth, int maskHeight, int maskInvert) override;
    void paintSoftMaskedImage(GraphicsState* state, const PdfValue& ref, ByteSource* stream,
                              int width, int height, const SampleColorMap* colorMap,
                              ByteSource* maskStream, int maskWidth, int maskHeight,
                              const SampleColorMap* maskColorMap) override;

    void setGlyphWidth(GraphicsState* state, double wx, double wy) override;
    void setGlyphWidthAndBox(GraphicsState* state, double wx, double wy, double llx, double lly,
                             double urx, double ury) override;
    // paintFormByRef gets no GraphicsState, so its line can show only num and gen.
    void paintFormByRef(int num, int gen) override;
    void paintPostScriptXObject(ByteSource* stream, ByteSource* level1Stream) override;

    void openGroup(GraphicsState* state, const std::array<double, 4>& box,
                   const ColorSpace* blendingSpace, int isolated, int knockout,
                   int forSoftMask) override;
    void closeGroup(GraphicsState* state) override;
    void paintGroup(GraphicsState* state, const std::array<double, 4>& box) override;
    void applySoftMask(GraphicsState* state, const std::array<double, 4>& box, int alpha,
                       Function* transfer, const Color& backdrop) override;
    void dropSoftMask(GraphicsState* state) override;
    void setShadingBracket(int opening) override;

private:
    // Private, so recording goes only through the overrides; the line is moved into the trace, not
    // copied.
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// A number as the trace prints it: at most four decimals, no trailing zeros.
std::string trace_number(double v);
// The resolved state of a paint, clip or text line.
std::string trace_state(const GraphicsState& state);

// The first broken pairing in a trace (see OutputDevice), or "" when every
// bracket opens and closes in order.
std::string check_brackets(const std::vector<std::string>& lines);

}  // namespace interp_test
