/*
 * Implements TraceDevice: each callback other than the capability queries calls add once, writing
 * the callback's name, its arguments and, for most painting, clipping, image, group and glyph
 * calls, the full resolved state from trace_state. Numbers go through trace_number so lines
 * compare as exact strings. The capability queries return the configured fields, and the shading
 * and Type 3 callbacks return shadingDone or type3Drawn, echoed in the line after "->".
 * check_brackets reads a list of such lines back, keeping a stack of open brackets, and returns
 * the first misuse it meets or "" when the trace is sound.
 */
#include "tests/interpreter/trace_device.h"

#include <algorithm>
#include <cstdio>

#include "support/grow_string.h"

namespace interp_test {

std::string trace_number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

namespace {

// Comma-joined trace numbers, "" for an empty list.
std::string numbers(std::initializer_list<double> values) {
    std::string out;
    for (double v : values) {
        if (!out.empty()) out += ',';
        out += trace_number(v);
    }
    return out;
}

// Converts through the space's toRGB and divides each channel by 65536 so full intensity prints as
// 1; a missing space prints "none".
std::string rgb(const ColorSpace* space, const Color& color) {
    if (!space) return "none";
    RgbColor c = space->toRGB(color);
    return numbers({c[0] / 65536.0, c[1] / 65536.0, c[2] / 65536.0});
}

// The space's family and its components as stored, for comparing colours
// in their own space.
std::string components(const ColorSpace* space, const Color& color) {
    // The table is indexed by the space's mode value, so its order must follow that enumeration;
    // the components print as stored, each divided by 65536.
    static const char* const kNames[] = {"DeviceGray", "CalGray", "DeviceRGB", "CalRGB",
                                         "DeviceCMYK", "Lab",     "ICCBased",  "Indexed",
                                         "Separation", "DeviceN", "Pattern"};
    if (!space) return "none";
    std::string out = kNames[static_cast<int>(space->mode())];
    out += ':';
    for (int i = 0; i < space->componentCount(); ++i) {
        if (i) out += ',';
        out += trace_number(color[static_cast<size_t>(i)] / 65536.0);
    }
    return out;
}

// Maps each point through state.transform into device space, letters M for a subpath's first point
// and L or C after, appends Z for closed subpaths, and prints "-" for an empty path.
std::string device_path(const GraphicsState& state) {
    std::string out;
    const Path* path = state.getPath();
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        const Subpath& sub = path->getSubpath(i);
        for (int j = 0; j < sub.getNumPoints(); ++j) {
            double x, y;
            state.transform(sub.getX(j), sub.getY(j), &x, &y);
            // Points flagged by getCurve are control points: the first gets C, while the second
            // control point and the endpoint follow a flagged point and get no letter, as in C
            // 50,80 30,70 10,70.
            const char* op = j == 0 ? "M" : sub.getCurve(j) ? "C" : "L";
            // A cubic's three points print as one segment.
            if (j > 0 && sub.getCurve(j - 1)) op = "";
            if (!out.empty()) out += ' ';
            if (*op) out += std::string(op) + ' ';
            out += numbers({x, y});
        }
        if (sub.isClosed()) out += " Z";
    }
    return out.empty() ? "-" : out;
}

// Each code point as at least four upper-case hex digits, comma-separated, so 0x41 prints 0041; no
// code points print "-".
std::string unicode_text(const unsigned* unicode, int count) {
    std::string out;
    char buf[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%s%04X", i ? "," : "", unicode[i]);
        out += buf;
    }
    return out.empty() ? "-" : out;
}

std::string string_bytes(const GrowString* text) {
    if (!text) return "<>";
    std::string out = "<";
    char buf[4];
    for (int i = 0; i < text->getLength(); ++i) {
        // The cast to unsigned char keeps bytes above 0x7f from sign-extending into eight hex
        // digits, so each byte fills exactly two digits in the four-byte buffer.
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(text->getChar(i)));
        out += buf;
    }
    return out + ">";
}

std::string box(const std::array<double, 4>& b) {
    return numbers({b[0], b[1], b[2], b[3]});
}

}  // namespace

