// Symbol dictionaries, text regions, pattern dictionaries and halftone
// regions: the JBIG2 segments that build bitmaps out of other bitmaps.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>

#include "codecs/jbig2_decoder.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {
enum IntTable { IADH, IADW, IAEX, IAAI, IADT, IAIT, IAFS, IADS, IARDX, IARDY, IARDW, IARDH, IARI };

int64_t sat(int64_t v) {
    return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

unsigned code_length(uint64_t count, bool huffman) {
    if (count <= 1) return huffman ? 1 : 0;
    unsigned n = 0;
    while ((uint64_t{1} << n) < count) ++n;
    return n;
}

// Hands out the referred code tables one by one.
struct UserTables {
    std::vector<const HuffmanTable*> tables;
    size_t next = 0;
    const HuffmanTable* take() { return next < tables.size() ? tables[next++] : nullptr; }
};

const HuffmanTable* std_table(int n) {
    return &standard_huffman_table(n);
}
}  // namespace

MonoBitmap Jbig2Decoder::symbolBitmap(const SymbolList& symbols, uint64_t i, bool reference) {
    static const uint8_t kZero[2] = {0, 0};
    const auto [store, index] = symbols.at(i);
    const int w = store->width(index), h = store->height(index);
    if (!store->blank(index)) return MonoBitmap(store->pixels(index), w, h);
    if (reference) return MonoBitmap(kZero, 1, 1);
    const size_t bytes = static_cast<size_t>((int64_t{w} + 7) / 8) * static_cast<size_t>(h) + 1;
    if (bytes > zeros_.size()) {
        budget_.take(static_cast<int64_t>(bytes - zeros_.size()));
        zeros_.resize(bytes);
    }
    return MonoBitmap(zeros_.data(), w, h);
}

std::unique_ptr<MonoBitmap> Jbig2Decoder::readTextRegion(const TextParams& p) {
    std::unique_ptr<MonoBitmap> bm;
    MonoBitmap* target = p.target;
    charge(kBitmapWork);
    if (!target) {
        bm = new_bitmap(&budget_, p.width, p.height, p.defaultPixel);
        target = bm.get();
    }
    const int64_t ox = p.target ? p.x : 0, oy = p.target ? p.y : 0;
    const int64_t clipX0 = ox + std::max<int64_t>(p.clipX0, 0);
    const int64_t clipY0 = oy + std::max<int64_t>(p.clipY0, 0);
    const int64_t clipX1 = ox + std::min<int64_t>(p.clipX1, p.width);
    const int64_t clipY1 = oy + std::min<int64_t>(p.clipY1, p.height);
    const int64_t strips = int64_t{1} << p.logStrips;
    auto value = [&](const HuffmanTable* table, int ctx, int* v) {
        return p.huffman ? huff_.decode(v, *table) : mq_.decodeInt(v, *intStats_[ctx]);
    };
    int dt = 0;
    bool ok = value(p.dt, IADT, &dt);
    int64_t stripT = sat(-strips * dt);
    int64_t firstS = 0;
    uint32_t placed = 0;
    const uint64_t symbolCount = p.symbols->size();
    while (ok && placed < p.instances) {
        if (exhausted(kItemWork)) break;
        int fs;
        if (!value(p.dt, IADT, &dt)) break;
        stripT = sat(stripT + strips * dt);
        if (!value(p.fs, IAFS, &fs)) break;
        firstS = sat(firstS + fs);
        int64_t curS = firstS;
        for (;;) {
            int64_t tOffset = 0;
            if (strips > 1) {
                int v = 0;
                if (p.huffman)
                    v = static_cast<int>(huff_.readBits(p.logStrips));
                else
                    mq_.decodeInt(&v, *intStats_[IAIT]);
                tOffset = v;
            }
            int64_t t = sat(stripT + tOffset);
            uint32_t id;
            if (!p.huffman) {
                id = mq_.decodeIaid(p.codeLen, *iaidStats_);
            } else if (p.symbolCodeTable) {
                int v;
                id = huff_.decode(&v, *p.symbolCodeTable) ? static_cast<uint32_t>(v) : UINT32_MAX;
            } else {
                id = huff_.readBits(static_cast<int>(p.codeLen));
            }
            if (id >= symbolCount) {
                report_error(ErrorCategory::SyntaxError, -1, "JBIG2 symbol %u out of range", id);
            } else {
                const auto [store, index] = p.symbols->at(id);
                // A blank symbol ORed or XORed changes nothing: only its size
                // counts, and refined it is a reference of zeros.
                bool drawn = !store->blank(index) || (p.op != 0 && p.op != 2);
                const MonoBitmap kept = symbolBitmap(*p.symbols, id, !drawn);
                const MonoBitmap* sym = &kept;
                int64_t w = store->width(index), h = store->height(index);
                std::unique_ptr<MonoBitmap> refined;
                int ri = 0;
                if (p.refine) {
                    if (p.huffman)
                        ri = huff_.readBit();
                    else
                        mq_.decodeInt(&ri, *intStats_[IARI]);
                }
                if (ri) {
                    int rdw = 0, rdh = 0, rdx = 0, rdy = 0, size = 0;
                    bool ok = value(p.rdw, IARDW, &rdw) && value(p.rdh, IARDH, &rdh) &&
                              value(p.rdx, IARDX, &rdx) && value(p.rdy, IARDY, &rdy);
                    if (p.huffman) ok = ok && huff_.decode(&size, *p.rsize);
                    if (!ok || size < 0) throw Jbig2Failure();
                    int64_t pieceEnd = 0;
                    if (p.huffman) {
                        huff_.reset();
                        pieceEnd = startMqPiece(size);
                    }
                    int64_t rw = w + rdw, rh = h + rdh;
                    int64_t dx = (rdw >= 0 ? rdw / 2 : (int64_t{rdw} - 1) / 2) + rdx;
                    int64_t dy = (rdh >= 0 ? rdh / 2 : (int64_t{rdh} - 1) / 2) + rdy;
                    if (rw <= 0 || rh <= 0 || rw > INT_MAX || rh > INT_MAX) throw Jbig2Failure();
                    refined = readGenericRefinementRegion(
                        static_cast<int>(rw), static_cast<int>(rh), p.refTemplate, false, *sym,
                        static_cast<int>(sat(dx)), static_cast<int>(sat(dy)), p.rAtx, p.rAty);
                    if (p.huffman) input_->moveTo(pieceEnd);
                    sym = refined.get();
                    w = rw;
                    h = rh;
                    drawn = true;
                }
                int64_t x, y;
                if (!p.transposed) {
                    x = curS;
                    y = (p.corner == 0 || p.corner == 2) ? t - (h - 1) : t;
                    curS = sat(curS + w - 1);
                } else {
                    x = (p.corner == 2 || p.corner == 3) ? t - (w - 1) : t;
                    y = curS;
                    curS = sat(curS + h - 1);
                }
                if (drawn && charge(target->combine(*sym, x + ox, y + oy, p.op, clipX0, clipY0,
                                                    clipX1, clipY1)))
                    break;
            }
            ++placed;
            int ds;
            if (!value(p.ds, IADS, &ds)) break;
            if (placed >= p.instances) return bm;
            if (exhausted(kItemWork)) break;
            curS = sat(curS + p.sOffset + ds);
        }
    }
    if (placed < p.instances)
        report_error(ErrorCategory::SyntaxError, -1,
                     "JBIG2 text region ends after %u of %u instances", placed, p.instances);
    return bm;
}

