// Combining JBIG2 bitmaps: every width, offset and operator against the same
// combination done pixel by pixel. Narrow rows, one to four bytes, take paths
// of their own, and rows of one byte on both sides are taken eight at a time.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "codecs/jbig2_bitmap.h"

namespace {
std::unique_ptr<MonoBitmap> random_bitmap(Jbig2Budget* budget, int w, int h, std::mt19937& rng) {
    auto bm = std::make_unique<MonoBitmap>(budget, 0u, w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rng() & 1) bm->setPixel(x, y);
    return bm;
}

int apply(int op, int d, int s) {
    switch (op) {
        case 0: return d | s;
        case 1: return d & s;
        case 2: return d ^ s;
        case 3: return 1 - (d ^ s);
        default: return s;
    }
}
}  // namespace

TEST(MonoBitmapTest, CombineMatchesPixelByPixel) {
    std::mt19937 rng(7);
    Jbig2Budget budget;
    const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 57, 64, 65, 71, 130};
    int rounds = 0;
    for (int dw : widths)
        for (int sw : widths) {
            const int dh = 1 + static_cast<int>(rng() % 40), sh = 1 + static_cast<int>(rng() % 40);
            for (int k = 0; k < 6; ++k, ++rounds) {
                const int op = k % 5;
                auto dst = random_bitmap(&budget, dw, dh, rng);
                auto src = random_bitmap(&budget, sw, sh, rng);
                MonoBitmap before(0u, *dst);
                const int64_t x = static_cast<int64_t>(rng() % (dw + sw + 16)) - sw - 8;
                const int64_t y = static_cast<int64_t>(rng() % (dh + sh + 4)) - sh - 2;
                // Every other round clips to a part of the destination.
                int64_t cx0 = 0, cy0 = 0, cx1 = dw, cy1 = dh;
                if (k % 2) {
                    cx0 = rng() % dw;
                    cx1 = cx0 + 1 + rng() % (dw - cx0);
                    cy0 = rng() % dh;
                    cy1 = cy0 + 1 + rng() % (dh - cy0);
                }
                const int64_t work = dst->combine(*src, x, y, op, cx0, cy0, cx1, cy1);
                SCOPED_TRACE("dst " + std::to_string(dw) + "x" + std::to_string(dh) + " src " +
                             std::to_string(sw) + "x" + std::to_string(sh) + " at " +
                             std::to_string(x) + "," + std::to_string(y) + " op " +
                             std::to_string(op));
                int64_t rowsChanged = 0;
                for (int yy = 0; yy < dh; ++yy) {
                    bool rowInside = false;
                    for (int xx = 0; xx < dw; ++xx) {
                        const bool inside = xx >= cx0 && xx < cx1 && yy >= cy0 && yy < cy1 &&
                                            xx - x >= 0 && xx - x < sw && yy - y >= 0 &&
                                            yy - y < sh;
                        rowInside = rowInside || inside;
                        const int d = before.getPixel(xx, yy);
                        const int expect =
                            inside ? apply(op, d, src->getPixel(static_cast<int>(xx - x),
                                                                 static_cast<int>(yy - y)))
                                   : d;
                        ASSERT_EQ(dst->getPixel(xx, yy), expect) << "pixel " << xx << "," << yy;
                    }
                    rowsChanged += rowInside;
                }
                // Work is charged for every row drawn, and only then: half a
                // unit at least, kWordWork for each of its words (three at
                // most).
                if (rowsChanged == 0) {
                    EXPECT_EQ(work, 0);
                } else {
                    EXPECT_GE(work, (rowsChanged + 1) / 2);
                    EXPECT_LE(work, rowsChanged * 3 * kWordWork);
                }
            }
        }
    EXPECT_GT(rounds, 1000);
}

// A tall column drawn onto a column: rows of one byte on both sides, drawn
// eight at a time, up to the last rows of the bitmap.
TEST(MonoBitmapTest, CombinesColumnsOfOneByteRows) {
    std::mt19937 rng(11);
    Jbig2Budget budget;
    for (int h : {1, 7, 8, 9, 63, 64, 1001}) {
        for (int sx = 0; sx < 8; ++sx)
            for (int op = 0; op < 5; ++op) {
                const int w = 1 + static_cast<int>(rng() % 8), sw = 1 + static_cast<int>(rng() % 8);
                auto dst = random_bitmap(&budget, w, h, rng);
                auto src = random_bitmap(&budget, sw, h, rng);
                MonoBitmap before(0u, *dst);
                const int64_t x = static_cast<int64_t>(rng() % 8) - sx;
                dst->combine(*src, x, 0, op);
                for (int yy = 0; yy < h; ++yy)
                    for (int xx = 0; xx < w; ++xx) {
                        const bool inside = xx - x >= 0 && xx - x < sw;
                        const int d = before.getPixel(xx, yy);
                        ASSERT_EQ(dst->getPixel(xx, yy),
                                  inside ? apply(op, d, src->getPixel(static_cast<int>(xx - x), yy))
                                         : d)
                            << h << " rows, op " << op << ", pixel " << xx << "," << yy;
                    }
            }
    }
}

// Pixel memory of large bitmaps gone is kept for the next ones: it stays live
// in the budget, comes back cleared where the new bitmap starts blank, is
// left alone by a lazy bitmap, and gives way to new bitmaps at the budget's
// edge.
TEST(MonoBitmapTest, SparePixelMemoryIsClearedCountedAndGivesWay) {
    Jbig2Budget budget;
    const int w = 4096, h = 1024;  // 512 KiB
    const int64_t bytes = int64_t{w / 8} * h + 1, size = 4 * bytes - 3;
    {
        auto black = std::make_unique<MonoBitmap>(&budget, 0u, w, h * 4, 1);
        EXPECT_EQ(black->getPixel(w - 1, 4 * h - 1), 1);
    }
    EXPECT_EQ(budget.live(), size);
    for (bool lazy : {false, true}) {
        auto blank = std::make_unique<MonoBitmap>(&budget, 0u, w, h * 4, 0, lazy);
        EXPECT_EQ(budget.live(), (lazy ? 2 * size : size) + 128);
        int set = 0;
        for (int64_t i = 0; i < size; ++i) set += blank->data()[i] != 0;
        EXPECT_EQ(set, 0) << (lazy ? "lazy" : "blank");
    }
    // The lazy bitmap's block was kept too.
    EXPECT_EQ(budget.live(), 2 * size);
    budget.dropSpares();
    // One spare again.
    MonoBitmap(&budget, 0u, w, h * 4, 1);
    EXPECT_EQ(budget.live(), size);
    // A block of another size is not reused; past the budget the spare goes
    // first, and a bitmap that fits then is made.
    auto small = std::make_unique<MonoBitmap>(&budget, 0u, w, h, 0);
    EXPECT_EQ(budget.live(), size + bytes + 128);
    const int64_t rest = Jbig2Budget::kMaxLiveBytes - bytes - 128 - 128;
    auto big = std::make_unique<MonoBitmap>(&budget, 0u, 8, static_cast<int>(rest - 1), 0);
    EXPECT_EQ(budget.live(), Jbig2Budget::kMaxLiveBytes);
    big.reset();
    small.reset();
    budget.dropSpares();
    EXPECT_EQ(budget.live(), 0);
}
