/*
 * Bytes reach a reader through a window, next_ up to limit_ with limit_ standing at limitPos_ in
 * the data, that points into the page run's copy or into ahead_, which readAhead() fills from the
 * chain. start() picks the source for the reader's place: the copy if it is kept, a copy made by
 * keepCopy() on a later pass over data read through before, or else the chain, moved by
 * moveChain(). through_ and chainPos_ say where the chain stands, so it is rewound only when it
 * stands elsewhere. The shared entry records the end of the data and whether they were read whole.
 * After a raw read or a seek, handOver() sends every call to the chain.
 */
#include "interpreter/kept_stream.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "interpreter/image_params.h"
#include "interpreter/resource_cache.h"
#include "pdf/object.h"

namespace {

// An imageParams output the stream left as it was.
constexpr int kNotGiven = INT_MIN;

// Bytes the chain gives a byte reader at a time, never past those needed.
constexpr int kAhead = 4096;

}  // namespace

// A record is looked up only for a reference and only with a cache. decodes_ ends true once any
// source down the chain is of a kind other than File or Other.
KeptStreamSource::KeptStreamSource(ResourceCache* cache, const PdfValue& raw, ByteSource* chain,
                                   int64_t wholeBytes)
    : cache_(cache), chain_(chain), whole_(wholeBytes) {
    if (cache_ && raw.isRef()) entry_ = cache_->keptStream(raw.u.ref);
    for (ByteSource* s = chain; s && !decodes_; s = s->nextSource())
        decodes_ = s->kind() != SourceKind::File && s->kind() != SourceKind::Other;
}

// Leaving the chain where it stands and emptying the window at 0 makes the next read go through
// start() for position 0.
void KeptStreamSource::reset() {
    const ReportRepeatsScope repeats(reports());
    if (direct_) {
        if (entry_) entry_->reports.newPass();
        chain_->reset();
        return;
    }
    // The chain is rewound only when bytes it alone has are read.
    leaveChain();
    emptyWindow(0);
}

// The chain is closed only while this use holds it; chainPos_ -1 then forces a rewind before it is
// read again.
void KeptStreamSource::close() {
    const ReportRepeatsScope repeats(reports());
    if (direct_) {
        chain_->close();
    } else if (through_ || chainPos_ >= 0) {
        chain_->close();
        through_ = false;
        chainPos_ = -1;
    }
}

void KeptStreamSource::emptyWindow(int64_t at) {
    next_ = limit_ = nullptr;
    limitPos_ = at;
}

// The record's end, when there is one, holds for every later use of the stream, so a pass that met
// the end does not read the chain again to find it.
bool KeptStreamSource::knownEnd() const {
    const int64_t end = entry_ ? entry_->end : endAt_;
    return end >= 0 && pos() >= end;
}

void KeptStreamSource::noteEnd(int64_t at) {
    (entry_ ? entry_->end : endAt_) = at;
}

// Reached only when the window is empty.
int KeptStreamSource::nextByte(bool take) {
    const ReportRepeatsScope repeats(reports());
    if (direct_) return take ? chain_->getByte() : chain_->peekByte();
    if (!through_ && !start()) return -1;
    if (next_ == limit_ && !readAhead()) return -1;
    return take ? *next_++ : *next_;
}

int KeptStreamSource::readBlock(unsigned char* buf, int n) {
    const ReportRepeatsScope repeats(reports());
    if (direct_) return chain_->readBlock(buf, n);
    int served = 0;
    while (served < n) {
        if (next_ < limit_) {
            const int take = static_cast<int>(std::min<ptrdiff_t>(n - served, limit_ - next_));
            std::memcpy(buf + served, next_, static_cast<size_t>(take));
            next_ += take;
            served += take;
        } else if (through_) {
            // A block reader's request goes to the chain as it is.
            const int want = n - served;
            // A negative count counts as no bytes, and fewer bytes than asked for means the end of
            // the data.
            const int got = std::max(chain_->readBlock(buf + served, want), 0);
            limitPos_ += got;
            passed(got < want);
            return served + got;
        } else if (!start()) {
            break;
        }
    }
    return served;
}

int KeptStreamSource::getRawByte() {
    const ReportRepeatsScope repeats(reports());
    handOver();
    return chain_->getRawByte();
}

int KeptStreamSource::readRawBlock(unsigned char* buf, int n) {
    const ReportRepeatsScope repeats(reports());
    handOver();
    return chain_->readRawBlock(buf, n);
}

void KeptStreamSource::seek(int64_t pos, int dir) {
    const ReportRepeatsScope repeats(reports());
    handOver();
    chain_->seek(pos, dir);
}

