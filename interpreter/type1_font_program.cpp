/*
 * Reads a Type 1 font program's clear-text header for its font name, encoding and font matrix.
 * make keeps the given bytes; when they start with a PFB segment marker, it joins the segment
 * bodies into one owned buffer that bytes_ then points at. Parsing is lazy: the first getter call
 * runs parse once, and it scans at most 100 lines. Damage caught by run_parser keeps whatever was
 * read before it. A custom encoding is built from dup/put lines into owned strings, and their
 * pointers form the returned table, so the table lives as long as the object.
 */
#include "interpreter/type1_font_program.h"

#include <charconv>
#include <cstring>

#include "interpreter/cff_tables.h"
#include "support/mem.h"

namespace {

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

size_t skipBlanks(const std::string& s, size_t i) {
    while (i < s.size() && isBlank(s[i])) ++i;
    return i;
}

double toNumber(const std::string& s) {
    double v = 0.0;
    const char* p = s.c_str();
    // from_chars does not accept a leading plus sign, so it is skipped first; text that cannot be
    // parsed yields 0.
    if (*p == '+') ++p;
    std::from_chars(p, s.c_str() + s.size(), v);
    return v;
}

}  // namespace

std::unique_ptr<Type1FontProgram> Type1FontProgram::make(const uint8_t* bytes, int64_t length) {
    // A null pointer or a negative length is treated as empty data.
    if (!bytes || length < 0) length = 0;
    std::unique_ptr<Type1FontProgram> font(new Type1FontProgram(bytes, length));
    // A PFB that cannot be joined stays as it came.
    run_parser([&] { font->unwrapPfb(); }, [] {});
    return font;
}

void Type1FontProgram::unwrapPfb() {
    bool ok = true;
    // Only data whose first byte is the 0x80 segment marker is taken for PFB.
    if (byteAt(0, &ok) != 0x80) return;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(length_));
    int64_t pos = 0;
    while (ok && byteAt(pos, &ok) == 0x80) {
        int type = byteAt(pos + 1, &ok);
        // Each header is the marker, a type byte and a 4-byte little-endian length, so the body
        // starts 6 bytes in. A header at 0 with length 100 has its body at 6..105 and the next
        // header at 106.
        int64_t segment = u32LeAt(pos + 2, &ok);
        // All in 64 bits: a 32-bit length near 2^32 must not wrap.
        if (!ok || (type != 1 && type != 2) || !holds(pos + 6, segment)) break;
        out.insert(out.end(), bytes_ + pos + 6, bytes_ + pos + 6 + segment);
        pos += 6 + segment;
    }
    // Whatever was joined, even partially, replaces the data; bytes_ now points into joined_,
    // which must stay unchanged from here on.
    joined_ = std::move(out);
    bytes_ = joined_.data();
    length_ = static_cast<int64_t>(joined_.size());
}

int64_t Type1FontProgram::nextLine(int64_t pos) const {
    while (pos < length_ && bytes_[pos] != '\r' && bytes_[pos] != '\n') ++pos;
    // Consumes one CR, LF or CRLF and returns -1 at the end of data, including when the terminator
    // is the last byte.
    if (pos >= length_) return -1;
    if (bytes_[pos] == '\r') ++pos;
    if (pos < length_ && bytes_[pos] == '\n') ++pos;
    return pos < length_ ? pos : -1;
}

std::string Type1FontProgram::lineAt(int64_t pos) const {
    int64_t end = pos;
    while (end < length_ && end - pos < 255 && bytes_[end] != '\r' && bytes_[end] != '\n') ++end;
    return std::string(reinterpret_cast<const char*>(bytes_ + pos), static_cast<size_t>(end - pos));
}

const char* Type1FontProgram::getName() {
    if (!parsed_) parse();
    return hasName_ ? name_.c_str() : nullptr;
}

const char* const* Type1FontProgram::getEncoding() {
    if (!parsed_) parse();
    return encoding_;
}

const double* Type1FontProgram::getFontMatrix() {
    if (!parsed_) parse();
    return fontMatrix_;
}

