/*
 * Decodes a JPEG 2000 image, either wrapped in JP2/JPX boxes or given as a bare codestream, into a
 * byte stream of interleaved pixel rows. reset() rewinds the input and calls readBoxes, which
 * records the container boxes and hands the codestream to readCodestream. That parses main-header
 * marker segments into mainTile_, reads each tile part up to the end marker (copying the
 * main-header parameters into a tile on its first part), then decodes every tile. setupChannels
 * then chooses the output channels, either direct components or palette columns, and getByte,
 * peekByte and readBlock pull rows that fillRow builds on demand from the decoded tile samples.
 * imageParams is a separate probe that reads only enough headers to report bit depth and colour
 * mode, while freeImage returns all parse and output state to empty after any failure reported
 * through report_error.
 */
#include "codecs/jpx_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "support/mem.h"
#include "support/report_error.h"

namespace {
// Packs four characters into a 32-bit value with the first character in the top byte. This is the
// same big-endian order readULong builds a box type in, so the constants below compare directly
// with what readBoxHeader returns.
constexpr uint32_t box_type(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// Box types the container parser acts on; every other box is skipped by its data length.
constexpr uint32_t kBoxJp2Header = box_type("jp2h");
constexpr uint32_t kBoxImageHeader = box_type("ihdr");
constexpr uint32_t kBoxBitsPerComp = box_type("bpcc");
constexpr uint32_t kBoxColorSpec = box_type("colr");
constexpr uint32_t kBoxPalette = box_type("pclr");
constexpr uint32_t kBoxCompMap = box_type("cmap");
constexpr uint32_t kBoxChannelDefn = box_type("cdef");
constexpr uint32_t kBoxCodestream = box_type("jp2c");

// Integer division rounded up, e.g. ceil_div(1000, 256) is 4. b must not be zero, which readSiz
// ensures for tile sizes and subsampling factors before calling it. The 64-bit arguments keep a +
// b - 1 from wrapping for 32-bit inputs.
uint64_t ceil_div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

// Marker codes (the byte after 0xFF) that are not followed by a length word; readMarkerHeader
// reports a segment length of 0 for them instead of reading two more bytes.
bool has_no_segment(int code) {
    return (code >= 0x30 && code <= 0x3F) || code == 0x4F || code == 0x92 || code == 0x93 ||
           code == 0xD9;
}

// A tile whose coding parameters are the main header's; its tile parts may
// change them before its structure is made.
std::unique_ptr<JpxTile> tile_from_main_header(const JpxTile& main) {
    // The copy starts not yet initialised. readTilePart stores it in the tile's slot at its first
    // tile part, and that tile's own COD, COC, QCD, QCC and RGN segments then edit this copy
    // alone, leaving mainTile_ as it was for other tiles.
    auto tile = std::make_unique<JpxTile>();
    tile->progression = main.progression;
    tile->layers = main.layers;
    tile->mct = main.mct;
    tile->comps.reserve(main.comps.size());
    for (const JpxCompParams& params : main.comps) tile->comps.emplace_back(params);
    return tile;
}
}  // namespace

// input() is this LookaheadFilter over the inner source; readBoxes and imageParams call its
// peekByte to tell a bare codestream, whose first byte is 0xFF, from a boxed file.
JpxDecoder::JpxDecoder(ByteSource* inner, const JpxParams& params)
    : FilterSource(mem_new<LookaheadFilter>(inner, 3)), params_(params) {}

// Releases all decoded tiles and buffers before the base class is destroyed.
JpxDecoder::~JpxDecoder() {
    freeImage();
}

// Returns every parse and output field to the empty image, so reset() can parse again from scratch
// and a failed parse leaves nothing half-built. The sample, code-block and precinct budgets are
// set by readSiz at the start of each codestream rather than here.
void JpxDecoder::freeImage() {
    tiles_.clear();
    // clear keeps the vector's buffer; shrink_to_fit lets a large tile table's storage go as well.
    tiles_.shrink_to_fit();
    mainTile_ = JpxTile();
    bpc_.clear();
    palette_ = JpxPalette();
    compMap_.clear();
    channelDefn_.clear();
    nComps_ = 0;
    width_ = height_ = 0;
    haveImgHdr_ = haveCS_ = havePalette_ = haveCompMap_ = haveChannelDefn_ = false;
    cs_ = JpxColorSpec();
    xSize_ = ySize_ = xOffset_ = yOffset_ = 0;
    xTileSize_ = yTileSize_ = xTileOffset_ = yTileOffset_ = 0;
    nComps2_ = 0;
    nXTiles_ = nYTiles_ = 0;
    haveSiz_ = haveCod_ = haveQcd_ = false;
    decoded_ = false;
    changes_.clear();
    ppm_.clear();
    packedMain_.clear();
    packedMainPos_ = 0;
    havePpm_ = false;
    eocTaken_ = false;
    channels_.clear();
    // The output cursor is reset along with the parse state, so both agree after any free.
    startOutput();
}

// Output starts at the first reference-grid row, yOffset_, and runs to ySize_. Bits held back from
// an unfinished byte and the end-of-data flush flag are cleared, so a new pass begins on a byte
// boundary.
void JpxDecoder::startOutput() {
    curY_ = yOffset_;
    row_.clear();
    rowPos_ = 0;
    readBuf_ = 0;
    readBufLen_ = 0;
    flushed_ = false;
}

// Frees the image before closing the filter chain, so no decoded data outlive the stream.
void JpxDecoder::close() {
    freeImage();
    FilterSource::close();
}

// Discards any earlier image before rewinding, since parsing appends to ppm_, packedMain_ and the
// box fields and sizes tiles_ afresh.
void JpxDecoder::reset() {
    freeImage();
    input()->reset();
    bool ok = false;
    // Allocation failures anywhere in parsing or decoding are caught here and reported as one
    // error rather than propagating to the caller; the partial image is then freed below.
    try {
        ok = readBoxes();
    } catch (const MemoryError&) {
        report_error(ErrorCategory::SyntaxError, -1, "JPX image too large for memory");
    } catch (const std::bad_alloc&) {
        report_error(ErrorCategory::SyntaxError, -1, "JPX image too large for memory");
    } catch (const std::length_error&) {
        report_error(ErrorCategory::SyntaxError, -1, "JPX image too large for memory");
    }
    // readBoxes can succeed without any codestream box, e.g. on a file of header boxes only, so
    // decoded_ decides whether there is an image. Without one, getByte returns -1 from the start.
    if (!ok || !decoded_) {
        freeImage();
        return;
    }
    // Channels depend on the palette, mapping, colour box and component parameters gathered while
    // parsing, so they are chosen only afterwards; startOutput then moves the cursor to the first
    // row.
    setupChannels();
    startOutput();
}

// Refills only when the current row is used up; -1 marks the end of the image, after the final
// flushed partial byte if there is one.
int JpxDecoder::getByte() {
    if (rowPos_ == row_.size() && !fillRow()) return -1;
    return row_[rowPos_++];
}

// Same as getByte but leaves rowPos_ in place, so the next read returns this byte again.
int JpxDecoder::peekByte() {
    if (rowPos_ == row_.size() && !fillRow()) return -1;
    return row_[rowPos_];
}

// Copies across row boundaries, refilling as each row runs out, and returns less than n only at
// the end of the image. E.g. n = 10 with 4 bytes left in the row copies those 4, builds the next
// row and copies 6 more from it.
int JpxDecoder::readBlock(unsigned char* buf, int n) {
    int done = 0;
    while (done < n) {
        if (rowPos_ == row_.size() && !fillRow()) break;
        size_t take = std::min<size_t>(row_.size() - rowPos_, static_cast<size_t>(n - done));
        std::memcpy(buf + done, row_.data() + rowPos_, take);
        rowPos_ += take;
        done += static_cast<int>(take);
    }
    return done;
}

// Builds channels_, one entry per output sample of a pixel, each holding the component it reads,
// the palette column it maps through (or -1) and its output precision. With a usable palette and
// component mapping, each mapping entry makes one channel; otherwise each codestream component is
// served directly.
void JpxDecoder::setupChannels() {
    channels_.clear();
    syccToRgb_ = false;
    const std::vector<JpxTileComp>& comps = mainTile_.comps;
    // The palette is applied only when both the palette box and a component mapping were read and
    // the configured palette policy accepts its column count.
    if (havePalette_ && haveCompMap_ && appliesPalette(palette_.columns)) {
        bool usable = !palette_.values.empty();
        for (const JpxChannelMap& m : compMap_) {
            // Any entry naming a component past the codestream's count, or with a mapping type
            // other than 0 or 1, voids the whole mapping.
            if (m.component >= nComps2_ || m.type > 1) usable = false;
            if (!usable) break;
            // Type 0 passes the component through at its own precision.
            if (m.type == 0) {
                channels_.push_back({m.component, -1, comps[m.component].precision});
                continue;
            }
            // readPaletteBox stored each column's depth as the sign in the top bit and the bit
            // count in the low seven, so masking gives the bit count, e.g. 0x88 is 8 bits signed.
            // A column index past the palette gives 0 and so rejects the mapping.
            unsigned depth = m.paletteColumn < palette_.columns
                                 ? (palette_.depths[m.paletteColumn] & 0x7F)
                                 : 0;
            if (depth == 0 || depth > kMaxPrecision) {
                usable = false;
                break;
            }
            channels_.push_back({m.component, static_cast<int>(m.paletteColumn), depth});
        }
        // Returning here leaves syccToRgb_ false, so palette output is never colour-converted. On
        // any failure one error is reported and the partly built list is dropped in favour of
        // plain components.
        if (usable && !channels_.empty()) return;
        report_error(ErrorCategory::SyntaxError, -1, "JPX palette or mapping unusable; ignored");
        channels_.clear();
    }
    // Fallback: one channel per codestream component, in order, at the component's own precision.
    for (unsigned c = 0; c < nComps2_; ++c) channels_.push_back({c, -1, comps[c].precision});
    // An sYCC image is served as the RGB its colour space stands for, when
    // its three components are alike.
    syccToRgb_ = haveCS_ && cs_.method == 1 && cs_.enumCs == kJpxSycc && nComps2_ >= 3 &&
                 comps[1].precision == comps[0].precision &&
                 comps[2].precision == comps[0].precision &&
                 comps[1].isSigned == comps[0].isSigned && comps[2].isSigned == comps[0].isSigned;
}

namespace {
// Row y of a component that is not subsampled from its tile-component, for
// reference-grid columns [x, xEnd) into out at the given stride; rows past
// the component's samples repeat its last one.
template <typename T>
void copy_full_row(T* out, size_t stride, const JpxTileComp& tc, uint32_t y, uint32_t x,
                   uint32_t xEnd) {
    // Columns are reference-grid positions and are indexed relative to the tile-component's own
    // x0; copyRow passes one tile's span at a time.
    const int* samples = tc.samples.get();
    // An empty tile-component has no sample to serve.
    if (!samples || tc.width == 0 || tc.y1 <= tc.y0) {
        // Zero-fills the span so the output row keeps its full width.
        for (uint32_t i = x; i < xEnd; ++i, out += stride) *out = 0;
        return;
    }
    // Rows above the tile-component give its first row and rows below give its last, e.g. y0 =
    // 100, y1 = 164 and y = 170 give min(70, 63) = 63. The inner min keeps the unsigned
    // subtraction from wrapping when y < y0.
    const uint32_t row = std::min(y - std::min(y, tc.y0), tc.y1 - tc.y0 - 1);
    const int* line = samples + size_t{row} * tc.width;
    for (uint32_t i = x; i < xEnd; ++i, out += stride) *out = static_cast<T>(line[i - tc.x0]);
}

// The sample of a component subsampled by step that covers reference-grid
// coordinate v: the one at or before it, or the component's first
// (at ceil(origin / step)) when none is.
uint32_t covering_sample(uint32_t v, uint32_t origin, unsigned step) {
    // E.g. v = 7, origin 2 and step 4 give max(1, 1) = 1. For v = 1, before the component starts,
    // the result is max(0, 1) = 1, the first sample. Each sample is therefore repeated across the
    // grid positions it covers.
    return std::max<uint32_t>(v / step, static_cast<uint32_t>(ceil_div(origin, step)));
}

// sYCC to RGB on samples of the given precision, rounded and clipped to it.
void sycc_to_rgb(int* px, unsigned precision, bool isSigned) {
    // Unsigned samples of precision p lie in [0, 2^p - 1] with chroma centred on 2^(p-1); signed
    // ones lie in [-2^(p-1), 2^(p-1) - 1] with chroma centred on 0. E.g. p = 8 gives half = 128
    // and an unsigned range of 0..255.
    const int64_t half = int64_t{1} << (precision - 1);
    const int64_t lo = isSigned ? -half : 0, hi = isSigned ? half - 1 : 2 * half - 1;
    const int64_t y = px[0];
    // Only unsigned chroma needs recentring; luma is used as stored.
    const int64_t cb = px[1] - (isSigned ? 0 : half), cr = px[2] - (isSigned ? 0 : half);
    // The coefficients in 16.16 fixed point, rounded to the nearest.
    const int64_t r = y + ((91881 * cr + 32768) >> 16);
    const int64_t g = y - ((22553 * cb + 46802 * cr - 32768) >> 16);
    const int64_t b = y + ((116130 * cb + 32768) >> 16);
    // Results are clamped to the sample range; with y = 200 and the same cr, r is 340 and is
    // stored as 255.
    px[0] = static_cast<int>(std::clamp(r, lo, hi));
    px[1] = static_cast<int>(std::clamp(g, lo, hi));
    px[2] = static_cast<int>(std::clamp(b, lo, hi));
}
}  // namespace

// Writes one component's values for reference-grid row y, one per column from xOffset_ to xSize_,
// stride apart in out. Full-resolution components are copied a tile span at a time, while
// subsampled ones are looked up per column so each sample repeats over the grid positions it
// covers. Subsampling is read from mainTile_ because SIZ fixes it for every tile.
template <typename T>
void JpxDecoder::copyRow(T* out, size_t stride, unsigned comp, uint32_t y) const {
    const JpxTileComp& first = mainTile_.comps[comp];
    if (first.xrsiz == 1 && first.yrsiz == 1) {
        // Tile row index for the grid row; readSiz guarantees yTileOffset_ <= yOffset_ <= y, so
        // the subtraction cannot wrap.
        const uint32_t ty = (y - yTileOffset_) / yTileSize_;
        for (uint32_t x = xOffset_; x < xSize_;) {
            const uint32_t tx = (x - xTileOffset_) / xTileSize_;
            // The span ends at the right edge of tile column tx or of the image, whichever comes
            // first. E.g. tile offset 0, tile width 256 and x = 300 give tx = 1 and xEnd =
            // min(xSize_, 512). The sum is computed in 64 bits because a tile's end can pass 2^32.
            const uint32_t xEnd = static_cast<uint32_t>(std::min<uint64_t>(
                xSize_, uint64_t{xTileOffset_} + uint64_t{tx + 1} * xTileSize_));
            // The output position is relative to xOffset_, the first image column.
            copy_full_row(out + size_t{x - xOffset_} * stride, stride,
                          tiles_[uint64_t{ty} * nXTiles_ + tx]->comps[comp], y, x, xEnd);
            x = xEnd;
        }
        return;
    }
    // Each sample covers the reference-grid pixels from its own position to
    // the next sample's; that position decides its tile.
    const unsigned dx = first.xrsiz, dy = first.yrsiz;
    // The covering sample's own grid position picks the tile. That position is clamped to the last
    // image row, so a sample placed past the image still indexes a tile row below nYTiles_.
    const uint32_t sy = covering_sample(y, yOffset_, dy);
    const uint64_t refY = std::min<uint64_t>(uint64_t{sy} * dy, ySize_ - 1);
    const uint64_t ty = (refY - yTileOffset_) / yTileSize_;
    for (uint32_t x = xOffset_; x < xSize_; ++x, out += stride) {
        const uint32_t sx = covering_sample(x, xOffset_, dx);
        const uint64_t refX = std::min<uint64_t>(uint64_t{sx} * dx, xSize_ - 1);
        // Tiles are stored row-major: tile row times nXTiles_ plus tile column.
        const JpxTileComp& tc =
            tiles_[ty * nXTiles_ + (refX - xTileOffset_) / xTileSize_]->comps[comp];
        if (!tc.samples || tc.width == 0 || tc.y1 <= tc.y0) {
            *out = 0;
            continue;
        }
        // Sample coordinates are clamped into the tile-component in both directions, as in
        // copy_full_row.
        const uint32_t row = std::min(sy - std::min(sy, tc.y0), tc.y1 - tc.y0 - 1);
        const uint32_t col = std::min(sx - std::min(sx, tc.x0), tc.width - 1);
        *out = static_cast<T>(tc.samples[size_t{row} * tc.width + col]);
    }
}

// Builds the next output row in row_ and returns false when there is none. All channels of a pixel
// are interleaved. Direct 8-bit channels are stored as bytes; anything else goes through
// rowSamples_ as ints and is bit-packed most significant bit first.
bool JpxDecoder::fillRow() {
    row_.clear();
    rowPos_ = 0;
    if (!decoded_) return false;
    // After the last row, one extra call emits the bits left in readBuf_, shifted to the top of a
    // byte, and flushed_ keeps this to once. Leftovers can only remain when the last channel is 8
    // bits or wider, e.g. one 12-bit channel over 3 columns packs 36 bits: four bytes plus 4 bits
    // carried on.
    if (curY_ >= ySize_) {
        // Bits left over from rows that did not end on a byte.
        if (flushed_ || readBufLen_ == 0) return false;
        flushed_ = true;
        row_.push_back(static_cast<unsigned char>(readBuf_ << (8 - readBufLen_)));
        readBufLen_ = 0;
        return true;
    }
    // curY_ is a reference-grid row, so the number of rows is ySize_ - yOffset_.
    const uint32_t y = curY_++;
    const size_t nch = channels_.size();
    const size_t width = xSize_ - xOffset_;
    // Samples of 8 bits are bytes; any other precision is packed into bits,
    // a row padded to a byte when its last sample is narrower than a byte.
    bool bytes = !syccToRgb_;
    // Palette channels and sYCC conversion need int samples, so either one forces the packed path
    // even at 8 bits.
    for (const JpxChannel& channel : channels_)
        bytes = bytes && channel.precision == 8 && channel.paletteColumn < 0;
    if (bytes) {
        row_.resize(width * nch);
        // Channel ch of pixel i goes to byte i * nch + ch, each 8-bit sample cast straight into
        // one byte.
        for (size_t ch = 0; ch < nch; ++ch) copyRow(row_.data() + ch, nch, channels_[ch].comp, y);
        return true;
    }
    rowSamples_.resize(width * nch);
    for (size_t ch = 0; ch < nch; ++ch) {
        const JpxChannel& channel = channels_[ch];
        int* out = rowSamples_.data() + ch;
        copyRow(out, nch, channel.comp, y);
        if (channel.paletteColumn >= 0) {
            // Indices are clamped to the palette's entries, e.g. 300 with 256 entries uses entry
            // 255. setupChannels keeps palette channels only when the value table is non-empty, so
            // last is at least 0.
            const int last = static_cast<int>(palette_.entries) - 1;
            for (size_t i = 0; i < width; ++i, out += nch)
                *out = palette_.values[static_cast<size_t>(std::clamp(*out, 0, last)) *
                                           palette_.columns +
                                       static_cast<size_t>(channel.paletteColumn)];
        }
    }
    // Converts the first three channels of each pixel in place, at the luma component's precision,
    // which setupChannels checked all three share.
    if (syccToRgb_) {
        const JpxTileComp& luma = mainTile_.comps[0];
        for (size_t i = 0; i < width; ++i)
            sycc_to_rgb(rowSamples_.data() + i * nch, luma.precision, luma.isSigned);
    }
    for (size_t i = 0; i < rowSamples_.size(); ++i) {
        unsigned precision = channels_[i % nch].precision;
        // Each sample is cut to its precision, so a signed value keeps its two's-complement low
        // bits, e.g. -1 at 4 bits becomes 0xF.
        uint32_t bits = static_cast<uint32_t>(rowSamples_[i]) & ((1u << precision) - 1);
        readBuf_ = (readBuf_ << precision) | bits;
        readBufLen_ += precision;
        // Bytes are emitted as soon as they are complete, oldest bits first.
        while (readBufLen_ >= 8) {
            readBufLen_ -= 8;
            row_.push_back(static_cast<unsigned char>(readBuf_ >> readBufLen_));
        }
    }
    // A row whose last channel is narrower than a byte is padded with zero bits, so the next row
    // starts on a byte boundary. E.g. one 1-bit channel 10 columns wide gives one full byte and
    // one byte holding 2 bits at its top.
    if (channels_.back().precision < 8 && readBufLen_ > 0) {
        row_.push_back(static_cast<unsigned char>(readBuf_ << (8 - readBufLen_)));
        readBufLen_ = 0;
    }
    // Drops the bits already emitted, so only the readBufLen_ pending bits remain for the next row
    // or the final flush.
    readBuf_ &= (1u << readBufLen_) - 1;
    return true;
}

// ---- byte readers

bool JpxDecoder::readUByte(unsigned* x) {
    // Each reader returns false at end of input and then leaves its output unchanged; multi-byte
    // values are big-endian, as JPEG 2000 stores them.
    int c = input()->getByte();
    if (c < 0) return false;
    *x = static_cast<unsigned>(c);
    return true;
}

bool JpxDecoder::readByte(int* x) {
    int c = input()->getByte();
    if (c < 0) return false;
    *x = c & 0x80 ? c - 256 : c;
    return true;
}

bool JpxDecoder::readUWord(unsigned* x) {
    // Both bytes are fetched before the check, e.g. 0x12 0x34 gives 0x1234.
    int c0 = input()->getByte();
    int c1 = input()->getByte();
    if (c0 < 0 || c1 < 0) return false;
    *x = static_cast<unsigned>(c0 << 8 | c1);
    return true;
}

bool JpxDecoder::readULong(uint32_t* x) {
    // Four bytes, the first most significant.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int c = input()->getByte();
        if (c < 0) return false;
        v = v << 8 | static_cast<uint32_t>(c);
    }
    *x = v;
    return true;
}

