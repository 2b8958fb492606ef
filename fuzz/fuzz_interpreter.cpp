// Fuzz target for the content interpreter: the input is run as a page's
// content stream against fixed resources (fonts of each kind, colour spaces,
// patterns, extended graphics states) onto the trace device, under an abort
// budget. A broken device bracket is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codecs/byte_source.h"
#include "interpreter/content_interpreter.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/scoped_value.h"
#include "support/mem.h"
#include "support/report_error.h"
#include "tests/interpreter/trace_device.h"

namespace {

const char kResources[] =
    "<< /Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
    "/T << /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /FirstChar 32 /LastChar 34 "
    "/Widths [250 300 350] /Encoding << /BaseEncoding /MacRomanEncoding "
    "/Differences [33 /a /uni0041 /g20 2147483647 /x] >> >> "
    "/T3 << /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] "
    "/CharProcs << >> /Encoding << /Differences [65 /A] >> /FirstChar 65 /LastChar 65 "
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
    "/Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> >> "
    "/ExtGState << /A << /LW 3 /LC 1 /LJ 2 /ML 4 /D [[1 2] 0] /FL 3 /BM /Multiply /ca 0.5 "
    "/CA 2 /op true /OP false /OPM 1 /SA true /TR /Identity /SMask /None >> "
    "/B << /TR [/Identity /Identity /Identity /Identity] /BM [/Bogus /Screen] "
    "/SMask << /S /Alpha /G << /Group << /CS /DeviceGray >> /BBox [0 0 1 1] >> /BC [1] >> >> "
    "/C << /TR2 /Default /D 7 /LW (x) >> >> >>";

// About 100,000 operators' worth of polls.
constexpr int kPollBudget = 10000;

int budget(void* data) {
    return ++*static_cast<int*>(data) > kPollBudget;
}

void check(const interp_test::TraceDevice& device) {
    std::string broken = interp_test::check_brackets(device.lines);
    if (!broken.empty()) {
        std::fprintf(stderr, "broken bracket: %s\n", broken.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WarningSink sink;
    WarningScope scope(&sink);
    ScopedValue resources;
    {
        auto* source = new MemorySource(reinterpret_cast<const unsigned char*>(kResources), 0,
                                        sizeof kResources - 1, nullptr);
        ObjectParser parser(nullptr, new Tokenizer(nullptr, source), 1);
        parser.nextObject(resources.get());
    }
    ScopedValue content;
    PdfValue dict;
    dict.initDict(static_cast<CrossRefTable*>(nullptr));
    content->initStream(
        new MemorySource(data, 0, static_cast<int64_t>(size), stream_dict_attachment(&dict)));
    interp_test::TraceDevice device;
    device.charCallbacks = size % 2;
    int polls = 0;
    try {
        ContentInterpreter interpreter(nullptr, nullptr, &device, resources.value,
                                       std::make_unique<GraphicsState>(ClipBox{0, 0, 612, 792}),
                                       budget, &polls);
        interpreter.display(content.value, true);
    } catch (const MemoryError&) {
    }
    check(device);
    return 0;
}
