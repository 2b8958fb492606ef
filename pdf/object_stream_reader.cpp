#include "pdf/object_stream_reader.h"

#include <algorithm>
#include <memory>
#include <new>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "pdf/filter_factory.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {
// A header pair takes at least four bytes ("1 0 "), which bounds the object
// count by the header's length before anything is allocated for it.
constexpr int64_t kMinPairBytes = 4;
// How much is decoded behind the start of the last object at first, and the
// factor by which that grows while the object runs on past it.
constexpr int64_t kLastObjectWindow = 4096;
constexpr int64_t kWindowGrowth = 4;
// Offsets are cut to the most that is ever decoded, so their sums stay small.
constexpr int64_t kDataLimit = static_cast<int64_t>(kMaxDecodedStreamSize);

ObjectParser* parser_over(CrossRefTable* xref, const std::vector<unsigned char>& data,
                          int64_t start, int64_t length) {
    ByteSource* source = mem_new<MemorySource>(data.data(), start, length, nullptr);
    return mem_new<ObjectParser>(xref, mem_new<Tokenizer>(xref, source), 0);
}
}  // namespace

ObjectStreamReader::ObjectStreamReader(CrossRefTable* xref, int streamNum, int depth)
    : xref_(xref), streamNum_(streamNum) {
    PdfValue stream;
    xref->fetch(streamNum, 0, &stream, depth);
    PdfDict* dict = stream.isStream() ? stream_dict(stream.u.stream) : nullptr;
    PdfValue count, first;
    if (dict) {
        dict->lookup("N", &count, depth + 1);
        dict->lookup("First", &first, depth + 1);
    }
    if (!dict || !count.isInt() || count.u.integer <= 0 || count.u.integer > kMaxObjects ||
        !first.isInt() || first.wideInt() < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Invalid object stream %d", streamNum);
    } else if (decodes_lossily(stream.u.stream)) {
        // A lossy codec need not give back the bytes that were coded.
        report_error(ErrorCategory::SyntaxError, -1, "Object stream %d is coded lossily",
                     streamNum);
    } else {
        count_ = count.u.integer;
        ByteSource* source = stream.u.stream;
        try {
            source->reset();
            ok_ = decodeTo(source, first.wideInt()) && readHeader(first.wideInt()) &&
                  decodeTo(source, first_ + offsets_.back()) && readLastObject(source);
        } catch (const MemoryError&) {
            ok_ = 0;
        } catch (const std::bad_alloc&) {
            ok_ = 0;
        }
        source->close();
    }
    count.free();
    first.free();
    stream.free();
}

ObjectStreamReader::~ObjectStreamReader() {
    for (PdfValue& v : objects_) v.free();
}

bool ObjectStreamReader::decodeTo(ByteSource* stream, int64_t size) {
    size = std::min(size, kDataLimit);
    if (!ended_ && static_cast<int64_t>(data_.size()) < size)
        ended_ = !read_up_to(stream, data_, static_cast<size_t>(size));
    if (static_cast<int64_t>(data_.size()) >= kDataLimit) ended_ = true;
    return xref_->chargeDecode(streamNum_, static_cast<int64_t>(data_.size()));
}

bool ObjectStreamReader::readHeader(int64_t first) {
    int64_t headerLength = std::min<int64_t>(first, static_cast<int64_t>(data_.size()));
    if (count_ > (headerLength + 1) / kMinPairBytes) {
        report_error(ErrorCategory::SyntaxError, -1, "Object stream %d has too short a header",
                     streamNum_);
        return false;
    }
    first_ = std::min(first, kDataLimit);
    objNums_.resize(static_cast<size_t>(count_));
    offsets_.resize(static_cast<size_t>(count_));
    std::unique_ptr<ObjectParser> parser(parser_over(xref_, data_, 0, headerLength));
    for (int i = 0; i < count_; ++i) {
        PdfValue num, offset;
        parser->nextObject(&num, 1);
        parser->nextObject(&offset, 1);
        bool good = num.isInt() && offset.isInt() && num.u.integer >= 0 && offset.wideInt() >= 0 &&
                    (i == 0 || offset.wideInt() >= offsets_[i - 1]);
        if (good) {
            objNums_[i] = num.u.integer;
            offsets_[i] = std::min(offset.wideInt(), kDataLimit);
        }
        num.free();
        offset.free();
        if (!good) {
            report_error(ErrorCategory::SyntaxError, -1, "Invalid object stream %d header",
                         streamNum_);
            return false;
        }
    }
    objects_.resize(static_cast<size_t>(count_));
    return true;
}

// The last object is parsed from a window behind its start that grows until
// the object ends inside it, or the data end. A number must also be seen not
// to begin a reference: the tokens behind it are in the window too, or a
// whole window of white space is.
bool ObjectStreamReader::readLastObject(ByteSource* stream) {
    int64_t start = first_ + offsets_.back();
    PdfValue& object = objects_.back();
    for (int64_t window = kLastObjectWindow;; window *= kWindowGrowth) {
        if (!decodeTo(stream, start + window)) return false;
        int64_t size = static_cast<int64_t>(data_.size());
        int64_t from = std::min(start, size);
        std::unique_ptr<ObjectParser> parser(parser_over(xref_, data_, from, size - from));
        object.free();
        parser->nextObject(&object);
        int64_t end = parser->consumedEnd();
        int64_t after = parser->lookaheadEnd();
        bool inside =
            end >= 0 && end < size &&
            (!object.isInt() || (after >= 0 && after < size) || size - end >= kLastObjectWindow);
        if (inside || ended_) return true;
    }
}

PdfValue* ObjectStreamReader::getObject(int index, int objNum, PdfValue* out) {
    if (index < 0 || index >= count_ || objNums_[index] != objNum) return out->initNull();
    PdfValue& object = objects_[index];
    if (object.isNone()) {
        int64_t size = static_cast<int64_t>(data_.size());
        int64_t start = std::min(first_ + offsets_[index], size);
        int64_t end = index + 1 < count_ ? std::min(first_ + offsets_[index + 1], size) : size;
        std::unique_ptr<ObjectParser> parser(parser_over(xref_, data_, start, end - start));
        parser->nextObject(&object);
    }
    return object.copy(out);
}
