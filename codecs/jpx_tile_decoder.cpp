// Tile decoding of JpxDecoder: the tile structure with its precincts, the
// packet walk in every progression order, packet headers with tag trees, and
// the decoding of each code block from the codeword bytes of all its layers.
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "codecs/jpx_decoder.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {
// Rounds a quotient up, which maps tile corners onto a subsampled component grid: ceil_div(7, 2)
// is 4, and ceil_div(8, 2) is 4.
uint64_t ceil_div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

uint64_t ceil_shift(uint64_t a, unsigned s) {
    // Rounds a / 2^s up. A shift by 64 or more is undefined in C++, so that case is answered
    // directly: any non-zero value rounds up to 1 and zero stays 0. For example, ceil_shift(5, 1)
    // is 3.
    return s >= 64 ? (a ? 1 : 0) : (a + (uint64_t{1} << s) - 1) >> s;
}

// Node count of a tag tree over cols x rows leaves, all levels.
size_t tree_size(uint32_t cols, uint32_t rows) {
    // Each round adds one level and halves both sides, rounding up, until the single root has been
    // counted. For 5 x 3 leaves this gives 15 + 6 (3 x 2) + 2 (2 x 1) + 1 = 24 nodes. A grid with
    // 0 columns or rows gives 0.
    size_t total = 0;
    for (;;) {
        total += size_t{cols} * rows;
        if (cols <= 1 && rows <= 1) return total;
        cols = (cols + 1) / 2;
        rows = (rows + 1) / 2;
    }
}

// Packet-walk entries of the position orders: component, resolution and
// precinct in one number.
uint64_t entry_id(unsigned comp, unsigned res, uint32_t precinct) {
    // The component sits from bit 40 up, the resolution in bits 32 to 39 and the precinct in the
    // low 32 bits. stepWalk unpacks it the same way and masks the resolution to 8 bits.
    return uint64_t{comp} << 40 | uint64_t{res} << 32 | precinct;
}

// A sample plane, not cleared. Large planes sit on huge pages where the
// system has them: code blocks are written into them a block's height of
// rows apart, and one page per row costs a translation miss per row.
int* allocate_samples(size_t count) {
    constexpr size_t kHugePage = size_t{1} << 21;
    const size_t bytes = count * sizeof(int);
    // Planes of 2 MiB or more are aligned to a whole huge page, and their size is rounded up to
    // whole huge pages so the advice below covers every page. A plane of 1 << 20 ints (4 MiB) is
    // aligned to 2 MiB; smaller planes are aligned only to 64 bytes.
    const size_t align = bytes >= kHugePage ? kHugePage : 64;
    const size_t rounded = (bytes + align - 1) / align * align;
    void* p = nullptr;
    if (posix_memalign(&p, align, rounded) != 0) throw MemoryError();
#ifdef MADV_HUGEPAGE
    // The result of madvise is ignored, so the plane is used the same way whether or not the
    // advice takes effect.
    if (align == kHugePage) madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<int*>(p);
}

// Walk steps that find no packet; a header can make nearly every step so,
// and this many end the tile.
constexpr uint64_t kMaxEmptySteps = uint64_t{1} << 26;
}  // namespace

// ---- tile set-up

bool JpxDecoder::setupTile(unsigned index) {
    // The tile's rectangle on the reference grid is its cell of the tile grid, clipped to the
    // image area. With tiles 256 wide from offset 0 and an image starting at x 100, tile column 0
    // spans 100 to 256 and column 1 starts at 256.
    JpxTile& tile = *tiles_[index];
    tile.initialised = true;
    uint64_t col = index % nXTiles_, row = index / nXTiles_;
    tile.x0 = static_cast<uint32_t>(std::max<uint64_t>(xTileOffset_ + col * xTileSize_, xOffset_));
    tile.y0 = static_cast<uint32_t>(std::max<uint64_t>(yTileOffset_ + row * yTileSize_, yOffset_));
    tile.x1 =
        static_cast<uint32_t>(std::min<uint64_t>(xTileOffset_ + (col + 1) * xTileSize_, xSize_));
    tile.y1 =
        static_cast<uint32_t>(std::min<uint64_t>(yTileOffset_ + (row + 1) * yTileSize_, ySize_));
    // maxLevels is the deepest decomposition of any component; the default progression and the
    // walk's resolution bounds use it. fracBits then follows from the widest precision: 8-bit
    // samples get 16 fraction bits and 14-bit samples get 14, so precision plus fraction stays
    // within 28 bits.
    tile.maxLevels = 0;
    unsigned maxPrecision = 0;
    for (const JpxTileComp& comp : tile.comps) {
        tile.maxLevels = std::max(tile.maxLevels, comp.levels);
        maxPrecision = std::max(maxPrecision, comp.precision);
    }
    // One scale for the whole tile: the colour transform mixes components.
    for (JpxTileComp& comp : tile.comps) comp.fracBits = std::min(16u, 28 - maxPrecision);
    // The quantisation steps of each component are checked before its structure is built, and the
    // first component that fails stops the set-up of the tile.
    for (JpxTileComp& comp : tile.comps)
        if (!checkSteps(comp) || !setupTileComp(tile, comp)) return false;
    return true;
}

