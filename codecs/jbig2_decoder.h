// The JBIG2 decode filter: reads the embedded segment stream (globals first,
// then the stream's own data), draws immediate regions onto the page bitmap
// when it is reset, and then serves the page rows with 1 meaning white.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/decode_budget.h"
#include "codecs/jbig2_bitmap.h"
#include "codecs/jbig2_huffman.h"
#include "codecs/mq_decoder.h"

// The segment data held in memory. Reads stop at a limit (the end of the
// segment being read) and remember an attempt to read past it, which tells
// count-driven loops that they are running on filler.
class Jbig2Input : public ByteSource {
public:
    explicit Jbig2Input(const std::vector<uint8_t>& bytes)
        : begin_(bytes.data()),
          ptr_(bytes.data()),
          end_(bytes.data() + bytes.size()),
          limit_(end_) {}

    SourceKind kind() const override { return SourceKind::Other; }
    void reset() override { ptr_ = begin_; }
    int getByte() override {
        if (ptr_ < limit_) return *ptr_++;
        pastEnd_ = true;
        return -1;
    }
    int peekByte() override { return ptr_ < limit_ ? *ptr_ : -1; }
    int64_t position() override { return pos(); }
    void seek(int64_t, int) override {}
    bool isBinary(bool last) override { return last; }
    RootSource* rootSource() override { return nullptr; }
    ByteSource* undecodedSource() override { return this; }
    SourceAttachment* attachment() override { return nullptr; }

    int64_t size() const { return end_ - begin_; }
    int64_t pos() const { return ptr_ - begin_; }
    const uint8_t* cursor() const { return ptr_; }
    const uint8_t* limit() const { return limit_; }
    bool pastEnd() const { return pastEnd_; }
    // Reads stop at pos (within the data); the past-end mark is cleared.
    void setLimit(int64_t pos) {
        limit_ = begin_ + std::clamp<int64_t>(pos, 0, size());
        pastEnd_ = false;
    }
    // Moves to pos; beyond the limit it stays there, marked past the end.
    void moveTo(int64_t pos) {
        if (pos > limit_ - begin_) {
            ptr_ = limit_;
            pastEnd_ = true;
        } else {
            ptr_ = begin_ + std::max<int64_t>(pos, 0);
        }
    }

private:
    const uint8_t* begin_;
    const uint8_t* ptr_;
    const uint8_t* end_;
    const uint8_t* limit_;
    bool pastEnd_ = false;
};

// MMR-coded rows decoded one at a time, each against the one above, from
// data of their own: several bitmaps' rows can be decoded side by side.
class MmrRows {
public:
    // quiet: the rows were decoded before, and their damage reported then.
    MmrRows(Jbig2Budget* budget, int w, const uint8_t* begin, const uint8_t* end,
            bool quiet = false);
    // Sets the row's pixels [keep0, keep1) that are black into row (from its
    // first bit on; null decodes without drawing). False, decoding nothing,
    // once the data or their block have ended.
    bool next(uint8_t* row, int64_t keep0 = 0, int64_t keep1 = INT64_MAX);
    // Takes the end-of-block code where it follows; false where it does not.
    bool endOfBlock();
    // The bytes holding the bits taken so far.
    size_t bytesUsed() const { return bits_.bytesUsed(); }

private:
    int w_;
    bool quiet_;
    size_t codingSize_;
    Jbig2BudgetHold hold_;
    std::vector<int> coding_, ref_;
    size_t codingLen_ = 0;
    MmrBitReader bits_;
};

class Jbig2Decoder : public FilterSource {
public:
    // Symbol counts (input plus new) above this fail the dictionary.
    static constexpr uint32_t kMaxSymbols = uint32_t{1} << 20;
    static constexpr size_t kMaxTableRows = 65536;
    // Intermediate regions kept undecoded inside the reference of another.
    static constexpr int kMaxPendingDepth = 16;

    // globals: the bytes of the globals stream, possibly empty.
    Jbig2Decoder(ByteSource* inner, std::vector<uint8_t> globals);
    ~Jbig2Decoder() override;

