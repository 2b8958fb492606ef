/*
 * Computes MD5 digests: md5_init sets the chaining words and zeroes the bit count, md5_update
 * gathers input in the context's buffer and hands each full 64-byte block to md5_transform, and
 * md5_final adds the padding and the length and encodes the state as the digest, in that order on
 * one context. md5_digest runs the three over a single buffer.
 */
#include "crypto/md5.h"

#include <cstring>

namespace {

constexpr uint32_t rotate_left(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// One step of each round: a = b + ((a + f(b, c, d) + x + t) <<< s).
constexpr uint32_t step(uint32_t f, uint32_t a, uint32_t b, uint32_t x, int s, uint32_t t) {
    return b + rotate_left(a + f + x + t, s);
}

constexpr uint32_t f_round(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
constexpr uint32_t g_round(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
constexpr uint32_t h_round(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
constexpr uint32_t i_round(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// The sine-derived constants, in the order the 64 steps use them.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Per round: the four shift amounts, the first message word and the word stride.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr int kFirstWord[4] = {0, 1, 5, 0};
constexpr int kWordStride[4] = {1, 5, 3, 7};

}  // namespace

// Packs each four bytes into a word, first byte lowest: bytes 01 02 03 04 give 0x04030201.
void md5_decode(uint32_t* out, const uint8_t* in, int len) {
    for (int i = 0, j = 0; j < len; ++i, j += 4) {
        out[i] = static_cast<uint32_t>(in[j]) | (static_cast<uint32_t>(in[j + 1]) << 8) |
                 (static_cast<uint32_t>(in[j + 2]) << 16) |
                 (static_cast<uint32_t>(in[j + 3]) << 24);
    }
}

void md5_encode(uint8_t* out, const uint32_t* in, int len) {
    for (int i = 0, j = 0; j < len; ++i, j += 4) {
        out[j] = static_cast<uint8_t>(in[i]);
        out[j + 1] = static_cast<uint8_t>(in[i] >> 8);
        out[j + 2] = static_cast<uint8_t>(in[i] >> 16);
        out[j + 3] = static_cast<uint8_t>(in[i] >> 24);
    }
}

void md5_transform(uint32_t state[4], const uint8_t* block) {
    uint32_t x[16];
    md5_decode(x, block, 64);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each step makes a new b from all four registers, then rotates them (a takes d, d takes c, c
    // takes b).
    for (int i = 0; i < 64; ++i) {
        int round = i / 16;
        uint32_t f;
        switch (round) {
            case 0:
                f = f_round(b, c, d);
                break;
            case 1:
                f = g_round(b, c, d);
                break;
            case 2:
                f = h_round(b, c, d);
                break;
            default:
                f = i_round(b, c, d);
                break;
        }
        // Message word for step i of round r is (kFirstWord[r] + kWordStride[r] * (i % 16)) % 16,
        // so step 17 (round 1, i % 16 = 1) reads word (1 + 5) % 16 = 6.
        uint32_t word = x[(kFirstWord[round] + kWordStride[round] * (i % 16)) % 16];
        uint32_t next = step(f, a, b, word, kShift[round][i % 4], kSine[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    // Clears the decoded block words before the function returns.
    std::memset(x, 0, sizeof(x));
}

void md5_init(Md5Context& ctx) {
    ctx.count[0] = ctx.count[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
}

void md5_update(Md5Context& ctx, const uint8_t* data, int n) {
    if (n <= 0) return;
    auto length = static_cast<uint32_t>(n);
    // Bytes already waiting in the buffer: the byte count (bits >> 3) modulo 64.
    uint32_t index = (ctx.count[0] >> 3) & 0x3f;
    // The 64-bit bit count grows by n * 8: the low word takes n << 3, carrying into the high word
    // when it wraps, and the three top bits of n that the shift drops go to the high word, so n =
    // 2^29 adds 1 to the high word only.
    uint32_t bits = length << 3;
    ctx.count[0] += bits;
    if (ctx.count[0] < bits) ++ctx.count[1];
    ctx.count[1] += length >> 29;

    uint32_t room = 64 - index;
    uint32_t i = 0;
    // Completes and hashes the buffer, then hashes whole blocks straight from data; only the
    // leftover bytes are copied, from buffer offset 0.
    if (length >= room) {
        std::memcpy(ctx.buffer + index, data, room);
        md5_transform(ctx.state, ctx.buffer);
        for (i = room; i + 63 < length; i += 64) md5_transform(ctx.state, data + i);
        index = 0;
    }
    std::memcpy(ctx.buffer + index, data + i, length - i);
}

void md5_final(uint8_t* digest, Md5Context& ctx) {
    static constexpr uint8_t kPadding[64] = {0x80};
    uint8_t bits[8];
    // Encoded before padding, since the md5_update calls below add the padding to the count.
    md5_encode(bits, ctx.count, 8);
    uint32_t index = (ctx.count[0] >> 3) & 0x3f;
    // Pads until the buffered bytes reach 56 of a block, leaving 8 for the length: index 10 takes
    // 46 bytes, and index 60 takes 60, reaching 120.
    uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, kPadding, static_cast<int>(padLength));
    md5_update(ctx, bits, 8);
    md5_encode(digest, ctx.state, 16);
    std::memset(&ctx, 0, sizeof(ctx));
}

void md5_digest(const uint8_t* data, int len, uint8_t* digest) {
    if (len < 0) return;
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, data, len);
    md5_final(digest, ctx);
}
