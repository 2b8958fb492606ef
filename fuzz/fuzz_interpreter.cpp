// Fuzz target for the content interpreter: the input is run as a page's
// content stream against fixed resources (fonts of each kind with a Type 3
// font whose glyph shows itself, colour spaces, tiling and shading patterns,
// shadings of every type, forms, images, extended graphics states) onto the
// trace device, under an abort budget. A broken device bracket is a crash.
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
    "stream\n@AAABACADBDCDDDDCDBDACABBBCCCCBzAzAzz\nendstream >> "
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
    "stream\ny\nendstream /Length 1 >> stream\nx\nendstream >> "
    "/Properties << /Oc << /Type /OCG /Name (a) >> >> "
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
