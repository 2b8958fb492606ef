// Maps object numbers to places in the file and fetches objects on demand.
#pragma once

#include "reader/object.h"

class CrossRefTable {
public:
    // The object into out; null when it cannot be had.
    PdfValue* fetch(int num, int gen, PdfValue* out, int depth);
};
