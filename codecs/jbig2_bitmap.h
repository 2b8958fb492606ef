// Bitmaps and the other kept segments of the JBIG2 decoder. Every bitmap
// draws its bytes from one budget per decoder, so that hostile sizes fail a
// segment instead of exhausting memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/jbig2_huffman.h"
#include "codecs/mq_decoder.h"

// Thrown when a segment asks for more than its decoder allows; it fails that
// segment only.
struct Jbig2Failure {};

// Decoding work is counted in units of about a quarter of a nanosecond of
// CPU, each kind of work at what it costs (bench_jbig2 measures them), so
// that a budget of units bounds the time on every path alike. Writing a word
// of pixels costs kWordWork.
inline constexpr int64_t kWordWork = 2;

class Jbig2Budget {
public:
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzing keeps its pace; release builds test the real budget.
    static constexpr int64_t kMaxLiveBytes = int64_t{16} << 20;
#else
    static constexpr int64_t kMaxLiveBytes = int64_t{256} << 20;
#endif

    Jbig2Budget() = default;
    ~Jbig2Budget() {
        dropSpares();
    }
    Jbig2Budget(const Jbig2Budget&) = delete;
    Jbig2Budget& operator=(const Jbig2Budget&) = delete;

    void take(int64_t bytes) {
        if (bytes >= 0 && bytes > kMaxLiveBytes - live_) dropSpares();
        if (bytes < 0 || bytes > kMaxLiveBytes - live_) throw Jbig2Failure();
        live_ += bytes;
        taken_ += bytes;
        peak_ = std::max(peak_, live_);
    }
    void give(int64_t bytes) { live_ -= bytes; }
    int64_t live() const { return live_; }
    int64_t peak() const { return peak_; }
    // Every byte ever taken, given back or not: what allocating cost.
    int64_t taken() const { return taken_; }

    // Pixel memory (from malloc) of a bitmap gone, kept while it stays live
    // here for the next bitmap of about its size: the first touch of fresh
    // memory faults a page at a time, which costs several times clearing it.
    // Takes ownership of p either way.
    void keepSpare(void* p, size_t size);
    // A kept block of at least size bytes and not much more, no longer live
    // here, or null.
    void* takeSpare(size_t size);
    void dropSpares();

private:
    struct Spare {
        void* p;
        size_t size;
    };
    // Blocks smaller than this come back from malloc without faults.
    static constexpr size_t kMinSpare = size_t{1} << 20;
    static constexpr size_t kMaxSpares = 4;

    int64_t live_ = 0;
    int64_t peak_ = 0;
    int64_t taken_ = 0;
    Spare spares_[kMaxSpares] = {};
    size_t spareCount_ = 0;
};

// Takes bytes of a budget (or fails as take does) and gives them back when it
// goes out of scope.
class Jbig2BudgetHold {
public:
    Jbig2BudgetHold(Jbig2Budget* budget, int64_t bytes) : budget_(budget), bytes_(bytes) {
        budget_->take(bytes_);
    }
    ~Jbig2BudgetHold() { budget_->give(bytes_); }
    Jbig2BudgetHold(const Jbig2BudgetHold&) = delete;
    Jbig2BudgetHold& operator=(const Jbig2BudgetHold&) = delete;

private:
    Jbig2Budget* budget_;
    int64_t bytes_;
};

enum class Jbig2SegmentType {
    Bitmap = 0,
    SymbolDict = 1,
    PatternDict = 2,
    CodeTable = 3,
    PendingRegion = 4
};

class Jbig2Segment {
public:
    explicit Jbig2Segment(uint32_t number) : number_(number) {}
    virtual ~Jbig2Segment() = default;
    virtual Jbig2SegmentType type() const = 0;
    uint32_t number() const { return number_; }
    void setNumber(uint32_t number) { number_ = number; }

private:
    uint32_t number_;
};

enum class Jbig2Combine { Or = 0, And = 1, Xor = 2, Xnor = 3, Replace = 4 };

class MonoBitmap : public Jbig2Segment {
public:
    // Every pixel starts as fill (0 or 1). Fails (Jbig2Failure) for sizes of
    // 0 or less or past the budget. A lazy bitmap writes its fill into a row
    // only when combine first reaches it: rows outside [changedTop,
    // changedBottom) then hold zeros, or nothing once it has grown, and only
    // combine, expand and getSlice may be used on it, its other rows read as
    // fill.
    MonoBitmap(Jbig2Budget* budget, uint32_t number, int width, int height, int fill,
               bool lazy = false);
    MonoBitmap(uint32_t number, const MonoBitmap& other);
    // A bitmap reading pixels it does not own, rows of (width + 7) / 8 bytes
    // from data on (a symbol of a SymbolStore), for as long as they stay
    // where they are. Only read it: combine from it, or refine against it.
    MonoBitmap(const uint8_t* data, int width, int height);
    ~MonoBitmap() override;
    MonoBitmap(const MonoBitmap&) = delete;
    MonoBitmap& operator=(const MonoBitmap&) = delete;

