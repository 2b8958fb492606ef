/*
 * Exercises TraceDevice, whose drawing and state callbacks each append one text line to its lines
 * vector, and check_brackets, which reads such lines back and reports the first misnested bracket.
 * One test paints a filled curved path under a flipped, scaled matrix and compares the complete
 * resolved-state line character for character. Another calls each callback once in an order that
 * keeps every bracket, requiring one line per call that starts with the callback's name and a
 * trace the checker accepts. The last feeds hand-written traces straight to the checker, so its
 * rules are tested apart from any device.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/graphics_state.h"
#include "support/grow_string.h"
#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/trace_device.h"

using interp_test::check_brackets;
using interp_test::ParsedObject;
using interp_test::TraceDevice;

namespace {

// Everything before the first space, or the whole line when there is none, since find then returns
// npos and substr takes the rest.
std::string first_word(const std::string& line) {
    return line.substr(0, line.find(' '));
}

TEST(TraceDevice, PaintLinesCarryTheResolvedState) {
    GraphicsState state(ClipBox{0, 0, 200, 100});
    // The base matrix flips y about a 100-unit page; concatenating the scale-by-2, offset-10
    // matrix in front gives ctm 2,0,0,-2,10,90, where e = 10·1 + 0 = 10 and f = 10·(−1) + 100 =
    // 90.
    state.setMatrix(1, 0, 0, -1, 0, 100);
    state.concatMatrix(2, 0, 0, 2, 10, 10);
    ParsedObject rgb("/DeviceRGB");
    state.setFillColorSpace(ColorSpace::parse(rgb.value()));
    // Components are on a 65536 scale: rgb() divides by 65536, so 0x10000 prints as 1 and 0x8000
    // as 0.5.
    state.fillColor = {0x10000, 0x8000, 0};
    state.lineWidth = 1.5;
    state.setDash({3, 1}, 0.5);
    // Points are in user space and print through the ctm, x' = 2x + 10 and y' = 90 − 2y, so (20,0)
    // becomes 50,90 and the curve's end (0,10) becomes 10,70.
    state.getPath()->moveTo(0, 0);
    state.getPath()->lineTo(20, 0);
    state.getPath()->curveTo(20, 5, 10, 10, 0, 10);
    state.getPath()->closeSubpath();
    // The user rectangle from 0,0 to 20,10 maps to the device box 10,70 to 50,90, which the clip
    // field prints as xMin,yMin,xMax,yMax.
    state.intersectClipWithRect(0, 0, 20, 10);
    TraceDevice device;
    // paintFill goes first so lines[0] carries the whole state, while onFillColor prints only the
    // fill colour converted to RGB.
    device.paintFill(&state);
    device.onFillColor(&state);
    ASSERT_EQ(device.lines.size(), 2u);
    // closeSubpath adds a segment back to the start, printed as L 10,90 before Z, and the stroke,
    // cap, join and miter fields show the state's untouched defaults.
    EXPECT_EQ(device.lines[0],
              "paintFill ctm=2,0,0,-2,10,90 fill=1,0.5,0 stroke=0,0,0 lw=1.5 dash=[3,1]@0.5 "
              "clip=10,70,50,90 fcs=DeviceRGB:1,0.5,0 scs=DeviceGray:0 lc=0 lj=0 ml=10 path=M "
              "10,90 L 50,90 C 50,80 30,70 10,70 L 10,90 Z");
    EXPECT_EQ(device.lines[1], "onFillColor 1,0.5,0");
}

// Every operation once, in an order that keeps every bracket: each line
// starts with the operation's name and the whole trace passes the checker.
TEST(TraceDevice, EveryOperationTracesOneLine) {
    GraphicsState state(ClipBox{0, 0, 10, 10});
    TraceDevice device;
    // With type3Drawn at 0 the glyph call returns 0 and prints "-> 0", so the checker opens a
    // glyph bracket that the later closeType3Glyph must close.
    device.type3Drawn = 0;
    GrowString text("Ab");
    const unsigned u[] = {0x41};
    ParsedObject null("null");
    std::array<double, 4> box{0, 0, 1, 1};
    Color backdrop{};
    SampleColorMap map(8, null.value(), ColorSpace::parse(ParsedObject("/DeviceGray").value()));
    // Wraps each callback: the count must grow by exactly one, and the first-word check runs only
    // when a line was added, so an empty trace never reads back().
    auto call = [&](const char* name, auto fn) {
        size_t before = device.lines.size();
        fn();
        EXPECT_EQ(device.lines.size(), before + 1) << name;
        if (device.lines.size() > before) {
            EXPECT_EQ(first_word(device.lines.back()), name);
        }
    };
    // The checker ignores first words it does not know, so flushOutput and the state callbacks
    // only need their one line each.
    call("flushOutput", [&] { device.flushOutput(); });
    // This save stays open across the whole sequence and is closed by the final onRestore.
    call("onSave", [&] { device.onSave(&state); });
    call("onConcat", [&] { device.onConcat(&state, 1, 0, 0, 1, 0, 0); });
    call("onDash", [&] { device.onDash(&state); });
    call("onFlatness", [&] { device.onFlatness(&state); });
    call("onLineJoin", [&] { device.onLineJoin(&state); });
    call("onLineCap", [&] { device.onLineCap(&state); });
    call("onMiterLimit", [&] { device.onMiterLimit(&state); });
    call("onLineWidth", [&] { device.onLineWidth(&state); });
    call("onStrokeAdjust", [&] { device.onStrokeAdjust(&state); });
    call("onFillColorSpace", [&] { device.onFillColorSpace(&state); });
    call("onStrokeColorSpace", [&] { device.onStrokeColorSpace(&state); });
    call("onFillColor", [&] { device.onFillColor(&state); });
    call("onStrokeColor", [&] { device.onStrokeColor(&state); });
    call("onBlendMode", [&] { device.onBlendMode(&state); });
    call("onFillOpacity", [&] { device.onFillOpacity(&state); });
    call("onStrokeOpacity", [&] { device.onStrokeOpacity(&state); });
    call("onFillOverprint", [&] { device.onFillOverprint(&state); });
    call("onStrokeOverprint", [&] { device.onStrokeOverprint(&state); });
    call("onOverprintMode", [&] { device.onOverprintMode(&state); });
    call("onTransfer", [&] { device.onTransfer(&state); });
    call("onFont", [&] { device.onFont(&state); });
    call("onTextMatrix", [&] { device.onTextMatrix(&state); });
    call("onCharSpacing", [&] { device.onCharSpacing(&state); });
    call("onRenderMode", [&] { device.onRenderMode(&state); });
    call("onRise", [&] { device.onRise(&state); });
    call("onWordSpacing", [&] { device.onWordSpacing(&state); });
    call("onHorizScaling", [&] { device.onHorizScaling(&state); });
    call("onTextPosition", [&] { device.onTextPosition(&state); });
    // The text brackets nest operator, string, then Type 3 glyph, and close in reverse order;
    // paintChar and the glyph-width calls sit inside them.
    call("openStringOperator", [&] { device.openStringOperator(&state); });
    call("openString", [&] { device.openString(&state, &text); });
    call("paintChar", [&] { device.paintChar(&state, 1, 2, 3, 0, 0, 0, 65, 1, u, 1); });
    call("openType3Glyph", [&] { device.openType3Glyph(&state, 1, 2, 3, 0, 65, u, 1); });
    call("setGlyphWidth", [&] { device.setGlyphWidth(&state, 500, 0); });
    call("setGlyphWidthAndBox",
         [&] { device.setGlyphWidthAndBox(&state, 500, 0, 0, 0, 400, 700); });
    call("closeType3Glyph", [&] { device.closeType3Glyph(&state); });
    call("closeString", [&] { device.closeString(&state); });
    // The shift and the paintString come after closeString but still inside the open operator.
    call("onTextShift", [&] { device.onTextShift(&state, -250); });
    call("paintString", [&] { device.paintString(&state, &text); });
    call("closeStringOperator", [&] { device.closeStringOperator(&state); });
    // keepTextPosition must be followed at once by closeTextObject, and the kept position is then
    // closed by recallTextPosition.
    call("keepTextPosition", [&] { device.keepTextPosition(&state); });
    call("closeTextObject", [&] { device.closeTextObject(&state); });
    call("recallTextPosition", [&] { device.recallTextPosition(&state); });
    call("addCharCount", [&] { device.addCharCount(3); });
    call("openActualText", [&] { device.openActualText(&state, u, 1); });
    call("closeActualText", [&] { device.closeActualText(&state); });
    call("paintStroke", [&] { device.paintStroke(&state); });
    call("paintFill", [&] { device.paintFill(&state); });
    call("paintEvenOddFill", [&] { device.paintEvenOddFill(&state); });
    call("paintTiles", [&] {
        device.paintTiles(&state, nullptr, null.value(), 1, nullptr, {1, 0, 0, 1, 0, 0}, box, 0, 0,
                          2, 2, 1, 1);
    });
    // The three shading calls sit between an opening and a closing setShadingBracket, which the
    // checker pairs like save and restore.
    call("setShadingBracket", [&] { device.setShadingBracket(1); });
    call("paintFunctionShading", [&] { device.paintFunctionShading(&state, nullptr); });
    call("paintAxialShading", [&] { device.paintAxialShading(&state, nullptr); });
    call("paintRadialShading", [&] { device.paintRadialShading(&state, nullptr); });
    call("setShadingBracket", [&] { device.setShadingBracket(0); });
    call("applyClip", [&] { device.applyClip(&state); });
    call("applyEvenOddClip", [&] { device.applyEvenOddClip(&state); });
    call("applyStrokeClip", [&] { device.applyStrokeClip(&state); });
    call("paintImageMask",
         [&] { device.paintImageMask(&state, null.value(), nullptr, 2, 2, 0, 1); });
    call("softMaskFromImageMask",
         [&] { device.softMaskFromImageMask(&state, null.value(), nullptr, 2, 2, 1, 0); });
    call("paintImage",
         [&] { device.paintImage(&state, null.value(), nullptr, 2, 2, &map, nullptr, 0); });
    call("paintMaskedImage", [&] {
        device.paintMaskedImage(&state, null.value(), nullptr, 2, 2, &map, nullptr, 4, 4, 0);
    });
    call("paintSoftMaskedImage", [&] {
        device.paintSoftMaskedImage(&state, null.value(), nullptr, 2, 2, &map, nullptr, 4, 4, &map);
    });
    call("paintFormByRef", [&] { device.paintFormByRef(12, 0); });
    call("paintPostScriptXObject", [&] { device.paintPostScriptXObject(nullptr, nullptr); });
    call("dropSoftMask", [&] { device.dropSoftMask(&state); });
    // The group's last argument asks for a soft mask, so after closeGroup the checker lets
    // onRestore pop the level and then demands applySoftMask.
    call("onSave", [&] { device.onSave(&state); });
    call("openGroup", [&] { device.openGroup(&state, box, nullptr, 1, 0, 1); });
    call("closeGroup", [&] { device.closeGroup(&state); });
    call("onRestore", [&] { device.onRestore(&state); });
    call("applySoftMask", [&] { device.applySoftMask(&state, box, 1, nullptr, backdrop); });
    call("onSave", [&] { device.onSave(&state); });
    // This group is not for a soft mask, so paintGroup must finish it once its save level is
    // restored.
    call("openGroup", [&] { device.openGroup(&state, box, nullptr, 0, 1, 0); });
    call("closeGroup", [&] { device.closeGroup(&state); });
    call("onRestore", [&] { device.onRestore(&state); });
    call("paintGroup", [&] { device.paintGroup(&state, box); });
    call("onRestore", [&] { device.onRestore(&state); });
    // An empty string from the checker means every bracket opened in the sequence was closed in
    // order.
    EXPECT_EQ(check_brackets(device.lines), "");
}

TEST(TraceDevice, BracketChecker) {
    using Lines = std::vector<std::string>;
    // Each case is a hand-written trace paired with the expected start of the checker's message.
    struct Case {
        const char* name;
        Lines lines;
        const char* error;  // the start of the error, "" when the trace is sound
    } cases[] = {
        {"empty", {}, ""},
        {"nested saves", {"onSave", "onSave", "onRestore", "onRestore"}, ""},
        {"restore without save", {"onSave", "onRestore", "onRestore"}, "line 3 (onRestore)"},
        {"save left open", {"onSave", "onSave", "onRestore"}, "end: onSave"},
        {"strings inside an operator",
         {"openStringOperator", "openString <41>", "paintChar x", "closeString", "onTextShift 3",
          "openString <42>", "closeString", "closeStringOperator"},
         ""},
        {"string outside an operator", {"openString <41>", "closeString"}, "line 1"},
        {"operator closed inside its string",
         {"openStringOperator", "openString <41>", "closeStringOperator"},
         "line 3"},
        {"nested text operators", {"openStringOperator", "openStringOperator"}, "line 2"},
        {"type 3 glyph drawn by the device needs no close",
         {"openStringOperator", "openType3Glyph -> 1 at=0,0", "closeStringOperator"},
         ""},
        {"type 3 glyph procedure closed",
         {"openType3Glyph -> 0 at=0,0", "onSave", "paintFill x", "onRestore", "closeType3Glyph"},
         ""},
        {"type 3 close after the device drew",
         {"openType3Glyph -> 1 at=0,0", "closeType3Glyph"},
         "line 2"},
        {"group then paint after the level pops",
         {"onSave", "openGroup box=0,0,1,1 softmask=0", "paintFill x", "closeGroup", "onRestore",
          "paintGroup box=0,0,1,1"},
         ""},
        {"soft mask finished by paintGroup",
         {"onSave", "openGroup box=0,0,1,1 softmask=1", "closeGroup", "onRestore",
          "paintGroup box=0,0,1,1"},
         "line 5 (paintGroup)"},
        {"group never finished", {"openGroup softmask=0", "closeGroup"}, "end: group"},
        {"something else before the group's paint",
         {"openGroup softmask=0", "closeGroup", "paintFill x", "paintGroup"},
         "line 3"},
        {"paint group without a group", {"paintGroup box=0,0,1,1"}, "line 1"},
        {"group crossing a save",
         {"openGroup softmask=0", "onSave", "closeGroup", "onRestore"},
         "line 3"},
        {"actual text", {"openActualText 0041", "paintString x", "closeActualText"}, ""},
        {"actual text left open", {"openActualText 0041"}, "end: openActualText"},
        {"shading bracket",
         {"setShadingBracket 1", "paintFill x", "paintFill x", "setShadingBracket 0"},
         ""},
        {"shading bracket opened twice", {"setShadingBracket 1", "setShadingBracket 1"}, "line 2"},
        {"shading bracket closed twice",
         {"setShadingBracket 1", "setShadingBracket 0", "setShadingBracket 0"},
         "line 3"},
        {"pattern-filled text",
         {"keepTextPosition x", "closeTextObject", "onSave", "paintFill x", "onRestore",
          "recallTextPosition x"},
         ""},
        {"keep without closing the text object",
         {"keepTextPosition x", "paintFill x", "recallTextPosition x"},
         "line 2"},
        {"recall without keep", {"recallTextPosition x"}, "line 1"},
    };
    // A case expecting "" must get exactly ""; otherwise rfind from position 0 checks only that
    // the message starts with the expected text, so the wording after that prefix may change
    // freely.
    for (const Case& c : cases) {
        std::string error = check_brackets(c.lines);
        if (*c.error == 0)
            EXPECT_EQ(error, "") << c.name;
        else
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
}

}  // namespace
