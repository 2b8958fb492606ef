// The JBIG2 decode filter: reads the embedded segment stream (globals first,
// then the stream's own data), draws immediate regions onto the page bitmap
// when it is reset, and then serves the page rows with 1 meaning white.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/jbig2_bitmap.h"
#include "codecs/jbig2_huffman.h"
#include "codecs/mq_decoder.h"

class Jbig2Input;

class Jbig2Decoder : public FilterSource {
public:
    // Symbol counts (input plus new) above this fail the dictionary.
    static constexpr uint32_t kMaxSymbols = uint32_t{1} << 20;
    static constexpr size_t kMaxTableRows = 65536;

    // globals: the bytes of the globals stream, possibly empty.
    Jbig2Decoder(ByteSource* inner, std::vector<uint8_t> globals);
    ~Jbig2Decoder() override;

    SourceKind kind() const override { return SourceKind::Jbig2; }
    void reset() override;
    void close() override;
    int getByte() override { return readPtr_ < endPtr_ ? (*readPtr_++ ^ 0xFF) : -1; }
    int peekByte() override { return readPtr_ < endPtr_ ? (*readPtr_ ^ 0xFF) : -1; }
    int readBlock(unsigned char* buf, int n) override;
    GrowString* filterText(int, const char*) override { return nullptr; }
    bool isBinary(bool) override { return inner_->isBinary(true); }

    // Page size after reset (0 x 0 without a page).
    int pageWidth() const { return page_ ? page_->width() : 0; }
    int pageHeight() const { return page_ ? page_->height() : 0; }
    int64_t liveBitmapBytes() const { return budget_.live(); }

private:
    struct Region {
        uint32_t width, height;
        int32_t x, y;
        int op;
    };
    struct SegmentInfo {
        uint32_t number;
        unsigned type;
        uint32_t dataLength;
        std::vector<uint32_t> referred;
    };

    void release();
    void readSource(const std::vector<uint8_t>& bytes);
    void readSegments();
    bool readSegmentHeader(SegmentInfo& seg, bool* quietEnd);
    void dispatch(const SegmentInfo& seg, bool* stop);
    int64_t consumed() const;
    int64_t position() const;
    // True once the current segment read past its data (or past the end of
    // the data when its length is unknown).
    bool exhausted() const;
    // Starts the arithmetic decoder on the rest of the segment's data.
    void startMq();

    bool readUByte(unsigned* v);
    bool readByte(int* v);
    bool readUWord(unsigned* v);
    bool readULong(uint32_t* v);
    bool readLong(int32_t* v);
    bool readRegionInfo(Region* r);
    void skipBytes(int64_t n);

    Jbig2Segment* findSegment(uint32_t number);
    void discardSegment(uint32_t number);
    void addSegment(std::unique_ptr<Jbig2Segment> segment);
    void placeRegion(std::unique_ptr<MonoBitmap> bitmap, const Region& r, bool immediate,
                     uint32_t number);
    void growPage(int64_t bottom);

    void resetGenericStats(int templ, const MqContextTable* retained);
    void resetRefinementStats(int templ, const MqContextTable* retained);
    void resetIntStats(unsigned codeLen);

    bool readPageInfoSeg();
    bool readCodeTableSeg(uint32_t number);
    bool readGenericRegionSeg(const SegmentInfo& seg, bool immediate);
    bool readGenericRefinementRegionSeg(const SegmentInfo& seg, bool immediate);
    bool readSymbolDictSeg(const SegmentInfo& seg);
    bool readTextRegionSeg(const SegmentInfo& seg, bool immediate);
    bool readPatternDictSeg(const SegmentInfo& seg);
    bool readHalftoneRegionSeg(const SegmentInfo& seg, bool immediate);

    std::unique_ptr<MonoBitmap> readGenericBitmap(bool mmr, int w, int h, int templ, bool tpgdon,
                                                  const MonoBitmap* skip, const int* atx,
                                                  const int* aty, int64_t mmrDataLength);
    std::unique_ptr<MonoBitmap> readMmrBitmap(int w, int h, int64_t mmrDataLength);
    std::unique_ptr<MonoBitmap> readGenericRefinementRegion(int w, int h, int templ, bool tpgron,
                                                            const MonoBitmap& ref, int dx, int dy,
                                                            const int* atx, const int* aty);

    struct TextParams {
        bool huffman = false;
        bool refine = false;
        int width = 0, height = 0;
        uint32_t instances = 0;
        int logStrips = 0;
        const std::vector<MonoBitmap*>* symbols = nullptr;
        const HuffmanTable* symbolCodeTable = nullptr;
        unsigned codeLen = 0;
        int defaultPixel = 0;
        int op = 0;
        bool transposed = false;
        int corner = 0;
        int sOffset = 0;
        const HuffmanTable *fs = nullptr, *ds = nullptr, *dt = nullptr;
        const HuffmanTable *rdw = nullptr, *rdh = nullptr, *rdx = nullptr, *rdy = nullptr;
        const HuffmanTable* rsize = nullptr;
        int refTemplate = 0;
        int rAtx[2] = {0, 0}, rAty[2] = {0, 0};
    };
    std::unique_ptr<MonoBitmap> readTextRegion(const TextParams& p);

    std::vector<uint8_t> globals_;
    Jbig2Budget budget_;
    std::unique_ptr<MonoBitmap> page_;
    uint32_t pageHeightField_ = 0;
    int pageDefaultPixel_ = 0;
    int pageDefaultOp_ = 0;
    std::vector<std::unique_ptr<Jbig2Segment>> globalSegs_;
    std::vector<std::unique_ptr<Jbig2Segment>> pageSegs_;
    std::vector<std::unique_ptr<Jbig2Segment>>* segs_ = &globalSegs_;

    std::vector<uint8_t> data_;
    std::unique_ptr<Jbig2Input> input_;
    const uint8_t* readPtr_ = nullptr;
    const uint8_t* endPtr_ = nullptr;
    int64_t segmentStart_ = 0;
    uint32_t dataLength_ = 0;

    MqDecoder mq_;
    std::unique_ptr<MqContextTable> genericStats_;
    std::unique_ptr<MqContextTable> refinementStats_;
    // IADH, IADW, IAEX, IAAI, IADT, IAIT, IAFS, IADS, IARDX, IARDY, IARDW, IARDH, IARI.
    std::unique_ptr<MqContextTable> intStats_[13];
    std::unique_ptr<MqContextTable> iaidStats_;
    HuffmanBitReader huff_;
    MmrBitReader mmr_;
};
