/*
 * Reads a CFF font program from a byte buffer. It takes the header, then the name, top DICT,
 * string and global subroutine INDEXes laid end to end, and then the top DICT, the private DICTs,
 * the CharStrings INDEX, FDSelect, the charset and the encoding. Every reader clears ok_, or a
 * local flag that is later copied into ok_, when a read goes outside the data, and parse gives up
 * at the first check that finds it false. DICT parsing shares the operand stack stack_ and
 * stackCount_. readOperand fills that stack and readDict empties it after each operator. encoding_
 * ends up pointing either into static tables or into ownedNames_.
 */
#include "interpreter/cff_font_program.h"

#include <charconv>
#include <cmath>

#include "interpreter/cff_tables.h"
#include "support/mem.h"
#include "support/saturate.h"

namespace {

// A two-byte operator 12 n is mapped to 3072 + n, which keeps it apart from every one-byte
// operator.
constexpr int kOp2 = 3072;  // two-byte operators are 12 n

constexpr int op2(int n) {
    return kOp2 + n;
}

}  // namespace

std::unique_ptr<CffFontProgram> CffFontProgram::make(const uint8_t* bytes, int64_t length) {
    if (!bytes || length <= 0) return nullptr;
    // A program preceded by one stray byte.
    if (bytes[0] != 1) ++bytes, --length;
    std::unique_ptr<CffFontProgram> font(new CffFontProgram(bytes, length));
    // parse runs inside run_parser; a false result gives null.
    if (!run_parser([&] { return font->parse(); }, [] { return false; })) return nullptr;
    return font;
}

int CffFontProgram::intAt(int i) const {
    // Operands are stored as doubles and saturated when read as int.
    return saturate_to_int(stack_[i].value);
}

int CffFontProgram::charsetSid(int glyph) const {
    // A glyph outside the charset maps to SID 0. fdIndex likewise maps to dictionary 0.
    return glyph >= 0 && glyph < static_cast<int>(charset_.size()) ? charset_[glyph] : 0;
}

int CffFontProgram::fdIndex(int glyph) const {
    return glyph >= 0 && glyph < static_cast<int>(fdSelect_.size()) ? fdSelect_[glyph] : 0;
}

bool CffFontProgram::parse() {
    // The read helpers clear this flag on any out-of-range read.
    bool& ok = ok_;
    // The header is at least version, size and offset size; a program
    // shorter than the size it declares has no header at all.
    int hdrSize = byteAt(2, &ok);
    if (!ok || length_ < 4 || hdrSize < 4 || length_ < hdrSize) return false;
    // Each INDEX starts where the previous one's data ends.
    nameIndex_ = readIndex(hdrSize);
    topDictIndex_ = readIndex(nameIndex_.dataEnd);
    stringIndex_ = readIndex(topDictIndex_.dataEnd);
    gsubrIndex_ = readIndex(stringIndex_.dataEnd);
    if (!ok) return false;
    // The bias depends on the count: 1239 subroutines give 107, 1240 give 1131, and 33900 or more
    // give 32768.
    globalSubrBias_ = gsubrIndex_.count < 1240 ? 107 : gsubrIndex_.count < 33900 ? 1131 : 32768;

    int64_t start = 0, len = 0;
    // Only the first name is kept. A malformed first item clears ok and fails the parse.
    if (nameIndex_.count > 0 && indexItem(nameIndex_, 0, &start, &len, &ok)) {
        name_.assign(reinterpret_cast<const char*>(bytes_ + start), static_cast<size_t>(len));
        hasName_ = true;
    }
    if (!ok) return false;

    readTopDict();
    if (!ok) return false;

    // A CID font is recognised by 12 30 being the first operator in the top DICT.
    bool cid = top_.firstOp == op2(30);
    if (cid) {
        if (top_.fdArrayOffset != 0) {
            CffIndex fdArray = readIndex(top_.fdArrayOffset);
            if (!ok) return false;
            // One private DICT per FDArray entry. A bad item clears ok and ends the loop.
            privateDicts_.resize(static_cast<size_t>(fdArray.count));
            for (int i = 0; i < fdArray.count && ok; ++i) {
                if (indexItem(fdArray, i, &start, &len, &ok))
                    readFontDict(start, len, &privateDicts_[i]);
            }
        } else {
            // A CID font without an FDArray gets a single default private DICT.
            privateDicts_.resize(1);
        }
    } else {
        privateDicts_.resize(1);
        // With an offset or size of 0 the private DICT keeps its defaults.
        readPrivateDict(top_.privateOffset, top_.privateSize, &privateDicts_[0]);
    }
    if (!ok) return false;

    if (top_.charStringsOffset <= 0) return false;
    charStrings_ = readIndex(top_.charStringsOffset);
    if (!ok || charStrings_.count == 0) return false;

    // This order matters. readFdSelect and readCharset size their tables from charStrings_.count,
    // and FDSelect bounds its indices by privateDicts_.size().
    if (cid) readFdSelect();
    if (!ok || !readCharset()) return false;
    // The encoding is built only when the top DICT begins with neither 12 30 nor 12 20.
    if (top_.firstOp != op2(30) && top_.firstOp != op2(20)) buildEncoding();
    return ok;
}

