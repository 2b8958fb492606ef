// Type 1 font programs to embed: byte 0 picks the form (even: text with a
// hexadecimal encrypted part, odd: segments); the rest is the program. The
// parts must add up to the bytes kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drawing/type1_embedding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view program(reinterpret_cast<const char*>(data) + 1, size - 1);
    Type1Parts parts =
        data[0] % 2 == 0 ? type1_parts_from_text(program) : type1_parts_from_segments(program);
    if (parts.clearLength + parts.encryptedLength + parts.trailerLength !=
        static_cast<int64_t>(parts.bytes.size()))
        std::abort();
    return 0;
}
