// Fuzz target for the JPEG 2000 decoder: the input is a JP2 file or a bare
// codestream. Byte reads and block reads must agree, and the header probe
// must not disturb a decoded image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/jpx_decoder.h"

namespace {
constexpr size_t kCap = size_t{16} << 20;
constexpr size_t kByteCheck = size_t{64} << 10;
constexpr size_t kSecondDecode = size_t{16} << 10;
// Legal images up to the decoder's budget take seconds to decode; beyond this
// area the input is only probed, so that fuzzing explores headers, not time.
constexpr uint64_t kMaxFuzzArea = uint64_t{1} << 22;

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The reference-grid area the first SIZ marker segment claims, or 0.
uint64_t claimed_area(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 14 <= size; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0x51)
            return uint64_t{be32(data + i + 6)} * be32(data + i + 10);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* jpx = new JpxDecoder(new MemorySource(data, 0, static_cast<int64_t>(size), nullptr));
    int bits = -1, mode = -1;
    jpx->imageParams(&bits, &mode);
    if (claimed_area(data, size) > kMaxFuzzArea) {
        ByteSource::destroyChain(jpx);
        return 0;
    }

    // The first bytes are read one at a time, the rest in blocks, over one
    // decode; a small image is decoded a second time, whole, to check that a
    // reset starts it over and that both ways of reading agree. Large images
    // are decoded once: they set the fuzzer's pace.
    jpx->reset();
    std::vector<unsigned char> out;
    while (out.size() < kByteCheck) {
        if (out.size() == 1) jpx->imageParams(&bits, &mode);
        int c = jpx->peekByte();
        if (jpx->getByte() != c) std::abort();
        if (c < 0) break;
        out.push_back(static_cast<unsigned char>(c));
    }
    bool complete = out.size() < kByteCheck;
    if (!complete) {
        std::vector<unsigned char> rest;
        complete = !read_up_to(jpx, rest, kCap - out.size()) || jpx->peekByte() < 0;
        out.insert(out.end(), rest.begin(), rest.end());
        if (complete && jpx->getByte() != -1) std::abort();
    }
    if (out.size() <= kSecondDecode) {
        std::vector<unsigned char> again;
        if (read_all(jpx, again, kCap) != complete || again != out) std::abort();
    }
    jpx->close();
    ByteSource::destroyChain(jpx);
    return 0;
}
