#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/jpx_decoder.h"
#include "support/report_error.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"

using filter_test::memory_source;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

namespace {
// Files beside these tests.
std::string beside_tests(const std::string& name) {
    return std::string(SHEAF_CODECS_TESTS) + "/" + name;
}

// Irreversible output is compared with opj_decompress's within these bounds,
// in sample steps at every precision: our 16.16 fixed point drops the
// fraction where opj rounds, so about half the samples sit one step lower.
// sYCC served as RGB too: we round where opj truncates.
constexpr int kMaxAbsDiff = 2;
constexpr double kMaxMeanAbsDiff = 0.75;

struct Decoded {
    std::string bytes;
    WarningSink reports;
};

Decoded decode_jpx(const std::string& data) {
    Decoded out;
    WarningScope scope(&out.reports);
    std::unique_ptr<ByteSource> jpx(new JpxDecoder(memory_source(data)));
    out.bytes = filter_test::decode(jpx.get());
    return out;
}

struct FixtureCase {
    std::string name, file;
    int width, height, comps, precision;
    bool isSigned, exact;
};

std::vector<FixtureCase> fixture_cases(const std::string& list) {
    std::ifstream in(list);
    std::vector<FixtureCase> cases;
    FixtureCase c;
    while (in >> c.name >> c.file >> c.width >> c.height >> c.comps >> c.precision >> c.isSigned >>
           c.exact)
        cases.push_back(c);
    return cases;
}

int sign_extend(uint32_t v, int bits, bool isSigned) {
    v &= (bits == 32 ? ~0u : (1u << bits) - 1);
    if (isSigned && (v >> (bits - 1))) return static_cast<int>(v) - (1 << bits);
    return static_cast<int>(v);
}

// Planar samples from the decoder's output: pixels interleaved, each sample
// `precision` bits, rows padded to bytes below 8 bits.
std::vector<std::vector<int>> unpack_output(const std::string& bytes, const FixtureCase& c) {
    std::vector<std::vector<int>> planes(c.comps);
    size_t bit = 0;
    auto take = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            size_t byte = bit / 8;
            int b = byte < bytes.size()
                        ? (static_cast<unsigned char>(bytes[byte]) >> (7 - bit % 8)) & 1
                        : 0;
            v = v << 1 | static_cast<uint32_t>(b);
        }
        return v;
    };
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < c.comps; ++k)
                planes[k].push_back(sign_extend(take(c.precision), c.precision, c.isSigned));
        if (c.precision < 8) bit = (bit + 7) / 8 * 8;
    }
    return planes;
}

// Planar raw samples, one byte each up to 8 bits, else two in the given order.
std::vector<std::vector<int>> read_planar(const std::string& data, const FixtureCase& c,
                                          bool bigEndian) {
    const size_t n = static_cast<size_t>(c.width) * c.height;
    const size_t width = c.precision > 8 ? 2 : 1;
    std::vector<std::vector<int>> planes(c.comps);
    for (int k = 0; k < c.comps; ++k)
        for (size_t i = 0; i < n; ++i) {
            size_t at = (k * n + i) * width;
            uint32_t v = 0;
            for (size_t j = 0; j < width && at + j < data.size(); ++j) {
                uint32_t b = static_cast<unsigned char>(data[at + (bigEndian ? j : width - 1 - j)]);
                v = v << 8 | b;
            }
            planes[k].push_back(sign_extend(v, c.precision, c.isSigned));
        }
    return planes;
}

std::vector<std::vector<int>> opj_decode(const std::string& file, const FixtureCase& c) {
    TempDir dir;
    std::string messages;
    EXPECT_EQ(run_command("opj_decompress -upsample -i " + file + " -o " + dir.file("out.rawl"),
                          &messages),
              0)
        << messages;
    return read_planar(read_file(dir.file("out.rawl")), c, false);
}

// Decodes the case's file into ours and compares it with opj_decompress's
// samples, subsampled components spread over the image: equal for exact
// cases, within the bounds above for the others.
void expect_like_opj(const FixtureCase& c, const std::string& path,
                     std::vector<std::vector<int>>& ours) {
    Decoded d = decode_jpx(read_file(path));
    const size_t rowBits = static_cast<size_t>(c.width) * c.comps * c.precision;
    const size_t expectedSize =
        c.precision < 8 ? (rowBits + 7) / 8 * c.height : (rowBits * c.height + 7) / 8;
    ASSERT_EQ(d.bytes.size(), expectedSize);
    ours = unpack_output(d.bytes, c);
    std::vector<std::vector<int>> opj = opj_decode(path, c);
    if (c.exact) {
        EXPECT_TRUE(ours == opj) << "differs from opj_decompress";
        return;
    }
    int maxDiff = 0;
    double total = 0;
    size_t count = 0;
    for (int k = 0; k < c.comps; ++k)
        for (size_t i = 0; i < ours[k].size(); ++i) {
            int diff = std::abs(ours[k][i] - opj[k][i]);
            maxDiff = std::max(maxDiff, diff);
            total += diff;
            ++count;
        }
    EXPECT_LE(maxDiff, kMaxAbsDiff);
    EXPECT_LE(total / static_cast<double>(count), kMaxMeanAbsDiff);
}