    SourceKind kind() const override { return SourceKind::Jbig2; }
    void reset() override;
    void close() override;
    int getByte() override {
        const int c = peekByte();
        if (c >= 0) ++readPtr_;
        return c;
    }
    // Rows nothing was drawn on may not hold the page's fill yet.
    int peekByte() override {
        if (readPtr_ >= endPtr_) return -1;
        return readPtr_ >= changedBegin_ && readPtr_ < changedEnd_ ? (*readPtr_ ^ 0xFF) : blank_;
    }
    int readBlock(unsigned char* buf, int n) override;
    GrowString* filterText(int, const char*) override { return nullptr; }
    bool isBinary(bool) override { return inner_->isBinary(true); }

    // Page size after reset (0 x 0 without a page).
    int pageWidth() const { return page_ ? page_->width() : 0; }
    int pageHeight() const { return page_ ? page_->height() : 0; }
    int64_t liveBitmapBytes() const { return budget_.live(); }
    // The most bitmap memory held at once since construction.
    int64_t peakBitmapBytes() const { return budget_.peak(); }
    // The work the last reset charged, and what a job's budget holds.
    int64_t workCharged() const { return work_; }
    static constexpr int64_t workBudget() { return DecodeBudget::kJobUnits; }

private:
    struct Region {
        uint32_t width, height;
        int32_t x, y;
        int op;
    };
    struct SegmentInfo {
        uint32_t number;
        unsigned type;
        uint32_t dataLength;
        std::vector<uint32_t> referred;
    };

