#include "codecs/jpx_block_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "support/report_error.h"

namespace {
// A stripe column's flag word. Bits 0-17: significance of the 3 x 6
// neighbourhood, three bits (west, centre, east) per row from the row above
// the stripe (0) to the row below it (5); bits 32-49 the same for negative
// signs. Per stripe row j: visited in this bit plane (18 + j), refined at
// least once (22 + j).
using Flags = uint64_t;
constexpr Flags kNeighbourhood = 0x3FFFF;
constexpr Flags kBelowStripe = Flags{0x7} << 15;
constexpr Flags kAllVisited = Flags{0xF} << 18;
constexpr Flags kAllCentres = (1u << 4) | (1u << 7) | (1u << 10) | (1u << 13);
constexpr unsigned kSignShift = 32;

constexpr Flags centre(unsigned j) {
    return Flags{1} << (3 * j + 4);
}
constexpr Flags visited(unsigned j) {
    return Flags{1} << (18 + j);
}
constexpr Flags refined(unsigned j) {
    return Flags{1} << (22 + j);
}

constexpr unsigned kFirstSignContext = 9;
constexpr unsigned kRunContext = 17;
constexpr unsigned kUniformContext = 18;
// Where a block's context table holds the significance labels of its band.
constexpr unsigned kLabelsAt = 32;

// Significance context labels by neighbour counts: h horizontal, v vertical,
// d diagonal, for LL and LH bands (HL swaps h and v) and for HH bands.
constexpr int sig_label_ll(int h, int v, int d) {
    if (h == 2) return 8;
    if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
    if (v == 2) return 4;
    if (v == 1) return 3;
    return d >= 2 ? 2 : d;
}

constexpr int sig_label_hh(int h, int v, int d) {
    int hv = h + v;
    if (d >= 3) return 8;
    if (d == 2) return hv >= 1 ? 7 : 6;
    if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
    return hv >= 2 ? 2 : hv;
}

// Labels by orientation and the nine bits of a row's neighbourhood in the
// flag word (row above, the row, row below; west, centre, east each).
struct SigLabels {
    uint8_t labels[3][512];
};

constexpr SigLabels make_sig_labels() {
    SigLabels t{};
    for (unsigned nb = 0; nb < 512; ++nb) {
        auto bit = [&](unsigned i) { return static_cast<int>((nb >> i) & 1); };
        int h = bit(3) + bit(5);
        int v = bit(1) + bit(7);
        int d = bit(0) + bit(2) + bit(6) + bit(8);
        t.labels[0][nb] = static_cast<uint8_t>(sig_label_ll(v, h, d));
        t.labels[1][nb] = static_cast<uint8_t>(sig_label_ll(h, v, d));
        t.labels[2][nb] = static_cast<uint8_t>(sig_label_hh(h, v, d));
    }
    return t;
}

constexpr SigLabels kSigLabels = make_sig_labels();

// Sign context and XOR bit by the north, west, east and south neighbours:
// significance at bits 0, 2, 4, 6, a negative sign at bits 1, 3, 5, 7.
struct SignContext {
    uint8_t context;
    uint8_t xorBit;
};

struct SignContexts {
    SignContext entries[256];
};

constexpr SignContexts make_sign_contexts() {
    SignContexts t{};
    for (unsigned i = 0; i < 256; ++i) {
        auto contribution = [&](unsigned n) {
            if (!((i >> (2 * n)) & 1)) return 0;
            return (i >> (2 * n + 1)) & 1 ? -1 : 1;
        };
        int vs = contribution(0) + contribution(3);
        int hs = contribution(1) + contribution(2);
        int h = hs < 0 ? -1 : hs > 0 ? 1 : 0;
        int v = vs < 0 ? -1 : vs > 0 ? 1 : 0;
        if (h == 0)
            t.entries[i] = {static_cast<uint8_t>(v == 0 ? 9 : 10), static_cast<uint8_t>(v < 0)};
        else
            t.entries[i] = {static_cast<uint8_t>(12 + h * v), static_cast<uint8_t>(h < 0)};
    }
    return t;
}

constexpr SignContexts kSignContexts = make_sign_contexts();

// What a pass works with, in locals so that its registers stay out of
// memory while context bytes are written: the one decoder it reads (raw or
// arithmetic), the contexts with the significance labels behind them.
template <bool Raw>
struct PassState {
    std::conditional_t<Raw, JpxBlockDecoder::RawBits, MqSegmentDecoder> coder;
    uint8_t* cx;
    size_t fstride;
    uint32_t one;