bool JpxDecoder::setupTileComp(JpxTile& tile, JpxTileComp& comp) {
    // Component coordinates are the tile's corners divided by the subsampling, rounded up at both
    // ends. A tile from x 5 to 20 with xrsiz 2 covers component columns 3 to 10, so the component
    // is 7 samples wide.
    comp.x0 = static_cast<uint32_t>(ceil_div(tile.x0, comp.xrsiz));
    comp.y0 = static_cast<uint32_t>(ceil_div(tile.y0, comp.yrsiz));
    comp.x1 = static_cast<uint32_t>(ceil_div(tile.x1, comp.xrsiz));
    comp.y1 = static_cast<uint32_t>(ceil_div(tile.y1, comp.yrsiz));
    comp.width = comp.x1 - comp.x0;
    uint64_t count = uint64_t{comp.width} * (comp.y1 - comp.y0);
    // samplesLeft_ is a budget kept across calls. Each plane's size is taken from it, and a plane
    // larger than what is left fails before anything is allocated.
    if (count > samplesLeft_) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX image too large");
        return false;
    }
    samplesLeft_ -= count;
    comp.sampleCount = static_cast<size_t>(count);
    // Clearing before resizing gives every level default-constructed members, so counts such as
    // precCols start from their defaults rather than from earlier values.
    comp.resLevels.clear();
    comp.resLevels.resize(comp.levels + 1);
    for (unsigned r = 0; r <= comp.levels; ++r)
        if (!setupResLevel(comp, r)) return false;
    return true;
}

