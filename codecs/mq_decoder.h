// The binary adaptive arithmetic decoder of the JBIG2 region decoders, with
// the JBIG2 integer and IAID procedures on top, and the same decoder over a
// codeword segment held in memory for JPEG 2000 code blocks. Context
// statistics live apart from the decoder so that callers can keep, copy,
// reset and swap them.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ByteSource;

// One byte per context: (probability state index << 1) | MPS.
class MqContextTable {
public:
    explicit MqContextTable(unsigned size) : bytes_(size, 0) {}

    std::unique_ptr<MqContextTable> copy() const;
    void reset();
    // Copies this table's size from other; refuses (false, nothing copied)
    // when other is smaller.
    bool copyFrom(const MqContextTable& other);
    void setEntry(unsigned context, int stateIndex, int mps) {
        bytes_[context] = static_cast<uint8_t>((stateIndex << 1) + mps);
    }
    unsigned size() const { return static_cast<unsigned>(bytes_.size()); }
    uint8_t entry(unsigned context) const { return bytes_[context]; }

private:
    friend class MqDecoder;
    std::vector<uint8_t> bytes_;
};

class MqDecoder {
public:
    MqDecoder() = default;
    MqDecoder(const MqDecoder&) = delete;
    MqDecoder& operator=(const MqDecoder&) = delete;
    ~MqDecoder() { cleanup(); }

    // The source stays the caller's. With a data length, reads past that many
    // bytes deliver 0xFF instead of touching the source.
    void setSource(ByteSource* source) {
        source_ = source;
        memory_ = false;
        filler_ = 0;
        chargedFiller_ = 0;
        charging_ = false;
        limitLength_ = false;
    }
    void setSource(ByteSource* source, int dataLength) {
        source_ = source;
        memory_ = false;
        dataLen_ = dataLength;
        limitLength_ = true;
    }
    // Decodes the bytes [begin, end) and 0xFF beyond them. A marker ends the
    // data as it does without a length limit, so that a piece of coded data
    // whose end marker or trailing 0xFF bytes were left out decodes the same.
    void setData(const uint8_t* begin, const uint8_t* end) {
        source_ = nullptr;
        memory_ = true;
        ptr_ = begin;
        end_ = end;
        filler_ = 0;
        chargedFiller_ = 0;
        charging_ = false;
        limitLength_ = false;
    }
    void start();
    // Skips the unread rest of a limited run, stopping early at the end of
    // the source's data.
    void cleanup();

    int decodeBit(unsigned context, MqContextTable& table) {
        ++decisions_;
        uint8_t& cx = table.bytes_[context];
        unsigned i = cx >> 1;
        int mps = cx & 1;
        uint32_t q = kQe[i];
        a_ -= q;
        int bit;
        if (c_ < a_) {
            if (a_ & 0x80000000u) return mps;
            if (a_ < q) {
                bit = 1 - mps;
                cx = static_cast<uint8_t>((kNlps[i] << 1) | (kSwitch[i] ? 1 - mps : mps));
            } else {
                bit = mps;
                cx = static_cast<uint8_t>((kNmps[i] << 1) | mps);
            }
        } else {
            c_ -= a_;
            if (a_ < q) {
                bit = mps;
                cx = static_cast<uint8_t>((kNmps[i] << 1) | mps);
            } else {
                bit = 1 - mps;
                cx = static_cast<uint8_t>((kNlps[i] << 1) | (kSwitch[i] ? 1 - mps : mps));
            }
            a_ = q;
        }
        renormalise();
        return bit;
    }

    // Up to max decisions in one context, as many as come out its more
    // probable symbol without renormalising: they leave the context's state
    // as it is, and are decided all at once. Returns how many were taken.
    // The run counts as one decision: it costs about as much.
    int decodeMpsRun(unsigned context, const MqContextTable& table, int max) {
        const uint32_t q = kQe[table.bytes_[context] >> 1];
        // The k-th such decision needs a - k q to keep its top bit and to
        // stay above c.
        if (c_ >= a_ || a_ - 0x80000000u < q) return 0;
        const uint64_t room = std::min(a_ - 0x80000000u, a_ - c_ - 1);
        const uint64_t want = static_cast<uint64_t>(max) * q;
        const uint64_t k = want <= room ? static_cast<uint64_t>(max) : room / q;
        a_ -= static_cast<uint32_t>(k * q);
        ++decisions_;
        return static_cast<int>(k);
    }

    // A signed integer (false: out-of-band, value untouched). The table needs
    // 512 contexts; a smaller one reads as out-of-band.
    bool decodeInt(int* value, MqContextTable& table);
    // A symbol of codeLen bits (0..31) from a table of 1 << (codeLen + 1)
    // contexts; a smaller table or a longer code gives 0.
    unsigned decodeIaid(unsigned codeLen, MqContextTable& table);

    // Filler bytes served past the end of the data: past a length limit or
    // a piece's end, or (without a limit) from a marker on.
    int fillerBytes() const {
        if (limitLength_) return dataLen_ < 0 ? -dataLen_ : 0;
        return filler_;
    }

