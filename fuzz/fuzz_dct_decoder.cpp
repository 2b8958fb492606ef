// Fuzz target for the DCT decoder: the first byte chooses the colour
// transform parameter, the rest is JPEG data. Block reads and byte reads must
// agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/dct_decoder.h"

namespace {
constexpr size_t kCap = size_t{16} << 20;
constexpr size_t kByteCheck = size_t{64} << 10;
}  // namespace

// Header: byte 0 modulo 3 gives the colour transform -1 (not given), 0 or 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto* root = new MemorySource(data + 1, 0, static_cast<int64_t>(size - 1), nullptr);
    DctDecoder dct(root, DctParams{data[0] % 3 - 1});
    std::vector<unsigned char> out;
    bool complete = read_all(&dct, out, kCap);
    dct.reset();
    size_t check = std::min(out.size(), kByteCheck);
    for (size_t i = 0; i < check; ++i)
        if (dct.peekByte() != out[i] || dct.getByte() != out[i]) std::abort();
    if (complete && check == out.size() && dct.getByte() != -1) std::abort();
    return 0;
}
