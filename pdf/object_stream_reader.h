// Reads the objects stored in one compressed object stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/object.h"
#include "support/report_error.h"

class CrossRefTable;

// Decodes an object stream only as far as the objects asked for reach, and
// parses each object as it is asked for. Object i starts at the first-object
// offset plus the offset its header pair gives, and ends where its own syntax
// does, at the start of object i + 1 at the latest; so reading an object
// decodes the data up to its end and no further, however much lies between it
// and the next, and a later object decodes on from there. The stream stays
// open while data remain to be decoded.
//
// What the objects need of the decoded bytes is kept: what comes before the
// first object is let go as it is decoded. A short stream is held in one
// piece, where reading an object costs only its parse. Past a few hundred KiB
// the older bytes go into chunks of some KiB that begin where objects do:
// chunks holding few objects, mostly the space between them, are packed at
// once, the others when the document's readers hold too much as decoded. A
// later object then costs the unpacking of the chunks it lies in.
class ObjectStreamReader {
public:
    static constexpr int kMaxObjects = 1000000;
    // What an open stream's decoders hold (a Flate window and its tables),
    // counted in heldBytes while the stream is open.
    static constexpr int64_t kOpenStreamBytes = int64_t{128} << 10;

    // Reads the stream's header; depth is the nesting depth of the fetch that
    // needs the stream. Decodes run inside the caller's DecodeBudgetScope.
    ObjectStreamReader(CrossRefTable* xref, int streamNum, int depth = 0);
    ObjectStreamReader(const ObjectStreamReader&) = delete;
    ObjectStreamReader& operator=(const ObjectStreamReader&) = delete;
    ~ObjectStreamReader();

    // False when the stream is damaged, or its decoding went past the
    // document's decode budget: nothing more is read from it.
    int isOk() const { return ok_; }
    int getStreamNum() const { return streamNum_; }
    // The number of each object the stream holds, in order.
    const std::vector<int>& objectNumbers() const { return objNums_; }
    // Memory held: the reader, its decoded bytes as decoded and packed, what
    // it unpacked for the last reads, the header's tables and the stream's
    // decoders.
    int64_t heldBytes() const;
    // Of that, the decoded bytes held as decoded: what pack() lets go.
    int64_t unpackedBytes() const {
        return static_cast<int64_t>(data_.capacity()) + decodedChunkBytes_;
    }
    // Chunks of decoded bytes packed so far.
    int64_t packedChunks() const { return packedChunks_; }
    // Packs the decoded bytes held as decoded; the stream stays open.
    void pack();
    // Lets go of what was unpacked for the last reads.
    void releaseUnpacked();
    // Object index of the stream into out, decoding on as far as it reaches;
    // null unless its number is objNum. Only the parse whose result is given
    // reports damage.
    PdfValue* getObject(int index, int objNum, PdfValue* out);

private:
    // Bytes that are written before they are read: growing them leaves the
    // new ones as they are, where a vector would zero them first.
    class Bytes {
    public:
        Bytes() = default;
        Bytes(const unsigned char* from, const unsigned char* to) { append(from, to); }
        unsigned char* data() { return p_.get(); }
        const unsigned char* data() const { return p_.get(); }
        size_t size() const { return size_; }
        size_t capacity() const { return capacity_; }
        // To n bytes; those added are not written.
        void resize(size_t n);
        void append(const unsigned char* from, const unsigned char* to);
        void clear() { size_ = 0; }
        void release() {
            p_.reset();
            size_ = capacity_ = 0;
        }

    private:
        std::unique_ptr<unsigned char[]> p_;
        size_t size_ = 0;
        size_t capacity_ = 0;
    };

    // Decoded bytes kept in a chunk, from the stream position from on:
    // as decoded, packed (deflated, or as runs of equal bytes between the
    // others), or stored as decoded because packing saved too little.
    enum class Form : uint8_t { Decoded, Packed, Runs, Stored };
    struct Chunk {
        int64_t from;
        int64_t length;  // decoded
        Form form;
        Bytes bytes;
    };
    // Packs chunks, one packer's state serving many.
    class Packer;

    // The stretch of the stream an object was parsed from, and the end of
    // what its parse read; whether that parse made reports.
    struct Window {
        int64_t from = 0, stop = 0, end = 0;
        bool reported = false;
    };

    bool readHeader(int64_t first);
    // Decodes on until size bytes of the stream are decoded or it ends;
    // false, the reader failed, when the document's decode budget is spent.
    bool decodeTo(int64_t size);
    // Decodes up to n bytes behind data_; false at the end of the data.
    bool append(int64_t n);
    // The decoded bytes from..to of the stream, contiguous, valid until the
    // next call or decode.
    const unsigned char* bytesAt(int64_t from, int64_t to);
    // Where a chunk made from pos on ends: at the first object that starts
    // after a chunk's worth of bytes, or at most a few chunks' worth on.
    int64_t chunkEnd(int64_t pos, int64_t end) const;
    // Moves the bytes held in one piece into chunks, each ending by limit:
    // packed when packAll or when they hold few objects.
    void moveToChunks(int64_t limit, bool packAll);
    // A chunk of the bytes, packed or, where that saves little, stored;
    // sparse ones, mostly the space between objects, are tried as runs first.
    Chunk packedChunk(int64_t from, const unsigned char* bytes, int64_t length, bool sparse,
                      Packer& packer);
    // Objects that start from..to.
    int64_t objectsIn(int64_t from, int64_t to) const;
    // The bytes chunk holds into out.
    static void unpack(const Chunk& chunk, unsigned char* out);
    // The first position from on, before to, that holds no white space.
    int64_t skipWhiteSpace(int64_t from, int64_t to);
    // Parses the object at from..to of the stream; -1 ends when the parse
    // reached the end of the bytes.
    void parse(int64_t from, int64_t to, PdfValue* out, int64_t* objectEnd, int64_t* after);
    // Parses object index into out from the first window that holds it, its
    // reports held back; false when decoding failed.
    bool readWindow(int index, PdfValue* out, Window* w);
    // Reads a stream that cannot stay open as far as its last object
    // reaches, keeps that and closes it.
    bool readAllObjects();
    void closeStream();

    CrossRefTable* xref_;
    int streamNum_;
    int count_ = 0;
    PdfValue stream_;  // open while data remain to be decoded
    int64_t decoded_ = 0;
    // The decoded bytes from keepFrom_ on: the first ones in chunks_, the
    // rest, up to decoded_, in one piece in data_ from dataStart_ on.
    int64_t keepFrom_ = 0;
    std::vector<Chunk> chunks_;
    Bytes data_;
    size_t dataStart_ = 0;
    // The bytes of the stream from unpackedFrom_ on, unpacked for reads.
    Bytes unpacked_;
    int64_t unpackedFrom_ = 0;
    int64_t chunkBytes_ = 0;         // what the chunks hold, with their records
    int64_t decodedChunkBytes_ = 0;  // of that, the bytes of chunks as decoded
    int64_t packedChunks_ = 0;
    bool ended_ = false;  // the decoded data are all there is
    bool headerRead_ = false;
    int64_t first_ = 0;
    // Where the reports of a parse that may be retried go, to be dropped.
    WarningSink trial_;
    std::vector<int> objNums_;
    std::vector<int32_t> offsets_;  // cut to what is ever decoded
    int ok_ = 0;
};
