#include "codecs/jpx_decoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "support/mem.h"
#include "support/report_error.h"

namespace {
constexpr uint32_t box_type(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

constexpr uint32_t kBoxJp2Header = box_type("jp2h");
constexpr uint32_t kBoxImageHeader = box_type("ihdr");
constexpr uint32_t kBoxBitsPerComp = box_type("bpcc");
constexpr uint32_t kBoxColorSpec = box_type("colr");
constexpr uint32_t kBoxPalette = box_type("pclr");
constexpr uint32_t kBoxCompMap = box_type("cmap");
constexpr uint32_t kBoxChannelDefn = box_type("cdef");
constexpr uint32_t kBoxCodestream = box_type("jp2c");

uint64_t ceil_div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

bool has_no_segment(int code) {
    return (code >= 0x30 && code <= 0x3F) || code == 0x4F || code == 0x92 || code == 0x93 ||
           code == 0xD9;
}
}  // namespace

JpxDecoder::JpxDecoder(ByteSource* inner) : FilterSource(mem_new<LookaheadFilter>(inner, 3)) {}

JpxDecoder::~JpxDecoder() {
    freeImage();
}

void JpxDecoder::freeImage() {
    tiles_.clear();
    tiles_.shrink_to_fit();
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
    curX_ = curY_ = 0;
    curComp_ = 0;
    readBuf_ = 0;
    readBufLen_ = 0;
}

void JpxDecoder::close() {
    freeImage();
    FilterSource::close();
}

void JpxDecoder::reset() {
    freeImage();
    input()->reset();
    bool ok = false;
    try {
        ok = readBoxes();
    } catch (const MemoryError&) {
        report_error(ErrorCategory::SyntaxError, -1, "JPX image too large for memory");
    } catch (const std::bad_alloc&) {
        report_error(ErrorCategory::SyntaxError, -1, "JPX image too large for memory");
    } catch (const std::length_error&) {
        report_error(ErrorCategory::SyntaxError, -1, "JPX image too large for memory");
    }
    if (!ok || !decoded_) {
        freeImage();
        return;
    }
    curX_ = xOffset_;
    curY_ = yOffset_;
    curComp_ = 0;
    readBuf_ = 0;
    readBufLen_ = 0;
}

int JpxDecoder::getByte() {
    if (readBufLen_ < 8) fillReadBuf();
    if (readBufLen_ == 8) {
        readBufLen_ = 0;
        return static_cast<int>(readBuf_ & 0xFF);
    }
    if (readBufLen_ > 8) {
        readBufLen_ -= 8;
        return static_cast<int>((readBuf_ >> readBufLen_) & 0xFF);
    }
    if (readBufLen_ == 0) return -1;
    int c = static_cast<int>((readBuf_ << (8 - readBufLen_)) & 0xFF);
    readBufLen_ = 0;
    return c;
}

int JpxDecoder::peekByte() {
    if (readBufLen_ < 8) fillReadBuf();
    if (readBufLen_ == 8) return static_cast<int>(readBuf_ & 0xFF);
    if (readBufLen_ > 8) return static_cast<int>((readBuf_ >> (readBufLen_ - 8)) & 0xFF);
    if (readBufLen_ == 0) return -1;
    return static_cast<int>((readBuf_ << (8 - readBufLen_)) & 0xFF);
}

void JpxDecoder::fillReadBuf() {
    while (decoded_ && curY_ < ySize_ && readBufLen_ < 8) {
        uint32_t tx = (curX_ - xTileOffset_) / xTileSize_;
        uint32_t ty = (curY_ - yTileOffset_) / yTileSize_;
        JpxTileComp& tc = tiles_[uint64_t{ty} * nXTiles_ + tx].comps[curComp_];
        int value = 0;
        // An empty tile-component has no sample to serve.
        if (tc.width > 0 && tc.y1 > tc.y0) {
            uint64_t row = ceil_div(curY_, tc.yrsiz);
            uint64_t col = ceil_div(curX_, tc.xrsiz);
            row = row > tc.y0 ? std::min<uint64_t>(row - tc.y0, tc.y1 - tc.y0 - 1) : 0;
            col = col > tc.x0 ? std::min<uint64_t>(col - tc.x0, tc.width - 1) : 0;
            value = tc.samples[row * tc.width + col];
        }
        unsigned precision = tc.precision;
        uint32_t bits = static_cast<uint32_t>(value) & ((1u << precision) - 1);
        readBuf_ = (readBuf_ << precision) | bits;
        readBufLen_ += precision;
        if (++curComp_ == nComps2_) {
            curComp_ = 0;
            if (++curX_ == xSize_) {
                curX_ = xOffset_;
                ++curY_;
                if (precision < 8) {
                    unsigned pad = (8 - readBufLen_ % 8) % 8;
                    readBuf_ <<= pad;
                    readBufLen_ += pad;
                }
            }
        }
    }
}

// ---- byte readers

bool JpxDecoder::readUByte(unsigned* x) {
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
    int c0 = input()->getByte();
    int c1 = input()->getByte();
    if (c0 < 0 || c1 < 0) return false;
    *x = static_cast<unsigned>(c0 << 8 | c1);
    return true;
}

bool JpxDecoder::readULong(uint32_t* x) {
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

bool JpxDecoder::skipBytes(uint64_t n) {
    for (; n > 0; --n)
        if (input()->getByte() < 0) return false;
    return true;
}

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
    if (input()->peekByte() == 0xFF) {
        report_error(ErrorCategory::SyntaxWarning, position(),
                     "Naked JPEG 2000 codestream, missing JP2/JPX wrapper");
        if (!readCodestream()) return false;
        nComps_ = nComps2_;
        bpc_.assign(nComps_, 0);
        for (unsigned i = 0; i < nComps_; ++i) bpc_[i] = tiles_[0].comps[i].precision;
        width_ = xSize_ - xOffset_;
        height_ = ySize_ - yOffset_;
        return true;
    }
    uint32_t type, boxLen, dataLen;
    while (readBoxHeader(&type, &boxLen, &dataLen)) {
        if (type == kBoxJp2Header) continue;
        if (type == kBoxImageHeader) {
            unsigned nc, bpc, compression, unknown, ipr;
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
            bpc_.assign(nComps_, bpc);
            haveImgHdr_ = true;
        } else if (type == kBoxBitsPerComp) {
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
            if (!haveImgHdr_ || !haveCS_)
                report_error(ErrorCategory::SyntaxWarning, position(),
                             "JPX file without an image header or colour box");
            if (!readCodestream()) return false;
        } else if (!skipBytes(dataLen)) {
            report_error(ErrorCategory::SyntaxError, position(), "Unexpected EOF in JPX stream");
            return false;
        }
    }
    return true;
}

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
    if (cs > 24 || cs == 2 || cs == 5 || cs == 6 || cs == 7 || cs == 8 || cs == 10 || cs == 15 ||
        cs == 19) {
        report_error(ErrorCategory::SyntaxError, position(), "Unknown colour space in JPX stream");
        return false;
    }
    uint32_t rest = dataLen - 7;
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
    if (!haveCS_ || cs_.precedence < spec.precedence) {
        cs_ = spec;
        haveCS_ = true;
    }
    return true;
}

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
        pal.depths.push_back(b + 1);
        unsigned depth = (b + 1) & 0x7F;
        if (depth > kMaxPaletteDepth) usable = false;
    }
    if (!usable) {
        // Never applied anyway: read over the values.
        report_error(ErrorCategory::SyntaxError, position(), "Palette too large; skipped");
        if (dataLen < 3 + columns || !skipBytes(dataLen - 3 - columns)) {
            report_error(ErrorCategory::SyntaxError, position(), "Unexpected EOF in JPX stream");
            return false;
        }
        return true;
    }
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
            case 0x5F:  // POC
            case 0x60:  // PPM
                report_error(ErrorCategory::Unimplemented, position(),
                             "JPX marker 0xff%02x is not supported; skipped", code);
                if (segLen > 2 && !skipBytes(segLen - 2)) return false;
                break;
            case 0x55:  // TLM
            case 0x57:  // PLM
            case 0x63:  // CRG
            case 0x64:  // COM
                if (segLen > 2 && !skipBytes(segLen - 2)) {
                    report_error(ErrorCategory::SyntaxError, position(), "Error in JPX codestream");
                    return false;
                }
                break;
            case 0x90: {  // SOT
                if (!haveSiz_ || !haveCod_ || !haveQcd_) {
                    report_error(ErrorCategory::SyntaxError, position(),
                                 "Missing SIZ, COD or QCD before the first tile in JPX stream");
                    return false;
                }
                do {
                    if (!readTilePart()) return false;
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
                for (const JpxTile& tile : tiles_)
                    if (!tile.initialised) {
                        report_error(ErrorCategory::SyntaxError, position(),
                                     "JPX tile without any tile part");
                        return false;
                    }
                for (JpxTile& tile : tiles_) {
                    for (JpxTileComp& comp : tile.comps) inverseTransform(comp);
                    if (!inverseMultiCompAndDC(tile)) return false;
                }
                decoded_ = true;
                return true;
            }
            default:
                report_error(ErrorCategory::SyntaxError, position(),
                             "Unknown marker segment %02x in JPX stream", code);
                if (segLen > 2) skipBytes(segLen - 2);
                break;
        }
    }
}

