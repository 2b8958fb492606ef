/*
 * Decides what kind of font program a byte stream holds by reading it once, front to back, through
 * a callback, and gives parsers bounds-checked big- and little-endian reads over a program held in
 * memory. CallbackFontProgramReader keeps a window of at most kWindow bytes that only slides
 * forward, so FontProgramIdentifier must ask for positions in rising order: a position behind the
 * window start fails just as end of stream does. identify tries the text Type 1 headers, then a
 * binary Type 1 segment, then a 4-byte tag at offset 0, then a CFF header at offset 0 or 1.
 * identifyOpenType and identifyCff walk table records and INDEX structures to reach the first Top
 * DICT.
 */
#include "interpreter/font_program.h"

#include <cstring>

namespace {

// Highest window start accepted, so that pos plus a full window stays below INT32_MAX.
constexpr int64_t kMaxWindowStart = INT32_MAX - 1024;
const char kType1Header[] = "%!PS-AdobeFont-1";
const char kType1ShortHeader[] = "%!FontType1";

}  // namespace

// Makes window_ hold bytes pos..pos+n-1, reading from the callback as needed. It returns false on
// a negative or oversized request, on a position behind start_, or at end of stream. When the
// request would run past the window's end, buffered bytes from pos onward slide to the front.
// Otherwise the window is emptied and the bytes up to pos are read and dropped. Example: start_ 0,
// count_ 1024, pos 1000, n 40 keeps 24 bytes, sets start_ to 1000, then reads 16 more.
bool CallbackFontProgramReader::fillWindow(int64_t pos, int n) {
    if (pos < 0 || n < 0 || n > kWindow || pos > kMaxWindowStart || pos < start_) return false;
    if (pos + n > start_ + kWindow) {
        if (pos < start_ + count_) {
            int keep = static_cast<int>(start_ + count_ - pos);
            std::memmove(window_, window_ + (pos - start_), keep);
            start_ = pos;
            count_ = keep;
        } else {
            // No buffered byte is at or after pos, so the reader skips forward, discarding bytes;
            // the skipped span costs no memory.
            start_ += count_;
            count_ = 0;
            while (start_ < pos) {
                if (readByte_(data_) < 0) return false;
                ++start_;
            }
        }
    }
    // Appends bytes until the window covers pos+n; a request inside the current window only
    // extends it.
    while (start_ + count_ < pos + n) {
        int c = readByte_(data_);
        if (c < 0) return false;
        window_[count_++] = static_cast<uint8_t>(c);
    }
    return true;
}

int CallbackFontProgramReader::byteAt(int64_t pos) {
    if (!fillWindow(pos, 1)) return -1;
    return window_[pos - start_];
}

// Big-endian value of size bytes (1 to 4); for example, bytes 01 02 with size 2 give 0x0102. On
// failure it returns 0 and leaves out untouched.
int CallbackFontProgramReader::uintAt(int64_t pos, int size, uint32_t* out) {
    if (size < 1 || size > 4 || !fillWindow(pos, size)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | window_[pos - start_ + i];
    *out = v;
    return 1;
}

int CallbackFontProgramReader::u16At(int64_t pos, uint32_t* out) {
    return uintAt(pos, 2, out);
}

int CallbackFontProgramReader::u32At(int64_t pos, uint32_t* out) {
    return uintAt(pos, 4, out);
}

int CallbackFontProgramReader::u32LeAt(int64_t pos, uint32_t* out) {
    if (!fillWindow(pos, 4)) return 0;
    const uint8_t* p = window_ + (pos - start_);
    *out = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return 1;
}

// Returns 1 when the bytes at pos equal text without its terminator; a text longer than the window
// never matches.
int CallbackFontProgramReader::matchesAt(int64_t pos, const char* text) {
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(kWindow) || !fillWindow(pos, static_cast<int>(n))) return 0;
    return std::memcmp(window_ + (pos - start_), text, n) == 0;
}

// A null callback gives NoReader; otherwise each call identifies with a fresh reader that starts
// at position 0.
FontProgramKind FontProgramIdentifier::identify(FontReadByte readByte, void* data) {
    if (!readByte) return FontProgramKind::NoReader;
    CallbackFontProgramReader reader(readByte, data);
    return identify(reader);
}

// Every test before the OpenType branch reads within the first 22 bytes, so position 0 is still
// inside the window for each later test.
FontProgramKind FontProgramIdentifier::identify(FontProgramReader& r) {
    if (r.matchesAt(0, kType1Header) || r.matchesAt(0, kType1ShortHeader))
        return FontProgramKind::Type1Ascii;
    uint32_t length;
    // A binary segment: byte 0x80, byte 1, a little-endian length at offset 2, then one of the
    // text headers at offset 6. The length must be at least the header's length (16 or 11
    // characters).
    if (r.byteAt(0) == 0x80 && r.byteAt(1) == 1 && r.u32LeAt(2, &length) &&
        ((length > 15 && r.matchesAt(6, kType1Header)) ||
         (length > 10 && r.matchesAt(6, kType1ShortHeader))))
        return FontProgramKind::Type1Pfb;
    uint32_t tag;
    if (r.u32At(0, &tag)) {
        if (tag == 0x00010000 || tag == 0x74727565) return FontProgramKind::TrueType;
        if (tag == 0x74746366) return FontProgramKind::TrueTypeCollection;
        if (tag == 0x4F54544F) return identifyOpenType(r);
    }
    if (r.byteAt(0) == 1 && r.byteAt(1) == 0) return identifyCff(r, 0);
    if (r.byteAt(1) == 1 && r.byteAt(2) == 0) return identifyCff(r, 1);
    return FontProgramKind::Unknown;
}

