/*
 * Keeps the next n bytes of the inner source in ahead_, with -1 marking the end, so callers can
 * look at any of them before consuming. reset and every getByte refill the window from the inner
 * source one byte at a time, so the window always holds the bytes right after those already
 * served.
 */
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

int LookaheadFilter::readBlock(unsigned char* buf, int n) {
    const int held = static_cast<int>(ahead_.size());
    if (n <= held) return ByteSource::readBlock(buf, n);
    int done = 0;
    while (done < held && ahead_[static_cast<size_t>(done)] >= 0) {
        buf[done] = static_cast<unsigned char>(ahead_[static_cast<size_t>(done)]);
        ++done;
    }
    // An end inside the lookahead stays the end.
    if (done < held) {
        std::copy(ahead_.begin() + done, ahead_.end(), ahead_.begin());
        std::fill(ahead_.end() - done, ahead_.end(), -1);
        return done;
    }
    // A negative result from the inner source adds nothing; the window then refills from whatever
    // follows the block.
    done += std::max(inner_->readBlock(buf + done, n - done), 0);
    for (int& value : ahead_) value = inner_->getByte();
    return done;
}