// Fixed field order: colours appear twice, as RGB in fill and stroke and as stored components in
// fcs and scs, and an empty dash prints as [] with its phase.
std::string trace_state(const GraphicsState& state) {
    const Matrix& m = state.getCTM();
    const ClipBox& clip = state.getClipBox();
    std::string dash;
    for (double d : state.getDash()) dash += (dash.empty() ? "" : ",") + trace_number(d);
    return "ctm=" + numbers({m[0], m[1], m[2], m[3], m[4], m[5]}) +
           " fill=" + rgb(state.getFillColorSpace(), state.fillColor) +
           " stroke=" + rgb(state.getStrokeColorSpace(), state.strokeColor) +
           " lw=" + trace_number(state.lineWidth) + " dash=[" + dash + "]@" +
           trace_number(state.getDashPhase()) +
           " clip=" + numbers({clip.xMin, clip.yMin, clip.xMax, clip.yMax}) +
           " fcs=" + components(state.getFillColorSpace(), state.fillColor) +
           " scs=" + components(state.getStrokeColorSpace(), state.strokeColor) +
           " lc=" + std::to_string(state.lineCap) + " lj=" + std::to_string(state.lineJoin) +
           " ml=" + trace_number(state.miterLimit) + " path=" + device_path(state);
}

// Capability queries return the fields tests set, changing which callbacks the interpreter makes.
int TraceDevice::wantsCharCallbacks() {
    return charCallbacks;
}
int TraceDevice::tilesPatternsItself() {
    return tilesPatterns;
}
int TraceDevice::shadesItself() {
    return shades;
}
int TraceDevice::drawsFormsByRef() {
    return formsByRef;
}
int TraceDevice::wantsType3Glyphs() {
    return type3Glyphs;
}
int TraceDevice::wantsNonText() {
    return nonText;
}
int TraceDevice::wantsCharCount() {
    return charCount;
}
void TraceDevice::flushOutput() {
    add("flushOutput");
}

void TraceDevice::onSave(GraphicsState*) {
    add("onSave");
}
void TraceDevice::onRestore(GraphicsState*) {
    add("onRestore");
}
void TraceDevice::onConcat(GraphicsState*, double a, double b, double c, double d, double e,
                           double f) {
    add("onConcat " + numbers({a, b, c, d, e, f}));
}
void TraceDevice::onDash(GraphicsState* s) {
    std::string dash;
    for (double d : s->getDash()) dash += (dash.empty() ? "" : ",") + trace_number(d);
    add("onDash [" + dash + "]@" + trace_number(s->getDashPhase()));
}
void TraceDevice::onFlatness(GraphicsState* s) {
    add("onFlatness " + std::to_string(s->flatness));
}
void TraceDevice::onLineJoin(GraphicsState* s) {
    add("onLineJoin " + std::to_string(s->lineJoin));
}
void TraceDevice::onLineCap(GraphicsState* s) {
    add("onLineCap " + std::to_string(s->lineCap));
}
void TraceDevice::onMiterLimit(GraphicsState* s) {
    add("onMiterLimit " + trace_number(s->miterLimit));
}
void TraceDevice::onLineWidth(GraphicsState* s) {
    add("onLineWidth " + trace_number(s->lineWidth));
}
void TraceDevice::onStrokeAdjust(GraphicsState* s) {
    add("onStrokeAdjust " + std::to_string(s->strokeAdjust));
}
void TraceDevice::onFillColorSpace(GraphicsState* s) {
    const ColorSpace* cs = s->getFillColorSpace();
    // The mode prints as its integer value, −1 when no space is set.
    add("onFillColorSpace " + std::to_string(cs ? static_cast<int>(cs->mode()) : -1));
}
void TraceDevice::onStrokeColorSpace(GraphicsState* s) {
    const ColorSpace* cs = s->getStrokeColorSpace();
    add("onStrokeColorSpace " + std::to_string(cs ? static_cast<int>(cs->mode()) : -1));
}
void TraceDevice::onFillColor(GraphicsState* s) {
    add("onFillColor " + rgb(s->getFillColorSpace(), s->fillColor));
}
void TraceDevice::onStrokeColor(GraphicsState* s) {
    add("onStrokeColor " + rgb(s->getStrokeColorSpace(), s->strokeColor));
}
void TraceDevice::onBlendMode(GraphicsState* s) {
    add("onBlendMode " + std::to_string(s->blendMode));
}
void TraceDevice::onFillOpacity(GraphicsState* s) {
    add("onFillOpacity " + trace_number(s->fillOpacity));
}
void TraceDevice::onStrokeOpacity(GraphicsState* s) {
    add("onStrokeOpacity " + trace_number(s->strokeOpacity));
}
void TraceDevice::onFillOverprint(GraphicsState* s) {
    add("onFillOverprint " + std::to_string(s->fillOverprint));
}
void TraceDevice::onStrokeOverprint(GraphicsState* s) {
    add("onStrokeOverprint " + std::to_string(s->strokeOverprint));
}
void TraceDevice::onOverprintMode(GraphicsState* s) {
    add("onOverprintMode " + std::to_string(s->overprintMode));
}
void TraceDevice::onTransfer(GraphicsState* s) {
    std::string present;
    // One character per transfer slot, 1 when that slot has a function, so a single transfer and
    // four separate ones differ.
    for (int i = 0; i < 4; ++i) present += s->getTransfer(i) ? '1' : '0';
    add("onTransfer " + present);
}
void TraceDevice::onFont(GraphicsState* s) {
    add("onFont size=" + trace_number(s->fontSize));
}
void TraceDevice::onTextMatrix(GraphicsState* s) {
    const Matrix& t = s->textMatrix;
    add("onTextMatrix " + numbers({t[0], t[1], t[2], t[3], t[4], t[5]}));
}
void TraceDevice::onCharSpacing(GraphicsState* s) {
    add("onCharSpacing " + trace_number(s->charSpacing));
}
void TraceDevice::onRenderMode(GraphicsState* s) {
    add("onRenderMode " + std::to_string(s->renderMode));
}
void TraceDevice::onRise(GraphicsState* s) {
    add("onRise " + trace_number(s->rise));
}
void TraceDevice::onWordSpacing(GraphicsState* s) {
    add("onWordSpacing " + trace_number(s->wordSpacing));
}
void TraceDevice::onHorizScaling(GraphicsState* s) {
    add("onHorizScaling " + trace_number(s->horizScaling));
}
void TraceDevice::onTextPosition(GraphicsState* s) {
    add("onTextPosition " + numbers({s->curX, s->curY}));
}
void TraceDevice::onTextShift(GraphicsState*, double shift) {
    add("onTextShift " + trace_number(shift));
}
void TraceDevice::keepTextPosition(GraphicsState* s) {
    add("keepTextPosition " + trace_state(*s));
}
void TraceDevice::recallTextPosition(GraphicsState* s) {
    add("recallTextPosition " + trace_state(*s));
}

