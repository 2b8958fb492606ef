// Fuzz target for the cross-reference reader: the input is a whole file. The
// table is built from its sections, and again by scanning when that fails;
// then objects are fetched and their stream data read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/decode_budget.h"
#include "pdf/cross_ref_table.h"

namespace {
// Bounds on the work one input may cause.
constexpr int kMaxFetches = 2000;
constexpr size_t kStreamCap = size_t{1} << 20;

void fetch_all(CrossRefTable& xref) {
    std::vector<unsigned char> streamData;
    int n = xref.getHighestNum() < kMaxFetches ? xref.getHighestNum() + 1 : kMaxFetches;
    for (int num = 0; num < n; ++num) {
        PdfValue object;
        xref.fetch(num, xref.getEntry(num).gen, &object);
        if (object.isStream()) read_all(object.u.stream, streamData, kStreamCap);
        object.free();
    }
    PdfRef root = xref.getRoot();
    PdfValue catalog;
    xref.fetch(root.num, root.gen, &catalog);
    catalog.free();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySource file(data, 0, static_cast<int64_t>(size), nullptr);
    // One input is one job: the rebuilt table, and the reading of the
    // streams, go on spending what the first table's open left.
    DecodeBudget work;
    DecodeBudgetScope scope(&work);
    for (int reconstruct = 0; reconstruct <= 1; ++reconstruct) {
        auto xref = std::make_unique<CrossRefTable>(&file, reconstruct, &work);
        if (xref->isOk()) fetch_all(*xref);
        if (xref->isOk() && !reconstruct) break;
    }
    return 0;
}
