// Generic and refinement regions: the two bitmap procedures every other
// JBIG2 segment builds on.
#include <algorithm>
#include <climits>

#include "codecs/jbig2_decoder.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

std::unique_ptr<MonoBitmap> new_bitmap(Jbig2Budget* budget, int64_t w, int64_t h) {
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) throw Jbig2Failure();
    return std::unique_ptr<MonoBitmap>(
        mem_new<MonoBitmap>(budget, 0u, static_cast<int>(w), static_cast<int>(h)));
}
}  // namespace

std::unique_ptr<MonoBitmap> Jbig2Decoder::readMmrBitmap(int w, int h, int64_t mmrDataLength) {
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, w, h);
    bm->clearToZero();
    mmr_.reset();
    // The changing elements of the coding line (at most w + 1) and of the
    // reference line (at most w + 2, with its two closing entries).
    size_t codingSize = static_cast<size_t>(w) + 1;
    budget_.take(static_cast<int64_t>(codingSize * 2 + 1) * 4);
    struct Give {
        Jbig2Budget* b;
        int64_t n;
        ~Give() { b->give(n); }
    } give{&budget_, static_cast<int64_t>(codingSize * 2 + 1) * 4};
    std::vector<int> coding(codingSize), ref(codingSize + 1);
    size_t codingLen = 0;
    for (int y = 0; y < h; ++y) {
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
            if (exhausted() && mmr_.atEnd()) break;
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
                int64_t start = std::max<int64_t>(a0, 0);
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
                int64_t a1 = add(start + run1);
                a0 = a1;
                a0 = add(a1 + run2);
                continue;
            }
            static const int kDelta[] = {0, 0, 0, 1, -1, 2, -2, 3, -3};
            if (codingLen + 1 > codingSize) break;
            a0 = add(b1 + kDelta[mode]);
            color ^= 1;
        }
        for (size_t i = 0; i < codingLen; i += 2) {
            int x0 = coding[i];
            int x1 = i + 1 < codingLen ? coding[i + 1] : w;
            for (int x = x0; x < x1; ++x) bm->setPixel(x, y);
        }
    }
    if (mmrDataLength >= 0) {
        mmr_.skipTo(mmrDataLength);
    } else if (mmr_.peek24Bits() != 0x001001) {
        report_error(ErrorCategory::SyntaxError, -1, "Missing end of JBIG2 MMR data");
    } else {
        mmr_.reset();
    }
    return bm;
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readGenericBitmap(bool mmr, int w, int h, int templ,
                                                            bool tpgdon, const MonoBitmap* skip,
                                                            const int* atx, const int* aty,
                                                            int64_t mmrDataLength) {
    if (mmr) return readMmrBitmap(w, h, mmrDataLength);
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, w, h);
    bm->clearToZero();
    static const unsigned kTpContext[4] = {0x3953, 0x079A, 0x0E3, 0x18A};
    // Per template: the rows above (y-2, y-1) as spans x-a .. x+b, and the
    // number of pixels to the left on the current row.
    struct Span {
        int a, b;
    };
    static const Span kRow2[4] = {{1, 1}, {1, 2}, {1, 1}, {0, -1}};
    static const Span kRow1[4] = {{2, 2}, {2, 2}, {2, 1}, {3, 1}};
    static const int kRow0[4] = {4, 3, 2, 4};
    templ &= 3;
    const Span r2 = kRow2[templ], r1 = kRow1[templ];
    const int n2 = r2.a + r2.b + 1, n1 = r1.a + r1.b + 1, n0 = kRow0[templ];
    const unsigned m2 = n2 > 0 ? (1u << n2) - 1 : 0, m1 = (1u << n1) - 1, m0 = (1u << n0) - 1;
    const int nAt = templ == 0 ? 4 : 1;
    MqContextTable& stats = *genericStats_;
    int ltp = 0;
    for (int y = 0; y < h; ++y) {
        if (exhausted()) break;
        if (tpgdon) {
            if (mq_.decodeBit(kTpContext[templ], stats)) ltp ^= 1;
            if (ltp) {
                if (y > 0) bm->duplicateRow(y, y - 1);
                continue;
            }
        }
        unsigned w2 = 0, w1 = 0, w0 = 0;
        for (int i = -r2.a; i <= r2.b && n2 > 0; ++i)
            w2 = (w2 << 1) | static_cast<unsigned>(bm->getPixel(i, y - 2));
        for (int i = -r1.a; i <= r1.b; ++i)
            w1 = (w1 << 1) | static_cast<unsigned>(bm->getPixel(i, y - 1));
        for (int x = 0; x < w; ++x) {
            int pixel = 0;
            if (!skip || !skip->getPixel(x, y)) {
                unsigned at = 0;
                for (int k = 0; k < nAt; ++k)
                    at = (at << 1) | static_cast<unsigned>(bm->getPixel(x + atx[k], y + aty[k]));
                unsigned cx;
                switch (templ) {
                    case 0:
                        cx = (w2 << 13) | (w1 << 8) | (w0 << 4) | at;
                        break;
                    case 1:
                        cx = (w2 << 9) | (w1 << 4) | (w0 << 1) | at;
                        break;
                    case 2:
                        cx = (w2 << 7) | (w1 << 3) | (w0 << 1) | at;
                        break;
                    default:
                        cx = (w1 << 5) | (w0 << 1) | at;
                        break;
                }
                pixel = mq_.decodeBit(cx, stats);
                if (pixel) bm->setPixel(x, y);
            }
            w0 = ((w0 << 1) | static_cast<unsigned>(pixel)) & m0;
            if (n2 > 0)
                w2 = ((w2 << 1) | static_cast<unsigned>(bm->getPixel(x + 1 + r2.b, y - 2))) & m2;
            w1 = ((w1 << 1) | static_cast<unsigned>(bm->getPixel(x + 1 + r1.b, y - 1))) & m1;
        }
    }
    return bm;
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readGenericRefinementRegion(int w, int h, int templ,
                                                                      bool tpgron,
                                                                      const MonoBitmap& ref, int dx,
                                                                      int dy, const int* atx,
                                                                      const int* aty) {
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, w, h);
    bm->clearToZero();
    MqContextTable& stats = *refinementStats_;
    int ltp = 0;
    for (int y = 0; y < h; ++y) {
        if (exhausted()) break;
        if (tpgron) {
            // The context in which only the reference pixel at (x', y') is set.
            if (mq_.decodeBit(templ ? 0x008 : 0x040, stats)) ltp ^= 1;
        }
        int64_t ry = int64_t{y} - dy;
        int yr = static_cast<int>(std::clamp<int64_t>(ry, -2, INT_MAX - 2));
        for (int x = 0; x < w; ++x) {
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
        resetGenericStats(templ, nullptr);
        startMq();
    }
    int64_t mmrLen = seg.dataLength == kUnknownLength ? -1 : int64_t{seg.dataLength} - 18;
    if (immediate) growPage(int64_t{r.y} + r.height);
    std::unique_ptr<MonoBitmap> bm =
        readGenericBitmap(mmr, static_cast<int>(std::min<uint32_t>(r.width, INT_MAX)),
                          static_cast<int>(std::min<uint32_t>(r.height, INT_MAX)), templ, tpgdon,
                          nullptr, atx, aty, mmrLen);
    if (r.width > INT_MAX || r.height > INT_MAX) return false;
    placeRegion(std::move(bm), r, immediate, seg.number);
    if (immediate && seg.dataLength == kUnknownLength) {
        uint32_t rows;
        readULong(&rows);
    }
    return true;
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
    if (immediate || seg.referred.empty()) growPage(int64_t{r.y} + r.height);
    if (seg.referred.size() > 1) return false;
    std::unique_ptr<MonoBitmap> slice;
    const MonoBitmap* ref;
    if (seg.referred.size() == 1) {
        Jbig2Segment* s = findSegment(seg.referred[0]);
        if (!s || s->type() != Jbig2SegmentType::Bitmap) return false;
        ref = static_cast<MonoBitmap*>(s);
    } else {
        slice = page_->getSlice(r.x, r.y, static_cast<int>(r.width), static_cast<int>(r.height));
        ref = slice.get();
    }
    resetRefinementStats(templ, nullptr);
    startMq();
    std::unique_ptr<MonoBitmap> bm = readGenericRefinementRegion(
        static_cast<int>(r.width), static_cast<int>(r.height), templ, tpgron, *ref, 0, 0, atx, aty);
    if (immediate) {
        page_->combine(*bm, r.x, r.y, r.op);
    } else {
        bm->setNumber(seg.number);
        addSegment(std::move(bm));
    }
    if (seg.referred.size() == 1) discardSegment(seg.referred[0]);
    return true;
}
