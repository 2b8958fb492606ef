// The JPEG 2000 decode filter: reads a JP2 file or a bare codestream, decodes
// the whole image when it is reset and then serves the samples as bytes in
// raster order with the components of a pixel interleaved (through the JP2
// palette when there is one and the image's dictionary leaves it to the file). Every code block
// keeps its codeword bytes from all layers until the tile is decoded; the irreversible path runs in
// truncated 16.16 fixed point.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/decoder_memory.h"
#include "codecs/jpx_block_decoder.h"
#include "codecs/lookahead_filter.h"

// The enumerated colour space of sYCC, which the decoder serves as RGB.
inline constexpr uint32_t kJpxSycc = 18;

// Colour mode reported by JpxDecoder::imageParams.
enum class JpxColorMode { Gray = 1, Rgb = 2, Cmyk = 3 };

struct JpxColorSpec {
    int method = 0;
    int precedence = 0;
    uint32_t enumCs = 0;
    // Range L, offset L, range a, offset a, range b, offset b, illuminant.
    uint32_t lab[7] = {};
};

// Whether the JP2 palette gives the samples, as the image's colour space
// decides. Only once the palette is read is its column count known.
enum class JpxPaletteUse {
    Apply,
    // The space reads the codestream's samples as its indices.
    Drop,
    // A space of one component: a palette of one column gives its values,
    // a wider one is dropped for the indices.
    ApplyIfOneColumn,
};

// What the image's own dictionary decides about the decoding.
struct JpxParams {
    JpxPaletteUse palette = JpxPaletteUse::Apply;
};

struct JpxPalette {
    unsigned entries = 0;
    unsigned columns = 0;
    // Per column: the bit depth (the box's depth bits plus 1) in bits 0-6,
    // signed in bit 7.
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

// A code block: its rectangle in band coordinates, the state its packets
// carry from layer to layer, and its contributions (JpxCodePart) in order.
struct JpxCodeBlock {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t firstPart = UINT32_MAX, lastPart = UINT32_MAX;
    uint16_t passes = 0;  // over all layers so far, saturating
    uint16_t zeroBitPlanes = 0;
    uint8_t lBlock = 3;
    bool seen = false;
};

// One packet's bytes for one codeword segment of a code block: where they
// stand in the tile's data (which tile part, where in it), and how many
// passes they carry.
struct JpxCodePart {
    uint32_t tilePart;
    uint32_t offset;
    uint32_t length;
    uint32_t next;
    uint8_t passes;
};

struct JpxTagNode {
    int32_t value;
    bool finished;
};

// A band of a resolution level: its rectangle, and its code blocks (row-major
// over the whole band; precincts take rectangles of them).
struct JpxSubband {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    unsigned cbWidthExp = 0, cbHeightExp = 0;
    uint32_t cbCols = 0, cbRows = 0;
    std::vector<JpxCodeBlock> blocks;
    // Every precinct's two tag trees (inclusion, zero bit planes) of this band.
    std::vector<JpxTagNode> treeNodes;
};

// A precinct's share of one band: a rectangle of the band's code blocks,
// and where its tag trees start in the band's node array.
struct JpxPrecinctBand {
    uint32_t cbx0 = 0, cby0 = 0, cbx1 = 0, cby1 = 0;
    uint32_t treeStart = 0;
};

struct JpxPrecinct {
    JpxPrecinctBand bands[3];
    uint16_t layersDone = 0;
};

struct JpxResLevel {
    // The resolution's rectangle (the tile-component's, reduced).
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Precinct size exponents and the precinct grid (empty resolutions have none).
    unsigned precWidthExp = 15, precHeightExp = 15;
    uint32_t precCols = 0, precRows = 0;
    std::vector<JpxPrecinct> precincts;
    // A single LL band at resolution 0, else HL, LH, HH.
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
    // Precinct size byte per resolution level: width exponent in the low
    // four bits, height exponent in the high four.
    uint8_t precinctSizes[33] = {};
    // Region-of-interest shift (maxshift), 0 for none.
    unsigned roiShift = 0;
};

struct JpxTileComp : JpxCompParams {
    JpxTileComp() = default;
    explicit JpxTileComp(const JpxCompParams& params) : JpxCompParams(params) {}

    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t width = 0;
    // Fraction bits of the irreversible path: 16, fewer above 12-bit samples
    // so that 31 bits still hold the values.
    unsigned fracBits = 16;
    // Made when the tile is decoded; every sample is written then.
    DecoderBuffer<int> samples;
    size_t sampleCount = 0;
    std::vector<JpxResLevel> resLevels;
};

// One progression: layers below lye, resolutions [rs, re) and components
// [cs, ce) in a progression order.
struct JpxProgression {
    unsigned rs = 0, re = 0;
    unsigned cs = 0, ce = 0;
    unsigned lye = 0;
    uint8_t order = 0;
};

// Where the packet walk of a tile stands between tile parts.
struct JpxPacketWalk {
    size_t progression = 0;
    bool begun = false;
    // Loop counters: layer, resolution, component, precinct for the layer-
    // and resolution-first orders; entry and layer for the position orders.
    unsigned layer = 0, res = 0, comp = 0;
    uint32_t precinct = 0;
    size_t entry = 0;
    // Every precinct of the tile in the order of each position order
    // (RPCL, PCRL, CPRL), made when a progression first needs it.
    std::vector<uint64_t> sorted[3];
    uint64_t emptySteps = 0;
    bool failed = false;
};

struct JpxTile {
    bool initialised = false;
    uint8_t progression = 0;
    unsigned layers = 1;
    uint8_t mct = 0;
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    unsigned maxLevels = 0;
    std::vector<JpxTileComp> comps;
    // Progression order changes from the main header or this tile's own.
    std::vector<JpxProgression> changes;
    bool ownChanges = false;
    JpxPacketWalk walk;
    // The bytes of each tile part's packets, code-block contributions into
    // them, and packed packet headers with the read position in them.
    std::vector<std::vector<uint8_t>> data;
    std::vector<JpxCodePart> parts;
    std::vector<uint8_t> headers;
    size_t headerPos = 0;
    bool packedHeaders = false;
};

// An output channel: a component, or a palette column looked up by one.
struct JpxChannel {
    unsigned comp;
    int paletteColumn;  // -1: the component's samples
    unsigned precision;
};

class JpxDecoder : public FilterSource {
public:
    // Takes inner and reads it through a lookahead of three bytes.
    explicit JpxDecoder(ByteSource* inner, const JpxParams& params = {});
    ~JpxDecoder() override;

