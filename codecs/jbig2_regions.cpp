// Generic and refinement regions: the two bitmap procedures every other
// JBIG2 segment builds on.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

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
// How often decoding looks at its budget: every 4096 bytes of a row, and at
// the start of a row once 4096 pixels went by.
constexpr int kFillerCheckBytes = 0x1000;
constexpr int64_t kFillerCheckPixels = 4096;
// No run of likeliest decisions is longer than the interval register
// allows, 2^15 of them: runs are looked for over no more bytes than that.
constexpr int kMaxRunBytes = 4096;
// The bytes of a refinement row's neighbours copied at a time: a row of any
// page fits, and a row wider costs no more memory than a few of them.
constexpr int kStretchBytes = 64 << 10;
// A run is looked for where it may span this many pixels of the row at
// least: looking costs more than a few pixels decided one by one.
constexpr int64_t kMinRunPixels = 16;
// Looking for a run in one of the rows the contexts read, besides a unit
// for each byte the run then spans: a few words looked at, which rows of a
// few pixels pay for every row.
constexpr int64_t kScanWork = 8;

// Tells a decoder when to look at its budget: at the start of a row once
// enough pixels went by, with the rows decoded since the last look, which
// narrow rows charge besides their decisions.
class RowPacer {
public:
    bool due(int width, int64_t* rows) {
        const bool look = (pixels_ += width) >= kFillerCheckPixels;
        if (look) {
            pixels_ = 0;
            *rows = rows_;
            rows_ = 0;
        }
        ++rows_;
        return look;
    }

private:
    int64_t pixels_ = kFillerCheckPixels;
    int64_t rows_ = 0;
};

// The bits of the windows of the rows above that a byte's pixels read, in
// any template with its AT pixels at their nominal places: four pixels
// either side.
constexpr uint32_t kBlankSpan = 0xFFFF0;

// Per template, with the AT pixels at their nominal places: the pixels to
// the left that a context reads, whether it reads the row two above, and
// the context of a pixel with every one of them set.
constexpr uint32_t kLeftBits[4] = {0xF, 0x7, 0x3, 0xF};
constexpr bool kReadsRowTwoAbove[4] = {true, true, true, false};
constexpr unsigned kFullContext[4] = {0xFFFF, 0x1FFF, 0x3FF, 0x3FF};
// Per template, the pixels about the one decoded that a context reads in the
// row above and in the row two above, as (lo, hi).
constexpr int kSpansAbove[4][2][2] = {
    {{-2, 2}, {-1, 1}}, {{-2, 2}, {-1, 2}}, {{-2, 1}, {-1, 1}}, {{-3, 1}, {0, -1}}};

// Pixels x + lo .. x + hi of row y + dy, which the context of pixel (x, y) reads.
struct ReadSpan {
    int dy, lo, hi;
};

// Whether the windows of the rows above and the row so far show every pixel
// about a byte's as `colour`: the cheap first test of a run from that byte.
template <int Templ>
bool uniform_about(uint32_t l1, uint32_t l2, uint32_t cur, unsigned colour) {
    if (!kReadsRowTwoAbove[Templ]) l2 = l1;
    const uint32_t span = colour ? kBlankSpan : 0u;
    const uint32_t left = colour ? kLeftBits[Templ] : 0u;
    return (l1 & kBlankSpan) == span && (l2 & kBlankSpan) == span &&
           (cur & kLeftBits[Templ]) == left;
}

// The first pixel in [from, to) of a packed row `width` pixels wide that is
// not `colour`, or `to`. Pixels outside the row, and all of a missing one,
// read as 0. No byte past the row's (width + 7) / 8 is read.
int64_t first_other(const uint8_t* row, int64_t width, int64_t from, int64_t to,
                    unsigned colour) {
    if (from >= to) return to;
    if (from < 0) {
        if (colour) return from;
        from = 0;
    }
    const int64_t end = row ? std::min(to, width) : from;
    auto pixel = [row](int64_t p) -> unsigned { return (row[p >> 3] >> (7 - (p & 7))) & 1; };
    int64_t p = from;
    while (p < end && (p & 7)) {
        if (pixel(p) != colour) return p;
        ++p;
    }
    // Whole bytes, a word at a time while one fits before the end.
    int64_t i = p >> 3;
    const int64_t wholeEnd = end >> 3;
    const uint64_t fills = colour ? ~uint64_t{0} : 0;
    for (uint64_t v; i + 8 <= wholeEnd; i += 8) {
        std::memcpy(&v, row + i, 8);
        if (v != fills) break;
    }
    while (i < wholeEnd && row[i] == static_cast<uint8_t>(fills)) ++i;
    for (p = std::max(p, i * 8); p < end; ++p)
        if (pixel(p) != colour) return p;
    return end < to && colour ? std::max(end, from) : to;
}

// A row that the contexts of a run read: the context of the run's pixel x
// reads pixels x + lo .. x + hi of it, the run's pixel 0 lying at its pixel
// origin.
struct ReadRow {
    const uint8_t* row;  // none: all 0
    int64_t width;
    int64_t origin;
    int lo, hi;
};

// How far from x0 (to x1 at most) a run of `colour` may go: to where some
// context would read a pixel of the other colour in one of the rows.
int64_t uniform_end(const ReadRow* rows, int n, int64_t x0, int64_t x1, unsigned colour) {
    for (int k = 0; k < n && x1 > x0; ++k) {
        const ReadRow& r = rows[k];
        const int64_t other =
            first_other(r.row, r.width, r.origin + x0 + r.lo, r.origin + x1 + r.hi, colour);
        x1 = std::min(x1, other - r.origin - r.hi);
    }
    return std::max(x0, x1);
}

