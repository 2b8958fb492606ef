/*
 * Seals and opens short text with AES-256-GCM. protectText reads the per-user secret, creating it
 * when it is absent, and derives a 32-byte key with HKDF-SHA-256 salted by the machine id. It
 * emits a version byte, a 12-byte nonce, the ciphertext and a 16-byte tag, all as lower-case hex.
 * unprotectText decodes the hex and checks the layout and version, derives the same key from an
 * existing secret only, and returns the text only when the tag verifies. The secret and the key
 * sit in SecretBytes, so they are wiped on every return path.
 */
#include "platform/protect.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/folders.h"

namespace {

constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kKeySize = 32;
// Each seal draws a fresh random nonce of the standard GCM size, so the same text seals
// differently each time.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// First byte of every sealed value; it is authenticated with the rest.
constexpr unsigned char kFormatVersion = 1;
// HKDF info input to the key derivation; changing it changes the key, so every value sealed before
// fails authentication.
constexpr std::string_view kKeyInfo = "Pellwyn Sheafwright stored password";
// Far beyond any password; keeps every length inside the cipher calls' int.
constexpr std::size_t kTextLimit = 1 << 16;

// Key material that is wiped when it goes out of scope.
template <std::size_t N>
struct SecretBytes {
    std::array<unsigned char, N> bytes{};
    SecretBytes() = default;
    // Copying is deleted so that the key bytes exist only in this object, which wipes them on
    // destruction.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// These deleters let unique_ptr free the OpenSSL contexts on every early return.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// Loops until size bytes are in, retrying on EINTR; end of file (read returns 0) or any other
// error stops it with false, so a short file fails.
bool readExactly(int fd, unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Loops until size bytes are out, retrying on EINTR; a zero or failed write stops it with false.
bool writeExactly(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads the secret; a file that other users could read, that belongs to
// someone else or that has the wrong size is not trusted. Sets errno to ENOENT
// when there is no secret yet.
bool readSecret(SecretBytes<kSecretSize>& secret) {
    // O_NOFOLLOW refuses a symbolic link at the path, and fstat checks the opened descriptor
    // rather than the path, so the checks and the read apply to the same file.
    int fd = open(protectSecretPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
              (status.st_mode & 077) == 0 && status.st_size == static_cast<off_t>(kSecretSize) &&
              readExactly(fd, secret.bytes.data(), secret.bytes.size());
    close(fd);
    // Every failure after a successful open becomes EINVAL. A failed open keeps open's errno,
    // which is ENOENT when the file is absent. This lets readOrCreateSecret leave alone a secret
    // that exists but fails the checks.
    if (!ok) errno = EINVAL;
    return ok;
}

// Makes a new random secret. It is written whole to a temporary file first and
// then linked into place, so a reader never sees a partial secret and two
// processes racing here end with one secret.
bool createSecret() {
    std::string path = protectSecretPath();
    // Parent folders are made first; if that fails, mkstemp below fails and the call returns
    // false.
    createDirectoriesOfPath(path);
    std::string temporary = path + ".XXXXXX";
    // mkstemp fills in the XXXXXX in place and creates a new file; fchmod then sets 0600 before
    // any secret byte is written.
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    SecretBytes<kSecretSize> secret;
    bool written = fchmod(fd, 0600) == 0 &&
                   RAND_bytes(secret.bytes.data(), static_cast<int>(secret.bytes.size())) == 1 &&
                   writeExactly(fd, secret.bytes.data(), secret.bytes.size()) && fsync(fd) == 0;
    // close is evaluated first so that it always runs, and its result counts too, because a failed
    // close can mean the data never reached the file.
    written = close(fd) == 0 && written;
    // link fails with EEXIST when another process placed its secret first. That counts as success,
    // and the later readSecret reads the winner's secret, so both processes end up with the same
    // one.
    bool placed = written && (link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
    // The temporary name is removed in every case; after a successful link the secret stays
    // reachable under its final name.
    unlink(temporary.c_str());
    return placed;
}

bool readOrCreateSecret(SecretBytes<kSecretSize>& secret) {
    if (readSecret(secret)) return true;
    // Only a missing secret is created; a secret that exists but fails the checks makes the call
    // fail. The re-read picks up whichever secret the link race left in place.
    return errno == ENOENT && createSecret() && readSecret(secret);
}

std::string machineId() {
    // The first file whose first line is not empty after trailing newlines and blanks are stripped
    // gives the id; empty when neither does.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::FILE* file = std::fopen(path, "re");
        if (!file) continue;
        char line[256] = {};
        bool got = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        std::string id = got ? line : "";
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        if (!id.empty()) return id;
    }
    return {};
}

// HKDF-SHA-256 takes the secret as input key, the machine id as salt and kKeyInfo as info. A new
// secret file or a different machine id therefore yields a different key. A short output fails the
// final length check.
bool deriveKey(const SecretBytes<kSecretSize>& secret, SecretBytes<kKeySize>& key) {
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    if (!context) return false;
    std::string salt = machineId();
    std::size_t length = key.bytes.size();
    return EVP_PKEY_derive_init(context.get()) == 1 &&
           EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_CTX_set1_hkdf_salt(context.get(),
                                       reinterpret_cast<const unsigned char*>(salt.data()),
                                       static_cast<int>(salt.size())) == 1 &&
           EVP_PKEY_CTX_set1_hkdf_key(context.get(), secret.bytes.data(),
                                      static_cast<int>(secret.bytes.size())) == 1 &&
           EVP_PKEY_CTX_add1_hkdf_info(context.get(),
                                       reinterpret_cast<const unsigned char*>(kKeyInfo.data()),
                                       static_cast<int>(kKeyInfo.size())) == 1 &&
           EVP_PKEY_derive(context.get(), key.bytes.data(), &length) == 1 &&
           length == key.bytes.size();
}

// Two lower-case digits per byte, high nibble first: 0x3a becomes "3a".
std::string toHex(const std::vector<unsigned char>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Either case is accepted, and an odd length or a non-hex character fails. Example: "3A0f" gives
// the bytes 0x3a and 0x0f.
bool fromHex(std::string_view text, std::vector<unsigned char>& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.resize(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int high = hexDigit(text[2 * i]);
        int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

}  // namespace

std::string protectSecretPath() {
    return dataFolder() + "/" + std::string(kVendorFolder) + "/" + std::string(kProductFolder) +
           "/secret.key";
}

std::string protectText(std::string_view clear) {
    // Over-long text gives an empty result, like any other failure.
    if (clear.size() > kTextLimit) return {};
    SecretBytes<kSecretSize> secret;
    SecretBytes<kKeySize> key;
    if (!readOrCreateSecret(secret) || !deriveKey(secret, key)) return {};

    // GCM adds no padding, so the ciphertext is exactly as long as clear. A 5-byte text gives
    // 1+12+5+16 = 34 bytes, which is 68 hex characters.
    std::vector<unsigned char> sealed(1 + kNonceSize + clear.size() + kTagSize);
    sealed[0] = kFormatVersion;
    unsigned char* nonce = sealed.data() + 1;
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + clear.size();
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return {};

    CipherContext context(EVP_CIPHER_CTX_new());
    int aadLength = 0;
    int length = 0;
    int finalLength = 0;
    // The update with a null output feeds the version byte in as additional authenticated data, so
    // altering it breaks the tag. The body update is skipped for empty text.
    bool ok =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) ==
            1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &aadLength, sealed.data(), 1) == 1 &&
        (clear.empty() || EVP_EncryptUpdate(context.get(), body, &length,
                                            reinterpret_cast<const unsigned char*>(clear.data()),
                                            static_cast<int>(clear.size())) == 1) &&
        EVP_EncryptFinal_ex(context.get(), body + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) ==
            1;
    return ok ? toHex(sealed) : std::string();
}

std::string unprotectText(std::string_view stored) {
    std::vector<unsigned char> sealed;
    // The minimum is 29 bytes: version, nonce and tag around an empty body. The hex limit keeps
    // the body within the int lengths the cipher calls take.
    if (stored.size() > 2 * kTextLimit || !fromHex(stored, sealed) ||
        sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kFormatVersion) {
        return {};
    }
    SecretBytes<kSecretSize> secret;
    SecretBytes<kKeySize> key;
    // This calls readSecret rather than readOrCreateSecret, so opening a value never makes a new
    // secret.
    if (!readSecret(secret) || !deriveKey(secret, key)) return {};

    const unsigned char* nonce = sealed.data() + 1;
    const unsigned char* body = nonce + kNonceSize;
    std::size_t bodySize = sealed.size() - 1 - kNonceSize - kTagSize;
    unsigned char* tag = sealed.data() + sealed.size() - kTagSize;
    std::string clear(bodySize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(clear.data());

    CipherContext context(EVP_CIPHER_CTX_new());
    int aadLength = 0;
    int length = 0;
    int finalLength = 0;
    // The tag is set before DecryptFinal, which is where GCM compares it; a mismatch makes Final
    // fail.
    bool ok =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) ==
            1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &aadLength, sealed.data(), 1) == 1 &&
        (bodySize == 0 ||
         EVP_DecryptUpdate(context.get(), out, &length, body, static_cast<int>(bodySize)) == 1) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) ==
            1 &&
        EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
    // The update has already written unverified plaintext into clear, so the bytes are wiped
    // before the empty result is returned.
    if (!ok) {
        OPENSSL_cleanse(clear.data(), clear.size());
        return {};
    }
    return clear;
}
