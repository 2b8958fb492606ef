// Digests and ciphers against the standards' published vectors and against
// OpenSSL's libcrypto as an independent implementation on random inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/aes.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"
#include "crypto/sha2.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte with std::stoi in base 16. The i + 1 bound skips an odd trailing
// digit, an empty string gives no bytes, and a non-hex pair makes std::stoi throw. Example: "0a1f"
// gives {0x0a, 0x1f}. The ECB rows below rely on "" turning into an empty IV.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Writes lowercase hex, high nibble first, two characters per byte, so 0x5c becomes "5c". Results
// are compared as hex strings so that gtest prints a readable difference on a mismatch.
std::string to_hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Whole-buffer overload; an empty buffer gives an empty string.
std::string to_hex(const Bytes& b) {
    return to_hex(b.data(), b.size());
}

// Copies the characters unchanged and adds no terminator, so "abc" gives exactly three bytes.
Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Keeps the low 8 bits of each 32-bit mt19937 draw. Each test seeds its own generator, so its
// inputs are the same on every run and a failure can be reproduced.
Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Narrows to int because the digest, RC4 and AES calls under test take int lengths; every input in
// these tests is far below the int range.
int length_of(const Bytes& b) {
    return static_cast<int>(b.size());
}

// Sizes the buffer for the largest digest OpenSSL can produce, then trims it to the length
// EVP_Digest reports, e.g. 16 for MD5 or 48 for SHA-384.
Bytes openssl_digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
    out.resize(n);
    return out;
}

// Runs an OpenSSL cipher; padding adds the standard fill when encrypting.
Bytes openssl_encrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv,
                      const Bytes& data, bool padding) {
    // The context is freed after every call even when one fails, because EXPECT_EQ records the
    // failure and carries on instead of returning.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(
        EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // Leaves room for the input plus padding. With padding on, a 16-byte-block cipher can add up
    // to one full block, and 32 spare bytes cover that.
    Bytes out(data.size() + 32);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), length_of(data)), 1);
    // Final writes any padding block after the bytes Update produced. With padding off and a
    // block-aligned input it writes nothing, so tail stays 0.
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    // Trims to the bytes actually written, e.g. 32 + 16 = 48 for a padded 32-byte input.
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Picks the OpenSSL cipher for a key length and mode. Any length other than 16 or 24 falls to
// AES-256, and any mode other than Cbc or Cfb falls to ECB. Cfb maps to the 128-bit feedback
// variant, which feeds back a whole block at each step.
const EVP_CIPHER* openssl_aes(size_t keyLength, AesMode mode) {
    switch (keyLength) {
        case 16:
            return mode == AesMode::Cbc   ? EVP_aes_128_cbc()
                   : mode == AesMode::Cfb ? EVP_aes_128_cfb128()
                                          : EVP_aes_128_ecb();
        case 24:
            return mode == AesMode::Cbc   ? EVP_aes_192_cbc()
                   : mode == AesMode::Cfb ? EVP_aes_192_cfb128()
                                          : EVP_aes_192_ecb();
        default:
            return mode == AesMode::Cbc   ? EVP_aes_256_cbc()
                   : mode == AesMode::Cfb ? EVP_aes_256_cfb128()
                                          : EVP_aes_256_ecb();
    }
}

// ---------------------------------------------------------------- MD5

Bytes md5_of(const Bytes& data) {
    // One-shot MD5 into a 16-byte buffer; the streaming checks compare against the same published
    // strings.
    Bytes digest(16);
    md5_digest(data.data(), length_of(data), digest.data());
    return digest;
}

// The seven RFC 1321 test inputs, each hashed in one call and also split in two at every position.
TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes data = text_bytes(c.text);
        EXPECT_EQ(to_hex(md5_of(data)), c.digest);
        // Every way of splitting the input in two gives the same digest.
        for (size_t cut = 0; cut <= data.size(); ++cut) {
            // cut runs from 0 to the size inclusive, so each input is also fed with an empty first
            // or an empty second piece. The empty input runs only cut 0, as two zero-length
            // updates.
            Md5Context ctx;
            md5_init(ctx);
            md5_update(ctx, data.data(), static_cast<int>(cut));
            md5_update(ctx, data.data() + cut, static_cast<int>(data.size() - cut));
            uint8_t digest[16];
            md5_final(digest, ctx);
            EXPECT_EQ(to_hex(digest, 16), c.digest) << "cut at " << cut;
        }
    }
}

// Feeds "abc" as "a" then "bc", so the second update has to join bytes already buffered. It then
// checks that md5_final leaves every byte of the context zero.
TEST(Md5, IncrementalAbcAndFinalWipesContext) {
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, reinterpret_cast<const uint8_t*>("a"), 1);
    md5_update(ctx, reinterpret_cast<const uint8_t*>("bc"), 2);
    uint8_t digest[16];
    md5_final(digest, ctx);
    EXPECT_EQ(to_hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    // Reads the context as raw bytes; a fully wiped context of sizeof(ctx) bytes prints as 2 *
    // sizeof(ctx) '0' characters.
    const auto* raw = reinterpret_cast<const uint8_t*>(&ctx);
    EXPECT_EQ(to_hex(raw, sizeof(ctx)), std::string(2 * sizeof(ctx), '0'));
}