bool JpxDecoder::readNBytes(unsigned n, bool isSigned, int* x) {
    // Reads n big-endian bytes. For a signed value of 1 to 3 bytes, the top bit is copied upward,
    // e.g. n = 2 and 0xFF80 give -128. n = 0 gives 0, and a 4-byte value keeps its bits as they
    // are.
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        int c = input()->getByte();
        if (c < 0) return false;
        v = v << 8 | static_cast<uint32_t>(c);
    }
    if (isSigned && n > 0 && n < 4 && (v & (1u << (8 * n - 1)))) v |= ~0u << (8 * n);
    *x = static_cast<int>(v);
    return true;
}

// Skips byte by byte, so a length that overstates the data stops at end of input and returns
// false.
bool JpxDecoder::skipBytes(uint64_t n) {
    for (; n > 0; --n)
        if (input()->getByte() < 0) return false;
    return true;
}

// Reads LBox, then TBox. A length of 1 means a 64-bit length follows, accepted only below 2^32 and
// at least 16, the size of such a header. A length of 0 gives both lengths 0, and lengths 2 to 7
// cannot hold the 8-byte header. Only the header is consumed, so callers read or skip dataLen
// bytes; e.g. length 20 gives dataLen 12.
bool JpxDecoder::readBoxHeader(uint32_t* type, uint32_t* boxLen, uint32_t* dataLen) {
    uint32_t len;
    if (!readULong(&len) || !readULong(type)) return false;
    if (len == 1) {
        uint32_t hi, lo;
        if (!readULong(&hi) || !readULong(&lo)) return false;
        if (hi != 0 || lo < 16) {
            report_error(ErrorCategory::SyntaxError, position(), "Bad extended length in JPX box");
            return false;
        }
        *boxLen = lo;
        *dataLen = lo - 16;
    } else if (len == 0) {
        *boxLen = 0;
        *dataLen = 0;
    } else if (len < 8) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX box shorter than its header");
        return false;
    } else {
        *boxLen = len;
        *dataLen = len - 8;
    }
    return true;
}

