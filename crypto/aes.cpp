/*
 * Implements AES decryption for the reader and Rijndael encryption for the writer, on tables built
 * at compile time from the one substitution box. The reader keys an AesDecryptState once through a
 * schedule function; decrypt_block then runs the inverse cipher with the unmodified encryption
 * round keys in reverse order, XORs the previous cipher block kept in chain and strips padding
 * from the last block. AesCipher::makeKey sets the block size, round count, chaining block and
 * round keys that encrypt uses. encrypt chains blocks through chain_, which persists between
 * calls, and takes the word-table path for 16-byte blocks or the byte-wise path for other sizes.
 */
#include "crypto/aes.h"

#include <array>
#include <cstring>

namespace {

constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Multiplies by x: the shift drops bit 8, and when that bit was set 0x1b adds back the rest of the
// modulus; 0x57, for example, gives 0xae with no reduction.
constexpr uint8_t xtime(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0x00));
}

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t gf_multiply(uint8_t a, uint8_t b) {
    // Shift-and-add: each set bit of b adds the matching power-of-x multiple of a, so there are at
    // most eight passes.
    uint8_t product = 0;
    for (; b; b >>= 1, a = xtime(a)) {
        if (b & 1) product ^= a;
    }
    return product;
}

constexpr std::array<uint8_t, 256> make_inverse_sbox() {
    std::array<uint8_t, 256> inverse{};
    for (int i = 0; i < 256; ++i) inverse[kSbox[i]] = static_cast<uint8_t>(i);
    return inverse;
}

constexpr std::array<uint8_t, 256> kInverseSbox = make_inverse_sbox();

// Products by one constant of the inverse column mixing, for every byte.
constexpr std::array<uint8_t, 256> make_product_table(uint8_t factor) {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = gf_multiply(static_cast<uint8_t>(i), factor);
    return table;
}

constexpr std::array<uint8_t, 256> kTimes9 = make_product_table(9);
constexpr std::array<uint8_t, 256> kTimes11 = make_product_table(11);
constexpr std::array<uint8_t, 256> kTimes13 = make_product_table(13);
constexpr std::array<uint8_t, 256> kTimes14 = make_product_table(14);

// Round constants x^(i) in GF(2^8); a 16-byte key with 32-byte blocks needs 29
// of them, more than AES itself ever uses.
constexpr std::array<uint8_t, 30> make_round_constants() {
    std::array<uint8_t, 30> rcon{};
    rcon[0] = 0x01;
    for (size_t i = 1; i < rcon.size(); ++i) rcon[i] = xtime(rcon[i - 1]);
    return rcon;
}

constexpr std::array<uint8_t, 30> kRoundConstants = make_round_constants();

