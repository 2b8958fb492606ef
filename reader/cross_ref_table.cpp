/*
 * Every fetch yields a null value, and streamEnd never finds an end.
 */
#include "reader/cross_ref_table.h"

PdfValue* CrossRefTable::fetch(int, int, PdfValue* out, int) {
    return out->initNull();
}

bool CrossRefTable::streamEnd(int64_t, int64_t*) const {
    return false;
}
