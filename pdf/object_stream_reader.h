// Reads the objects stored in one compressed object stream.
#pragma once

#include <cstdint>
#include <vector>

#include "pdf/object.h"

class CrossRefTable;

// Decodes an object stream only as far as the objects asked for reach, and
// parses each object as it is asked for. Object i starts at the first-object
// offset plus the offset its header pair gives, and ends where its own syntax
// does, at the start of object i + 1 at the latest; so reading an object
// decodes the data up to its end and no further, however much lies between it
// and the next, and a later object decodes on from there. The stream stays
// open while data remain to be decoded.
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
    // Memory held: the reader, its decoded bytes (with the room reserved for
    // more while the stream is open), the header's tables and the stream's
    // decoders.
    int64_t heldBytes() const;
    // Object index of the stream into out, decoding on as far as it reaches;
    // null unless its number is objNum.
    PdfValue* getObject(int index, int objNum, PdfValue* out);

private:
    bool readHeader(int64_t first);
    // Decodes on until size bytes of the stream are decoded or it ends;
    // false, the reader failed, when the document's decode budget is spent.
    bool decodeTo(int64_t size);
    // Bytes of the stream decoded so far.
    int64_t decoded() const { return base_ + static_cast<int64_t>(data_.size()); }
    void closeStream();

    CrossRefTable* xref_;
    int streamNum_;
    int count_ = 0;
    PdfValue stream_;  // open while data remain to be decoded
    // The decoded bytes from base_ on: the header before them is let go
    // once read.
    std::vector<unsigned char> data_;
    int64_t base_ = 0;
    bool ended_ = false;  // the decoded data are all there is
    bool wholeAtOnce_ = false;  // the stream is decoded to its end at its first read
    int64_t first_ = 0;
    std::vector<int> objNums_;
    std::vector<int32_t> offsets_;  // cut to what is ever decoded
    int ok_ = 0;
};