    [[gnu::always_inline]] int bit(unsigned context) {
        if constexpr (Raw)
            return coder.bit();
        else
            return coder.decodeBit(cx[context]);
    }
    [[gnu::always_inline]] int significanceBit(unsigned neighbours) {
        return bit(cx[kLabelsAt + neighbours]);
    }
};

// Marks stripe row J of the column at p significant (negative when neg) in
// its own word f and in the words that see it as a neighbour.
template <unsigned J>
[[gnu::always_inline]] inline void set_significant(Flags& f, Flags* p, size_t fstride,
                                                   uint32_t neg) {
    const Flags bits = Flags{1} | Flags{neg} << kSignShift;
    f |= bits << (3 * J + 4);
    p[-1] |= bits << (3 * J + 5);
    p[1] |= bits << (3 * J + 3);
    if constexpr (J == 0) {
        Flags* above = p - fstride;
        above[-1] |= bits << 17;
        above[0] |= bits << 16;
        above[1] |= bits << 15;
    } else if constexpr (J == 3) {
        Flags* below = p + fstride;
        below[-1] |= bits << 2;
        below[0] |= bits << 1;
        below[1] |= bits;
    }
}

// Decodes the sign of stripe row J (1 negative) in the context its north,
// west, east and south neighbours give.
template <unsigned J, bool Causal, bool Raw>
[[gnu::always_inline]] inline uint32_t decode_sign(PassState<Raw>& st, Flags f) {
    const Flags row = f >> (3 * J);
    unsigned index = static_cast<unsigned>(((row >> 1) & 0x55) | ((row >> kSignShift) & 0xAA));
    if constexpr (Causal && J == 3) index &= 0x3F;
    const SignContext& sc = kSignContexts.entries[index];
    return static_cast<uint32_t>(st.bit(sc.context) ^ sc.xorBit);
}

// Row J's significant neighbours (and itself at bit 4); vertically causal
// stripes hide the row below the last one.
template <unsigned J, bool Causal>
[[gnu::always_inline]] inline unsigned neighbourhood(Flags f) {
    return static_cast<unsigned>(f >> (3 * J)) & (Causal && J == 3 ? 0x3Fu : 0x1FFu);
}

template <unsigned J, bool Raw, bool Causal>
[[gnu::always_inline]] inline void significance_row(PassState<Raw>& st, Flags& f, Flags* p,
                                                    uint32_t* d) {
    unsigned nb = neighbourhood<J, Causal>(f);
    if (!nb || (nb & 0x10)) return;
    if (st.significanceBit(nb)) {
        uint32_t neg;
        if constexpr (Raw)
            neg = static_cast<uint32_t>(st.coder.bit());
        else
            neg = decode_sign<J, Causal>(st, f);
        d[J] = neg << 31 | st.one;
        set_significant<J>(f, p, st.fstride, neg);
    }
    f |= visited(J);
}

template <unsigned J, bool Raw, bool Causal>
[[gnu::always_inline]] inline void refinement_row(PassState<Raw>& st, Flags& f, uint32_t* d) {
    if ((f & (centre(J) | visited(J))) != centre(J)) return;
    unsigned context = f & refined(J) ? 16 : neighbourhood<J, Causal>(f) & ~0x10u ? 15 : 14;
    if (st.bit(context)) d[J] |= st.one;
    f |= refined(J) | visited(J);
}

template <unsigned J, bool Causal>
[[gnu::always_inline]] inline void cleanup_row(PassState<false>& st, Flags& f, Flags* p,
                                               uint32_t* d) {
    if (f & (centre(J) | visited(J))) return;
    if (st.significanceBit(neighbourhood<J, Causal>(f))) {
        uint32_t neg = decode_sign<J, Causal>(st, f);
        d[J] = neg << 31 | st.one;
        set_significant<J>(f, p, st.fstride, neg);
    }
}

// The first significant row of a run-length coded column, from its index
// on; every neighbour is still insignificant, so its sign has the first context.
template <unsigned J, bool Causal>
[[gnu::always_inline]] inline void run_rows(PassState<false>& st, Flags& f, Flags* p, uint32_t* d,
                                            unsigned first) {
    if constexpr (J < 4) {
        if (first == J) {
            uint32_t neg = static_cast<uint32_t>(st.bit(kFirstSignContext));
            d[J] = neg << 31 | st.one;
            set_significant<J>(f, p, st.fstride, neg);
        } else if (first < J) {
            cleanup_row<J, Causal>(st, f, p, d);
        }
        run_rows<J + 1, Causal>(st, f, p, d, first);
    }
}

// One stripe of a pass, column by column; Rows is 4, or 0 for a last stripe
// of fewer rows, given by rows.
template <unsigned Rows, bool Raw, bool Causal>
[[gnu::always_inline]] inline void significance_stripe(PassState<Raw>& st, Flags* fp, Flags* end,
                                                       uint32_t* dp, unsigned rows) {
    for (; fp != end; ++fp, dp += 4) {
        Flags f = *fp;
        if (!(f & kNeighbourhood)) continue;
        significance_row<0, Raw, Causal>(st, f, fp, dp);
        if (Rows == 4 || rows > 1) significance_row<1, Raw, Causal>(st, f, fp, dp);
        if (Rows == 4 || rows > 2) significance_row<2, Raw, Causal>(st, f, fp, dp);
        if (Rows == 4) significance_row<3, Raw, Causal>(st, f, fp, dp);
        *fp = f;
    }
}

template <unsigned Rows, bool Causal>
[[gnu::always_inline]] inline void cleanup_stripe(PassState<false>& st, Flags* fp, Flags* end,
                                                  uint32_t* dp, unsigned rows) {
    constexpr Flags runMask = (kNeighbourhood | kAllVisited) & ~(Causal ? kBelowStripe : 0);
    for (; fp != end; ++fp, dp += 4) {
        Flags f = *fp;
        if (Rows == 4 && !(f & runMask)) {
            if (!st.bit(kRunContext)) continue;
            unsigned first = static_cast<unsigned>(st.bit(kUniformContext)) << 1;
            first |= static_cast<unsigned>(st.bit(kUniformContext));
            run_rows<0, Causal>(st, f, fp, dp, first);
        } else {
            cleanup_row<0, Causal>(st, f, fp, dp);
            if (Rows == 4 || rows > 1) cleanup_row<1, Causal>(st, f, fp, dp);
            if (Rows == 4 || rows > 2) cleanup_row<2, Causal>(st, f, fp, dp);
            if (Rows == 4) cleanup_row<3, Causal>(st, f, fp, dp);
        }
        *fp = f & ~kAllVisited;
    }
}
}  // namespace