// Scans forward to a 0xFF, skips further 0xFF fill bytes, and starts over when 0xFF is followed by
// 0x00, which is not a marker. segLen counts its own two bytes, which is why callers subtract 2.
// E.g. FF FF 52 00 0C gives code 0x52 and segLen 12, with the 10 data bytes still unread.
bool JpxDecoder::readMarkerHeader(int* code, unsigned* segLen) {
    int c;
    do {
        do {
            if ((c = input()->getByte()) < 0) return false;
        } while (c != 0xFF);
        do {
            if ((c = input()->getByte()) < 0) return false;
        } while (c == 0xFF);
    } while (c == 0x00);
    *code = c;
    if (has_no_segment(c)) {
        *segLen = 0;
        return true;
    }
    return readUWord(segLen);
}

// ---- container

bool JpxDecoder::readBoxes() {
    // A first byte of 0xFF marks a bare codestream. Having no image header, it takes its
    // components, bit depths and size from SIZ; otherwise the input is read box by box.
    if (input()->peekByte() == 0xFF) {
        report_error(ErrorCategory::SyntaxWarning, position(),
                     "Naked JPEG 2000 codestream, missing JP2/JPX wrapper");
        if (!readCodestream()) return false;
        nComps_ = nComps2_;
        bpc_.assign(nComps_, 0);
        for (unsigned i = 0; i < nComps_; ++i) bpc_[i] = mainTile_.comps[i].precision;
        // Width and height are the image area of the reference grid.
        width_ = xSize_ - xOffset_;
        height_ = ySize_ - yOffset_;
        return true;
    }
    uint32_t type, boxLen, dataLen;
    // The loop ends at the first header that cannot be read, at end of input or on a malformed
    // length, and the function still returns true. reset relies on decoded_ to tell whether a
    // codestream was decoded.
    while (readBoxHeader(&type, &boxLen, &dataLen)) {
        // jp2h is a superbox: only its header is consumed, so its sub-boxes are read by this same
        // loop like top-level ones.
        if (type == kBoxJp2Header) continue;
        if (type == kBoxImageHeader) {
            unsigned nc, bpc, compression, unknown, ipr;
            // ihdr stores height before width, then the component count, one depth byte for all
            // components and the compression type (only 7 is accepted). Two flag bytes follow,
            // which are read and not used.
            if (!readULong(&height_) || !readULong(&width_) || !readUWord(&nc) ||
                !readUByte(&bpc) || !readUByte(&compression) || !readUByte(&unknown) ||
                !readUByte(&ipr)) {
                report_error(ErrorCategory::SyntaxError, position(),
                             "Unexpected EOF in JPX stream");
                return false;
            }
            if (compression != 7) {
                report_error(ErrorCategory::SyntaxError, position(),
                             "Unknown compression type in JPX stream");
                return false;
            }
            nComps_ = nc;
            // Every component gets the ihdr depth byte until a bpcc box replaces it per component.
            bpc_.assign(nComps_, bpc);
            haveImgHdr_ = true;
        } else if (type == kBoxBitsPerComp) {
            // bpcc needs an earlier ihdr and exactly one byte per component.
            if (!haveImgHdr_ || dataLen != nComps_) {
                report_error(ErrorCategory::SyntaxError, position(),
                             "Bad bits-per-component box in JPX stream");
                return false;
            }
            for (unsigned i = 0; i < nComps_; ++i)
                if (!readUByte(&bpc_[i])) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Unexpected EOF in JPX stream");
                    return false;
                }
        } else if (type == kBoxColorSpec) {
            if (!readColorSpecBox(dataLen)) return false;
        } else if (type == kBoxPalette) {
            if (!readPaletteBox(dataLen)) return false;
        } else if (type == kBoxCompMap) {
            // Each entry is 4 bytes: a component word, the mapping type and the palette column. A
            // later cmap box replaces an earlier one.
            compMap_.clear();
            for (uint32_t i = 0; i < dataLen / 4; ++i) {
                JpxChannelMap m;
                if (!readUWord(&m.component) || !readUByte(&m.type) ||
                    !readUByte(&m.paletteColumn)) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Unexpected EOF in JPX stream");
                    return false;
                }
                compMap_.push_back(m);
            }
            haveCompMap_ = true;
        } else if (type == kBoxChannelDefn) {
            // A count word, then three words per channel: index, type and association.
            unsigned n;
            if (!readUWord(&n)) {
                report_error(ErrorCategory::SyntaxError, position(),
                             "Unexpected EOF in JPX stream");
                return false;
            }
            channelDefn_.clear();
            for (unsigned i = 0; i < n; ++i) {
                JpxChannelDef d;
                if (!readUWord(&d.index) || !readUWord(&d.type) || !readUWord(&d.association)) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Unexpected EOF in JPX stream");
                    return false;
                }
                channelDefn_.push_back(d);
            }
            haveChannelDefn_ = true;
        } else if (type == kBoxCodestream) {
            // Only a warning, since the codestream's SIZ still gives the image shape; a missing
            // colour box leaves haveCS_ false, so no sYCC conversion happens.
            if (!haveImgHdr_ || !haveCS_)
                report_error(ErrorCategory::SyntaxWarning, position(),
                             "JPX file without an image header or colour box");
            // The codestream is decoded where it stands and later boxes are still read, so a
            // colour or palette box after it can still change the channels setupChannels chooses.
            if (!readCodestream()) return false;
        } else if (!skipBytes(dataLen)) {
            report_error(ErrorCategory::SyntaxError, position(), "Unexpected EOF in JPX stream");
            return false;
        }
    }
    return true;
}

