/*
 * Builds the fifteen standard JBIG2 Huffman tables and assigns canonical prefix codes to them and
 * to user tables. It decodes values from those tables bit by bit out of a ByteSource. It also
 * reads the two-dimensional and run-length codes of MMR data through direct lookup tables.
 * buildHuffmanTable must run on a table before HuffmanBitReader::decode uses it, because decode
 * relies on its sorted order, its consecutive codes per length and its closing end row. The MMR
 * lookup tables are built once, on first use, and then shared read-only by every MmrBitReader.
 */
#include "codecs/jbig2_huffman.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "codecs/byte_source.h"
#include "support/report_error.h"

namespace {
// Prefix codes are stored in a uint32_t, so buildHuffmanTable rejects any longer prefix length.
constexpr int kMaxPrefixLength = 32;

// One standard-table row in the order the tables list it; rangeLength may be the marker L or O
// instead of a bit count.
struct StdRow {
    int prefixLength;
    int rangeLength;
    int value;
};

// Short aliases so the lower-range and out-of-band rows fit the table layout below.
constexpr int L = HuffmanTableRow::kLower;
constexpr int O = HuffmanTableRow::kOutOfBand;

// Rows in the order of the standard's tables: normal rows, then the lower,
// upper and out-of-band rows.
const StdRow kB1[] = {{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {3, 32, 65808}};
// Each normal row covers value .. value + 2^rangeLength - 1; for example kB1's {2, 8, 16} covers
// 16..271, so the next row starts at 272.
const StdRow kB2[] = {{1, 0, 0},  {2, 0, 1},   {3, 0, 2}, {4, 3, 3},
                      {5, 6, 11}, {6, 32, 75}, {6, O, 0}};
const StdRow kB3[] = {{8, 8, -256}, {1, 0, 0},    {2, 0, 1},   {3, 0, 2}, {4, 3, 3},
                      {5, 6, 11},   {8, L, -257}, {7, 32, 75}, {6, O, 0}};
const StdRow kB4[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {5, 32, 76}};
const StdRow kB5[] = {{7, 8, -255}, {1, 0, 1},  {2, 0, 2},    {3, 0, 3},
                      {4, 3, 4},    {5, 6, 12}, {7, L, -256}, {6, 32, 76}};
const StdRow kB6[] = {{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512},  {4, 7, -256}, {5, 6, -128},
                      {5, 5, -64},    {4, 5, -32},   {2, 7, 0},     {3, 7, 128},  {3, 8, 256},
                      {4, 9, 512},    {4, 10, 1024}, {6, L, -2049}, {6, 32, 2048}};
const StdRow kB7[] = {{4, 9, -1024}, {3, 8, -512}, {4, 7, -256},  {5, 6, -128},  {5, 5, -64},
                      {4, 5, -32},   {4, 5, 0},    {5, 5, 32},    {5, 6, 64},    {4, 7, 128},
                      {3, 8, 256},   {3, 9, 512},  {3, 10, 1024}, {5, L, -1025}, {5, 32, 2048}};
const StdRow kB8[] = {
    {8, 3, -15}, {9, 1, -7},  {8, 1, -5},  {9, 0, -3},   {7, 0, -2},  {4, 0, -1},    {2, 1, 0},
    {5, 0, 2},   {6, 0, 3},   {3, 4, 4},   {6, 1, 20},   {4, 4, 22},  {4, 5, 38},    {5, 6, 70},
    {5, 7, 134}, {6, 7, 262}, {7, 8, 390}, {6, 10, 646}, {9, L, -16}, {9, 32, 1670}, {2, O, 0}};
const StdRow kB9[] = {{8, 4, -31},   {9, 2, -15}, {8, 2, -11}, {9, 1, -7},    {7, 1, -5},
                      {4, 1, -3},    {3, 1, -1},  {3, 1, 1},   {5, 1, 3},     {6, 1, 5},
                      {3, 5, 7},     {6, 2, 39},  {4, 5, 43},  {4, 6, 75},    {5, 7, 139},
                      {5, 8, 267},   {6, 8, 523}, {7, 9, 779}, {6, 11, 1291}, {9, L, -32},
                      {9, 32, 3339}, {2, O, 0}};
const StdRow kB10[] = {
    {7, 4, -21}, {8, 0, -5},  {7, 0, -4},    {5, 0, -3},    {2, 2, -2},  {5, 0, 2},     {6, 0, 3},
    {7, 0, 4},   {8, 0, 5},   {2, 6, 6},     {5, 5, 70},    {6, 5, 102}, {6, 6, 134},   {6, 7, 198},
    {6, 8, 326}, {6, 9, 582}, {6, 10, 1094}, {7, 11, 2118}, {8, L, -22}, {8, 32, 4166}, {2, O, 0}};
const StdRow kB11[] = {{1, 0, 1},  {2, 1, 2},  {4, 0, 4},   {4, 1, 5},  {5, 1, 7},
                       {5, 2, 9},  {6, 2, 13}, {7, 2, 17},  {7, 3, 21}, {7, 4, 29},
                       {7, 5, 45}, {7, 6, 77}, {7, 32, 141}};
const StdRow kB12[] = {{1, 0, 1},  {2, 0, 2},  {3, 1, 3},  {5, 0, 5},  {5, 1, 6},
                       {6, 1, 8},  {7, 0, 10}, {7, 1, 11}, {7, 2, 13}, {7, 3, 17},
                       {7, 4, 25}, {8, 5, 41}, {8, 32, 73}};
const StdRow kB13[] = {{1, 0, 1},  {3, 0, 2},  {4, 0, 3},   {5, 0, 4},  {4, 1, 5},
                       {3, 3, 7},  {6, 1, 15}, {6, 2, 17},  {6, 3, 21}, {6, 4, 29},
                       {6, 5, 45}, {7, 6, 77}, {7, 32, 141}};
const StdRow kB14[] = {{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}};
const StdRow kB15[] = {{7, 4, -24}, {6, 2, -8},  {5, 1, -4}, {4, 0, -2}, {3, 0, -1},
                       {1, 0, 0},   {3, 0, 1},   {4, 0, 2},  {5, 1, 3},  {6, 2, 5},
                       {7, 4, 9},   {7, L, -25}, {7, 32, 25}};

// Copies the rows with prefixCode 0, and leaves it to buildHuffmanTable to sort them, assign codes
// and append the end row.
template <size_t N>
HuffmanTable make_table(const StdRow (&rows)[N]) {
    HuffmanTable table;
    for (const StdRow& r : rows) table.push_back({r.value, r.prefixLength, r.rangeLength, 0});
    buildHuffmanTable(table);
    return table;
}
}  // namespace

const HuffmanTable& standard_huffman_table(int number) {
    // A function-local static, so all fifteen tables are built on the first call and shared
    // afterwards.
    static const HuffmanTable kTables[16] = {
        HuffmanTable{},   make_table(kB1),  make_table(kB2),  make_table(kB3),
        make_table(kB4),  make_table(kB5),  make_table(kB6),  make_table(kB7),
        make_table(kB8),  make_table(kB9),  make_table(kB10), make_table(kB11),
        make_table(kB12), make_table(kB13), make_table(kB14), make_table(kB15)};
    // Any number outside 1..15 gets the empty table 0, on which decode finds no row and returns
    // false.
    return kTables[number >= 1 && number <= 15 ? number : 0];
}

// Rows after the first kEnd row are ignored, and rows of prefix length 0 are dropped, since they
// are never coded. On failure, rows is left exactly as it was passed in.
bool buildHuffmanTable(HuffmanTable& rows) {
    HuffmanTable sorted;
    sorted.reserve(rows.size() + 1);
    for (const HuffmanTableRow& r : rows) {
        if (r.rangeLength == HuffmanTableRow::kEnd) break;
        // A negative length or one above 32 fails before any code is assigned.
        if (r.prefixLength > kMaxPrefixLength || r.prefixLength < 0) return false;
        if (r.prefixLength > 0) sorted.push_back(r);
    }
    // The sort is stable, so rows of equal length keep their table order and take consecutive
    // codes in that order, which decode depends on.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HuffmanTableRow& a, const HuffmanTableRow& b) {
                         return a.prefixLength < b.prefixLength;
                     });
    // The code is held in 64 bits so that a 32-bit code plus one, shifted, cannot wrap before the
    // check.
    uint64_t code = 0;
    int prevLength = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        int len = sorted[i].prefixLength;
        // Canonical codes: the next code is one past the previous, widened by the length
        // difference. kB1's lengths 1, 2, 3, 3 give the codes 0, 10, 110 and 111.
        if (i > 0) code = (code + 1) << (len - prevLength);
        // A code needing more than len bits means the lengths over-fill the code space. For
        // example, lengths 1, 1, 1 give the third code 2, and 2 >> 1 is nonzero.
        if (code >> len) return false;
        sorted[i].prefixCode = static_cast<uint32_t>(code);
        prevLength = len;
    }
    // The end row marks where decode stops, whether or not the caller's rows had one.
    sorted.push_back({0, 0, HuffmanTableRow::kEnd, 0});
    rows.swap(sorted);
    return true;
}