constexpr uint32_t rotate_right(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// The encryption round table for row 0: the column (2s, s, s, 3s) of each
// substituted byte s; the tables for rows 1 to 3 are its rotations.
constexpr std::array<uint32_t, 256> make_round_table(int rotation) {
    std::array<uint32_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t s = kSbox[i];
        // Row 0 gets 2s and row 3 gets 3s, the first column of the mixing matrix, so one lookup
        // gives a substituted byte's whole contribution to its output column; rotating right by 8
        // moves each factor down a row, giving (3s, 2s, s, s) for row 1.
        uint32_t column = (static_cast<uint32_t>(gf_multiply(s, 2)) << 24) |
                          (static_cast<uint32_t>(s) << 16) | (static_cast<uint32_t>(s) << 8) |
                          gf_multiply(s, 3);
        table[i] = rotation ? rotate_right(column, rotation) : column;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kRound0 = make_round_table(0);
constexpr std::array<uint32_t, 256> kRound1 = make_round_table(8);
constexpr std::array<uint32_t, 256> kRound2 = make_round_table(16);
constexpr std::array<uint32_t, 256> kRound3 = make_round_table(24);

uint32_t load_word(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void store_word(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

uint32_t substitute_word(uint32_t w) {
    return (static_cast<uint32_t>(kSbox[w >> 24]) << 24) |
           (static_cast<uint32_t>(kSbox[(w >> 16) & 0xff]) << 16) |
           (static_cast<uint32_t>(kSbox[(w >> 8) & 0xff]) << 8) | kSbox[w & 0xff];
}

// Rijndael key expansion into blockWords * (rounds + 1) words, one big-endian
// word per column of the state.
void expand_key(const uint8_t* key, int keyWords, int blockWords, int rounds, uint32_t* w) {
    // total is at most 8 * 15 = 120 words, which AesCipher::roundKeys_ holds; the reader's AES-256
    // needs 4 * 15 = 60.
    int total = blockWords * (rounds + 1);
    for (int i = 0; i < keyWords; ++i) w[i] = load_word(key + 4 * i);
    // Each derived word XORs the word keyWords back with the previous one, which is transformed at
    // each multiple of keyWords and, for 8-word keys only, substituted alone halfway between;
    // AES-128 thus adds 40 words to its 4.
    for (int i = keyWords; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % keyWords == 0) {
            // Rotate left one byte, substitute, then XOR the round constant into the top byte; i /
            // keyWords - 1 counts from 0, so i = 4 with a 4-word key uses rcon[0].
            temp = substitute_word((temp << 8) | (temp >> 24)) ^
                   (static_cast<uint32_t>(kRoundConstants[i / keyWords - 1]) << 24);
        } else if (keyWords > 6 && i % keyWords == 4) {
            temp = substitute_word(temp);
        }
        w[i] = w[i - keyWords] ^ temp;
    }
}

// The state is column-major: byte r + 4c is row r of column c.
void add_round_key(uint8_t* state, const uint32_t* keys, int blockWords) {
    for (int c = 0; c < blockWords; ++c) {
        state[4 * c] ^= static_cast<uint8_t>(keys[c] >> 24);
        state[4 * c + 1] ^= static_cast<uint8_t>(keys[c] >> 16);
        state[4 * c + 2] ^= static_cast<uint8_t>(keys[c] >> 8);
        state[4 * c + 3] ^= static_cast<uint8_t>(keys[c]);
    }
}

void inverse_shift_substitute(uint8_t* state) {
    uint8_t shifted[16];
    for (int c = 0; c < 4; ++c) {
        // Inverse row shift and substitution in one pass: row r of column c moves to column (c +
        // r) % 4, and since substitution acts on single bytes the order of the two steps does not
        // matter.
        for (int r = 0; r < 4; ++r) shifted[r + 4 * ((c + r) % 4)] = kInverseSbox[state[r + 4 * c]];
    }
    std::memcpy(state, shifted, 16);
}

void inverse_mix_columns(uint8_t* state) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = state + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        // Each output byte is the column times the row (14, 11, 13, 9) rotated right by the output
        // row, from the product tables.
        col[0] = kTimes14[a0] ^ kTimes11[a1] ^ kTimes13[a2] ^ kTimes9[a3];
        col[1] = kTimes9[a0] ^ kTimes14[a1] ^ kTimes11[a2] ^ kTimes13[a3];
        col[2] = kTimes13[a0] ^ kTimes9[a1] ^ kTimes14[a2] ^ kTimes11[a3];
        col[3] = kTimes11[a0] ^ kTimes13[a1] ^ kTimes9[a2] ^ kTimes14[a3];
    }
}

void reset_stream(AesDecryptState& state) {
    std::memset(state.chain, 0, sizeof(state.chain));
    state.outputIndex = 16;
}

// Inverse cipher, CBC unchaining and, for the last block, padding removal.
void decrypt_block(AesDecryptState& state, const uint8_t* in, bool last, int rounds) {
    uint8_t block[16];
    std::memcpy(block, in, 16);
    // The last round key first, then per middle round inverse shift and substitution, round key
    // and inverse mixing, so the keys serve as expanded; the final round has no mixing and ends
    // with key 0.
    add_round_key(block, state.roundKeys + 4 * rounds, 4);
    for (int round = rounds - 1; round > 0; --round) {
        inverse_shift_substitute(block);
        add_round_key(block, state.roundKeys + 4 * round, 4);
        inverse_mix_columns(block);
    }
    inverse_shift_substitute(block);
    add_round_key(block, state.roundKeys, 4);

    // CBC: chain is overwritten with this cipher block only after use, so the first block XORs the
    // initialisation vector the stream stored there.
    for (int i = 0; i < 16; ++i) state.output[i] = block[i] ^ state.chain[i];
    std::memcpy(state.chain, in, 16);
    state.outputIndex = 0;

    if (last) {
        // The last plain byte gives the pad length, 0 or above 16 counting as 16 and dropping the
        // whole block; the 16 - pad kept bytes move to the end, so with pad 4 bytes 0..11 land at
        // 4..15 and outputIndex becomes 4.
        int pad = state.output[15];
        if (pad == 0 || pad > 16) pad = 16;
        std::memmove(state.output + pad, state.output, static_cast<size_t>(16 - pad));
        state.outputIndex = pad;
    }
}

// Row shifts of Rijndael for 4-, 6- and 8-word blocks: rows 1, 2 and 3 move
// left by these many columns.
int row_shift(int row, int blockWords) {
    static constexpr int kShorter[4] = {0, 1, 2, 3};
    static constexpr int kLongest[4] = {0, 1, 3, 4};
    // 4- and 6-word blocks shift row r by r columns; 8-word blocks shift rows 2 and 3 by 3 and 4.
    return blockWords == 8 ? kLongest[row] : kShorter[row];
}

int round_count(int keyLength, int blockSize) {
    // The larger of key and block decides: 16 and 16 give 10 rounds, a 24-byte key or block 12, 32
    // bytes either way 14.
    return 6 + (keyLength > blockSize ? keyLength : blockSize) / 4;
}

bool valid_size(int n) {
    return n == 16 || n == 24 || n == 32;
}

}  // namespace

