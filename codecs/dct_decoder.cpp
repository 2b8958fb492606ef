/*
 * Decodes baseline and progressive JPEG data read from an inner ByteSource and delivers rows of
 * interleaved 8-bit samples, converted by dct_write_row when a colour transform applies. reset
 * reads the header segments and setupImage sizes every buffer. Baseline frames are then decoded
 * one MCU row at a time, only as readBlock asks for lines. Progressive frames, and frames whose
 * first scan lacks some components, decode every scan into per-component coefficient buffers
 * during reset; readBlock then only runs the inverse transform row by row. The entropy decoder
 * keeps a left-aligned 64-bit buffer, DC predictors and an end-of-band run across calls, and
 * leaves any marker it meets in pendingMarker_ for the header reader.
 */
#include "codecs/dct_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "support/mem.h"
#include "support/report_error.h"

namespace {

// Natural-order index (row * 8 + column) of each zig-zag position.
constexpr int kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Where each zig-zag position is kept: coefficients and quantisers are
// stored column by column, the order in which the inverse DCT reads them.
constexpr auto kZigZag = [] {
    // Transposes each natural index: zig-zag position 2 is natural index 8 (row 1, column 0) and
    // is stored at 0 * 8 + 1 = 1.
    std::array<int, 64> order{};
    for (int k = 0; k < 64; ++k) order[k] = kNaturalOrder[k] % 8 * 8 + kNaturalOrder[k] / 8;
    return order;
}();

// Codes that follow an 0xFF byte; restartCheck expects the restart markers to run from kRst0 to
// kRst0 + 7.
enum Marker {
    kSof0 = 0xC0,
    kSof1 = 0xC1,
    kSof2 = 0xC2,
    kDht = 0xC4,
    kRst0 = 0xD0,
    kSoi = 0xD8,
    kEoi = 0xD9,
    kSos = 0xDA,
    kDqt = 0xDB,
    kDri = 0xDD,
    kApp0 = 0xE0,
    kApp14 = 0xEE,
};

// Biggest DC difference size of 8-bit samples.
constexpr int kMaxDcSize = 11;

// Every store into a coefficient block goes through this clamp, so corrupt input gives extreme
// values rather than wrapped ones.
int16_t saturate16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Eight buffered bytes without a marker byte among them go into a bit
// buffer (left-aligned, count bits held) at once; false when they are not
// there.
inline bool take_word(uint64_t& bits, int& count, BlockInput& input) {
    // With more than 56 bits held, not even one whole byte fits, and the memcpy below needs all
    // eight bytes to be buffered.
    if (count > 56 || input.available() < 8) return false;
    uint64_t word;
    std::memcpy(&word, input.next(), 8);
    constexpr uint64_t kOnes = 0x0101010101010101;
    // The zero-byte test run on ~word, which is true when any byte of word is 0xFF. Such a byte
    // may start a marker or stuffed 0xFF00 pair, so the byte-by-byte path handles it.
    if ((~word - kOnes) & word & (kOnes << 7)) return false;
    // Puts the first stream byte in the most significant bits on a little-endian host, matching
    // the left alignment of the buffer.
    word = __builtin_bswap64(word);
    // Only whole bytes count: with 20 bits held, 5 bytes are taken and count becomes 60. The shift
    // still brought in 4 bits of the sixth byte, so the mask that follows clears them. With count
    // 0, all 8 bytes fit, count reaches 64 and no mask is applied.
    int take = (64 - count) >> 3;
    bits |= word >> count;
    count += take * 8;
    // Bits past the whole bytes taken stay zero.
    if (count < 64) bits &= ~(~uint64_t{0} >> count);
    input.consume(take);
    return true;
}

// The DC value after a difference, kept in a range no valid stream leaves,
// so that hostile sums cannot overflow.
constexpr int next_dc(int previous, int diff) {
    // A difference of up to 11 bits on a clamped predictor stays far from int overflow.
    return std::clamp(previous + diff, -65536, 65535);
}

// The amplitude of s magnitude bits v.
constexpr int extend(int v, int s) {
    // s = 3: v = 2 gives 2 - 8 + 1 = -5 and v = 5 stays 5. Callers never pass s = 0, because the
    // shift by s - 1 needs s of at least 1.
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}
}  // namespace

DctDecoder::DctDecoder(ByteSource* inner, const DctParams& params)
    : FilterSource(inner), params_(params) {}

// Leaves the decoder with done_ set, so reads yield no data until setupImage succeeds. The output
// line's memory is released as well.
void DctDecoder::clearState() {
    for (Component& c : comps_) c = Component{};
    compCount_ = 0;
    scan_ = Scan{};
    std::memset(quant_, 0, sizeof quant_);
    for (HuffmanTable& t : dcTables_) t = HuffmanTable{};
    for (HuffmanTable& t : acTables_) t = HuffmanTable{};
    restartInterval_ = 0;
    colorTransform_ = params_.colorTransform;
    jfif_ = adobe_ = frameSeen_ = progressive_ = frameMode_ = false;
    width_ = height_ = 0;
    mcuRow_ = 0;
    line_ = lines_ = 0;
    colour_ = DctColour::Keep;
    done_ = true;
    resetBits();
    pendingMarker_ = -1;
    out_.clear();
    out_.shrink_to_fit();
    outPos_ = outLength_ = 0;
}