bool JpxDecoder::setupResLevel(JpxTileComp& comp, unsigned r) {
    JpxResLevel& res = comp.resLevels[r];
    // Resolution r is the component shrunk by 2^(levels - r), rounded up; the top resolution (r ==
    // levels) is the component itself.
    const unsigned reduce = comp.levels - r;
    res.x0 = static_cast<uint32_t>(ceil_shift(comp.x0, reduce));
    res.y0 = static_cast<uint32_t>(ceil_shift(comp.y0, reduce));
    res.x1 = static_cast<uint32_t>(ceil_shift(comp.x1, reduce));
    res.y1 = static_cast<uint32_t>(ceil_shift(comp.y1, reduce));
    // There is one byte per resolution: the low nibble is the precinct width exponent and the high
    // nibble the height exponent.
    res.precWidthExp = comp.precinctSizes[r] & 0xF;
    res.precHeightExp = comp.precinctSizes[r] >> 4;
    const unsigned ppx = res.precWidthExp, ppy = res.precHeightExp;
    // The precinct counts are the cells of the precinct grid that the resolution touches. For
    // example, x 3 to 20 with exponent 3 gives ceil(20 / 8) - (3 >> 3) = 3 columns. An empty
    // resolution keeps its default counts.
    if (res.x1 > res.x0 && res.y1 > res.y0) {
        res.precCols = static_cast<uint32_t>(ceil_shift(res.x1, ppx) - (res.x0 >> ppx));
        res.precRows = static_cast<uint32_t>(ceil_shift(res.y1, ppy) - (res.y0 >> ppy));
    }
    // precinctsLeft_ is a budget kept across calls, like samplesLeft_.
    const uint64_t precincts = uint64_t{res.precCols} * res.precRows;
    if (precincts > precinctsLeft_) {
        report_error(ErrorCategory::SyntaxError, position(), "Too many JPX precincts");
        return false;
    }
    precinctsLeft_ -= precincts;

    // Bands, in the coordinates of their decomposition level.
    if (r == 0) {
        // Resolution 0 holds the lowest band alone, with the resolution's own bounds.
        res.bands.resize(1);
        JpxSubband& ll = res.bands[0];
        ll.x0 = res.x0;
        ll.y0 = res.y0;
        ll.x1 = res.x1;
        ll.y1 = res.y1;
    } else {
        res.bands.resize(3);
        // Each high band of resolution r comes from the component's bounds shifted by s = reduce +
        // 1: low rounds v / 2^s up, and high takes half a step off first. With component x 5 to 21
        // and s = 1, low gives 3 to 11 and high gives 2 to 10, 8 samples each, together the
        // component's 16 columns.
        const unsigned s = reduce + 1;
        const uint64_t g = (uint64_t{1} << (s - 1)) - 1;
        auto low = [&](uint32_t v) { return static_cast<uint32_t>(ceil_shift(v, s)); };
        auto high = [&](uint32_t v) { return static_cast<uint32_t>((v + g) >> s); };
        // bands[0] is high in x and low in y, bands[1] is low in x and high in y, and bands[2] is
        // high in both. decodeBand and inverseTransformLevel index the bands by this order.
        JpxSubband& hl = res.bands[0];
        hl.x0 = high(comp.x0);
        hl.x1 = high(comp.x1);
        hl.y0 = low(comp.y0);
        hl.y1 = low(comp.y1);
        JpxSubband& lh = res.bands[1];
        lh.x0 = low(comp.x0);
        lh.x1 = low(comp.x1);
        lh.y0 = high(comp.y0);
        lh.y1 = high(comp.y1);
        JpxSubband& hh = res.bands[2];
        hh.x0 = high(comp.x0);
        hh.x1 = high(comp.x1);
        hh.y0 = high(comp.y0);
        hh.y1 = high(comp.y1);
    }
    // In a band a precinct is half the resolution's size, code blocks no
    // bigger than a precinct.
    const unsigned bandPpx = r == 0 ? ppx : std::max(ppx, 1u) - 1;
    const unsigned bandPpy = r == 0 ? ppy : std::max(ppy, 1u) - 1;
    for (JpxSubband& band : res.bands) {
        // With a precinct exponent of 5 at a resolution above 0, band precincts are 2^4 wide, so a
        // code-block exponent of 6 is cut to 4.
        band.cbWidthExp = std::min(comp.cbWidthExp, bandPpx);
        band.cbHeightExp = std::min(comp.cbHeightExp, bandPpy);
        const unsigned xs = band.cbWidthExp, ys = band.cbHeightExp;
        // Blocks sit on a grid aligned to multiples of 2^xs in band coordinates and are clipped to
        // the band. A band from x 3 to 40 with xs = 4 gives three columns: 3 to 16, 16 to 32 and
        // 32 to 40.
        uint64_t cols = band.x1 > band.x0 ? ceil_shift(band.x1, xs) - (band.x0 >> xs) : 0;
        uint64_t rows = band.y1 > band.y0 ? ceil_shift(band.y1, ys) - (band.y0 >> ys) : 0;
        // blocksLeft_ is another budget kept across calls, and it is checked before the blocks are
        // allocated.
        if (cols * rows > blocksLeft_) {
            report_error(ErrorCategory::SyntaxError, position(), "Too many JPX code blocks");
            return false;
        }
        blocksLeft_ -= cols * rows;
        band.cbCols = static_cast<uint32_t>(cols);
        band.cbRows = static_cast<uint32_t>(rows);
        band.blocks.resize(static_cast<size_t>(cols * rows));
        for (uint64_t j = 0; j < rows; ++j)
            for (uint64_t k = 0; k < cols; ++k) {
                JpxCodeBlock& cb = band.blocks[static_cast<size_t>(j * cols + k)];
                uint64_t bx = ((band.x0 >> xs) + k) << xs;
                uint64_t by = ((band.y0 >> ys) + j) << ys;
                cb.x0 = static_cast<uint32_t>(std::max<uint64_t>(bx, band.x0));
                cb.x1 = static_cast<uint32_t>(
                    std::min<uint64_t>(bx + (uint64_t{1} << xs), band.x1));
                cb.y0 = static_cast<uint32_t>(std::max<uint64_t>(by, band.y0));
                cb.y1 = static_cast<uint32_t>(
                    std::min<uint64_t>(by + (uint64_t{1} << ys), band.y1));
            }
    }
    // Each precinct takes the code blocks of its share of every band.
    res.precincts.resize(static_cast<size_t>(precincts));
    for (uint32_t py = 0; py < res.precRows; ++py)
        for (uint32_t px = 0; px < res.precCols; ++px) {
            JpxPrecinct& prec = res.precincts[size_t{py} * res.precCols + px];
            // ix and iy are the precinct's index on the resolution's precinct grid. Shifted by the
            // band's precinct exponent, they give the same cell in band coordinates, which is then
            // clipped to the band.
            const uint64_t ix = (res.x0 >> ppx) + px, iy = (res.y0 >> ppy) + py;
            for (size_t b = 0; b < res.bands.size(); ++b) {
                JpxSubband& band = res.bands[b];
                JpxPrecinctBand& pb = prec.bands[b];
                const unsigned xs = band.cbWidthExp, ys = band.cbHeightExp;
                uint64_t rx0 = std::max<uint64_t>(ix << bandPpx, band.x0);
                uint64_t rx1 = std::min<uint64_t>((ix + 1) << bandPpx, band.x1);
                uint64_t ry0 = std::max<uint64_t>(iy << bandPpy, band.y0);
                uint64_t ry1 = std::min<uint64_t>((iy + 1) << bandPpy, band.y1);
                // A precinct that does not reach into a band keeps that band's default block range
                // and gets no tree nodes.
                if (rx0 >= rx1 || ry0 >= ry1) continue;
                // The block ranges are indices into band.blocks, counted from the band's first
                // block column and row.
                pb.cbx0 = static_cast<uint32_t>((rx0 >> xs) - (band.x0 >> xs));
                pb.cbx1 = static_cast<uint32_t>(ceil_shift(rx1, xs) - (band.x0 >> xs));
                pb.cby0 = static_cast<uint32_t>((ry0 >> ys) - (band.y0 >> ys));
                pb.cby1 = static_cast<uint32_t>(ceil_shift(ry1, ys) - (band.y0 >> ys));
                // Each precinct band gets two tag trees appended to the band's node array, the
                // inclusion tree first and the zero-bit-plane tree after it. decodeTagTree finds
                // the second tree right after the first.
                pb.treeStart = static_cast<uint32_t>(band.treeNodes.size());
                size_t nodes = tree_size(pb.cbx1 - pb.cbx0, pb.cby1 - pb.cby0);
                band.treeNodes.resize(band.treeNodes.size() + 2 * nodes, JpxTagNode{0, false});
            }
        }
    return true;
}

// ---- packet-header bits