// Bits come most significant first; bitsLeft_ counts the unread low bits of buf_.
int HuffmanBitReader::readBit() {
    if (bitsLeft_ == 0) {
        // Past the data, bits read as 1.
        buf_ = static_cast<unsigned>(source_->getByte()) & 0xFF;
        bitsLeft_ = 8;
    }
    --bitsLeft_;
    return static_cast<int>((buf_ >> bitsLeft_) & 1);
}

// While the reader sits on a byte boundary, whole bytes go straight into v without passing through
// buf_. For n = 12 at a boundary, one byte is read whole, then 4 bits are taken from the next byte
// and 4 are left in buf_.
uint32_t HuffmanBitReader::readBits(int n) {
    // The result is accumulated in 64 bits so that shifting in the last bytes of a 32-bit read
    // does not overflow.
    uint64_t v = 0;
    while (n > 0) {
        if (bitsLeft_ == 0 && n >= 8) {
            v = (v << 8) | (static_cast<unsigned>(source_->getByte()) & 0xFF);
            n -= 8;
            continue;
        }
        if (bitsLeft_ == 0) {
            buf_ = static_cast<unsigned>(source_->getByte()) & 0xFF;
            bitsLeft_ = 8;
        }
        int take = std::min(n, bitsLeft_);
        bitsLeft_ -= take;
        // take is at most 8, so the mask shift stays within range.
        v = (v << take) | ((buf_ >> bitsLeft_) & ((1u << take) - 1));
        n -= take;
    }
    return static_cast<uint32_t>(v);
}