void TraceDevice::paintStroke(GraphicsState* s) {
    add("paintStroke " + trace_state(*s));
}
void TraceDevice::paintFill(GraphicsState* s) {
    add("paintFill " + trace_state(*s));
}
void TraceDevice::paintEvenOddFill(GraphicsState* s) {
    add("paintEvenOddFill " + trace_state(*s));
}
// The interpreter and pattern value are not printed and resources only as present or absent; tile
// indices print as numbers.
void TraceDevice::paintTiles(GraphicsState* s, ContentInterpreter*, const PdfValue&, int paintType,
                             PdfDict* resources, const Matrix& m, const std::array<double, 4>& bbox,
                             int xi0, int yi0, int xi1, int yi1, double xStep, double yStep) {
    add("paintTiles paint=" + std::to_string(paintType) + " res=" + (resources ? "1" : "0") +
        " matrix=" + numbers({m[0], m[1], m[2], m[3], m[4], m[5]}) + " bbox=" + box(bbox) +
        " tiles=" + numbers({double(xi0), double(yi0), double(xi1), double(yi1)}) +
        " step=" + numbers({xStep, yStep}) + " " + trace_state(*s));
}
// The returned shadingDone is also written after "->", so a trace shows whether the device claimed
// the shading.
int TraceDevice::paintFunctionShading(GraphicsState* s, const FunctionShading*) {
    add("paintFunctionShading -> " + std::to_string(shadingDone) + " " + trace_state(*s));
    return shadingDone;
}
int TraceDevice::paintAxialShading(GraphicsState* s, const AxialShading*) {
    add("paintAxialShading -> " + std::to_string(shadingDone) + " " + trace_state(*s));
    return shadingDone;
}
int TraceDevice::paintRadialShading(GraphicsState* s, const RadialShading*) {
    add("paintRadialShading -> " + std::to_string(shadingDone) + " " + trace_state(*s));
    return shadingDone;
}

void TraceDevice::applyClip(GraphicsState* s) {
    add("applyClip " + trace_state(*s));
}
void TraceDevice::applyEvenOddClip(GraphicsState* s) {
    add("applyEvenOddClip " + trace_state(*s));
}
void TraceDevice::applyStrokeClip(GraphicsState* s) {
    add("applyStrokeClip " + trace_state(*s));
}

