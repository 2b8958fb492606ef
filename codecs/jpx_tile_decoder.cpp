// Tile decoding of JpxDecoder: packet headers with tag trees, the three coding
// passes of each code block, dequantisation, the inverse wavelet transforms,
// the inverse component transforms, DC level shift and clipping.
#include <algorithm>
#include <climits>
#include <cmath>

#include "codecs/jpx_decoder.h"
#include "support/report_error.h"

namespace {
// Significance context labels indexed by (d + 15h + 5v) x 3 + column, where
// column 0 serves HL bands, 1 LL and LH bands, 2 HH bands.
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

struct SigTable {
    int labels[135];
};

constexpr SigTable make_sig_table() {
    SigTable t{};
    for (int h = 0; h <= 2; ++h)
        for (int v = 0; v <= 2; ++v)
            for (int d = 0; d <= 4; ++d) {
                int i = (d + 15 * h + 5 * v) * 3;
                t.labels[i] = sig_label_ll(v, h, d);
                t.labels[i + 1] = sig_label_ll(h, v, d);
                t.labels[i + 2] = sig_label_hh(h, v, d);
            }
    return t;
}

constexpr SigTable kSigTable = make_sig_table();

// Sign context and XOR bit indexed by (H + 2) x 5 + (V + 2).
struct SignEntry {
    uint8_t context;
    uint8_t xorBit;
};

struct SignTable {
    SignEntry entries[25];
};

constexpr SignTable make_sign_table() {
    SignTable t{};
    for (int hs = -2; hs <= 2; ++hs)
        for (int vs = -2; vs <= 2; ++vs) {
            int h = hs < 0 ? -1 : hs > 0 ? 1 : 0;
            int v = vs < 0 ? -1 : vs > 0 ? 1 : 0;
            SignEntry e{};
            if (h == 0)
                e = {static_cast<uint8_t>(v == 0 ? 9 : 10), static_cast<uint8_t>(v < 0)};
            else
                e = {static_cast<uint8_t>(12 + h * v), static_cast<uint8_t>(h < 0)};
            t.entries[(hs + 2) * 5 + (vs + 2)] = e;
        }
    return t;
}

constexpr SignTable kSignTable = make_sign_table();

constexpr unsigned kRunContext = 17;
constexpr unsigned kUniformContext = 18;

void init_contexts(MqContextTable& t) {
    t.reset();
    t.setEntry(0, 4, 0);
    t.setEntry(kRunContext, 3, 0);
    t.setEntry(kUniformContext, 46, 0);
}

int clamp_to_int(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

int trunc_to_int(double v) {
    if (!(v > INT_MIN)) return INT_MIN;
    if (!(v < INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// One code block's passes: the coefficients in the tile-component's samples,
// and a bordered copy of their signs (0 not significant, 1 positive, -1
// negative) so that neighbours outside the block read as not significant.
class BlockCoder {
public:
    BlockCoder(JpxCodeBlock& cb, uint32_t stride, int column, bool causal, MqDecoder& mq,
               std::vector<int8_t>& signs)
        : cb_(cb),
          w_(cb.x1 - cb.x0),
          h_(cb.y1 - cb.y0),
          stride_(stride),
          touchedStride_(0),
          column_(column),
          causal_(causal),
          mq_(mq),
          sstride_(w_ + 2),
          signs_(signs) {
        signs_.assign(size_t{sstride_} * (h_ + 2), 0);
        for (uint32_t y = 0; y < h_; ++y)
            for (uint32_t x = 0; x < w_; ++x) {
                int c = coeff(y, x);
                sign(y, x) = static_cast<int8_t>(c > 0 ? 1 : c < 0 ? -1 : 0);
            }
    }

    void setTouchedStride(uint32_t s) { touchedStride_ = s; }
    void significancePass(MqContextTable& t);
    void refinementPass(MqContextTable& t);
    void cleanupPass(MqContextTable& t);

private:
    int& coeff(uint32_t y, uint32_t x) { return cb_.coeffs[size_t{y} * stride_ + x]; }
    uint8_t& touched(uint32_t y, uint32_t x) { return cb_.touched[size_t{y} * touchedStride_ + x]; }
    int8_t& sign(uint32_t y, uint32_t x) { return signs_[size_t{y + 1} * sstride_ + x + 1]; }
    // Whether the row below counts (vertically causal stripes hide it).
    bool below(uint32_t y) const { return !(causal_ && (y & 3) == 3); }

    int label(uint32_t y, uint32_t x) {
        const int8_t* p = &sign(y, x);
        int h = (p[-1] != 0) + (p[1] != 0);
        int v = p[-static_cast<long>(sstride_)] != 0;
        int d =
            (p[-static_cast<long>(sstride_) - 1] != 0) + (p[-static_cast<long>(sstride_) + 1] != 0);
        if (below(y)) {
            v += p[sstride_] != 0;
            d += (p[sstride_ - 1] != 0) + (p[sstride_ + 1] != 0);
        }
        return kSigTable.labels[(d + 15 * h + 5 * v) * 3 + column_];
    }

    void decodeSign(uint32_t y, uint32_t x, MqContextTable& t) {
        const int8_t* p = &sign(y, x);
        int hs = p[-1] + p[1];
        int vs = p[-static_cast<long>(sstride_)] + (below(y) ? p[sstride_] : 0);
        const SignEntry& e = kSignTable.entries[(hs + 2) * 5 + (vs + 2)];
        setSign(y, x, mq_.decodeBit(e.context, t) == e.xorBit ? 1 : -1);
    }

    void setSign(uint32_t y, uint32_t x, int s) {
        coeff(y, x) = s;
        sign(y, x) = static_cast<int8_t>(s);
    }

    bool anyNeighbour(uint32_t y, uint32_t x) {
        const int8_t* p = &sign(y, x);
        const long s = static_cast<long>(sstride_);
        bool any = p[-1] || p[1] || p[-s - 1] || p[-s] || p[-s + 1];
        if (below(y)) any = any || p[s - 1] || p[s] || p[s + 1];
        return any;
    }

    JpxCodeBlock& cb_;
    uint32_t w_, h_;
    uint32_t stride_;
    uint32_t touchedStride_;
    int column_;
    bool causal_;
    MqDecoder& mq_;
    uint32_t sstride_;
    std::vector<int8_t>& signs_;
};

void BlockCoder::significancePass(MqContextTable& t) {
    for (uint32_t y0 = 0; y0 < h_; y0 += 4)
        for (uint32_t x = 0; x < w_; ++x)
            for (uint32_t y = y0; y < std::min(y0 + 4, h_); ++y) {
                if (coeff(y, x) != 0) continue;
                int cx = label(y, x);
                if (cx == 0) continue;
                if (mq_.decodeBit(static_cast<unsigned>(cx), t)) decodeSign(y, x, t);
                touched(y, x) = 1;
            }
}

void BlockCoder::refinementPass(MqContextTable& t) {
    for (uint32_t y0 = 0; y0 < h_; y0 += 4)
        for (uint32_t x = 0; x < w_; ++x)
            for (uint32_t y = y0; y < std::min(y0 + 4, h_); ++y) {
                int& c = coeff(y, x);
                if (c == 0 || touched(y, x)) continue;
                unsigned cx = (c > 1 || c < -1) ? 16 : anyNeighbour(y, x) ? 15 : 14;
                int b = mq_.decodeBit(cx, t);
                c = c > 0 ? 2 * c + b : 2 * c - b;
                touched(y, x) = 1;
            }
}

void BlockCoder::cleanupPass(MqContextTable& t) {
    const long s = static_cast<long>(sstride_);
    for (uint32_t y0 = 0; y0 < h_; y0 += 4)
        for (uint32_t x = 0; x < w_; ++x) {
            uint32_t y = y0;
            if (y0 + 4 <= h_) {
                bool run = true;
                for (uint32_t i = 0; i < 4 && run; ++i)
                    run = coeff(y0 + i, x) == 0 && !touched(y0 + i, x);
                if (run) {
                    const int8_t* top = &sign(y0, x);
                    run = !top[-s - 1] && !top[-s] && !top[-s + 1];
                    for (uint32_t i = 0; i < 4 && run; ++i)
                        run = !top[i * s - 1] && !top[i * s + 1];
                    if (run && !causal_) run = !top[4 * s - 1] && !top[4 * s] && !top[4 * s + 1];
                }
                if (run) {
                    if (!mq_.decodeBit(kRunContext, t)) continue;
                    uint32_t first = static_cast<uint32_t>(mq_.decodeBit(kUniformContext, t)) << 1;
                    first |= static_cast<uint32_t>(mq_.decodeBit(kUniformContext, t));
                    y = y0 + first;
                    setSign(y, x, mq_.decodeBit(9, t) == 0 ? 1 : -1);
                    ++y;
                }
            }
            for (; y < std::min(y0 + 4, h_); ++y) {
                if (touched(y, x)) {
                    touched(y, x) = 0;
                    continue;
                }
                if (coeff(y, x) != 0) continue;
                if (mq_.decodeBit(static_cast<unsigned>(label(y, x)), t)) decodeSign(y, x, t);
            }
        }
}
}  // namespace

// ---- packet-header bits

void JpxDecoder::startBitBuf(uint32_t budget) {
    bitBuf_ = 0;
    bitBufLen_ = 0;
    bitBufSkip_ = false;
    byteCount_ = budget;
}

bool JpxDecoder::readBits(unsigned n, uint32_t* x) {
    while (bitBufLen_ < n) {
        if (byteCount_ == 0) return false;
        int c = input()->getByte();
        if (c < 0) return false;
        --byteCount_;
        if (bitBufSkip_) {
            bitBuf_ = (bitBuf_ << 7) | static_cast<uint64_t>(c & 0x7F);
            bitBufLen_ += 7;
        } else {
            bitBuf_ = (bitBuf_ << 8) | static_cast<uint64_t>(c);
            bitBufLen_ += 8;
        }
        bitBufSkip_ = c == 0xFF;
    }
    *x = static_cast<uint32_t>((bitBuf_ >> (bitBufLen_ - n)) & ((uint64_t{1} << n) - 1));
    bitBufLen_ -= n;
    return true;
}

void JpxDecoder::skipSop() {
    if (byteCount_ >= 6 && input()->peekAt(0) == 0xFF && input()->peekAt(1) == 0x91) {
        for (int i = 0; i < 6; ++i) input()->getByte();
        byteCount_ -= 6;
        bitBufLen_ = 0;
        bitBufSkip_ = false;
    }
}

void JpxDecoder::skipEph() {
    unsigned k = bitBufSkip_ ? 3 : 2;
    if (byteCount_ >= k && input()->peekAt(static_cast<int>(k) - 2) == 0xFF &&
        input()->peekAt(static_cast<int>(k) - 1) == 0x92) {
        for (unsigned i = 0; i < k; ++i) input()->getByte();
        byteCount_ -= k;
        bitBufLen_ = 0;
        bitBufSkip_ = false;
    }
}

uint32_t JpxDecoder::finishBitBuf() {
    if (bitBufSkip_ && byteCount_ > 0) {
        input()->getByte();
        --byteCount_;
    }
    return byteCount_;
}

// ---- packets

bool JpxDecoder::readTilePartData(unsigned tileIndex, uint32_t byteCount, bool toEnd) {
    JpxTile& tile = tiles_[tileIndex];
    // Positions without a packet read nothing; a header can make nearly all
    // of them so, and this many in a row ends the tile part.
    constexpr uint64_t kMaxEmptyPositions = uint64_t{1} << 24;
    uint64_t emptyRun = 0;
    while (toEnd || byteCount != 0) {
        if (toEnd) {
            int c0 = input()->peekAt(0);
            if (c0 < 0 || (c0 == 0xFF && input()->peekAt(1) == 0xD9)) break;
        }
        const JpxTileComp& comp = tile.comps[tile.posComp];
        if (tile.posRes <= comp.levels && !comp.resLevels[tile.posRes].empty) {
            if (!readPacket(tile, &byteCount)) return false;
            emptyRun = 0;
        } else if (++emptyRun > kMaxEmptyPositions) {
            report_error(ErrorCategory::SyntaxError, position(), "No JPX packets in tile part");
            return false;
        }
        advancePosition(tile);
    }
    return true;
}

void JpxDecoder::advancePosition(JpxTile& tile) {
    const unsigned nc = static_cast<unsigned>(tile.comps.size());
    const unsigned nr = tile.maxLevels;
    const unsigned nl = tile.layers;
    switch (tile.progression) {
        case 0:  // LRCP
            if (++tile.posComp == nc) {
                tile.posComp = 0;
                if (tile.posRes++ == nr) {
                    tile.posRes = 0;
                    if (++tile.posLayer == nl) tile.posLayer = 0;
                }
            }
            break;
        case 1:  // RLCP
            if (++tile.posComp == nc) {
                tile.posComp = 0;
                if (++tile.posLayer == nl) {
                    tile.posLayer = 0;
                    if (tile.posRes++ == nr) tile.posRes = 0;
                }
            }
            break;
        case 2:  // RPCL
            if (++tile.posLayer == nl) {
                tile.posLayer = 0;
                if (++tile.posComp == nc) {
                    tile.posComp = 0;
                    if (tile.posRes++ == nr) tile.posRes = 0;
                }
            }
            break;
        default:  // PCRL, CPRL
            if (++tile.posLayer == nl) {
                tile.posLayer = 0;
                if (tile.posRes++ == nr) {
                    tile.posRes = 0;
                    if (++tile.posComp == nc) tile.posComp = 0;
                }
            }
            break;
    }
}

bool JpxDecoder::decodeTagTree(JpxTagTree& tree, uint32_t row, uint32_t col, unsigned depth,
                               bool bounded, unsigned layer, unsigned* value, bool* passed) {
    unsigned v = 0;
    *passed = false;
    for (unsigned n = depth + 1; n-- > 0;) {
        int* node = &tree.nodes[tree.levelStart[n] +
                                2 * (size_t{row >> n} * tree.levelCols[n] + (col >> n))];
        if (node[0] || node[1] != 0)
            v = static_cast<unsigned>(node[1]);
        else
            node[1] = static_cast<int>(v);
        while (!node[0] && (!bounded || layer >= v)) {
            uint32_t bit;
            if (!readBits(1, &bit)) return false;
            if (bit)
                node[0] = 1;
            else if (++v > INT_MAX / 2)
                return false;
        }
        node[1] = static_cast<int>(v);
        if (bounded && layer < v) {
            *value = v;
            return true;
        }
    }
    *value = v;
    *passed = true;
    return true;
}

bool JpxDecoder::readPacket(JpxTile& tile, uint32_t* byteCount) {
    JpxTileComp& comp = tile.comps[tile.posComp];
    JpxResLevel& res = comp.resLevels[tile.posRes];
    const unsigned layer = tile.posLayer;
    startBitBuf(*byteCount);
    if (comp.codingStyle & 2) skipSop();
    auto fail = [&]() {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX packet header");
        return false;
    };
    uint32_t bit;
    if (!readBits(1, &bit)) return fail();
    if (!bit) {
        for (JpxSubband& band : res.bands)
            for (JpxCodeBlock& cb : band.blocks) cb.included = false;
    } else {
        for (JpxSubband& band : res.bands)
            for (uint32_t j = 0; j < band.cbRows; ++j)
                for (uint32_t k = 0; k < band.cbCols; ++k) {
                    JpxCodeBlock& cb = band.blocks[size_t{j} * band.cbCols + k];
                    if (cb.x0 >= cb.x1 || cb.y0 >= cb.y1) {
                        cb.included = false;
                        continue;
                    }
                    if (!cb.seen) {
                        unsigned v;
                        bool passed;
                        if (!decodeTagTree(band.inclusion, j, k, band.depth, true, layer, &v,
                                           &passed))
                            return fail();
                        cb.included = passed;
                    } else {
                        if (!readBits(1, &bit)) return fail();
                        cb.included = bit != 0;
                    }
                    if (!cb.included) continue;
                    if (!cb.seen) {
                        unsigned v;
                        bool passed;
                        if (!decodeTagTree(band.zeroBitPlanes, j, k, band.depth, false, 0, &v,
                                           &passed))
                            return fail();
                        cb.zeroBitPlanes = v;
                    }
                    // Number of passes.
                    if (!readBits(1, &bit)) return fail();
                    if (!bit) {
                        cb.passCount = 1;
                    } else {
                        if (!readBits(1, &bit)) return fail();
                        if (!bit) {
                            cb.passCount = 2;
                        } else {
                            if (!readBits(2, &bit)) return fail();
                            if (bit < 3) {
                                cb.passCount = 3 + bit;
                            } else {
                                if (!readBits(5, &bit)) return fail();
                                if (bit < 31) {
                                    cb.passCount = 6 + bit;
                                } else {
                                    if (!readBits(7, &bit)) return fail();
                                    cb.passCount = 37 + bit;
                                }
                            }
                        }
                    }
                    for (;;) {
                        if (!readBits(1, &bit)) return fail();
                        if (!bit) break;
                        // Wider length fields than 32 bits cannot be read.
                        if (++cb.lBlock > 32) return fail();
                    }
                    if (comp.cbStyle & 4) {
                        if (cb.segLengths.size() < cb.passCount) cb.segLengths.resize(cb.passCount);
                        for (unsigned i = 0; i < cb.passCount; ++i)
                            if (!readBits(cb.lBlock, &cb.segLengths[i])) return fail();
                    } else {
                        unsigned n = cb.lBlock;
                        for (unsigned p = cb.passCount; p > 1; p >>= 1) ++n;
                        if (n > 32 || !readBits(n, &cb.segLengths[0])) return fail();
                    }
                }
    }
    if (comp.codingStyle & 4) skipEph();
    *byteCount = finishBitBuf();
    for (size_t b = 0; b < res.bands.size(); ++b) {
        JpxSubband& band = res.bands[b];
        for (JpxCodeBlock& cb : band.blocks) {
            if (!cb.included) continue;
            if (!readCodeBlockData(comp, tile.posRes, static_cast<unsigned>(b), cb)) return false;
            unsigned segs = (comp.cbStyle & 4) ? cb.passCount : 1;
            for (unsigned i = 0; i < segs; ++i)
                *byteCount = *byteCount > cb.segLengths[i] ? *byteCount - cb.segLengths[i] : 0;
            cb.seen = true;
        }
    }
    return true;
}

bool JpxDecoder::readCodeBlockData(JpxTileComp& comp, unsigned res, unsigned bandNum,
                                   JpxCodeBlock& cb) {
    auto length = [](uint32_t n) { return static_cast<int>(std::min<uint32_t>(n, INT_MAX)); };
    const bool terminated = (comp.cbStyle & 4) != 0;
    if (!cb.mq) {
        cb.mq = std::make_unique<MqDecoder>();
        cb.contexts = std::make_unique<MqContextTable>(19);
        init_contexts(*cb.contexts);
        cb.touched.assign(size_t{1} << (comp.cbWidthExp + comp.cbHeightExp), 0);
        cb.mq->setSource(input(), length(cb.segLengths[0]));
        cb.mq->start();
    } else if (terminated) {
        // Every pass ends its own codeword segment: the next one starts afresh.
        cb.mq->setSource(input(), length(cb.segLengths[0]));
        cb.mq->start();
    } else {
        cb.mq->restart(length(cb.segLengths[0]));
    }
    int column = res == 0 ? 1 : bandNum == 1 ? 1 : bandNum == 0 ? 0 : 2;
    BlockCoder coder(cb, comp.width, column, (comp.cbStyle & 8) != 0, *cb.mq, signScratch_);
    coder.setTouchedStride(1u << comp.cbWidthExp);
    for (unsigned i = 0; i < cb.passCount; ++i) {
        if (terminated && i > 0) {
            cb.mq->setSource(input(), length(cb.segLengths[i]));
            cb.mq->start();
        }
        // Beyond this many bit planes coefficients would overflow.
        if (cb.bitPlanesDone < kMaxBitPlanes) {
            MqContextTable& t = *cb.contexts;
            switch (cb.nextPass) {
                case 0:
                    coder.significancePass(t);
                    break;
                case 1:
                    coder.refinementPass(t);
                    break;
                default:
                    coder.cleanupPass(t);
                    if (comp.cbStyle & 0x20) {
                        int sym = 0;
                        for (int k = 0; k < 4; ++k) sym = sym << 1 | cb.mq->decodeBit(18, t);
                        if (sym != 0xA)
                            report_error(ErrorCategory::SyntaxError, position(),
                                         "Missing or invalid segmentation symbol in JPX stream");
                    }
                    ++cb.bitPlanesDone;
                    break;
            }
            cb.nextPass = static_cast<uint8_t>(cb.nextPass == 2 ? 0 : cb.nextPass + 1);
            if (comp.cbStyle & 2) init_contexts(t);
        }
        if (terminated) cb.mq->cleanup();
    }
    cb.mq->cleanup();
    return true;
}

// ---- dequantisation and transforms

bool JpxDecoder::checkSteps(const JpxTileComp& comp) {
    int style = comp.quantStyle & 0x1F;
    unsigned need = style == 1 ? 1 : 3 * comp.levels + 1;
    if (comp.stepCount < need) {
        report_error(ErrorCategory::SyntaxError, position(),
                     "JPX quantisation gives fewer steps than bands");
        return false;
    }
    return true;
}

void JpxDecoder::dequantiseBand(JpxTileComp& comp, JpxSubband& band, unsigned res,
                                unsigned bandNum) {
    const int style = comp.quantStyle & 0x1F;
    const int guard = comp.quantStyle >> 5;
    const bool irreversible = comp.wavelet == 0;
    unsigned index = (res == 0 || style == 1) ? 0 : 3 * (res - 1) + 1 + bandNum;
    unsigned step = comp.steps[index];
    int base;
    double factor = 0;
    if (style != 0) {
        factor = static_cast<double>((step & 0x7FF) | 0x800) / 2048.0;
        int gain = res == 0 ? -1 : bandNum == 2 ? 1 : 0;
        base = guard + static_cast<int>(comp.precision) + gain;
    } else {
        base = guard + static_cast<int>((step >> 3) & 0x1F) - 1;
    }
    if (irreversible) base += static_cast<int>(comp.fracBits);
    const uint32_t tstride = 1u << comp.cbWidthExp;
    for (JpxCodeBlock& cb : band.blocks) {
        if (!cb.coeffs) continue;
        const uint32_t w = cb.x1 - cb.x0, h = cb.y1 - cb.y0;
        const int64_t shiftBase =
            int64_t{base} - int64_t{cb.zeroBitPlanes} - int64_t{cb.bitPlanesDone};
        for (uint32_t y = 0; y < h; ++y) {
            int* row = cb.coeffs + size_t{y} * comp.width;
            for (uint32_t x = 0; x < w; ++x) {
                int c = row[x];
                if (c == 0) continue;
                int64_t f = shiftBase;
                if (!cb.touched.empty() && cb.touched[size_t{y} * tstride + x]) --f;
                int64_t v;
                if (f < 1) {
                    v = f <= -63 ? (c < 0 ? -1 : 0) : int64_t{c} >> -f;
                } else {
                    // Saturates instead of overflowing on shifts a file can force.
                    int64_t half = f >= 33 ? (int64_t{1} << 32) : (int64_t{1} << (f - 1));
                    int64_t mag = f >= 33 ? (int64_t{1} << 62) : (int64_t{c < 0 ? -c : c} << f);
                    v = c < 0 ? -(mag + half) : mag + half;
                    v = std::clamp<int64_t>(v, INT_MIN, INT_MAX);
                }
                if (style != 0)
                    row[x] = trunc_to_int(factor * static_cast<double>(v));
                else if (irreversible)
                    row[x] = static_cast<int>(static_cast<uint32_t>(clamp_to_int(v)) &
                                              (~0u << comp.fracBits));
                else
                    row[x] = clamp_to_int(v);
            }
        }
    }
}

void JpxDecoder::inverseTransform(JpxTileComp& comp) {
    if (comp.samples.empty()) return;
    dequantiseBand(comp, comp.resLevels[0].bands[0], 0, 0);
    for (unsigned r = 1; r <= comp.levels; ++r) inverseTransformLevel(comp, r);
}

void JpxDecoder::inverseTransformLevel(JpxTileComp& comp, unsigned r) {
    JpxResLevel& res = comp.resLevels[r];
    for (unsigned b = 0; b < 3; ++b) dequantiseBand(comp, res.bands[b], r, b);
    const JpxSubband& hl = res.bands[0];
    const JpxSubband& lh = res.bands[1];
    const uint32_t nx0 = lh.x1 - lh.x0, nx1 = hl.x1 - hl.x0;
    const uint32_t ny0 = hl.y1 - hl.y0, ny1 = lh.y1 - lh.y0;
    uint32_t x0, y0;
    if (r == comp.levels) {
        x0 = comp.x0;
        y0 = comp.y0;
    } else {
        x0 = comp.resLevels[r + 1].x0;
        y0 = comp.resLevels[r + 1].y0;
    }
    int* buf = comp.work.data();
    const uint32_t nx = nx0 + nx1, ny = ny0 + ny1;
    if (nx > 0) {
        const unsigned i0 = 3 + (x0 & 1);
        const bool lowFirst = hl.x0 == lh.x0;
        for (uint32_t y = 0; y < ny; ++y) {
            int* row = comp.samples.data() + size_t{y} * comp.width;
            unsigned lowAt = i0 + (lowFirst ? 0 : 1), highAt = i0 + (lowFirst ? 1 : 0);
            for (uint32_t k = 0; k < nx0; ++k) buf[lowAt + 2 * k] = row[k];
            for (uint32_t k = 0; k < nx1; ++k) buf[highAt + 2 * k] = row[nx0 + k];
            inverseTransform1D(comp, buf, i0, nx);
            for (uint32_t k = 0; k < nx; ++k) row[k] = buf[i0 + k];
        }
    }
    if (ny > 0) {
        const unsigned i0 = 3 + (y0 & 1);
        const bool lowFirst = hl.y0 == lh.y0;
        for (uint32_t x = 0; x < nx; ++x) {
            int* col = comp.samples.data() + x;
            unsigned lowAt = i0 + (lowFirst ? 0 : 1), highAt = i0 + (lowFirst ? 1 : 0);
            for (uint32_t k = 0; k < ny0; ++k) buf[lowAt + 2 * k] = col[size_t{k} * comp.width];
            for (uint32_t k = 0; k < ny1; ++k)
                buf[highAt + 2 * k] = col[size_t{ny0 + k} * comp.width];
            inverseTransform1D(comp, buf, i0, ny);
            for (uint32_t k = 0; k < ny; ++k) col[size_t{k} * comp.width] = buf[i0 + k];
        }
    }
}

void JpxDecoder::inverseTransform1D(JpxTileComp& comp, int* buf, unsigned i0, unsigned n) {
    if (n == 0) return;
    if (n == 1) {
        if (i0 == 4) buf[i0] >>= 1;
        return;
    }
    const unsigned i1 = i0 + n;
    buf[i1] = buf[i1 - 2];
    if (n == 2) {
        buf[i1 + 1] = buf[i0 + 1];
        buf[i1 + 2] = buf[i0];
        buf[i1 + 3] = buf[i0 + 1];
    } else if (n == 3) {
        buf[i1 + 1] = buf[i1 - 3];
        buf[i1 + 2] = buf[i0 + 1];
        buf[i1 + 3] = buf[i0 + 2];
    } else if (n == 4) {
        buf[i1 + 1] = buf[i1 - 3];
        buf[i1 + 2] = buf[i1 - 4];
        buf[i1 + 3] = buf[i0 + 1];
    } else {
        buf[i1 + 1] = buf[i1 - 3];
        buf[i1 + 2] = buf[i1 - 4];
        buf[i1 + 3] = buf[i1 - 5];
    }
    buf[i0 - 1] = buf[i0 + 1];
    buf[i0 - 2] = buf[i0 + 2];
    buf[i0 - 3] = buf[i0 + 3];
    if (i0 == 4) buf[0] = buf[8];
    // Neighbour sums are formed in 64 bits; results wrap to 32 like the data.
    auto sum = [&](unsigned k) { return int64_t{buf[k - 1]} + buf[k + 1]; };
    if (comp.wavelet == 1) {
        for (unsigned j = 0, k = 3; j < (i1 - 1) / 2; ++j, k += 2)
            buf[k] = static_cast<int>(buf[k] - ((sum(k) + 2) >> 2));
        if (i1 > 4)
            for (unsigned j = 0, k = 4; j < (i1 - 3) / 2; ++j, k += 2)
                buf[k] = static_cast<int>(buf[k] + (sum(k) >> 1));
        return;
    }
    auto scale = [&](unsigned count, unsigned first, double f) {
        for (unsigned j = 0, k = first; j < count; ++j, k += 2) buf[k] = trunc_to_int(buf[k] * f);
    };
    auto lift = [&](unsigned count, unsigned first, double f) {
        for (unsigned j = 0, k = first; j < count; ++j, k += 2)
            buf[k] = trunc_to_int(buf[k] - static_cast<double>(static_cast<int>(sum(k))) * f);
    };
    scale((i1 + 3) / 2, 1, 1.230174104914001);
    scale((i1 + 5) / 2, 0, 0.8128930661159609);
    lift((i1 + 3) / 2, 1, 0.443506852043971);
    lift((i1 + 1) / 2, 2, 0.882911075530934);
    if (i1 >= 3) lift((i1 - 1) / 2, 3, -0.052980118572961);
    if (i1 >= 5) lift((i1 - 3) / 2, 4, -1.586134342059924);
}

bool JpxDecoder::inverseMultiCompAndDC(JpxTile& tile) {
    if (tile.mct == 1) {
        if (tile.comps.size() < 3 || tile.comps[1].xrsiz != tile.comps[0].xrsiz ||
            tile.comps[2].xrsiz != tile.comps[0].xrsiz ||
            tile.comps[1].yrsiz != tile.comps[0].yrsiz ||
            tile.comps[2].yrsiz != tile.comps[0].yrsiz) {
            report_error(ErrorCategory::SyntaxError, position(),
                         "Bad multiple-component transform in JPX stream");
            return false;
        }
        int* c0 = tile.comps[0].samples.data();
        int* c1 = tile.comps[1].samples.data();
        int* c2 = tile.comps[2].samples.data();
        const size_t n = std::min({tile.comps[0].samples.size(), tile.comps[1].samples.size(),
                                   tile.comps[2].samples.size()});
        if (tile.comps[0].wavelet == 1) {
            for (size_t i = 0; i < n; ++i) {
                int64_t t = int64_t{c0[i]} - ((int64_t{c1[i]} + c2[i]) >> 2);
                int64_t y1 = c1[i], y2 = c2[i];
                c1[i] = static_cast<int>(t);
                c0[i] = static_cast<int>(y2 + t);
                c2[i] = static_cast<int>(y1 + t);
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                double y0 = c0[i], y1 = c1[i], y2 = c2[i];
                c0[i] = trunc_to_int(y0 + 1.402 * y2 + 0.5);
                c1[i] = trunc_to_int(y0 - 0.34413 * y1 - 0.71414 * y2 + 0.5);
                c2[i] = trunc_to_int(y0 + 1.772 * y1 + 0.5);
            }
        }
    }
    for (JpxTileComp& comp : tile.comps) {
        const int64_t p = comp.precision;
        const int64_t lo = comp.isSigned ? -(int64_t{1} << (p - 1)) : 0;
        const int64_t hi = comp.isSigned ? (int64_t{1} << (p - 1)) - 1 : (int64_t{1} << p) - 1;
        const int64_t shift = comp.isSigned ? 0 : int64_t{1} << (p - 1);
        const bool fixed = comp.wavelet == 0;
        for (int& s : comp.samples) {
            int64_t v = fixed ? (s >> comp.fracBits) : s;
            s = static_cast<int>(std::clamp<int64_t>(v + shift, lo, hi));
        }
    }
    return true;
}
