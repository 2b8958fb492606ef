/*
 * Stores and draws bi-level bitmaps. Each row of a budgeted MonoBitmap takes lineBytes_ bytes,
 * with the leftmost pixel in each byte's top bit, and one spare byte follows the last row. Its
 * memory is charged to a Jbig2Budget, which keeps freed buffers as spares for reuse. combine and
 * PatternPainter write through combine_word and its relatives, which work on big-endian 64-bit
 * words and change only masked bits. SymbolStore packs symbol pixels into one byte vector, and
 * SymbolDictionary and SymbolList find a symbol's store through sorted runs. A lazy bitmap writes
 * its fill into a row only when markChanged first reaches that row.
 */
#include "codecs/jbig2_bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/mem.h"

namespace {
// Charged per bitmap on top of its pixels, so that many tiny bitmaps cannot
// hide their real cost.
constexpr int64_t kObjectCost = 128;

// Offsets are held to the int range, so that sums such as x + source.width_ in combine cannot
// overflow int64_t.
int64_t clamp_int(int64_t v) {
    return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// The eight loaded bytes are byte-swapped, so on a little-endian host the first byte, and with it
// the row's leftmost pixel, ends up in the top bits.
uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

void store_be64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Op 0 to 3 give OR, AND, XOR and XNOR of destination and source. Any other Op, such as 4, returns
// the source, which replaces the destination.
template <int Op, typename T>
T apply(T d, T s) {
    if constexpr (Op == 0) return d | s;
    if constexpr (Op == 1) return d & s;
    if constexpr (Op == 2) return d ^ s;
    if constexpr (Op == 3) return ~(d ^ s);
    return s;
}

// The 64 bits of a buffer from bit pos on, most significant first; bytes at
// or past end read as 0.
[[gnu::always_inline]] inline uint64_t fetch64(const uint8_t* p, const uint8_t* end,
                                               int64_t pos) {
    // b is the byte that holds bit pos, and r is that bit's place inside it, counted from the top.
    const uint8_t* b = p + (pos >> 3);
    const int r = static_cast<int>(pos & 7);
    uint64_t v;
    unsigned next;
    // With nine bytes in reach, one load covers 64 bits, and b[8] supplies the r bits that the
    // shift brings in at the bottom.
    if (end - b >= 9) [[likely]] {
        v = load_be64(b);
        next = b[8];
    } else {
        v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | (b + i < end ? b[i] : 0u);
        next = b + 8 < end ? b[8] : 0u;
    }
    // Example with pos 13: b is byte 1 and r is 5. Bytes 1 to 8 shift left by 5, and the top 5
    // bits of byte 9 fill the bottom, giving buffer bits 13 to 76.
    return r ? v << r | next >> (8 - r) : v;
}

// Combines the masked bits of s into the 64 destination bits at d.
template <int Op>
[[gnu::always_inline]] inline void combine_word(uint8_t* d, const uint8_t* dstEnd, uint64_t s,
                                                uint64_t mask) {
    // With eight bytes left, the whole word gets one read-modify-write, and every bit outside mask
    // is kept.
    if (dstEnd - d >= 8) [[likely]] {
        uint64_t old = load_be64(d);
        store_be64(d, (old & ~mask) | (apply<Op>(old, s) & mask));
        return;
    }
    // With fewer than eight bytes before dstEnd, each remaining byte takes its own eight bits of s
    // and mask, and no byte at or past dstEnd is touched.
    for (int k = 0; k < 8 && d + k < dstEnd; ++k) {
        const int sh = 56 - 8 * k;
        const unsigned m = static_cast<unsigned>(mask >> sh) & 0xFF;
        const unsigned sb = static_cast<unsigned>(s >> sh) & 0xFF, db = d[k];
        d[k] = static_cast<uint8_t>((db & ~m) | (apply<Op>(db, sb) & m));
    }
}

// Loads sizeof(T) bytes with the first byte in the top bits, as load_be64 does for eight.
template <typename T>
[[gnu::always_inline]] inline T load_be(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
    if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
    if constexpr (sizeof(T) == 8) return __builtin_bswap64(v);
    return v;
}

template <typename T>
[[gnu::always_inline]] inline void store_be(uint8_t* p, T v) {
    if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

// Rows whose pixels lie within a T of the destination: each is written with
// a T of its own, so that narrow rows one after the other never write over
// the bytes the next one reads (a wider store there would stall every load
// after it).
template <int Op, typename T>
void combine_narrow(uint8_t* dst, int dstBytes, const uint8_t* dstEnd, const uint8_t* src,
                    int srcBytes, const uint8_t* srcEnd, int64_t rows, int lead, int64_t sx,
                    int n) {
    constexpr int kBits = 8 * sizeof(T);
    constexpr int64_t kSize = sizeof(T);
    // n ones starting lead bits from the top. Example with a one-byte T, n 3 and lead 2: ~0 << 5
    // is 0xE0, and 0xE0 >> 2 is 0x38.
    const T mask = static_cast<T>(static_cast<T>(~T{0} << (kBits - n)) >> lead);
    // The same mask moved to the top of a 64-bit word, for combine_word.
    const uint64_t wideMask = uint64_t{mask} << (64 - kBits);
    // s0 is the source byte holding pixel sx, and srcLead is that pixel's bit inside it; each
    // source row starts there plus a multiple of srcBytes.
    const int srcLead = static_cast<int>(sx & 7);
    const uint8_t* s0 = src + (sx >> 3);
    // The rows whose T (from p on, a stride apart) lies inside the data.
    auto within = [rows](const uint8_t* p, const uint8_t* end, int stride) {
        // Example with 20 bytes from p to end, a two-byte T and stride 3: (20 - 2) / 3 + 1 = 7
        // rows, and the last one reads bytes 18 and 19.
        return end - p >= kSize ? std::min<int64_t>(rows, (end - p - kSize) / stride + 1) : 0;
    };
    // Rows from dstSafe on lie so near dstEnd that a T there would pass it; the last loop hands
    // them to combine_word, which stops at dstEnd.
    const int64_t dstSafe = within(dst, dstEnd, dstBytes);
    int64_t i = 0;
    if constexpr (kSize == 1) {
        // Rows of one byte on both sides lie one after the other: eight of
        // them at once, each byte shifted on its own.
        if (dstBytes == 1 && srcBytes == 1 && srcLead + n <= 8) {
            // Bits shifted across bytes land outside every byte's mask.
            const uint64_t laneMask = uint64_t{mask} * 0x0101010101010101u;
            // Both ends are counted in bytes here, so i + 8 <= end keeps every eight-byte load and
            // store inside both buffers.
            const int64_t end = std::min<int64_t>(dstSafe, srcEnd - s0);
            for (; i + 8 <= end; i += 8) {
                uint64_t sv, dv;
                std::memcpy(&sv, s0 + i, 8);
                std::memcpy(&dv, dst + i, 8);
                sv = (sv << srcLead) >> lead;
                dv = (dv & ~laneMask) | (apply<Op>(dv, sv) & laneMask);
                std::memcpy(dst + i, &dv, 8);
            }
        }
    }
    // Source pixels that lie within a T as well are read as one, no further.
    if (srcLead + n <= kBits) {
        // Rows where both the destination T and the source T fit before their ends.
        const int64_t end = std::min(dstSafe, within(s0, srcEnd, srcBytes));
        uint8_t* d = dst + i * dstBytes;
        const uint8_t* sp = s0 + i * srcBytes;
        for (; i < end; ++i, d += dstBytes, sp += srcBytes) {
            // The left shift by srcLead drops the source's leading bits, and the cast cuts what
            // passed the top. The right shift then puts the first pixel at the destination's lead.
            const T sv = static_cast<T>(static_cast<T>(load_be<T>(sp) << srcLead) >> lead);
            const T dv = load_be<T>(d);
            store_be<T>(d, static_cast<T>((dv & ~mask) | (static_cast<T>(apply<Op>(dv, sv)) & mask)));
        }
    }
    // Source rows too near srcEnd, or whose pixels cross a T, are read through fetch64, which
    // reads bytes past srcEnd as 0.
    for (; i < dstSafe; ++i) {
        uint8_t* d = dst + i * dstBytes;
        const T sv = static_cast<T>(
            static_cast<T>(fetch64(src + i * srcBytes, srcEnd, sx) >> (64 - kBits)) >> lead);
        const T dv = load_be<T>(d);
        store_be<T>(d, static_cast<T>((dv & ~mask) | (static_cast<T>(apply<Op>(dv, sv)) & mask)));
    }
    for (; i < rows; ++i)
        combine_word<Op>(dst + i * dstBytes, dstEnd,
                         (fetch64(src + i * srcBytes, srcEnd, sx) >> lead) & wideMask, wideMask);
}

// Combines n > 0 pixels per row from pixel sx of the source rows into the
// destination rows from pixel dx, 64 destination bits at a time. Words may
// reach past a row into the next one (or the spare byte): those bits are
// masked and written back unchanged.
template <int Op>
void combine_rows(uint8_t* dst, int dstBytes, const uint8_t* dstEnd, const uint8_t* src,
                  int srcBytes, const uint8_t* srcEnd, int64_t rows, int64_t dx, int64_t sx,
                  int64_t n) {
    dst += dx >> 3;
    const int lead = static_cast<int>(dx & 7);
    // Narrow spans use the smallest word that holds lead + n bits: lead 5 with n 10 takes
    // uint16_t, and lead 0 with n 32 takes uint32_t.
    if (lead + n <= 8)
        return combine_narrow<Op, uint8_t>(dst, dstBytes, dstEnd, src, srcBytes, srcEnd, rows,
                                           lead, sx, static_cast<int>(n));
    if (lead + n <= 16)
        return combine_narrow<Op, uint16_t>(dst, dstBytes, dstEnd, src, srcBytes, srcEnd, rows,
                                            lead, sx, static_cast<int>(n));
    if (lead + n <= 32)
        return combine_narrow<Op, uint32_t>(dst, dstBytes, dstEnd, src, srcBytes, srcEnd, rows,
                                            lead, sx, static_cast<int>(n));
    // firstTake is what fits in the first destination word after lead. Example with lead 3 and n
    // 100: firstTake is 61 and firstMask the low 61 bits, leaving no full word and a last word of
    // 39 bits.
    const int firstTake = static_cast<int>(std::min<int64_t>(n, 64 - lead));
    const uint64_t firstMask = (~uint64_t{0} << (64 - firstTake)) >> lead;
    if (firstTake == n) {
        // Rows of a symbol: one word each.
        for (int64_t i = 0; i < rows; ++i, dst += dstBytes, src += srcBytes)
            combine_word<Op>(dst, dstEnd, (fetch64(src, srcEnd, sx) >> lead) & firstMask,
                             firstMask);
        return;
    }
    // After the first word the destination is byte-aligned. Full words therefore change all 64
    // bits, and the last word is masked from the top.
    const int64_t full = (n - firstTake) / 64;
    const int lastTake = static_cast<int>((n - firstTake) % 64);
    const uint64_t lastMask = lastTake ? ~uint64_t{0} << (64 - lastTake) : 0;
    for (int64_t i = 0; i < rows; ++i, dst += dstBytes, src += srcBytes) {
        uint8_t* d = dst;
        int64_t sp = sx;
        combine_word<Op>(d, dstEnd, (fetch64(src, srcEnd, sp) >> lead) & firstMask, firstMask);
        d += 8;
        sp += firstTake;
        // Whole words lie inside both rows; byte-aligned ones need no shifts,
        // nor byte order, since every operator works bit by bit.
        if ((sp & 7) == 0) {
            const uint8_t* sw = src + (sp >> 3);
            for (int64_t k = 0; k < full; ++k, d += 8, sw += 8) {
                uint64_t a, b;
                std::memcpy(&a, d, 8);
                std::memcpy(&b, sw, 8);
                a = apply<Op>(a, b);
                std::memcpy(d, &a, 8);
            }
            sp += 64 * full;
        } else {
            // Unaligned source: fetch64 gathers each 64 bits across byte boundaries. The whole
            // destination word is written, because all of it lies inside the span.
            for (int64_t k = 0; k < full; ++k, d += 8, sp += 64)
                store_be64(d, apply<Op>(load_be64(d), fetch64(src, srcEnd, sp)));
        }
        if (lastTake) combine_word<Op>(d, dstEnd, fetch64(src, srcEnd, sp) & lastMask, lastMask);
    }
}
}  // namespace

// Pixel buffers come from malloc, calloc or realloc, so they are released with free.
void MonoBitmap::Free::operator()(uint8_t* p) const {
    std::free(p);
}

// Keeps a freed pixel buffer for takeSpare instead of freeing it. Its bytes count in live_ until
// it is taken, dropped or pushed out; buffers that are too small, or that would take live_ past
// kMaxLiveBytes, are freed at once.
void Jbig2Budget::keepSpare(void* p, size_t size) {
    if (!p) return;
    if (size < kMinSpare || static_cast<int64_t>(size) > kMaxLiveBytes - live_) {
        std::free(p);
        return;
    }
    // When the list is full, the oldest spare at index 0 is freed and the rest move down, so the
    // list stays oldest first.
    if (spareCount_ == kMaxSpares) {
        std::free(spares_[0].p);
        live_ -= static_cast<int64_t>(spares_[0].size);
        std::move(spares_ + 1, spares_ + kMaxSpares, spares_);
        --spareCount_;
    }
    spares_[spareCount_++] = {p, size};
    live_ += static_cast<int64_t>(size);
}

// Searches from the newest spare and takes the first one that has at least size bytes and is at
// most a quarter larger; for size 1000 that means 1000 to 1250 bytes. The spare leaves the list
// and live_. Returns nullptr when none fits.
void* Jbig2Budget::takeSpare(size_t size) {
    for (size_t i = spareCount_; i-- > 0;) {
        const Spare spare = spares_[i];
        if (spare.size < size || spare.size - size > size / 4) continue;
        std::move(spares_ + i + 1, spares_ + spareCount_, spares_ + i);
        --spareCount_;
        live_ -= static_cast<int64_t>(spare.size);
        return spare.p;
    }
    return nullptr;
}

// Frees every spare and takes their bytes out of live_.
void Jbig2Budget::dropSpares() {
    for (size_t i = 0; i < spareCount_; ++i) {
        std::free(spares_[i].p);
        live_ -= static_cast<int64_t>(spares_[i].size);
    }
    spareCount_ = 0;
}

// Each row is rounded up to whole bytes, so width 10 gives two bytes a row. With changedTop_ at
// height, no row counts as changed while changedBottom_ is at or below it.
MonoBitmap::MonoBitmap(Jbig2Budget* budget, uint32_t number, int width, int height, int fill,
                       bool lazy)
    : Jbig2Segment(number),
      budget_(budget),
      width_(width),
      height_(height),
      fill_(fill ? 1 : 0),
      lazy_(lazy),
      changedTop_(height) {
    // Non-positive sizes throw Jbig2Failure before any memory is taken.
    if (width <= 0 || height <= 0) throw Jbig2Failure();
    // The allocation is lineBytes_ times height, plus one spare byte past the last row that word
    // reads may reach.
    lineBytes_ = static_cast<int>((int64_t{width} + 7) / 8);
    // One pass over the pixels at most: zeroed memory comes from the system
    // untouched, a bitmap of ones is filled once, a lazy one only where
    // something is drawn.
    allocate(static_cast<size_t>(int64_t{lineBytes_} * height + 1), !fill || lazy_);
    if (fill && !lazy_) std::memset(data_.get(), 0xFF, size_);
    // A lazy bitmap starts all zero from zeroed memory. zeroRows_ counts the leading rows still in
    // that state, which a fill of 0 need not write again.
    if (lazy_) zeroRows_ = height;
}

// Widens the block of rows [changedTop_, changedBottom_) that hold their fill or drawn pixels, and
// writes the fill into each row it adds if the bitmap is lazy. The block stays contiguous: with
// [10, 20) changed, marking [30, 40) fills rows 20 to 40.
void MonoBitmap::markChanged(int y0, int y1) {
    if (y0 >= y1) return;
    const auto fillRows = [&](int from, int to) {
        // Rows still as the zeroed allocation left them hold a fill of 0:
        // touching them would only cost their first use.
        if (!fill_) from = std::max(from, zeroRows_);
        if (lazy_ && from < to)
            std::memset(row(from), fill_ ? 0xFF : 0, static_cast<size_t>(to - from) * lineBytes_);
    };
    if (changedTop_ >= changedBottom_) {
        fillRows(y0, y1);
        changedTop_ = y0;
        changedBottom_ = y1;
        return;
    }
    fillRows(y0, changedTop_);
    fillRows(changedBottom_, y1);
    changedTop_ = std::min(changedTop_, y0);
    changedBottom_ = std::max(changedBottom_, y1);
}

// The pixels are copied byte for byte, zero rows included, so the copied zeroRows_ and changed
// range still describe the new buffer.
MonoBitmap::MonoBitmap(uint32_t number, const MonoBitmap& other)
    : Jbig2Segment(number),
      budget_(other.budget_),
      width_(other.width_),
      height_(other.height_),
      lineBytes_(other.lineBytes_),
      fill_(other.fill_),
      lazy_(other.lazy_),
      changedTop_(other.changedTop_),
      changedBottom_(other.changedBottom_),
      zeroRows_(other.zeroRows_) {
    allocate(other.size_, false);
    std::memcpy(data_.get(), other.data_.get(), size_);
}

// The budget is charged size plus kObjectCost before any memory is obtained. A spare taken before
// the charge has already left the spare list, so it is freed if the budget refuses.
void MonoBitmap::allocate(size_t size, bool zeroed) {
    // A lazy bitmap touches only the rows drawn on; clearing a spare would
    // touch them all.
    void* p = lazy_ ? nullptr : budget_->takeSpare(size);
    try {
        budget_->take(static_cast<int64_t>(size) + kObjectCost);
    } catch (const Jbig2Failure&) {
        std::free(p);
        throw;
    }
    // A reused spare still holds old pixels, so it must be cleared when zeroed memory is wanted.
    if (p && zeroed) std::memset(p, 0, size);
    if (!p) p = zeroed ? std::calloc(size, 1) : std::malloc(size);
    // When allocation fails, the charge is given back before MemoryError is thrown.
    if (!p) {
        budget_->give(static_cast<int64_t>(size) + kObjectCost);
        throw MemoryError();
    }
    data_.reset(static_cast<uint8_t*>(p));
    size_ = size;
}

// Wraps pixels owned elsewhere. There is no budget and no spare byte in size_, and the destructor
// releases the pointer instead of freeing it.
MonoBitmap::MonoBitmap(const uint8_t* data, int width, int height)
    : Jbig2Segment(0),
      budget_(nullptr),
      width_(width),
      height_(height),
      lineBytes_(static_cast<int>((int64_t{width} + 7) / 8)),
      changedTop_(height),
      size_(static_cast<size_t>(lineBytes_) * static_cast<size_t>(height)),
      data_(const_cast<uint8_t*>(data)) {}

MonoBitmap::~MonoBitmap() {
    if (!budget_) {
        // A view: the pixels are another's.
        data_.release();
        return;
    }
    // The charge goes back to the budget and the buffer goes to the spares, which may free it at
    // once.
    budget_->give(static_cast<int64_t>(size_) + kObjectCost);
    budget_->keepSpare(data_.release(), size_);
}

SymbolDictionary::SymbolDictionary(uint32_t number, Jbig2Budget* budget)
    : Jbig2Segment(number), store(mem_new<SymbolStore>(budget)), budget_(budget) {}

// Gives back what addRun charged for growing runs_.
SymbolDictionary::~SymbolDictionary() {
    budget_->give(taken_);
}

// Finds the last run starting at or before i by binary search over the run starts, which addRun
// keeps rising. Starts 0, 5 and 12 with i 7 give run 1. i must not be below the first start.
size_t SymbolDictionary::runOf(uint64_t i) const {
    return static_cast<size_t>(std::upper_bound(runs_.begin(), runs_.end(), i,
                                                [](uint64_t n, const Run& r) {
                                                    return n < r.start;
                                                }) -
                               runs_.begin() - 1);
}

// Example: if run 1 starts at 5 with first 20, symbol 7 is entry 22 of its store.
std::pair<const SymbolStore*, size_t> SymbolDictionary::at(uint64_t i) const {
    const Run& run = runs_[runOf(i)];
    return {run.store, run.first + static_cast<size_t>(i - run.start)};
}

// Counts the symbols from i on that stay in i's run: with the next run at 12, i 7 gives 5, and in
// the last run the count reaches size_.
uint64_t SymbolDictionary::runFrom(uint64_t i) const {
    const size_t k = runOf(i);
    return (k + 1 < runs_.size() ? runs_[k + 1].start : size_) - i;
}

// Appends count symbols of from, starting at its entry first. If they continue the last run in the
// same store, that run just grows: a last run with first 3, start 10 and size_ 14 covers entries 3
// to 6, so entry 7 extends it.
void SymbolDictionary::addRun(const SymbolStore* from, size_t first, size_t count) {
    if (count == 0) return;
    if (!runs_.empty()) {
        const Run& last = runs_.back();
        if (last.store == from && last.first + (size_ - last.start) == first) {
            size_ += count;
            return;
        }
    }
    // Capacity grows by half plus one. The added bytes are charged before reserve, so a refused
    // charge leaves runs_ unchanged.
    if (runs_.size() == runs_.capacity()) {
        const size_t capacity = runs_.capacity() + runs_.capacity() / 2 + 1;
        const int64_t bytes = static_cast<int64_t>((capacity - runs_.capacity()) * sizeof(Run));
        budget_->take(bytes);
        taken_ += bytes;
        runs_.reserve(capacity);
    }
    runs_.push_back({from, static_cast<uint32_t>(first), static_cast<uint32_t>(size_)});
    size_ += count;
}

// The source that holds i is the last one starting at or before it, found by binary search over
// rising starts.
const SymbolList::Source& SymbolList::sourceOf(uint64_t i) const {
    return *(std::upper_bound(sources_.begin(), sources_.end(), i,
                              [](uint64_t n, const Source& s) { return n < s.start; }) -
             1);
}

std::pair<const SymbolStore*, size_t> SymbolList::at(uint64_t i) const {
    const Source& source = sourceOf(i);
    // A dictionary source resolves the rest through its own runs; a store source indexes its store
    // directly.
    if (source.dict) return source.dict->at(i - source.start);
    return {source.store, static_cast<size_t>(i - source.start)};
}

uint64_t SymbolList::runFrom(uint64_t i) const {
    const Source& source = sourceOf(i);
    if (source.dict) return source.dict->runFrom(i - source.start);
    return source.store->size() - (i - source.start);
}

SymbolStore::~SymbolStore() {
    budget_->give(taken_);
}

// Growth is at least need: capacity 10 and need 12 reserve 15 and charge five elements' bytes.
template <class T>
void SymbolStore::reserve(std::vector<T>& v, size_t need) {
    if (need <= v.capacity()) return;
    // Grown by half at a time, each growth taken from the budget first.
    const size_t capacity = std::max(need, v.capacity() + v.capacity() / 2);
    const int64_t bytes = static_cast<int64_t>((capacity - v.capacity()) * sizeof(T));
    budget_->take(bytes);
    taken_ += bytes;
    v.reserve(capacity);
}

// Adds room for a width by height symbol and returns it for the caller to fill. The new symbol
// starts on the old spare byte, and a new zero spare follows. After a first symbol of 4 bytes
// pixels_ holds 5; a second symbol of 6 bytes then starts at 4 and leaves 11.
uint8_t* SymbolStore::append(int width, int height) {
    const size_t bytes = static_cast<size_t>((int64_t{width} + 7) / 8) * static_cast<size_t>(height);
    // The spare byte past the last symbol stays at the end.
    const size_t offset = pixels_.empty() ? 0 : pixels_.size() - 1;
    // Both reserves come before any change of size, so a refused charge leaves pixels_ and
    // symbols_ as they were.
    reserve(pixels_, offset + bytes + 1);
    reserve(symbols_, symbols_.size() + 1);
    pixels_.resize(offset + bytes + 1);
    pixels_.back() = 0;
    symbols_.push_back({static_cast<uint32_t>(offset), width, height});
    return pixels_.data() + offset;
}

// Checks rows eight bytes at a time. If every byte is zero, the symbol is recorded with no pixels;
// if any byte is set, nothing is added and the result is false.
bool SymbolStore::addBlank(const uint8_t* rows, size_t bytes, int width, int height) {
    size_t i = 0;
    for (uint64_t v; i + 8 <= bytes; i += 8) {
        std::memcpy(&v, rows + i, 8);
        if (v) return false;
    }
    for (; i < bytes; ++i)
        if (rows[i]) return false;
    reserve(symbols_, symbols_.size() + 1);
    symbols_.push_back({kBlank, width, height});
    return true;
}

// Blank symbols take no pixels, and those under kWholeBytes bytes are copied into pixels_. Larger
// ones are kept as the bitmap itself, with an entry holding an index into whole_ tagged with
// kWhole.
void SymbolStore::add(std::unique_ptr<MonoBitmap> bitmap) {
    const int width = bitmap->width(), height = bitmap->height();
    const size_t bytes = static_cast<size_t>(bitmap->lineBytes()) * static_cast<size_t>(height);
    if (addBlank(bitmap->data(), bytes, width, height)) return;
    if (static_cast<int64_t>(bytes) < kWholeBytes) {
        std::memcpy(append(width, height), bitmap->data(), bytes);
        return;
    }
    reserve(whole_, whole_.size() + 1);
    reserve(symbols_, symbols_.size() + 1);
    whole_.push_back(std::move(bitmap));
    symbols_.push_back({static_cast<uint32_t>(whole_.size() - 1) | kWhole, width, height});
}

// Copies columns x to x + width of every row of bitmap into a new symbol; columns past the
// bitmap's row read as 0.
void SymbolStore::add(const MonoBitmap& bitmap, int64_t x, int width) {
    // As a bitmap of its own would.
    if (width <= 0) throw Jbig2Failure();
    const int height = bitmap.height();
    uint8_t* out = append(width, height);
    const size_t lb = static_cast<size_t>((int64_t{width} + 7) / 8);
    // Written into the block first: a blank one then gives its room back.
    const auto keepBlank = [&](uint8_t* rows) {
        const size_t bytes = lb * static_cast<size_t>(height);
        // A blank cut drops its entry and its bytes, writes the spare byte again at the new end,
        // and is recorded as blank.
        if (!std::all_of(rows, rows + bytes, [](uint8_t b) { return b == 0; })) return;
        symbols_.pop_back();
        pixels_.resize(pixels_.size() - bytes);
        pixels_.back() = 0;
        symbols_.push_back({kBlank, width, height});
    };
    uint8_t* const first = out;
    // Columns [x, x + width) moved to the row's start, the rest of its last
    // byte cleared.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (((width - 1) & 7) + 1));
    for (int y = 0; y < height; ++y, out += lb) {
        const uint8_t* row = bitmap.row(y);
        const int64_t rowBytes = bitmap.lineBytes();
        for (size_t i = 0; i < lb; ++i) {
            // Output byte i takes the eight pixels from x + 8i on. With x 13, byte 0 joins the low
            // 3 bits of row byte 1 to the top 5 bits of row byte 2.
            const int64_t bit = x + 8 * static_cast<int64_t>(i);
            const int64_t k = bit >> 3;
            const int sh = static_cast<int>(bit & 7);
            const unsigned hi = k < rowBytes ? row[k] : 0u;
            const unsigned lo = sh && k + 1 < rowBytes ? row[k + 1] : 0u;
            out[i] = static_cast<uint8_t>(sh ? (hi << sh | lo >> (8 - sh)) : hi);
        }
        out[lb - 1] &= lastMask;
    }
    keepBlank(first);
}

// Copies symbol i of other: a blank one as blank, any other into its own room in pixels_.
void SymbolStore::addCopy(const SymbolStore& other, size_t i) {
    const int width = other.width(i), height = other.height(i);
    if (other.blank(i)) {
        reserve(symbols_, symbols_.size() + 1);
        symbols_.push_back({kBlank, width, height});
        return;
    }
    uint8_t* out = append(width, height);
    std::memcpy(out, other.pixels(i),
                static_cast<size_t>((int64_t{width} + 7) / 8) * static_cast<size_t>(height));
}

// A zero bitmap of w by h receives this bitmap's pixels from (x, y) on by OR, which on zeros
// copies them. A lazy bitmap first fills the rows to be read, because combine reads source rows as
// stored.
std::unique_ptr<MonoBitmap> MonoBitmap::getSlice(int64_t x, int64_t y, int w, int h) {
    std::unique_ptr<MonoBitmap> slice(mem_new<MonoBitmap>(budget_, 0u, w, h, 0));
    if (lazy_) prepareRows(y, y + h);
    slice->combine(*this, -x, -y, 0);
    return slice;
}

// Adds rows below the bitmap, all set to pixel's value, and charges the added bytes first. A
// height at or below the current one changes nothing.
void MonoBitmap::expand(int newHeight, int pixel) {
    if (newHeight <= height_) return;
    int64_t bytes = int64_t{lineBytes_} * newHeight + 1;
    int64_t extra = bytes - static_cast<int64_t>(size_);
    budget_->take(extra);
    void* p = std::realloc(data_.get(), static_cast<size_t>(bytes));
    if (!p) {
        budget_->give(extra);
        throw MemoryError();
    }
    // realloc has already freed or kept the old block, so data_ must let go of it without freeing
    // before it takes p.
    data_.release();
    data_.reset(static_cast<uint8_t*>(p));
    const int oldHeight = height_;
    size_ = static_cast<size_t>(bytes);
    height_ = newHeight;
    // The spare byte after the new last row.
    data_[size_ - 1] = 0;
    // New rows of a lazy bitmap's fill are written when something is first
    // drawn on them, as its first rows were.
    if (lazy_ && (pixel ? 1 : 0) == fill_) return;
    std::memset(row(oldHeight), pixel ? 0xFF : 0,
                static_cast<size_t>(newHeight - oldHeight) * lineBytes_);
    // New rows that differ from the fill join the changed range, which must stay one block.
    // markChanged first fills the rows between the range and oldHeight, and then the range runs to
    // newHeight.
    if ((pixel ? 1 : 0) != fill_) {
        // Rows below the changed ones that a lazy bitmap has not filled yet
        // become changed too.
        if (changedTop_ < changedBottom_) markChanged(changedTop_, oldHeight);
        changedTop_ = std::min(changedTop_, oldHeight);
        changedBottom_ = newHeight;
    }
}

// Clamps y0 and y1 to the bitmap, keeping y1 at least y0, and marks those rows changed, which
// fills them in a lazy bitmap before they are read.
void MonoBitmap::prepareRows(int64_t y0, int64_t y1) {
    y0 = std::clamp<int64_t>(y0, 0, height_);
    markChanged(static_cast<int>(y0), static_cast<int>(std::clamp<int64_t>(y1, y0, height_)));
}

// Copies one row's bytes. Both rows must exist, and the changed range is not touched here.
void MonoBitmap::duplicateRow(int yDst, int ySrc) {
    std::memcpy(row(yDst), row(ySrc), static_cast<size_t>(lineBytes_));
}

// Draws source with its top-left at (x, y) under op, limited to this bitmap and the clip
// rectangle, and returns an estimate of the work done. An op outside 0 to 4, or an empty overlap,
// draws nothing and returns 0.
int64_t MonoBitmap::combine(const MonoBitmap& source, int64_t x, int64_t y, int op,
                            int64_t clipX0, int64_t clipY0, int64_t clipX1, int64_t clipY1) {
    if (op < 0 || op > 4) return 0;
    x = clamp_int(x);
    y = clamp_int(y);
    int64_t y0 = std::max({int64_t{0}, y, clipY0});
    int64_t y1 = std::min({int64_t{height_}, y + source.height_, clipY1});
    int64_t x0 = std::max({int64_t{0}, x, clipX0});
    int64_t x1 = std::min({int64_t{width_}, x + source.width_, clipX1});
    if (y0 >= y1 || x0 >= x1) return 0;
    // Marks the rows about to be written, so a lazy bitmap fills them before they are combined.
    markChanged(static_cast<int>(y0), static_cast<int>(y1));
    uint8_t* dst = row(static_cast<int>(y0));
    // Source rows are read as stored; the unfilled rows of a lazy source are not filled here.
    const uint8_t* src = source.row(static_cast<int>(y0 - y));
    uint8_t* dstEnd = data_.get() + size_;
    const uint8_t* srcEnd = source.data_.get() + source.size_;
    // sx is the first source column drawn: with x -5 and clipX0 0, x0 is 0 and sx is 5.
    const int64_t rows = y1 - y0, sx = x0 - x, n = x1 - x0;
    using Rows = void (*)(uint8_t*, int, const uint8_t*, const uint8_t*, int, const uint8_t*,
                          int64_t, int64_t, int64_t, int64_t);
    static constexpr Rows kRows[5] = {combine_rows<0>, combine_rows<1>, combine_rows<2>,
                                      combine_rows<3>, combine_rows<4>};
    kRows[op](dst, lineBytes_, dstEnd, src, source.lineBytes_, srcEnd, rows, x0, sx, n);
    // Rows of a word or less are combined a byte, half-word or word at
    // once, two of them for a unit.
    const int64_t words = ((x0 & 7) + n + 63) / 64;
    // Example: x0 5 and n 100 span (5 + 100 + 63) / 64 = 2 words a row, giving rows * 2 *
    // kWordWork, while five one-word rows count 3.
    return words == 1 ? (rows + 1) / 2 : rows * words * kWordWork;
}

namespace {
// Pattern rows kept as words: up to 512 KiB of them.
constexpr size_t kMaxPatternRows = size_t{1} << 16;
}  // namespace

// Prepares cells drawn from patterns, a bitmap holding patterns of width by height side by side.
// They go onto target under op, within the clip x0 to x1 and y0 to y1 cut to the target.
PatternPainter::PatternPainter(MonoBitmap* target, const MonoBitmap& patterns, int width,
                               int height, int op, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
    : target_(target),
      patterns_(patterns),
      width_(width),
      height_(height),
      op_(op),
      x0_(std::max<int64_t>(x0, 0)),
      y0_(std::max<int64_t>(y0, 0)),
      x1_(std::min<int64_t>(x1, target->width())),
      y1_(std::min<int64_t>(y1, target->height())) {
    const size_t count = static_cast<size_t>(patterns.width() / width);
    const size_t rowCount = count * static_cast<size_t>(height);
    // With more than kMaxPatternRows rows, rows_ stays empty and paintRows reads the pattern
    // bitmap directly.
    if (rowCount > kMaxPatternRows) return;
    rows_.resize(rowCount);
    const uint8_t* end = patterns.data() + static_cast<size_t>(patterns.lineBytes()) * height + 1;
    const uint64_t mask = ~uint64_t{0} << (64 - width);
    // rows_ holds row r of pattern i at index i * height + r, left-aligned in a word with the bits
    // past width cleared; pattern 2 of width 5 starts at pixel 10.
    for (size_t i = 0; i < count; ++i)
        for (int r = 0; r < height; ++r)
            rows_[i * static_cast<size_t>(height) + static_cast<size_t>(r)] =
                fetch64(patterns.row(r), end, static_cast<int64_t>(i) * width) & mask;
}

int64_t PatternPainter::paint(uint64_t index, int64_t x, int64_t y) {
    return paintWords(index, x, y) * kWordWork;
}

// Clips a cell at (x, y) to the clip rectangle in cell coordinates. With x0_ 0, x -3, width 8 and
// x1_ far to the right, columns 3 to 7 are drawn from target pixel 0. Returns the number of rows
// drawn.
int64_t PatternPainter::paintWords(uint64_t index, int64_t x, int64_t y) {
    const int64_t c0 = std::max<int64_t>(0, x0_ - x);
    const int64_t c1 = std::min<int64_t>(width_, x1_ - x);
    const int64_t r0 = std::max<int64_t>(0, y0_ - y);
    const int64_t r1 = std::min<int64_t>(height_, y1_ - y);
    if (c0 >= c1 || r0 >= r1) return 0;
    const Span span{index, static_cast<int>(r0), static_cast<int>(r1), c0,
                    static_cast<int>(c1 - c0), x + c0, y};
    switch (op_) {
        case 0: paintRows<0>(span); break;
        case 1: paintRows<1>(span); break;
        case 2: paintRows<2>(span); break;
        case 3: paintRows<3>(span); break;
        case 4: paintRows<4>(span); break;
        default: return 0;
    }
    return r1 - r0;
}

// Ops 0 to 4 each get their own instance; any other op draws nothing and returns 0.
int64_t PatternPainter::paintCells(const uint64_t* indices, int64_t cells, uint64_t count,
                                   int64_t x, int64_t y, int64_t stepX, int64_t stepY) {
    switch (op_) {
        case 0: return paintCells<0>(indices, cells, count, x, y, stepX, stepY);
        case 1: return paintCells<1>(indices, cells, count, x, y, stepX, stepY);
        case 2: return paintCells<2>(indices, cells, count, x, y, stepX, stepY);
        case 3: return paintCells<3>(indices, cells, count, x, y, stepX, stepY);
        case 4: return paintCells<4>(indices, cells, count, x, y, stepX, stepY);
        default: return 0;
    }
}

// Paints cells along one line: cell i sits at x + i * stepX and y - i * stepY, counted in 1/256
// pixel. Indices of count or more draw nothing.
template <int Op>
int64_t PatternPainter::paintCells(const uint64_t* indices, int64_t cells, uint64_t count,
                                   int64_t x, int64_t y, int64_t stepX, int64_t stepY) {
    const int lineBytes = target_->lineBytes();
    uint8_t* data = target_->data();
    const uint8_t* end = data + static_cast<size_t>(lineBytes) * target_->height() + 1;
    const uint64_t full = ~uint64_t{0} << (64 - width_);
    // Words of strips, and of cells drawn one at a time, whose rows each
    // write a word of its own.
    int64_t words = 0, single = 0;
    auto oneByOne = [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const uint64_t index = indices[i];
            if (index >= count) continue;
            const int64_t px = (x + i * stepX) >> 8, py = (y - i * stepY) >> 8;
            // Cells that cross the clip, and every cell when rows_ is empty, go through paintWords
            // and its clipping.
            if (rows_.empty() || px < x0_ || py < y0_ || px + width_ > x1_ ||
                py + height_ > y1_) {
                single += paintWords(index, px, py);
                continue;
            }
            // Wholly inside the clip: no clipping.
            const uint64_t* row = rows_.data() + index * static_cast<uint64_t>(height_);
            uint8_t* d = data + py * lineBytes + (px >> 3);
            const int lead = static_cast<int>(px & 7);
            for (int r = 0; r < height_; ++r, d += lineBytes)
                combine_word<Op>(d, end, row[r] >> lead, full >> lead);
            single += height_;
        }
    };
    const int64_t px0 = x >> 8, py = y >> 8;
    // Strips need the cells exactly a width apart on one row, with that row of cells wholly inside
    // the clip vertically.
    if (!rows_.empty() && stepY == 0 && stepX == 256 * int64_t{width_} && py >= y0_ &&
        py + height_ <= y1_) {
        // Cells side by side along the target's rows, as a grid that tiles
        // its region has them: those wholly inside the clip are drawn a
        // pattern row at a time, as strips of bits written a word at once.
        const int64_t first = px0 >= x0_ ? 0 : (x0_ - px0 + width_ - 1) / width_;
        // first is the first cell starting at or right of x0_: x0_ 0, px0 -10 and width 4 give (10
        // + 3) / 4 = 3. last is one past the last cell ending by x1_: x1_ 20 gives (30 - 4) / 4 +
        // 1 = 7.
        const int64_t last =
            x1_ - px0 >= width_ ? std::min(cells, (x1_ - px0 - width_) / width_ + 1) : 0;
        if (first < last) {
            // Cells outside the run, on either side, are drawn one at a time with clipping.
            oneByOne(0, first);
            words += paintStrip<Op>(indices + first, last - first, count, px0 + first * width_, py);
            oneByOne(last, cells);
            return words * kWordWork + single * kCellWordWork;
        }
    }
    oneByOne(0, cells);
    return single * kCellWordWork;
}

// Paints cells side by side on one row, packing 64 / width of them into each word of each pattern
// row.
template <int Op>
int64_t PatternPainter::paintStrip(const uint64_t* indices, int64_t cells, uint64_t count,
                                   int64_t px, int64_t py) {
    const uint64_t patterns = rows_.size() / static_cast<size_t>(height_);
    count = std::min(count, patterns);
    // Built once from rows_ as it stands, then kept for later strips.
    if (strips_.empty()) {
        // Pattern row r of every pattern, right-aligned, and past them an
        // entry for gray values without a pattern, which draw nothing.
        strips_.assign((patterns + 1) * static_cast<size_t>(height_), 0);
        for (uint64_t i = 0; i < patterns; ++i)
            for (int r = 0; r < height_; ++r)
                strips_[static_cast<size_t>(r) * (patterns + 1) + i] =
                    rows_[i * static_cast<uint64_t>(height_) + static_cast<uint64_t>(r)] >>
                    (64 - width_);
    }
    const int lineBytes = target_->lineBytes();
    const uint8_t* end = target_->data() + static_cast<size_t>(lineBytes) * target_->height() + 1;
    const uint64_t cellMask = (uint64_t{1} << width_) - 1;
    // Example: width 5 gives 12 cells a word, which fill 60 bits with the first cell in the top
    // bits.
    const int perWord = 64 / width_;
    int64_t words = 0;
    for (int r = 0; r < height_; ++r) {
        uint8_t* row = target_->row(static_cast<int>(py + r));
        const uint64_t* strip = strips_.data() + static_cast<size_t>(r) * (patterns + 1);
        int64_t pos = px;
        for (int64_t i = 0; i < cells; i += perWord) {
            const int k = static_cast<int>(std::min<int64_t>(perWord, cells - i));
            // The bits of k cells, lowest last, and which of them are drawn:
            // a gray value without a pattern leaves its cell as it is.
            uint64_t bits = 0, drawn = 0;
            for (int j = 0; j < k; ++j) {
                // Indices past count are clamped to count and get drawn bits of 0, so what strip
                // holds at that entry is never written.
                const uint64_t index = std::min(indices[i + j], count);
                bits = bits << width_ | strip[index];
                drawn = drawn << width_ | (index < count ? cellMask : 0);
            }
            const int n = k * width_;
            const uint64_t v = bits << (64 - n), m = drawn << (64 - n);
            uint8_t* d = row + (pos >> 3);
            const int lead = static_cast<int>(pos & 7);
            combine_word<Op>(d, end, v >> lead, m >> lead);
            ++words;
            // When lead + n passes 64, the bits cut off go to the next word: lead 6 with 60 bits
            // leaves 2 for it.
            if (lead + n > 64) {
                combine_word<Op>(d + 8, end, v << (64 - lead), m << (64 - lead));
                ++words;
            }
            pos += n;
        }
    }
    return words;
}

// Ops 0 to 3 each get their own instance; any other op draws nothing and returns 0.
int64_t PatternPainter::paintBand(const uint32_t* const* grays, const int64_t* first,
                                  const int64_t* end, int rows, uint64_t count, int64_t x,
                                  int64_t y, int64_t stepX, int64_t stepY) {
    switch (op_) {
        case 0:
            return paintBandAs<0>(grays, first, end, rows, count, x, y, stepX, stepY);
        case 1:
            return paintBandAs<1>(grays, first, end, rows, count, x, y, stepX, stepY);
        case 2:
            return paintBandAs<2>(grays, first, end, rows, count, x, y, stepX, stepY);
        case 3:
            return paintBandAs<3>(grays, first, end, rows, count, x, y, stepX, stepY);
        default:
            return 0;
    }
}

// Paints a band of grid rows: row k holds cells first[k] to end[k], with gray values grays[k] from
// first[k] on. Cell n of row k lies at x + n * stepX + k * stepY and y - n * stepY + k * stepX, in
// 1/256 pixel. Cell n of every row is drawn before cell n + 1.
template <int Op>
int64_t PatternPainter::paintBandAs(const uint32_t* const* grays, const int64_t* first,
                                    const int64_t* end, int rows, uint64_t count, int64_t x,
                                    int64_t y, int64_t stepX, int64_t stepY) {
    // The band's cell range over all rows. When every row is empty, lo stays above hi and nothing
    // is drawn.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int k = 0; k < rows; ++k) {
        if (first[k] >= end[k]) continue;
        lo = std::min(lo, first[k]);
        hi = std::max(hi, end[k]);
    }
    if (!rows_.empty())
        count = std::min<uint64_t>(count, rows_.size() / static_cast<size_t>(height_));
    const int64_t lineBits = int64_t{8} * target_->lineBytes();
    uint8_t* data = target_->data();
    const uint8_t* dataEnd =
        data + static_cast<size_t>(target_->lineBytes()) * target_->height() + 1;
    const uint64_t full = ~uint64_t{0} << (64 - width_);
    int64_t words = 0, cells = 0;
    for (int64_t n = lo; n < hi; ++n) {
        const int64_t xn = x + n * stepX, yn = y - n * stepY;
        for (int k = 0; k < rows; ++k) {
            if (n < first[k] || n >= end[k]) continue;
            // Every cell of the band counts toward the work, drawn or not.
            ++cells;
            const uint64_t g = grays[k][n - first[k]];
            if (g >= count) continue;
            const int64_t px = (xn + k * stepY) >> 8, py = (yn + k * stepX) >> 8;
            if (rows_.empty() || px < x0_ || py < y0_ || px + width_ > x1_ || py + height_ > y1_) {
                words += paintWords(g, px, py);
                continue;
            }
            // Words aligned on the bitmap's data: two draws that share a word
            // load and store it whole, so the second reads what the first wrote
            // without waiting for it to reach memory.
            const uint64_t* row = rows_.data() + g * static_cast<uint64_t>(height_);
            int64_t bit = py * lineBits + px;
            for (int r = 0; r < height_; ++r, bit += lineBits) {
                // q is the data word holding bit, aligned to 8 bytes from data, and off is the
                // bit's place in it. A cell row with off + width past 64 continues in the next
                // word.
                uint8_t* q = data + ((bit >> 6) << 3);
                const int off = static_cast<int>(bit & 63);
                combine_word<Op>(q, dataEnd, row[r] >> off, full >> off);
                if (off + width_ > 64) {
                    combine_word<Op>(q + 8, dataEnd, row[r] << (64 - off), full << (64 - off));
                    ++words;
                }
            }
            words += height_;
        }
    }
    return words * kCellWordWork + cells * kBandCellWork;
}

// Fast path for a row of cells whose gray values come as bits bit planes, each rowBytes long, with
// cell first at bit first. The cells must be a width apart on one row and inside the clip
// vertically, rows_ must be kept, and width and bits must be within kMaxTiledWidth and
// kMaxTiledPlanes. Otherwise, or when no cell lies wholly inside horizontally, the result is false
// and nothing is drawn. *from and *to receive the range of cells drawn, and their work is added to
// *work.
bool PatternPainter::paintPlanes(const uint8_t* const* planes, int bits, int rowBytes,
                                 int64_t first, int64_t cells, uint64_t count, int64_t x, int64_t y,
                                 int64_t stepX, int64_t stepY, int64_t* from, int64_t* to,
                                 int64_t* work) {
    int64_t px = x >> 8;
    const int64_t py = y >> 8;
    if (width_ > kMaxTiledWidth || rows_.empty() || bits > kMaxTiledPlanes ||
        stepX != 256 * int64_t{width_} || stepY != 0 || py < y0_ || py + height_ > y1_ || op_ < 0 ||
        op_ > 4)
        return false;
    *from = px >= x0_ ? 0 : (x0_ - px + width_ - 1) / width_;
    *to = x1_ - px >= width_ ? std::min(cells, (x1_ - px - width_) / width_ + 1) : 0;
    if (*from >= *to) return false;
    // The plane position and the drawing position move to the first cell drawn.
    first += *from;
    cells = *to - *from;
    px += *from * width_;
    switch (op_) {
        case 0:
            *work += paintTiled<0>(planes, bits, rowBytes, first, cells, count, px, py);
            break;
        case 1:
            *work += paintTiled<1>(planes, bits, rowBytes, first, cells, count, px, py);
            break;
        case 2:
            *work += paintTiled<2>(planes, bits, rowBytes, first, cells, count, px, py);
            break;
        case 3:
            *work += paintTiled<3>(planes, bits, rowBytes, first, cells, count, px, py);
            break;
        default:
            *work += paintTiled<4>(planes, bits, rowBytes, first, cells, count, px, py);
    }
    return true;
}

template <int Op>
int64_t PatternPainter::paintTiled(const uint8_t* const* planes, int bits, int rowBytes,
                                   int64_t first, int64_t cells, uint64_t count, int64_t px,
                                   int64_t py) {
    // Each width its own, so that the loops over a cell's pixels unroll.
    switch (width_) {
        case 1:
            return paintTiledAs<Op, 1>(planes, bits, rowBytes, first, cells, count, px, py);
        case 2:
            return paintTiledAs<Op, 2>(planes, bits, rowBytes, first, cells, count, px, py);
        case 3:
            return paintTiledAs<Op, 3>(planes, bits, rowBytes, first, cells, count, px, py);
        case 4:
            return paintTiledAs<Op, 4>(planes, bits, rowBytes, first, cells, count, px, py);
        case 5:
            return paintTiledAs<Op, 5>(planes, bits, rowBytes, first, cells, count, px, py);
        case 6:
            return paintTiledAs<Op, 6>(planes, bits, rowBytes, first, cells, count, px, py);
        case 7:
            return paintTiledAs<Op, 7>(planes, bits, rowBytes, first, cells, count, px, py);
        // Widths above 7 take the 8 instance.
        default:
            return paintTiledAs<Op, 8>(planes, bits, rowBytes, first, cells, count, px, py);
    }
}

// Estimated work of selecting a group through sliced_: each of height * width + 1 leaf sets has
// 2^bits words. Example with height 4, width 2 and bits 3: 9 pixels, so 9 * 8 * 4 + 9 * 24 = 504.
int64_t PatternPainter::pickingCost(int width, int bits) const {
    const int64_t pixels = int64_t{height_} * width + 1;
    return (pixels << bits) * 4 + (width > 1 ? pixels * 24 : 0);
}

// Estimated work of looking patterns up cell by cell. Height 4 and bits 3 give 64 * 5 * 4 + 48 =
// 1328, so the example above uses picking.
int64_t PatternPainter::lookingUpCost(int bits) const {
    return 64 * int64_t{height_ + 1} * 4 + 16 * bits;
}

// last_ gets height + 1 rows of kTiledWords words: the pattern rows, then the drawn mask. sliced_
// is built only when picking costs no more than looking up.
template <int Width>
void PatternPainter::prepareTiled(int bits, uint64_t count) {
    const int values = 1 << bits;
    const size_t pixels = static_cast<size_t>(height_) * Width;
    tiledBits_ = bits;
    // A new plane count makes the group kept in last_ unusable.
    lastValid_ = false;
    last_.assign(static_cast<size_t>(height_ + 1) * kTiledWords, 0);
    sliced_.clear();
    if (pickingCost(Width, bits) > lookingUpCost(bits)) return;
    // Entry k * values + g of sliced_ is all ones when pixel k (row k / Width, column k % Width)
    // of pattern g is set, and entry pixels marks which g have a pattern. Gray values at or above
    // count keep zeros and so draw nothing.
    sliced_.assign((pixels + 1) * values, 0);
    for (int g = 0; g < values && static_cast<uint64_t>(g) < count; ++g) {
        for (size_t k = 0; k < pixels; ++k) {
            const int r = static_cast<int>(k) / Width, c = static_cast<int>(k) % Width;
            if ((rows_[static_cast<size_t>(g) * height_ + r] >> (63 - c)) & 1)
                sliced_[k * values + g] = ~uint64_t{0};
        }
        sliced_[pixels * values + g] = ~uint64_t{0};
    }
    // spread_ moves the eight bits of a byte Width apart from bit 63: with Width 3, the byte's top
    // bit goes to bit 63 and its third bit to bit 57.
    spread_.assign(256, 0);
    for (unsigned v = 0; v < 256; ++v)
        for (int j = 0; j < 8; ++j) spread_[v] |= uint64_t{(v >> (7 - j)) & 1u} << (63 - j * Width);
}

// Paints cells in groups of 64. Each group's gray values are decoded from the planes into binary
// digits and turned into pattern pixels in last_, by sliced_ or by lookup, then written row by
// row.
template <int Op, int Width>
int64_t PatternPainter::paintTiledAs(const uint8_t* const* planes, int bits, int rowBytes,
                                     int64_t first, int64_t cells, uint64_t count, int64_t px,
                                     int64_t py) {
    const uint64_t patterns = rows_.size() / static_cast<size_t>(height_);
    count = std::min(count, patterns);
    const int values = 1 << bits;
    // Prepared again only when the plane count changes.
    if (tiledBits_ != bits) prepareTiled<Width>(bits, count);
    const int lineBytes = target_->lineBytes();
    const uint8_t* end = target_->data() + static_cast<size_t>(lineBytes) * target_->height() + 1;
    uint8_t* top = target_->row(static_cast<int>(py));
    // Every gray value of bits digits then has a pattern, so the drawn mask need not be picked.
    const bool allDrawn = count >= static_cast<uint64_t>(values);
    // The words of the last group of 64 cells worked out, by pattern row
    // and, last, which of their pixels are drawn.
    uint64_t* mask = last_.data() + static_cast<size_t>(height_) * kTiledWords;
    int64_t work = 0;
    for (int64_t i = 0; i < cells; i += 64) {
        const int n = static_cast<int>(std::min<int64_t>(64, cells - i));
        // The binary digits of 64 gray values, least significant first: each
        // is the XOR of the Gray code's digits from the top down to it.
        uint64_t digit[kMaxTiledPlanes];
        uint64_t acc = 0;
        for (int k = 0; k < bits; ++k) {
            // Plane 0 gives the top digit, and each later plane XORed in gives the next digit
            // down.
            acc ^= fetch64(planes[k], planes[k] + rowBytes, first + i);
            digit[bits - 1 - k] = acc;
        }
        work += kTiledGroupWork + 8 * bits;
        // A group of the gray values of the last one draws what it drew: a
        // uniform area costs its words.
        bool same = n == 64 && lastValid_;
        for (int k = 0; k < bits && same; ++k) same = digit[k] == lastDigits_[k];
        if (!same) {
            lastValid_ = n == 64;
            std::copy(digit, digit + bits, lastDigits_);
            // last_ is cleared because both ways of filling it set bits by OR.
            std::fill(last_.begin(), last_.end(), 0);
            if (sliced_.empty()) {
                lookUpTiled<Width>(digit, bits, n, count);
                work += lookingUpCost(bits);
            } else {
                pickTiled<Width>(digit, bits, n, allDrawn);
                work += pickingCost(Width, bits);
            }
        }
        // Each pattern row of the group spans span words and is written from pos, with lead bits
        // carried into the next word. Width 3 and 64 cells give 192 bits in 3 words, and with lead
        // 5 a fourth word takes the last 5 bits.
        const int total = n * Width, span = (total + 63) / 64;
        const int64_t pos = px + i * Width;
        const int lead = static_cast<int>(pos & 7);
        uint8_t* d = top + (pos >> 3);
        for (int r = 0; r < height_; ++r, d += lineBytes) {
            const uint64_t* out = last_.data() + static_cast<size_t>(r) * kTiledWords;
            uint64_t carry = 0, carryMask = 0;
            for (int k = 0; k < span; ++k) {
                combine_word<Op>(d + 8 * k, end, out[k] >> lead | carry,
                                 mask[k] >> lead | carryMask);
                if (lead) {
                    carry = out[k] << (64 - lead);
                    carryMask = mask[k] << (64 - lead);
                }
            }
            if (lead + total > 64 * span) combine_word<Op>(d + 8 * span, end, carry, carryMask);
        }
        work += height_ * (span + (lead + total > 64 * span ? 1 : 0)) * kWordWork;
    }
    return work;
}

// Builds last_ for a group by selecting, lane by lane, each cell's pattern pixels from sliced_
// according to its gray value.
template <int Width>
void PatternPainter::pickTiled(const uint64_t* digit, int bits, int n, bool allDrawn) {
    const int values = 1 << bits;
    const size_t pixels = static_cast<size_t>(height_) * Width;
    uint64_t* mask = last_.data() + static_cast<size_t>(height_) * kTiledWords;
    // Each digit halves the candidates, from the least significant up.
    auto pick = [&](const uint64_t* leaves) {
        uint64_t v[1 << kMaxTiledPlanes];
        std::copy(leaves, leaves + values, v);
        for (int k = 0, m = values; k < bits; ++k) {
            m /= 2;
            // A lane whose digit k is 1 takes the odd candidate. With 2 digits and gray value 2,
            // level 0 keeps leaves 0 and 2, and level 1 picks leaf 2.
            for (int j = 0; j < m; ++j) v[j] = (v[2 * j] & ~digit[k]) | (v[2 * j + 1] & digit[k]);
        }
        return v[0];
    };
    // Lanes past n are cleared, so no cell beyond the group is drawn.
    const uint64_t drawn = (~uint64_t{0} << (64 - n)) &
                           (allDrawn ? ~uint64_t{0} : pick(sliced_.data() + pixels * values));
    // Eight cells' pixels at a time, each column's spread a width apart
    // beside the others, set into the words of the group's run of pixels.
    auto place = [&](uint64_t* out, int t, uint64_t field) {
        const int at = t * 8 * Width, off = at & 63;
        out[at >> 6] |= field >> off;
        if (off + 8 * Width > 64) out[(at >> 6) + 1] |= field << (64 - off);
    };
    if constexpr (Width == 1) {
        mask[0] = drawn;
    } else {
        for (int t = 0; t * 8 < n; ++t) {
            // Each of eight cells' drawn bits is spread to Width ones: with Width 2, cell t * 8 +
            // j covers bits 63 - 2j and 62 - 2j before place.
            const uint64_t cell = spread_[(drawn >> (56 - 8 * t)) & 0xFF];
            uint64_t m = 0;
            for (int c = 0; c < Width; ++c) m |= cell >> c;
            place(mask, t, m);
        }
    }
    for (int r = 0; r < height_; ++r) {
        const uint64_t* leaves = sliced_.data() + static_cast<size_t>(r) * Width * values;
        uint64_t* out = last_.data() + static_cast<size_t>(r) * kTiledWords;
        if constexpr (Width == 1) {
            out[0] = pick(leaves);
        } else {
            uint64_t column[kMaxTiledWidth];
            // column[c] holds pixel (r, c) of every cell, one lane each. Spreading interleaves the
            // columns so that each cell's Width pixels sit side by side.
            for (int c = 0; c < Width; ++c) column[c] = pick(leaves + c * values);
            for (int t = 0; t * 8 < n; ++t) {
                uint64_t v = 0;
                for (int c = 0; c < Width; ++c)
                    v |= spread_[(column[c] >> (56 - 8 * t)) & 0xFF] >> c;
                place(out, t, v);
            }
        }
    }
}

// Builds last_ for a group cell by cell: each cell's gray value picks its rows_ entries, which are
// ORed in at bit j * Width.
template <int Width>
void PatternPainter::lookUpTiled(const uint64_t* digit, int bits, int n, uint64_t count) {
    // The gray values, a byte each.
    uint8_t gray[64];
    for (int t = 0; t * 8 < n; ++t) {
        uint64_t v = 0;
        for (int k = 0; k < bits; ++k) v |= kSpreadBits[(digit[k] >> (56 - 8 * t)) & 0xFF] << k;
        std::memcpy(gray + 8 * t, &v, 8);
    }
    uint64_t* mask = last_.data() + static_cast<size_t>(height_) * kTiledWords;
    const uint64_t full = ~uint64_t{0} << (64 - Width);
    // place splits a value across two words when it crosses bit 64: Width 3 and cell 21 start at
    // bit 63 and spill 2 bits.
    auto place = [](uint64_t* out, int j, uint64_t v) {
        const int at = j * Width, off = at & 63;
        out[at >> 6] |= v >> off;
        if (off + Width > 64) out[(at >> 6) + 1] |= v << (64 - off);
    };
    for (int j = 0; j < n; ++j) {
        // Gray values at or above count draw nothing and leave their mask bits at 0.
        if (gray[j] >= count) continue;
        place(mask, j, full);
        const uint64_t* rows = rows_.data() + static_cast<size_t>(gray[j]) * height_;
        for (int r = 0; r < height_; ++r)
            place(last_.data() + static_cast<size_t>(r) * kTiledWords, j, rows[r]);
    }
}

// Draws rows r0 to r1 of one clipped cell. With rows_ kept, the c0 clipped columns are shifted out
// of each row word; with rows_ empty, pixels come straight from the pattern bitmap at pixel index
// * width + c0.
template <int Op>
void PatternPainter::paintRows(const Span& s) {
    const int dstBytes = target_->lineBytes();
    uint8_t* dst = target_->row(static_cast<int>(s.y + s.r0)) + (s.x >> 3);
    const uint8_t* dstEnd = target_->data() + static_cast<size_t>(dstBytes) * target_->height() + 1;
    const int lead = static_cast<int>(s.x & 7);
    const uint64_t mask = (~uint64_t{0} << (64 - s.n)) >> lead;
    if (!rows_.empty()) {
        const uint64_t* row = rows_.data() + s.index * static_cast<uint64_t>(height_);
        for (int r = s.r0; r < s.r1; ++r, dst += dstBytes)
            combine_word<Op>(dst, dstEnd, (row[r] << s.c0 >> lead) & mask, mask);
        return;
    }
    const int srcBytes = patterns_.lineBytes();
    const uint8_t* src = patterns_.row(s.r0);
    const uint8_t* srcEnd = patterns_.data() + static_cast<size_t>(srcBytes) * height_ + 1;
    const int64_t sx = static_cast<int64_t>(s.index) * width_ + s.c0;
    for (int r = s.r0; r < s.r1; ++r, dst += dstBytes, src += srcBytes)
        combine_word<Op>(dst, dstEnd, (fetch64(src, srcEnd, sx) >> lead) & mask, mask);
}

// Sizes that are non-positive or outside the int range throw Jbig2Failure before the constructor
// runs.
std::unique_ptr<MonoBitmap> new_bitmap(Jbig2Budget* budget, int64_t w, int64_t h, int fill) {
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) throw Jbig2Failure();
    return std::unique_ptr<MonoBitmap>(
        mem_new<MonoBitmap>(budget, 0u, static_cast<int>(w), static_cast<int>(h), fill));
}

// Sets pixels x0 to x1 - 1 of a row: x0 3 and x1 13 give 0x1F in byte 0 and 0xF8 in byte 1. An
// empty run changes nothing.
void set_run(uint8_t* row, int x0, int x1) {
    if (x0 >= x1) return;
    int b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
    uint8_t first = static_cast<uint8_t>(0xFF >> (x0 & 7));
    uint8_t last = static_cast<uint8_t>(0xFF00 >> (((x1 - 1) & 7) + 1));
    if (b0 == b1) {
        row[b0] |= first & last;
        return;
    }
    row[b0] |= first;
    std::fill(row + b0 + 1, row + b1, uint8_t{0xFF});
    row[b1] |= last;
}
