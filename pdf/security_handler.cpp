/*
 * Checks passwords of documents protected by the standard password security handler and derives
 * the file key that decrypts their objects. EncryptionHandler::create picks the handler from the
 * encryption dictionary's filter. The PasswordEncryptionHandler constructor copies O, U, OE, UE, P
 * and the first file identifier and decides whether the dictionary is usable. authorize then
 * passes these, with each password pair, to derive_file_key: revisions 2 and 3 go through MD5 and
 * RC4, revisions 5 and 6 through SHA-2 hashes and AES-256. On success the key, and whether the
 * owner password matched, stay in the handler for its getters.
 */
#include "pdf/security_handler.h"

#include <cstring>
#include <vector>

#include "crypto/aes.h"
#include "pdf/cross_ref_table.h"
#include "support/grow_string.h"
#include "crypto/md5.h"
#include "support/mem.h"
#include "crypto/rc4.h"
#include "support/report_error.h"
#include "crypto/sha2.h"

namespace {
const uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                              0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                              0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// The string's bytes as unsigned, for the hash and cipher calls.
const uint8_t* bytes(const GrowString* s) { return reinterpret_cast<const uint8_t*>(s->getCString()); }

// Fills out to 32 bytes: at most the first 32 password bytes, then the start of kPadding, so a
// null or empty password gives kPadding itself. Example: a 5-byte password keeps its 5 bytes,
// followed by the first 27 pad bytes.
void pad_password(const GrowString* password, uint8_t* out) {
    int n = password ? password->getLength() : 0;
    if (n > 32) n = 32;
    if (n > 0) std::memcpy(out, bytes(password), static_cast<size_t>(n));
    std::memcpy(out + n, kPadding, static_cast<size_t>(32 - n));
}

// RC4 over data with key, then 19 more passes under the key XORed with 1..19
// (revision 3), or with 19..0 when decrypting.
void rc4_bytes(const uint8_t* key, int keyLength, uint8_t* data, int n) {
    // The body makes one pass only: a fresh RC4 state from key, run over the n bytes in place. RC4
    // is its own inverse, so the same call encrypts and decrypts.
    uint8_t state[256];
    uint8_t x = 0, y = 0;
    rc4_init_bytes(key, keyLength, state);
    for (int i = 0; i < n; ++i) data[i] = rc4_crypt_byte(state, x, y, data[i]);
}

// Undoes the revision-3 passes. It runs pass 19 first, down to pass 0, each under the key with
// every byte XORed with the pass number; pass 0 is the key itself. keyLength must not exceed 16,
// the size of k.
void rc4_rounds_reverse(const uint8_t* key, int keyLength, uint8_t* data, int n) {
    uint8_t k[16];
    for (int round = 19; round >= 0; --round) {
        for (int j = 0; j < keyLength; ++j) k[j] = static_cast<uint8_t>(key[j] ^ round);
        rc4_bytes(k, keyLength, data, n);
    }
}

// Decrypts exactly 32 bytes (two blocks) of in with a 32-byte key in CBC mode. The chain is zeroed
// after the key schedule, so the first block is XORed with zeros, and no padding is stripped. It
// recovers the 32-byte file key from OE or UE.
void aes256_cbc_decrypt_no_padding(const uint8_t* key, const uint8_t* in, uint8_t* out) {
    AesDecryptState state{};
    aes256_decrypt_schedule(state, key);
    std::memset(state.chain, 0, 16);
    for (int block = 0; block < 2; ++block) {
        aes256_decrypt_block(state, in + 16 * block, false);
        std::memcpy(out + 16 * block, state.output, 16);
    }
}

// The revision-6 password hash: SHA-256, then rounds of AES-128-CBC over 64
// copies of (password, hash, extra) and a SHA-2 chosen by the result.
void hash_r6(const uint8_t* password, int pwLen, const uint8_t* salt, const uint8_t* extra,
             int extraLen, uint8_t* out32) {
    // The first input is the password, the 8 salt bytes and extra: U's first 48 bytes for the
    // owner check, nothing for the user check.
    std::vector<uint8_t> input(password, password + pwLen);
    input.insert(input.end(), salt, salt + 8);
    input.insert(input.end(), extra, extra + extraLen);
    // k holds the current hash. It has 64 bytes so that the largest digest, SHA-512, fits, and
    // kLen tells how much of it is valid.
    uint8_t k[64];
    int kLen = 32;
    sha256_digest(input.data(), static_cast<int>(input.size()), k);
    std::vector<uint8_t> k1, e;
    for (int round = 0;; ++round) {
        k1.clear();
        // Sixty-four copies make the buffer a multiple of 16 bytes whatever the lengths, so CBC
        // needs no padding. Example: no password, kLen 32 and 48 bytes of extra give 64 × 80 =
        // 5120 bytes.
        for (int i = 0; i < 64; ++i) {
            k1.insert(k1.end(), password, password + pwLen);
            k1.insert(k1.end(), k, k + kLen);
            k1.insert(k1.end(), extra, extra + extraLen);
        }
        e.resize(k1.size());
        AesCipher cipher;
        // AES-128 is keyed from k's first 16 bytes, with the next 16 as the second argument; kLen
        // is never below 32, so both exist.
        cipher.makeKey(k, k + 16, 16, 16);
        cipher.encrypt(k1.data(), e.data(), static_cast<int>(k1.size()), AesMode::Cbc);
        // The sum of the first 16 ciphertext bytes, modulo 3, picks the next hash: 0 gives
        // SHA-256, 1 gives SHA-384, 2 gives SHA-512.
        int sum = 0;
        for (int i = 0; i < 16; ++i) sum += e[i];
        switch (sum % 3) {
            case 0:
                sha256_digest(e.data(), static_cast<int>(e.size()), k);
                kLen = 32;
                break;
            case 1:
                sha384_digest(e.data(), static_cast<int>(e.size()), k);
                kLen = 48;
                break;
            default:
                sha512_digest(e.data(), static_cast<int>(e.size()), k);
                kLen = 64;
                break;
        }
        // At least 64 rounds run (0 to 63). From round 63 on, the loop stops once the last
        // ciphertext byte is at most round − 31; for example, at round 63 a last byte of 32 or
        // less ends it.
        if (round >= 63 && e.back() <= round + 1 - 32) break;
    }
    // Only the first 32 bytes of the final hash are the result, whichever digest produced them.
    std::memcpy(out32, k, 32);
}

// Revision 5 hashes with SHA-256 alone; revision 6 with its hash loop.
void password_hash(int revision, const GrowString* password, const uint8_t* salt,
                   const uint8_t* extra, int extraLen, uint8_t* out32) {
    // Passwords longer than 127 bytes are cut to 127. A null password is hashed as zero bytes;
    // kPadding then serves only as a pointer, and none of it is read.
    int pwLen = password ? password->getLength() : 0;
    if (pwLen > 127) pwLen = 127;
    const uint8_t* pw = password ? bytes(password) : kPadding;
    if (revision == 6) {
        hash_r6(pw, pwLen, salt, extra, extraLen, out32);
        return;
    }
    // Revision 5: SHA-256 over the password, the 8 salt bytes and extra.
    std::vector<uint8_t> input(pw, pw + pwLen);
    input.insert(input.end(), salt, salt + 8);
    input.insert(input.end(), extra, extra + extraLen);
    sha256_digest(input.data(), static_cast<int>(input.size()), out32);
}

// For revisions 5 and 6, O and U each hold a 32-byte hash, an 8-byte validation salt at offset 32
// and an 8-byte key salt at offset 40. The owner password is tried first, with U's first 48 bytes
// as extra, and its key-salt hash decrypts OE. Otherwise the user password, with no extra,
// decrypts UE. The function returns 0 when neither matches, and ownerOk is set only on the owner
// path.
int derive_aes256_key(const KeyDerivationInput& in, const GrowString* owner, const GrowString* user,
                      uint8_t* fileKey, int* ownerOk) {
    const uint8_t* o = bytes(in.ownerString);
    const uint8_t* u = bytes(in.userString);
    uint8_t hash[32];
    if (owner) {
        password_hash(in.revision, owner, o + 32, u, 48, hash);
        if (std::memcmp(hash, o, 32) == 0) {
            password_hash(in.revision, owner, o + 40, u, 48, hash);
            aes256_cbc_decrypt_no_padding(hash, bytes(in.ownerKeyString), fileKey);
            *ownerOk = 1;
            return 1;
        }
    }
    if (!user) return 0;
    password_hash(in.revision, user, u + 32, nullptr, 0, hash);
    if (std::memcmp(hash, u, 32) != 0) return 0;
    password_hash(in.revision, user, u + 40, nullptr, 0, hash);
    aes256_cbc_decrypt_no_padding(hash, bytes(in.userKeyString), fileKey);
    return 1;
}
}  // namespace