// Frees the image buffers before the inner chain is closed.
void DctDecoder::close() {
    clearState();
    FilterSource::close();
}

// Order matters: the inner source is rewound before input_ starts reading it, and then the decoder
// state is cleared. Any failure, including running out of memory, ends in the cleared state, so
// the stream reads as empty.
void DctDecoder::reset() {
    inner_->reset();
    input_.start(inner_);
    clearState();
    try {
        if (!setupImage()) clearState();
    } catch (const MemoryError&) {
        report_error(ErrorCategory::Internal, -1, "Out of memory for a DCT image");
        clearState();
    } catch (const std::bad_alloc&) {
        report_error(ErrorCategory::Internal, -1, "Out of memory for a DCT image");
        clearState();
    }
}

bool DctDecoder::setupImage() {
    if (!readHeader() || !frameSeen_) return false;
    // One component is always laid out as 1x1, whatever its sampling factors, so its MCU is a
    // single 8x8 block.
    if (compCount_ == 1) comps_[0].h = comps_[0].v = 1;
    maxH_ = maxV_ = 1;
    for (int i = 0; i < compCount_; ++i) {
        maxH_ = std::max(maxH_, comps_[i].h);
        maxV_ = std::max(maxV_, comps_[i].v);
    }
    mcuWidth_ = maxH_ * 8;
    mcuHeight_ = maxV_ * 8;
    // Still negative when neither the parameters nor an Adobe segment set it. Three components are
    // then transformed unless there is no JFIF segment and their ids are 'R', 'G', 'B'. Any other
    // count is left as it is.
    if (colorTransform_ < 0) {
        if (compCount_ == 3) {
            bool rgbIds = comps_[0].id == 'R' && comps_[1].id == 'G' && comps_[2].id == 'B';
            colorTransform_ = jfif_ ? 1 : rgbIds ? 0 : 1;
        } else {
            colorTransform_ = 0;
        }
    }
    // Rounds up to whole MCUs: width 100 with maxH_ 2 gives 16-pixel MCUs and 7 per line.
    mcusPerLine_ = (width_ + mcuWidth_ - 1) / mcuWidth_;
    mcusPerColumn_ = (height_ + mcuHeight_ - 1) / mcuHeight_;
    // readHeader stopped at the first scan header, so scan_ describes the first scan. If that scan
    // lacks components, an output line cannot be built from one pass, and the whole frame has to
    // be stored.
    frameMode_ = progressive_ || scan_.count != compCount_;
    for (int i = 0; i < compCount_; ++i) {
        Component& c = comps_[i];
        // Block counts include the MCU padding, so blocksPerLine can be larger than the
        // component's own width needs.
        c.blocksPerLine = mcusPerLine_ * c.h;
        c.blocksPerColumn = mcusPerColumn_ * c.v;
        c.rowWidth = c.blocksPerLine * 8;
        // Holds one MCU row of this component: c.v * 8 lines of rowWidth samples each, plus
        // kDctRowSpare bytes.
        c.rows.assign(static_cast<size_t>(c.rowWidth) * static_cast<size_t>(c.v * 8) + kDctRowSpare,
                      0);
        // Components sampled below maxH_ are widened to full width here before rows are
        // interleaved.
        if (c.h != maxH_) c.wide.resize(static_cast<size_t>(width_) + kDctRowSpare);
    }
    colour_ = !colorTransform_ ? DctColour::Keep
              : compCount_ == 3 ? DctColour::Rgb
              : compCount_ == 4 ? DctColour::Cmyk
                                : DctColour::Keep;
    // One output line: width_ pixels of compCount_ samples each, plus spare.
    out_.resize(static_cast<size_t>(width_) * static_cast<size_t>(compCount_) + kDctRowSpare);
    if (frameMode_) {
        // Checked before any coefficient buffer is made, as int64 so that the product of the MCU
        // counts cannot overflow.
        int64_t samples =
            int64_t{mcusPerLine_} * mcuWidth_ * mcusPerColumn_ * mcuHeight_ * compCount_;
        if (samples > kMaxFrameSamples) {
            report_error(ErrorCategory::SyntaxError, -1, "DCT image too large (%d x %d)", width_,
                         height_);
            return false;
        }
        for (int i = 0; i < compCount_; ++i) {
            Component& c = comps_[i];
            c.coefs = decoder_buffer<int16_t>(static_cast<size_t>(c.blocksPerLine) *
                                              static_cast<size_t>(c.blocksPerColumn) * 64);
        }
        // Each pass decodes one scan. readHeader then reads up to the next scan header and returns
        // false at EOI or at the end of the data, which ends the loop.
        int scans = 0;
        do {
            if (++scans > kMaxScans) {
                report_error(ErrorCategory::SyntaxError, -1, "Too many scans in DCT stream");
                break;
            }
            decodeScan();
        } while (readHeader());
    } else {
        // Baseline data is decoded lazily, so only the bit and restart state is readied here.
        resetBits();
        restartsLeft_ = restartInterval_;
        nextRestart_ = 0;
    }
    // Reached only after a successful setup; until then nextLine reports no data.
    done_ = false;
    return true;
}

