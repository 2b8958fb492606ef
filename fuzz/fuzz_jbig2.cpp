// Fuzz target for the JBIG2 decoder: the first two bytes (big-endian) give
// the length of the globals stream, which follows; the rest is the page's
// segment stream. Byte reads and block reads must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/jbig2_decoder.h"

namespace {
constexpr size_t kCap = size_t{16} << 20;
constexpr size_t kByteCheck = size_t{64} << 10;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t globalsSize = std::min<size_t>((size_t{data[0]} << 8) | data[1], size - 2);
    std::vector<uint8_t> globals(data + 2, data + 2 + globalsSize);
    const uint8_t* page = data + 2 + globalsSize;
    int64_t pageSize = static_cast<int64_t>(size - 2 - globalsSize);
    auto* jbig2 =
        new Jbig2Decoder(new MemorySource(page, 0, pageSize, nullptr), std::move(globals));

    std::vector<unsigned char> out;
    bool complete = read_all(jbig2, out, kCap);
    jbig2->reset();
    size_t check = std::min(out.size(), kByteCheck);
    for (size_t i = 0; i < check; ++i)
        if (jbig2->peekByte() != out[i] || jbig2->getByte() != out[i]) std::abort();
    if (complete && check == out.size() && jbig2->getByte() != -1) std::abort();
    jbig2->close();
    ByteSource::destroyChain(jbig2);
    return 0;
}
