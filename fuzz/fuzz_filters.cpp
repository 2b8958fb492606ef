// Fuzz target for decode-filter chains: one or two filters built by the
// filter factory, with predictor and early-change parameters taken from the
// input's first bytes. Block reads and byte reads must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/byte_source.h"
#include "pdf/filter_factory.h"
#include "support/mem.h"

namespace {
// Decoding stops here, so bombs cost bounded time.
constexpr size_t kCap = size_t{4} << 20;
// Byte reads are compared over this much of the output.
constexpr size_t kByteCheck = size_t{64} << 10;
constexpr size_t kHeaderSize = 6;

const char* const kFilters[] = {"FlateDecode", "LZWDecode", "ASCII85Decode", "ASCIIHexDecode",
                                "RunLengthDecode"};
constexpr int kFilterCount = 5;
const int kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15};

PdfValue integer(int i) {
    PdfValue v;
    v.initInt(i);
    return v;
}

PdfValue name(const char* text) {
    PdfValue v;
    v.initName(text);
    return v;
}

void add(PdfValue* dict, const char* key, PdfValue value) {
    dict->u.dict->add(mem_strdup(key), &value);
}

// Header: byte 0 picks the first filter (mod 5) and an optional second one;
// byte 1 the predictor (low 3 bits) and early change (bit 3); byte 2 the
// colours, byte 3 the bits per component (both beyond their valid ranges
// too), bytes 4 and 5 the columns.
PdfValue filter_dict(const uint8_t* header) {
    PdfValue params;
    params.initDict(static_cast<CrossRefTable*>(nullptr));
    add(&params, "Predictor", integer(kPredictors[header[1] & 7]));
    add(&params, "EarlyChange", integer((header[1] >> 3) & 1));
    add(&params, "Colors", integer(header[2] & 0x3f));
    add(&params, "BitsPerComponent", integer(header[3] & 0x1f));
    add(&params, "Columns", integer(header[4] | header[5] << 8));

    PdfValue filters, paramsArray;
    filters.initArray(nullptr);
    paramsArray.initArray(nullptr);
    int first = header[0] % kFilterCount;
    int second = header[0] / kFilterCount % (kFilterCount + 1);
    for (int f : {first, second}) {
        if (f == kFilterCount) break;
        PdfValue filterName = name(kFilters[f]), p;
        filters.u.array->add(&filterName);
        params.copy(&p);
        paramsArray.u.array->add(&p);
    }
    params.free();

    PdfValue dict;
    dict.initDict(static_cast<CrossRefTable*>(nullptr));
    add(&dict, "Filter", filters);
    add(&dict, "DecodeParms", paramsArray);
    return dict;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) return 0;
    PdfValue dict = filter_dict(data);
    PdfValue rootDict;
    dict.copy(&rootDict);
    ByteSource* root = new MemorySource(data + kHeaderSize, 0,
                                        static_cast<int64_t>(size - kHeaderSize),
                                        stream_dict_attachment(&rootDict));
    ByteSource* top = add_filters(root, dict.u.dict);

    std::vector<unsigned char> out;
    bool complete = read_all(top, out, kCap);
    top->reset();
    size_t check = std::min(out.size(), kByteCheck);
    for (size_t i = 0; i < check; ++i)
        if (top->peekByte() != out[i] || top->getByte() != out[i]) std::abort();
    if (complete && check == out.size() && top->getByte() != -1) std::abort();
    top->close();

    ByteSource::destroyChain(top);
    dict.free();
    return 0;
}
