#include "codecs/base85_decoder.h"

#include <cstdint>

namespace {
// PDF white space: NUL, tab, LF, form feed, CR and space.
bool is_pdf_space(int c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
}  // namespace

void Base85Decoder::reset() {
    inner_->reset();
    input_.start(inner_);
    outIndex_ = outCount_ = 0;
    end_ = false;
}

int Base85Decoder::nextNonSpace() {
    int c;
    do {
        c = input_.getByte();
    } while (is_pdf_space(c));
    return c;
}

int Base85Decoder::peekByte() {
    if (outIndex_ < outCount_) return output_[outIndex_];
    if (end_) return -1;
    decodeGroup();
    return outIndex_ < outCount_ ? output_[outIndex_] : -1;
}

void Base85Decoder::decodeGroup() {
    outIndex_ = outCount_ = 0;
    int c = nextNonSpace();
    if (c == '~' || c < 0) {
        end_ = true;
        return;
    }
    if (c == 'z') {
        output_[0] = output_[1] = output_[2] = output_[3] = 0;
        outCount_ = 4;
        return;
    }
    group_[0] = static_cast<unsigned char>(c);
    int k = 1;
    for (; k < 5; ++k) {
        c = nextNonSpace();
        if (c == '~' || c < 0) break;
        group_[k] = static_cast<unsigned char>(c);
    }
    outCount_ = k - 1;
    if (k < 5) {
        // A short last group is padded with the highest digit.
        for (int i = k; i < 5; ++i) group_[i] = 'u';
        end_ = true;
    }
    // Characters outside '!'..'u' are not rejected; the sum wraps like the
    // 32-bit arithmetic it is defined in.
    uint32_t value = 0;
    for (unsigned char ch : group_) value = value * 85 + static_cast<uint32_t>(ch - 33);
    for (int i = 3; i >= 0; --i) {
        output_[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}
