// Runs page content (a page, a form, a tiling cell, a Type 3 glyph procedure,
// a soft-mask group) operator by operator: operands are collected, the
// operator is found in a sorted table, its operands are checked and its
// handler changes the graphics state and tells the output device.
//
// Nested runs go through NestedRun, which keeps one depth for every kind of
// nesting and refuses to re-enter a content object already being run. Work is
// counted on one WorkBudget for the interpreter's whole life, so an abort
// ends every active run and no nested run starts after it. Decoding is charged
// to one DecodeBudget for each page run, whatever the page decodes through.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/decode_budget.h"
#include "interpreter/graphics_state.h"
#include "interpreter/resource_cache.h"
#include "interpreter/resource_scope.h"
#include "interpreter/work_budget.h"
#include "pdf/object.h"

class ContentInterpreter;
class ByteSource;
class CrossRefTable;
class FontResource;
class GrowString;
class SimpleFont;
class LayerConfig;
class ObjectParser;
class OutputDevice;
class PageEntry;
class SourceDocument;

// Which operand types pass one position of an operator row.
enum class OperandCheck : uint8_t {
    Bool,
    Int,
    Num,
    String,
    Name,
    Array,
    DictOrName,
    NumOrName,
    None,
};

inline constexpr int kMaxOperands = 33;

// A number operand: integers keep the 64 bits the tokenizer gathered, so a
// 10^12 in the content is not read as its low 32 bits.
inline double operand_number(const PdfValue& value) {
    return value.isInt() ? static_cast<double>(value.wideInt()) : value.u.real;
}

// Handlers borrow their operands; the loop frees them after the call.
using OperatorHandler = void (ContentInterpreter::*)(PdfValue* args, int count);

struct OperatorEntry {
    const char* name;
    // n >= 0: exactly n operands; -n: at most n.
    int operandCount;
    // Checks of the first positions; rows taking up to 33 operands repeat
    // their last check for every further position.
    std::array<OperandCheck, 6> checks;
    OperatorHandler handler;

    OperandCheck checkAt(int i) const;
};

class OperatorTable {
public:
    // The row whose name is the text, or null.
    static const OperatorEntry* find(std::string_view name);
    static std::span<const OperatorEntry> rows();
};

// Identifies a content object for the re-entry test: its object number when
// it was reached through a reference, else the address of its data.
struct ContentKey {
    int num = -1;
    int gen = -1;
    const void* data = nullptr;
    // Where a stream's data start in the file: streams are fetched anew on
    // every lookup, so their dictionaries differ each time while this does not.
    int64_t offset = -1;

    // From a value as found in its dictionary (references kept).
    static ContentKey of(const PdfValue& value);
    bool operator==(const ContentKey& other) const {
        return num == other.num && gen == other.gen && data == other.data &&
               offset == other.offset;
    }
};

enum class NestedRunKind { Form, TilingCell, Type3Glyph, SoftMask };

// Entry into a nested run. entered() is false when the nesting is too deep
// (kMaxNesting for every kind together, kMaxSoftMaskNesting for a soft mask),
// when the content object is already being run further out, or when the work
// has been stopped; the run is then skipped. Leaving the scope leaves the run.
class NestedRun {
public:
    NestedRun(ContentInterpreter& interpreter, NestedRunKind kind, const ContentKey& key);
    NestedRun(const NestedRun&) = delete;
    NestedRun& operator=(const NestedRun&) = delete;
    ~NestedRun();

    bool entered() const { return entered_; }

private:
    ContentInterpreter& interpreter_;
    bool entered_ = false;
};

// One open marked-content section.
struct MarkedContentEntry {
    enum class Kind { Plain, OptionalContent, ActualText };
    Kind kind = Kind::Plain;
    // The drawing-on flag to restore when the section ends.
    int outerDrawingOn = 1;
    // The device bracket of an actual-text section.
    int actualText = -1;
};

