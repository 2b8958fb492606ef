// Every read of file contents or stream data goes through a ByteSource. Root
// sources deliver stored bytes (a file, a memory buffer, a window on another
// source); decode filters stack on an inner source, and the outermost source
// of a chain owns the whole chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class GrowString;
class RootSource;

// What the layer that opened a stream keeps with its stored bytes (the stream
// dictionary); the root source owns it and the filters above reach it.
class SourceAttachment {
public:
    virtual ~SourceAttachment() = default;
    // The number of the object whose data these are; 0 or less for none.
    virtual int objectNumber() const { return -1; }
};

enum class SourceKind {
    File = 0,
    Hex = 1,
    Base85 = 2,
    Lzw = 3,
    RunLength = 4,
    Fax = 5,
    Dct = 6,
    Flate = 7,
    Jbig2 = 8,
    Jpx = 9,
    Other = 10,
};

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    virtual SourceKind kind() const = 0;
    // Rewinds to the start of the data; every filter resets its inner source too.
    virtual void reset() = 0;
    virtual void close() {}
    // Next byte 0..255, or -1 at the end of the data.
    virtual int getByte() = 0;
    virtual int peekByte() = 0;
    // Undecoded output of LZW and Flate, which feeds their line predictor.
    virtual int getRawByte() { return -1; }
    // Up to n bytes of that output; fewer only at the end of the data.
    virtual int readRawBlock(unsigned char* buf, int n);
    // Up to n bytes; fewer only at the end of the data.
    virtual int readBlock(unsigned char* buf, int n);
    // False when the bytes after this source's data belong to another reader
    // (inline image data read on from a content stream): a decoder over it
    // then takes no byte before it needs it.
    virtual bool mayReadAhead() { return true; }
    // One line without its end (LF, CR or CR LF); null at the end of the data.
    virtual char* readLine(char* buf, int size);
    virtual int64_t position() = 0;
    // dir >= 0: absolute offset; dir < 0: distance back from the end.
    virtual void seek(int64_t pos, int dir) = 0;
    virtual GrowString* filterText(int level, const char* indent);
    virtual bool isBinary(bool last) = 0;
    virtual RootSource* rootSource() = 0;
    virtual ByteSource* undecodedSource() = 0;
    virtual SourceAttachment* attachment() = 0;
    virtual bool isEncoder() const { return false; }
    virtual void imageParams(int* bitsPerComponent, int* colorMode) {
        (void)bitsPerComponent;
        (void)colorMode;
    }
    virtual ByteSource* nextSource() { return nullptr; }

    // Destroys a source and the chain below it without recursion.
    static void destroyChain(ByteSource* source);

    int incRef() { return ++refCount_; }
    int decRef() { return --refCount_; }

protected:
    // Hands over the inner source so that destroyChain can walk the chain.
    virtual ByteSource* detachInner() { return nullptr; }

private:
    int refCount_ = 1;
};

// A source that delivers stored bytes; it owns its attachment.
class RootSource : public ByteSource {
public:
    explicit RootSource(SourceAttachment* attachment) : attachment_(attachment) {}

    bool isBinary(bool last) override { return last; }
    RootSource* rootSource() override { return this; }
    ByteSource* undecodedSource() override { return this; }
    SourceAttachment* attachment() override { return attachment_.get(); }

    // A new source of the same class over a window of the same storage;
    // takes the attachment.
    virtual RootSource* makeSubSource(int64_t start, bool limited, int64_t length,
                                      SourceAttachment* attachment) = 0;
    virtual const char* fileName() const { return nullptr; }
    virtual int64_t startOffset() const = 0;
    virtual void moveStart(int64_t delta) = 0;
    // The byte count of a window that lies wholly within the stored data,
    // so that readers may size a copy up front; -1 when it is not known.
    virtual int64_t storedLength() const { return -1; }

private:
    std::unique_ptr<SourceAttachment> attachment_;
};

// A decode filter over an inner source, which it owns.
class FilterSource : public ByteSource {
public:
    explicit FilterSource(ByteSource* inner) : inner_(inner) {}
    ~FilterSource() override;

    void close() override { inner_->close(); }
    int64_t position() override { return inner_->position(); }
    void seek(int64_t, int) override {}
    RootSource* rootSource() override { return inner_->rootSource(); }
    ByteSource* undecodedSource() override { return inner_->undecodedSource(); }
    SourceAttachment* attachment() override { return inner_->attachment(); }
    ByteSource* nextSource() override { return inner_; }

protected:
    ByteSource* detachInner() override;

    ByteSource* inner_;
};

// The bytes of an open file, read with pread through a small cache of
// blocks: most reads cost no system call, and none moves the position of the
// stream the file was opened with. The size is taken once, when the file is
// opened (the document only reads what was there then). A file that shrinks
// under the reader ends early at the first block that comes back short; that
// is reported once as damage, and never faults as a mapping of the file would.
class FileBlocks {
public:
    static constexpr int64_t kBlockSize = 64 * 1024;
    static constexpr int kMaxBlocks = 16;

    // A run of file bytes from pos; shorter than kBlockSize at the end of the
    // file. Readers hold on to the block they read, so eviction never pulls
    // bytes from under them.
    struct Block {
        int64_t pos = -1;
        int64_t length = 0;
        std::unique_ptr<unsigned char[]> data;
    };

    // Reads through a descriptor of its own, so that whoever closes fd
    // later (an update writer closes the document's file) cannot pull the
    // file from under it.
    explicit FileBlocks(int fd);
    FileBlocks(const FileBlocks&) = delete;
    FileBlocks& operator=(const FileBlocks&) = delete;
    ~FileBlocks();