    void release();
    void readSource(const std::vector<uint8_t>& bytes);
    void readSegments();
    bool readSegmentHeader(SegmentInfo& seg, bool* quietEnd);
    void dispatch(const SegmentInfo& seg, bool* stop);
    int64_t consumed() const;
    // The work the stream charges its job's decode budget (globals and page
    // together), in units (see kWordWork), each kind at what it costs. The
    // arithmetic decisions the data pay for cost nothing here, memory and
    // the data bound them; charged are those made more than a few bytes past
    // the data (a run of likeliest ones taken at once as one), and wherever
    // they are the rows and items decoded, the bytes runs span, the memory
    // taken and every word drawn (see MonoBitmap::combine). Past what the
    // budget had left the rest of the stream is left undecoded, reported
    // once.
    static constexpr int64_t kDecisionWork = 32;
    // A byte of filler taken in, besides the decisions: less probable
    // decisions, which renormalise, take them in fast.
    static constexpr int64_t kFillerByteWork = 384;
    // A generic region's row; a refinement region's (which moves its
    // reference rows into place) and each of its decisions, more than a
    // generic one's.
    static constexpr int64_t kRowWork = 64;
    static constexpr int64_t kRefinementRowWork = 288;
    static constexpr int64_t kRefinementDecisionWork = 36;
    // A byte of a refinement region's row, whatever decides its pixels: the
    // rows moved into place, and typical prediction, which takes whole
    // bytes of its pixels without a decision.
    static constexpr int64_t kRefinementByteWork = 4;
    // A generic region's decision that fetches an AT pixel from anywhere.
    static constexpr int64_t kAnywhereDecisionWork = 48;
    // A symbol, instance or export run, besides its decisions.
    static constexpr int64_t kItemWork = 256;
    // A bitmap decoded, besides its rows: setting up its decoding and its
    // memory, which for the smallest symbols costs more than their pixels.
    static constexpr int64_t kBitmapWork = 256;
    // A new symbol copied into its dictionary, which keeps only those it
    // exports when it does not export them all.
    static constexpr int64_t kSymbolCopyWork = 32;
    // A word of bitmap memory taken (allocating and clearing it), wherever;
    // and one taken while the arithmetic decoder is on filler past the grace,
    // which also first touches it: bitmaps no data pay for, such as a
    // dictionary's symbols read from filler, each made at once of a few runs.
    static constexpr int64_t kWordTakenWork = 4;
    static constexpr int64_t kFillerWordTakenWork = 32;
    // Charges work; true once the current segment read past its data or the
    // budget its job had left is spent.
    bool exhausted(int64_t work = 0);
    // Charges work done whatever the data; true once the budget is spent.
    bool charge(int64_t work);
    // Drawing a region's cells over its own area is paid by that area,
    // which the memory budget bounds, so that no valid image is cut for
    // drawing itself: regions may cover the largest page the stream had once
    // unpaid, and within the part of a region so covered its cells may cover
    // each pixel kCellPasses times (a grid turned against its patterns
    // overlaps them). What goes past that, regions drawn again over the
    // page or cells drawn over one another without end, is charged.
    // Starts a region's drawing over `area` pixels (the part it draws).
    void beginDrawing(int64_t area);
    // Charges the share of work past the region's credit of cells covering
    // `coverage` pixels (each cell counted at its footprint; work done where
    // none is counted goes with the credit as it stands); true once the
    // budget is spent.
    bool chargeDrawing(int64_t work, int64_t coverage);
    // The page now holds `area` pixels: what it grew by is credited.
    void creditArea(int64_t area);
    static constexpr int64_t kCellPasses = 8;
    bool overBudget();
    // The work of the data the arithmetic decoder reads now, charged when it
    // moves to other data.
    int64_t fillerWork() const;
    // Past the budget the stream is reported once: where that ended a region,
    // naming the region and its rows from firstRow on, which are left out or
    // hold part of what they should; else once the stream is read.
    void reportCut(uint32_t number, int64_t firstRow, int64_t height);
    // Charges the bitmap memory taken since the last call, at the rate of
    // the data the arithmetic decoder reads now.
    void chargeMemory();
    // Points the arithmetic decoder at new data, charging the filler work of
    // the old.
    void setMqData(const uint8_t* begin, const uint8_t* end);
    // Starts the arithmetic decoder on the rest of the segment's data, which
    // it owns: the segment ends there.
    void startMq();
    // Starts it on the next size bytes of the segment (and 0xFF beyond);
    // returns the position after them, where reading goes on.
    int64_t startMqPiece(int64_t size);
    // For an immediate generic region of unknown length: finds the marker
    // that ends its data and the row count after it; the data end there.
    bool findRegionEnd(bool mmr, uint32_t* rows);
    // An immediate region that cannot touch the page.
    bool offPage(const Region& r) const;
    // An immediate region reaching further above the page's top than the
    // page is tall: reported, and left without effect.
    bool farAbovePage(const Region& r) const;

    bool readUByte(unsigned* v);
    bool readByte(int* v);
    bool readUWord(unsigned* v);
    bool readULong(uint32_t* v);
    bool readLong(int32_t* v);
    bool readRegionInfo(Region* r);
    void skipBytes(int64_t n);

    Jbig2Segment* findSegment(uint32_t number);
    void discardSegment(uint32_t number);
    // Removes the first segment of that number from its list and hands it over.
    std::unique_ptr<Jbig2Segment> takeSegment(uint32_t number);
    void addSegment(std::unique_ptr<Jbig2Segment> segment);
    // An immediate region is drawn onto the page, which charges the words
    // written; rows below the first `rows` that still hold `fill` are left
    // out where the operator keeps the page under it. The bitmap's first
    // column is the region's column x0 (a region kept only where it meets
    // the page).
    void placeRegion(std::unique_ptr<MonoBitmap> bitmap, const Region& r, bool immediate,
                     uint32_t number, int64_t rows = -1, int fill = 0, int64_t x0 = 0);
    // A page of unknown height grows to hold the rows [top, top + rows) that
    // a region writes.
    void growPage(int64_t top, int64_t rows);

    void resetGenericStats(int templ, const MqContextTable* retained);
    void resetRefinementStats(int templ, const MqContextTable* retained);
    void resetIntStats(unsigned codeLen);

