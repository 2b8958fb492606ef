/*
 * Builds and applies the standard password security handler for the output. pdfw_set_encryption
 * derives O, U, the file identifier and the file key from the writer's own passwords, while
 * pdfw_copy_source_encryption and pdfw_follow_source_encryption read them from a source's Encrypt
 * dictionary and take the key its reader derived. All three fill the one OutputEncryption hung on
 * ctx->encryption, which every later call reads. While writing, pdfw_set_crypt_object names the
 * object whose key applies to strings, and strings and stream bodies are encrypted per object with
 * RC4 or AES-CBC. At the close pdfw_write_encrypt_dict must run before
 * pdfw_write_encryption_trailer, since the trailer refers to the number the dictionary got.
 */
#include "writer/output_encryption.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/md5.h"
#include "crypto/random_bytes.h"
#include "crypto/rc4.h"
#include "document/source_document.h"
#include "pdf/cross_ref_table.h"
#include "pdf/decrypting_source.h"
#include "pdf/scoped_value.h"
#include "pdf/standard_security.h"
#include "support/grow_string.h"
#include "writer/doc_info.h"
#include "writer/formatter.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"

namespace {

constexpr uint32_t kPermissionBase = 0xFFFFF0C0;
constexpr int kAesBlock = 16;
// The ciphers take int lengths; longer data go through in pieces that keep
// the chaining.
constexpr int64_t kCipherPiece = int64_t{1} << 30;

// Any earlier encryption is freed first; the block is zeroed, so byte strings never set have
// length 0 and are left out of the dictionary, filterMethod starts null and encryptNum 0.
OutputEncryption* make_encryption(PdfWriter* ctx) {
    pdfw_free_encryption(ctx);
    ctx->encryption = static_cast<OutputEncryption*>(
        pdfw_alloc_zeroed(ctx, sizeof(OutputEncryption), "encryption"));
    return ctx->encryption;
}

void set_file_id(PdfWriter* ctx, OutputEncryption& e, const uint8_t* id, int n) {
    pdfw_free(ctx, e.fileId);
    // At least one byte is allocated so that an empty identifier still has a pointer; hasFileId is
    // set even for length 0.
    e.fileId = static_cast<uint8_t*>(pdfw_alloc(ctx, static_cast<size_t>(std::max(n, 1)), "ID"));
    if (n > 0) std::memcpy(e.fileId, id, static_cast<size_t>(n));
    e.fileIdLength = n;
    e.hasFileId = true;
}

// MD5 over the information values set so far, in the order Keywords,
// Subject, Title, Creator, Author, then 16 random bytes, which make the
// identifier differ between files whatever their information says.
void make_file_id(PdfWriter* ctx, OutputEncryption& e) {
    Md5Context md5;
    md5_init(md5);
    for (InfoKey key :
         {InfoKey::Keywords, InfoKey::Subject, InfoKey::Title, InfoKey::Creator, InfoKey::Author}) {
        const InfoValue& value = ctx->info[static_cast<int>(key)];
        // Unset values are skipped, and a length beyond INT_MAX is cut to it because md5_update
        // takes an int.
        if (value.bytes)
            md5_update(md5, value.bytes,
                       static_cast<int>(std::min<int64_t>(value.length, INT_MAX)));
    }
    uint8_t noise[16];
    random_bytes(noise, sizeof noise);
    md5_update(md5, noise, sizeof noise);
    uint8_t id[16];
    md5_final(id, md5);
    set_file_id(ctx, e, id, sizeof id);
}

// The CFM name written for a method; None has none, which leaves filterMethod null.
const char* method_name(CryptMethod method) {
    switch (method) {
        case CryptMethod::Rc4:
            return "V2";
        case CryptMethod::Aes128:
            return "AESV2";
        case CryptMethod::Aes256:
            return "AESV3";
        case CryptMethod::None:
            break;
    }
    return nullptr;
}

CryptAlgorithm algorithm_of(CryptMethod method) {
    switch (method) {
        case CryptMethod::Aes128:
            return CryptAlgorithm::Aes128;
        case CryptMethod::Aes256:
            return CryptAlgorithm::Aes256;
        default:
            // Rc4 and None both map to the RC4 algorithm; None never reaches make_object_key
            // because pdfw_encrypt_in_place returns before it.
            return CryptAlgorithm::Rc4;
    }
}

// out.length is reset first, so a missing entry, a non-string, or a string longer than the
// 128-byte buffer leaves the value absent.
bool read_bytes(const PdfDict* dict, const char* key, EncryptBytes& out) {
    ScopedValue v;
    out.length = 0;
    if (!dict->lookup(key, &v.value)->isString()) return false;
    const GrowString* s = v.value.u.string;
    if (s->getLength() > static_cast<int>(sizeof out.data)) return false;
    out.length = s->getLength();
    std::memcpy(out.data, s->getCString(), static_cast<size_t>(out.length));
    return true;
}

bool read_int(const PdfDict* dict, const char* key, int* out) {
    ScopedValue v;
    // Only an integer counts; otherwise out keeps its value, which lets optional entries such as
    // Length keep their earlier value.
    if (!dict->lookup(key, &v.value)->isInt()) return false;
    *out = v.value.u.integer;
    return true;
}

// The method of crypt filter name (StmF or StrF) of a version 4 or 5
// handler; false for a filter it does not know.
bool filter_method(const PdfDict* dict, const char* entry, CryptMethod* method,
                   OutputEncryption& e) {
    ScopedValue name;
    dict->lookup(entry, &name.value);
    // An absent filter entry means Identity.
    if (name.value.isNone() || name.value.isNull() || name.value.isName("Identity")) {
        *method = CryptMethod::None;
        return true;
    }
    if (!name.value.isName()) return false;
    ScopedValue filters;
    ScopedValue filter;
    // The filter name must lead to a dictionary inside CF, or the handler is rejected.
    if (!dict->lookup("CF", &filters.value)->isDict() ||
        !filters.value.u.dict->lookup(name.value.u.name, &filter.value)->isDict())
        return false;
    ScopedValue cfm;
    filter.value.u.dict->lookup("CFM", &cfm.value);
    if (cfm.value.isName("V2")) {
        *method = CryptMethod::Rc4;
    } else if (cfm.value.isName("AESV2")) {
        *method = CryptMethod::Aes128;
    } else if (cfm.value.isName("AESV3")) {
        *method = CryptMethod::Aes256;
    } else {
        return false;
    }
    e.filterMethod = method_name(*method);
    // filterLength stays as it was when the filter has no Length. The function runs for StrF and
    // then StmF, so when both name filters, the StmF filter's method and Length are the ones
    // written later.
    read_int(filter.value.u.dict, "Length", &e.filterLength);
    return true;
}

EncryptionMode mode_of(CryptMethod method, int version) {
    switch (method) {
        case CryptMethod::Rc4:
            // Version 1 is the only RC4 case with the Rc4 mode; for example V 2 gives Rc4V2.
            return version == 1 ? EncryptionMode::Rc4 : EncryptionMode::Rc4V2;
        case CryptMethod::Aes128:
            return EncryptionMode::Aes128;
        case CryptMethod::Aes256:
            return EncryptionMode::Aes256;
        case CryptMethod::None:
            break;
    }
    return EncryptionMode::None;
}

// Reads source's standard handler and the key the reader derived; false
// when something of it is missing or unknown.
bool read_source_handler(PdfWriter* ctx, SourceDocument* source, OutputEncryption& e) {
    CrossRefTable* xref = source->getXRef();
    PdfDict* trailer = xref ? xref->getTrailerDict() : nullptr;
    ScopedValue encrypt;
    if (!trailer || !trailer->lookup("Encrypt", &encrypt.value)->isDict()) return false;
    const PdfDict* dict = encrypt.value.u.dict;
    ScopedValue filter;
    // Only the Standard filter is followed; any other security handler makes the source's handler
    // unreadable here.
    if (!dict->lookup("Filter", &filter.value)->isName("Standard")) return false;
    ScopedValue p;
    if (!read_int(dict, "V", &e.version) || !read_int(dict, "R", &e.revision) ||
        !dict->lookup("P", &p.value)->isInt() || !read_bytes(dict, "O", e.o) ||
        !read_bytes(dict, "U", e.u))
        return false;
    // Some writers put the permission bits down unsigned (4294967292 for -4).
    e.permissions = static_cast<int32_t>(static_cast<uint32_t>(p.value.wideInt()));
    read_int(dict, "Length", &e.lengthBits);
    ScopedValue metadata;
    // clearMetadata is true only for an explicit EncryptMetadata false.
    e.clearMetadata =
        dict->lookup("EncryptMetadata", &metadata.value)->isBool() && !metadata.value.u.boolean;
    if (e.version == 1 || e.version == 2) {
        e.strings = e.streams = CryptMethod::Rc4;
        // Versions 1 and 2 have no crypt filters, so EncryptMetadata does not apply to them.
        e.clearMetadata = false;
    } else if (e.version == 4 || e.version == 5) {
        if (!filter_method(dict, "StrF", &e.strings, e) ||
            !filter_method(dict, "StmF", &e.streams, e))
            return false;
        // Version 5 also needs OE and UE of exactly 32 bytes; Perms is optional and stays absent
        // when missing.
        if (e.version == 5 && (!read_bytes(dict, "OE", e.oe) || !read_bytes(dict, "UE", e.ue) ||
                               e.oe.length != 32 || e.ue.length != 32))
            return false;
        read_bytes(dict, "Perms", e.perms);
    } else {
        return false;
    }
    // Strings decide the mode unless they are in clear; for example StrF Identity with StmF AESV2
    // gives Aes128.
    e.mode = mode_of(e.strings != CryptMethod::None ? e.strings : e.streams, e.version);
    // The file key comes from the source's cross-reference table; when both methods are in clear
    // no key is asked for.
    if (e.mode != EncryptionMode::None && !xref->getFileKey(e.fileKey, &e.keyLength)) return false;

    ScopedValue ids;
    ScopedValue first;
    // The first element of the trailer's ID array, whole, becomes the identifier; without one the
    // identifier stays unset.
    if (trailer->lookup("ID", &ids.value)->isArray() && ids.value.u.array->getLength() > 0 &&
        ids.value.u.array->get(0, &first.value)->isString()) {
        const GrowString* id = first.value.u.string;
        set_file_id(ctx, e, reinterpret_cast<const uint8_t*>(id->getCString()), id->getLength());
    }
    return true;
}

void write_bytes_entry(PdfWriter* ctx, const char* key, const EncryptBytes& bytes) {
    // An absent string (length 0) writes no entry at all.
    if (bytes.length == 0) return;
    pdfw_puts(ctx, key);
    pdfw_put_hex_bytes(ctx, bytes.data, bytes.length, true);
    pdfw_putc(ctx, ' ');
}

void rc4_in_place(const uint8_t* key, int keyLength, uint8_t* data, int64_t n) {
    Rc4State state;
    rc4_set_key(state, keyLength, key);
    // One RC4 state runs over all pieces, so the key stream continues as if done in one call.
    for (int64_t done = 0; done < n; done += kCipherPiece) {
        int piece = static_cast<int>(std::min(kCipherPiece, n - done));
        rc4_crypt(state, piece, data + done, data + done);
    }
}

// data holds n bytes of plain text after 16 bytes of room for the vector and
// has room for the fill; returns the length of vector and cipher text.
int64_t aes_in_place(const uint8_t* key, int keyLength, uint8_t* data, int64_t n) {
    // Padding always adds 1 to 16 bytes, each holding the pad count: n 20 gives filled 32 and fill
    // 12, n 32 gives filled 48 and fill 16; with the 16-byte vector the results are 48 and 64.
    int64_t filled = (n / kAesBlock + 1) * kAesBlock;
    auto fill = static_cast<uint8_t>(filled - n);
    std::memset(data + kAesBlock + n, fill, static_cast<size_t>(fill));
    // The random vector fills the first 16 bytes and is passed to makeKey together with the key.
    random_bytes(data, kAesBlock);
    AesCipher cipher;
    cipher.makeKey(key, data, keyLength, kAesBlock);
    uint8_t* text = data + kAesBlock;
    for (int64_t done = 0; done < filled; done += kCipherPiece) {
        int piece = static_cast<int>(std::min(kCipherPiece, filled - done));
        cipher.encrypt(text + done, text + done, piece, AesMode::Cbc);
    }
    return filled + kAesBlock;
}

}  // namespace

