#include "codecs/flate_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/report_error.h"

namespace {
// A table entry: the code's length in bits in the low byte (0 marks an
// invalid code), then the number of extra bits that follow the code (or,
// for a link, the index bits of the second level), then the flags, and the
// value in the high half: a literal byte, a length or distance base, or the
// offset of a second level from the table start.
constexpr uint32_t kLiteral = 1u << 13;
constexpr uint32_t kEndOfBlock = 1u << 14;
constexpr uint32_t kLink = 1u << 15;

constexpr int code_length(uint32_t e) { return static_cast<int>(e & 0xFF); }
constexpr int extra_bits(uint32_t e) { return static_cast<int>((e >> 8) & 0x1F); }
constexpr uint32_t entry_value(uint32_t e) { return e >> 16; }

constexpr uint32_t make_entry(uint32_t value, int extra, uint32_t flags, int length) {
    return value << 16 | flags | static_cast<uint32_t>(extra) << 8 | static_cast<uint32_t>(length);
}

struct CodeRow {
    int extraBits;
    int base;
};

// Codes 257..287; 285 to 287 all mean 258 with no extra bits.
constexpr CodeRow kLengthRows[31] = {
    {0, 3},   {0, 4},   {0, 5},   {0, 6},   {0, 7},   {0, 8},   {0, 9},   {0, 10},
    {1, 11},  {1, 13},  {1, 15},  {1, 17},  {2, 19},  {2, 23},  {2, 27},  {2, 31},
    {3, 35},  {3, 43},  {3, 51},  {3, 59},  {4, 67},  {4, 83},  {4, 99},  {4, 115},
    {5, 131}, {5, 163}, {5, 195}, {5, 227}, {0, 258}, {0, 258}, {0, 258},
};

constexpr CodeRow kDistanceRows[30] = {
    {0, 1},     {0, 2},     {0, 3},     {0, 4},      {1, 5},      {1, 7},
    {2, 9},     {2, 13},    {3, 17},    {3, 25},     {4, 33},     {4, 49},
    {5, 65},    {5, 97},    {6, 129},   {6, 193},    {7, 257},    {7, 385},
    {8, 513},   {8, 769},   {9, 1025},  {9, 1537},   {10, 2049},  {10, 3073},
    {11, 4097}, {11, 6145}, {12, 8193}, {12, 12289}, {13, 16385}, {13, 24577},
};

constexpr int kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxCodeLength = 15;
// First-level index bits of the literal/length and distance tables.
constexpr int kLitBits = 10;
constexpr int kDistBits = 8;

uint32_t literal_length_entry(int symbol, int length) {
    if (symbol < 256) return make_entry(static_cast<uint32_t>(symbol), 0, kLiteral, length);
    if (symbol == 256) return make_entry(0, 0, kEndOfBlock, length);
    const CodeRow& row = kLengthRows[symbol - 257];
    return make_entry(static_cast<uint32_t>(row.base), row.extraBits, 0, length);
}

// Distance codes 30 and 31 end the data like an invalid code.
uint32_t distance_entry(int symbol, int length) {
    if (symbol >= 30) return 0;
    const CodeRow& row = kDistanceRows[symbol];
    return make_entry(static_cast<uint32_t>(row.base), row.extraBits, 0, length);
}

uint32_t plain_entry(int symbol, int length) {
    return make_entry(static_cast<uint32_t>(symbol), 0, 0, length);
}

struct Assignment {
    int length;
    int reversed;  // the code with its bits reversed: input order
    int symbol;
};

// Canonical Huffman codes, in the order they would be written into a table
// indexed by the next maxLen input bits, where later codes overwrite earlier
// ones: by length, then by symbol. Over-subscribed length sets are accepted
// that way; symbols of one length that a later symbol of the same length
// would overwrite are skipped, which bounds the work of a hostile length set.
int assign_codes(const int* lengths, int n, Assignment* out, int* maxLen) {
    int count[kMaxCodeLength + 1] = {};
    *maxLen = 0;
    for (int v = 0; v < n; ++v) {
        if (lengths[v] > 0) ++count[lengths[v]];
        *maxLen = std::max(*maxLen, lengths[v]);
    }
    int assigned = 0;
    int code = 0;
    for (int len = 1; len <= *maxLen; ++len) {
        int skip = std::max(0, count[len] - (1 << len));
        for (int v = 0; v < n; ++v) {
            if (lengths[v] != len) continue;
            if (skip > 0) {
                --skip;
                ++code;
                continue;
            }
            int reversed = 0;
            for (int b = 0; b < len; ++b)
                if (code & (1 << b)) reversed |= 1 << (len - 1 - b);
            out[assigned++] = {len, reversed, v};
            ++code;
        }
        code <<= 1;
    }
    return assigned;
}

// Appends the table of n code lengths to storage and returns where it starts.
// Every bit string decodes as it would in one flat table of maxLen bits: a
// second level starts out as the first-level entry it replaces, and the
// longer codes are then written over it in order.
size_t build_table(const int* lengths, int n, int firstBits, uint32_t (*entry)(int, int),
                   std::vector<uint32_t>& storage, FlateTable* table) {
    Assignment codes[288 + 32];
    int maxLen;
    int count = assign_codes(lengths, n, codes, &maxLen);
    const int bits = std::min(maxLen, firstBits);
    const int size = 1 << bits;
    const size_t base = storage.size();
    storage.resize(base + static_cast<size_t>(size), 0);
    int longest[1 << kLitBits] = {};
    for (int i = 0; i < count; ++i) {
        const Assignment& a = codes[i];
        if (a.length > bits) {
            int& l = longest[a.reversed & (size - 1)];
            l = std::max(l, a.length);
            continue;
        }
        uint32_t e = entry(a.symbol, a.length);
        for (int j = a.reversed; j < size; j += 1 << a.length) storage[base + static_cast<size_t>(j)] = e;
    }
    for (int prefix = 0; prefix < size; ++prefix) {
        if (!longest[prefix]) continue;
        const int subBits = longest[prefix] - bits;
        const uint32_t replaced = storage[base + static_cast<size_t>(prefix)];
        const size_t offset = storage.size() - base;
        storage.resize(storage.size() + (size_t{1} << subBits), replaced);
        storage[base + static_cast<size_t>(prefix)] =
            make_entry(static_cast<uint32_t>(offset), subBits, kLink, bits);
    }
    for (int i = 0; i < count; ++i) {
        const Assignment& a = codes[i];
        if (a.length <= bits) continue;
        const uint32_t link = storage[base + static_cast<size_t>(a.reversed & (size - 1))];
        const size_t sub = base + entry_value(link);
        const uint32_t e = entry(a.symbol, a.length);
        for (int j = a.reversed >> bits; j < 1 << extra_bits(link); j += 1 << (a.length - bits))
            storage[sub + static_cast<size_t>(j)] = e;
    }
    table->bits = bits;
    table->maxLen = maxLen;
    return base;
}

inline uint32_t lookup(const FlateTable& t, uint64_t bits) {
    uint32_t e = t.entries[bits & ((1u << t.bits) - 1)];
    if (e & kLink)
        e = t.entries[entry_value(e) + ((bits >> t.bits) & ((1u << extra_bits(e)) - 1))];
    return e;
}

struct FixedTables {
    std::vector<uint32_t> storage;
    FlateTable lit, dist;

