// MD5 message digest: an incremental form for the writer, which hashes its
// file identifier, keys and password strings piece by piece, and a one-shot
// form for the reader's security handler.
#pragma once

#include <cstdint>

// Running state of one incremental MD5 computation.
struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bits hashed so far: low word, high word
    uint8_t buffer[64];
};

void md5_init(Md5Context& ctx);
// A negative n adds nothing.
void md5_update(Md5Context& ctx, const uint8_t* data, int n);
// Writes the 16-byte digest and wipes the context.
void md5_final(uint8_t* digest, Md5Context& ctx);

// The block function over one 64-byte block.
void md5_transform(uint32_t state[4], const uint8_t* block);
// Little-endian conversions; len counts bytes and is a multiple of 4.
void md5_decode(uint32_t* out, const uint8_t* in, int len);
void md5_encode(uint8_t* out, const uint32_t* in, int len);

// One-shot MD5 of len bytes into a 16-byte digest; a negative len does nothing.
void md5_digest(const uint8_t* data, int len, uint8_t* digest);