void pdfw_set_encryption(PdfWriter* ctx, EncryptionMode mode, int permissionBits, int keyLength,
                         const char* ownerPassword, const char* userPassword) {
    // An invalid writer is ignored; mode None switches encryption off, freeing the identifier with
    // it.
    if (!pdfw_valid(ctx)) return;
    if (mode == EncryptionMode::None) {
        pdfw_free_encryption(ctx);
        return;
    }
    OutputEncryption& e = *make_encryption(ctx);
    // Only Aes128 selects AES here; every other mode, Aes256 included, goes the RC4 way.
    const bool aes = mode == EncryptionMode::Aes128;
    // AES or keyLength 16 gives a 16-byte key; any other value, such as 5 or 32, gives a 5-byte
    // one.
    e.keyLength = aes || keyLength == 16 ? 16 : 5;
    if (aes) {
        e.mode = EncryptionMode::Aes128;
        e.strings = e.streams = CryptMethod::Aes128;
        e.version = e.revision = 4;
        e.filterMethod = method_name(CryptMethod::Aes128);
        e.filterLength = 16;
        // AES raises the header version to at least 1.6; a higher version already set stays.
        ctx->versionCode = std::max(ctx->versionCode, 16);
    } else {
        e.mode = e.keyLength == 16 ? EncryptionMode::Rc4V2 : EncryptionMode::Rc4;
        e.strings = e.streams = CryptMethod::Rc4;
        e.version = e.keyLength == 16 ? 2 : 1;
        e.revision = e.keyLength == 16 ? 3 : 2;
    }
    e.lengthBits = e.keyLength * 8;
    // Only the low 16 bits pass, with the two lowest cleared; for example permissionBits -4 keeps
    // 0xFFFC, and with the base this gives 0xFFFFFFFC, written as -4.
    e.permissions =
        static_cast<int32_t>(kPermissionBase | (static_cast<uint32_t>(permissionBits) & 0xFFFCu));

    auto text = [](const char* s) { return s ? s : ""; };
    // Passwords longer than 32 bytes count only their first 32; null counts as empty.
    auto length = [](const char* s) {
        return s ? static_cast<int>(std::min<size_t>(std::strlen(s), 32)) : 0;
    };
    // A null or empty owner password falls back to the user password.
    const char* owner = length(ownerPassword) > 0 ? ownerPassword : userPassword;
    uint8_t paddedOwner[32];
    uint8_t paddedUser[32];
    pad_password(reinterpret_cast<const uint8_t*>(text(owner)), length(owner), paddedOwner);
    pad_password(reinterpret_cast<const uint8_t*>(text(userPassword)), length(userPassword),
                 paddedUser);

    // The identifier must exist before the key, and O before the key too, since the key is
    // computed from the user password, O, P and the identifier; U then comes from that key.
    make_file_id(ctx, e);
    compute_owner_value(paddedOwner, paddedUser, e.revision, e.keyLength, e.o.data);
    e.o.length = 32;
    compute_file_key(paddedUser, e.o.data, e.permissions, e.fileId, e.fileIdLength, e.revision,
                     e.keyLength, true, e.fileKey);
    compute_user_value(e.fileKey, e.keyLength, e.revision, e.fileId, e.fileIdLength, e.u.data);
    e.u.length = 32;
}

