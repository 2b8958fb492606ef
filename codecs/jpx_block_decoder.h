// The coding passes of one JPEG 2000 code block: significance propagation,
// magnitude refinement and cleanup over arithmetic-coded or raw codeword
// segments, in buffers local to the block and reused from block to block,
// and the dequantised coefficients written into the tile-component's samples.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/mq_decoder.h"

// Code-block style bits.
inline constexpr uint8_t kJpxBypass = 1;
inline constexpr uint8_t kJpxResetContexts = 2;
inline constexpr uint8_t kJpxTerminateAll = 4;
inline constexpr uint8_t kJpxVerticallyCausal = 8;
inline constexpr uint8_t kJpxSegmentationSymbols = 32;

// Beyond this many bit planes coefficients would overflow: later passes are dropped.
inline constexpr unsigned kJpxMaxBitPlanes = 30;

// Truncation toward zero, saturating at the int range: what the
// irreversible path does with every product.
inline int jpx_truncate(double v) {
#if defined(__SSE2__)
    // Below the range the conversion gives INT_MIN by itself.
    return _mm_cvttsd_si32(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(2147483647.0)));
#else
    if (!(v > INT_MIN)) return INT_MIN;
    if (!(v < INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
#endif
}

// One codeword segment of a code block: its bytes from every packet, joined
// and followed by 0xFF 0xFF, and the passes coded in them.
struct JpxSegment {
    const uint8_t* data;
    unsigned passes;
};

// How a band's coefficients become sample values.
struct JpxDequant {
    int base = 0;       // bit position of the band's first magnitude plane, with fraction bits
    int style = 0;      // quantisation style: 0 none, 1 scalar derived, 2 scalar expounded
    double factor = 0;  // step mantissa, scalar styles only
    bool irreversible = false;
    unsigned fracBits = 0;
    // Region of interest: background coefficients sit roiShift planes lower;
    // magnitudePlanes is the band's plane count without the shift.
    unsigned roiShift = 0;
    int magnitudePlanes = 0;
};

class JpxBlockDecoder {
public:
    // Whether the pass with this index opens a codeword segment of its own
    // under the code-block style (pass 0 always does).
    static bool startsSegment(uint8_t style, unsigned pass);

    // Decodes a block of width x height coefficients from its segments, in
    // order; orientation 0 is an HL band, 1 LL or LH, 2 HH.
    void decode(uint32_t width, uint32_t height, uint8_t style, int orientation,
                std::span<const JpxSegment> segments);
    // Writes the coefficients into dst (row stride in ints) as band values.
    void store(int* dst, size_t stride, const JpxDequant& q, unsigned zeroBitPlanes) const;

    // Raw (bypass) passes: bits read as they stand, a 0 stuffed after 0xFF;
    // like MqSegmentDecoder, it stops at the 0xFF 0xFF after the segment.
    struct RawBits {
        const uint8_t* p = nullptr;
        unsigned cur = 0;
        int ct = 0;

        void start(const uint8_t* data) {
            p = data;
            cur = 0;
            ct = 0;
        }
        [[gnu::always_inline]] int bit() {
            if (ct == 0) {
                unsigned next = *p;
                if (cur == 0xFF && next > 0x8F) {
                    ct = 8;
                } else {
                    ct = cur == 0xFF ? 7 : 8;
                    cur = next;
                    ++p;
                }
            }
            --ct;
            return static_cast<int>((cur >> ct) & 1);
        }
    };

private:
    void clear();
    template <bool Raw, bool Causal>
    void significancePass(uint32_t one);
    template <bool Raw, bool Causal>
    void refinementPass(uint32_t one);
    template <bool Causal>
    void cleanupPass(uint32_t one);
    void resetContexts();
    void storeScaled(int* dst, size_t stride, const JpxDequant& q, unsigned up) const;
    template <bool Raw>
    auto& coder() {
        if constexpr (Raw)
            return raw_;
        else
            return mq_;
    }

    uint32_t w_ = 0, h_ = 0;
    uint32_t stripes_ = 0;
    uint32_t fstride_ = 0;
    bool causal_ = false;
    // One word per stripe column, bordered: the significance and signs of
    // the 3 x 6 neighbourhood of its four rows, and their visited and refined bits.
    std::vector<uint64_t> flags_;
    // Magnitude bits with the sign in bit 31, four rows of a stripe column together.
    std::vector<uint32_t> coeffs_;
    // The 19 context states, and from byte 32 the band's significance labels.
    uint8_t contexts_[32 + 512] = {};
    MqSegmentDecoder mq_;
    RawBits raw_;
    // Bit planes decoded: all of them complete, or the last one partly.
    unsigned planes_ = 0;
    unsigned cleanups_ = 0;
    bool partial_ = false;
};