    Jbig2SegmentType type() const override { return Jbig2SegmentType::Bitmap; }
    int width() const { return width_; }
    int height() const { return height_; }
    int lineBytes() const { return lineBytes_; }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    uint8_t* row(int y) { return data_.get() + static_cast<size_t>(y) * lineBytes_; }
    const uint8_t* row(int y) const { return data_.get() + static_cast<size_t>(y) * lineBytes_; }
    Jbig2Budget* budget() const { return budget_; }
    // Rows outside [changedTop, changedBottom) still hold the fill the bitmap
    // was made with, as far as combine and expand know; other writes are not
    // counted.
    int fill() const { return fill_; }
    int changedTop() const { return changedTop_; }
    int changedBottom() const { return changedBottom_; }

    // The pixels of (x, y, w, h), 0 where that lies outside this bitmap.
    std::unique_ptr<MonoBitmap> getSlice(int64_t x, int64_t y, int w, int h);
    // Grows to newHeight rows (never shrinks), the new ones all pixel.
    void expand(int newHeight, int pixel);
    void duplicateRow(int yDst, int ySrc);
    // Rows [y0, y1) (clamped to the bitmap) are about to be written other
    // than by combine, as PatternPainter does: they count as changed, a lazy
    // bitmap's fill written into those that did not hold it yet.
    void prepareRows(int64_t y0, int64_t y1);
    // Positions outside int range, after saturation, still combine the
    // overlapping part only. Returns the work done: kWordWork a word written.
    int64_t combine(const MonoBitmap& source, int64_t x, int64_t y, int op) {
        return combine(source, x, y, op, 0, 0, width_, height_);
    }
    // The same, changing only pixels inside the clip rectangle [x0, x1) x [y0, y1).
    int64_t combine(const MonoBitmap& source, int64_t x, int64_t y, int op, int64_t clipX0,
                    int64_t clipY0, int64_t clipX1, int64_t clipY1);

