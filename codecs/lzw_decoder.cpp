/*
 * Turns LZW codes into bytes. processNextCode reads one code through getCode, rebuilds that code's
 * byte sequence in seqBuf_ from the head and tail chain in table_, and adds an entry for the
 * previous code's sequence plus the first byte of this one. Bytes are served from seqBuf_ until it
 * is used up. With a line predictor, reads go through the predictor, which pulls undecoded bytes
 * back through readRawBlock. input_ is only started in reset, so reset must come before the first
 * read.
 */
#include "codecs/lzw_decoder.h"

#include <algorithm>
#include <cstring>

#include "support/report_error.h"

LzwDecoder::LzwDecoder(ByteSource* inner, int predictor, int columns, int colours,
                       int bitsPerComponent, int earlyChange)
    : FilterSource(inner), earlyChange_(earlyChange) {
    // Predictor 1 means no predictor. A predictor that rejects its parameters is dropped, and
    // bytes are then served as the LZW data gives them.
    if (predictor != 1) {
        predictor_ =
            std::make_unique<LinePredictor>(this, predictor, columns, colours, bitsPerComponent);
        if (!predictor_->isOk()) predictor_.reset();
    }
}

void LzwDecoder::reset() {
    inner_->reset();
    input_.start(inner_);
    eof_ = false;
    inputBuf_ = 0;
    inputBits_ = 0;
    clearTable();
    if (predictor_) predictor_->reset();
}

int LzwDecoder::peekByte() {
    if (predictor_) return predictor_->peekByte();
    if (seqIndex_ >= seqLength_ && !processNextCode()) return -1;
    return seqBuf_[seqIndex_];
}

int LzwDecoder::readBlock(unsigned char* buf, int n) {
    return predictor_ ? predictor_->readBlock(buf, n) : readRawBlock(buf, n);
}

int LzwDecoder::readRawBlock(unsigned char* buf, int n) {
    int done = 0;
    while (done < n) {
        if (seqIndex_ >= seqLength_ && !processNextCode()) break;
        int take = std::min(seqLength_ - seqIndex_, n - done);
        std::memcpy(buf + done, seqBuf_ + seqIndex_, static_cast<size_t>(take));
        seqIndex_ += take;
        done += take;
    }
    return done;
}

void LzwDecoder::clearTable() {
    nextCode_ = 258;
    nextBits_ = 9;
    seqIndex_ = seqLength_ = 0;
    first_ = true;
}

int LzwDecoder::getCode() {
    while (inputBits_ < nextBits_) {
        int c = input_.getByte();
        if (c < 0) return -1;
        inputBuf_ = (inputBuf_ << 8) | static_cast<uint32_t>(c);
        inputBits_ += 8;
    }
    // Example: at 9 bits, two bytes give 16 bits; the code is the top 9 of them, and the other 7
    // are kept for the next code.
    int code = static_cast<int>((inputBuf_ >> (inputBits_ - nextBits_)) & ((1u << nextBits_) - 1));
    inputBits_ -= nextBits_;
    return code;
}

// Every table entry's head is a lower code and its length one more than the
// head's, so rebuilding a sequence stays inside the table and the buffer.
bool LzwDecoder::processNextCode() {
    if (eof_) return false;
    int code;
    for (;;) {
        code = getCode();
        if (code < 0 || code == 257) {
            eof_ = true;
            return false;
        }
        if (code != 256) break;
        clearTable();
    }
    if (nextCode_ >= kTableSize) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad LZW stream - expected clear-table code");
        clearTable();
    }
    // seqBuf_ still holds the previous sequence here, so the new entry is one byte longer than it.
    // After a clear, seqLength_ is 0, but no entry is made then.
    int nextLength = seqLength_ + 1;
    if (code < 256) {
        seqBuf_[0] = static_cast<unsigned char>(code);
        seqLength_ = 1;
    } else if (code < nextCode_) {
        // Example: entry 258 with head 'a', tail 'b' and length 2 puts 'b' in seqBuf_[1]; j is
        // then 'a', which goes in seqBuf_[0].
        seqLength_ = table_[code].length;
        int j = code;
        for (int i = seqLength_ - 1; i > 0; --i) {
            seqBuf_[i] = table_[j].tail;
            j = table_[j].head;
        }
        seqBuf_[0] = static_cast<unsigned char>(j);
    } else if (code == nextCode_ && !first_) {
        // Right after a clear there is no previous sequence to extend.
        seqBuf_[seqLength_++] = static_cast<unsigned char>(newChar_);
    } else {
        report_error(ErrorCategory::SyntaxError, -1, "Bad LZW stream - unexpected code");
        eof_ = true;
        return false;
    }
    newChar_ = seqBuf_[0];
    if (first_) {
        first_ = false;
    } else {
        table_[nextCode_] = {nextLength, prevCode_, static_cast<unsigned char>(newChar_)};
        ++nextCode_;
        // Summed in 64 bits: the early-change value comes straight from the file.
        int64_t reach = static_cast<int64_t>(nextCode_) + earlyChange_;
        // With early change 1, the width rises to 10 bits once nextCode_ reaches 511; with early
        // change 0, it rises once nextCode_ reaches 512.
        if (reach == 512)
            nextBits_ = 10;
        else if (reach == 1024)
            nextBits_ = 11;
        else if (reach == 2048)
            nextBits_ = 12;
    }
    prevCode_ = code;
    seqIndex_ = 0;
    return true;
}
