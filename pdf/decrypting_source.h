// Decrypts one string or stream of an encrypted document with the key of its
// object (RC4 or AES in CBC mode with the initialisation vector in front).
#pragma once

#include <cstdint>

#include "crypto/aes.h"
#include "codecs/byte_source.h"
#include "pdf/crypt_algorithm.h"

class DecryptingSource : public FilterSource {
public:
    DecryptingSource(ByteSource* inner, const uint8_t* fileKey, CryptAlgorithm algorithm,
                     int keyLength, int objNum, int objGen);

    SourceKind kind() const override { return SourceKind::Other; }
    void reset() override;
    int getByte() override;
    int peekByte() override;
    int readBlock(unsigned char* buf, int n) override;
    bool isBinary(bool last) override { return inner_->isBinary(last); }

private:
    // Decrypts the next AES block into the output; false at the end of the data.
    bool fillAesBlock();

    CryptAlgorithm algorithm_;
    int objKeyLength_;
    uint8_t objKey_[32];
    uint8_t rc4State_[256];
    uint8_t rc4X_ = 0, rc4Y_ = 0;
    int rc4Buffered_ = -1;
    AesDecryptState aes_{};
};

// Object key of the standard security handler: MD5 over the file key, the
// object number and generation (and the AES salt); AES-256 uses the file key.
int make_object_key(const uint8_t* fileKey, int keyLength, CryptAlgorithm algorithm, int objNum,
                    int objGen, uint8_t* objKey);
