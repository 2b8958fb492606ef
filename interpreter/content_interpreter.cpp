/*
 * Interprets PDF content streams by turning a stream of parsed tokens into calls on the operator
 * handlers. run() collects operands on a bounded stack until a command arrives. The command's name
 * is packed into an integer and binary-searched in a sorted table, and execOperator checks operand
 * count and types before calling the handler through a member pointer. parseContent can instead
 * store a whole stream as objects and command records, and runParsed replays it, checking each
 * command only on its first successful run. Nested runs are guarded by NestedRun against excess
 * depth and self-inclusion. The save/restore logic pairs refused saves with their restores and
 * ties ActualText brackets to the device's save depth.
 */
#include "interpreter/content_interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "codecs/byte_source.h"
#include "document/document_catalog.h"
#include "document/source_document.h"
#include "interpreter/output_device.h"
#include "pdf/engine_params.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {

using C = OperandCheck;
using CI = ContentInterpreter;

// Builds a six-slot table of operand checks, with unused slots set to None, so rows of different
// lengths share one type.
constexpr std::array<OperandCheck, 6> checks(std::initializer_list<OperandCheck> list) {
    std::array<OperandCheck, 6> out{C::None, C::None, C::None, C::None, C::None, C::None};
    size_t i = 0;
    for (OperandCheck c : list) out[i++] = c;
    return out;
}

constexpr auto kNone = checks({});
constexpr auto kNum1 = checks({C::Num});
constexpr auto kNum2 = checks({C::Num, C::Num});
constexpr auto kNum3 = checks({C::Num, C::Num, C::Num});
constexpr auto kNum4 = checks({C::Num, C::Num, C::Num, C::Num});
constexpr auto kNum6 = checks({C::Num, C::Num, C::Num, C::Num, C::Num, C::Num});
constexpr auto kName1 = checks({C::Name});
constexpr auto kInt1 = checks({C::Int});
constexpr auto kNameProps = checks({C::Name, C::DictOrName});
constexpr auto kNumOrNames = checks({C::NumOrName});

