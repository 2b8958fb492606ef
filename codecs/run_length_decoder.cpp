/*
 * Expands run-length coded bytes from the inner source into the 128-byte buffer one run at a time
 * and serves getByte, peekByte and readBlock from it; reset rewinds the inner source and empties
 * the buffer.
 */
#include "codecs/run_length_decoder.h"

#include <algorithm>
#include <cstring>

void RunLengthDecoder::reset() {
    inner_->reset();
    input_.start(inner_);
    readPtr_ = endPtr_ = buf_;
    end_ = false;
}

int RunLengthDecoder::readBlock(unsigned char* buf, int n) {
    int done = 0;
    while (done < n) {
        if (readPtr_ >= endPtr_ && !fillBuffer()) break;
        int take = std::min(static_cast<int>(endPtr_ - readPtr_), n - done);
        std::memcpy(buf + done, readPtr_, static_cast<size_t>(take));
        readPtr_ += take;
        done += take;
    }
    return done;
}

// A byte missing inside a run comes out as 0xFF, the low byte of the inner
// source's end marker.
bool RunLengthDecoder::fillBuffer() {
    if (end_) return false;
    int length = input_.getByte();
    // Length 128 or the inner source's end stops the data for good: end_ keeps later calls from
    // reading on.
    if (length == 128 || length < 0) {
        end_ = true;
        return false;
    }
    int count;
    if (length < 128) {
        count = length + 1;
        int got = input_.read(buf_, count);
        std::memset(buf_ + got, 0xFF, static_cast<size_t>(count - got));
    } else {
        // Lengths 129 to 255 give 128 down to 2 copies, so a run always fits buf_.
        count = 257 - length;
        unsigned char c = static_cast<unsigned char>(input_.getByte());
        std::memset(buf_, c, static_cast<size_t>(count));
    }
    readPtr_ = buf_;
    endPtr_ = buf_ + count;
    return true;
}
