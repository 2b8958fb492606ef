// Font resources built from font dictionaries written in the tests: codes,
// Unicode values and advances of simple, Type 3 and composite fonts, and the
// bounds that hostile dictionaries and streams run into.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fonts/builtin_font_table.h"
#include "interpreter/resource_scope.h"
#include "interpreter/standard_encodings.h"
#include "pdf/cross_ref_table.h"
#include "pdf/engine_params.h"
#include "support/report_error.h"
#include "tests/interpreter/interpreter_fixtures.h"

namespace interp_test {
namespace {

// Glyph names and standard widths come from the shared engine parameters.
class FontResources : public testing::Test {
protected:
    // Every test starts with the shared engine parameters attached and ends by detaching them; a
    // test that detaches partway must attach again before it returns, so TearDown's detach stays
    // paired.
    void SetUp() override { engine_params_attach(); }
    void TearDown() override { engine_params_detach(); }
};

// One expected read: the bytes of exactly one code, the code nextChar should return, its Unicode
// values, and the advance in text space, where a font width of 667 reads as 0.667.
struct Char {
    std::string bytes;
    unsigned code;
    std::vector<uint32_t> unicode;
    // dy stays 0 except for vertical fonts.
    double dx, dy = 0;
};

struct FontCase {
    const char* name;
    std::string dict;                  // the font dictionary; "@N" names extra object N
    // A body starting with "stream:" becomes a stream: the text up to the first '|' is its
    // dictionary and the rest is its data.
    std::vector<std::string> objects;  // extra objects, numbered from 4
    std::vector<Char> chars;
};

// Runs each string through the font and checks what it reads.
void check_font(const FontCase& c) {
    SCOPED_TRACE(c.name);
    // document_builder supplies the first objects, so the resource dictionary added next is object
    // 3 and the extra objects follow from 4 in order; references such as 4 0 R in the cases depend
    // on that order.
    testing_support::PdfBuilder pdf = document_builder();
    pdf.add("<< /Font << /F1 " + c.dict + " >> >>");  // object 3
    for (const std::string& body : c.objects) {
        // rfind from position 0 only matches at the start, so this is a prefix test; substr(7,
        // ...) skips the seven characters of "stream:".
        if (body.rfind("stream:", 0) == 0) {
            size_t split = body.find('|');
            pdf.addStream(body.substr(7, split - 7), body.substr(split + 1));
        } else {
            pdf.add(body);
        }
    }
    Document doc(pdf);
    ScopedValue holder;
    // The scope has no parent, so F1 must resolve from object 3 alone.
    ResourceScope scope(doc.source().getXRef(), doc.fetch(3, holder), nullptr);
    FontResource* font = scope.lookupFont("F1");
    ASSERT_NE(font, nullptr);
    for (const Char& ch : c.chars) {
        SCOPED_TRACE(testing::PrintToString(ch.bytes));
        unsigned code = 0;
        uint32_t unicode[8];
        int count = 0;
        double dx, dy, ox, oy;
        // nextChar decodes one code from the front of the string and returns how many bytes it
        // used, writing at most 8 Unicode values and their number in count; the origin ox, oy is
        // filled but not checked.
        int used = font->nextChar(reinterpret_cast<const unsigned char*>(ch.bytes.data()),
                                  static_cast<int>(ch.bytes.size()), &code, unicode, 8, &count, &dx,
                                  &dy, &ox, &oy);
        // Each Char must be consumed whole, so even a string cut inside a two-byte code is
        // expected to use its single byte.
        EXPECT_EQ(used, static_cast<int>(ch.bytes.size()));
        EXPECT_EQ(code, ch.code);
        EXPECT_EQ(std::vector<uint32_t>(unicode, unicode + count), ch.unicode);
        EXPECT_NEAR(dx, ch.dx, 1e-9);
        EXPECT_NEAR(dy, ch.dy, 1e-9);
    }
}

// Big-endian two-byte code for the Identity CMaps: 300 becomes 0x01 0x2C.
std::string two(unsigned cid) {
    return std::string{static_cast<char>(cid >> 8), static_cast<char>(cid & 0xFF)};
}

// In identity-V, W2 gives CIDs 100 through 200 a vertical advance of -900 and CID 300 its own
// -500, other CIDs take the -1000 of DW2, and dx is 0. Under Identity-H a lone byte reads as code
// 0 with the default width of 1000.
TEST_F(FontResources, CodesUnicodeAndWidths) {
    // W gives CID 1 width 500 and CID 2 width 600 from its array form, and CIDs 10 through 20
    // width 300; every other CID takes DW 800, so CIDs 5 and 21 read 0.8.
    const std::string identity =
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/DW 800 /W [1 [500 600] 10 20 300] >>] >>";
    // One-byte codes span 00-7F and two-byte codes 8000-FFFF; 20-7F map to CIDs from 1 and
    // 8000-80FF to CIDs from 200, so ' ' is CID 1, '!' is CID 2 and 80 01 is CID 201. The
    // ToUnicode maps code 20, not CID 1, to A, so only the space gets a Unicode value.
    const std::string embeddedCMap =
        "stream:/Type /CMap /CMapName /Mixed /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >>|/CIDInit /ProcSet findresource begin 12 dict begin "
        "begincmap /CMapName /Mixed def 2 begincodespacerange <00> <7F> <8000> <FFFF> "
        "endcodespacerange 2 begincidrange <20> <7F> 1 <8000> <80FF> 200 endcidrange endcmap "
        "CMapName currentdict /CMap defineresource pop end end";
    // C lies inside FirstChar..LastChar but past the Widths entries, so it takes the MissingWidth
    // of 250. 4294967361 is 2^32 + 65, so wrapping to 32 bits would put /d on code 65, yet A must
    // stay A. The Type 3 width 50 is scaled by FontMatrix 0.01 to 0.5.
    const std::vector<FontCase> cases = {
        {"standard font without widths",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         {},
         {{"A", 65, {0x41}, 0.667}, {" ", 32, {0x20}, 0.278}, {"\x27", 39, {0x2019}, 0.222}}},
        {"alias names, blanks removed",
         "<< /Type /Font /Subtype /TrueType /BaseFont /Times#20New#20Roman,Bold >>",
         {},
         {{"A", 65, {0x41}, 0.722}, {"a", 97, {0x61}, 0.5}}},
        {"widths array shorter than the range",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 65 /LastChar 67 "
         "/Widths [500 600] /FontDescriptor << /MissingWidth 250 >> >>",
         {},
         {{"A", 65, {0x41}, 0.5}, {"B", 66, {0x42}, 0.6}, {"C", 67, {0x43}, 0.25}}},
        {"differences over WinAnsi",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /BaseEncoding "
         "/WinAnsiEncoding /Differences [39 /quotesingle 96 /grave 65 /uni0042.alt /g20 "
         "200 /Bee] >> >>",
         {},
         {{"\x27", 39, {0x27}, 0.6},
          {"\x60", 96, {0x60}, 0.6},
          {"(", 40, {0x28}, 0.6},
          // Names without a width in the font's table advance by the missing width.
          {"A", 65, {0x42}, 0},
          // /Bee makes the font hex-named, so /g20 reads as hexadecimal.
          {"B", 66, {0x20}, 0},
          {"\x80", 128, {0x20AC}, 0.6},
          {"\xc8", 200, {0xEE}, 0}}},
        {"mac roman and a huge differences code",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
         "/MacRomanEncoding /Differences [2147483647 /a /b /c 4294967361 /d] >> >>",
         {},
         {{"\xca", 202, {0x20}, 0.278}, {"\x80", 128, {0xC4}, 0.667}, {"A", 65, {0x41}, 0.667}}},
        {"true type without encoding takes WinAnsi",
         "<< /Type /Font /Subtype /TrueType /BaseFont /SomeFont /FirstChar 128 /LastChar 128 "
         "/Widths [700] >>",
         {},
         {{"\x80", 128, {0x20AC}, 0.7}}},
        {"unknown font takes the serif substitute",
         "<< /Type /Font /Subtype /Type1 /BaseFont /NoSuchFont >>",
         {},
         {{"A", 65, {0x41}, 0.722}}},
        {"type 3 in its own matrix",
         "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
         "/CharProcs << /square 4 0 R >> /Encoding << /Differences [65 /square] >> "
         "/FirstChar 65 /LastChar 65 /Widths [50] >>",
         {"stream:|0 0 100 100 re f"},
         {{"A", 65, {}, 0.5}}},
        {"identity-H with W",
         identity,
         {},
         {{two(1), 1, {1}, 0.5},
          {two(2), 2, {2}, 0.6},
          {two(15), 15, {15}, 0.3},
          {two(20), 20, {20}, 0.3},
          {two(5), 5, {5}, 0.8},
          {two(21), 21, {21}, 0.8}}},
        {"identity-H without W, and a string cut inside a code",
         "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>",
         {},
         {{two(5), 5, {5}, 1.0}, {std::string(1, '\x07'), 0, {0}, 1.0}}},
        {"identity-V with W2",
         "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V "
         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
         "/W [150 [600]] /DW2 [880 -1000] /W2 [100 200 -900 400 800 300 [-500 100 700]] >>] >>",
         {},
         {{two(150), 150, {150}, 0, -0.9},
          {two(5), 5, {5}, 0, -1.0},
          {two(300), 300, {300}, 0, -0.5}}},
        {"embedded CMap with mixed code lengths and a ToUnicode",
         "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding 4 0 R /ToUnicode 5 0 R "
         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
         "/DW 1000 /W [1 1 250] >>] >>",
         {embeddedCMap,
          "stream:|/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
          "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <20> <0041> endbfchar "
          "endcmap CMapName currentdict /CMap defineresource pop end end"},
         {{" ", 1, {0x41}, 0.25}, {"!", 2, {}, 1.0}, {"\x80\x01", 201, {}, 1.0}}},
    };
    // Each case builds its own document, so objects numbered from 4 never clash between cases.
    for (const FontCase& c : cases) check_font(c);
}

// A predefined CMap found through the configuration file's CMap folder.
TEST_F(FontResources, PredefinedCMapFromTheConfiguredFolder) {
    // Test-H maps one-byte codes 20-7E to CIDs from 231 and two-byte codes 8140-817E to CIDs from
    // 633, so ' ' is 231, '!' is 232 and 81 41 is 634; the configuration file points the
    // Adobe-Japan1 CMap folder at this directory.
    testing_support::TempDir home;
    std::filesystem::create_directories(home.file("cmap"));
    testing_support::write_file(
        home.file("cmap/Test-H"),
        "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n12 dict begin\n"
        "begincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> def\n"
        "/CMapName /Test-H def\n/WMode 0 def\n2 begincodespacerange\n<00> <80>\n"
        "<8140> <9FFC>\nendcodespacerange\n2 begincidrange\n<20> <7e> 231\n<8140> <817e> 633\n"
        "endcidrange\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
    testing_support::write_file(home.file(".sheafwrightrc"),
                                "cMapDir Adobe-Japan1 \"" + home.file("cmap") + "\"\n");
    // The parameters are read again with the test's home folder.
    engine_params_detach();
    // HOME changes between a detach and an attach, so the parameters read the configuration from
    // the temporary home; the old value is saved first so it can be put back.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    engine_params_attach();
    // Only CID 231 has a W entry (500); with no DW the others read 1.0.
    check_font({"predefined CMap",
                "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Test-H "
                "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X "
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> "
                "/W [231 [500]] >>] >>",
                {},
                {{" ", 231, {}, 0.5}, {"!", 232, {}, 1.0}, {"\x81\x41", 634, {}, 1.0}}});
    // Restores the old HOME and attaches again, leaving the parameters attached for TearDown as
    // SetUp left them.
    engine_params_detach();
    setenv("HOME", oldHome.c_str(), 1);
    engine_params_attach();
}

// The alias table must be in strictly ascending order by name, checked pair by pair, and each
// alias must resolve to the built-in row named by its standard name.
TEST_F(FontResources, StandardAliasesAndBaseEncodings) {
    for (int i = 1; i < kStandardFontAliasCount; ++i) {
        EXPECT_LT(std::string(standardFontAliases[i - 1].name), standardFontAliases[i].name);
    }
    for (const StandardFontAlias& alias : standardFontAliases) {
        const BuiltinFontTable* row = standard_font_for_name(alias.name);
        ASSERT_NE(row, nullptr) << alias.name;
        EXPECT_STREQ(row->name, alias.standard);
    }
    // Names outside the table give nullptr; "Courier New,Bold", with its blank and comma style
    // suffix, resolves to Courier-Bold.
    EXPECT_EQ(standard_font_for_name("Helvetica-Black"), nullptr);
    EXPECT_STREQ(standard_font_for_name("Courier New,Bold")->name, "Courier-Bold");
    struct Code {
        const char* const* table;
        int code;
        const char* name;
    };
    // Encoding tables are indexed by character code and hold glyph names, with nullptr where a
    // code has no glyph.
    const Code codes[] = {
        {pdfStandardEncoding, 0x27, "quoteright"}, {pdfStandardEncoding, 0xA9, "quotesingle"},
        {winAnsiEncoding, 0x80, "Euro"},           {winAnsiEncoding, 0x81, nullptr},
        {winAnsiEncoding, 0xA0, "space"},          {macRomanEncoding, 0xDB, "currency"},
        {macRomanEncoding, 0xAD, nullptr},         {macExpertEncoding, 0x21, "exclamsmall"},
    };
    for (const Code& c : codes) {
        if (c.name) {
            EXPECT_STREQ(c.table[c.code], c.name) << c.code;
        } else {
            EXPECT_EQ(c.table[c.code], nullptr) << c.code;
        }
    }
}

// Compresses size zero bytes with zlib at level 9 into a buffer of compressBound size, then trims
// it to the length compress2 wrote back; zeros shrink so far that 70 MiB fits in a far smaller
// test document.
std::string deflate_zeros(size_t size) {
    std::string zeros(size, '\0');
    uLongf length = compressBound(static_cast<uLong>(size));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(size), 9);
    out.resize(length);
    return out;
}

// Object 6 is used three times, as the Type 1 font file and the ToUnicode of T1 and as the
// CIDToGIDMap of C2, so each decoder meets the same oversized stream.
TEST_F(FontResources, HostileStreamsAreCut) {
    // 70 MiB of zeros (past the 64 MiB cap) as a font file, a ToUnicode stream and a CIDToGIDMap.
    std::string bomb = deflate_zeros(size_t{70} << 20);
    testing_support::PdfBuilder pdf = document_builder();
    pdf.add("<< /Font << /T1 4 0 R /C2 5 0 R >> >>");  // 3
    pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Bomb /ToUnicode 6 0 R "
        "/FontDescriptor << /FontFile 6 0 R >> >>");  // 4
    pdf.add(
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/CIDToGIDMap 6 0 R /W [0 [1 2 3] 5 -1 9 4294967297 [7]] >>] >>");  // 5
    pdf.addStream("/Filter /FlateDecode", bomb);                            // 6
    Document doc(pdf);
    WarningSink sink;
    WarningScope warnings(&sink);
    ScopedValue holder;
    ResourceScope scope(doc.source().getXRef(), doc.fetch(3, holder), nullptr);
    ASSERT_NE(scope.lookupFont("T1"), nullptr);
    // The sink collects warnings from the font builds; "cut at" together with the non-null lookup
    // shows that T1's streams were truncated and the font was still built.
    EXPECT_TRUE(sink.contains("cut at"));
    auto* composite = dynamic_cast<CompositeFont*>(scope.lookupFont("C2"));
    ASSERT_NE(composite, nullptr);
    // The map holds exactly kMaxCidToGid entries, so decoding stops at that count.
    EXPECT_EQ(composite->cidToGid().size(), static_cast<size_t>(CompositeFont::kMaxCidToGid));
    EXPECT_TRUE(sink.contains("CIDToGIDMap cut"));
    // A first CID beyond the int range saturates instead of wrapping to 1.
    ASSERT_EQ(composite->widths().size(), 4u);
    EXPECT_EQ(composite->widths()[1].first, 1u);
    EXPECT_EQ(composite->widths()[3].first, static_cast<unsigned>(INT_MAX));
    // Built once: the second lookup is the same font.
    EXPECT_EQ(scope.lookupFont("C2"), composite);
    EXPECT_EQ(scope.lookupFont("Missing"), nullptr);
}

