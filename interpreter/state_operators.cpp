// Graphics-state, colour and path operators.
#include <cmath>

#include "interpreter/content_interpreter.h"
#include "interpreter/font_resource.h"
#include "interpreter/output_device.h"
#include "pdf/object.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {

// Any entry that is not a number reads as 0 rather than failing. Dash elements, soft mask backdrop
// components and the BBox and Matrix entries of a soft mask group all read their values through
// this.
double number_or_zero(const PdfValue& v) {
    return v.isNum() ? v.num() : 0;
}

// Opacity from a file: below 0 (and NaN) gives 0, above 1 gives 1.
double clamp_alpha(double v) {
    return clamp_number(v, 0, 1);
}

// Both names mean "no transfer". The ExtGState TR/TR2 entries and a soft mask's TR entry both use
// this test.
bool is_identity_transfer(const PdfValue& v) {
    return v.isName("Default") || v.isName("Identity");
}

}  // namespace

void ContentInterpreter::opSave(PdfValue*, int) {
    saveState();
}

void ContentInterpreter::opRestore(PdfValue*, int) {
    restoreState();
}

// The six operands are concatenated onto the state's CTM before the device hears of it, so
// onConcat sees the new matrix. fontChanged_ is then flagged, as the ExtGState Font entry also
// does.
void ContentInterpreter::opConcat(PdfValue* args, int) {
    double m[6];
    for (int i = 0; i < 6; ++i) m[i] = operand_number(args[i]);
    state_->concatMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
    device_->onConcat(state_.get(), m[0], m[1], m[2], m[3], m[4], m[5]);
    fontChanged_ = 1;
}

void ContentInterpreter::opSetLineWidth(PdfValue* args, int) {
    state_->lineWidth = operand_number(args[0]);
    device_->onLineWidth(state_.get());
}

void ContentInterpreter::opSetLineCap(PdfValue* args, int) {
    // The operand is read straight from its integer member, so it must already be an integer when
    // it reaches this operator.
    state_->lineCap = args[0].u.integer;
    device_->onLineCap(state_.get());
}

void ContentInterpreter::opSetLineJoin(PdfValue* args, int) {
    state_->lineJoin = args[0].u.integer;
    device_->onLineJoin(state_.get());
}

void ContentInterpreter::opSetMiterLimit(PdfValue* args, int) {
    state_->miterLimit = operand_number(args[0]);
    device_->onMiterLimit(state_.get());
}

// The operand must be an array. Each element is fetched into a local value and freed before the
// next one. An element that is not a number becomes a 0 dash length. The phase comes from the
// second operand.
void ContentInterpreter::opSetDash(PdfValue* args, int) {
    std::vector<double> dash;
    PdfArray* array = args[0].u.array;
    for (int i = 0; i < array->getLength(); ++i) {
        PdfValue element;
        dash.push_back(number_or_zero(*array->get(i, &element)));
        element.free();
    }
    state_->setDash(std::move(dash), operand_number(args[1]));
    device_->onDash(state_.get());
}

void ContentInterpreter::opSetFlatness(PdfValue* args, int) {
    // The value goes through saturate_to_int rather than a plain cast. A huge or NaN flatness
    // therefore never goes through an unbounded conversion to int.
    state_->flatness = saturate_to_int(operand_number(args[0]));
    device_->onFlatness(state_.get());
}

// Both the operands and the intent are accepted and then dropped. Nothing in the state or the
// device changes.
void ContentInterpreter::opSetRenderingIntent(PdfValue*, int) {}