    // The grace is a number of filler bytes shared by every piece of data
    // given from here on: a stream's pieces draw on one grace, so that many
    // empty ones cannot each decode a grace's worth of decisions for free.
    // Once it is spent, the decisions a piece makes from its first filler
    // byte on are the work that filler, not data, drives. A run taken at
    // once counts as one.
    void setFillerGrace(int bytes) {
        fillerGrace_ = bytes;
        charging_ = false;
    }
    bool pastGrace() const { return charging_; }
    uint64_t fillerDecisions() const { return charging_ ? decisions_ - fillerStart_ : 0; }
    // The filler bytes served past the grace: each takes eight shifts of
    // renormalisation, which less probable decisions make often.
    uint64_t chargedFillerBytes() const { return chargedFiller_; }

    // Bytes taken from the source since the owner last set it to 0.
    int bytesRead() const { return bytesRead_; }
    void setBytesRead(int n) { bytesRead_ = n; }

    // The probability estimation table (Qe scaled to the 32-bit interval
    // register), shared with encoders in tests.
    static const uint32_t kQe[47];
    static const uint8_t kNmps[47];
    static const uint8_t kNlps[47];
    static const uint8_t kSwitch[47];

private:
    int readByte();
    void byteIn();
    // Shifts until the interval's top bit is set, a byte of code coming in
    // whenever the register runs out: all the shifts between two bytes at once.
    void renormalise() {
        int n = __builtin_clz(a_);
        while (n > ct_) {
            a_ <<= ct_;
            c_ <<= ct_;
            n -= ct_;
            byteIn();
        }
        a_ <<= n;
        c_ <<= n;
        ct_ -= n;
    }
    int decodeIntBit(MqContextTable& table);
    // Counts one more byte of filler.
    void addFiller() {
        if (filler_ < INT_MAX) ++filler_;
        if (charging_) {
            ++chargedFiller_;
            return;
        }
        if (fillerGrace_ > 0) {
            --fillerGrace_;
            return;
        }
        charging_ = true;
        fillerStart_ = decisions_;
    }

    int buf0_ = 0;
    int buf1_ = 0;
    uint32_t c_ = 0;
    uint32_t a_ = 0;
    int ct_ = 0;
    unsigned prev_ = 0;
    ByteSource* source_ = nullptr;
    bool memory_ = false;
    const uint8_t* ptr_ = nullptr;
    const uint8_t* end_ = nullptr;
    int filler_ = 0;
    int fillerGrace_ = INT_MAX;
    bool charging_ = false;
    uint64_t chargedFiller_ = 0;
    uint64_t decisions_ = 0;
    uint64_t fillerStart_ = 0;
    int bytesRead_ = 0;
    int dataLen_ = 0;
    bool limitLength_ = false;
};

// Decodes one codeword segment held in memory: the bytes a code block
// gathered from all its packets, joined. The segment must be followed by
// 0xFF 0xFF, which the coder never writes inside one: from there on (as from
// any marker code) it reads 1-bits, as the arithmetic coder's flush expects,
// without reading further. Context states are the caller's bytes,
// (state index << 1) | MPS like MqContextTable's. Small and fully inline, so
// a caller can copy it into a local and keep its registers out of memory in
// tight loops.
class MqSegmentDecoder {
public:
    void start(const uint8_t* data) {
        p_ = data;
        cur_ = *p_++;
        c_ = (cur_ ^ 0xFFu) << 16;
        byteIn();
        c_ <<= 7;
        ct_ -= 7;
        a_ = 0x80000000u;
    }

    [[gnu::always_inline]] int decodeBit(uint8_t& cx) {
        const State& s = kStates[cx];
        const uint32_t qe = s.qe;
        const uint32_t a = a_ - qe;
        const bool low = c_ < a;
        if (low && (a & 0x80000000u)) {
            a_ = a;
            return cx & 1;
        }
        // The conditional exchange: the less probable symbol when its
        // interval came out the larger. Selected, not branched on: which
        // way a decision goes is as good as random.
        const bool lps = low == (a < qe);
        const int bit = (cx & 1) ^ lps;
        cx = lps ? s.lps : s.mps;
        c_ = low ? c_ : c_ - a;
        a_ = low ? a : qe;
        // Renormalise: as many shifts at once as C holds bits for.
        for (int n = __builtin_clz(a_); n > 0; n = __builtin_clz(a_)) {
            if (ct_ == 0) byteIn();
            const int k = n < ct_ ? n : ct_;
            a_ <<= k;
            c_ <<= k;
            ct_ -= k;
        }
        return bit;
    }

    // Per context byte: Qe and the context bytes after an MPS and an LPS.
    struct State {
        uint32_t qe;
        uint8_t mps;
        uint8_t lps;
    };
    static const std::array<State, 94> kStates;

private:
    [[gnu::always_inline]] void byteIn() {
        unsigned next = *p_;
        if (cur_ == 0xFF) {
            if (next > 0x8F) {
                ct_ = 8;
                return;
            }
            c_ += 0xFE00u - (next << 9);
            ct_ = 7;
        } else {
            c_ += 0xFF00u - (next << 8);
            ct_ = 8;
        }
        ++p_;
        cur_ = next;
    }

    uint32_t a_ = 0;
    uint32_t c_ = 0;
    int ct_ = 0;
    unsigned cur_ = 0;
    const uint8_t* p_ = nullptr;
};
