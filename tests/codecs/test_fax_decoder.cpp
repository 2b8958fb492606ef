/*
 * Checks the CCITT fax decoder against two references: the PBM pictures the case script writes,
 * and mutool's decoding of the same strips packed into one PDF. Inputs for the edge cases are
 * written as readable code strings and packed with bits(). The row helpers adjust the padding bits
 * that follow the last pixel of each row before comparing. fax_decode installs a WarningScope
 * around decoding so each test can check the bytes and the warnings together.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/decoder_memory.h"
#include "codecs/fax_decoder.h"
#include "support/report_error.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"

using filter_test::decode;
using filter_test::memory_source;
using testing_support::read_file;
using testing_support::TempDir;
using namespace std::string_literals;

namespace {
const std::string& case_dir() { return filter_test::cases_once("make_fax_cases.py"); }

struct Decoded {
    std::string data;
    WarningSink warnings;
};

// Same pattern as the other decoder tests: the scope outlives the decode so every warning lands in
// result.warnings.
Decoded fax_decode(const std::string& data, const FaxParams& params) {
    Decoded result;
    WarningScope scope(&result.warnings);
    std::unique_ptr<ByteSource> fax(new FaxDecoder(memory_source(data), params));
    result.data = decode(fax.get());
    return result;
}

// Bits written most significant first, as the coded data carry them.
std::string bits(const std::string& text) {
    std::string out;
    int n = 0, acc = 0;
    for (char c : text) {
        // Any character but 0 or 1 is skipped, so spaces can separate codes.
        if (c != '0' && c != '1') continue;
        acc = acc << 1 | (c - '0');
        if (++n == 8) {
            out += static_cast<char>(acc);
            n = acc = 0;
        }
    }
    // A partial last byte is left-aligned and zero-filled: "000111 1" is 7 bits and packs to 0x1E.
    if (n) out += static_cast<char>(acc << (8 - n));
    return out;
}

// Rows of width pixels with the padding bits of each last byte cleared.
std::string without_padding(std::string rows, int width) {
    int stride = (width + 7) / 8;
    // The mask keeps the top width % 8 bits of each row's last byte. For width 12: stride 2,
    // 0xFF00 >> 4 = 0x0FF0, whose low byte is 0xF0, so 4 padding bits are cleared. A multiple of 8
    // shifts by 8, giving 0xFF, and nothing changes.
    unsigned char mask = static_cast<unsigned char>(0xFF00 >> (width % 8 ? width % 8 : 8));
    for (size_t i = static_cast<size_t>(stride) - 1; i < rows.size();
         i += static_cast<size_t>(stride))
        rows[i] = static_cast<char>(static_cast<unsigned char>(rows[i]) & mask);
    return rows;
}

// The same rows with the padding bits set, as BlackIs1 delivers them.
std::string padding_set(std::string rows, int width) {
    int stride = (width + 7) / 8;
    // For width 12, 0xFF >> 4 = 0x0F sets the 4 padding bits; a multiple of 8 gives 0 and leaves
    // the byte alone.
    unsigned char pad = static_cast<unsigned char>(0xFF >> (width % 8 ? width % 8 : 8));
    for (size_t i = static_cast<size_t>(stride) - 1; i < rows.size();
         i += static_cast<size_t>(stride))
        rows[i] = static_cast<char>(static_cast<unsigned char>(rows[i]) | pad);
    return rows;
}

std::string inverted(std::string bytes) {
    for (char& c : bytes) c = static_cast<char>(~c);
    return bytes;
}

// Decodes every stream of a PDF with mutool: object number to data.
std::map<int, std::string> mutool_decode_all(const testing_support::PdfBuilder& pdf) {
    TempDir dir;
    testing_support::write_file(dir.file("in.pdf"), pdf.build());
    std::string messages;
    EXPECT_EQ(testing_support::run_command("mutool run " +
                                               filter_test::beside_tests("mutool_streams.js") +
                                               " " + dir.file("in.pdf") + " " + dir.path(),
                                           &messages),
              0)
        << messages;
    std::map<int, std::string> streams;
    // mutool_streams.js writes each stream as <number>.bin; only object numbers 1 to 999 are
    // probed, and missing files are skipped.
    for (int num = 1; num < 1000; ++num) {
        std::ifstream f(dir.file(std::to_string(num) + ".bin"), std::ios::binary);
        if (f) streams[num] = std::string(std::istreambuf_iterator<char>(f), {});
    }
    return streams;
}
}  // namespace

TEST(FaxDecoderTest, DecodesTiffStripsLikePbmAndMutool) {
    std::istringstream list(read_file(case_dir() + "/cases.txt"));
    std::string name, picture;
    int k, eol, align, blackIs1, rows, eob;
    struct Result {
        std::string name, data;
        int width, object;
    };
    std::vector<Result> decoded;
    testing_support::PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // Each line gives name, picture, K, EndOfLine, EncodedByteAlign, BlackIs1, Rows and
    // EndOfBlock.
    while (list >> name >> picture >> k >> eol >> align >> blackIs1 >> rows >> eob) {
        std::istringstream pbm(read_file(case_dir() + "/" + picture + ".pbm"));
        std::string magic;
        int width, height;
        pbm >> magic >> width >> height;
        pbm.get();
        std::string pixels((std::istreambuf_iterator<char>(pbm)), std::istreambuf_iterator<char>());
        // PBM and BlackIs1 both call black 1. A row's last byte is padded
        // with 0 bits, which BlackIs1 inverts with the rest.
        std::string expected = without_padding(blackIs1 ? pixels : inverted(pixels), width);
        if (blackIs1) expected = padding_set(expected, width);

        // The values are given in the order the dictionary below spells them out.
        FaxParams p{k, eol != 0, align != 0, width, rows, eob != 0, blackIs1 != 0};
        std::string strip = read_file(case_dir() + "/" + name + ".fax");
        auto got = fax_decode(strip, p);
        EXPECT_TRUE(got.data == expected) << name;
        EXPECT_EQ(got.warnings.total(), 0) << name;

        std::ostringstream params;
        params << "/Filter /CCITTFaxDecode /DecodeParms << /K " << k << " /EndOfLine "
               << (eol ? "true" : "false") << " /EncodedByteAlign " << (align ? "true" : "false")
               << " /Columns " << width << " /Rows " << rows << " /EndOfBlock "
               << (eob ? "true" : "false") << " /BlackIs1 " << (blackIs1 ? "true" : "false")
               << " >>";
        // mutool refuses byte-aligned mixed one- and two-dimensional rows.
        int object = k > 0 && align ? 0 : pdf.addStream(params.str(), strip);
        decoded.push_back({name, got.data, width, object});
    }
    EXPECT_EQ(decoded.size(), 84u);
    std::map<int, std::string> oracle = mutool_decode_all(pdf);
    int compared = 0;
    for (const Result& d : decoded) {
        if (!d.object) continue;
        ++compared;
        // Padding is cleared on both sides, since only pixel bits are compared with mutool.
        EXPECT_TRUE(without_padding(oracle[d.object], d.width) == without_padding(d.data, d.width))
            << d.name;
    }
    EXPECT_EQ(compared, 70);
}

TEST(FaxDecoderTest, EdgeCases) {
    // The end-of-line code: eleven 0 bits, then a 1.
    const std::string eol = "000000000001";
    struct Case {
        const char* what;
        FaxParams params;
        std::string data;
        std::string expected;
    } cases[] = {
        {"columns 0: rows of one pixel",
         {0, false, false, 0},
         bits("000111 00110101 010"),
         "\x80\x00"s},
        {"negative columns", {0, false, false, -5}, bits("000111"), "\x80"s},
        {"K -1 white row", {-1, false, false, 8}, bits("1"), "\xFF"s},
        {"K -1 white row, BlackIs1", {-1, false, false, 8, 0, true, true}, bits("1"), "\x00"s},
        // Junk before the second end-of-line code is skipped only in end-of-line mode,
        // which the leading code switches on.
        {"leading EOL",
         {0, false, false, 8},
         bits(eol + "10011 1" + eol + "00110101 000101"),
         "\xFF\x00"s},
        {"Rows 2 without EndOfBlock",
         {0, false, false, 8, 2, false},
         bits("10011 10011 10011"),
         "\xFF\xFF"s},
        {"Rows ignored with EndOfBlock",
         {0, false, false, 8, 2, true},
         bits("10011 10011 10011"),
         "\xFF\xFF\xFF"s},
        {"byte-aligned rows", {0, false, true, 8}, bits("10011000 00110101 000101"), "\xFF\x00"s},
        // VR3 on an 8-pixel white reference line ends past the row: clipped,
        // then decoding resumes at the next end-of-line code.
        {"clipped vertical code",
         {-1, true, false, 8},
         bits("0000011 11" + eol + "1"),
         "\xFF\xFF"s},
        {"empty input", {0, false, false, 8}, "", ""},
    };
    // Columns 0 and -5 decode as rows of one pixel: 000111 is white 1, giving 0x80, and white 0
    // followed by black 1 gives 0x00. The three coded rows of white 8 (10011) yield 2 rows when
    // Rows is 2, or all 3 when EndOfBlock is set. The byte-aligned case pads white 8 with 3 fill
    // bits.
    for (const Case& c : cases) EXPECT_EQ(fax_decode(c.data, c.params).data, c.expected) << c.what;
    // Without the leading code the junk bit starts the second row.
    EXPECT_NE(fax_decode(bits("10011 1" + eol + "00110101 000101"), {0, false, false, 8}).data,
              "\xFF\x00"s);
}

TEST(FaxDecoderTest, HostileStreams) {
    std::string makeUpFlood;
    // 50 codes make 3200 columns' worth of white for rows of 100. At two codes a row that gives 25
    // rows, each 12 bytes of 0xFF plus 0xF0 for the last 4 pixels.
    for (int i = 0; i < 50; ++i) makeUpFlood += "11011";  // white make-up 64
    struct Case {
        const char* what;
        FaxParams params;
        std::string data;
        std::string expected;
        const char* warning;
    } cases[] = {
        // Two codes pass the 100 columns; the sum stops there and the row is clipped.
        {"make-up flood",
         {0, false, false, 100},
         bits(makeUpFlood),
         [] {
             std::string row(12, '\xFF');
             row += '\xF0';
             std::string rows;
             for (int i = 0; i < 25; ++i) rows += row;
             return rows;
         }(),
         "Bad row"},
        {"2^21 columns", {0, false, false, 1 << 21}, bits("1"), "", "columns"},
        {"2^20 columns still decode",
         {-1, false, false, 1 << 20},
         bits("1"),
         std::string(1 << 17, '\xFF'),
         nullptr},
    };
    for (const Case& c : cases) {
        Decoded got = fax_decode(c.data, c.params);
        EXPECT_EQ(got.data, c.expected) << c.what;
        if (c.warning)
            EXPECT_TRUE(got.warnings.contains(c.warning)) << c.what;
        else
            EXPECT_EQ(got.warnings.total(), 0) << c.what;
    }
}

TEST(FaxDecoderTest, OutOfMemoryGivesEmptyStream) {
    // 1728 columns make rows of 216 bytes, more than the 64-byte limit; the limit is restored
    // before the checks so later tests are unaffected.
    size_t old = set_decoder_alloc_limit(64);
    Decoded got = fax_decode(bits("1"), {-1, false, false, 1728});
    set_decoder_alloc_limit(old);
    EXPECT_EQ(got.data, "");
    EXPECT_TRUE(got.warnings.contains("Out of memory"));
}