bool JpxDecoder::readSiz() {
    unsigned rsiz, csiz;
    if (!readUWord(&rsiz) || !readULong(&xSize_) || !readULong(&ySize_) || !readULong(&xOffset_) ||
        !readULong(&yOffset_) || !readULong(&xTileSize_) || !readULong(&yTileSize_) ||
        !readULong(&xTileOffset_) || !readULong(&yTileOffset_) || !readUWord(&csiz)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX SIZ marker segment");
        return false;
    }
    if (haveImgHdr_ && csiz != nComps_) {
        report_error(ErrorCategory::SyntaxError, position(),
                     "Different number of components in JPX SIZ marker segment");
        return false;
    }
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
        comp.precision = (ssiz & 0x7F) + 1;
        comp.xrsiz = xr;
        comp.yrsiz = yr;
        if (comp.precision > kMaxPrecision) {
            report_error(ErrorCategory::Unimplemented, position(),
                         "JPX precision of %u bits is not supported", comp.precision);
            return false;
        }
        samples += (ceil_div(xSize_, xr) - ceil_div(xOffset_, xr)) *
                   (ceil_div(ySize_, yr) - ceil_div(yOffset_, yr));
    }
    if (samples > kMaxSamples) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX image too large");
        return false;
    }
    samplesLeft_ = kMaxSamples;
    blocksLeft_ = kMaxCodeBlocks;
    tiles_.resize(nx * ny);
    for (JpxTile& tile : tiles_) {
        tile.comps.reserve(csiz);
        for (const JpxCompParams& p : params) tile.comps.emplace_back(p);
    }
    haveSiz_ = true;
    return true;
}