void aes128_decrypt_schedule(AesDecryptState& state, const uint8_t* key) {
    expand_key(key, 4, 4, 10, state.roundKeys);
    reset_stream(state);
}

void aes256_decrypt_schedule(AesDecryptState& state, const uint8_t* key) {
    expand_key(key, 8, 4, 14, state.roundKeys);
    reset_stream(state);
}

void aes128_decrypt_block(AesDecryptState& state, const uint8_t* in, bool last) {
    decrypt_block(state, in, last, 10);
}

void aes256_decrypt_block(AesDecryptState& state, const uint8_t* in, bool last) {
    decrypt_block(state, in, last, 14);
}

bool AesCipher::makeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockSize) {
    // Checked before anything is stored; a refused call only clears keyReady_, so no later encrypt
    // uses the old key.
    if (!valid_size(keyLength) || !valid_size(blockSize)) {
        keyReady_ = false;
        return false;
    }
    blockSize_ = blockSize;
    rounds_ = round_count(keyLength, blockSize);
    if (chain) {
        std::memcpy(chain_, chain, static_cast<size_t>(blockSize));
    } else {
        std::memset(chain_, 0, sizeof(chain_));
    }
    expand_key(key, keyLength / 4, blockSize / 4, rounds_, roundKeys_);
    keyReady_ = true;
    return true;
}

void AesCipher::encrypt(const uint8_t* in, uint8_t* out, int n, AesMode mode) {
    // keyReady_ is tested first, so the modulo never runs with the blockSize_ of 0 of a cipher
    // never keyed.
    if (!keyReady_ || n <= 0 || n % blockSize_ != 0) return;
    auto size = static_cast<size_t>(blockSize_);
    auto encryptOne = [this](const uint8_t* from, uint8_t* to) {
        if (blockSize_ == 16) {
            encryptBlock16(from, to);
        } else {
            encryptBlock(from, to);
        }
    };
    for (int offset = 0; offset < n; offset += blockSize_) {
        const uint8_t* source = in + offset;
        uint8_t* target = out + offset;
        switch (mode) {
            case AesMode::Cbc:
                // CBC: the plaintext XORs into the previous cipher block, which is encrypted in
                // place and becomes both output and next chain.
                for (size_t i = 0; i < size; ++i) chain_[i] ^= source[i];
                encryptOne(chain_, chain_);
                std::memcpy(target, chain_, size);
                break;
            case AesMode::Cfb:
                // CFB: the previous cipher block is encrypted, then XORed with the plaintext; as
                // in CBC each source block is read before its target is written, so in and out may
                // coincide.
                encryptOne(chain_, chain_);
                for (size_t i = 0; i < size; ++i) chain_[i] ^= source[i];
                std::memcpy(target, chain_, size);
                break;
            default:
                encryptOne(source, target);
                break;
        }
    }
}

