// Text state and text showing: strings become characters through the current
// font, each advancing the text position; Type 3 glyphs run their procedures
// as nested content and pattern-filled text becomes a clip the pattern fills.
#include <cmath>
#include <optional>

#include "interpreter/content_interpreter.h"
#include "interpreter/font_resource.h"
#include "interpreter/output_device.h"
#include "interpreter/paint_geometry.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {

// Casts the state's untyped font pointer to a FontResource; the showing paths rely on beginShowing
// having checked that it is non-null.
const FontResource* font_of(const GraphicsState* state) {
    return static_cast<const FontResource*>(state->font);
}

// Moves the text position to (lx, ly) in text space.
void set_text_position(GraphicsState* state, double lx, double ly) {
    // Stores the line start in text space and maps it through the text matrix to get curX/curY.
    // For example, tm = {2,0,0,2,10,20} and (3,4) give (16,28).
    const Matrix& tm = state->textMatrix;
    state->lineStartX = lx;
    state->lineStartY = ly;
    state->curX = lx * tm[0] + ly * tm[2] + tm[4];
    state->curY = lx * tm[1] + ly * tm[3] + tm[5];
}

void next_line(GraphicsState* state) {
    // Steps the line start down by the leading in text space, so a leading of 12 from line start
    // (0,100) lands at (0,88).
    set_text_position(state, state->lineStartX, state->lineStartY - state->leading);
}

// One decoded character.
struct DecodedChar {
    unsigned code = 0;
    // Holds up to eight Unicode values; unicodeCount says how many are filled.
    uint32_t unicode[8] = {};
    int unicodeCount = 0;
    // The advance and origin come unscaled as the font reports them; showGlyphs multiplies the
    // origin by fontSize before mapping it.
    double dx = 0, dy = 0, originX = 0, originY = 0;
    int bytes = 0;
    // Word spacing applies to this character.
    bool wordSpace = false;
};

int next_char(const FontResource* font, const unsigned char* p, int len, DecodedChar* c) {
    c->bytes = font->nextChar(p, len, &c->code, c->unicode, 8, &c->unicodeCount, &c->dx, &c->dy,
                              &c->originX, &c->originY);
    // Clamps the consumed count to 1..len, so every caller's loop always moves forward and never
    // reads past the string, even if the font reports zero or too many bytes.
    if (c->bytes < 1) c->bytes = 1;
    if (c->bytes > len) c->bytes = len;
    // The word-space test sees exactly the bytes this character consumed.
    c->wordSpace = font->isWordSpace(p, c->bytes);
    return c->bytes;
}

const unsigned* unicode_of(const DecodedChar& c) {
    // The device callbacks take unsigned; the assertion stops the build where the two types differ
    // in size.
    static_assert(sizeof(uint32_t) == sizeof(unsigned));
    return reinterpret_cast<const unsigned*>(c.unicode);
}

}  // namespace

void ContentInterpreter::opBeginText(PdfValue*, int) {
    GraphicsState* s = state();
    // Resets the text matrix to identity and the position to the origin. Marking the font changed
    // makes the next show send onFont again.
    s->textMatrix = {1, 0, 0, 1, 0, 0};
    set_text_position(s, 0, 0);
    device()->onTextMatrix(s);
    device()->onTextPosition(s);
    setFontChanged(true);
}

void ContentInterpreter::opEndText(PdfValue*, int) {
    // Only the device's text object is closed; the text matrix and position stay in the state.
    device()->closeTextObject(state());
}

void ContentInterpreter::opSetCharSpacing(PdfValue* args, int) {
    state()->charSpacing = args[0].num();
    device()->onCharSpacing(state());
}

void ContentInterpreter::opSetWordSpacing(PdfValue* args, int) {
    state()->wordSpacing = args[0].num();
    device()->onWordSpacing(state());
}

void ContentInterpreter::opSetHorizScaling(PdfValue* args, int) {
    // Stored as a fraction, so an operand of 100 becomes 1.0.
    state()->horizScaling = args[0].num() * 0.01;
    device()->onHorizScaling(state());
    setFontChanged(true);
}

