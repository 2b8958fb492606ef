// The inverse transforms of JpxDecoder: dequantisation parameters of each
// band, the inverse wavelet transforms (reversible 5/3 and irreversible 9/7
// in truncated 16.16 fixed point), the inverse component transforms, DC
// level shift and clipping.
#include <algorithm>
#include <climits>
#include <cstring>

#include "codecs/jpx_decoder.h"
#include "support/report_error.h"

namespace {
// Lines are transformed this many at a time, side by side in the work
// buffer: position k of line g at buf[k * kLanes + g]. Columns then read and
// write whole runs of a row instead of one sample per row.
constexpr unsigned kLanes = 8;

// Sums wrap to 32 bits like the data; no lane may overflow into undefined behaviour.
inline int wrap_add(int a, int b) {
    // Adding as unsigned wraps modulo 2^32 rather than overflowing a signed int.
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int* at(int* buf, unsigned k) {
    // Position k of the buffer is a run of kLanes ints, one for each line.
    return buf + size_t{k} * kLanes;
}

// Symmetric extension of positions i0 .. i0 + n - 1 (n >= 2): low-pass
// values at odd, high-pass at even positions.
void extend(int* buf, unsigned i0, unsigned n) {
    // The data occupy positions i0 to i1 - 1, with i0 equal to 3 or 4. Up to four positions past
    // each end are filled by mirroring about the end samples, without repeating them.
    const unsigned i1 = i0 + n;
    auto copy = [&](unsigned to, unsigned from) {
        std::memcpy(at(buf, to), at(buf, from), kLanes * sizeof(int));
    };
    // The right side is filled first because, for n of 2 and 3, the left-side copies below read
    // positions past i1 that are set only here.
    copy(i1, i1 - 2);
    // Short lines mirror more than once: with n = 2 and i0 = 3, the data at positions 3 and 4
    // extend as 3, 4, 3, 4, 3, 4 through position 8.
    if (n == 2) {
        copy(i1 + 1, i0 + 1);
        copy(i1 + 2, i0);
        copy(i1 + 3, i0 + 1);
    } else if (n == 3) {
        copy(i1 + 1, i1 - 3);
        copy(i1 + 2, i0 + 1);
        copy(i1 + 3, i0 + 2);
    } else if (n == 4) {
        copy(i1 + 1, i1 - 3);
        copy(i1 + 2, i1 - 4);
        copy(i1 + 3, i0 + 1);
    } else {
        copy(i1 + 1, i1 - 3);
        copy(i1 + 2, i1 - 4);
        copy(i1 + 3, i1 - 5);
    }
    copy(i0 - 1, i0 + 1);
    copy(i0 - 2, i0 + 2);
    copy(i0 - 3, i0 + 3);
    // When i0 is 4 the left side needs a fourth position, position 0, which is mirrored from i0 +
    // 4.
    if (i0 == 4) copy(0, 8);
}

void lift_53(int* buf, unsigned i0, unsigned n) {
    const unsigned i1 = i0 + n;
    // The first loop recovers the values at odd buffer positions from 3 onward by subtracting
    // (left + right + 2) >> 2 of their neighbours. This includes the extension positions that the
    // second loop reads.
    for (unsigned j = 0, k = 3; j < (i1 - 1) / 2; ++j, k += 2) {
        int* c = at(buf, k);
        const int* l = c - kLanes;
        const int* r = c + kLanes;
        for (unsigned g = 0; g < kLanes; ++g)
            c[g] = static_cast<int>(static_cast<uint32_t>(c[g]) -
                                    static_cast<uint32_t>(wrap_add(wrap_add(l[g], r[g]), 2) >> 2));
    }
    if (i1 <= 4) return;
    // The second loop adds (left + right) >> 1 to the even positions from 4, reading the odd
    // values the first loop has just restored; in the other order it would read values not yet
    // restored.
    for (unsigned j = 0, k = 4; j < (i1 - 3) / 2; ++j, k += 2) {
        int* c = at(buf, k);
        const int* l = c - kLanes;
        const int* r = c + kLanes;
        for (unsigned g = 0; g < kLanes; ++g) c[g] = wrap_add(c[g], wrap_add(l[g], r[g]) >> 1);
    }
}

#if defined(__SSE2__)
// Four lanes at a time: the products in double precision, truncated and
// saturated as jpx_truncate does.
inline __m128i truncate4(__m128d low, __m128d high) {
    // Values are clamped from above only, because _mm_cvttpd_epi32 itself gives INT_MIN for
    // results below the int range.
    const __m128d max = _mm_set1_pd(2147483647.0);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_min_pd(low, max)),
                              _mm_cvttpd_epi32(_mm_min_pd(high, max)));
}

