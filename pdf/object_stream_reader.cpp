#include "pdf/object_stream_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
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
// by which that grows while the object runs on past it. The object is parsed
// from a shorter window at first, since the parse reads on over the white
// space behind the object to the window's end.
constexpr int64_t kObjectWindow = 4096;
constexpr int64_t kParseWindow = 256;
constexpr int64_t kWindowGrowth = 4;
// Data of a stream shorter than this are kept without room to spare.
constexpr int64_t kShortData = int64_t{64} << 10;
// Offsets are cut to the most that is ever decoded, so their sums stay small.
constexpr int64_t kDataLimit = static_cast<int64_t>(kMaxDecodedStreamSize);
// Packed chunks hold this much decoded, up to the next object's start, or at
// most kLongestChunk where an object runs on: reading one object unpacks a
// few KiB. The packer's window and hash fit such a chunk, which keeps its
// set-up, done for every chunk, small beside it.
constexpr int64_t kChunkBytes = int64_t{16} << 10;
constexpr int64_t kLongestChunk = int64_t{64} << 10;
constexpr int kPackWindowBits = 14;
constexpr int kPackMemLevel = 6;
// A chunk whose packed form saves less than an eighth is kept as decoded.
constexpr int64_t kPackGainShare = 8;
// A reader holds at most about this much decoded in one piece: past it, all
// but the last kUnpackedTail (where the next object read is likeliest) is
// moved into chunks as it is decoded, a kDecodeStep at a time. A stream that
// decodes to less is held in one piece.
constexpr int64_t kLongestUnpacked = int64_t{320} << 10;
constexpr int64_t kUnpackedTail = int64_t{16} << 10;
constexpr int64_t kDecodeStep = int64_t{256} << 10;
// Chunks with fewer objects than one per this many bytes are mostly what
// lies between objects and are packed as they are made, which costs little
// for so much white space; the others stay as decoded until the readers
// hold too much.
constexpr int64_t kSparseBytesPerObject = int64_t{4} << 10;
// Decoded bytes are appended in reads that grow from this to kDecodeStep, so
// that a short stream asks for no large buffer.
constexpr int64_t kFirstRead = int64_t{4} << 10;
// What comes before the first object is decoded and let go a block at a time.
constexpr int64_t kSkipBlock = int64_t{64} << 10;
// What a chunk kept costs beside its bytes: the record and its allocation.
constexpr int64_t kChunkOverhead = 64;

// Runs shorter than this are kept among the bytes between them.
constexpr int64_t kShortestRun = 16;

// Writes n in 7-bit groups, lowest first, at out; false when past end.
bool put_count(uint64_t n, unsigned char** out, const unsigned char* end) {
    do {
        if (*out == end) return false;
        *(*out)++ = static_cast<unsigned char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
        n >>= 7;
    } while (n);
    return true;
}

uint64_t take_count(const unsigned char** p) {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char c = *(*p)++;
        n |= static_cast<uint64_t>(c & 0x7F) << shift;
        if (!(c & 0x80)) return n;
    }
}

// How many bytes equal to *p follow from p on, before end.
int64_t run_at(const unsigned char* p, const unsigned char* end) {
    const unsigned char* q = p;
    uint64_t same;
    std::memset(&same, *p, sizeof same);
    for (uint64_t word; end - q >= 8; q += 8) {
        std::memcpy(&word, q, sizeof word);
        if (word != same) break;
    }
    while (q < end && *q == *p) ++q;
    return q - p;
}

// The bytes as those between runs and the runs, each run its length and
// byte: (count, bytes, count, byte) and so on, written at out, at most room
// bytes. The bytes written; -1 when they would be more.
int64_t pack_runs(const unsigned char* bytes, int64_t length, unsigned char* out, int64_t room) {
    const unsigned char* end = bytes + length;
    unsigned char* at = out;
    const unsigned char* const outEnd = out + room;
    const unsigned char* literal = bytes;
    for (const unsigned char* p = bytes; p < end;) {
        const int64_t run = run_at(p, end);
        if (run < kShortestRun && end - p > run) {
            p += run;
            if (p - literal > outEnd - at) return -1;
            continue;
        }
        if (!put_count(static_cast<uint64_t>(p - literal), &at, outEnd) ||
            p - literal > outEnd - at)
            return -1;
        std::memcpy(at, literal, static_cast<size_t>(p - literal));
        at += p - literal;
        if (!put_count(static_cast<uint64_t>(run), &at, outEnd) || at == outEnd) return -1;
        *at++ = *p;
        p += run;
        literal = p;
    }
    return at - out;
}

