// Decodes LZW stream data (9- to 12-bit codes, most significant bit first),
// optionally followed by a PNG or TIFF line predictor.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/block_input.h"
#include "codecs/byte_source.h"
#include "codecs/line_predictor.h"

class LzwDecoder : public FilterSource {
public:
    LzwDecoder(ByteSource* inner, int predictor, int columns, int colours, int bitsPerComponent,
               int earlyChange);

    SourceKind kind() const override { return SourceKind::Lzw; }
    void reset() override;
    // With a predictor, bytes pass through it, and it fetches its rows through readRawBlock;
    // getRawByte serves seqBuf_ directly.
    int getByte() override { return predictor_ ? predictor_->getByte() : getRawByte(); }
    int peekByte() override;
    int getRawByte() override {
        if (seqIndex_ >= seqLength_ && !processNextCode()) return -1;
        return seqBuf_[seqIndex_++];
    }
    int readRawBlock(unsigned char* buf, int n) override;
    int readBlock(unsigned char* buf, int n) override;
    bool isBinary(bool) override { return inner_->isBinary(true); }

private:
    // This is also the size of seqBuf_, which holds one code's whole sequence.
    static constexpr int kTableSize = 4097;

    // A code's sequence is its head code's sequence followed by tail; length counts the whole
    // sequence.
    struct TableEntry {
        int length;
        int head;
        unsigned char tail;
    };

    bool processNextCode();
    void clearTable();
    int getCode();

    std::unique_ptr<LinePredictor> predictor_;
    BlockInput input_;
    int earlyChange_;
    // The low inputBits_ bits have been read from the input but not yet used by a code.
    uint32_t inputBuf_ = 0;
    int inputBits_ = 0;
    TableEntry table_[kTableSize] = {};
    int nextCode_ = 258;
    int nextBits_ = 9;
    int prevCode_ = 0;
    int newChar_ = 0;
    unsigned char seqBuf_[kTableSize] = {};
    int seqLength_ = 0;
    int seqIndex_ = 0;
    // True until the first code after a clear, which adds no table entry.
    bool first_ = true;
    bool eof_ = false;
};
