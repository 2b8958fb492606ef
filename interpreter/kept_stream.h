// Stream data that a page uses many times (an image painted by every `Do`,
// its soft mask, an indexed space's lookup table) decoded at most twice for
// the page run. The interpreter lends a KeptStreamSource in place of the
// stream's own chain: the first use reads through the chain and keeps
// nothing, as most data are used once; the second decodes the bytes a reader
// needs ahead into the page run's copy, and later uses read them from memory.
#pragma once

#include <cstdint>
#include <vector>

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
    // A byte at a time comes from the window, as a decoder's own bytes do.
    int getByte() override { return next_ < limit_ ? *next_++ : nextByte(true); }
    int peekByte() override { return next_ < limit_ ? *next_ : nextByte(false); }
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
    // The reader's place in the data.
    int64_t pos() const { return limitPos_ - (limit_ - next_); }
    void emptyWindow(int64_t at);
    // Makes the byte at pos() come from the page run's copy, in the window,
    // or from the chain moved there; false at the end of the data.
    bool start();
    // Fills the window from the chain, as far as the bytes a reader needs;
    // false at the end of the data.
    bool readAhead();
    int nextByte(bool take);
    bool knownEnd() const;
    void noteEnd(int64_t at);
    // When the chain would start another pass over data read through
    // before, decodes the bytes needed into the page run's copy instead;
    // true when it kept them.
    bool keepCopy();
    // Rewinds the chain and decodes up to pos(); false when the data end first.
    bool moveChain();
    // The chain now stands at limitPos_, and met the end of the data there.
    void passed(bool atEnd);
    // The chain stays where this use's reading left it.
    void leaveChain();
    // What reading the chain reported this page run: a pass over the data
    // repeats none of it.
    ReportRepeats* reports() const { return entry_ ? &entry_->reports : nullptr; }
    // From here on every call goes to the chain as it stands.
    void handOver();

    ResourceCache* cache_;
    KeptStream* entry_ = nullptr;
    ByteSource* chain_;
    int64_t whole_;
    // Some filter of the chain decodes: data stored as they are read are
    // read again as cheaply as a copy of them, and are never copied.
    bool decodes_ = false;
    // Bytes at the reader's place, ending at limitPos_ in the data: the
    // page run's copy, or bytes the chain gave ahead of a byte reader.
    const unsigned char* next_ = nullptr;
    const unsigned char* limit_ = nullptr;
    int64_t limitPos_ = 0;
    std::vector<unsigned char> ahead_;
    // Reading on through the chain, which stands at limitPos_.
    bool through_ = false;
    // While through_: where the chain's bytes become whole, so that their
    // damage is reported.
    int64_t wholeMark_ = 0;
    // Where the chain stands in the data when not through_; -1 when it must
    // be rewound first.
    int64_t chainPos_ = -1;
    int64_t endAt_ = -1;  // where this use met the end of data without a record
    bool direct_ = false;
};
