// Code-to-Unicode maps: ToUnicode CMap text, CID-to-Unicode and
// Unicode-to-Unicode files, and the cache of loaded maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/code_to_unicode_map.h"
#include "support/grow_string.h"
#include "tests/fixtures/engine_home.h"

namespace {

using Values = std::vector<uint32_t>;

// Passes size as the room mapToUnicode may fill in an eight-slot buffer and keeps only the count
// it returns. An unmapped code, or a query with size 0, therefore comes back as an empty vector.
Values values_of(const CodeToUnicodeMap* map, uint32_t code, int size = 8) {
    uint32_t out[8] = {};
    int n = map->mapToUnicode(code, out, size);
    return Values(out, out + n);
}

// Maps are released through their own reference count rather than deleted, so each holder drops
// one reference when the test ends.
struct Releaser {
    void operator()(CodeToUnicodeMap* map) const { map->release(); }
};
using MapHolder = std::unique_ptr<CodeToUnicodeMap, Releaser>;

// The GrowString is built with the text's explicit length, so a NUL inside the text reaches the
// parser; the NUL case below depends on that.
MapHolder parse_cmap(const std::string& text, int codeBits, MapFileFinder* finder = nullptr) {
    GrowString source(text.data(), static_cast<int>(text.size()));
    return MapHolder(CodeToUnicodeMap::parseCMap(source, codeBits, finder));
}

// Each case parses one text and checks codes inside and just outside what it maps. In the 8-bit
// range case, 0xFF takes 0x41 + (0xFF - 0xF0) = 0x50 and 0x100 gets nothing. In the offset case,
// code 0x21 adds its offset 1 only to the last unit, giving 0x66 0x67. In the array case /x is not
// a hex string, so 0x11 stays unmapped while 0x12 takes the third element.
TEST(CodeToUnicodeMap, ToUnicodeCMapText) {
    struct Query {
        uint32_t code;
        Values values;
    };
    // codeBits is the code width given to the parser; the last case shows that a code wider than
    // it, 0x123 with 8 bits, is still mapped.
    struct Case {
        const char* name;
        std::string text;
        int codeBits;
        std::vector<Query> queries;
    } cases[] = {
        {"range",
         "1 beginbfrange <0041> <0043> <0061> endbfrange",
         16,
         {{0x41, {0x61}}, {0x42, {0x62}}, {0x43, {0x63}}, {0x44, {}}, {0x40, {}}}},
        {"char with two units",
         "1 beginbfchar <01> <00660069> endbfchar",
         8,
         {{0x01, {0x66, 0x69}}, {0x02, {}}}},
        {"surrogate pair",
         "1 beginbfchar <0003> <D83DDE00> endbfchar",
         16,
         {{0x03, {0xd83d, 0xde00}}}},
        {"8-bit range cut at 0xFF",
         "1 beginbfrange <00F0> <0100> <0041> endbfrange",
         8,
         {{0xf0, {0x41}}, {0xff, {0x50}}, {0x100, {}}}},
        {"array destination",
         "1 beginbfrange <10> <12> [<0041> /x <0043> <0044>] endbfrange",
         8,
         {{0x10, {0x41}}, {0x11, {}}, {0x12, {0x43}}, {0x13, {}}}},
        {"offset on the last unit",
         "1 beginbfrange <20> <21> <00660066> endbfrange",
         8,
         {{0x20, {0x66, 0x66}}, {0x21, {0x66, 0x67}}}},
        {"bad entries skipped",
         "3 beginbfchar <0G> <0041> <05> <00x1> <06> <0042> endbfchar",
         8,
         {{0x06, {0x42}}, {0x05, {}}}},
        {"missing destination ends the block",
         "2 beginbfchar <07> <0041> <08> endbfchar <09> <0043>",
         8,
         {{0x07, {0x41}}, {0x08, {}}, {0x09, {}}}},
        {"later mapping wins",
         "2 beginbfchar <0a> <00410042> <0a> <00430044> endbfchar",
         8,
         {{0x0a, {0x43, 0x44}}}},
        {"more than eight units are cut",
         "1 beginbfchar <0b> <000100020003000400050006000700080009> endbfchar",
         8,
         {{0x0b, {1, 2, 3, 4, 5, 6, 7, 8}}}},
        {"text stops at NUL",
         std::string("1 beginbfchar <0c> <0041> endbfchar") + '\0' +
             "1 beginbfchar <0d> <0042> endbfchar",
         8,
         {{0x0c, {0x41}}, {0x0d, {}}}},
        {"code beyond the bits is still used",
         "1 beginbfchar <0123> <0041> endbfchar",
         8,
         {{0x123, {0x41}}}},
    };
    // A fresh map is parsed for each case, so no case sees another's mappings; the case name is
    // attached to each failure.
    for (const Case& c : cases) {
        MapHolder map = parse_cmap(c.text, c.codeBits);
        for (const Query& q : c.queries)
            EXPECT_EQ(values_of(map.get(), q.code), q.values) << c.name;
    }
}

// The size argument caps how many units come back: the code maps to three units, size 1 returns
// the first, size 2 the first two and 0 none.
TEST(CodeToUnicodeMap, SizeLimitsTheValuesReturned) {
    MapHolder map = parse_cmap("1 beginbfchar <01> <006600690066> endbfchar", 8);
    EXPECT_EQ(values_of(map.get(), 1, 1), (Values{0x66}));
    EXPECT_EQ(values_of(map.get(), 1, 2), (Values{0x66, 0x69}));
    EXPECT_EQ(values_of(map.get(), 1, 0), Values{});
}

// The identity map returns every code as itself, even 0x12345678, and reports length 0. The 8-bit
// map answers only codes below 256 that have a non-zero table entry, so 0x42, 0x100 and 300 give
// nothing.
TEST(CodeToUnicodeMap, IdentityAnd8BitMaps) {
    MapHolder identity(CodeToUnicodeMap::makeIdentity());
    for (uint32_t code : {0u, 0x41u, 0xffffu, 0x12345678u})
        EXPECT_EQ(values_of(identity.get(), code), Values{code});
    EXPECT_EQ(identity->getLength(), 0u);

    uint32_t table[256] = {};
    table[0x41] = 0x391;
    table[0xff] = 0x2022;
    MapHolder eightBit(CodeToUnicodeMap::make8Bit(table));
    table[0x41] = 0;  // the map holds its own copy
    EXPECT_EQ(values_of(eightBit.get(), 0x41), Values{0x391});
    EXPECT_EQ(values_of(eightBit.get(), 0xff), Values{0x2022});
    EXPECT_EQ(values_of(eightBit.get(), 0x42), Values{});
    EXPECT_EQ(values_of(eightBit.get(), 0x100), Values{});
    EXPECT_EQ(values_of(eightBit.get(), 300), Values{});
}

// Merged text overrides the table for 0x41, leaves 0x42 alone and adds 0x43 with two units.
// setMapping replaces a code's units with as many as given, but 0x1000 lies past the 256-entry
// length and is ignored without growing it.
TEST(CodeToUnicodeMap, MergedMappingsTakePrecedenceAndSetMappingStaysInside) {
    uint32_t table[256] = {};
    table[0x41] = 0x41;
    table[0x42] = 0x42;
    MapHolder map(CodeToUnicodeMap::make8Bit(table));
    GrowString text("2 beginbfchar <41> <00C0> <43> <00660069> endbfchar");
    map->mergeCMap(text, 8);
    EXPECT_EQ(values_of(map.get(), 0x41), Values{0xc0});
    EXPECT_EQ(values_of(map.get(), 0x42), Values{0x42});
    EXPECT_EQ(values_of(map.get(), 0x43), (Values{0x66, 0x69}));

    uint32_t three[] = {1, 2, 3};
    map->setMapping(0x42, three, 3);
    map->setMapping(0x43, three, 1);
    map->setMapping(0x1000, three, 1);
    EXPECT_EQ(values_of(map.get(), 0x42), (Values{1, 2, 3}));
    EXPECT_EQ(values_of(map.get(), 0x43), Values{1});
    EXPECT_EQ(values_of(map.get(), 0x1000), Values{});
    EXPECT_EQ(map->getLength(), 256u);
}

// Each huge range is clipped: with base 0x41, code 0xFFFFFF still maps to 0x41 + 0xFFFFFF, yet
// 0x1000000 stays unmapped even though later ranges start there. The twenty full 16-bit ranges
// must all parse, and 0xFFFF ends with the last unit 0x42 + 0xFFFF.
TEST(CodeToUnicodeMap, HugeRangesAreClipped) {
    MapHolder wide = parse_cmap(
        "4 beginbfrange <00000000> <FFFFFFFF> <0041>\n"
        "<01000000> <FFFFFFFF> <0042>\n<02000000> <FFFFFFFF> <0043>\n<03000000> <FFFFFFFF> <0044>\n"
        "endbfrange",
        32);
    EXPECT_EQ(values_of(wide.get(), 0), Values{0x41});
    EXPECT_EQ(values_of(wide.get(), 0xffffff), Values{0x41 + 0xffffffu});
    EXPECT_EQ(values_of(wide.get(), 0x1000000), Values{});

    std::string many = "20 beginbfrange\n";
    for (int i = 0; i < 20; ++i) many += "<0000> <FFFF> <00410042>\n";
    MapHolder repeated = parse_cmap(many + "endbfrange", 16);
    EXPECT_EQ(values_of(repeated.get(), 0xffff), (Values{0x41, 0x42 + 0xffff}));
}

// Base is read from the configured toUnicodeDir, and its 0x42 is then overridden by the text's own
// bfchar. Loop names itself, yet parsing ends with its 0x43 mapping, and the missing name adds
// nothing.
TEST(CodeToUnicodeMap, UseCMapReadsToUnicodeFilesAndStopsOnLoops) {
    EngineHome home;
    home.write("tounicode/Base", "2 beginbfchar <41> <0061> <42> <0062> endbfchar");
    home.write("tounicode/Loop", "/Loop usecmap 1 beginbfchar <43> <0063> endbfchar");
    home.attach("toUnicodeDir " + home.file("tounicode") + "\n");

    MapHolder map = parse_cmap("/Base usecmap 1 beginbfchar <42> <0042> endbfchar", 8, home.params());
    EXPECT_EQ(values_of(map.get(), 0x41), Values{0x61});
    EXPECT_EQ(values_of(map.get(), 0x42), Values{0x42});

    MapHolder loop = parse_cmap("/Loop usecmap /Missing usecmap", 8, home.params());
    EXPECT_EQ(values_of(loop.get(), 0x43), Values{0x63});
}

// Line i gives CID i. The non-hex line and the empty line leave CIDs 2 and 3 unmapped, the length
// counts the five lines, CID 5 lies past it, and a file that cannot be opened gives null.
TEST(CodeToUnicodeMap, CidToUnicodeFileGivesOneCidPerLine) {
    TempHome dir;
    dir.write("cids", "0041\n0042\nzz\n\n00e9\n");
    MapHolder map(CodeToUnicodeMap::parseCidToUnicodeFile(dir.file("cids").c_str(), "Adobe-Test"));
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->matches("Adobe-Test"));
    EXPECT_FALSE(map->matches("Adobe-Other"));
    EXPECT_EQ(map->getLength(), 5u);
    Values expected[] = {{0x41}, {0x42}, {}, {}, {0xe9}, {}};
    for (uint32_t cid = 0; cid < 6; ++cid)
        EXPECT_EQ(values_of(map.get(), cid), expected[cid]) << cid;
    EXPECT_EQ(CodeToUnicodeMap::parseCidToUnicodeFile(dir.file("none").c_str(), "Adobe-Test"),
              nullptr);
}