void JpxDecoder::startBitBuf(const uint8_t* p, const uint8_t* end) {
    // Points the header bit reader at a new byte range; any bits left over from an earlier packet
    // are dropped.
    bitPtr_ = p;
    bitEnd_ = end;
    bitBuf_ = 0;
    bitBufLen_ = 0;
    bitBufSkip_ = false;
}

bool JpxDecoder::readBits(unsigned n, uint32_t* x) {
    // Bytes enter at the low end, so bits come out most significant first. After a 0xFF only seven
    // bits of the next byte count, so the bytes 0xFF 0x80 give eight ones followed by seven zeros.
    while (bitBufLen_ < n) {
        // When the bytes run out the read fails and the bits already buffered are left in place.
        if (bitPtr_ >= bitEnd_) return false;
        unsigned c = *bitPtr_++;
        // After 0xFF the next byte's top bit is a stuffed 0.
        if (bitBufSkip_) {
            bitBuf_ = (bitBuf_ << 7) | (c & 0x7F);
            bitBufLen_ += 7;
        } else {
            bitBuf_ = (bitBuf_ << 8) | c;
            bitBufLen_ += 8;
        }
        bitBufSkip_ = c == 0xFF;
    }
    *x = static_cast<uint32_t>((bitBuf_ >> (bitBufLen_ - n)) & ((uint64_t{1} << n) - 1));
    bitBufLen_ -= n;
    return true;
}

void JpxDecoder::finishBitBuf() {
    // A header that ends on 0xFF is followed by a stuffed byte that belongs to it, so that byte is
    // skipped as well. Any bits still in the buffer are dropped, which leaves the reader at the
    // next whole byte.
    if (bitBufSkip_ && bitPtr_ < bitEnd_) ++bitPtr_;
    bitBufSkip_ = false;
}

// ---- the packet walk

bool JpxDecoder::nextPacket(JpxTile& tile, PacketPos* pos) {
    JpxPacketWalk& walk = tile.walk;
    // A tile with its own progression changes uses them in place of the main header's.
    const std::vector<JpxProgression>& changes = tile.ownChanges ? tile.changes : changes_;
    // The changes' progressions, then the header's over the whole tile for
    // whatever packets they left out.
    const size_t count = changes.size() + 1;
    // walk.progression keeps its place across calls, so each call resumes the progression where
    // the last one stopped.
    while (walk.progression < count) {
        JpxProgression prog;
        if (walk.progression < changes.size()) {
            prog = changes[walk.progression];
        } else {
            prog.re = tile.maxLevels + 1;
            prog.ce = static_cast<unsigned>(tile.comps.size());
            prog.lye = tile.layers;
            prog.order = tile.progression;
        }
        // Bounds past the tile's levels, components or layers are clipped to the tile.
        prog.re = std::min(prog.re, tile.maxLevels + 1);
        prog.ce = std::min<unsigned>(prog.ce, static_cast<unsigned>(tile.comps.size()));
        prog.lye = std::min(prog.lye, tile.layers);
        bool done = false;
        // A failure is recorded in the walk so that readTilePartData can tell it apart from a walk
        // that simply ran out, since both cases return false here.
        if (!stepWalk(tile, prog, pos, &done)) {
            walk.failed = true;
            return false;
        }
        if (!done) return true;
        // A finished progression moves on to the next, and clearing begun makes stepWalk reset its
        // counters to the next progression's start.
        ++walk.progression;
        walk.begun = false;
    }
    return false;
}

const std::vector<uint64_t>& JpxDecoder::sortedPrecincts(JpxTile& tile, uint8_t order) {
    // Orders 2, 3 and 4 each have one cached list, built on first use and reused by later calls
    // while it is not empty.
    std::vector<uint64_t>& sorted = tile.walk.sorted[order - 2];
    if (!sorted.empty()) return sorted;
    struct Keyed {
        uint64_t k1, k2, id;
    };
    std::vector<Keyed> keyed;
    for (unsigned c = 0; c < tile.comps.size(); ++c) {
        const JpxTileComp& comp = tile.comps[c];
        for (unsigned r = 0; r <= comp.levels; ++r) {
            const JpxResLevel& res = comp.resLevels[r];
            // A precinct's packets come where its top-left corner falls on
            // the reference grid, or at the tile's edge for the first one.
            const unsigned reduce = comp.levels - r;
            for (uint32_t py = 0; py < res.precRows; ++py)
                for (uint32_t px = 0; px < res.precCols; ++px) {
                    // sx and sy are the precinct's grid corner in resolution coordinates. Shifting
                    // by reduce and multiplying by the subsampling brings the corner onto the
                    // reference grid.
                    uint64_t sx = ((res.x0 >> res.precWidthExp) + px) << res.precWidthExp;
                    uint64_t sy = ((res.y0 >> res.precHeightExp) + py) << res.precHeightExp;
                    uint64_t x = std::max<uint64_t>(tile.x0, (sx << reduce) * comp.xrsiz);
                    uint64_t y = std::max<uint64_t>(tile.y0, (sy << reduce) * comp.yrsiz);
                    // Each coordinate is clamped to 32 bits so that it fits its half of a sort
                    // key.
                    x = std::min<uint64_t>(x, UINT32_MAX);
                    y = std::min<uint64_t>(y, UINT32_MAX);
                    uint64_t id = entry_id(c, r, py * res.precCols + px);
                    // Two 64-bit keys set the order. RPCL sorts by resolution, y, x, then
                    // component; PCRL by y, x, component, then resolution; CPRL by component, y,
                    // x, then resolution. The id travels with the keys for stepWalk.
                    if (order == 2)  // RPCL
                        keyed.push_back({uint64_t{r} << 32 | y, x << 32 | c, id});
                    else if (order == 3)  // PCRL
                        keyed.push_back({y << 32 | x, uint64_t{c} << 32 | r, id});
                    else  // CPRL
                        keyed.push_back({uint64_t{c} << 32 | y, x << 32 | r, id});
                }
        }
    }
    // std::sort is not stable, so entries with equal keys keep no particular order.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.k1 != b.k1 ? a.k1 < b.k1 : a.k2 < b.k2;
    });
    sorted.resize(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) sorted[i] = keyed[i].id;
    return sorted;
}