// If the name is not found, the operator returns without changing anything. Each recognised entry
// of the right type is written to the state and then sent to the device, in the fixed order below.
// An entry of the wrong type is skipped without a report, except BM, SMask and the transfer
// entries.
void ContentInterpreter::opSetExtGState(PdfValue* args, int) {
    ScopedValue gs;
    if (!scope_->lookupExtGState(args[0].u.name, gs.get())) return;
    if (!gs->isDict()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "ExtGState '%s' is not a dictionary", args[0].u.name);
        return;
    }
    // With tracing on, the whole ExtGState dictionary is printed before any entry is applied.
    if (trace_) {
        gs->print(trace_);
        std::fputc('\n', trace_);
    }
    PdfDict* dict = gs->u.dict;
    ScopedValue v;
    // Before each lookup the value left by the previous entry is freed, so v only ever holds the
    // latest entry. The reference it returns is that same v, so reading v after the next entry
    // call reads the new entry.
    auto entry = [&](const char* key) -> PdfValue& {
        v->free();
        dict->lookup(key, v.get());
        return v.value;
    };
    if (entry("LW").isNum()) {
        state_->lineWidth = v->num();
        device_->onLineWidth(state_.get());
    }
    if (entry("LC").isInt()) {
        state_->lineCap = v->u.integer;
        device_->onLineCap(state_.get());
    }
    if (entry("LJ").isInt()) {
        state_->lineJoin = v->u.integer;
        device_->onLineJoin(state_.get());
    }
    if (entry("ML").isNum()) {
        state_->miterLimit = v->num();
        device_->onMiterLimit(state_.get());
    }
    // D must be a two-element array: a dash array followed by a number. Copies of the two parts
    // are passed through opSetDash, so this takes exactly the path of the d operator. The copies
    // are freed afterwards.
    if (entry("D").isArray() && v->u.array->getLength() == 2) {
        ScopedValue dashArray, phase;
        v->u.array->get(0, dashArray.get());
        v->u.array->get(1, phase.get());
        if (dashArray->isArray() && phase->isNum()) {
            PdfValue operands[2];
            dashArray->copy(&operands[0]);
            phase->copy(&operands[1]);
            opSetDash(operands, 2);
            operands[0].free();
            operands[1].free();
        }
    }
    if (entry("FL").isNum()) {
        state_->flatness = saturate_to_int(v->num());
        device_->onFlatness(state_.get());
    }
    // BM is skipped when it is null or none. A value that blendModeFromValue rejects is reported
    // and leaves the current blend mode in place.
    if (!entry("BM").isNull() && !v->isNone()) {
        int mode = 0;
        if (GraphicsState::blendModeFromValue(v.value, &mode)) {
            state_->blendMode = mode;
            device_->onBlendMode(state_.get());
        } else {
            report_error(ErrorCategory::SyntaxError, errorPosition(),
                         "Invalid blend mode in ExtGState");
        }
    }
    // Fill and stroke opacity are both clamped to 0..1, so a value of 1.5 is stored as 1.
    if (entry("ca").isNum()) {
        state_->fillOpacity = clamp_alpha(v->num());
        device_->onFillOpacity(state_.get());
    }
    if (entry("CA").isNum()) {
        state_->strokeOpacity = clamp_alpha(v->num());
        device_->onStrokeOpacity(state_.get());
    }
    // op is read before OP because OP also sets fill overprint when op is absent. For example, {OP
    // true} sets both flags to 1. {op false OP true} sets fill to 0 and stroke to 1.
    bool fillOverprintGiven = false;
    if (entry("op").isBool()) {
        fillOverprintGiven = true;
        state_->fillOverprint = v->u.boolean ? 1 : 0;
        device_->onFillOverprint(state_.get());
    }
    if (entry("OP").isBool()) {
        state_->strokeOverprint = v->u.boolean ? 1 : 0;
        device_->onStrokeOverprint(state_.get());
        if (!fillOverprintGiven) {
            state_->fillOverprint = state_->strokeOverprint;
            device_->onFillOverprint(state_.get());
        }
    }
    if (entry("OPM").isInt()) {
        state_->overprintMode = v->u.integer;
        device_->onOverprintMode(state_.get());
    }
    if (entry("SA").isBool()) {
        state_->strokeAdjust = v->u.boolean ? 1 : 0;
        device_->onStrokeAdjust(state_.get());
    }
    // The font element is read raw, so a reference stays a reference and graphicsStateFont can
    // match it against fonts it already built. If the font cannot be built, the state's font and
    // size are left unchanged.
    if (entry("Font").isArray() && v->u.array->getLength() == 2) {
        ScopedValue fontRaw, size;
        v->u.array->getRaw(0, fontRaw.get());
        if (v->u.array->get(1, size.get())->isNum()) {
            if (FontResource* font = graphicsStateFont(fontRaw.value, args[0].u.name)) {
                state_->font = font;
                state_->fontSize = size->num();
                fontChanged_ = 1;
            }
        }
    }
    // TR2 wins over TR unless TR2 is null or none. The chosen key is then looked up twice:
    // resolved into v for parsing, and raw so that applyTransfer can key its function cache on the
    // reference.
    const char* transferKey = entry("TR2").isNull() || v->isNone() ? "TR" : "TR2";
    entry(transferKey);
    ScopedValue transferRaw;
    dict->lookupRaw(transferKey, transferRaw.get());
    applyTransfer(v.value, transferRaw.value);
    // SMask is applied last, after every other entry has already reached the state and the device.
    entry("SMask");
    applySoftMask(v.value);
}