// Content parsed once for many runs, the cells of a tiling pattern: its
// objects in order (owned), each with the place the parser had reached behind
// it, so that reports from a run give the places a parse would.
struct ParsedContent {
    std::vector<PdfValue> objects;
    std::vector<int64_t> positions;
    // The commands in order, each with its operands: the objects from first
    // up to the command, of which the first kMaxOperands count. A run goes
    // from command to command; the operator row is found once, and operands
    // that passed their checks once are the same objects on every run.
    struct Command {
        size_t at = 0;
        size_t first = 0;
        const OperatorEntry* op = nullptr;
        bool checked = false;
    };
    std::vector<Command> commands;
    int64_t endPosition = -1;

    ParsedContent() = default;
    ParsedContent(const ParsedContent&) = delete;
    ParsedContent& operator=(const ParsedContent&) = delete;
    ~ParsedContent();
};

class ContentInterpreter {
public:
    using AbortCallback = WorkBudget::AbortCallback;

    static constexpr int kMaxNesting = 100;
    static constexpr int kMaxSoftMaskNesting = 20;
    static constexpr int kMaxSaveLevels = 1000;

    // An interpreter for one page: the first state comes from the page's crop
    // box and rotation (72 dpi, y pointing down, the box's corner at the
    // origin), the page's resources are the outermost scope. trace, when not
    // null, receives every operator with its operands.
    ContentInterpreter(SourceDocument* document, OutputDevice* device, const PageEntry* page,
                       AbortCallback abort, void* abortData, std::FILE* trace = nullptr);
    // An interpreter with a given first state and resources, for content that
    // is not a page's; xref and layers may be null (no references resolved,
    // everything visible).
    ContentInterpreter(CrossRefTable* xref, const LayerConfig* layers, OutputDevice* device,
                       const PdfValue& resources, std::unique_ptr<GraphicsState> state,
                       AbortCallback abort, void* abortData, std::FILE* trace = nullptr);
    ContentInterpreter(const ContentInterpreter&) = delete;
    ContentInterpreter& operator=(const ContentInterpreter&) = delete;
    ~ContentInterpreter();

    // Runs the page's contents as a top-level run.
    void displayPage(const PageEntry* page);
    // Runs a stream or an array of streams; nested callers keep their parser
    // (ParserSwap) and their own brackets. A top-level run restores the saves
    // its content left open, so the device sees every save paired.
    // contentRef: the nested content as its container names it, so that a
    // stream run many times is decoded once for the page run.
    void display(const PdfValue& content, bool topLevel, const PdfValue* contentRef = nullptr);

    // Access for the handlers of every operator family.
    CrossRefTable* xref() const { return xref_; }
    const LayerConfig* layers() const { return layers_; }
    OutputDevice* device() const { return device_; }
    GraphicsState* state() const { return state_.get(); }
    ResourceScope* resources() const { return scope_.get(); }
    // What the page run parsed once for many uses; emptied when a top-level
    // run ends.
    ResourceCache* resourceCache() { return &cache_; }
    WorkBudget& work() { return work_; }
    // The decode work of the last top-level run (or of the one under way):
    // its contents, forms, patterns, glyphs, images and masks read by the
    // device, functions and shadings share it.
    const DecodeBudget& decodeWork() const { return *decodeWork_; }
    bool stopped() const { return work_.stopped(); }
    int64_t errorPosition() const;
    const Matrix& baseMatrix() const { return baseMatrix_; }
    void setBaseMatrix(const Matrix& m) { baseMatrix_ = m; }
    int nestingDepth() const { return static_cast<int>(active_.size()); }
    bool drawingOn() const { return drawingOn_ != 0; }
    void setDrawingOn(bool on) { drawingOn_ = on ? 1 : 0; }
    bool fontChanged() const { return fontChanged_ != 0; }
    void setFontChanged(bool changed) { fontChanged_ = changed ? 1 : 0; }
    std::vector<MarkedContentEntry>& markedContent() { return markedContent_; }

