// Fuzz target for embedded font programs: identification through the
// forward-only reader, and the in-memory reader over the same bytes.
#include <cstddef>
#include <cstdint>

#include "interpreter/font_program.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size, pos;
};

int next_byte(void* context) {
    auto* in = static_cast<Input*>(context);
    return in->pos < in->size ? in->data[in->pos++] : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input{data, size, 0};
    FontProgramKind kind = FontProgramIdentifier::identify(next_byte, &input);
    FontProgramBase base(data, static_cast<int64_t>(size), false);
    bool ok = true;
    // Reads steered by the data themselves, in and out of range.
    int64_t pos = static_cast<int64_t>(kind);
    for (int i = 0; i < 64 && ok; ++i) {
        uint32_t v = base.uintAt(pos, 1 + i % 4, &ok) ^ base.u32LeAt(pos + 1, &ok);
        pos = static_cast<int64_t>(v % (size + 8)) - 4;
    }
    return 0;
}