// A font given by reference is reused when a font with the same object and generation numbers is
// already held. A direct dictionary never matches, so each use of one builds a new font. The fonts
// are owned by graphicsStateFonts_, and the pointer returned stays valid after later push_backs
// because each font lives behind its own unique_ptr.
FontResource* ContentInterpreter::graphicsStateFont(const PdfValue& raw, const char* tag) {
    if (raw.isRef()) {
        for (const auto& font : graphicsStateFonts_) {
            if (font->id().num == raw.u.ref.num && font->id().gen == raw.u.ref.gen)
                return font.get();
        }
    }
    ScopedValue dict;
    if (!raw.fetch(xref_, dict.get())->isDict()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Font of ExtGState '%s' is not a dictionary", tag);
        return nullptr;
    }
    // A direct dictionary gets an id no reference can have.
    PdfRef id = raw.isRef() ? raw.u.ref
                            : PdfRef{static_cast<int>(graphicsStateFonts_.size()), 999998};
    // A font that builds but reports not ok is discarded. Nothing is pushed, and the caller keeps
    // its current font.
    std::unique_ptr<FontResource> font = FontResource::make(xref_, tag, id, dict->u.dict);
    if (!font->isOk()) return nullptr;
    graphicsStateFonts_.push_back(std::move(font));
    return graphicsStateFonts_.back().get();
}

// funcs starts with every entry empty. Null or none leaves the state's transfer untouched. Default
// or Identity stores four empty functions, which resets the transfer. A four-element array gives
// one function per component. Any other function goes into funcs[0] alone. A parse failure is
// reported and leaves the state unchanged, even when earlier array elements parsed.
void ContentInterpreter::applyTransfer(const PdfValue& value, const PdfValue& raw) {
    std::array<std::shared_ptr<Function>, 4> funcs{};
    if (value.isNull() || value.isNone()) return;
    if (is_identity_transfer(value)) {
        // every function stays none
    } else if (value.isArray() && value.u.array->getLength() == 4) {
        for (int i = 0; i < 4; ++i) {
            funcs[static_cast<size_t>(i)] = Function::parseElement(value.u.array, i, &cache_);
            if (!funcs[static_cast<size_t>(i)]) {
                report_error(ErrorCategory::SyntaxError, errorPosition(),
                             "Invalid transfer function in ExtGState");
                return;
            }
        }
    } else if (value.isName() || value.isDict() || value.isStream()) {
        // The function cache is keyed on the reference when the entry was one, and on {-1, -1}
        // otherwise.
        funcs[0] = Function::parse(value, 0, &cache_, raw.isRef() ? raw.u.ref : PdfRef{-1, -1});
        if (!funcs[0]) {
            report_error(ErrorCategory::SyntaxError, errorPosition(),
                         "Invalid transfer function in ExtGState");
            return;
        }
    } else {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Invalid transfer function in ExtGState");
        return;
    }
    state_->setTransfer(std::move(funcs));
    device_->onTransfer(state_.get());
}