    // Graphics-state stack. A state level hides the saves made inside it;
    // popping it restores them all and puts the saved state back.
    void saveState();
    void restoreState();
    std::unique_ptr<GraphicsState> pushStateLevel();
    void popStateLevel(std::unique_ptr<GraphicsState> saved);
    // Restores the saves still open in the current state level.
    void restoreLevelSaves();
    void pushResources(const PdfValue& dict);
    void popResources();

    // Ends the current path, applying a pending clip to it.
    void endPath();
    // Draws a soft-mask group; the transfer function and backdrop are lent.
    void drawSoftMask(const PdfValue& group, int alpha, std::unique_ptr<ColorSpace> blendingSpace,
                      int isolated, int knockout, Function* transfer, const Color& backdrop);

    // Pattern fills, forms and images: defined with their operator families.
    // drawForm enters no NestedRun itself; its callers (the XObject operator,
    // drawSoftMask) do, so that each nested run counts once.
    void fillWithPattern(bool evenOdd);
    void strokeWithPattern();
    void drawForm(const PdfValue& stream, const PdfValue& resources, const Matrix& matrix,
                  const std::array<double, 4>& box, int transparencyGroup, int softMask,
                  const ColorSpace* blendingSpace, int isolated, int knockout, int alpha,
                  Function* transfer, const Color& backdrop, const PdfValue* contentRef = nullptr);

    // Parses a stream or an array of streams for runParsed; false, with
    // nothing kept, for content that must be parsed on every run (an inline
    // image reads its data from the parser) or that is too long to keep.
    bool parseContent(const PdfValue& content, ParsedContent* out);
    // A nested run of parsed content, as display runs it; the handlers
    // borrow the operands, which stay for the next run.
    void runParsed(ParsedContent& content);

    // Brackets of nested content, closed in reverse order even when a run
    // throws.
    class StateLevel {
    public:
        explicit StateLevel(ContentInterpreter& interpreter)
            : interpreter_(interpreter), saved_(interpreter.pushStateLevel()) {}
        StateLevel(const StateLevel&) = delete;
        StateLevel& operator=(const StateLevel&) = delete;
        ~StateLevel() { interpreter_.popStateLevel(std::move(saved_)); }

    private:
        ContentInterpreter& interpreter_;
        std::unique_ptr<GraphicsState> saved_;
    };
    class ResourceLevel {
    public:
        ResourceLevel(ContentInterpreter& interpreter, const PdfValue& dict)
            : interpreter_(interpreter) {
            interpreter_.pushResources(dict);
        }
        ResourceLevel(const ResourceLevel&) = delete;
        ResourceLevel& operator=(const ResourceLevel&) = delete;
        ~ResourceLevel() { interpreter_.popResources(); }

    private:
        ContentInterpreter& interpreter_;
    };
    // Keeps the outer run's parser (and its base matrix) while a nested
    // display runs.
    class ParserSwap {
    public:
        explicit ParserSwap(ContentInterpreter& interpreter);
        ParserSwap(const ParserSwap&) = delete;
        ParserSwap& operator=(const ParserSwap&) = delete;
        ~ParserSwap();

    private:
        ContentInterpreter& interpreter_;
        std::unique_ptr<ObjectParser> parser_;
        Matrix baseMatrix_;
    };

    // The loop's parts, public for tests of the table.
    void execOperator(const PdfValue& command, PdfValue* args, int count);
    // The same with the row found (null for an unknown operator); true when
    // the operands passed and the handler ran.
    bool execOperator(const OperatorEntry* op, const PdfValue& command, PdfValue* args,
                      int count);
    static bool checkOperand(const PdfValue& value, OperandCheck check);

