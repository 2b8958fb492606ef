// Runs the blend functions on records read from stdin: 8 bytes each (blend
// mode, colour mode, source r g b, backdrop r g b); writes 3 result bytes per
// record, the result starting at zero.
#include <cstdio>

#include "interpreter/blend.h"

int main() {
    uint8_t record[8];
    while (std::fread(record, 1, sizeof record, stdin) == sizeof record) {
        uint8_t result[3] = {0, 0, 0};
        int mode = record[0];
        if (mode < 16 && kBlendFunctions[mode])
            kBlendFunctions[mode](record + 2, record + 5, result,
                                  static_cast<BlendColourMode>(record[1] & 3));
        std::fwrite(result, 1, sizeof result, stdout);
    }
    return 0;
}