// With a record, the chain is asked only once per page run and later uses get the stored answers.
// kNotGiven tells which outputs the chain left alone, so those stay as the caller set them.
void KeptStreamSource::imageParams(int* bitsPerComponent, int* colorMode) {
    const ReportRepeatsScope repeats(reports());
    if (direct_ || !entry_) {
        chain_->imageParams(bitsPerComponent, colorMode);
        through_ = false;
        chainPos_ = -1;
        return;
    }
    if (!entry_->paramsAsked) {
        int bits = kNotGiven, mode = kNotGiven;
        chain_->imageParams(&bits, &mode);
        // A stream that reads its header to answer leaves the chain elsewhere.
        through_ = false;
        chainPos_ = -1;
        entry_->paramsAsked = true;
        entry_->bitsGiven = bits != kNotGiven;
        entry_->modeGiven = mode != kNotGiven;
        entry_->bits = bits;
        entry_->colorMode = mode;
        cache_->countParamsQuery();
    }
    if (entry_->bitsGiven) *bitsPerComponent = entry_->bits;
    if (entry_->modeGiven) *colorMode = entry_->colorMode;
}

bool KeptStreamSource::start() {
    const int64_t at = pos();
    // For example, with 100 bytes kept and the reader at 40, the window covers bytes 40 to 100 and
    // limitPos_ becomes 100.
    if (entry_ && entry_->kept && at < static_cast<int64_t>(entry_->bytes.size())) {
        next_ = entry_->bytes.data() + at;
        limit_ = entry_->bytes.data() + entry_->bytes.size();
        limitPos_ = static_cast<int64_t>(entry_->bytes.size());
        return true;
    }
    if (knownEnd()) return false;
    if (keepCopy()) return start();
    if (!moveChain()) return false;
    emptyWindow(at);
    through_ = true;
    // Nothing is left to record about the bytes being read whole, so the mark is put out of reach.
    const bool noted = !entry_ || entry_->readWhole || whole_ < 0;
    wholeMark_ = noted ? INT64_MAX : whole_;
    return true;
}

bool KeptStreamSource::readAhead() {
    const int64_t at = limitPos_;
    // For example, with whole_ at 10000 and the window ending at 8192, 1808 bytes are asked for;
    // past whole_ the chain gives one byte at a time.
    const int want = at < whole_ ? static_cast<int>(std::min<int64_t>(kAhead, whole_ - at)) : 1;
    ahead_.resize(kAhead);
    const int got = std::max(chain_->readBlock(ahead_.data(), want), 0);
    next_ = ahead_.data();
    limit_ = next_ + got;
    limitPos_ = at + got;
    passed(got < want);
    return got > 0;
}

bool KeptStreamSource::keepCopy() {
    // Only at the start of another pass: one going on reads on through the
    // chain, and the copy is made once, of bytes known to be needed, where
    // they fit the budget.
    const int64_t at = pos();
    if (!decodes_ || !entry_ || entry_->kept || entry_->copied || !entry_->readThrough ||
        chainPos_ == at || whole_ <= 0 || at >= whole_ ||
        static_cast<uint64_t>(whole_) > cache_->room())
        return false;
    // Marked before the decode, so a copy that fails to be charged is never tried again.
    entry_->copied = true;
    std::vector<unsigned char> bytes(static_cast<size_t>(whole_));
    entry_->reports.newPass();
    chain_->reset();
    cache_->countDecode();
    int64_t got = 0;
    bool atEnd = false;
    while (got < whole_ && !atEnd) {
        // Read in blocks of at most 1 MiB, so want always fits an int.
        const int want = static_cast<int>(std::min<int64_t>(whole_ - got, 1 << 20));
        const int n = std::max(chain_->readBlock(bytes.data() + got, want), 0);
        got += n;
        atEnd = n < want;
    }
    chainPos_ = got;
    entry_->readWhole = true;
    cache_->countRecorded(static_cast<size_t>(got));
    if (atEnd) {
        noteEnd(got);
        // Data that end early keep no room for the bytes they did not have.
        bytes.resize(static_cast<size_t>(got));
        bytes.shrink_to_fit();
    }
    // When charging fails, the bytes are dropped; chainPos_ still says where the decode left the
    // chain, so start() reads on from there.
    if (!cache_->charge(bytes.capacity())) return false;
    entry_->bytes = std::move(bytes);
    entry_->kept = true;
    return true;
}

bool KeptStreamSource::moveChain() {
    const int64_t at = pos();
    // If the chain already stands at the reader's place, no rewind is needed.
    if (chainPos_ == at) return true;
    if (entry_) entry_->reports.newPass();
    chain_->reset();
    if (cache_) cache_->countDecode();
    if (entry_) entry_->readThrough = true;
    // skip_bytes's result is taken as the chain's new place; falling short of pos() means the data
    // end before the reader's place.
    chainPos_ = skip_bytes(chain_, at);
    if (chainPos_ == at) return true;
    noteEnd(chainPos_);
    return false;
}

void KeptStreamSource::passed(bool atEnd) {
    // Passing wholeMark_ or meeting the end means that a use read the data whole.
    if (limitPos_ >= wholeMark_ || atEnd) {
        if (entry_) entry_->readWhole = true;
        wholeMark_ = INT64_MAX;
    }
    if (atEnd) {
        noteEnd(limitPos_);
        leaveChain();
    }
}

void KeptStreamSource::leaveChain() {
    if (!through_) return;
    through_ = false;
    chainPos_ = limitPos_;
}

void KeptStreamSource::handOver() {
    if (direct_) return;
    // The chain may stand past bytes the window still holds.
    leaveChain();
    moveChain();
    emptyWindow(pos());
    direct_ = true;
}
