// Generic and refinement regions: the two bitmap procedures every other
// JBIG2 segment builds on.
#include <algorithm>
#include <climits>

#include "codecs/jbig2_decoder.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;
// How far below its own rows a region refinement reads its reference: one
// row for its neighbourhood, up to 127 for its AT pixel.
constexpr int64_t kRefinementReach = 128;
// The end-of-facsimile-block code: two end-of-line codes.
constexpr uint32_t kEndOfBlock = 0x001001;
// How often a row looks for the end of its data: every 4096 bytes, or 32768
// pixels (masks). Each look charges the pixels up to the next.
constexpr int kFillerCheckBytes = 0xFFF;
constexpr int kFillerCheckPixels = 0x7FFF;
constexpr int64_t kFillerCheckWork = kFillerCheckPixels + 1;

// The typical-prediction context of each template, in this decoder's bit
// order (the rows above, then the row so far, then the AT pixels).
constexpr unsigned kTpContext[4] = {0x3953, 0x079A, 0x0E3, 0x18B};

// The AT pixels at their nominal places ((3, -1), (-3, -1), (2, -2), (-2, -2)
// for template 0, (3, -1) for template 1, (2, -1) for templates 2 and 3), from
// the windows of the rows above.
template <int Templ>
unsigned nominal_at(uint32_t l1, uint32_t l2, int j) {
    if constexpr (Templ == 0)
        return ((l1 >> (12 - j)) & 1) << 3 | ((l1 >> (18 - j)) & 1) << 2 |
               ((l2 >> (13 - j)) & 1) << 1 | ((l2 >> (17 - j)) & 1);
    if constexpr (Templ == 1) return (l1 >> (12 - j)) & 1;
    return (l1 >> (13 - j)) & 1;
}

bool nominal_at_pixels(int templ, const int* atx, const int* aty) {
    static const int kX[4][4] = {{3, -3, 2, -2}, {3}, {2}, {2}};
    static const int kY[4][4] = {{-1, -1, -2, -2}, {-1}, {-1}, {-1}};
    for (int k = 0; k < (templ == 0 ? 4 : 1); ++k)
        if (atx[k] != kX[templ][k] || aty[k] != kY[templ][k]) return false;
    return true;
}

// Where an AT pixel comes from while a row is decoded.
enum class AtSource {
    Row,      // a row above, within reach of its 32-bit window
    Current,  // the row being decoded, up to 32 pixels back
    Zero,     // not decoded yet, or outside the bitmap
    Pixel,    // anywhere else: fetched with bounds checks
};

AtSource at_source(int atx, int aty) {
    if (aty > 0 || (aty == 0 && atx >= 0)) return AtSource::Zero;
    if (aty == 0) return atx >= -32 ? AtSource::Current : AtSource::Pixel;
    return atx >= -16 && atx <= 8 ? AtSource::Row : AtSource::Pixel;
}

// The context of pixel 8b + j from the windows of the two rows above (bytes
// b - 2 .. b + 1, so pixel 8b + j + d sits at bit 15 - j - d), the pixels
// decoded so far on this row (bit 0 = the pixel to the left) and the AT bits.
template <int Templ>
unsigned generic_context(uint32_t l1, uint32_t l2, uint32_t cur, int j, unsigned at) {
    if constexpr (Templ == 0)
        return ((l2 >> (14 - j)) & 7) << 13 | ((l1 >> (13 - j)) & 0x1F) << 8 | (cur & 0xF) << 4 |
               at;
    if constexpr (Templ == 1)
        return ((l2 >> (13 - j)) & 0xF) << 9 | ((l1 >> (13 - j)) & 0x1F) << 4 | (cur & 7) << 1 |
               at;
    if constexpr (Templ == 2)
        return ((l2 >> (14 - j)) & 7) << 7 | ((l1 >> (14 - j)) & 0xF) << 3 | (cur & 3) << 1 | at;
    return ((l1 >> (14 - j)) & 0x1F) << 5 | (cur & 0xF) << 1 | at;
}
}  // namespace

