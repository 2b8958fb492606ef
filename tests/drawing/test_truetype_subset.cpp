// The subset writer against fontTools: every subset glyph draws the source
// glyph of its code (components resolved), the file is well formed, and
// damaged glyph data give empty glyphs instead of stray bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "drawing/installed_fonts.h"
#include "drawing/truetype_font.h"
#include "drawing/truetype_subset.h"
#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/font_fixtures.h"

namespace {

using font_tests::drawing_script;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;

// DejaVu Sans uses long loca offsets, which the patching tests below rely on.
const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kLiberationBold =
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf";
// A collection; the standalone-font test uses its member 2.
const std::string kZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// bytes holds the whole file, record is parsed from those bytes, and directory is the offset of
// the chosen member's table directory, 0 for a plain font file.
struct Loaded {
    std::string bytes;
    TrueTypeRecord record;
    uint64_t directory = 0;
};

// A failed ASSERT here only returns from this helper; the calling test then goes on with a partly
// filled Loaded and fails on a later check.
void load(const std::string& path, int member, Loaded& font) {
    ASSERT_TRUE(read_font_file(path.c_str(), font.bytes)) << path;
    int64_t directory = font_directory_offset(font.bytes, member);
    ASSERT_GE(directory, 0);
    font.directory = static_cast<uint64_t>(directory);
    ASSERT_TRUE(tt_parse_tables(reinterpret_cast<const uint8_t*>(font.bytes.data()),
                                font.bytes.size(), font.record, nullptr, font.directory));
}

// check_subset.py's verdict ("ok" last) on the subset written for unicodes.
std::string check(const TrueTypeSubset& subset, const std::string& source, int member,
                  const std::vector<uint16_t>& unicodes, const std::string& folder) {
    // The subset is written to a fixed name, so each call replaces the previous case's file.
    const std::string path = folder + "/subset.ttf";
    write_file(path, subset.font);
    std::string out, list;
    // A file ttx cannot list gives a message that does not end in "ok", which fails the caller's
    // check.
    if (run_command("/usr/bin/python3 -m fontTools.ttx -l " + path, &list) != 0)
        return "ttx -l failed: " + list;
    std::string command = "/usr/bin/python3 " + drawing_script("check_subset.py") + " " + path +
                          " " + source + " " + std::to_string(member);
    for (uint16_t u : unicodes) command += " " + std::to_string(u);
    // The exit status is not consulted; the caller judges only the last line of the output.
    run_command(command, &out);
    return out;
}

// Copies a NUL-terminated UTF-16 string; the empty string gives an empty vector.
std::vector<uint16_t> utf16(const char16_t* text) {
    std::vector<uint16_t> out;
    for (; *text; ++text) out.push_back(static_cast<uint16_t>(*text));
    return out;
}

TEST(TrueTypeSubset, GlyphsDrawTheirSourceGlyphs) {
    struct Case {
        const std::string* path;
        int member;
        const char16_t* text;
    } cases[] = {
        // Accented letters of DejaVu are composites; U+E000 and U+0378 map to no glyph.
        {&kDejaVuSans, 0, u"A\u00E9\u00C5\u00E7\u00F1\u01FA\u1EA0x1\uE000\u0378 "},
        {&kLiberationBold, 0, u"Wave \u00FC\u0160\u20AC"},
        {&kDejaVuSans, 0, u""},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.path);
        Loaded font;
        load(*c.path, c.member, font);
        std::vector<uint16_t> unicodes = utf16(c.text);
        TrueTypeSubset subset;
        ASSERT_TRUE(tt_write_subset(font.record, unicodes, subset));
        // Entry 0 is .notdef and each requested character takes one entry after it, so there are
        // at least unicodes.size() + 1; components of composite glyphs add more.
        ASSERT_GE(subset.source.size(), unicodes.size() + 1);
        EXPECT_EQ(subset.source[0], 0);
        std::string out = check(subset, *c.path, c.member, unicodes, dir.path());
        // Searching from size() - 2 steps over the final newline to find the start of the last
        // line; with only one line rfind gives npos, and npos + 1 is 0, so the whole output is
        // compared.
        EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "ok\n") << out;
    }
}

TEST(TrueTypeSubset, CompositesTakeTheirComponentsRenumbered) {
    Loaded font;
    load(kDejaVuSans, 0, font);
    // U+00E9 is built from e and the acute; neither is coded here.
    TrueTypeSubset subset;
    // With one code the subset holds .notdef, the é glyph and its two components: four source
    // glyphs in all.
    ASSERT_TRUE(tt_write_subset(font.record, {0x00E9}, subset));
    ASSERT_EQ(subset.source.size(), 4u);
    int a = tt_glyph_for_unicode(font.record.cmap.windows, 'e');
    bool hasA = false;
    // Components follow the coded glyphs, so the search starts at index 2.
    for (size_t i = 2; i < subset.source.size(); ++i) hasA |= subset.source[i] == a;
    EXPECT_TRUE(hasA);
}

