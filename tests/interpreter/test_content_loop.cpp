// The operator loop, the state stack, the nesting guard and the work budget,
// run on content written in the tests onto the trace device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "interpreter/content_interpreter.h"
#include "support/mem.h"
#include "support/report_error.h"
#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/paint_harness.h"
#include "tests/interpreter/trace_device.h"

namespace interp_test {
namespace {

// One interpreter run: the device lines without the flushes, the reports collected while it ran,
// its work total and how many flushes came.
struct RunResult {
    std::vector<std::string> lines;  // device calls, flushes left out
    WarningSink warnings;
    uint64_t work = 0;
    int flushes = 0;
};

struct AbortAfterFlush {
    TraceDevice* device;
    int polls = 0;
};

// Answers stop as soon as the device has seen any flushOutput, so a run is cut at its first flush
// and every later poll also stops it.
int abort_after_flush(void* data) {
    auto* a = static_cast<AbortAfterFlush*>(data);
    ++a->polls;
    for (const std::string& line : a->device->lines) {
        if (line == "flushOutput") return 1;
    }
    return 0;
}

// Wraps the content in a stream object with the right Length and runs it against the given
// resources on a fresh TraceDevice, with a page state of 612 by 792. The interpreter lives in its
// own scope, so it is destroyed before the lines are split, and check_brackets must find nothing
// wrong in the full list, flushes included.
std::unique_ptr<RunResult> run_content(const std::string& content,
                                       const std::string& resources = "<< >>",
                                       bool abortAfterFlush = false) {
    auto run = std::make_unique<RunResult>();
    // Reports made during the run go to run->warnings until the scope ends.
    WarningScope scope(&run->warnings);
    ParsedObject stream("<< /Length " + std::to_string(content.size()) + " >> stream\n" + content +
                        "\nendstream");
    ParsedObject res(resources);
    TraceDevice device;
    AbortAfterFlush abort{&device};
    {
        ContentInterpreter interpreter(nullptr, nullptr, &device, res.value(),
                                       std::make_unique<GraphicsState>(ClipBox{0, 0, 612, 792}),
                                       abortAfterFlush ? abort_after_flush : nullptr, &abort);
        interpreter.display(stream.value(), true);
        run->work = interpreter.work().total();
    }
    for (const std::string& line : device.lines) {
        if (line == "flushOutput") {
            ++run->flushes;
        } else {
            run->lines.push_back(line);
        }
    }
    EXPECT_EQ(check_brackets(device.lines), "");
    return run;
}

// The device calls as their first words: "paintStroke lw=3" keeps the
// operation and the named field.
std::string summary(const RunResult& run) {
    std::string out;
    for (const std::string& line : run.lines) {
        std::string op = line.substr(0, line.find(' '));
        if (!out.empty()) out += ';';
        if (op == "paintStroke" || op == "paintFill" || op == "paintEvenOddFill" ||
            op == "applyClip" || op == "applyEvenOddClip") {
            size_t lw = line.find(" lw=");
            size_t path = line.find(" path=");
            // Keeps the lw= field up to the next space, and everything from path= to the end of
            // the line.
            out += op + line.substr(lw, line.find(' ', lw + 1) - lw) + line.substr(path);
        } else {
            out += line;
        }
    }
    return out;
}

std::string all_warnings(const WarningSink& sink) {
    std::string out;
    for (const auto& w : sink.kept()) out += w.message + "|";
    return out;
}

struct OperatorCase {
    const char* content;
    const char* calls;    // summary() of the device calls
    const char* warning;  // a report expected, or "" for none at all
};

// Runs each row alone. An empty warning demands no reports at all; a non-empty one only demands
// that its text is among the reports.
void check_cases(const std::vector<OperatorCase>& cases, const std::string& resources = "<< >>") {
    for (const OperatorCase& c : cases) {
        SCOPED_TRACE(c.content);
        auto run = run_content(c.content, resources);
        EXPECT_EQ(summary(*run), c.calls);
        if (*c.warning) {
            EXPECT_TRUE(run->warnings.contains(c.warning)) << all_warnings(run->warnings);
        } else {
            EXPECT_EQ(run->warnings.total(), 0) << all_warnings(run->warnings);
        }
    }
}

TEST(ContentLoop, OperandsAndOperators) {
    // In these rows out-of-range numbers are clamped rather than refused: flatness is truncated to
    // an int and pinned at the int limits, colour components are held to 0 to 1, and non-numbers
    // in a dash array are dropped.
    check_cases({
        // A fixed-count operator takes the last operands.
        {"1 2 3 w", "onLineWidth 3", ""},
        {"1 2 3 4 5 sc", "", "Too many (5) operands for 'sc'"},
        {"/DeviceCMYK cs 1 2 sc", "onFillColorSpace 4;onFillColor 0.1373,0.1216,0.1255",
         "Wrong number of colour components"},
        {"5 w", "onLineWidth 5", ""},
        {"(x) w", "", "Operand 0 of 'w' is of the wrong type (string)"},
        {"5 l", "", "Too few (1) operands for 'l'"},
        {"foo 2 w", "onLineWidth 2", "Unknown operator 'foo'"},
        // Bytes a report could not print come escaped.
        {"\x01\xff\\ 2 w", "onLineWidth 2", "Unknown operator '\\x01\\xff\\x5c'"},
        {"BX foo 1 bar EX 2 w", "onLineWidth 2", ""},
        {"BX BX EX baz EX", "", ""},
        {"1 2", "", "Leftover operands"},
        {"0 0 m 1 1 l 2 0 0 2 0 0 cm S", "onConcat 2,0,0,2,0,0;paintStroke lw=1 path=M 0,0 L 2,2",
         ""},
        {"[3 (x) 1] 2 d", "onDash [3,0,1]@2", ""},
        {"2.9 i -7.5 i 1000000000000000000000000000000.0 i -1000000000000000000000000000000.0 i",
         "onFlatness 2;onFlatness -7;onFlatness 2147483647;onFlatness -2147483648", ""},
        {"1000000000000 0 -1000000000000 rg", "onFillColorSpace 2;onFillColor 1,0,0", ""},
        {"1 J 7 j 3 M /Perceptual ri", "onLineCap 1;onLineJoin 7;onMiterLimit 3", ""},
    });
}

TEST(ContentLoop, FortyOperandsDropSevenWithOneReportEach) {
    std::string content;
    // Forty operands reach w, but the operand stack keeps only the first 33; 34 to 40 are dropped
    // with one report each, so w takes 33.
    for (int i = 1; i <= 40; ++i) content += std::to_string(i) + " ";
    auto run = run_content(content + "w");
    int dropped = 0;
    for (const auto& w : run->warnings.kept()) dropped += w.message == "Too many operands";
    EXPECT_EQ(dropped, 7);
    EXPECT_EQ(summary(*run), "onLineWidth 33");
}

TEST(ContentLoop, PathsPaintingAndClips) {
    // Painting operators with no current path neither paint nor report, and W takes effect only at
    // the end of the path, after any painting.
    check_cases({
        {"10 10 l", "", "No current point in 'l'"},
        {"h", "", "No current point in 'h'"},
        {"S f B", "", ""},
        // A lone move paints nothing but still applies a pending clip.
        {"50 50 m S", "", ""},
        {"50 50 m W n", "applyClip lw=1 path=-", ""},
        {"0 0 10 10 re W f",
         "paintFill lw=1 path=M 0,0 L 10,0 L 10,10 L 0,10 L 0,0 Z;"
         "applyClip lw=1 path=M 0,0 L 10,0 L 10,10 L 0,10 L 0,0 Z",
         ""},
        {"0 0 10 10 re W* n 0 0 m 5 5 l s",
         "applyEvenOddClip lw=1 path=M 0,0 L 10,0 L 10,10 L 0,10 L 0,0 Z;"
         "paintStroke lw=1 path=M 0,0 L 5,5 L 0,0 Z",
         ""},
        {"10 10 -5 -5 re f", "paintFill lw=1 path=M 10,10 L 5,10 L 5,5 L 10,5 L 10,10 Z", ""},
        {"0 0 m 1 2 3 4 v 5 6 7 8 y b*",
         "paintEvenOddFill lw=1 path=M 0,0 C 0,0 1,2 3,4 C 5,6 7,8 7,8 L 0,0 Z;"
         "paintStroke lw=1 path=M 0,0 C 0,0 1,2 3,4 C 5,6 7,8 7,8 L 0,0 Z",
         ""},
        // The clip waits for the next end of a path.
        {"0 0 5 5 re W 1 1 m 2 2 l S",
         "paintStroke lw=1 path=M 0,0 L 5,0 L 5,5 L 0,5 L 0,0 Z "
         "M 1,1 L 2,2;applyClip lw=1 path=M 0,0 L 5,0 L 5,5 L 0,5 "
         "L 0,0 Z M 1,1 L 2,2",
         ""},
    });
}

TEST(ContentLoop, ExtendedGraphicsStatesAndColours) {
    const std::string resources =
        "<< /ExtGState << /A << /ca 1.5 /CA -0.2 >> /B << /OP true >> "
        "/C << /OP true /op false >> /D << /TR [/Identity /Identity /Identity] >> "
        "/E << /TR2 /Default /TR [/Identity /Identity /Identity] >> /F << /BM /Nonsense >> "
        "/G << /SMask /Foo /D [[1] 2 3] /LW /x >> /H 5 /M << /SMask << /S /Alpha /G 5 >> >> "
        "/N << /SMask /None /TR 5 >> >> "
        "/ColorSpace << /P [/Pattern /DeviceRGB] /P0 /Pattern >> "
        "/Pattern << /T << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
        "/Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> >> >>";
    // ca above 1 and CA below 0 are clamped. OP alone sets both overprints, while op, when
    // present, sets the fill's. TR2 /Default wins over TR. An invalid SMask is reported, and /None
    // drops the soft mask. In a Pattern space over DeviceRGB, scn takes three components and then
    // the pattern name.
    check_cases(
        {
            {"/A gs", "onFillOpacity 1;onStrokeOpacity 0", ""},
            {"/B gs", "onStrokeOverprint 1;onFillOverprint 1", ""},
            {"/C gs", "onFillOverprint 0;onStrokeOverprint 1", ""},
            {"/D gs", "", "Invalid transfer function"},
            {"/E gs", "onTransfer 0000", ""},
            {"/F gs", "", "Invalid blend mode"},
            {"/G gs", "", "Invalid soft mask"},
            {"/H gs", "", "ExtGState 'H' is not a dictionary"},
            {"/M gs", "", "Soft mask group is not a stream"},
            {"/N gs", "dropSoftMask", "Invalid transfer function"},
            {"/Z gs", "", "ExtGState 'Z' is unknown"},
            {"/Nope cs", "", "Bad colour space 'Nope'"},
            {"/P cs 0.5 1 0 /T scn", "onFillColorSpace 10;onFillColor 0,0,0;onFillColor 0,0,0",
             ""},
            {"/P cs /Q scn", "onFillColorSpace 10;onFillColor 0,0,0", "Unknown pattern 'Q'"},
            {"/P0 cs 1 /T scn", "onFillColorSpace 10;onFillColor 0,0,0",
             "Wrong number of colour components"},
            {"/DeviceRGB CS 0.5 0 1 SC",
             "onStrokeColorSpace 2;onStrokeColor 0,0,0;onStrokeColor 0.5,0,1", ""},
        },
        resources);
}

TEST(ContentLoop, SavesAndRestoresPairUp) {
    struct Case {
        std::string content;
        int saves, restores;
        const char* warning;
    };
    // 1500 saves go past kMaxSaveLevels, so the restores of the dropped saves must be dropped as
    // well.
    std::string deep;
    for (int i = 0; i < 1500; ++i) deep += "q ";
    for (int i = 0; i < 1500; ++i) deep += "Q ";
    const Case cases[] = {
        {"q q 2 w Q Q", 2, 2, ""},
        // Saves still open at the end of the page are restored for the device.
        {"q q q Q", 3, 3, ""},
        // An unmatched restore changes nothing and tells the device nothing.
        {"Q Q q Q Q", 1, 1, "Restore without a save"},
        // Saves past the cap are dropped with their restores.
        {deep, ContentInterpreter::kMaxSaveLevels, ContentInterpreter::kMaxSaveLevels,
         "Too many saved states"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        auto run = run_content(c.content);
        int saves = 0, restores = 0;
        for (const std::string& line : run->lines) {
            saves += line == "onSave";
            restores += line == "onRestore";
        }
        EXPECT_EQ(saves, c.saves);
        EXPECT_EQ(restores, c.restores);
        if (*c.warning) {
            EXPECT_TRUE(run->warnings.contains(c.warning));
        }
    }
}

TEST(ContentLoop, WorkFlushesEveryTwentyThousandUnitsAndAbortIsSticky) {
    std::string content;
    // Each n costs one unit of work.
    for (int i = 0; i < 45000; ++i) content += "n\n";
    auto plain = run_content(content);
    EXPECT_EQ(plain->work, 45000u);
    EXPECT_EQ(plain->flushes, 3);  // at 20,000, 40,000 and the end
    auto empty = run_content("");
    // An empty stream still flushes once at the end.
    EXPECT_EQ(empty->flushes, 1);
    // The abort callback is polled every kPollInterval units, so the stop comes at most one
    // interval plus one unit after the flush at 20,000.
    auto aborted = run_content(content, "<< >>", true);
    EXPECT_GE(aborted->work, 20000u);
    EXPECT_LE(aborted->work, 20000u + WorkBudget::kPollInterval + 1);
}

TEST(ContentLoop, NestingGuard) {
    TraceDevice device;
    ParsedObject res("<< >>");
    // NestedRun objects are pushed onto this interpreter directly; no content is run.
    ContentInterpreter interpreter(nullptr, nullptr, &device, res.value(),
                                   std::make_unique<GraphicsState>(ClipBox{0, 0, 100, 100}),
                                   nullptr, nullptr);
    WarningSink sink;
    WarningScope scope(&sink);
    int objects[ContentInterpreter::kMaxNesting + 1];
    std::vector<std::unique_ptr<NestedRun>> runs;
    for (int i = 0; i < ContentInterpreter::kMaxNesting; ++i) {
        auto kind = i % 2 ? NestedRunKind::TilingCell : NestedRunKind::Type3Glyph;
        runs.push_back(
            std::make_unique<NestedRun>(interpreter, kind, ContentKey{-1, -1, &objects[i]}));
        ASSERT_TRUE(runs.back()->entered()) << i;
        // After this push the depth is kMaxSoftMaskNesting + 1, so a soft mask is refused while
        // the loop goes on entering the other kinds.
        if (i == ContentInterpreter::kMaxSoftMaskNesting) {
            NestedRun mask(interpreter, NestedRunKind::SoftMask, ContentKey{7, 0, nullptr});
            EXPECT_FALSE(mask.entered());
        }
        if (i == 3) {
            // objects[1] is already open, so entering it again is refused as drawing inside
            // itself, even as a different kind.
            NestedRun again(interpreter, NestedRunKind::Form, ContentKey{-1, -1, &objects[1]});
            EXPECT_FALSE(again.entered());
            EXPECT_TRUE(sink.contains("drawn inside itself"));
        }
    }
    NestedRun tooDeep(interpreter, NestedRunKind::Form,
                      ContentKey{-1, -1, &objects[ContentInterpreter::kMaxNesting]});
    EXPECT_FALSE(tooDeep.entered());
    EXPECT_EQ(interpreter.nestingDepth(), ContentInterpreter::kMaxNesting);
    // Destroying the runs brings the depth back to 0.
    runs.clear();
    EXPECT_EQ(interpreter.nestingDepth(), 0);
    NestedRun byRef(interpreter, NestedRunKind::Form, ContentKey{12, 0, nullptr});
    EXPECT_TRUE(byRef.entered());
    // Keys made of an object number and generation match across kinds, so a soft mask of 12 0
    // inside form 12 0 is refused.
    NestedRun sameRef(interpreter, NestedRunKind::SoftMask, ContentKey{12, 0, nullptr});
    EXPECT_FALSE(sameRef.entered());
    // Once the work budget is stopped, no nested run enters.
    interpreter.work().stop();
    NestedRun afterStop(interpreter, NestedRunKind::Form, ContentKey{13, 0, nullptr});
    EXPECT_FALSE(afterStop.entered());
}

std::string repeat(const std::string& text, int n) {
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

int count_lines(const RunResult& run, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : run.lines) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Each row ends with its brackets paired (run_content checks) and the
// property given.
TEST(ContentLoop, HostileContent) {
    // 10^30 written as a decimal, far past the range of an int.
    const std::string huge = "1" + std::string(30, '0') + ".0";
    struct Case {
        const char* name;
        std::string content;
        bool abortAfterFlush;
        std::function<void(const RunResult&)> check;
    };
    const Case cases[] = {
        {"100,000 nested saves", repeat("q ", 100000) + "0 0 1 1 re f " + repeat("Q ", 100000),
         false,
         [](const RunResult& r) {
             EXPECT_EQ(count_lines(r, "onSave"), ContentInterpreter::kMaxSaveLevels);
             EXPECT_EQ(count_lines(r, "onRestore"), ContentInterpreter::kMaxSaveLevels);
             // Each save past the cap gives one report, and the restores matching those saves add
             // none, so the total is 100,000 minus the cap.
             EXPECT_EQ(r.warnings.total(), 100000 - ContentInterpreter::kMaxSaveLevels);
         }},
        {"unmatched restores", repeat("Q ", 10000) + "q 2 w Q Q", false,
         [](const RunResult& r) {
             EXPECT_EQ(count_lines(r, "onRestore"), 1);
             // Each of the 10,000 unmatched restores reports once, and the final Q after q 2 w Q
             // adds one more.
             EXPECT_EQ(r.warnings.total(), 10001);
         }},
        {"matrix entries of 10^30",
         huge + " 0 0 " + huge + " " + huge + " 0 cm 0 0 1 1 re f 0 0 m 1 1 l S", false,
         [](const RunResult& r) {
             // The huge matrix must not keep the fill or the stroke from reaching the device.
             EXPECT_EQ(count_lines(r, "paintFill"), 1);
             EXPECT_EQ(count_lines(r, "paintStroke"), 1);
         }},
        {"colours of 10^12",
         "1000000000000.0 -1000000000000.0 0 rg 0 0 1 1 re f 1000000000000.0 G "
         "/DeviceCMYK cs 1000000000000.0 0 0 -1000000000000.0 sc",
         false,
         [](const RunResult& r) {
             // Components are clamped to 0 to 1 before they reach the device.
             EXPECT_EQ(count_lines(r, "onFillColor 1,0,0"), 1);
             EXPECT_EQ(count_lines(r, "onStrokeColor 1,1,1"), 1);
         }},
        {"abort after the first flush", repeat("0 0 m 1 1 l S\n", 100000), true,
         [](const RunResult& r) {
             // Each line costs three units (m, l and S), so at most a third of the work done
             // before the stop can be strokes.
             EXPECT_LE(r.work, WorkBudget::kFlushInterval + WorkBudget::kPollInterval + 1);
             EXPECT_LE(count_lines(r, "paintStroke"), 20011 / 3);
         }},
        {"flatness and dash of 10^30",
         huge + " i [" + huge + " -" + huge + "] " + huge + " d 0 0 m 1 1 l S", false,
         [](const RunResult& r) { EXPECT_EQ(count_lines(r, "onFlatness 2147483647"), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_content(c.content, "<< >>", c.abortAfterFlush);
        c.check(*run);
    }
}

TEST(ContentLoop, TraceSinkGetsOperatorsWithOperands) {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream collects the trace in memory; fclose completes the buffer and free releases
    // it.
    std::FILE* sink = open_memstream(&text, &size);
    // w gets three operands, the 34 zeros before n overflow the 33-entry operand stack by one, and
    // (x) is left over at the end.
    std::string content = "1 2.5 /N w " + repeat("0 ", 34) + "n (x)";
    ParsedObject stream("<< /Length " + std::to_string(content.size()) + " >> stream\n" + content +
                        "\nendstream");
    ParsedObject res("<< >>");
    TraceDevice device;
    WarningSink warnings;
    WarningScope scope(&warnings);
    {
        ContentInterpreter interpreter(nullptr, nullptr, &device, res.value(),
                                       std::make_unique<GraphicsState>(ClipBox{0, 0, 10, 10}),
                                       nullptr, nullptr, sink);
        interpreter.display(stream.value(), true);
    }
    std::fclose(sink);
    std::string trace(text, size);
    std::free(text);
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "w 1 2.5 /N");
    EXPECT_NE(trace.find("dropped operand\n"), std::string::npos);
    EXPECT_NE(trace.find("1 leftover operands\n"), std::string::npos);
}

// A state level hides the saves outside it, and every bracket of a nested
// run closes when the run throws.
TEST(ContentLoop, StateLevelsAndGuards) {
    TraceDevice device;
    ParsedObject res("<< /ExtGState << /A << /LW 2 >> >> >>");
    ParsedObject inner("<< /ExtGState << /B << /LW 3 >> >> >>");
    WarningSink sink;
    WarningScope scope(&sink);
    ContentInterpreter interpreter(nullptr, nullptr, &device, res.value(),
                                   std::make_unique<GraphicsState>(ClipBox{0, 0, 10, 10}), nullptr,
                                   nullptr);
    ResourceScope* page = interpreter.resources();
    // This save lies outside the state level opened next.
    interpreter.saveState();
    {
        ContentInterpreter::StateLevel level(interpreter);
        // The level hides the save made before it, so this restore is refused.
        interpreter.restoreState();
        EXPECT_TRUE(sink.contains("Restore without a save"));
        interpreter.saveState();
        interpreter.saveState();
        // Closing the level undoes the two saves made inside it, so the width set inside is lost.
        interpreter.state()->lineWidth = 9;
    }
    EXPECT_EQ(interpreter.state()->lineWidth, 1);
    // The save made before the level is still there, and this restore takes it.
    interpreter.restoreState();
    EXPECT_FALSE(interpreter.state()->hasSaved());
    try {
        NestedRun run(interpreter, NestedRunKind::Form, ContentKey{3, 0, nullptr});
        // A lookup in the inner resources still finds A from the page resources.
        ContentInterpreter::ResourceLevel resources(interpreter, inner.value());
        ContentInterpreter::StateLevel level(interpreter);
        interpreter.saveState();
        PdfValue found;
        EXPECT_TRUE(interpreter.resources()->lookupExtGState("A", &found));
        found.free();
        // Throwing unwinds the state level, the resource level and the nested run in reverse order
        // of their creation.
        throw MemoryError();
    } catch (const MemoryError&) {
    }
    EXPECT_EQ(interpreter.nestingDepth(), 0);
    EXPECT_EQ(interpreter.resources(), page);
    EXPECT_FALSE(interpreter.state()->hasSaved());
    EXPECT_EQ(check_brackets(device.lines), "");
    EXPECT_EQ(count_lines(RunResult{device.lines, {}, 0, 0}, "onSave"), 6);
}

TEST(ContentLoop, OperatorTableIsSortedAndComplete) {
    auto rows = OperatorTable::rows();
    // There are 73 operators; each adjacent pair must be in strict order, and find must return the
    // table row itself.
    EXPECT_EQ(rows.size(), 73u);
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(std::string_view(rows[i - 1].name), std::string_view(rows[i].name));
    }
    for (const OperatorEntry& row : rows) EXPECT_EQ(OperatorTable::find(row.name), &row);
    // Too long for the packed search, and one that packs as "B" would.
    for (std::string_view missing : {std::string_view(""), std::string_view("A"),
                                     std::string_view("BDD"), std::string_view("zz"),
                                     std::string_view("\"\""), std::string_view("~"),
                                     std::string_view("BDCX"), std::string_view("B\0", 2)}) {
        EXPECT_EQ(OperatorTable::find(missing), nullptr) << missing;
    }
}

}  // namespace
}  // namespace interp_test

namespace {

TEST(ContentLoop, APageWithoutContentsIsBlankWithoutAReport) {
    testing_support::TempDir dir;
    // Object 2 is reset to a page tree whose only kid is the page added as object 3, which has no
    // Contents.
    testing_support::PdfBuilder pdf = interp_test::document_builder();
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << >> >>");
    pdf.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string path = dir.file("blank.pdf");
    testing_support::write_file(path, pdf.build());
    interp_test::TraceDevice device;
    interp_test::TraceRun run = interp_test::trace_page(path, device);
    // The blank page still ends with its one flush.
    EXPECT_EQ(run.lines, std::vector<std::string>{"flushOutput"});
    EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
}

}  // namespace
