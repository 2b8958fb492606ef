// Decodes ASCII hexadecimal stream data: pairs of hex digits up to '>'.
#pragma once

#include "codecs/byte_source.h"

class HexDecoder : public FilterSource {
public:
    explicit HexDecoder(ByteSource* inner) : FilterSource(inner) {}

    SourceKind kind() const override { return SourceKind::Hex; }
    void reset() override;
    int getByte() override {
        int c = peekByte();
        pending_ = -1;
        return c;
    }
    int peekByte() override;
    bool isBinary(bool) override { return inner_->isBinary(false); }

private:
    int nextNonSpace();

    int pending_ = -1;
    bool end_ = false;
};