int pdfw_copy_source_encryption(PdfWriter* ctx, SourceDocument* source) {
    // -1 for an invalid writer or a source without a cross-reference table.
    if (!pdfw_valid(ctx) || !source || !source->getXRef()) return -1;
    // A source without an Encrypt entry gives an unencrypted output and counts as success.
    if (!pdfw_has_encrypt_entry(source)) {
        pdfw_free_encryption(ctx);
        return 1;
    }
    OutputEncryption& e = *make_encryption(ctx);
    // A handler whose objects stand in clear (Identity) was never opened
    // with a password, so nothing vouches for what a copy would claim; one
    // with different methods for strings and streams is not what the reader
    // opens either.
    if (!read_source_handler(ctx, source, e) || e.mode == EncryptionMode::None ||
        e.strings != e.streams) {
        pdfw_free_encryption(ctx);
        const GrowString* name = source->getFileName();
        pdfw_fail(ctx, "the encryption of %s cannot be reproduced",
                  name ? name->getCString() : "the source");
        return -1;
    }
    // By the header's coding 17 is 1.7 and 16 is 1.6; RC4 leaves the version as it is.
    int least = e.mode == EncryptionMode::Aes256 ? 17 : (e.mode == EncryptionMode::Aes128 ? 16 : 0);
    ctx->versionCode = std::max(ctx->versionCode, least);
    return 1;
}