bool JpxDecoder::stepWalk(JpxTile& tile, const JpxProgression& prog, PacketPos* pos, bool* done) {
    JpxPacketWalk& w = tile.walk;
    // A resolution above a component's decomposition levels has no precincts, so components with
    // fewer levels are passed over there.
    auto precinctCount = [&](unsigned c, unsigned r) -> uint32_t {
        const JpxTileComp& comp = tile.comps[c];
        if (r > comp.levels) return 0;
        return static_cast<uint32_t>(comp.resLevels[r].precincts.size());
    };
    // layersDone counts the layers already read for a precinct. Packets below it were read in an
    // earlier progression and are skipped.
    auto layersDone = [&](unsigned c, unsigned r, uint32_t p) {
        return tile.comps[c].resLevels[r].precincts[p].layersDone;
    };
    // The counters start at the progression's first resolution and first component, with layer 0
    // and the first sorted entry.
    if (!w.begun) {
        w.begun = true;
        w.layer = 0;
        w.res = prog.rs;
        w.comp = prog.cs;
        w.precinct = 0;
        w.entry = 0;
    }
    // Every step that finds no packet counts in emptySteps, including each counter roll-over. The
    // count lives in the tile's walk and is not reset between calls or progressions, so the cap
    // applies to the whole tile.
    for (;; ++w.emptySteps) {
        if (w.emptySteps > kMaxEmptySteps) {
            report_error(ErrorCategory::SyntaxError, position(), "No JPX packets in tile part");
            return false;
        }
        if (prog.order == 0 || prog.order == 1) {
            // Layer-resolution-component-position or resolution-layer-...
            unsigned& outer = prog.order == 0 ? w.layer : w.res;
            // The two orders differ only in which counter is outer. The references let one loop
            // serve both, with component and precinct innermost.
            unsigned& second = prog.order == 0 ? w.res : w.layer;
            const unsigned outerEnd = prog.order == 0 ? prog.lye : prog.re;
            const unsigned secondBegin = prog.order == 0 ? prog.rs : 0;
            const unsigned secondEnd = prog.order == 0 ? prog.re : prog.lye;
            // The counters act as nested loops unrolled into one: an exhausted inner counter is
            // reset, the next outer one is advanced, and the step is retried. An exhausted
            // outermost counter ends the progression.
            if (outer >= outerEnd) break;
            if (second >= secondEnd) {
                second = secondBegin;
                ++outer;
                continue;
            }
            if (w.comp >= prog.ce) {
                w.comp = prog.cs;
                ++second;
                continue;
            }
            if (w.precinct >= precinctCount(w.comp, w.res)) {
                w.precinct = 0;
                ++w.comp;
                continue;
            }
            uint32_t p = w.precinct++;
            // A precinct with layersDone 2 is skipped at the walk's layers 0 and 1 and is offered
            // again only at layer 2.
            if (layersDone(w.comp, w.res, p) > w.layer) continue;
            *pos = {w.comp, w.res, w.layer, p};
            *done = false;
            return true;
        }
        // Orders above 4 end the progression at once without giving any packets.
        if (prog.order > 4) break;
        // Position orders: each precinct in its place, all its layers.
        const std::vector<uint64_t>& sorted = sortedPrecincts(tile, prog.order);
        if (w.entry >= sorted.size()) break;
        const uint64_t id = sorted[w.entry];
        const unsigned c = static_cast<unsigned>(id >> 40);
        const unsigned r = static_cast<unsigned>((id >> 32) & 0xFF);
        const uint32_t p = static_cast<uint32_t>(id);
        // Entries outside the progression's component or resolution range are passed over, which
        // leaves their layers for another progression.
        if (c < prog.cs || c >= prog.ce || r < prog.rs || r >= prog.re) {
            ++w.entry;
            continue;
        }
        // Within one entry the layers run from the first one not yet read up to the progression's
        // end. With layersDone 1 and lye 3, layers 1 and 2 are given before the walk moves to the
        // next entry.
        w.layer = std::max<unsigned>(w.layer, layersDone(c, r, p));
        if (w.layer >= prog.lye) {
            w.layer = 0;
            ++w.entry;
            continue;
        }
        *pos = {c, r, w.layer++, p};
        *done = false;
        return true;
    }
    *done = true;
    return true;
}

// ---- packets

