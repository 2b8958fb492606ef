// Conversions of doubles read from files (or computed from them) into ints.
// A plain cast of NaN or of a value beyond the int range is undefined, and
// hostile files produce both, so every such conversion goes through here.
#pragma once

#include <climits>
#include <cmath>

// Truncates toward zero; NaN gives 0 and values beyond the range give its ends.
inline int saturate_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// 16.16 fixed point (1.0 = 0x10000), truncated toward zero and saturated.
inline int saturate_to_fixed(double v) {
    return saturate_to_int(v * 65536.0);
}

// v limited to lo..hi; NaN gives lo.
inline double clamp_number(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}