// DejaVu Sans (long loca offsets) with its loca and glyf entries, for tests
// that patch a copy of its bytes.
struct DejaVu {
    Loaded clean;
    TableEntry loca, glyf;
};

// indexToLocFormat 1 means 4-byte loca entries, so glyph g's data starts at glyf.offset plus the
// 32-bit value at loca.offset + 4g, and ends at the next entry.
void load_dejavu(DejaVu& font) {
    load(kDejaVuSans, 0, font.clean);
    const TrueTypeRecord& r = font.clean.record;
    ASSERT_EQ(r.indexToLocFormat, 1);
    font.loca = r.directory[tt_find_table(r, "loca")];
    font.glyf = r.directory[tt_find_table(r, "glyf")];
}

// Writes v big-endian at byte at, as TrueType tables store it.
void set32(std::string& b, uint64_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (24 - 8 * k));
}

// Glyph data patched in a copy of DejaVu Sans.
TEST(TrueTypeSubset, DamagedGlyphDataGivesEmptyGlyphs) {
    DejaVu dejavu;
    load_dejavu(dejavu);
    const Loaded& clean = dejavu.clean;
    const TrueTypeRecord& r = clean.record;
    const TableEntry &loca = dejavu.loca, &glyf = dejavu.glyf;
    auto glyph = [&](char16_t c) { return tt_glyph_for_unicode(r.cmap.windows, c); };
    // Reads a big-endian 32-bit value, the counterpart of set32.
    auto get32 = [](const std::string& b, uint64_t at) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | uint8_t(b[at + k]);
        return v;
    };
    const uint64_t A = glyph('A'), M = glyph('M'), X = glyph('X'), acute = glyph(u'\u00E9');
    // Absolute file offset of the é glyph's data, through its loca entry.
    const uint32_t acuteAt = glyf.offset + get32(clean.bytes, loca.offset + 4 * acute);
    // Where the idRangeOffset of U+02F3's segment stands in the Windows subtable.
    uint64_t rangeOffsetAt = 0;
    {
        const TableEntry& cmap = r.directory[tt_find_table(r, "cmap")];
        auto get16 = [&](uint64_t at) {
            return uint8_t(clean.bytes[at]) << 8 | uint8_t(clean.bytes[at + 1]);
        };
        // The cmap header holds its table count at byte 2, then one 8-byte record per table:
        // platform, encoding and a 32-bit subtable offset; only the Windows Unicode BMP record (3,
        // 1) is searched.
        for (int i = 0; i < get16(cmap.offset + 2); ++i) {
            uint64_t record = cmap.offset + 4 + 8 * uint64_t(i);
            if (get16(record) != 3 || get16(record + 2) != 1) continue;
            uint64_t sub = cmap.offset + get32(clean.bytes, record + 4);
            int segX2 = get16(sub + 6), s = 0;
            while (get16(sub + 14 + 2 * s) < 0x02F3) ++s;
            // Past endCode (segX2 bytes), the 2-byte pad, startCode and idDelta (segX2 bytes each)
            // the idRangeOffset array begins at 16 + 3·segX2.
            rangeOffsetAt = sub + 16 + 3 * uint64_t(segX2) + 2 * s;
            // A nonzero idRangeOffset means the segment looks its glyphs up in the glyph array, so
            // overwriting it does change U+02F3's mapping.
            ASSERT_NE(get16(rangeOffsetAt), 0);
        }
        ASSERT_NE(rangeOffsetAt, 0u);
    }
    struct Case {
        const char* what;
        std::function<void(std::string&)> patch;
        std::vector<char16_t> empty;     // codes whose glyphs must come out empty
        std::vector<char16_t> unmapped;  // codes that must take the .notdef glyph
    } cases[] = {
        {"idRangeOffset past the glyph array",
         [&](std::string& b) { b[rangeOffsetAt] = b[rangeOffsetAt + 1] = char(0xFE); },
         {},
         {u'\u02F3'}},
        {"decreasing loca pair",
         [&](std::string& b) { set32(b, loca.offset + 4 * M + 4, 0); },
         {u'M'},
         {}},
        {"glyph shorter than its header",
         [&](std::string& b) {
             // Six bytes are fewer than the 10-byte glyph header.
             set32(b, loca.offset + 4 * A + 4, get32(b, loca.offset + 4 * A) + 6);
         },
         {u'A'},
         {}},
        {"glyph data past glyf",
         [&](std::string& b) { set32(b, loca.offset + 4 * X + 4, glyf.length + 4); },
         {u'X'},
         {}},
        {"component id past numGlyphs",
         [&](std::string& b) { b[acuteAt + 12] = b[acuteAt + 13] = char(0xFF); },
         {},
         {}},
        {"component records past the glyph",
         [&](std::string& b) {
             // The glyph ends inside its first component record.
             set32(b, loca.offset + 4 * acute + 4, acuteAt - glyf.offset + 12);
         },
         {u'\u00E9'},
         {}},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded font;
        font.bytes = clean.bytes;
        c.patch(font.bytes);
        // The patched copy is parsed as a plain font, with no collection directory offset.
        ASSERT_TRUE(tt_parse_tables(reinterpret_cast<const uint8_t*>(font.bytes.data()),
                                    font.bytes.size(), font.record));
        std::vector<uint16_t> unicodes = {'A', 'M', 'X', 0x00E9, 0x02F3};
        TrueTypeSubset subset;
        ASSERT_TRUE(tt_write_subset(font.record, unicodes, subset));
        write_file(dir.file("subset.ttf"), subset.font);
        std::string out;
        // fontTools prints the contour counts of glyphs 1 to 5; this relies on the five requested
        // codes taking those glyphs in request order, with components after them.
        ASSERT_EQ(run_command("/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; "
                              "f = TTFont('" +
                                  dir.file("subset.ttf") +
                                  "'); g = f['glyf']; o = f.getGlyphOrder(); "
                                  "print('contours', *(g[o[i]].numberOfContours "
                                  "for i in range(1, 6)))\"",
                              &out),
                  0)
            << out;
        std::istringstream contours(out.substr(out.find("contours ") + 9));
        SCOPED_TRACE(out);
        for (size_t i = 0; i < unicodes.size(); ++i) {
            const char16_t u = unicodes[i];
            // Starts at -99 so that missing output does not read as an empty glyph.
            int n = -99;
            contours >> n;
            auto listed = [&](const std::vector<char16_t>& list) {
                return std::find(list.begin(), list.end(), u) != list.end();
            };
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(u));
            // An empty glyph has 0 contours, whereas a composite reports -1, so only the listed
            // codes may give 0.
            EXPECT_EQ(n == 0, listed(c.empty));
            // Source glyph 0 means that the code took .notdef.
            EXPECT_EQ(subset.source[i + 1] == 0, listed(c.unmapped));
        }
    }
}