bool JpxDecoder::readPrecinctSizes(JpxCompParams* comp, bool given) {
    for (unsigned r = 0; r <= comp->levels; ++r) {
        unsigned b = 0xFF;
        if (given && !readUByte(&b)) return false;
        comp->precinctSizes[r] = static_cast<uint8_t>(b);
    }
    return true;
}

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
    if (onlyTile)
        apply(*onlyTile);
    else
        for (JpxTile& tile : tiles_) apply(tile);
    haveCod_ = true;
    return true;
}

bool JpxDecoder::readCoc(JpxTile* onlyTile) {
    if (!haveCod_) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX COC marker segment before COD");
        return false;
    }
    unsigned comp, style, levels, xcb, ycb, cbStyle, wavelet;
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
        for (JpxTile& tile : tiles_) apply(tile);
    return true;
}

bool JpxDecoder::readQuantSteps(JpxCompParams* comp, unsigned count, bool bytes) {
    comp->stepCount = std::min<unsigned>(count, kJpxMaxSteps);
    for (unsigned i = 0; i < count; ++i) {
        unsigned step;
        if (!(bytes ? readUByte(&step) : readUWord(&step))) return false;
        if (i < kJpxMaxSteps) comp->steps[i] = static_cast<uint16_t>(step);
    }
    return true;
}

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
            c.quantStyle = static_cast<uint8_t>(sq);
            c.stepCount = q.stepCount;
            std::copy(q.steps, q.steps + kJpxMaxSteps, c.steps);
        }
    };
    if (onlyTile)
        apply(*onlyTile);
    else
        for (JpxTile& tile : tiles_) apply(tile);
    haveQcd_ = true;
    return true;
}

