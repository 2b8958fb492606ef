/*
 * Tests how font program formats are told apart (Type 1 ASCII and segmented, TrueType,
 * collections, bare CFF and OpenType CFF) and the byte readers the identifier relies on. Small
 * helpers build synthetic programs byte by byte. These are fed to FontProgramIdentifier::identify
 * through a pull callback that returns one byte per call and -1 at the end. Separate tests check
 * that CallbackFontProgramReader only moves its window forward, and that FontProgramBase returns 0
 * and clears the caller's flag for reads outside its data. A last test runs the identifier on
 * fonts installed on the system and on a PFB made by the t1binary tool.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interpreter/font_program.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Cursor over a byte vector for the read_byte callback; the vector is not owned and must outlive
// the stream.
struct Stream {
    const Bytes* bytes;
    size_t pos = 0;
};

// Pull callback: hands out the next byte as 0..255 and advances, or -1 once every byte has been
// read, so end of data is a value no byte can take.
int read_byte(void* data) {
    auto* s = static_cast<Stream*>(data);
    return s->pos < s->bytes->size() ? (*s->bytes)[s->pos++] : -1;
}

FontProgramKind identify(const Bytes& bytes) {
    Stream stream{&bytes};
    return FontProgramIdentifier::identify(read_byte, &stream);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Appends v big-endian, most significant byte first, as OpenType offset tables store it;
// 0x01020304 becomes 1 2 3 4.
void put32(Bytes* b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b->push_back(uint8_t(v >> shift));
}

// A CFF program with one name and one Top DICT.
Bytes cff(const Bytes& topDict, uint8_t offSize = 1) {
    // Header of major 1, minor 0, header size 4 and the offSize under test; then a Name INDEX of
    // count 1 with 1-byte offsets 1 and 2 around the name "A", then the start of a Top DICT INDEX
    // of count 1 whose offsets are 1 and, pushed next, 1 plus the dict length.
    Bytes b = {1, 0, 4, offSize, 0, 1, 1, 1, 2, 'A', 0, 1, 1, 1};
    b.push_back(uint8_t(1 + topDict.size()));
    b = cat(b, topDict);
    return cat(b, {0, 0, 0, 0});  // empty String and Global Subr INDEXes
}

// An OpenType wrapper whose CFF table starts at offset.
Bytes open_type(const Bytes& table, uint32_t offset, uint16_t tables = 1) {
    // Offset table: the tag, a big-endian table count, then zero padding up to 12 bytes; one
    // 16-byte record (tag, checksum 0, offset, length) follows and ends at byte 28, so an offset
    // of 28 puts the CFF data right after it.
    Bytes b = text("OTTO");
    b.push_back(uint8_t(tables >> 8));
    b.push_back(uint8_t(tables));
    b.resize(12, 0);
    b = cat(b, text("CFF "));
    put32(&b, 0);
    put32(&b, offset);
    put32(&b, uint32_t(table.size()));
    // Larger offsets are reached by zero padding; with tables 0 the record is still written, but
    // the count says there is none.
    if (b.size() < offset) b.resize(offset, 0);
    return cat(b, table);
}

Bytes pfb(uint32_t length, const std::string& header) {
    // Segment marker 0x80, segment type 1, then a 4-byte little-endian length of which only the
    // low two bytes are set, so lengths stay below 65536.
    Bytes b = {0x80, 1, uint8_t(length), uint8_t(length >> 8), 0, 0};
    return cat(b, text(header + " rest of the font\n"));
}

// In these dicts 139, 140 and 141 are one-byte integer operands and 12 opens a two-byte operator;
// kPlainDict differs from kCidDict only in that operator's second byte, and the cases expect CID
// only for kCidDict.
const Bytes kCidDict = {139, 140, 141, 12, 30, 17};    // ROS first
const Bytes kPlainDict = {139, 140, 141, 12, 31, 17};  // another escaped operator
const Bytes kRealDict = {30, 0x1f, 139, 139, 12, 30};  // a real operand ends the walk

// The PFB cases expect Unknown when the segment length is shorter than the header text:
// "%!FontType1" is 11 bytes, so 10 fails and 11 passes, and the 16-byte "%!PS-AdobeFont-1" fails
// with 15.
TEST(FontProgramIdentifier, SyntheticPrograms) {
    struct Case {
        const char* name;
        Bytes bytes;
        FontProgramKind want;
    } cases[] = {
        {"ASCII Type 1", text("%!PS-AdobeFont-1.0: X 001\n"), FontProgramKind::Type1Ascii},
        {"short ASCII header", text("%!FontType1-1.1: X\n"), FontProgramKind::Type1Ascii},
        {"PFB", pfb(100, "%!PS-AdobeFont-1.0"), FontProgramKind::Type1Pfb},
        {"PFB segment of 10 with the short header", pfb(10, "%!FontType1"),
         FontProgramKind::Unknown},
        {"PFB segment of 11 with the short header", pfb(11, "%!FontType1"),
         FontProgramKind::Type1Pfb},
        {"PFB segment of 15 with the long header", pfb(15, "%!PS-AdobeFont-1"),
         FontProgramKind::Unknown},
        {"TrueType version", {0, 1, 0, 0, 9, 9}, FontProgramKind::TrueType},
        {"TrueType tag", text("true...."), FontProgramKind::TrueType},
        {"collection", text("ttcf\0\1\0\0"), FontProgramKind::TrueTypeCollection},
        {"bare CFF", cff(kPlainDict), FontProgramKind::Cff8Bit},
        {"bare CID CFF", cff(kCidDict), FontProgramKind::CffCid},
        {"CFF after one byte", cat({0}, cff(kCidDict)), FontProgramKind::CffCid},
        {"CFF with a real first operand", cff(kRealDict), FontProgramKind::Cff8Bit},
        {"CFF with 4-byte offsets in the header", cff(kCidDict, 4), FontProgramKind::CffCid},
        {"CFF offset size 0", cff(kCidDict, 0), FontProgramKind::Unknown},
        {"CFF offset size 5", cff(kCidDict, 5), FontProgramKind::Unknown},
        {"CFF version 2", {2, 0, 4, 1, 0, 0}, FontProgramKind::Unknown},
        {"CFF without Top DICTs", {1, 0, 4, 1, 0, 0, 0, 0}, FontProgramKind::Unknown},
        {"CFF cut in its Top DICT INDEX", {1, 0, 4, 1, 0, 0, 0, 1, 1, 1}, FontProgramKind::Unknown},
        {"CFF with a Top DICT ending before 12 30", cff({139, 140, 141, 12}),
         FontProgramKind::Cff8Bit},
        {"OpenType CID", open_type(cff(kCidDict), 28), FontProgramKind::OpenTypeCffCid},
        {"OpenType 8-bit", open_type(cff(kRealDict), 28), FontProgramKind::OpenTypeCff8Bit},
        {"OpenType with its CFF far on", open_type(cff(kCidDict), 5000),
         FontProgramKind::OpenTypeCffCid},
        {"OpenType without tables", open_type(cff(kCidDict), 28, 0), FontProgramKind::Unknown},
        {"OpenType CFF past the end", open_type({}, 9000), FontProgramKind::Unknown},
        {"OpenType with broken CFF", open_type({1, 0, 4, 9}, 28), FontProgramKind::Unknown},
        {"empty", {}, FontProgramKind::Unknown},
        {"other", text("GIF89a"), FontProgramKind::Unknown},
    };
    // Each failure carries the case name; a null callback must give NoReader, not Unknown.
    for (const Case& c : cases) EXPECT_EQ(identify(c.bytes), c.want) << c.name;
    EXPECT_EQ(FontProgramIdentifier::identify(nullptr, nullptr), FontProgramKind::NoReader);
}

// Byte i holds i * 7 truncated to 8 bits, so byteAt(10) reads 70 and every expected value follows
// from its offset.
TEST(FontProgramReader, WindowMovesForwardOnly) {
    Bytes bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    Stream stream{&bytes};
    CallbackFontProgramReader reader(read_byte, &stream);
    uint32_t v;
    EXPECT_EQ(reader.byteAt(10), 70);
    EXPECT_EQ(reader.byteAt(1020), uint8_t(1020 * 7));
    EXPECT_EQ(reader.u16At(1023, &v), 1);  // straddles the window's end: moved, not lost
    // u16At is big-endian: the byte at 1023 is the high half.
    EXPECT_EQ(v, uint32_t(uint8_t(1023 * 7) << 8 | uint8_t(1024 * 7)));
    EXPECT_EQ(reader.byteAt(1022), -1);  // now before the window's start
    EXPECT_EQ(reader.byteAt(4000), uint8_t(4000 * 7));
    // byteAt(4000) moved the window's start to exactly 4000, since 3999 can no longer be read.
    EXPECT_EQ(reader.byteAt(3999), -1);
    EXPECT_EQ(reader.u32At(4998, &v), 0);  // runs past the end
    EXPECT_EQ(reader.uintAt(4990, 5, &v), 0);
    // Negative offsets and offsets needing more than 32 bits are refused.
    EXPECT_EQ(reader.byteAt(-1), -1);
    EXPECT_EQ(reader.byteAt(int64_t(1) << 32), -1);
}

// Five bytes 1..5; each case reads through a captureless lambda, which converts to the plain
// function pointer in Case, and gives the value and flag expected afterwards.
TEST(FontProgramBase, ReadsOutsideClearTheFlag) {
    static const uint8_t data[] = {1, 2, 3, 4, 5};
    FontProgramBase base(data, 5, false);
    struct Case {
        const char* name;
        uint32_t (*read)(const FontProgramBase&, bool*);
        bool ok;
        uint32_t value;
    } cases[] = {
        {"last byte",
         [](const FontProgramBase& b, bool* ok) -> uint32_t { return b.byteAt(4, ok); }, true, 5},
        {"past the end",
         [](const FontProgramBase& b, bool* ok) -> uint32_t { return b.byteAt(5, ok); }, false, 0},
        {"negative",
         [](const FontProgramBase& b, bool* ok) -> uint32_t { return b.byteAt(-1, ok); }, false, 0},
        {"u16 at length - 2",
         [](const FontProgramBase& b, bool* ok) -> uint32_t { return b.u16At(3, ok); }, true,
         0x0405},
        {"u16 at length - 1",
         [](const FontProgramBase& b, bool* ok) -> uint32_t { return b.u16At(4, ok); }, false, 0},
        {"u32 little-endian", [](const FontProgramBase& b, bool* ok) { return b.u32LeAt(1, ok); },
         true, 0x05040302},
        {"u32 little-endian past the end",
         [](const FontProgramBase& b, bool* ok) { return b.u32LeAt(2, ok); }, false, 0},
        {"uint of 3", [](const FontProgramBase& b, bool* ok) { return b.uintAt(2, 3, ok); }, true,
         0x030405},
        {"uint of 0", [](const FontProgramBase& b, bool* ok) { return b.uintAt(0, 0, ok); }, false,
         0},
        {"uint near the 64-bit end",
         [](const FontProgramBase& b, bool* ok) { return b.uintAt(INT64_MAX - 1, 4, ok); }, false,
         0},
    };
    for (const Case& c : cases) {
        // ok starts true each time, so a false afterwards can only come from the read; failed
        // reads also return 0.
        bool ok = true;
        EXPECT_EQ(c.read(base, &ok), c.value) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    bool ok = false;
    base.byteAt(0, &ok);
    EXPECT_FALSE(ok);  // a read never sets the flag
    // holds(offset, length) must not overflow at INT64_MAX, and an empty range at the very end
    // (offset 5, length 0) counts as held.
    EXPECT_FALSE(base.holds(INT64_MAX, 1));
    EXPECT_TRUE(base.holds(5, 0));
}

// A file that cannot be opened yields an empty vector, which the size check in InstalledFonts
// reports as a missing package.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The CFF table of an OpenType font, as a bare program.
Bytes cff_table(const Bytes& font) {
    // Reads the table count at bytes 4-5 and 16-byte records from byte 12, each with its
    // big-endian offset at +8 and length at +12; returns an empty vector when no record is tagged
    // "CFF ".
    int tables = font[4] << 8 | font[5];
    for (int i = 0; i < tables; ++i) {
        size_t r = 12 + 16 * size_t(i);
        if (std::string(font.begin() + r, font.begin() + r + 4) != "CFF ") continue;
        auto u32 = [&](size_t p) {
            return uint32_t(font[p]) << 24 | font[p + 1] << 16 | font[p + 2] << 8 | font[p + 3];
        };
        return Bytes(font.begin() + u32(r + 8), font.begin() + u32(r + 8) + u32(r + 12));
    }
    return {};
}

// Needs the URW base35, Cantarell and DejaVu packages at these paths and the t1binary tool; a
// missing piece fails the test instead of skipping it.
TEST(FontProgramIdentifier, InstalledFonts) {
    const std::string urw = "/usr/share/fonts/type1/urw-base35/";
    const std::string urwOtf = "/usr/share/fonts/opentype/urw-base35/";
    const std::string cantarell = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // The URW fonts ship in ASCII form; t1binary makes the segmented form.
    std::string pfb = ::testing::TempDir() + "sheaf_c059.pfb";
    std::string command = "t1binary " + urw + "C059-Bold.t1 " + pfb;
    ASSERT_EQ(std::system(command.c_str()), 0) << "t1binary (package t1utils) failed";
    // Cantarell is read once and used twice: as the whole OpenType font, and through cff_table as
    // a bare CFF program expected to drop only the OpenType part of its kind.
    Bytes cantarellBytes = read_file(cantarell);
    struct Case {
        std::string name;
        Bytes bytes;
        FontProgramKind want;
    } cases[] = {
        {"URW PFA", read_file(urw + "C059-Bold.t1"), FontProgramKind::Type1Ascii},
        {"URW PFA italic", read_file(urw + "NimbusSans-Italic.t1"), FontProgramKind::Type1Ascii},
        {"PFB from t1binary", read_file(pfb), FontProgramKind::Type1Pfb},
        {"URW OpenType", read_file(urwOtf + "C059-Bold.otf"), FontProgramKind::OpenTypeCff8Bit},
        {"Cantarell", cantarellBytes, FontProgramKind::OpenTypeCff8Bit},
        {"DejaVu", read_file(dejavu), FontProgramKind::TrueType},
        {"Cantarell's bare CFF", cff_table(cantarellBytes), FontProgramKind::Cff8Bit},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.bytes.size(), 100u) << c.name << ": font package missing";
        EXPECT_EQ(identify(c.bytes), c.want) << c.name;
    }
    std::remove(pfb.c_str());
}

}  // namespace