bool JpxBlockDecoder::startsSegment(uint8_t style, unsigned pass) {
    if (pass == 0 || (style & kJpxTerminateAll)) return true;
    // Under bypass the first ten passes are one arithmetic-coded segment;
    // then each bit plane's significance and refinement passes form a raw
    // segment and its cleanup pass an arithmetic-coded one.
    if (style & kJpxBypass) return pass >= 10 && (pass - 10) % 3 != 1;
    return false;
}

void JpxBlockDecoder::resetContexts() {
    std::memset(contexts_, 0, kLabelsAt);
    contexts_[0] = 4 << 1;
    contexts_[kRunContext] = 3 << 1;
    contexts_[kUniformContext] = 46 << 1;
}

void JpxBlockDecoder::clear() {
    // Coefficients are written when they become significant and read only
    // where the flags say so: they need no clearing.
    flags_.assign(size_t{fstride_} * (stripes_ + 2), 0);
    coeffs_.resize(size_t{stripes_} * w_ * 4);
}

void JpxBlockDecoder::decode(uint32_t width, uint32_t height, uint8_t style, int orientation,
                             std::span<const JpxSegment> segments) {
    w_ = width;
    h_ = height;
    stripes_ = (height + 3) / 4;
    fstride_ = width + 2;
    causal_ = (style & kJpxVerticallyCausal) != 0;
    std::memcpy(contexts_ + kLabelsAt, kSigLabels.labels[orientation], sizeof kSigLabels.labels[0]);
    clear();
    resetContexts();
    unsigned total = 0;
    for (const JpxSegment& seg : segments) total += seg.passes;
    // Passes run while fewer bit planes than the limit are complete.
    const unsigned passes = std::min(total, 3 * kJpxMaxBitPlanes - 2);
    planes_ = passes == 0 ? 0 : 1 + (passes + 1) / 3;
    cleanups_ = passes == 0 ? 0 : 1 + (passes - 1) / 3;
    partial_ = planes_ > cleanups_;
    unsigned pass = 0;
    for (const JpxSegment& seg : segments) {
        if (pass >= passes) break;
        const bool raw = (style & kJpxBypass) && pass >= 10 && (pass - 10) % 3 != 2;
        if (raw)
            raw_.start(seg.data);
        else
            mq_.start(seg.data);
        for (unsigned i = 0; i < seg.passes && pass < passes; ++i, ++pass) {
            const unsigned type = pass == 0 ? 2 : (pass - 1) % 3;
            const unsigned plane = (pass + 2) / 3;
            const uint32_t one = 1u << (planes_ - 1 - plane);
            if (type == 0) {
                if (raw)
                    causal_ ? significancePass<true, true>(one)
                            : significancePass<true, false>(one);
                else
                    causal_ ? significancePass<false, true>(one)
                            : significancePass<false, false>(one);
            } else if (type == 1) {
                if (raw)
                    causal_ ? refinementPass<true, true>(one) : refinementPass<true, false>(one);
                else
                    causal_ ? refinementPass<false, true>(one) : refinementPass<false, false>(one);
            } else {
                causal_ ? cleanupPass<true>(one) : cleanupPass<false>(one);
                if (style & kJpxSegmentationSymbols) {
                    int symbol = 0;
                    for (int k = 0; k < 4; ++k)
                        symbol = symbol << 1 | mq_.decodeBit(contexts_[kUniformContext]);
                    if (symbol != 0xA)
                        report_error(ErrorCategory::SyntaxError, -1,
                                     "Missing or invalid segmentation symbol in JPX stream");
                }
            }
            if (style & kJpxResetContexts) resetContexts();
        }
    }
}

