// A PdfValue freed when it goes out of scope, for values whose payload may be
// handed on (which leaves it none) or dropped when parsing stops early, also
// when an allocation throws.
#pragma once

#include "pdf/object.h"

struct ScopedValue {
    PdfValue value;

    ScopedValue() = default;
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    ~ScopedValue() { value.free(); }

    PdfValue* get() { return &value; }
    PdfValue* operator->() { return &value; }
};