// Reads method, precedence (a signed byte) and approximation. Only enumerated colour spaces,
// method 1, are recorded; boxes with other methods are read over.
bool JpxDecoder::readColorSpecBox(uint32_t dataLen) {
    JpxColorSpec spec;
    unsigned method, approx;
    int prec;
    if (dataLen < 3 || !readUByte(&method) || !readByte(&prec) || !readUByte(&approx)) {
        report_error(ErrorCategory::SyntaxError, position(),
                     "Bad colour box in JPX stream");
        return false;
    }
    spec.method = static_cast<int>(method);
    spec.precedence = prec;
    if (method != 1) {
        if (!skipBytes(dataLen - 3)) {
            report_error(ErrorCategory::SyntaxError, position(), "Unexpected EOF in JPX stream");
            return false;
        }
        return true;
    }
    if (dataLen < 7 || !readULong(&spec.enumCs)) {
        report_error(ErrorCategory::SyntaxError, position(),
                     "Bad colour box in JPX stream");
        return false;
    }
    uint32_t cs = spec.enumCs;
    // Enumerated values above 24 and the listed ones are rejected, which fails the whole parse.
    if (cs > 24 || cs == 2 || cs == 5 || cs == 6 || cs == 7 || cs == 8 || cs == 10 || cs == 15 ||
        cs == 19) {
        report_error(ErrorCategory::SyntaxError, position(), "Unknown colour space in JPX stream");
        return false;
    }
    uint32_t rest = dataLen - 7;
    // 14 is the CIELab space. Its box holds either seven 4-byte parameters, for a data length of 7
    // + 28 = 35, or none, in which case the defaults below are stored.
    if (cs == 14) {
        if (dataLen == 35) {
            for (uint32_t& p : spec.lab)
                if (!readULong(&p)) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Unexpected EOF in JPX stream");
                    return false;
                }
            rest = 0;
        } else if (dataLen == 7) {
            const uint32_t defaults[7] = {100, 0, 255, 128, 255, 96, 0x00443530};
            std::copy(defaults, defaults + 7, spec.lab);
        } else {
            report_error(ErrorCategory::SyntaxError, position(), "Bad CIELab colour box");
            return false;
        }
    }
    // Data past the enumerated space are read over so the next box lines up.
    if (!skipBytes(rest)) {
        report_error(ErrorCategory::SyntaxError, position(), "Unexpected EOF in JPX stream");
        return false;
    }
    // The box with the highest precedence wins and a tie keeps the first read, e.g. precedences 0
    // then 1 keep the second, while 0 then 0 keep the first.
    if (!haveCS_ || cs_.precedence < spec.precedence) {
        cs_ = spec;
        haveCS_ = true;
    }
    return true;
}

// Turns the configured policy into a yes or no for a palette with this many columns. setupChannels
// and imageParams both use it, so probing and decoding agree on whether a palette applies.
bool JpxDecoder::appliesPalette(unsigned columns) const {
    switch (params_.palette) {
        case JpxPaletteUse::Apply:
            return true;
        case JpxPaletteUse::Drop:
            return false;
        case JpxPaletteUse::ApplyIfOneColumn:
            return columns == 1;
    }
    // Reached only for a policy value outside the three named ones.
    return true;
}