    // Graphics state, colour and path operators.
    void opSave(PdfValue* args, int count);
    void opRestore(PdfValue* args, int count);
    void opConcat(PdfValue* args, int count);
    void opSetLineWidth(PdfValue* args, int count);
    void opSetLineCap(PdfValue* args, int count);
    void opSetLineJoin(PdfValue* args, int count);
    void opSetMiterLimit(PdfValue* args, int count);
    void opSetDash(PdfValue* args, int count);
    void opSetFlatness(PdfValue* args, int count);
    void opSetRenderingIntent(PdfValue* args, int count);
    void opSetExtGState(PdfValue* args, int count);
    void opSetFillGray(PdfValue* args, int count);
    void opSetStrokeGray(PdfValue* args, int count);
    void opSetFillRgb(PdfValue* args, int count);
    void opSetStrokeRgb(PdfValue* args, int count);
    void opSetFillCmyk(PdfValue* args, int count);
    void opSetStrokeCmyk(PdfValue* args, int count);
    void opSetFillColorSpace(PdfValue* args, int count);
    void opSetStrokeColorSpace(PdfValue* args, int count);
    void opSetFillColor(PdfValue* args, int count);
    void opSetStrokeColor(PdfValue* args, int count);
    void opSetFillColorN(PdfValue* args, int count);
    void opSetStrokeColorN(PdfValue* args, int count);
    void opMoveTo(PdfValue* args, int count);
    void opLineTo(PdfValue* args, int count);
    void opCurveTo(PdfValue* args, int count);
    void opCurveToFirstAtCurrent(PdfValue* args, int count);
    void opCurveToSecondAtEnd(PdfValue* args, int count);
    void opRectangle(PdfValue* args, int count);
    void opClosePath(PdfValue* args, int count);
    void opEndPath(PdfValue* args, int count);
    void opStroke(PdfValue* args, int count);
    void opCloseStroke(PdfValue* args, int count);
    void opFill(PdfValue* args, int count);
    void opEvenOddFill(PdfValue* args, int count);
    void opFillStroke(PdfValue* args, int count);
    void opCloseFillStroke(PdfValue* args, int count);
    void opEvenOddFillStroke(PdfValue* args, int count);
    void opCloseEvenOddFillStroke(PdfValue* args, int count);
    void opClip(PdfValue* args, int count);
    void opEvenOddClip(PdfValue* args, int count);
    // Compatibility sections: unknown operators inside are silent.
    void opBeginCompatibility(PdfValue* args, int count);
    void opEndCompatibility(PdfValue* args, int count);

    // Text operators (text_operators.cpp).
    void opBeginText(PdfValue* args, int count);
    void opEndText(PdfValue* args, int count);
    void opSetCharSpacing(PdfValue* args, int count);
    void opSetFont(PdfValue* args, int count);
    void opSetTextLeading(PdfValue* args, int count);
    void opSetTextRender(PdfValue* args, int count);
    void opSetTextRise(PdfValue* args, int count);
    void opSetWordSpacing(PdfValue* args, int count);
    void opSetHorizScaling(PdfValue* args, int count);
    void opTextMove(PdfValue* args, int count);
    void opTextMoveSet(PdfValue* args, int count);
    void opSetTextMatrix(PdfValue* args, int count);
    void opTextNextLine(PdfValue* args, int count);
    void opShowText(PdfValue* args, int count);
    void opMoveShowText(PdfValue* args, int count);
    void opMoveSetShowText(PdfValue* args, int count);
    void opShowSpaceText(PdfValue* args, int count);
    void opSetCharWidth(PdfValue* args, int count);
    void opSetCacheDevice(PdfValue* args, int count);

    // XObjects, inline images and marked content (xobject_operators.cpp).
    void opXObject(PdfValue* args, int count);
    void opBeginImage(PdfValue* args, int count);
    void opImageData(PdfValue* args, int count);
    void opEndImage(PdfValue* args, int count);
    void opBeginMarkedContent(PdfValue* args, int count);
    void opEndMarkedContent(PdfValue* args, int count);
    void opMarkPoint(PdfValue* args, int count);

    // Shadings (pattern_fill.cpp).
    void opShadingFill(PdfValue* args, int count);

    // The parser of the run in progress (null between runs); nested drawing
    // reads inline image data from it.
    ObjectParser* parser() const { return parser_.get(); }