inline __m128d low_pd(__m128i v) {
    return _mm_cvtepi32_pd(v);
}

inline __m128d high_pd(__m128i v) {
    // Shuffle 0x0E moves lanes 2 and 3 down so that the conversion can widen them.
    return _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0x0E));
}
#endif

void scale_97(int* buf, unsigned count, unsigned first, double f) {
    // count positions are multiplied, every second one starting at first.
    for (unsigned j = 0, k = first; j < count; ++j, k += 2) {
        int* c = at(buf, k);
#if defined(__SSE2__)
        const __m128d fv = _mm_set1_pd(f);
        for (unsigned g = 0; g < kLanes; g += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + g));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + g),
                             truncate4(_mm_mul_pd(low_pd(v), fv), _mm_mul_pd(high_pd(v), fv)));
        }
#else
        for (unsigned g = 0; g < kLanes; ++g) c[g] = jpx_truncate(c[g] * f);
#endif
    }
}

void lift_97_step(int* buf, unsigned count, unsigned first, double f) {
    for (unsigned j = 0, k = first; j < count; ++j, k += 2) {
        int* c = at(buf, k);
        const int* l = c - kLanes;
        const int* r = c + kLanes;
#if defined(__SSE2__)
        const __m128d fv = _mm_set1_pd(f);
        for (unsigned g = 0; g < kLanes; g += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + g));
            // The neighbour sum is formed in 32-bit integers, wrapping as wrap_add does in the
            // scalar path, before it is widened to double.
            __m128i sum = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + g)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + g)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + g),
                             truncate4(_mm_sub_pd(low_pd(v), _mm_mul_pd(low_pd(sum), fv)),
                                       _mm_sub_pd(high_pd(v), _mm_mul_pd(high_pd(sum), fv))));
        }
#else
        for (unsigned g = 0; g < kLanes; ++g)
            c[g] = jpx_truncate(c[g] - static_cast<double>(wrap_add(l[g], r[g])) * f);
#endif
    }
}

void lift_97(int* buf, unsigned i0, unsigned n) {
    const unsigned i1 = i0 + n;
    // Both scalings come first, then four lifting steps alternate parity, each reading neighbours
    // the previous step wrote. The counts reach past i1 so that the extension positions read by
    // later steps are updated too: with i1 = 10, the first scaling touches the 6 odd positions 1
    // to 11.
    scale_97(buf, (i1 + 3) / 2, 1, 1.230174104914001);
    scale_97(buf, (i1 + 5) / 2, 0, 0.8128930661159609);
    lift_97_step(buf, (i1 + 3) / 2, 1, 0.443506852043971);
    lift_97_step(buf, (i1 + 1) / 2, 2, 0.882911075530934);
    if (i1 >= 3) lift_97_step(buf, (i1 - 1) / 2, 3, -0.052980118572961);
    if (i1 >= 5) lift_97_step(buf, (i1 - 3) / 2, 4, -1.586134342059924);
}

// One-dimensional inverse transform of kLanes lines at positions i0 .. i0 + n - 1.
void inverse_1d(int* buf, unsigned i0, unsigned n, bool reversible) {
    // extend needs at least two values, so empty lines and one-value lines are handled here.
    if (n == 0) return;
    if (n == 1) {
        // A lone value is low-pass at an even coordinate and kept, high-pass at an odd one and
        // halved.
        if (i0 == 4)
            for (unsigned g = 0; g < kLanes; ++g) at(buf, i0)[g] >>= 1;
        return;
    }
    extend(buf, i0, n);
    if (reversible)
        lift_53(buf, i0, n);
    else
        lift_97(buf, i0, n);
}

