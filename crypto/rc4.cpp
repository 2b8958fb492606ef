/*
 * Generates the RC4 keystream in two layouts that run the same permutation. rc4_set_key and
 * rc4_crypt keep the indices inside Rc4State over int entries, while rc4_init_bytes and
 * rc4_crypt_byte work on a caller's 256-byte array and indices. In both, the key schedule must run
 * before any keystream byte, and the state carries over between calls, so successive calls
 * continue one keystream.
 */
#include "crypto/rc4.h"

#include <utility>

namespace {

// One key-schedule step of the int layout.
inline void schedule_step(int* m, int i, int& j, const uint8_t* key, int& k, int keyLength) {
    // j mixes the current entry with the next key byte; k cycles through the key, so a 5-byte key
    // is read 0..4 and then from 0 again.
    j = (j + m[i] + key[k]) & 0xff;
    std::swap(m[i], m[j]);
    if (++k == keyLength) k = 0;
}

// One keystream byte of the int layout.
inline uint8_t keystream_byte(int* m, int& x, int& y) {
    // a and b hold the entries before the swap, so the output index a + b is the sum of the two
    // swapped entries.
    x = (x + 1) & 0xff;
    int a = m[x];
    y = (y + a) & 0xff;
    int b = m[y];
    m[x] = b;
    m[y] = a;
    return static_cast<uint8_t>(m[(a + b) & 0xff]);
}

}  // namespace

void rc4_set_key(Rc4State& state, int keyLength, const uint8_t* key) {
    state.x = 0;
    state.y = 0;
    int* m = state.m;
    for (int i = 0; i < 256; ++i) m[i] = i;
    if (keyLength < 1) return;
    int j = 0;
    int k = 0;
    // Four entries per pass: 256 is a multiple of 4, so no tail is left.
    for (int i = 0; i < 256; i += 4) {
        schedule_step(m, i, j, key, k, keyLength);
        schedule_step(m, i + 1, j, key, k, keyLength);
        schedule_step(m, i + 2, j, key, k, keyLength);
        schedule_step(m, i + 3, j, key, k, keyLength);
    }
}

void rc4_crypt(Rc4State& state, int n, const uint8_t* in, uint8_t* out) {
    // The indices are worked on in locals and stored back at the end, so the next call continues
    // the same keystream; each out byte is written only after its in byte is read.
    int x = state.x;
    int y = state.y;
    int* m = state.m;
    int i = 0;
    // Eight bytes per pass, then the remainder one at a time.
    for (; i + 8 <= n; i += 8) {
        out[i] = in[i] ^ keystream_byte(m, x, y);
        out[i + 1] = in[i + 1] ^ keystream_byte(m, x, y);
        out[i + 2] = in[i + 2] ^ keystream_byte(m, x, y);
        out[i + 3] = in[i + 3] ^ keystream_byte(m, x, y);
        out[i + 4] = in[i + 4] ^ keystream_byte(m, x, y);
        out[i + 5] = in[i + 5] ^ keystream_byte(m, x, y);
        out[i + 6] = in[i + 6] ^ keystream_byte(m, x, y);
        out[i + 7] = in[i + 7] ^ keystream_byte(m, x, y);
    }
    for (; i < n; ++i) out[i] = in[i] ^ keystream_byte(m, x, y);
    state.x = x;
    state.y = y;
}

void rc4_init_bytes(const uint8_t* key, int keyLength, uint8_t* state) {
    for (int i = 0; i < 256; ++i) state[i] = static_cast<uint8_t>(i);
    if (keyLength < 1) return;
    uint8_t j = 0;
    int k = 0;
    for (int i = 0; i < 256; ++i) {
        // The uint8_t casts reduce the sums modulo 256 without masking.
        j = static_cast<uint8_t>(j + state[i] + key[k]);
        std::swap(state[i], state[j]);
        if (++k == keyLength) k = 0;
    }
}

uint8_t rc4_crypt_byte(uint8_t* state, uint8_t& x, uint8_t& y, uint8_t c) {
    x = static_cast<uint8_t>(x + 1);
    y = static_cast<uint8_t>(y + state[x]);
    std::swap(state[x], state[y]);
    return c ^ state[static_cast<uint8_t>(state[x] + state[y])];
}
