// Decodes Huffman-coded JPEG data (baseline, extended sequential and
// progressive, 8-bit samples) into interleaved 8-bit component samples, row
// by row from the top.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/block_input.h"
#include "codecs/byte_source.h"
#include "codecs/dct_samples.h"
#include "codecs/decoder_memory.h"

struct DctParams {
    // -1 when not given: then chosen from the markers and component ids.
    int colorTransform = -1;
};

class DctDecoder : public FilterSource {
public:
    // Progressive and multi-scan images keep every coefficient; beyond this
    // many samples (buffer width x height x components) the stream reads as
    // empty.
    static constexpr int64_t kMaxFrameSamples = int64_t{1} << 28;
    // Each scan walks the whole image, so a stream of many tiny scans is
    // cut off here.
    static constexpr int kMaxScans = 1000;

    DctDecoder(ByteSource* inner, const DctParams& params);

    SourceKind kind() const override { return SourceKind::Dct; }
    void reset() override;
    void close() override;
    int getByte() override {
        if (outPos_ >= outLength_ && !fillOutput()) return -1;
        return out_[outPos_++];
    }
    int peekByte() override {
        if (outPos_ >= outLength_ && !fillOutput()) return -1;
        return out_[outPos_];
    }
    int readBlock(unsigned char* buf, int n) override;
    bool isBinary(bool) override { return inner_->isBinary(true); }

private:
    struct Component {
        int id = 0;
        int h = 1, v = 1;
        int quant = 0;
        int dcTable = 0, acTable = 0;
        int prevDc = 0;
        // Blocks of the MCU-rounded image.
        int blocksPerLine = 0, blocksPerColumn = 0;
        // Quantised coefficients of every block (multi-scan images only).
        DecoderBuffer<int16_t> coefs;
        // The samples of one MCU row at the component's own resolution.
        std::vector<uint8_t> rows;
        int rowWidth = 0;
        // One row widened to the image width, for components with fewer columns.
        std::vector<uint8_t> wide;
    };

    // Codes up to this many bits are found by one lookup.
    static constexpr int kLookBits = 9;

    struct HuffmanTable {
        int firstSymbol[17] = {};
        int firstCode[17] = {};
        int count[17] = {};
        uint8_t symbols[256] = {};
        // By the next kLookBits bits: length << 8 | symbol, 0 when the code is longer.
        uint16_t fast[1 << kLookBits] = {};
        // By the same bits, for AC codes whose magnitude bits fit too: the
        // coefficient << 8 | run << 4 | bits taken; 0 when they do not fit.
        int32_t fastAc[1 << kLookBits] = {};
    };

    struct Scan {
        int count = 0;
        int comps[4] = {};
        int ss = 0, se = 63, ah = 0, al = 0;
    };

    void clearState();
    bool setupImage();
    // Makes out_ hold the next line.
    bool fillOutput();
    // Makes line_ a line of a decoded MCU row, decoding the next row when
    // needed; false at the end of the image.
    bool nextLine();
    // Writes line_ with kDctRowSpare bytes of room after it, and moves on.
    void writeLine(uint8_t* dst);
    bool decodeMcuRow();
    void reconstructMcuRow();
    void decodeScan();
    void readTrailer();

    // Header segments; false on a defect that ends the header reading.
    bool readHeader();
    bool readFrame(bool progressive);
    bool readHuffmanTables();
    bool readQuantTables();
    bool readRestartInterval();
    bool readApp0();
    bool readApp14();
    bool readScanHeader();
    bool skipSegment();
    bool skipBytes(int n);
    int read16();
    int nextMarker();

    // Entropy-coded data.
    void resetBits();
    int nextDataByte();
    // Takes data bytes until the bit buffer is nearly full or the data end.
    void fillBits();
    int decodeHuffman(const HuffmanTable& table);
    bool receive(int s, int* value);
    bool receiveExtended(int s, int* value);
    bool restartCheck();
    bool decodeBlock(Component& c, int16_t* coefs);
    // *onlyDc says whether the block got no AC coefficient.
    bool decodeBaseline(Component& c, int16_t* coefs, bool* onlyDc);
    bool decodeDcFirst(Component& c, int16_t* coefs);
    bool decodeDcRefine(int16_t* coefs);
    bool decodeAcFirst(Component& c, int16_t* coefs);
    bool decodeAcRefine(Component& c, int16_t* coefs);
    bool decodeDc(Component& c, int* dc);

    DctParams params_;
    Component comps_[4];
    int compCount_ = 0;
    Scan scan_;
    // Held as ints, the width the inverse DCT multiplies in.
    int32_t quant_[4][64] = {};
    HuffmanTable dcTables_[4];
    HuffmanTable acTables_[4];
    int restartInterval_ = 0;
    int nextRestart_ = 0;
    int restartsLeft_ = 0;
    int colorTransform_ = -1;
    bool jfif_ = false;
    bool adobe_ = false;
    bool frameSeen_ = false;
    bool progressive_ = false;
    // Coefficients of every block are kept (progressive or multi-scan).
    bool frameMode_ = false;
    int width_ = 0, height_ = 0;
    int mcuWidth_ = 8, mcuHeight_ = 8;
    int maxH_ = 1, maxV_ = 1;
    int mcusPerLine_ = 0, mcusPerColumn_ = 0;
    int mcuRow_ = 0;
    // The next line of the decoded MCU row to deliver, and its line count.
    int line_ = 0, lines_ = 0;
    DctColour colour_ = DctColour::Keep;
    bool done_ = true;

    BlockInput input_;
    // Most significant bit first, left-aligned; zeros below bitCount_.
    uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    bool dataEnded_ = false;
    // A marker met inside entropy-coded data, -1 when none.
    int pendingMarker_ = -1;
    int eobrun_ = 0;

    // One output line.
    std::vector<uint8_t> out_;
    int64_t outPos_ = 0;
    int64_t outLength_ = 0;
};