template <bool Raw, bool Causal>
void JpxBlockDecoder::significancePass(uint32_t one) {
    PassState<Raw> st{coder<Raw>(), contexts_, fstride_, one};
    for (uint32_t s = 0; s < stripes_; ++s) {
        const unsigned rows = std::min<uint32_t>(4, h_ - 4 * s);
        Flags* fp = flags_.data() + size_t{s + 1} * fstride_ + 1;
        uint32_t* dp = coeffs_.data() + size_t{s} * w_ * 4;
        if (rows == 4)
            significance_stripe<4, Raw, Causal>(st, fp, fp + w_, dp, rows);
        else
            significance_stripe<0, Raw, Causal>(st, fp, fp + w_, dp, rows);
    }
    coder<Raw>() = st.coder;
}

template <bool Raw, bool Causal>
void JpxBlockDecoder::refinementPass(uint32_t one) {
    PassState<Raw> st{coder<Raw>(), contexts_, fstride_, one};
    for (uint32_t s = 0; s < stripes_; ++s) {
        Flags* fp = flags_.data() + size_t{s + 1} * fstride_ + 1;
        Flags* end = fp + w_;
        uint32_t* dp = coeffs_.data() + size_t{s} * w_ * 4;
        // Rows past the block are never significant: no need to know where it ends.
        for (; fp != end; ++fp, dp += 4) {
            Flags f = *fp;
            if (!(f & kAllCentres)) continue;
            refinement_row<0, Raw, Causal>(st, f, dp);
            refinement_row<1, Raw, Causal>(st, f, dp);
            refinement_row<2, Raw, Causal>(st, f, dp);
            refinement_row<3, Raw, Causal>(st, f, dp);
            *fp = f;
        }
    }
    coder<Raw>() = st.coder;
}

template <bool Causal>
void JpxBlockDecoder::cleanupPass(uint32_t one) {
    PassState<false> st{mq_, contexts_, fstride_, one};
    for (uint32_t s = 0; s < stripes_; ++s) {
        const unsigned rows = std::min<uint32_t>(4, h_ - 4 * s);
        Flags* fp = flags_.data() + size_t{s + 1} * fstride_ + 1;
        uint32_t* dp = coeffs_.data() + size_t{s} * w_ * 4;
        if (rows == 4)
            cleanup_stripe<4, Causal>(st, fp, fp + w_, dp, rows);
        else
            cleanup_stripe<0, Causal>(st, fp, fp + w_, dp, rows);
    }
    mq_ = st.coder;
}