void Type1FontProgram::readEncodingLine(const std::string& line) {
    size_t i = 0;
    for (;;) {
        i = skipBlanks(line, i);
        // Reads repeated "dup code /name put" groups from one line. The code may be decimal or
        // 8#octal, so "dup 8#101 /A put" gives code 65. Reading stops at the first mismatch, and
        // codes outside 0..255 are parsed but dropped.
        if (line.compare(i, 3, "dup") != 0) return;
        i = skipBlanks(line, i + 3);
        size_t start = i;
        while (i < line.size() && !isBlank(line[i]) && line[i] != '/') ++i;
        std::string codeText = line.substr(start, i - start);
        int base = 10;
        if (startsWith(codeText, "8#")) base = 8, codeText.erase(0, 2);
        int code = -1;
        auto [end, ec] =
            std::from_chars(codeText.data(), codeText.data() + codeText.size(), code, base);
        if (ec != std::errc() || end != codeText.data() + codeText.size()) return;
        i = skipBlanks(line, i);
        if (i >= line.size() || line[i] != '/') return;
        start = ++i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        std::string glyph = line.substr(start, i - start);
        i = skipBlanks(line, i);
        if (line.compare(i, 3, "put") != 0) return;
        i += 3;
        if (code >= 0 && code <= 255) {
            ownedNames_[code] = glyph;
            hasOwned_[code] = true;
        }
    }
}

void Type1FontProgram::parse() {
    parsed_ = true;
    // Damage keeps what was read before it.
    run_parser([this] { readClearText(); }, [] {});
}

void Type1FontProgram::readClearText() {
    bool hasMatrix = false;
    // Empty data starts at -1, so the loop never runs.
    int64_t pos = length_ > 0 ? 0 : -1;
    for (int lines = 0; lines < 100 && pos >= 0; ++lines, pos = nextLine(pos)) {
        // The scan ends once the name and the encoding are both known, whether or not the matrix
        // has been read.
        if (hasName_ && encoding_) break;
        std::string line = lineAt(pos);
        if (!hasName_ && startsWith(line, "/FontName")) {
            size_t slash = line.find('/', 9);
            if (slash != std::string::npos) {
                size_t end = slash + 1;
                while (end < line.size() && !std::strchr(" \t/[]{}()<>%", line[end])) ++end;
                name_ = line.substr(slash + 1, end - slash - 1);
                hasName_ = true;
            }
        } else if (!encoding_ && startsWith(line, "/Encoding StandardEncoding def")) {
            encoding_ = kCffStandardEncoding;
        } else if (!encoding_ && startsWith(line, "/Encoding 256 array")) {
            // Reads up to 300 lines after the array header. dup lines fill entries, and any other
            // line whose second word is def (such as "readonly def") ends the array.
            for (int entry = 0; entry < 300; ++entry) {
                pos = nextLine(pos);
                if (pos < 0) break;
                std::string e = lineAt(pos);
                size_t i = skipBlanks(e, 0);
                if (e.compare(i, 3, "dup") == 0) {
                    readEncodingLine(e.substr(i));
                    continue;
                }
                size_t word2 = skipBlanks(e, e.find_first_of(" \t", i) == std::string::npos
                                                 ? e.size()
                                                 : e.find_first_of(" \t", i));
                if (e.compare(word2, 3, "def") == 0) break;
            }
            // Codes without a dup entry map to null in the pointer table.
            for (int c = 0; c < 256; ++c)
                owned_[c] = hasOwned_[c] ? ownedNames_[c].c_str() : nullptr;
            encoding_ = owned_;
            // The loop's step would call nextLine with -1, so running off the end must stop the
            // scan here.
            if (pos < 0) break;
        } else if (!hasMatrix && startsWith(line, "/FontMatrix")) {
            // Reads up to six blank-separated numbers between the first '[' and ']' after the key,
            // as in [0.001 0 0 0.001 0 0]; missing numbers leave their entries as they were.
            size_t open = line.find('[', 11), close = line.find(']', 11);
            if (open != std::string::npos && close != std::string::npos && open < close) {
                std::string inside = line.substr(open + 1, close - open - 1);
                size_t i = 0;
                for (int k = 0; k < 6; ++k) {
                    i = skipBlanks(inside, i);
                    if (i >= inside.size()) break;
                    size_t end = inside.find_first_of(" \t", i);
                    if (end == std::string::npos) end = inside.size();
                    fontMatrix_[k] = toNumber(inside.substr(i, end - i));
                    i = end;
                }
                hasMatrix = true;
            }
        }
    }
}