// Sorted by name in byte order.
constexpr OperatorEntry kOperators[] = {
    {"\"", 3, checks({C::Num, C::Num, C::String}), &CI::opMoveSetShowText},
    {"'", 1, checks({C::String}), &CI::opMoveShowText},
    {"B", 0, kNone, &CI::opFillStroke},
    {"B*", 0, kNone, &CI::opEvenOddFillStroke},
    {"BDC", 2, kNameProps, &CI::opBeginMarkedContent},
    {"BI", 0, kNone, &CI::opBeginImage},
    {"BMC", 1, kName1, &CI::opBeginMarkedContent},
    {"BT", 0, kNone, &CI::opBeginText},
    {"BX", 0, kNone, &CI::opBeginCompatibility},
    {"CS", 1, kName1, &CI::opSetStrokeColorSpace},
    {"DP", 2, kNameProps, &CI::opMarkPoint},
    {"Do", 1, kName1, &CI::opXObject},
    {"EI", 0, kNone, &CI::opEndImage},
    {"EMC", 0, kNone, &CI::opEndMarkedContent},
    {"ET", 0, kNone, &CI::opEndText},
    {"EX", 0, kNone, &CI::opEndCompatibility},
    {"F", 0, kNone, &CI::opFill},
    {"G", 1, kNum1, &CI::opSetStrokeGray},
    {"ID", 0, kNone, &CI::opImageData},
    {"J", 1, kInt1, &CI::opSetLineCap},
    {"K", 4, kNum4, &CI::opSetStrokeCmyk},
    {"M", 1, kNum1, &CI::opSetMiterLimit},
    {"MP", 1, kName1, &CI::opMarkPoint},
    {"Q", 0, kNone, &CI::opRestore},
    {"RG", 3, kNum3, &CI::opSetStrokeRgb},
    {"S", 0, kNone, &CI::opStroke},
    {"SC", -4, kNum4, &CI::opSetStrokeColor},
    {"SCN", -kMaxOperands, kNumOrNames, &CI::opSetStrokeColorN},
    {"T*", 0, kNone, &CI::opTextNextLine},
    {"TD", 2, kNum2, &CI::opTextMoveSet},
    {"TJ", 1, checks({C::Array}), &CI::opShowSpaceText},
    {"TL", 1, kNum1, &CI::opSetTextLeading},
    {"Tc", 1, kNum1, &CI::opSetCharSpacing},
    {"Td", 2, kNum2, &CI::opTextMove},
    {"Tf", 2, checks({C::Name, C::Num}), &CI::opSetFont},
    {"Tj", 1, checks({C::String}), &CI::opShowText},
    {"Tm", 6, kNum6, &CI::opSetTextMatrix},
    {"Tr", 1, kInt1, &CI::opSetTextRender},
    {"Ts", 1, kNum1, &CI::opSetTextRise},
    {"Tw", 1, kNum1, &CI::opSetWordSpacing},
    {"Tz", 1, kNum1, &CI::opSetHorizScaling},
    {"W", 0, kNone, &CI::opClip},
    {"W*", 0, kNone, &CI::opEvenOddClip},
    {"b", 0, kNone, &CI::opCloseFillStroke},
    {"b*", 0, kNone, &CI::opCloseEvenOddFillStroke},
    {"c", 6, kNum6, &CI::opCurveTo},
    {"cm", 6, kNum6, &CI::opConcat},
    {"cs", 1, kName1, &CI::opSetFillColorSpace},
    {"d", 2, checks({C::Array, C::Num}), &CI::opSetDash},
    {"d0", 2, kNum2, &CI::opSetCharWidth},
    {"d1", 6, kNum6, &CI::opSetCacheDevice},
    {"f", 0, kNone, &CI::opFill},
    {"f*", 0, kNone, &CI::opEvenOddFill},
    {"g", 1, kNum1, &CI::opSetFillGray},
    {"gs", 1, kName1, &CI::opSetExtGState},
    {"h", 0, kNone, &CI::opClosePath},
    {"i", 1, kNum1, &CI::opSetFlatness},
    {"j", 1, kInt1, &CI::opSetLineJoin},
    {"k", 4, kNum4, &CI::opSetFillCmyk},
    {"l", 2, kNum2, &CI::opLineTo},
    {"m", 2, kNum2, &CI::opMoveTo},
    {"n", 0, kNone, &CI::opEndPath},
    {"q", 0, kNone, &CI::opSave},
    {"re", 4, kNum4, &CI::opRectangle},
    {"rg", 3, kNum3, &CI::opSetFillRgb},
    {"ri", 1, kName1, &CI::opSetRenderingIntent},
    {"s", 0, kNone, &CI::opCloseStroke},
    {"sc", -4, kNum4, &CI::opSetFillColor},
    {"scn", -kMaxOperands, kNumOrNames, &CI::opSetFillColorN},
    {"sh", 1, kName1, &CI::opShadingFill},
    {"v", 4, kNum4, &CI::opCurveToFirstAtCurrent},
    {"w", 1, kNum1, &CI::opSetLineWidth},
    {"y", 4, kNum4, &CI::opCurveToSecondAtEnd},
};