bool Jbig2Decoder::readSymbolDictSeg(const SegmentInfo& seg) {
    unsigned flags;
    if (!readUWord(&flags)) return false;
    bool huff = flags & 1, refAgg = (flags >> 1) & 1;
    int dhSel = (flags >> 2) & 3, dwSel = (flags >> 4) & 3;
    int bmSizeSel = (flags >> 6) & 1, aggSel = (flags >> 7) & 1;
    bool ctxUsed = (flags >> 8) & 1, ctxRetained = (flags >> 9) & 1;
    int templ = (flags >> 10) & 3, rTempl = (flags >> 12) & 1;
    int atx[4] = {0, 0, 0, 0}, aty[4] = {0, 0, 0, 0}, ratx[2] = {0, 0}, raty[2] = {0, 0};
    if (!huff)
        for (int i = 0; i < (templ == 0 ? 4 : 1); ++i)
            if (!readByte(&atx[i]) || !readByte(&aty[i])) return false;
    if (refAgg && rTempl == 0)
        for (int i = 0; i < 2; ++i)
            if (!readByte(&ratx[i]) || !readByte(&raty[i])) return false;
    uint32_t numExported, numNew;
    if (!readULong(&numExported) || !readULong(&numNew)) {
        report_error(ErrorCategory::SyntaxError, -1, "Short JBIG2 symbol dictionary");
        return false;
    }
    // The input symbols, then the new ones as they are decoded.
    SymbolList symbols;
    UserTables user;
    SymbolDictionary* lastInput = nullptr;
    uint64_t numInput = 0;
    for (uint32_t n : seg.referred) {
        Jbig2Segment* s = findSegment(n);
        if (!s) continue;
        if (s->type() == Jbig2SegmentType::SymbolDict) {
            lastInput = static_cast<SymbolDictionary*>(s);
            numInput += lastInput->size();
        } else if (s->type() == Jbig2SegmentType::CodeTable) {
            user.tables.push_back(&static_cast<CodeTableSegment*>(s)->table);
        }
    }
    if (numInput + numNew > kMaxSymbols) {
        report_error(ErrorCategory::SyntaxError, -1, "JBIG2 symbol dictionary of %llu symbols",
                     static_cast<unsigned long long>(numInput + numNew));
        return false;
    }
    for (uint32_t n : seg.referred) {
        Jbig2Segment* s = findSegment(n);
        if (s && s->type() == Jbig2SegmentType::SymbolDict)
            symbols.append(static_cast<const SymbolDictionary*>(s));
    }
    std::unique_ptr<SymbolStore> newSyms(mem_new<SymbolStore>(&budget_));
    symbols.append(newSyms.get());
    const uint64_t total = numInput + numNew;
    const unsigned codeLen = code_length(total, huff);

    const HuffmanTable *dhTable = nullptr, *dwTable = nullptr, *bmSizeTable = nullptr,
                       *aggTable = nullptr;
    if (huff) {
        dhTable = dhSel == 0   ? std_table(4)
                  : dhSel == 1 ? std_table(5)
                  : dhSel == 3 ? user.take()
                               : nullptr;
        dwTable = dwSel == 0   ? std_table(2)
                  : dwSel == 1 ? std_table(3)
                  : dwSel == 3 ? user.take()
                               : nullptr;
        bmSizeTable = bmSizeSel == 0 ? std_table(1) : user.take();
        aggTable = aggSel == 0 ? std_table(1) : user.take();
        if (!dhTable || !dwTable || !bmSizeTable || !aggTable) {
            report_error(ErrorCategory::SyntaxError, -1, "Missing JBIG2 code table");
            return false;
        }
        huff_.reset();
    } else {
        resetGenericStats(templ, ctxUsed && lastInput ? lastInput->genericStats.get() : nullptr);
        resetIntStats(codeLen);
        startMq();
    }
    if (refAgg)
        resetRefinementStats(rTempl,
                             ctxUsed && lastInput ? lastInput->refinementStats.get() : nullptr);

    auto value = [&](const HuffmanTable* table, int ctx, int* v) {
        return huff ? huff_.decode(v, *table) : mq_.decodeInt(v, *intStats_[ctx]);
    };
    int64_t classHeight = 0;
    uint64_t classes = 0;
    auto fail = [&](const char* what) {
        report_error(ErrorCategory::SyntaxError, -1, "JBIG2 symbol dictionary: %s", what);
        return false;
    };
    // Huffman symbols without refinement wait for their class's collective
    // bitmap: the widths of the class so far.
    std::vector<int> widths;
    while (newSyms->size() < numNew) {
        // Every real height class holds a symbol; more classes than symbols
        // is a decoder running on filler.
        if (exhausted(kItemWork) || ++classes > uint64_t{numNew} + 1)
            return fail("ran out of data");
        int dh;
        if (!value(dhTable, IADH, &dh)) return fail("bad height difference");
        if (dh < 0 && -int64_t{dh} >= classHeight) return fail("bad height difference");
        classHeight += dh;
        if (classHeight > INT_MAX) return fail("bad height");
        int64_t symWidth = 0, totalWidth = 0;
        widths.clear();
        for (;;) {
            int dw;
            if (!value(dwTable, IADW, &dw)) break;
            if (exhausted(kItemWork)) return fail("ran out of data");
            if (dw < 0 && -int64_t{dw} >= symWidth) return fail("bad width difference");
            symWidth += dw;
            if (newSyms->size() + widths.size() >= numNew) return fail("too many symbols");
            if (symWidth > INT_MAX) return fail("bad width");
            if (huff && !refAgg) {
                widths.push_back(static_cast<int>(symWidth));
                totalWidth += symWidth;
                if (totalWidth > INT_MAX) return fail("bad width");
                continue;
            }
            std::unique_ptr<MonoBitmap> bitmap;
            if (!refAgg) {
                bitmap = readGenericBitmap(false, static_cast<int>(symWidth),
                                           static_cast<int>(classHeight), templ, false, nullptr,
                                           atx, aty, 0);
                newSyms->add(std::move(bitmap));
                continue;
            }
            int instances;
            if (!value(aggTable, IAAI, &instances)) break;
            if (instances == 1) {
                uint32_t id;
                int rdx, rdy, size = 0;
                int64_t pieceEnd = 0;
                if (huff) {
                    id = huff_.readBits(static_cast<int>(codeLen));
                    if (!huff_.decode(&rdx, *std_table(15)) ||
                        !huff_.decode(&rdy, *std_table(15)) ||
                        !huff_.decode(&size, *std_table(1)) || size < 0)
                        return fail("bad refinement");
                    huff_.reset();
                    pieceEnd = startMqPiece(size);
                } else {
                    id = mq_.decodeIaid(codeLen, *iaidStats_);
                    if (!mq_.decodeInt(&rdx, *intStats_[IARDX]) ||
                        !mq_.decodeInt(&rdy, *intStats_[IARDY]))
                        return fail("bad refinement");
                }
                if (id >= symbols.size()) return fail("symbol out of range");
                const MonoBitmap reference = symbolBitmap(symbols, id, true);
                bitmap = readGenericRefinementRegion(static_cast<int>(symWidth),
                                                     static_cast<int>(classHeight), rTempl, false,
                                                     reference, rdx, rdy, ratx, raty);
                if (huff) input_->moveTo(pieceEnd);
            } else {
                if (instances <= 0) return fail("bad instance count");
                TextParams tp;
                tp.huffman = huff;
                tp.refine = true;
                tp.width = static_cast<int>(symWidth);
                tp.height = static_cast<int>(classHeight);
                tp.instances = static_cast<uint32_t>(instances);
                tp.symbols = &symbols;
                tp.codeLen = codeLen;
                tp.op = 0;
                tp.corner = 1;
                tp.fs = std_table(6);
                tp.ds = std_table(8);
                tp.dt = std_table(11);
                tp.rdw = tp.rdh = tp.rdx = tp.rdy = std_table(15);
                tp.rsize = std_table(1);
                tp.refTemplate = rTempl;
                tp.rAtx[0] = ratx[0];
                tp.rAtx[1] = ratx[1];
                tp.rAty[0] = raty[0];
                tp.rAty[1] = raty[1];
                bitmap = readTextRegion(tp);
            }
            newSyms->add(std::move(bitmap));
        }
        if (huff && !refAgg && !widths.empty()) {
            int size;
            if (!huff_.decode(&size, *bmSizeTable) || size < 0)
                return fail("bad collective bitmap size");
            huff_.reset();
            std::unique_ptr<MonoBitmap> collective;
            if (size == 0) {
                collective = new_bitmap(&budget_, totalWidth, classHeight);
                const size_t bytes = static_cast<size_t>(collective->lineBytes()) *
                                     static_cast<size_t>(classHeight);
                if (input_->limit() - input_->cursor() < static_cast<int64_t>(bytes))
                    return fail("short collective bitmap");
                std::memcpy(collective->data(), input_->cursor(), bytes);
                skipBytes(static_cast<int64_t>(bytes));
            } else {
                collective = readGenericBitmap(true, static_cast<int>(totalWidth),
                                               static_cast<int>(classHeight), 0, false, nullptr,
                                               atx, aty, size);
            }
            int64_t x = 0;
            for (int width : widths) {
                newSyms->add(*collective, x, width);
                x += width;
            }
            widths.clear();
        }
    }

    // The runs of symbols exported, as (first, count).
    std::vector<std::pair<uint64_t, uint64_t>> exports;
    uint64_t index = 0, exportedCount = 0;
    bool exporting = false;
    uint64_t runs = 0;
    while (index < total) {
        int run;
        if (exhausted(kItemWork) || ++runs > 2 * total + 2) return fail("endless export runs");
        if (!value(std_table(1), IAEX, &run)) return fail("bad export run");
        if (run < 0 || index + static_cast<uint64_t>(run) > total) {
            report_error(ErrorCategory::SyntaxError, -1, "JBIG2 export run past the symbols");
            break;
        }
        if (exporting) {
            if (exportedCount + static_cast<uint64_t>(run) > numExported) {
                report_error(ErrorCategory::SyntaxError, -1, "Too many JBIG2 exported symbols");
                break;
            }
            if (run > 0) exports.emplace_back(index, static_cast<uint64_t>(run));
            exportedCount += static_cast<uint64_t>(run);
        }
        index += static_cast<uint64_t>(run);
        exporting = !exporting;
    }
    if (exportedCount != numExported) return fail("wrong exported count");
    // The exported symbols as runs of the stores they are kept in: the
    // input ones where their dictionaries keep them, the new ones in this
    // dictionary's store, which keeps only those.
    struct Piece {
        const SymbolStore* store;
        size_t first, count;
    };
    std::vector<Piece> pieces;
    uint64_t newExported = 0;
    for (const auto& [first, count] : exports)
        for (uint64_t i = first; i < first + count;) {
            // Past the budget the stream is cut, reported as such.
            if (charge(kItemWork)) return false;
            const auto [store, at] = symbols.at(i);
            const uint64_t n = std::min(first + count - i, symbols.runFrom(i));
            pieces.push_back({store, at, static_cast<size_t>(n)});
            if (store == newSyms.get()) newExported += n;
            i += n;
        }
    std::unique_ptr<SymbolDictionary> dict(mem_new<SymbolDictionary>(seg.number, &budget_));
    if (newExported == newSyms->size()) {
        dict->store = std::move(newSyms);
    } else {
        for (Piece& piece : pieces) {
            if (piece.store != newSyms.get()) continue;
            const size_t first = dict->store->size();
            for (size_t i = piece.first; i < piece.first + piece.count; ++i) {
                if (charge(kSymbolCopyWork)) return false;
                dict->store->addCopy(*newSyms, i);
            }
            piece = {dict->store.get(), first, piece.count};
        }
    }
    for (const Piece& piece : pieces) dict->addRun(piece.store, piece.first, piece.count);
    if (!huff && ctxRetained) {
        dict->genericStats = genericStats_->copy();
        if (refAgg) dict->refinementStats = refinementStats_->copy();
    }
    addSegment(std::move(dict));
    return true;
}