// Layout: a 2-byte count, a 1-byte offSize, count+1 offsets counted from 1, then the data.
// dataStart is the byte before the first data byte. With count 2 and offSize 1 at 100, the offsets
// sit at 103..105, dataStart is 105, and a last offset of 10 gives a dataEnd of 115.
CffIndex CffFontProgram::readIndex(int64_t pos) {
    CffIndex index;
    index.pos = pos;
    index.count = u16At(pos, &ok_);
    if (!ok_) return index;
    if (index.count == 0) {
        // An empty INDEX is just its count, and the next structure starts two bytes later.
        index.dataStart = index.dataEnd = pos + 2;
        return index;
    }
    index.offSize = byteAt(pos + 2, &ok_);
    if (!ok_ || index.offSize < 1 || index.offSize > 4) {
        ok_ = false;
        return index;
    }
    // pos and count are both bounded, so this cannot wrap in 64 bits.
    index.dataStart = pos + 2 + (int64_t{index.count} + 1) * index.offSize;
    // The whole offset array must lie inside the buffer before the last offset is read.
    if (!holds(index.dataStart, 1)) {
        ok_ = false;
        return index;
    }
    int64_t last = uintAt(pos + 3 + int64_t{index.count} * index.offSize, index.offSize, &ok_);
    index.dataEnd = index.dataStart + last;
    // Offsets start at 1, so a last offset of 0 is invalid.
    if (!ok_ || last < 1 || index.dataEnd > length_) ok_ = false;
    return index;
}

bool CffFontProgram::indexItem(const CffIndex& index, int i, int64_t* start, int64_t* length,
                               bool* ok) const {
    // Returns false and clears *ok on failure; an item of zero length is accepted.
    if (i < 0 || i >= index.count) return *ok = false;
    // Read failures are collected here so that they fall into the same rejection as bad offsets.
    bool readable = true;
    int64_t at = index.pos + 3 + int64_t{i} * index.offSize;
    int64_t o1 = uintAt(at, index.offSize, &readable);
    int64_t o2 = uintAt(at + index.offSize, index.offSize, &readable);
    if (!readable || o1 < 1 || o2 < o1 || index.dataStart + o2 > index.dataEnd) return *ok = false;
    *start = index.dataStart + o1;
    *length = o2 - o1;
    return true;
}