void ContentInterpreter::opSetTextLeading(PdfValue* args, int) {
    // No device callback follows; the leading is read only by next_line.
    state()->leading = args[0].num();
}

void ContentInterpreter::opSetTextRender(PdfValue* args, int) {
    // Taken as an integer; showText reads its low bits to decide what is painted.
    state()->renderMode = args[0].u.integer;
    device()->onRenderMode(state());
}

void ContentInterpreter::opSetTextRise(PdfValue* args, int) {
    state()->rise = args[0].num();
    device()->onRise(state());
}

void ContentInterpreter::opSetFont(PdfValue* args, int) {
    FontResource* font = resources()->lookupFont(args[0].u.name);
    // An unknown font name leaves the previous font in place, but the changed flag is still set
    // below.
    if (font) {
        state()->font = font;
        state()->fontSize = args[1].num();
        if (trace_)
            std::fprintf(trace_, "  font: tag=%s name='%s' size=%g\n", font->tag().c_str(),
                         font->hasName() ? font->name().c_str() : "???", args[1].num());
    }
    setFontChanged(true);
}

void ContentInterpreter::opTextMove(PdfValue* args, int) {
    GraphicsState* s = state();
    set_text_position(s, s->lineStartX + args[0].num(), s->lineStartY + args[1].num());
    device()->onTextPosition(s);
}

void ContentInterpreter::opTextMoveSet(PdfValue* args, int) {
    GraphicsState* s = state();
    // The leading becomes the negated vertical offset, so a move of (0,-14) sets leading 14 and a
    // later next line steps down 14 again.
    s->leading = -args[1].num();
    set_text_position(s, s->lineStartX + args[0].num(), s->lineStartY + args[1].num());
    device()->onTextPosition(s);
}

void ContentInterpreter::opSetTextMatrix(PdfValue* args, int) {
    GraphicsState* s = state();
    for (int i = 0; i < 6; ++i) s->textMatrix[i] = args[i].num();
    // The new matrix replaces the old one outright, and the position returns to the text-space
    // origin under it.
    set_text_position(s, 0, 0);
    device()->onTextMatrix(s);
    device()->onTextPosition(s);
    setFontChanged(true);
}

void ContentInterpreter::opTextNextLine(PdfValue*, int) {
    next_line(state());
    device()->onTextPosition(state());
}

void ContentInterpreter::opSetCharWidth(PdfValue* args, int) {
    // Passes the glyph width operands straight to the device.
    device()->setGlyphWidth(state(), args[0].num(), args[1].num());
}

void ContentInterpreter::opSetCacheDevice(PdfValue* args, int) {
    device()->setGlyphWidthAndBox(state(), args[0].num(), args[1].num(), args[2].num(),
                                  args[3].num(), args[4].num(), args[5].num());
}

// The steps every showing operator shares: a font must be set, and the
// device hears of a changed one first. False when nothing is to be shown.
bool ContentInterpreter::beginShowing() {
    if (!state()->font) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "No font in show");
        return false;
    }
    // The device hears onFont once per run of changes, just before the first show that follows
    // them.
    if (fontChanged()) {
        device()->onFont(state());
        setFontChanged(false);
    }
    return true;
}

void ContentInterpreter::showOneString(const PdfValue& text) {
    // With drawing off, only the string's byte count is reported and the text position does not
    // move.
    if (!drawingOn()) {
        countChars(text.u.string);
        return;
    }
    device()->openStringOperator(state());
    showText(text.u.string);
    device()->closeStringOperator(state());
}

void ContentInterpreter::opShowText(PdfValue* args, int) {
    if (!beginShowing()) return;
    showOneString(args[0]);
}

void ContentInterpreter::opMoveShowText(PdfValue* args, int) {
    if (!beginShowing()) return;
    next_line(state());
    device()->onTextPosition(state());
    showOneString(args[0]);
}