    int64_t size() const { return size_; }
    // The block holding pos; null beyond the bytes that can be read.
    std::shared_ptr<const Block> blockAt(int64_t pos);
    // Reads up to n bytes at pos straight into buf, past the cache; returns
    // the count read.
    int64_t read(int64_t pos, unsigned char* buf, int64_t n);

private:
    int64_t readFully(int64_t pos, unsigned char* buf, int64_t n);

    struct Slot {
        std::shared_ptr<Block> block;
        uint64_t lastUse = 0;
    };

    int fd_;
    int64_t size_ = 0;
    bool shrank_ = false;
    uint64_t clock_ = 0;
    std::vector<Slot> slots_;
};

// A window on a file that the source document opened; the windows of one
// file share its block cache.
class FileSource : public RootSource {
public:
    FileSource(FILE* file, int64_t start, bool limited, int64_t length, SourceAttachment* attachment);
    FileSource(std::shared_ptr<FileBlocks> blocks, int64_t start, bool limited, int64_t length,
               SourceAttachment* attachment);

    SourceKind kind() const override { return SourceKind::File; }
    void reset() override;
    int getByte() override {
        return (readPtr_ < endPtr_ || fillBuffer()) ? *readPtr_++ : -1;
    }
    int peekByte() override { return (readPtr_ < endPtr_ || fillBuffer()) ? *readPtr_ : -1; }
    int readBlock(unsigned char* buf, int n) override;
    int64_t position() override { return basePos_ + (readPtr_ - base_); }
    void seek(int64_t pos, int dir) override;
    RootSource* makeSubSource(int64_t start, bool limited, int64_t length,
                              SourceAttachment* attachment) override;
    int64_t startOffset() const override { return start_; }
    void moveStart(int64_t delta) override;
    int64_t storedLength() const override;

private:
    bool fillBuffer();
    // Positions the reader at pos with nothing buffered.
    void moveTo(int64_t pos);

    std::shared_ptr<FileBlocks> blocks_;
    int64_t start_;
    bool limited_;
    int64_t length_;
    std::shared_ptr<const FileBlocks::Block> block_;
    const unsigned char* base_ = nullptr;  // the byte at basePos_
    const unsigned char* readPtr_ = nullptr;
    const unsigned char* endPtr_ = nullptr;
    int64_t basePos_ = 0;
};

// A window on a memory buffer that the caller keeps alive.
class MemorySource : public RootSource {
public:
    MemorySource(const unsigned char* buffer, int64_t start, int64_t length, SourceAttachment* attachment);

    SourceKind kind() const override { return SourceKind::Other; }
    void reset() override { readPtr_ = buffer_ + start_; }
    int getByte() override { return readPtr_ < endPtr_ ? *readPtr_++ : -1; }
    int peekByte() override { return readPtr_ < endPtr_ ? *readPtr_ : -1; }
    int readBlock(unsigned char* buf, int n) override;
    int64_t position() override { return readPtr_ - buffer_; }
    void seek(int64_t pos, int dir) override;
    RootSource* makeSubSource(int64_t start, bool limited, int64_t length,
                              SourceAttachment* attachment) override;
    int64_t startOffset() const override { return start_; }
    void moveStart(int64_t delta) override;
    int64_t storedLength() const override { return length_; }

private:
    const unsigned char* buffer_;
    int64_t start_;
    int64_t length_;
    const unsigned char* endPtr_;
    const unsigned char* readPtr_;
};

// Reads on from another source's current position (object streams, inline
// image data); it cannot rewind and does not own the inner source.
class EmbeddedSource : public RootSource {
public:
    EmbeddedSource(ByteSource* inner, SourceAttachment* attachment, bool limited, int64_t length);

    SourceKind kind() const override { return inner_->kind(); }
    void reset() override {}
    int getByte() override;
    int peekByte() override;
    int readBlock(unsigned char* buf, int n) override;
    int64_t position() override { return inner_->position(); }
    void seek(int64_t, int) override {}
    RootSource* makeSubSource(int64_t, bool, int64_t, SourceAttachment* attachment) override {
        delete attachment;
        return nullptr;
    }
    int64_t startOffset() const override { return 0; }
    void moveStart(int64_t) override {}
    bool mayReadAhead() override { return limited_; }

private:
    ByteSource* inner_;
    bool limited_;
    int64_t remaining_;
};

// Stores bytes from next() into buf until n are stored or next() gives -1;
// returns the count stored. Decoders that deliver a byte at a time pass
// their own getByte, called without the virtual dispatch.
template <class Next>
int read_each(unsigned char* buf, int n, Next next) {
    int i = 0;
    for (; i < n; ++i) {
        int c = next();
        if (c < 0) break;
        buf[i] = static_cast<unsigned char>(c);
    }
    return i;
}

// Decoded stream data held whole in memory stop at this size; whatever lies
// beyond is treated as damage, so a small compressed bomb cannot exhaust memory.
inline constexpr size_t kMaxDecodedStreamSize = size_t{256} << 20;

// Resets source, reads its data into out (replacing what it held) and closes
// it again. Returns false when the data went on past cap bytes: out then holds
// the first cap bytes.
bool read_all(ByteSource* source, std::vector<unsigned char>& out,
              size_t cap = kMaxDecodedStreamSize);
// Reads on from source's current position until out holds size bytes; false
// when the data ended first. Decodes no more than that, whatever follows.
bool read_up_to(ByteSource* source, std::vector<unsigned char>& out, size_t size);
