/*
 * Gives byte sources their shared reading paths and three root sources. The generic part builds
 * block reads from single-byte reads, splits lines, reads whole streams under a size cap and tears
 * down filter chains one link at a time. FileBlocks keeps a small least-recently-used cache of
 * fixed-size blocks read with pread from its own copy of a descriptor; each FileSource is a window
 * over that cache, and sub-sources share it. A FileSource holds a reference to its current block,
 * so the cache can reuse the slot without moving the bytes being read. MemorySource is a window
 * over a caller's buffer, and EmbeddedSource counts a window over another source.
 */
#include "codecs/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/grow_string.h"
#include "support/mem.h"
#include "support/report_error.h"

int ByteSource::readBlock(unsigned char* buf, int n) {
    return read_each(buf, n, [this] { return getByte(); });
}

int ByteSource::readRawBlock(unsigned char* buf, int n) {
    return read_each(buf, n, [this] { return getRawByte(); });
}

// The line ending is dropped: LF, CR and CRLF each end a line, and the LF of a CRLF is consumed
// too. A line longer than size - 1 is split, and the rest is left for the next call. Null is
// returned only at the end of the data or for a negative size.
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

// Each inner source is detached before its owner is deleted, so the FilterSource destructor finds
// nothing to free and a long chain is freed in a loop rather than by recursion.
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
    // read_up_to returning false means the source ran dry below the cap. Otherwise the cap was
    // reached, and only a source with nothing left counts as complete. With cap 10, data of
    // exactly 10 bytes is complete, while 11 bytes keeps 10 and reports the cut.
    bool complete = !read_up_to(source, out, cap) || source->peekByte() < 0;
    if (!complete)
        report_error(ErrorCategory::SyntaxError, -1, "Stream data longer than %zu bytes cut off",
                     cap);
    source->close();
    return complete;
}

bool read_up_to(ByteSource* source, std::vector<unsigned char>& out, size_t size) {
    // Chunks grow from 4 KiB, so that short data zero no large buffer first.
    constexpr size_t kFirstChunk = 4 * 1024;
    constexpr size_t kChunk = 64 * 1024;
    while (out.size() < size) {
        size_t have = out.size();
        // Each chunk is as large as the data so far, kept between 4 KiB and 64 KiB: 4K, 4K, 8K,
        // 16K, 32K, then 64K at a time.
        size_t want = std::min(std::clamp(have, kFirstChunk, kChunk), size - have);
        try {
            out.resize(have + want);
        } catch (const std::bad_alloc&) {
            throw MemoryError();
        }
        int got = source->readBlock(out.data() + have, static_cast<int>(want));
        // A short read keeps what arrived and the loop goes on; only a read of nothing, or a
        // failed read, stops it.
        out.resize(have + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0) return false;
    }
    return true;
}

// A filter deleted on its own still frees every source below it.
FilterSource::~FilterSource() { destroyChain(detachInner()); }

ByteSource* FilterSource::detachInner() {
    ByteSource* inner = inner_;
    inner_ = nullptr;
    return inner;
}

// FileBlocks ----------------------------------------------------------------

FileBlocks::FileBlocks(int fd)
    : fd_(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1), slots_(kMaxBlocks) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0) size_ = st.st_size;
}

FileBlocks::~FileBlocks() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileBlocks::readFully(int64_t pos, unsigned char* buf, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, buf + done, static_cast<size_t>(n - done),
                              static_cast<off_t>(pos + done));
        // A read interrupted by a signal is retried, while an error or end of file stops the loop.
        // The shortfall is reported only once for each FileBlocks.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    if (done < n && !shrank_) {
        shrank_ = true;
        report_error(ErrorCategory::Io, pos + done,
                     "File ends at %lld, before the %lld bytes it had when opened",
                     static_cast<long long>(pos + done), static_cast<long long>(size_));
    }
    return done;
}

std::shared_ptr<const FileBlocks::Block> FileBlocks::blockAt(int64_t pos) {
    if (pos < 0 || pos >= size_) return nullptr;
    // The block is aligned to its size; with 4096-byte blocks, pos 10000 lies in the block at
    // 8192.
    const int64_t blockPos = pos - pos % kBlockSize;
    Slot* victim = &slots_[0];
    for (Slot& slot : slots_) {
        if (slot.block && slot.block->pos == blockPos) {
            slot.lastUse = ++clock_;
            // A cached block shorter than kBlockSize (a file that shrank) cannot serve positions
            // past what was read.
            if (pos >= blockPos + slot.block->length) return nullptr;
            return slot.block;
        }
        // The victim is the slot used least recently, and the first one wins a tie.
        if (slot.lastUse < victim->lastUse) victim = &slot;
    }
    // A block still held by a reader stays with it; the slot takes a new one.
    if (!victim->block || victim->block.use_count() > 1) {
        victim->block = std::make_shared<Block>();
        victim->block->data.reset(new unsigned char[kBlockSize]);
    }
    Block& block = *victim->block;
    block.pos = blockPos;
    block.length = readFully(blockPos, block.data.get(), std::min(kBlockSize, size_ - blockPos));
    victim->lastUse = ++clock_;
    if (pos >= blockPos + block.length) return nullptr;
    return victim->block;
}