// code holds the len bits read so far. Rows are looked at by prefix length, shortest first, so
// earlier bits are kept and only the missing ones are read.
bool HuffmanBitReader::decode(int* out, const HuffmanTable& table) {
    uint32_t code = 0;
    int len = 0;
    // The rows before the end row, by prefix length as buildHuffmanTable
    // leaves them; those of one length hold consecutive codes, so each
    // length is looked at once, however many rows it has (a text region's
    // symbol codes may have a million).
    auto last = table.end();
    // The trailing end row is excluded from the search.
    if (!table.empty() && table.back().rangeLength == HuffmanTableRow::kEnd) --last;
    for (auto it = table.begin(); it != last;) {
        // Counts one per prefix-length group, however many rows the group has.
        ++rowsTried_;
        // Reads just enough bits to reach this group's prefix length.
        while (len < it->prefixLength) {
            code = (code << 1) | static_cast<uint32_t>(readBit());
            ++len;
        }
        // next is the first row longer than len, so [it, next) is every row of this length.
        const auto next =
            std::upper_bound(it, last, len, [](int length, const HuffmanTableRow& r) {
                return length < r.prefixLength;
            });
        // Codes within a group are consecutive, so the matching row is at offset code - first
        // code. For kB1 and the bits 110, the length-1 and length-2 groups miss; at length 3 the
        // code 6 equals the group's first code, so k = 0 selects {3, 16, 272}, and 16 more bits
        // are read and added to 272.
        const uint64_t k = uint64_t{code} - it->prefixCode;
        if (code < it->prefixCode || k >= static_cast<uint64_t>(next - it)) {
            it = next;
            continue;
        }
        const HuffmanTableRow& row = it[static_cast<ptrdiff_t>(k)];
        int64_t value;
        // An out-of-band row returns false and leaves *out unchanged.
        if (row.rangeLength == HuffmanTableRow::kOutOfBand) return false;
        // A lower-range row subtracts a 32-bit offset from its value instead of adding one.
        if (row.rangeLength == HuffmanTableRow::kLower)
            value = row.value - int64_t{readBits(32)};
        else if (row.rangeLength == 0)
            value = row.value;
        else
            value = row.value + int64_t{readBits(row.rangeLength)};
        // The sum is formed in 64 bits, so results outside int are detected rather than wrapped.
        if (value < INT_MIN || value > INT_MAX) return false;
        *out = static_cast<int>(value);
        return true;
    }
    // The bits matched no code of any length.
    return false;
}

