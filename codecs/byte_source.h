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
    virtual int readBlock(unsigned char* buf, int n);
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

// A window on a file that the source document opened; several sources share
// one FILE and each seeks before it reads.
class FileSource : public RootSource {
public:
    FileSource(FILE* file, int64_t start, bool limited, int64_t length, SourceAttachment* attachment);
    ~FileSource() override;

    SourceKind kind() const override { return SourceKind::File; }
    void reset() override;
    void close() override;
    int getByte() override {
        return (readPtr_ < endPtr_ || fillBuffer()) ? *readPtr_++ : -1;
    }
    int peekByte() override { return (readPtr_ < endPtr_ || fillBuffer()) ? *readPtr_ : -1; }
    int readBlock(unsigned char* buf, int n) override;
    int64_t position() override { return bufPos_ + (readPtr_ - buf_); }
    void seek(int64_t pos, int dir) override;
    RootSource* makeSubSource(int64_t start, bool limited, int64_t length,
                              SourceAttachment* attachment) override;
    int64_t startOffset() const override { return start_; }
    void moveStart(int64_t delta) override;

private:
    bool fillBuffer();

    static constexpr int kBufferSize = 256;
    FILE* file_;
    int64_t start_;
    bool limited_;
    int64_t length_;
    unsigned char buf_[kBufferSize];
    unsigned char* readPtr_;
    unsigned char* endPtr_;
    int64_t bufPos_;
    int64_t savedPos_ = 0;
    bool saved_ = false;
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

private:
    ByteSource* inner_;
    bool limited_;
    int64_t remaining_;
};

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
