// The input of a decoder, taken from its inner source a block at a time, so
// that a chain of filters costs one virtual call per block rather than one
// per byte.
#pragma once

#include <algorithm>
#include <cstring>

#include "codecs/byte_source.h"

class BlockInput {
public:
    static constexpr int kSize = 4096;

    BlockInput() = default;
    BlockInput(const BlockInput&) = delete;
    BlockInput& operator=(const BlockInput&) = delete;

    // Reads source on from its current position, with nothing buffered. A
    // source whose following bytes belong to another reader is read one
    // byte at a time, so that nothing past what is taken leaves it.
    void start(ByteSource* source) {
        source_ = source;
        next_ = end_ = buf_;
        blockSize_ = source->mayReadAhead() ? kSize : 1;
    }

    // False for a source that is read one byte at a time.
    bool readsAhead() const { return blockSize_ > 1; }

    int getByte() { return next_ < end_ || refill() ? *next_++ : -1; }
    // Copies up to n bytes; fewer only at the end of the input.
    int read(unsigned char* buf, int n);
    // Skips up to n bytes; false when the input ended first.
    bool skip(int n);

    // The buffered bytes, for readers that take them in place; consume()
    // moves past what they took.
    const unsigned char* next() const { return next_; }
    const unsigned char* end() const { return end_; }
    int available() const { return static_cast<int>(end_ - next_); }
    void consume(int n) { next_ += n; }
    // Replaces the used-up buffer with the next block; false at the end.
    bool refill() {
        next_ = buf_;
        end_ = buf_ + std::max(0, source_->readBlock(buf_, blockSize_));
        return next_ < end_;
    }

private:
    ByteSource* source_ = nullptr;
    int blockSize_ = kSize;
    const unsigned char* next_ = buf_;
    const unsigned char* end_ = buf_;
    unsigned char buf_[kSize];
};

inline int BlockInput::read(unsigned char* buf, int n) {
    int done = 0;
    while (done < n) {
        if (next_ == end_) {
            // Large reads, and every read of a source that must not be read
            // ahead, go straight to the caller's buffer.
            if (n - done >= kSize || blockSize_ == 1) {
                int got = std::max(0, source_->readBlock(buf + done, n - done));
                return done + got;
            }
            if (!refill()) break;
        }
        int take = std::min(available(), n - done);
        std::memcpy(buf + done, next_, static_cast<size_t>(take));
        next_ += take;
        done += take;
    }
    return done;
}

inline bool BlockInput::skip(int n) {
    while (n > 0) {
        if (next_ == end_ && !refill()) return false;
        int take = std::min(available(), n);
        next_ += take;
        n -= take;
    }
    return true;
}