// Reads the entry count, the column count and one depth byte per column, then the values entry by
// entry. Depths are stored as the sign bit plus the bit count, e.g. 0x07 becomes 8 bits unsigned
// and 0x87 becomes 8 bits signed.
bool JpxDecoder::readPaletteBox(uint32_t dataLen) {
    unsigned entries, columns;
    if (!readUWord(&entries) || !readUByte(&columns)) {
        report_error(ErrorCategory::SyntaxError, position(), "Unexpected EOF in JPX stream");
        return false;
    }
    JpxPalette pal;
    pal.entries = entries;
    pal.columns = columns;
    bool usable = entries <= kMaxPaletteEntries;
    for (unsigned i = 0; i < columns; ++i) {
        unsigned b;
        if (!readUByte(&b)) {
            report_error(ErrorCategory::SyntaxError, position(), "Unexpected EOF in JPX stream");
            return false;
        }
        unsigned depth = (b & 0x7F) + 1;
        if (depth > kMaxPaletteDepth) usable = false;
        pal.depths.push_back((b & 0x80) | depth);
    }
    // An unusable palette leaves palette_ and havePalette_ as they were. Its values are skipped by
    // data length, the 3 + columns header bytes having already been read.
    if (!usable) {
        // Too large to apply: the components are served as they are.
        report_error(ErrorCategory::SyntaxError, position(), "Palette too large; skipped");
        if (dataLen < 3 + columns || !skipBytes(dataLen - 3 - columns)) {
            report_error(ErrorCategory::SyntaxError, position(), "Unexpected EOF in JPX stream");
            return false;
        }
        return true;
    }
    // Each value takes ceil(depth / 8) bytes, e.g. 1 byte at 8 bits and 2 at 12, and is
    // sign-extended when its column is signed.
    pal.values.resize(size_t{entries} * columns);
    for (unsigned e = 0; e < entries; ++e)
        for (unsigned c = 0; c < columns; ++c) {
            unsigned depth = pal.depths[c] & 0x7F;
            if (!readNBytes((depth + 7) / 8, (pal.depths[c] & 0x80) != 0,
                            &pal.values[size_t{e} * columns + c])) {
                report_error(ErrorCategory::SyntaxError, position(),
                             "Unexpected EOF in JPX stream");
                return false;
            }
        }
    palette_ = std::move(pal);
    havePalette_ = true;
    return true;
}

// ---- codestream

bool JpxDecoder::readCodestream() {
    // Reads main-header marker segments until the first SOT, which starts the tile parts. Those
    // are read up to EOC, then every tile is decoded and decoded_ is set. The loop leaves only by
    // returning.
    int code;
    unsigned segLen;
    for (;;) {
        if (!readMarkerHeader(&code, &segLen)) {
            report_error(ErrorCategory::SyntaxError, position(), "Error in JPX codestream");
            return false;
        }
        switch (code) {
            case 0x4F:  // SOC
                break;
            case 0x51:  // SIZ
                if (haveSiz_) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Duplicate SIZ marker segment in JPX stream");
                    return false;
                }
                if (!readSiz()) return false;
                break;
            case 0x52:  // COD
                if (!readCod(nullptr)) return false;
                break;
            case 0x53:  // COC
                if (!readCoc(nullptr)) return false;
                break;
            case 0x5C:  // QCD
                if (!readQcd(nullptr, segLen)) return false;
                break;
            case 0x5D:  // QCC
                if (!readQcc(nullptr, segLen)) return false;
                break;
            case 0x5E:  // RGN
                if (!readRgn(nullptr, segLen)) return false;
                break;
            case 0x5F:  // POC
                if (!readPoc(nullptr, segLen)) return false;
                break;
            case 0x60: {  // PPM
                unsigned index;
                // The PPM segment's index byte is read and dropped, and the rest is appended as a
                // new entry of ppm_.
                if (segLen < 3 || !readUByte(&index) ||
                    !readSegmentData(segLen, 1, ppm_.emplace_back())) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Error in JPX PPM marker segment");
                    return false;
                }
                // Kept in arrival order; the index only numbers them.
                havePpm_ = true;
                break;
            }
            case 0x55:  // TLM
            case 0x57:  // PLM
            case 0x63:  // CRG
            case 0x64:  // COM
                // segLen includes its own two bytes, so segLen - 2 data bytes follow.
                if (segLen > 2 && !skipBytes(segLen - 2)) {
                    report_error(ErrorCategory::SyntaxError, position(), "Error in JPX codestream");
                    return false;
                }
                break;
            case 0x90: {  // SOT
                // Tile parts need the grid, the default coding style and the default quantisation
                // already in mainTile_.
                if (!haveSiz_ || !haveCod_ || !haveQcd_) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Missing SIZ, COD or QCD before the first tile in JPX stream");
                    return false;
                }
                // The PPM data become one continuous run of packed headers, which
                // takePackedHeaders splits up per tile part.
                for (const std::vector<uint8_t>& part : ppm_)
                    packedMain_.insert(packedMain_.end(), part.begin(), part.end());
                ppm_.clear();
                // A to-end tile part that found the end marker inside its data has already
                // consumed it, so no further marker is read.
                do {
                    if (!readTilePart()) return false;
                    if (eocTaken_) {
                        code = 0xD9;
                        break;
                    }
                    if (!readMarkerHeader(&code, &segLen)) {
                        report_error(ErrorCategory::SyntaxError, position(),
                                     "Missing EOC marker in JPX codestream");
                        return false;
                    }
                } while (code == 0x90);
                if (code != 0xD9) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Missing EOC marker in JPX codestream");
                    return false;
                }
                // Every tile must have had at least one tile part, which is what creates it,
                // before any tile is decoded.
                for (const std::unique_ptr<JpxTile>& tile : tiles_)
                    if (!tile || !tile->initialised) {
                        report_error(ErrorCategory::SyntaxError, position(),
                                     "JPX tile without any tile part");
                        return false;
                    }
                // Tiles are decoded in index order, and the first failure stops the parse.
                for (std::unique_ptr<JpxTile>& tile : tiles_)
                    if (!decodeTile(*tile)) return false;
                decoded_ = true;
                return true;
            }
            default:
                report_error(ErrorCategory::SyntaxError, position(),
                             "Unknown marker segment %02x in JPX stream", code);
                // Unknown segments are reported and skipped by length, and parsing carries on.
                if (segLen > 2) skipBytes(segLen - 2);
                break;
        }
    }
}

// Reads the image and tile grid, then the sign, precision and subsampling of each component, and
// checks the sample, tile and component counts against the decoder's limits. It also resets the
// sample, code-block and precinct budgets and sizes tiles_ with empty slots.
bool JpxDecoder::readSiz() {
    unsigned rsiz, csiz;
    if (!readUWord(&rsiz) || !readULong(&xSize_) || !readULong(&ySize_) || !readULong(&xOffset_) ||
        !readULong(&yOffset_) || !readULong(&xTileSize_) || !readULong(&yTileSize_) ||
        !readULong(&xTileOffset_) || !readULong(&yTileOffset_) || !readUWord(&csiz)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX SIZ marker segment");
        return false;
    }
    // When an ihdr box was read, SIZ must agree with it on the component count.
    if (haveImgHdr_ && csiz != nComps_) {
        report_error(ErrorCategory::SyntaxError, position(),
                     "Different number of components in JPX SIZ marker segment");
        return false;
    }
    // The image area must be non-empty and the first tile must cover the image origin, e.g. tile
    // offset 0 with tile size 256 allows an image offset of at most 255.
    if (xSize_ == 0 || ySize_ == 0 || xOffset_ >= xSize_ || yOffset_ >= ySize_ || xTileSize_ == 0 ||
        yTileSize_ == 0 || xTileOffset_ > xOffset_ || yTileOffset_ > yOffset_ ||
        uint64_t{xOffset_} >= uint64_t{xTileOffset_} + xTileSize_ ||
        uint64_t{yOffset_} >= uint64_t{yTileOffset_} + yTileSize_) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX SIZ marker segment");
        return false;
    }
    if (csiz < 1 || csiz > kMaxComponents) {
        report_error(ErrorCategory::SyntaxError, position(), "Bad component count in JPX stream");
        return false;
    }
    // E.g. xSize_ 1000, tile offset 0 and tile width 256 give 4 tile columns. The check below
    // bounds tiles times components before anything is allocated.
    uint64_t nx = ceil_div(xSize_ - xTileOffset_, xTileSize_);
    uint64_t ny = ceil_div(ySize_ - yTileOffset_, yTileSize_);
    if (nx * ny * csiz > kMaxTileComps) {
        report_error(ErrorCategory::SyntaxError, position(), "Too many JPX tiles");
        return false;
    }
    nComps2_ = csiz;
    nXTiles_ = static_cast<uint32_t>(nx);
    nYTiles_ = static_cast<uint32_t>(ny);
    std::vector<JpxCompParams> params(csiz);
    uint64_t samples = 0;
    for (JpxCompParams& comp : params) {
        unsigned ssiz, xr, yr;
        if (!readUByte(&ssiz) || !readUByte(&xr) || !readUByte(&yr)) {
            report_error(ErrorCategory::SyntaxError, position(), "Error in JPX SIZ marker segment");
            return false;
        }
        if (xr == 0 || yr == 0) {
            report_error(ErrorCategory::SyntaxError, position(), "Error in JPX SIZ marker segment");
            return false;
        }
        comp.isSigned = (ssiz & 0x80) != 0;
        // Ssiz holds precision minus one in its low seven bits and the sign in its top bit, e.g.
        // 0x07 is 8 bits unsigned.
        comp.precision = (ssiz & 0x7F) + 1;
        comp.xrsiz = xr;
        comp.yrsiz = yr;
        if (comp.precision > kMaxPrecision) {
            report_error(ErrorCategory::Unimplemented, position(),
                         "JPX precision of %u bits is not supported", comp.precision);
            return false;
        }
        // Counts the samples of a component subsampled by xr and yr, e.g. xSize_ 1000, xOffset_ 0
        // and xr 2 give 500 columns.
        samples += (ceil_div(xSize_, xr) - ceil_div(xOffset_, xr)) *
                   (ceil_div(ySize_, yr) - ceil_div(yOffset_, yr));
    }
    if (samples > kMaxSamples) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX image too large");
        return false;
    }
    // Limits that apply across the whole codestream start full at each SIZ.
    samplesLeft_ = kMaxSamples;
    blocksLeft_ = kMaxCodeBlocks;
    precinctsLeft_ = kMaxPrecincts;
    // Slots stay null until a tile's first tile part copies mainTile_ into them.
    tiles_.resize(nx * ny);
    mainTile_.comps.reserve(csiz);
    for (const JpxCompParams& p : params) mainTile_.comps.emplace_back(p);
    haveSiz_ = true;
    return true;
}