// Decodes one token at pos and returns the position after it. A number is pushed onto stack_, and
// an operator is returned through *op, which is -1 for a number. charstring switches to the
// charstring forms: there 29 and 30 are operators and 255 is a 16.16 number, while in a DICT 255
// is an operator.
int64_t CffFontProgram::readOperand(int64_t pos, bool charstring, int* op) {
    int b = byteAt(pos++, &ok_);
    *op = -1;
    Operand value{false, 0.0};
    if (b == 28) {
        int v = u16At(pos, &ok_);
        // The two bytes are read as a signed value, so 0xFF 0xFE gives -2.
        value.value = static_cast<int16_t>(v);
        pos += 2;
    } else if (b == 29 && !charstring) {
        uint32_t v = uintAt(pos, 4, &ok_);
        value.value = static_cast<int32_t>(v);
        pos += 4;
    } else if (b == 30 && !charstring) {
        // Nibble-coded real. 0xE2 0xA2 0x5F reads as "-2.25". Nibble 0xd adds nothing, and the
        // text is capped at 63 characters.
        char text[64];
        int n = 0;
        bool done = false;
        while (!done && ok_) {
            int byte = byteAt(pos++, &ok_);
            for (int nibble : {byte >> 4, byte & 15}) {
                const char* piece = "";
                if (nibble <= 9) {
                    static const char* const kDigits[] = {"0", "1", "2", "3", "4",
                                                          "5", "6", "7", "8", "9"};
                    piece = kDigits[nibble];
                } else if (nibble == 0xa) {
                    piece = ".";
                } else if (nibble == 0xb) {
                    piece = "E";
                } else if (nibble == 0xc) {
                    piece = "E-";
                } else if (nibble == 0xe) {
                    piece = "-";
                } else if (nibble == 0xf) {
                    done = true;
                    break;
                }
                for (; *piece && n < 63; ++piece) text[n++] = *piece;
            }
        }
        text[n] = 0;
        double v = 0.0;
        // from_chars: the locale's decimal point must not matter.
        std::from_chars(text, text + n, v);
        value = {true, v};
    } else if (b >= 32 && b <= 246) {
        // The single-byte range 32..246 covers -107..107, so 139 gives 0.
        value.value = b - 139;
    } else if (b >= 247 && b <= 250) {
        // 247 0 gives 108 and 250 255 gives 1131. The 251..254 range mirrors this with negative
        // values.
        value.value = (b - 247) * 256 + byteAt(pos++, &ok_) + 108;
    } else if (b >= 251 && b <= 254) {
        value.value = -(b - 251) * 256 - byteAt(pos++, &ok_) - 108;
    } else if (b == 255 && charstring) {
        uint32_t v = uintAt(pos, 4, &ok_);
        // 0x00018000 gives 1.5.
        value = {true, static_cast<int32_t>(v) / 65536.0};
        pos += 4;
    } else if (b == 12) {
        *op = op2(byteAt(pos++, &ok_));
        return pos;
    } else {
        *op = b;
        return pos;
    }
    // Operands past the stack's capacity are dropped.
    if (stackCount_ < static_cast<int>(stack_.size())) stack_[stackCount_++] = value;
    return pos;
}

template <typename Fn>
void CffFontProgram::readDict(int64_t start, int64_t length, Fn&& onOperator) {
    if (!holds(start, length)) {
        ok_ = false;
        return;
    }
    stackCount_ = 0;
    int64_t end = start + length;
    for (int64_t pos = start; pos < end && ok_;) {
        int op = -1;
        pos = readOperand(pos, false, &op);
        // Keeps reading operands until an operator appears.
        if (op < 0 || !ok_) continue;
        bool more = onOperator(op);
        stackCount_ = 0;
        if (!more) break;
    }
}