bool pdfw_follow_source_encryption(PdfWriter* ctx, SourceDocument* source) {
    if (!pdfw_valid(ctx)) return false;
    OutputEncryption& e = *make_encryption(ctx);
    // Unlike the copy, a handler in clear or with different string and stream methods is accepted;
    // only an unreadable one switches encryption off.
    if (read_source_handler(ctx, source, e)) return true;
    pdfw_free_encryption(ctx);
    return false;
}

bool pdfw_has_encrypt_entry(SourceDocument* source) {
    PdfDict* trailer = source && source->getXRef() ? source->getXRef()->getTrailerDict() : nullptr;
    ScopedValue encrypt;
    if (trailer) trailer->lookupRaw("Encrypt", &encrypt.value);
    // Any value other than absent or null counts, even one that is not a dictionary.
    return !encrypt.value.isNone() && !encrypt.value.isNull();
}

bool pdfw_encrypted(const PdfWriter* ctx) {
    return pdfw_valid(ctx) && ctx->encryption;
}

EncryptionMode pdfw_encryption_mode(const PdfWriter* ctx) {
    return pdfw_encrypted(ctx) ? ctx->encryption->mode : EncryptionMode::None;
}

void pdfw_free_encryption(PdfWriter* ctx) {
    if (!pdfw_valid(ctx) || !ctx->encryption) return;
    pdfw_free(ctx, ctx->encryption->fileId);
    pdfw_free(ctx, ctx->encryption);
    ctx->encryption = nullptr;
}