// A token as printable text for a report: bytes outside printable ASCII,
// and the backslash, as \xHH.
std::string printable(std::string_view token) {
    // Bytes from 0x21 to 0x7E other than the backslash pass through unchanged. Everything else is
    // escaped, so a space becomes \x20 and a backslash becomes \x5c.
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : token) {
        if (c > 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Adapts the device to the flush callback that work_ stores as a function pointer plus a data
// pointer.
void flush_device(void* data) {
    static_cast<OutputDevice*>(data)->flushOutput();
}

// The operands collected for the next operator, freed on every way out.
struct OperandStack {
    // The stack owns the values it holds. clear() frees them, and copying is deleted so two stacks
    // can never free the same values.
    PdfValue values[kMaxOperands];
    int count = 0;
    OperandStack() = default;
    OperandStack(const OperandStack&) = delete;
    OperandStack& operator=(const OperandStack&) = delete;
    ~OperandStack() { clear(); }
    void clear() {
        for (int i = 0; i < count; ++i) values[i].free();
        count = 0;
    }
};

// The first state of a page: 72 dpi, y down, rotated, with the crop box's
// corner at the origin.
std::unique_ptr<GraphicsState> page_state(const PageAttributes* attrs) {
    // The crop box corners are normalised first, so a box given with swapped corners has the same
    // effect. The rotation is reduced into 0 to 359: -90 becomes 270, and values such as 45 fall
    // to the default case. In that default case, the corner (x0, y1) maps to (0, 0) and (x1, y0)
    // maps to (w, h). The 90 and 270 cases swap the device width and height.
    const PageRect& r = attrs->getCropBox();
    double x0 = std::min(r.x1, r.x2), x1 = std::max(r.x1, r.x2);
    double y0 = std::min(r.y1, r.y2), y1 = std::max(r.y1, r.y2);
    double w = x1 - x0, h = y1 - y0;
    int rotate = ((attrs->getRotate() % 360) + 360) % 360;
    Matrix m;
    double dw = w, dh = h;
    switch (rotate) {
        case 90:
            m = {0, 1, 1, 0, -y0, -x0};
            dw = h;
            dh = w;
            break;
        case 180:
            m = {-1, 0, 0, 1, x1, -y0};
            break;
        case 270:
            m = {0, -1, -1, 0, y1, x1};
            dw = h;
            dh = w;
            break;
        default:
            m = {1, 0, 0, -1, -x0, y1};
            break;
    }
    auto state = std::make_unique<GraphicsState>(ClipBox{0, 0, dw, dh});
    state->setMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
    return state;
}

}  // namespace

// An operator with operandCount -kMaxOperands takes any number of operands and checks each one
// against checks[0]. Other operators check by position. Past six positions the check is None,
// which checkOperand rejects.
OperandCheck OperatorEntry::checkAt(int i) const {
    if (operandCount == -kMaxOperands) return checks[0];
    return i < static_cast<int>(checks.size()) ? checks[static_cast<size_t>(i)]
                                               : OperandCheck::None;
}

namespace {

// Operator names have one to three bytes. Packed into an integer from the
// high byte down, zeros after the name, they sort as the names do, and the
// search compares integers rather than strings: it runs for every operator
// of every content stream.
constexpr uint32_t pack_name(std::string_view name) {
    // "B" packs as 0x420000 and "B*" as 0x422A00. So "B" sorts before "B*", as in the table.
    uint32_t key = 0;
    for (size_t i = 0; i < 3; ++i)
        key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return key;
}

// The keys are computed at compile time. The assertion that follows makes a row inserted out of
// order fail the build instead of breaking lookups.
constexpr auto kOperatorKeys = [] {
    std::array<uint32_t, std::size(kOperators)> keys{};
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = pack_name(kOperators[i].name);
    return keys;
}();

static_assert(std::is_sorted(kOperatorKeys.begin(), kOperatorKeys.end()));

}  // namespace

const OperatorEntry* OperatorTable::find(std::string_view name) {
    // Names longer than three bytes are rejected before packing, because pack_name reads only
    // three bytes and "Tjx" plus more would otherwise pack as "Tjx".
    if (name.empty() || name.size() > 3) return nullptr;
    // lower_bound finds the first key not below the packed name. The exact name comparison then
    // confirms a match.
    const auto it = std::lower_bound(kOperatorKeys.begin(), kOperatorKeys.end(), pack_name(name));
    if (it == kOperatorKeys.end()) return nullptr;
    const OperatorEntry* entry = &kOperators[it - kOperatorKeys.begin()];
    // A name with a zero byte packs as a shorter one.
    return name == entry->name ? entry : nullptr;
}

std::span<const OperatorEntry> OperatorTable::rows() {
    return kOperators;
}

// The key takes the first of these that applies: an indirect reference's number and generation, a
// stream's positive start offset in its root source, the address of a stream's dictionary or of
// the stream itself, or a dictionary's address. Any other value gives a key with none of these
// set.
ContentKey ContentKey::of(const PdfValue& value) {
    ContentKey key;
    if (value.isRef()) {
        key.num = value.u.ref.num;
        key.gen = value.u.ref.gen;
    } else if (value.isStream() && value.u.stream->rootSource()->startOffset() > 0) {
        key.offset = value.u.stream->rootSource()->startOffset();
    } else if (value.isStream()) {
        PdfDict* dict = value.dictOf();
        key.data = dict ? static_cast<const void*>(dict) : static_cast<const void*>(value.u.stream);
    } else if (value.isDict()) {
        key.data = value.u.dict;
    }
    return key;
}

NestedRun::NestedRun(ContentInterpreter& interpreter, NestedRunKind kind, const ContentKey& key)
    : interpreter_(interpreter) {
    // A stopped run enters nothing, so entered_ stays false and the destructor pops nothing.
    if (interpreter.stopped()) return;
    // Soft masks have a lower depth limit than other nested content. The depth report is made once
    // until the top-level run ends.
    int depth = interpreter.nestingDepth();
    if (depth >= ContentInterpreter::kMaxNesting ||
        (kind == NestedRunKind::SoftMask && depth >= ContentInterpreter::kMaxSoftMaskNesting)) {
        // A chain cut here is met again at every use of its head.
        if (!interpreter.depthReported_) {
            report_error(ErrorCategory::SyntaxError, interpreter.errorPosition(),
                         "Content nested too deeply");
        }
        interpreter.depthReported_ = true;
        return;
    }
    // A key with no identity cannot be compared, so such content is entered without a cycle check.
    bool known = key.num >= 0 || key.data || key.offset >= 0;
    if (known) {
        for (const auto& run : interpreter.active_) {
            if (run.key == key) {
                // A cycle is met again at every repeat of its entry (each
                // tile, each glyph): it is reported once.
                auto& reported = interpreter.cyclesReported_;
                if (std::find(reported.begin(), reported.end(), key) == reported.end()) {
                    report_error(ErrorCategory::SyntaxError, interpreter.errorPosition(),
                                 "Content object drawn inside itself");
                    reported.push_back(key);
                }
                return;
            }
        }
    }
    // Only an entered run is pushed, and entered_ tells the destructor to pop. This keeps active_
    // in step with the live NestedRun objects.
    interpreter.active_.push_back({kind, key});
    entered_ = true;
}

NestedRun::~NestedRun() {
    if (entered_) interpreter_.active_.pop_back();
}

// Takes the current parser and base matrix away for the lifetime of the swap, and puts both back
// on destruction. This lets nested content install its own parser without losing the outer one.
ContentInterpreter::ParserSwap::ParserSwap(ContentInterpreter& interpreter)
    : interpreter_(interpreter),
      parser_(std::move(interpreter.parser_)),
      baseMatrix_(interpreter.baseMatrix_) {}

ContentInterpreter::ParserSwap::~ParserSwap() {
    interpreter_.parser_ = std::move(parser_);
    interpreter_.baseMatrix_ = baseMatrix_;
}

// The page form builds the first state from the page's crop box and rotation, then uses the page's
// resources.
ContentInterpreter::ContentInterpreter(SourceDocument* document, OutputDevice* device,
                                       const PageEntry* page, AbortCallback abort, void* abortData,
                                       std::FILE* trace)
    : xref_(document->getXRef()),
      layers_(document->getLayers()),
      device_(device),
      trace_(trace),
      work_(abort, abortData),
      state_(page_state(page->getAttrs())) {
    init(page->getAttrs()->getResources());
}

// This form takes a prepared state and resources, for content that is not a whole page.
ContentInterpreter::ContentInterpreter(CrossRefTable* xref, const LayerConfig* layers,
                                       OutputDevice* device, const PdfValue& resources,
                                       std::unique_ptr<GraphicsState> state, AbortCallback abort,
                                       void* abortData, std::FILE* trace)
    : xref_(xref),
      layers_(layers),
      device_(device),
      trace_(trace),
      work_(abort, abortData),
      state_(std::move(state)) {
    init(resources);
}

// Pairs engine_params_attach with engine_params_detach over the object's lifetime.
ContentInterpreter::EngineParamsUse::EngineParamsUse() {
    engine_params_attach();
}

ContentInterpreter::EngineParamsUse::~EngineParamsUse() {
    engine_params_detach();
}

// The base matrix is the CTM of the first state. The given resources become the outermost scope.
void ContentInterpreter::init(const PdfValue& resources) {
    work_.setFlush(flush_device, device_);
    baseMatrix_ = state_->getCTM();
    pushResources(resources);
}

// Pops saved states directly rather than through restoreState, so no device restores are issued on
// destruction. It then drops every resource scope.
ContentInterpreter::~ContentInterpreter() {
    while (state_->hasSaved()) state_ = GraphicsState::popSaved(std::move(state_));
    while (scope_) popResources();
}

void ContentInterpreter::displayPage(const PageEntry* page) {
    display(page->getContents(), true);
}

// During a replay from runParsed there is no live parser, and the position is the one recorded for
// the current object. Otherwise it is the tokenizer's current byte position, or -1 when there is
// no source.
int64_t ContentInterpreter::errorPosition() const {
    if (!parser_) return parsedPosition_;
    ByteSource* source = parser_->getTokenizer()->currentSource();
    return source ? source->position() : -1;
}

void ContentInterpreter::display(const PdfValue& content, bool topLevel,
                                 const PdfValue* contentRef) {
    // Everything a page run decodes, the device's reads included, charges
    // the run's budget; nested runs keep the one in place. Object streams
    // still charge the document's.
    if (topLevel) decodeWork_.emplace();
    DecodeBudgetScope decoding(topLevel ? &*decodeWork_ : nullptr);
    ScopedValue resolved;
    content.fetch(xref_, resolved.get());
    if (resolved->isNull() || resolved->isNone()) {
        // A page without contents is a blank page, not a fault.
        if (topLevel) work_.flushRest();
        return;
    }
    // Within an array the tokenizer skips (and reports) what is not a
    // stream: one bad element must not blank the page.
    if (!resolved->isArray() && !resolved->isStream()) {
        report_error(ErrorCategory::SyntaxError, -1, "Content is not a stream or an array");
        return;
    }
    ScopedValue kept;
    // What the first run of nested content reports, for its decode ahead.
    ReportRepeats* firstRun = nullptr;
    // Kept bytes are used only for nested content that is a stream referenced indirectly. An empty
    // kept buffer is given a one-byte address, so the memory source never receives a null pointer.
    if (!topLevel && contentRef && contentRef->isRef() && resolved->isStream()) {
        static const unsigned char kNoBytes = 0;
        if (const std::vector<unsigned char>* bytes =
                cache_.keptContent(contentRef->u.ref, resolved->u.stream, &firstRun))
            kept->initStream(mem_new<MemorySource>(bytes->empty() ? &kNoBytes : bytes->data(), 0,
                                                   static_cast<int64_t>(bytes->size()), nullptr));
    }
    // Only streams the run reads keep to their own records.
    std::optional<ReportRepeatsScope> firstRunReports;
    if (firstRun) firstRunReports.emplace(firstRun);
    PdfValue* source = kept->isStream() ? kept.get() : resolved.get();
    // The new parser replaces parser_. Finish resets it when the run ends, whether normally or by
    // an exception.
    parser_ = std::make_unique<ObjectParser>(xref_, new Tokenizer(xref_, source), 0);
    // Also when the run throws: the parser goes, and a page leaves no save
    // open on the device.
    struct Finish {
        ContentInterpreter& interpreter;
        bool topLevel;
        ~Finish() {
            interpreter.parser_.reset();
            if (!topLevel) return;
            interpreter.cache_.clear();
            interpreter.cyclesReported_.clear();
            interpreter.depthReported_ = false;
            interpreter.refusedSaves_ = 0;
            while (interpreter.state_->hasSaved()) interpreter.restoreState();
            // Sections a page leaves open still close, so the device sees pairs.
            interpreter.closeMarkedContent();
        }
    } finish{*this, topLevel};
    run(topLevel);
}

// Prints the operator name, then each operand, and flushes after every line.
void ContentInterpreter::traceOperator(const PdfValue& command, const PdfValue* args,
                                       int count) {
    std::fprintf(trace_, "%s", command.u.name);
    for (int i = 0; i < count; ++i) {
        std::fputc(' ', trace_);
        args[i].print(trace_);
    }
    std::fputc('\n', trace_);
    std::fflush(trace_);
}

// Each command runs with the operands gathered since the previous command and then clears them.
// Non-command objects move onto the stack. Once the stack holds kMaxOperands, later operands are
// reported and dropped, so the first ones are kept. Every command adds one unit of work, and the
// loop stops as soon as work_ reports stopped.
void ContentInterpreter::run(bool topLevel) {
    OperandStack operands;
    ScopedValue object;
    while (!work_.stopped()) {
        // Frees the previous object. A command is never moved onto the stack, so it is released
        // here.
        object->free();
        parser_->nextObject(object.get());
        if (object->isEof()) break;
        if (object->isCommand()) {
            if (trace_) traceOperator(object.value, operands.values, operands.count);
            execOperator(object.value, operands.values, operands.count);
            operands.clear();
            work_.add(1);
        } else if (operands.count < kMaxOperands) {
            operands.values[operands.count++] = object.value;
            // Ownership passes to the stack. Resetting the value stops the ScopedValue from
            // freeing it a second time.
            object.value = PdfValue();
        } else {
            report_error(ErrorCategory::SyntaxError, errorPosition(), "Too many operands");
            if (trace_) std::fprintf(trace_, "dropped operand\n");
        }
    }
    if (operands.count > 0) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Leftover operands");
        if (trace_) std::fprintf(trace_, "%d leftover operands\n", operands.count);
    }
    if (topLevel) work_.flushRest();
}

