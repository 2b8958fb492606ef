// The drawing back end the content interpreter drives. The interpreter keeps
// the graphics state and tells the device each change; the device paints
// paths, text, images and groups, or takes over whole tiling patterns and
// smooth shadings. The engine ships no device: renderers, text extractors and
// counters are written against this interface.
//
// Every state argument is the interpreter's current state, lent for the call.
// Objects handed over (streams, colour maps, shadings, functions, strings) are
// lent for the call only. Calls come in brackets a device may rely on:
// onSave/onRestore around every save and state level; openStringOperator/
// closeStringOperator around one text operator, with openString/closeString
// around each string's characters when wantsCharCallbacks; openType3Glyph/
// closeType3Glyph (no close when open returned 1); openGroup/closeGroup then
// applySoftMask or paintGroup once the form's level is popped;
// openActualText/closeActualText; setShadingBracket(1)/setShadingBracket(0);
// keepTextPosition, closeTextObject, the pattern fill, recallTextPosition.
// Queries are asked again at every use.
#pragma once

#include "interpreter/graphics_state.h"

class ByteSource;
class ContentInterpreter;
class FunctionShading;
class AxialShading;
class RadialShading;
class GrowString;
class PdfDict;
struct PdfValue;

// Every method is pure virtual, so a device must implement them all; copying is deleted, so a
// device is passed by pointer.
class OutputDevice {
public:
    OutputDevice() = default;
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;
    // Virtual, so a device can be deleted through an OutputDevice pointer.
    virtual ~OutputDevice() = default;

    virtual int wantsCharCallbacks() = 0;
    // Nonzero hands each tiling fill to paintTiles once the interpreter has set colour spaces,
    // line width and clip; zero makes the interpreter draw every cell that meets the clip.
    virtual int tilesPatternsItself() = 0;
    virtual int shadesItself() = 0;
    virtual int drawsFormsByRef() = 0;
    virtual int wantsType3Glyphs() = 0;
    // Zero makes fillPattern return before it touches the state, so no pattern fill reaches the
    // device.
    virtual int wantsNonText() = 0;
    virtual int wantsCharCount() = 0;
    virtual void flushOutput() = 0;

    virtual void onSave(GraphicsState* state) = 0;
    virtual void onRestore(GraphicsState* state) = 0;
    // The six entries just multiplied into the CTM; in the shading pattern fill the state already
    // holds the product when this is called.
    virtual void onConcat(GraphicsState* state, double a, double b, double c, double d, double e,
                          double f) = 0;
    virtual void onDash(GraphicsState* state) = 0;
    virtual void onFlatness(GraphicsState* state) = 0;
    virtual void onLineJoin(GraphicsState* state) = 0;
    virtual void onLineCap(GraphicsState* state) = 0;
    virtual void onMiterLimit(GraphicsState* state) = 0;
    virtual void onLineWidth(GraphicsState* state) = 0;
    virtual void onStrokeAdjust(GraphicsState* state) = 0;
    // In the tiling fill both space calls come before the colour calls.
    virtual void onFillColorSpace(GraphicsState* state) = 0;
    virtual void onStrokeColorSpace(GraphicsState* state) = 0;
    virtual void onFillColor(GraphicsState* state) = 0;
    virtual void onStrokeColor(GraphicsState* state) = 0;
    virtual void onBlendMode(GraphicsState* state) = 0;
    virtual void onFillOpacity(GraphicsState* state) = 0;
    virtual void onStrokeOpacity(GraphicsState* state) = 0;
    virtual void onFillOverprint(GraphicsState* state) = 0;
    virtual void onStrokeOverprint(GraphicsState* state) = 0;
    virtual void onOverprintMode(GraphicsState* state) = 0;
    virtual void onTransfer(GraphicsState* state) = 0;
    virtual void onFont(GraphicsState* state) = 0;
    virtual void onTextMatrix(GraphicsState* state) = 0;
    virtual void onCharSpacing(GraphicsState* state) = 0;
    virtual void onRenderMode(GraphicsState* state) = 0;
    virtual void onRise(GraphicsState* state) = 0;
    virtual void onWordSpacing(GraphicsState* state) = 0;
    virtual void onHorizScaling(GraphicsState* state) = 0;
    virtual void onTextPosition(GraphicsState* state) = 0;
    virtual void onTextShift(GraphicsState* state, double shift) = 0;
    virtual void keepTextPosition(GraphicsState* state) = 0;
    virtual void recallTextPosition(GraphicsState* state) = 0;