void pdfw_set_crypt_object(PdfWriter* ctx, int num, int gen) {
    if (!pdfw_valid(ctx)) return;
    ctx->out->cryptNum = num;
    ctx->out->cryptGen = gen;
}

CryptMethod pdfw_string_method(const PdfWriter* ctx) {
    // Without a current object (num 0 or less) strings are written in clear even with encryption
    // on.
    if (!pdfw_encrypted(ctx) || ctx->out->cryptNum <= 0) return CryptMethod::None;
    return ctx->encryption->strings;
}

CryptMethod pdfw_stream_method(const PdfWriter* ctx, bool isMetadata) {
    if (!pdfw_encrypted(ctx)) return CryptMethod::None;
    if (isMetadata && ctx->encryption->clearMetadata) return CryptMethod::None;
    return ctx->encryption->streams;
}

int64_t pdfw_encrypt_in_place(PdfWriter* ctx, CryptMethod method, int num, int gen, uint8_t* data,
                              int64_t n) {
    // Nothing to do: data is untouched and the length stays n.
    if (method == CryptMethod::None || !pdfw_encrypted(ctx)) return n;
    const OutputEncryption& e = *ctx->encryption;
    uint8_t key[32];
    // Each object gets its own key, made from the file key, the method's algorithm and the
    // object's number and generation.
    int keyLength = make_object_key(e.fileKey, e.keyLength, algorithm_of(method), num, gen, key);
    if (method == CryptMethod::Rc4) {
        rc4_in_place(key, keyLength, data, n);
        return n;
    }
    // The plain text moves up 16 bytes to free room for the vector, hence the n + 32 bytes the
    // caller must provide.
    std::memmove(data + kAesBlock, data, static_cast<size_t>(n));
    return aes_in_place(key, keyLength, data, n);
}

void pdfw_encrypt_append(PdfWriter* ctx, CryptMethod method, int num, int gen, const uint8_t* in,
                         int64_t n, WriterText& out) {
    // n + 32 covers the AES growth of at most 16 bytes of padding and 16 of vector; the bytes are
    // copied to the end of out and encrypted there.
    writer_text_reserve(ctx, out, n + 2 * kAesBlock);
    int64_t at = out.length;
    if (n > 0) std::memcpy(out.data + at, in, static_cast<size_t>(n));
    out.length = at + pdfw_encrypt_in_place(ctx, method, num, gen,
                                            reinterpret_cast<uint8_t*>(out.data) + at, n);
    // out stays NUL-terminated after the cipher text.
    out.data[out.length] = '\0';
}