// Null or none keeps the current soft mask, and the name None drops it. Any other name, or any
// non-dictionary, is reported and changes nothing. S other than Alpha, including a missing S,
// gives alpha 0.
void ContentInterpreter::applySoftMask(const PdfValue& value) {
    if (value.isNull() || value.isNone()) return;
    if (value.isName()) {
        if (value.isName("None")) {
            device_->dropSoftMask(state_.get());
        } else {
            report_error(ErrorCategory::SyntaxError, errorPosition(),
                         "Invalid soft mask in ExtGState");
        }
        return;
    }
    if (!value.isDict()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Invalid soft mask in ExtGState");
        return;
    }
    PdfDict* mask = value.u.dict;
    ScopedValue v;
    int alpha = mask->lookup("S", v.get())->isName("Alpha") ? 1 : 0;
    v->free();
    std::unique_ptr<Function> transfer;
    // A TR that is null or an identity name leaves transfer null. A TR that fails to parse also
    // leaves it null, with no report. One that parses but is not 1-in, 1-out is reported and
    // discarded.
    if (!mask->lookup("TR", v.get())->isNull() && !is_identity_transfer(v.value)) {
        ScopedValue raw;
        mask->lookupRaw("TR", raw.get());
        transfer = Function::parse(v.value, 0, &cache_, raw->isRef() ? raw->u.ref : PdfRef{-1, -1});
        if (transfer && (transfer->getInputSize() != 1 || transfer->getOutputSize() != 1)) {
            report_error(ErrorCategory::SyntaxError, errorPosition(),
                         "Soft mask transfer function is not 1-in, 1-out");
            transfer.reset();
        }
    }
    v->free();
    Color backdrop{};
    bool haveBackdrop = false;
    // At most kMaxColorComponents backdrop components are read, and extra BC elements are ignored.
    // Each component is converted with saturate_to_fixed, with non-numbers as 0.
    if (mask->lookup("BC", v.get())->isArray()) {
        haveBackdrop = true;
        PdfArray* array = v->u.array;
        for (int i = 0; i < array->getLength() && i < kMaxColorComponents; ++i) {
            ScopedValue element;
            array->get(i, element.get());
            backdrop[static_cast<size_t>(i)] = saturate_to_fixed(number_or_zero(element.value));
        }
    }
    v->free();
    ScopedValue groupRaw, group;
    // G is looked up raw so that its reference, if any, can serve as the guard key below. It is
    // also fetched to check that it is a stream carrying a Group dictionary.
    mask->lookupRaw("G", groupRaw.get());
    groupRaw->fetch(xref_, group.get());
    if (!group->isStream()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Soft mask group is not a stream");
        return;
    }
    PdfDict* groupDict = group->dictOf();
    ScopedValue attrs;
    if (!groupDict || !groupDict->lookup("Group", attrs.get())->isDict()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Soft mask group has no group dictionary");
        return;
    }
    std::unique_ptr<ColorSpace> space;
    ScopedValue cs;
    // A missing or null CS leaves space null. A CS that fails to parse also leaves it null. Either
    // way the group is drawn with no blending space.
    if (!attrs->u.dict->lookup("CS", cs.get())->isNull())
        space = ColorSpace::parse(cs.value, 0, &cache_);
    ScopedValue flag;
    int isolated = attrs->u.dict->lookup("I", flag.get())->isBool() && flag->u.boolean ? 1 : 0;
    flag->free();
    int knockout = attrs->u.dict->lookup("K", flag.get())->isBool() && flag->u.boolean ? 1 : 0;
    // Without BC, the backdrop is the blending space's default colour. Without BC and without a
    // space, it stays all zeros.
    if (!haveBackdrop && space) space->defaultColor(&backdrop);
    // The guard key comes from the reference when there is one.
    ScopedValue keyValue;
    (groupRaw->isRef() ? groupRaw.value : group.value).copy(keyValue.get());
    drawSoftMask(keyValue.value, alpha, std::move(space), isolated, knockout, transfer.get(),
                 backdrop);
}

// NestedRun decides from the kind and key whether this group may be drawn now. If it refuses,
// nothing is drawn. blendingSpace is owned here, so the pointer handed to drawForm stays valid
// until drawForm returns.
void ContentInterpreter::drawSoftMask(const PdfValue& group, int alpha,
                                      std::unique_ptr<ColorSpace> blendingSpace, int isolated,
                                      int knockout, Function* transfer, const Color& backdrop) {
    NestedRun nested(*this, NestedRunKind::SoftMask, ContentKey::of(group));
    if (!nested.entered()) return;
    ScopedValue stream;
    group.fetch(xref_, stream.get());
    PdfDict* dict = stream->dictOf();
    if (!dict) return;
    ScopedValue v;
    // A FormType other than 1 is only reported. The group is still drawn.
    if (!dict->lookup("FormType", v.get())->isNull() && !(v->isInt() && v->u.integer == 1)) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Unknown form type");
    }
    v->free();
    // BBox is required. A short array leaves its missing corners at 0, and elements past the
    // fourth are ignored.
    if (!dict->lookup("BBox", v.get())->isArray()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Soft mask group has no box");
        return;
    }
    std::array<double, 4> box{};
    for (int i = 0; i < 4 && i < v->u.array->getLength(); ++i) {
        ScopedValue element;
        v->u.array->get(i, element.get());
        box[static_cast<size_t>(i)] = number_or_zero(element.value);
    }
    v->free();
    Matrix matrix{1, 0, 0, 1, 0, 0};
    // Matrix starts as the identity, and a short array overwrites only its leading entries. For
    // example, [2 0 0] gives {2, 0, 0, 1, 0, 0}.
    if (dict->lookup("Matrix", v.get())->isArray()) {
        for (int i = 0; i < 6 && i < v->u.array->getLength(); ++i) {
            ScopedValue element;
            v->u.array->get(i, element.get());
            matrix[static_cast<size_t>(i)] = number_or_zero(element.value);
        }
    }
    v->free();
    ScopedValue resources;
    // A missing or non-dictionary Resources is replaced by null before the form is drawn.
    if (!dict->lookup("Resources", resources.get())->isDict()) {
        resources->free();
        resources->initNull();
    }
    drawForm(stream.value, resources.value, matrix, box, 1, 1, blendingSpace.get(), isolated,
             knockout, alpha, transfer, backdrop, &group);
}