// Whole lines go straight into the caller's buffer when they fit there.
int DctDecoder::readBlock(unsigned char* buf, int n) {
    // Output left over from a partly copied line is served first. A whole line is written straight
    // into buf only when kDctRowSpare bytes of room stay beyond it, as out_ has. Otherwise the
    // line goes into out_: with n = 10 and 300-byte lines, 10 bytes are copied and outPos_ keeps
    // the rest for the next call.
    const int lineBytes = width_ * compCount_;
    int done = 0;
    while (done < n) {
        if (outPos_ < outLength_) {
            int take = static_cast<int>(std::min<int64_t>(outLength_ - outPos_, n - done));
            std::memcpy(buf + done, out_.data() + outPos_, static_cast<size_t>(take));
            outPos_ += take;
            done += take;
        } else if (n - done >= lineBytes + kDctRowSpare) {
            // Stops early only at the end of the image, so fewer than n bytes mean the data has
            // ended.
            if (!nextLine()) break;
            writeLine(buf + done);
            done += lineBytes;
        } else if (!fillOutput()) {
            break;
        }
    }
    return done;
}

// Fills out_ with the next line and makes all of it pending for readBlock.
bool DctDecoder::fillOutput() {
    if (!nextLine()) return false;
    writeLine(out_.data());
    outPos_ = 0;
    outLength_ = width_ * compCount_;
    return true;
}

bool DctDecoder::nextLine() {
    // line_ and lines_ track the lines still unread in the MCU row already decoded.
    if (line_ < lines_) return true;
    if (done_) return false;
    // After the last MCU row, a baseline stream still checks for its end-of-image marker.
    if (mcuRow_ >= mcusPerColumn_) {
        done_ = true;
        if (!frameMode_) readTrailer();
        return false;
    }
    if (frameMode_) {
        reconstructMcuRow();
    } else if (!decodeMcuRow()) {
        done_ = true;
        return false;
    }
    // The last MCU row may be short: height 100 with 16-line MCUs gives 7 rows, the last holding
    // 100 - 96 = 4 lines.
    lines_ = std::min(mcuHeight_, height_ - mcuRow_ * mcuHeight_);
    line_ = 0;
    ++mcuRow_;
    return true;
}

void DctDecoder::readTrailer() {
    // Usually gets the marker that ended the entropy-coded data, which nextMarker hands out first.
    int marker = nextMarker();
    if (marker != kEoi)
        report_error(ErrorCategory::SyntaxWarning, -1, "Missing end-of-image marker in DCT stream");
}

bool DctDecoder::decodeMcuRow() {
    // Zeroed for each block, since decodeBaseline writes only the coefficients the stream codes.
    int16_t coefs[64];
    for (int mx = 0; mx < mcusPerLine_; ++mx) {
        if (!restartCheck()) return false;
        for (int i = 0; i < compCount_; ++i) {
            Component& c = comps_[i];
            for (int v = 0; v < c.v; ++v) {
                for (int h = 0; h < c.h; ++h) {
                    std::memset(coefs, 0, sizeof coefs);
                    bool onlyDc;
                    if (!decodeBaseline(c, coefs, &onlyDc)) {
                        report_error(ErrorCategory::SyntaxError, -1, "Bad DCT data");
                        return false;
                    }
                    // Block (h, v) of MCU mx lands at column (mx * c.h + h) * 8 and line v * 8 of
                    // the component's MCU row buffer.
                    uint8_t* dst = c.rows.data() + static_cast<size_t>(v * 8) * c.rowWidth +
                                   (mx * c.h + h) * 8;
                    dct_idct_block(coefs, quant_[c.quant], dst, c.rowWidth, onlyDc);
                }
            }
        }
    }
    return true;
}

void DctDecoder::reconstructMcuRow() {
    // Transforms the stored coefficients of this MCU row, padding blocks included. The DC-only
    // shortcut is never taken here.
    for (int i = 0; i < compCount_; ++i) {
        Component& c = comps_[i];
        for (int v = 0; v < c.v; ++v) {
            size_t by = static_cast<size_t>(mcuRow_ * c.v + v);
            for (int bx = 0; bx < c.blocksPerLine; ++bx) {
                const int16_t* block =
                    c.coefs.get() +
                    (by * static_cast<size_t>(c.blocksPerLine) + static_cast<size_t>(bx)) * 64;
                uint8_t* dst = c.rows.data() + static_cast<size_t>(v * 8) * c.rowWidth + bx * 8;
                dct_idct_block(block, quant_[c.quant], dst, c.rowWidth, false);
            }
        }
    }
}

void DctDecoder::writeLine(uint8_t* dst) {
    // One source row for each component, all of them full width.
    const uint8_t* rows[4];
    for (int i = 0; i < compCount_; ++i) {
        Component& c = comps_[i];
        const uint8_t* src = c.rows.data() + static_cast<size_t>(line_ * c.v / maxV_) * c.rowWidth;
        if (c.h != maxH_) {
            dct_widen_row(src, c.h, maxH_, width_, c.wide.data());
            src = c.wide.data();
        }
        rows[i] = src;
    }
    dct_write_row(rows, compCount_, width_, colour_, dst);
    ++line_;
}