    int getPixel(int x, int y) const {
        if (x < 0 || x >= width_ || y < 0 || y >= height_) return 0;
        return (data_[static_cast<size_t>(y) * lineBytes_ + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
    void setPixel(int x, int y) {
        data_[static_cast<size_t>(y) * lineBytes_ + (x >> 3)] |=
            static_cast<uint8_t>(0x80 >> (x & 7));
    }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    // The pixel memory of size bytes, taken from the budget with the
    // object's own cost.
    void allocate(size_t size, bool zeroed);
    // Counts rows [y0, y1) as changed, first writing the fill into those of
    // them a lazy bitmap has not filled yet.
    void markChanged(int y0, int y1);

    Jbig2Budget* budget_;
    int width_;
    int height_;
    int lineBytes_;
    int fill_ = 0;
    bool lazy_ = false;
    int changedTop_ = 0;
    int changedBottom_ = 0;
    // A lazy bitmap's rows [0, zeroRows_) were allocated zeroed; those that
    // nothing was drawn on hold zeros still.
    int zeroRows_ = 0;
    // height x line bytes, and one spare byte that lets row readers look one
    // byte ahead of the last row.
    size_t size_ = 0;
    std::unique_ptr<uint8_t[], Free> data_;
};

// Draws the patterns of a collective bitmap (pattern i in its columns
// [i x width, (i + 1) x width)), each at most kMaxWidth pixels wide, onto a
// target with one combination operator, a word a row: the many small draws
// of a halftone. Only pixels inside the clip rectangle [x0, x1) x [y0, y1)
// of the target change. The target's changed rows are not counted.
// Painting returns the work done: kWordWork a word written, and what
// working out the words cost.
class PatternPainter {
public:
    static constexpr int kMaxWidth = 57;

    PatternPainter(MonoBitmap* target, const MonoBitmap& patterns, int width, int height, int op,
                   int64_t x0, int64_t y0, int64_t x1, int64_t y1);
    // Draws onto another target from now on, clipped to it only.
    void retarget(MonoBitmap* target) {
        target_ = target;
        x0_ = y0_ = 0;
        x1_ = target->width();
        y1_ = target->height();
    }
    // Pattern index with its top left pixel at (x, y).
    int64_t paint(uint64_t index, int64_t x, int64_t y);
    // Cells of a halftone grid's row: cell i draws pattern indices[i] (none
    // when that is not below count) at (x + i stepX, y - i stepY) / 256.
    int64_t paintCells(const uint64_t* indices, int64_t cells, uint64_t count, int64_t x,
                       int64_t y, int64_t stepX, int64_t stepY);

    // Each cell of a band visited; and each word a cell drawn on its own
    // writes: cells that overlap write words the one before wrote, waiting
    // for them.
    static constexpr int64_t kBandCellWork = 4;
    static constexpr int64_t kCellWordWork = 7;
    // The cells of a band of grid rows, in an order of no meaning to any
    // operator but REPLACE, which this leaves alone: column by column, so
    // that the target rows they touch stay at hand however the grid is
    // turned. Band row k's cells n in [first[k], end[k]) draw pattern
    // grays[k][n - first[k]] (none when that is not below count) at
    // (x + k stepY + n stepX, y + k stepX - n stepY) / 256.
    int64_t paintBand(const uint32_t* const* grays, const int64_t* first, const int64_t* end,
                      int rows, uint64_t count, int64_t x, int64_t y, int64_t stepX, int64_t stepY);

    // The most gray planes paintPlanes reads, and the widest patterns.
    static constexpr int kMaxTiledPlanes = 8;
    static constexpr int kMaxTiledWidth = 8;
    // The same for cells of narrow patterns side by side, their gray values
    // read where they are coded: cell i is bit first + i of each of the
    // Gray-coded plane rows (most significant first, rowBytes bytes). Draws
    // the cells [*from, *to) that lie wholly inside the clip, 64 at a time,
    // adding the work done to *work: the words written and, for each 64
    // cells whose gray values are not those of the 64 before, the steps of
    // working out their pixels (a unit each). Returns
    // false, having drawn nothing, where the cells are placed otherwise or
    // none lies inside.
    bool paintPlanes(const uint8_t* const* planes, int bits, int rowBytes, int64_t first,
                     int64_t cells, uint64_t count, int64_t x, int64_t y, int64_t stepX,
                     int64_t stepY, int64_t* from, int64_t* to, int64_t* work);

private:
    // Pattern rows [r0, r1), n pixels of each from column c0, onto the
    // target from row y + r0 and column x.
    struct Span {
        uint64_t index;
        int r0, r1;
        int64_t c0;
        int n;
        int64_t x, y;
    };
    template <int Op>
    void paintRows(const Span& span);
    // paint, counting words written.
    int64_t paintWords(uint64_t index, int64_t x, int64_t y);
    template <int Op>
    int64_t paintCells(const uint64_t* indices, int64_t cells, uint64_t count, int64_t x,
                       int64_t y, int64_t stepX, int64_t stepY);
    // Cells side by side from (px, py) on, wholly inside the clip.
    template <int Op>
    int64_t paintStrip(const uint64_t* indices, int64_t cells, uint64_t count, int64_t px,
                       int64_t py);
    template <int Op>
    int64_t paintBandAs(const uint32_t* const* grays, const int64_t* first, const int64_t* end,
                        int rows, uint64_t count, int64_t x, int64_t y, int64_t stepX,
                        int64_t stepY);
    template <int Op>
    int64_t paintTiled(const uint8_t* const* planes, int bits, int rowBytes, int64_t first,
                       int64_t cells, uint64_t count, int64_t px, int64_t py);
    template <int Op, int Width>
    int64_t paintTiledAs(const uint8_t* const* planes, int bits, int rowBytes, int64_t first,
                         int64_t cells, uint64_t count, int64_t px, int64_t py);
    // The steps of working out the pixels of 64 cells: picked bit-sliced,
    // each pattern pixel a selection among all 2^bits values at once, or
    // each cell's pattern looked up, a row at a time. The cheaper is taken.
    int64_t pickingCost(int width, int bits) const;
    int64_t lookingUpCost(int bits) const;
    template <int Width>
    void prepareTiled(int bits, uint64_t count);
    // Work out the words of n cells (n <= 64) into last_ from their binary
    // digits, least significant first.
    template <int Width>
    void pickTiled(const uint64_t* digit, int bits, int n, bool allDrawn);
    template <int Width>
    void lookUpTiled(const uint64_t* digit, int bits, int n, uint64_t count);

    MonoBitmap* target_;
    const MonoBitmap& patterns_;
    int width_, height_, op_;
    int64_t x0_, y0_, x1_, y1_;
    // Every pattern row left-aligned in a word, while the patterns are few.
    std::vector<uint64_t> rows_;
    // The same rows right-aligned, by row: for cells side by side.
    std::vector<uint64_t> strips_;
    // For paintPlanes picking, by pattern row and column: for each gray
    // value g below 2^bits, all ones where pattern g's pixel is 1; last, all
    // ones where g has a pattern. Empty where it looks up.
    std::vector<uint64_t> sliced_;
    int tiledBits_ = -1;
    // A byte's bits spread a pattern width apart, most significant first.
    std::vector<uint64_t> spread_;
    // The words of the last 64 cells worked out, kTiledWords by pattern row
    // and, last, which of their pixels are drawn; and those cells' digits,
    // while they were a whole 64.
    static constexpr size_t kTiledWords = kMaxTiledWidth + 1;
    // Each group of 64 cells, besides reading its planes and drawing.
    static constexpr int64_t kTiledGroupWork = 48;
    std::vector<uint64_t> last_;
    uint64_t lastDigits_[kMaxTiledPlanes] = {};
    bool lastValid_ = false;
};

// A byte's eight bits, one a byte of a word: bit 7 - j in byte j (lowest
// first), as cells' bits are gathered into values a byte each.
constexpr std::array<uint64_t, 256> spread_bits() {
    std::array<uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (int j = 0; j < 8; ++j) table[b] |= uint64_t{(b >> (7 - j)) & 1u} << (8 * j);
    return table;
}
inline constexpr std::array<uint64_t, 256> kSpreadBits = spread_bits();

// A bitmap numbered 0 of every pixel fill; sizes past int range fail
// (Jbig2Failure) like those of 0 or less.
std::unique_ptr<MonoBitmap> new_bitmap(Jbig2Budget* budget, int64_t w, int64_t h, int fill = 0);

// Sets pixels x0 .. x1 - 1 of a packed row.
void set_run(uint8_t* row, int x0, int x1);

// Symbol bitmaps kept one after another in one block of pixel memory, each
// with its size beside it: a symbol costs its pixels and a few bytes,
// however small, and many of them no allocation each; a blank one costs
// only the few bytes. The memory is taken from the budget as the block
// grows.
class SymbolStore {
public:
    explicit SymbolStore(Jbig2Budget* budget) : budget_(budget) {}
    ~SymbolStore();
    SymbolStore(const SymbolStore&) = delete;
    SymbolStore& operator=(const SymbolStore&) = delete;

    size_t size() const { return symbols_.size(); }
    int width(size_t i) const { return symbols_[i].width; }
    int height(size_t i) const { return symbols_[i].height; }
    // Whether symbol i has no pixel set; then it has no rows kept either.
    bool blank(size_t i) const { return symbols_[i].offset == kBlank; }
    // The rows of symbol i, not blank, valid until the next symbol is added.
    const uint8_t* pixels(size_t i) const {
        const uint32_t offset = symbols_[i].offset;
        return offset & kWhole ? whole_[offset & ~kWhole]->data() : pixels_.data() + offset;
    }
    // Keeps bitmap as the next symbol: a large one as it is, a small one
    // copied into the block.
    void add(std::unique_ptr<MonoBitmap> bitmap);
    // Keeps columns [x, x + width) of bitmap as the next symbol.
    void add(const MonoBitmap& bitmap, int64_t x, int width);
    // Keeps a copy of symbol i of other.
    void addCopy(const SymbolStore& other, size_t i);

private:
    // A symbol at an offset of the block, or with kWhole set the index of
    // a bitmap kept whole; the memory budget keeps both far below 2^31.
    static constexpr uint32_t kWhole = uint32_t{1} << 31;
    static constexpr uint32_t kBlank = ~uint32_t{0};
    // Bitmaps of at least this many bytes are kept as they are: their
    // own cost is small beside their pixels', and copying would hold them
    // twice.
    static constexpr int64_t kWholeBytes = 4096;
    struct Symbol {
        uint32_t offset;
        int32_t width, height;
    };
    // Room for one more symbol of width x height in the block; returns
    // where its rows go.
    uint8_t* append(int width, int height);
    // Keeps a blank symbol of width x height, when the bytes of its rows
    // are all 0; true if it did.
    bool addBlank(const uint8_t* rows, size_t bytes, int width, int height);
    // Room for need elements in v, the growth taken from the budget.
    template <class T>
    void reserve(std::vector<T>& v, size_t need);

    Jbig2Budget* budget_;
    std::vector<Symbol> symbols_;
    // The rows of every symbol, and one spare byte past the last, which row
    // readers may look at.
    std::vector<uint8_t> pixels_;
    std::vector<std::unique_ptr<MonoBitmap>> whole_;
    int64_t taken_ = 0;
};

// A dictionary's symbols: runs of symbols kept in stores, its own new ones
// (store) or those of the dictionaries it exports again. A dictionary stays
// until the decoder lets every segment go, so a symbol exported again costs
// a run's record at most, however often.
class SymbolDictionary : public Jbig2Segment {
public:
    SymbolDictionary(uint32_t number, Jbig2Budget* budget);
    ~SymbolDictionary() override;
    Jbig2SegmentType type() const override { return Jbig2SegmentType::SymbolDict; }

    uint64_t size() const { return size_; }
    // The store and index of symbol i (below size()).
    std::pair<const SymbolStore*, size_t> at(uint64_t i) const;
    // The symbols from i on that lie in the same run (i below size()).
    uint64_t runFrom(uint64_t i) const;
    // Appends symbols [first, first + count) of store, their record taken
    // from the budget.
    void addRun(const SymbolStore* store, size_t first, size_t count);

    std::unique_ptr<SymbolStore> store;
    std::unique_ptr<MqContextTable> genericStats;
    std::unique_ptr<MqContextTable> refinementStats;

private:
    // The memory budget keeps symbol numbers far below 2^32.
    struct Run {
        const SymbolStore* store;
        uint32_t first;
        uint32_t start;  // the dictionary's number of its first symbol
    };
    size_t runOf(uint64_t i) const;

    Jbig2Budget* budget_;
    std::vector<Run> runs_;
    uint64_t size_ = 0;
    int64_t taken_ = 0;
};

// The symbols a text region or a dictionary draws from, numbered across
// where they are kept: those of the referred dictionaries in order, then a
// dictionary's own new ones as it decodes them.
class SymbolList {
public:
    void append(const SymbolDictionary* dict) { sources_.push_back({dict, nullptr, size()}); }
    // A store that may still grow: the last one appended.
    void append(const SymbolStore* store) { sources_.push_back({nullptr, store, size()}); }
    uint64_t size() const {
        return sources_.empty() ? 0 : sources_.back().start + sourceSize(sources_.back());
    }
    // The store and index of symbol i (below size()).
    std::pair<const SymbolStore*, size_t> at(uint64_t i) const;
    // The symbols from i on that lie in one run of one store (i below
    // size()).
    uint64_t runFrom(uint64_t i) const;

private:
    struct Source {
        const SymbolDictionary* dict;
        const SymbolStore* store;
        uint64_t start;
    };
    static uint64_t sourceSize(const Source& s) { return s.dict ? s.dict->size() : s.store->size(); }
    const Source& sourceOf(uint64_t i) const;

    std::vector<Source> sources_;
};

// The patterns stand side by side in one collective bitmap, pattern i in
// columns [i x width, (i + 1) x width): none costs a bitmap of its own.
class PatternDictionary : public Jbig2Segment {
public:
    explicit PatternDictionary(uint32_t number) : Jbig2Segment(number) {}
    Jbig2SegmentType type() const override { return Jbig2SegmentType::PatternDict; }

    std::unique_ptr<MonoBitmap> collective;
    int width = 0;
    int height = 0;
    uint64_t count = 0;
};

// An intermediate arithmetic generic or refinement region, kept undecoded:
// only a refinement region reads its pixels, and then decodes it. Its coded
// data stay in the decoder's memory while segments are read; a refinement
// owns its reference, itself possibly pending.
class PendingRegion : public Jbig2Segment {
public:
    explicit PendingRegion(uint32_t number) : Jbig2Segment(number) {}
    Jbig2SegmentType type() const override { return Jbig2SegmentType::PendingRegion; }

    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    int width = 0, height = 0;
    int templ = 0;
    // Typical prediction (generic or refinement).
    bool tpon = false;
    int atx[4] = {0, 0, 0, 0}, aty[4] = {0, 0, 0, 0};
    bool refine = false;
    std::unique_ptr<Jbig2Segment> reference;
    // Pending regions inside this one's reference.
    int depth = 0;
};

class CodeTableSegment : public Jbig2Segment {
public:
    explicit CodeTableSegment(uint32_t number) : Jbig2Segment(number) {}
    Jbig2SegmentType type() const override { return Jbig2SegmentType::CodeTable; }

    std::vector<HuffmanTableRow> table;
};