    FixedTables() {
        int lengths[288 + 32];
        for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        // All 32 distance codes exist so that 30 and 31 are read (and
        // refused) as in any other block.
        std::fill_n(lengths + 288, 32, 5);
        size_t litBase = build_table(lengths, 288, kLitBits, literal_length_entry, storage, &lit);
        size_t distBase = build_table(lengths + 288, 32, kDistBits, distance_entry, storage, &dist);
        lit.entries = storage.data() + litBase;
        dist.entries = storage.data() + distBase;
    }
};

const FixedTables& fixed_tables() {
    static const FixedTables tables;
    return tables;
}

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Copies a match of length bytes from distance bytes back; overlapping
// copies repeat the pattern. Whole words are stored, so up to 15 bytes past
// the end are overwritten.
inline void copy_match(uint8_t* out, int distance, int length) {
    const uint8_t* from = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 16) {
        do {
            std::memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < end);
    } else if (distance == 1) {
        std::memset(out, *from, static_cast<size_t>(length));
    } else {
        // The pattern also repeats at the first multiple of its length that
        // is 8 or more; once that many bytes stand before, words can follow.
        int period = distance;
        while (period < 8) period += distance;
        int head = std::min(length, period - distance);
        for (int i = 0; i < head; ++i) out[i] = from[i];
        for (uint8_t* p = out + head; p < end; p += 8) std::memcpy(p, p - period, 8);
    }
}
}  // namespace

