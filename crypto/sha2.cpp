/*
 * Computes SHA-256, SHA-384 and SHA-512 digests from one compression routine. compress is written
 * once over a Shape that supplies the word type, round count, round constants and rotation
 * amounts, and sha256_transform and sha512_transform instantiate it. digest_message runs a
 * transform over the input's whole blocks, builds the padded final one or two blocks in a local
 * buffer, and writes the leading state words big-endian. SHA-384 is SHA-512's transform with other
 * initial values and a digest cut to six words.
 */
#include "crypto/sha2.h"

#include <cstring>

namespace {

constexpr uint32_t kRound256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint64_t kRound512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr uint32_t kInitial256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint64_t kInitial384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

constexpr uint64_t kInitial512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

template <typename Word>
constexpr Word rotate_right(Word x, int n) {
    // The left shift is by the word width less n, so a uint32_t rotated by 7 also shifts left by
    // 25.
    return (x >> n) | (x << (8 * sizeof(Word) - n));
}

template <typename Word>
Word load_big_endian(const uint8_t* p) {
    Word w = 0;
    // The first byte ends up most significant: bytes 01 02 03 04 load as 0x01020304.
    for (size_t i = 0; i < sizeof(Word); ++i) w = (w << 8) | p[i];
    return w;
}

template <typename Word>
void store_big_endian(uint8_t* p, Word w) {
    // Fills from the last byte backwards, taking the low 8 bits each time, so the most significant
    // byte lands first.
    for (size_t i = sizeof(Word); i-- > 0;) {
        p[i] = static_cast<uint8_t>(w);
        w >>= 8;
    }
}

// The two word sizes differ only in these: rounds, constants and the
// rotation and shift amounts of the Sigma and sigma functions.
struct Shape256 {
    using Word = uint32_t;
    static constexpr int kRounds = 64;
    static constexpr const Word* kConstants = kRound256;
    static constexpr int kSum0[3] = {2, 13, 22};
    static constexpr int kSum1[3] = {6, 11, 25};
    static constexpr int kSigma0[3] = {7, 18, 3};
    static constexpr int kSigma1[3] = {17, 19, 10};
};

struct Shape512 {
    using Word = uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const Word* kConstants = kRound512;
    static constexpr int kSum0[3] = {28, 34, 39};
    static constexpr int kSum1[3] = {14, 18, 41};
    static constexpr int kSigma0[3] = {1, 8, 7};
    static constexpr int kSigma1[3] = {19, 61, 6};
};

template <typename Shape, typename Word = typename Shape::Word>
Word big_sigma(Word x, const int (&r)[3]) {
    return rotate_right(x, r[0]) ^ rotate_right(x, r[1]) ^ rotate_right(x, r[2]);
}

template <typename Shape, typename Word = typename Shape::Word>
Word small_sigma(Word x, const int (&r)[3]) {
    // Unlike big_sigma, the third amount is a plain right shift that drops bits: for SHA-256,
    // kSigma0 rotates by 7 and 18 and shifts by 3.
    return rotate_right(x, r[0]) ^ rotate_right(x, r[1]) ^ (x >> r[2]);
}

template <typename Shape>
void compress(typename Shape::Word state[8], const uint8_t* block) {
    using Word = typename Shape::Word;
    Word w[Shape::kRounds];
    // The first 16 schedule words are the block itself, read big-endian; each later word combines
    // the words 16, 15, 7 and 2 places back.
    for (int i = 0; i < 16; ++i) w[i] = load_big_endian<Word>(block + i * sizeof(Word));
    for (int i = 16; i < Shape::kRounds; ++i) {
        w[i] = w[i - 16] + small_sigma<Shape>(w[i - 15], Shape::kSigma0) + w[i - 7] +
               small_sigma<Shape>(w[i - 2], Shape::kSigma1);
    }
    Word a = state[0], b = state[1], c = state[2], d = state[3];
    Word e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < Shape::kRounds; ++i) {
        // choose takes each bit from f where e has a 1 and from g where it has a 0; majority takes
        // the bit set in at least two of a, b and c.
        Word choose = (e & f) ^ (~e & g);
        Word t1 = h + big_sigma<Shape>(e, Shape::kSum1) + choose + Shape::kConstants[i] + w[i];
        Word majority = (a & b) ^ (a & c) ^ (b & c);
        Word t2 = big_sigma<Shape>(a, Shape::kSum0) + majority;
        // The registers slide down one place; only a and e take new values, both built from t1.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the chaining value it started from.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Merkle-Damgard driver: whole blocks, then the padding (0x80, zeros, and the
// big-endian bit length in the last 8 or 16 bytes), then the digest words.
template <typename Word, void (*Transform)(Word*, const uint8_t*)>
void digest_message(const uint8_t* data, int len, const Word* initial, int digestLength,
                    uint8_t* digest) {
    // A block is 16 words, 64 bytes for SHA-256 and 128 for SHA-512; the length field is two
    // words, 8 or 16 bytes.
    constexpr int kBlock = 16 * sizeof(Word);
    constexpr int kLengthField = 2 * sizeof(Word);
    Word state[8];
    std::memcpy(state, initial, sizeof(state));
    int done = 0;
    for (; len - done >= kBlock; done += kBlock) Transform(state, data + done);

    // Zeroing supplies the zero padding and, for the 16-byte field, the high 8 bytes that the
    // 64-bit length leaves unwritten.
    uint8_t tail[2 * kBlock] = {};
    int rest = len - done;
    if (rest > 0) std::memcpy(tail, data + done, static_cast<size_t>(rest));
    // rest is below kBlock after the loop above, so the 0x80 marker falls inside tail.
    tail[rest] = 0x80;
    // One block is enough when the data, the marker and the length fit: for SHA-256 a rest of 55
    // needs 55 + 1 + 8 = 64 bytes, one block, while 56 needs 65, so two.
    int tailLength = rest + 1 + kLengthField <= kBlock ? kBlock : 2 * kBlock;
    // len is an int, so its bit count fits in the last 8 bytes of the field.
    uint64_t bits = static_cast<uint64_t>(len) << 3;
    store_big_endian<uint64_t>(tail + tailLength - 8, bits);
    for (int i = 0; i < tailLength; i += kBlock) Transform(state, tail + i);

    // Only digestLength bytes of state are written: 32 / 4 = 8 words for SHA-256, and 48 / 8 = 6
    // of the 8 for SHA-384.
    for (int i = 0; i < digestLength / static_cast<int>(sizeof(Word)); ++i) {
        store_big_endian<Word>(digest + i * sizeof(Word), state[i]);
    }
}

}  // namespace

void sha256_transform(uint32_t state[8], const uint8_t* block) {
    compress<Shape256>(state, block);
}

void sha512_transform(uint64_t state[8], const uint8_t* block) {
    compress<Shape512>(state, block);
}

void sha256_digest(const uint8_t* data, int len, uint8_t* digest) {
    if (len < 0) return;
    digest_message<uint32_t, sha256_transform>(data, len, kInitial256, 32, digest);
}

void sha384_digest(const uint8_t* data, int len, uint8_t* digest) {
    if (len < 0) return;
    digest_message<uint64_t, sha512_transform>(data, len, kInitial384, 48, digest);
}

void sha512_digest(const uint8_t* data, int len, uint8_t* digest) {
    if (len < 0) return;
    digest_message<uint64_t, sha512_transform>(data, len, kInitial512, 64, digest);
}