void TraceDevice::openStringOperator(GraphicsState*) {
    add("openStringOperator");
}
void TraceDevice::closeStringOperator(GraphicsState*) {
    add("closeStringOperator");
}
void TraceDevice::openString(GraphicsState*, const GrowString* text) {
    add("openString " + string_bytes(text));
}
void TraceDevice::closeString(GraphicsState*) {
    add("closeString");
}
void TraceDevice::paintChar(GraphicsState* s, double x, double y, double dx, double dy,
                            double originX, double originY, int code, int bytes,
                            const unsigned* unicode, int unicodeCount) {
    double ox, oy;
    // at= keeps the arguments as passed and dev= is that point mapped through the state; the mode
    // gets an s suffix when textClipStroked is set.
    s->transform(x, y, &ox, &oy);
    add("paintChar at=" + numbers({x, y}) + " adv=" + numbers({dx, dy}) +
        " origin=" + numbers({originX, originY}) + " code=" + std::to_string(code) +
        " bytes=" + std::to_string(bytes) + " u=" + unicode_text(unicode, unicodeCount) +
        " dev=" + numbers({ox, oy}) + " mode=" + std::to_string(s->renderMode) +
        (s->textClipStroked ? "s" : "") + " " + trace_state(*s));
}
void TraceDevice::paintString(GraphicsState* s, const GrowString* text) {
    add("paintString " + string_bytes(text) + " " + trace_state(*s));
}
// check_brackets reads the "-> 1" field: a 1 means the device drew the glyph and no
// closeType3Glyph follows.
int TraceDevice::openType3Glyph(GraphicsState* s, double x, double y, double dx, double dy,
                                int code, const unsigned* unicode, int unicodeCount) {
    add("openType3Glyph -> " + std::to_string(type3Drawn) + " at=" + numbers({x, y}) +
        " adv=" + numbers({dx, dy}) + " code=" + std::to_string(code) +
        " u=" + unicode_text(unicode, unicodeCount) + " " + trace_state(*s));
    return type3Drawn;
}
void TraceDevice::closeType3Glyph(GraphicsState*) {
    add("closeType3Glyph");
}
void TraceDevice::closeTextObject(GraphicsState*) {
    add("closeTextObject");
}
void TraceDevice::addCharCount(int bytes) {
    add("addCharCount " + std::to_string(bytes));
}
void TraceDevice::openActualText(GraphicsState*, const unsigned* unicode, int unicodeCount) {
    add("openActualText " + unicode_text(unicode, unicodeCount));
}
void TraceDevice::closeActualText(GraphicsState*) {
    add("closeActualText");
}

void TraceDevice::paintImageMask(GraphicsState* s, const PdfValue& ref, ByteSource*, int width,
                                 int height, int invert, int inlineImage) {
    // ref is 1 only when the image value is a reference; the byte source itself is not traced.
    add("paintImageMask ref=" + std::string(ref.isRef() ? "1" : "0") + " size=" +
        std::to_string(width) + "x" + std::to_string(height) + " invert=" + std::to_string(invert) +
        " inline=" + std::to_string(inlineImage) + " " + trace_state(*s));
}
void TraceDevice::softMaskFromImageMask(GraphicsState* s, const PdfValue& ref, ByteSource*,
                                        int width, int height, int invert, int inlineImage) {
    add("softMaskFromImageMask ref=" + std::string(ref.isRef() ? "1" : "0") + " size=" +
        std::to_string(width) + "x" + std::to_string(height) + " invert=" + std::to_string(invert) +
        " inline=" + std::to_string(inlineImage) + " " + trace_state(*s));
}
void TraceDevice::paintImage(GraphicsState* s, const PdfValue& ref, ByteSource*, int width,
                             int height, const SampleColorMap* map, const int* maskRanges,
                             int inlineImage) {
    // bits and comps print 0 when no colour map is given, and colorkey is 1 when mask ranges are
    // passed.
    add("paintImage ref=" + std::string(ref.isRef() ? "1" : "0") +
        " size=" + std::to_string(width) + "x" + std::to_string(height) +
        " bits=" + std::to_string(map ? map->getBits() : 0) + " comps=" +
        std::to_string(map ? map->getNumComps() : 0) + " colorkey=" + (maskRanges ? "1" : "0") +
        " inline=" + std::to_string(inlineImage) + " " + trace_state(*s));
}
void TraceDevice::paintMaskedImage(GraphicsState* s, const PdfValue& ref, ByteSource*, int width,
                                   int height, const SampleColorMap* map, ByteSource*,
                                   int maskWidth, int maskHeight, int maskInvert) {
    add("paintMaskedImage ref=" + std::string(ref.isRef() ? "1" : "0") +
        " size=" + std::to_string(width) + "x" + std::to_string(height) +
        " comps=" + std::to_string(map ? map->getNumComps() : 0) +
        " mask=" + std::to_string(maskWidth) + "x" + std::to_string(maskHeight) +
        " invert=" + std::to_string(maskInvert) + " " + trace_state(*s));
}
void TraceDevice::paintSoftMaskedImage(GraphicsState* s, const PdfValue& ref, ByteSource*,
                                       int width, int height, const SampleColorMap* map,
                                       ByteSource*, int maskWidth, int maskHeight,
                                       const SampleColorMap* maskMap) {
    add("paintSoftMaskedImage ref=" + std::string(ref.isRef() ? "1" : "0") +
        " size=" + std::to_string(width) + "x" + std::to_string(height) +
        " comps=" + std::to_string(map ? map->getNumComps() : 0) +
        " smask=" + std::to_string(maskWidth) + "x" + std::to_string(maskHeight) +
        " smaskbits=" + std::to_string(maskMap ? maskMap->getBits() : 0) + " " + trace_state(*s));
}