// Two nested scopes: inner reads object 4, whose /Font is the indirect object 6, and falls back to
// outer (object 3) for names it lacks.
TEST_F(FontResources, DictionaryEntriesAndFailures) {
    testing_support::PdfBuilder pdf = document_builder();
    pdf.add(
        "<< /Font << /D << /Type /Font /Subtype /Type1 /BaseFont /Courier >> /R 5 0 R "
        "/N 7 /Bad << /Type /Font /Subtype /Type0 /Encoding /Identity-H >> >> >>");  // 3
    pdf.add("<< /Font 6 0 R >>");                                                    // 4
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");                  // 5
    pdf.add("<< /S 5 0 R >>");                                                       // 6
    Document doc(pdf);
    WarningSink sink;
    WarningScope warnings(&sink);
    ScopedValue h1, h2;
    ResourceScope outer(doc.source().getXRef(), doc.fetch(3, h1), nullptr);
    ResourceScope inner(doc.source().getXRef(), doc.fetch(4, h2), &outer);
    FontResource* direct = inner.lookupFont("D");
    ASSERT_NE(direct, nullptr);
    // A font given as a direct dictionary has no object number, so its id is 0 with generation
    // 999999.
    EXPECT_EQ(direct->id().num, 0);
    EXPECT_EQ(direct->id().gen, 999999);
    FontResource* byRef = inner.lookupFont("S");
    ASSERT_NE(byRef, nullptr);
    EXPECT_EQ(byRef->id().num, 5);
    // R exists only in the outer dictionary, and the inner lookup returns the very font the outer
    // scope built.
    EXPECT_EQ(inner.lookupFont("R"), outer.lookupFont("R"));
    // N is a number, not a dictionary, so no font is built and a warning names the resource.
    EXPECT_EQ(inner.lookupFont("N"), nullptr);
    EXPECT_TRUE(sink.contains("Font resource 'N' is not a dictionary"));
    // A Type0 font without DescendantFonts is not built, and the warning names the missing entry.
    EXPECT_EQ(inner.lookupFont("Bad"), nullptr);
    EXPECT_TRUE(sink.contains("DescendantFonts"));
}

}  // namespace
}  // namespace interp_test