void ContentInterpreter::opMoveSetShowText(PdfValue* args, int) {
    if (!beginShowing()) return;
    GraphicsState* s = state();
    // Both spacings are stored before the line move, and the device hears them before the new
    // position.
    s->wordSpacing = args[0].num();
    s->charSpacing = args[1].num();
    next_line(s);
    device()->onWordSpacing(s);
    device()->onCharSpacing(s);
    device()->onTextPosition(s);
    showOneString(args[2]);
}

void ContentInterpreter::opShowSpaceText(PdfValue* args, int) {
    if (!beginShowing()) return;
    PdfArray* array = args[0].u.array;
    // The counting path counts only string elements; numeric adjustments are skipped.
    if (!drawingOn()) {
        for (int i = 0; i < array->getLength(); ++i) {
            const PdfValue& element = array->rawAt(i);
            if (element.isString()) countChars(element.u.string);
        }
        return;
    }
    int wMode = font_of(state())->writingMode();
    device()->openStringOperator(state());
    // The loop also ends early once stopped() reports true.
    for (int i = 0; i < array->getLength() && !stopped(); ++i) {
        const PdfValue& element = array->rawAt(i);
        if (element.isNum()) {
            double tdx, tdy;
            // text_array_shift turns the number into a text-space displacement from the current
            // spacing and writing mode, and moveTextPoint applies it.
            text_array_shift(text_spacing(*state(), wMode), element.num(), &tdx, &tdy);
            state()->moveTextPoint(tdx, tdy);
            device()->onTextShift(state(), element.num());
        } else if (element.isString()) {
            showText(element.u.string);
        } else {
            report_error(ErrorCategory::SyntaxError, errorPosition(),
                         "Element of show/space array must be number or string");
        }
    }
    device()->closeStringOperator(state());
}

void ContentInterpreter::countChars(const GrowString* text) {
    if (device()->wantsCharCount()) device()->addCharCount(text->getLength());
}

namespace {

bool is_pattern_space(const ColorSpace* space) {
    return space && space->mode() == ColorSpaceMode::Pattern;
}

}  // namespace

void ContentInterpreter::showText(const GrowString* text) {
    const int mode = state()->renderMode;
    // The low bits decide what is painted: fill when bit 0 is clear (0, 2, 4, 6), stroke when the
    // low two bits are 1 or 2 (1, 2, 5, 6). So mode 2 paints both, and modes 3 and 7 paint
    // neither.
    const bool fillPainted = !(mode & 1);
    const bool strokePainted = (mode & 3) == 1 || (mode & 3) == 2;
    const bool fillPattern = fillPainted && is_pattern_space(state()->getFillColorSpace());
    const bool strokePattern = strokePainted && is_pattern_space(state()->getStrokeColorSpace());
    if (!fillPattern && !strokePattern) {
        showGlyphs(text);
    } else {
        // A pattern paints through a clip the string makes; each painted
        // part gets a pass of its own over the same characters.
        const double penX = state()->curX, penY = state()->curY;
        if (fillPattern) {
            // A plain-colour stroke rides along with the fill clip as mode 5 (stroke plus clip);
            // otherwise mode 7 only builds the clip.
            showTextPass(text, strokePainted && !strokePattern ? 5 : 7, PatternPass::Fill);
        } else if (fillPainted) {
            // A plain fill under a stroke pattern gets an ordinary mode-0 pass with no clip.
            showTextPass(text, 0, PatternPass::None);
        }
        if (strokePattern) {
            state()->curX = penX;
            state()->curY = penY;
            showTextPass(text, 7, PatternPass::Stroke);
        }
    }
    // Work is charged at 10 units per byte of the string, whatever the number of passes.
    work().add(10 * static_cast<uint64_t>(text->getLength()));
}