void TraceDevice::setGlyphWidth(GraphicsState*, double wx, double wy) {
    add("setGlyphWidth " + numbers({wx, wy}));
}
void TraceDevice::setGlyphWidthAndBox(GraphicsState*, double wx, double wy, double llx, double lly,
                                      double urx, double ury) {
    add("setGlyphWidthAndBox " + numbers({wx, wy}) + " box=" + numbers({llx, lly, urx, ury}));
}
void TraceDevice::paintFormByRef(int num, int gen) {
    add("paintFormByRef " + std::to_string(num) + " " + std::to_string(gen));
}
void TraceDevice::paintPostScriptXObject(ByteSource*, ByteSource* level1Stream) {
    add("paintPostScriptXObject level1=" + std::string(level1Stream ? "1" : "0"));
}

void TraceDevice::openGroup(GraphicsState* s, const std::array<double, 4>& b,
                            const ColorSpace* blendingSpace, int isolated, int knockout,
                            int forSoftMask) {
    // The softmask field decides for check_brackets which call must finish the group; cs is −1
    // without a blending space.
    add("openGroup box=" + box(b) +
        " cs=" + std::to_string(blendingSpace ? static_cast<int>(blendingSpace->mode()) : -1) +
        " isolated=" + std::to_string(isolated) + " knockout=" + std::to_string(knockout) +
        " softmask=" + std::to_string(forSoftMask) + " " + trace_state(*s));
}
void TraceDevice::closeGroup(GraphicsState*) {
    add("closeGroup");
}
void TraceDevice::paintGroup(GraphicsState* s, const std::array<double, 4>& b) {
    add("paintGroup box=" + box(b) + " " + trace_state(*s));
}
void TraceDevice::applySoftMask(GraphicsState* s, const std::array<double, 4>& b, int alpha,
                                Function* transfer, const Color& backdrop) {
    // Only the backdrop's first three components are printed, each divided by 65536.
    add("applySoftMask box=" + box(b) + " alpha=" + std::to_string(alpha) +
        " transfer=" + (transfer ? "1" : "0") + " backdrop=" +
        numbers({backdrop[0] / 65536.0, backdrop[1] / 65536.0, backdrop[2] / 65536.0}) + " " +
        trace_state(*s));
}
void TraceDevice::dropSoftMask(GraphicsState*) {
    add("dropSoftMask");
}
void TraceDevice::setShadingBracket(int opening) {
    // check_brackets treats 1 as opening a shading bracket and 0 as closing it.
    add("setShadingBracket " + std::to_string(opening));
}