bool Jbig2Decoder::readTextRegionSeg(const SegmentInfo& seg, bool immediate) {
    Region r;
    unsigned flags, hflags = 0;
    if (!readRegionInfo(&r) || !readUWord(&flags)) return false;
    TextParams p;
    p.huffman = flags & 1;
    p.refine = (flags >> 1) & 1;
    p.logStrips = static_cast<int>((flags >> 2) & 3);
    p.corner = static_cast<int>((flags >> 4) & 3);
    p.transposed = (flags >> 6) & 1;
    p.op = static_cast<int>((flags >> 7) & 3);
    p.defaultPixel = static_cast<int>((flags >> 9) & 1);
    p.sOffset = static_cast<int>((flags >> 10) & 0x1F);
    if (p.sOffset & 0x10) p.sOffset -= 0x20;
    p.refTemplate = static_cast<int>((flags >> 15) & 1);
    if (p.huffman && !readUWord(&hflags)) return false;
    if (p.refine && p.refTemplate == 0)
        for (int i = 0; i < 2; ++i)
            if (!readByte(&p.rAtx[i]) || !readByte(&p.rAty[i])) return false;
    if (!readULong(&p.instances)) return false;
    if (r.width > INT_MAX || r.height > INT_MAX) return false;
    if (immediate && offPage(r)) return true;
    p.width = static_cast<int>(r.width);
    p.height = static_cast<int>(r.height);

    SymbolList symbols;
    UserTables user;
    for (uint32_t n : seg.referred) {
        Jbig2Segment* s = findSegment(n);
        if (!s) return false;
        if (s->type() == Jbig2SegmentType::SymbolDict) {
            const auto* dict = static_cast<const SymbolDictionary*>(s);
            if (symbols.size() + dict->size() > kMaxSymbols) return false;
            symbols.append(dict);
        } else if (s->type() == Jbig2SegmentType::CodeTable) {
            user.tables.push_back(&static_cast<CodeTableSegment*>(s)->table);
        }
    }
    p.symbols = &symbols;
    p.codeLen = code_length(symbols.size(), p.huffman);

    HuffmanTable symbolTable;
    if (p.huffman) {
        auto pick = [&](int sel, std::initializer_list<int> std) -> const HuffmanTable* {
            if (sel == 3) return user.take();
            if (sel < static_cast<int>(std.size())) return std_table(std.begin()[sel]);
            return nullptr;
        };
        p.fs = pick(hflags & 3, {6, 7});
        p.ds = pick((hflags >> 2) & 3, {8, 9, 10});
        p.dt = pick((hflags >> 4) & 3, {11, 12, 13});
        p.rdw = pick((hflags >> 6) & 3, {14, 15});
        p.rdh = pick((hflags >> 8) & 3, {14, 15});
        p.rdx = pick((hflags >> 10) & 3, {14, 15});
        p.rdy = pick((hflags >> 12) & 3, {14, 15});
        p.rsize = (hflags >> 14) & 1 ? user.take() : std_table(1);
        if (!p.fs || !p.ds || !p.dt || !p.rdw || !p.rdh || !p.rdx || !p.rdy || !p.rsize)
            return false;
        huff_.reset();
        HuffmanTable runTable;
        for (int i = 0; i < 32; ++i)
            runTable.push_back({i, static_cast<int>(huff_.readBits(4)), 0, 0});
        runTable.push_back({259, static_cast<int>(huff_.readBits(4)), 2, 0});
        runTable.push_back({515, static_cast<int>(huff_.readBits(4)), 3, 0});
        runTable.push_back({523, static_cast<int>(huff_.readBits(4)), 7, 0});
        if (!buildHuffmanTable(runTable)) return false;
        std::vector<int> lengths;
        lengths.reserve(symbols.size());
        while (lengths.size() < symbols.size()) {
            int v;
            if (exhausted() || !huff_.decode(&v, runTable)) return false;
            if (v < 257) {
                lengths.push_back(v);
            } else if (v >= 259 && v <= 262) {
                if (lengths.empty()) return false;
                int prev = lengths.back();
                for (int i = 0; i < v - 256 && lengths.size() < symbols.size(); ++i)
                    lengths.push_back(prev);
            } else if (v >= 515 && v <= 650) {
                for (int i = 0; i < v - 512 && lengths.size() < symbols.size(); ++i)
                    lengths.push_back(0);
            } else {
                return false;
            }
        }
        for (size_t i = 0; i < lengths.size(); ++i)
            symbolTable.push_back({static_cast<int64_t>(i), lengths[i], 0, 0});
        if (!buildHuffmanTable(symbolTable)) return false;
        huff_.reset();
        p.symbolCodeTable = &symbolTable;
    } else {
        resetIntStats(p.codeLen);
        startMq();
    }
    if (p.refine) resetRefinementStats(p.refTemplate, nullptr);
    // OR onto a blank region and then onto the page (or AND with a black
    // one) is the same as drawing the instances onto the page: no region
    // bitmap is needed.
    if (immediate && p.op == r.op && ((p.op == 0 && !p.defaultPixel) || (p.op == 1 && p.defaultPixel))) {
        growPage(r.y, r.height);
        p.target = page_.get();
        p.x = r.x;
        p.y = r.y;
        readTextRegion(p);
        return true;
    }
    if (immediate) {
        const auto clip = onPage(r);
        p.clipX0 = clip[0];
        p.clipY0 = clip[1];
        p.clipX1 = clip[2];
        p.clipY1 = clip[3];
    }
    std::unique_ptr<MonoBitmap> bm = readTextRegion(p);
    placeRegion(std::move(bm), r, immediate, seg.number);
    return true;
}