// A negative length counts as no input. The one-shot call must leave its output untouched, and the
// streaming update must add nothing.
TEST(Md5, NegativeLengthDoesNothing) {
    uint8_t digest[16];
    // 0xaa in all 16 bytes prints as 32 'a' characters, which is the pattern the check expects to
    // survive.
    std::memset(digest, 0xaa, sizeof(digest));
    md5_digest(reinterpret_cast<const uint8_t*>("abc"), -1, digest);
    EXPECT_EQ(to_hex(digest, 16), std::string(32, 'a'));

    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, reinterpret_cast<const uint8_t*>("abc"), -5);
    md5_final(digest, ctx);
    // This is the empty-input digest from the RFC table, which shows the -5 update contributed no
    // bytes.
    EXPECT_EQ(to_hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

// Byte 0 becomes the least significant byte of each word, so {01,02,03,04} reads as 0x04030201.
// Bytes above 0x7f must land unchanged too: fd fe ff 80 reads as 0x80fffefd. Encoding the words
// back must restore all 8 bytes.
TEST(Md5, WordConversionsAreLittleEndian) {
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xfd, 0xfe, 0xff, 0x80};
    uint32_t words[2];
    md5_decode(words, bytes, 8);
    EXPECT_EQ(words[0], 0x04030201u);
    EXPECT_EQ(words[1], 0x80fffefdu);
    uint8_t back[8];
    md5_encode(back, words, 8);
    EXPECT_EQ(to_hex(back, 8), to_hex(bytes, 8));
}

// Every length from 0 to 299 is checked against OpenSSL, once in one call and once in random
// pieces of 0 to 79 bytes. The pieces make block boundaries fall at varying offsets inside
// updates.
TEST(Md5, MatchesOpenSslOnRandomInputFedInRandomPieces) {
    std::mt19937 rng(1321);
    for (size_t length = 0; length < 300; ++length) {
        Bytes data = random_bytes(rng, length);
        Bytes expected = openssl_digest(EVP_md5(), data);
        // ASSERT stops at the first bad length rather than reporting the same fault for every
        // longer one.
        ASSERT_EQ(to_hex(md5_of(data)), to_hex(expected)) << "length " << length;

        Md5Context ctx;
        md5_init(ctx);
        size_t done = 0;
        while (done < length) {
            // A piece may be 0 bytes, which must change nothing. The min keeps the last piece from
            // running past the end of the data.
            size_t piece = std::min<size_t>(rng() % 80, length - done);
            md5_update(ctx, data.data() + done, static_cast<int>(piece));
            done += piece;
        }
        uint8_t digest[16];
        md5_final(digest, ctx);
        ASSERT_EQ(to_hex(digest, 16), to_hex(expected)) << "length " << length;
    }
}

// ---------------------------------------------------------------- SHA-2

using DigestFunction = void (*)(const uint8_t*, int, uint8_t*);

// Describes one SHA-2 size: the digest call under test, its output length in bytes, and the
// OpenSSL getter used as an independent reference.
struct ShaVariant {
    const char* name;
    DigestFunction digest;
    size_t size;
    const EVP_MD* (*openssl)();
};

// Order matters: the FIPS table below picks variants by index, 0 for SHA-256, 1 for SHA-384 and 2
// for SHA-512.
const ShaVariant kShaVariants[] = {
    {"SHA-256", sha256_digest, 32, EVP_sha256},
    {"SHA-384", sha384_digest, 48, EVP_sha384},
    {"SHA-512", sha512_digest, 64, EVP_sha512},
};

// The output buffer is sized from the variant: 32, 48 or 64 bytes.
Bytes sha_of(const ShaVariant& v, const Bytes& data) {
    Bytes digest(v.size);
    v.digest(data.data(), length_of(data), digest.data());
    return digest;
}