ParsedContent::~ParsedContent() {
    for (PdfValue& v : objects) v.free();
}

// Each object is stored with its position. Each command records its own index (at) and the index
// just past the previous command (first), so "1 0 0 RG S" gives {at 3, first 0} and {at 4, first
// 4}. The operator is looked up once here. An inline image or more than kMaxParsedObjects objects
// makes the result unusable, and everything collected is freed. endPosition is set either way.
bool ContentInterpreter::parseContent(const PdfValue& content, ParsedContent* out) {
    // Past this many objects a cell is drawn from its stream each time.
    constexpr size_t kMaxParsedObjects = 1 << 16;
    ScopedValue resolved;
    content.fetch(xref_, resolved.get());
    if (!resolved->isArray() && !resolved->isStream()) return false;
    ObjectParser parser(xref_, new Tokenizer(xref_, resolved.get()), 0);
    auto position = [&] {
        ByteSource* source = parser.getTokenizer()->currentSource();
        return source ? source->position() : int64_t{-1};
    };
    ScopedValue object;
    bool usable = true;
    for (;;) {
        parser.nextObject(object.get());
        if (object->isEof()) break;
        // Inline image data are read by their operator, not parsed.
        if ((object->isCommand() && object->isCommand("BI")) ||
            out->objects.size() >= kMaxParsedObjects) {
            usable = false;
            break;
        }
        if (object->isCommand()) {
            const size_t first = out->commands.empty() ? 0 : out->commands.back().at + 1;
            out->commands.push_back(
                {out->objects.size(), first, OperatorTable::find(object->u.name), false});
        }
        out->objects.push_back(object.value);
        object.value = PdfValue();
        out->positions.push_back(position());
    }
    out->endPosition = position();
    if (!usable) {
        for (PdfValue& v : out->objects) v.free();
        out->objects.clear();
        out->positions.clear();
        out->commands.clear();
    }
    return usable;
}