FlateDecoder::FlateDecoder(ByteSource* inner, int predictor, int columns, int colours,
                           int bitsPerComponent)
    : FilterSource(inner) {
    if (predictor != 1) {
        predictor_ =
            std::make_unique<LinePredictor>(this, predictor, columns, colours, bitsPerComponent);
        if (!predictor_->isOk()) predictor_.reset();
    }
}

FlateDecoder::~FlateDecoder() = default;

void FlateDecoder::reset() {
    if (!window_) window_ = decoder_buffer<uint8_t>(kHistory + kChunk + kSlack);
    // A distance reaching back before the first byte of a damaged stream
    // copies zeros on every reading, not what an earlier reading left.
    std::memset(window_.get(), 0, kHistory);
    deliver_ = decoded_ = kHistory;
    bitBuf_ = 0;
    bitCount_ = 0;
    compressedBlock_ = false;
    endOfBlock_ = true;
    eof_ = true;
    if (predictor_) predictor_->reset();
    inner_->reset();
    input_.start(inner_);
    int cmf = input_.getByte();
    int flg = input_.getByte();
    if (cmf < 0 || flg < 0) return;
    if ((cmf & 0x0f) != 8) {
        report_error(ErrorCategory::SyntaxError, -1, "Unknown compression method in flate stream");
        return;
    }
    if ((cmf * 256 + flg) % 31 != 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad FCHECK in flate stream");
        return;
    }
    if (flg & 0x20) {
        report_error(ErrorCategory::SyntaxError, -1, "FDICT bit set in flate stream");
        return;
    }
    eof_ = false;
}

// A stream value kept after its data were read holds no window.
void FlateDecoder::close() {
    window_.reset();
    deliver_ = decoded_ = kHistory;
    endData();
    FilterSource::close();
}

int FlateDecoder::peekByte() {
    if (predictor_) return predictor_->peekByte();
    if (deliver_ == decoded_ && !decodeMore()) return -1;
    return window_[deliver_];
}

int FlateDecoder::readRawBlock(unsigned char* buf, int n) {
    int done = 0;
    while (done < n) {
        if (deliver_ == decoded_ && !decodeMore()) break;
        int take = std::min(decoded_ - deliver_, n - done);
        std::memcpy(buf + done, window_.get() + deliver_, static_cast<size_t>(take));
        deliver_ += take;
        done += take;
    }
    return done;
}

int FlateDecoder::readBlock(unsigned char* buf, int n) {
    return predictor_ ? predictor_->readBlock(buf, n) : readRawBlock(buf, n);
}

void FlateDecoder::endData() {
    endOfBlock_ = true;
    eof_ = true;
}

bool FlateDecoder::decodeMore() {
    constexpr int limit = kHistory + kChunk;
    while (deliver_ == decoded_) {
        if (endOfBlock_ && eof_) return false;
        if (decoded_ >= limit) {
            std::memmove(window_.get(), window_.get() + decoded_ - kHistory, kHistory);
            deliver_ = decoded_ = kHistory;
        }
        // Every step consumes input or ends the data.
        while (decoded_ < limit && !(endOfBlock_ && eof_)) {
            if (endOfBlock_) {
                if (!startBlock()) break;
            } else if (compressedBlock_) {
                decodeCompressed(limit);
            } else {
                copyStored(limit);
            }
        }
    }
    return true;
}

bool FlateDecoder::needBits(int n) {
    while (bitCount_ < n) {
        int c = input_.getByte();
        if (c < 0) return false;
        bitBuf_ |= static_cast<uint64_t>(c) << bitCount_;
        bitCount_ += 8;
    }
    return true;
}

int FlateDecoder::getBits(int n) {
    if (!needBits(n)) return -1;
    int value = static_cast<int>(bitBuf_ & ((uint64_t{1} << n) - 1));
    bitBuf_ >>= n;
    bitCount_ -= n;
    return value;
}

