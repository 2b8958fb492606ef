#include "codecs/lookahead_filter.h"

#include <algorithm>

LookaheadFilter::LookaheadFilter(ByteSource* inner, int n)
    : FilterSource(inner), ahead_(static_cast<size_t>(std::max(n, 1)), -1) {}

void LookaheadFilter::reset() {
    inner_->reset();
    for (int& value : ahead_) value = inner_->getByte();
}

int LookaheadFilter::getByte() {
    int c = ahead_[0];
    std::copy(ahead_.begin() + 1, ahead_.end(), ahead_.begin());
    ahead_.back() = inner_->getByte();
    return c;
}