// Where a line's low-pass (first) and high-pass values go in the buffer.
struct Interleave {
    // i0 is where the line starts in the buffer. lowAt and highAt are the positions of the first
    // low-pass and first high-pass values, and the later values follow two positions apart.
    unsigned i0, lowAt, highAt;
};

Interleave interleave(uint32_t start, bool lowFirst) {
    // i0 is 3 for an even start coordinate and 4 for an odd one, which always leaves at least
    // three positions before it for extend.
    unsigned i0 = 3 + (start & 1);
    return {i0, i0 + (lowFirst ? 0 : 1), i0 + (lowFirst ? 1 : 0)};
}
}  // namespace

bool JpxDecoder::checkSteps(const JpxTileComp& comp) {
    int style = comp.quantStyle & 0x1F;
    // Derived quantisation (style 1) needs a single step. The other styles need one step per band,
    // 3 * levels + 1, which is 16 for 5 levels.
    unsigned need = style == 1 ? 1 : 3 * comp.levels + 1;
    if (comp.stepCount < need) {
        report_error(ErrorCategory::SyntaxError, position(),
                     "JPX quantisation gives fewer steps than bands");
        return false;
    }
    return true;
}

JpxDequant JpxDecoder::bandDequant(const JpxTileComp& comp, unsigned res, unsigned bandNum) const {
    JpxDequant q;
    q.style = comp.quantStyle & 0x1F;
    const int guard = comp.quantStyle >> 5;
    q.irreversible = comp.wavelet == 0;
    q.fracBits = comp.fracBits;
    // Steps are indexed with the lowest band first, then three per level; bands[2] of resolution 2
    // is at 3 + 1 + 2 = 6. Derived quantisation reads step 0 for every band.
    unsigned index = (res == 0 || q.style == 1) ? 0 : 3 * (res - 1) + 1 + bandNum;
    unsigned step = comp.steps[index];
    int exponent;
    if (q.style != 0) {
        // A 16-bit step holds an 11-bit mantissa with a 5-bit exponent above it. The factor is 1 +
        // mantissa / 2048, from 1 up to just under 2.
        q.factor = static_cast<double>((step & 0x7FF) | 0x800) / 2048.0;
        // gain is -1 for the lowest band, 1 for bands[2] and 0 otherwise, and it is added to the
        // guard bits and the precision.
        int gain = res == 0 ? -1 : bandNum == 2 ? 1 : 0;
        q.base = guard + static_cast<int>(comp.precision) + gain;
        exponent = static_cast<int>((step >> 11) & 0x1F);
        // Derived steps: the exponent drops by one per level below the lowest band.
        if (q.style == 1 && res > 0) exponent -= static_cast<int>(res) - 1;
    } else {
        // Without quantisation, the step byte carries only the exponent, in its bits 3 to 7.
        exponent = static_cast<int>((step >> 3) & 0x1F);
        q.base = guard + exponent - 1;
    }
    // The irreversible path keeps fracBits of fraction in every sample, so base grows by the same
    // amount.
    if (q.irreversible) q.base += static_cast<int>(comp.fracBits);
    q.roiShift = comp.roiShift;
    // For example, 2 guard bits and exponent 9 give 10 magnitude planes.
    q.magnitudePlanes = guard + exponent - 1;
    return q;
}

void JpxDecoder::inverseTransform(JpxTileComp& comp) {
    if (comp.sampleCount == 0) return;
    // Levels run from 1 upward, because each level rebuilds in place the low band that the next
    // level reads.
    for (unsigned r = 1; r <= comp.levels; ++r) inverseTransformLevel(comp, r);
}

