// Fuzz target for functions, colour spaces, shadings and patterns: the first
// byte chooses what the object text after it is parsed as; the result is then
// evaluated at a few points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "codecs/byte_source.h"
#include "interpreter/color_space.h"
#include "interpreter/function.h"
#include "interpreter/pattern.h"
#include "interpreter/shading.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/scoped_value.h"
#include "support/mem.h"

namespace {

// The samples include the domain ends, a negative value, a huge value and NaN, so clipping and
// non-finite handling are reached.
constexpr double kPoints[] = {0, 0.5, 1, -1, 1e30, std::numeric_limits<double>::quiet_NaN()};
// Bounds the work of evaluating one large mesh.
constexpr int kMaxTriangles = 1000;

void exercise_function(const PdfValue& value) {
    auto func = Function::parse(value);
    if (!func) return;
    // The copy is evaluated on the same inputs as the original, so the duplicate's state is
    // exercised as well.
    auto copy = func->copy();
    for (double x : kPoints) {
        FunctionArgs in, out;
        in.fill(x);
        func->evaluate(in, out);
        copy->evaluate(in, out);
    }
}

void exercise_space(const ColorSpace& space) {
    Color color{};
    space.defaultColor(&color);
    ComponentRanges low, range;
    space.defaultRanges(&low, &range, 255);
    for (double x : kPoints) {
        Color c;
        // Each point is scaled by 65536 and clamped to ±1e9, with NaN replaced by 0, before the
        // int conversion, since converting NaN or an out-of-range double to int is undefined. E.g.
        // 0.5 gives 32768 and 1e30 gives 1000000000.
        c.fill(static_cast<int>(std::isnan(x) ? 0 : std::fmax(-1e9, std::fmin(1e9, x * 65536))));
        space.toGray(c);
        space.toRGB(c);
        space.toCMYK(c);
    }
    space.toRGB(color);
}

void exercise_shading(const Shading& shading) {
    exercise_space(*shading.getColorSpace());
    Color color;
    for (double x : kPoints) {
        // Each shading kind has its own getColor signature, so the casts pick the one that
        // applies; a function shading is sampled along its diagonal (x, x).
        if (auto* f = dynamic_cast<const FunctionShading*>(&shading)) f->getColor(x, x, &color);
        if (auto* a = dynamic_cast<const AxialShading*>(&shading)) a->getColor(x, &color);
        if (auto* r = dynamic_cast<const RadialShading*>(&shading)) r->getColor(x, &color);
    }
    if (auto* mesh = dynamic_cast<const TriangleMeshShading*>(&shading))
        for (int i = 0; i < mesh->getTriangleCount() && i < kMaxTriangles; ++i)
            mesh->getTriangle(i);
    // Copying exercises the shading's copy path; the result is discarded.
    auto copy = shading.copy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0 is the selector, so an empty input has nothing to parse.
    if (size < 1) return 0;
    // A MemoryError thrown anywhere below ends this input quietly; other exceptions are not caught
    // here.
    try {
        auto* source = new MemorySource(data + 1, 0, static_cast<int64_t>(size - 1), nullptr);
        ObjectParser parser(nullptr, new Tokenizer(nullptr, source), 1);
        ScopedValue object;
        parser.nextObject(object.get());
        // E.g. byte 7 gives 7 % 4 = 3, so the object is parsed as a pattern; every value from 3
        // upward falls to the default.
        switch (data[0] % 4) {
            case 0:
                exercise_function(object.value);
                break;
            case 1:
                // The copy, not the parsed space, is exercised, so errors in copying show up too.
                if (auto space = ColorSpace::parse(object.value)) exercise_space(*space->copy());
                break;
            case 2:
                if (auto shading = Shading::parse(object.value)) exercise_shading(*shading);
                break;
            default:
                if (auto pattern = Pattern::parse(object.value)) {
                    auto copy = pattern->copy();
                    // Only shading patterns go on to evaluation; other patterns are just parsed
                    // and copied.
                    if (auto* sp = dynamic_cast<const ShadingPattern*>(copy.get()))
                        exercise_shading(*sp->getShading());
                }
        }
    } catch (const MemoryError&) {
    }
    return 0;
}
