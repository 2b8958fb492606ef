// The bit readers of the JBIG2 decoder: Huffman codes with the standard and
// user code tables, and the two-dimensional (MMR) codes of fax coding. Both
// read the decoder's source directly and count the bytes they take.
#pragma once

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
    bool decode(int* out, const HuffmanTable& table);
    // n from 1 to 32; bits past the end of the data read as 1.
    uint32_t readBits(int n);
    int readBit();
    // The next read starts on a byte boundary.
    void reset() { bitsLeft_ = 0; }
    int bytesRead() const { return bytesRead_; }
    void setBytesRead(int n) { bytesRead_ = n; }
    bool atEnd() const { return atEnd_; }

private:
    ByteSource* source_ = nullptr;
    unsigned buf_ = 0;
    int bitsLeft_ = 0;
    int bytesRead_ = 0;
    bool atEnd_ = false;
};

class MmrBitReader {
public:
    void setSource(ByteSource* source) { source_ = source; }
    void reset() {
        buf_ = 0;
        bufLen_ = 0;
        bitmapBytes_ = 0;
    }
    // Mode 0 pass, 1 horizontal, 2 V0, 3 VR1, 4 VL1, 5 VR2, 6 VL2, 7 VR3,
    // 8 VL3; -1 for an invalid code.
    int getTwoDimCode();
    int getWhiteCode();
    int getBlackCode();
    uint32_t peek24Bits();
    void skipTo(int64_t length);
    int bytesRead() const { return bytesRead_; }
    void setBytesRead(int n) { bytesRead_ = n; }
    bool atEnd() const { return atEnd_; }

private:
    bool fill(int bits);
    int runCode(bool black);

    ByteSource* source_ = nullptr;
    uint64_t buf_ = 0;
    int bufLen_ = 0;
    int64_t bitmapBytes_ = 0;
    int bytesRead_ = 0;
    bool atEnd_ = false;
};