// For each command, count = at - first. A command with more than kMaxOperands operands keeps the
// first ones and reports the rest, as run() does. A command that once passed execOperator's checks
// is marked checked. Later replays then only trim to the last operandCount operands, because the
// same objects are checked again on every replay otherwise.
void ContentInterpreter::runParsed(ParsedContent& content) {
    // A run nested in another (a cell of a pattern inside a cell) leaves
    // the outer run's place.
    struct KeepPosition {
        int64_t& position;
        int64_t outer;
        ~KeepPosition() { position = outer; }
    } keepPosition{parsedPosition_, parsedPosition_};
    for (ParsedContent::Command& c : content.commands) {
        if (work_.stopped()) return;
        int count = static_cast<int>(c.at - c.first);
        if (count > kMaxOperands) {
            reportDroppedOperands(content, c.first + kMaxOperands, c.at);
            count = kMaxOperands;
        }
        parsedPosition_ = content.positions[c.at];
        const PdfValue& command = content.objects[c.at];
        PdfValue* args = content.objects.data() + c.first;
        if (trace_) traceOperator(command, args, count);
        if (c.checked) {
            if (c.op->operandCount >= 0) {
                args += count - c.op->operandCount;
                count = c.op->operandCount;
            }
            (this->*c.op->handler)(args, count);
        } else {
            c.checked = execOperator(c.op, command, args, count);
        }
        work_.add(1);
    }
    // Objects after the last command are leftover operands. They are reported at the stream's end
    // position.
    const size_t first = content.commands.empty() ? 0 : content.commands.back().at + 1;
    const size_t left = content.objects.size() - first;
    if (left == 0 || work_.stopped()) return;
    if (left > kMaxOperands) reportDroppedOperands(content, first + kMaxOperands, first + left);
    parsedPosition_ = content.endPosition;
    report_error(ErrorCategory::SyntaxError, errorPosition(), "Leftover operands");
    if (trace_)
        std::fprintf(trace_, "%d leftover operands\n",
                     static_cast<int>(std::min<size_t>(left, kMaxOperands)));
}