// For revisions 2 and 3, the key comes from MD5 over the padded user password, O's 32 bytes, P
// (low byte first), the whole file identifier and, when metadata stay in clear, FF FF FF FF. The
// key is then proved against U. Any revision other than 2 or 3 returns 0.
int derive_user_file_key(const KeyDerivationInput& in, const uint8_t* paddedUser, uint8_t* fileKey) {
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, paddedUser, 32);
    md5_update(ctx, bytes(in.ownerString), 32);
    // P as four bytes, low byte first: −4 gives FC FF FF FF.
    uint8_t p[4] = {static_cast<uint8_t>(in.permissions), static_cast<uint8_t>(in.permissions >> 8),
                    static_cast<uint8_t>(in.permissions >> 16), static_cast<uint8_t>(in.permissions >> 24)};
    md5_update(ctx, p, 4);
    md5_update(ctx, bytes(in.fileId), in.fileId->getLength());
    if (!in.encryptMetadata) {
        static const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        md5_update(ctx, ff, 4);
    }
    uint8_t digest[16];
    md5_final(digest, ctx);
    int n = in.keyLength;
    // Each of the 50 re-hashes covers only the first n bytes of the previous digest, for example n
    // = 5 for a 40-bit key.
    if (in.revision == 3)
        for (int i = 0; i < 50; ++i) md5_digest(digest, n, digest);
    std::memcpy(fileKey, digest, static_cast<size_t>(n));

    uint8_t check[32];
    std::memcpy(check, bytes(in.userString), 32);
    // Revision 2: U is the pad under the file key, so one RC4 pass over U must give kPadding back.
    if (in.revision == 2) {
        rc4_bytes(fileKey, n, check, 32);
        return std::memcmp(check, kPadding, 32) == 0;
    }
    // Revision 3: undoing the 20 passes over U must give MD5(pad, file identifier). Only the first
    // 16 bytes are compared, and the rest of U is not checked.
    if (in.revision == 3) {
        rc4_rounds_reverse(fileKey, n, check, 32);
        Md5Context expected;
        md5_init(expected);
        md5_update(expected, kPadding, 32);
        md5_update(expected, bytes(in.fileId), in.fileId->getLength());
        uint8_t want[16];
        md5_final(want, expected);
        return std::memcmp(check, want, 16) == 0;
    }
    return 0;
}