// Only the chosen side's pattern is cleared. The other side keeps its own.
void ContentInterpreter::clearPattern(bool stroke) {
    if (stroke) {
        state_->setStrokePattern(nullptr);
    } else {
        state_->setFillPattern(nullptr);
    }
}

// A null space keeps the side's current colour space and changes only its colour. When a space is
// given, the device hears of it before the colour, so onFillColor or onStrokeColor already sees
// the colour in its new space.
void ContentInterpreter::setSideColor(bool stroke, std::shared_ptr<const ColorSpace> space,
                                      const Color& color) {
    if (stroke) {
        if (space) {
            state_->setStrokeColorSpace(std::move(space));
            device_->onStrokeColorSpace(state_.get());
        }
        state_->strokeColor = color;
        device_->onStrokeColor(state_.get());
    } else {
        if (space) {
            state_->setFillColorSpace(std::move(space));
            device_->onFillColorSpace(state_.get());
        }
        state_->fillColor = color;
        device_->onFillColor(state_.get());
    }
}

// n is 1, 3 or 4 for gray, RGB or CMYK, and deviceSpace(n) picks the matching device space. Each
// operand is converted with saturate_to_fixed. Any pattern on that side is cleared before the new
// space and colour are set.
void ContentInterpreter::setFillGrayRgbCmyk(PdfValue* args, int n, bool stroke) {
    std::shared_ptr<const ColorSpace> space = deviceSpace(n);
    Color color{};
    for (int i = 0; i < n; ++i)
        color[static_cast<size_t>(i)] = saturate_to_fixed(operand_number(args[i]));
    clearPattern(stroke);
    setSideColor(stroke, std::move(space), color);
}

void ContentInterpreter::opSetFillGray(PdfValue* args, int) {
    setFillGrayRgbCmyk(args, 1, false);
}
void ContentInterpreter::opSetStrokeGray(PdfValue* args, int) {
    setFillGrayRgbCmyk(args, 1, true);
}
void ContentInterpreter::opSetFillRgb(PdfValue* args, int) {
    setFillGrayRgbCmyk(args, 3, false);
}
void ContentInterpreter::opSetStrokeRgb(PdfValue* args, int) {
    setFillGrayRgbCmyk(args, 3, true);
}
void ContentInterpreter::opSetFillCmyk(PdfValue* args, int) {
    setFillGrayRgbCmyk(args, 4, false);
}
void ContentInterpreter::opSetStrokeCmyk(PdfValue* args, int) {
    setFillGrayRgbCmyk(args, 4, true);
}

// The pattern is cleared before parsing. A bad space name is therefore reported with the pattern
// already gone and the old space kept. A good space starts at its own default colour.
void ContentInterpreter::setColorSpace(PdfValue* args, bool stroke) {
    clearPattern(stroke);
    std::unique_ptr<ColorSpace> parsed = scope_->parseColorSpace(args[0]);
    if (!parsed) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Bad colour space '%s'",
                     args[0].u.name);
        return;
    }
    Color color{};
    parsed->defaultColor(&color);
    setSideColor(stroke, std::shared_ptr<const ColorSpace>(std::move(parsed)), color);
}

void ContentInterpreter::opSetFillColorSpace(PdfValue* args, int) {
    setColorSpace(args, false);
}
void ContentInterpreter::opSetStrokeColorSpace(PdfValue* args, int) {
    setColorSpace(args, true);
}

