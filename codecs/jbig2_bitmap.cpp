#include "codecs/jbig2_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/mem.h"

namespace {
// Charged per bitmap on top of its pixels, so that many tiny bitmaps cannot
// hide their real cost.
constexpr int64_t kObjectCost = 128;

int64_t clamp_int(int64_t v) {
    return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

void allocate(std::vector<uint8_t>& data, size_t size) {
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        throw MemoryError();
    }
}
}  // namespace

MonoBitmap::MonoBitmap(Jbig2Budget* budget, uint32_t number, int width, int height)
    : Jbig2Segment(number), budget_(budget), width_(width), height_(height) {
    if (width <= 0 || height <= 0) throw Jbig2Failure();
    lineBytes_ = static_cast<int>((int64_t{width} + 7) / 8);
    int64_t bytes = int64_t{lineBytes_} * height + 1;
    budget_->take(bytes + kObjectCost);
    try {
        allocate(data_, static_cast<size_t>(bytes));
    } catch (...) {
        budget_->give(bytes + kObjectCost);
        throw;
    }
}

MonoBitmap::MonoBitmap(uint32_t number, const MonoBitmap& other)
    : Jbig2Segment(number),
      budget_(other.budget_),
      width_(other.width_),
      height_(other.height_),
      lineBytes_(other.lineBytes_) {
    budget_->take(static_cast<int64_t>(other.data_.size()) + kObjectCost);
    try {
        allocate(data_, other.data_.size());
    } catch (...) {
        budget_->give(static_cast<int64_t>(other.data_.size()) + kObjectCost);
        throw;
    }
    std::memcpy(data_.data(), other.data_.data(), data_.size());
}

MonoBitmap::~MonoBitmap() {
    budget_->give(static_cast<int64_t>(data_.size()) + kObjectCost);
}

std::unique_ptr<MonoBitmap> MonoBitmap::getSlice(int64_t x, int64_t y, int w, int h) const {
    std::unique_ptr<MonoBitmap> slice(mem_new<MonoBitmap>(budget_, 0u, w, h));
    slice->clearToZero();
    for (int i = 0; i < h; ++i) {
        int64_t sy = y + i;
        if (sy < 0 || sy >= height_) continue;
        for (int j = 0; j < w; ++j) {
            int64_t sx = x + j;
            if (sx < 0 || sx >= width_) continue;
            if (getPixel(static_cast<int>(sx), static_cast<int>(sy))) slice->setPixel(j, i);
        }
    }
    return slice;
}

void MonoBitmap::expand(int newHeight, int pixel) {
    if (newHeight <= height_) return;
    int64_t bytes = int64_t{lineBytes_} * newHeight + 1;
    int64_t extra = bytes - static_cast<int64_t>(data_.size());
    budget_->take(extra);
    try {
        allocate(data_, static_cast<size_t>(bytes));
    } catch (...) {
        budget_->give(extra);
        throw;
    }
    std::memset(data_.data() + static_cast<size_t>(height_) * lineBytes_, pixel ? 0xFF : 0,
                static_cast<size_t>(newHeight - height_) * lineBytes_);
    height_ = newHeight;
}

void MonoBitmap::clearToZero() {
    std::fill(data_.begin(), data_.end(), uint8_t{0});
}

void MonoBitmap::clearToOne() {
    std::fill(data_.begin(), data_.end(), uint8_t{0xFF});
}

void MonoBitmap::duplicateRow(int yDst, int ySrc) {
    std::memcpy(row(yDst), row(ySrc), static_cast<size_t>(lineBytes_));
}

void MonoBitmap::combine(const MonoBitmap& source, int64_t x, int64_t y, int op) {
    if (op < 0 || op > 4) return;
    x = clamp_int(x);
    y = clamp_int(y);
    int64_t y0 = std::max<int64_t>(0, y);
    int64_t y1 = std::min<int64_t>(height_, y + source.height_);
    int64_t x0 = std::max<int64_t>(0, x);
    int64_t x1 = std::min<int64_t>(width_, x + source.width_);
    if (y0 >= y1 || x0 >= x1) return;
    for (int64_t dy = y0; dy < y1; ++dy) {
        int sy = static_cast<int>(dy - y);
        const uint8_t* src = source.data_.data() + static_cast<size_t>(sy) * source.lineBytes_;
        uint8_t* dst = row(static_cast<int>(dy));
        int64_t dx = x0;
        while (dx < x1) {
            int sx = static_cast<int>(dx - x);
            // As many pixels as fit in the rest of the destination byte.
            int n = static_cast<int>(std::min<int64_t>(8 - (dx & 7), x1 - dx));
            // Gather n source pixels into the top bits of s.
            unsigned s2 = (static_cast<unsigned>(src[sx >> 3]) << 8) |
                          ((sx >> 3) + 1 < source.lineBytes_ ? src[(sx >> 3) + 1] : 0u);
            unsigned s = (s2 << (sx & 7)) >> 8 & 0xFF;  // source pixels starting at sx
            unsigned mask = (0xFFu << (8 - n)) & 0xFF;
            s &= mask;
            int shift = static_cast<int>(dx & 7);
            s >>= shift;
            mask >>= shift;
            unsigned d = dst[dx >> 3];
            unsigned r;
            switch (op) {
                case 0:
                    r = d | s;
                    break;
                case 1:
                    r = d & (s | ~mask);
                    break;
                case 2:
                    r = d ^ s;
                    break;
                case 3:
                    r = d ^ (~s & mask);
                    break;
                default:
                    r = (d & ~mask) | s;
                    break;
            }
            dst[dx >> 3] = static_cast<uint8_t>((d & ~mask) | (r & mask));
            dx += n;
        }
    }
}
