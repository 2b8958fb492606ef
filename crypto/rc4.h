// RC4 stream cipher in two state layouts: an int-based state object for the
// writer, which encrypts whole buffers, and a bare 256-byte state for the
// reader, whose decrypting source takes one byte at a time and keeps the two
// indices itself.
#pragma once

#include <cstdint>

// Keystream state of the writer's RC4.
struct Rc4State {
    int x;
    int y;
    int m[256];
};

// A keyLength below 1 leaves the identity permutation (there is no key byte
// to mix in); x and y start at 0.
void rc4_set_key(Rc4State& state, int keyLength, const uint8_t* key);
// XORs n bytes with the keystream; in and out may be the same buffer.
void rc4_crypt(Rc4State& state, int n, const uint8_t* in, uint8_t* out);

// Key schedule into a 256-byte state; the caller starts its indices at 0. A
// keyLength below 1 leaves the identity permutation.
void rc4_init_bytes(const uint8_t* key, int keyLength, uint8_t* state);
// The next keystream byte XORed with c, advancing the caller's indices.
uint8_t rc4_crypt_byte(uint8_t* state, uint8_t& x, uint8_t& y, uint8_t c);