void CffFontProgram::readTopDict() {
    int64_t start = 0, len = 0;
    // Only the first top DICT is read.
    if (!indexItem(topDictIndex_, 0, &start, &len, &ok_)) return;
    CffTopDict& t = top_;
    // Only the first operand is used. A field stays unchanged when its operator has no operands.
    auto setInt = [this](int* field) {
        if (has(1)) *field = intAt(0);
    };
    auto setReal = [this](double* field) {
        if (has(1)) *field = realAt(0);
    };
    readDict(start, len, [&](int op) {
        // parse uses the first operator to recognise a CID font.
        if (t.firstOp < 0) t.firstOp = op;
        switch (op) {
            case 0:
                setInt(&t.version);
                break;
            case 1:
                setInt(&t.notice);
                break;
            case op2(0):
                setInt(&t.copyright);
                break;
            case 2:
                setInt(&t.fullName);
                break;
            case 3:
                setInt(&t.familyName);
                break;
            case 4:
                setInt(&t.weight);
                break;
            case op2(1):
                setInt(&t.isFixedPitch);
                break;
            case op2(2):
                setReal(&t.italicAngle);
                break;
            case op2(3):
                setReal(&t.underlinePosition);
                break;
            case op2(4):
                setReal(&t.underlineThickness);
                break;
            case op2(5):
                setInt(&t.paintType);
                break;
            case op2(6):
                setInt(&t.charstringType);
                break;
            case op2(7):
                // A FontMatrix with fewer than six operands is ignored.
                if (has(6)) {
                    for (int i = 0; i < 6; ++i) t.fontMatrix[i] = realAt(i);
                    t.hasFontMatrix = true;
                }
                break;
            case 13:
                setInt(&t.uniqueId);
                break;
            case 5:
                if (has(4))
                    for (int i = 0; i < 4; ++i) t.fontBBox[i] = realAt(i);
                break;
            case op2(8):
                setReal(&t.strokeWidth);
                break;
            case 15:
                setInt(&t.charsetOffset);
                break;
            case 16:
                setInt(&t.encodingOffset);
                break;
            case 17:
                setInt(&t.charStringsOffset);
                break;
            case 18:
                // The operand order is size, then offset.
                if (has(2)) t.privateSize = intAt(0), t.privateOffset = intAt(1);
                break;
            case op2(30):
                if (has(3))
                    t.registrySid = intAt(0), t.orderingSid = intAt(1), t.supplement = intAt(2);
                break;
            case op2(36):
                setInt(&t.fdArrayOffset);
                break;
            case op2(37):
                setInt(&t.fdSelectOffset);
                break;
            default:
                break;
        }
        return true;
    });
}

// Only Private and FontMatrix are read. Private ends the scan, and a Private with fewer than two
// operands fails the parse. Without Private, the size and offset stay 0 and the defaults apply.
void CffFontProgram::readFontDict(int64_t offset, int64_t length, CffPrivateDict* out) {
    double matrix[6] = {};
    bool hasMatrix = false;
    int64_t privateSize = 0, privateOffset = 0;
    readDict(offset, length, [&](int op) {
        if (op == 18) {
            if (!has(2)) {
                ok_ = false;
                return false;
            }
            privateSize = intAt(0), privateOffset = intAt(1);
            return false;
        }
        if (op == op2(7) && has(6)) {
            for (int i = 0; i < 6; ++i) matrix[i] = realAt(i);
            hasMatrix = true;
        }
        return true;
    });
    if (!ok_) return;
    // readPrivateDict resets *out, so the matrix must be applied after it.
    readPrivateDict(privateOffset, privateSize, out);
    if (hasMatrix) {
        for (int i = 0; i < 6; ++i) out->fontMatrix[i] = matrix[i];
        out->hasFontMatrix = true;
    }
}

