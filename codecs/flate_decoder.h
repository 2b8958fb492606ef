// The reader's own inflater: decodes zlib-wrapped deflate data, optionally
// followed by a PNG or TIFF line predictor. Decoded bytes stay in a 32 KB
// ring window and are delivered from there.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/byte_source.h"
#include "codecs/line_predictor.h"

// One entry of a Huffman lookup table; length 0 marks an invalid code.
struct FlateCode {
    uint16_t length;
    uint16_t value;
};

// A Huffman lookup table indexed by the next maxLen input bits in stream order.
struct FlateHuffmanTable {
    const FlateCode* codes;
    int maxLen;
};

class FlateDecoder : public FilterSource {
public:
    FlateDecoder(ByteSource* inner, int predictor, int columns, int colours, int bitsPerComponent);
    ~FlateDecoder() override;

    SourceKind kind() const override { return SourceKind::Flate; }
    void reset() override;
    int getByte() override { return predictor_ ? predictor_->getByte() : getRawByte(); }
    int peekByte() override;
    int getRawByte() override;
    int readBlock(unsigned char* buf, int n) override;
    bool isBinary(bool) override { return inner_->isBinary(true); }

private:
    static constexpr int kWindowSize = 32768;
    static constexpr int kWindowMask = kWindowSize - 1;

    // Makes remain_ non-zero, or sets both end flags.
    void readSome();
    bool startBlock();
    bool readDynamicCodes();
    void freeDynamicTables();
    int getHuffmanCode(const FlateHuffmanTable& table);
    int getCodeWord(int bits);
    void endData();

    std::unique_ptr<LinePredictor> predictor_;
    unsigned char window_[kWindowSize] = {};
    int index_ = 0;
    int remain_ = 0;
    uint32_t codeBuf_ = 0;
    int codeSize_ = 0;
    int codeLengths_[288 + 30] = {};
    FlateHuffmanTable litCodeTable_ = {nullptr, 0};
    FlateHuffmanTable distCodeTable_ = {nullptr, 0};
    // Storage of both tables of the current dynamic block, or null.
    FlateCode* dynamicCodes_ = nullptr;
    bool compressedBlock_ = false;
    int blockLen_ = 0;
    bool endOfBlock_ = true;
    bool eof_ = true;
};
