/*
 * Breaks PostScript-like text into tokens, reading characters through a caller-supplied callback
 * with one character of look-ahead. getToken skips white space and %-comments, then reads one of
 * four token forms: a string up to its closing parenthesis, a hex string up to '>', a single
 * bracket, or a run up to white space or a delimiter. lookChar peeks so that a run can stop before
 * a delimiter without consuming it; getChar then returns that held character first.
 */
#include "fonts/ps_tokenizer.h"

#include <cstdio>
#include <cstring>

#include "codecs/byte_source.h"

namespace {
bool is_space(int c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_delimiter(int c) {
    // c > 0 keeps NUL out of strchr, which would otherwise match the string's terminator.
    return c > 0 && std::strchr("%()/<>[]{}", c) != nullptr;
}
}  // namespace

int PsTokenizer::getChar() {
    int c = lookAhead_ >= 0 ? lookAhead_ : readChar_(data_);
    lookAhead_ = -1;
    return c;
}

int PsTokenizer::lookChar() {
    if (lookAhead_ < 0) lookAhead_ = readChar_(data_);
    return lookAhead_;
}

bool PsTokenizer::getToken(char* buf, int size, int* length) {
    int c;
    bool inComment = false;
    for (;;) {
        c = getChar();
        if (c < 0) {
            buf[0] = '\0';
            *length = 0;
            return false;
        }
        if (inComment) {
            // A comment runs to the end of its line; the line break is consumed along with it.
            if (c == '\n' || c == '\r') inComment = false;
        } else if (c == '%') {
            inComment = true;
        } else if (!is_space(c)) {
            break;
        }
    }

    int n = 0;
    auto store = [&](int ch) {
        // Characters beyond size - 1 are still read but dropped, so a long token is truncated
        // while the text stays in step.
        if (n < size - 1) buf[n++] = static_cast<char>(ch);
    };
    store(c);
    // '[' and ']' stand alone as tokens. Any other start reads on through lookChar, so a delimiter
    // that ends a name or number, such as '/', is left for the next token.
    if (c == '(') {
        // No escape processing: a backslash only keeps the next ')' inside.
        bool backslash = false;
        while ((c = getChar()) >= 0) {
            store(c);
            if (c == ')' && !backslash) break;
            backslash = c == '\\';
        }
    } else if (c == '<') {
        while ((c = getChar()) >= 0) {
            // White space inside a hex string is dropped; e.g. "<0A 1F>" is stored as "<0A1F>".
            if (!is_space(c)) store(c);
            if (c == '>') break;
        }
    } else if (c != '[' && c != ']') {
        while ((c = lookChar()) >= 0 && !is_space(c) && !is_delimiter(c)) store(getChar());
    }
    buf[n] = '\0';
    *length = n;
    return true;
}

int file_read_char(void* file) {
    return std::fgetc(static_cast<FILE*>(file));
}

int source_read_char(void* source) {
    return static_cast<ByteSource*>(source)->getByte();
}