void CffFontProgram::readPrivateDict(int64_t offset, int64_t size, CffPrivateDict* out) {
    *out = CffPrivateDict();
    if (offset == 0 || size == 0) return;
    CffPrivateDict& p = *out;
    // Arrays are delta-coded, so each value is the running sum: operands 10 5 20 give 10 15 35.
    // The sums saturate, and at most max entries are kept.
    auto deltaInts = [this](int* values, int* count, int max) {
        int sum = 0;
        int n = stackCount_ < max ? stackCount_ : max;
        for (int i = 0; i < n; ++i) {
            sum = saturate_to_int(static_cast<double>(sum) + realAt(i));
            values[i] = sum;
        }
        *count = n;
    };
    auto deltaReals = [this](double* values, int* count) {
        double sum = 0;
        int n = stackCount_ < 12 ? stackCount_ : 12;
        for (int i = 0; i < n; ++i) values[i] = sum += realAt(i);
        *count = n;
    };
    readDict(offset, size, [&](int op) {
        switch (op) {
            case 6:
                deltaInts(p.blueValues, &p.nBlueValues, 14);
                break;
            case 7:
                deltaInts(p.otherBlues, &p.nOtherBlues, 10);
                break;
            case 8:
                deltaInts(p.familyBlues, &p.nFamilyBlues, 14);
                break;
            case 9:
                deltaInts(p.familyOtherBlues, &p.nFamilyOtherBlues, 10);
                break;
            case op2(9):
                if (has(1)) p.blueScale = realAt(0);
                break;
            case op2(10):
                if (has(1)) p.blueShift = intAt(0);
                break;
            case op2(11):
                if (has(1)) p.blueFuzz = intAt(0);
                break;
            case 10:
                if (has(1)) p.stdHW = realAt(0), p.hasStdHW = true;
                break;
            case 11:
                if (has(1)) p.stdVW = realAt(0), p.hasStdVW = true;
                break;
            case op2(12):
                deltaReals(p.stemSnapH, &p.nStemSnapH);
                break;
            case op2(13):
                deltaReals(p.stemSnapV, &p.nStemSnapV);
                break;
            case op2(14):
                if (has(1)) p.forceBold = realAt(0) != 0, p.hasForceBold = true;
                break;
            case op2(15):
                if (has(1)) p.forceBoldThreshold = realAt(0);
                break;
            case op2(17):
                if (has(1)) p.languageGroup = intAt(0);
                break;
            case op2(18):
                if (has(1)) p.expansionFactor = realAt(0);
                break;
            case op2(19):
                if (has(1)) p.initialRandomSeed = intAt(0);
                break;
            case 19:
                // The Subrs offset is relative to the private DICT and is made absolute here.
                if (has(1)) p.subrsOffset = offset + intAt(0);
                break;
            case 20:
                if (has(1)) p.defaultWidthX = realAt(0), p.defaultWidthXReal = stack_[0].isReal;
                break;
            case 21:
                if (has(1)) p.nominalWidthX = realAt(0), p.nominalWidthXReal = stack_[0].isReal;
                break;
            default:
                break;
        }
        return true;
    });
}

// One FD index per glyph, defaulting to 0. Without an FDSelect, or with a format other than 0 or
// 3, every glyph uses dictionary 0.
void CffFontProgram::readFdSelect() {
    int count = charStrings_.count;
    fdSelect_.assign(static_cast<size_t>(count), 0);
    int64_t pos = top_.fdSelectOffset;
    if (pos == 0) return;
    int fdCount = static_cast<int>(privateDicts_.size());
    // An index past the FDArray would select a dictionary that is not there.
    auto fd = [fdCount](int index) { return static_cast<uint8_t>(index < fdCount ? index : 0); };
    int format = byteAt(pos++, &ok_);
    if (!ok_) return;
    if (format == 0) {
        if (!holds(pos, count)) {
            ok_ = false;
            return;
        }
        // Format 0 has one byte per glyph.
        for (int g = 0; g < count; ++g) fdSelect_[g] = fd(bytes_[pos + g]);
    } else if (format == 3) {
        int ranges = u16At(pos, &ok_);
        int first = u16At(pos + 2, &ok_);
        pos += 4;
        // Each step reads one range's FD byte and the next range's first glyph, which is the
        // sentinel after the last range. With first 0, (1, 10) and (0, 25), glyphs 0..9 use 1 and
        // glyphs 10..24 use 0.
        for (int r = 0; r < ranges && ok_; ++r, pos += 3) {
            int index = byteAt(pos, &ok_);
            int next = u16At(pos + 1, &ok_);
            // Starts that never decrease and never pass count keep every write inside fdSelect_.
            if (!ok_ || next < first || next > count) {
                ok_ = false;
                return;
            }
            for (int g = first; g < next; ++g) fdSelect_[g] = fd(index);
            first = next;
        }
    }
}