bool JpxDecoder::readTilePartData(JpxTile& tile) {
    // Each call reads the newest tile part from its start. With packed headers, packets continue
    // while header bytes are left, even after the part's body bytes have run out.
    size_t at = 0;
    while (at < tile.data.back().size() ||
           (tile.packedHeaders && tile.headerPos < tile.headers.size())) {
        PacketPos pos;
        // A walk with no further packets ends the part without an error and leaves any remaining
        // bytes unread.
        if (!nextPacket(tile, &pos)) return !tile.walk.failed;
        if (!readPacket(tile, pos, &at)) return false;
    }
    return true;
}

bool JpxDecoder::readPacket(JpxTile& tile, const PacketPos& pos, size_t* at) {
    JpxTileComp& comp = tile.comps[pos.comp];
    JpxResLevel& res = comp.resLevels[pos.res];
    JpxPrecinct& prec = res.precincts[pos.precinct];
    const uint8_t* data = tile.data.back().data();
    const size_t end = tile.data.back().size();
    const uint32_t tilePart = static_cast<uint32_t>(tile.data.size() - 1);
    // When the style's bit 2 is set, a start-of-packet marker segment before the packet is
    // skipped: 0xFF91 with its length and sequence number, six bytes in all.
    if ((comp.codingStyle & 2) && end - *at >= 6 && data[*at] == 0xFF && data[*at + 1] == 0x91)
        *at += 6;
    const uint8_t* headers = tile.headers.data();
    // The header is read either from the packed header bytes at headerPos or inline from the body
    // at *at. The body itself is always read from the tile part.
    if (tile.packedHeaders)
        startBitBuf(headers + tile.headerPos, headers + tile.headers.size());
    else
        startBitBuf(data + *at, data + end);
    // pending_ collects this packet's contributions while the header is parsed, and they are
    // applied only after the whole header has been read.
    pending_.clear();
    if (!readPacketHeader(comp, res, prec, pos.layer)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX packet header");
        return false;
    }
    finishBitBuf();
    // An end-of-packet-header marker 0xFF92 is skipped only when the style's bit 4 is set.
    const bool eph = bitEnd_ - bitPtr_ >= 2 && bitPtr_[0] == 0xFF && bitPtr_[1] == 0x92;
    if ((comp.codingStyle & 4) && eph) bitPtr_ += 2;
    if (tile.packedHeaders)
        tile.headerPos = static_cast<size_t>(bitPtr_ - headers);
    else
        *at = static_cast<size_t>(bitPtr_ - data);
    // This is set even for an empty packet, so the walk does not offer this layer of the precinct
    // again.
    prec.layersDone = static_cast<uint16_t>(pos.layer + 1);
    // The packet's body: each contribution's bytes in header order, cut
    // where the tile part ends.
    for (const PendingPart& part : pending_) {
        if (tile.parts.size() >= kMaxCodeParts) {
            report_error(ErrorCategory::SyntaxError, position(),
                         "Too many JPX code-block contributions");
            return false;
        }
        // A contribution longer than what is left of the tile part is cut. For example, 500 bytes
        // with 200 remaining records 200 and leaves *at at the end, so any later contributions get
        // length 0.
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(part.length, end - *at));
        const uint32_t index = static_cast<uint32_t>(tile.parts.size());
        // Each record keeps its tile-part index and offset; decodeBand turns them back into bytes.
        tile.parts.push_back(
            {tilePart, static_cast<uint32_t>(*at), length, UINT32_MAX, part.passes});
        *at += length;
        JpxCodeBlock& cb = *part.block;
        // Each block chains its contributions in arrival order through next, from firstPart to
        // lastPart. UINT32_MAX marks both an empty chain and the end of a chain.
        if (cb.lastPart == UINT32_MAX)
            cb.firstPart = index;
        else
            tile.parts[cb.lastPart].next = index;
        cb.lastPart = index;
    }
    return true;
}

bool JpxDecoder::readPacketHeader(const JpxTileComp& comp, JpxResLevel& res, JpxPrecinct& prec,
                                  unsigned layer) {
    uint32_t bit;
    // A zero first bit marks an empty packet, to which no block contributes.
    if (!readBit(&bit)) return false;
    if (!bit) return true;
    // Blocks are visited band by band, and row by row within the precinct's block range, which is
    // the order the header codes them in.
    for (size_t b = 0; b < res.bands.size(); ++b) {
        const JpxPrecinctBand& pb = prec.bands[b];
        for (uint32_t j = pb.cby0; j < pb.cby1; ++j)
            for (uint32_t k = pb.cbx0; k < pb.cbx1; ++k)
                if (!readCodeBlockHeader(comp, res.bands[b], pb, j, k, layer)) return false;
    }
    return true;
}

