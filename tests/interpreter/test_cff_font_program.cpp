/*
 * Builds small CFF font programs byte by byte and checks how CffFontProgram reads them: glyph
 * names from custom and predefined charsets, encodings of formats 0 and 1, Top DICT operands and
 * their defaults, FDSelect in CID fonts, and the refusal of damaged headers and INDEX data. build
 * lays the pieces out in one fixed order and computes every offset from the start of the header,
 * while Font chooses which optional tables appear. parse keeps every byte buffer alive until the
 * process ends, because the parser keeps pointing into it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interpreter/cff_font_program.h"
#include "interpreter/cff_tables.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low size bytes of v, high byte first.
void put(Bytes* b, uint32_t v, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) b->push_back(uint8_t(v >> shift));
}

// Writes an INDEX with a two-byte count, offset size 4 and offsets counted from 1; an empty INDEX
// is the count alone. One 4-byte item gives 2 + 1 + 8 + 4 = 15 bytes.
Bytes cffIndex(const std::vector<Bytes>& items) {
    Bytes out;
    put(&out, uint32_t(items.size()), 2);
    if (items.empty()) return out;
    out.push_back(4);
    uint32_t offset = 1;
    put(&out, offset, 4);
    for (const Bytes& item : items) put(&out, offset += uint32_t(item.size()), 4);
    for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
    return out;
}

Bytes str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A 32-bit DICT integer, so the Top DICT's size does not depend on offsets.
Bytes num(int32_t v) {
    Bytes b{29};
    put(&b, uint32_t(v), 4);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Font {
    std::vector<std::string> strings;
    Bytes topPrefix;  // operators placed before the generated ones
    int glyphs = 4;
    Bytes charset;  // empty: charsetOffset is used as it stands
    int charsetOffset = 0;
    Bytes encoding;  // empty: encodingOffset is used as it stands
    int encodingOffset = 0;
    bool cid = false;
    int fdCount = 1;
    Bytes fdSelect;
};

// Lays out the header, the Name INDEX, the Top DICT INDEX, the String INDEX, an empty global
// subroutine INDEX and the CharStrings, then the charset, encoding and FDSelect bytes when they
// are given, and the FDArray only for a CID font.
Bytes build(const Font& f) {
    Bytes head{1, 0, 4, 4};
    Bytes names = cffIndex({str("Test")});
    std::vector<Bytes> strings;
    for (const std::string& s : f.strings) strings.push_back(str(s));
    Bytes stringIndex = cffIndex(strings);
    Bytes gsubrs = cffIndex({});
    std::vector<Bytes> glyphs(size_t(f.glyphs), Bytes{14});
    Bytes charStrings = cffIndex(glyphs);
    std::vector<Bytes> fontDicts(size_t(f.fdCount), Bytes{139, 139, 18});
    Bytes fdArray = cffIndex(fontDicts);

    auto top = [&](int64_t charStringsAt, int64_t charsetAt, int64_t encodingAt, int64_t fdSelectAt,
                   int64_t fdArrayAt) {
        // A CID font's Top DICT starts with three zero operands and the 12 30 operator, and
        // carries FDSelect and FDArray offsets where other fonts carry an encoding.
        Bytes d = f.cid ? cat({num(0), num(0), num(0), Bytes{12, 30}}) : Bytes{};
        d = cat({d, f.topPrefix, num(int32_t(charStringsAt)), Bytes{17}, num(int32_t(charsetAt)),
                 Bytes{15}});
        if (!f.cid) d = cat({d, num(int32_t(encodingAt)), Bytes{16}});
        if (f.cid)
            d = cat({d, num(int32_t(fdSelectAt)), Bytes{12, 37}, num(int32_t(fdArrayAt)),
                     Bytes{12, 36}});
        return d;
    };
    // Every offset goes through num's fixed five bytes, so a Top DICT sized with zeros has the
    // same size as the real one, and the later offsets can be computed before it is written.
    size_t topSize = cffIndex({top(0, 0, 0, 0, 0)}).size();
    int64_t at = int64_t(head.size() + names.size() + topSize + stringIndex.size() + gsubrs.size());
    int64_t charStringsAt = at;
    at += int64_t(charStrings.size());
    // With no charset bytes the offset is written as given, so 0, 1 and 2 name predefined charsets
    // rather than a table in the data.
    int64_t charsetAt = f.charset.empty() ? f.charsetOffset : at;
    at += int64_t(f.charset.size());
    int64_t encodingAt = f.encoding.empty() ? f.encodingOffset : at;
    at += int64_t(f.encoding.size());
    int64_t fdSelectAt = f.fdSelect.empty() ? 0 : at;
    at += int64_t(f.fdSelect.size());
    int64_t fdArrayAt = at;
    Bytes out = cat({head, names,
                     cffIndex({top(charStringsAt, charsetAt, encodingAt, fdSelectAt, fdArrayAt)}),
                     stringIndex, gsubrs, charStrings, f.charset, f.encoding, f.fdSelect});
    if (f.cid) out = cat({out, fdArray});
    return out;
}

// The parser keeps reading its (unowned) bytes for strings: keep every test
// program alive for the whole run.
std::unique_ptr<CffFontProgram> parse(const Bytes& b) {
    // Buffers are never released; each parse adds one more for the rest of the test binary.
    static std::vector<std::unique_ptr<Bytes>> kept;
    kept.push_back(std::make_unique<Bytes>(b));
    return CffFontProgram::make(kept.back()->data(), int64_t(b.size()));
}

std::string nameAt(const CffFontProgram& font, int code) {
    const char* n = font.getEncoding()[code];
    return n ? n : "(none)";
}

TEST(CffFontProgram, CustomCharsetAndEncodingNameTheCodes) {
    Font f;
    f.strings = {"myglyph"};
    // Glyphs 1..3: A, B, the first custom string.
    f.charset = {0, 0, 34, 0, 35, 1, 135};
    // The expectations read codes 65 to 67 as glyphs 1 to 3 and code 32, added by the supplement,
    // as space; code 68 is left without a name.
    f.encoding = {0x80, 3, 65, 66, 67, 1, 32, 0, 1};  // format 0 plus a supplement
    auto font = parse(build(f));
    ASSERT_TRUE(font);
    EXPECT_STREQ(font->getName(), "Test");
    EXPECT_EQ(font->glyphCount(), 4);
    EXPECT_EQ(nameAt(*font, 65), "A");
    EXPECT_EQ(nameAt(*font, 66), "B");
    EXPECT_EQ(nameAt(*font, 67), "myglyph");
    EXPECT_EQ(nameAt(*font, 32), "space");
    EXPECT_EQ(nameAt(*font, 68), "(none)");
    // The first custom string follows the standard strings at SID 391; 392 is past the String
    // INDEX and reads as an empty string.
    EXPECT_EQ(font->stringForSid(391), "myglyph");
    EXPECT_EQ(font->stringForSid(392), "");
    // With an empty global subroutine INDEX the bias is 107.
    EXPECT_EQ(font->globalSubrBias(), 107);

    // Format 1: two ranges, the second cut by the glyph count.
    f.encoding = {1, 2, 97, 0, 120, 200};
    // The second range starts at 120, but only glyphs 2 and 3 are left for it, so 121 is its last
    // code and 122 stays unnamed.
    font = parse(build(f));
    ASSERT_TRUE(font);
    EXPECT_EQ(nameAt(*font, 97), "A");
    EXPECT_EQ(nameAt(*font, 120), "B");
    EXPECT_EQ(nameAt(*font, 121), "myglyph");
    EXPECT_EQ(nameAt(*font, 122), "(none)");

    // A stray byte before the header is skipped; offsets count from the header.
    Bytes shifted = build(f);
    // Offsets count from the header, so the shifted font reads exactly like the unshifted one.
    shifted.insert(shifted.begin(), 0x25);
    font = parse(shifted);
    ASSERT_TRUE(font);
    EXPECT_EQ(nameAt(*font, 121), "myglyph");
}

TEST(CffFontProgram, DictOperandsAndDefaults) {
    Font f;
    // Charset offset 0 selects a predefined charset, so names still resolve without charset bytes.
    f.charsetOffset = 0;
    // ItalicAngle from the nibbles 1 . 5 E- 2 end.
    f.topPrefix = {30, 0x1a, 0x5c, 0x2f, 12, 2};
    auto font = parse(build(f));
    ASSERT_TRUE(font);
    EXPECT_DOUBLE_EQ(font->topDict().italicAngle, 1.5e-2);
    EXPECT_EQ(nameAt(*font, 65), "A");  // the standard encoding
    // 247 0 = 108, 251 0 = -108, 28 FF FE = -2 as UniqueID, UnderlinePosition, PaintType.
    f.topPrefix = {247, 0, 13, 251, 0, 12, 3, 28, 0xff, 0xfe, 12, 5};
    font = parse(build(f));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->topDict().uniqueId, 108);
    EXPECT_EQ(font->topDict().underlinePosition, -108);
    EXPECT_EQ(font->topDict().paintType, -2);
}

// Hostile programs: each ends quickly, and is refused or read with the
// affected field at its default.
TEST(CffFontProgram, HostileProgramsAreRefusedOrDefaulted) {
    // The base font has no charset bytes, so only each case's own damage decides whether it
    // parses.
    Font base;
    base.charsetOffset = 0;

    struct Case {
        const char* what;
        Bytes bytes;
        bool parses;
    };
    Font noGlyphs = base;
    noGlyphs.glyphs = 0;
    Font badSelect = base;
    badSelect.cid = true;
    badSelect.glyphs = 3;
    badSelect.fdSelect = {3, 0, 1, 0, 0, 0, 0, 4};  // the range ends past the glyphs
    // A header followed by an INDEX whose count is 65535 and whose first offset is 2^32 - 1, with
    // no data behind it.
    Bytes hugeIndex = {1, 0, 4, 4, 0xff, 0xff, 4};
    put(&hugeIndex, 0xffffffff, 4);
    Bytes hugeOffset = build(base);
    // The Name INDEX's last offset becomes 2^32 - 1.
    for (int i = 11; i < 15; ++i) hugeOffset[size_t(i)] = 0xff;

    const Case cases[] = {
        {"shorter than the header", {1, 0, 4}, false},
        {"header size past the end", {1, 0, 200, 4, 0, 0, 0, 0}, false},
        {"header size below four", {1, 0, 2, 4, 0, 0, 0, 0}, false},
        {"empty", {}, false},
        {"no glyphs", build(noGlyphs), false},
        {"INDEX offsets far past the data", hugeIndex, false},
        {"last offset 2^32 - 1", hugeOffset, false},
        {"FDSelect range past the glyph count", build(badSelect), false},
        {"well formed", build(base), true},
    };
    for (const Case& c : cases) {
        auto font = parse(c.bytes);
        EXPECT_EQ(bool(font), c.parses) << c.what;
    }

    // An operator short of operands leaves the default.
    Font few = base;
    few.topPrefix = {139, 140, 12, 7, 140, 18, 12, 3};  // FontMatrix of two, Private of one, none
    auto font = parse(build(few));
    ASSERT_TRUE(font);
    EXPECT_FALSE(font->topDict().hasFontMatrix);
    // With only two FontMatrix operands the matrix keeps its default scale of 0.001, and
    // underlinePosition keeps -100 because no operator set it.
    EXPECT_DOUBLE_EQ(font->topDict().fontMatrix[0], 0.001);
    EXPECT_EQ(font->topDict().privateSize, 0);
    EXPECT_EQ(font->topDict().underlinePosition, -100.0);
}

TEST(CffFontProgram, PredefinedCharsetsEndWithTheirTables) {
    struct Case {
        int offset, length;
        const uint16_t* table;
    };
    const Case cases[] = {{0, 229, kCffIsoAdobeCharset},
                          {1, 166, kCffExpertCharset},
                          {2, 87, kCffExpertSubsetCharset}};
    for (const Case& c : cases) {
        Font f;
        // 300 glyphs run past every predefined table, so the entries beyond a table's length must
        // read as SID 0.
        f.glyphs = 300;
        f.charsetOffset = c.offset;
        // An encoding offset of 1 is written as it stands, since the font has no encoding bytes.
        f.encodingOffset = 1;
        auto font = parse(build(f));
        ASSERT_TRUE(font) << c.offset;
        EXPECT_EQ(font->charsetSid(c.length - 1), c.table[c.length - 1]);
        EXPECT_EQ(font->charsetSid(c.length), 0);
        EXPECT_EQ(font->charsetSid(299), 0);
    }
}

TEST(CffFontProgram, CharsetRangesStopAtTheGlyphCount) {
    struct Case {
        const char* what;
        Bytes charset;
        int sid1, sid2;
    };
    const Case cases[] = {
        {"format 1, one long range", {1, 0, 100, 255}, 100, 101},
        {"format 2, one long range", {2, 0, 200, 0xff, 0xff}, 200, 201},
        {"format 1, one glyph per range", {1, 0, 50, 0, 0, 60, 0}, 50, 60},
        {"format 0", {0, 0, 7, 0, 9}, 7, 9},
    };
    for (const Case& c : cases) {
        Font f;
        // With three glyphs each long range stops after glyphs 1 and 2; glyph 0 is not in the
        // charset and reads as 0, and glyph 3 does not exist.
        f.glyphs = 3;
        f.charset = c.charset;
        auto font = parse(build(f));
        ASSERT_TRUE(font) << c.what;
        EXPECT_EQ(font->charsetSid(0), 0) << c.what;
        EXPECT_EQ(font->charsetSid(1), c.sid1) << c.what;
        EXPECT_EQ(font->charsetSid(2), c.sid2) << c.what;
        EXPECT_EQ(font->charsetSid(3), 0) << c.what;
    }
    Font truncated;
    truncated.glyphs = 3;
    truncated.charset = {0, 0, 7};  // the second SID is missing at the end of the data
    // In a non-CID font with no encoding or FDSelect bytes the charset is the last table, so the
    // missing SID runs off the end of the data and the font is refused.
    EXPECT_FALSE(parse(build(truncated)));
}

TEST(CffFontProgram, FdSelectIndexesPastTheFdArrayBecomeZero) {
    struct Case {
        const char* what;
        Bytes fdSelect;
        int fdCount;
        std::vector<int> expected;
    };
    // In format 0 each glyph has one byte naming its font dict, and 5 is past the two dicts, so it
    // reads as 0. In format 3 the second range gives index 9 from glyph 1 up to the sentinel 3, so
    // glyphs 1 and 2 both read 0.
    const Case cases[] = {
        {"format 0", {0, 1, 5, 0}, 2, {1, 0, 0}},
        {"format 3", {3, 0, 2, 0, 0, 1, 0, 1, 9, 0, 3}, 2, {1, 0, 0}},
        {"format 3 in range", {3, 0, 2, 0, 0, 0, 0, 2, 1, 0, 3}, 2, {0, 0, 1}},
        {"no FDSelect", {}, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Font f;
        f.cid = true;
        f.glyphs = 3;
        f.charsetOffset = 0;
        f.fdCount = c.fdCount;
        f.fdSelect = c.fdSelect;
        auto font = parse(build(f));
        ASSERT_TRUE(font) << c.what;
        EXPECT_EQ(font->privateDictCount(), c.fdCount) << c.what;
        // A CID font has no encoding, so every code comes back null.
        EXPECT_EQ(font->getEncoding()[65], nullptr) << c.what;
        for (int g = 0; g < 3; ++g)
            EXPECT_EQ(font->fdIndex(g), c.expected[size_t(g)]) << c.what << g;
    }
}

}  // namespace