// The symbols of a compressed block until the block ends, the data end or
// the window holds limit bytes. While the buffered input holds a whole word
// a refill takes it at once, and one refill covers a length, a distance and
// their extra bits (at most 48 bits); near the end of the buffer the bits
// are taken as they are needed.
void FlateDecoder::decodeCompressed(int limit) {
    uint8_t* const window = window_.get();
    uint8_t* out = window + decoded_;
    uint8_t* const outEnd = window + limit;
    const FlateTable lit = litTable_;
    const FlateTable dist = distTable_;
    uint64_t bits = bitBuf_;
    int count = bitCount_;
    const uint8_t* in = input_.next();
    while (out < outEnd) {
        if (input_.end() - in < 8) {
            input_.consume(static_cast<int>(in - input_.next()));
            bitBuf_ = bits;
            bitCount_ = count;
            decoded_ = static_cast<int>(out - window);
            if (!decodeSymbolCarefully()) return;
            out = window + decoded_;
            bits = bitBuf_;
            count = bitCount_;
            in = input_.next();
            continue;
        }
        bits |= load_le64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
        uint32_t e = lookup(lit, bits);
        int len = code_length(e);
        if (e & kLiteral) {
            // Literals come in runs; two more fit in the bits of one refill
            // (the window's slack takes the bytes past its limit).
            for (int more = 0;; ++more) {
                bits >>= len;
                count -= len;
                *out++ = static_cast<uint8_t>(entry_value(e));
                if (more == 2) break;
                e = lookup(lit, bits);
                len = code_length(e);
                if (!(e & kLiteral)) break;
            }
            continue;
        }
        if (len == 0) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad code in flate stream");
            endData();
            break;
        }
        bits >>= len;
        count -= len;
        if (e & kEndOfBlock) {
            endOfBlock_ = true;
            break;
        }
        int extra = extra_bits(e);
        int length = static_cast<int>(entry_value(e) + (bits & ((1u << extra) - 1)));
        bits >>= extra;
        count -= extra;
        uint32_t d = lookup(dist, bits);
        int dlen = code_length(d);
        if (dlen == 0) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad length or distance in flate stream");
            endData();
            break;
        }
        bits >>= dlen;
        count -= dlen;
        extra = extra_bits(d);
        int distance = static_cast<int>(entry_value(d) + (bits & ((1u << extra) - 1)));
        bits >>= extra;
        count -= extra;
        copy_match(out, distance, length);
        out += length;
    }
    input_.consume(static_cast<int>(in - input_.next()));
    bitBuf_ = bits;
    bitCount_ = count;
    decoded_ = static_cast<int>(out - window);
}

uint32_t FlateDecoder::takeCode(const FlateTable& table) {
    needBits(table.maxLen);
    uint32_t e = lookup(table, bitBuf_);
    int len = code_length(e);
    if (len == 0 || len > bitCount_) return 0;
    bitBuf_ >>= len;
    bitCount_ -= len;
    return e;
}

// Takes no input byte before a bit of it is needed, and fails where bits
// are missing at the end of the input.
bool FlateDecoder::decodeSymbolCarefully() {
    uint32_t e = takeCode(litTable_);
    if (!e) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad code in flate stream");
        endData();
        return false;
    }
    uint8_t* const window = window_.get();
    if (e & kLiteral) {
        window[decoded_++] = static_cast<uint8_t>(entry_value(e));
        return true;
    }
    if (e & kEndOfBlock) {
        endOfBlock_ = true;
        return false;
    }
    int extra = getBits(extra_bits(e));
    uint32_t d = extra < 0 ? 0 : takeCode(distTable_);
    if (!d) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad length or distance in flate stream");
        endData();
        return false;
    }
    int length = static_cast<int>(entry_value(e)) + extra;
    int dextra = getBits(extra_bits(d));
    if (dextra < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad distance in flate stream");
        endData();
        return false;
    }
    copy_match(window + decoded_, static_cast<int>(entry_value(d)) + dextra, length);
    decoded_ += length;
    return true;
}

