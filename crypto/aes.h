// AES: block decryption for the reader's decrypting source and security
// handler (AES-128 and AES-256 in CBC mode with padding removal), and the
// writer's general Rijndael cipher, which encrypts with 16-, 24- or 32-byte
// keys and blocks.
#pragma once

#include <cstdint>

// Decryption state of one AES-CBC stream in the reader.
struct AesDecryptState {
    uint32_t roundKeys[60];  // 44 words used for AES-128, 60 for AES-256
    uint8_t chain[16];       // the previous cipher block (first: the initialisation vector)
    uint8_t output[16];
    int outputIndex;  // next byte of output to hand out; 16 when none is left
};

// Key expansion for a 16- or 32-byte key. The chaining block is cleared and
// the output emptied; a stream then sets its initialisation vector in chain.
void aes128_decrypt_schedule(AesDecryptState& state, const uint8_t* key);
void aes256_decrypt_schedule(AesDecryptState& state, const uint8_t* key);

// Decrypts one 16-byte block in CBC mode into state.output. With last set
// the padding is removed: the bytes left to read are output[outputIndex..15].
void aes128_decrypt_block(AesDecryptState& state, const uint8_t* in, bool last);
void aes256_decrypt_block(AesDecryptState& state, const uint8_t* in, bool last);

// Chaining of AesCipher::encrypt; values outside the list encrypt as ECB.
enum class AesMode { Ecb = 0, Cbc = 1, Cfb = 2 };

// The writer's encryption cipher: Rijndael with any of the key and block sizes
// 16, 24 and 32 bytes. The chaining block carries over from one encrypt call to
// the next, so a long buffer may be encrypted in pieces. CBC over whole blocks
// adds no padding, which also suits the revision-6 password hash of AES-256
// documents.
class AesCipher {
  public:
    AesCipher() = default;
    virtual ~AesCipher() = default;

    // Keys the cipher; chain (blockSize bytes, or null for zeros) starts the
    // chaining. A keyLength or blockSize other than 16, 24 or 32 leaves the
    // cipher unkeyed and returns false.
    bool makeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockSize);
    // Encrypts n bytes, a non-zero multiple of the block size; otherwise, or
    // when no key is ready, nothing is written. in and out may be the same.
    void encrypt(const uint8_t* in, uint8_t* out, int n, AesMode mode);
    // One block with the current round keys: encryptBlock for any block size,
    // encryptBlock16 (table-driven) for 16-byte blocks only. Neither writes
    // anything when the cipher cannot serve the call.
    void encryptBlock(const uint8_t* in, uint8_t* out) const;
    void encryptBlock16(const uint8_t* in, uint8_t* out) const;

  private:
    static constexpr int kMaxRounds = 14;
    static constexpr int kMaxBlockWords = 8;

    bool keyReady_ = false;
    uint32_t roundKeys_[(kMaxRounds + 1) * kMaxBlockWords] = {};
    int blockSize_ = 0;
    int rounds_ = 0;
    uint8_t chain_[4 * kMaxBlockWords] = {};
};