    // Text showing (text_operators.cpp), pattern fills (pattern_fill.cpp),
    // images and forms (xobject_operators.cpp).
    void showText(const GrowString* text);
    void countChars(const GrowString* text);
    void fillImageMaskWithPattern(const PdfValue& ref, ByteSource* stream, int width, int height,
                                  int invert, int inlineImage);
    void fillTiling(const TilingPattern& pattern, bool stroke, bool evenOdd, bool text);
    void fillShadingPattern(const ShadingPattern& pattern, bool stroke, bool evenOdd, bool text);
    // dataLength, when given, receives the image data's decoded length, -1
    // when the parameters do not give it.
    void drawImageXObject(const PdfValue& ref, ByteSource* stream, bool inlineImage,
                          int64_t* dataLength = nullptr);
    // ref is the form as its resource names it (a reference when it is one).
    void drawFormXObject(const PdfValue& ref, const PdfValue& form);
    // Ends the marked-content sections still open, closing their actual text.
    void closeMarkedContent();
    // Opens an actual-text bracket on the device; its id.
    int openActualText(const std::vector<unsigned>& unicode);
    // The section of bracket id ended; the bracket closes once the saves
    // opened inside it are restored.
    void endActualText(int id);

private:
    friend class NestedRun;

    bool beginShowing();
    // Which pattern a pass of a string over a clip paints, if any.
    enum class PatternPass { None, Fill, Stroke };
    // The string shown once with the given rendering mode inside a saved
    // state; a pattern pass then paints its pattern through the clip the
    // characters made.
    void showTextPass(const GrowString* text, int mode, PatternPass pattern);
    // The characters of a string to the device, the pen moving on.
    void showGlyphs(const GrowString* text);
    void showOneString(const PdfValue& text);
    void showType3Text(const SimpleFont* font, const unsigned char* bytes, int length,
                       double riseX, double riseY);
    void runType3Glyph(const SimpleFont* font, int code);
    void fillPattern(bool stroke, bool evenOdd, bool text);
    void clipForPattern(bool stroke, bool evenOdd, bool text);
    void paintShading(const Shading& shading, bool background);
    bool drawImageChecked(const PdfValue& ref, ByteSource* stream, bool inlineImage,
                          int64_t* dataLength);

    void init(const PdfValue& resources);

    // Fonts read glyph names and character maps from the shared engine
    // parameters, which exist while one of their users does.
    struct EngineParamsUse {
        EngineParamsUse();
        ~EngineParamsUse();
        EngineParamsUse(const EngineParamsUse&) = delete;
        EngineParamsUse& operator=(const EngineParamsUse&) = delete;
    };
    EngineParamsUse paramsUse_;
    void run(bool topLevel);
    void traceOperator(const PdfValue& command, const PdfValue* args, int count);
    // Reports the operands of parsed content from first up to end that an
    // operator could not take, each at its place.
    void reportDroppedOperands(const ParsedContent& content, size_t first, size_t end);
    // Ends the path, concatenates matrix to the CTM and cuts the clip to
    // box, for a form or a tiling cell inside its own state level.
    void placeForm(const Matrix& matrix, const std::array<double, 4>& box);
    // A tiling cell of parsed content at tile, inside the cell's resources
    // (pushed by the caller, once for all cells).
    void drawParsedCell(ParsedContent& content, const Matrix& tile,
                        const std::array<double, 4>& box);
    void clearPattern(bool stroke);
    // Sets the fill or stroke colour, and the space first when one is given,
    // telling the device each change.
    void setSideColor(bool stroke, std::shared_ptr<const ColorSpace> space, const Color& color);
    // DeviceGray, DeviceRGB or DeviceCMYK by its number of components.
    const std::shared_ptr<const ColorSpace>& deviceSpace(int n) const {
        return deviceSpaces_[n == 1 ? 0 : n == 3 ? 1 : 2];
    }
    void setFillGrayRgbCmyk(PdfValue* args, int n, bool stroke);
    void setColorSpace(PdfValue* args, bool stroke);
    void setColor(PdfValue* args, int count, bool stroke);
    void setColorN(PdfValue* args, int count, bool stroke);
    // The font a graphics-state dictionary names (raw: as its array holds it),
    // built once and kept for the interpreter's life; null (reported) when
    // unusable.
    FontResource* graphicsStateFont(const PdfValue& raw, const char* tag);
    // raw: the entry as the dictionary holds it, so a reference is parsed once.
    void applyTransfer(const PdfValue& value, const PdfValue& raw);
    void applySoftMask(const PdfValue& value);
    // The painting operators: close first, then fill and/or stroke.
    void paintPath(bool close, int fill, bool stroke);