// The operand count must equal the current space's component count. Otherwise the error is
// reported and neither colour nor pattern changes. A non-numeric operand gives component 0.
void ContentInterpreter::setColor(PdfValue* args, int count, bool stroke) {
    const ColorSpace* space = stroke ? state_->getStrokeColorSpace() : state_->getFillColorSpace();
    if (!space || count != space->componentCount()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Wrong number of colour components");
        return;
    }
    Color color{};
    for (int i = 0; i < count; ++i) {
        color[static_cast<size_t>(i)] =
            args[i].isNum() ? saturate_to_fixed(operand_number(args[i])) : 0;
    }
    clearPattern(stroke);
    setSideColor(stroke, nullptr, color);
}

void ContentInterpreter::opSetFillColor(PdfValue* args, int count) {
    setColor(args, count, false);
}
void ContentInterpreter::opSetStrokeColor(PdfValue* args, int count) {
    setColor(args, count, true);
}

void ContentInterpreter::setColorN(PdfValue* args, int count, bool stroke) {
    const ColorSpace* space = stroke ? state_->getStrokeColorSpace() : state_->getFillColorSpace();
    if (!space || space->mode() != ColorSpaceMode::Pattern) {
        setColor(args, count, stroke);
        return;
    }
    if (count > 1) {
        const ColorSpace* under = static_cast<const PatternSpace*>(space)->getUnder();
        // A count that does not match the underlying space, or a pattern space with none, is
        // reported before anything is set.
        if (!under || count - 1 != under->componentCount()) {
            report_error(ErrorCategory::SyntaxError, errorPosition(),
                         "Wrong number of colour components");
            return;
        }
        Color color{};
        for (int i = 0; i < count - 1 && i < kMaxColorComponents; ++i) {
            color[static_cast<size_t>(i)] =
                args[i].isNum() ? saturate_to_fixed(operand_number(args[i])) : 0;
        }
        setSideColor(stroke, nullptr, color);
    }
    // The colour has already been stored when the pattern lookup fails. In that case the side
    // keeps its previous pattern with the new colour.
    if (count > 0 && args[count - 1].isName()) {
        std::unique_ptr<Pattern> pattern = scope_->lookupPattern(args[count - 1].u.name);
        if (!pattern) return;
        if (stroke) {
            state_->setStrokePattern(std::move(pattern));
        } else {
            state_->setFillPattern(std::move(pattern));
        }
    }
}

void ContentInterpreter::opSetFillColorN(PdfValue* args, int count) {
    setColorN(args, count, false);
}
void ContentInterpreter::opSetStrokeColorN(PdfValue* args, int count) {
    setColorN(args, count, true);
}

// The path keeps its own current point: the text position (curX, curY)
// lives on across path operators inside a text object.
void ContentInterpreter::opMoveTo(PdfValue* args, int) {
    state_->getPath()->moveTo(operand_number(args[0]), operand_number(args[1]));
}

namespace {

// Reports the operator by name and returns false when the path has no current point. The caller
// then drops the operator.
bool needs_current_point(ContentInterpreter& interpreter, const char* op) {
    if (interpreter.state()->getPath()->hasCurrentPoint()) return true;
    report_error(ErrorCategory::SyntaxError, interpreter.errorPosition(),
                 "No current point in '%s'", op);
    return false;
}

}  // namespace

void ContentInterpreter::opLineTo(PdfValue* args, int) {
    if (!needs_current_point(*this, "l")) return;
    state_->getPath()->lineTo(operand_number(args[0]), operand_number(args[1]));
}

void ContentInterpreter::opCurveTo(PdfValue* args, int) {
    if (!needs_current_point(*this, "c")) return;
    state_->getPath()->curveTo(operand_number(args[0]), operand_number(args[1]),
                               operand_number(args[2]), operand_number(args[3]),
                               operand_number(args[4]), operand_number(args[5]));
}

// For v, the first control point is the current point. It is read before curveTo moves the current
// point to the end.
void ContentInterpreter::opCurveToFirstAtCurrent(PdfValue* args, int) {
    if (!needs_current_point(*this, "v")) return;
    Path* path = state_->getPath();
    double x1, y1;
    path->currentPoint(&x1, &y1);
    path->curveTo(x1, y1, operand_number(args[0]), operand_number(args[1]),
                  operand_number(args[2]), operand_number(args[3]));
}

