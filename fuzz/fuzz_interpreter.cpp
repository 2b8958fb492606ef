// Fuzz target for the content interpreter: the input is run as a page's
// content stream against fixed resources (fonts of each kind with a Type 3
// font whose glyph shows itself, colour spaces, tiling and shading patterns,
// shadings of every type, forms, images, extended graphics states) onto a
// device that resolves each painted state as a renderer would and follows
// the device brackets, under an abort budget. A broken bracket is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codecs/byte_source.h"
#include "interpreter/content_interpreter.h"
#include "interpreter/output_device.h"
#include "pdf/engine_params.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/scoped_value.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {

// A 64 x 64 JBIG2 page whose generic region is decoded on the filler past
// its data: 78 bytes.
#define JBIG2_PAGE                                                     \
    "\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13\x00\x00\x00\x40\x00" \
    "\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00" \
    "\x00\x01\x26\x00\x01\x00\x00\x00\x1a\x00\x00\x00\x40\x00\x00\x00" \
    "\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\xff\xfd\xff\x02" \
    "\xfe\xfe\xfe\x00\x00\x00\x02\x31\x00\x01\x00\x00\x00\x00"

// The resources that every input's content draws on. Several entries point back at themselves: the
// Type 3 glyph /A runs Tj with /T3, form /Fm paints /Fm, and tiling pattern /Ts fills with /Ts.
// Others hold values outside their usual ranges or types, so content that names them reaches those
// paths: a zero XStep, a negative YStep, a string in a form's BBox, a 100000 by 100000 image with
// one byte of data, and a string line width.
const char kResources[] =
    "<< /Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
    "/T << /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /FirstChar 32 /LastChar 34 "
    "/Widths [250 300 350] /Encoding << /BaseEncoding /MacRomanEncoding "
    "/Differences [33 /a /uni0041 /g20 2147483647 /x] >> >> "
    "/T3 << /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] "
    "/CharProcs << /A << /Length 44 >> stream\n500 0 d0 0 0 1 1 re f BT /T3 1 Tf (AA) Tj ET"
    "\nendstream >> /Encoding << /Differences [65 /A] >> /FirstChar 65 /LastChar 65 "
    "/Widths [500] >> "
    "/C << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
    "/DescendantFonts [<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (Identity) /Supplement 0 >> /W [1 [500 600] 10 20 300] /DW2 [880 -1000] "
    "/W2 [100 200 -900 400 800] >>] >> "
    "/V << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V "
    "/DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (Identity) /Supplement 0 >> >>] >> >> "
    "/ColorSpace << /Idx [/Indexed /DeviceRGB 1 <ff000000ff00>] "
    "/Sep [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C1 [0 1 0 0] /N 1 >>] "
    "/Lab [/Lab << /WhitePoint [0.9505 1 1.089] >>] /P [/Pattern /DeviceRGB] /P0 /Pattern "
    "/N [/DeviceN [/A /B] /DeviceCMYK /Identity] >> "
    "/Pattern << /S << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
    "/Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> "
    "/R << /PatternType 2 /Matrix [2 0 0 2 5 5] /Shading << /ShadingType 3 /ColorSpace "
    "/DeviceRGB /Coords [50 50 5 60 60 40] /Function << /FunctionType 2 /Domain [0 1] "
    "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true true] /Background [0 1 0] "
    "/BBox [0 0 100 100] >> >> "
    "/Tl << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 5 /YStep -5 "
    "/Resources << >> /Length 12 >> stream\n0 0 2 2 re f\nendstream "
    "/Tu << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] /XStep 0 /YStep 5 "
    "/Resources << >> /Length 12 >> stream\n0 0 2 2 re f\nendstream "
    "/Ts << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 3 /YStep 3 "
    "/Resources << >> /Length 32 >> stream\n/Pattern cs /Ts scn 0 0 4 4 re f\nendstream >> "
    "/Shading << /Ax << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
    "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> /Extend [true false] >> "
    "/Fn << /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Matrix [100 0 0 100 0 0] "
    "/Function << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length 7 >> "
    "stream\n{ pop }\nendstream >> "
    "/Tri << /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
    "/BitsPerFlag 8 /Decode [0 100 0 100 0 1] /Length 12 >> stream\n@AA@z@@@zA@z\nendstream "
    "/Lat << /ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
    "/VerticesPerRow 2 /Decode [0 100 0 100 0 1] /Length 12 >> stream\nAAAzAzzAzzzA\nendstream "
    "/Co << /ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
    "/BitsPerFlag 8 /Decode [0 100 0 100 0 1] /Length 29 >> "
    "stream\n@AAABACADBDCDDDDCDBDACAzAzAzz\nendstream "
    "/Te << /ShadingType 7 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
    "/BitsPerFlag 8 /Decode [0 100 0 100 0 1] /Length 37 >> "
    "stream\n@AAABACADBDCDDDDCDBDACABBBCCCCBzAzAzz\nendstream "
    // Samples read from a JBIG2 page decoded on the filler past its data.
    "/Jb << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function << "
    "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [64] /BitsPerSample 1 "
    "/Filter /JBIG2Decode /Length 78 >> stream\n" JBIG2_PAGE
    "\nendstream >> >> "
    "/XObject << /Fm << /Subtype /Form /BBox [0 0 10 (x)] /Matrix [1 0 0 1 2 2] "
    "/Group << /S /Transparency /I true >> /Resources << /Font << >> >> /Length 19 >> "
    "stream\n0 0 5 5 re f /Fm Do\nendstream "
    "/Im << /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /Idx "
    "/Mask [0 0] /Length 4 >> stream\nabcd\nendstream "
    "/Mk << /Subtype /Image /Width 8 /Height 1 /ImageMask true /Decode [1 0] /Length 1 >> "
    "stream\nx\nendstream "
    "/Big << /Subtype /Image /Width 100000 /Height 100000 /BitsPerComponent 8 "
    "/ColorSpace /DeviceRGB /Length 1 >> stream\nx\nendstream "
    "/Sm << /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
    "/SMask << /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 1 >> "
    "stream\ny\nendstream /Length 1 >> stream\nx\nendstream "
    "/Jbi << /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 1 /ColorSpace /DeviceGray "
    "/SMask << /Width 64 /Height 64 /BitsPerComponent 1 /ColorSpace /DeviceGray "
    "/Filter /JBIG2Decode /Length 78 >> stream\n" JBIG2_PAGE
    "\nendstream "
    "/Filter /JBIG2Decode /Length 78 >> stream\n" JBIG2_PAGE
    "\nendstream >> "
    "/Properties << /Oc << /Type /OCG /Name (a) >> >> "
    "/ExtGState << /A << /LW 3 /LC 1 /LJ 2 /ML 4 /D [[1 2] 0] /FL 3 /BM /Multiply /ca 0.5 "
    "/CA 2 /op true /OP false /OPM 1 /SA true /TR /Identity /SMask /None >> "
    "/B << /TR [/Identity /Identity /Identity /Identity] /BM [/Bogus /Screen] "
    "/SMask << /S /Alpha /G << /Group << /CS /DeviceGray >> /BBox [0 0 1 1] >> /BC [1] >> >> "
    "/C << /TR2 /Default /D 7 /LW (x) >> >> >>";