void ContentInterpreter::reportDroppedOperands(const ParsedContent& content, size_t first,
                                               size_t end) {
    for (size_t i = first; i < end; ++i) {
        parsedPosition_ = content.positions[i];
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Too many operands");
        if (trace_) std::fprintf(trace_, "dropped operand\n");
    }
}

// None never matches, so any operand beyond an operator's declared checks makes the operator fail.
bool ContentInterpreter::checkOperand(const PdfValue& value, OperandCheck check) {
    switch (check) {
        case OperandCheck::Bool:
            return value.isBool();
        case OperandCheck::Int:
            return value.isInt();
        case OperandCheck::Num:
            return value.isNum();
        case OperandCheck::String:
            return value.isString();
        case OperandCheck::Name:
            return value.isName();
        case OperandCheck::Array:
            return value.isArray();
        case OperandCheck::DictOrName:
            return value.isDict() || value.isName();
        case OperandCheck::NumOrName:
            return value.isNum() || value.isName();
        case OperandCheck::None:
            return false;
    }
    return false;
}

void ContentInterpreter::execOperator(const PdfValue& command, PdfValue* args, int count) {
    execOperator(OperatorTable::find(command.u.name), command, args, count);
}

// An unknown operator is reported only outside BX/EX sections. A fixed-count operator uses its
// last operandCount operands and silently ignores the earlier ones, so "1 2 3 g" sets gray 3. A
// variable-count operator fails when given more than -operandCount operands. The return is true
// only when the handler ran, and runParsed uses that to mark a command as checked.
bool ContentInterpreter::execOperator(const OperatorEntry* op, const PdfValue& command,
                                      PdfValue* args, int count) {
    if (!op) {
        if (compatibilityNesting_ == 0) {
            report_error(ErrorCategory::SyntaxError, errorPosition(), "Unknown operator '%s'",
                         printable(command.u.name).c_str());
        }
        return false;
    }
    if (op->operandCount >= 0) {
        if (count < op->operandCount) {
            report_error(ErrorCategory::SyntaxError, errorPosition(),
                         "Too few (%d) operands for '%s'", count, op->name);
            return false;
        }
        args += count - op->operandCount;
        count = op->operandCount;
    } else if (count > -op->operandCount) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Too many (%d) operands for '%s'",
                     count, op->name);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!checkOperand(args[i], op->checkAt(i))) {
            report_error(ErrorCategory::SyntaxError, errorPosition(),
                         "Operand %d of '%s' is of the wrong type (%s)", i, op->name,
                         args[i].typeName());
            return false;
        }
    }
    (this->*op->handler)(args, count);
    return true;
}