void JpxDecoder::inverseTransformLevel(JpxTileComp& comp, unsigned r) {
    const JpxResLevel& res = comp.resLevels[r];
    const JpxSubband& hl = res.bands[0];
    const JpxSubband& lh = res.bands[1];
    // Along x, the low count is the width of bands[1] and the high count that of bands[0]. Along
    // y, the low count is the height of bands[0] and the high count that of bands[1].
    const uint32_t nx0 = lh.x1 - lh.x0, nx1 = hl.x1 - hl.x0;
    const uint32_t ny0 = hl.y1 - hl.y0, ny1 = lh.y1 - lh.y0;
    const uint32_t nx = nx0 + nx1, ny = ny0 + ny1;
    const size_t width = comp.width;
    const bool reversible = comp.wavelet == 1;
    int* samples = comp.samples.get();
    // The eight spare positions cover extend's four on each side, and the vector starts zeroed.
    std::vector<int> work((std::max(nx, ny) + 8) * size_t{kLanes});
    int* buf = work.data();
    if (nx > 0) {
        // Low-pass values come first when both bands start at the same index. A resolution
        // starting at 4 gives low and high starts of 2 and 2; one starting at 5 gives 3 and 2, so
        // high-pass comes first.
        const Interleave il = interleave(res.x0, hl.x0 == lh.x0);
        int* rows[kLanes];
        // Rows are done kLanes at a time: their low values are gathered, then their high values,
        // interleaved in the buffer, and the result is written back from each row's start.
        for (uint32_t y = 0; y < ny; y += kLanes) {
            const unsigned lanes = std::min<uint32_t>(kLanes, ny - y);
            for (unsigned g = 0; g < lanes; ++g) rows[g] = samples + (y + g) * width;
            // Lanes past the last row carry zeros.
            if (lanes < kLanes) std::fill(buf, buf + (size_t{nx} + 8) * kLanes, 0);
            for (uint32_t k = 0; k < nx0; ++k) {
                int* d = at(buf, il.lowAt + 2 * k);
                for (unsigned g = 0; g < lanes; ++g) d[g] = rows[g][k];
            }
            for (uint32_t k = 0; k < nx1; ++k) {
                int* d = at(buf, il.highAt + 2 * k);
                for (unsigned g = 0; g < lanes; ++g) d[g] = rows[g][nx0 + k];
            }
            inverse_1d(buf, il.i0, nx, reversible);
            for (uint32_t k = 0; k < nx; ++k) {
                const int* d = at(buf, il.i0 + k);
                for (unsigned g = 0; g < lanes; ++g) rows[g][k] = d[g];
            }
        }
    }
    if (ny > 0) {
        // The vertical pass runs after the horizontal one, over the full nx columns, copying runs
        // of up to kLanes samples per row with memcpy.
        const Interleave il = interleave(res.y0, hl.y0 == lh.y0);
        for (uint32_t x = 0; x < nx; x += kLanes) {
            const size_t lanes = std::min<uint32_t>(kLanes, nx - x);
            if (lanes == kLanes) {
                for (uint32_t k = 0; k < ny0; ++k)
                    std::memcpy(at(buf, il.lowAt + 2 * k), samples + k * width + x,
                                sizeof(int) * kLanes);
                for (uint32_t k = 0; k < ny1; ++k)
                    std::memcpy(at(buf, il.highAt + 2 * k), samples + (ny0 + k) * width + x,
                                sizeof(int) * kLanes);
                inverse_1d(buf, il.i0, ny, reversible);
                for (uint32_t k = 0; k < ny; ++k)
                    std::memcpy(samples + k * width + x, at(buf, il.i0 + k), sizeof(int) * kLanes);
                continue;
            }
            // The last columns: lanes past them carry zeros.
            std::fill(buf, buf + (size_t{ny} + 8) * kLanes, 0);
            for (uint32_t k = 0; k < ny0; ++k)
                std::memcpy(at(buf, il.lowAt + 2 * k), samples + k * width + x,
                            lanes * sizeof(int));
            for (uint32_t k = 0; k < ny1; ++k)
                std::memcpy(at(buf, il.highAt + 2 * k), samples + (ny0 + k) * width + x,
                            lanes * sizeof(int));
            inverse_1d(buf, il.i0, ny, reversible);
            for (uint32_t k = 0; k < ny; ++k)
                std::memcpy(samples + k * width + x, at(buf, il.i0 + k), lanes * sizeof(int));
        }
    }
}