void JpxBlockDecoder::store(int* dst, size_t stride, const JpxDequant& q,
                            unsigned zeroBitPlanes) const {
    // The planes each coefficient got bits in, and the exponents that place
    // its magnitude: those visited in an incomplete last plane got one more.
    const int64_t fComplete = int64_t{q.base} - zeroBitPlanes - cleanups_;
    const int64_t fVisited = fComplete - 1;
    const unsigned dropUnvisited = partial_ ? 1 : 0;
    const bool plain =
        !q.irreversible && q.style == 0 && q.roiShift == 0 && !partial_ && fComplete == 0;
    // The usual lossy case: every magnitude moves up by at least one bit and
    // stays below 2^30 with its half step, so ints hold it.
    const int64_t up = partial_ ? fVisited : fComplete;
    if (!plain && q.roiShift == 0 && up >= 1 && planes_ + up <= 30) {
        storeScaled(dst, stride, q, static_cast<unsigned>(up));
        return;
    }
    for (uint32_t y = 0; y < h_; ++y) {
        int* row = dst + y * stride;
        const uint32_t* cp = coeffs_.data() + size_t{y >> 2} * w_ * 4 + (y & 3);
        const Flags* fp = flags_.data() + size_t{(y >> 2) + 1} * fstride_ + 1;
        const Flags sigBit = centre(y & 3), visitBit = visited(y & 3);
        if (plain) {
            // Masks, not branches: whether a coefficient is significant is as
            // good as random.
            const unsigned sigShift = 3 * (y & 3) + 4;
            for (uint32_t x = 0; x < w_; ++x) {
                uint32_t v = cp[4 * x] & (0u - static_cast<uint32_t>((fp[x] >> sigShift) & 1));
                int m = static_cast<int>(v & 0x7FFFFFFF);
                int neg = -static_cast<int>(v >> 31);
                row[x] = (m ^ neg) - neg;
            }
            continue;
        }
        for (uint32_t x = 0; x < w_; ++x) {
            if (!(fp[x] & sigBit)) {
                row[x] = 0;
                continue;
            }
            uint32_t v = cp[4 * x];
            bool touched = partial_ && (fp[x] & visitBit);
            uint32_t mag = (v & 0x7FFFFFFF) >> (touched ? 0 : dropUnvisited);
            if (mag == 0) {
                row[x] = 0;
                continue;
            }
            int64_t f = touched ? fVisited : fComplete;
            if (q.roiShift) {
                // Background coefficients were coded below every region bit.
                int msb = 31 - __builtin_clz(mag);
                int64_t planesGot = int64_t{cleanups_} + (touched ? 1 : 0);
                if (msb < int64_t{zeroBitPlanes} + planesGot - q.magnitudePlanes) f += q.roiShift;
            }
            int64_t c = v >> 31 ? -int64_t{mag} : int64_t{mag};
            int64_t value;
            if (f < 1) {
                value = f <= -63 ? (c < 0 ? -1 : 0) : c >> -f;
            } else {
                // Saturates instead of overflowing on shifts a file can force.
                int64_t half = f >= 33 ? (int64_t{1} << 32) : (int64_t{1} << (f - 1));
                int64_t m = f >= 33 ? (int64_t{1} << 62) : (int64_t{mag} << f);
                value = c < 0 ? -(m + half) : m + half;
                value = std::clamp<int64_t>(value, INT_MIN, INT_MAX);
            }
            if (q.style != 0)
                row[x] = jpx_truncate(q.factor * static_cast<double>(value));
            else if (q.irreversible)
                row[x] = static_cast<int>(static_cast<uint32_t>(value) & (~0u << q.fracBits));
            else
                row[x] = static_cast<int>(value);
        }
    }
}

void JpxBlockDecoder::storeScaled(int* dst, size_t stride, const JpxDequant& q, unsigned up) const {
    // Coefficients that got no bit in an incomplete last plane sit a whole
    // step lower: their middle is a step up, not a half.
    const int visitedHalf = 1 << (up - 1);
    const int otherHalf = partial_ ? 1 << up : visitedHalf;
    const uint32_t mask = ~0u << q.fracBits;
    for (uint32_t y = 0; y < h_; ++y) {
        int* row = dst + y * stride;
        const uint32_t* cp = coeffs_.data() + size_t{y >> 2} * w_ * 4 + (y & 3);
        const Flags* fp = flags_.data() + size_t{(y >> 2) + 1} * fstride_ + 1;
        const Flags sigBit = centre(y & 3), visitBit = visited(y & 3);
        for (uint32_t x = 0; x < w_; ++x) {
            const Flags fl = fp[x];
            if (!(fl & sigBit)) {
                row[x] = 0;
                continue;
            }
            const uint32_t v = cp[4 * x];
            int value = static_cast<int>((v & 0x7FFFFFFF) << up) +
                        (fl & visitBit ? visitedHalf : otherHalf);
            if (q.style != 0) value = jpx_truncate(q.factor * value);
            if (v >> 31) value = -value;
            if (q.style == 0 && q.irreversible)
                value = static_cast<int>(static_cast<uint32_t>(value) & mask);
            row[x] = value;
        }
    }
}