    bool readPageInfoSeg();
    bool readCodeTableSeg(uint32_t number);
    bool readGenericRegionSeg(const SegmentInfo& seg, bool immediate);
    bool readGenericRefinementRegionSeg(const SegmentInfo& seg, bool immediate);
    bool readSymbolDictSeg(const SegmentInfo& seg);
    bool readTextRegionSeg(const SegmentInfo& seg, bool immediate);
    bool readPatternDictSeg(const SegmentInfo& seg);
    bool readHalftoneRegionSeg(const SegmentInfo& seg, bool immediate);

    // MMR data are the next mmrDataLength bytes of the segment, or with -1
    // end with an end-of-block code at the next byte boundary.
    std::unique_ptr<MonoBitmap> readGenericBitmap(bool mmr, int w, int h, int templ, bool tpgdon,
                                                  const MonoBitmap* skip, const int* atx,
                                                  const int* aty, int64_t mmrDataLength);
    // Only columns [keep0, keep1) are kept: the bitmap is that wide.
    std::unique_ptr<MonoBitmap> readMmrBitmap(int w, int h, int64_t mmrDataLength,
                                              int64_t keep0 = 0, int64_t keep1 = INT64_MAX);
    // Where the AT pixels of a generic region lie: at the template's nominal
    // places, within reach of the windows of the rows above and of the row
    // being decoded, or anywhere.
    enum class AtPlaces { Nominal, Windows, Anywhere };
    // Arithmetic generic decoding of rows [firstRow, endRow) of bm (all 0,
    // the rows above given) by rows of packed context words; row y's skip
    // row is y + skipOffset.
    template <int Templ, AtPlaces Places>
    void decodeGenericArith(MonoBitmap& bm, bool tpgdon, const MonoBitmap* skip, const int* atx,
                            const int* aty, int firstRow, int endRow, int64_t skipOffset);
    // Given rows [first, end) of a plane just decoded, row p of them at
    // band.row(p + offset); false stops the decoding.
    using PlaneRows = std::function<bool(const MonoBitmap& band, int64_t offset, int64_t first,
                                         int64_t end)>;
    // A halftone's gray plane of w x h (arithmetic, its AT pixels at their
    // nominal places, no typical prediction), into whole when it is given,
    // else a band of rows at a time: only the rows a reader keeps or draws
    // from take memory, each band but the last a multiple of rowMultiple
    // rows. decodedRows_ counts the rows decoded.
    void readPlane(int w, int h, int templ, const int* atx, const int* aty, const MonoBitmap* skip,
                   MonoBitmap* whole, const PlaneRows& rows, int64_t rowMultiple = 1);
    static constexpr int64_t kBandBytes = int64_t{1} << 20;
    // An intermediate region kept undecoded, from the data at the cursor.
    std::unique_ptr<PendingRegion> newPendingRegion(uint32_t number, int width, int height,
                                                    int templ, bool tpon, const int* atx,
                                                    const int* aty, int atPixels);
    // Keeps it as its segment; the rest of the segment's data is its own.
    void keepPending(std::unique_ptr<PendingRegion> pending);
    // The top rows of an intermediate region kept undecoded, for a reader of
    // no more of them.
    std::unique_ptr<MonoBitmap> decodePendingRegion(const PendingRegion& region, int64_t rows);
    // Only columns [keep0, keep1) of the result are kept: the bitmap is that
    // wide.
    std::unique_ptr<MonoBitmap> readGenericRefinementRegion(int w, int h, int templ, bool tpgron,
                                                            const MonoBitmap& ref, int dx, int dy,
                                                            const int* atx, const int* aty,
                                                            int64_t keep0 = 0,
                                                            int64_t keep1 = INT64_MAX);

