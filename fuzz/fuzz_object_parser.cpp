// Fuzz target for the tokenizer and object parser: objects, streams allowed,
// parsed from the input until it ends; every stream's data are read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/byte_source.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"

namespace {
// Bounds on the work one input may cause.
constexpr int kMaxObjects = 10000;
constexpr size_t kStreamCap = size_t{1} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteSource* source = new MemorySource(data, 0, static_cast<int64_t>(size), nullptr);
    ObjectParser parser(nullptr, new Tokenizer(nullptr, source), 1);
    std::vector<unsigned char> streamData;
    for (int i = 0; i < kMaxObjects; ++i) {
        PdfValue object;
        parser.nextObject(&object);
        bool end = object.isEof();
        if (object.isStream()) read_all(object.u.stream, streamData, kStreamCap);
        object.free();
        if (end) break;
    }
    return 0;
}