void DctDecoder::decodeScan() {
    // Each scan starts with empty bits, zero DC predictors and a new restart count.
    resetBits();
    restartsLeft_ = restartInterval_;
    nextRestart_ = 0;
    // A scan with one component is not interleaved. It covers only the blocks of the component's
    // own size, and each block is one restart unit.
    if (scan_.count == 1) {
        Component& c = comps_[scan_.comps[0]];
        // Width 20 with maxH_ 2 gives 2 MCUs and 4 luminance blocks per line, but for h = 2 this
        // is 20 samples, so only 3 blocks per line are coded.
        int compWidth = (width_ * c.h + maxH_ - 1) / maxH_;
        int compHeight = (height_ * c.v + maxV_ - 1) / maxV_;
        int blocksX = (compWidth + 7) / 8, blocksY = (compHeight + 7) / 8;
        for (int by = 0; by < blocksY; ++by) {
            for (int bx = 0; bx < blocksX; ++bx) {
                int16_t* block =
                    c.coefs.get() +
                    (static_cast<size_t>(by) * c.blocksPerLine + static_cast<size_t>(bx)) * 64;
                if (!restartCheck() || !decodeBlock(c, block)) {
                    report_error(ErrorCategory::SyntaxError, -1, "Bad DCT scan data");
                    return;
                }
            }
        }
        return;
    }
    // Interleaved scans go MCU by MCU, taking each listed component's h x v blocks in order.
    for (int my = 0; my < mcusPerColumn_; ++my) {
        for (int mx = 0; mx < mcusPerLine_; ++mx) {
            if (!restartCheck()) {
                report_error(ErrorCategory::SyntaxError, -1, "Bad DCT restart marker");
                return;
            }
            for (int i = 0; i < scan_.count; ++i) {
                Component& c = comps_[scan_.comps[i]];
                for (int v = 0; v < c.v; ++v) {
                    for (int h = 0; h < c.h; ++h) {
                        size_t bx = static_cast<size_t>(mx * c.h + h);
                        size_t by = static_cast<size_t>(my * c.v + v);
                        int16_t* block = c.coefs.get() + (by * c.blocksPerLine + bx) * 64;
                        if (!decodeBlock(c, block)) {
                            report_error(ErrorCategory::SyntaxError, -1, "Bad DCT scan data");
                            return;
                        }
                    }
                }
            }
        }
    }
}

// ---- Header ----

int DctDecoder::read16() {
    // -1 when either byte is missing, which callers treat as failure or as an invalid length.
    int hi = input_.getByte();
    int lo = input_.getByte();
    if (hi < 0 || lo < 0) return -1;
    return hi << 8 | lo;
}

int DctDecoder::nextMarker() {
    // A marker met by the entropy decoder is returned first, before any more input is read.
    if (pendingMarker_ >= 0) {
        int m = pendingMarker_;
        pendingMarker_ = -1;
        return m;
    }
    for (;;) {
        int c;
        // Skips bytes up to an 0xFF, then any run of 0xFF fill bytes.
        do c = input_.getByte();
        while (c >= 0 && c != 0xFF);
        if (c < 0) return -1;
        do c = input_.getByte();
        while (c == 0xFF);
        if (c < 0) return -1;
        // 0xFF 0x00 is stuffed data rather than a marker, so the search goes on.
        if (c != 0) return c;
    }
}

bool DctDecoder::skipBytes(int n) {
    return input_.skip(n);
}

bool DctDecoder::skipSegment() {
    // The segment length counts its own two bytes.
    int length = read16();
    return length >= 2 && skipBytes(length - 2);
}

bool DctDecoder::readHeader() {
    for (;;) {
        // Reads segment after segment until a scan header, EOI or the end of the data.
        int marker = nextMarker();
        bool ok = true;
        switch (marker) {
            case -1:
            case kEoi:
                return false;
            case kSoi:
                break;
            case kSof0:
            case kSof1:
            case kSof2:
                // A second frame would change the sizes the buffers were made for.
                if (frameSeen_) {
                    report_error(ErrorCategory::SyntaxError, -1, "Second frame in DCT stream");
                    return false;
                }
                ok = readFrame(marker == kSof2);
                break;
            case kDht:
                ok = readHuffmanTables();
                break;
            case kDqt:
                ok = readQuantTables();
                break;
            case kDri:
                ok = readRestartInterval();
                break;
            case kApp0:
                ok = readApp0();
                break;
            case kApp14:
                ok = readApp14();
                break;
            case kSos:
                return readScanHeader();
            default:
                // Codes from 0xE0 up are skipped by their length. Any other unknown marker fails
                // the header.
                if (marker >= 0xE0) {
                    ok = skipSegment();
                } else {
                    report_error(ErrorCategory::Unimplemented, -1, "Unsupported DCT marker 0x%02x",
                                 marker);
                    ok = false;
                }
                break;
        }
        if (!ok) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad DCT header");
            return false;
        }
    }
}