    struct TextParams {
        bool huffman = false;
        bool refine = false;
        int width = 0, height = 0;
        uint32_t instances = 0;
        int logStrips = 0;
        const SymbolList* symbols = nullptr;
        const HuffmanTable* symbolCodeTable = nullptr;
        unsigned codeLen = 0;
        int defaultPixel = 0;
        int op = 0;
        bool transposed = false;
        int corner = 0;
        int sOffset = 0;
        const HuffmanTable *fs = nullptr, *ds = nullptr, *dt = nullptr;
        const HuffmanTable *rdw = nullptr, *rdh = nullptr, *rdx = nullptr, *rdy = nullptr;
        const HuffmanTable* rsize = nullptr;
        int refTemplate = 0;
        int rAtx[2] = {0, 0}, rAty[2] = {0, 0};
        // With a target the instances are drawn straight onto it, the region
        // standing at (x, y) and clipping them; the result is then null.
        MonoBitmap* target = nullptr;
        int64_t x = 0, y = 0;
        // Instances are drawn only inside this part of the region, of which
        // the rest is never seen (the part of an immediate one off the page).
        int64_t clipX0 = 0, clipY0 = 0, clipX1 = INT64_MAX, clipY1 = INT64_MAX;
    };
    // The part of an immediate region on the page, in the region's own
    // coordinates: x0, y0, x1, y1.
    std::array<int64_t, 4> onPage(const Region& r) const;
    std::unique_ptr<MonoBitmap> readTextRegion(const TextParams& p);
    // Symbol i of a list as a bitmap over its pixels in place. A blank one
    // reads zeros: as a reference, which reads 0 outside it anyway, a
    // single pixel; to draw, its whole size (zeros_).
    MonoBitmap symbolBitmap(const SymbolList& symbols, uint64_t i, bool reference);

    std::vector<uint8_t> globals_;
    Jbig2Budget budget_;
    // Zeros for blank symbols drawn, as large as the largest drawn so far.
    std::vector<uint8_t> zeros_;
    std::unique_ptr<MonoBitmap> page_;
    uint32_t pageHeightField_ = 0;
    int pageDefaultPixel_ = 0;
    int pageDefaultOp_ = 0;
    std::vector<std::unique_ptr<Jbig2Segment>> globalSegs_;
    std::vector<std::unique_ptr<Jbig2Segment>> pageSegs_;
    std::vector<std::unique_ptr<Jbig2Segment>>* segs_ = &globalSegs_;

    std::vector<uint8_t> data_;
    std::unique_ptr<Jbig2Input> input_;
    const uint8_t* readPtr_ = nullptr;
    const uint8_t* endPtr_ = nullptr;
    // The changed rows of the page, and the byte served outside them.
    const uint8_t* changedBegin_ = nullptr;
    const uint8_t* changedEnd_ = nullptr;
    int blank_ = 0xFF;
    int64_t segmentStart_ = 0;
    // The segment's rest was handed to the arithmetic decoder.
    bool restIsPiece_ = false;
    // Where an immediate generic region of unknown length ends, once found.
    int64_t unknownEnd_ = -1;
    // The work charged so far, besides the filler decisions of the data the
    // arithmetic decoder reads now; and whether the budget ran out.
    int64_t work_ = 0;
    // What the job's budget had left when the stream began.
    int64_t workLimit_ = 0;
    bool workSpent_ = false;
    bool cutReported_ = false;
    // How reports name the stream.
    std::string label_;
    // The bytes of bitmap memory taken that are charged already.
    int64_t takenCharged_ = 0;
    // The pixels regions may still cover unpaid, the largest page area
    // credited so far, and the pixels the region being drawn may still cover
    // with its cells unpaid.
    int64_t pageCredit_ = 0;
    int64_t creditedArea_ = 0;
    int64_t cellCredit_ = 0;
    // The rows the last generic bitmap decoded before its data ran out.
    int64_t decodedRows_ = 0;

    MqDecoder mq_;
    std::unique_ptr<MqContextTable> genericStats_;
    std::unique_ptr<MqContextTable> refinementStats_;
    // IADH, IADW, IAEX, IAAI, IADT, IAIT, IAFS, IADS, IARDX, IARDY, IARDW, IARDH, IARI.
    std::unique_ptr<MqContextTable> intStats_[13];
    std::unique_ptr<MqContextTable> iaidStats_;
    HuffmanBitReader huff_;
};
