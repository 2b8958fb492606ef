// Decodes ASCII base-85 stream data: groups of five characters give four
// bytes, 'z' stands for four zero bytes and '~' ends the data.
#pragma once

#include "codecs/block_input.h"
#include "codecs/byte_source.h"

class Base85Decoder : public FilterSource {
public:
    explicit Base85Decoder(ByteSource* inner) : FilterSource(inner) {}

    SourceKind kind() const override { return SourceKind::Base85; }
    void reset() override;
    int getByte() override {
        int c = Base85Decoder::peekByte();
        if (c >= 0) ++outIndex_;
        return c;
    }
    int peekByte() override;
    int readBlock(unsigned char* buf, int n) override {
        return read_each(buf, n, [this] { return Base85Decoder::getByte(); });
    }
    bool isBinary(bool) override { return inner_->isBinary(false); }

private:
    int nextNonSpace();
    void decodeGroup();

    BlockInput input_;
    unsigned char group_[5] = {};
    unsigned char output_[4] = {};
    int outIndex_ = 0;
    int outCount_ = 0;
    bool end_ = false;
};
