// Output encryption under the standard password security handler: a new
// file encrypted with its own passwords (RC4 with a 40- or 128-bit key, or
// AES-128), a new file that takes over an opened source's handler and key
// (RC4, AES-128 or AES-256), and the update of an encrypted source, which
// follows the source's crypt filters. Strings are encrypted for the object
// they belong to and written in hexadecimal; stream bodies are encrypted
// whole when they end.
#pragma once

#include <cstdint>

#include "writer/pdf_writer.h"

class SourceDocument;

// The writer's encryption modes; the numbers are those of the facade's
// source encryption mode.
enum class EncryptionMode : int {
    None = 0,
    Rc4 = 1,    // encryption version 1
    Rc4V2 = 2,  // any other RC4
    Aes128 = 3,
    Aes256 = 4,
};

// How the strings or the streams of a file are encrypted.
enum class CryptMethod : int { None, Rc4, Aes128, Aes256 };

// A byte string of the Encrypt dictionary (O, U, OE, UE, Perms).
struct EncryptBytes {
    uint8_t data[128];
    int length;  // 0 = absent
};

// The encryption of the file being written.
struct OutputEncryption {
    EncryptionMode mode;
    CryptMethod strings;
    CryptMethod streams;
    // EncryptMetadata false: metadata streams stay in clear.
    bool clearMetadata;
    uint8_t fileKey[32];
    int keyLength;  // bytes

    // The Encrypt dictionary of a new file.
    int version;     // V
    int revision;    // R
    int lengthBits;  // 0: no Length entry
    int32_t permissions;
    EncryptBytes o, u, oe, ue, perms;
    const char* filterMethod;  // CFM of the crypt filter StdCF; null: no crypt filters
    int filterLength;          // its Length, 0: none
    int encryptNum;            // 0 until written

    // The first file identifier, which the key was made with; a copied
    // source without one gives a file without one.
    uint8_t* fileId;
    int fileIdLength;
    bool hasFileId;
};

// Switches encryption on with passwords of the writer's own (or off for
// mode None): keyLength 16 gives revision 3 (RC4, version 2) or AES-128
// (revision 4), any other value a 5-byte RC4 key (revision 2, version 1).
// permissionBits are P bits; P = 0xFFFFF0C0 | their low 16 bits less bits 1
// and 2. An empty owner password takes the user password; each is cut to
// 32 bytes. The file identifier is an MD5 over the information values set
// so far and 16 random bytes. AES raises the header version to 1.6.
void pdfw_set_encryption(PdfWriter* ctx, EncryptionMode mode, int permissionBits, int keyLength,
                         const char* ownerPassword, const char* userPassword);

// A new file takes over source's handler: its file key, revision, version,
// key length, crypt filter, P, O, U (OE, UE and Perms for AES-256),
// EncryptMetadata and the whole first file identifier, so that the source's
// passwords open it. A source without encryption switches it off. Returns 1,
// or -1 when the source's handler cannot be reproduced; the output is then
// marked failed, so that no unprotected file is written in its place.
int pdfw_copy_source_encryption(PdfWriter* ctx, SourceDocument* source);

// The update writer of an encrypted source takes its key and crypt filters
// (Identity: in clear); false when the handler cannot be followed.
bool pdfw_follow_source_encryption(PdfWriter* ctx, SourceDocument* source);

// True when source's trailer names an Encrypt dictionary, whatever its filters.
bool pdfw_has_encrypt_entry(SourceDocument* source);
bool pdfw_encrypted(const PdfWriter* ctx);
EncryptionMode pdfw_encryption_mode(const PdfWriter* ctx);
void pdfw_free_encryption(PdfWriter* ctx);

// The object (absolute number and generation) whose key encrypts the strings
// written from now on; num 0: strings are written in clear (the Encrypt
// dictionary, the trailer).
void pdfw_set_crypt_object(PdfWriter* ctx, int num, int gen);
// The method for a string of the current object; None without encryption or
// without a current object.
CryptMethod pdfw_string_method(const PdfWriter* ctx);
// The method for a stream: metadata streams stay in clear when the handler
// says so.
CryptMethod pdfw_stream_method(const PdfWriter* ctx, bool isMetadata);

// Appends n bytes encrypted for object (num, gen): RC4 in place of the
// bytes, AES as a random initialisation vector followed by the CBC cipher
// text of the bytes filled up to the next multiple of 16.
void pdfw_encrypt_append(PdfWriter* ctx, CryptMethod method, int num, int gen, const uint8_t* in,
                         int64_t n, WriterText& out);
// "<" + the n bytes encrypted for the current object in uppercase
// hexadecimal + ">", appended to out.
void pdfw_encrypted_string_text(PdfWriter* ctx, const uint8_t* bytes, int64_t n, WriterText& out);
// The length of n bytes once encrypted with method.
int64_t pdfw_encrypted_length(CryptMethod method, int64_t n);
// Encrypts n bytes at data in place; data must have room for n + 32 bytes.
// Returns the encrypted length.
int64_t pdfw_encrypt_in_place(PdfWriter* ctx, CryptMethod method, int num, int gen, uint8_t* data,
                              int64_t n);

// Writes the Encrypt object of a new file under a new number.
void pdfw_write_encrypt_dict(PdfWriter* ctx);
// The trailer's Encrypt and ID entries of a new file.
void pdfw_write_encryption_trailer(PdfWriter* ctx);