// How far a run of one colour may go from where it starts, found once for
// all the runs that start inside the stretch found: the rows the contexts
// read stay as they are while a row is decoded, so runs cut short one after
// another (on filler, every few pixels) scan the stretch once, not each.
class RunReach {
public:
    // The end of the run from x0 (at most x1) that find(x0, x1) gives.
    template <class Find>
    int64_t from(int64_t x0, int64_t x1, Find find) {
        if (x0 >= start_ && x0 < end_) return std::min(x1, end_);
        start_ = x0;
        end_ = find(x0, x1);
        return end_;
    }
private:
    int64_t start_ = 0, end_ = 0;
};

// The work of the decisions made on filler since the last look, above the
// kDecisionWork each that the decoder charges already: for the decoders
// whose decisions cost more.
class FillerSurcharge {
public:
    FillerSurcharge(const MqDecoder& mq, int64_t extra)
        : mq_(mq), extra_(extra), seen_(mq.fillerDecisions()) {}
    int64_t take() {
        const uint64_t decisions = mq_.fillerDecisions();
        const int64_t work = static_cast<int64_t>(decisions - std::min(seen_, decisions)) * extra_;
        seen_ = decisions;
        return work;
    }

private:
    const MqDecoder& mq_;
    int64_t extra_;
    uint64_t seen_;
};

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

