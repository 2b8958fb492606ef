#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jbig2_decoder.h"
#include "codecs/jbig2_huffman.h"
#include "support/report_error.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"

using filter_test::memory_source;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

namespace {
std::string beside_tests(const std::string& name) {
    return std::string(SHEAF_CODECS_TESTS) + "/" + name;
}

struct Decoded {
    std::string bytes;
    int width = 0, height = 0;
    WarningSink reports;
};

Decoded decode_jbig2(const std::string& page, const std::string& globals) {
    Decoded out;
    WarningScope scope(&out.reports);
    auto* jbig2 =
        new Jbig2Decoder(memory_source(page), std::vector<uint8_t>(globals.begin(), globals.end()));
    std::unique_ptr<ByteSource> source(jbig2);
    out.bytes = filter_test::decode(source.get());
    source->reset();
    out.width = jbig2->pageWidth();
    out.height = jbig2->pageHeight();
    return out;
}

// The raster of a binary PBM, inverted as the filter serves it (1 = white).
std::string pbm_as_served(const std::string& pbm, int* width, int* height) {
    size_t p = pbm.find('\n');
    size_t q = pbm.find('\n', p + 1);
    std::sscanf(pbm.substr(p + 1, q - p - 1).c_str(), "%d %d", width, height);
    std::string raster = pbm.substr(q + 1);
    for (char& c : raster) c = static_cast<char>(c ^ 0xFF);
    return raster;
}

std::string optional_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

struct Case {
    std::string name;
    int object;
    bool globals;
};

std::vector<Case> fixture_cases() {
    std::ifstream in(beside_tests("jbig2/cases.txt"));
    std::vector<Case> cases;
    Case c;
    while (in >> c.name >> c.object >> c.globals) cases.push_back(c);
    return cases;
}

// Bits of the served raster that differ, with the padding of each row ignored.
bool same_raster(const std::string& a, const std::string& b, int width, int height) {
    if (a.size() != b.size()) return false;
    size_t lineBytes = (static_cast<size_t>(width) + 7) / 8;
    if (a.size() != lineBytes * height) return false;
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < lineBytes; ++i) {
            unsigned mask = 0xFF;
            if (i == lineBytes - 1 && width % 8) mask = (0xFF00u >> (width % 8)) & 0xFF;
            size_t k = y * lineBytes + i;
            if ((static_cast<unsigned char>(a[k]) ^ static_cast<unsigned char>(b[k])) & mask)
                return false;
        }
    return true;
}
}  // namespace

TEST(Jbig2DecoderTest, FixturesDecodeLikeTheEncoderInputAndJbig2dec) {
    TempDir dir;
    std::vector<Case> cases = fixture_cases();
    ASSERT_GE(cases.size(), 30u);
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = beside_tests("jbig2/" + c.name);
        std::string page = read_file(base + ".jb2");
        std::string globals = c.globals ? read_file(base + ".glob") : std::string();
        std::string pbm = read_file(base + ".pbm");
        // The oracle checks the fixture first.
        std::string cmd = "jbig2dec -e -t pbm -o " + dir.file("out.pbm") + " " +
                          (c.globals ? base + ".glob " : std::string()) + base + ".jb2";
        ASSERT_EQ(run_command(cmd + " 2>/dev/null", nullptr), 0) << "jbig2dec is needed";
        EXPECT_EQ(read_file(dir.file("out.pbm")), pbm) << "jbig2dec disagrees with the encoder";
        int width = 0, height = 0;
        std::string expected = pbm_as_served(pbm, &width, &height);
        Decoded d = decode_jbig2(page, globals);
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
        EXPECT_TRUE(same_raster(d.bytes, expected, width, height));
        EXPECT_EQ(d.reports.total(), 0)
            << (d.reports.kept().empty() ? std::string() : d.reports.kept()[0].message);
        // The same stream inside a PDF, with its globals as JBIG2Globals (every
        // third case: the dump is a process of its own).
        if (index++ % 3) continue;
        ASSERT_EQ(
            run_command(std::string(SHEAF_STREAM_DUMP) + " " + beside_tests("jbig2/fixtures.pdf") +
                            " " + std::to_string(c.object) + " > " + dir.file("dump"),
                        nullptr),
            0);
        EXPECT_TRUE(same_raster(read_file(dir.file("dump")), expected, width, height));
    }
}

TEST(Jbig2DecoderTest, EdgeCasesAndHostileStreams) {
    TempDir dir;
    std::string output;
    ASSERT_EQ(
        run_command("python3 " + beside_tests("make_jbig2_cases.py") + " " + dir.path(), &output),
        0)
        << output;
    std::ifstream in(dir.file("cases.txt"));
    std::string kind, name;
    int count = 0;
    while (in >> kind >> name) {
        SCOPED_TRACE(name);
        ++count;
        std::string page = read_file(dir.file(name + ".jb2"));
        std::string globals = optional_file(dir.file(name + ".glob"));
        std::string expect = read_file(dir.file(name + ".expect"));
        Decoded d = decode_jbig2(page, globals);
        if (expect == "empty") {
            EXPECT_EQ(d.bytes, "");
            EXPECT_GT(d.reports.total(), 0);
        } else if (expect != "any") {
            int width = 0, height = 0;
            std::string expected = pbm_as_served(expect, &width, &height);
            EXPECT_TRUE(same_raster(d.bytes, expected, width, height));
        }
        if (kind == "hostile") {
            EXPECT_GT(d.reports.total(), 0) << "damage goes unreported";
        }
    }
    EXPECT_GE(count, 25);
}