void unpack_runs(const unsigned char* p, unsigned char* out, int64_t length) {
    for (unsigned char* end = out + length; out < end;) {
        const uint64_t literal = take_count(&p);
        std::memcpy(out, p, literal);
        p += literal;
        out += literal;
        const uint64_t run = take_count(&p);
        std::memset(out, *p++, run);
        out += run;
    }
}

// JBIG2 decodes the whole page when it is reset and holds it while the
// stream is open, far more than the open decoder a reader counts: such a
// stream is read as far as its objects reach at once and closed.
bool holds_whole_output(ByteSource* chain) {
    for (ByteSource* s = chain; s; s = s->nextSource())
        if (s->kind() == SourceKind::Jbig2) return true;
    return false;
}
}  // namespace

class ObjectStreamReader::Packer {
public:
    Packer() {
        if (deflateInit2(&z_, 1, Z_DEFLATED, -kPackWindowBits, kPackMemLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw MemoryError();
    }
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;
    ~Packer() { deflateEnd(&z_); }

    // The bytes packed into out; false when that saves too little.
    bool pack(const unsigned char* bytes, int64_t length, Bytes* out) {
        buffer_.resize(deflateBound(&z_, static_cast<uLong>(length)));
        z_.next_in = const_cast<unsigned char*>(bytes);
        z_.avail_in = static_cast<uInt>(length);
        z_.next_out = buffer_.data();
        z_.avail_out = static_cast<uInt>(buffer_.size());
        const bool done = deflate(&z_, Z_FINISH) == Z_STREAM_END;
        const int64_t packed = static_cast<int64_t>(z_.total_out);
        deflateReset(&z_);
        if (!done || packed >= length - length / kPackGainShare) return false;
        *out = Bytes(buffer_.data(), buffer_.data() + packed);
        return true;
    }

    // The bytes as runs into out; false when that saves too little.
    bool packRuns(const unsigned char* bytes, int64_t length, Bytes* out) {
        const int64_t room = length / kPackGainShare;
        buffer_.resize(static_cast<size_t>(room));
        const int64_t packed = pack_runs(bytes, length, buffer_.data(), room);
        if (packed < 0) return false;
        *out = Bytes(buffer_.data(), buffer_.data() + packed);
        return true;
    }

private:
    z_stream z_{};
    Bytes buffer_;
};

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
        const bool wholeAtOnce = holds_whole_output(stream_.u.stream);
        stream_.u.stream->reset();
        try {
            ok_ = decodeTo(first.wideInt()) && readHeader(first.wideInt()) &&
                  (!wholeAtOnce || readAllObjects());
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
    return static_cast<int64_t>(sizeof(*this) + data_.capacity() + unpacked_.capacity() +
                                chunks_.capacity() * sizeof(Chunk) +
                                objNums_.capacity() * sizeof(int) +
                                offsets_.capacity() * sizeof(int32_t)) +
           chunkBytes_ + (stream_.isStream() ? kOpenStreamBytes : 0);
}

bool ObjectStreamReader::decodeTo(int64_t size) {
    const int64_t before = decoded_;
    size = std::min(size, kDataLimit);
    if (ended_ || before >= size) return true;
    // Decoding again what was decoded before costs the budget nothing; one
    // byte past what it leaves is enough to be refused.
    const int64_t allowed = xref_->decodeAllowance(streamNum_);
    if (size > allowed) size = allowed + 1;
    bool read = true;
    try {
        if (decoded_ < keepFrom_ && decoded_ < size) {
            std::unique_ptr<unsigned char[]> block(new unsigned char[kSkipBlock]);
            const int64_t skipTo = std::min(keepFrom_, size);
            while (decoded_ < skipTo) {
                const int got = stream_.u.stream->readBlock(
                    block.get(), static_cast<int>(std::min(kSkipBlock, skipTo - decoded_)));
                if (got <= 0) {
                    ended_ = true;
                    break;
                }
                decoded_ += got;
            }
        }
        // A step at a time, the older bytes moved into chunks behind each
        // once there are many, so that a long stream is never held whole in
        // one piece.
        while (!ended_ && decoded_ < size) {
            ended_ = !append(std::min(size - decoded_, kDecodeStep));
            const int64_t held = static_cast<int64_t>(data_.size() - dataStart_);
            if (headerRead_ && held > kLongestUnpacked)
                moveToChunks(decoded_ - kUnpackedTail, false);
        }
    } catch (const MemoryError&) {
        read = false;
    } catch (const std::bad_alloc&) {
        read = false;
    }
    if (decoded_ >= kDataLimit) ended_ = true;
    if (ended_) {
        // Decoding reserves room ahead that a short stream never fills; of
        // a long one it is a fraction, not worth copying the data for.
        if (static_cast<int64_t>(data_.size()) < kShortData) {
            data_ = Bytes(data_.data() + dataStart_, data_.data() + data_.size());
            dataStart_ = 0;
        }
        closeStream();
    }
    if (!xref_->chargeObjectStream(streamNum_, before, decoded_)) {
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

bool ObjectStreamReader::append(int64_t n) {
    while (n > 0) {
        size_t have = data_.size();
        const size_t want = static_cast<size_t>(
            std::min(n, std::clamp(static_cast<int64_t>(have - dataStart_), kFirstRead,
                                   kDecodeStep)));
        // Bytes moved into chunks leave room in front, used before growing.
        if (dataStart_ > 0 && have + want > data_.capacity()) {
            std::memmove(data_.data(), data_.data() + dataStart_, have - dataStart_);
            have -= dataStart_;
            dataStart_ = 0;
        }
        data_.resize(have + want);
        const int got = stream_.u.stream->readBlock(data_.data() + have, static_cast<int>(want));
        data_.resize(have + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0) return false;
        decoded_ += got;
        n -= got;
    }
    return true;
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
    ByteSource* source = mem_new<MemorySource>(data_.data(), 0, headerLength, nullptr);
    std::unique_ptr<ObjectParser> parser(
        mem_new<ObjectParser>(xref_, mem_new<Tokenizer>(xref_, source), 0));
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
    // The header, and whatever lies between it and the first object, is
    // not read again.
    parser.reset();
    headerRead_ = true;
    keepFrom_ = std::min(first_ + offsets_[0], kDataLimit);
    const int64_t drop = std::min(keepFrom_, decoded_);
    data_ = Bytes(data_.data() + drop, data_.data() + data_.size());
    return true;
}

bool ObjectStreamReader::readAllObjects() {
    // Behind the last object's parse no object needs anything: the bytes
    // there are let go with the decoder, as if the data ended there.
    PdfValue last;
    Window w;
    const bool read = readWindow(count_ - 1, &last, &w);
    last.free();
    if (!read) return false;
    closeStream();
    ended_ = true;
    const int64_t base = decoded_ - static_cast<int64_t>(data_.size() - dataStart_);
    const int64_t keep = std::max(w.end - base, int64_t{0});
    data_ = Bytes(data_.data() + dataStart_, data_.data() + dataStart_ + keep);
    dataStart_ = 0;
    decoded_ = base + keep;
    return true;
}

void ObjectStreamReader::pack() {
    std::unique_ptr<Packer> packer;
    for (Chunk& chunk : chunks_) {
        if (chunk.form != Form::Decoded) continue;
        if (!packer) packer = std::make_unique<Packer>();
        Chunk packed = packedChunk(chunk.from, chunk.bytes.data(), chunk.length, false, *packer);
        chunkBytes_ -= static_cast<int64_t>(chunk.bytes.size());
        decodedChunkBytes_ -= chunk.length;
        chunk = std::move(packed);
    }
    moveToChunks(decoded_, true);
    data_.release();
    dataStart_ = 0;
}

ObjectStreamReader::Chunk ObjectStreamReader::packedChunk(int64_t from, const unsigned char* bytes,
                                                          int64_t length, bool sparse,
                                                          Packer& packer) {
    Chunk chunk{from, length, Form::Runs, {}};
    if (sparse && packer.packRuns(bytes, length, &chunk.bytes)) {
        ++packedChunks_;
    } else if (chunk.form = Form::Packed; packer.pack(bytes, length, &chunk.bytes)) {
        ++packedChunks_;
    } else {
        chunk.form = Form::Stored;
        chunk.bytes = Bytes(bytes, bytes + length);
    }
    chunkBytes_ += static_cast<int64_t>(chunk.bytes.size());
    return chunk;
}

void ObjectStreamReader::moveToChunks(int64_t limit, bool packAll) {
    const int64_t base = decoded_ - static_cast<int64_t>(data_.size() - dataStart_);
    std::unique_ptr<Packer> packer;
    for (int64_t pos = base, end; pos < decoded_ && (end = chunkEnd(pos, decoded_)) <= limit;
         pos = end) {
        const unsigned char* bytes = data_.data() + dataStart_;
        const int64_t length = end - pos;
        const bool sparse = objectsIn(pos, end) * kSparseBytesPerObject <= length;
        if (packAll || sparse) {
            if (!packer) packer = std::make_unique<Packer>();
            chunks_.push_back(packedChunk(pos, bytes, length, sparse, *packer));
        } else {
            chunks_.push_back(Chunk{pos, length, Form::Decoded, Bytes(bytes, bytes + length)});
            chunkBytes_ += length;
            decodedChunkBytes_ += length;
        }
        chunkBytes_ += kChunkOverhead;
        dataStart_ += static_cast<size_t>(length);
    }
    if (dataStart_ == data_.size()) {
        data_.clear();
        dataStart_ = 0;
    }
}

int64_t ObjectStreamReader::objectsIn(int64_t from, int64_t to) const {
    auto first = std::lower_bound(offsets_.begin(), offsets_.end(), from - first_);
    auto last = std::lower_bound(first, offsets_.end(), to - first_);
    return last - first;
}

int64_t ObjectStreamReader::chunkEnd(int64_t pos, int64_t end) const {
    const int64_t want = pos + kChunkBytes - first_;
    auto next = std::lower_bound(offsets_.begin(), offsets_.end(), want);
    int64_t cut = next == offsets_.end() ? end : first_ + *next;
    return std::min({cut, pos + kLongestChunk, end});
}

void ObjectStreamReader::unpack(const Chunk& chunk, unsigned char* out) {
    if (chunk.form == Form::Runs) {
        unpack_runs(chunk.bytes.data(), out, chunk.length);
        return;
    }
    if (chunk.form != Form::Packed) {
        std::memcpy(out, chunk.bytes.data(), chunk.bytes.size());
        return;
    }
    z_stream z{};
    if (inflateInit2(&z, -kPackWindowBits) != Z_OK) throw MemoryError();
    z.next_in = const_cast<unsigned char*>(chunk.bytes.data());
    z.avail_in = static_cast<uInt>(chunk.bytes.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(chunk.length);
    const int result = inflate(&z, Z_FINISH);
    const int64_t got = static_cast<int64_t>(z.total_out);
    inflateEnd(&z);
    // The chunk was packed here and is held in memory: nothing but a
    // failed allocation can make it unpack short.
    if (result != Z_STREAM_END || got != chunk.length) throw MemoryError();
}

void ObjectStreamReader::releaseUnpacked() { unpacked_.release(); }

void ObjectStreamReader::Bytes::resize(size_t n) {
    if (n > capacity_) {
        const size_t capacity = std::max(n, 2 * capacity_);
        std::unique_ptr<unsigned char[]> p(new unsigned char[capacity]);
        if (size_) std::memcpy(p.get(), p_.get(), size_);
        p_ = std::move(p);
        capacity_ = capacity;
    }
    size_ = n;
}

void ObjectStreamReader::Bytes::append(const unsigned char* from, const unsigned char* to) {
    const size_t at = size_;
    resize(at + static_cast<size_t>(to - from));
    if (to > from) std::memcpy(p_.get() + at, from, static_cast<size_t>(to - from));
}

const unsigned char* ObjectStreamReader::bytesAt(int64_t from, int64_t to) {
    const unsigned char* data = data_.data() + dataStart_;
    const int64_t base = decoded_ - static_cast<int64_t>(data_.size() - dataStart_);
    if (from >= base || from >= to) return data + std::max<int64_t>(from - base, 0);
    if (from >= unpackedFrom_ && to <= unpackedFrom_ + static_cast<int64_t>(unpacked_.size()))
        return unpacked_.data() + (from - unpackedFrom_);
    auto chunk = std::upper_bound(chunks_.begin(), chunks_.end(), from,
                                  [](int64_t pos, const Chunk& c) { return pos < c.from; });
    --chunk;
    if ((chunk->form == Form::Decoded || chunk->form == Form::Stored) &&
        to <= chunk->from + chunk->length)
        return chunk->bytes.data() + (from - chunk->from);
    // The chunks the range lies in, whole, so that the objects beside it are
    // read from what is unpacked too; then whatever of it is held in one
    // piece.
    unpacked_.clear();
    unpackedFrom_ = chunk->from;
    for (; chunk != chunks_.end() && chunk->from < to; ++chunk) {
        const size_t at = unpacked_.size();
        unpacked_.resize(at + static_cast<size_t>(chunk->length));
        unpack(*chunk, unpacked_.data() + at);
    }
    if (to > base) unpacked_.append(data, data + (to - base));
    return unpacked_.data() + (from - unpackedFrom_);
}

int64_t ObjectStreamReader::skipWhiteSpace(int64_t from, int64_t to) {
    while (from < to) {
        // A piece at a time, so that no more than a chunk or two is unpacked.
        const int64_t piece = std::min(to, from + kLongestChunk);
        const unsigned char* bytes = bytesAt(from, piece);
        const unsigned char* end = bytes + (piece - from);
        const unsigned char* p = bytes;
        while (p < end && is_pdf_white_space(*p)) ++p;
        from += p - bytes;
        if (p < end) break;
    }
    return from;
}

void ObjectStreamReader::parse(int64_t from, int64_t to, PdfValue* out, int64_t* objectEnd,
                               int64_t* after) {
    ByteSource* source = mem_new<MemorySource>(bytesAt(from, to), 0, to - from, nullptr);
    std::unique_ptr<ObjectParser> parser(
        mem_new<ObjectParser>(xref_, mem_new<Tokenizer>(xref_, source), 0));
    parser->nextObject(out);
    *objectEnd = parser->consumedEnd() < 0 ? -1 : from + parser->consumedEnd();
    *after = parser->lookaheadEnd() < 0 ? -1 : from + parser->lookaheadEnd();
}

// An object is parsed from a window behind its start that grows until the
// object ends inside it, the next object's start is reached, or the data end.
// A number must also be seen not to begin a reference: the tokens behind it
// are in the window too, or a whole kObjectWindow of white space is. The data
// are decoded kObjectWindow past the object's start even where the next one
// starts sooner, so that a small stream is decoded, and closed, at its first
// read. A window too short leaves damage that a longer one does not have, so each
// parse is made with its reports held back; only when the parse whose object
// is given made some is it made again, reporting them.
bool ObjectStreamReader::readWindow(int index, PdfValue* out, Window* w) {
    int64_t start = first_ + offsets_[index];
    const int64_t limit = index + 1 < count_ ? first_ + offsets_[index + 1] : kDataLimit;
    for (int64_t window = kParseWindow;; window *= kWindowGrowth) {
        if (!decodeTo(start + std::max(window, kObjectWindow))) return false;
        // Where the window ends in the stream: the data may reach further
        // (a later object read before).
        w->stop = std::min({limit, decoded_, start + window});
        // White space before the object is no part of it: the window starts
        // behind it, so that however much there is, it is never held whole.
        start = std::max(start, std::min(skipWhiteSpace(start, w->stop), w->stop));
        w->from = std::min(start, w->stop);
        const bool last = w->stop >= limit || (ended_ && w->stop >= decoded_);
        if (w->from == w->stop && !last) continue;
        int64_t objectEnd = -1, after = -1;
        {
            WarningScope scope(&trial_);
            parse(w->from, w->stop, out, &objectEnd, &after);
        }
        const bool reported = trial_.total() > 0;
        if (reported) trial_.clear();
        const bool inside =
            objectEnd >= 0 && objectEnd < w->stop &&
            (!out->isInt() || (after >= 0 && after < w->stop) ||
             w->stop - objectEnd >= kObjectWindow);
        if (inside || last) {
            w->reported = reported;
            w->end = inside ? std::max(objectEnd, after) : w->stop;
            return true;
        }
        out->free();
    }
}

PdfValue* ObjectStreamReader::getObject(int index, int objNum, PdfValue* out) {
    if (!ok_ || index < 0 || index >= count_ || objNums_[index] != objNum) return out->initNull();
    Window w;
    if (!readWindow(index, out, &w)) return out->initNull();
    if (w.reported) {
        out->free();
        int64_t objectEnd, after;
        parse(w.from, w.stop, out, &objectEnd, &after);
    }
    return out;
}