int64_t pdfw_encrypted_length(CryptMethod method, int64_t n) {
    if (method == CryptMethod::Aes128 || method == CryptMethod::Aes256)
        return (n / kAesBlock + 2) * kAesBlock;
    return n;
}

void pdfw_encrypted_string_text(PdfWriter* ctx, const uint8_t* bytes, int64_t n, WriterText& out) {
    static const char kHex[] = "0123456789ABCDEF";
    WriterText cipher{nullptr, 0, 0};
    // If the encryption or the reserve throws, the temporary cipher buffer is freed before the
    // exception goes on.
    try {
        pdfw_encrypt_append(ctx, pdfw_string_method(ctx), ctx->out->cryptNum, ctx->out->cryptGen,
                            bytes, n, cipher);
        // Two hex digits per byte plus the two angle brackets.
        writer_text_reserve(ctx, out, 2 * cipher.length + 2);
    } catch (...) {
        writer_text_free(ctx, cipher);
        throw;
    }
    char* p = out.data + out.length;
    *p++ = '<';
    for (int64_t i = 0; i < cipher.length; ++i) {
        auto c = static_cast<uint8_t>(cipher.data[i]);
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
    *p++ = '>';
    *p = '\0';
    out.length = p - out.data;
    writer_text_free(ctx, cipher);
}

void pdfw_write_encrypt_dict(PdfWriter* ctx) {
    if (!pdfw_encrypted(ctx)) return;
    OutputEncryption& e = *ctx->encryption;
    // Number 0 makes begin_object allocate a fresh number, kept so that the trailer can refer to
    // it.
    e.encryptNum = pdfw_begin_object(ctx, 0);
    // The dictionary itself is never encrypted.
    pdfw_set_crypt_object(ctx, 0, 0);
    pdfw_printf(ctx, " <</Filter /Standard /V %d /R %d ", e.version, e.revision);
    if (e.lengthBits > 0) pdfw_printf(ctx, "/Length %d ", e.lengthBits);
    // filterMethod is set only for AES output or a copied version 4 or 5 handler, so RC4 output of
    // the writer's own gets no CF, StrF or StmF.
    if (e.filterMethod) {
        pdfw_printf(ctx, "/CF <</StdCF <</AuthEvent /DocOpen /CFM /%s ", e.filterMethod);
        if (e.filterLength > 0) pdfw_printf(ctx, "/Length %d ", e.filterLength);
        pdfw_puts(ctx, ">> >> /StrF /StdCF /StmF /StdCF ");
    }
    // permissions is signed, so P comes out negative when its high bit is set.
    pdfw_printf(ctx, "/P %d ", e.permissions);
    write_bytes_entry(ctx, "/O ", e.o);
    write_bytes_entry(ctx, "/U ", e.u);
    write_bytes_entry(ctx, "/OE ", e.oe);
    write_bytes_entry(ctx, "/UE ", e.ue);
    write_bytes_entry(ctx, "/Perms ", e.perms);
    if (e.clearMetadata) pdfw_puts(ctx, "/EncryptMetadata false ");
    pdfw_puts(ctx, ">> endobj ");
}

void pdfw_write_encryption_trailer(PdfWriter* ctx) {
    if (!pdfw_encrypted(ctx)) return;
    const OutputEncryption& e = *ctx->encryption;
    // encryptNum is relative to the writer's numbering; numberBase turns it into the absolute
    // number.
    pdfw_printf(ctx, "/Encrypt %d 0 R ", e.encryptNum + ctx->numberBase);
    if (!e.hasFileId) return;
    pdfw_puts(ctx, "/ID [");
    pdfw_put_hex_bytes(ctx, e.fileId, e.fileIdLength, true);
    // Both ID elements carry the same identifier, the one the key was made with.
    pdfw_put_hex_bytes(ctx, e.fileId, e.fileIdLength, true);
    pdfw_puts(ctx, "] ");
}
