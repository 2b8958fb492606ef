// Unicode output maps: the six built-in encodings, map files, and the cache
// of loaded map files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fonts/builtin_font_table.h"
#include "fonts/builtin_unicode_maps.h"
#include "fonts/unicode_encoding_map.h"
#include "tests/fixtures/engine_home.h"

namespace {

using Bytes = std::vector<unsigned char>;

// mapUnicode returns how many bytes it wrote into out, at most size; zero means no mapping or too
// little room, and both read as an empty vector.
Bytes bytes_of(const UnicodeEncodingMap* map, uint32_t u, int size = 16) {
    char out[16] = {};
    int n = map->mapUnicode(u, out, size);
    return Bytes(out, out + n);
}

// Bytes of a C string without its terminating NUL, for the multi-byte substitutions expected
// below.
Bytes text(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

struct Releaser {
    void operator()(UnicodeEncodingMap* map) const { map->release(); }
};
using MapHolder = std::unique_ptr<UnicodeEncodingMap, Releaser>;

// Cases sit on the edges of each encoding. For UTF-8, 0xE9 splits into 00011 and 101001 under the
// prefixes 110 and 10, giving C3 A9. 0x7F, 0x7FF, 0xFFFF and 0x10FFFF are the last code points of
// one to four bytes, and 0x110000 maps to nothing. UCS-2 writes two bytes, high byte first, and
// nothing above 0xFFFF. Latin1 and ASCII7 substitute text for some characters and drop others,
// such as 0x09 and 0x7F.
TEST(UnicodeEncodingMap, BuiltInEncodings) {
    EngineHome home;
    home.attach();
    struct Case {
        const char* encoding;
        uint32_t u;
        Bytes bytes;
    } cases[] = {
        {"UTF-8", 0x41, {0x41}},
        {"UTF-8", 0x7f, {0x7f}},
        {"UTF-8", 0xe9, {0xc3, 0xa9}},
        {"UTF-8", 0x7ff, {0xdf, 0xbf}},
        {"UTF-8", 0x20ac, {0xe2, 0x82, 0xac}},
        {"UTF-8", 0xffff, {0xef, 0xbf, 0xbf}},
        {"UTF-8", 0x1f600, {0xf0, 0x9f, 0x98, 0x80}},
        {"UTF-8", 0x10ffff, {0xf4, 0x8f, 0xbf, 0xbf}},
        {"UTF-8", 0x110000, {}},
        {"UCS-2", 0x41, {0x00, 0x41}},
        {"UCS-2", 0x20ac, {0x20, 0xac}},
        {"UCS-2", 0x1f600, {}},
        {"Latin1", 0x41, {0x41}},
        {"Latin1", 0x0a, {0x0a}},
        {"Latin1", 0x09, {}},
        {"Latin1", 0xe9, {0xe9}},
        {"Latin1", 0xa0, {0x20}},
        {"Latin1", 0xad, {}},
        {"Latin1", 0x2019, {0x27}},
        {"Latin1", 0xfb04, text("ffl")},
        {"Latin1", 0x2026, text("...")},
        {"Latin1", 0x4e00, {}},
        {"ASCII7", 0x41, {0x41}},
        {"ASCII7", 0x60, {0x27}},
        {"ASCII7", 0x2018, {0x60}},
        {"ASCII7", 0xa9, text("(c)")},
        {"ASCII7", 0xe9, text("e")},
        {"ASCII7", 0xdf, text("ss")},
        {"ASCII7", 0x7f, {}},
        {"Symbol", 0x3b1, {0x61}},
        {"Symbol", 0x394, {0x44}},
        {"Symbol", 0x2206, {0x44}},
        {"Symbol", 0x20ac, {0xa0}},
        {"Symbol", 0x41, {}},
        {"ZapfDingbats", 0x2701, {0x21}},
        {"ZapfDingbats", 0x2605, {0x48}},
        {"ZapfDingbats", 0x27be, {0xfe}},
        {"ZapfDingbats", 0x2700, {}},
    };
    for (const Case& c : cases) {
        // Each case asks the engine for the named map again and releases it at the end of the
        // iteration.
        MapHolder map(home.params()->getUnicodeMap(c.encoding));
        ASSERT_NE(map, nullptr) << c.encoding;
        EXPECT_EQ(bytes_of(map.get(), c.u), c.bytes) << c.encoding << " U+" << std::hex << c.u;
    }
}

// A mapping that does not fit whole gives nothing rather than a cut sequence: U+20AC needs three
// UTF-8 bytes, so a size of 2 returns none, and the Latin1 ligature with room for two gets nothing
// as well.
TEST(UnicodeEncodingMap, TooLittleRoomGivesNothing) {
    EngineHome home;
    home.attach();
    struct Case {
        const char* encoding;
        uint32_t u;
        int size;
    } cases[] = {
        {"UTF-8", 0x41, 0}, {"UTF-8", 0xe9, 1},  {"UTF-8", 0x20ac, 2},  {"UTF-8", 0x1f600, 3},
        {"UCS-2", 0x41, 1}, {"Latin1", 0x41, 0}, {"Latin1", 0xfb03, 2},
    };
    for (const Case& c : cases) {
        MapHolder map(home.params()->getUnicodeMap(c.encoding));
        EXPECT_EQ(bytes_of(map.get(), c.u, c.size), Bytes{}) << c.encoding << " " << c.u;
    }
}

// Each range must have start no greater than end and one to four bytes, and must start after the
// previous one ends, so each table ascends and no code falls in two ranges.
TEST(UnicodeEncodingMap, RangeTablesAreSortedAndDisjoint) {
    struct Table {
        const UnicodeMapRange* ranges;
        int count;
    } tables[] = {
        {latin1UnicodeMapRanges, latin1UnicodeMapRangeCount},
        {ascii7UnicodeMapRanges, ascii7UnicodeMapRangeCount},
        {symbolUnicodeMapRanges, symbolUnicodeMapRangeCount},
        {zapfDingbatsUnicodeMapRanges, zapfDingbatsUnicodeMapRangeCount},
    };
    for (const Table& table : tables) {
        for (int i = 0; i < table.count; ++i) {
            const UnicodeMapRange& r = table.ranges[i];
            EXPECT_LE(r.start, r.end) << i;
            EXPECT_TRUE(r.nBytes >= 1 && r.nBytes <= 4) << i;
            if (i > 0) {
                EXPECT_GT(r.start, table.ranges[i - 1].end) << i;
            }
        }
    }
}

// Every code from 0x20 that the Symbol encoding names must map back, from its glyph name's Unicode
// value, to that single byte; 189 is the number of such named codes the loop must meet.
TEST(UnicodeEncodingMap, SymbolMapWritesEveryEncodedGlyph) {
    EngineHome home;
    home.attach();
    MapHolder map(home.params()->getUnicodeMap("Symbol"));
    int checked = 0;
    for (int code = 0x20; code < 256; ++code) {
        const char* glyph = symbolEncoding[code];
        if (!glyph) continue;
        int u = home.params()->unicodeForGlyphName(glyph);
        ASSERT_NE(u, 0) << glyph;
        EXPECT_EQ(bytes_of(map.get(), static_cast<uint32_t>(u)),
                  Bytes{static_cast<unsigned char>(code)})
            << glyph;
        ++checked;
    }
    EXPECT_EQ(checked, 189);
}

// A line with two codes is a range whose output bytes rise with the code: 0xC5 is five past 0xC0,
// so 8141 becomes 81 46, and 0x41 in the first range gives 0x20 + (0x41 - 0x20) = 0x41. A single
// code may take six bytes, while the six-byte range, the line without bytes and the line starting
// with zz map nothing.
TEST(UnicodeEncodingMap, MapFilesHoldRangesAndLongCodes) {
    EngineHome home;
    home.write("maps/test",
               "0020 007e 20\n"
               "00c0 00c5 8141\n"
               "00e9 e9\n"
               "2022 0102030405ff\n"
               "2023 2024 010203040506\n"
               "2025\n"
               "zz 41\n");
    home.attach("unicodeMapFile Test " + home.file("maps/test") + "\n");
    MapHolder map(home.params()->getUnicodeMap("Test"));
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->matches("Test"));
    struct Case {
        uint32_t u;
        Bytes bytes;
    } cases[] = {
        {0x41, {0x41}},
        {0xc0, {0x81, 0x41}},
        {0xc5, {0x81, 0x46}},
        {0xe9, {0xe9}},
        {0x2022, {1, 2, 3, 4, 5, 0xff}},
        {0x2023, {}},
        {0x2025, {}},
        {0x1f, {}},
        {0xc6, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytes_of(map.get(), c.u), c.bytes) << std::hex << c.u;
    // The six-byte output of 0x2022 does not fit in five bytes, so nothing is written.
    EXPECT_EQ(bytes_of(map.get(), 0x2022, 5), Bytes{});
    EXPECT_EQ(home.params()->getUnicodeMap("Unconfigured"), nullptr);
}

// Five files are configured and the cache keeps four. Reloading A makes it the most recent, the
// failed load leaves the order alone, and E then evicts B. Once the files are removed, only cached
// maps can still load, so B alone fails.
TEST(UnicodeMapCache, KeepsTheFourUsedLastAndSurvivesFailedLoads) {
    EngineHome home;
    std::string config;
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        home.write(std::string("maps/") + name, "0041 42\n");
        config += std::string("unicodeMapFile ") + name + " " +
                  home.file(std::string("maps/") + name) + "\n";
    }
    home.attach(config);
    // Returns whether the name loaded, dropping the test's reference to the map at once.
    auto load = [&](const char* name) {
        UnicodeEncodingMap* map = home.params()->getUnicodeMap(name);
        if (map) map->release();
        return map != nullptr;
    };
    for (const char* name : {"A", "B", "C", "D"}) ASSERT_TRUE(load(name));
    ASSERT_TRUE(load("A"));
    EXPECT_FALSE(load("Missing"));  // leaves the cache as it is
    ASSERT_TRUE(load("E"));         // evicts B
    for (const char* name : {"A", "B", "C", "D", "E"})
        std::remove(home.file(std::string("maps/") + name).c_str());
    EXPECT_TRUE(load("A"));
    EXPECT_FALSE(load("B"));
    EXPECT_TRUE(load("C"));
    EXPECT_TRUE(load("D"));
    EXPECT_TRUE(load("E"));
}

// Maps handed out before detach keep working after the engine's parameters are gone, both the one
// read from a file and the built-in text encoding, until their own release.
TEST(UnicodeEncodingMap, MapsOutliveTheEngine) {
    EngineHome home;
    home.write("maps/file", "0041 61\n");
    home.attach("unicodeMapFile F " + home.file("maps/file") + "\n");
    UnicodeEncodingMap* fromFile = home.params()->getUnicodeMap("F");
    UnicodeEncodingMap* builtIn = home.params()->getTextEncodingMap();
    home.detach();
    ASSERT_EQ(engineParamsSlot, nullptr);
    EXPECT_EQ(bytes_of(fromFile, 0x41), Bytes{0x61});
    EXPECT_EQ(bytes_of(builtIn, 0xe9), (Bytes{0xc3, 0xa9}));
    fromFile->release();
    builtIn->release();
}

}  // namespace