// Files a script beside the tests writes into a temporary folder once, or
// the folder that the environment variable shared names, where the suite's
// setup wrote them once for the tests that read them.
const std::string& generated_dir(const std::string& script, const char* shared = nullptr) {
    static std::map<std::string, std::string> sharedDirs;
    if (const char* folder = shared ? std::getenv(shared) : nullptr)
        return sharedDirs[script] = folder;
    static std::map<std::string, std::unique_ptr<TempDir>> dirs;
    std::unique_ptr<TempDir>& dir = dirs[script];
    if (!dir) {
        dir = std::make_unique<TempDir>();
        std::string output;
        EXPECT_EQ(run_command("python3 " + beside_tests(script) + " " + dir->path(), &output), 0)
            << output;
    }
    return dir->path();
}

const std::string& hostile_dir() {
    return generated_dir("make_jpx_hostile.py");
}

const std::string& features_dir() {
    return generated_dir("make_jpx_features.py", "SHEAF_JPX_FEATURES");
}

}  // namespace

TEST(JpxDecoderTest, FixturesDecodeLikeTheSourceAndOpenJpeg) {
    std::vector<FixtureCase> cases = fixture_cases(beside_tests("jpx/cases.txt"));
    ASSERT_GE(cases.size(), 30u);
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = beside_tests("jpx/" + c.file);
        std::vector<std::vector<int>> ours;
        expect_like_opj(c, path, ours);
        if (c.exact) {
            EXPECT_TRUE(ours ==
                        read_planar(read_file(beside_tests("jpx/" + c.name + ".raw")), c, true))
                << "differs from the source samples";
        }
    }
}

// What encoders write beyond one layer and one precinct per resolution:
// precincts in every progression order, quality layers, every code-block
// style, progression changes, tiles with precincts, region of interest,
// packed packet headers, a palette, subsampled components and sYCC.
TEST(JpxDecoderTest, EncoderFeaturesDecodeLikeOpenJpeg) {
    const std::string& dir = features_dir();
    std::vector<FixtureCase> cases = fixture_cases(dir + "/cases.txt");
    ASSERT_GE(cases.size(), 40u);
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<int>> ours;
        expect_like_opj(c, dir + "/" + c.file, ours);
    }
}

TEST(JpxDecoderTest, HeaderEdgeCasesAndHostileHeaders) {
    std::ifstream in(hostile_dir() + "/cases.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, expect, report;
        std::getline(fields, name, '\t');
        std::getline(fields, expect, '\t');
        std::getline(fields, report, '\t');
        SCOPED_TRACE(name);
        if (expect == "memory") continue;  // for the allocation-failure test alone
        ++count;
        Decoded d = decode_jpx(read_file(hostile_dir() + "/" + name));
        if (expect == "empty") {
            EXPECT_EQ(d.bytes.size(), 0u);
        } else if (expect.rfind("hex:", 0) == 0) {
            std::string hex;
            for (unsigned char ch : d.bytes) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", ch);
                hex += two;
            }
            EXPECT_EQ(hex, expect.substr(4));
        } else if (expect.rfind("like:", 0) == 0) {
            Decoded like = decode_jpx(read_file(beside_tests("jpx/" + expect.substr(5))));
            EXPECT_FALSE(like.bytes.empty());
            EXPECT_TRUE(d.bytes == like.bytes);
        } else {
            ADD_FAILURE() << "unknown expectation " << expect;
        }
        if (report != "-") {
            EXPECT_TRUE(d.reports.contains(report)) << "no report with " << report;
        }
    }
    EXPECT_GE(count, 40);
}