// The brackets a device may rely on (see OutputDevice), followed call by
// call on a stack of the open ones; no text is kept or compared.
class BracketDevice final : public OutputDevice {
public:
    // charCallbacks is what wantsCharCallbacks reports. The entry point passes the input size
    // modulo 2, so inputs of odd length ask for character callbacks and even-length ones do not.
    explicit BracketDevice(int charCallbacks) : charCallbacks_(charCallbacks) {}

    // The first rule broken, or null when every bracket opened and closed in order.
    const char* broken() const {
        // A failure recorded during the run takes precedence. The three checks after it catch what
        // only shows once the calls stop: a group still waiting for its finish, a keepTextPosition
        // that was the last call, and anything left on the stack.
        if (broken_) return broken_;
        if (finishing_ != Open::None) return "group closed without its finishing call";
        if (expectCloseTextObject_) return "keepTextPosition not followed by closeTextObject";
        if (!open_.empty()) return "bracket still open at the end";
        return nullptr;
    }

    // These are fixed answers to the interpreter's capability queries. Only the character-callback
    // answer changes from input to input, so both settings get fuzzed.
    int wantsCharCallbacks() override { return charCallbacks_; }
    int tilesPatternsItself() override { return 0; }
    int shadesItself() override { return 0; }
    int drawsFormsByRef() override { return 0; }
    int wantsType3Glyphs() override { return 1; }
    int wantsNonText() override { return 1; }
    int wantsCharCount() override { return 0; }
    // Calls that open or close nothing still pass through note, so they are checked against a
    // pending closeTextObject or a pending group finish.
    void flushOutput() override { other(); }