bool JpxDecoder::readQcc(JpxTile* onlyTile, unsigned segLen) {
    if (!haveQcd_) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX QCC marker segment before QCD");
        return false;
    }
    unsigned comp, sq;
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
    auto apply = [&](JpxTile& tile) {
        JpxTileComp& c = tile.comps[comp];
        c.quantStyle = static_cast<uint8_t>(sq);
        c.stepCount = q.stepCount;
        std::copy(q.steps, q.steps + kJpxMaxSteps, c.steps);
    };
    if (onlyTile)
        apply(*onlyTile);
    else
        for (JpxTile& tile : tiles_) apply(tile);
    return true;
}

bool JpxDecoder::readTilePart() {
    unsigned isot, tpsot, tnsot;
    uint32_t psot;
    if (!readUWord(&isot) || !readULong(&psot) || !readUByte(&tpsot) || !readUByte(&tnsot)) {
        report_error(ErrorCategory::SyntaxError, position(), "Error in JPX SOT marker segment");
        return false;
    }
    if (isot >= tiles_.size() || (tpsot != 0 && !tiles_[isot].initialised)) {
        report_error(ErrorCategory::SyntaxError, position(),
                     "Weird tile-part header in JPX stream");
        return false;
    }
    JpxTile& tile = tiles_[isot];
    bool toEnd = psot == 0;
    // Byte counts never drop below 0; a count the file overstates ends at the data's end.
    auto consume = [](uint32_t count, uint64_t n) {
        return count > n ? count - static_cast<uint32_t>(n) : 0u;
    };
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
            case 0x5F:  // POC
            case 0x61:  // PPT
                report_error(ErrorCategory::Unimplemented, position(),
                             "JPX marker 0xff%02x is not supported; skipped", code);
                if (segLen > 2 && !skipBytes(segLen - 2)) return false;
                break;
            case 0x58:  // PLT
            case 0x64:  // COM
                if (segLen > 2 && !skipBytes(segLen - 2)) return false;
                break;
            case 0x93:  // SOD
                if (tpsot == 0 && !setupTile(isot)) return false;
                return readTilePartData(isot, count, toEnd);
            default:
                report_error(ErrorCategory::SyntaxError, position(),
                             "Unknown marker segment %02x in JPX tile-part header", code);
                if (segLen > 2) skipBytes(segLen - 2);
                break;
        }
    }
}

