// Decodes run-length stream data: a length byte L copies the next L + 1 bytes
// (L < 128), repeats the next byte 257 - L times (L > 128) or ends the data.
#pragma once

#include "codecs/block_input.h"
#include "codecs/byte_source.h"

class RunLengthDecoder : public FilterSource {
public:
    explicit RunLengthDecoder(ByteSource* inner) : FilterSource(inner) {}

    SourceKind kind() const override { return SourceKind::RunLength; }
    void reset() override;
    int getByte() override {
        if (readPtr_ >= endPtr_ && !fillBuffer()) return -1;
        return *readPtr_++;
    }
    int peekByte() override {
        if (readPtr_ >= endPtr_ && !fillBuffer()) return -1;
        return *readPtr_;
    }
    int readBlock(unsigned char* buf, int n) override;
    bool isBinary(bool) override { return inner_->isBinary(true); }

private:
    bool fillBuffer();

    BlockInput input_;
    unsigned char buf_[128] = {};
    unsigned char* readPtr_ = buf_;
    unsigned char* endPtr_ = buf_;
    bool end_ = false;
};
