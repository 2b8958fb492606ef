// The bit readers of the JBIG2 decoder: Huffman codes with the standard and
// user code tables, read from the decoder's source, and the two-dimensional
// (MMR) codes of fax coding, read from the bytes of one bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteSource;

struct HuffmanTableRow {
    static constexpr int kEnd = -1;
    static constexpr int kOutOfBand = -2;
    static constexpr int kLower = -3;

    int64_t value;
    int prefixLength;
    int rangeLength;  // kEnd, kOutOfBand, kLower, or 0..32
    uint32_t prefixCode;
};

using HuffmanTable = std::vector<HuffmanTableRow>;

// The fifteen standard tables, B.1 to B.15 (index 1 to 15; 0 is empty).
const HuffmanTable& standard_huffman_table(int number);

// Sorts rows by prefix length (dropping those of length 0), ends the table
// and assigns canonical prefix codes. False when a prefix length is above 32
// or the lengths overflow the code space.
bool buildHuffmanTable(HuffmanTable& rows);

class HuffmanBitReader {
public:
    void setSource(ByteSource* source) { source_ = source; }
    // False for out-of-band, when no row matches, or a value outside int.
    // The table is as buildHuffmanTable leaves it.
    bool decode(int* out, const HuffmanTable& table);
    // n from 1 to 32; bits past the end of the data read as 1.
    uint32_t readBits(int n);
    int readBit();
    // The next read starts on a byte boundary.
    void reset() { bitsLeft_ = 0; }
    // The rows decode looked at so far, one for all of a prefix length:
    // what decoding cost, for tests.
    int64_t rowsTried() const { return rowsTried_; }

private:
    ByteSource* source_ = nullptr;
    unsigned buf_ = 0;
    int bitsLeft_ = 0;
    int64_t rowsTried_ = 0;
};

// Reads the two-dimensional codes of one MMR-coded bitmap from its own bytes,
// with zero bits beyond them.
class MmrBitReader {
public:
    void start(const uint8_t* begin, const uint8_t* end);
    // A quiet reader reports no bad codes: data read a second time.
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // Mode 0 pass, 1 horizontal, 2 V0, 3 VR1, 4 VL1, 5 VR2, 6 VL2, 7 VR3,
    // 8 VL3; -1 for an invalid code, of which one bit is dropped.
    int getTwoDimCode();
    int getWhiteCode();
    int getBlackCode();
    uint32_t peek24Bits() const;
    void skipBits(int n) { bitPos_ += static_cast<uint64_t>(n); }
    // Every bit of the data has been consumed.
    bool pastData() const { return bitPos_ >= uint64_t{size_} * 8; }
    // The bytes that hold the bits consumed so far.
    size_t bytesUsed() const { return static_cast<size_t>((bitPos_ + 7) >> 3); }

private:
    // The next 32 bits, most significant first.
    uint32_t peek32() const;
    int runCode(bool black);

    const uint8_t* begin_ = nullptr;
    size_t size_ = 0;
    uint64_t bitPos_ = 0;
    bool quiet_ = false;
};