// Whole bytes still in the bit buffer are the block's first bytes; the rest
// come straight from the input.
void FlateDecoder::copyStored(int limit) {
    const int n = std::min(blockLen_, limit - decoded_);
    uint8_t* out = window_.get() + decoded_;
    int got = 0;
    for (; got < n && bitCount_ >= 8; ++got) {
        out[got] = static_cast<uint8_t>(bitBuf_);
        bitBuf_ >>= 8;
        bitCount_ -= 8;
    }
    // The input's next byte is taken whole now, so no copy of its bits may
    // stay behind.
    if (bitCount_ == 0) bitBuf_ = 0;
    got += input_.read(out + got, n - got);
    decoded_ += got;
    blockLen_ -= got;
    if (got < n)
        endData();
    else if (blockLen_ == 0)
        endOfBlock_ = true;
}

bool FlateDecoder::startBlock() {
    int header = getBits(3);
    if (header < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad block header in flate stream");
        endData();
        return false;
    }
    if (header & 1) eof_ = true;
    switch (header >> 1) {
        case 0: {
            compressedBlock_ = false;
            // The block starts at the next byte boundary.
            int drop = bitCount_ & 7;
            bitBuf_ >>= drop;
            bitCount_ -= drop;
            int len = getBits(16);
            if (len < 0 || getBits(16) < 0) {
                report_error(ErrorCategory::SyntaxError, -1, "Bad uncompressed block length");
                endData();
                return false;
            }
            blockLen_ = len;
            break;
        }
        case 1:
            compressedBlock_ = true;
            litTable_ = fixed_tables().lit;
            distTable_ = fixed_tables().dist;
            break;
        case 2:
            compressedBlock_ = true;
            if (!readDynamicCodes()) {
                report_error(ErrorCategory::SyntaxError, -1,
                             "Bad dynamic code table in flate stream");
                endData();
                return false;
            }
            break;
        default:
            report_error(ErrorCategory::SyntaxError, -1, "Unknown block type in flate stream");
            endData();
            return false;
    }
    endOfBlock_ = false;
    return true;
}

bool FlateDecoder::readDynamicCodes() {
    int numLitCodes = getBits(5);
    int numDistCodes = getBits(5);
    int numCodeLenCodes = getBits(4);
    if (numLitCodes < 0 || numDistCodes < 0 || numCodeLenCodes < 0) return false;
    numLitCodes += 257;
    numDistCodes += 1;
    numCodeLenCodes += 4;
    if (numLitCodes > 288 || numDistCodes > 30 || numCodeLenCodes > 19) return false;

    int codeLenCodeLengths[19] = {};
    for (int i = 0; i < numCodeLenCodes; ++i) {
        int len = getBits(3);
        if (len < 0) return false;
        codeLenCodeLengths[kCodeLengthOrder[i]] = len;
    }
    // Code-length codes are at most 7 bits long: one level holds them.
    dynamicEntries_.clear();
    FlateTable codeLenTable;
    build_table(codeLenCodeLengths, 19, 7, plain_entry, dynamicEntries_, &codeLenTable);
    codeLenTable.entries = dynamicEntries_.data();

    int lengths[288 + 30];
    const int total = numLitCodes + numDistCodes;
    int previous = 0;
    for (int i = 0; i < total;) {
        uint32_t e = takeCode(codeLenTable);
        if (!e) return false;
        int code = static_cast<int>(entry_value(e));
        if (code <= 15) {
            lengths[i++] = previous = code;
            continue;
        }
        // 16 repeats the previous length, 17 and 18 give runs of zeros.
        const int extraBits = code == 16 ? 2 : code == 17 ? 3 : 7;
        int extra = getBits(extraBits);
        if (extra < 0) return false;
        int repeat = extra + (code == 18 ? 11 : 3);
        int value = code == 16 ? previous : 0;
        if (i + repeat > total) return false;
        std::fill_n(lengths + i, repeat, value);
        i += repeat;
        previous = value;
    }

    dynamicEntries_.clear();
    size_t litBase =
        build_table(lengths, numLitCodes, kLitBits, literal_length_entry, dynamicEntries_, &litTable_);
    size_t distBase = build_table(lengths + numLitCodes, numDistCodes, kDistBits, distance_entry,
                                  dynamicEntries_, &distTable_);
    litTable_.entries = dynamicEntries_.data() + litBase;
    distTable_.entries = dynamicEntries_.data() + distBase;
    return true;
}