// Revisions 5 and 6 take the AES-256 path. Otherwise an owner password is tried first: its padded
// MD5 keys the RC4 that turns O back into the padded user password, which must then pass the user
// check. A failed owner try falls back to the user password, and ownerOk stays 0 unless the owner
// path succeeded.
int derive_file_key(const KeyDerivationInput& in, const GrowString* owner, const GrowString* user,
                    uint8_t* fileKey, int* ownerOk) {
    *ownerOk = 0;
    if (in.revision == 5 || in.revision == 6) return derive_aes256_key(in, owner, user, fileKey, ownerOk);
    if (owner) {
        uint8_t padded[32], key[16];
        pad_password(owner, padded);
        // The 50 extra owner rounds hash all 16 digest bytes, unlike the file key's rounds; only
        // the first keyLength bytes then key the RC4 below.
        md5_digest(padded, 32, key);
        if (in.revision == 3)
            for (int i = 0; i < 50; ++i) md5_digest(key, 16, key);
        uint8_t candidate[32];
        std::memcpy(candidate, bytes(in.ownerString), 32);
        // Revision 2 used a single pass, which the same pass undoes; other revisions undo the 20
        // passes backwards.
        if (in.revision == 2)
            rc4_bytes(key, in.keyLength, candidate, 32);
        else
            rc4_rounds_reverse(key, in.keyLength, candidate, 32);
        if (derive_user_file_key(in, candidate, fileKey)) {
            *ownerOk = 1;
            return 1;
        }
    }
    // With a null user password the padded value is kPadding alone.
    uint8_t padded[32];
    pad_password(user, padded);
    return derive_user_file_key(in, padded, fileKey);
}

