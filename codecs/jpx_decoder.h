// The JPEG 2000 decode filter: reads a JP2 file or a bare codestream, decodes
// the whole image when it is reset and then serves the samples as bytes in
// raster order with the components of a pixel interleaved. One precinct per
// resolution, no arithmetic bypass; region of interest, progression changes
// and packed packet headers are read over, a palette is kept but not applied,
// and the irreversible path runs in truncated 16.16 fixed point.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/lookahead_filter.h"
#include "codecs/mq_decoder.h"

// Colour mode reported by JpxDecoder::imageParams.
enum class JpxColorMode { Gray = 1, Rgb = 2, Cmyk = 3 };

struct JpxColorSpec {
    int method = 0;
    int precedence = 0;
    uint32_t enumCs = 0;
    // Range L, offset L, range a, offset a, range b, offset b, illuminant.
    uint32_t lab[7] = {};
};

struct JpxPalette {
    unsigned entries = 0;
    unsigned columns = 0;
    // The box's depth byte plus 1: bit depth in bits 0-6, signed in bit 7.
    std::vector<unsigned> depths;
    std::vector<int> values;  // entries x columns, row per entry
};

struct JpxChannelMap {
    unsigned component;
    unsigned type;
    unsigned paletteColumn;
};

struct JpxChannelDef {
    unsigned index;
    unsigned type;
    unsigned association;
};

struct JpxCodeBlock {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool seen = false;
    bool included = false;
    uint8_t nextPass = 2;  // 0 significance propagation, 1 refinement, 2 cleanup
    unsigned lBlock = 3;
    unsigned zeroBitPlanes = 0;
    unsigned passCount = 0;
    std::vector<uint32_t> segLengths = std::vector<uint32_t>(1);
    int* coeffs = nullptr;  // the block's first coefficient in the tile-component's samples
    // Coefficients coded in the current bit plane; made on first use.
    std::vector<uint8_t> touched;
    uint16_t bitPlanesDone = 0;
    std::unique_ptr<MqDecoder> mq;
    std::unique_ptr<MqContextTable> contexts;
};

// A tag tree's levels, coarsest first; each node holds (finished, value).
struct JpxTagTree {
    std::vector<int> nodes;
    std::vector<size_t> levelStart;  // index of each level's first node, coarsest first
    std::vector<uint32_t> levelCols;
};

struct JpxSubband {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t cbCols = 0, cbRows = 0;
    unsigned depth = 0;
    JpxTagTree inclusion;
    JpxTagTree zeroBitPlanes;
    std::vector<JpxCodeBlock> blocks;
};

struct JpxResLevel {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The resolution this level completes has no samples, so no precinct and no packets.
    bool empty = false;
    // The one precinct: a single LL band at resolution 0, else HL, LH, HH.
    std::vector<JpxSubband> bands;
};

// Quantisation steps beyond the bands of 32 decomposition levels mean nothing.
inline constexpr int kJpxMaxSteps = 3 * 32 + 1;

// What the headers say about one component of one tile.
struct JpxCompParams {
    bool isSigned = false;
    unsigned precision = 8;
    unsigned xrsiz = 1, yrsiz = 1;
    uint8_t codingStyle = 0;  // bit 0 precinct sizes, bit 1 SOP, bit 2 EPH
    unsigned levels = 0;
    unsigned cbWidthExp = 2, cbHeightExp = 2;
    uint8_t cbStyle = 0;
    uint8_t wavelet = 0;  // 0 9/7, 1 5/3
    uint8_t quantStyle = 0;
    uint16_t steps[kJpxMaxSteps] = {};
    unsigned stepCount = 0;
    // Precinct size byte per resolution level (unused beyond their presence:
    // every level has one precinct).
    uint8_t precinctSizes[33] = {};
};

struct JpxTileComp : JpxCompParams {
    JpxTileComp() = default;
    explicit JpxTileComp(const JpxCompParams& params) : JpxCompParams(params) {}

    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t width = 0;
    // Fraction bits of the irreversible path: 16, fewer above 12-bit samples
    // so that 31 bits still hold the values.
    unsigned fracBits = 16;
    std::vector<int> samples;
    std::vector<int> work;
    std::vector<JpxResLevel> resLevels;
};

struct JpxTile {
    bool initialised = false;
    uint8_t progression = 0;
    unsigned layers = 1;
    uint8_t mct = 0;
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    unsigned maxLevels = 0;
    unsigned posComp = 0, posRes = 0, posLayer = 0;
    std::vector<JpxTileComp> comps;
};

class JpxDecoder : public FilterSource {
public:
    // Takes inner and reads it through a lookahead of three bytes.
    explicit JpxDecoder(ByteSource* inner);
    ~JpxDecoder() override;

    SourceKind kind() const override { return SourceKind::Jpx; }
    void reset() override;
    void close() override;
    int getByte() override;
    int peekByte() override;
    GrowString* filterText(int, const char*) override { return nullptr; }
    bool isBinary(bool) override { return inner_->isBinary(true); }
    // Bits per component and colour mode (JpxColorMode) from the headers,
    // without decoding; what is not found is left as the caller set it.
    void imageParams(int* bitsPerComponent, int* colorMode) override;
    // The colour box (colr) of the decoded JP2 file, or null.
    const JpxColorSpec* colorSpec() const { return haveCS_ ? &cs_ : nullptr; }

