#include "pdf/object_stream_reader.h"

#include <algorithm>
#include <memory>
#include <new>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "pdf/lexer.h"
#include "support/mem.h"
#include "pdf/parser.h"
#include "support/report_error.h"

namespace {
// A header pair takes at least four bytes ("1 0 "), which bounds the object
// count by the header's length before anything is allocated for it.
constexpr int64_t kMinPairBytes = 4;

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
        !first.isInt() || first.u.integer < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Invalid object stream %d", streamNum);
    } else {
        count_ = count.u.integer;
        try {
            read_all(stream.u.stream, data_);
            ok_ = readHeader(first.u.integer);
        } catch (const MemoryError&) {
            ok_ = 0;
        } catch (const std::bad_alloc&) {
            ok_ = 0;
        }
    }
    count.free();
    first.free();
    stream.free();
}

ObjectStreamReader::~ObjectStreamReader() {
    for (PdfValue& v : objects_) v.free();
}

bool ObjectStreamReader::readHeader(int64_t first) {
    int64_t headerLength = std::min<int64_t>(first, static_cast<int64_t>(data_.size()));
    if (count_ > (headerLength + 1) / kMinPairBytes) {
        report_error(ErrorCategory::SyntaxError, -1, "Object stream %d has too short a header",
                     streamNum_);
        return false;
    }
    first_ = first;
    objNums_.resize(static_cast<size_t>(count_));
    offsets_.resize(static_cast<size_t>(count_));
    std::unique_ptr<ObjectParser> parser(parser_over(xref_, data_, 0, headerLength));
    for (int i = 0; i < count_; ++i) {
        PdfValue num, offset;
        parser->nextObject(&num, 1);
        parser->nextObject(&offset, 1);
        bool good = num.isInt() && offset.isInt() && num.u.integer >= 0 && offset.u.integer >= 0 &&
                    (i == 0 || offset.u.integer >= offsets_[i - 1]);
        if (good) {
            objNums_[i] = num.u.integer;
            offsets_[i] = offset.u.integer;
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