bool DctDecoder::readFrame(bool progressive) {
    // The segment length is not checked; the fields are read in order.
    read16();
    int precision = input_.getByte();
    height_ = read16();
    width_ = read16();
    int count = input_.getByte();
    // compCount_ stays 0 on a bad count, so no component state is left in use.
    if (count < 1 || count > 4) {
        compCount_ = 0;
        return false;
    }
    // Only 8-bit samples and a height given in the frame itself are accepted.
    if (precision != 8 || height_ <= 0 || width_ <= 0) return false;
    compCount_ = count;
    for (int i = 0; i < count; ++i) {
        Component& c = comps_[i];
        c.id = input_.getByte();
        int sampling = input_.getByte();
        c.quant = input_.getByte();
        if (c.id < 0 || sampling < 0) return false;
        // The high nibble is the horizontal factor and the low nibble the vertical one, each 1 to
        // 4.
        c.h = sampling >> 4;
        c.v = sampling & 15;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quant < 0 || c.quant > 3) return false;
    }
    frameSeen_ = true;
    progressive_ = progressive;
    return true;
}

bool DctDecoder::readHuffmanTables() {
    // Several tables may share one segment; the total must use up its length exactly.
    int remaining = read16() - 2;
    while (remaining > 0) {
        int classIndex = input_.getByte();
        // The high nibble picks DC (0) or AC (bit 0x10); the low nibble picks one of four slots.
        if (classIndex < 0 || (classIndex & 0x0F) > 3) return false;
        HuffmanTable& t = (classIndex & 0x10 ? acTables_ : dcTables_)[classIndex & 0x0F];
        int counts[16];
        int total = 0;
        for (int& n : counts) {
            n = input_.getByte();
            if (n < 0) return false;
            total += n;
        }
        // 17 bytes of class and counts, then one byte for each symbol.
        remaining -= 17 + total;
        if (remaining < 0) return false;
        t = HuffmanTable{};
        // Canonical codes: each length starts at twice the code that follows the last code of the
        // previous length. Counts 0, 2, 1 give codes 00 and 01 at length 2, and then 100 at length
        // 3.
        int code = 0, symbol = 0;
        for (int length = 1; length <= 16; ++length) {
            t.firstSymbol[length] = symbol;
            t.firstCode[length] = code;
            t.count[length] = counts[length - 1];
            symbol += counts[length - 1];
            code = (code + counts[length - 1]) * 2;
        }
        for (int i = 0; i < total; ++i) {
            int s = input_.getByte();
            if (s < 0) return false;
            // Symbols past 256 are read but not kept; the lookups below ignore indexes that high.
            if (i < 256) t.symbols[i] = static_cast<uint8_t>(s);
        }
        // For every kLookBits-bit prefix, the shortest code it starts with is found. A zero entry
        // means that no code of kLookBits bits or fewer matches.
        for (int prefix = 0; prefix < (1 << kLookBits); ++prefix) {
            for (int length = 1; length <= kLookBits; ++length) {
                int c = prefix >> (kLookBits - length);
                int offset = c - t.firstCode[length];
                int index = t.firstSymbol[length] + offset;
                if (offset >= 0 && offset < t.count[length] && index < 256) {
                    int symbol = t.symbols[index];
                    // Length in the high byte and symbol in the low byte. Lengths are at least 1,
                    // so a match is never zero.
                    t.fast[prefix] = static_cast<uint16_t>(length << 8 | symbol);
                    int size = symbol & 15, taken = length + size;
                    if (size && taken <= kLookBits) {
                        int bits = (prefix >> (kLookBits - taken)) & ((1 << size) - 1);
                        // Packs the amplitude * 256, the run in bits 4..7 and the bits taken, code
                        // plus magnitude, in bits 0..3. Taken fits only while kLookBits is below
                        // 16. Symbol 0x12 with a 3-bit code and magnitude bits 01 gives -2 * 256 +
                        // 16 + 5.
                        t.fastAc[prefix] = extend(bits, size) * 256 + (symbol >> 4 << 4) + taken;
                    }
                    break;
                }
            }
        }
    }
    return remaining == 0;
}

bool DctDecoder::readQuantTables() {
    // Each table is 8-bit (64 bytes) or 16-bit (128 bytes) when the high nibble is 1. Slots 0 to
    // 3.
    int remaining = read16() - 2;
    while (remaining > 0) {
        int pt = input_.getByte();
        if (pt < 0 || (pt >> 4) > 1 || (pt & 15) > 3) return false;
        bool wide = pt >> 4;
        for (int i = 0; i < 64; ++i) {
            int v = wide ? read16() : input_.getByte();
            if (v < 0) return false;
            // Stored column-major through kZigZag, the order the inverse transform reads.
            quant_[pt & 15][kZigZag[i]] = v;
        }
        remaining -= 1 + (wide ? 128 : 64);
    }
    return remaining == 0;
}

bool DctDecoder::readRestartInterval() {
    // The segment length must be exactly 4. An interval of 0 turns restart checking off.
    if (read16() != 4) return false;
    restartInterval_ = read16();
    return restartInterval_ >= 0;
}

bool DctDecoder::readApp0() {
    int length = read16();
    if (length < 2) return false;
    int rest = length - 2;
    // Segments shorter than five bytes are skipped without checking the id.
    if (rest >= 5) {
        unsigned char id[5];
        for (unsigned char& b : id) {
            int c = input_.getByte();
            if (c < 0) return false;
            b = static_cast<unsigned char>(c);
        }
        if (std::memcmp(id, "JFIF\0", 5) == 0) jfif_ = true;
        rest -= 5;
    }
    return skipBytes(rest);
}