// Precinct sizes come as one byte per resolution level, levels + 1 in all, when the coding style's
// precinct flag is set; otherwise every level gets 0xFF. Callers have already limited levels to
// 32.
bool JpxDecoder::readPrecinctSizes(JpxCompParams* comp, bool given) {
    for (unsigned r = 0; r <= comp->levels; ++r) {
        unsigned b = 0xFF;
        if (given && !readUByte(&b)) return false;
        comp->precinctSizes[r] = static_cast<uint8_t>(b);
    }
    return true;
}

// Parses COD: coding style, progression order, layer count and multiple-component transform, then
// the per-component decomposition levels, code-block size, code-block style, wavelet and optional
// precinct sizes. The result applies to every component of the given tile, or of mainTile_ when
// onlyTile is null.
bool JpxDecoder::readCod(JpxTile* onlyTile) {
    if (!haveSiz_) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX COD marker segment before SIZ");
        return false;
    }
    unsigned style, progression, layers, mct, levels, xcb, ycb, cbStyle, wavelet;
    if (!readUByte(&style) || !readUByte(&progression) || !readUWord(&layers) || !readUByte(&mct) ||
        !readUByte(&levels) || !readUByte(&xcb) || !readUByte(&ycb) || !readUByte(&cbStyle) ||
        !readUByte(&wavelet)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX COD marker segment");
        return false;
    }
    // Code-block exponents are stored offset by 2, so xcb + ycb + 4 <= 12 limits a block to 4096
    // samples, e.g. xcb = ycb = 4 gives 64 by 64. The layer count must be at least 1.
    if (levels > 32 || xcb > 8 || ycb > 8 || xcb + ycb + 4 > 12 || progression > 4 || layers == 0 ||
        wavelet > 1) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX COD marker segment");
        return false;
    }
    JpxCompParams coding;
    coding.codingStyle = static_cast<uint8_t>(style);
    coding.levels = levels;
    coding.cbWidthExp = xcb + 2;
    coding.cbHeightExp = ycb + 2;
    coding.cbStyle = static_cast<uint8_t>(cbStyle);
    coding.wavelet = static_cast<uint8_t>(wavelet);
    if (!readPrecinctSizes(&coding, style & 1)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX COD marker segment");
        return false;
    }
    auto apply = [&](JpxTile& tile) {
        tile.progression = static_cast<uint8_t>(progression);
        tile.layers = layers;
        tile.mct = static_cast<uint8_t>(mct);
        for (JpxTileComp& comp : tile.comps) {
            comp.codingStyle = coding.codingStyle;
            comp.levels = coding.levels;
            comp.cbWidthExp = coding.cbWidthExp;
            comp.cbHeightExp = coding.cbHeightExp;
            comp.cbStyle = coding.cbStyle;
            comp.wavelet = coding.wavelet;
            std::copy(std::begin(coding.precinctSizes), std::end(coding.precinctSizes),
                      comp.precinctSizes);
        }
    };
    // A COD overwrites every component of its target, including any earlier COC for it.
    if (onlyTile)
        apply(*onlyTile);
    else
        apply(mainTile_);
    // readCoc and the first SOT both require this flag.
    haveCod_ = true;
    return true;
}

// COC changes one component's coding in the given tile or mainTile_, and requires an earlier COD.
bool JpxDecoder::readCoc(JpxTile* onlyTile) {
    if (!haveCod_) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX COC marker segment before COD");
        return false;
    }
    unsigned comp, style, levels, xcb, ycb, cbStyle, wavelet;
    // Component indices take two bytes when there are more than 256 components, and one otherwise.
    bool ok = nComps2_ > 256 ? readUWord(&comp) : readUByte(&comp);
    if (!ok || !readUByte(&style) || !readUByte(&levels) || !readUByte(&xcb) || !readUByte(&ycb) ||
        !readUByte(&cbStyle) || !readUByte(&wavelet)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX COC marker segment");
        return false;
    }
    if (comp >= nComps2_ || levels > 32 || xcb > 8 || ycb > 8 || xcb + ycb + 4 > 12 ||
        wavelet > 1) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX COC marker segment");
        return false;
    }
    JpxCompParams coding;
    coding.levels = levels;
    if (!readPrecinctSizes(&coding, style & 1)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX COC marker segment");
        return false;
    }
    auto apply = [&](JpxTile& tile) {
        JpxTileComp& c = tile.comps[comp];
        // Only the precinct flag, bit 0, comes from COC; the other style bits stay as COD set
        // them.
        c.codingStyle = static_cast<uint8_t>((c.codingStyle & ~1u) | (style & 1));
        c.levels = levels;
        c.cbWidthExp = xcb + 2;
        c.cbHeightExp = ycb + 2;
        c.cbStyle = static_cast<uint8_t>(cbStyle);
        c.wavelet = static_cast<uint8_t>(wavelet);
        std::copy(std::begin(coding.precinctSizes), std::end(coding.precinctSizes),
                  c.precinctSizes);
    };
    if (onlyTile)
        apply(*onlyTile);
    else
        apply(mainTile_);
    return true;
}

// All count values are read so the stream stays aligned, but only the first kJpxMaxSteps are kept,
// and stepCount is clamped to match.
bool JpxDecoder::readQuantSteps(JpxCompParams* comp, unsigned count, bool bytes) {
    comp->stepCount = std::min<unsigned>(count, kJpxMaxSteps);
    for (unsigned i = 0; i < count; ++i) {
        unsigned step;
        if (!(bytes ? readUByte(&step) : readUWord(&step))) return false;
        if (i < kJpxMaxSteps) comp->steps[i] = static_cast<uint16_t>(step);
    }
    return true;
}

// The low five bits of Sqcd pick the step format: 0 is one byte per step, 1 a single 2-byte step,
// 2 two bytes per step. Counts come from segLen less its 2 length bytes and the Sqcd byte, e.g.
// style 2 with segLen 19 gives 8 steps.
bool JpxDecoder::readQcd(JpxTile* onlyTile, unsigned segLen) {
    if (!haveSiz_) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX QCD marker segment before SIZ");
        return false;
    }
    unsigned sq;
    JpxCompParams q;
    bool ok = readUByte(&sq);
    int style = static_cast<int>(sq & 0x1F);
    if (ok) {
        if (style == 0)
            ok = segLen >= 4 && readQuantSteps(&q, segLen - 3, true);
        else if (style == 1)
            ok = readQuantSteps(&q, 1, false);
        else if (style == 2)
            ok = segLen >= 5 && readQuantSteps(&q, (segLen - 3) / 2, false);
        else
            ok = false;
    }
    if (!ok) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX QCD marker segment");
        return false;
    }
    auto apply = [&](JpxTile& tile) {
        for (JpxTileComp& c : tile.comps) {
            // The whole Sqcd byte is kept, so its upper bits travel with the style.
            c.quantStyle = static_cast<uint8_t>(sq);
            c.stepCount = q.stepCount;
            std::copy(q.steps, q.steps + kJpxMaxSteps, c.steps);
        }
    };
    if (onlyTile)
        apply(*onlyTile);
    else
        apply(mainTile_);
    haveQcd_ = true;
    return true;
}