bool JpxDecoder::setupTile(unsigned index) {
    JpxTile& tile = tiles_[index];
    tile.initialised = true;
    uint64_t col = index % nXTiles_, row = index / nXTiles_;
    tile.x0 = static_cast<uint32_t>(std::max<uint64_t>(xTileOffset_ + col * xTileSize_, xOffset_));
    tile.y0 = static_cast<uint32_t>(std::max<uint64_t>(yTileOffset_ + row * yTileSize_, yOffset_));
    tile.x1 =
        static_cast<uint32_t>(std::min<uint64_t>(xTileOffset_ + (col + 1) * xTileSize_, xSize_));
    tile.y1 =
        static_cast<uint32_t>(std::min<uint64_t>(yTileOffset_ + (row + 1) * yTileSize_, ySize_));
    tile.posComp = tile.posRes = tile.posLayer = 0;
    tile.maxLevels = 0;
    unsigned maxPrecision = 0;
    for (const JpxTileComp& comp : tile.comps) {
        tile.maxLevels = std::max(tile.maxLevels, comp.levels);
        maxPrecision = std::max(maxPrecision, comp.precision);
    }
    // One scale for the whole tile: the colour transform mixes components.
    for (JpxTileComp& comp : tile.comps) comp.fracBits = std::min(16u, 28 - maxPrecision);
    for (JpxTileComp& comp : tile.comps)
        if (!checkSteps(comp) || !setupTileComp(tile, comp)) return false;
    return true;
}