// One SID per glyph. Glyph 0 always keeps SID 0, because every format starts at glyph 1. Offsets
// 0..2 select predefined charsets, and an unknown format leaves all SIDs at 0.
bool CffFontProgram::readCharset() {
    int count = charStrings_.count;
    charset_.assign(static_cast<size_t>(count), 0);
    int offset = top_.charsetOffset;
    if (offset >= 0 && offset <= 2) {
        // The predefined charsets are shorter than many fonts: later glyphs
        // stay at SID 0.
        const uint16_t* table = offset == 0   ? kCffIsoAdobeCharset
                                : offset == 1 ? kCffExpertCharset
                                              : kCffExpertSubsetCharset;
        int n = offset == 0 ? 229 : offset == 1 ? 166 : 87;
        for (int g = 0; g < count && g < n; ++g) charset_[g] = table[g];
        return true;
    }
    // On failure charset_ is emptied and ok_ cleared.
    bool ok = true;
    int64_t pos = offset;
    int format = byteAt(pos++, &ok);
    if (format == 0) {
        for (int g = 1; g < count && ok; ++g, pos += 2) charset_[g] = u16At(pos, &ok);
    } else if (format == 1 || format == 2) {
        // Each range gives left+1 glyphs consecutive SIDs: first 100 with left 2 gives 100, 101,
        // 102.
        int leftSize = format == 1 ? 1 : 2;
        for (int g = 1; g < count && ok;) {
            int first = u16At(pos, &ok);
            int left = static_cast<int>(uintAt(pos + 2, leftSize, &ok));
            pos += 2 + leftSize;
            for (int k = 0; k <= left && g < count && ok; ++k) charset_[g++] = first + k;
        }
    }
    if (!ok) {
        charset_.clear();
        ok_ = false;
    }
    return ok;
}

std::string CffFontProgram::stringForSid(int sid) const {
    if (sid < 0) return {};
    // SIDs below 391 are standard strings. The rest index the String INDEX from 0, capped at 255
    // bytes, and a missing item gives an empty string.
    if (sid < 391) return kCffStandardStrings[sid];
    bool ok = true;
    int64_t start = 0, len = 0;
    if (!indexItem(stringIndex_, sid - 391, &start, &len, &ok)) return {};
    if (len > 255) len = 255;
    return std::string(reinterpret_cast<const char*>(bytes_ + start), static_cast<size_t>(len));
}

void CffFontProgram::buildEncoding() {
    if (top_.encodingOffset == 0 || top_.encodingOffset == 1) {
        const char* const* table =
            top_.encodingOffset == 0 ? kCffStandardEncoding : kCffExpertEncoding;
        for (int c = 0; c < 256; ++c) encoding_[c] = table[c];
        return;
    }
    // Marks which codes received a name; the codes left unmarked end up null.
    bool has[256] = {};
    int count = charStrings_.count;
    int64_t pos = top_.encodingOffset;
    int format = byteAt(pos++, &ok_);
    if (!ok_) return;
    auto assign = [&](int code, int glyph) {
        // A code gets the name of the glyph's SID through the charset.
        ownedNames_[code] = stringForSid(charsetSid(glyph));
        has[code] = true;
    };
    // The low seven bits give the format, and the high bit adds supplements.
    if ((format & 0x7f) == 0) {
        // The byte counts the codes for glyphs 1 onward, and the count is limited by the number of
        // glyphs.
        int nCodes = byteAt(pos++, &ok_) + 1;
        if (nCodes > count) nCodes = count;
        for (int g = 1; g < nCodes && ok_; ++g) assign(byteAt(pos++, &ok_), g);
    } else if ((format & 0x7f) == 1) {
        int ranges = byteAt(pos++, &ok_);
        int glyph = 1;
        for (int r = 0; r < ranges && ok_; ++r) {
            int first = byteAt(pos++, &ok_);
            int left = byteAt(pos++, &ok_);
            for (int k = 0; k <= left && glyph < count && ok_; ++k, ++glyph) {
                // Codes past 255 are skipped, but the glyph still advances.
                if (first + k <= 255) assign(first + k, glyph);
            }
        }
    }
    // Supplements map a code straight to a SID and override earlier assignments.
    if (format & 0x80) {
        int n = byteAt(pos++, &ok_);
        for (int i = 0; i < n && ok_; ++i, pos += 3) {
            int code = byteAt(pos, &ok_);
            int sid = u16At(pos + 1, &ok_);
            if (!ok_) break;
            ownedNames_[code] = stringForSid(sid);
            has[code] = true;
        }
    }
    // These pointers point into ownedNames_ and rely on it staying unchanged.
    for (int c = 0; c < 256; ++c) encoding_[c] = has[c] ? ownedNames_[c].c_str() : nullptr;
}