void AesCipher::encryptBlock(const uint8_t* in, uint8_t* out) const {
    if (!keyReady_) return;
    int words = blockSize_ / 4;
    uint8_t state[4 * kMaxBlockWords];
    uint8_t shifted[4 * kMaxBlockWords];
    std::memcpy(state, in, static_cast<size_t>(blockSize_));
    add_round_key(state, roundKeys_, words);
    for (int round = 1; round <= rounds_; ++round) {
        for (int c = 0; c < words; ++c) {
            for (int r = 0; r < 4; ++r) {
                // Substitution and row shift together: row r of column c takes its byte from
                // column c + row_shift, wrapping within the block.
                shifted[r + 4 * c] = kSbox[state[r + 4 * ((c + row_shift(r, words)) % words)]];
            }
        }
        std::memcpy(state, shifted, static_cast<size_t>(blockSize_));
        if (round < rounds_) {
            for (int c = 0; c < words; ++c) {
                uint8_t* col = state + 4 * c;
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                uint8_t all = a0 ^ a1 ^ a2 ^ a3;
                // Mixing with doublings only: a0 ^ all ^ 2(a0 ^ a1) equals 2a0 ^ 3a1 ^ a2 ^ a3,
                // and the other rows rotate the pattern.
                col[0] = a0 ^ all ^ xtime(a0 ^ a1);
                col[1] = a1 ^ all ^ xtime(a1 ^ a2);
                col[2] = a2 ^ all ^ xtime(a2 ^ a3);
                col[3] = a3 ^ all ^ xtime(a3 ^ a0);
            }
        }
        add_round_key(state, roundKeys_ + round * words, words);
    }
    std::memcpy(out, state, static_cast<size_t>(blockSize_));
}

void AesCipher::encryptBlock16(const uint8_t* in, uint8_t* out) const {
    if (!keyReady_ || blockSize_ != 16) return;
    const uint32_t* keys = roundKeys_;
    uint32_t s0 = load_word(in) ^ keys[0];
    uint32_t s1 = load_word(in + 4) ^ keys[1];
    uint32_t s2 = load_word(in + 8) ^ keys[2];
    uint32_t s3 = load_word(in + 12) ^ keys[3];
    for (int round = 1; round < rounds_; ++round) {
        keys += 4;
        // Each new column takes row 0 of its own column, row 1 of the next, row 2 of the one after
        // and row 3 of the one before, which is the row shift; the four tables supply substitution
        // and mixing in one lookup each.
        uint32_t t0 = kRound0[s0 >> 24] ^ kRound1[(s1 >> 16) & 0xff] ^ kRound2[(s2 >> 8) & 0xff] ^
                      kRound3[s3 & 0xff] ^ keys[0];
        uint32_t t1 = kRound0[s1 >> 24] ^ kRound1[(s2 >> 16) & 0xff] ^ kRound2[(s3 >> 8) & 0xff] ^
                      kRound3[s0 & 0xff] ^ keys[1];
        uint32_t t2 = kRound0[s2 >> 24] ^ kRound1[(s3 >> 16) & 0xff] ^ kRound2[(s0 >> 8) & 0xff] ^
                      kRound3[s1 & 0xff] ^ keys[2];
        uint32_t t3 = kRound0[s3 >> 24] ^ kRound1[(s0 >> 16) & 0xff] ^ kRound2[(s1 >> 8) & 0xff] ^
                      kRound3[s2 & 0xff] ^ keys[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    keys += 4;
    // The last round has no mixing: plain substituted bytes taken with the same row shift.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (static_cast<uint32_t>(kSbox[a >> 24]) << 24) |
               (static_cast<uint32_t>(kSbox[(b >> 16) & 0xff]) << 16) |
               (static_cast<uint32_t>(kSbox[(c >> 8) & 0xff]) << 8) | kSbox[d & 0xff];
    };
    store_word(out, last(s0, s1, s2, s3) ^ keys[0]);
    store_word(out + 4, last(s1, s2, s3, s0) ^ keys[1]);
    store_word(out + 8, last(s2, s3, s0, s1) ^ keys[2]);
    store_word(out + 12, last(s3, s0, s1, s2) ^ keys[3]);
}
