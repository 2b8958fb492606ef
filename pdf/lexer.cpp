/*
 * Turns bytes into PDF tokens. getByte serves bytes given back through unread first, then the
 * current stream, and at each stream's end closes it and opens the next through openStream.
 * nextToken skips white space and comments, then picks a reader by the first byte. The readers
 * stop by peeking, and peekByte never crosses into the next stream. Literal strings, hex strings
 * and names gather bytes through TokenText in the shared buf_, so they may exceed it; readWord
 * writes buf_ directly and is capped at its size.
 */
#include "pdf/lexer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/byte_source.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {

// Regular is zero so that the value-initialised table makes every byte regular until make_classes
// marks the others.
enum CharClass : unsigned char { kRegular = 0, kWhite = 1, kDelimiter = 2 };

// Marks the six white-space bytes and ten delimiters at compile time; the remaining 240 byte
// values stay regular.
constexpr std::array<unsigned char, 256> make_classes() {
    std::array<unsigned char, 256> classes{};
    for (int c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) classes[c] = kWhite;
    for (char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'})
        classes[static_cast<unsigned char>(c)] = kDelimiter;
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = make_classes();

// The range check lets the -1 that peekByte gives at a stream's end count as not regular, which
// ends every name and word loop there.
bool is_regular(int c) {
    return c >= 0 && c <= 255 && kClasses[c] == kRegular;
}

// Gives -1 for anything but a hex digit, including -1 itself, so callers can test a peeked byte
// directly.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Collects the bytes of a string or name in the tokenizer's fixed buffer and
// moves them into a GrowString one full buffer at a time, so short tokens
// allocate only their final copy.
class TokenText {
public:
    // buf must hold size bytes; the tokenizer passes its own buf_, so only one TokenText may be in
    // use at a time.
    TokenText(char* buf, int size) : buf_(buf), size_(size) {}

    // With a 128-byte buffer, the 129th byte first moves the 128 gathered bytes into the
    // GrowString, then starts again at index 0.
    void add(int c) {
        if (n_ == size_) flush();
        buf_[n_++] = static_cast<char>(c);
    }
    // Flushing first makes sure the caller gets every byte, possibly none, in a GrowString that
    // the caller then owns.
    GrowString* takeString() {
        flush();
        if (!text_) return mem_new<GrowString>();
        return text_.release();
    }
    // Name text: NUL-terminated, so a NUL byte in it ends the name.
    void toName(PdfValue* out) {
        // When nothing has been flushed and the buffer has room for the terminator, the name is
        // copied straight from the buffer without a GrowString; exactly 128 bytes leave no room,
        // so they take the flushing path.
        if (!text_ && n_ < size_) {
            buf_[n_] = '\0';
            out->initName(buf_);
            return;
        }
        flush();
        out->initName(text_->getCString());
    }

private:
    // Creates the GrowString only on the first flush, so tokens that fit the buffer never allocate
    // one until they are taken.
    void flush() {
        if (!text_) text_.reset(mem_new<GrowString>());
        text_->append(buf_, n_);
        n_ = 0;
    }

    char* buf_;
    int size_;
    int n_ = 0;
    std::unique_ptr<GrowString> text_;
};

}  // namespace

bool is_pdf_white_space(int c) {
    return c >= 0 && c <= 255 && kClasses[c] == kWhite;
}

// The temporary's reference moves into the owned one-element array through add, which leaves value
// as none, so it needs no free.
Tokenizer::Tokenizer(CrossRefTable* xref, ByteSource* source) : xref_(xref), ownsStreams_(true) {
    PdfValue value;
    value.initStream(source);
    streams_ = mem_new<PdfArray>(xref);
    streams_->add(&value);
    openStream(0);
}

// Any value that is neither an array nor a stream gives an empty owned array, so the first token
// is already EOF.
Tokenizer::Tokenizer(CrossRefTable* xref, PdfValue* streams) : xref_(xref) {
    if (streams->isArray()) {
        streams_ = streams->u.array;
        ownsStreams_ = false;
    } else {
        streams_ = mem_new<PdfArray>(xref);
        ownsStreams_ = true;
        if (streams->isStream()) {
            PdfValue copy;
            streams_->add(streams->copy(&copy));
        }
    }
    openStream(0);
}

// The open stream is closed before its reference is dropped; deleting an owned array frees the
// references held in its elements.
Tokenizer::~Tokenizer() {
    if (current_.isStream()) current_.u.stream->close();
    current_.free();
    if (ownsStreams_) delete streams_;
}

// Each element is fetched, so references are resolved. Non-streams are reported and skipped. When
// none remain, current_ stays none and getByte and peekByte give -1.
void Tokenizer::openStream(int index) {
    for (index_ = index; index_ < streams_->getLength(); ++index_) {
        PdfValue raw;
        streams_->getRaw(index_, &raw)->fetch(xref_, &current_);
        raw.free();
        if (current_.isStream()) {
            current_.u.stream->reset();
            return;
        }
        report_error(ErrorCategory::SyntaxError, -1, "Content stream element is not a stream");
        current_.free();
    }
}

// The loop passes over streams that are empty as well as ones that have just ended, so a run of
// empty streams still yields the next real byte.
int Tokenizer::getByte() {
    if (unreadAt_ < unread_.size()) return static_cast<unsigned char>(unread_[unreadAt_++]);
    while (current_.isStream()) {
        int c = current_.u.stream->getByte();
        if (c >= 0) return c;
        current_.u.stream->close();
        current_.free();
        openStream(index_ + 1);
    }
    return -1;
}

// Unlike getByte this stops at the current stream's end, which is what keeps numbers, names and
// words from running on into the next stream.
int Tokenizer::peekByte() {
    if (unreadAt_ < unread_.size()) return static_cast<unsigned char>(unread_[unreadAt_]);
    return current_.isStream() ? current_.u.stream->peekByte() : -1;
}

// Null while given-back bytes are pending, so a caller reading the source directly cannot skip
// over them.
ByteSource* Tokenizer::currentSource() {
    return unreadAt_ == unread_.size() && current_.isStream() ? current_.u.stream : nullptr;
}

// Drops the consumed prefix and puts the new bytes in front: pending "bc" plus unread("xy") reads
// back as "xybc".
void Tokenizer::unread(std::string_view bytes) {
    unread_.erase(0, unreadAt_);
    unreadAt_ = 0;
    unread_.insert(0, bytes);
}

void Tokenizer::skipToNextLine() {
    for (;;) {
        int c = getByte();
        if (c < 0 || c == '\n') return;
        if (c == '\r') {
            if (peekByte() == '\n') getByte();
            return;
        }
    }
}

// A comment runs to CR or LF, and that line-end byte is consumed with it; end of input inside a
// comment gives EOF.
PdfValue* Tokenizer::nextToken(PdfValue* out) {
    int c;
    bool comment = false;
    for (;;) {
        c = getByte();
        if (c < 0) return out->initEof();
        if (comment) {
            if (c == '\r' || c == '\n') comment = false;
        } else if (c == '%') {
            comment = true;
        } else if (!is_pdf_white_space(c)) {
            break;
        }
    }
    // Only regular bytes reach the default case: every delimiter is handled here, and '%' and
    // white space never leave the loop above.
    switch (c) {
        case '(':
            readLiteralString(out);
            break;
        case ')':
        case '{':
        case '}':
            report_error(ErrorCategory::SyntaxError, -1, "Illegal character '%c'", c);
            out->initError();
            break;
        case '/':
            readName(out);
            break;
        case '<':
            if (peekByte() == '<') {
                getByte();
                out->initCommand("<<");
            } else {
                readHexString(out);
            }
            break;
        case '>':
            if (peekByte() == '>') {
                getByte();
                out->initCommand(">>");
            } else {
                report_error(ErrorCategory::SyntaxError, -1, "Illegal character '>'");
                out->initError();
            }
            break;
        case '[':
            out->initCommand("[");
            break;
        case ']':
            out->initCommand("]");
            break;
        default:
            if (c == '-' || c == '.' || (c >= '0' && c <= '9'))
                readNumber(c, out);
            else
                readWord(c, out);
            break;
    }
    return out;
}

// depth counts unescaped parentheses, so a balanced pair inside the string is kept as text. An
// escaped one never changes depth and is added by the default case.
void Tokenizer::readLiteralString(PdfValue* out) {
    TokenText text(buf_, kBufferSize);
    int depth = 1;
    for (;;) {
        int c = getByte();
        if (c < 0) {
            report_error(ErrorCategory::SyntaxError, -1, "Unterminated string");
            break;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) break;
        } else if (c == '\\') {
            c = getByte();
            switch (c) {
                case -1:
                    report_error(ErrorCategory::SyntaxError, -1, "Unterminated string");
                    out->initString(text.takeString());
                    return;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                // A backslash before a line end (CR, LF or CR LF) continues the line and adds
                // nothing.
                case '\r':
                    if (peekByte() == '\n') getByte();
                    continue;
                case '\n':
                    continue;
                default:
                    if (c >= '0' && c <= '7') c = readOctal(c);
                    break;
            }
        }
        text.add(c);
    }
    out->initString(text.takeString());
}

