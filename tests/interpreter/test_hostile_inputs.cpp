// Hostile functions, colour spaces and shadings: each ends quickly with the
// object refused or its results clamped.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "interpreter/color_space.h"
#include "interpreter/function.h"
#include "interpreter/shading.h"
#include "tests/interpreter/interpreter_fixtures.h"

using interp_test::Document;
using interp_test::ParsedObject;

namespace {

// /Length is the size of data, so the stream holds exactly that data.
std::string stream(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

std::unique_ptr<Function> function_of(const std::string& text) {
    ParsedObject object(text);
    return Function::parse(object.value());
}

// First output of a function at x, or NaN when it is refused.
double first_output(const std::string& text, double x) {
    auto func = function_of(text);
    if (!func) return std::nan("");
    FunctionArgs in{}, out;
    in[0] = x;
    func->evaluate(in, out);
    return out[0];
}

// The single output range is wider than int, so wrapped integer results such as INT_MIN reach the
// output unclamped.
double calc(const std::string& code) {
    return first_output(
        stream("/FunctionType 4 /Domain [0 1] /Range [-3000000000.0 3000000000.0]", code), 0);
}

bool refused_function(const std::string& text) {
    return !function_of(text);
}

std::unique_ptr<ColorSpace> space_of(const std::string& text) {
    ParsedObject object(text);
    return ColorSpace::parse(object.value());
}

std::unique_ptr<Shading> shading_of(const std::string& text) {
    ParsedObject object(text);
    return Shading::parse(object.value());
}

Color color_of(std::initializer_list<double> components) {
    Color c{};
    int i = 0;
    // Converts to 16.16 fixed: 1 becomes 65536, and fractions are truncated toward zero.
    for (double v : components) c[i++] = static_cast<int>(v * 65536);
    return c;
}

// A stitching function of `fanOut` references to the level below, `levels` deep.
bool fan_out_parses(int fanOut, int levels) {
    auto pdf = interp_test::document_builder();
    int below = pdf.add("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
    for (int level = 0; level < levels; ++level) {
        std::string refs, bounds, encode;
        for (int i = 0; i < fanOut; ++i) {
            refs += std::to_string(below) + " 0 R ";
            // fanOut - 1 bounds split [0 1] evenly; for 4 they are 0.25, 0.5 and 0.75.
            if (i > 0) bounds += std::to_string(static_cast<double>(i) / fanOut) + " ";
            encode += "0 1 ";
        }
        below = pdf.add("<< /FunctionType 3 /Domain [0 1] /Functions [" + refs + "] /Bounds [" +
                        bounds + "] /Encode [" + encode + "] >>");
    }
    Document doc(pdf);
    ScopedValue holder;
    return Function::parse(doc.fetch(below, holder)) != nullptr;
}

// Two samples over domain [0 1]; each case supplies its own /BitsPerSample.
const std::string kSampledPrefix = "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2]";
// 8-bit coordinates and one 8-bit gray component, so each lattice vertex takes 3 bytes of data.
const std::string kMeshEntries =
    "/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8"
    " /BitsPerComponent 8 /Decode [0 1 0 1 0 1]";

}  // namespace

// Each case is a predicate that returns true when the input is refused or its results stay within
// bounds as the test expects.
TEST(HostileInputTest, EachEndsRefusedOrClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        {"sampled Size [1048576 1048576]",
         [] {
             // The size asks for 1048576² samples against one byte of data.
             return refused_function(
                 stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [1048576 1048576] "
                        "/BitsPerSample 8",
                        "x"));
         }},
        {"sampled bits per sample 0, 3 and 33",
         [] {
             // Any of the three widths being accepted fails the case.
             for (const char* bits : {"0", "3", "33"})
                 if (!refused_function(stream(kSampledPrefix + " /BitsPerSample " + bits, "ab")))
                     return false;
             return true;
         }},
        {"sampled Domain [0 0] reads the first sample",
         [] {
             std::string text =
                 stream("/FunctionType 0 /Domain [0 0] /Range [0 1] /Size [2] /BitsPerSample 8",
                        std::string("\x33\xff", 2));
             // A zero-width domain makes inputs on both sides read the first sample.
             return first_output(text, 5) == 0x33 / 255.0 && first_output(text, -5) == 0x33 / 255.0;
         }},
        {"sampled NaN input reads the domain's low end",
         [nan] {
             return first_output(
                        stream(kSampledPrefix + " /BitsPerSample 8", std::string("\x40\xff", 2)),
                        nan) == 0x40 / 255.0;
         }},
        {"stitching fan-out of 4, nine levels deep, is refused",
         [] { return !fan_out_parses(4, 8); }},
        {"stitching fan-out of 4, three levels deep, parses", [] { return fan_out_parses(4, 3); }},
        {"10,000 nested braces",
         [] {
             return refused_function(stream("/FunctionType 4 /Domain [0 1] /Range [0 1]",
                                            std::string(10000, '{') + std::string(10000, '}')));
         }},
        {"integer add, subtract, multiply, negate and abs wrap",
         [] {
             // Integer arithmetic wraps at 32 bits: 2147483647 + 1 gives INT_MIN, 65536 × 65536 =
             // 2^32 wraps to 0, and neg and abs of INT_MIN stay INT_MIN.
             return calc("{ pop 2147483647 1 add }") == INT_MIN &&
                    calc("{ pop -2147483648 1 sub }") == INT_MAX &&
                    calc("{ pop 65536 65536 mul }") == 0 &&
                    calc("{ pop -2147483648 neg }") == INT_MIN &&
                    calc("{ pop -2147483648 abs }") == INT_MIN;
         }},
        {"idiv and mod by 0, INT_MIN / -1",
         [] {
             // Division by zero and INT_MIN / -1 both give 0 for idiv and mod.
             return calc("{ pop 1 0 idiv }") == 0 && calc("{ pop 1 0 mod }") == 0 &&
                    calc("{ pop -2147483648 -1 idiv }") == 0 &&
                    calc("{ pop -2147483648 -1 mod }") == 0;
         }},
        {"shifts of 32 or more give 0",
         [] {
             // A shift of 31 moves 1 into the sign bit, giving INT_MIN; shifts of 32 or more in
             // either direction give 0.
             return calc("{ pop 1 40 bitshift }") == 0 && calc("{ pop 1 -40 bitshift }") == 0 &&
                    calc("{ pop 1 32 bitshift }") == 0 && calc("{ pop 1 31 bitshift }") == INT_MIN;
         }},
        {"cvi saturates, NaN outputs clamp to the range",
         [] {
             // 10^20 and -10^20 both convert to INT_MAX, and NaN converts to 0. A NaN output is
             // clamped to the range's low end, 0.25.
             return calc("{ pop 10 20 exp cvi }") == INT_MAX &&
                    calc("{ pop -10 20 exp cvi }") == INT_MAX && calc("{ pop -1 sqrt cvi }") == 0 &&
                    first_output(
                        stream("/FunctionType 4 /Domain [0 1] /Range [0.25 1]", "{ pop -1 sqrt }"),
                        0) == 0.25;
         }},
        {"tint transforms must take the colorants as inputs",
         [] {
             // The tint function's input count must equal the number of colorants: one for
             // Separation and two for DeviceN [/A /B].
             return !space_of(
                        "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1 0 1] /N 1 "
                        ">>]") &&
                    !space_of(
                        "[/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 >>]") &&
                    space_of("[/DeviceN [/A /B] /DeviceGray /Identity]");
         }},
        {"16.16 conversions saturate",
         [] {
             // Each object here pushes a value past the int range of 16.16: a tint output of
             // 100000, a Lab range of 1e9, a background of 1e12 and a decode end of 1e11. The
             // expected results are kFixedOne for the gray conversion and INT_MAX for the others.
             auto sep = space_of(
                 "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 /C1 "
                 "[100000] >>]");
             auto lab = space_of(
                 "[/Indexed [/Lab << /WhitePoint [1 1 1] /Range [-1000000000 1000000000 0 1] >>] 0 "
                 "<ffffff>]");
             auto sh = shading_of(
                 stream(kMeshEntries + " /VerticesPerRow 2 /Background [1000000000000.0]",
                        std::string("\x00\x00\xff", 3)));
             auto mesh =
                 shading_of(stream("/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8"
                                   " /BitsPerComponent 8 /Decode [0 1 0 1 0 100000000000.0]"
                                   " /VerticesPerRow 2",
                                   std::string("\x00\x00\xff", 3)));
             Color base;
             static_cast<const IndexedSpace*>(lab.get())->mapColorToBase(Color{}, &base);
             auto* meshShading = static_cast<const TriangleMeshShading*>(mesh.get());
             return sep && sep->toGray(color_of({1})) == kFixedOne && base[1] == INT_MAX && sh &&
                    sh->getBackground()[0] == INT_MAX &&
                    meshShading->getVertex(0).color[0] == INT_MAX;
         }},
        {"Lab white [0 0 0] is ignored",
         [] {
             // A zero white point must give the same RGB as no white point at all.
             auto zero = space_of("[/Lab << /WhitePoint [0 0 0] >>]");
             auto plain = space_of("[/Lab << >>]");
             Color c = color_of({50, 20, -30});
             return zero && plain && zero->toRGB(c) == plain->toRGB(c);
         }},
        {"Indexed over a space without components, and lookups without one entry",
         [] {
             // Refused: a base with no components, and lookups shorter than one 3-byte entry,
             // whether hex, stream or empty.
             return !space_of("[/Indexed /Pattern 0 <00>]") &&
                    !space_of("[/Indexed /DeviceRGB 1 <0000>]") &&
                    !space_of("[/Indexed /DeviceRGB 0 " + stream("", "ab") + "]") &&
                    !space_of("[/Indexed /DeviceRGB 1 <>]");
         }},
        {"Indexed short lookup shrinks the highest index",
         [] {
             // 10 bytes of hex hold three whole RGB entries, giving highest index 2; the 7-byte
             // stream holds two, giving 1.
             auto space = space_of("[/Indexed /DeviceRGB 5 <00112233445566778899>]");
             auto stream5 = space_of("[/Indexed /DeviceRGB 5 " + stream("", "0123456") + "]");
             return space &&
                    static_cast<const IndexedSpace*>(space.get())->getHighestIndex() == 2 &&
                    stream5 &&
                    static_cast<const IndexedSpace*>(stream5.get())->getHighestIndex() == 1;
         }},
        {"DeviceN [] and ICCBased N 0",
         [] {
             // Zero colorants and a non-positive /N are refused, even with an alternate space
             // given.
             return !space_of("[/DeviceN [] /DeviceGray /Identity]") &&
                    !space_of("[/ICCBased " + stream("/N 0", "") + "]") &&
                    !space_of("[/ICCBased " + stream("/N -3 /Alternate /DeviceRGB", "") + "]");
         }},
        {"mesh field widths 0, 33 and flag width 1",
         [] {
             // A coordinate width of 0, a component width of 33 and a flag width of 1 for type 6
             // must each be refused.
             std::string bad[] = {
                 "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 0 /BitsPerComponent 8"
                 " /BitsPerFlag 8 /Decode [0 1 0 1 0 1]",
                 "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 33"
                 " /BitsPerFlag 8 /Decode [0 1 0 1 0 1]",
                 "/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8"
                 " /BitsPerFlag 1 /Decode [0 1 0 1 0 1]"};
             for (const auto& entries : bad)
                 if (shading_of(stream(entries, std::string(64, '\x01')))) return false;
             return true;
         }},
        {"lattice widths 0 and 1 give no triangles",
         [] {
             // Rows of 0 or 1 vertices parse but form no triangles.
             for (const char* width : {"0", "1"}) {
                 auto sh = shading_of(
                     stream(kMeshEntries + " /VerticesPerRow " + width, std::string(30, '\x05')));
                 if (!sh ||
                     static_cast<const TriangleMeshShading*>(sh.get())->getTriangleCount() != 0)
                     return false;
             }
             return true;
         }},
        {"mesh storage stops at its budget",
         [] {
             // The budget counts one vertex plus two triangles' index triples per vertex. The data
             // holds 1000 vertices more than the cap, and the stored count must equal the cap
             // exactly.
             const size_t perVertex = sizeof(MeshVertex) + 2 * sizeof(std::array<int, 3>);
             const size_t cap = kMaxMeshBytes / perVertex;
             auto sh = shading_of(stream(kMeshEntries + " /VerticesPerRow 1000",
                                         std::string((cap + 1000) * 3, '\x07')));
             auto* mesh = static_cast<const TriangleMeshShading*>(sh.get());
             return mesh && static_cast<size_t>(mesh->getVertexCount()) == cap;
         }},
        {"shading functions must stay inside 32 components and take one input",
         [] {
             // A function array containing /Identity and a two-input function are both refused,
             // while /Identity alone is accepted for the RGB space.
             return !shading_of(
                        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0]"
                        " /Function [<< /FunctionType 2 /Domain [0 1] /N 1 >> /Identity] >>") &&
                    !shading_of(
                        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0]"
                        " /Function << /FunctionType 2 /Domain [0 1 0 1] /N 1 >> >>") &&
                    shading_of(
                        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function "
                        "/Identity >>");
         }},
    };
    // Each failing case is reported by its label.
    for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.what;
}
