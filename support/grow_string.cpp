/*
 * Keeps a byte string in a heap buffer sized by capacity(), so most appends and erases only move
 * the length. Every size change goes through resize(), which reallocates only when the length
 * crosses into another capacity class. Growth first goes through grownLength(), which turns int
 * overflow into MemoryError before any byte moves. resize() writes a NUL only when it reallocates,
 * so each mutator stores the terminator itself. Mutators return this so calls can be chained.
 */
#include "support/grow_string.h"

#include <climits>
#include <cstring>
#include <new>

#include "support/mem.h"

int GrowString::capacity(int n) {
    int step = 8;
    while (step < n && step < 0x100000) step <<= 1;
    // The step doubles from 8 until it reaches n or 1 MiB, then n + 1 is rounded up to it. For n =
    // 8 the result is 16; for n = 100 the step is 128 and the result 128; for n = 2000000 the step
    // stops at 1048576 and the result is 2097152. The sum is taken in long long so it cannot
    // overflow.
    return static_cast<int>((static_cast<long long>(n) + step) / step * step);
}

void GrowString::resize(int newLength) {
    // The cap keeps capacity(newLength), which may add up to 1 MiB, within int.
    if (newLength < 0 || newLength > INT_MAX - 0x100000) throw MemoryError();
    if (!buffer_ || capacity(newLength) != capacity(length_)) {
        char* fresh;
        try {
            fresh = new char[static_cast<size_t>(capacity(newLength))];
        } catch (const std::bad_alloc&) {
            throw MemoryError();
        }
        if (buffer_) {
            int keep = newLength < length_ ? newLength : length_;
            std::memcpy(fresh, buffer_, static_cast<size_t>(keep));
            // keep is at most newLength, which is below the new capacity, so this NUL always fits;
            // when shrinking it replaces the terminator that was cut off.
            fresh[keep] = '\0';
            delete[] buffer_;
        } else {
            fresh[0] = '\0';
        }
        buffer_ = fresh;
    }
    length_ = newLength;
}

int GrowString::grownLength(int n) const {
    // Checked before adding, so length_ + n never overflows; a negative n is refused here too.
    if (n < 0 || n > INT_MAX - length_) throw MemoryError();
    return length_ + n;
}

GrowString::GrowString() {
    resize(0);
    buffer_[0] = '\0';
}

GrowString::GrowString(const char* text) : GrowString(text, static_cast<int>(std::strlen(text))) {}

GrowString::GrowString(const char* bytes, int n) {
    resize(n);
    if (n > 0) std::memcpy(buffer_, bytes, static_cast<size_t>(n));
    buffer_[n] = '\0';
}

GrowString::GrowString(const GrowString& other) : GrowString(other.buffer_, other.length_) {}

GrowString::~GrowString() { delete[] buffer_; }

GrowString* GrowString::clear() {
    length_ = 0;
    buffer_[0] = '\0';
    return this;
}

GrowString* GrowString::appendChar(char c) { return append(&c, 1); }

GrowString* GrowString::append(const GrowString& other) {
    return append(other.buffer_, other.length_);
}

GrowString* GrowString::append(const char* text) {
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(INT_MAX)) throw MemoryError();
    return append(text, static_cast<int>(n));
}

GrowString* GrowString::append(const char* bytes, int n) {
    int old = length_;
    int total = grownLength(n);
    if (n == 0) return this;
    // bytes may point into our own buffer, which resize can replace.
    if (bytes >= buffer_ && bytes <= buffer_ + old) {
        GrowString copy(bytes, n);
        return append(copy.buffer_, n);
    }
    resize(total);
    std::memcpy(buffer_ + old, bytes, static_cast<size_t>(n));
    buffer_[total] = '\0';
    return this;
}

GrowString* GrowString::insert(int pos, char c) {
    int old = length_;
    resize(grownLength(1));
    // old - pos + 1 bytes are moved so the terminating NUL travels with the tail.
    std::memmove(buffer_ + pos + 1, buffer_ + pos, static_cast<size_t>(old - pos + 1));
    buffer_[pos] = c;
    return this;
}

GrowString* GrowString::insert(int pos, const char* text) {
    size_t len = std::strlen(text);
    if (len > static_cast<size_t>(INT_MAX)) throw MemoryError();
    int n = static_cast<int>(len);
    if (n == 0) return this;
    // text is copied first because it may point into buffer_, which resize can free.
    GrowString copy(text, n);
    int old = length_;
    resize(grownLength(n));
    std::memmove(buffer_ + pos + n, buffer_ + pos, static_cast<size_t>(old - pos + 1));
    std::memcpy(buffer_ + pos, copy.buffer_, static_cast<size_t>(n));
    return this;
}

GrowString* GrowString::erase(int pos, int n) {
    if (pos < 0 || n <= 0) return this;
    // n is clamped to the bytes after pos: with length 5, erase(3, 10) removes 2 bytes; a pos at
    // or past the end leaves n zero or negative and nothing changes.
    if (n > length_ - pos) n = length_ - pos;
    if (n <= 0) return this;
    std::memmove(buffer_ + pos, buffer_ + pos + n, static_cast<size_t>(length_ - pos - n + 1));
    resize(length_ - n);
    buffer_[length_] = '\0';
    return this;
}

GrowString* GrowString::upperCase() {
    for (int i = 0; i < length_; ++i)
        if (buffer_[i] >= 'a' && buffer_[i] <= 'z') buffer_[i] = static_cast<char>(buffer_[i] - 32);
    return this;
}

GrowString* GrowString::lowerCase() {
    for (int i = 0; i < length_; ++i)
        if (buffer_[i] >= 'A' && buffer_[i] <= 'Z') buffer_[i] = static_cast<char>(buffer_[i] + 32);
    return this;
}

int GrowString::compare(const GrowString& other) const {
    int n = length_ < other.length_ ? length_ : other.length_;
    for (int i = 0; i < n; ++i) {
        // Bytes compare as signed char, so bytes of 0x80 and above sort before every ASCII byte.
        int a = static_cast<signed char>(buffer_[i]);
        int b = static_cast<signed char>(other.buffer_[i]);
        if (a != b) return a - b;
    }
    // Equal prefixes fall back to length: "ab" against "abc" gives -1.
    return length_ - other.length_;
}

int GrowString::compare(const char* text) const {
    int i = 0;
    for (; i < length_ && text[i]; ++i) {
        int a = static_cast<signed char>(buffer_[i]);
        int b = static_cast<signed char>(text[i]);
        if (a != b) return a - b;
    }
    if (i < length_) return 1;
    return text[i] ? -1 : 0;
}

int GrowString::compareN(const char* text, int n) const {
    int i = 0;
    for (; i < n && i < length_ && text[i]; ++i) {
        int a = static_cast<signed char>(buffer_[i]);
        int b = static_cast<signed char>(text[i]);
        if (a != b) return a - b;
    }
    // All n bytes matched: "abc" against "abd" with n = 2 gives 0.
    if (i == n) return 0;
    if (i < length_) return 1;
    return text[i] ? -1 : 0;
}
