// Fuzz target for the JBIG2 decoder: the first two bytes (big-endian) give
// the length of the globals stream, which follows; the rest is the page's
// segment stream. The output is read once and not kept, so that a huge page
// costs one decode and one pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/decode_budget.h"
#include "codecs/jbig2_decoder.h"

namespace {
// Each decode is a job of its own. Sanitizer builds replay the seeds against
// a budget 64 times smaller: the same streams reach the same code and end as
// in release, after a fraction of the work. Release replays them against
// the real one, and fuzzing builds lower it by themselves.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kJobUnits = DecodeBudget::kJobUnits / 64;
#else
constexpr int64_t kJobUnits = DecodeBudget::kJobUnits;
#endif
constexpr size_t kCap = size_t{16} << 20;
constexpr size_t kByteCheck = size_t{64} << 10;
constexpr int kBlock = 64 << 10;
constexpr int64_t kRecheckBytes = int64_t{4} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t globalsSize = std::min<size_t>((size_t{data[0]} << 8) | data[1], size - 2);
    std::vector<uint8_t> globals(data + 2, data + 2 + globalsSize);
    const uint8_t* page = data + 2 + globalsSize;
    int64_t pageSize = static_cast<int64_t>(size - 2 - globalsSize);
    auto* jbig2 =
        new Jbig2Decoder(new MemorySource(page, 0, pageSize, nullptr), std::move(globals));

    // One decode reads a prefix byte by byte and the rest in blocks, not
    // kept; a short page decoded in little memory is decoded again after a
    // reset and read in blocks, which must give the same bytes. (A page that
    // took more spent its time on bitmaps or on decoding to its budget, which
    // a second time only doubles.)
    DecodeBudget first(kJobUnits);
    DecodeBudgetScope firstJob(&first);
    jbig2->reset();
    std::vector<unsigned char> head;
    while (head.size() < kByteCheck) {
        int peeked = jbig2->peekByte();
        int c = jbig2->getByte();
        if (peeked != c) std::abort();
        if (c < 0) break;
        head.push_back(static_cast<unsigned char>(c));
    }
    // Kept between inputs, off the heap: zeroing 64 KiB for each would cost
    // more than decoding most of them.
    static unsigned char block[kBlock];
    size_t total = head.size();
    while (total < kCap) {
        int got = jbig2->readBlock(block, kBlock);
        if (got < 0 || got > kBlock) std::abort();
        if (got == 0) break;
        if (head.size() < kByteCheck) std::abort();
        total += static_cast<size_t>(got);
    }
    if (total <= kByteCheck && jbig2->peakBitmapBytes() <= kRecheckBytes) {
        DecodeBudget again(kJobUnits);
        DecodeBudgetScope secondJob(&again);
        jbig2->reset();
        int got = jbig2->readBlock(block, kBlock);
        if (got < 0 || static_cast<size_t>(got) != head.size() ||
            !std::equal(head.begin(), head.end(), block) ||
            jbig2->readBlock(block, kBlock) != 0)
            std::abort();
    }
    jbig2->close();
    ByteSource::destroyChain(jbig2);
    return 0;
}