// Published examples for each variant: "abc", a message that needs two blocks, and one million 'a'
// bytes.
TEST(Sha2, FipsExamples) {
    // 56 bytes: with the 0x80 marker and the 8-byte length field this needs 65 bytes, more than
    // one 64-byte SHA-256 block. The 112-byte text below does the same for 128-byte blocks (112 +
    // 1 + 16 = 129).
    const std::string twoBlock256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string twoBlock512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
        "lmnopqrsmnopqrstnopqrstu";
    const std::string million(1000000, 'a');
    struct Case {
        int variant;
        // Points at the strings above, which outlive the cases array, so the million-byte input is
        // not copied into each row.
        const std::string* text;
        const char* digest;
    };
    const std::string abc = "abc";
    const Case cases[] = {
        {0, &abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {0, &twoBlock256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {0, &million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {1, &abc,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {1, &twoBlock512,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
         "91746039"},
        {1, &million,
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd8"
         "7f3d8985"},
        {2, &abc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {2, &twoBlock512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
         "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {2, &million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432c"
         "e577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const Case& c : cases) {
        const ShaVariant& v = kShaVariants[c.variant];
        // The trace names the variant and the length rather than the text, since one input is a
        // million bytes long.
        SCOPED_TRACE(std::string(v.name) + " of " + std::to_string(c.text->size()) + " bytes");
        EXPECT_EQ(to_hex(sha_of(v, text_bytes(*c.text))), c.digest);
    }
}

// Lengths 0 to 299 cross the padding boundaries of both block sizes (55/56 and
// 63/64 bytes for SHA-256, 111/112 and 127/128 for SHA-384 and SHA-512).
TEST(Sha2, MatchesOpenSslOnRandomInputOfEveryLength) {
    // One generator serves all three variants, so each variant hashes different random data at a
    // given length.
    std::mt19937 rng(1802);
    for (const ShaVariant& v : kShaVariants) {
        for (size_t length = 0; length < 300; ++length) {
            Bytes data = random_bytes(rng, length);
            ASSERT_EQ(to_hex(sha_of(v, data)), to_hex(openssl_digest(v.openssl(), data)))
                << v.name << " of " << length << " bytes";
        }
    }
}

// A negative length must leave the whole output as it was filled, 0x5c in every byte, for every
// variant.
TEST(Sha2, NegativeLengthDoesNothing) {
    for (const ShaVariant& v : kShaVariants) {
        Bytes digest(v.size, 0x5c);
        v.digest(reinterpret_cast<const uint8_t*>("abc"), -3, digest.data());
        EXPECT_EQ(digest, Bytes(v.size, 0x5c)) << v.name;
    }
}

// ---------------------------------------------------------------- RC4

Bytes rc4_state_object(const Bytes& key, const Bytes& data) {
    // Structured layout: rc4_set_key builds the state, then a single rc4_crypt call processes the
    // whole input into a separate buffer.
    Rc4State state;
    rc4_set_key(state, length_of(key), key.data());
    Bytes out(data.size());
    rc4_crypt(state, length_of(data), data.data(), out.data());
    return out;
}

Bytes rc4_byte_state(const Bytes& key, const Bytes& data) {
    // Byte-array layout: a bare 256-byte permutation plus the indices x and y. Both start at 0 and
    // are passed by reference, so each rc4_crypt_byte call advances them for the next byte.
    uint8_t state[256];
    rc4_init_bytes(key.data(), length_of(key), state);
    uint8_t x = 0;
    uint8_t y = 0;
    Bytes out;
    for (uint8_t c : data) out.push_back(rc4_crypt_byte(state, x, y, c));
    return out;
}

// Short, well-known key, plaintext and ciphertext triples; both layouts must produce the same
// bytes.
TEST(Rc4, ClassicVectorsInBothLayouts) {
    struct Case {
        const char* key;
        const char* text;
        const char* cipher;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(to_hex(rc4_state_object(text_bytes(c.key), text_bytes(c.text))), c.cipher);
        EXPECT_EQ(to_hex(rc4_byte_state(text_bytes(c.key), text_bytes(c.text))), c.cipher);
    }
}

// Keystream at offsets 0, 16, 240, 256, 1008, 1024, 4080 and 4096 (16 bytes each).
TEST(Rc4, Rfc6229KeystreamInBothLayouts) {
    // Each row has a hex key of 5, 16 or 32 bytes and eight 16-byte keystream windows, in the
    // order of the offsets listed below.
    struct Case {
        const char* key;
        const char* stream[8];
    };
    const Case cases[] = {
        {"0102030405",
         {"b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
          "28cb1132c96ce286421dcaadb8b69eae", "1cfcf62b03eddb641d77dfcf7f8d8c93",
          "45129048e6a0ed0b56b490338f078da5", "30abbcc7c20b01609f23ee2d5f6bb7df",
          "068326a2118416d21f9d04b2cd1ca050", "ff25b58995996707e51fbdf08b34d875"}},
        {"0102030405060708090a0b0c0d0e0f10",
         {"9ac7cc9a609d1ef7b2932899cde41b97", "5248c4959014126a6e8a84f11d1a9e1c",
          "065902e4b620f6cc36c8589f66432f2b", "d39d566bc6bce3010768151549f3873f",
          "e7a72574f8782ae26aabcf9ebcd66065", "bdf0324e6083dcc6d3cedd3ca8c53c16",
          "ff38265c1642c1abe8d3c2fe5e572bf8", "a36a4c301ae8ac13610ccbc12256cacc"}},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
         {"eaa6bd25880bf93d3f5d1e4ca2611d91", "cfa45c9f7e714b54bdfa80027cb14380",
          "114ae344ded71b35f2e60febad727fd8", "02e1e7056b0f623900496422943e97b6",
          "c799b596738f6b018c76c74b1759bd90", "7fec5bfd9f9b89ce6548309092d7e958",
          "a13a7c79c7e119b5ab0296ab28c300b9", "f3e4c0a2e02d1d01f7f0a74618af2b48"}},
        {"833222772a",
         {"80ad97bdc973df8a2e879e92a497efda", "20f060c2f2e5126501d3d4fea10d5fc0",
          "faa148e99046181fec6b2085f3b20ed9", "f0daf5bab3d596839857846f73fbfe5a",
          "6da453dbf81e82334a3d8866cb50a1e3", "7828d074119cab5c22b294d7a9bfa0bb",
          "6349d126a37afcba89794f9804914fdc", "bf42c3018c2f7c66bfde524975768115"}},
    };
    const size_t offsets[8] = {0, 16, 240, 256, 1008, 1024, 4080, 4096};
    // Encrypting zeros yields the keystream itself, because RC4 XORs the keystream into its input.
    // 4112 = 4096 + 16 covers the last window.
    const Bytes zeros(4112, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = from_hex(c.key);
        Bytes fromObject = rc4_state_object(key, zeros);
        Bytes fromBytes = rc4_byte_state(key, zeros);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(to_hex(fromObject.data() + offsets[i], 16), c.stream[i]) << offsets[i];
            EXPECT_EQ(to_hex(fromBytes.data() + offsets[i], 16), c.stream[i]) << offsets[i];
        }
    }
}

// The writer's unrolled layout against the reader's plain one, over key
// lengths that are not multiples of 4 and lengths that are not multiples of
// 8, fed in pieces and partly in place.
TEST(Rc4, LayoutsAgreeOnRandomKeysPiecesAndInPlace) {
    std::mt19937 rng(6229);
    for (int round = 0; round < 200; ++round) {
        // Keys of 1 to 40 bytes and data of 0 to 199 bytes; the empty key has its own test.
        Bytes key = random_bytes(rng, 1 + rng() % 40);
        Bytes data = random_bytes(rng, rng() % 200);
        Bytes expected = rc4_byte_state(key, data);

        Rc4State state;
        rc4_set_key(state, length_of(key), key.data());
        // The structured state works in place here, with input and output at the same address, and
        // keeps its position between calls. Pieces of 0 to 19 bytes split the stream at arbitrary
        // points.
        Bytes buffer = data;
        size_t done = 0;
        while (done < buffer.size()) {
            size_t piece = std::min<size_t>(rng() % 20, buffer.size() - done);
            rc4_crypt(state, static_cast<int>(piece), buffer.data() + done, buffer.data() + done);
            done += piece;
        }
        ASSERT_EQ(to_hex(buffer), to_hex(expected)) << "key length " << key.size();
        // RC4 is its own inverse, so a fresh key schedule applied to the ciphertext must return
        // the original data.
        EXPECT_EQ(rc4_byte_state(key, expected), data);
    }
}

// With a zero-length key and a null pointer, both key schedules must leave entry i holding i and
// both indices at 0.
TEST(Rc4, EmptyKeyLeavesTheIdentityPermutation) {
    uint8_t bytes[256];
    rc4_init_bytes(nullptr, 0, bytes);
    Rc4State state;
    rc4_set_key(state, 0, nullptr);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(bytes[i], i);
        ASSERT_EQ(state.m[i], i);
    }
    EXPECT_EQ(state.x, 0);
    EXPECT_EQ(state.y, 0);
}

// ---------------------------------------------------------------- AES (reader)

// Decrypts whole blocks through the reader's calls, the last one with padding
// removal when asked, and collects the bytes a stream would hand out.
Bytes reader_decrypt(const Bytes& key, const Bytes& iv, const Bytes& data, bool removePadding) {
    // A 16-byte key selects the AES-128 schedule and any other length selects the AES-256 one, so
    // callers pass only 16- or 32-byte keys.
    AesDecryptState state;
    if (key.size() == 16) {
        aes128_decrypt_schedule(state, key.data());
    } else {
        aes256_decrypt_schedule(state, key.data());
    }
    // Right after scheduling, an outputIndex of 16 means no decrypted bytes are waiting to be
    // handed out.
    EXPECT_EQ(state.outputIndex, 16);
    // An empty IV leaves the chaining block as the schedule set it.
    if (!iv.empty()) std::memcpy(state.chain, iv.data(), 16);
    Bytes out;
    // Steps through whole 16-byte blocks; every caller passes block-aligned ciphertext.
    for (size_t i = 0; i < data.size(); i += 16) {
        // Only the final block gets padding removal, and only when the caller asks for it.
        bool last = removePadding && i + 16 == data.size();
        if (key.size() == 16) {
            aes128_decrypt_block(state, data.data() + i, last);
        } else {
            aes256_decrypt_block(state, data.data() + i, last);
        }
        // Each block's plaintext sits in output. Padding removal shows up as a larger outputIndex,
        // so copying from outputIndex to 16 keeps only the bytes a stream would hand out.
        out.insert(out.end(), state.output + state.outputIndex, state.output + 16);
    }
    return out;
}

// Single-block FIPS-197 answers for 128- and 256-bit keys. No IV is copied, so under CBC the
// result can match only if the schedule leaves a zero chaining block.
TEST(AesDecrypt, Fips197AppendixC) {
    const Bytes plain = from_hex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_hex(reader_decrypt(from_hex(c.key), {}, from_hex(c.cipher), false)),
                  to_hex(plain))
            << c.key;
    }
}

// Padded CBC streams made by OpenSSL, every length from 0 to 80 bytes: a
// plain text that fills whole blocks gets a whole block of padding, which
// must yield no bytes.
TEST(AesDecrypt, PaddedCbcStreamsFromOpenSsl) {
    // Lengths 0 to 80 put the end of the text at every position within a block, with a fresh key
    // and IV each time. The 24-byte key size is left out because reader_decrypt has only 128- and
    // 256-bit schedules.
    std::mt19937 rng(197);
    for (size_t keyLength : {16u, 32u}) {
        for (size_t length = 0; length <= 80; ++length) {
            Bytes key = random_bytes(rng, keyLength);
            Bytes iv = random_bytes(rng, 16);
            Bytes plain = random_bytes(rng, length);
            Bytes cipher =
                openssl_encrypt(openssl_aes(keyLength, AesMode::Cbc), key, iv, plain, true);
            ASSERT_EQ(to_hex(reader_decrypt(key, iv, cipher, true)), to_hex(plain))
                << "key " << keyLength << ", length " << length;
        }
    }
}

// The revision-5 file key: two blocks, zero chaining block, no padding removal.
TEST(AesDecrypt, UnpaddedMultiBlockCbc) {
    // OpenSSL gets an explicit all-zero IV with padding off, while reader_decrypt gets no IV. The
    // output must be exactly the 32 plaintext bytes for both key sizes.
    std::mt19937 rng(5);
    for (size_t keyLength : {16u, 32u}) {
        Bytes key = random_bytes(rng, keyLength);
        Bytes plain = random_bytes(rng, 32);
        Bytes cipher =
            openssl_encrypt(openssl_aes(keyLength, AesMode::Cbc), key, Bytes(16, 0), plain, false);
        EXPECT_EQ(to_hex(reader_decrypt(key, {}, cipher, false)), to_hex(plain)) << keyLength;
    }
}

// A last block keeps 16 - n bytes for a final byte n of 1 to 15 and none for
// any other value.
TEST(AesDecrypt, LastBlockPaddingByFinalByte) {
    // One-block ciphertexts are made with OpenSSL padding off, so the final plaintext byte can be
    // any value. The other bytes, a0 to ae, never equal the padding length, so the expected counts
    // show that only the final byte decides how much is kept. For example, 0x05 keeps the 11 bytes
    // a0 to aa.
    const Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
    struct Case {
        uint8_t finalByte;
        int kept;
    };
    const Case cases[] = {{0x01, 15}, {0x05, 11}, {0x0f, 1}, {0x10, 0},
                          {0x11, 0},  {0x00, 0},  {0x20, 0}, {0xff, 0}};
    for (const Case& c : cases) {
        Bytes plain = from_hex("a0a1a2a3a4a5a6a7a8a9aaabacadae00");
        plain[15] = c.finalByte;
        Bytes cipher = openssl_encrypt(EVP_aes_128_cbc(), key, iv, plain, false);
        Bytes out = reader_decrypt(key, iv, cipher, true);
        EXPECT_EQ(to_hex(out), to_hex(Bytes(plain.begin(), plain.begin() + c.kept)))
            << "final byte " << int(c.finalByte);
    }
}

// ---------------------------------------------------------------- AES (writer)

Bytes cipher_encrypt(AesCipher& cipher, const Bytes& data, AesMode mode) {
    // The output matches the input size and starts zeroed. encrypt adds no padding, so inputs must
    // already be whole blocks.
    Bytes out(data.size(), 0);
    cipher.encrypt(data.data(), out.data(), length_of(data), mode);
    return out;
}

// Every rejected call must leave out untouched, so any byte that is no longer 0xee reveals a
// write.
TEST(AesCipher, RejectsBadSizesAndLengths) {
    const Bytes key(32, 7);
    const Bytes data(48, 1);
    Bytes out(48, 0xee);

    // A cipher whose only makeKey failed must refuse all three encryption calls.
    AesCipher unkeyed;
    EXPECT_FALSE(unkeyed.makeKey(key.data(), nullptr, 20, 16));
    unkeyed.encrypt(data.data(), out.data(), 48, AesMode::Cbc);
    unkeyed.encryptBlock(data.data(), out.data());
    unkeyed.encryptBlock16(data.data(), out.data());
    EXPECT_EQ(out, Bytes(48, 0xee));

    struct Case {
        int keyLength;
        int blockSize;
        bool valid;
    };
    // The valid rows mix key and block sizes drawn from 16, 24 and 32. Each invalid row has a 20,
    // 0, 64 or 8 as either the key length or the block size.
    const Case sizes[] = {{16, 16, true},  {24, 32, true}, {32, 24, true},  {20, 16, false},
                          {16, 20, false}, {0, 16, false}, {64, 16, false}, {16, 8, false}};
    for (const Case& c : sizes) {
        AesCipher cipher;
        EXPECT_EQ(cipher.makeKey(key.data(), nullptr, c.keyLength, c.blockSize), c.valid)
            << c.keyLength << "/" << c.blockSize;
    }

    AesCipher cipher;
    ASSERT_TRUE(cipher.makeKey(key.data(), nullptr, 16, 16));
    // With a 16-byte block, 17, 8 and 40 are not whole numbers of blocks, and 0 and -16 are not
    // positive; each must be refused without writing anything.
    for (int n : {17, 0, -16, 8, 40}) {
        cipher.encrypt(data.data(), out.data(), n, AesMode::Ecb);
        EXPECT_EQ(out, Bytes(48, 0xee)) << n;
    }
    // With a 24-byte block, 32 bytes is not a whole number of blocks, and the 16-byte block call
    // must refuse a key set up for 24-byte blocks.
    AesCipher wide;
    ASSERT_TRUE(wide.makeKey(key.data(), nullptr, 16, 24));
    wide.encrypt(data.data(), out.data(), 32, AesMode::Ecb);
    wide.encryptBlock16(data.data(), out.data());
    EXPECT_EQ(out, Bytes(48, 0xee));

    // A failed rekeying must not leave the old key in use.
    EXPECT_FALSE(cipher.makeKey(key.data(), nullptr, 20, 16));
    cipher.encrypt(data.data(), out.data(), 16, AesMode::Ecb);
    EXPECT_EQ(out, Bytes(48, 0xee));
}

// FIPS-197 single-block answers for all three key sizes. The table-driven call and the general
// block call must give the same block, and so must ECB over that one block.
TEST(AesCipher, Fips197KnownAnswersThroughBothBlockFunctions) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = from_hex(c.key);
        Bytes plain = from_hex(c.plain);
        AesCipher cipher;
        ASSERT_TRUE(cipher.makeKey(key.data(), nullptr, length_of(key), 16));
        uint8_t table[16];
        uint8_t general[16];
        cipher.encryptBlock16(plain.data(), table);
        cipher.encryptBlock(plain.data(), general);
        EXPECT_EQ(to_hex(table, 16), c.cipher);
        EXPECT_EQ(to_hex(general, 16), c.cipher);
        EXPECT_EQ(to_hex(cipher_encrypt(cipher, plain, AesMode::Ecb)), c.cipher);
    }
}

