#include "codecs/byte_source.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "support/grow_string.h"
#include "support/mem.h"
#include "support/report_error.h"

int ByteSource::readBlock(unsigned char* buf, int n) {
    int i = 0;
    for (; i < n; ++i) {
        int c = getByte();
        if (c < 0) break;
        buf[i] = static_cast<unsigned char>(c);
    }
    return i;
}

char* ByteSource::readLine(char* buf, int size) {
    if (peekByte() == -1 || size < 0) return nullptr;
    if (size <= 1) {
        if (size == 1) buf[0] = '\0';
        return buf;
    }
    int i = 0;
    while (i < size - 1) {
        int c = getByte();
        if (c == -1 || c == '\n') break;
        if (c == '\r') {
            if (peekByte() == '\n') getByte();
            break;
        }
        buf[i++] = static_cast<char>(c);
    }
    buf[i] = '\0';
    return buf;
}

GrowString* ByteSource::filterText(int, const char*) { return mem_new<GrowString>(); }

void ByteSource::destroyChain(ByteSource* source) {
    while (source) {
        ByteSource* next = source->detachInner();
        delete source;
        source = next;
    }
}

bool read_all(ByteSource* source, std::vector<unsigned char>& out, size_t cap) {
    out.clear();
    source->reset();
    bool complete = !read_up_to(source, out, cap) || source->peekByte() < 0;
    if (!complete)
        report_error(ErrorCategory::SyntaxError, -1, "Stream data longer than %zu bytes cut off",
                     cap);
    source->close();
    return complete;
}

bool read_up_to(ByteSource* source, std::vector<unsigned char>& out, size_t size) {
    constexpr size_t kChunk = 64 * 1024;
    while (out.size() < size) {
        size_t have = out.size();
        size_t want = std::min(kChunk, size - have);
        try {
            out.resize(have + want);
        } catch (const std::bad_alloc&) {
            throw MemoryError();
        }
        int got = source->readBlock(out.data() + have, static_cast<int>(want));
        out.resize(have + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0) return false;
    }
    return true;
}

FilterSource::~FilterSource() { destroyChain(detachInner()); }

ByteSource* FilterSource::detachInner() {
    ByteSource* inner = inner_;
    inner_ = nullptr;
    return inner;
}

// FileSource ----------------------------------------------------------------

FileSource::FileSource(FILE* file, int64_t start, bool limited, int64_t length, SourceAttachment* attachment)
    : RootSource(attachment),
      file_(file),
      start_(start),
      limited_(limited),
      length_(length < 0 ? 0 : length),
      readPtr_(buf_),
      endPtr_(buf_),
      bufPos_(start) {}

FileSource::~FileSource() { close(); }

void FileSource::reset() {
    savedPos_ = ftello(file_);
    fseeko(file_, start_, SEEK_SET);
    saved_ = true;
    readPtr_ = endPtr_ = buf_;
    bufPos_ = start_;
}

void FileSource::close() {
    if (saved_) {
        fseeko(file_, savedPos_, SEEK_SET);
        saved_ = false;
    }
}

bool FileSource::fillBuffer() {
    bufPos_ += endPtr_ - buf_;
    readPtr_ = endPtr_ = buf_;
    int64_t want = kBufferSize;
    if (limited_) {
        // Written as a distance so that large windows cannot wrap.
        int64_t left = length_ - (bufPos_ - start_);
        if (left <= 0) return false;
        want = std::min(want, left);
    }
    if (fseeko(file_, bufPos_, SEEK_SET) != 0) return false;
    size_t got = std::fread(buf_, 1, static_cast<size_t>(want), file_);
    endPtr_ = buf_ + got;
    return got > 0;
}

int FileSource::readBlock(unsigned char* buf, int n) {
    int done = 0;
    while (done < n) {
        if (readPtr_ >= endPtr_ && !fillBuffer()) break;
        int take = static_cast<int>(std::min<int64_t>(endPtr_ - readPtr_, n - done));
        std::memcpy(buf + done, readPtr_, static_cast<size_t>(take));
        readPtr_ += take;
        done += take;
    }
    return done;
}

void FileSource::seek(int64_t pos, int dir) {
    if (dir >= 0) {
        fseeko(file_, pos, SEEK_SET);
        bufPos_ = pos;
    } else {
        fseeko(file_, 0, SEEK_END);
        int64_t size = ftello(file_);
        if (pos < 0 || pos > size) pos = size;
        fseeko(file_, size - pos, SEEK_SET);
        bufPos_ = ftello(file_);
    }
    readPtr_ = endPtr_ = buf_;
}

RootSource* FileSource::makeSubSource(int64_t start, bool limited, int64_t length, SourceAttachment* attachment) {
    return mem_new<FileSource>(file_, start, limited, length, attachment);
}

void FileSource::moveStart(int64_t delta) {
    start_ += delta;
    readPtr_ = endPtr_ = buf_;
    bufPos_ = start_;
}

// MemorySource --------------------------------------------------------------

MemorySource::MemorySource(const unsigned char* buffer, int64_t start, int64_t length, SourceAttachment* attachment)
    : RootSource(attachment),
      buffer_(buffer),
      start_(start),
      length_(length < 0 ? 0 : length),
      endPtr_(buffer + start + length_),
      readPtr_(buffer + start) {}

int MemorySource::readBlock(unsigned char* buf, int n) {
    if (n <= 0) return 0;
    int take = static_cast<int>(std::min<int64_t>(n, endPtr_ - readPtr_));
    if (take <= 0) return 0;
    std::memcpy(buf, readPtr_, static_cast<size_t>(take));
    readPtr_ += take;
    return take;
}

void MemorySource::seek(int64_t pos, int dir) {
    int64_t target = dir >= 0 ? pos : start_ + length_ - pos;
    target = std::clamp(target, start_, start_ + length_);
    readPtr_ = buffer_ + target;
}

RootSource* MemorySource::makeSubSource(int64_t start, bool limited, int64_t length, SourceAttachment* attachment) {
    int64_t end = start_ + length_;
    int64_t newLength;
    if (start < 0 || start > end)
        newLength = 0, start = end;
    else if (limited && length >= 0 && length <= end - start)
        newLength = length;
    else
        newLength = end - start;
    return mem_new<MemorySource>(buffer_, start, newLength, attachment);
}

void MemorySource::moveStart(int64_t delta) {
    delta = std::clamp<int64_t>(delta, -start_, length_);
    start_ += delta;
    length_ -= delta;
    readPtr_ = buffer_ + start_;
}

// EmbeddedSource ------------------------------------------------------------

EmbeddedSource::EmbeddedSource(ByteSource* inner, SourceAttachment* attachment, bool limited, int64_t length)
    : RootSource(attachment), inner_(inner), limited_(limited), remaining_(length < 0 ? 0 : length) {}

int EmbeddedSource::getByte() {
    if (limited_) {
        if (remaining_ <= 0) return -1;
        --remaining_;
    }
    return inner_->getByte();
}

int EmbeddedSource::peekByte() {
    if (limited_ && remaining_ <= 0) return -1;
    return inner_->peekByte();
}

// Block reads count against the window too, so repeated reads stop at its end.
int EmbeddedSource::readBlock(unsigned char* buf, int n) {
    if (n <= 0) return 0;
    if (limited_ && n > remaining_) n = static_cast<int>(remaining_);
    int got = inner_->readBlock(buf, n);
    if (limited_ && got > 0) remaining_ -= got;
    return got;
}