template <int Templ, Jbig2Decoder::AtPlaces Places>
void Jbig2Decoder::decodeGenericArith(MonoBitmap& bm, bool tpgdon, const MonoBitmap* skip,
                                      const int* atx, const int* aty) {
    constexpr int nAt = Templ == 0 ? 4 : 1;
    MqContextTable& stats = *genericStats_;
    const int w = bm.width(), h = bm.height(), lb = bm.lineBytes();
    AtSource kind[nAt];
    int shift[nAt];
    // A pixel of the row being decoded is bit curShift of cur, masked in
    // only for such AT pixels.
    int curShift[nAt];
    uint32_t curMask[nAt];
    for (int k = 0; k < nAt; ++k) {
        kind[k] = at_source(atx[k], aty[k]);
        shift[k] = kind[k] == AtSource::Row ? 15 - atx[k] : 15;
        curShift[k] = kind[k] == AtSource::Current ? -atx[k] - 1 : 0;
        curMask[k] = kind[k] == AtSource::Current ? 1u : 0u;
    }
    auto load = [lb](const uint8_t* r, int i) -> uint32_t { return r && i < lb ? r[i] : 0u; };
    int ltp = 0;
    const int64_t rowWork = std::min<int64_t>(w, kFillerCheckWork) + kItemWork;
    decodedRows_ = h;
    for (int y = 0; y < h; ++y) {
        if (exhausted(rowWork)) {
            decodedRows_ = y;
            return;
        }
        if (tpgdon) {
            if (mq_.decodeBit(kTpContext[Templ], stats)) ltp ^= 1;
            if (ltp) {
                if (y > 0) bm.duplicateRow(y, y - 1);
                continue;
            }
        }
        uint8_t* out = bm.row(y);
        const uint8_t* r1 = y >= 1 ? bm.row(y - 1) : nullptr;
        const uint8_t* r2 = y >= 2 ? bm.row(y - 2) : nullptr;
        const uint8_t* atRow[nAt];
        uint32_t atBits[nAt];
        for (int k = 0; k < nAt; ++k) {
            int ry = y + aty[k];
            atRow[k] = kind[k] == AtSource::Row && ry >= 0 ? bm.row(ry) : nullptr;
            atBits[k] = load(atRow[k], 0) << 8 | load(atRow[k], 1);
        }
        const uint8_t* skipRow = skip ? skip->row(y) : nullptr;
        uint32_t l1 = load(r1, 0) << 8 | load(r1, 1);
        uint32_t l2 = load(r2, 0) << 8 | load(r2, 1);
        uint32_t cur = 0;
        for (int b = 0; b < lb; ++b) {
            // A row can be as wide as the budget allows: filler is looked
            // for within it too.
            if ((b & kFillerCheckBytes) == kFillerCheckBytes && exhausted(kFillerCheckWork)) {
                decodedRows_ = y;
                return;
            }
            if (b) {
                l1 = l1 << 8 | load(r1, b + 1);
                l2 = l2 << 8 | load(r2, b + 1);
                if constexpr (Places != AtPlaces::Nominal)
                    for (int k = 0; k < nAt; ++k)
                        atBits[k] = atBits[k] << 8 | load(atRow[k], b + 1);
            }
            const int jEnd = std::min(8, w - 8 * b);
            const unsigned skipByte = skipRow ? skipRow[b] : 0u;
            unsigned outByte = 0;
            for (int j = 0; j < jEnd; ++j) {
                unsigned pixel = 0;
                if (!((skipByte >> (7 - j)) & 1)) {
                    unsigned at = 0;
                    if constexpr (Places == AtPlaces::Nominal) {
                        at = nominal_at<Templ>(l1, l2, j);
                    } else {
                        for (int k = 0; k < nAt; ++k) {
                            unsigned bit;
                            if (Places == AtPlaces::Windows)
                                bit = ((atBits[k] >> (shift[k] - j)) |
                                       ((cur >> curShift[k]) & curMask[k])) &
                                      1;
                            else if (kind[k] == AtSource::Row || kind[k] == AtSource::Zero)
                                bit = (atBits[k] >> (shift[k] - j)) & 1;
                            else if (kind[k] == AtSource::Current)
                                bit = (cur >> (-atx[k] - 1)) & 1;
                            else
                                bit = static_cast<unsigned>(
                                    bm.getPixel(8 * b + j + atx[k], y + aty[k]));
                            at = at << 1 | bit;
                        }
                    }
                    pixel = static_cast<unsigned>(
                        mq_.decodeBit(generic_context<Templ>(l1, l2, cur, j, at), stats));
                }
                outByte |= pixel << (7 - j);
                cur = cur << 1 | pixel;
            }
            out[b] = static_cast<uint8_t>(outByte);
        }
    }
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readMmrBitmap(int w, int h, int64_t mmrDataLength) {
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, w, h);
    const uint8_t* start = input_->cursor();
    const uint8_t* end = input_->limit();
    if (mmrDataLength >= 0 && mmrDataLength < end - start) end = start + mmrDataLength;
    mmr_.start(start, end);
    // The changing elements of the coding line (at most w + 1, all of them
    // before w when runs are empty) and of the reference line (those and its
    // two closing entries).
    size_t codingSize = static_cast<size_t>(w) + 1;
    const Jbig2BudgetHold hold(&budget_, static_cast<int64_t>(codingSize * 2 + 2) * 4);
    std::vector<int> coding(codingSize), ref(codingSize + 2);
    size_t codingLen = 0;
    decodedRows_ = h;
    for (int y = 0; y < h; ++y) {
        // Rows past the end of the data, or of the block, would only decode filler.
        if (mmr_.pastData() || mmr_.peek24Bits() == kEndOfBlock) {
            decodedRows_ = y;
            break;
        }
        size_t refLen = 0;
        for (size_t i = 0; i < codingLen && coding[i] < w; ++i) ref[refLen++] = coding[i];
        ref[refLen++] = w;
        ref[refLen++] = w;
        codingLen = 0;
        int64_t a0 = -1;
        int color = 0;
        size_t bi = 0;
        auto add = [&](int64_t a) {
            if (a > w) {
                report_error(ErrorCategory::SyntaxError, -1, "JBIG2 MMR change past the width");
                a = w;
            }
            if (a < std::max<int64_t>(a0, 0)) {
                report_error(ErrorCategory::SyntaxError, -1, "JBIG2 MMR change before a0");
                a = std::max<int64_t>(a0, 0);
            }
            coding[codingLen++] = static_cast<int>(a);
            return a;
        };
        while (a0 < w) {
            while (bi < refLen - 2 && (ref[bi] <= a0 || (bi & 1) != static_cast<size_t>(color)))
                ++bi;
            // Back up when a0 moved back over an element of the right colour.
            while (bi >= 2 && ref[bi - 2] > a0) bi -= 2;
            int64_t b1 = ref[bi];
            int64_t b2 = ref[std::min(bi + 1, refLen - 1)];
            int mode = mmr_.getTwoDimCode();
            if (mode < 0) break;
            if (mode == 0) {
                a0 = b2;
                continue;
            }
            if (mode == 1) {
                if (codingLen + 2 > codingSize) break;
                int64_t start0 = std::max<int64_t>(a0, 0);
                int64_t run1 = 0, run2 = 0;
                int code;
                do {
                    code = color ? mmr_.getBlackCode() : mmr_.getWhiteCode();
                    run1 += code;
                } while (code >= 64 && run1 <= w);
                do {
                    code = color ? mmr_.getWhiteCode() : mmr_.getBlackCode();
                    run2 += code;
                } while (code >= 64 && run2 <= w);
                int64_t a1 = add(start0 + run1);
                a0 = a1;
                a0 = add(a1 + run2);
                continue;
            }
            static const int kDelta[] = {0, 0, 0, 1, -1, 2, -2, 3, -3};
            if (codingLen + 1 > codingSize) break;
            a0 = add(b1 + kDelta[mode]);
            color ^= 1;
        }
        uint8_t* row = bm->row(y);
        for (size_t i = 0; i < codingLen; i += 2)
            set_run(row, coding[i], i + 1 < codingLen ? coding[i + 1] : w);
    }
    if (mmrDataLength >= 0) {
        input_->moveTo(input_->pos() + mmrDataLength);
        return bm;
    }
    if (mmr_.peek24Bits() == kEndOfBlock)
        mmr_.skipBits(24);
    else
        report_error(ErrorCategory::SyntaxError, -1, "Missing end of JBIG2 MMR data");
    // The next bitmap's data starts on the next byte.
    input_->moveTo(input_->pos() + static_cast<int64_t>(mmr_.bytesUsed()));
    return bm;
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readGenericBitmap(bool mmr, int w, int h, int templ,
                                                            bool tpgdon, const MonoBitmap* skip,
                                                            const int* atx, const int* aty,
                                                            int64_t mmrDataLength) {
    if (mmr) return readMmrBitmap(w, h, mmrDataLength);
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, w, h);
    const int nAt = templ == 0 ? 4 : 1;
    AtPlaces places = AtPlaces::Windows;
    for (int k = 0; k < nAt; ++k)
        if (at_source(atx[k], aty[k]) == AtSource::Pixel) places = AtPlaces::Anywhere;
    if (nominal_at_pixels(templ & 3, atx, aty)) places = AtPlaces::Nominal;
    auto run = [&]<int Templ>() {
        if (places == AtPlaces::Nominal)
            decodeGenericArith<Templ, AtPlaces::Nominal>(*bm, tpgdon, skip, atx, aty);
        else if (places == AtPlaces::Windows)
            decodeGenericArith<Templ, AtPlaces::Windows>(*bm, tpgdon, skip, atx, aty);
        else
            decodeGenericArith<Templ, AtPlaces::Anywhere>(*bm, tpgdon, skip, atx, aty);
    };
    switch (templ & 3) {
        case 0:
            run.operator()<0>();
            break;
        case 1:
            run.operator()<1>();
            break;
        case 2:
            run.operator()<2>();
            break;
        default:
            run.operator()<3>();
            break;
    }
    return bm;
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readGenericRefinementRegion(int w, int h, int templ,
                                                                      bool tpgron,
                                                                      const MonoBitmap& ref, int dx,
                                                                      int dy, const int* atx,
                                                                      const int* aty) {
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, w, h);
    MqContextTable& stats = *refinementStats_;
    int ltp = 0;
    const int64_t rowWork = std::min<int64_t>(w, kFillerCheckWork) + kItemWork;
    for (int y = 0; y < h; ++y) {
        if (exhausted(rowWork)) break;
        if (tpgron) {
            // The context in which only the reference pixel at (x', y') is set.
            if (mq_.decodeBit(templ ? 0x008 : 0x040, stats)) ltp ^= 1;
        }
        int64_t ry = int64_t{y} - dy;
        int yr = static_cast<int>(std::clamp<int64_t>(ry, -2, INT_MAX - 2));
        for (int x = 0; x < w; ++x) {
            if ((x & kFillerCheckPixels) == kFillerCheckPixels && exhausted(kFillerCheckWork))
                return bm;
            int64_t rx = int64_t{x} - dx;
            int xr = static_cast<int>(std::clamp<int64_t>(rx, -2, INT_MAX - 2));
            if (ltp) {
                int sum = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) sum += ref.getPixel(xr + i, yr + j);
                if (sum == 9) {
                    bm->setPixel(x, y);
                    continue;
                }
                if (sum == 0) continue;
            }
            unsigned cx;
            if (templ == 0) {
                cx = static_cast<unsigned>(bm->getPixel(x, y - 1));
                cx = (cx << 1) | static_cast<unsigned>(bm->getPixel(x + 1, y - 1));
                cx = (cx << 1) | static_cast<unsigned>(bm->getPixel(x - 1, y));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr, yr - 1));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr + 1, yr - 1));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr - 1, yr));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr, yr));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr + 1, yr));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr - 1, yr + 1));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr, yr + 1));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr + 1, yr + 1));
                cx = (cx << 1) | static_cast<unsigned>(bm->getPixel(x + atx[0], y + aty[0]));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr + atx[1], yr + aty[1]));
            } else {
                cx = static_cast<unsigned>(bm->getPixel(x - 1, y - 1));
                cx = (cx << 1) | static_cast<unsigned>(bm->getPixel(x, y - 1));
                cx = (cx << 1) | static_cast<unsigned>(bm->getPixel(x + 1, y - 1));
                cx = (cx << 1) | static_cast<unsigned>(bm->getPixel(x - 1, y));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr, yr - 1));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr - 1, yr));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr, yr));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr + 1, yr));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr, yr + 1));
                cx = (cx << 1) | static_cast<unsigned>(ref.getPixel(xr + 1, yr + 1));
            }
            if (mq_.decodeBit(cx, stats)) bm->setPixel(x, y);
        }
    }
    return bm;
}

