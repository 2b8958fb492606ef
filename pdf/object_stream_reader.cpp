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
// How much is decoded behind the start of an object at first, and the factor
// by which that grows while the object runs on past it.
constexpr int64_t kObjectWindow = 4096;
constexpr int64_t kWindowGrowth = 4;
// Data of a stream shorter than this are kept without room to spare.
constexpr int64_t kShortData = int64_t{64} << 10;
// Offsets are cut to the most that is ever decoded, so their sums stay small.
constexpr int64_t kDataLimit = static_cast<int64_t>(kMaxDecodedStreamSize);

// JBIG2 decodes the whole page when it is reset and holds it while the
// stream is open, far more than the open decoder a reader counts: such a
// stream is read to its end at once and closed, so that what it holds is the
// reader's data, counted and let go as they are.
bool holds_whole_output(ByteSource* chain) {
    for (ByteSource* s = chain; s; s = s->nextSource())
        if (s->kind() == SourceKind::Jbig2) return true;
    return false;
}

ObjectParser* parser_over(CrossRefTable* xref, const std::vector<unsigned char>& data,
                          int64_t start, int64_t length) {
    ByteSource* source = mem_new<MemorySource>(data.data(), start, length, nullptr);
    return mem_new<ObjectParser>(xref, mem_new<Tokenizer>(xref, source), 0);
}
}  // namespace

ObjectStreamReader::ObjectStreamReader(CrossRefTable* xref, int streamNum, int depth)
    : xref_(xref), streamNum_(streamNum) {
    xref->fetch(streamNum, 0, &stream_, depth);
    PdfDict* dict = stream_.isStream() ? stream_dict(stream_.u.stream) : nullptr;
    PdfValue count, first;
    if (dict) {
        dict->lookup("N", &count, depth + 1);
        dict->lookup("First", &first, depth + 1);
    }
    if (!dict || !count.isInt() || count.u.integer <= 0 || count.u.integer > kMaxObjects ||
        !first.isInt() || first.wideInt() < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Invalid object stream %d", streamNum);
    } else if (decodes_lossily(stream_.u.stream)) {
        // A lossy codec need not give back the bytes that were coded.
        report_error(ErrorCategory::SyntaxError, -1, "Object stream %d is coded lossily",
                     streamNum);
    } else {
        count_ = count.u.integer;
        wholeAtOnce_ = holds_whole_output(stream_.u.stream);
        stream_.u.stream->reset();
        try {
            ok_ = decodeTo(first.wideInt()) && readHeader(first.wideInt());
        } catch (const MemoryError&) {
            ok_ = 0;
        } catch (const std::bad_alloc&) {
            ok_ = 0;
        }
    }
    if (!ok_) closeStream();
    count.free();
    first.free();
}

ObjectStreamReader::~ObjectStreamReader() { closeStream(); }

void ObjectStreamReader::closeStream() {
    if (stream_.isStream()) stream_.u.stream->close();
    stream_.free();
}

int64_t ObjectStreamReader::heldBytes() const {
    return static_cast<int64_t>(sizeof(*this) + data_.capacity() +
                                objNums_.capacity() * sizeof(int) +
                                offsets_.capacity() * sizeof(int32_t)) +
           (stream_.isStream() ? kOpenStreamBytes : 0);
}

bool ObjectStreamReader::decodeTo(int64_t size) {
    const int64_t before = decoded();
    size = wholeAtOnce_ ? kDataLimit : std::min(size, kDataLimit);
    if (ended_ || before >= size) return true;
    // One byte past what the budget leaves is enough to be refused.
    if (size - before > xref_->decodeBudgetLeft()) size = before + xref_->decodeBudgetLeft() + 1;
    bool read = true;
    try {
        ended_ = !read_up_to(stream_.u.stream, data_, static_cast<size_t>(size - base_));
    } catch (const MemoryError&) {
        read = false;
    }
    if (decoded() >= kDataLimit) ended_ = true;
    if (ended_) {
        // Decoding reserves room ahead that a short stream never fills; of
        // a long one it is a fraction, not worth copying the data for.
        if (static_cast<int64_t>(data_.size()) < kShortData) data_.shrink_to_fit();
        closeStream();
    }
    if (!xref_->chargeDecode(decoded() - before)) {
        report_error(ErrorCategory::SyntaxError, -1,
                     "Object stream %d left unread past the decode budget", streamNum_);
        read = false;
    }
    if (!read) {
        ok_ = 0;
        closeStream();
    }
    return read;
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
            offsets_[i] = static_cast<int32_t>(std::min(offset.wideInt(), kDataLimit));
        }
        num.free();
        offset.free();
        if (!good) {
            report_error(ErrorCategory::SyntaxError, -1, "Invalid object stream %d header",
                         streamNum_);
            return false;
        }
    }
    // The objects lie behind the header, which is not read again.
    parser.reset();
    base_ = std::min(first_, static_cast<int64_t>(data_.size()));
    data_.erase(data_.begin(), data_.begin() + base_);
    data_.shrink_to_fit();
    return true;
}

// An object is parsed from a window behind its start that grows until the
// object ends inside it, the next object's start is reached, or the data end.
// A number must also be seen not to begin a reference: the tokens behind it
// are in the window too, or a whole window of white space is. The data are
// decoded a window past the object's start even where the next one starts
// sooner, so that a small stream is decoded, and closed, at its first read.
PdfValue* ObjectStreamReader::getObject(int index, int objNum, PdfValue* out) {
    if (!ok_ || index < 0 || index >= count_ || objNums_[index] != objNum) return out->initNull();
    const int64_t start = first_ + offsets_[index];
    const int64_t limit = index + 1 < count_ ? first_ + offsets_[index + 1] : kDataLimit;
    for (int64_t window = kObjectWindow;; window *= kWindowGrowth) {
        if (!decodeTo(start + window)) return out->initNull();
        // Where the window ends in the stream: the data may reach further
        // (a stream read whole, a later object read before).
        const int64_t stop = std::min({limit, decoded(), start + window});
        // Where the window lies in the data, which start at base_.
        const int64_t end = stop - base_;
        const int64_t from = std::min(start - base_, end);
        std::unique_ptr<ObjectParser> parser(parser_over(xref_, data_, from, end - from));
        parser->nextObject(out);
        const int64_t objectEnd = parser->consumedEnd();
        const int64_t after = parser->lookaheadEnd();
        const bool inside =
            objectEnd >= 0 && objectEnd < end &&
            (!out->isInt() || (after >= 0 && after < end) || end - objectEnd >= kObjectWindow);
        if (inside || stop >= limit || (ended_ && stop >= decoded())) return out;
        out->free();
    }
}
