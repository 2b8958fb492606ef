#include "codecs/dct_samples.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/vector_ops.h"

namespace {

// cos(k pi / 16) in 12-bit fixed point.
constexpr int32_t kC1 = 4017, kC2 = 3784, kC3 = 3406, kC4 = 2896, kC5 = 2276, kC6 = 1567,
                  kC7 = 799;

// Dequantised coefficients of 8-bit data stay far inside this.
constexpr int32_t kMaxCoefficient = 1 << 20;
// Column sums below this in size keep the column pass and its rounding
// inside 32 bits.
constexpr int64_t kNarrowColumnSum = (int64_t{1} << 31) - (int64_t{1} << 21);

// One-dimensional inverse DCT; the result carries 12 more fractional bits
// than the input. T is a plain or a vector integer.
template <typename T>
SHEAF_VECTOR_INLINE void idct_1d(const T (&x)[8], T (&out)[8]) {
    T a0 = (x[0] + x[4]) * kC4, a1 = (x[0] - x[4]) * kC4;
    T b0 = x[2] * kC2 + x[6] * kC6, b1 = x[2] * kC6 - x[6] * kC2;
    T e0 = a0 + b0, e3 = a0 - b0, e1 = a1 + b1, e2 = a1 - b1;
    T o0 = x[1] * kC1 + x[3] * kC3 + x[5] * kC5 + x[7] * kC7;
    T o1 = x[1] * kC3 - x[3] * kC7 - x[5] * kC1 - x[7] * kC5;
    T o2 = x[1] * kC5 - x[3] * kC1 + x[5] * kC7 + x[7] * kC3;
    T o3 = x[1] * kC7 - x[3] * kC5 + x[5] * kC3 - x[7] * kC1;
    out[0] = e0 + o0;
    out[7] = e0 - o0;
    out[1] = e1 + o1;
    out[6] = e1 - o1;
    out[2] = e2 + o2;
    out[5] = e2 - o2;
    out[3] = e3 + o3;
    out[4] = e3 - o3;
}

// The row pass of one row of 8: keeps 8 fractional bits. A row whose AC
// terms are all zero is its scaled DC term throughout.
template <typename T>
SHEAF_VECTOR_INLINE void idct_row(const T* s, T* d) {
    if (!(s[1] | s[2] | s[3] | s[4] | s[5] | s[6] | s[7])) {
        std::fill(d, d + 8, (s[0] * kC4 + 8) >> 4);
        return;
    }
    T x[8], t[8];
    std::copy(s, s + 8, x);
    idct_1d(x, t);
    SHEAF_UNROLL
    for (int i = 0; i < 8; ++i) d[i] = (t[i] + 8) >> 4;
}

template <typename T>
SHEAF_VECTOR_INLINE T output_sample(T t) {
    return ((t + (1 << 21)) >> 22) + 128;
}

// The whole transform in 64 bits, for blocks whose values would leave the
// 32-bit range; coefficient k of row r is at k * 8 + r.
void idct_block_wide(const int16_t* coefs, const int32_t* quant, uint8_t* dst, int stride) {
    int64_t rows[64];
    for (int r = 0; r < 8; ++r) {
        int64_t x[8];
        for (int k = 0; k < 8; ++k)
            x[k] = std::clamp<int64_t>(int64_t{coefs[k * 8 + r]} * quant[k * 8 + r],
                                       -kMaxCoefficient, kMaxCoefficient);
        idct_row(x, rows + r * 8);
    }
    // Columns: 20 fractional bits, and the two passes together carry a factor 4.
    for (int c = 0; c < 8; ++c) {
        int64_t x[8], t[8];
        for (int j = 0; j < 8; ++j) x[j] = rows[j * 8 + c];
        idct_1d(x, t);
        for (int i = 0; i < 8; ++i)
            dst[i * stride + c] =
                static_cast<uint8_t>(std::clamp<int64_t>(output_sample(t[i]), 0, 255));
    }
}

// The one-dimensional transform over eight lanes at once; the inputs from
// kTerms on are zero.
template <int kTerms>
SHEAF_VECTOR_INLINE void idct_lanes(const vec::I32x8* in, vec::I32x8 (&out)[8]) {
    vec::I32x8 x[8] = {};
    SHEAF_UNROLL
    for (int j = 0; j < kTerms; ++j) x[j] = in[j];
    idct_1d(x, out);
}

// m[i][j] := m[j][i].
SHEAF_VECTOR_INLINE void transpose(vec::I32x8 (&m)[8]) {
    vec::I32x8 t[8], u[8];
    // Pairs of 32-bit lanes, then of 64-bit lanes, then the 128-bit halves.
    SHEAF_UNROLL
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(m[i], m[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(m[i], m[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    SHEAF_UNROLL
    for (int i = 0; i < 8; i += 4) {
        for (int j = 0; j < 2; ++j) {
            u[i + 2 * j] = __builtin_shufflevector(t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * j + 1] =
                __builtin_shufflevector(t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
    SHEAF_UNROLL
    for (int i = 0; i < 4; ++i) {
        m[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        m[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Whole-row samples without per-sample indirection, eight pixels at a time.
template <DctColour kColour>
SHEAF_VECTOR_INLINE void convert_row(const uint8_t* const* rows, int width, uint8_t* out) {
    const uint8_t* ys = rows[0];
    const uint8_t* cbs = rows[1];
    const uint8_t* crs = rows[2];
    auto rgb = [](auto y, auto cb, auto cr, auto& r, auto& g, auto& b) {
        cb -= 128;
        cr -= 128;
        r = y + ((91881 * cr + 32768) >> 16);
        g = y + ((-22553 * cb - 46802 * cr + 32768) >> 16);
        b = y + ((116130 * cb + 32768) >> 16);
    };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        vec::I32x8 r, g, b;
        rgb(vec::load_u8x8(ys + x), vec::load_u8x8(cbs + x), vec::load_u8x8(crs + x), r, g, b);
        r = vec::clamp_u8(r);
        g = vec::clamp_u8(g);
        b = vec::clamp_u8(b);
        if constexpr (kColour == DctColour::Rgb) {
            // Three bytes of each pixel's four, packed; the last eight bytes
            // stored are spare, and the next pixels overwrite them.
            auto bytes = reinterpret_cast<vec::U8x32>(r | g << 8 | b << 16);
            vec::U8x32 packed =
                __builtin_shufflevector(bytes, bytes, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16,
                                        17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0,
                                        0, 0, 0);
            std::memcpy(out + x * 3, &packed, sizeof packed);
        } else {
            vec::I32x8 pixels = (255 - r) | (255 - g) << 8 | (255 - b) << 16 |
                                vec::load_u8x8(rows[3] + x) << 24;
            std::memcpy(out + x * 4, &pixels, sizeof pixels);
        }
    }
    for (; x < width; ++x) {
        int r, g, b;
        rgb(int{ys[x]}, int{cbs[x]}, int{crs[x]}, r, g, b);
        uint8_t* p = out + x * (kColour == DctColour::Rgb ? 3 : 4);
        p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
        if constexpr (kColour == DctColour::Cmyk) {
            for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
            p[3] = rows[3][x];
        }
    }
}

}  // namespace

SHEAF_VECTOR_CLONES
void dct_idct_block(const int16_t* coefs, const int32_t* quant, uint8_t* dst, int stride,
                    bool onlyDc) {
    using vec::I32x8;
    if (onlyDc) {
        // Both passes give the scaled DC term everywhere.
        int64_t dc = std::clamp<int64_t>(int64_t{coefs[0]} * quant[0], -kMaxCoefficient,
                                         kMaxCoefficient);
        int64_t sample = output_sample(((dc * kC4 + 8) >> 4) * kC4);
        auto value = static_cast<uint8_t>(std::clamp<int64_t>(sample, 0, 255));
        for (int i = 0; i < 8; ++i) std::memset(dst + i * stride, value, 8);
        return;
    }
    // x[k] holds coefficient k of the eight rows. The products fit in 32
    // bits; only blocks taken the wide way can exceed the clamp.
    I32x8 x[8];
    I32x8 sizes = {};
    SHEAF_UNROLL
    for (int k = 0; k < 8; ++k) {
        I32x8 c = __builtin_convertvector(vec::load<vec::I16x8>(coefs + k * 8), I32x8);
        I32x8 q = vec::load<I32x8>(quant + k * 8);
        x[k] = c * q;
        sizes |= vec::abs(x[k]);
    }
    // Below 2^16 in size the row pass stays inside 32 bits (its weights add
    // up to 21641 < 2^15) and its results below 2^27.
    if (!vec::is_zero(sizes >> 16)) {
        idct_block_wide(coefs, quant, dst, stride);
        return;
    }
    // Rows, all eight at once, kept with 8 fractional bits. A row whose AC
    // terms are zero comes out as its scaled DC term, as it must.
    I32x8 rows[8];
    if (vec::is_zero(x[4] | x[5] | x[6] | x[7]))
        idct_lanes<4>(x, rows);
    else
        idct_lanes<8>(x, rows);
    SHEAF_UNROLL
    for (I32x8& r : rows) r = (r + 8) >> 4;
    transpose(rows);
    // The column pass of column c adds up the rows' values there with
    // weights of at most kWeight; their sum bounds it, taken here in units
    // of 2^11 so that it fits in 32 bits.
    static constexpr int32_t kWeight[8] = {kC4, kC1, kC2, kC1, kC4, kC1, kC2, kC1};
    constexpr int32_t kWeightSum = 2 * kC4 + 2 * kC2 + 4 * kC1;
    constexpr int32_t kBoundLimit = static_cast<int32_t>(kNarrowColumnSum >> 11) - kWeightSum;
    I32x8 bound = {};
    SHEAF_UNROLL
    for (int r = 0; r < 8; ++r) bound += (vec::abs(rows[r]) >> 11) * kWeight[r];
    if (!vec::is_zero(bound >= kBoundLimit)) {
        idct_block_wide(coefs, quant, dst, stride);
        return;
    }
    // Columns: 20 fractional bits, and the two passes together carry a factor
    // 4. Columns whose AC terms are all zero are their scaled DC term.
    I32x8 t[8];
    if (vec::is_zero(rows[1] | rows[2] | rows[3] | rows[4] | rows[5] | rows[6] | rows[7])) {
        I32x8 dc = output_sample(rows[0] * kC4);
        SHEAF_UNROLL
        for (int i = 0; i < 8; ++i) vec::store_clamped_u8x8(dst + i * stride, dc);
        return;
    }
    if (vec::is_zero(rows[4] | rows[5] | rows[6] | rows[7]))
        idct_lanes<4>(rows, t);
    else
        idct_lanes<8>(rows, t);
    SHEAF_UNROLL
    for (int i = 0; i < 8; ++i) vec::store_clamped_u8x8(dst + i * stride, output_sample(t[i]));
}

SHEAF_VECTOR_CLONES
void dct_widen_row(const uint8_t* src, int h, int maxH, int width, uint8_t* dst) {
    int x = 0;
    if (maxH == 2 * h) {
        for (; x + 16 <= width; x += 16) {
            vec::U8x8 s;
            std::memcpy(&s, src + x / 2, sizeof s);
            vec::U8x16 d = __builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                                   7, 7);
            std::memcpy(dst + x, &d, sizeof d);
        }
    }
    for (; x < width; ++x) dst[x] = src[x * h / maxH];
}

SHEAF_VECTOR_CLONES
void dct_write_row(const uint8_t* const* rows, int count, int width, DctColour colour,
                   uint8_t* out) {
    if (colour == DctColour::Rgb) {
        convert_row<DctColour::Rgb>(rows, width, out);
    } else if (colour == DctColour::Cmyk) {
        convert_row<DctColour::Cmyk>(rows, width, out);
    } else if (count == 1) {
        std::memcpy(out, rows[0], static_cast<size_t>(width));
    } else {
        for (int x = 0; x < width; ++x)
            for (int i = 0; i < count; ++i) *out++ = rows[i][x];
    }
}