// EncryptionHandler ------------------------------------------------------------

EncryptionHandler* EncryptionHandler::create(DocumentUi* ui, PdfDict* trailer,
                                             PdfValue* encryptDict) {
    // Only the Standard filter has a handler; any other filter is reported as unimplemented and
    // gives null. encryptDict must hold a dictionary, and filter is freed in both cases.
    PdfValue filter;
    EncryptionHandler* handler = nullptr;
    if (encryptDict->u.dict->lookup("Filter", &filter)->isName("Standard"))
        handler = mem_new<PasswordEncryptionHandler>(ui, trailer, encryptDict->u.dict);
    else
        report_error(ErrorCategory::Unimplemented, -1, "Unsupported security handler");
    filter.free();
    return handler;
}

// Copies each given string, so the caller keeps its own. A null string leaves that member null:
// authorize then skips the owner check, or uses the empty string for the user password.
PasswordPair* EncryptionHandler::makeAuthData(const GrowString* owner, const GrowString* user) {
    auto* pair = mem_new<PasswordPair>();
    if (owner) pair->owner.reset(mem_new<GrowString>(*owner));
    if (user) pair->user.reset(mem_new<GrowString>(*user));
    return pair;
}

// Returns null without a UI or when the user gives up. Otherwise the pair owns the answer as its
// owner password and holds a copy as its user password, so one typed password is tried both ways.
PasswordPair* EncryptionHandler::askPasswordFromUi() {
    if (!ui_) return nullptr;
    GrowString* answer = ui_->askPassword();
    if (!answer) return nullptr;
    auto* pair = mem_new<PasswordPair>();
    pair->owner.reset(answer);
    pair->user.reset(mem_new<GrowString>(*answer));
    return pair;
}

// Given passwords are tried once; when neither is given, authorize gets null and tries the empty
// password. After a failure the UI is asked up to three times, and an absent or cancelled prompt
// ends at once with 0.
int EncryptionHandler::checkPasswords(const GrowString* owner, const GrowString* user) {
    PasswordPair* auth = (owner || user) ? makeAuthData(owner, user) : nullptr;
    int ok = authorize(auth);
    if (auth) freeAuthData(auth);
    for (int attempt = 0; !ok && attempt < 3; ++attempt) {
        PasswordPair* asked = askPasswordFromUi();
        if (!asked) return 0;
        ok = authorize(asked);
        freeAuthData(asked);
    }
    return ok;
}

// PasswordEncryptionHandler ------------------------------------------------------