bool Jbig2Decoder::readPatternDictSeg(const SegmentInfo& seg) {
    unsigned flags, pw, ph;
    uint32_t grayMax;
    if (!readUByte(&flags) || !readUByte(&pw) || !readUByte(&ph) || !readULong(&grayMax))
        return false;
    bool mmr = flags & 1;
    int templ = static_cast<int>((flags >> 1) & 3);
    if (pw == 0 || ph == 0) return false;
    const int64_t count = int64_t{grayMax} + 1;
    const int64_t width = count * pw;
    if (width > INT_MAX) throw Jbig2Failure();
    if (!mmr) {
        resetGenericStats(templ, nullptr);
        startMq();
    }
    int atx[4] = {-static_cast<int>(pw), -3, 2, -2}, aty[4] = {0, -1, -2, -2};
    std::unique_ptr<PatternDictionary> dict(mem_new<PatternDictionary>(seg.number));
    dict->collective =
        readGenericBitmap(mmr, static_cast<int>(width), static_cast<int>(ph), templ, false, nullptr,
                          atx, aty, input_->limit() - input_->cursor());
    dict->width = static_cast<int>(pw);
    dict->height = static_cast<int>(ph);
    dict->count = static_cast<uint64_t>(count);
    addSegment(std::move(dict));
    return true;
}

namespace {
// The cells of a grid row drawn between two looks at the budget.
constexpr int64_t kCellsPerPiece = int64_t{1} << 16;
// Visiting a grid row, besides the work of its cells.
constexpr int64_t kGridRowWork = 64;
// Each row of a tile visited, for each plane and once more.
constexpr int64_t kTileRowWork = 8;
// Visiting a cell drawn one at a time, besides its words: forty units, and
// one for each gray plane its value is gathered from. Cells whose planes runs
// decoded at once cost little data, so their visits are charged too.
constexpr int64_t kCellWork = 40;

// The gray values of cells [first, end) of a grid row, from the bits of its
// Gray-coded planes (most significant first), each turned into binary: every
// bit is the XOR of the code's bits above it, into out[0, end - first). Up to
// eight planes, eight cells are gathered at once, a byte each.
template <typename T>
void gather_grays(const std::vector<const uint8_t*>& planes, int64_t first, int64_t end, T* out) {
    T* g = out - first;
    auto one = [&](int64_t n) {
        uint64_t v = 0;
        for (const uint8_t* plane : planes) v = v << 1 | ((plane[n >> 3] >> (7 - (n & 7))) & 1u);
        for (size_t shift = 1; shift < planes.size(); shift *= 2) v ^= v >> shift;
        g[n] = static_cast<T>(v);
    };
    int64_t n = first;
    if (planes.size() <= 8) {
        for (; n < end && (n & 7); ++n) one(n);
        constexpr uint64_t kLanes = 0x0101010101010101u;
        for (; n + 8 <= end; n += 8) {
            uint64_t v = 0;
            for (const uint8_t* plane : planes)
                v = ((v << 1) & (0xFE * kLanes)) | kSpreadBits[plane[n >> 3]];
            v ^= (v >> 1) & (0x7F * kLanes);
            v ^= (v >> 2) & (0x3F * kLanes);
            v ^= (v >> 4) & (0x0F * kLanes);
            for (int j = 0; j < 8; ++j) g[n + j] = static_cast<T>((v >> (8 * j)) & 0xFF);
        }
    }
    for (; n < end; ++n) one(n);
}

// Whether the bits [from, to) of a packed row, to > from, are all `bit`.
bool all_bits(const uint8_t* row, int64_t from, int64_t to, unsigned bit) {
    const uint8_t fill = bit ? 0xFF : 0;
    const int64_t b0 = from >> 3, b1 = (to - 1) >> 3;
    const unsigned m0 = 0xFFu >> (from & 7), m1 = (0xFF00u >> (((to - 1) & 7) + 1)) & 0xFF;
    if (b0 == b1) return ((row[b0] ^ fill) & m0 & m1) == 0;
    if (((row[b0] ^ fill) & m0) || ((row[b1] ^ fill) & m1)) return false;
    const uint64_t word = bit ? ~uint64_t{0} : 0;
    int64_t b = b0 + 1;
    for (; b + 8 <= b1; b += 8) {
        uint64_t v;
        std::memcpy(&v, row + b, 8);
        if (v != word) return false;
    }
    for (; b < b1; ++b)
        if (row[b] != fill) return false;
    return true;
}

// Draws halftone cells inside a clip rectangle of the target, a grid row of
// them in order, a band of rows or a tile's image at once, and counts the
// work done: the words written and the cells visited. Cells at one place,
// one after the other, all draw the same rectangle: OR, AND, XOR and XNOR
// with constant patterns commute there, and REPLACE keeps only the last.
// Such a run therefore draws each pattern it holds once (OR, AND), each one
// it holds an odd number of times once (XOR, XNOR, which undo themselves in
// pairs), or its last one.
class HalftoneDraw {
public:
    HalftoneDraw(MonoBitmap* region, const MonoBitmap* patterns, int pw, int ph, int op,
                 const std::array<int64_t, 4>& clip)
        : region_(region), patterns_(patterns), pw_(pw), ph_(ph), op_(op), clip_(clip) {
        if (pw <= PatternPainter::kMaxWidth)
            painter_.emplace(region, *patterns, pw, ph, op, clip[0], clip[1], clip[2], clip[3]);
    }

    // The cells of a grid row, as PatternPainter::paintCells has them.
    void cells(const uint64_t* grays, int64_t count, uint64_t patterns, int64_t x, int64_t y,
               int64_t stepX, int64_t stepY) {
        // Steps of a pixel or more never put two cells in a row at one place.
        if (painter_ && (stepX >= 256 || stepY >= 256)) {
            work_ += painter_->paintCells(grays, count, patterns, x, y, stepX, stepY);
            return;
        }
        for (int64_t i = 0; i < count; ++i, x += stepX, y -= stepY)
            if (grays[i] < patterns) cell(x >> 8, y >> 8, grays[i]);
    }

    // The same cells, those the painter can take read straight from the
    // plane rows, the others gathered first.
    void planeCells(const std::vector<const uint8_t*>& planes, int64_t gridWidth, int64_t first,
                    int64_t count, uint64_t patterns, int64_t x, int64_t y, int64_t stepX,
                    int64_t stepY) {
        int64_t from = 0, to = 0;
        if (!painter_ || planes.size() > PatternPainter::kMaxTiledPlanes ||
            !painter_->paintPlanes(planes.data(), static_cast<int>(planes.size()),
                                   static_cast<int>((gridWidth + 7) / 8), first, count, patterns, x,
                                   y, stepX, stepY, &from, &to, &work_))
            from = to = count;
        for (const auto& [lo, hi] : {std::pair{int64_t{0}, from}, std::pair{to, count}}) {
            if (lo >= hi) continue;
            work_ += (hi - lo) * (kCellWork + static_cast<int64_t>(planes.size()));
            grays_.resize(static_cast<size_t>(hi - lo));
            gather_grays(planes, first + lo, first + hi, grays_.data());
            cells(grays_.data(), hi - lo, patterns, x + lo * stepX, y - lo * stepY, stepX, stepY);
        }
    }

