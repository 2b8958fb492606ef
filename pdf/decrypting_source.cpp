/*
 * Decrypts the bytes of one string or stream as they are read from an inner source, using a key
 * derived for its object by make_object_key. reset must run before the first read: it rebuilds the
 * RC4 state, or the AES key schedule and the chaining block taken from the first 16 bytes of the
 * data. peekByte decrypts ahead and holds the result, one byte for RC4 and a whole block for AES.
 * getByte and readBlock then hand bytes out in the order they were decrypted, so the cipher state
 * stays in step with what the caller has consumed.
 */
#include "pdf/decrypting_source.h"

#include <algorithm>
#include <cstring>

#include "crypto/md5.h"
#include "crypto/rc4.h"

int make_object_key(const uint8_t* fileKey, int keyLength, CryptAlgorithm algorithm, int objNum,
                    int objGen, uint8_t* objKey) {
    // Clamped to 1..32 so that the copies below stay within the 32-byte key buffers.
    if (keyLength < 1) keyLength = 1;
    if (keyLength > 32) keyLength = 32;
    if (algorithm == CryptAlgorithm::Aes256) {
        std::memcpy(objKey, fileKey, static_cast<size_t>(keyLength));
        return keyLength;
    }
    // At most 16 key bytes are hashed, followed by the low three bytes of the object number and
    // the low two of the generation, least significant first. The result is n + 5 bytes of the
    // digest, capped at 16: a 5-byte key gives a 10-byte object key, and a 16-byte key gives 21,
    // which is capped to 16.
    int n = keyLength > 16 ? 16 : keyLength;
    uint8_t buf[16 + 5 + 4];
    std::memcpy(buf, fileKey, static_cast<size_t>(n));
    buf[n] = static_cast<uint8_t>(objNum);
    buf[n + 1] = static_cast<uint8_t>(objNum >> 8);
    buf[n + 2] = static_cast<uint8_t>(objNum >> 16);
    buf[n + 3] = static_cast<uint8_t>(objGen);
    buf[n + 4] = static_cast<uint8_t>(objGen >> 8);
    int len = n + 5;
    // AES-128 appends the four-byte salt after the generation; the 25-byte buffer holds this
    // longest case, 16 + 5 + 4.
    if (algorithm == CryptAlgorithm::Aes128) {
        static const uint8_t salt[4] = {0x73, 0x41, 0x6C, 0x54};
        std::memcpy(buf + len, salt, 4);
        len += 4;
    }
    md5_digest(buf, len, objKey);
    return n + 5 > 16 ? 16 : n + 5;
}

DecryptingSource::DecryptingSource(ByteSource* inner, const uint8_t* fileKey, CryptAlgorithm algorithm,
                                   int keyLength, int objNum, int objGen)
    : FilterSource(inner), algorithm_(algorithm) {
    objKeyLength_ = make_object_key(fileKey, keyLength, algorithm, objNum, objGen, objKey_);
    aes_.outputIndex = 16;
}

void DecryptingSource::reset() {
    inner_->reset();
    if (algorithm_ == CryptAlgorithm::Rc4) {
        rc4_init_bytes(objKey_, objKeyLength_, rc4State_);
        rc4X_ = rc4Y_ = 0;
        rc4Buffered_ = -1;
        return;
    }
    if (algorithm_ == CryptAlgorithm::Aes128)
        aes128_decrypt_schedule(aes_, objKey_);
    else
        aes256_decrypt_schedule(aes_, objKey_);
    // The first 16 bytes of the data become the chaining block; a shorter input is zero-filled
    // here and then yields no bytes at all.
    int got = inner_->readBlock(aes_.chain, 16);
    if (got < 16) std::memset(aes_.chain + got, 0, static_cast<size_t>(16 - got));
    // Marks the output as used up, so the first read decrypts a block.
    aes_.outputIndex = 16;
}

bool DecryptingSource::fillAesBlock() {
    while (aes_.outputIndex >= 16) {
        uint8_t in[16];
        // A trailing partial block ends the data.
        if (inner_->readBlock(in, 16) < 16) return false;
        // A block is the last when no byte follows it in the inner source, and the decrypt routine
        // is told so; a last block that leaves no output also ends the data.
        bool last = inner_->peekByte() == -1;
        if (algorithm_ == CryptAlgorithm::Aes128)
            aes128_decrypt_block(aes_, in, last);
        else
            aes256_decrypt_block(aes_, in, last);
        if (last && aes_.outputIndex >= 16) return false;
    }
    return true;
}

int DecryptingSource::peekByte() {
    if (algorithm_ == CryptAlgorithm::Rc4) {
        // The peeked byte is decrypted once and held, so peeking twice does not advance the
        // keystream.
        if (rc4Buffered_ == -1) {
            int c = inner_->getByte();
            if (c == -1) return -1;
            rc4Buffered_ = rc4_crypt_byte(rc4State_, rc4X_, rc4Y_, static_cast<uint8_t>(c));
        }
        return rc4Buffered_;
    }
    if (!fillAesBlock()) return -1;
    return aes_.output[aes_.outputIndex];
}

int DecryptingSource::getByte() {
    int c = peekByte();
    if (c == -1) return -1;
    if (algorithm_ == CryptAlgorithm::Rc4)
        rc4Buffered_ = -1;
    else
        ++aes_.outputIndex;
    return c;
}

int DecryptingSource::readBlock(unsigned char* buf, int n) {
    if (n <= 0) return 0;
    if (algorithm_ != CryptAlgorithm::Rc4) {
        int done = 0;
        while (done < n && fillAesBlock()) {
            int take = std::min(16 - aes_.outputIndex, n - done);
            std::memcpy(buf + done, aes_.output + aes_.outputIndex, static_cast<size_t>(take));
            aes_.outputIndex += take;
            done += take;
        }
        return done;
    }
    // A byte peeked at is decrypted already.
    int done = 0;
    // The held byte already went through the keystream, so it is copied out as it is and only the
    // bytes read after it are decrypted.
    if (rc4Buffered_ != -1) {
        buf[done++] = static_cast<unsigned char>(rc4Buffered_);
        rc4Buffered_ = -1;
    }
    int got = inner_->readBlock(buf + done, n - done);
    for (int i = done; i < done + got; ++i) buf[i] = rc4_crypt_byte(rc4State_, rc4X_, rc4Y_, buf[i]);
    return done + got;
}