PasswordEncryptionHandler::PasswordEncryptionHandler(DocumentUi* ui, PdfDict* trailer,
                                                     PdfDict* dict)
    : EncryptionHandler(ui) {
    // Every lookup result is freed at the end, whichever branch runs. A null trailer leaves id
    // unset.
    PdfValue v, r, length, o, u, oe, ue, p, id;
    dict->lookup("V", &v);
    dict->lookup("R", &r);
    dict->lookup("Length", &length);
    dict->lookup("O", &o);
    dict->lookup("U", &u);
    dict->lookup("OE", &oe);
    dict->lookup("UE", &ue);
    dict->lookup("P", &p);
    if (trailer) trailer->lookup("ID", &id);

    bool wellFormed = false;
    // Revisions up to 4 need O and U of exactly 32 bytes; revisions 5 and 6 need at least 48, plus
    // OE and UE of exactly 32. Anything else leaves usable_ at 0, so authorize refuses every
    // password.
    if (v.isInt() && r.isInt() && p.isInt() && o.isString() && u.isString()) {
        int rev = r.u.integer;
        if (rev <= 4)
            wellFormed = o.u.string->getLength() == 32 && u.u.string->getLength() == 32;
        else if (rev == 5 || rev == 6)
            wellFormed = o.u.string->getLength() >= 48 && u.u.string->getLength() >= 48 &&
                         oe.isString() && oe.u.string->getLength() == 32 && ue.isString() &&
                         ue.u.string->getLength() == 32;
    }
    if (wellFormed) {
        version_ = v.u.integer;
        revision_ = r.u.integer;
        // Length is in bits: a multiple of 8 from 40 to 128 becomes bytes, for example 128 → 16.
        // Revision 2 keeps 5 bytes, and revisions 3 and 4 without a valid Length leave the length
        // for authorize to guess.
        keyLength_ = 5;
        if (revision_ != 2 && length.isInt() && length.u.integer % 8 == 0 &&
            length.u.integer >= 40 && length.u.integer <= 128)
            keyLength_ = length.u.integer / 8;
        else if (revision_ == 3 || revision_ == 4)
            guessKeyLength_ = true;
        // This must run before the branches below because it rewrites version_ and revision_. V2
        // and AESV2 filters become version 2, revision 3 and take the first branch. AESV3 becomes
        // version 5. Identity becomes −1, −1, which takes neither branch, so usable_ stays 0.
        if ((version_ == 4 || version_ == 5) && (revision_ >= 4 && revision_ <= 6)) readCryptFilters(dict);
        // Some writers put the permission bits down unsigned (4294967292 for -4).
        permissions_ = static_cast<int32_t>(static_cast<uint32_t>(p.wideInt()));
        ownerString_.reset(mem_new<GrowString>(*o.u.string));
        userString_.reset(mem_new<GrowString>(*u.u.string));
        if ((version_ == 1 || version_ == 2) && (revision_ == 2 || revision_ == 3)) {
            PdfValue first;
            // The first element of the trailer ID when it is a string, else an empty identifier.
            if (id.isArray() && id.u.array->get(0, &first)->isString())
                fileId_.reset(mem_new<GrowString>(*first.u.string));
            else
                fileId_.reset(mem_new<GrowString>());
            first.free();
            // A crypt filter's Length is taken as given, so 128 clamps to 16 here; negative values
            // also become 16, and zero becomes 5.
            if (keyLength_ > 16 || keyLength_ < 0) keyLength_ = 16;
            // A key needs at least one byte; zero-length keys take the default.
            if (keyLength_ < 1) keyLength_ = 5;
            usable_ = 1;
        } else if (version_ == 5 && (revision_ == 5 || revision_ == 6)) {
            // Revisions 5 and 6 do not use the file identifier; an empty one keeps fileId()
            // non-null.
            fileId_.reset(mem_new<GrowString>());
            ownerKeyString_.reset(mem_new<GrowString>(*oe.u.string));
            userKeyString_.reset(mem_new<GrowString>(*ue.u.string));
            // The key decrypted from the key strings is always 32 bytes.
            keyLength_ = 32;
            algorithm_ = CryptAlgorithm::Aes256;
            usable_ = 1;
        }
    }
    for (PdfValue* x : {&v, &r, &length, &o, &u, &oe, &ue, &p, &id}) x->free();
}