    // Combines an image of cells drawn before onto the target at (x, y): its
    // words, shifted into place across the target's rows, cost kImageScale
    // times what combining words costs where the rows follow one another.
    void image(const MonoBitmap& image, int64_t x, int64_t y, int op) {
        work_ +=
            kImageScale * region_->combine(image, x, y, op, clip_[0], clip_[1], clip_[2], clip_[3]);
    }
    void addWork(int64_t work) { work_ += work; }

    // Whether cells are drawn by the painter, a row of them or a band of rows
    // at a time.
    bool paints() const { return painter_.has_value() && op_ >= 0 && op_ <= 4; }
    // A band of grid rows' cells, as PatternPainter::paintBand has them.
    void band(const uint32_t* const* grays, const int64_t* first, const int64_t* end, int rows,
              uint64_t patterns, int64_t x, int64_t y, int64_t stepX, int64_t stepY) {
        work_ += painter_->paintBand(grays, first, end, rows, patterns, x, y, stepX, stepY);
    }

    void flush() {
        for (size_t i = 0; i < count_; ++i) {
            if (painter_)
                work_ += painter_->paint(pending_[i], x_, y_);
            else
                work_ += region_->combine(
                    *patterns_, x_ - static_cast<int64_t>(pending_[i]) * pw_, y_, op_,
                    std::max(x_, clip_[0]), std::max(y_, clip_[1]), std::min(x_ + pw_, clip_[2]),
                    std::min(y_ + ph_, clip_[3]));
        }
        count_ = 0;
    }

    // The work done since the last call.
    int64_t takeWork() { return std::exchange(work_, 0); }

private:
    void cell(int64_t x, int64_t y, uint64_t gray) {
        if (x != x_ || y != y_) flush();
        x_ = x;
        y_ = y;
        if (op_ == 4) count_ = 0;
        for (size_t i = 0; i < count_; ++i) {
            if (pending_[i] != gray) continue;
            if (op_ == 2 || op_ == 3) pending_[i] = pending_[--count_];
            return;
        }
        if (count_ == kMaxPending) flush();
        pending_[count_++] = gray;
    }

    static constexpr size_t kMaxPending = 16;
    static constexpr int64_t kImageScale = 8;

    MonoBitmap* region_;
    const MonoBitmap* patterns_;
    int64_t pw_, ph_;
    int op_;
    std::array<int64_t, 4> clip_;
    std::optional<PatternPainter> painter_;
    int64_t x_ = 0, y_ = 0;
    // The patterns still to draw at (x, y), in no order: they commute.
    uint64_t pending_[kMaxPending];
    size_t count_ = 0;
    int64_t work_ = 0;
    std::vector<uint64_t> grays_;
};

// What a tile of cells of one gray value draws, made once and combined
// wherever such a tile stands. A grid's cell positions repeat, sub-pixel
// phase and all, every P rows and columns, P the least with P stepX and
// P stepY multiples of 256: tiles of a multiple of P cells square whose
// corners are a multiple of it apart draw the same pixels moved by whole
// pixels. An image holds the effect of its tile's cells under the grid's
// operator, which commutes (OR, AND, XOR, XNOR): combined with OR, AND or XOR
// it changes the target as the cells one after the other do.
class TileImages {
public:
    static constexpr size_t kMaxImages = 8;
    static constexpr int64_t kMaxPixels = int64_t{1} << 21;