bool JpxDecoder::readQcc(JpxTile* onlyTile, unsigned segLen) {
    if (!haveQcd_) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX QCC marker segment before QCD");
        return false;
    }
    unsigned comp, sq;
    // h is the segment's fixed part: 2 length bytes, the component index and the Sqcc byte.
    unsigned h = nComps2_ > 256 ? 5 : 4;
    bool ok = (nComps2_ > 256 ? readUWord(&comp) : readUByte(&comp)) && readUByte(&sq);
    JpxCompParams q;
    int style = static_cast<int>(sq & 0x1F);
    if (ok) ok = comp < nComps2_;
    if (ok) {
        if (style == 0)
            ok = segLen > h && readQuantSteps(&q, segLen - h, true);
        else if (style == 1)
            ok = readQuantSteps(&q, 1, false);
        else if (style == 2)
            ok = segLen >= h + 2 && readQuantSteps(&q, (segLen - h) / 2, false);
        else
            ok = false;
    }
    if (!ok) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX QCC marker segment");
        return false;
    }
    // Applies to the one named component only, in the given tile or in mainTile_.
    auto apply = [&](JpxTile& tile) {
        JpxTileComp& c = tile.comps[comp];
        c.quantStyle = static_cast<uint8_t>(sq);
        c.stepCount = q.stepCount;
        std::copy(q.steps, q.steps + kJpxMaxSteps, c.steps);
    };
    if (onlyTile)
        apply(*onlyTile);
    else
        apply(mainTile_);
    return true;
}

// Reads the SOT segment (tile index, tile-part length counted from the SOT marker, part index,
// part count), then the tile-part header segments until SOD, after which the part's data are read.
bool JpxDecoder::readTilePart() {
    unsigned isot, tpsot, tnsot;
    uint32_t psot;
    if (!readUWord(&isot) || !readULong(&psot) || !readUByte(&tpsot) || !readUByte(&tnsot)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX SOT marker segment");
        return false;
    }
    // A tile's first part must have part index 0, and a later part is refused unless an earlier
    // one already set the tile up.
    if (isot >= tiles_.size() || (tpsot != 0 && (!tiles_[isot] || !tiles_[isot]->initialised))) {
        report_error(ErrorCategory::SyntaxError, position(),
                     "Weird tile-part header in JPX stream");
        return false;
    }
    if (!tiles_[isot]) tiles_[isot] = tile_from_main_header(mainTile_);
    JpxTile& tile = *tiles_[isot];
    // A length of 0 means the part runs to the end of the codestream.
    bool toEnd = psot == 0;
    // Byte counts never drop below 0; a count the file overstates ends at the data's end.
    auto consume = [](uint32_t count, uint64_t n) {
        return count > n ? count - static_cast<uint32_t>(n) : 0u;
    };
    // count tracks the bytes left in the part: the SOT marker and segment take 12 of Psot, and
    // each header segment takes segLen + 2. E.g. Psot 1000 with one 12-byte COD leaves 1000 - 12 -
    // 14 - 2 = 972 data bytes after SOD.
    uint32_t count = toEnd ? UINT32_MAX : consume(psot, 12);
    for (;;) {
        int code;
        unsigned segLen;
        if (!readMarkerHeader(&code, &segLen)) {
            report_error(ErrorCategory::SyntaxError, position(), "Error in JPX tile-part header");
            return false;
        }
        if (!toEnd) count = consume(count, uint64_t{segLen} + 2);
        bool coding = code == 0x52 || code == 0x53 || code == 0x5C || code == 0x5D;
        if (coding && tile.initialised) {
            // Coding and quantisation changes after the first tile part would
            // rebuild the structure under code blocks already decoded.
            report_error(ErrorCategory::SyntaxError, position(),
                         "JPX coding parameters in a later tile part");
            return false;
        }
        switch (code) {
            case 0x52:
                if (!readCod(&tile)) return false;
                break;
            case 0x53:
                if (!readCoc(&tile)) return false;
                break;
            case 0x5C:
                if (!readQcd(&tile, segLen)) return false;
                break;
            case 0x5D:
                if (!readQcc(&tile, segLen)) return false;
                break;
            case 0x5E:  // RGN
                if (!readRgn(&tile, segLen)) return false;
                break;
            case 0x5F:  // POC
                if (!readPoc(&tile, segLen)) return false;
                break;
            case 0x61: {  // PPT
                unsigned index;
                // PPT data after the index byte are appended to the tile's own packed headers.
                if (segLen < 3 || !readUByte(&index) || !readSegmentData(segLen, 1, tile.headers)) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Error in JPX PPT marker segment");
                    return false;
                }
                tile.packedHeaders = true;
                break;
            }
            case 0x58:  // PLT
            case 0x64:  // COM
                // Skipped by length.
                if (segLen > 2 && !skipBytes(segLen - 2)) return false;
                break;
            case 0x93: {  // SOD
                // The first tile part sets the tile up once its header segments have all been
                // read.
                if (tpsot == 0 && !setupTile(isot)) return false;
                // With PPM data, every tile part takes the next packed-header chunk.
                if (havePpm_) takePackedHeaders(tile);
                // The body is read first, then readTilePartData; the tile part fails if either
                // does.
                return readTilePartBody(tile, count, toEnd) && readTilePartData(tile);
            }
            default:
                report_error(ErrorCategory::SyntaxError, position(),
                             "Unknown marker segment %02x in JPX tile-part header", code);
                // Unknown tile-part header segments are reported and skipped by length.
                if (segLen > 2) skipBytes(segLen - 2);
                break;
        }
    }
}

// Appends this tile part's data as a new entry of tile.data, reading in 16 KiB chunks either at
// most count bytes or, when toEnd is set, everything to end of input.
bool JpxDecoder::readTilePartBody(JpxTile& tile, uint32_t count, bool toEnd) {
    std::vector<uint8_t>& data = tile.data.emplace_back();
    constexpr size_t kChunk = 16 * 1024;
    // Room for what the tile part says it holds, within reason for a count
    // a file can make up; given back when the data fall short of it.
    constexpr uint64_t kMaxReserve = uint64_t{64} << 20;
    uint64_t left = toEnd ? UINT64_MAX : count;
    // Reserves up to 64 MiB from the stated count; for a larger count the buffer grows as data
    // arrive.
    if (!toEnd) data.reserve(static_cast<size_t>(std::min<uint64_t>(count, kMaxReserve)));
    unsigned char chunk[kChunk];
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, left));
        int got = input()->readBlock(chunk, static_cast<int>(want));
        if (got <= 0) break;
        // A single tile part's data are limited to 2^32 - 1 bytes.
        if (data.size() + static_cast<size_t>(got) > UINT32_MAX) {
            report_error(ErrorCategory::SyntaxError, position(), "JPX tile data too large");
            return false;
        }
        data.insert(data.end(), chunk, chunk + got);
        left -= static_cast<uint64_t>(got);
    }
    if (toEnd) {
        // The last tile part runs up to the codestream's end marker.
        for (size_t i = data.size(); i >= 2; --i)
            if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) {
                // The search runs from the end, so an earlier FF D9 inside the coded data is kept.
                // If there is none, nothing is cut and eocTaken_ stays false, and readCodestream
                // then finds no end marker after this part.
                data.resize(i - 2);
                eocTaken_ = true;
                break;
            }
    }
    // Gives back reserved room when the data fall more than a chunk short of it.
    if (data.capacity() - data.size() > kChunk) data.shrink_to_fit();
    return true;
}

// packedMain_ is a run of chunks, each a 4-byte big-endian length followed by that many header
// bytes, and each call moves the next chunk into the tile's headers. E.g. 00 00 00 05 plus five
// bytes appends five and advances by 9. A length past the remaining data is cut to what remains,
// and with under 4 bytes left nothing is taken, though the tile is still marked as using packed
// headers.
void JpxDecoder::takePackedHeaders(JpxTile& tile) {
    tile.packedHeaders = true;
    if (packedMain_.size() - packedMainPos_ < 4) return;
    const uint8_t* p = packedMain_.data() + packedMainPos_;
    uint64_t n = uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
    packedMainPos_ += 4;
    n = std::min<uint64_t>(n, packedMain_.size() - packedMainPos_);
    p += 4;
    tile.headers.insert(tile.headers.end(), p, p + n);
    packedMainPos_ += static_cast<size_t>(n);
}