    SourceKind kind() const override { return SourceKind::Jpx; }
    void reset() override;
    void close() override;
    int getByte() override;
    int peekByte() override;
    int readBlock(unsigned char* buf, int n) override;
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
    static constexpr uint64_t kMaxPrecincts = uint64_t{1} << 20;
    static constexpr uint64_t kMaxCodeParts = uint64_t{1} << 24;
    static constexpr unsigned kMaxComponents = 16384;
    static constexpr unsigned kMaxPrecision = 16;
    static constexpr unsigned kMaxPaletteEntries = 1024;
    static constexpr unsigned kMaxPaletteDepth = 32;
    static constexpr size_t kMaxProgressions = 256;

private:
    LookaheadFilter* input() { return static_cast<LookaheadFilter*>(inner_); }

    // Container and headers.
    bool readBoxes();
    bool readColorSpecBox(uint32_t dataLen);
    bool readPaletteBox(uint32_t dataLen);
    bool appliesPalette(unsigned columns) const;
    bool readCodestream();
    bool readSiz();
    bool readCod(JpxTile* onlyTile);
    bool readCoc(JpxTile* onlyTile);
    bool readQcd(JpxTile* onlyTile, unsigned segLen);
    bool readQcc(JpxTile* onlyTile, unsigned segLen);
    bool readQuantSteps(JpxCompParams* comp, unsigned count, bool bytes);
    bool readPrecinctSizes(JpxCompParams* comp, bool given);
    bool readRgn(JpxTile* onlyTile, unsigned segLen);
    bool readPoc(JpxTile* onlyTile, unsigned segLen);
    bool readSegmentData(unsigned segLen, unsigned used, std::vector<uint8_t>& out);
    bool readTilePart();
    bool readTilePartBody(JpxTile& tile, uint32_t count, bool toEnd);
    void takePackedHeaders(JpxTile& tile);
    bool setupTile(unsigned index);
    bool setupTileComp(JpxTile& tile, JpxTileComp& comp);
    bool setupResLevel(JpxTileComp& comp, unsigned r);
    bool skipBytes(uint64_t n);
    void freeImage();
    void setupChannels();

    bool readUByte(unsigned* x);
    bool readByte(int* x);
    bool readUWord(unsigned* x);
    bool readULong(uint32_t* x);
    bool readNBytes(unsigned n, bool isSigned, int* x);
    bool readBoxHeader(uint32_t* type, uint32_t* boxLen, uint32_t* dataLen);
    bool readMarkerHeader(int* code, unsigned* segLen);

