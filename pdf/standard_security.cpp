/*
 * Computes the standard security handler's values for revisions 2 to 4 from padded passwords: the
 * owner value O, the file key and the user value U. pad_password makes the 32-byte inputs.
 * compute_owner_value and compute_file_key take those inputs, and compute_user_value takes the
 * resulting file key. Wherever an RC4 key is built, its length is clamped to 1 to 16 bytes.
 */
#include "pdf/standard_security.h"

#include <algorithm>
#include <cstring>

#include "crypto/md5.h"
#include "crypto/rc4.h"

const uint8_t kPasswordPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// The largest RC4 key in bytes; every key buffer here is sized by it.
constexpr int kMaxRc4Key = 16;

// One RC4 pass in place, with a fresh state.
void rc4_once(const uint8_t* key, int keyLength, uint8_t* data, int n) {
    Rc4State state;
    rc4_set_key(state, keyLength, key);
    rc4_crypt(state, n, data, data);
}

}  // namespace

void pad_password(const uint8_t* password, int n, uint8_t* padded32) {
    // A negative length counts as 0, giving the pad alone; a longer password keeps its first 32
    // bytes.
    n = std::clamp(n, 0, 32);
    if (n > 0) std::memcpy(padded32, password, static_cast<size_t>(n));
    std::memcpy(padded32 + n, kPasswordPad, static_cast<size_t>(32 - n));
}

void rc4_passes(const uint8_t* key, int keyLength, int revision, uint8_t* data, int n, bool undo) {
    // The clamp keeps the copy inside k. Pass 0 XORs with 0 and so uses the key itself; revision 2
    // makes one pass, for which undo changes nothing.
    keyLength = std::clamp(keyLength, 1, kMaxRc4Key);
    int passes = revision >= 3 ? 20 : 1;
    uint8_t k[kMaxRc4Key];
    for (int i = 0; i < passes; ++i) {
        int pass = undo ? passes - 1 - i : i;
        for (int j = 0; j < keyLength; ++j) k[j] = static_cast<uint8_t>(key[j] ^ pass);
        rc4_once(k, keyLength, data, n);
    }
}

void owner_value_key(const uint8_t* paddedOwner32, int revision, int keyLength, uint8_t* key) {
    uint8_t digest[16];
    md5_digest(paddedOwner32, 32, digest);
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) md5_digest(digest, 16, digest);
    // Only the first keyLength bytes (1 to 16) of the 16-byte digest are written to key.
    std::memcpy(key, digest, static_cast<size_t>(std::clamp(keyLength, 1, kMaxRc4Key)));
}

void compute_owner_value(const uint8_t* paddedOwner32, const uint8_t* paddedUser32, int revision,
                         int keyLength, uint8_t* o32) {
    uint8_t key[kMaxRc4Key];
    owner_value_key(paddedOwner32, revision, keyLength, key);
    // O starts as the padded user password and is encrypted in place, forward.
    std::memcpy(o32, paddedUser32, 32);
    rc4_passes(key, keyLength, revision, o32, 32, false);
}

void compute_file_key(const uint8_t* paddedUser32, const uint8_t* o32, int32_t permissions,
                      const uint8_t* fileId, int fileIdLength, int revision, int keyLength,
                      bool encryptMetadata, uint8_t* fileKey) {
    keyLength = std::clamp(keyLength, 1, kMaxRc4Key);
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, paddedUser32, 32);
    md5_update(ctx, o32, 32);
    auto p = static_cast<uint32_t>(permissions);
    const uint8_t pBytes[4] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                               static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 24)};
    md5_update(ctx, pBytes, 4);
    // A null file identifier adds nothing to the hash.
    if (fileId) md5_update(ctx, fileId, fileIdLength);
    if (!encryptMetadata) {
        static const uint8_t kClearMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        md5_update(ctx, kClearMetadata, 4);
    }
    uint8_t digest[16];
    md5_final(digest, ctx);
    // Each of the 50 rounds hashes only the first keyLength bytes of the previous digest.
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) md5_digest(digest, keyLength, digest);
    std::memcpy(fileKey, digest, static_cast<size_t>(keyLength));
}

void compute_user_value(const uint8_t* fileKey, int keyLength, int revision, const uint8_t* fileId,
                        int fileIdLength, uint8_t* u32) {
    if (revision < 3) {
        std::memcpy(u32, kPasswordPad, 32);
        rc4_once(fileKey, std::clamp(keyLength, 1, kMaxRc4Key), u32, 32);
        return;
    }
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, kPasswordPad, 32);
    if (fileId) md5_update(ctx, fileId, fileIdLength);
    // md5_final fills the first 16 bytes, the passes run over them, and the remaining 16 are
    // zeroed.
    md5_final(u32, ctx);
    rc4_passes(fileKey, keyLength, revision, u32, 16, false);
    std::memset(u32 + 16, 0, 16);
}