// Only the Adobe segment sets the colour transform; any other use of the
// marker is skipped like an unknown application segment.
bool DctDecoder::readApp14() {
    int length = read16();
    if (length < 2) return false;
    // Too short to carry a transform byte, so it is skipped whole.
    if (length < 14) return skipBytes(length - 2);
    unsigned char data[12];
    for (unsigned char& b : data) {
        int c = input_.getByte();
        if (c < 0) return false;
        b = static_cast<unsigned char>(c);
    }
    if (std::memcmp(data, "Adobe", 5) == 0) {
        // The twelfth byte after the length becomes the transform, overriding the parameters and
        // the default chosen in setupImage.
        colorTransform_ = data[11];
        adobe_ = true;
    }
    return skipBytes(length - 14);
}

bool DctDecoder::readScanHeader() {
    // The length must equal 6 + 2 * count.
    int length = read16();
    int count = input_.getByte();
    if (count < 1 || count > 4 || count > compCount_ || length != 2 * count + 6) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad DCT scan header");
        scan_.count = 0;
        return false;
    }
    scan_.count = count;
    bool used[4] = {};
    for (int i = 0; i < count; ++i) {
        int id = input_.getByte();
        int tables = input_.getByte();
        int found = -1;
        // The component at the same index is tried first, and then all the others by id.
        if (i < compCount_ && comps_[i].id == id) found = i;
        for (int j = 0; j < compCount_ && found < 0; ++j)
            if (comps_[j].id == id) found = j;
        // Rejects unknown ids, a component listed twice and table selectors above 3.
        if (id < 0 || tables < 0 || found < 0 || used[found] || (tables >> 4) > 3 ||
            (tables & 15) > 3) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad DCT scan component");
            return false;
        }
        used[found] = true;
        scan_.comps[i] = found;
        comps_[found].dcTable = tables >> 4;
        comps_[found].acTable = tables & 15;
    }
    // ss and se bound the zig-zag band this scan codes; ah and al are the successive-approximation
    // bit positions.
    scan_.ss = input_.getByte();
    scan_.se = input_.getByte();
    int approx = input_.getByte();
    if (scan_.ss < 0 || scan_.se > 63 || scan_.ss > scan_.se || approx < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad DCT scan header");
        return false;
    }
    scan_.ah = approx >> 4;
    scan_.al = approx & 15;
    // In progressive frames, DC scans code only position 0 and AC scans carry one component.
    if (progressive_ && ((scan_.ss == 0 && scan_.se != 0) || (scan_.ss > 0 && count != 1))) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad progressive DCT scan");
        return false;
    }
    return true;
}

// ---- Entropy-coded data ----

void DctDecoder::resetBits() {
    // Also run at every restart marker, where DC prediction and any end-of-band run start over.
    bitBuf_ = 0;
    bitCount_ = 0;
    dataEnded_ = false;
    eobrun_ = 0;
    for (Component& c : comps_) c.prevDc = 0;
}

int DctDecoder::nextDataByte() {
    // 0xFF 0x00 gives the data byte 0xFF. Any other marker code ends the data and waits in
    // pendingMarker_. The end of input also gives -1, with no marker saved.
    int c = input_.getByte();
    if (c != 0xFF) return c;
    int d;
    do d = input_.getByte();
    while (d == 0xFF);
    if (d == 0) return 0xFF;
    if (d > 0) pendingMarker_ = d;
    return -1;
}

// The data end at a marker, which waits in pendingMarker_, so filling never
// takes bytes beyond the entropy-coded segment.
void DctDecoder::fillBits() {
    // The word path is used first, while no marker has been met.
    if (!dataEnded_ && take_word(bitBuf_, bitCount_, input_)) return;
    // Leaves 57 to 64 bits, or fewer once the data ends. Bits past the end read as zero, but
    // bitCount_ does not count them.
    while (bitCount_ <= 56 && !dataEnded_) {
        int c = nextDataByte();
        if (c < 0) {
            dataEnded_ = true;
            break;
        }
        bitBuf_ |= static_cast<uint64_t>(c) << (56 - bitCount_);
        bitCount_ += 8;
    }
}

int DctDecoder::decodeHuffman(const HuffmanTable& t) {
    if (bitCount_ < 16) fillBits();
    // Peeks the top 16 bits, the longest possible code.
    uint32_t bits = static_cast<uint32_t>(bitBuf_ >> 48);
    int length = 0, symbol = -1;
    // The table covers codes of up to kLookBits bits; longer ones are found by comparing with each
    // length's first code.
    if (uint16_t e = t.fast[bits >> (16 - kLookBits)]) {
        length = e >> 8;
        symbol = e & 0xFF;
    } else {
        for (int l = kLookBits + 1; l <= 16; ++l) {
            int offset = static_cast<int>(bits >> (16 - l)) - t.firstCode[l];
            int index = t.firstSymbol[l] + offset;
            if (offset >= 0 && offset < t.count[l] && index < 256) {
                length = l;
                symbol = t.symbols[index];
                break;
            }
        }
    }
    // Fails when no code matches, or when the match needs bits past the end of the data.
    if (symbol < 0 || length > bitCount_) return -1;
    bitBuf_ <<= length;
    bitCount_ -= length;
    return symbol;
}

