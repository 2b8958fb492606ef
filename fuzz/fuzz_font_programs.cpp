// Fuzz target for embedded font programs: identification through the
// forward-only reader, the in-memory reader, and the CFF and Type 1 parsers
// over the same bytes.
#include <cstddef>
#include <cstdint>

#include "interpreter/cff_font_program.h"
#include "interpreter/font_program.h"
#include "interpreter/type1_font_program.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size, pos;
};

int next_byte(void* context) {
    auto* in = static_cast<Input*>(context);
    return in->pos < in->size ? in->data[in->pos++] : -1;
}

volatile size_t sink;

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
    int64_t length = static_cast<int64_t>(size);
    if (auto cff = CffFontProgram::make(data, length)) {
        const char* const* encoding = cff->getEncoding();
        size_t total = 0;
        for (int c = 0; c < 256; ++c) total += encoding[c] ? encoding[c][0] : 0;
        for (int g = 0; g < cff->glyphCount(); g += 97)
            total += cff->charsetSid(g) + cff->fdIndex(g);
        sink = total;
    }
    auto type1 = Type1FontProgram::make(data, length);
    sink = type1->getName() != nullptr && type1->getEncoding() != nullptr;
    return 0;
}
