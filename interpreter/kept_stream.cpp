#include "interpreter/kept_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "interpreter/image_params.h"
#include "interpreter/resource_cache.h"
#include "pdf/object.h"

namespace {

// An imageParams output the stream left as it was.
constexpr int kNotGiven = INT_MIN;

}  // namespace

KeptStreamSource::KeptStreamSource(ResourceCache* cache, const PdfValue& raw, ByteSource* chain,
                                   int64_t wholeBytes)
    : cache_(cache), chain_(chain), whole_(wholeBytes) {
    if (cache_ && raw.isRef()) entry_ = cache_->keptStream(raw.u.ref);
}

void KeptStreamSource::reset() {
    if (direct_) {
        chain_->reset();
        return;
    }
    // The chain is rewound only when bytes it alone has are read.
    pos_ = 0;
}

void KeptStreamSource::close() {
    if (direct_) {
        chain_->close();
    } else if (chainPos_ >= 0) {
        chain_->close();
        chainPos_ = -1;
    }
}

bool KeptStreamSource::knownEnd() const {
    const int64_t end = entry_ ? entry_->end : endAt_;
    return end >= 0 && pos_ >= end;
}

void KeptStreamSource::noteEnd(int64_t at) {
    (entry_ ? entry_->end : endAt_) = at;
}

int KeptStreamSource::readKept(unsigned char* buf, int n) {
    if (pos_ >= keptBytes()) return 0;
    const int served = static_cast<int>(std::min<int64_t>(n, keptBytes() - pos_));
    std::memcpy(buf, entry_->bytes.data() + pos_, static_cast<size_t>(served));
    pos_ += served;
    return served;
}

int KeptStreamSource::getByte() {
    if (direct_) return chain_->getByte();
    if (pos_ < keptBytes() || (!knownEnd() && keepCopy()))
        return entry_->bytes[static_cast<size_t>(pos_++)];
    if (knownEnd() || !moveChain()) return -1;
    const int c = chain_->getByte();
    passed(c >= 0, c < 0);
    return c;
}

int KeptStreamSource::peekByte() {
    if (direct_) return chain_->peekByte();
    if (pos_ < keptBytes() || (!knownEnd() && keepCopy()))
        return entry_->bytes[static_cast<size_t>(pos_)];
    if (knownEnd() || !moveChain()) return -1;
    const int c = chain_->peekByte();
    if (c < 0) passed(0, true);
    return c;
}

int KeptStreamSource::readBlock(unsigned char* buf, int n) {
    if (direct_) return chain_->readBlock(buf, n);
    if (n <= 0) return 0;
    int served = readKept(buf, n);
    if (served < n && !knownEnd() && keepCopy()) served += readKept(buf + served, n - served);
    if (served == n) return n;
    return served + readChain(buf + served, n - served);
}

int KeptStreamSource::getRawByte() {
    handOver();
    return chain_->getRawByte();
}

int KeptStreamSource::readRawBlock(unsigned char* buf, int n) {
    handOver();
    return chain_->readRawBlock(buf, n);
}

void KeptStreamSource::seek(int64_t pos, int dir) {
    handOver();
    chain_->seek(pos, dir);
}

void KeptStreamSource::imageParams(int* bitsPerComponent, int* colorMode) {
    if (direct_ || !entry_) {
        chain_->imageParams(bitsPerComponent, colorMode);
        chainPos_ = -1;
        return;
    }
    if (!entry_->paramsAsked) {
        int bits = kNotGiven, mode = kNotGiven;
        chain_->imageParams(&bits, &mode);
        // A stream that reads its header to answer leaves the chain elsewhere.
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

bool KeptStreamSource::keepCopy() {
    // Only at the start of another pass: one going on reads on through the
    // chain, and the copy is made once, of bytes known to be needed, where
    // they fit the budget.
    if (!entry_ || entry_->kept || entry_->copied || !entry_->readThrough || chainPos_ == pos_ ||
        whole_ <= 0 || pos_ >= whole_ || static_cast<uint64_t>(whole_) > cache_->room())
        return false;
    entry_->copied = true;
    std::vector<unsigned char> bytes(static_cast<size_t>(whole_));
    chain_->reset();
    cache_->countDecode();
    int64_t got = 0;
    bool atEnd = false;
    while (got < whole_ && !atEnd) {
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
    if (!cache_->charge(bytes.capacity())) return false;
    entry_->bytes = std::move(bytes);
    entry_->kept = true;
    return pos_ < keptBytes();
}

int KeptStreamSource::readChain(unsigned char* buf, int n) {
    if (knownEnd() || !moveChain()) return 0;
    const int got = std::max(chain_->readBlock(buf, n), 0);
    passed(got, got < n);
    return got;
}

bool KeptStreamSource::moveChain() {
    if (chainPos_ == pos_) return true;
    chain_->reset();
    if (cache_) cache_->countDecode();
    if (entry_) entry_->readThrough = true;
    chainPos_ = skip_bytes(chain_, pos_);
    if (chainPos_ == pos_) return true;
    noteEnd(chainPos_);
    return false;
}

void KeptStreamSource::passed(int n, bool atEnd) {
    pos_ += n;
    chainPos_ = pos_;
    if (atEnd) noteEnd(pos_);
    if (entry_ && (atEnd || (whole_ >= 0 && pos_ >= whole_))) entry_->readWhole = true;
}

void KeptStreamSource::handOver() {
    if (direct_) return;
    moveChain();
    direct_ = true;
}