// The four-block CBC example, with the IV supplied at makeKey; within the one call each block is
// chained to the previous ciphertext block.
TEST(AesCipher, Sp800_38aCbcExample) {
    const Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = from_hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    AesCipher cipher;
    ASSERT_TRUE(cipher.makeKey(key.data(), iv.data(), 16, 16));
    EXPECT_EQ(to_hex(cipher_encrypt(cipher, plain, AesMode::Cbc)),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
}

// Every key size and mode against OpenSSL, one call and the same data in two
// calls (the chaining block carries over), and in place.
TEST(AesCipher, MatchesOpenSslForEveryKeySizeAndMode) {
    std::mt19937 rng(38);
    for (size_t keyLength : {16u, 24u, 32u}) {
        for (AesMode mode : {AesMode::Ecb, AesMode::Cbc, AesMode::Cfb}) {
            // Twenty rounds per key size and mode, each with a fresh key, IV and plaintext.
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE("key " + std::to_string(keyLength) + ", mode " +
                             std::to_string(static_cast<int>(mode)) + ", round " +
                             std::to_string(round));
                Bytes key = random_bytes(rng, keyLength);
                Bytes iv = random_bytes(rng, 16);
                // 1 to 8 whole blocks, since encrypt refuses partial blocks.
                size_t blocks = 1 + rng() % 8;
                Bytes plain = random_bytes(rng, 16 * blocks);
                // OpenSSL's ECB takes no IV, so an empty one is passed. AesCipher still receives
                // the IV, and its ECB output must not depend on it.
                Bytes expected = openssl_encrypt(openssl_aes(keyLength, mode), key,
                                                 mode == AesMode::Ecb ? Bytes() : iv, plain, false);

                AesCipher whole;
                ASSERT_TRUE(whole.makeKey(key.data(), iv.data(), length_of(key), 16));
                ASSERT_EQ(to_hex(cipher_encrypt(whole, plain, mode)), to_hex(expected));

                AesCipher pieces;
                ASSERT_TRUE(pieces.makeKey(key.data(), iv.data(), length_of(key), 16));
                Bytes buffer = plain;
                // The first call covers 1 to all of the blocks. If it takes them all, the second
                // call is skipped, because a zero length would be refused.
                int first = 16 * static_cast<int>(rng() % blocks + 1);
                pieces.encrypt(buffer.data(), buffer.data(), first, mode);
                if (first < length_of(buffer)) {
                    pieces.encrypt(buffer.data() + first, buffer.data() + first,
                                   length_of(buffer) - first, mode);
                }
                ASSERT_EQ(to_hex(buffer), to_hex(expected));
            }
        }
    }
}

