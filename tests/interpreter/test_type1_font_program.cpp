/*
 * Tests Type1FontProgram on clear-text font headers and on segmented files built in memory. One
 * test checks which name, encoding entries and font matrix the parser takes from clear text,
 * including malformed and out-of-range lines. The other builds segments with chosen declared
 * lengths, checks which inputs still yield a name, and walks the joined bytes with nextLine and
 * byteAt.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interpreter/type1_font_program.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Segment header: the 0x80 marker, the type byte, then the length as four little-endian bytes,
// then the body; the declared length may differ from the body so tests can describe lengths that
// run past the data.
Bytes segment(int type, const std::string& body, uint32_t length) {
    Bytes b{0x80, uint8_t(type)};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(length >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Declares the body's true size.
Bytes segment(int type, const std::string& body) {
    return segment(type, body, uint32_t(body.size()));
}

// The parser reads its bytes lazily and does not own them: keep every
// test program alive for the whole run.
std::unique_ptr<Type1FontProgram> make(const Bytes& b) {
    static std::vector<std::unique_ptr<Bytes>> kept;
    kept.push_back(std::make_unique<Bytes>(b));
    return Type1FontProgram::make(kept.back()->data(), int64_t(b.size()));
}

std::unique_ptr<Type1FontProgram> make(const std::string& s) {
    return make(Bytes(s.begin(), s.end()));
}

// Reports "(no encoding)" when the font has no table and "(none)" for an empty slot, so both cases
// compare as plain strings.
std::string entry(Type1FontProgram& font, int code) {
    const char* const* enc = font.getEncoding();
    if (!enc) return "(no encoding)";
    return enc[code] ? enc[code] : "(none)";
}

const char kHead[] = "%!PS-AdobeFont-1.0: Test 001\n/FontName /Test-Bold def\n";

TEST(Type1FontProgram, ClearTextFields) {
    auto font = make(std::string(kHead) +
                     "/FontMatrix [0.002 0 0.1 0.002] readonly def\n"
                     "/Encoding 256 array\n"
                     "0 1 255 {1 index exch /.notdef put} for\n"
                     "dup 32 /space put dup 33 /exclam put\n"
                     "\tdup 8#101 /A put\n"
                     "dup 300 /toolarge put dup 66 /B put\n"
                     "dup 67 /C put junk dup 68 /D put\n"
                     "readonly def\n"
                     "dup 69 /E put\n");
    EXPECT_STREQ(font->getName(), "Test-Bold");
    EXPECT_EQ(entry(*font, 32), "space");
    EXPECT_EQ(entry(*font, 33), "exclam");
    // Code 65 is written in radix form, 8#101 = 8·8 + 1 = 65, on a line that starts with a tab;
    // the entry for 300 lies outside 0..255 and is not taken.
    EXPECT_EQ(entry(*font, 65), "A");
    EXPECT_EQ(entry(*font, 66), "B");
    EXPECT_EQ(entry(*font, 67), "C");
    // D follows the junk token and is not taken, E follows readonly def, and the for loop does not
    // fill slots either, since both read "(none)".
    EXPECT_EQ(entry(*font, 68), "(none)");
    EXPECT_EQ(entry(*font, 69), "(none)");
    // Only four matrix numbers are given, so the last two read back as 0.
    const double expected[6] = {0.002, 0, 0.1, 0.002, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(font->getFontMatrix()[i], expected[i]) << i;

    auto standard = make(std::string(kHead) + "/Encoding StandardEncoding def\n");
    EXPECT_EQ(entry(*standard, 65), "A");
    EXPECT_EQ(entry(*standard, 39), "quoteright");

    // A FontName behind a hundred comment lines is not found: name and encoding stay null and the
    // matrix keeps its 0.001 default.
    std::string late = "%!FontType1\n";
    for (int i = 0; i < 100; ++i) late += "%\n";
    auto noName = make(late + "/FontName /Late def\n");
    EXPECT_EQ(noName->getName(), nullptr);
    EXPECT_EQ(noName->getEncoding(), nullptr);
    EXPECT_DOUBLE_EQ(noName->getFontMatrix()[0], 0.001);
}

TEST(Type1FontProgram, PfbSegmentsJoinAndHostileLengthsStop) {
    std::string ascii = std::string(kHead) + "/Encoding StandardEncoding def\n";
    struct Case {
        const char* what;
        Bytes bytes;
        int64_t nameFound;  // 1 when the first segment survives
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        {"ascii, binary, end", join({segment(1, ascii), segment(2, "\x01\x02"), segment(3, "")}),
         1},
        {"length wraps a 32-bit sum", join({segment(1, ascii), segment(2, "xx", 0xfffffffa)}), 1},
        {"first length past the end", segment(1, ascii, uint32_t(ascii.size() + 1)), 0},
        {"unknown type", join({segment(5, ascii)}), 0},
        {"marker only", Bytes{0x80}, 0},
    };
    for (const Case& c : cases) {
        auto font = make(c.bytes);
        EXPECT_EQ(font->getName() != nullptr, c.nameFound == 1) << c.what;
    }
    // The joined bytes are exactly the first two segments' bodies.
    auto font =
        make(join({segment(1, ascii), segment(2, "\x01\x02"), segment(3, ""), segment(1, "%x")}));
    // Walks lines until nextLine returns a negative position; last ends at the start of the final
    // line, which is the binary body because the clear text ends with a newline.
    int64_t pos = 0, last = 0;
    while (pos >= 0) last = pos, pos = font->nextLine(pos);
    bool ok = true;
    EXPECT_EQ(font->byteAt(last, &ok), 1);
    EXPECT_EQ(font->byteAt(last + 1, &ok), 2);
    EXPECT_TRUE(ok);
    // Reading past the joined data returns 0 and clears ok, showing that the type-1 segment after
    // the type-3 segment was not appended.
    EXPECT_EQ(font->byteAt(last + 2, &ok), 0);
    EXPECT_FALSE(ok);
}

}  // namespace
