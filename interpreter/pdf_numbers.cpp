/*
 * Reads numbers, integers and number arrays out of reader values and dictionary entries. Each
 * dictionary helper looks its entry up, resolving a reference, into a ScopedValue and hands it to
 * number_value or number_array, or tests it inline. None of them reports anything: failure is only
 * the false return.
 */
#include "interpreter/pdf_numbers.h"

#include "pdf/scoped_value.h"

bool number_value(const PdfValue& value, double* out) {
    if (!value.isNum()) return false;
    *out = value.num();
    return true;
}

bool number_array(const PdfValue& value, std::vector<double>* out) {
    // Cleared first, so on a false return out holds the numbers read before the first non-number
    // element: [1 2 /a] leaves {1, 2}.
    out->clear();
    if (!value.isArray()) return false;
    int length = value.u.array->getLength();
    out->reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        ScopedValue element;
        value.u.array->get(i, element.get());
        double v;
        if (!number_value(element.value, &v)) return false;
        out->push_back(v);
    }
    return true;
}

bool dict_number_array(PdfDict* dict, const char* key, std::vector<double>* out) {
    ScopedValue entry;
    dict->lookup(key, entry.get());
    return number_array(entry.value, out);
}

bool dict_number(PdfDict* dict, const char* key, double* out) {
    ScopedValue entry;
    dict->lookup(key, entry.get());
    return number_value(entry.value, out);
}

bool dict_integer(PdfDict* dict, const char* key, int* out) {
    ScopedValue entry;
    dict->lookup(key, entry.get());
    // Only an integer passes; a real such as 3.0 gives false, unlike dict_number.
    if (!entry->isInt()) return false;
    *out = entry->u.integer;
    return true;
}

bool dict_lenient_numbers(PdfDict* dict, const char* key, std::vector<double>* out) {
    out->clear();
    ScopedValue entry;
    dict->lookup(key, entry.get());
    if (!entry->isArray()) return false;
    int length = entry->u.array->getLength();
    out->reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        ScopedValue element;
        entry->u.array->get(i, element.get());
        // A non-number still takes its place as 0, so indexes keep matching the array: [1 /x 3]
        // gives {1, 0, 3}.
        out->push_back(element->isNum() ? element->num() : 0);
    }
    return true;
}
