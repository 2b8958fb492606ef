// Range tables of the built-in 8-bit output encodings (generated).
#pragma once

#include "fonts/unicode_encoding_map.h"

// Each array is declared without a size, so the count that follows it is the only record of how
// many ranges it holds.
extern const UnicodeMapRange latin1UnicodeMapRanges[];
extern const int latin1UnicodeMapRangeCount;
extern const UnicodeMapRange ascii7UnicodeMapRanges[];
extern const int ascii7UnicodeMapRangeCount;
extern const UnicodeMapRange symbolUnicodeMapRanges[];
extern const int symbolUnicodeMapRangeCount;
extern const UnicodeMapRange zapfDingbatsUnicodeMapRanges[];
extern const int zapfDingbatsUnicodeMapRangeCount;
