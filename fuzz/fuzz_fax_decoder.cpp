// Fuzz target for the CCITT fax decoder: the first five bytes choose the
// parameters, the rest is the coded data. Block reads and byte reads must
// agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/fax_decoder.h"

namespace {
constexpr size_t kCap = size_t{4} << 20;
constexpr size_t kByteCheck = size_t{64} << 10;
constexpr size_t kHeaderSize = 5;
const int kEncodings[] = {-1, 0, 1, 4};
}  // namespace

// Header: byte 0 picks K (low 2 bits); byte 1 holds the flags EndOfLine,
// EncodedByteAlign, EndOfBlock and BlackIs1 (bits 0-3); bytes 2 and 3 the
// columns (0 and odd widths included), byte 4 the rows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) return 0;
    FaxParams params;
    params.k = kEncodings[data[0] & 3];
    params.endOfLine = data[1] & 1;
    params.encodedByteAlign = data[1] & 2;
    params.endOfBlock = data[1] & 4;
    params.blackIs1 = data[1] & 8;
    params.columns = data[2] | data[3] << 8;
    params.rows = data[4];
    auto* root =
        new MemorySource(data + kHeaderSize, 0, static_cast<int64_t>(size - kHeaderSize), nullptr);
    FaxDecoder fax(root, params);
    std::vector<unsigned char> out;
    bool complete = read_all(&fax, out, kCap);
    fax.reset();
    size_t check = std::min(out.size(), kByteCheck);
    for (size_t i = 0; i < check; ++i)
        if (fax.peekByte() != out[i] || fax.getByte() != out[i]) std::abort();
    if (complete && check == out.size() && fax.getByte() != -1) std::abort();
    return 0;
}
