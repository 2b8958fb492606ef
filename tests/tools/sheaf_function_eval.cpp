// sheaf_function_eval file.pdf N x1 .. xm: prints the outputs of the function
// in object N at the given inputs, one per line. More inputs, a multiple of m,
// evaluate one point after another. Exit 2 when the function is refused, 1
// when the file cannot be read or the inputs do not fit.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "document/source_document.h"
#include "interpreter/function.h"
#include "pdf/cross_ref_table.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s file.pdf N x1 .. xm\n", argv[0]);
        return 1;
    }
    SourceDocument doc(new GrowString(argv[1]), nullptr, nullptr);
    if (!doc.isOk()) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    ScopedValue object;
    doc.getXRef()->fetch(std::atoi(argv[2]), 0, object.get());
    auto func = Function::parse(object.value);
    if (!func) return 2;
    const int given = argc - 3;
    const int m = func->functionType() == -1 ? given : func->getInputSize();
    if (m > kMaxFunctionArgs || (m == 0 ? given != 0 : given == 0 || given % m != 0)) {
        std::fprintf(stderr, "the function takes %d inputs\n", func->getInputSize());
        return 1;
    }
    for (int first = 0; first == 0 || first < given; first += m) {
        FunctionArgs in{}, out;
        for (int i = 0; i < m; ++i) in[i] = std::strtod(argv[3 + first + i], nullptr);
        func->evaluate(in, out);
        for (int i = 0; i < func->getOutputSize(); ++i) std::printf("%.17g\n", out[i]);
        if (m == 0) break;
    }
    return 0;
}
