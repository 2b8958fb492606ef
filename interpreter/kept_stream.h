// Stream data that a page uses many times (an image painted by every `Do`,
// its soft mask, an indexed space's lookup table) decoded at most twice for
// the page run. The interpreter lends a KeptStreamSource in place of the
// stream's own chain: the first use reads through the chain and keeps
// nothing, as most data are used once; the second decodes the bytes a reader
// needs ahead into the page run's copy, and later uses read them from memory.
#pragma once

#include <cstdint>

#include "codecs/byte_source.h"
#include "interpreter/resource_cache.h"

// A stream's chain as one use sees it. Bytes of the data are served from the
// page run's copy where there is one and read through the chain where not,
// so every reader gets the bytes the chain gives, however much it reads.
// Seeking or reading the chain's raw output hands the reader to the chain.
class KeptStreamSource : public ByteSource {
public:
    // chain: the stream's own chain, lent for this use. raw: the stream's
    // value as its container holds it; only a reference is kept. wholeBytes:
    // the bytes a reader needs (an image's samples): what is kept.
    KeptStreamSource(ResourceCache* cache, const PdfValue& raw, ByteSource* chain,
                     int64_t wholeBytes = -1);

    // The bytes a reader needs, once the parameters that size them are read.
    void setWholeBytes(int64_t bytes) { whole_ = bytes; }
    // Whether a use this page run read the data whole already.
    bool readBefore() const { return entry_ && entry_->readWhole; }

    SourceKind kind() const override { return chain_->kind(); }
    void reset() override;
    void close() override;
    int getByte() override;
    int peekByte() override;
    int getRawByte() override;
    int readRawBlock(unsigned char* buf, int n) override;
    int readBlock(unsigned char* buf, int n) override;
    bool mayReadAhead() override { return chain_->mayReadAhead(); }
    int64_t position() override { return chain_->position(); }
    void seek(int64_t pos, int dir) override;
    GrowString* filterText(int level, const char* indent) override {
        return chain_->filterText(level, indent);
    }
    bool isBinary(bool last) override { return chain_->isBinary(last); }
    RootSource* rootSource() override { return chain_->rootSource(); }
    ByteSource* undecodedSource() override { return chain_->undecodedSource(); }
    SourceAttachment* attachment() override { return chain_->attachment(); }
    void imageParams(int* bitsPerComponent, int* colorMode) override;
    ByteSource* nextSource() override { return chain_; }

private:
    int64_t keptBytes() const {
        return entry_ && entry_->kept ? static_cast<int64_t>(entry_->bytes.size()) : 0;
    }
    // Copies up to n kept bytes at pos_ into buf.
    int readKept(unsigned char* buf, int n);
    bool knownEnd() const;
    void noteEnd(int64_t at);
    // When the chain would start another pass over data read through
    // before, decodes the bytes needed into the page run's copy instead;
    // true when the copy now holds the byte at pos_.
    bool keepCopy();
    // Reads up to n bytes at pos_ through the chain, moving the chain there
    // first.
    int readChain(unsigned char* buf, int n);
    // Rewinds the chain and decodes up to pos_; false when the data end first.
    bool moveChain();
    // The chain gave n bytes at pos_, and met the end of the data after them.
    void passed(int n, bool atEnd);
    // From here on every call goes to the chain as it stands.
    void handOver();

    ResourceCache* cache_;
    KeptStream* entry_ = nullptr;
    ByteSource* chain_;
    int64_t whole_;
    int64_t pos_ = 0;
    // Where the chain stands in the data; -1 when it must be rewound first.
    int64_t chainPos_ = -1;
    int64_t endAt_ = -1;  // where this use met the end of data without a record
    bool direct_ = false;
};