// Each line is a code followed by its units. A bad first field, or a line with no units, maps
// nothing. Units stop at the first bad field, so 0x44 gets only 0x45. The FFFFFFFF line does not
// set the length, which is the largest code 0x2000 plus one.
TEST(CodeToUnicodeMap, UnicodeToUnicodeFileLines) {
    TempHome dir;
    dir.write("u2u",
              "0041 0061\n"
              "0042 0066 0069\n"
              "xyz 0041\n"
              "0043\n"
              "0044 0045 zz 0046\n"
              "FFFFFFFF 0041\n"
              "2000 0020\n");
    MapHolder map(CodeToUnicodeMap::parseUnicodeToUnicodeFile(dir.file("u2u").c_str()));
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->matches(dir.file("u2u").c_str()));
    EXPECT_EQ(map->getLength(), 0x2001u);
    EXPECT_EQ(values_of(map.get(), 0x41), Values{0x61});
    EXPECT_EQ(values_of(map.get(), 0x42), (Values{0x66, 0x69}));
    EXPECT_EQ(values_of(map.get(), 0x43), Values{});
    EXPECT_EQ(values_of(map.get(), 0x44), Values{0x45});
    EXPECT_EQ(values_of(map.get(), 0x2000), Values{0x20});
    EXPECT_EQ(CodeToUnicodeMap::parseUnicodeToUnicodeFile(dir.file("none").c_str()), nullptr);
}