int64_t FileBlocks::read(int64_t pos, unsigned char* buf, int64_t n) {
    // Reads bypass the cache and are clipped to the size the file had when opened.
    if (pos < 0 || pos >= size_ || n <= 0) return 0;
    return readFully(pos, buf, std::min(n, size_ - pos));
}

// FileSource ----------------------------------------------------------------

FileSource::FileSource(FILE* file, int64_t start, bool limited, int64_t length, SourceAttachment* attachment)
    : FileSource(std::make_shared<FileBlocks>(::fileno(file)), start, limited, length, attachment) {}

FileSource::FileSource(std::shared_ptr<FileBlocks> blocks, int64_t start, bool limited,
                       int64_t length, SourceAttachment* attachment)
    : RootSource(attachment),
      blocks_(std::move(blocks)),
      start_(start),
      limited_(limited),
      length_(length < 0 ? 0 : length),
      basePos_(start) {}

void FileSource::moveTo(int64_t pos) {
    // Dropping the block empties the buffer, so the next read fills it again from the new
    // position.
    block_.reset();
    base_ = readPtr_ = endPtr_ = nullptr;
    basePos_ = pos;
}

void FileSource::reset() { moveTo(start_); }

bool FileSource::fillBuffer() {
    int64_t pos = position();
    int64_t left = INT64_MAX;
    if (limited_) {
        // Written as a distance so that large windows cannot wrap.
        left = length_ - (pos - start_);
        if (left <= 0) return false;
    }
    std::shared_ptr<const FileBlocks::Block> block = blocks_->blockAt(pos);
    if (!block) return false;
    block_ = std::move(block);
    base_ = readPtr_ = block_->data.get() + (pos - block_->pos);
    // The buffer ends at whichever comes first, the block's end or the window's end. For example,
    // a window starting at 100 with length 50, read at 140, leaves 10 bytes.
    endPtr_ = readPtr_ + std::min(block_->pos + block_->length - pos, left);
    basePos_ = pos;
    return true;
}

int FileSource::readBlock(unsigned char* buf, int n) {
    int done = 0;
    while (done < n) {
        if (readPtr_ < endPtr_) {
            int take = static_cast<int>(std::min<int64_t>(endPtr_ - readPtr_, n - done));
            std::memcpy(buf + done, readPtr_, static_cast<size_t>(take));
            readPtr_ += take;
            done += take;
            continue;
        }
        int64_t pos = position();
        int64_t want = n - done;
        if (limited_) want = std::min(want, length_ - (pos - start_));
        // Large reads go straight into the caller's buffer.
        if (want >= FileBlocks::kBlockSize) {
            int64_t got = blocks_->read(pos, buf + done, want);
            // Direct reads leave nothing buffered, so the position is carried by moveTo.
            moveTo(pos + got);
            done += static_cast<int>(got);
            if (got < want) break;
            continue;
        }
        if (!fillBuffer()) break;
    }
    return done;
}

void FileSource::seek(int64_t pos, int dir) {
    if (dir < 0) {
        int64_t size = blocks_->size();
        // From the end, positions count back from the file's size rather than the window's end,
        // and an offset out of range lands at 0. With a size of 1000, seek(200, -1) goes to 800.
        if (pos < 0 || pos > size) pos = size;
        pos = size - pos;
    }
    moveTo(pos);
}

RootSource* FileSource::makeSubSource(int64_t start, bool limited, int64_t length, SourceAttachment* attachment) {
    // The sub-source shares this file's block cache.
    return mem_new<FileSource>(blocks_, start, limited, length, attachment);
}

void FileSource::moveStart(int64_t delta) {
    start_ += delta;
    moveTo(start_);
}

int64_t FileSource::storedLength() const {
    // The result is -1 when the window is unlimited or does not lie wholly inside the file.
    if (!limited_ || start_ < 0 || start_ > blocks_->size() || length_ > blocks_->size() - start_)
        return -1;
    return length_;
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
    // From the end, positions count back from the window's end, and the target is clamped into the
    // window. With start 10 and length 90, seek(5, -1) goes to 95.
    int64_t target = dir >= 0 ? pos : start_ + length_ - pos;
    target = std::clamp(target, start_, start_ + length_);
    readPtr_ = buffer_ + target;
}

RootSource* MemorySource::makeSubSource(int64_t start, bool limited, int64_t length, SourceAttachment* attachment) {
    int64_t end = start_ + length_;
    int64_t newLength;
    // A start past the window's end gives an empty source at that end. A limited length is kept
    // only when it fits, and otherwise the sub-source runs to the window's end.
    if (start < 0 || start > end)
        newLength = 0, start = end;
    else if (limited && length >= 0 && length <= end - start)
        newLength = length;
    else
        newLength = end - start;
    return mem_new<MemorySource>(buffer_, start, newLength, attachment);
}

void MemorySource::moveStart(int64_t delta) {
    // The shift is clamped so that start stays non-negative and length never goes below zero. With
    // start 10 and length 90, a delta of 100 becomes 90, which leaves start 100 and length 0.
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
        // Each byte taken counts against the window, even when the inner source has none left;
        // peekByte takes nothing.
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