    virtual void paintStroke(GraphicsState* state) = 0;
    virtual void paintFill(GraphicsState* state) = 0;
    virtual void paintEvenOddFill(GraphicsState* state) = 0;
    // matrix maps pattern space to the current user space; tile (xi, yi) for xi0 <= xi < xi1 and
    // yi0 <= yi < yi1 is that matrix moved by (xi*xStep, yi*yStep) in pattern space, both steps
    // positive. Called only for a grid of one to kMaxTilesPerFill tiles, with resources null when
    // the pattern's entry is not a dictionary; interpreter is passed so the device can run the
    // content.
    virtual void paintTiles(GraphicsState* state, ContentInterpreter* interpreter,
                            const PdfValue& content, int paintType, PdfDict* resources,
                            const Matrix& matrix, const std::array<double, 4>& bbox, int xi0,
                            int yi0, int xi1, int yi1, double xStep, double yStep) = 0;
    virtual int paintFunctionShading(GraphicsState* state, const FunctionShading* shading) = 0;
    virtual int paintAxialShading(GraphicsState* state, const AxialShading* shading) = 0;
    virtual int paintRadialShading(GraphicsState* state, const RadialShading* shading) = 0;

    // Called after the state's clip has been intersected with the current path and before the path
    // is reset.
    virtual void applyClip(GraphicsState* state) = 0;
    virtual void applyEvenOddClip(GraphicsState* state) = 0;
    // Called after the state's clip has been intersected with the stroke of the path.
    virtual void applyStrokeClip(GraphicsState* state) = 0;

    virtual void openStringOperator(GraphicsState* state) = 0;
    virtual void closeStringOperator(GraphicsState* state) = 0;
    virtual void openString(GraphicsState* state, const GrowString* text) = 0;
    virtual void closeString(GraphicsState* state) = 0;
    virtual void paintChar(GraphicsState* state, double x, double y, double dx, double dy,
                           double originX, double originY, int code, int bytes,
                           const unsigned* unicode, int unicodeCount) = 0;
    virtual void paintString(GraphicsState* state, const GrowString* text) = 0;
    virtual int openType3Glyph(GraphicsState* state, double x, double y, double dx, double dy,
                               int code, const unsigned* unicode, int unicodeCount) = 0;
    virtual void closeType3Glyph(GraphicsState* state) = 0;
    virtual void closeTextObject(GraphicsState* state) = 0;
    virtual void addCharCount(int bytes) = 0;
    virtual void openActualText(GraphicsState* state, const unsigned* unicode,
                                int unicodeCount) = 0;
    virtual void closeActualText(GraphicsState* state) = 0;

    virtual void paintImageMask(GraphicsState* state, const PdfValue& ref, ByteSource* stream,
                                int width, int height, int invert, int inlineImage) = 0;
    // The interpreter calls this inside a state level and then fills the rectangle (0, 0, 1, 1)
    // even-odd with the current pattern, so the mask limits that fill.
    virtual void softMaskFromImageMask(GraphicsState* state, const PdfValue& ref,
                                       ByteSource* stream, int width, int height, int invert,
                                       int inlineImage) = 0;
    virtual void paintImage(GraphicsState* state, const PdfValue& ref, ByteSource* stream,
                            int width, int height, const SampleColorMap* colorMap,
                            const int* maskRanges, int inlineImage) = 0;
    virtual void paintMaskedImage(GraphicsState* state, const PdfValue& ref, ByteSource* stream,
                                  int width, int height, const SampleColorMap* colorMap,
                                  ByteSource* maskStream, int maskWidth, int maskHeight,
                                  int maskInvert) = 0;
    virtual void paintSoftMaskedImage(GraphicsState* state, const PdfValue& ref, ByteSource* stream,
                                      int width, int height, const SampleColorMap* colorMap,
                                      ByteSource* maskStream, int maskWidth, int maskHeight,
                                      const SampleColorMap* maskColorMap) = 0;

    virtual void setGlyphWidth(GraphicsState* state, double wx, double wy) = 0;
    virtual void setGlyphWidthAndBox(GraphicsState* state, double wx, double wy, double llx,
                                     double lly, double urx, double ury) = 0;
    virtual void paintFormByRef(int num, int gen) = 0;
    virtual void paintPostScriptXObject(ByteSource* stream, ByteSource* level1Stream) = 0;

    virtual void openGroup(GraphicsState* state, const std::array<double, 4>& box,
                           const ColorSpace* blendingSpace, int isolated, int knockout,
                           int forSoftMask) = 0;
    virtual void closeGroup(GraphicsState* state) = 0;
    virtual void paintGroup(GraphicsState* state, const std::array<double, 4>& box) = 0;
    virtual void applySoftMask(GraphicsState* state, const std::array<double, 4>& box, int alpha,
                               Function* transfer, const Color& backdrop) = 0;
    virtual void dropSoftMask(GraphicsState* state) = 0;
    virtual void setShadingBracket(int opening) = 0;
};
