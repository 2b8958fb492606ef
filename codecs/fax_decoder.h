// Decodes CCITT Group 3 (one- and two-dimensional) and Group 4 coded bilevel
// images into packed rows of 1-bit pixels, most significant bit first.
#pragma once

#include <cstdint>

#include "codecs/block_input.h"
#include "codecs/byte_source.h"
#include "codecs/decoder_memory.h"

struct FaxParams {
    // < 0 pure two-dimensional, 0 one-dimensional, > 0 mixed.
    int k = 0;
    bool endOfLine = false;
    bool encodedByteAlign = false;
    int columns = 1728;
    // 0 when not given.
    int rows = 0;
    bool endOfBlock = true;
    bool blackIs1 = false;
};

// A code found by the bits that start it: its length (0: no code starts
// with these bits) and its value.
struct FaxCodeEntry {
    uint8_t length;
    int16_t value;
};

class FaxDecoder : public FilterSource {
public:
    // Wider rows than this are hostile: the stream then reads as empty.
    static constexpr int kMaxColumns = 1 << 20;

    FaxDecoder(ByteSource* inner, const FaxParams& params);

    SourceKind kind() const override { return SourceKind::Fax; }
    void reset() override;
    int getByte() override {
        int c = peekByte();
        if (c >= 0) ++outPos_;
        return c;
    }
    int peekByte() override {
        if (outPos_ < outLength_) return rowBytes_[outPos_];
        return nextRow() ? rowBytes_[outPos_] : -1;
    }
    int readBlock(unsigned char* buf, int n) override;
    bool isBinary(bool) override { return inner_->isBinary(true); }

private:
    bool nextRow();
    bool decodeRow();
    void decode2DRow();
    void decode1DRow();
    void endRow();
    // Run length in the colour (0 white, 1 black), summed over make-up codes.
    int readRun(int colour);
    int readRunCode(int colour);
    int readModeCode();
    void addTransition(int a1, int colour);
    void addTransitionBack(int a1, int colour);
    int lastTransition() const { return codingLine_[a0i_]; }
    // Writes the decoded row, packed, at row.
    void fillRowBytes(unsigned char* row);

    // The next n (<= 24) bits left-aligned with zeros past the end of the
    // input; -1 when no bit is left at all.
    int lookBits(int n) {
        if (bitCount_ < n) fillBits(n);
        if (bitCount_ == 0) return -1;
        return static_cast<int>(bitBuf_ >> (64 - n));
    }
    void eatBits(int n) {
        if (n < bitCount_) {
            bitBuf_ <<= n;
            bitCount_ -= n;
        } else {
            bitBuf_ = 0;
            bitCount_ = 0;
        }
    }
    // Takes whole input bytes until n bits are held, or the bit buffer is
    // nearly full when the input may be read ahead.
    void fillBits(int n);

    FaxParams params_;
    // The white and black run tables and the mode table, indexed by the next bits.
    const FaxCodeEntry* runTables_[2];
    const FaxCodeEntry* modeTable_;
    bool tooWide_;
    bool eof_ = true;
    // End-of-line codes in use: the parameter, or a stream that starts with one.
    bool eolActive_ = false;
    bool nextRow2D_ = false;
    int row_ = 0;
    BlockInput input_;
    // Most significant bit first, left-aligned; zeros below bitCount_.
    uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    // Both lines hold columns + 4 entries.
    DecoderBuffer<int> codingLine_;
    DecoderBuffer<int> refLine_;
    int a0i_ = 0;
    bool err_ = false;
    DecoderBuffer<unsigned char> rowBytes_;
    int64_t outPos_ = 0;
    int64_t outLength_ = 0;
};