// Scans the table records (16 bytes each, starting at 12, with the table count at offset 4) for
// the tag "CFF ". It classifies the CFF data at that record's offset, keeping its 8-bit or CID
// flavour. A CFF offset behind the reader's window fails as Unknown.
FontProgramKind FontProgramIdentifier::identifyOpenType(FontProgramReader& r) {
    uint32_t tables;
    if (!r.u16At(4, &tables) || tables == 0) return FontProgramKind::Unknown;
    for (uint32_t i = 0; i < tables; ++i) {
        int64_t record = 12 + 16 * static_cast<int64_t>(i);
        if (!r.matchesAt(record, "CFF ")) continue;
        uint32_t offset;
        if (!r.u32At(record + 8, &offset) || offset >= INT32_MAX) return FontProgramKind::Unknown;
        switch (identifyCff(r, offset)) {
            case FontProgramKind::Cff8Bit:
                return FontProgramKind::OpenTypeCff8Bit;
            case FontProgramKind::CffCid:
                return FontProgramKind::OpenTypeCffCid;
            default:
                return FontProgramKind::Unknown;
        }
    }
    return FontProgramKind::Unknown;
}

FontProgramKind FontProgramIdentifier::identifyCff(FontProgramReader& r, int64_t start) {
    constexpr FontProgramKind kNo = FontProgramKind::Unknown;
    // In file order: the reader cannot go back.
    if (r.byteAt(start) != 1 || r.byteAt(start + 1) != 0) return kNo;
    // byteAt gives -1 on a failed read, which the hdrSize test catches.
    int hdrSize = r.byteAt(start + 2), offSize = r.byteAt(start + 3);
    if (hdrSize < 0 || offSize < 1 || offSize > 4) return kNo;
    // The Name INDEX.
    int64_t pos = start + hdrSize;
    uint32_t count;
    if (!r.u16At(pos, &count)) return kNo;
    if (count == 0) {
        pos += 2;
    } else {
        int size = r.byteAt(pos + 2);
        uint32_t last;
        if (size < 1 || size > 4 ||
            !r.uintAt(pos + 3 + static_cast<int64_t>(count) * size, size, &last))
            return kNo;
        // Skips the Name INDEX: count, offset size, count+1 offsets, then data whose offsets start
        // at 1. For example, count 1, size 1 and last 5 move pos on by 3 + 2 + 5 - 1 = 9.
        pos += 3 + (static_cast<int64_t>(count) + 1) * size + last - 1;
    }
    // The first Top DICT.
    int size;
    uint32_t first, second;
    if (!r.u16At(pos, &count) || count == 0) return kNo;
    size = r.byteAt(pos + 2);
    if (size < 1 || size > 4 || !r.uintAt(pos + 3, size, &first) ||
        !r.uintAt(pos + 3 + size, size, &second) || second < first)
        return kNo;
    // Offsets are 1-based, so data sits one byte before the end of the offset array; the first Top
    // DICT spans data+first to data+second.
    int64_t data = pos + 3 + (static_cast<int64_t>(count) + 1) * size - 1;
    int64_t dict = data + first, end = data + second;
    // Skips up to three leading operands by their encoded length. Any other byte, such as an
    // operator, ends the walk as an 8-bit font, while a failed read gives Unknown.
    for (int operand = 0; operand < 3; ++operand) {
        if (dict >= end) return FontProgramKind::Cff8Bit;
        int b = r.byteAt(dict);
        if (b == 28)
            dict += 3;
        else if (b == 29)
            dict += 5;
        else if (b >= 32 && b <= 246)
            dict += 1;
        else if (b >= 247 && b <= 254)
            dict += 2;
        else
            return b < 0 ? kNo : FontProgramKind::Cff8Bit;
    }
    // Three operands followed by the two-byte operator 12 30 mark a CID-keyed font.
    if (dict + 2 <= end && r.byteAt(dict) == 12 && r.byteAt(dict + 1) == 30)
        return FontProgramKind::CffCid;
    return FontProgramKind::Cff8Bit;
}

// The bytes are freed only when the constructor was told it owns them.
FontProgramBase::~FontProgramBase() {
    if (ownsBytes_) delete[] bytes_;
}

bool FontProgramBase::holds(int64_t pos, int64_t n) const {
    // pos + n is formed only after pos <= INT64_MAX - n has been checked, so a huge n fails
    // instead of wrapping.
    return pos >= 0 && n >= 0 && pos <= INT64_MAX - n && pos + n <= length_;
}

int FontProgramBase::byteAt(int64_t pos, bool* ok) const {
    // Each reader returns 0 and clears *ok when out of range, and leaves *ok untouched on success.
    // A caller can therefore run several reads and test ok once.
    if (!holds(pos, 1)) return *ok = false, 0;
    return bytes_[pos];
}

int FontProgramBase::u16At(int64_t pos, bool* ok) const {
    if (!holds(pos, 2)) return *ok = false, 0;
    return (bytes_[pos] << 8) | bytes_[pos + 1];
}

uint32_t FontProgramBase::u32LeAt(int64_t pos, bool* ok) const {
    if (!holds(pos, 4)) return *ok = false, 0;
    const uint8_t* p = bytes_ + pos;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t FontProgramBase::uintAt(int64_t pos, int size, bool* ok) const {
    if (size < 1 || size > 4 || !holds(pos, size)) return *ok = false, 0;
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | bytes_[pos + i];
    return v;
}