// The cache holds four maps and finds them by the tag they were parsed with. find hands back a
// reference that the test releases, and the references from parsing are released at the end, apart
// from the cache's.
TEST(CodeToUnicodeCache, KeepsTheMapsUsedLast) {
    TempHome dir;
    CodeToUnicodeCache cache(4);
    std::vector<CodeToUnicodeMap*> maps;
    for (const char* tag : {"A", "B", "C", "D", "E"}) {
        dir.write(tag, "0041\n");
        maps.push_back(CodeToUnicodeMap::parseCidToUnicodeFile(dir.file(tag).c_str(), tag));
    }
    for (int i = 0; i < 4; ++i) cache.add(maps[i]);
    CodeToUnicodeMap* found = cache.find("A");  // A becomes the most recently used
    EXPECT_EQ(found, maps[0]);
    found->release();
    cache.add(maps[4]);  // evicts B
    const char* tags[] = {"A", "B", "C", "D", "E"};
    for (size_t i = 0; i < 5; ++i) {
        found = cache.find(tags[i]);
        EXPECT_EQ(found, i == 1 ? nullptr : maps[i]) << tags[i];
        if (found) found->release();
    }
    EXPECT_EQ(cache.find("Z"), nullptr);
    for (CodeToUnicodeMap* map : maps) map->release();
}

}  // namespace
