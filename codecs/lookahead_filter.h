// Passes its inner source through unchanged while keeping the next few bytes
// visible, for decoders that must look ahead before they consume.
#pragma once

#include <vector>

#include "codecs/byte_source.h"

class LookaheadFilter : public FilterSource {
public:
    // n is the number of bytes visible ahead (at least one).
    LookaheadFilter(ByteSource* inner, int n);

    SourceKind kind() const override { return SourceKind::Other; }
    void reset() override;
    int getByte() override;
    int peekByte() override { return ahead_[0]; }
    // The bytes held ahead, then the rest straight from the inner source's
    // own block read, the lookahead filled again behind them.
    int readBlock(unsigned char* buf, int n) override;
    bool isBinary(bool) override { return inner_->isBinary(true); }

    // The byte i places ahead (0 is the next one); i must be below n.
    int peekAt(int i) const { return ahead_[static_cast<size_t>(i)]; }

private:
    std::vector<int> ahead_;
};