    // Budgets of hostile headers, checked in 64-bit before allocating.
    static constexpr uint64_t kMaxSamples = uint64_t{1} << 28;
    static constexpr uint64_t kMaxTileComps = uint64_t{1} << 16;
    static constexpr uint64_t kMaxCodeBlocks = uint64_t{1} << 22;
    static constexpr unsigned kMaxComponents = 16384;
    static constexpr unsigned kMaxPrecision = 16;
    static constexpr unsigned kMaxBitPlanes = 30;
    static constexpr unsigned kMaxPaletteEntries = 1024;
    static constexpr unsigned kMaxPaletteDepth = 32;

private:
    LookaheadFilter* input() { return static_cast<LookaheadFilter*>(inner_); }

    // Container and headers.
    bool readBoxes();
    bool readColorSpecBox(uint32_t dataLen);
    bool readPaletteBox(uint32_t dataLen);
    bool readCodestream();
    bool readSiz();
    bool readCod(JpxTile* onlyTile);
    bool readCoc(JpxTile* onlyTile);
    bool readQcd(JpxTile* onlyTile, unsigned segLen);
    bool readQcc(JpxTile* onlyTile, unsigned segLen);
    bool readQuantSteps(JpxCompParams* comp, unsigned count, bool bytes);
    bool readPrecinctSizes(JpxCompParams* comp, bool given);
    bool readTilePart();
    bool setupTile(unsigned index);
    bool setupTileComp(JpxTile& tile, JpxTileComp& comp);
    bool skipBytes(uint64_t n);
    void freeImage();

    bool readUByte(unsigned* x);
    bool readByte(int* x);
    bool readUWord(unsigned* x);
    bool readULong(uint32_t* x);
    bool readNBytes(unsigned n, bool isSigned, int* x);
    bool readBoxHeader(uint32_t* type, uint32_t* boxLen, uint32_t* dataLen);
    bool readMarkerHeader(int* code, unsigned* segLen);

    bool probeCodestreamParams(int* bitsPerComponent, int* colorMode);

    // Packets and code blocks.
    bool readTilePartData(unsigned tileIndex, uint32_t byteCount, bool toEnd);
    bool readPacket(JpxTile& tile, uint32_t* byteCount);
    bool readCodeBlockData(JpxTileComp& comp, unsigned res, unsigned bandNum, JpxCodeBlock& cb);
    bool decodeTagTree(JpxTagTree& tree, uint32_t row, uint32_t col, unsigned depth, bool bounded,
                       unsigned layer, unsigned* value, bool* passed);
    void advancePosition(JpxTile& tile);

    // Transforms.
    bool checkSteps(const JpxTileComp& comp);
    void dequantiseBand(JpxTileComp& comp, JpxSubband& band, unsigned res, unsigned bandNum);
    void inverseTransform(JpxTileComp& comp);
    void inverseTransformLevel(JpxTileComp& comp, unsigned r);
    void inverseTransform1D(JpxTileComp& comp, int* buf, unsigned i0, unsigned n);
    bool inverseMultiCompAndDC(JpxTile& tile);

    // Packet-header bits.
    void startBitBuf(uint32_t budget);
    bool readBits(unsigned n, uint32_t* x);
    void skipSop();
    void skipEph();
    uint32_t finishBitBuf();

    void fillReadBuf();

    // Image header and colour box (colr) of a JP2 file.
    unsigned nComps_ = 0;
    std::vector<unsigned> bpc_;
    uint32_t width_ = 0, height_ = 0;
    bool haveImgHdr_ = false;
    JpxColorSpec cs_;
    bool haveCS_ = false;
    JpxPalette palette_;
    bool havePalette_ = false;
    std::vector<JpxChannelMap> compMap_;
    bool haveCompMap_ = false;
    std::vector<JpxChannelDef> channelDefn_;
    bool haveChannelDefn_ = false;

    // Codestream geometry.
    uint32_t xSize_ = 0, ySize_ = 0, xOffset_ = 0, yOffset_ = 0;
    uint32_t xTileSize_ = 0, yTileSize_ = 0, xTileOffset_ = 0, yTileOffset_ = 0;
    unsigned nComps2_ = 0;  // Csiz
    uint32_t nXTiles_ = 0, nYTiles_ = 0;
    std::vector<JpxTile> tiles_;
    bool haveSiz_ = false, haveCod_ = false, haveQcd_ = false;
    bool decoded_ = false;
    uint64_t samplesLeft_ = 0;
    uint64_t blocksLeft_ = 0;

    // Packet-header bit reader.
    uint64_t bitBuf_ = 0;
    unsigned bitBufLen_ = 0;
    bool bitBufSkip_ = false;
    uint32_t byteCount_ = 0;
    std::vector<int8_t> signScratch_;

    // Output position.
    uint32_t curX_ = 0, curY_ = 0;
    unsigned curComp_ = 0;
    uint32_t readBuf_ = 0;
    unsigned readBufLen_ = 0;
};