// Pixel x of a packed row `width` pixels wide; 0 outside it.
unsigned pixel_of(const uint8_t* row, int64_t width, int64_t x) {
    return x < 0 || x >= width ? 0u : (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

// dst[i] takes the pixels off + 8i - 8 .. off + 8i - 1 of row r, `width`
// pixels wide, for i < n: dst[1] starts at pixel off. Pixels outside the row
// read as 0, its padding included, and all of a missing one.
void shifted_row(const uint8_t* r, int64_t width, int64_t off, uint8_t* dst, size_t n) {
    if (!r) {
        std::memset(dst, 0, n);
        return;
    }
    const int64_t lb = (width + 7) / 8;
    const unsigned lastMask = 0xFF00u >> (((width - 1) & 7) + 1) & 0xFF;
    auto byteAt = [&](int64_t k) -> unsigned {
        if (k < 0 || k >= lb) return 0;
        return k == lb - 1 ? r[k] & lastMask : r[k];
    };
    const int64_t first = off - 8;
    const int64_t k0 = first >> 3;
    const int sh = static_cast<int>(first & 7);
    // Bytes that no byte of the row reaches are 0 at once: a row far
    // narrower than n, or far to one side, costs what it holds.
    const int64_t reach0 = std::clamp<int64_t>(-k0 - 1, 0, static_cast<int64_t>(n));
    const int64_t reach1 = std::clamp<int64_t>(lb - k0 + 1, reach0, static_cast<int64_t>(n));
    std::memset(dst, 0, static_cast<size_t>(reach0));
    std::memset(dst + reach1, 0, n - static_cast<size_t>(reach1));
    n = static_cast<size_t>(reach1);
    size_t i = static_cast<size_t>(reach0);
    while (i < n) {
        const int64_t k = k0 + static_cast<int64_t>(i);
        if (k >= 0 && k + 9 < lb && i + 8 <= n) {
            // Nine whole bytes inside the row, none of them its last.
            uint64_t v;
            std::memcpy(&v, r + k, 8);
            v = __builtin_bswap64(v);
            if (sh) v = v << sh | r[k + 8] >> (8 - sh);
            v = __builtin_bswap64(v);
            std::memcpy(dst + i, &v, 8);
            i += 8;
            continue;
        }
        dst[i] = static_cast<uint8_t>(sh ? (byteAt(k) << sh | byteAt(k + 1) >> (8 - sh)) & 0xFF
                                         : byteAt(k));
        ++i;
    }
}

// The same from row y of src.
void shifted_row(const MonoBitmap& src, int64_t y, int64_t off, uint8_t* dst, size_t n) {
    shifted_row(y < 0 || y >= src.height() ? nullptr : src.row(static_cast<int>(y)), src.width(),
                off, dst, n);
}
}  // namespace

template <int Templ, Jbig2Decoder::AtPlaces Places>
void Jbig2Decoder::decodeGenericArith(MonoBitmap& bm, bool tpgdon, const MonoBitmap* skip,
                                      const int* atx, const int* aty, int firstRow, int endRow,
                                      int64_t skipOffset) {
    constexpr int nAt = Templ == 0 ? 4 : 1;
    MqContextTable& stats = *genericStats_;
    const int w = bm.width(), h = endRow, lb = bm.lineBytes();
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
    auto load = [lb](const uint8_t* r, int i) -> uint32_t {
        return r && i >= 0 && i < lb ? r[i] : 0u;
    };
    // Bytes b - 2 .. b + 1 of a row.
    auto window = [&load](const uint8_t* r, int b) -> uint32_t {
        return load(r, b - 2) << 24 | load(r, b - 1) << 16 | load(r, b) << 8 | load(r, b + 1);
    };
    // The rows above whose pixels the contexts read, as spans about the
    // pixel decoded; how far back they read the row being decoded; the
    // context of a run of 1-bits, whose AT pixels that read nothing decoded
    // stay 0.
    ReadSpan readSpans[2 + nAt] = {{-1, kSpansAbove[Templ][0][0], kSpansAbove[Templ][0][1]},
                                   {-2, kSpansAbove[Templ][1][0], kSpansAbove[Templ][1][1]}};
    int nReads = kReadsRowTwoAbove[Templ] ? 2 : 1;
    int leftReach = -std::countr_one(kLeftBits[Templ]);
    unsigned fullCx = kFullContext[Templ];
    for (int k = 0; k < nAt; ++k) {
        if (kind[k] == AtSource::Zero) {
            fullCx &= ~(1u << (nAt - 1 - k));
        } else if (aty[k] == 0) {
            leftReach = std::min(leftReach, atx[k]);
        } else {
            int i = 0;
            while (i < nReads && readSpans[i].dy != aty[k]) ++i;
            if (i == nReads) readSpans[nReads++] = {aty[k], atx[k], atx[k]};
            readSpans[i].lo = std::min(readSpans[i].lo, atx[k]);
            readSpans[i].hi = std::max(readSpans[i].hi, atx[k]);
        }
    }
    // Rows whose contexts reach above the region keep the pixel path: on
    // filler each of their decisions is charged, so that bitmaps of a few
    // rows (symbols) made of filler cost what their pixels do.
    int firstRunRow = 0;
    for (int k = 0; k < nReads; ++k) firstRunRow = std::max(firstRunRow, -readSpans[k].dy);
    ReadRow reads[2 + nAt];
    int ltp = 0;
    decodedRows_ = h;
    RowPacer pacer;
    // The bytes runs of likeliest decisions spanned since the last look at
    // the budget, a unit each (on filler a run costs a decision too); and
    // the decisions that fetch AT pixels from anywhere, which cost more.
    int64_t spans = 0;
    FillerSurcharge surcharge(
        mq_, Places == AtPlaces::Anywhere ? kAnywhereDecisionWork - kDecisionWork : 0);
    auto work = [&]() { return std::exchange(spans, 0) + surcharge.take(); };
    for (int y = firstRow; y < h; ++y) {
        int64_t rows;
        if (pacer.due(w, &rows)) {
            if (exhausted(rows * kRowWork + work())) {
                decodedRows_ = y;
                return;
            }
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
        const uint8_t* skipRow = skip ? skip->row(static_cast<int>(y + skipOffset)) : nullptr;
        for (int k = 0; k < nReads; ++k)
            reads[k] = {y + readSpans[k].dy >= 0 ? bm.row(y + readSpans[k].dy) : nullptr, w, 0,
                        readSpans[k].lo, readSpans[k].hi};
        uint32_t l1 = load(r1, 0) << 8 | load(r1, 1);
        uint32_t l2 = load(r2, 0) << 8 | load(r2, 1);
        uint32_t cur = 0;
        RunReach reach[2];
        int64_t nextLook = kFillerCheckBytes;
        for (int b = 0; b < lb; ++b) {
            // A row can be as wide as the budget allows: the budget is
            // looked at within it too.
            if (b >= nextLook) {
                if (exhausted(work())) {
                    decodedRows_ = y;
                    return;
                }
                nextLook = b + kFillerCheckBytes;
            }
            if (b) {
                l1 = l1 << 8 | load(r1, b + 1);
                l2 = l2 << 8 | load(r2, b + 1);
                if constexpr (Places != AtPlaces::Nominal)
                    for (int k = 0; k < nAt; ++k)
                        atBits[k] = atBits[k] << 8 | load(atRow[k], b + 1);
            }
            int jEnd = std::min(8, w - 8 * b);
            unsigned skipByte = skipRow ? skipRow[b] : 0u;
            if (skipByte == 0xFF) {
                // Skipped pixels stay 0 and take no decision: the whole bytes
                // of them up to the next pixel decoded are passed at once, a
                // unit each, as a run's.
                const int whole =
                    static_cast<int>(first_other(skipRow, w, 8 * int64_t{b}, w, 1) / 8) - b;
                spans += whole;
                cur = 0;
                b += whole - 1;
                l1 = window(r1, b);
                l2 = window(r2, b);
                if constexpr (Places != AtPlaces::Nominal)
                    for (int k = 0; k < nAt; ++k) atBits[k] = window(atRow[k], b);
                continue;
            }
            unsigned outByte = 0;
            int j = 0;
            // Where every pixel the contexts read is one colour, they stay
            // one context for as long as the pixels decode to it: a uniform
            // area's run of likeliest decisions is taken at once, over as
            // many pixels as it spans.
            const unsigned colour = cur & 1;
            const unsigned runCx = colour ? fullCx : 0u;
            if (y >= firstRunRow && !skipByte && w - 8 * b >= kMinRunPixels &&
                uniform_about<Templ>(l1, l2, cur, colour) && (stats.entry(runCx) & 1) == colour) {
                const int64_t x0 = 8 * int64_t{b};
                int64_t x1 = std::min<int64_t>(w, x0 + 8 * kMaxRunBytes);
                x1 = first_other(out, w, x0 + leftReach, x0, colour) == x0
                         ? reach[colour].from(x0, x1,
                                              [&](int64_t from, int64_t to) {
                                                  spans += nReads * kScanWork;
                                                  if (skipRow)
                                                      to = first_other(skipRow, w, from, to, 0);
                                                  return uniform_end(reads, nReads, from, to,
                                                                     colour);
                                              })
                         : x0;
                const int taken =
                    x1 > x0 ? mq_.decodeMpsRun(runCx, stats, static_cast<int>(x1 - x0)) : 0;
                if (taken) cur = colour ? ~0u : 0u;
                if (taken >= 8) {
                    const int whole = taken / 8;
                    spans += whole;
                    // Blank bytes are already 0.
                    if (colour) std::memset(out + b, 0xFF, static_cast<size_t>(whole));
                    b += whole;
                    if (b >= lb) break;
                    l1 = window(r1, b);
                    l2 = window(r2, b);
                    if constexpr (Places != AtPlaces::Nominal)
                        for (int k = 0; k < nAt; ++k) atBits[k] = window(atRow[k], b);
                    jEnd = std::min(8, w - 8 * b);
                    skipByte = skipRow ? skipRow[b] : 0u;
                }
                j = taken % 8;
                if (colour) outByte = (0xFF00u >> j) & 0xFF;
            }
            for (; j < jEnd; ++j) {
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
    // The work of the rows since the last look.
    exhausted(work());
}

MmrRows::MmrRows(Jbig2Budget* budget, int w, const uint8_t* begin, const uint8_t* end, bool quiet)
    // The changing elements of the coding line (at most w + 1, all of them
    // before w when runs are empty) and of the reference line (those and its
    // two closing entries). Each change takes a bit of code at least, so the
    // data bound them too.
    : w_(w),
      quiet_(quiet),
      codingSize_(static_cast<size_t>(std::min<int64_t>(w, (end - begin) * 8 + 8)) + 1),
      hold_(budget, static_cast<int64_t>(codingSize_ * 2 + 2) * 4),
      coding_(codingSize_),
      ref_(codingSize_ + 2) {
    bits_.start(begin, end);
    bits_.setQuiet(quiet);
}

bool MmrRows::next(uint8_t* row, int64_t keep0, int64_t keep1) {
    // Rows past the end of the data, or of the block, would only decode filler.
    if (bits_.pastData() || bits_.peek24Bits() == kEndOfBlock) return false;
    const int w = w_;
    size_t refLen = 0;
    for (size_t i = 0; i < codingLen_ && coding_[i] < w; ++i) ref_[refLen++] = coding_[i];
    ref_[refLen++] = w;
    ref_[refLen++] = w;
    codingLen_ = 0;
    int64_t a0 = -1;
    int color = 0;
    size_t bi = 0;
    auto add = [&](int64_t a) {
        if (a > w) {
            if (!quiet_)
                report_error(ErrorCategory::SyntaxError, -1, "JBIG2 MMR change past the width");
            a = w;
        }
        if (a < std::max<int64_t>(a0, 0)) {
            if (!quiet_) report_error(ErrorCategory::SyntaxError, -1, "JBIG2 MMR change before a0");
            a = std::max<int64_t>(a0, 0);
        }
        coding_[codingLen_++] = static_cast<int>(a);
        return a;
    };
    while (a0 < w) {
        // The line's two closing entries are of both colours: b1 of either
        // colour past the last change is one of them.
        while (bi < refLen - 1 && (ref_[bi] <= a0 || (bi & 1) != static_cast<size_t>(color))) ++bi;
        // Back up when a0 moved back over an element of the right colour.
        while (bi >= 2 && ref_[bi - 2] > a0) bi -= 2;
        int64_t b1 = ref_[bi];
        int64_t b2 = ref_[std::min(bi + 1, refLen - 1)];
        int mode = bits_.getTwoDimCode();
        if (mode < 0) break;
        if (mode == 0) {
            a0 = b2;
            continue;
        }
        if (mode == 1) {
            if (codingLen_ + 2 > codingSize_) break;
            int64_t start0 = std::max<int64_t>(a0, 0);
            int64_t run1 = 0, run2 = 0;
            int code;
            do {
                code = color ? bits_.getBlackCode() : bits_.getWhiteCode();
                run1 += code;
            } while (code >= 64 && run1 <= w);
            do {
                code = color ? bits_.getWhiteCode() : bits_.getBlackCode();
                run2 += code;
            } while (code >= 64 && run2 <= w);
            int64_t a1 = add(start0 + run1);
            a0 = a1;
            a0 = add(a1 + run2);
            continue;
        }
        static const int kDelta[] = {0, 0, 0, 1, -1, 2, -2, 3, -3};
        if (codingLen_ + 1 > codingSize_) break;
        a0 = add(b1 + kDelta[mode]);
        color ^= 1;
    }
    if (!row) return true;
    for (size_t i = 0; i < codingLen_; i += 2) {
        const int64_t end = i + 1 < codingLen_ ? coding_[i + 1] : w;
        set_run(row, static_cast<int>(std::max<int64_t>(coding_[i], keep0) - keep0),
                static_cast<int>(std::min(end, keep1) - keep0));
    }
    return true;
}

bool MmrRows::endOfBlock() {
    if (bits_.peek24Bits() != kEndOfBlock) return false;
    bits_.skipBits(24);
    return true;
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readMmrBitmap(int w, int h, int64_t mmrDataLength,
                                                        int64_t keep0, int64_t keep1) {
    keep0 = std::clamp<int64_t>(keep0, 0, w);
    keep1 = std::clamp<int64_t>(keep1, keep0, w);
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, keep1 - keep0, h);
    const uint8_t* start = input_->cursor();
    const uint8_t* end = input_->limit();
    if (mmrDataLength >= 0 && mmrDataLength < end - start) end = start + mmrDataLength;
    MmrRows rows(&budget_, w, start, end);
    decodedRows_ = h;
    for (int y = 0; y < h; ++y)
        if (!rows.next(bm->row(y), keep0, keep1)) {
            decodedRows_ = y;
            break;
        }
    if (mmrDataLength >= 0) {
        input_->moveTo(input_->pos() + mmrDataLength);
        return bm;
    }
    if (!rows.endOfBlock())
        report_error(ErrorCategory::SyntaxError, -1, "Missing end of JBIG2 MMR data");
    // The next bitmap's data starts on the next byte.
    input_->moveTo(input_->pos() + static_cast<int64_t>(rows.bytesUsed()));
    return bm;
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readGenericBitmap(bool mmr, int w, int h, int templ,
                                                            bool tpgdon, const MonoBitmap* skip,
                                                            const int* atx, const int* aty,
                                                            int64_t mmrDataLength) {
    charge(kBitmapWork);
    if (mmr) return readMmrBitmap(w, h, mmrDataLength);
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, w, h);
    const int nAt = templ == 0 ? 4 : 1;
    AtPlaces places = AtPlaces::Windows;
    for (int k = 0; k < nAt; ++k)
        if (at_source(atx[k], aty[k]) == AtSource::Pixel) places = AtPlaces::Anywhere;
    if (nominal_at_pixels(templ & 3, atx, aty)) places = AtPlaces::Nominal;
    auto run = [&]<int Templ>() {
        if (places == AtPlaces::Nominal)
            decodeGenericArith<Templ, AtPlaces::Nominal>(*bm, tpgdon, skip, atx, aty, 0, h, 0);
        else if (places == AtPlaces::Windows)
            decodeGenericArith<Templ, AtPlaces::Windows>(*bm, tpgdon, skip, atx, aty, 0, h, 0);
        else
            decodeGenericArith<Templ, AtPlaces::Anywhere>(*bm, tpgdon, skip, atx, aty, 0, h, 0);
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

void Jbig2Decoder::readPlane(int w, int h, int templ, const int* atx, const int* aty,
                             const MonoBitmap* skip, MonoBitmap* whole, const PlaneRows& rows,
                             int64_t rowMultiple) {
    // Rows [first, end) of band, those before `carried` given, skip row
    // offset for each.
    auto decode = [&](MonoBitmap& band, int first, int end, int64_t offset) {
        switch (templ & 3) {
            case 0:
                decodeGenericArith<0, AtPlaces::Nominal>(band, false, skip, atx, aty, first, end,
                                                         offset);
                break;
            case 1:
                decodeGenericArith<1, AtPlaces::Nominal>(band, false, skip, atx, aty, first, end,
                                                         offset);
                break;
            case 2:
                decodeGenericArith<2, AtPlaces::Nominal>(band, false, skip, atx, aty, first, end,
                                                         offset);
                break;
            default:
                decodeGenericArith<3, AtPlaces::Nominal>(band, false, skip, atx, aty, first, end,
                                                         offset);
        }
    };
    if (whole) {
        decode(*whole, 0, h, 0);
        rows(*whole, 0, 0, decodedRows_);
        return;
    }
    // Two rows of a band go on top of the next one: a plane's contexts read
    // no higher.
    constexpr int kCarried = 2;
    const int64_t lb = (int64_t{w} + 7) / 8;
    // Each band but the last hands over a multiple of rowMultiple rows.
    int64_t pieceRows = std::clamp<int64_t>(kBandBytes / lb, 1, h);
    if (pieceRows > rowMultiple) pieceRows -= pieceRows % rowMultiple;
    const int bandRows = static_cast<int>(pieceRows + std::min(kCarried, h));
    std::unique_ptr<MonoBitmap> band = new_bitmap(&budget_, w, bandRows);
    int64_t done = 0;
    int carried = 0;
    while (done < h) {
        // Band row i is plane row done + i - carried.
        const int end = static_cast<int>(carried + std::min<int64_t>(pieceRows, h - done));
        decode(*band, carried, end, done - carried);
        const int64_t decoded = decodedRows_ - carried;
        const bool more = rows(*band, carried - done, done, done + decoded);
        done += decoded;
        if (!more || decodedRows_ < end) break;
        carried = std::min(kCarried, end);
        std::memmove(band->row(0), band->row(end - carried), static_cast<size_t>(carried * lb));
        std::memset(band->row(carried), 0, static_cast<size_t>((bandRows - carried) * lb));
    }
    decodedRows_ = done;
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readGenericRefinementRegion(int w, int h, int templ,
                                                                      bool tpgron,
                                                                      const MonoBitmap& ref, int dx,
                                                                      int dy, const int* atx,
                                                                      const int* aty, int64_t keep0,
                                                                      int64_t keep1) {
    charge(kBitmapWork);
    keep0 = std::clamp<int64_t>(keep0, 0, w);
    keep1 = std::clamp<int64_t>(keep1, keep0, w);
    const bool cropped = keep0 > 0 || keep1 < w;
    // The result's AT pixel lies on a finished row, on this row within the
    // bits decoded so far (or further back), or where nothing is decoded yet.
    const bool atAbove = templ == 0 && aty[0] < 0;
    const bool atOnRow = templ == 0 && aty[0] == 0 && atx[0] < 0;
    // Rows are decoded whole, the columns not kept too, since the decisions
    // of every pixel go on to the next; but a cropped result keeps only the
    // rows its contexts still read in full (a ring of them), and of each row
    // its columns [keep0, keep1) in the bitmap returned.
    const int ringRows = cropped ? std::min(h, std::max(2, atAbove ? 1 - aty[0] : 2)) : h;
    std::unique_ptr<MonoBitmap> bm = new_bitmap(&budget_, w, ringRows);
    std::unique_ptr<MonoBitmap> kept = cropped ? new_bitmap(&budget_, keep1 - keep0, h) : nullptr;
    auto rowOf = [&](int64_t y) -> uint8_t* {
        if (y < 0) return nullptr;
        return bm->row(static_cast<int>(cropped ? y % ringRows : y));
    };
    // Row y, decoded as far as it is, goes into the bitmap returned.
    auto keepRow = [&](int y) {
        if (!cropped) return;
        uint8_t* dst = kept->row(y);
        const size_t n = static_cast<size_t>(kept->lineBytes());
        shifted_row(rowOf(y), w, keep0 + 8, dst, n);
        dst[n - 1] &= static_cast<uint8_t>(0xFF00u >> (((kept->width() - 1) & 7) + 1));
    };
    MqContextTable& stats = *refinementStats_;
    const int lb = bm->lineBytes();
    // Every row the context reads, moved into the region's columns: the
    // result's row above, the reference rows about (x', y') and the rows of
    // the AT pixels, each padded by a byte of zeros on both sides. A row far
    // wider than any page is moved a stretch of bytes at a time, so that the
    // copies cost what a stretch does and only the ring holds whole rows.
    const int stretch = std::min(lb, kStretchBytes);
    const size_t rowBytes = static_cast<size_t>(stretch) + 3;
    const Jbig2BudgetHold hold(&budget_, static_cast<int64_t>(rowBytes) * 6);
    std::vector<uint8_t> rows(rowBytes * 6);
    uint8_t* above = rows.data();
    uint8_t* refRows[3] = {above + rowBytes, above + 2 * rowBytes, above + 3 * rowBytes};
    uint8_t* atRow = above + 4 * rowBytes;
    uint8_t* refAtRow = above + 5 * rowBytes;
    // The context of a run of 1-bits: an AT pixel that reads nothing decoded
    // stays 0.
    const unsigned fullCx = templ ? 0x3FFu : atAbove || atOnRow ? 0x1FFFu : 0x1FFDu;
    // As in generic regions, rows whose contexts reach above the region keep
    // the pixel path.
    const int firstRunRow = atAbove ? std::max(1, -aty[0]) : 1;
    const int64_t refShift = -int64_t{dx};
    // Bytes of a row whose pixels all lie inside it.
    const int64_t wholeBytes = w / 8;
    int ltp = 0;
    RowPacer pacer;
    decodedRows_ = h;
    // As in generic regions, runs' bytes since the last look at the budget;
    // and the decisions on filler, each costing more than a generic region's.
    int64_t spans = 0;
    FillerSurcharge surcharge(mq_, kRefinementDecisionWork - kDecisionWork);
    auto work = [&]() { return std::exchange(spans, 0) + surcharge.take(); };
    for (int y = 0; y < h; ++y) {
        int64_t rows;
        if (pacer.due(w, &rows)) {
            if (exhausted(rows * (kRefinementRowWork + lb * kRefinementByteWork) + work())) {
                decodedRows_ = y;
                break;
            }
        }
        uint8_t* out = rowOf(y);
        // A ring's row still holds the row decoded ringRows above it.
        if (cropped) std::memset(out, 0, static_cast<size_t>(lb));
        if (tpgron) {
            // The context in which only the reference pixel at (x', y') is set.
            if (mq_.decodeBit(templ ? 0x008 : 0x040, stats)) ltp ^= 1;
        }
        const int64_t ry = int64_t{y} - dy;
        // The stretch of bytes [c0, cEnd) of the row that the copies hold,
        // and two bytes past it. A row of one stretch keeps the reference
        // rows of the row above.
        int c0 = 0, cEnd = 0;
        auto moveRows = [&](int from) {
            const int64_t off = 8 * int64_t{from};
            if (y == 0 || stretch < lb) {
                for (int k = 0; k < 3; ++k)
                    shifted_row(ref, ry - 1 + k, refShift + off, refRows[k], rowBytes);
            } else {
                std::rotate(refRows, refRows + 1, refRows + 3);
                shifted_row(ref, ry + 1, refShift, refRows[2], rowBytes);
            }
            shifted_row(rowOf(int64_t{y} - 1), w, off, above, rowBytes);
            if (atAbove) shifted_row(rowOf(int64_t{y} + aty[0]), w, atx[0] + off, atRow, rowBytes);
            if (templ == 0)
                shifted_row(ref, ry + aty[1], refShift + atx[1] + off, refAtRow, rowBytes);
            c0 = from;
            cEnd = std::min(lb, from + stretch);
        };
        moveRows(0);
        const uint8_t *f0 = refRows[0], *f1 = refRows[1], *f2 = refRows[2];
        // The reference rows a typical pixel's neighbourhood reads.
        ReadRow typical[3] = {{f0, 8 * static_cast<int64_t>(rowBytes), 8, -1, 1},
                              {f1, 8 * static_cast<int64_t>(rowBytes), 8, -1, 1},
                              {f2, 8 * static_cast<int64_t>(rowBytes), 8, -1, 1}};
        uint32_t cur = 0;
        RunReach reach[2];
        int64_t nextLook = kFillerCheckBytes;
        // Pixel 8b + j + k of a row sits at bit 15 - j - k of its window.
        auto window = [&c0](const uint8_t* r, int b) -> uint32_t {
            const int i = b - c0;
            return uint32_t{r[i]} << 16 | uint32_t{r[i + 1]} << 8 | r[i + 2];
        };
        // The bits of a window that the byte's pixels read.
        constexpr uint32_t kByteSpan = 0x1FF80;
        // The rows the contexts read, as spans about the pixel decoded: the
        // result's row above, the reference rows and those of the AT pixels.
        ReadRow reads[6];
        int nReads = 0;
        auto read = [&](const uint8_t* r, int lo, int hi) {
            reads[nReads++] = {r, 8 * static_cast<int64_t>(rowBytes), 8, lo, hi};
        };
        if (templ == 0) {
            read(above, 0, 1);
            read(f0, 0, 1);
            read(f1, -1, 1);
            read(f2, -1, 1);
            read(refAtRow, 0, 0);
            if (atAbove) read(atRow, 0, 0);
        } else {
            read(above, -1, 1);
            read(f0, 0, 0);
            read(f1, -1, 1);
            read(f2, 0, 1);
        }
        // Whether every pixel about byte b's is `colour`, in every row read:
        // the cheap first test of a run from that byte.
        auto uniformAbout = [&](int b, unsigned colour) {
            const uint32_t span = colour ? kByteSpan : 0u;
            for (int k = 0; k < nReads; ++k)
                if ((window(reads[k].row, b) & kByteSpan) != span) return false;
            return true;
        };
        for (int b = 0; b < lb; ++b) {
            // A row can be as wide as the budget allows: the budget is
            // looked at within it too.
            if (b >= nextLook) {
                if (exhausted(work())) {
                    decodedRows_ = y;
                    keepRow(y);
                    return cropped ? std::move(kept) : std::move(bm);
                }
                nextLook = b + kFillerCheckBytes;
            }
            if (b >= cEnd) {
                // Runs stop at cEnd, so the copies move on from where the
                // last one left the row.
                moveRows(b);
                for (ReadRow& r : typical) r.origin = 8 - 8 * int64_t{c0};
                for (int k = 0; k < nReads; ++k) reads[k].origin = 8 - 8 * int64_t{c0};
            }
            uint32_t w0 = window(f0, b), w1 = window(f1, b), w2 = window(f2, b);
            int jEnd = std::min(8, w - 8 * b);
            if (ltp) {
                // Typical pixels follow from a uniform 3 x 3 reference
                // neighbourhood: a whole byte of them needs no decoding, and
                // a run of such bytes is found a word at a time.
                const uint32_t all = w0 & w1 & w2 & kByteSpan, any = (w0 | w1 | w2) & kByteSpan;
                if ((all == kByteSpan || any == 0) && b + 4 < wholeBytes) {
                    const unsigned colour = any ? 1u : 0u;
                    const int64_t last = std::min<int64_t>(wholeBytes, cEnd);
                    const int64_t end =
                        std::min(uniform_end(typical, 3, 8 * int64_t{b}, 8 * last, colour) / 8, last);
                    if (end - b >= 4) {
                        if (colour) std::memset(out + b, 0xFF, static_cast<size_t>(end - b));
                        cur = colour ? ~0u : 0u;
                        b = static_cast<int>(end) - 1;
                        continue;
                    }
                }
                if (((w0 | w1 | w2) & kByteSpan) == 0) {
                    cur <<= 8;
                    continue;
                }
                if ((w0 & w1 & w2 & kByteSpan) == kByteSpan) {
                    const unsigned ones = 0xFF00u >> jEnd & 0xFF;
                    out[b] = static_cast<uint8_t>(ones);
                    cur = cur << 8 | 0xFF;
                    continue;
                }
            }
            int j = 0;
            unsigned outByte = 0;
            // Where every pixel the contexts read is one colour, a uniform
            // area's run of likeliest decisions is taken at once, as in
            // generic regions.
            const unsigned colour = cur & 1;
            const unsigned runCx = colour ? fullCx : 0u;
            if (!ltp && y >= firstRunRow && w - 8 * b >= kMinRunPixels &&
                (stats.entry(runCx) & 1) == colour && uniformAbout(b, colour)) {
                const int64_t x0 = 8 * int64_t{b};
                int64_t x1 = std::min({int64_t{w}, x0 + 8 * kMaxRunBytes, 8 * int64_t{cEnd}});
                x1 = !atOnRow || first_other(out, w, x0 + atx[0], x0, colour) == x0
                         ? reach[colour].from(x0, x1,
                                              [&](int64_t from, int64_t to) {
                                                  spans += nReads * kScanWork;
                                                  return uniform_end(reads, nReads, from, to,
                                                                     colour);
                                              })
                         : x0;
                const int taken =
                    x1 > x0 ? mq_.decodeMpsRun(runCx, stats, static_cast<int>(x1 - x0)) : 0;
                if (taken) cur = colour ? ~0u : 0u;
                if (taken >= 8) {
                    const int whole = taken / 8;
                    spans += whole;
                    if (colour) std::memset(out + b, 0xFF, static_cast<size_t>(whole));
                    b += whole;
                    if (b >= lb) break;
                    w0 = window(f0, b);
                    w1 = window(f1, b);
                    w2 = window(f2, b);
                    jEnd = std::min(8, w - 8 * b);
                }
                j = taken % 8;
                if (colour) outByte = (0xFF00u >> j) & 0xFF;
            }
            const uint32_t wa = window(above, b);
            const uint32_t wAt = atAbove ? window(atRow, b) : 0;
            const uint32_t wRefAt = templ == 0 ? window(refAtRow, b) : 0;
            for (; j < jEnd; ++j) {
                const int sh = 14 - j;
                unsigned pixel;
                if (ltp && (((w0 | w1 | w2) >> sh) & 7) == 0) {
                    pixel = 0;
                } else if (ltp && ((w0 & w1 & w2) >> sh & 7) == 7) {
                    pixel = 1;
                } else {
                    unsigned cx;
                    if (templ == 0) {
                        unsigned at = 0;
                        if (atAbove)
                            at = (wAt >> (15 - j)) & 1;
                        else if (atOnRow)
                            at = atx[0] >= -32
                                     ? (cur >> (-atx[0] - 1)) & 1
                                     : pixel_of(out, w, 8 * int64_t{b} + j + atx[0]);
                        cx = ((wa >> sh) & 3) << 11 | (cur & 1) << 10 | ((w0 >> sh) & 3) << 8 |
                             ((w1 >> sh) & 7) << 5 | ((w2 >> sh) & 7) << 2 | at << 1 |
                             ((wRefAt >> (15 - j)) & 1);
                    } else {
                        cx = ((wa >> sh) & 7) << 7 | (cur & 1) << 6 | ((w0 >> (15 - j)) & 1) << 5 |
                             ((w1 >> sh) & 7) << 2 | ((w2 >> sh) & 3);
                    }
                    pixel = static_cast<unsigned>(mq_.decodeBit(cx, stats));
                }
                outByte |= pixel << (7 - j);
                cur = cur << 1 | pixel;
            }
            out[b] = static_cast<uint8_t>(outByte);
        }
        keepRow(y);
    }
    exhausted(work());
    return cropped ? std::move(kept) : std::move(bm);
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
        if (offPage(r) || farAbovePage(r)) return true;
        // Rows below a page of known height are never seen.
        if (pageHeightField_ != kUnknownLength)
            rows = static_cast<uint32_t>(std::min<int64_t>(rows, int64_t{page_->height()} - r.y));
        growPage(r.y, rows);
    }
    if (rows == 0) return true;
    if (!immediate && !mmr) {
        // Decoded when a refinement reads it, if one ever does.
        keepPending(newPendingRegion(seg.number, static_cast<int>(r.width),
                                     static_cast<int>(rows), templ, tpgdon, atx, aty, 4));
        return true;
    }
    if (mmr && immediate) {
        // Columns off the page are decoded, as changes, but never drawn.
        const int64_t keep0 = std::max<int64_t>(0, -int64_t{r.x});
        const int64_t keep1 = int64_t{page_->width()} - r.x;
        std::unique_ptr<MonoBitmap> bm =
            readMmrBitmap(static_cast<int>(r.width), static_cast<int>(rows),
                          input_->limit() - input_->cursor(), keep0, keep1);
        placeRegion(std::move(bm), r, true, seg.number, decodedRows_ + 1, 0, keep0);
        return true;
    }
    if (!mmr) {
        resetGenericStats(templ, nullptr);
        startMq();
    }
    std::unique_ptr<MonoBitmap> bm =
        readGenericBitmap(mmr, static_cast<int>(r.width), static_cast<int>(rows), templ, tpgdon,
                          nullptr, atx, aty, input_->limit() - input_->cursor());
    if (workSpent_) reportCut(seg.number, decodedRows_, rows);
    // The row decoding stopped in holds what was decoded of it.
    placeRegion(std::move(bm), r, immediate, seg.number, decodedRows_ + 1);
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
    if (immediate && (offPage(r) || farAbovePage(r))) {
        if (referred) discardSegment(seg.referred[0]);
        return true;
    }
    // Rows below a page of known height are never seen, and nothing after
    // them in the data is.
    if (immediate && pageHeightField_ != kUnknownLength)
        r.height = static_cast<uint32_t>(
            std::min<int64_t>(r.height, int64_t{page_->height()} - r.y));
    if (immediate || !referred) growPage(r.y, r.height);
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
    // Only the columns on the page are kept, and without a referred segment
    // only they are taken from the page: the reference is 0 beside it.
    const std::array<int64_t, 4> clip = onPage(r);
    const int64_t keep0 = clip[0], keep1 = clip[2];
    std::unique_ptr<MonoBitmap> owned;
    const MonoBitmap* ref;
    int refX0 = 0;
    if (!referred) {
        owned = page_->getSlice(r.x + keep0, r.y, static_cast<int>(keep1 - keep0),
                                static_cast<int>(r.height));
        ref = owned.get();
        refX0 = static_cast<int>(keep0);
    } else if (referred->type() == Jbig2SegmentType::PendingRegion) {
        owned = decodePendingRegion(static_cast<PendingRegion&>(*referred),
                                    int64_t{r.height} + kRefinementReach);
        ref = owned.get();
    } else {
        ref = static_cast<MonoBitmap*>(referred);
    }
    resetRefinementStats(templ, nullptr);
    startMq();
    std::unique_ptr<MonoBitmap> bm =
        readGenericRefinementRegion(static_cast<int>(r.width), static_cast<int>(r.height), templ,
                                    tpgron, *ref, refX0, 0, atx, aty, keep0, keep1);
    if (workSpent_) reportCut(seg.number, decodedRows_, r.height);
    placeRegion(std::move(bm), r, true, seg.number, decodedRows_ + 1, 0, keep0);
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
        setMqData(p.begin, p.end);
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
