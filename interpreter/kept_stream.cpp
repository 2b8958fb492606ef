#include "interpreter/kept_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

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
    if (entry_ && entry_->kept && entry_->endsThere &&
        pos_ >= static_cast<int64_t>(entry_->bytes.size()))
        return true;
    return endAt_ >= 0 && pos_ >= endAt_;
}

int KeptStreamSource::getByte() {
    if (direct_) return chain_->getByte();
    const std::vector<unsigned char>& bytes = known();
    if (pos_ < static_cast<int64_t>(bytes.size())) return bytes[static_cast<size_t>(pos_++)];
    unsigned char c;
    return readChain(&c, 1) == 1 ? c : -1;
}

int KeptStreamSource::peekByte() {
    if (direct_) return chain_->peekByte();
    const std::vector<unsigned char>& bytes = known();
    if (pos_ < static_cast<int64_t>(bytes.size())) return bytes[static_cast<size_t>(pos_)];
    if (knownEnd() || !moveChain()) return -1;
    const int c = chain_->peekByte();
    if (c < 0) noteRead(nullptr, 0, true);
    return c;
}

int KeptStreamSource::readBlock(unsigned char* buf, int n) {
    if (direct_) return chain_->readBlock(buf, n);
    if (n <= 0) return 0;
    const std::vector<unsigned char>& bytes = known();
    int served = 0;
    if (pos_ < static_cast<int64_t>(bytes.size())) {
        served = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(bytes.size()) - pos_));
        std::memcpy(buf, bytes.data() + pos_, static_cast<size_t>(served));
        pos_ += served;
    }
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

int KeptStreamSource::readChain(unsigned char* buf, int n) {
    if (knownEnd() || !moveChain()) return 0;
    const int got = std::max(chain_->readBlock(buf, n), 0);
    noteRead(buf, got, got < n);
    pos_ += got;
    chainPos_ = pos_;
    return got;
}

bool KeptStreamSource::moveChain() {
    if (chainPos_ == pos_) return true;
    chain_->reset();
    if (cache_) cache_->countDecode();
    chainPos_ = skip_bytes(chain_, pos_);
    if (chainPos_ == pos_) return true;
    endAt_ = chainPos_;
    return false;
}

void KeptStreamSource::noteRead(const unsigned char* data, int n, bool atEnd) {
    const int64_t reached = pos_ + n;
    if (atEnd) endAt_ = reached;
    if (!entry_ || entry_->kept) {
        if (entry_ && (atEnd || (whole_ >= 0 && reached >= whole_))) entry_->readWhole = true;
        return;
    }
    // A recording starts with the data and runs while no byte is missed;
    // only what fits the budget is recorded.
    const bool recording = whole_ > 0 && static_cast<uint64_t>(whole_) <= cache_->room() &&
                           pos_ == static_cast<int64_t>(recording_.size()) && pos_ < whole_;
    if (recording) {
        // Sized once, so that the copy never holds twice its bytes.
        if (pos_ == 0) recording_.reserve(static_cast<size_t>(whole_));
        const int64_t take = std::min<int64_t>(n, whole_ - pos_);
        recording_.insert(recording_.end(), data, data + take);
    }
    if (atEnd || (whole_ >= 0 && reached >= whole_)) {
        entry_->readWhole = true;
        keepRecording(atEnd);
    }
}

void KeptStreamSource::keepRecording(bool atEnd) {
    const int64_t complete = atEnd ? std::min(endAt_, whole_) : whole_;
    if (complete < 0 || static_cast<int64_t>(recording_.size()) != complete) {
        recording_ = {};
        return;
    }
    // Data that end early keep no room for the bytes they did not have.
    recording_.shrink_to_fit();
    if (cache_->charge(recording_.capacity())) {
        entry_->bytes = std::move(recording_);
        entry_->kept = true;
        entry_->endsThere = atEnd && endAt_ == complete;
    }
    recording_ = {};
}

void KeptStreamSource::handOver() {
    if (direct_) return;
    moveChain();
    direct_ = true;
}