void ContentInterpreter::showTextPass(const GrowString* text, int mode, PatternPass pattern) {
    OutputDevice* dev = device();
    // The pass's saved state encloses the string's own bracket, so the two
    // nest; the pen position outlives the restore.
    saveState();
    state()->renderMode = mode;
    state()->textClipStroked = pattern == PatternPass::Stroke;
    dev->onRenderMode(state());
    const Matrix& tm = state()->textMatrix;
    // The rise is pushed through the linear part of the text matrix, and the raised start is taken
    // before showing, so the rectangle spans from the raised start to the raised end.
    const double riseX = state()->rise * tm[2], riseY = state()->rise * tm[3];
    const double startX = state()->curX + riseX, startY = state()->curY + riseY;
    showGlyphs(text);
    if (pattern != PatternPass::None) {
        // The device keeps the text position before the text object closes and recalls it after
        // the pattern fill, so the fill falls between the two.
        dev->keepTextPosition(state());
        dev->closeTextObject(state());
        GraphicsState* s = state();
        ClipBox r = pattern_text_rect(startX, startY, s->curX + riseX, s->curY + riseY,
                                      s->textMatrix, s->fontSize);
        // A stroke clip is widened by the absolute line width on every side; for example, a box
        // 0..100 with width 2 becomes -2..102.
        if (pattern == PatternPass::Stroke) {
            const double w = std::fabs(s->lineWidth);
            r = {r.xMin - w, r.yMin - w, r.xMax + w, r.yMax + w};
        }
        s->intersectClipWithRect(r.xMin, r.yMin, r.xMax, r.yMax);
        // Mode 0 is restored before filling, so the pattern paints as a plain fill inside the new
        // clip.
        s->renderMode = 0;
        s->textClipStroked = false;
        dev->onRenderMode(s);
        fillPattern(pattern == PatternPass::Stroke, false, true);
        dev->recallTextPosition(state());
    }
    // The restore drops the clip and the pass's render mode.
    restoreState();
}

void ContentInterpreter::showGlyphs(const GrowString* text) {
    const FontResource* font = font_of(state());
    int wMode = font->writingMode();
    OutputDevice* dev = device();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text->getCString());
    const int length = text->getLength();
    // openString is called only for devices that want per-character callbacks and is paired with
    // closeString at the end.
    if (dev->wantsCharCallbacks()) dev->openString(state(), text);

    const Matrix& tm0 = state()->textMatrix;
    // The rise offset is computed once from the text matrix at entry and added to every pen
    // position.
    double riseX = state()->rise * tm0[2], riseY = state()->rise * tm0[3];

    if (font->type() == FontResourceType::Type3 && dev->wantsType3Glyphs()) {
        showType3Text(static_cast<const SimpleFont*>(font), bytes, length, riseX, riseY);
    } else if (dev->wantsCharCallbacks()) {
        // Per character: char_advance adds the spacings to the font advance, the result and the
        // font-size-scaled origin are mapped through the text matrix, and paintChar receives the
        // raised pen position.
        TextSpacing spacing = text_spacing(*state(), wMode);
        for (int pos = 0; pos < length && !stopped();) {
            DecodedChar c;
            pos += next_char(font, bytes + pos, length - pos, &c);
            double dx, dy, tdx, tdy, ox, oy;
            char_advance(spacing, c.dx, c.dy, c.wordSpace, &dx, &dy);
            GraphicsState* s = state();
            text_distance(s->textMatrix, dx, dy, &tdx, &tdy);
            text_distance(s->textMatrix, c.originX * s->fontSize, c.originY * s->fontSize, &ox,
                          &oy);
            dev->paintChar(s, s->curX + riseX, s->curY + riseY, tdx, tdy, ox, oy,
                           static_cast<int>(c.code), c.bytes, unicode_of(c), c.unicodeCount);
            s->movePoint(tdx, tdy);
        }
    } else {
        // The whole-string path sums the raw advances and counts characters and word-space
        // characters, so string_advance applies the spacings once for the string.
        double sumDx = 0, sumDy = 0;
        int64_t chars = 0, spaces = 0;
        for (int pos = 0; pos < length;) {
            DecodedChar c;
            pos += next_char(font, bytes + pos, length - pos, &c);
            sumDx += c.dx;
            sumDy += c.dy;
            ++chars;
            spaces += c.wordSpace;
        }
        double dx, dy, tdx, tdy;
        string_advance(text_spacing(*state(), wMode), sumDx, sumDy, chars, spaces, &dx, &dy);
        dev->paintString(state(), text);
        text_distance(state()->textMatrix, dx, dy, &tdx, &tdy);
        state()->movePoint(tdx, tdy);
    }

    if (dev->wantsCharCallbacks()) dev->closeString(state());
}

