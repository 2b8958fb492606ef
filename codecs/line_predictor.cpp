#include "codecs/line_predictor.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codecs/byte_source.h"
#include "support/mem.h"

namespace {
// Colours are at most 32 and bits at most 16, so a pixel spans at most 64 bytes.
constexpr int kMaxBytesPerPixel = 64;

int paeth(int left, int up, int upLeft) {
    int p = left + up - upLeft;
    int pa = std::abs(p - left);
    int pb = std::abs(p - up);
    int pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return left;
    return pb <= pc ? up : upLeft;
}
}  // namespace

LinePredictor::LinePredictor(ByteSource* owner, int predictor, int columns, int colours, int bits)
    : owner_(owner), predictor_(predictor), colours_(colours), bits_(bits) {
    // The limits keep every row size computation inside int.
    if (columns <= 0 || colours <= 0 || bits <= 0 || colours > 32 || bits > 16 ||
        columns >= 0x7fffffff / colours || columns * colours >= 0x7ffffff8 / bits)
        return;
    valuesPerRow_ = columns * colours;
    bytesPerPixel_ = (colours * bits + 7) / 8;
    rowSize_ = bytesPerPixel_ + (valuesPerRow_ * bits + 7) / 8;
    row_ = static_cast<unsigned char*>(mem_alloc(rowSize_));
    raw_ = static_cast<unsigned char*>(mem_alloc(rowSize_ - bytesPerPixel_ + 1));
    ok_ = true;
    reset();
}

LinePredictor::~LinePredictor() {
    mem_free(row_);
    mem_free(raw_);
}

void LinePredictor::reset() {
    if (!ok_) return;
    std::memset(row_, 0, static_cast<size_t>(rowSize_));
    index_ = rowEnd_ = rowSize_;
    firstRow_ = true;
    ended_ = false;
}

int LinePredictor::getByte() {
    if (index_ >= rowEnd_ && !fetchRow()) return -1;
    return row_[index_++];
}

int LinePredictor::peekByte() {
    if (index_ >= rowEnd_ && !fetchRow()) return -1;
    return row_[index_];
}

int LinePredictor::readBlock(unsigned char* buf, int n) {
    int done = 0;
    while (done < n) {
        if (index_ >= rowEnd_ && !fetchRow()) break;
        int take = std::min(rowEnd_ - index_, n - done);
        std::memcpy(buf + done, row_ + index_, static_cast<size_t>(take));
        index_ += take;
        done += take;
    }
    return done;
}

bool LinePredictor::fetchRow() {
    // After a cut row nothing further is served, even if raw bytes follow.
    if (ended_) return false;
    // A PNG row starts with its tag byte, which names the row's method.
    const int tagBytes = predictor_ >= 10 ? 1 : 0;
    const int rowBytes = rowSize_ - bytesPerPixel_;
    int got = std::max(owner_->readRawBlock(raw_, tagBytes + rowBytes) - tagBytes, 0);
    const bool firstRow = std::exchange(firstRow_, false);
    rowEnd_ = rowSize_;
    if (got < rowBytes) {
        ended_ = true;
        if (got == 0) return false;
        // The bytes the data never gave are zeros, which a TIFF sum reads.
        // A cut first row is served whole, as if over a row of zeros; a
        // later one ends at the cut and never serves the row before.
        std::memset(row_ + bytesPerPixel_ + got, 0, static_cast<size_t>(rowBytes - got));
        if (!firstRow) {
            rowEnd_ = bytesPerPixel_ + got;
            // A TIFF sample is only known when all its bits came, since the
            // bits the cut lost carry into the ones it kept.
            if (predictor_ == 2) {
                long long wholeBits = static_cast<long long>(got) * 8 / bits_ * bits_;
                rowEnd_ = bytesPerPixel_ + static_cast<int>(wholeBits / 8);
            }
            if (rowEnd_ == bytesPerPixel_) return false;
        }
    }
    undoPng(tagBytes ? raw_[0] + 10 : predictor_, raw_ + tagBytes, bytesPerPixel_ + got);
    if (predictor_ == 2) undoTiff();
    index_ = bytesPerPixel_;
    return true;
}

// Rebuilds the row's bytes up to end in place from the undecoded bytes.
// Methods 11 to 14 are the PNG filters; anything else copies the bytes.
void LinePredictor::undoPng(int method, const unsigned char* raw, int end) {
    const int bpp = bytesPerPixel_;
    unsigned char* row = row_;
    switch (method) {
        case 11:
            for (int i = bpp; i < end; ++i)
                row[i] = static_cast<unsigned char>(row[i - bpp] + raw[i - bpp]);
            break;
        case 12:
            for (int i = bpp; i < end; ++i)
                row[i] = static_cast<unsigned char>(row[i] + raw[i - bpp]);
            break;
        case 13:
            for (int i = bpp; i < end; ++i)
                row[i] = static_cast<unsigned char>((row[i - bpp] + row[i]) / 2 + raw[i - bpp]);
            break;
        case 14: {
            // The row before, bpp positions back, is overwritten before it is
            // needed as the upper-left byte, so it waits in this ring.
            unsigned char upLeftRing[kMaxBytesPerPixel] = {};
            int slot = 0;
            for (int i = bpp; i < end; ++i) {
                int up = row[i];
                int upLeft = upLeftRing[slot];
                upLeftRing[slot] = static_cast<unsigned char>(up);
                if (++slot == bpp) slot = 0;
                row[i] = static_cast<unsigned char>(paeth(row[i - bpp], up, upLeft) + raw[i - bpp]);
            }
            break;
        }
        default:
            std::memcpy(row + bpp, raw, static_cast<size_t>(end - bpp));
            break;
    }
}

void LinePredictor::undoTiff() {
    if (bits_ == 8) {
        for (int i = bytesPerPixel_ + colours_; i < rowSize_; ++i)
            row_[i] = static_cast<unsigned char>(row_[i] + row_[i - colours_]);
        return;
    }
    // Samples of any other depth are unpacked, summed per component and
    // packed back in place; the writer never passes the reader.
    const uint32_t mask = (1u << bits_) - 1;
    uint32_t previous[32] = {};
    uint32_t inBuf = 0, outBuf = 0;
    int inBits = 0, outBits = 0;
    int inPos = bytesPerPixel_, outPos = bytesPerPixel_;
    int component = 0;
    for (int v = 0; v < valuesPerRow_; ++v) {
        while (inBits < bits_) {
            inBuf = (inBuf << 8) | row_[inPos++];
            inBits += 8;
        }
        uint32_t sample = (inBuf >> (inBits - bits_)) & mask;
        inBits -= bits_;
        previous[component] = (previous[component] + sample) & mask;
        outBuf = (outBuf << bits_) | previous[component];
        outBits += bits_;
        while (outBits >= 8) {
            row_[outPos++] = static_cast<unsigned char>(outBuf >> (outBits - 8));
            outBits -= 8;
        }
        if (++component == colours_) component = 0;
    }
    if (outBits > 0) {
        // The low bits past the last sample keep their input values.
        int keep = 8 - outBits;
        row_[outPos] =
            static_cast<unsigned char>((outBuf << keep) | (row_[outPos] & ((1u << keep) - 1)));
    }
}