bool JpxDecoder::readCodeBlockHeader(const JpxTileComp& comp, JpxSubband& band,
                                     const JpxPrecinctBand& pb, uint32_t j, uint32_t k,
                                     unsigned layer) {
    JpxCodeBlock& cb = band.blocks[size_t{j} * band.cbCols + k];
    uint32_t bit;
    // The first time a block is met, the inclusion tree, bounded by the current layer, tells
    // whether the block appears yet; if it does, the zero-bit-plane tree is read to the end. In
    // later packets the block takes a single inclusion bit.
    if (!cb.seen) {
        unsigned v;
        bool passed;
        if (!decodeTagTree(band, pb, false, j - pb.cby0, k - pb.cbx0, true, layer, &v, &passed))
            return false;
        // The block first appears in a later layer, and its tree state is kept until then.
        if (!passed) return true;
        if (!decodeTagTree(band, pb, true, j - pb.cby0, k - pb.cbx0, false, 0, &v, &passed))
            return false;
        cb.zeroBitPlanes = static_cast<uint16_t>(std::min(v, 0xFFFFu));
        cb.seen = true;
    } else {
        if (!readBit(&bit)) return false;
        if (!bit) return true;
    }
    // New passes: 1, 2, 3-5, 6-36, 37-164.
    unsigned passes;
    // For example, the bits 1, 1, 11, 00010 fall in the 6-36 range and give 6 + 2 = 8 passes.
    if (!readBit(&bit)) return false;
    if (!bit) {
        passes = 1;
    } else {
        if (!readBit(&bit)) return false;
        if (!bit) {
            passes = 2;
        } else {
            if (!readBits(2, &bit)) return false;
            if (bit < 3) {
                passes = 3 + bit;
            } else {
                if (!readBits(5, &bit)) return false;
                if (bit < 31) {
                    passes = 6 + bit;
                } else {
                    if (!readBits(7, &bit)) return false;
                    passes = 37 + bit;
                }
            }
        }
    }
    // Each 1 bit widens the block's length fields by one bit, for this packet and every later one.
    for (;;) {
        if (!readBit(&bit)) return false;
        if (!bit) break;
        // Wider length fields than 32 bits cannot be read.
        if (++cb.lBlock > 32) return false;
    }
    // One length for each codeword segment the new passes reach into.
    unsigned first = cb.passes;
    // The new passes are split where a codeword segment starts, and each piece gets a length field
    // of lBlock + floor(log2 n) bits. With lBlock 3 and 5 passes in one segment, the length takes
    // 3 + 2 = 5 bits.
    while (passes > 0) {
        unsigned n = 1;
        while (n < passes && !JpxBlockDecoder::startsSegment(comp.cbStyle, first + n)) ++n;
        unsigned bits = cb.lBlock;
        for (unsigned m = n; m > 1; m >>= 1) ++bits;
        uint32_t length;
        if (bits > 32 || !readBits(bits, &length)) return false;
        // Each piece becomes one pending contribution, so no contribution crosses a segment
        // boundary; decodeBand depends on this when it joins segments.
        pending_.push_back({&cb, length, static_cast<uint8_t>(n)});
        first += n;
        passes -= n;
    }
    // cb.passes is the running total of passes read, and the next packet counts its segment
    // boundaries from it.
    cb.passes = static_cast<uint16_t>(std::min(first, 0xFFFFu));
    return true;
}

bool JpxDecoder::decodeTagTree(JpxSubband& band, const JpxPrecinctBand& pb, bool zeroBitPlanes,
                               uint32_t row, uint32_t col, bool bounded, unsigned layer,
                               unsigned* value, bool* passed) {
    // Levels sit coarsest first; find where each starts.
    uint32_t cols[34], rows[34];
    // Level 0 holds the leaves, and each level halves both sides, rounding up, until one root
    // remains. With 32-bit sides there are at most 33 levels, which the arrays of 34 hold.
    unsigned depth = 0;
    cols[0] = pb.cbx1 - pb.cbx0;
    rows[0] = pb.cby1 - pb.cby0;
    while (cols[depth] > 1 || rows[depth] > 1) {
        cols[depth + 1] = (cols[depth] + 1) / 2;
        rows[depth + 1] = (rows[depth] + 1) / 2;
        ++depth;
    }
    // start[n] is where level n begins in the node array: the root is at 0 and the leaves come
    // last, matching the count from tree_size.
    size_t start[34];
    size_t total = 0;
    for (unsigned n = depth + 1; n-- > 0;) {
        start[n] = total;
        total += size_t{cols[n]} * rows[n];
    }
    // The zero-bit-plane tree follows the inclusion tree of the same precinct band, as
    // setupResLevel lays them out.
    JpxTagNode* nodes = band.treeNodes.data() + pb.treeStart + (zeroBitPlanes ? total : 0);
    unsigned v = 0;
    *passed = false;
    // The walk goes from root to leaf; at level n, the node covering the block is at (row >> n,
    // col >> n).
    for (unsigned n = depth + 1; n-- > 0;) {
        JpxTagNode& node = nodes[start[n] + size_t{row >> n} * cols[n] + (col >> n)];
        // A node not yet visited takes the value reached so far as its starting point. A visited
        // node raises v to its own value, so v never drops along the path.
        if (node.finished || node.value != 0)
            v = std::max(v, static_cast<unsigned>(node.value));
        else
            node.value = static_cast<int32_t>(v);
        // Each 0 bit raises the value by one and a 1 bit fixes it. A bounded read stops as soon as
        // the value exceeds the layer, leaving the node unfinished so that a later packet can
        // resume it.
        while (!node.finished && (!bounded || layer >= v)) {
            uint32_t bit;
            if (!readBit(&bit)) return false;
            if (bit)
                node.finished = true;
            else if (++v > INT_MAX / 2)
                return false;
        }
        node.value = static_cast<int32_t>(v);
        // For layer 0, a root that reads a 0 bit reaches 1 and stops here with passed false. In
        // layer 1 it resumes from 1, a 1 bit finishes it, and the walk then descends.
        if (bounded && layer < v) {
            *value = v;
            return true;
        }
    }
    *value = v;
    *passed = true;
    return true;
}