    // Save and restore form a bracket pair like the others. Apart from a finishing call, restore
    // is the one call allowed between closeGroup and paintGroup or applySoftMask.
    void onSave(GraphicsState*) override { push(Open::Save, Call::Save); }
    void onRestore(GraphicsState*) override { pop(Open::Save, Call::Restore); }
    void onConcat(GraphicsState*, double, double, double, double, double, double) override {
        other();
    }
    void onDash(GraphicsState*) override { other(); }
    void onFlatness(GraphicsState*) override { other(); }
    void onLineJoin(GraphicsState*) override { other(); }
    void onLineCap(GraphicsState*) override { other(); }
    void onMiterLimit(GraphicsState*) override { other(); }
    void onLineWidth(GraphicsState*) override { other(); }
    void onStrokeAdjust(GraphicsState*) override { other(); }
    void onFillColorSpace(GraphicsState*) override { other(); }
    void onStrokeColorSpace(GraphicsState*) override { other(); }
    void onFillColor(GraphicsState*) override { other(); }
    void onStrokeColor(GraphicsState*) override { other(); }
    void onBlendMode(GraphicsState*) override { other(); }
    void onFillOpacity(GraphicsState*) override { other(); }
    void onStrokeOpacity(GraphicsState*) override { other(); }
    void onFillOverprint(GraphicsState*) override { other(); }
    void onStrokeOverprint(GraphicsState*) override { other(); }
    void onOverprintMode(GraphicsState*) override { other(); }
    void onTransfer(GraphicsState*) override { other(); }
    void onFont(GraphicsState*) override { other(); }
    void onTextMatrix(GraphicsState*) override { other(); }
    void onCharSpacing(GraphicsState*) override { other(); }
    void onRenderMode(GraphicsState*) override { other(); }
    void onRise(GraphicsState*) override { other(); }
    void onWordSpacing(GraphicsState*) override { other(); }
    void onHorizScaling(GraphicsState*) override { other(); }
    void onTextPosition(GraphicsState*) override { other(); }
    void onTextShift(GraphicsState*, double) override { other(); }
    // push notes this call first and only then sets the flag, so the rule binds the next call,
    // which must be closeTextObject. The KeptTextPosition entry stays open until
    // recallTextPosition pops it.
    void keepTextPosition(GraphicsState*) override {
        push(Open::KeptTextPosition, Call::Other);
        expectCloseTextObject_ = true;
    }
    void recallTextPosition(GraphicsState*) override { pop(Open::KeptTextPosition, Call::Other); }

    // Every painting, shading, clipping and image call goes through paint, which also notes it as
    // an ordinary call.
    void paintStroke(GraphicsState* state) override { paint(state); }
    void paintFill(GraphicsState* state) override { paint(state); }
    void paintEvenOddFill(GraphicsState* state) override { paint(state); }
    void paintTiles(GraphicsState* state, ContentInterpreter*, const PdfValue&, int, PdfDict*,
                    const Matrix&, const std::array<double, 4>&, int, int, int, int, double,
                    double) override {
        paint(state);
    }
    int paintFunctionShading(GraphicsState* state, const FunctionShading*) override {
        paint(state);
        return 1;
    }
    int paintAxialShading(GraphicsState* state, const AxialShading*) override {
        paint(state);
        return 1;
    }
    int paintRadialShading(GraphicsState* state, const RadialShading*) override {
        paint(state);
        return 1;
    }