TEST(JpxDecoderTest, ImageParamsProbeWithoutDecoding) {
    struct Case {
        std::string file;
        int bits, mode;
    };
    const Case cases[] = {
        {"jpx/gray8_1level_jp2.jp2", 8, 1},
        {"jpx/rgb8_2levels_jp2.jp2", 8, 2},
        {"jpx/cmyk8.j2k", 8, 3},
        {"jpx/gray16.j2k", 16, 1},
        {"jpx/rgb12_jp2.jp2", 12, 2},
        {"jpx/gray12_signed.j2k", 12, 1},
    };
    // A palette's depth is what the image serves.
    {
        std::string data = read_file(hostile_dir() + "/pclr_cmap_applied.jp2");
        JpxDecoder jpx(memory_source(data));
        int bits = -1, mode = -1;
        jpx.imageParams(&bits, &mode);
        EXPECT_EQ(bits, 5);
        EXPECT_EQ(mode, 1);
    }
    for (const Case& c : cases) {
        std::string data = read_file(beside_tests(c.file));
        JpxDecoder jpx(memory_source(data));
        int bits = -1, mode = -1;
        jpx.imageParams(&bits, &mode);
        EXPECT_EQ(bits, c.bits) << c.file;
        EXPECT_EQ(mode, c.mode) << c.file;
    }
    // What the probe does not find stays as the caller set it.
    std::string junk = "not an image at all";
    JpxDecoder jpx(memory_source(junk));
    int bits = 7, mode = 9;
    jpx.imageParams(&bits, &mode);
    EXPECT_EQ(bits, 7);
    EXPECT_EQ(mode, 9);
    // A probe between reads leaves the decoded image alone.
    std::string data = read_file(beside_tests("jpx/gray8_1level_jp2.jp2"));
    JpxDecoder decoder(memory_source(data));
    std::string whole = filter_test::read_bytes(&decoder);
    decoder.reset();
    int first = decoder.getByte();
    decoder.imageParams(&bits, &mode);
    EXPECT_EQ(first, static_cast<unsigned char>(whole[0]));
    EXPECT_EQ(decoder.getByte(), static_cast<unsigned char>(whole[1]));
}

TEST(JpxDecoderTest, CieLabWithoutParametersGetsTheDefaults) {
    std::string data = read_file(hostile_dir() + "/colr_lab_defaults.jp2");
    JpxDecoder jpx(memory_source(data));
    jpx.reset();
    ASSERT_NE(jpx.colorSpec(), nullptr);
    EXPECT_EQ(jpx.colorSpec()->enumCs, 14u);
    const uint32_t expected[7] = {100, 0, 255, 128, 255, 96, 0x00443530};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(jpx.colorSpec()->lab[i], expected[i]) << i;
}