bool DctDecoder::receive(int s, int* value) {
    // Takes the next s bits as an unsigned value from the top of the buffer; s = 0 takes nothing.
    if (s == 0) {
        *value = 0;
        return true;
    }
    if (bitCount_ < s) fillBits();
    if (bitCount_ < s) return false;
    *value = static_cast<int>(bitBuf_ >> (64 - s));
    bitBuf_ <<= s;
    bitCount_ -= s;
    return true;
}

bool DctDecoder::receiveExtended(int s, int* value) {
    if (!receive(s, value)) return false;
    if (s > 0) *value = extend(*value, s);
    return true;
}

bool DctDecoder::restartCheck() {
    // Called before every restart unit. With interval 2, RST0 is expected before unit 2 and RST1
    // before unit 4, and after RST7 the cycle starts again at RST0.
    if (restartInterval_ == 0) return true;
    if (restartsLeft_ == 0) {
        int marker = nextMarker();
        if (marker != kRst0 + nextRestart_) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad DCT restart marker");
            return false;
        }
        nextRestart_ = (nextRestart_ + 1) & 7;
        // Bits left before the marker are padding and are dropped with the predictors.
        resetBits();
        restartsLeft_ = restartInterval_;
    }
    --restartsLeft_;
    return true;
}

bool DctDecoder::decodeBlock(Component& c, int16_t* coefs) {
    bool onlyDc;
    // Progressive blocks use four cases, by band (DC when ss is 0) and by first pass (ah 0) or
    // refinement.
    if (!progressive_) return decodeBaseline(c, coefs, &onlyDc);
    if (scan_.ss == 0) return scan_.ah == 0 ? decodeDcFirst(c, coefs) : decodeDcRefine(coefs);
    return scan_.ah == 0 ? decodeAcFirst(c, coefs) : decodeAcRefine(c, coefs);
}

bool DctDecoder::decodeDc(Component& c, int* dc) {
    int size = decodeHuffman(dcTables_[c.dcTable]);
    // Sizes above 11 cannot come from 8-bit samples.
    if (size < 0 || size > kMaxDcSize) return false;
    int diff;
    if (!receiveExtended(size, &diff)) return false;
    // The clamped predictor carries from block to block of this component until the next reset.
    c.prevDc = next_dc(c.prevDc, diff);
    *dc = c.prevDc;
    return true;
}

// The bit buffer is held in locals across the block's coefficients and
// written back around every call that uses it.
bool DctDecoder::decodeBaseline(Component& c, int16_t* coefs, bool* onlyDc) {
    // The locals are reloaded after every member call that may have changed bitBuf_ or bitCount_.
    uint64_t bits = bitBuf_;
    int count = bitCount_;
    auto save = [&] {
        bitBuf_ = bits;
        bitCount_ = count;
    };
    auto load = [&] {
        bits = bitBuf_;
        count = bitCount_;
    };
    // 32 bits hold a code and its magnitude bits.
    auto refill = [&] {
        // After the data has ended, or when no clean word is buffered, the byte-by-byte fill runs
        // on the members.
        if (dataEnded_ || !take_word(bits, count, input_)) {
            save();
            fillBits();
            load();
        }
    };
    if (count < 32) refill();
    const HuffmanTable& dcTable = dcTables_[c.dcTable];
    int size;
    // The fast DC lookup is used only when every bit of its code is held. Otherwise decodeHuffman
    // does the full search.
    uint16_t f = dcTable.fast[bits >> (64 - kLookBits)];
    if (f && (f >> 8) <= count) {
        bits <<= f >> 8;
        count -= f >> 8;
        size = f & 0xFF;
    } else {
        save();
        size = decodeHuffman(dcTable);
        load();
    }
    // count below size means the magnitude bits ran past the end of the data.
    if (size < 0 || size > kMaxDcSize || count < size) {
        save();
        return false;
    }
    int diff = 0;
    if (size) {
        diff = extend(static_cast<int>(bits >> (64 - size)), size);
        bits <<= size;
        count -= size;
    }
    c.prevDc = next_dc(c.prevDc, diff);
    coefs[0] = saturate16(c.prevDc);
    const HuffmanTable& ac = acTables_[c.acTable];
    bool acStored = false;
    // k counts zig-zag positions. Positions past 63 in corrupt data are not stored, but their bits
    // are still used up.
    for (int k = 1; k < 64;) {
        if (count < 32) refill();
        const uint32_t peek = static_cast<uint32_t>(bits >> (64 - kLookBits));
        // Most codes and their magnitude bits come in one lookup.
        int32_t e = ac.fastAc[peek];
        // The low four bits, run and amplitude come out of the packed entry correctly for negative
        // amplitudes too, since the amplitude is a multiple of 256.
        int taken = e & 15;
        if (e && taken <= count) {
            bits <<= taken;
            count -= taken;
            // The run skips zero coefficients before the stored one.
            k += (e >> 4) & 15;
            if (k <= 63) {
                coefs[kZigZag[k]] = static_cast<int16_t>(e >> 8);
                acStored = true;
            }
            ++k;
            continue;
        }
        int rs;
        // Symbols with a short code but no packed entry, such as end of block, run 15 zeros, or
        // codes too long to carry their magnitude bits.
        if (uint16_t f = ac.fast[peek]) {
            int length = f >> 8;
            if (length > count) {
                save();
                return false;
            }
            bits <<= length;
            count -= length;
            rs = f & 0xFF;
        } else {
            save();
            // Failures here return without reloading; the members already hold the state.
            rs = decodeHuffman(ac);
            if (rs < 0) return false;
            load();
        }
        int run = rs >> 4, size = rs & 15;
        // Size 0 is end of block, except run 15, which skips 16 zero coefficients.
        if (size == 0) {
            if (run != 15) break;
            k += 16;
            continue;
        }
        k += run;
        if (count < size) {
            save();
            return false;
        }
        int value = extend(static_cast<int>(bits >> (64 - size)), size);
        bits <<= size;
        count -= size;
        if (k <= 63) {
            coefs[kZigZag[k]] = saturate16(value);
            acStored = true;
        }
        ++k;
    }
    // The members must hold the final bit state before returning, since the next block starts from
    // them.
    save();
    *onlyDc = !acStored;
    return true;
}

