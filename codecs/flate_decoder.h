// The reader's own inflater: decodes zlib-wrapped deflate data, optionally
// followed by a PNG or TIFF line predictor. Output is decoded a chunk at a
// time into one window buffer that keeps the last 32 KB in front of it, and
// is delivered from there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/block_input.h"
#include "codecs/byte_source.h"
#include "codecs/decoder_memory.h"
#include "codecs/line_predictor.h"

// A Huffman decoding table: a first level indexed by the next `bits` input
// bits, whose entries either decode a symbol or link to a second level for
// longer codes. See flate_decoder.cpp for the entry layout.
struct FlateTable {
    const uint32_t* entries = nullptr;
    int bits = 0;
    // The longest code; a lookup wants this many bits when the input has them.
    int maxLen = 0;
};

class FlateDecoder : public FilterSource {
public:
    FlateDecoder(ByteSource* inner, int predictor, int columns, int colours, int bitsPerComponent);
    ~FlateDecoder() override;

    SourceKind kind() const override { return SourceKind::Flate; }
    void reset() override;
    // Gives the window back; the data read as ended until the next reset.
    void close() override;
    int getByte() override { return predictor_ ? predictor_->getByte() : getRawByte(); }
    int peekByte() override;
    int getRawByte() override {
        if (deliver_ == decoded_ && !decodeMore()) return -1;
        return window_[deliver_++];
    }
    int readRawBlock(unsigned char* buf, int n) override;
    int readBlock(unsigned char* buf, int n) override;
    bool isBinary(bool) override { return inner_->isBinary(true); }

private:
    // History kept in front of the output: the farthest a distance reaches.
    static constexpr int kHistory = 32768;
    // Output decoded between two slides of the window.
    static constexpr int kChunk = 64 * 1024;
    // Room past the chunk for a match or three literals that start just
    // before its end, and for match copies that store whole words past
    // their last byte.
    static constexpr int kSlack = 258 + 32;

    // Decodes the next chunk; false when no byte is left to deliver.
    bool decodeMore();
    void decodeCompressed(int limit);
    // One symbol with the bits taken a byte at a time as they are needed;
    // false when the block or the data ended.
    bool decodeSymbolCarefully();
    void copyStored(int limit);
    bool startBlock();
    bool readDynamicCodes();
    // The entry of the next code, its bits taken; 0 for an invalid code or
    // one that the input ends inside.
    uint32_t takeCode(const FlateTable& table);
    // Takes input bytes until n bits are held; false when the input ends first.
    bool needBits(int n);
    // The next n bits, or -1 when the input ends first.
    int getBits(int n);
    void endData();

    std::unique_ptr<LinePredictor> predictor_;
    BlockInput input_;
    DecoderBuffer<uint8_t> window_;
    // Bytes before decoded_ are output; those from deliver_ on are not yet delivered.
    int deliver_ = kHistory;
    int decoded_ = kHistory;
    // Least significant bit first. Bits above bitCount_ are zero or the low
    // bits of the next input byte, which a refill ORs in again unchanged.
    uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    FlateTable litTable_;
    FlateTable distTable_;
    // Storage of the current dynamic block's two tables.
    std::vector<uint32_t> dynamicEntries_;
    bool compressedBlock_ = false;
    int blockLen_ = 0;
    bool endOfBlock_ = true;
    bool eof_ = true;
};