// Random keys and blocks for every key size, comparing the two block functions with each other
// directly, without OpenSSL.
TEST(AesCipher, GeneralRoundMatchesTableRoundOnRandomBlocks) {
    std::mt19937 rng(16);
    for (int keyLength : {16, 24, 32}) {
        for (int round = 0; round < 50; ++round) {
            Bytes key = random_bytes(rng, static_cast<size_t>(keyLength));
            Bytes block = random_bytes(rng, 16);
            AesCipher cipher;
            ASSERT_TRUE(cipher.makeKey(key.data(), nullptr, keyLength, 16));
            uint8_t table[16];
            uint8_t general[16];
            cipher.encryptBlock16(block.data(), table);
            cipher.encryptBlock(block.data(), general);
            ASSERT_EQ(to_hex(table, 16), to_hex(general, 16)) << keyLength;
        }
    }
}

// Rijndael with 24- and 32-byte blocks, three blocks per row, made by
// make_rijndael_vectors.py with libmcrypt (OpenSSL has only 16-byte blocks).
TEST(AesCipher, RijndaelWideBlocksKnownAnswers) {
    struct Case {
        int blockSize;
        AesMode mode;
        const char* key;
        const char* iv;
        const char* plain;
        const char* cipher;
    };
    // Each block size is paired with 16-, 24- and 32-byte keys in ECB, CBC and CFB, giving nine
    // rows per block size.
    const Case cases[] = {
        {24, AesMode::Ecb, "010a86555a6a2566dfcaa565956690e4", "",
         "0752eb0c2b771a77f6f5591c80af40555d3bcf289a1561fba1742382485d07312a26d69db9f430a5f93715d5d"
         "53c0ce983cdddc4eb10f6316a09d17e4671c0a8bd7aba993905450f",
         "b1271ab3656a6143e7665cc0e4b44d83c113c4d0f5d2f506da8c8fce096027b017913df5ef85cf1ba5bf48d17"
         "e16fdebf5bd2d616ccda53ac578e816ee1a3ab9743980296a428756"},
        {24, AesMode::Cbc, "e68bf2604cad8c472bd179a24c403dbe",
         "ebca18b7be47ee7f4385395932eb80713012082099abb136",
         "f984696a1255a2b7e2890c24495fc47102120b1c9a13c368a3ac106414d03a86a3ed8b94d99c13b8f08022d26"
         "bab502e790606520214080f22244e26139a319f492f196d8870413b",
         "b2fbfb98ec9db6a0ba3618e34e0d626b506ddc751174f5327c9e9dba961a695ce0dd53a7808f962bdb07a3ccc"
         "efc7c3bd69303f4d28fb3b244c899bd9d6ccc7c394729a93aeae72c"},
        {24, AesMode::Cfb, "c4dd25f6781a35ab960885e692fb68f9",
         "c3f266936aa5546fb2e79bf4cc31d07e283b6d58c90148ed",
         "999f1069d7e6dbfcf0368d82bcaa29fe99792ed1180c491476029a2debc10127d58ee69a572794d56c1e862cd"
         "b35825272688aea84d1ff001b86272ff22d7fb3ff5b55d007229cb8",
         "d58d0de1af7149edb4bf02787bba2af86a6b1c112b327d87929c29a401076639485ac055072b218701b059b7c"
         "4c60fd8de33d43f39071d02f70ac8c781371d4a9d9f2fd50ea3968b"},
        {24, AesMode::Ecb, "b4dfd78abc6fb1ab4966052f06c0cb682c0adc4ddaab8ea0", "",
         "35d5f50aa45ea6636ab9c50f28187d32bdd70ee001ddafa65e7152932dc33887735c7bd07d01d7c4c78923c13"
         "e337f7f056a56033d404ca3042aa8b189d08bbf8525ace2cf656200",
         "7d998da7b9a787d4f89c9ad2f0f94f68fb667a30203aef6d8f019dd565ed659b42bab7bd15dd3ce3e577b5517"
         "c73331cecebd3d1298b2024d7ff07304fa61a54ca525858f234ce1f"},
        {24, AesMode::Cbc, "1676c1c463596f28daf5511baaf49a360610963471dec7dd",
         "7af725539bcc86ddef5a020bbcf0f4d2be73e48dafe767c8",
         "05c493752b5f021fca96df5d6371a8cae5e0f870892cb29aafc23075abdee7d14cdb4f72fc89105cb75628762"
         "a2870cb8ed981e4c9a7b7d18c18791f91d780c8c58f7e5a163e446f",
         "dfd47cb3c4d88a06e5a04758719687f1afe27a8dc4371d0ab6a49198fe7eb0a7761c7f0fcfe9220f3f2d48f7d"
         "ba3624124a5b6312f697309e7a08ec9c1ffcdab29120fb5c793c47d"},
        {24, AesMode::Cfb, "c6cabfef6df5bd56cbee79c4f5abf7ff43c63344cf9001c4",
         "34a8f9bff61484518cc0ef644bc6f57bcd396e1e49449473",
         "056ec171e68886f303672326ef3f11eaf37f81a201875f75a10ac044d0f29d3fe2797428290df7e9b560b836b"
         "061cc3ce59a7b6592d8037e7c006f9440f6e5b8fac767f9abc70cea",
         "6502caa3d9ef23186e9371afa10550b1e82e9952a5efa97ef7d0dd4ff2f8c193ef841eb6768a5672172208ad5"
         "466169a31aa0d468485c492631623dbc9ebefcc1482e6342ce0138f"},
        {24, AesMode::Ecb, "ba201ff8f0e4d28cab63da2114fb6c0e24b189e2a9d65f730f79a17850ab5a7b", "",
         "2b3797642dc789c7a9222fe754efdfbf0a4db30a65cf0a0bd025093cd3e411be5fc1c4cd652aba0ae93d2fb00"
         "d87894cb9e1d481491dd85f7836b63c08018daf72001ed573692362",
         "63fd47d2798f70adb26f2c2f25d68b2264c9a8fd343adc9789547c42b18992f8713989b66f8bbf84398130fd9"
         "22ad823a1395b78f8dd4b3a2655557dc1fa7a224873d53c23f707cb"},
        {24, AesMode::Cbc, "20b3c91552dcaa26630f46f928fbf38d072c39ed9a25dc01e0d834a4232ef450",
         "c7186b990b97d64763b605cb735ac3fbc24a1ced9b642c5e",
         "f448a2c119549e156c90387de7ab360bf73abe9a9e8cdb15f76a2017b8ff58ea26ef3616558acc1207f232d4e"
         "650987a33fe51d1d703ae5a29a2ac5abb7bb45a888af961ab852a77",
         "6bba4ef19983bd414dbadb6ed28f4830323f0f35b473eede8efe4d5a402c2d34b952cc3e45b5ca26413442a83"
         "f4a7afb67bd2b0cf7c9869bc4ca3f478ebfbdb1c57edd8d56a47dd8"},
        {24, AesMode::Cfb, "35862cf64e45939ae1c036048eb6ce3104ba2cbf3052406e0a887fa5740e1141",
         "e95c6e930b9e87fbfd56368ba883560f93df7e8490762636",
         "33abc45260b3016af89bfaa7547e508e303a52cc15d4ac6e881afcc267ee37a298778944a5c1f6a39d7d32579"
         "4853f71af5bb4840d2146b2b0f4df03f7ce0bb6677385acee1a2bf6",
         "090d81788d4e3c67cd84c89f73d1f931d232e8e769a023c0dc017a8322d1d9d9c46ac190339fcbdf8720c6dd9"
         "cf51f49d3e63712f037b3a9b16e118de4eb91da165f5ca3fa1707a8"},
        {32, AesMode::Ecb, "7cd7f81798ef6a58f0dc084d8be20791", "",
         "d31fafa850c0053bdd6337db8956e6d40314bf644d7b5d276c8e32ce00e0d76ace40a7e95db125923ef88fd6e"
         "8725f2dfd3367fd6fa9852a9c2b8cc5370a6c4eacff249b0e328d886a7a2871101fef8310b6ce8ac3062cc591"
         "d4bfc9e6e040a1",
         "43dd4bd1e5aed3f52f5de74bb716fefd1ce00f5fce88dd4dda4c0df8f2a58b585cb46c5f1327c3526553669a1"
         "6fa4699d15d3a9cd5c146c104bcdaabdfcc1514351c5bdeb56ed85473a0a06328765d516b51514427d4c5a2c4"
         "056a28ea0ae779"},
        {32, AesMode::Cbc, "18b9a5753b3245e3b0b6bc16b8ba476d",
         "cdc6fe475c26d43f4fdf927ed09de56380d456ac10b4f28693a8f552dcdebdc9",
         "21e40222a402faebbd4a3776fcdd21cc3b93f16f0ba34cb69730a7371ea036821a63f763f4b943cb22260bbbe"
         "fc2746ea1fc3516f75a478959040fc90acf0408ba432e1cb3086d5206335d0f56123e277e6d6dbcd79184f911"
         "a9647b288a3763",
         "2d6dda99f01cd874bc90a398e683ec55c20478b9aa9b74a891e86bdf5f81af6b4b3423cbd668ad563965bf16a"
         "4427e6bff17a6be7d28faf0819fd33be40caa9e0e2bde966b4cbaf3eff9f0d3b5f4d5737c3cbebabd39a73d1d"
         "2fc7b74e8ae3ae"},
        {32, AesMode::Cfb, "97116fbf0ff52e57f20bcf883e26223b",
         "8538039b714d4b09b1cc41735543e616c1896beb3adc0bf466ddbbcdfc5062a5",
         "9af2ae1e1dbc09fea813e096fa937a3a223c4e89225d3a010561979337a438ba383406b41c21ce121c5d64100"
         "b943a811eb7937ca6e739f3581a2d885a9c2d54741601073824f7d0df60ba7d5e097339e6613a7061ad30aa7a"
         "0a0d47ff3186c4",
         "d1b92a6a51261c8185df9229ddc504b461c7002ced40055e28455084a52d329c1999073936e61b799d56c8809"
         "f8109b4f4a490be126dfb2caa6421db43f5212f345246be94f5e4c74619529cfc321483dc3aca1c7895848129"
         "bd7b6881700f2f"},
        {32, AesMode::Ecb, "379ca43e343cf63d81eb631e61b5ce4356b08554c5282f7c", "",
         "e96dd55c302b148c30717e6fbfe03392ddce6a5d9505608d7aca23bbf8408b308d9db97c652f49a5f45fc0c23"
         "1dd354969d00172a58f803f65713134aaa6df1693cc96f49a39ee1db6e1734b0f64811dd8761211711efd4bcf"
         "1f9f7d24af30ab",
         "1c62985e0cf051be5d8edf0c63b3da15a4ae097b7df81e6c2411ae6bc171ad0ec4d27298bad092774cbf4c7a8"
         "f99c95feef3666758dc461c33e78b3ab4ac3e1750d898fad02a6245b8dd45678717d151debe2a75ded930cbdb"
         "7f2f60e160a802"},
        {32, AesMode::Cbc, "f440a3a2aa8a7250bd249ddd98c4c88eb485816c5cd82cc3",
         "c34f5e25a8145cc2b59a7c0625c5bac3ebcbf2619202adefeea823dd0c5370cb",
         "c8847275a8786ec588dfa6e83557472db83d3a206fe4b979e21df48ef2656565fe6ccf4bd20d8f4edb8b4a869"
         "2220d0afad3480954bde751463306f2a4d32569674cd61b07142ad3778d39d0fed10dd7cc2faf4df634010345"
         "501987a2018add",
         "2a522afb51dc17863444d109796ec2e1e2564dd93394b2bf9a3e3def774696770585c45b0242915db9e81c3dd"
         "c32538d4ffb47e0dd1574bc344c3cdac656a7d1a848979cdd83de1a81d6f1aab76e8199d182ead046cebdc186"
         "b7cf064ec888db"},
        {32, AesMode::Cfb, "7cc6d30573950f43ceec1e1a69e93d74f8fb9f937b84af31",
         "bcab7a0532cc2725af4b9bd8c27acd27b4db94163ae6317b0e47c83d579934a3",
         "71c8bd394802cbb17487e394a33688823e0a6fb65f36f8acb5909dc2017163ba4c0ed346695516eceb5e76b96"
         "83714ed6ad84da68ad4a1b8d39da20e661b808427782150f2447e6ccc5d54b5c800859fdf5e41d67f2cebf382"
         "870e9f23fd4531",
         "f392ba5c56f2b043dda8879e7519ce8c035b81e209d479f9aacb59ec7bb03a9313004a802875139017ccd9121"
         "b322102df072c42c172b944fb885cb4fb1b2d76bda2f07240d650680bb6454b042051448e8ace481f3c5f2ef8"
         "6426cbe365c1a4"},
        {32, AesMode::Ecb, "cd0879a5e78cdb6cae5ae9599cadea58120169e0eabd2d5f04881c0184c97de5", "",
         "e0284f442e55fb8da5bca1b6e6c9c044c0862b27a5fec3022270641965d1d46933c2f7d3d7fecc51483ddaa0d"
         "06a744e39cc7c3b427c0b02865665520b2e8dd30d5f443467762648f993aa099d5a3d4d27eb1836330179eb10"
         "6587ca2b741715",
         "a9d12a01ef56888a6e94762fbe2d91b0f47842411aaab7368ae3e23ce80ca51ed3b3a3747ca5d5bdaa218b583"
         "d9439c25fa130b276a4b5c5340f2ed72fd2ca5381fd26e7a8cb4acd4dea806557b669d4dd39c41eb1ea2a376b"
         "b1d6925774d3fd"},
        {32, AesMode::Cbc, "17838f8a6930d7fecfcb08c6406fd959eb8b1655fe4ec627ddf4e38e42f946f3",
         "3372db72cafb0f159b88532e8d18b104937af823b89016d5f5a1f79c95d97ec4",
         "17aba3ccb43ea9b357b230e0b59a9a08939ad8640ea8092726e81cedcd5058e3d6d63b3fbb1c5477b7e1916b4"
         "a9283aa1aba282511ee4e7469dfd16b58212bfbb73c65fc31871c600d803f02186727d6d1ccdace6fccf60718"
         "4c3755ba91c82b",
         "de0846b3b2b5a43e630154459f08b4fd8b3a0755a178e939c206d9528f9d09e93998418d5aba0c63b03e6e17c"
         "d324946a3bc4f1f3ad8c098fd2310130a3738af6deb820c0fabcc8d6794c0a83e5b0274ca704b02033de12979"
         "d0381dfe5a074d"},
        {32, AesMode::Cfb, "9f4f766b39f9c4c41a1496797ca23282fe185f40279d438abcb976e30dca9c0f",
         "02d148f08eec6473d327462709cf49b820b1d8dc24f6629ed18c8a20e78bf78d",
         "7f4b3ebf3cfd0debfe8edf6369a6a29f7da82b41a41534289095da83403bda4912f23e631192ff78939b88d21"
         "f1576fbc1e3a2867a5c771bf560da4fca3638484707712f23eb406d2c66e7e269bf940143914f79706e94bc84"
         "a90a7ede6a35fa",
         "73c4b72b3802f5e073e1d4a5df5fa8d504393f9e48f9fac8fa97c8fedd4150d80231af62b5a0c428597254446"
         "a46a621e8c15a914772cccd50b379d002f2ccdffd174bd45101d2e54821b28e28edf3277b6897c1feec28ae6b"
         "d833b9f5c2e13d"},
    };
    for (const Case& c : cases) {
        Bytes key = from_hex(c.key);
        Bytes iv = from_hex(c.iv);
        SCOPED_TRACE("block " + std::to_string(c.blockSize) + ", key " +
                     std::to_string(key.size()) + ", mode " +
                     std::to_string(static_cast<int>(c.mode)));
        // ECB rows have an empty IV, which is passed as nullptr. In the other rows the IV is as
        // long as the block, 24 or 32 bytes.
        AesCipher cipher;
        ASSERT_TRUE(cipher.makeKey(key.data(), iv.empty() ? nullptr : iv.data(), length_of(key),
                                   c.blockSize));
        // Each plaintext is three blocks, 72 or 96 bytes, encrypted in one call so that chaining
        // carries from block to block.
        EXPECT_EQ(to_hex(cipher_encrypt(cipher, from_hex(c.plain), c.mode)), c.cipher);
    }
}

}  // namespace