// For y, the second control point is the end point (x3, y3). The first two operands give the first
// control point.
void ContentInterpreter::opCurveToSecondAtEnd(PdfValue* args, int) {
    if (!needs_current_point(*this, "y")) return;
    const double x3 = operand_number(args[2]), y3 = operand_number(args[3]);
    state_->getPath()->curveTo(operand_number(args[0]), operand_number(args[1]), x3, y3, x3, y3);
}

// The corner and size become two opposite corners. A negative width or height puts the second
// corner left of or below the first, and the corners are passed on unchanged.
void ContentInterpreter::opRectangle(PdfValue* args, int) {
    double x = operand_number(args[0]), y = operand_number(args[1]), w = operand_number(args[2]),
           h = operand_number(args[3]);
    state_->getPath()->appendRectangle(x, y, x + w, y + h);
}

void ContentInterpreter::opClosePath(PdfValue*, int) {
    if (!needs_current_point(*this, "h")) return;
    state_->getPath()->closeSubpath();
}

void ContentInterpreter::opEndPath(PdfValue*, int) {
    endPath();
}

// A pending clip is applied only when the path has a current point: 1 gives the nonzero winding
// clip, 2 the even-odd clip. pendingClip_ is cleared and the path reset in every case, so a W with
// no path does not carry over to the next path.
void ContentInterpreter::endPath() {
    Path* path = state_->getPath();
    if (path->hasCurrentPoint() && pendingClip_ != 0) {
        state_->intersectClipWithPath();
        if (pendingClip_ == 1) {
            device_->applyClip(state_.get());
        } else {
            device_->applyEvenOddClip(state_.get());
        }
    }
    pendingClip_ = 0;
    state_->resetPath();
}

// fill is 0 for none, 1 for nonzero winding and 2 for even-odd. With no current point it returns
// before endPath, leaving the path and any pending clip in place. Fill is painted before stroke.
// With drawingOn_ off nothing is painted, but endPath still applies the clip and clears the path.
void ContentInterpreter::paintPath(bool close, int fill, bool stroke) {
    Path* path = state_->getPath();
    if (!path->hasCurrentPoint()) return;
    // Closing a lone move leaves a one-point closed subpath, which a stroke
    // with round caps paints as a dot, as the explicit close does.
    if (close) path->closeSubpath();
    if (path->getNumSubpaths() > 0) {
        if (drawingOn_) {
            if (fill) {
                const ColorSpace* space = state_->getFillColorSpace();
                // A pattern fill space goes to fillWithPattern, which is told whether the rule is
                // even-odd. The device's plain fills are used only for other spaces.
                if (space && space->mode() == ColorSpaceMode::Pattern) {
                    fillWithPattern(fill == 2);
                } else if (fill == 2) {
                    device_->paintEvenOddFill(state_.get());
                } else {
                    device_->paintFill(state_.get());
                }
            }
            if (stroke) {
                const ColorSpace* space = state_->getStrokeColorSpace();
                if (space && space->mode() == ColorSpaceMode::Pattern) {
                    strokeWithPattern();
                } else {
                    device_->paintStroke(state_.get());
                }
            }
        }
    }
    endPath();
}

void ContentInterpreter::opStroke(PdfValue*, int) {
    paintPath(false, 0, true);
}
void ContentInterpreter::opCloseStroke(PdfValue*, int) {
    paintPath(true, 0, true);
}
void ContentInterpreter::opFill(PdfValue*, int) {
    paintPath(false, 1, false);
}
void ContentInterpreter::opEvenOddFill(PdfValue*, int) {
    paintPath(false, 2, false);
}
void ContentInterpreter::opFillStroke(PdfValue*, int) {
    paintPath(false, 1, true);
}
void ContentInterpreter::opCloseFillStroke(PdfValue*, int) {
    paintPath(true, 1, true);
}
void ContentInterpreter::opEvenOddFillStroke(PdfValue*, int) {
    paintPath(false, 2, true);
}
void ContentInterpreter::opCloseEvenOddFillStroke(PdfValue*, int) {
    paintPath(true, 2, true);
}
// W and W* only record the rule. The clip itself is applied by endPath once the path has been
// painted, or ended with n.
void ContentInterpreter::opClip(PdfValue*, int) {
    pendingClip_ = 1;
}
void ContentInterpreter::opEvenOddClip(PdfValue*, int) {
    pendingClip_ = 2;
}