// An image within the sample budget whose memory is not there: the failed
// allocation stays inside reset, which reports it and reads as empty.
TEST(JpxDecoderTest, AllocationFailureGivesAnEmptyStream) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on a refused allocation instead of throwing";
#else
    std::string data = read_file(hostile_dir() + "/siz_2_28_samples_no_memory.j2k");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{size_t{512} << 20, size_t{512} << 20};
        setrlimit(RLIMIT_AS, &limit);
        Decoded d = decode_jpx(data);
        _exit(d.bytes.empty() && d.reports.contains("memory") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

namespace {
// The decoded data of object `object` of dir's in.pdf, read the way pages
// read their streams; false when it is no stream.
bool dump_stream(const TempDir& dir, int object, std::string* out) {
    return run_command(std::string(SHEAF_STREAM_DUMP) + " " + dir.file("in.pdf") + " " +
                           std::to_string(object) + " > " + dir.file("out") + " 2>/dev/null",
                       nullptr) == 0 &&
           (*out = read_file(dir.file("out")), true);
}
}  // namespace

TEST(JpxDecoderTest, StreamDumpServesTheDecodedImageOfAPdfStream) {
    TempDir dir;
    const std::string image = read_file(beside_tests("jpx/rgb8_2levels_jp2.jp2"));
    testing_support::PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    int stream = pdf.addStream(
        "/Type /XObject /Subtype /Image /Width 24 /Height 20 /Filter /JPXDecode", image);
    int plain = pdf.addStream("", "not an image");
    int number = pdf.add("42");
    write_file(dir.file("in.pdf"), pdf.build());
    auto dump = [&](int object, std::string* out) { return dump_stream(dir, object, out); };
    std::string out;
    ASSERT_TRUE(dump(stream, &out));
    EXPECT_TRUE(out == decode_jpx(image).bytes);
    EXPECT_EQ(out.size(), 24u * 20 * 3);
    ASSERT_TRUE(dump(plain, &out));
    EXPECT_EQ(out, "not an image");
    EXPECT_FALSE(dump(number, &out)) << "not a stream";
}

// JP2 palette images under the colour spaces an image dictionary may give.
// An indexed space gets the codestream's indices, as opj_decompress gives
// them from the codestream alone; another space of one component gets them
// too when the palette has several columns, and the palette's values when it
// has one. Any other space, one that cannot be counted, or none gets the
// palette's values, as opj_decompress gives them from the JP2 file. The probe
// reports the depth of what is served.
TEST(JpxDecoderTest, ColourSpaceOfTheDictionaryDecidesOnThePalette) {
    const std::string& features = features_dir();
    struct Image {
        std::string name;
        int width, height, indexBits, columns;
    };
    const Image images[] = {{"palette_4bit", 61, 45, 4, 3},
                            {"palette_8x4", 8, 4, 8, 3},
                            {"palette_gray", 23, 17, 2, 1}};
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        const std::string file = features + "/" + image.name + ".jp2";
        const std::string data = read_file(file);
        const int w = image.width, h = image.height;
        const FixtureCase indices{"indices", "", w, h, 1, image.indexBits, false, true};
        const FixtureCase values{"values", "", w, h, image.columns, 8, false, true};
        const auto opjIndices = opj_decode(features + "/" + image.name + "_indices.j2k", indices);
        const auto opjValues = opj_decode(file, values);
        auto servesIndices = [&](JpxPaletteUse use) {
            return use == JpxPaletteUse::Drop ||
                   (use == JpxPaletteUse::ApplyIfOneColumn && image.columns > 1);
        };
        auto expectServed = [&](const std::string& out, JpxPaletteUse use) {
            if (servesIndices(use)) {
                EXPECT_EQ(out.size(), size_t((w * image.indexBits + 7) / 8 * h));
                EXPECT_TRUE(unpack_output(out, indices) == opjIndices);
            } else {
                EXPECT_EQ(out.size(), size_t(w * h * image.columns));
                EXPECT_TRUE(unpack_output(out, values) == opjValues);
            }
        };

        testing_support::PdfBuilder pdf;
        pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
        pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
        const std::string ref = " 0 R";
        const std::string icc3 = std::to_string(pdf.addStream("/N 3", "profile")) + ref;
        const std::string icc1 = std::to_string(pdf.addStream("/N 1", "profile")) + ref;
        const std::string gray = std::to_string(pdf.add("/DeviceGray")) + ref;
        const std::string calRgb =
            std::to_string(pdf.add("[/CalRGB << /WhitePoint [1 1 1] >>]")) + ref;
        const std::string common = "/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                                   " /Height " + std::to_string(h) + " /Filter /JPXDecode";
        const std::string tint = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
        struct Space {
            std::string entry;  // the /ColorSpace entry, empty for none
            JpxPaletteUse use;
        };
        const JpxPaletteUse apply = JpxPaletteUse::Apply, drop = JpxPaletteUse::Drop,
                            oneColumn = JpxPaletteUse::ApplyIfOneColumn;
        const Space spaces[] = {
            {"", apply},
            {"/DeviceRGB", apply},
            {"/DeviceGray", oneColumn},
            {"[/Indexed /DeviceRGB 1 <ff000000ff00>]", drop},
            {"[/ICCBased " + icc3 + "]", apply},
            {"[/ICCBased " + icc1 + "]", oneColumn},
            {"[/CalRGB << /WhitePoint [1 1 1] >>]", apply},
            {"[/CalGray << /WhitePoint [1 1 1] >>]", oneColumn},
            {"[/Lab << /WhitePoint [1 1 1] >>]", apply},
            {"[/Separation /Spot /DeviceGray " + tint + "]", oneColumn},
            {"[/DeviceN [/A /B /C] /DeviceRGB " + tint + "]", apply},
            {"[/DeviceN [/Spot] /DeviceGray " + tint + "]", oneColumn},
            {gray, oneColumn},
            {calRgb, apply},
            // A resource name, which only the page's resources could count.
            {"/CS0", apply},
        };
        std::vector<int> objects;
        for (const Space& space : spaces)
            objects.push_back(pdf.addStream(
                common + (space.entry.empty() ? "" : " /ColorSpace " + space.entry), data));
        TempDir dir;
        write_file(dir.file("in.pdf"), pdf.build());
        for (size_t i = 0; i < std::size(spaces); ++i) {
            SCOPED_TRACE(spaces[i].entry.empty() ? "no colour space" : spaces[i].entry);
            std::string out;
            ASSERT_TRUE(dump_stream(dir, objects[i], &out));
            expectServed(out, spaces[i].use);
        }

        for (JpxPaletteUse use : {apply, drop, oneColumn}) {
            SCOPED_TRACE(static_cast<int>(use));
            JpxDecoder jpx(memory_source(data), JpxParams{use});
            int bits = -1, mode = -1;
            jpx.imageParams(&bits, &mode);
            EXPECT_EQ(bits, servesIndices(use) ? image.indexBits : 8);
            expectServed(filter_test::decode(&jpx), use);
        }
    }
}