    // A tile's corner cell lies at (phaseX, phaseY) / 256 past a whole pixel.
    TileImages(Jbig2Budget* budget, PatternPainter* painter, int pw, int ph, int op, int64_t stepX,
               int64_t stepY, int64_t tile, int64_t phaseX, int64_t phaseY)
        : budget_(budget),
          painter_(painter),
          op_(op),
          stepX_(stepX),
          stepY_(stepY),
          tile_(tile),
          phaseX_(phaseX),
          phaseY_(phaseY) {
        // The cells' corners lie furthest apart at the tile's corners.
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (int64_t i : {int64_t{0}, tile - 1})
            for (int64_t j : {int64_t{0}, tile - 1}) {
                const int64_t x = (phaseX + i * stepY + j * stepX) >> 8;
                const int64_t y = (phaseY + i * stepX - j * stepY) >> 8;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        dx_ = x0;
        dy_ = y0;
        w_ = x1 - x0 + pw;
        h_ = y1 - y0 + ph;
        // An image pays where its words are fewer than the cells' rows.
        worth_ = w_ * h_ <= kMaxPixels && h_ * ((w_ + 63) / 64) * 2 <= tile * tile * ph;
    }

    bool worth() const { return worth_; }
    // Where a tile's image goes, from its corner cell's pixel.
    int64_t dx() const { return dx_; }
    int64_t dy() const { return dy_; }
    // The operator the images are combined with.
    int combineOp() const { return op_ == 1 ? 1 : op_ == 0 ? 0 : 2; }

    // The image of tiles of gray value g (below the pattern count); making
    // it adds its work to *work.
    const MonoBitmap& image(uint64_t g, uint64_t count, int64_t* work) {
        ++clock_;
        for (Entry& e : entries_)
            if (e.gray == g) {
                e.used = clock_;
                return *e.image;
            }
        if (entries_.size() == kMaxImages)
            entries_.erase(
                std::min_element(entries_.begin(), entries_.end(),
                                 [](const Entry& a, const Entry& b) { return a.used < b.used; }));
        // Cells drawn onto what each operator leaves as it is.
        std::unique_ptr<MonoBitmap> image = new_bitmap(budget_, w_, h_, op_ == 1 ? 1 : 0);
        grays_.assign(static_cast<size_t>(tile_ * tile_), static_cast<uint32_t>(g));
        std::vector<const uint32_t*> rows(static_cast<size_t>(tile_));
        for (int64_t k = 0; k < tile_; ++k)
            rows[static_cast<size_t>(k)] = grays_.data() + k * tile_;
        const std::vector<int64_t> first(static_cast<size_t>(tile_), 0),
            end(static_cast<size_t>(tile_), tile_);
        painter_->retarget(image.get());
        *work +=
            painter_->paintBand(rows.data(), first.data(), end.data(), static_cast<int>(tile_),
                                count, phaseX_ - 256 * dx_, phaseY_ - 256 * dy_, stepX_, stepY_);
        entries_.push_back({g, clock_, std::move(image)});
        return *entries_.back().image;
    }

private:
    struct Entry {
        uint64_t gray;
        uint64_t used;
        std::unique_ptr<MonoBitmap> image;
    };
    Jbig2Budget* budget_;
    PatternPainter* painter_;
    int op_;
    int64_t stepX_, stepY_, tile_, phaseX_, phaseY_;
    int64_t dx_ = 0, dy_ = 0, w_ = 0, h_ = 0;
    bool worth_ = false;
    std::vector<Entry> entries_;
    std::vector<uint32_t> grays_;
    uint64_t clock_ = 0;
};

// The first n in [lo, hi) for which pred, false before it and true from it
// on, holds; hi when it never does.
template <typename Pred>
int64_t first_true(int64_t lo, int64_t hi, Pred pred) {
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (pred(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}
}  // namespace

bool Jbig2Decoder::readHalftoneRegionSeg(const SegmentInfo& seg, bool immediate) {
    Region r;
    unsigned flags, stepX, stepY;
    uint32_t gw, gh;
    int32_t gx, gy;
    if (!readRegionInfo(&r) || !readUByte(&flags) || !readULong(&gw) || !readULong(&gh) ||
        !readLong(&gx) || !readLong(&gy) || !readUWord(&stepX) || !readUWord(&stepY))
        return false;
    bool mmr = flags & 1;
    int templ = static_cast<int>((flags >> 1) & 3);
    bool enableSkip = (flags >> 3) & 1;
    int op = static_cast<int>((flags >> 4) & 7);
    int defPixel = (flags >> 7) & 1;
    if (r.width == 0 || r.height == 0 || r.width > INT_MAX || r.height > INT_MAX || gw == 0 ||
        gh == 0 || gw > INT_MAX || gh > INT_MAX || seg.referred.size() != 1)
        return false;
    Jbig2Segment* s = findSegment(seg.referred[0]);
    if (!s || s->type() != Jbig2SegmentType::PatternDict) return false;
    const PatternDictionary& dict = *static_cast<PatternDictionary*>(s);
    const uint64_t patterns = dict.count;
    unsigned bpp = 0;
    while ((uint64_t{1} << bpp) < patterns) ++bpp;
    const int64_t pw = dict.width, ph = dict.height;
    if (immediate && offPage(r)) return true;
    if (!mmr) {
        resetGenericStats(templ, nullptr);
        startMq();
    }
    auto cellX = [&](int64_t m, int64_t n) {
        return (int64_t{gx} + m * int64_t{stepY} + n * int64_t{stepX}) >> 8;
    };
    auto cellY = [&](int64_t m, int64_t n) {
        return (int64_t{gy} + m * int64_t{stepX} - n * int64_t{stepY}) >> 8;
    };
    // The cells of grid row m whose pattern touches a rectangle of the
    // region: x grows and y shrinks along a row, so they form one run
    // [first, end).
    auto touchingIn = [&](const std::array<int64_t, 4>& box, int64_t m, int64_t* first,
                          int64_t* end) {
        *first = std::max(first_true(0, gw, [&](int64_t n) { return cellX(m, n) + pw > box[0]; }),
                          first_true(0, gw, [&](int64_t n) { return cellY(m, n) < box[3]; }));
        *end = std::min(first_true(0, gw, [&](int64_t n) { return cellX(m, n) >= box[2]; }),
                        first_true(0, gw, [&](int64_t n) { return cellY(m, n) + ph <= box[1]; }));
    };
    const std::array<int64_t, 4> whole = {0, 0, r.width, r.height};
    auto touching = [&](int64_t m, int64_t* first, int64_t* end) {
        touchingIn(whole, m, first, end);
    };
    // Only what an immediate region puts on the page is drawn.
    const std::array<int64_t, 4> clip = immediate ? onPage(r) : whole;
    // Cell (m, n) lies at X = gx + m sy + n sx, Y = gy + m sx - n sy (in 1/256
    // pixel), so m (sx^2 + sy^2) = sy (X - gx) + sx (Y - gy): over the box of
    // the places that touch the region this bounds the rows worth visiting.
    int64_t rowFirst = 0, rowEnd = gh;
    const int64_t s2 = int64_t{stepX} * stepX + int64_t{stepY} * stepY;
    if (s2 > 0) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int64_t bx : {256 * (1 - pw), 256 * int64_t{r.width} - 1})
            for (int64_t by : {256 * (1 - ph), 256 * int64_t{r.height} - 1}) {
                const int64_t t = int64_t{stepY} * (bx - gx) + int64_t{stepX} * (by - gy);
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
        rowFirst = std::clamp<int64_t>(lo >= 0 ? (lo + s2 - 1) / s2 : -(-lo / s2), 0, gh);
        rowEnd = std::clamp<int64_t>((hi >= 0 ? hi / s2 : -((-hi + s2 - 1) / s2)) + 1, 0, gh);
    } else {
        // Both steps 0: every cell lies at one place, so all of them touch
        // the region or none does, and none needs skipping on its own.
        int64_t first, end;
        touching(0, &first, &end);
        if (first >= end) rowEnd = 0;
    }
    // With skipping, arithmetic planes decode nothing outside the rows that
    // touch the region, which are not visited at all; nor, where the grid's
    // rows run along the region's, outside the columns of the cells that
    // touch, which the planes then hold alone. Without it every row of a
    // plane is decoded, for the rows below it and the data after it, and
    // only those that touch are kept.
    const bool skipping = enableSkip && !mmr;
    // The grid row of a plane's first row, and of a kept plane's.
    const int64_t base = skipping ? rowFirst : 0;
    const int64_t keptFirst = mmr ? 0 : rowFirst;
    int64_t planeRows = skipping ? rowEnd - rowFirst : gh;
    int64_t colFirst = 0, planeWidth = gw;
    std::unique_ptr<MonoBitmap> skip;
    if (skipping && planeRows > 0 && s2 > 0) {
        if (stepY == 0) {
            // Every row's cells that touch are the same columns.
            int64_t first, end;
            touching(rowFirst, &first, &end);
            colFirst = first;
            planeWidth = std::max<int64_t>(end - first, 0);
            if (planeWidth == 0) planeRows = 0;
        } else {
            skip = new_bitmap(&budget_, gw, planeRows);
            for (int64_t m = rowFirst; m < rowEnd; ++m) {
                int64_t first, end;
                touching(m, &first, &end);
                end = std::max(first, end);
                uint8_t* row = skip->row(static_cast<int>(m - rowFirst));
                set_run(row, 0, static_cast<int>(first));
                set_run(row, static_cast<int>(end), static_cast<int>(gw));
            }
        }
    }
    const int64_t drawEnd = planeRows > 0 ? rowEnd : rowFirst;
    // OR onto a blank region and then onto the page (or AND with a black
    // one) is the same as drawing the cells onto the page: no region bitmap
    // is needed.
    const bool direct =
        immediate && op == r.op && ((op == 0 && !defPixel) || (op == 1 && defPixel));
    std::unique_ptr<MonoBitmap> region;
    MonoBitmap* target = page_.get();
    int64_t offX = 0, offY = 0;
    std::array<int64_t, 4> targetClip = clip;
    // The page grows to hold the region before it is drawn, whose area pays
    // for drawing it.
    if (immediate) growPage(r.y, r.height);
    if (rowFirst < drawEnd) beginDrawing((clip[2] - clip[0]) * (clip[3] - clip[1]));
    if (direct) {
        offX = r.x;
        offY = r.y;
        targetClip = {clip[0] + offX, clip[1] + offY, clip[2] + offX, clip[3] + offY};
        if (rowFirst < drawEnd) page_->prepareRows(targetClip[1], targetClip[3]);
    } else {
        region = new_bitmap(&budget_, r.width, r.height, defPixel);
        target = region.get();
    }
    HalftoneDraw draw{target, dict.collective.get(), static_cast<int>(pw),
                      static_cast<int>(ph), op, targetClip};
    // What a cell visited counts against the pixels the region's cells may
    // cover unpaid: its footprint, no wider nor taller than the clip.
    const int64_t cellArea = std::max<int64_t>(1, std::min(pw, clip[2] - clip[0])) *
                             std::max<int64_t>(1, std::min(ph, clip[3] - clip[1]));
    // Grids that do not tile their region, at steps that never put two cells
    // of a row at one place, are drawn a group of grid rows at a time: turned
    // ones cross every target row of the group, which drawing row by row
    // would reach again and again.
    const bool tiles = stepY == 0 && int64_t{stepX} == 256 * pw;
    const bool banded = draw.paints() && !tiles && (stepX >= 256 || stepY >= 256) && s2 != 0;
    // REPLACE keeps the last cell drawn over a pixel, so where two cells can
    // overlap they are drawn in the grid's order: a cell overlaps one of a
    // later row only `skew` columns or fewer to its left (their corners lie
    // less than a pattern apart both ways).
    const int64_t skew =
        256 * (int64_t{stepX} * pw + int64_t{stepY} * ph) / std::max<int64_t>(s2, 1) + 1;
    // With both steps 0 every row has the same cells.
    int64_t first = 0, end = 0;
    if (s2 == 0) touchingIn(clip, 0, &first, &end);
    // The rows of the grid row being drawn in each plane, most significant first.
    std::vector<const uint8_t*> gridRows(bpp);
    // Draws grid row m; false where the budget ran out.
    auto drawRow = [&](int64_t m) {
        if (chargeDrawing(draw.takeWork(), 0) || charge(kGridRowWork)) return false;
        if (s2 != 0) touchingIn(clip, m, &first, &end);
        // A piece of the cells at a time, each charged once drawn, so that a
        // row of many cells stops near where the budget does.
        for (int64_t n = first; n < end; n += kCellsPerPiece) {
            const int64_t count = std::min(end - n, kCellsPerPiece);
            // Cell n lies at (x, y) / 256, one step of the grid's row on from n - 1.
            const int64_t x = int64_t{gx} + m * int64_t{stepY} + n * int64_t{stepX} + 256 * offX;
            const int64_t y = int64_t{gy} + m * int64_t{stepX} - n * int64_t{stepY} + 256 * offY;
            draw.planeCells(gridRows, planeWidth, n - colFirst, count, patterns, x, y, stepX,
                            stepY);
            if (chargeDrawing(draw.takeWork(), count * cellArea)) return false;
        }
        return true;
    };
    // The grid rows are drawn in order from the first that touches; plane k's
    // row m is rowOf(k, m).
    using RowOf = std::function<const uint8_t*(size_t, int64_t)>;
    // Banded grids are drawn a tile of cells at a time, `tile` grid rows by
    // `tile` columns, the tiles of a group of rows one beside the other:
    // whichever way the grid is turned, a tile's cells cover a patch of the
    // target small enough to stay at hand while it is drawn. Groups and tiles
    // stand a multiple of `tile` rows and columns from grid row `base` and
    // column 0, so that tiles of one gray value throughout (a uniform area)
    // are drawn from one image of such a tile.
    const int64_t period = 256 / std::gcd(int64_t{256}, std::gcd(int64_t{stepX}, int64_t{stepY}));
    const int64_t tile = std::max<int64_t>(period, 64);
    std::vector<int64_t> touchFirst, touchEnd, tileFirst, tileEnd;
    std::vector<const uint8_t*> tilePlanes;
    std::vector<uint32_t> tileGrays;
    std::vector<const uint32_t*> tileRows;
    std::optional<Jbig2BudgetHold> tileHold;
    std::optional<PatternPainter> builder;
    std::optional<TileImages> images;
    if (banded) {
        const size_t t = static_cast<size_t>(tile);
        touchFirst.resize(t);
        touchEnd.resize(t);
        tileFirst.resize(t);
        tileEnd.resize(t);
        tilePlanes.resize(t * bpp);
        tileHold.emplace(&budget_, tile * tile * int64_t{sizeof(uint32_t)});
        tileGrays.resize(t * t);
        // Band row k's gray values, from its first cell in the tile on.
        for (size_t k = 0; k < t; ++k) tileRows.push_back(tileGrays.data() + k * t);
        const int64_t x = int64_t{gx} + base * int64_t{stepY} + 256 * offX;
        const int64_t y = int64_t{gy} + base * int64_t{stepX} + 256 * offY;
        builder.emplace(target, *dict.collective, static_cast<int>(pw), static_cast<int>(ph), op, 0,
                        0, 0, 0);
        images.emplace(&budget_, &*builder, static_cast<int>(pw), static_cast<int>(ph), op, stepX,
                       stepY, tile, x & 255, y & 255);
    }
    // Draws grid rows [from, to), within one group; false where the budget
    // ran out.
    auto drawTiles = [&](int64_t from, int64_t to, const RowOf& rowOf) {
        const int rows = static_cast<int>(to - from);
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int k = 0; k < rows; ++k) {
            const size_t kk = static_cast<size_t>(k);
            touchingIn(clip, from + k, &touchFirst[kk], &touchEnd[kk]);
            touchEnd[kk] = std::max(touchFirst[kk], touchEnd[kk]);
            if (touchFirst[kk] < touchEnd[kk]) {
                lo = std::min(lo, touchFirst[kk]);
                hi = std::max(hi, touchEnd[kk]);
            }
            for (size_t j = 0; j < bpp; ++j) tilePlanes[kk * bpp + j] = rowOf(j, from + k);
        }
        bool spent = charge(kGridRowWork * rows);
        if (op == 4) {
            // Chunks of `tile` columns, each row's `skew` columns left of the
            // row above's: a cell that overlaps one of a later row lies in a
            // chunk no later than that one's. Drawn chunk by chunk, each row
            // by row, the cells that overlap keep the grid's order.
            int64_t j0 = INT64_MAX, j1 = INT64_MIN;
            for (int k = 0; k < rows; ++k) {
                const size_t kk = static_cast<size_t>(k);
                if (touchFirst[kk] == touchEnd[kk]) continue;
                j0 = std::min(j0, (touchFirst[kk] + skew * k) / tile);
                j1 = std::max(j1, (touchEnd[kk] - 1 + skew * k) / tile);
            }
            for (int64_t j = j0; j <= j1 && !spent; ++j) {
                int64_t cells = 0;
                for (int k = 0; k < rows; ++k) {
                    const size_t kk = static_cast<size_t>(k);
                    const int64_t f = std::max(touchFirst[kk], j * tile - skew * k);
                    const int64_t e = std::min(touchEnd[kk], (j + 1) * tile - skew * k);
                    if (f >= e) continue;
                    std::copy_n(tilePlanes.begin() + static_cast<std::ptrdiff_t>(kk * bpp), bpp,
                                gridRows.begin());
                    const int64_t m = from + k;
                    draw.planeCells(
                        gridRows, planeWidth, f - colFirst, e - f, patterns,
                        int64_t{gx} + m * int64_t{stepY} + f * int64_t{stepX} + 256 * offX,
                        int64_t{gy} + m * int64_t{stepX} - f * int64_t{stepY} + 256 * offY, stepX,
                        stepY);
                    cells += e - f;
                }
                spent = chargeDrawing(draw.takeWork(), cells * cellArea);
            }
            return !spent;
        }
        // A whole group may draw its tiles from images.
        const bool whole = rows == tile;
        const int64_t x = int64_t{gx} + from * int64_t{stepY} + 256 * offX;
        const int64_t y = int64_t{gy} + from * int64_t{stepX} + 256 * offY;
        for (int64_t a = lo < hi ? lo / tile * tile : hi; a < hi && !spent; a += tile) {
            const int64_t b = a + tile;
            int64_t cells = 0;
            // A whole tile whose cells that touch the clip read one bit from
            // each plane is of one gray value: the others draw nothing there.
            bool uniform = whole && a + tile <= int64_t{gw};
            int64_t some = -1;
            uint64_t bits = 0;
            for (int k = 0; k < rows; ++k) {
                const size_t kk = static_cast<size_t>(k);
                tileFirst[kk] = std::max(touchFirst[kk], a);
                tileEnd[kk] = std::max(tileFirst[kk], std::min(touchEnd[kk], b));
                if (tileFirst[kk] == tileEnd[kk]) continue;
                cells += tileEnd[kk] - tileFirst[kk];
                const uint8_t* const* plane = tilePlanes.data() + kk * bpp;
                const int64_t f = tileFirst[kk] - colFirst, e = tileEnd[kk] - colFirst;
                if (some < 0) {
                    some = k;
                    for (size_t j = 0; j < bpp; ++j)
                        bits |= uint64_t{(plane[j][f >> 3] >> (7 - (f & 7))) & 1u} << j;
                }
                for (size_t j = 0; j < bpp && uniform; ++j)
                    uniform = all_bits(plane[j], f, e, (bits >> j) & 1);
            }
            if (cells == 0) continue;
            // Finding the tile's cells and whether their planes are uniform.
            draw.addWork(kTileRowWork * rows * (int64_t{bpp} + 1));
            if (uniform && images->worth()) {
                const size_t kk = static_cast<size_t>(some);
                std::copy_n(tilePlanes.begin() + static_cast<std::ptrdiff_t>(kk * bpp), bpp,
                            gridRows.begin());
                uint32_t gray;
                gather_grays(gridRows, tileFirst[kk] - colFirst, tileFirst[kk] - colFirst + 1,
                             &gray);
                if (gray < patterns) {
                    int64_t work = 0;
                    const MonoBitmap& image = images->image(gray, patterns, &work);
                    draw.addWork(work);
                    const int64_t cx = x + a * int64_t{stepX}, cy = y - a * int64_t{stepY};
                    draw.image(image, (cx >> 8) + images->dx(), (cy >> 8) + images->dy(),
                               images->combineOp());
                }
            } else {
                for (int k = 0; k < rows; ++k) {
                    const size_t kk = static_cast<size_t>(k);
                    if (tileFirst[kk] == tileEnd[kk]) continue;
                    std::copy_n(tilePlanes.begin() + static_cast<std::ptrdiff_t>(kk * bpp), bpp,
                                gridRows.begin());
                    gather_grays(gridRows, tileFirst[kk] - colFirst, tileEnd[kk] - colFirst,
                                 tileGrays.data() + k * tile);
                }
                draw.band(tileRows.data(), tileFirst.data(), tileEnd.data(), rows, patterns, x, y,
                          stepX, stepY);
            }
            spent = chargeDrawing(draw.takeWork(), cells * cellArea);
        }
        return !spent;
    };
    std::vector<std::unique_ptr<MonoBitmap>> planes;
    int64_t drawn = rowFirst;
    auto drawUpTo = [&](int64_t to, const RowOf& rowOf) {
        to = std::min(to, drawEnd);
        if (banded) {
            // A group of rows the budget stopped in is cut from its first.
            while (drawn < to) {
                const int64_t groupEnd = std::min(to, base + ((drawn - base) / tile + 1) * tile);
                if (!drawTiles(drawn, groupEnd, rowOf)) return false;
                drawn = groupEnd;
            }
            return true;
        }
        for (; drawn < to; ++drawn) {
            for (size_t k = 0; k < gridRows.size(); ++k) gridRows[k] = rowOf(k, drawn);
            if (!drawRow(drawn)) return false;
        }
        return true;
    };
    // Gray-coded bit planes, most significant first. Arithmetic planes but
    // the last are kept (the rows that touch); the last is drawn from as it
    // is decoded, a band of rows at a time, so that the budget stops both at
    // once. MMR planes are read through once to find where each begins and
    // how many rows it holds, then side by side, a band of rows at a time.
    int atx[4] = {templ <= 1 ? 3 : 2, -3, 2, -2}, aty[4] = {-1, -1, -2, -2};
    // Where no row touches the region nothing is drawn, and nothing after
    // the planes in the segment needs them decoded.
    bool decoded = planeRows > 0 && rowFirst < rowEnd;
    // MMR planes whose data end early give the rows above where they do.
    int64_t decodedEnd = drawEnd;
    if (mmr && bpp > 0 && decoded) {
        std::vector<const uint8_t*> starts;
        const uint8_t* at = input_->cursor();
        const uint8_t* limit = input_->limit();
        for (unsigned j = 0; j < bpp; ++j) {
            if (exhausted()) {
                decoded = false;
                break;
            }
            starts.push_back(at);
            MmrRows rows(&budget_, static_cast<int>(gw), at, limit);
            int64_t y = 0;
            while (y < gh && rows.next(nullptr)) ++y;
            decodedEnd = std::min(decodedEnd, y);
            if (!rows.endOfBlock())
                report_error(ErrorCategory::SyntaxError, -1, "Missing end of JBIG2 MMR data");
            // The next plane's data start on the next byte.
            at += std::min<size_t>(rows.bytesUsed(), static_cast<size_t>(limit - at));
        }
        const int64_t after = input_->pos() + (at - input_->cursor());
        if (decoded) {
            std::vector<std::unique_ptr<MmrRows>> readers;
            std::vector<std::unique_ptr<MonoBitmap>> bands;
            const int64_t lb = (int64_t{gw} + 7) / 8;
            // Bands of whole groups of rows, where the grid is drawn in groups.
            int64_t bandRows = std::clamp<int64_t>(kBandBytes / lb, 1, gh);
            if (banded && bandRows > tile) bandRows -= bandRows % tile;
            for (const uint8_t* start : starts) {
                readers.push_back(
                    std::make_unique<MmrRows>(&budget_, static_cast<int>(gw), start, limit, true));
                bands.push_back(new_bitmap(&budget_, gw, bandRows));
            }
            int64_t bandFirst = 0;
            const RowOf rowOf = [&](size_t k, int64_t m) {
                return bands[k]->row(static_cast<int>(m - bandFirst));
            };
            for (int64_t y = 0; y < decodedEnd;) {
                // Rows above the first that touches are decoded, not drawn.
                const int64_t from = std::clamp<int64_t>(rowFirst, y, y + bandRows);
                const int64_t stop = std::min(y + bandRows, decodedEnd);
                for (size_t k = 0; k < readers.size(); ++k) {
                    if (stop > from)
                        std::memset(bands[k]->row(static_cast<int>(from - y)), 0,
                                    static_cast<size_t>((stop - from) * lb));
                    for (int64_t m = y; m < stop; ++m)
                        readers[k]->next(m >= from ? bands[k]->row(static_cast<int>(m - y))
                                                   : nullptr);
                }
                // The rows written cost what the words taken for them would.
                if (charge(std::max<int64_t>(stop - from, 0) * int64_t{bpp} * ((lb + 7) / 8) *
                           kWordTakenWork))
                    break;
                bandFirst = y;
                if (!drawUpTo(stop, rowOf)) break;
                y = stop;
            }
        }
        input_->moveTo(after);
    }
    for (unsigned j = bpp; j-- > 0 && decoded && !mmr;) {
        if (exhausted()) {
            decoded = false;
            break;
        }
        if (j > 0) {
            // Kept whole where every row is, else copied from a band at a time.
            std::unique_ptr<MonoBitmap> kept = new_bitmap(&budget_, planeWidth, rowEnd - rowFirst);
            const bool whole = base == rowFirst && planeRows == rowEnd - rowFirst;
            readPlane(static_cast<int>(planeWidth), static_cast<int>(planeRows), templ, atx, aty,
                      skip.get(), whole ? kept.get() : nullptr,
                      [&](const MonoBitmap& band, int64_t offset, int64_t from, int64_t to) {
                          from = std::max(from + base, rowFirst);
                          to = std::min(to + base, rowEnd);
                          if (from < to && &band != kept.get())
                              std::memcpy(kept->row(static_cast<int>(from - rowFirst)),
                                          band.row(static_cast<int>(from - base + offset)),
                                          static_cast<size_t>((to - from) * kept->lineBytes()));
                          return true;
                      });
            decoded = base + decodedRows_ >= rowEnd;
            planes.push_back(std::move(kept));
            continue;
        }
        // Rows past the last that touches are never needed.
        readPlane(
            static_cast<int>(planeWidth), static_cast<int>(rowEnd - base), templ, atx, aty,
            skip.get(), nullptr,
            [&](const MonoBitmap& band, int64_t offset, int64_t, int64_t to) {
                return drawUpTo(base + to, [&](size_t k, int64_t m) {
                    return k < planes.size() ? planes[k]->row(static_cast<int>(m - keptFirst))
                                             : band.row(static_cast<int>(m - base + offset));
                });
            },
            banded ? tile : 1);
    }
    // A single pattern: every row is drawn from here.
    if (decoded && bpp == 0) drawUpTo(decodedEnd, nullptr);
    draw.flush();
    chargeDrawing(draw.takeWork(), 0);
    const int64_t cutRow = drawn < drawEnd ? drawn : -1;
    // The further right a cell of a row, the higher it lies, and the rows
    // below lie lower: no cell from the cut on lies above the cut row's last.
    if (cutRow >= 0 && workSpent_)
        reportCut(seg.number, std::clamp<int64_t>(cellY(cutRow, int64_t{gw} - 1), 0, r.height),
                  r.height);
    if (!direct) placeRegion(std::move(region), r, immediate, seg.number);
    return true;
}