// A save past kMaxSaveLevels is refused and counted, so that its matching restore can be absorbed
// instead of popping a real save. deviceSaves_ tracks the device's save depth, which the
// ActualText brackets compare against.
void ContentInterpreter::saveState() {
    if (openSaves_ >= kMaxSaveLevels) {
        report_error(ErrorCategory::SyntaxError, errorPosition(),
                     "Too many saved states; save ignored");
        ++refusedSaves_;
        return;
    }
    device_->onSave(state_.get());
    ++deviceSaves_;
    state_ = GraphicsState::pushCopy(std::move(state_));
    ++openSaves_;
}

// Refused saves are matched first. At the limit, "q q Q Q" refuses both saves, and both restores
// are absorbed without touching the device. Brackets opened inside the level are closed before the
// device restore. Ended brackets that are now on top are closed after it.
void ContentInterpreter::restoreState() {
    if (refusedSaves_ > 0) {
        --refusedSaves_;
        return;
    }
    if (!state_->hasSaved()) {
        report_error(ErrorCategory::SyntaxError, errorPosition(), "Restore without a save");
        return;
    }
    state_ = GraphicsState::popSaved(std::move(state_));
    --openSaves_;
    closeActualTextInside();
    device_->onRestore(state_.get());
    --deviceSaves_;
    closeEndedActualText();
}