    // Clips count as paints: they read the same colours and path.
    void applyClip(GraphicsState* state) override { paint(state); }
    void applyEvenOddClip(GraphicsState* state) override { paint(state); }
    void applyStrokeClip(GraphicsState* state) override { paint(state); }

    // has searches the whole stack, so a Type 3 glyph anywhere below lets its content run a text
    // operator inside the outer one, as the /T3 glyph's own Tj does. Without such a glyph, any
    // nesting fails.
    void openStringOperator(GraphicsState*) override {
        if (inTextOperator() && !has(Open::Type3Glyph))
            fail("text operator inside a text operator");
        push(Open::StringOperator, Call::Other);
    }
    void closeStringOperator(GraphicsState*) override { pop(Open::StringOperator, Call::Other); }
    // Only Save entries may sit between a string and its operator. Any other open bracket between
    // them fails, and so does an empty stack.
    void openString(GraphicsState*, const GrowString*) override {
        // Saves may come between: pattern text saves the state first.
        auto inner = open_.rbegin();
        while (inner != open_.rend() && *inner == Open::Save) ++inner;
        if (inner == open_.rend() || *inner != Open::StringOperator)
            fail("string outside a text operator");
        push(Open::String, Call::Other);
    }
    void closeString(GraphicsState*) override { pop(Open::String, Call::Other); }
    void paintChar(GraphicsState* state, double, double, double, double, double, double, int, int,
                   const unsigned*, int) override {
        paint(state);
    }
    void paintString(GraphicsState* state, const GrowString*) override { paint(state); }
    // Glyph content is bracketed like other nested runs, so a text operator inside it is checked
    // by openStringOperator. Every glyph gets 0 back.
    int openType3Glyph(GraphicsState*, double, double, double, double, int, const unsigned*,
                       int) override {
        push(Open::Type3Glyph, Call::Other);
        return 0;
    }
    void closeType3Glyph(GraphicsState*) override { pop(Open::Type3Glyph, Call::Other); }
    // closeTextObject is the one call that satisfies a pending keepTextPosition; it opens and
    // closes nothing.
    void closeTextObject(GraphicsState*) override { note(Call::CloseTextObject); }
    void addCharCount(int) override { other(); }
    void openActualText(GraphicsState*, const unsigned*, int) override {
        push(Open::ActualText, Call::Other);
    }
    void closeActualText(GraphicsState*) override { pop(Open::ActualText, Call::Other); }

    void paintImageMask(GraphicsState* state, const PdfValue&, ByteSource*, int, int, int,
                        int) override {
        paint(state);
    }
    void softMaskFromImageMask(GraphicsState* state, const PdfValue&, ByteSource*, int, int, int,
                               int) override {
        paint(state);
    }
    void paintImage(GraphicsState* state, const PdfValue&, ByteSource*, int, int,
                    const SampleColorMap*, const int*, int) override {
        paint(state);
    }
    void paintMaskedImage(GraphicsState* state, const PdfValue&, ByteSource*, int, int,
                          const SampleColorMap*, ByteSource*, int, int, int) override {
        paint(state);
    }
    void paintSoftMaskedImage(GraphicsState* state, const PdfValue&, ByteSource*, int, int,
                              const SampleColorMap*, ByteSource*, int, int,
                              const SampleColorMap*) override {
        paint(state);
    }

    void setGlyphWidth(GraphicsState*, double, double) override { other(); }
    void setGlyphWidthAndBox(GraphicsState*, double, double, double, double, double,
                             double) override {
        other();
    }
    void paintFormByRef(int, int) override { other(); }
    void paintPostScriptXObject(ByteSource*, ByteSource*) override { other(); }