PasswordEncryptionHandler::~PasswordEncryptionHandler() = default;

// StmF and StrF must name the same filter. Identity marks the document as unencrypted; otherwise
// the CFM of the named CF entry chooses the algorithm, version and revision, keeping revision 6
// for AESV3. An unknown method changes nothing. A known method's Length is stored unchanged and
// stops the key-length guessing. EncryptMetadata is read whenever it is a boolean.
void PasswordEncryptionHandler::readCryptFilters(PdfDict* dict) {
    PdfValue cf, stmF, strF, filter, method, length, meta;
    if (dict->lookup("CF", &cf)->isDict() && dict->lookup("StmF", &stmF)->isName() &&
        dict->lookup("StrF", &strF)->isName() && std::strcmp(stmF.u.name, strF.u.name) == 0) {
        if (stmF.isName("Identity")) {
            version_ = revision_ = -1;
        } else if (cf.u.dict->lookup(stmF.u.name, &filter)->isDict()) {
            filter.u.dict->lookup("CFM", &method);
            bool known = true;
            if (method.isName("V2")) {
                version_ = 2, revision_ = 3, algorithm_ = CryptAlgorithm::Rc4;
            } else if (method.isName("AESV2")) {
                version_ = 2, revision_ = 3, algorithm_ = CryptAlgorithm::Aes128;
            } else if (method.isName("AESV3")) {
                version_ = 5, algorithm_ = CryptAlgorithm::Aes256;
                if (revision_ != 6) revision_ = 5;
            } else {
                known = false;
            }
            if (known && filter.u.dict->lookup("Length", &length)->isInt()) {
                keyLength_ = length.u.integer;
                guessKeyLength_ = false;
            }
        }
    }
    if (dict->lookup("EncryptMetadata", &meta)->isBool()) encryptMetadata_ = meta.u.boolean;
    for (PdfValue* x : {&cf, &stmF, &strF, &filter, &method, &length, &meta}) x->free();
}

int PasswordEncryptionHandler::authorize(const PasswordPair* pair) {
    if (!usable_) return 0;
    // Most protected files have no open password, only an owner password that
    // restricts use: an open without passwords tries the empty one as both.
    const GrowString empty;
    // With a null pair, both passwords are empty strings. A pair with no user password uses the
    // empty one, while a pair with no owner password skips the owner check.
    const GrowString* owner = pair ? pair->owner.get() : &empty;
    const GrowString* user = pair && pair->user ? pair->user.get() : &empty;
    // Without a usable key length the password check tells which one the
    // writer meant: 128 bits, else 40.
    const int guesses[] = {16, 5};
    // When guessing, 16 bytes are tried before 5, and the length that works is stored in
    // keyLength_.
    int tries = guessKeyLength_ ? 2 : 1;
    for (int i = 0; i < tries; ++i) {
        int keyLength = guessKeyLength_ ? guesses[i] : keyLength_;
        KeyDerivationInput in{version_,
                              revision_,
                              keyLength,
                              ownerString_.get(),
                              userString_.get(),
                              ownerKeyString_.get(),
                              userKeyString_.get(),
                              permissions_,
                              fileId_.get(),
                              encryptMetadata_};
        // On success fileKey_ holds the key, ownerOk_ tells whether the owner password matched,
        // and keyLength_ its length.
        if (derive_file_key(in, owner, user, fileKey_, &ownerOk_)) {
            keyLength_ = keyLength;
            return 1;
        }
    }
    return 0;
}
