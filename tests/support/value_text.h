// A reader value as the text PdfValue::print writes, for comparing parsed
// objects in tests. Header-only, so that test_support needs no reader library.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/object.h"

namespace testing_support {

inline std::string value_text(const PdfValue& value) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    value.print(f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

}  // namespace testing_support
