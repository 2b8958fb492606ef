// Decodes ASCII hexadecimal stream data: pairs of hex digits up to '>'.
#pragma once

#include "codecs/block_input.h"
#include "codecs/byte_source.h"

class HexDecoder : public FilterSource {
public:
    explicit HexDecoder(ByteSource* inner) : FilterSource(inner) {}

    SourceKind kind() const override { return SourceKind::Hex; }
    void reset() override;
    int getByte() override {
        // Calls peekByte without virtual dispatch, then clears pending_, so the byte peeked is the
        // byte taken.
        int c = HexDecoder::peekByte();
        pending_ = -1;
        return c;
    }
    int peekByte() override;
    int readBlock(unsigned char* buf, int n) override {
        return read_each(buf, n, [this] { return HexDecoder::getByte(); });
    }
    bool isBinary(bool) override { return inner_->isBinary(false); }

private:
    int nextNonSpace();

    BlockInput input_;
    // A byte that peekByte decoded and getByte has not yet taken; -1 when none is held.
    int pending_ = -1;
    // Set on '>' or at the end of the input; from then on peekByte returns -1 until reset.
    bool end_ = false;
};