// Opens a new level for nested content. The device saves, and the current state is copied into the
// spare state when one is kept. The outer refusal count is stacked and reset, so a restore inside
// the level cannot absorb a save refused outside it. The outer state is returned, and the caller
// must pass it back to popStateLevel.
std::unique_ptr<GraphicsState> ContentInterpreter::pushStateLevel() {
    device_->onSave(state_.get());
    ++deviceSaves_;
    std::unique_ptr<GraphicsState> copy = std::move(spareState_);
    if (copy)
        copy->assign(*state_, true);
    else
        copy = std::make_unique<GraphicsState>(*state_, true);
    outerRefusedSaves_.push_back(refusedSaves_);
    refusedSaves_ = 0;
    std::swap(copy, state_);
    return copy;
}

// Every save the level left open is restored, and refusals inside the level are dropped.
void ContentInterpreter::restoreLevelSaves() {
    refusedSaves_ = 0;
    while (state_->hasSaved()) restoreState();
}

// Restores the state given back by pushStateLevel and the outer refusal count. It then mirrors
// restoreState's order: inner brackets close, the device restores, and ended brackets close.
void ContentInterpreter::popStateLevel(std::unique_ptr<GraphicsState> saved) {
    restoreLevelSaves();
    // A tiling pattern pushes a level for every cell: the state is kept for
    // the next one rather than freed and allocated again.
    if (!state_->hasSaved()) spareState_ = std::move(state_);
    state_ = std::move(saved);
    if (!outerRefusedSaves_.empty()) {
        refusedSaves_ = outerRefusedSaves_.back();
        outerRefusedSaves_.pop_back();
    }
    closeActualTextInside();
    device_->onRestore(state_.get());
    --deviceSaves_;
    closeEndedActualText();
}

// Each bracket records the device save depth at which it opened. Ids increase with every bracket.
int ContentInterpreter::openActualText(const std::vector<unsigned>& unicode) {
    device_->openActualText(state_.get(), unicode.data(), static_cast<int>(unicode.size()));
    actualText_.push_back({nextActualText_, deviceSaves_, false});
    return nextActualText_++;
}

// Ending only marks the bracket. It closes once it is on top of the stack and the device is back
// at its depth. A bracket opened at depth 2 and ended inside a q closes at the matching Q.
void ContentInterpreter::endActualText(int id) {
    for (ActualTextBracket& bracket : actualText_)
        if (bracket.id == id) bracket.ended = true;
    closeEndedActualText();
}

// Runs while deviceSaves_ still counts the level being left. It closes every bracket opened at
// that depth or deeper, ended or not, so the device sees each close before its restore.
void ContentInterpreter::closeActualTextInside() {
    while (!actualText_.empty() && actualText_.back().saves >= deviceSaves_) {
        device_->closeActualText(state_.get());
        actualText_.pop_back();
    }
}

void ContentInterpreter::closeEndedActualText() {
    while (!actualText_.empty() && actualText_.back().ended &&
           actualText_.back().saves == deviceSaves_) {
        device_->closeActualText(state_.get());
        actualText_.pop_back();
    }
}

// The new scope takes ownership of the current one as its parent.
void ContentInterpreter::pushResources(const PdfValue& dict) {
    scope_ = std::make_unique<ResourceScope>(xref_, dict, scope_.release(), &cache_);
}

// The parent pointer is read before reset destroys the scope. It must not be called when scope_ is
// null.
void ContentInterpreter::popResources() {
    ResourceScope* parent = scope_->parent();
    scope_.reset();
    scope_.reset(parent);
}

// While the count is above zero, unknown operators are skipped without a report.
void ContentInterpreter::opBeginCompatibility(PdfValue*, int) {
    ++compatibilityNesting_;
}

// An EX with no open BX is ignored, so the count never goes negative.
void ContentInterpreter::opEndCompatibility(PdfValue*, int) {
    if (compatibilityNesting_ > 0) --compatibilityNesting_;
}