    bool probeCodestreamParams(int* bitsPerComponent, int* colorMode);

    // Packets and code blocks.
    struct PacketPos {
        unsigned comp, res, layer;
        uint32_t precinct;
    };
    bool readTilePartData(JpxTile& tile);
    bool nextPacket(JpxTile& tile, PacketPos* pos);
    bool stepWalk(JpxTile& tile, const JpxProgression& prog, PacketPos* pos, bool* done);
    const std::vector<uint64_t>& sortedPrecincts(JpxTile& tile, uint8_t order);
    bool readPacket(JpxTile& tile, const PacketPos& pos, size_t* at);
    bool readPacketHeader(const JpxTileComp& comp, JpxResLevel& res, JpxPrecinct& prec,
                          unsigned layer);
    bool readCodeBlockHeader(const JpxTileComp& comp, JpxSubband& band,
                             const JpxPrecinctBand& pb, uint32_t j, uint32_t k, unsigned layer);
    bool decodeTagTree(JpxSubband& band, const JpxPrecinctBand& pb, bool zeroBitPlanes,
                       uint32_t row, uint32_t col, bool bounded, unsigned layer, unsigned* value,
                       bool* passed);
    bool decodeTile(JpxTile& tile);
    void decodeBand(JpxTile& tile, JpxTileComp& comp, JpxSubband& band, unsigned res,
                    unsigned bandNum);

    // Transforms.
    bool checkSteps(const JpxTileComp& comp);
    JpxDequant bandDequant(const JpxTileComp& comp, unsigned res, unsigned bandNum) const;
    void inverseTransform(JpxTileComp& comp);
    void inverseTransformLevel(JpxTileComp& comp, unsigned r);
    bool inverseMultiCompAndDC(JpxTile& tile);

    // Packet-header bits, from the tile part's data or the packed headers.
    void startBitBuf(const uint8_t* p, const uint8_t* end);
    bool readBits(unsigned n, uint32_t* x);
    bool readBit(uint32_t* x) { return readBits(1, x); }
    void finishBitBuf();

    // Output rows.
    void startOutput();
    bool fillRow();
    // Row y of a component over the image's columns, into out at the given
    // stride; a subsampled component repeats each sample over the columns
    // and rows up to the next.
    template <typename T>
    void copyRow(T* out, size_t stride, unsigned comp, uint32_t y) const;

    JpxParams params_;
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
    // The main header's parameters, which a tile copies when its first tile
    // part arrives: a header may declare tens of thousands of tiles its data
    // never give.
    JpxTile mainTile_;
    std::vector<std::unique_ptr<JpxTile>> tiles_;
    bool haveSiz_ = false, haveCod_ = false, haveQcd_ = false;
    bool decoded_ = false;
    uint64_t samplesLeft_ = 0;
    uint64_t blocksLeft_ = 0;
    uint64_t precinctsLeft_ = 0;
    // Progression changes and packed packet headers of the main header.
    std::vector<JpxProgression> changes_;
    std::vector<std::vector<uint8_t>> ppm_;
    std::vector<uint8_t> packedMain_;
    size_t packedMainPos_ = 0;
    bool havePpm_ = false;
    // The codestream's EOC was read with the last tile part's data.
    bool eocTaken_ = false;

    // Packet-header bit reader.
    const uint8_t* bitPtr_ = nullptr;
    const uint8_t* bitEnd_ = nullptr;
    uint64_t bitBuf_ = 0;
    unsigned bitBufLen_ = 0;
    bool bitBufSkip_ = false;
    // A packet's code-block contributions, waiting for the packet's body.
    struct PendingPart {
        JpxCodeBlock* block;
        uint32_t length;
        uint8_t passes;
    };
    std::vector<PendingPart> pending_;
    // Code-block decoding, reused from block to block.
    JpxBlockDecoder blockDecoder_;
    std::vector<uint8_t> segmentBytes_;
    std::vector<size_t> segmentStarts_;
    std::vector<JpxSegment> segments_;

    // Output: the channels served, the current row's bytes, bits left over
    // between rows.
    std::vector<JpxChannel> channels_;
    bool syccToRgb_ = false;
    uint32_t curY_ = 0;
    std::vector<int> rowSamples_;
    std::vector<unsigned char> row_;
    size_t rowPos_ = 0;
    uint32_t readBuf_ = 0;
    unsigned readBufLen_ = 0;
    bool flushed_ = false;
};