    // The current state is painted before the group is pushed. forSoftMask decides which finishing
    // call must later match this group.
    void openGroup(GraphicsState* state, const std::array<double, 4>&, const ColorSpace*, int, int,
                   int forSoftMask) override {
        paint(state);
        push(forSoftMask ? Open::SoftMaskGroup : Open::Group, Call::Other);
    }
    // note runs before finishing_ is set, so if another group was still waiting for its finish,
    // that is reported first. The popped kind then waits in finishing_ for paintGroup or
    // applySoftMask. When the top entry is not a group, the call fails and nothing is popped.
    void closeGroup(GraphicsState*) override {
        note(Call::Other);
        if (open_.empty() || (open_.back() != Open::Group && open_.back() != Open::SoftMaskGroup))
            return fail("no open group");
        finishing_ = open_.back();
        open_.pop_back();
    }
    // A transparency group finishes with paintGroup and a soft-mask group with applySoftMask.
    // finish checks that the kind matches the one the last closeGroup popped.
    void paintGroup(GraphicsState* state, const std::array<double, 4>&) override {
        finish(Open::Group, state);
    }
    void applySoftMask(GraphicsState* state, const std::array<double, 4>&, int, Function*,
                       const Color&) override {
        finish(Open::SoftMaskGroup, state);
    }
    void dropSoftMask(GraphicsState*) override { other(); }
    // Closing pops like any other bracket. Opening is refused only when a shading bracket is
    // directly on top; one nested under a different bracket is allowed.
    void setShadingBracket(int opening) override {
        if (!opening) return pop(Open::ShadingBracket, Call::Other);
        if (!open_.empty() && open_.back() == Open::ShadingBracket)
            fail("shading bracket opened twice");
        push(Open::ShadingBracket, Call::Other);
    }

private:
    // The kinds of open bracket kept on open_. None is never pushed; it marks finishing_ as having
    // no group waiting.
    enum class Open : uint8_t {
        None,
        Save,
        StringOperator,
        String,
        Type3Glyph,
        Group,
        SoftMaskGroup,
        ActualText,
        ShadingBracket,
        KeptTextPosition
    };
    // The categories note tells apart. Restore and Finish may follow closeGroup, and
    // CloseTextObject may follow keepTextPosition. Other may follow neither.
    enum class Call : uint8_t { Save, Restore, CloseTextObject, Finish, Other };

    // Keeps only the first rule broken; later failures leave the message unchanged.
    void fail(const char* rule) {
        if (!broken_) broken_ = rule;
    }
    // The rules every call obeys whatever it is.
    void note(Call call) {
        if (expectCloseTextObject_ && call != Call::CloseTextObject)
            fail("keepTextPosition not followed by closeTextObject");
        expectCloseTextObject_ = false;
        if (finishing_ != Open::None && call != Call::Restore && call != Call::Finish) {
            fail("group closed without its finishing call");
            finishing_ = Open::None;
        }
    }
    void other() { note(Call::Other); }
    // push and pop note the call before touching the stack, so the rules about the preceding call
    // are checked first.
    void push(Open what, Call call) {
        note(call);
        open_.push_back(what);
    }
    // A close must match the top entry exactly. Closing out of order, or with an empty stack,
    // fails and leaves the stack as it was.
    void pop(Open what, Call call) {
        note(call);
        if (open_.empty() || open_.back() != what) return fail("close without its open call");
        open_.pop_back();
    }
    // finishing_ is cleared whether or not it matched, and then the finishing call paints like any
    // other.
    void finish(Open group, GraphicsState* state) {
        note(Call::Finish);
        if (finishing_ != group) fail("no group closed before its finishing call");
        finishing_ = Open::None;
        paint(state);
    }
    bool has(Open what) const {
        for (Open o : open_)
            if (o == what) return true;
        return false;
    }
    // A text operator counts as open while either the operator itself or one of its strings is on
    // the stack.
    bool inTextOperator() const { return has(Open::StringOperator) || has(Open::String); }
    // What a renderer reads of the state it paints with.
    void paint(GraphicsState* state) {
        other();
        if (const ColorSpace* fill = state->getFillColorSpace()) fill->toRGB(state->fillColor);
        if (const ColorSpace* stroke = state->getStrokeColorSpace())
            stroke->toRGB(state->strokeColor);
        const Path* path = state->getPath();
        for (int i = 0; i < path->getNumSubpaths(); ++i) {
            const Subpath& sub = path->getSubpath(i);
            for (int j = 0; j < sub.getNumPoints(); ++j) {
                double x, y;
                state->transform(sub.getX(j), sub.getY(j), &x, &y);
            }
        }
    }

