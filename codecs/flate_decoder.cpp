#include "codecs/flate_decoder.h"

#include <algorithm>

#include "support/mem.h"
#include "support/report_error.h"

namespace {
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

constexpr int max_length(const int* lengths, int n) {
    int maxLen = 0;
    for (int i = 0; i < n; ++i) maxLen = std::max(maxLen, lengths[i]);
    return maxLen;
}

// Canonical Huffman codes, stored bit-reversed so that the next maxLen input
// bits index the table directly. Over-subscribed length sets are accepted:
// later symbols overwrite earlier ones. Symbols of one length that would be
// overwritten by a later symbol of the same length are skipped, which bounds
// the work of a hostile length set to one table fill per length.
constexpr void fill_table(FlateCode* codes, int maxLen, const int* lengths, int n) {
    const int size = 1 << maxLen;
    for (int i = 0; i < size; ++i) codes[i] = {0, 0};
    int count[kMaxCodeLength + 1] = {};
    for (int v = 0; v < n; ++v)
        if (lengths[v] > 0) ++count[lengths[v]];
    int code = 0;
    for (int len = 1; len <= maxLen; ++len) {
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
            for (int j = reversed; j < size; j += 1 << len)
                codes[j] = {static_cast<uint16_t>(len), static_cast<uint16_t>(v)};
            ++code;
        }
        code <<= 1;
    }
}

struct FixedTables {
    FlateCode lit[1 << 9];
    FlateCode dist[1 << 5];
};

constexpr FixedTables make_fixed_tables() {
    FixedTables tables{};
    int lit[288] = {};
    for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    fill_table(tables.lit, 9, lit, 288);
    // All 32 codes exist so that 30 and 31 are read (and refused) like in
    // any other block.
    int dist[32] = {};
    for (int& d : dist) d = 5;
    fill_table(tables.dist, 5, dist, 32);
    return tables;
}

constexpr FixedTables kFixedTables = make_fixed_tables();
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

FlateDecoder::~FlateDecoder() {
    freeDynamicTables();
}

void FlateDecoder::reset() {
    // A distance reaching back before the first byte of a damaged stream
    // copies zeros on every reading, not what an earlier reading left.
    std::fill_n(window_, kWindowSize, 0);
    index_ = 0;
    remain_ = 0;
    codeBuf_ = 0;
    codeSize_ = 0;
    compressedBlock_ = false;
    endOfBlock_ = true;
    eof_ = true;
    if (predictor_) predictor_->reset();
    inner_->reset();
    int cmf = inner_->getByte();
    int flg = inner_->getByte();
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

int FlateDecoder::peekByte() {
    if (predictor_) return predictor_->peekByte();
    while (remain_ == 0) {
        if (endOfBlock_ && eof_) return -1;
        readSome();
    }
    return window_[index_];
}

int FlateDecoder::getRawByte() {
    while (remain_ == 0) {
        if (endOfBlock_ && eof_) return -1;
        readSome();
    }
    int c = window_[index_];
    index_ = (index_ + 1) & kWindowMask;
    --remain_;
    return c;
}

int FlateDecoder::readBlock(unsigned char* buf, int n) {
    if (predictor_) return predictor_->readBlock(buf, n);
    int done = 0;
    while (done < n) {
        if (remain_ == 0) {
            if (endOfBlock_ && eof_) break;
            readSome();
            continue;
        }
        int take = std::min({remain_, n - done, kWindowSize - index_});
        std::copy_n(window_ + index_, take, buf + done);
        index_ = (index_ + take) & kWindowMask;
        remain_ -= take;
        done += take;
    }
    return done;
}

void FlateDecoder::endData() {
    remain_ = 0;
    endOfBlock_ = true;
    eof_ = true;
}

// Every call consumes input or ends the data, so the delivery loops end.
void FlateDecoder::readSome() {
    if (endOfBlock_ && !startBlock()) return;
    if (!compressedBlock_) {
        // Whole stored bytes go straight into the ring, in at most two pieces.
        int n = std::min(blockLen_, kWindowSize);
        int first = std::min(n, kWindowSize - index_);
        int got = inner_->readBlock(window_ + index_, first);
        if (got == first && n > first) got += inner_->readBlock(window_, n - first);
        if (got < n) endOfBlock_ = eof_ = true;
        remain_ = got;
        blockLen_ -= n;
        if (blockLen_ == 0) endOfBlock_ = true;
        return;
    }
    int code = getHuffmanCode(litCodeTable_);
    if (code < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad code in flate stream");
        endData();
    } else if (code < 256) {
        window_[index_] = static_cast<unsigned char>(code);
        remain_ = 1;
    } else if (code == 256) {
        endOfBlock_ = true;
        remain_ = 0;
    } else {
        const CodeRow& lengthRow = kLengthRows[code - 257];
        int extra = getCodeWord(lengthRow.extraBits);
        int dcode = extra < 0 ? -1 : getHuffmanCode(distCodeTable_);
        if (dcode < 0 || dcode >= 30) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad length or distance in flate stream");
            endData();
            return;
        }
        int length = lengthRow.base + extra;
        const CodeRow& distanceRow = kDistanceRows[dcode];
        extra = getCodeWord(distanceRow.extraBits);
        if (extra < 0) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad distance in flate stream");
            endData();
            return;
        }
        // The ring is indexed modulo its size, so any distance stays inside
        // it; overlapping copies repeat the pattern.
        int from = index_ - (distanceRow.base + extra);
        for (int k = 0; k < length; ++k)
            window_[(index_ + k) & kWindowMask] = window_[(from + k) & kWindowMask];
        remain_ = length;
    }
}