// One to three octal digits, the first already read; the value wraps at 256.
int Tokenizer::readOctal(int first) {
    // "\1234" reads three digits, 1*64+2*8+3 = 83, and leaves '4' as the next character of the
    // string.
    int value = first - '0';
    for (int i = 0; i < 2 && peekByte() >= '0' && peekByte() <= '7'; ++i)
        value = (value << 3) + (getByte() - '0');
    return value & 0xFF;
}

// White space is skipped and a bad digit counts as 0 after a report. An odd count pads the last
// nibble, so <ABC> gives the bytes AB and C0.
void Tokenizer::readHexString(PdfValue* out) {
    TokenText text(buf_, kBufferSize);
    int high = -1;
    for (;;) {
        int c = getByte();
        if (c == '>') break;
        if (c < 0) {
            report_error(ErrorCategory::SyntaxError, -1, "Unterminated hex string");
            break;
        }
        if (is_pdf_white_space(c)) continue;
        int digit = hex_value(c);
        if (digit < 0) {
            report_error(ErrorCategory::SyntaxError, -1, "Illegal character in hex string");
            digit = 0;
        }
        if (high < 0) {
            high = digit;
        } else {
            text.add((high << 4) | digit);
            high = -1;
        }
    }
    if (high >= 0) text.add(high << 4);
    out->initString(text.takeString());
}