TEST(TrueTypeSubset, CollectionMemberStandsAlone) {
    Loaded font;
    // Member 2 is not the collection's first, so its table directory lies past offset 0 and its
    // tables must be gathered into a file of their own.
    load(kZenHei, 2, font);
    ASSERT_GT(font.directory, 0u);
    testing_support::TempDir dir;
    write_file(dir.file("member.ttf"), tt_standalone_font(font.record, font.directory));
    std::string out;
    ASSERT_EQ(run_command("/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; "
                          "f = TTFont('" +
                              dir.file("member.ttf") +
                              "', checkChecksums=2); [f[t] for t in f.keys() if t != 'glyf']; "
                              "print(f['name'].getDebugName(6), f['maxp'].numGlyphs)\"",
                          &out),
              0)
        << out;
    EXPECT_EQ(out, font.record.names[6] + " " + std::to_string(font.record.numGlyphs) + "\n");
    Loaded plain;
    load(kDejaVuSans, 0, plain);
    // A plain file, whose directory is at offset 0, comes back byte for byte.
    EXPECT_EQ(tt_standalone_font(plain.record, 0), plain.bytes);
}

TEST(TrueTypeSubset, CffOutlinesAreNotSubset) {
    // The load keeps the CFF location; without glyf and loca there is nothing to copy.
    Loaded font;
    load(kDejaVuSans, 0, font);
    TrueTypeRecord noGlyf = font.record;
    for (TableEntry& t : noGlyf.directory)
        if (std::string(t.tag) == "glyf") std::memcpy(t.tag, "CFF ", 4);
    TrueTypeSubset subset;
    EXPECT_FALSE(tt_write_subset(noGlyf, {'A'}, subset));
    EXPECT_TRUE(subset.font.empty());
}

}  // namespace

// A glyph whose loca entry reaches to the end of glyf, asked for again and
// again, would copy the table once per request: the subset stops at the size
// of the largest font file instead.
TEST(TrueTypeSubset, RepeatedWholeTableGlyphIsRefused) {
    DejaVu font;
    load_dejavu(font);
    const TableEntry& glyf = font.glyf;
    const uint32_t a = tt_glyph_for_unicode(font.clean.record.cmap.windows, 'A');
    std::string bytes = font.clean.bytes;
    // Entry a + 1 is A's end, so A's data now runs from its own start to the end of glyf.
    set32(bytes, font.loca.offset + 4 * uint64_t{a + 1}, glyf.length);
    TrueTypeRecord patched;
    ASSERT_TRUE(
        tt_parse_tables(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), patched));
    TrueTypeSubset subset;
    ASSERT_TRUE(tt_write_subset(patched, std::vector<uint16_t>(10, 'A'), subset));
    // Ten requests for A give a font over ten times half of glyf, which the test takes as proof
    // that each request copied A's data again.
    EXPECT_GT(subset.font.size(), 10 * (glyf.length / 2));
    // Enough requests to pass kMaxFontFileSize at half a table each: if that half were 300000
    // bytes and the limit 1000000, then 1000000 / 300000 + 1 = 4 requests would need 1200000
    // bytes.
    const size_t requests = kMaxFontFileSize / (glyf.length / 2) + 1;
    EXPECT_FALSE(tt_write_subset(patched, std::vector<uint16_t>(requests, 'A'), subset));
    EXPECT_TRUE(subset.font.empty());
}
