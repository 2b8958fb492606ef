// A thin portable vector layer for the decoders' sample loops: GCC and Clang
// vector types, which compile to SSE2 on any x86-64 and to plain code
// elsewhere, and a marker that also builds an AVX2 copy of a function, chosen
// at load time on processors that have it. Both copies compute the same
// integers, so they give the same bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// The byte picks below read the bytes of a lane in little-endian order.
static_assert(std::endian::native == std::endian::little);

// Helpers of a function built twice must be inlined into it, or they would
// be built for the plain processor only.
#define SHEAF_VECTOR_INLINE inline __attribute__((always_inline))
// Loops over the eight vectors of a block, unrolled so that the vectors stay
// in registers.
#define SHEAF_UNROLL _Pragma("GCC unroll 8")

// Sanitizer builds keep the plain copy only, so that the tests run there
// check it on any processor.
#ifndef SHEAF_VECTOR_CLONES
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define SHEAF_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SHEAF_VECTOR_CLONES
#endif
#endif

// Vector values pass only between functions inlined into one file, so the
// calling convention of 32-byte vectors without AVX does not matter to them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace vec {

using I32x8 = int32_t __attribute__((vector_size(32)));
using I16x8 = int16_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U8x8 = uint8_t __attribute__((vector_size(8)));
using U8x16 = uint8_t __attribute__((vector_size(16)));
using U8x32 = uint8_t __attribute__((vector_size(32)));

template <typename V, typename T>
SHEAF_VECTOR_INLINE V load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

SHEAF_VECTOR_INLINE I32x8 splat(int32_t v) {
    return I32x8{v, v, v, v, v, v, v, v};
}

// Eight bytes widened to eight ints. Sixteen bytes are read: p + 16 must
// lie within the buffer.
SHEAF_VECTOR_INLINE I32x8 load_u8x8(const uint8_t* p) {
    U8x16 bytes = load<U8x16>(p);
    U8x16 words =
        __builtin_shufflevector(bytes, U8x16{}, 0, 16, 1, 16, 2, 16, 3, 16, 4, 16, 5, 16, 6, 16, 7, 16);
    return __builtin_convertvector(reinterpret_cast<U16x8>(words), I32x8);
}

SHEAF_VECTOR_INLINE I32x8 abs(I32x8 v) {
    return v < 0 ? -v : v;
}

SHEAF_VECTOR_INLINE bool is_zero(I32x8 v) {
    v |= __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v |= __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v |= __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    return v[0] == 0;
}

SHEAF_VECTOR_INLINE I32x8 clamp_u8(I32x8 v) {
    v = v < 0 ? 0 : v;
    return v > 255 ? 255 : v;
}

// Clamps to 0..255 and stores the eight bytes.
SHEAF_VECTOR_INLINE void store_clamped_u8x8(uint8_t* p, I32x8 v) {
    auto bytes = reinterpret_cast<U8x32>(clamp_u8(v));
    U8x8 low = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
    std::memcpy(p, &low, sizeof low);
}

}  // namespace vec
