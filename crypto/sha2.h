// SHA-256, SHA-384 and SHA-512 one-shot digests: the security handler hashes
// passwords and key material of AES-256 documents with them (SHA-256 alone
// for revision 5, all three in the revision-6 hash loop).
#pragma once

#include <cstdint>

// The block functions: SHA-256 over one 64-byte block, SHA-512 (which also
// serves SHA-384) over one 128-byte block.
void sha256_transform(uint32_t state[8], const uint8_t* block);
void sha512_transform(uint64_t state[8], const uint8_t* block);

// Each digests len bytes; a negative len does nothing. Digest sizes are 32,
// 48 and 64 bytes.
void sha256_digest(const uint8_t* data, int len, uint8_t* digest);
void sha384_digest(const uint8_t* data, int len, uint8_t* digest);
void sha512_digest(const uint8_t* data, int len, uint8_t* digest);