    CrossRefTable* xref_ = nullptr;
    const LayerConfig* layers_ = nullptr;
    OutputDevice* device_ = nullptr;
    std::FILE* trace_ = nullptr;
    ResourceCache cache_;
    std::unique_ptr<ResourceScope> scope_;
    WorkBudget work_;
    // Made anew for each top-level run.
    std::optional<DecodeBudget> decodeWork_{std::in_place};
    // The spaces of the gray, RGB and CMYK operators, made once: spaces
    // never change, and no state outlives the interpreter, so states hold
    // these without counting references (colour operators run for every
    // tiling cell).
    const DeviceGraySpace deviceGray_;
    const DeviceRgbSpace deviceRgb_;
    const DeviceCmykSpace deviceCmyk_;
    const std::array<std::shared_ptr<const ColorSpace>, 3> deviceSpaces_{
        std::shared_ptr<const ColorSpace>(std::shared_ptr<const void>(), &deviceGray_),
        std::shared_ptr<const ColorSpace>(std::shared_ptr<const void>(), &deviceRgb_),
        std::shared_ptr<const ColorSpace>(std::shared_ptr<const void>(), &deviceCmyk_)};
    std::unique_ptr<GraphicsState> state_;
    // The state of the last state level popped, storage for the next.
    std::unique_ptr<GraphicsState> spareState_;
    int fontChanged_ = 0;
    int pendingClip_ = 0;
    int compatibilityNesting_ = 0;
    Matrix baseMatrix_{1, 0, 0, 1, 0, 0};
    int drawingOn_ = 1;
    std::vector<MarkedContentEntry> markedContent_;
    // Actual-text brackets open on the device, oldest first, each with the
    // number of device saves open when it opened. A bracket closes inside
    // the state it opened in, so that brackets and saves nest on the device
    // however the content interleaves its sections and saves.
    struct ActualTextBracket {
        int id;
        int saves;
        bool ended;
    };
    std::vector<ActualTextBracket> actualText_;
    int nextActualText_ = 0;
    int deviceSaves_ = 0;
    // Before a device restore: closes the brackets opened inside the state
    // being restored. After one, or after an end: closes the ended brackets
    // of the current state.
    void closeActualTextInside();
    void closeEndedActualText();
    std::unique_ptr<ObjectParser> parser_;
    // Where the object a parsed-content run is at came from, reported when
    // there is no parser.
    int64_t parsedPosition_ = -1;
    // Saves open in every state level, and the saves of the current level
    // refused past the cap, whose restores are dropped as well.
    int openSaves_ = 0;
    int refusedSaves_ = 0;
    std::vector<int> outerRefusedSaves_;
    // Content objects of the active nested runs, outermost first.
    struct ActiveRun {
        NestedRunKind kind;
        ContentKey key;
    };
    std::vector<ActiveRun> active_;
    // Content objects already reported as drawn inside themselves, and
    // whether a run was refused as too deep, in this page run.
    std::vector<ContentKey> cyclesReported_;
    bool depthReported_ = false;
    // Fonts set by graphics-state dictionaries; the state points at them.
    std::vector<std::unique_ptr<FontResource>> graphicsStateFonts_;
};
