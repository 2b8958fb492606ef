// Reads the objects stored in one compressed object stream.
#pragma once

#include <cstdint>
#include <vector>

#include "pdf/object.h"

class ByteSource;
class CrossRefTable;

// Decodes an object stream as far as its objects reach and parses them as
// they are asked for. Object i starts at the first-object offset plus the
// offset its header pair gives, and ends where the next one starts; the last
// one ends where its own syntax does, so that data behind it, however much,
// is never inflated.
class ObjectStreamReader {
public:
    static constexpr int kMaxObjects = 1000000;

    // depth is the nesting depth of the fetch that needs the stream.
    ObjectStreamReader(CrossRefTable* xref, int streamNum, int depth = 0);
    ObjectStreamReader(const ObjectStreamReader&) = delete;
    ObjectStreamReader& operator=(const ObjectStreamReader&) = delete;
    ~ObjectStreamReader();

    int isOk() const { return ok_; }
    int getStreamNum() const { return streamNum_; }
    // The number of each object the stream holds, in order.
    const std::vector<int>& objectNumbers() const { return objNums_; }
    // Decoded bytes held.
    int64_t dataBytes() const { return static_cast<int64_t>(data_.size()); }
    // Object index of the stream into out; null unless its number is objNum.
    PdfValue* getObject(int index, int objNum, PdfValue* out);

private:
    bool readHeader(int64_t first);
    // Decodes on until the data hold size bytes or the stream ends; false
    // when the document's decode budget is spent.
    bool decodeTo(ByteSource* stream, int64_t size);
    bool readLastObject(ByteSource* stream);

    CrossRefTable* xref_;
    int streamNum_;
    int count_ = 0;
    std::vector<unsigned char> data_;
    bool ended_ = false;  // the decoded data are all there is
    int64_t first_ = 0;
    std::vector<int> objNums_;
    std::vector<int64_t> offsets_;
    std::vector<PdfValue> objects_;  // none until parsed
    int ok_ = 0;
};
