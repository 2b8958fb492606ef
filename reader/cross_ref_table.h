// Maps object numbers to places in the file and fetches objects on demand.
#pragma once

#include <cstdint>

#include "reader/object.h"

class CrossRefTable {
public:
    // The object into out; null when it cannot be had.
    PdfValue* fetch(int num, int gen, PdfValue* out, int depth);
    // The smallest recorded stream end not below pos.
    bool streamEnd(int64_t pos, int64_t* end) const;
};