void ContentInterpreter::showType3Text(const SimpleFont* font, const unsigned char* bytes,
                                       int length, double riseX, double riseY) {
    OutputDevice* dev = device();
    GraphicsState* s = state();
    // The glyph matrix is built once per string from the font matrix, text matrix, CTM, size and
    // scaling.
    std::array<double, 4> g = type3_glyph_matrix(font->fontMatrix(), s->textMatrix, s->getCTM(),
                                                 s->fontSize, s->horizScaling);
    // Spacing is taken for writing mode 0 whatever the font reports.
    TextSpacing spacing = text_spacing(*s, 0);
    ParserSwap keepParser(*this);
    for (int pos = 0; pos < length && !stopped();) {
        DecodedChar c;
        pos += next_char(font, bytes + pos, length - pos, &c);
        // Each glyph is a nested run, however small its procedure.
        if (!work().add(1)) break;
        double dx, dy, tdx, tdy, x, y;
        char_advance(spacing, c.dx, c.dy, c.wordSpace, &dx, &dy);
        text_distance(state()->textMatrix, dx, dy, &tdx, &tdy);
        double ux = state()->curX + riseX, uy = state()->curY + riseY;
        // The raised pen point is mapped through the CTM into device space and becomes the
        // translation of the glyph matrix.
        state()->transform(ux, uy, &x, &y);
        {
            // The glyph runs inside its own state level, so its matrix changes end with the block;
            // state() is fetched again afterwards because it may differ.
            StateLevel level(*this);
            state()->setMatrix(g[0], g[1], g[2], g[3], x, y);
            dev->onConcat(state(), 1, 0, 0, 1, 0, 0);
            // A true return from openType3Glyph means the device handled the glyph, and both the
            // procedure and closeType3Glyph are skipped.
            if (!dev->openType3Glyph(state(), ux, uy, tdx, tdy, static_cast<int>(c.code),
                                     unicode_of(c), c.unicodeCount)) {
                runType3Glyph(font, static_cast<int>(c.code));
                dev->closeType3Glyph(state());
            }
        }
        s = state();
        // The advance is added directly to the pen, and a moveTo records the new point on the
        // current path.
        s->curX += tdx;
        s->curY += tdy;
        s->getPath()->moveTo(s->curX, s->curY);
    }
}

void ContentInterpreter::runType3Glyph(const SimpleFont* font, int code) {
    // The procedure as its CharProcs entry holds it (a reference, normally),
    // so that a glyph re-entering itself is recognised.
    ScopedValue raw, proc;
    font->getCharProc(code, raw.get());
    raw->fetch(xref(), proc.get());
    // The entry is resolved through the xref; anything but a stream is reported and the glyph
    // draws nothing.
    if (!proc->isStream()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Missing or bad Type3 CharProc entry");
        return;
    }
    NestedRun run(*this, NestedRunKind::Type3Glyph, ContentKey::of(raw.value));
    // The run is keyed by the unresolved entry, and a run that is refused, such as a glyph
    // re-entering itself, returns without drawing.
    if (!run.entered()) return;
    std::optional<ResourceLevel> scope;
    // The font's own resources are scoped in only when they form a dictionary; otherwise the
    // current resources stay in effect.
    if (font->resources().isDict()) scope.emplace(*this, font->resources());
    display(proc.value, false, &raw.value);
}