namespace {

std::string first_word(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// The field must be preceded by a space, so it only matches where a word starts.
bool has_field(const std::string& line, const std::string& field) {
    return line.find(" " + field) != std::string::npos;
}

}  // namespace

// Walks the lines once, pushing on each opener the name it expects and popping on the matching
// closer; the first problem returns a message prefixed "line N (op): ", and first words it does
// not recognise are skipped.
std::string check_brackets(const std::vector<std::string>& lines) {
    // Open brackets, innermost last: the name of the call that closes each.
    std::vector<std::string> open;
    // After closeGroup, the call that must finish the group once its state
    // level is popped.
    std::string finishGroup;
    // Set by keepTextPosition so that the very next line must be closeTextObject.
    bool expectCloseTextObject = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string op = first_word(line);
        const std::string at = "line " + std::to_string(i + 1) + " (" + op + "): ";
        // Checked before anything else, so even a restore or group finisher in between is
        // rejected.
        if (expectCloseTextObject && op != "closeTextObject")
            return at + "keepTextPosition not followed by closeTextObject";
        expectCloseTextObject = false;
        // While a closed group waits, onRestore falls through to pop its save level; any other
        // call must be the finisher, which is consumed here so it is not taken for a paintGroup
        // with no group.
        if (!finishGroup.empty() && op != "onRestore") {
            if (op != finishGroup) return at + "group closed without " + finishGroup;
            finishGroup.clear();
            continue;
        }
        // Fails unless the innermost open bracket is the expected opener, naming that innermost
        // bracket in the message.
        auto close = [&](const std::string& opener) -> std::string {
            if (open.empty() || open.back() != opener)
                return at + "no open " + opener +
                       (open.empty() ? "" : ", innermost " + open.back());
            open.pop_back();
            return "";
        };
        std::string error;
        if (op == "onSave") {
            open.push_back("onSave");
        } else if (op == "onRestore") {
            error = close("onSave");
        } else if (op == "openStringOperator") {
            // A second text operator is rejected while an operator or string is open, unless a
            // Type 3 glyph bracket is open anywhere in the stack.
            for (const auto& o : open)
                if (o == "openStringOperator" || o == "openString")
                    if (std::find(open.begin(), open.end(), "openType3Glyph") == open.end())
                        return at + "text operator inside a text operator";
            open.push_back(op);
        } else if (op == "closeStringOperator") {
            error = close("openStringOperator");
        } else if (op == "openString") {
            // Saves may come between: pattern text saves the state first.
            auto inner = std::find_if(open.rbegin(), open.rend(),
                                      [](const std::string& o) { return o != "onSave"; });
            // The innermost entry other than saves must be the text operator, so a string directly
            // inside a glyph or group is rejected.
            if (inner == open.rend() || *inner != "openStringOperator")
                return at + "string outside a text operator";
            open.push_back(op);
        } else if (op == "closeString") {
            error = close("openString");
        } else if (op == "openType3Glyph") {
            // A glyph the device drew gets no close call, so only "-> 0" glyphs open a bracket.
            if (!has_field(line, "-> 1")) open.push_back(op);
        } else if (op == "closeType3Glyph") {
            error = close("openType3Glyph");
        } else if (op == "openGroup") {
            // The group's stack entry carries the name of the call that must finish it after the
            // prefix.
            open.push_back(has_field(line, "softmask=1") ? "openGroup:applySoftMask"
                                                         : "openGroup:paintGroup");
        } else if (op == "closeGroup") {
            if (open.empty() || open.back().rfind("openGroup:", 0) != 0)
                return at + "no open group";
            // Drops the ten-character "openGroup:" prefix, leaving applySoftMask or paintGroup.
            finishGroup = open.back().substr(10);
            open.pop_back();
        } else if (op == "paintGroup" || op == "applySoftMask") {
            // Reached only when no closed group is waiting for its finisher.
            return at + "no group closed before it";
        } else if (op == "openActualText") {
            open.push_back(op);
        } else if (op == "closeActualText") {
            error = close("openActualText");
        } else if (op == "setShadingBracket") {
            // Opening is rejected only when the innermost bracket is already a shading bracket;
            // closing needs one innermost.
            if (has_field(line, "1")) {
                if (!open.empty() && open.back() == "setShadingBracket")
                    return at + "shading bracket opened twice";
                open.push_back(op);
            } else {
                error = close("setShadingBracket");
            }
        } else if (op == "keepTextPosition") {
            open.push_back(op);
            expectCloseTextObject = true;
        } else if (op == "recallTextPosition") {
            error = close("keepTextPosition");
        }
        // The first error ends the walk.
        if (!error.empty()) return error;
    }
    // End checks run in this order, and an unclosed stack reports only its innermost entry.
    if (!finishGroup.empty()) return "end: group closed without " + finishGroup;
    if (expectCloseTextObject) return "end: keepTextPosition not followed by closeTextObject";
    if (!open.empty()) return "end: " + open.back() + " still open";
    return "";
}

}  // namespace interp_test