bool Jbig2Decoder::readGenericRegionSeg(const SegmentInfo& seg, bool immediate) {
    Region r;
    unsigned flags;
    if (!readRegionInfo(&r) || !readUByte(&flags)) return false;
    bool mmr = flags & 1;
    int templ = static_cast<int>((flags >> 1) & 3);
    bool tpgdon = (flags >> 3) & 1;
    int atx[4] = {0, 0, 0, 0}, aty[4] = {0, 0, 0, 0};
    if (!mmr) {
        int n = templ == 0 ? 4 : 1;
        for (int i = 0; i < n; ++i)
            if (!readByte(&atx[i]) || !readByte(&aty[i])) return false;
    }
    uint32_t rows = r.height;
    if (seg.dataLength == kUnknownLength && immediate) {
        // The data end with a marker and the count of rows really coded.
        uint32_t coded;
        if (!findRegionEnd(mmr, &coded)) return false;
        rows = std::min(rows, coded);
    }
    if (r.width > INT_MAX || rows > INT_MAX) return false;
    if (immediate) {
        if (offPage(r) || farPastPage(r)) return true;
        // Rows below a page of known height are never seen.
        if (pageHeightField_ != kUnknownLength)
            rows = static_cast<uint32_t>(std::min<int64_t>(rows, int64_t{page_->height()} - r.y));
        growPage(int64_t{r.y} + rows);
    }
    if (rows == 0) return true;
    if (!immediate && !mmr) {
        // Decoded when a refinement reads it, if one ever does.
        keepPending(newPendingRegion(seg.number, static_cast<int>(r.width),
                                     static_cast<int>(rows), templ, tpgdon, atx, aty, 4));
        return true;
    }
    // Its area, which the budget holds, bounds the work: all of it is decoded
    // however much of it lies past the data.
    fillerBound_ = false;
    if (!mmr) {
        resetGenericStats(templ, nullptr);
        startMq();
    }
    std::unique_ptr<MonoBitmap> bm =
        readGenericBitmap(mmr, static_cast<int>(r.width), static_cast<int>(rows), templ, tpgdon,
                          nullptr, atx, aty, input_->limit() - input_->cursor());
    placeRegion(std::move(bm), r, immediate, seg.number);
    return true;
}