// ---- MMR ----

namespace {
// A code written as '0'/'1' characters, most significant first, with the value it decodes to.
struct Code {
    const char* bits;
    int value;
};

// The values are the mode numbers that getTwoDimCode returns.
const Code kTwoDim[] = {{"0001", 0},   {"001", 1},    {"1", 2},       {"011", 3},    {"010", 4},
                        {"000011", 5}, {"000010", 6}, {"0000011", 7}, {"0000010", 8}};

// Values 0..63 are terminating runs, and multiples of 64 are make-up runs; the callers keep
// reading codes while a value is 64 or more.
const Code kWhite[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728}};

const Code kBlack[] = {{"0000110111", 0},
                       {"010", 1},
                       {"11", 2},
                       {"10", 3},
                       {"011", 4},
                       {"0011", 5},
                       {"0010", 6},
                       {"00011", 7},
                       {"000101", 8},
                       {"000100", 9},
                       {"0000100", 10},
                       {"0000101", 11},
                       {"0000111", 12},
                       {"00000100", 13},
                       {"00000111", 14},
                       {"000011000", 15},
                       {"0000010111", 16},
                       {"0000011000", 17},
                       {"0000001000", 18},
                       {"00001100111", 19},
                       {"00001101000", 20},
                       {"00001101100", 21},
                       {"00000110111", 22},
                       {"00000101000", 23},
                       {"00000010111", 24},
                       {"00000011000", 25},
                       {"000011001010", 26},
                       {"000011001011", 27},
                       {"000011001100", 28},
                       {"000011001101", 29},
                       {"000001101000", 30},
                       {"000001101001", 31},
                       {"000001101010", 32},
                       {"000001101011", 33},
                       {"000011010010", 34},
                       {"000011010011", 35},
                       {"000011010100", 36},
                       {"000011010101", 37},
                       {"000011010110", 38},
                       {"000011010111", 39},
                       {"000001101100", 40},
                       {"000001101101", 41},
                       {"000011011010", 42},
                       {"000011011011", 43},
                       {"000001010100", 44},
                       {"000001010101", 45},
                       {"000001010110", 46},
                       {"000001010111", 47},
                       {"000001100100", 48},
                       {"000001100101", 49},
                       {"000001010010", 50},
                       {"000001010011", 51},
                       {"000000100100", 52},
                       {"000000110111", 53},
                       {"000000111000", 54},
                       {"000000100111", 55},
                       {"000000101000", 56},
                       {"000001011000", 57},
                       {"000001011001", 58},
                       {"000000101011", 59},
                       {"000000101100", 60},
                       {"000001011010", 61},
                       {"000001100110", 62},
                       {"000001100111", 63},
                       {"0000001111", 64},
                       {"000011001000", 128},
                       {"000011001001", 192},
                       {"000001011011", 256},
                       {"000000110011", 320},
                       {"000000110100", 384},
                       {"000000110101", 448},
                       {"0000001101100", 512},
                       {"0000001101101", 576},
                       {"0000001001010", 640},
                       {"0000001001011", 704},
                       {"0000001001100", 768},
                       {"0000001001101", 832},
                       {"0000001110010", 896},
                       {"0000001110011", 960},
                       {"0000001110100", 1024},
                       {"0000001110101", 1088},
                       {"0000001110110", 1152},
                       {"0000001110111", 1216},
                       {"0000001010010", 1280},
                       {"0000001010011", 1344},
                       {"0000001010100", 1408},
                       {"0000001010101", 1472},
                       {"0000001011010", 1536},
                       {"0000001011011", 1600},
                       {"0000001100100", 1664},
                       {"0000001100101", 1728}};