bool DctDecoder::decodeDcFirst(Component& c, int16_t* coefs) {
    int dc;
    if (!decodeDc(c, &dc)) return false;
    // A first DC pass stores the value shifted up to bit al.
    coefs[0] = saturate16(int64_t{dc} * (1 << scan_.al));
    return true;
}

bool DctDecoder::decodeDcRefine(int16_t* coefs) {
    int bit;
    if (!receive(1, &bit)) return false;
    // A refinement sets bit al of the DC value when the bit read is 1.
    if (bit) coefs[0] = saturate16(coefs[0] | (1 << scan_.al));
    return true;
}

bool DctDecoder::decodeAcFirst(Component& c, int16_t* coefs) {
    // This block lies inside an end-of-band run, so it has no coefficients in this band.
    if (eobrun_ > 0) {
        --eobrun_;
        return true;
    }
    const HuffmanTable& ac = acTables_[c.acTable];
    for (int k = scan_.ss; k <= scan_.se;) {
        int rs = decodeHuffman(ac);
        if (rs < 0) return false;
        int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run < 15) {
                int extra;
                if (!receive(run, &extra)) return false;
                // A run of 2^run + extra blocks, this one included, ends its band; run 2 with
                // extra 1 skips 4 more blocks.
                eobrun_ = (1 << run) + extra - 1;
                break;
            }
            k += 16;
            continue;
        }
        k += run;
        int value;
        if (!receiveExtended(size, &value)) return false;
        // Stored at bit al, like the DC pass.
        if (k <= 63) coefs[kZigZag[k]] = saturate16(int64_t{value} * (1 << scan_.al));
        ++k;
    }
    return true;
}

bool DctDecoder::decodeAcRefine(Component& c, int16_t* coefs) {
    // A refinement moves a nonzero coefficient one step of 1 << al away from zero, keeping its
    // sign.
    const int p1 = 1 << scan_.al, m1 = -p1;
    auto refine = [&](int16_t& coef) {
        int bit;
        if (!receive(1, &bit)) return false;
        // Only when bit al is not set yet, so the same bit is never added twice.
        if (bit && (coef & p1) == 0) coef = saturate16(coef + (coef >= 0 ? p1 : m1));
        return true;
    };
    int k = scan_.ss;
    if (eobrun_ == 0) {
        const HuffmanTable& ac = acTables_[c.acTable];
        while (k <= scan_.se) {
            int rs = decodeHuffman(ac);
            if (rs < 0) return false;
            int run = rs >> 4, size = rs & 15;
            int value = 0;
            if (size != 0) {
                int bit;
                if (!receive(1, &bit)) return false;
                value = bit ? p1 : m1;
            } else if (run != 15) {
                int extra;
                if (!receive(run, &extra)) return false;
                // No minus one here: this block still refines its tail below and then takes one
                // from the count.
                eobrun_ = (1 << run) + extra;
                break;
            }
            // Skip run coefficients that are still zero, refining the others
            // on the way; the new value goes into the next zero one.
            for (; k <= scan_.se; ++k) {
                // The zeros counted by run are only those still zero; nonzero coefficients passed
                // on the way each take one correction bit.
                int16_t& coef = coefs[kZigZag[k]];
                if (coef != 0) {
                    if (!refine(coef)) return false;
                } else if (run == 0) {
                    // A new coefficient goes into the zero position after the run. A run of 15
                    // zeros with no value just skips them.
                    if (value) coef = saturate16(value);
                    ++k;
                    break;
                } else {
                    --run;
                }
            }
        }
    }
    // Blocks inside an end-of-band run still receive correction bits for their nonzero
    // coefficients.
    if (eobrun_ > 0) {
        for (; k <= scan_.se; ++k) {
            int16_t& coef = coefs[kZigZag[k]];
            if (coef != 0 && !refine(coef)) return false;
        }
        --eobrun_;
    }
    return true;
}