std::unique_ptr<PendingRegion> Jbig2Decoder::newPendingRegion(uint32_t number, int width,
                                                             int height, int templ, bool tpon,
                                                             const int* atx, const int* aty,
                                                             int atPixels) {
    std::unique_ptr<PendingRegion> pending(mem_new<PendingRegion>(number));
    // The data after the region's fields are all its own.
    pending->begin = input_->cursor();
    pending->end = input_->limit();
    pending->width = width;
    pending->height = height;
    pending->templ = templ;
    pending->tpon = tpon;
    std::copy(atx, atx + atPixels, pending->atx);
    std::copy(aty, aty + atPixels, pending->aty);
    return pending;
}

void Jbig2Decoder::keepPending(std::unique_ptr<PendingRegion> pending) {
    addSegment(std::move(pending));
    restIsPiece_ = true;
}

bool Jbig2Decoder::readGenericRefinementRegionSeg(const SegmentInfo& seg, bool immediate) {
    Region r;
    unsigned flags;
    if (!readRegionInfo(&r) || !readUByte(&flags)) return false;
    int templ = static_cast<int>(flags & 1);
    bool tpgron = (flags >> 1) & 1;
    int atx[2] = {0, 0}, aty[2] = {0, 0};
    if (templ == 0)
        for (int i = 0; i < 2; ++i)
            if (!readByte(&atx[i]) || !readByte(&aty[i])) return false;
    if (r.width > INT_MAX || r.height > INT_MAX) return false;
    if (seg.referred.size() > 1) return false;
    Jbig2Segment* referred = nullptr;
    if (seg.referred.size() == 1) {
        referred = findSegment(seg.referred[0]);
        if (!referred || (referred->type() != Jbig2SegmentType::Bitmap &&
                          referred->type() != Jbig2SegmentType::PendingRegion))
            return false;
    }
    if (immediate && (offPage(r) || farPastPage(r))) {
        if (referred) discardSegment(seg.referred[0]);
        return true;
    }
    // Rows below a page of known height are never seen, and nothing after
    // them in the data is.
    if (immediate && pageHeightField_ != kUnknownLength)
        r.height = static_cast<uint32_t>(
            std::min<int64_t>(r.height, int64_t{page_->height()} - r.y));
    if (immediate || !referred) growPage(int64_t{r.y} + r.height);
    if (!immediate) {
        // Decoded when a refinement reads it, if one ever does, from the
        // reference as it is now.
        std::unique_ptr<PendingRegion> pending =
            newPendingRegion(seg.number, static_cast<int>(r.width), static_cast<int>(r.height),
                             templ, tpgron, atx, aty, 2);
        pending->refine = true;
        if (referred) {
            pending->reference = takeSegment(seg.referred[0]);
        } else {
            pending->reference = page_->getSlice(r.x, r.y, static_cast<int>(r.width),
                                                 static_cast<int>(r.height));
        }
        if (pending->reference->type() == Jbig2SegmentType::PendingRegion) {
            auto& inner = static_cast<PendingRegion&>(*pending->reference);
            // Nesting stays shallow, so that no chain of them goes deep.
            if (inner.depth >= kMaxPendingDepth)
                pending->reference =
                    decodePendingRegion(inner, int64_t{r.height} + kRefinementReach);
            else
                pending->depth = inner.depth + 1;
        }
        keepPending(std::move(pending));
        return true;
    }
    std::unique_ptr<MonoBitmap> owned;
    const MonoBitmap* ref;
    if (!referred) {
        owned = page_->getSlice(r.x, r.y, static_cast<int>(r.width), static_cast<int>(r.height));
        ref = owned.get();
    } else if (referred->type() == Jbig2SegmentType::PendingRegion) {
        owned = decodePendingRegion(static_cast<PendingRegion&>(*referred), r.height);
        ref = owned.get();
    } else {
        ref = static_cast<MonoBitmap*>(referred);
    }
    resetRefinementStats(templ, nullptr);
    startMq();
    fillerBound_ = false;
    std::unique_ptr<MonoBitmap> bm = readGenericRefinementRegion(
        static_cast<int>(r.width), static_cast<int>(r.height), templ, tpgron, *ref, 0, 0, atx, aty);
    page_->combine(*bm, r.x, r.y, r.op);
    if (referred) discardSegment(seg.referred[0]);
    return true;
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::decodePendingRegion(const PendingRegion& region,
                                                              int64_t rows) {
    // Refinements of refinements are decoded from the innermost out. Rows
    // come out top to bottom, and no later one changes an earlier one: each
    // is decoded down to the rows the one refining it reads.
    std::vector<const PendingRegion*> chain{&region};
    std::vector<int> heights{static_cast<int>(std::min<int64_t>(region.height, rows))};
    while (chain.back()->refine &&
           chain.back()->reference->type() == Jbig2SegmentType::PendingRegion) {
        chain.push_back(static_cast<const PendingRegion*>(chain.back()->reference.get()));
        heights.push_back(static_cast<int>(
            std::min<int64_t>(chain.back()->height, int64_t{heights.back()} + kRefinementReach)));
    }
    std::unique_ptr<MonoBitmap> bm;
    for (size_t i = chain.size(); i-- > 0;) {
        const PendingRegion& p = *chain[i];
        const int height = heights[i];
        mq_.setData(p.begin, p.end);
        // Its area, which the budget holds, bounds the work: all of it is
        // decoded however much of it lies past the data.
        fillerBound_ = false;
        if (!p.refine) {
            resetGenericStats(p.templ, nullptr);
            mq_.start();
            bm = readGenericBitmap(false, p.width, height, p.templ, p.tpon, nullptr, p.atx, p.aty,
                                   0);
            continue;
        }
        resetRefinementStats(p.templ, nullptr);
        mq_.start();
        const MonoBitmap& ref = bm ? *bm : static_cast<const MonoBitmap&>(*p.reference);
        bm = readGenericRefinementRegion(p.width, height, p.templ, p.tpon, ref, 0, 0, p.atx,
                                         p.aty);
    }
    return bm;
}