// ---- decoding a tile

bool JpxDecoder::decodeTile(JpxTile& tile) {
    // Components are handled one at a time: their bands are decoded into the plane and the wavelet
    // undone before the next component starts. The component transform needs all the components,
    // so it comes last.
    for (JpxTileComp& comp : tile.comps) {
        if (comp.sampleCount == 0) continue;
        // The plane is not cleared, which is why decodeBand zero-fills the blocks that no packet
        // reached.
        comp.samples.reset(allocate_samples(comp.sampleCount));
        for (unsigned r = 0; r <= comp.levels; ++r) {
            JpxResLevel& res = comp.resLevels[r];
            for (size_t b = 0; b < res.bands.size(); ++b)
                decodeBand(tile, comp, res.bands[b], r, static_cast<unsigned>(b));
        }
        inverseTransform(comp);
    }
    bool ok = inverseMultiCompAndDC(tile);
    // The codeword bytes and the structures over them are done with.
    tile.data = {};
    // Assigning empty containers releases their storage, whether or not the component transform
    // succeeded.
    tile.parts = {};
    tile.headers = {};
    tile.walk = {};
    for (JpxTileComp& comp : tile.comps) comp.resLevels = {};
    return ok;
}

void JpxDecoder::decodeBand(JpxTile& tile, JpxTileComp& comp, JpxSubband& band, unsigned res,
                            unsigned bandNum) {
    const JpxDequant q = bandDequant(comp, res, bandNum);
    // orientation is 1 for the lowest band and for bands[1], 0 for bands[0], and 2 for bands[2];
    // it is passed to the block decoder unchanged.
    const int orientation = res == 0 || bandNum == 1 ? 1 : bandNum == 0 ? 0 : 2;
    // Band origin in the samples: right of, below, or diagonal from the
    // lower resolution.
    size_t originX = 0, originY = 0;
    // Each level's bands sit in the top-left part of the plane. bands[0] starts to the right of
    // the low columns, whose count is bands[1]'s width, and bands[1] starts below the low rows,
    // counted by bands[0]'s height. With 8 low columns, bands[0] starts at column 8.
    if (res > 0) {
        const JpxResLevel& level = comp.resLevels[res];
        if (bandNum == 0 || bandNum == 2) originX = level.bands[1].x1 - level.bands[1].x0;
        if (bandNum == 1 || bandNum == 2) originY = level.bands[0].y1 - level.bands[0].y0;
    }
    // Blocks are written in place, with the plane's full width as the row stride.
    for (JpxCodeBlock& cb : band.blocks) {
        if (cb.x0 >= cb.x1 || cb.y0 >= cb.y1) continue;
        int* dst = comp.samples.get() + (originY + cb.y0 - band.y0) * comp.width + originX +
                   (cb.x0 - band.x0);
        // A block that no packet contributed to is all zeros, and its area is filled here because
        // the plane starts uninitialised.
        if (cb.firstPart == UINT32_MAX) {
            for (uint32_t y = 0; y < cb.y1 - cb.y0; ++y)
                std::fill_n(dst + size_t{y} * comp.width, cb.x1 - cb.x0, 0);
            continue;
        }
        // Join each segment's bytes from all the packets that carried them,
        // and end each with the two bytes that stop its decoder.
        segmentBytes_.clear();
        segmentStarts_.clear();
        segments_.clear();
        // pass counts the passes before the current contribution. Because readCodeBlockHeader
        // split contributions at segment starts, checking pass at each contribution boundary finds
        // every segment start.
        unsigned pass = 0;
        for (uint32_t i = cb.firstPart; i != UINT32_MAX; i = tile.parts[i].next) {
            const JpxCodePart& part = tile.parts[i];
            if (segments_.empty() || JpxBlockDecoder::startsSegment(comp.cbStyle, pass)) {
                // The two 0xFF bytes end the previous segment before the next segment's bytes
                // begin.
                if (!segments_.empty()) segmentBytes_.insert(segmentBytes_.end(), {0xFF, 0xFF});
                segmentStarts_.push_back(segmentBytes_.size());
                segments_.push_back({nullptr, 0});
            }
            segments_.back().passes += part.passes;
            pass += part.passes;
            const uint8_t* bytes = tile.data[part.tilePart].data() + part.offset;
            segmentBytes_.insert(segmentBytes_.end(), bytes, bytes + part.length);
        }
        segmentBytes_.insert(segmentBytes_.end(), {0xFF, 0xFF});
        // The pointers are taken only after all bytes are in, because each insert may reallocate
        // segmentBytes_ and move its data.
        for (size_t s = 0; s < segments_.size(); ++s)
            segments_[s].data = segmentBytes_.data() + segmentStarts_[s];
        // store receives the block's place in the plane, the plane width as stride, the band's
        // dequantisation and the block's zero bit-plane count.
        blockDecoder_.decode(cb.x1 - cb.x0, cb.y1 - cb.y0, comp.cbStyle, orientation, segments_);
        blockDecoder_.store(dst, comp.width, q, cb.zeroBitPlanes);
    }
}