TEST(Jbig2DecoderTest, CodeTablesAndHuffmanReads) {
    // Four normal rows, the lower and upper rows and the end row; a row of
    // prefix length 0 is dropped.
    HuffmanTable rows = {{0, 2, 1, 0},   {2, 2, 1, 0},  {4, 3, 1, 0}, {6, 3, 1, 0},
                         {-1, 3, -3, 0}, {8, 3, 32, 0}, {0, 0, -2, 0}};
    ASSERT_TRUE(buildHuffmanTable(rows));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.back().rangeLength, HuffmanTableRow::kEnd);
    EXPECT_EQ(rows[1].prefixCode, 1u);
    EXPECT_EQ(rows[2].prefixCode, 4u);
    EXPECT_EQ(rows[5].prefixCode, 7u);
    // Four 2-bit codes leave no room for the 3-bit rows: the table is refused.
    HuffmanTable full = {{0, 2, 2, 0},  {4, 2, 2, 0},   {8, 2, 2, 0},
                         {12, 2, 2, 0}, {-1, 3, -3, 0}, {16, 3, 32, 0}};
    EXPECT_FALSE(buildHuffmanTable(full));
    HuffmanTable tooLong = {{0, 33, 0, 0}};
    EXPECT_FALSE(buildHuffmanTable(tooLong));

    struct {
        int table;
        std::string bits;  // MSB first
        bool ok;
        int value;
    } cases[] = {
        {1,
         "0"
         "0101",
         true, 5},
        {1,
         "10"
         "00000001",
         true, 17},
        {2, "111111", false, 0},  // out-of-band
        {8, "01", false, 0},      // out-of-band
        {15, "0", true, 0},
        {15,
         "1111110"
         "00000000000000000000000000000011",
         true, -28},
        {6,
         "111111"
         "01111111111111111111111111111111",
         false, 0},  // past int range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        std::string bytes;
        std::string bits = c.bits;
        while (bits.size() % 8) bits += '0';
        for (size_t i = 0; i < bits.size(); i += 8)
            bytes += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
        std::unique_ptr<ByteSource> src(memory_source(bytes));
        HuffmanBitReader reader;
        reader.setSource(src.get());
        int v = 0;
        EXPECT_EQ(reader.decode(&v, standard_huffman_table(c.table)), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    // Every standard table fills its code space exactly.
    for (int t = 1; t <= 15; ++t) {
        double kraft = 0;
        for (const HuffmanTableRow& r : standard_huffman_table(t))
            if (r.rangeLength != HuffmanTableRow::kEnd) kraft += 1.0 / (1ull << r.prefixLength);
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "B." << t;
    }
}

TEST(Jbig2DecoderTest, GlobalsDecodedWithJbig2AreRefused) {
    TempDir dir;
    std::string base = beside_tests("jbig2/text_corner1");
    std::string page = read_file(base + ".jb2");
    std::string globals = read_file(base + ".glob");
    testing_support::PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // Object 3 names itself as its own globals; object 4 uses it as globals.
    int self =
        pdf.addStream("/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 3 0 R >>", globals);
    int image = pdf.addStream(
        "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals " + std::to_string(self) + " 0 R >>",
        page);
    int plain = pdf.addStream("", globals);
    int good = pdf.addStream(
        "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals " + std::to_string(plain) + " 0 R >>",
        page);
    write_file(dir.file("in.pdf"), pdf.build());
    // The dump's reports come first on the same output; the page is its tail.
    const std::string blank = decode_jbig2(page, "").bytes;
    std::string messages;
    auto dump = [&](int object) {
        std::string out;
        EXPECT_EQ(run_command(std::string(SHEAF_STREAM_DUMP) + " " + dir.file("in.pdf") + " " +
                                  std::to_string(object),
                              &out),
                  0);
        size_t n = std::min(out.size(), blank.size());
        messages = out.substr(0, out.size() - n);
        return out.substr(out.size() - n);
    };
    std::string withGood = dump(good);
    EXPECT_EQ(withGood, decode_jbig2(page, globals).bytes);
    EXPECT_EQ(messages, "");
    std::string refused = dump(image);
    EXPECT_NE(messages.find("globals"), std::string::npos);
    // Without its dictionary the text region draws nothing: a blank page.
    EXPECT_EQ(refused, blank);
    EXPECT_NE(refused, withGood);
}