// Make-up runs above 1728, shared by both colours and added to both run tables.
const Code kExtended[] = {{"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
                          {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
                          {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
                          {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
                          {"000000011111", 2560}};

// Direct lookup tables over the next bits: for each window the length and
// value of the code it starts with (length 0: no code).
struct CodeEntry {
    // Values go up to 2560, which fits int16_t.
    int16_t value = 0;
    // Code lengths go up to 13, and 0 marks a window that starts with no code.
    uint8_t length = 0;
};

// Indexed by the next Bits bits of the stream, so one lookup decodes any code no longer than Bits.
template <int Bits>
struct CodeTable {
    CodeEntry entries[1 << Bits];

    template <size_t N>
    void addAll(const Code (&codes)[N]) {
        for (const Code& c : codes) {
            int len = static_cast<int>(std::strlen(c.bits));
            uint32_t code = 0;
            for (int i = 0; i < len; ++i) code = (code << 1) | static_cast<uint32_t>(c.bits[i] - '0');
            // Every window beginning with the code maps to it. For "1" in the 7-bit table, first =
            // 64 and count = 64, so entries 64..127 all give value 2 with length 1. Each code must
            // be no longer than Bits.
            uint32_t first = code << (Bits - len), count = 1u << (Bits - len);
            for (uint32_t k = 0; k < count; ++k)
                entries[first + k] = {static_cast<int16_t>(c.value), static_cast<uint8_t>(len)};
        }
    }
};

// The widths match the longest code of each set: 7, 12 (kExtended) and 13 (kBlack).
constexpr int kTwoDimBits = 7;
constexpr int kWhiteBits = 12;
constexpr int kBlackBits = 13;

const CodeTable<kTwoDimBits>& two_dim_table() {
    // Built once, on first use, and returned by reference.
    static const CodeTable<kTwoDimBits> table = [] {
        CodeTable<kTwoDimBits> t;
        t.addAll(kTwoDim);
        return t;
    }();
    return table;
}

const CodeTable<kWhiteBits>& white_table() {
    static const CodeTable<kWhiteBits> table = [] {
        CodeTable<kWhiteBits> t;
        t.addAll(kWhite);
        t.addAll(kExtended);
        return t;
    }();
    return table;
}

const CodeTable<kBlackBits>& black_table() {
    static const CodeTable<kBlackBits> table = [] {
        CodeTable<kBlackBits> t;
        t.addAll(kBlack);
        t.addAll(kExtended);
        return t;
    }();
    return table;
}
}  // namespace

void MmrBitReader::start(const uint8_t* begin, const uint8_t* end) {
    begin_ = begin;
    // An end that lies before begin gives empty data rather than a wrapped size.
    size_ = end > begin ? static_cast<size_t>(end - begin) : 0;
    bitPos_ = 0;
}

// Bytes past the data read as 0. The shift drops the bits already consumed from the first byte, so
// at least 25 of the 32 are real stream bits, enough for a 13-bit lookup or peek24Bits.
uint32_t MmrBitReader::peek32() const {
    size_t byte = static_cast<size_t>(bitPos_ >> 3);
    uint32_t v = 0;
    if (byte + 4 <= size_) {
        v = (uint32_t{begin_[byte]} << 24) | (uint32_t{begin_[byte + 1]} << 16) |
            (uint32_t{begin_[byte + 2]} << 8) | begin_[byte + 3];
    } else {
        for (size_t i = byte; i < byte + 4; ++i) v = (v << 8) | (i < size_ ? begin_[i] : 0u);
    }
    return v << (bitPos_ & 7);
}

int MmrBitReader::getTwoDimCode() {
    // The top 7 bits of the window index the mode table.
    const CodeEntry& e = two_dim_table().entries[peek32() >> (32 - kTwoDimBits)];
    if (!e.length) {
        if (!quiet_)
            report_error(ErrorCategory::SyntaxError, -1, "Bad two dim code in JBIG2 MMR stream");
        // Every row takes at least a bit, so damaged data end the bitmap soon.
        ++bitPos_;
        return -1;
    }
    bitPos_ += e.length;
    return e.value;
}

int MmrBitReader::runCode(bool black) {
    uint32_t window = peek32();
    const CodeEntry& e = black ? black_table().entries[window >> (32 - kBlackBits)]
                               : white_table().entries[window >> (32 - kWhiteBits)];
    if (!e.length) {
        if (!quiet_)
            report_error(ErrorCategory::SyntaxError, -1, "Bad %s code in JBIG2 MMR stream",
                         black ? "black" : "white");
        ++bitPos_;
        // Returning 1, a terminating run below 64, ends the caller's make-up loop after a bad
        // code.
        return 1;
    }
    bitPos_ += e.length;
    return e.value;
}

int MmrBitReader::getWhiteCode() {
    return runCode(false);
}

int MmrBitReader::getBlackCode() {
    return runCode(true);
}

// The top 24 bits are what MmrRows compares against the end-of-block code before skipping them.
uint32_t MmrBitReader::peek24Bits() const {
    return peek32() >> 8;
}
