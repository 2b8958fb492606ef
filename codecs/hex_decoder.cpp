/*
 * Turns pairs of hexadecimal digits from the inner source into bytes and skips white space.
 * peekByte decodes one pair into pending_. A '>' or the end of the input stops decoding until
 * reset.
 */
#include "codecs/hex_decoder.h"

#include "support/report_error.h"

namespace {
// White space as the C library's isspace sees it in the C locale.
bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int nibble(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // An illegal character is reported and then decoded as 0.
    report_error(ErrorCategory::SyntaxError, -1, "Illegal character <%02x> in ASCIIHex stream", c);
    return 0;
}
}  // namespace

void HexDecoder::reset() {
    inner_->reset();
    input_.start(inner_);
    pending_ = -1;
    end_ = false;
}

int HexDecoder::nextNonSpace() {
    int c;
    do {
        c = input_.getByte();
    } while (is_space(c));
    return c;
}

int HexDecoder::peekByte() {
    if (pending_ >= 0) return pending_;
    if (end_) return -1;
    int c1 = nextNonSpace();
    if (c1 == '>' || c1 < 0) {
        end_ = true;
        return -1;
    }
    int c2 = nextNonSpace();
    if (c2 == '>' || c2 < 0) {
        end_ = true;
        // A lone last digit becomes the high half of the byte: "A>" gives 0xA0.
        c2 = '0';
    }
    pending_ = (nibble(c1) << 4) | nibble(c2);
    return pending_;
}