    // The stack of open brackets, innermost last.
    int charCallbacks_;
    std::vector<Open> open_;
    // The group kind that closeGroup popped and that still waits for its finishing call, or None.
    Open finishing_ = Open::None;
    // Set by keepTextPosition and cleared by the next call of any kind.
    bool expectCloseTextObject_ = false;
    // The first rule broken, as a string literal; null while none has been broken.
    const char* broken_ = nullptr;
};

// About 11,000 units of work: a little more than the costliest single
// operator of the seeds (two mesh triangles filled to full depth), while no
// input holds the fuzzer for long.
constexpr int kPollBudget = 1000;

// Counts calls through data and returns nonzero once the count passes kPollBudget. The entry point
// starts each count at 0, so calls 1 to 1000 return 0 and the 1001st returns 1.
int budget(void* data) {
    return ++*static_cast<int*>(data) > kPollBudget;
}

// Made on the first run and kept: the engine parameters with their
// glyph-name table, which every interpreter would otherwise build and drop,
// and the parsed resources, whose streams each run reads from the start.
struct Fixed {
    // Parsed from kResources once, kept for the life of the process, and handed to every
    // interpreter as its resources.
    ScopedValue resources;
    Fixed() {
        // Attached here once and left attached for every later run.
        engine_params_attach();
        // sizeof kResources - 1 leaves out the terminating NUL, so the parser sees exactly the
        // dictionary text.
        auto* source = new MemorySource(reinterpret_cast<const unsigned char*>(kResources), 0,
                                        sizeof kResources - 1, nullptr);
        ObjectParser parser(nullptr, new Tokenizer(nullptr, source), 1);
        // One nextObject call reads the whole top-level dictionary, nested streams included.
        parser.nextObject(resources.get());
    }
};

}  // namespace

// The warning scope is set up before the static Fixed is built. Warnings from the first run's
// resource parse therefore go to that run's sink, along with the content's own warnings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WarningSink sink;
    WarningScope scope(&sink);
    static const Fixed fixed;
    ScopedValue content;
    PdfValue dict;
    // The content stream gets an empty dictionary with no cross-reference table, and its source
    // spans all size bytes of the input.
    dict.initDict(static_cast<CrossRefTable*>(nullptr));
    content->initStream(
        new MemorySource(data, 0, static_cast<int64_t>(size), stream_dict_attachment(&dict)));
    // A 7-byte input gives 1 and an 8-byte input gives 0.
    BracketDevice device(static_cast<int>(size % 2));
    // Starts at 0 for every input, so each input gets the full poll budget.
    int polls = 0;
    // Only MemoryError is caught. The bracket check that follows runs whether or not display
    // finished.
    try {
        // The clip box is 612 by 792, a US Letter page in points.
        ContentInterpreter interpreter(nullptr, nullptr, &device, fixed.resources.value,
                                       std::make_unique<GraphicsState>(ClipBox{0, 0, 612, 792}),
                                       budget, &polls);
        interpreter.display(content.value, true);
    } catch (const MemoryError&) {
    }
    // Any broken rule aborts, so the fuzzer records the input as a crash, with the rule printed
    // just before.
    if (const char* broken = device.broken()) {
        std::fprintf(stderr, "broken bracket: %s\n", broken);
        std::abort();
    }
    return 0;
}
