// The password computations of the standard security handler for RC4 and
// AES-128 documents (revisions 2 to 4): the reader checks passwords with
// them, the writer makes a new document's O, U and file key with them.
#pragma once

#include <cstdint>

// The 32 bytes that fill up every password.
extern const uint8_t kPasswordPad[32];

// The first 32 bytes of password (n bytes), filled up from the pad.
void pad_password(const uint8_t* password, int n, uint8_t* padded32);

// RC4 over n bytes of data with key; from revision 3 on, 19 more passes
// with the key's bytes XORed with the pass number 1..19. undo runs the
// passes backwards, from 19 down to 0, which reverses them.
void rc4_passes(const uint8_t* key, int keyLength, int revision, uint8_t* data, int n, bool undo);

// The RC4 key of the owner value: MD5 of the padded owner password (50
// more rounds from revision 3 on), its first keyLength bytes.
void owner_value_key(const uint8_t* paddedOwner32, int revision, int keyLength, uint8_t* key);

// O: the padded user password under the owner value key.
void compute_owner_value(const uint8_t* paddedOwner32, const uint8_t* paddedUser32, int revision,
                         int keyLength, uint8_t* o32);

// The file key: MD5 over the padded user password, O, P (low byte first),
// the first file identifier and, when metadata stay in clear, FF FF FF FF;
// from revision 3 on 50 more rounds over the first keyLength bytes.
void compute_file_key(const uint8_t* paddedUser32, const uint8_t* o32, int32_t permissions,
                      const uint8_t* fileId, int fileIdLength, int revision, int keyLength,
                      bool encryptMetadata, uint8_t* fileKey);

// U: revision 2 the pad under the file key (32 bytes); from revision 3 on
// the passes over MD5(pad, file identifier), whose 16 bytes are what a
// reader checks, followed by 16 zero bytes.
void compute_user_value(const uint8_t* fileKey, int keyLength, int revision, const uint8_t* fileId,
                        int fileIdLength, uint8_t* u32);