bool JpxDecoder::setupTileComp(JpxTile& tile, JpxTileComp& comp) {
    comp.x0 = static_cast<uint32_t>(ceil_div(tile.x0, comp.xrsiz));
    comp.y0 = static_cast<uint32_t>(ceil_div(tile.y0, comp.yrsiz));
    comp.x1 = static_cast<uint32_t>(ceil_div(tile.x1, comp.xrsiz));
    comp.y1 = static_cast<uint32_t>(ceil_div(tile.y1, comp.yrsiz));
    comp.width = comp.x1 - comp.x0;
    uint64_t height = comp.y1 - comp.y0;
    uint64_t count = uint64_t{comp.width} * height;
    if (count > samplesLeft_) {
        report_error(ErrorCategory::SyntaxError, position(), "JPX image too large");
        return false;
    }
    samplesLeft_ -= count;
    comp.samples.assign(count, 0);
    comp.work.assign(std::max<uint64_t>(comp.width, height) + 8, 0);
    const uint64_t cbW = uint64_t{1} << comp.cbWidthExp;
    const uint64_t cbH = uint64_t{1} << comp.cbHeightExp;
    comp.resLevels.clear();
    comp.resLevels.resize(comp.levels + 1);
    for (unsigned r = 0; r <= comp.levels; ++r) {
        JpxResLevel& res = comp.resLevels[r];
        unsigned s = r == 0 ? comp.levels : comp.levels - r + 1;
        const uint64_t scale = uint64_t{1} << s;
        res.x0 = static_cast<uint32_t>(ceil_div(comp.x0, scale));
        res.y0 = static_cast<uint32_t>(ceil_div(comp.y0, scale));
        res.x1 = static_cast<uint32_t>(ceil_div(comp.x1, scale));
        res.y1 = static_cast<uint32_t>(ceil_div(comp.y1, scale));
        const uint64_t done = uint64_t{1} << (comp.levels - r);
        res.empty = ceil_div(comp.x1, done) == ceil_div(comp.x0, done) ||
                    ceil_div(comp.y1, done) == ceil_div(comp.y0, done);
        if (r == 0) {
            res.bands.resize(1);
            JpxSubband& ll = res.bands[0];
            ll.x0 = res.x0;
            ll.y0 = res.y0;
            ll.x1 = res.x1;
            ll.y1 = res.y1;
        } else {
            res.bands.resize(3);
            const uint64_t g = (scale >> 1) - 1;
            auto low = [&](uint32_t v) { return static_cast<uint32_t>(ceil_div(v, scale)); };
            auto high = [&](uint32_t v) { return static_cast<uint32_t>((v + g) >> s); };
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
        for (size_t b = 0; b < res.bands.size(); ++b) {
            JpxSubband& band = res.bands[b];
            uint64_t cols = band.x1 > band.x0 ? ceil_div(band.x1, cbW) - band.x0 / cbW : 0;
            uint64_t rows = band.y1 > band.y0 ? ceil_div(band.y1, cbH) - band.y0 / cbH : 0;
            if (cols * rows > blocksLeft_) {
                report_error(ErrorCategory::SyntaxError, position(), "Too many JPX code blocks");
                return false;
            }
            blocksLeft_ -= cols * rows;
            band.cbCols = static_cast<uint32_t>(cols);
            band.cbRows = static_cast<uint32_t>(rows);
            uint64_t maxDim = std::max(cols, rows);
            band.depth = 0;
            while ((uint64_t{1} << band.depth) < maxDim) ++band.depth;
            for (JpxTagTree* tree : {&band.inclusion, &band.zeroBitPlanes}) {
                tree->levelStart.assign(band.depth + 1, 0);
                tree->levelCols.assign(band.depth + 1, 0);
                size_t total = 0;
                for (unsigned n = band.depth + 1; n-- > 0;) {
                    uint64_t lc = (cols + (uint64_t{1} << n) - 1) >> n;
                    uint64_t lr = (rows + (uint64_t{1} << n) - 1) >> n;
                    tree->levelStart[n] = total;
                    tree->levelCols[n] = static_cast<uint32_t>(lc);
                    total += static_cast<size_t>(2 * lc * lr);
                }
                tree->nodes.assign(total, 0);
            }
            // Band origin in the samples: right of, below, or diagonal from
            // the lower resolution.
            uint64_t originX = 0, originY = 0;
            if (r > 0) {
                if (b == 0 || b == 2) originX = res.bands[1].x1 - res.bands[1].x0;
                if (b == 1 || b == 2) originY = res.bands[0].y1 - res.bands[0].y0;
            }
            band.blocks.resize(static_cast<size_t>(cols * rows));
            for (uint64_t j = 0; j < rows; ++j)
                for (uint64_t k = 0; k < cols; ++k) {
                    JpxCodeBlock& cb = band.blocks[static_cast<size_t>(j * cols + k)];
                    uint64_t bx = (band.x0 / cbW + k) * cbW;
                    uint64_t by = (band.y0 / cbH + j) * cbH;
                    cb.x0 = static_cast<uint32_t>(std::max<uint64_t>(bx, band.x0));
                    cb.x1 = static_cast<uint32_t>(std::min<uint64_t>(bx + cbW, band.x1));
                    cb.y0 = static_cast<uint32_t>(std::max<uint64_t>(by, band.y0));
                    cb.y1 = static_cast<uint32_t>(std::min<uint64_t>(by + cbH, band.y1));
                    if (cb.x0 < cb.x1 && cb.y0 < cb.y1)
                        cb.coeffs = comp.samples.data() + (originY + cb.y0 - band.y0) * comp.width +
                                    originX + (cb.x0 - band.x0);
                }
        }
    }
    return true;
}

// ---- probe

void JpxDecoder::imageParams(int* bitsPerComponent, int* colorMode) {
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
                if (cs == 0 || cs == 17)
                    mode = static_cast<int>(JpxColorMode::Gray);
                else if (cs == 12)
                    mode = static_cast<int>(JpxColorMode::Cmyk);
                else if (cs == 16 || cs == 20 || cs == 21)
                    mode = static_cast<int>(JpxColorMode::Rgb);
                if (mode && (!haveMode || prec > modePrec)) {
                    *colorMode = mode;
                    haveMode = true;
                    modePrec = prec;
                }
                if (!skipBytes(dataLen - 7)) break;
            } else if (!skipBytes(dataLen - 3)) {
                break;
            }
        } else if (type == kBoxCodestream) {
            if (!haveBpc || !haveMode) probeCodestreamParams(bitsPerComponent, colorMode);
            break;
        } else if (!skipBytes(dataLen)) {
            break;
        }
    }
    input()->close();
}

bool JpxDecoder::probeCodestreamParams(int* bitsPerComponent, int* colorMode) {
    int code;
    unsigned segLen;
    for (;;) {
        if (!readMarkerHeader(&code, &segLen)) return false;
        if (code == 0x51) break;
        if (segLen >= 3 && !skipBytes(segLen - 2)) return false;
    }
    unsigned rsiz, csiz, ssiz;
    uint32_t skip;
    if (!readUWord(&rsiz)) return false;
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