// Appends the segment's data bytes not yet read: segLen less its 2 length bytes and the used bytes
// already taken, e.g. segLen 10 with one index byte gives 7. A short read returns false with out
// already grown.
bool JpxDecoder::readSegmentData(unsigned segLen, unsigned used, std::vector<uint8_t>& out) {
    if (segLen < 2 + used) return false;
    size_t n = segLen - 2 - used;
    size_t have = out.size();
    out.resize(have + n);
    return input()->readBlock(out.data() + have, static_cast<int>(n)) == static_cast<int>(n);
}

// RGN holds a component index, a style and a shift, and its length must be exactly 4 plus the
// index bytes. Only style 0 is applied; other styles are reported and ignored.
bool JpxDecoder::readRgn(JpxTile* onlyTile, unsigned segLen) {
    unsigned comp, style, shift;
    const unsigned indexBytes = nComps2_ > 256 ? 2 : 1;
    bool ok = haveSiz_ && segLen == 4 + indexBytes &&
              (indexBytes == 2 ? readUWord(&comp) : readUByte(&comp)) && readUByte(&style) &&
              readUByte(&shift) && comp < nComps2_;
    if (!ok) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX RGN marker segment");
        return false;
    }
    if (style != 0) {
        report_error(ErrorCategory::Unimplemented, position(),
                     "JPX region of interest style %u is not supported; ignored", style);
        return true;
    }
    // Coefficients are at most 31 bits: a larger shift cannot be told from none.
    shift = std::min(shift, 31u);
    if (onlyTile)
        onlyTile->comps[comp].roiShift = shift;
    else
        mainTile_.comps[comp].roiShift = shift;
    return true;
}

// POC entries are 7 bytes, or 9 when component indices take two: resolution start, component
// start, layer end, resolution end, component end and progression order. Main-header entries go to
// changes_; tile-part entries go to the tile, which is then marked as having its own list.
bool JpxDecoder::readPoc(JpxTile* onlyTile, unsigned segLen) {
    const bool wide = nComps2_ > 256;
    const unsigned entryLen = wide ? 9 : 7;
    if (!haveSiz_ || segLen < 2 + entryLen) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX POC marker segment");
        return false;
    }
    std::vector<JpxProgression>& list = onlyTile ? onlyTile->changes : changes_;
    if (onlyTile) onlyTile->ownChanges = true;
    for (unsigned n = (segLen - 2) / entryLen; n > 0; --n) {
        unsigned rs, cs, lye, re, ce, order;
        bool ok = readUByte(&rs) && (wide ? readUWord(&cs) : readUByte(&cs)) && readUWord(&lye) &&
                  readUByte(&re) && (wide ? readUWord(&ce) : readUByte(&ce)) &&
                  readUByte(&order);
        if (!ok || order > 4 || list.size() >= kMaxProgressions) {
            report_error(ErrorCategory::SyntaxError, position(),
                         "Error in JPX POC marker segment");
            return false;
        }
        // A component end of 0 is replaced by 256, or by 16384 with two-byte indices.
        if (ce == 0) ce = wide ? 16384 : 256;
        // Fields are stored as resolution start and end, component start and end, layer end, then
        // order.
        list.push_back({rs, re, cs, ce, lye, static_cast<uint8_t>(order)});
    }
    // Bytes past the last whole entry are read over.
    return skipBytes((segLen - 2) % entryLen);
}

// ---- probe

void JpxDecoder::imageParams(int* bitsPerComponent, int* colorMode) {
    // Probes bit depth and colour mode without decoding: rewinds the input, reads headers only as
    // far as needed, and closes the input on every path. Outputs are written only when found, so
    // callers keep their own values otherwise.
    input()->reset();
    if (input()->peekByte() == 0xFF) {
        probeCodestreamParams(bitsPerComponent, colorMode);
        input()->close();
        return;
    }
    bool haveBpc = false, haveMode = false;
    int modePrec = 0;
    uint32_t type, boxLen, dataLen;
    while (readBoxHeader(&type, &boxLen, &dataLen)) {
        if (type == kBoxJp2Header) continue;
        if (type == kBoxImageHeader) {
            uint32_t h, w;
            unsigned nc, bpc, c, unk, ipr;
            // The ihdr depth byte plus one is reported as the bit depth.
            if (!readULong(&h) || !readULong(&w) || !readUWord(&nc) || !readUByte(&bpc) ||
                !readUByte(&c) || !readUByte(&unk) || !readUByte(&ipr))
                break;
            *bitsPerComponent = static_cast<int>(bpc) + 1;
            haveBpc = true;
        } else if (type == kBoxColorSpec) {
            unsigned method, approx;
            int prec;
            if (dataLen < 3 || !readUByte(&method) || !readByte(&prec) || !readUByte(&approx))
                break;
            if (method == 1) {
                uint32_t cs;
                if (dataLen < 7 || !readULong(&cs)) break;
                int mode = 0;
                // Listed enumerated spaces map to gray, CMYK or RGB; any other leaves mode 0 and
                // is not reported.
                if (cs == 0 || cs == 17)
                    mode = static_cast<int>(JpxColorMode::Gray);
                else if (cs == 12)
                    mode = static_cast<int>(JpxColorMode::Cmyk);
                else if (cs == 16 || cs == kJpxSycc || cs == 20 || cs == 21)
                    mode = static_cast<int>(JpxColorMode::Rgb);
                // As in readColorSpecBox, a higher precedence replaces the mode and a tie keeps
                // the first.
                if (mode && (!haveMode || prec > modePrec)) {
                    *colorMode = mode;
                    haveMode = true;
                    modePrec = prec;
                }
                if (!skipBytes(dataLen - 7)) break;
            } else if (!skipBytes(dataLen - 3)) {
                break;
            }
        } else if (type == kBoxPalette && params_.palette != JpxPaletteUse::Drop) {
            // Palette samples are what the image serves, when it applies.
            unsigned entries, columns, depth;
            // Only the first column's depth is read; the rest of the box is skipped.
            if (dataLen < 4 || !readUWord(&entries) || !readUByte(&columns) ||
                !readUByte(&depth) || !skipBytes(dataLen - 4))
                break;
            if (appliesPalette(columns)) {
                *bitsPerComponent = static_cast<int>(depth & 0x7F) + 1;
                haveBpc = true;
            }
        } else if (type == kBoxCodestream) {
            // The codestream is probed only for what the boxes did not give, and the probe ends at
            // the codestream box either way.
            if (!haveBpc || !haveMode) probeCodestreamParams(bitsPerComponent, colorMode);
            break;
        } else if (!skipBytes(dataLen)) {
            break;
        }
    }
    input()->close();
}

// Scans markers up to SIZ, reads past its fixed grid fields, and takes the first component's Ssiz
// byte as the depth for all. The component count picks the colour mode (1 gray, 3 RGB, 4 CMYK),
// and other counts leave it unset.
bool JpxDecoder::probeCodestreamParams(int* bitsPerComponent, int* colorMode) {
    int code;
    unsigned segLen;
    for (;;) {
        if (!readMarkerHeader(&code, &segLen)) return false;
        if (code == 0x51) break;
        // Segments of length 2 carry no data and markers without a length report 0, so both are
        // passed over without skipping.
        if (segLen >= 3 && !skipBytes(segLen - 2)) return false;
    }
    unsigned rsiz, csiz, ssiz;
    uint32_t skip;
    if (!readUWord(&rsiz)) return false;
    // The eight 4-byte grid fields of SIZ: image size, image offset, tile size and tile offset.
    for (int i = 0; i < 8; ++i)
        if (!readULong(&skip)) return false;
    if (!readUWord(&csiz) || !readUByte(&ssiz)) return false;
    *bitsPerComponent = static_cast<int>(ssiz & 0x7F) + 1;
    if (csiz == 1)
        *colorMode = static_cast<int>(JpxColorMode::Gray);
    else if (csiz == 3)
        *colorMode = static_cast<int>(JpxColorMode::Rgb);
    else if (csiz == 4)
        *colorMode = static_cast<int>(JpxColorMode::Cmyk);
    return true;
}