// Integers are gathered modulo 2^64 in unsigned arithmetic, so huge numbers
// read as some value instead of overflowing; the ordinary value keeps the low
// 32 bits and file offsets the whole 64.
void Tokenizer::readNumber(int c, PdfValue* out) {
    // "-12.5" gives integer 12 and real 12, then the fraction makes -12.5. A lone "-" gives
    // integer 0, "." gives real 0, and "-.5" gives -0.5.
    bool negative = false;
    uint64_t integer = 0;
    double real = 0;
    if (c == '-') {
        negative = true;
    } else if (c != '.') {
        integer = static_cast<uint64_t>(c - '0');
        real = c - '0';
    }
    if (c != '.') {
        for (;;) {
            c = peekByte();
            if (c >= '0' && c <= '9') {
                getByte();
                integer = integer * 10 + static_cast<uint64_t>(c - '0');
                real = real * 10 + (c - '0');
            } else if (c == '.') {
                getByte();
                break;
            } else {
                // 0u - integer negates modulo 2^64, so the cast yields the two's-complement value
                // that initWideInt splits into its halves.
                out->initWideInt(static_cast<int64_t>(negative ? 0u - integer : integer));
                return;
            }
        }
    }
    // After the point each digit adds at a tenth of the previous weight. A '-' there is reported
    // and skipped, so "1.-5" reads as 1.5.
    double scale = 0.1;
    for (;;) {
        c = peekByte();
        if (c == '-') {
            report_error(ErrorCategory::SyntaxWarning, -1, "Badly formatted number");
            getByte();
            continue;
        }
        if (c < '0' || c > '9') break;
        getByte();
        real += scale * (c - '0');
        scale *= 0.1;
    }
    out->initReal(negative ? -real : real);
}

// The name stops at the first non-regular byte, which stays unread for the next token; "/A#20B"
// decodes to "A B".
void Tokenizer::readName(PdfValue* out) {
    TokenText text(buf_, kBufferSize);
    int c;
    while (is_regular(c = peekByte())) {
        getByte();
        // A '#' without two hexadecimal digits behind it stands for itself
        // and leaves what follows alone, as other readers take it.
        if (c == '#' && hex_value(peekByte()) >= 0) {
            int first = getByte();
            int low = hex_value(peekByte());
            // Only the first digit was hex, so '#' and that digit are kept as written: "/a#4z"
            // gives "a#4z", with 'z' taken on the next pass.
            if (low >= 0) {
                getByte();
                c = (hex_value(first) << 4) | low;
            } else {
                report_error(ErrorCategory::SyntaxWarning, -1, "Stray '#' in name");
                text.add('#');
                c = first;
            }
        }
        text.add(c);
    }
    text.toName(out);
}

// At most 127 bytes are kept and NUL-terminated. The 128th regular byte is consumed and dropped,
// and any further ones begin the next token. Only true, false and null become values; every other
// word becomes a command.
void Tokenizer::readWord(int c, PdfValue* out) {
    int n = 0;
    buf_[n++] = static_cast<char>(c);
    while (is_regular(c = peekByte())) {
        getByte();
        if (n == kBufferSize - 1) {
            report_error(ErrorCategory::SyntaxError, -1, "Command token too long");
            break;
        }
        buf_[n++] = static_cast<char>(c);
    }
    buf_[n] = '\0';
    if (std::strcmp(buf_, "true") == 0)
        out->initBool(true);
    else if (std::strcmp(buf_, "false") == 0)
        out->initBool(false);
    else if (std::strcmp(buf_, "null") == 0)
        out->initNull();
    else
        out->initCommand(buf_);
}