bool FlateDecoder::startBlock() {
    freeDynamicTables();
    int header = getCodeWord(3);
    if (header < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad block header in flate stream");
        endData();
        return false;
    }
    if (header & 1) eof_ = true;
    switch (header >> 1) {
        case 0: {
            compressedBlock_ = false;
            // The block starts at the next byte boundary. LEN and NLEN take
            // every whole byte left in the bit buffer, so the data then come
            // straight from the inner source.
            int drop = codeSize_ & 7;
            codeBuf_ >>= drop;
            codeSize_ -= drop;
            int len = getCodeWord(16);
            if (len < 0 || getCodeWord(16) < 0) {
                report_error(ErrorCategory::SyntaxError, -1, "Bad uncompressed block length");
                endData();
                return false;
            }
            blockLen_ = len;
            break;
        }
        case 1:
            compressedBlock_ = true;
            litCodeTable_ = {kFixedTables.lit, 9};
            distCodeTable_ = {kFixedTables.dist, 5};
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
    int numLitCodes = getCodeWord(5);
    int numDistCodes = getCodeWord(5);
    int numCodeLenCodes = getCodeWord(4);
    if (numLitCodes < 0 || numDistCodes < 0 || numCodeLenCodes < 0) return false;
    numLitCodes += 257;
    numDistCodes += 1;
    numCodeLenCodes += 4;
    if (numLitCodes > 288 || numDistCodes > 30 || numCodeLenCodes > 19) return false;

    int codeLenCodeLengths[19] = {};
    for (int i = 0; i < numCodeLenCodes; ++i) {
        int len = getCodeWord(3);
        if (len < 0) return false;
        codeLenCodeLengths[kCodeLengthOrder[i]] = len;
    }
    // Code-length codes are at most 7 bits long, so their table fits here.
    FlateCode codeLenCodes[1 << 7];
    FlateHuffmanTable codeLenTable = {codeLenCodes, max_length(codeLenCodeLengths, 19)};
    fill_table(codeLenCodes, codeLenTable.maxLen, codeLenCodeLengths, 19);

    const int total = numLitCodes + numDistCodes;
    int previous = 0;
    for (int i = 0; i < total;) {
        int code = getHuffmanCode(codeLenTable);
        if (code < 0) return false;
        if (code <= 15) {
            codeLengths_[i++] = previous = code;
            continue;
        }
        // 16 repeats the previous length, 17 and 18 give runs of zeros.
        const int extraBits = code == 16 ? 2 : code == 17 ? 3 : 7;
        int extra = getCodeWord(extraBits);
        if (extra < 0) return false;
        int repeat = extra + (code == 18 ? 11 : 3);
        int value = code == 16 ? previous : 0;
        if (i + repeat > total) return false;
        std::fill_n(codeLengths_ + i, repeat, value);
        i += repeat;
        previous = value;
    }

    int litMax = max_length(codeLengths_, numLitCodes);
    int distMax = max_length(codeLengths_ + numLitCodes, numDistCodes);
    dynamicCodes_ =
        static_cast<FlateCode*>(mem_alloc_array((1 << litMax) + (1 << distMax), sizeof(FlateCode)));
    fill_table(dynamicCodes_, litMax, codeLengths_, numLitCodes);
    fill_table(dynamicCodes_ + (1 << litMax), distMax, codeLengths_ + numLitCodes, numDistCodes);
    litCodeTable_ = {dynamicCodes_, litMax};
    distCodeTable_ = {dynamicCodes_ + (1 << litMax), distMax};
    return true;
}

void FlateDecoder::freeDynamicTables() {
    mem_free(dynamicCodes_);
    dynamicCodes_ = nullptr;
}

int FlateDecoder::getHuffmanCode(const FlateHuffmanTable& table) {
    while (codeSize_ < table.maxLen) {
        int c = inner_->getByte();
        if (c < 0) break;
        codeBuf_ |= static_cast<uint32_t>(c) << codeSize_;
        codeSize_ += 8;
    }
    if (codeSize_ == 0) return -1;
    const FlateCode& code = table.codes[codeBuf_ & ((1u << table.maxLen) - 1)];
    if (code.length == 0 || codeSize_ < code.length) return -1;
    codeBuf_ >>= code.length;
    codeSize_ -= code.length;
    return code.value;
}

int FlateDecoder::getCodeWord(int bits) {
    while (codeSize_ < bits) {
        int c = inner_->getByte();
        if (c < 0) return -1;
        codeBuf_ |= static_cast<uint32_t>(c) << codeSize_;
        codeSize_ += 8;
    }
    int value = static_cast<int>(codeBuf_ & ((1u << bits) - 1));
    codeBuf_ >>= bits;
    codeSize_ -= bits;
    return value;
}