namespace {
// DC level shift and clipping of one sample, with the fraction bits of the
// irreversible path dropped first: clipped before the shift, so that nothing
// can overflow.
struct Level {
    // lo and hi bound the signed range of the precision, and shift adds the offset back for
    // unsigned components.
    int lo, hi, shift;
    unsigned frac;

    explicit Level(const JpxTileComp& comp)
        : lo(-(1 << (comp.precision - 1))),
          hi((1 << (comp.precision - 1)) - 1),
          shift(comp.isSigned ? 0 : 1 << (comp.precision - 1)),
          frac(comp.wavelet == 0 ? comp.fracBits : 0) {}

    int operator()(int v) const {
        // For 8-bit unsigned samples, the value is cut to -128 to 127 and then shifted to 0 to
        // 255.
        v >>= frac;
        v = v < lo ? lo : v;
        v = v > hi ? hi : v;
        return v + shift;
    }
};
}  // namespace

bool JpxDecoder::inverseMultiCompAndDC(JpxTile& tile) {
    size_t transformed = 0;
    // mct 1 needs at least three components with equal subsampling, and only the first three take
    // part.
    if (tile.mct == 1) {
        if (tile.comps.size() < 3 || tile.comps[1].xrsiz != tile.comps[0].xrsiz ||
            tile.comps[2].xrsiz != tile.comps[0].xrsiz ||
            tile.comps[1].yrsiz != tile.comps[0].yrsiz ||
            tile.comps[2].yrsiz != tile.comps[0].yrsiz) {
            report_error(ErrorCategory::SyntaxError, position(),
                         "Bad multiple-component transform in JPX stream");
            return false;
        }
        int* c0 = tile.comps[0].samples.get();
        int* c1 = tile.comps[1].samples.get();
        int* c2 = tile.comps[2].samples.get();
        // n is the number of samples all three planes share by index.
        const size_t n = std::min(
            {tile.comps[0].sampleCount, tile.comps[1].sampleCount, tile.comps[2].sampleCount});
        // The level shift goes along in the same pass over the samples.
        const Level l0(tile.comps[0]), l1(tile.comps[1]), l2(tile.comps[2]);
        if (tile.comps[0].wavelet == 1) {
            for (size_t i = 0; i < n; ++i) {
                // In the reversible case, t = Y0 - ((Y1 + Y2) >> 2) becomes component 1, and Y2 +
                // t and Y1 + t become components 0 and 2, all in wrapping arithmetic.
                int y1 = c1[i], y2 = c2[i];
                int t = wrap_add(c0[i], -(wrap_add(y1, y2) >> 2));
                c1[i] = l1(t);
                c0[i] = l0(wrap_add(y2, t));
                c2[i] = l2(wrap_add(y1, t));
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                // In the irreversible case, the samples are combined in double precision and
                // truncated before the level shift. The choice between the two cases follows
                // component 0's wavelet alone.
                double y0 = c0[i], y1 = c1[i], y2 = c2[i];
                c0[i] = l0(jpx_truncate(y0 + 1.402 * y2 + 0.5));
                c1[i] = l1(jpx_truncate(y0 - 0.34413 * y1 - 0.71414 * y2 + 0.5));
                c2[i] = l2(jpx_truncate(y0 + 1.772 * y1 + 0.5));
            }
        }
        // Components of unequal size keep the shift to do past the shortest.
        transformed = n;
    }
    // Every component gets the level shift. The first three skip the samples the component
    // transform has already shifted; the others start at 0.
    for (size_t c = 0; c < tile.comps.size(); ++c) {
        JpxTileComp& comp = tile.comps[c];
        const Level level(comp);
        int* s = comp.samples.get();
        for (size_t i = c < 3 ? transformed : 0; i < comp.sampleCount; ++i) s[i] = level(s[i]);
    }
    return true;
}
