/*
 * Checks the DCT (JPEG) decoder against djpeg's PNM output and qpdf's decoding of generated case
 * files, allowing small sample differences. Every decode goes through dct_decode, which installs a
 * WarningScope so that the warnings raised while decoding end up beside the bytes in the returned
 * Decoded. Hostile inputs are made either by running cjpeg on a fixed 40 x 24 picture and patching
 * its markers, or by assembling a minimal stream with tiny_jpeg. Each case is then judged by its
 * output size and by which warning it raised. The last test lowers the decoder allocation limit
 * and restores it before decoding again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/dct_decoder.h"
#include "codecs/decoder_memory.h"
#include "support/report_error.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"

using filter_test::decode;
using filter_test::memory_source;
using testing_support::read_file;
using testing_support::TempDir;
using namespace std::string_literals;

namespace {
const std::string& case_dir() { return filter_test::cases_once("make_dct_cases.py"); }

std::string jpeg_case(const std::string& name) {
    return read_file(case_dir() + "/" + name + ".jpg");
}

// warnings collects whatever the decoder reports while dct_decode's scope is active, so a test can
// check both the bytes and the messages.
struct Decoded {
    std::string data;
    WarningSink warnings;
};

// colorTransform -1 leaves the choice to the decoder, which transforms the JFIF baseline case,
// while 0 switches the transform off, as the ColourTransformChoice block shows.
Decoded dct_decode(const std::string& jpeg, int colorTransform = -1) {
    Decoded result;
    // The scope is opened before the decoder is built and outlives decode(), so warnings from
    // construction and from reading are both caught.
    WarningScope scope(&result.warnings);
    std::unique_ptr<ByteSource> dct(new DctDecoder(memory_source(jpeg), DctParams{colorTransform}));
    result.data = decode(dct.get());
    return result;
}

struct Pnm {
    int width = 0, height = 0, components = 0;
    std::string samples;
};

// Parses a binary PNM header of magic, width, height and maximum value; maxValue is read only to
// get past it, and each sample is taken as one byte. For example, "P5\n8 8\n255\n" followed by 64
// bytes gives 1 component and 64 samples.
Pnm read_pnm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    int maxValue;
    Pnm pnm;
    in >> magic >> pnm.width >> pnm.height >> maxValue;
    // Skips the single whitespace byte after the maximum value; without it tellg would point at
    // that byte and it would become the first sample.
    in.get();
    pnm.components = magic == "P6" ? 3 : 1;
    pnm.samples = bytes.substr(static_cast<size_t>(in.tellg()));
    return pnm;
}

// Compares bytes as unsigned so 0x00 against 0xFF counts as 255, not 1; only the common prefix is
// checked, so callers assert equal sizes first.
int max_difference(const std::string& a, const std::string& b) {
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(
            worst, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
    return worst;
}

// Indexes b over all of a, so b must be at least as long; callers assert equal sizes. For example,
// a = {10, 20} and b = {11, 25} with tolerance 1 give 1 of 2, that is 0.5; an empty a counts as
// fully within.
double share_within(const std::string& a, const std::string& b, int tolerance) {
    size_t close = 0;
    for (size_t i = 0; i < a.size(); ++i)
        close += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])) <=
                 tolerance;
    return a.empty() ? 1.0 : static_cast<double>(close) / static_cast<double>(a.size());
}

// cases.txt holds whitespace-separated name and kind pairs; reading stops at the first incomplete
// pair.
std::vector<std::pair<std::string, std::string>> case_list() {
    std::vector<std::pair<std::string, std::string>> cases;
    std::istringstream list(read_file(case_dir() + "/cases.txt"));
    std::string name, kind;
    while (list >> name >> kind) cases.emplace_back(name, kind);
    return cases;
}

// cjpeg's coding of a small colour picture.
std::string cjpeg(const std::string& args) {
    TempDir dir;
    std::string ppm = "P6\n40 24\n255\n";
    // Red is x*6, green y*10 and blue x*y, each kept to its low byte, so blue wraps: at x 39, y 23
    // the product 897 becomes 129.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x)
            ppm += {static_cast<char>(x * 6), static_cast<char>(y * 10), static_cast<char>(x * y)};
    testing_support::write_file(dir.file("in.ppm"), ppm);
    std::string messages;
    // A failing cjpeg fails the test and prints its messages, but the function still goes on to
    // read out.jpg.
    EXPECT_EQ(
        testing_support::run_command(
            "cjpeg " + args + " " + dir.file("in.ppm") + " > " + dir.file("out.jpg"), &messages),
        0)
        << messages;
    return read_file(dir.file("out.jpg"));
}

// Where the first segment with this marker starts, or npos.
size_t find_marker(const std::string& jpeg, unsigned char marker, size_t from = 2) {
    // A plain byte scan from just past the start-of-image marker; in entropy-coded data an FF is
    // followed by 00 or a restart marker, so a search for C2, DA or D0 lands on real markers.
    for (size_t i = from; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
            static_cast<unsigned char>(jpeg[i + 1]) == marker)
            return i;
    return std::string::npos;
}

std::string segment_at(const std::string& jpeg, size_t pos) {
    // The big-endian length counts itself but not the two marker bytes, hence 2 + length: a length
    // of 17 yields a 19-byte segment.
    size_t length =
        static_cast<unsigned char>(jpeg[pos + 2]) << 8 | static_cast<unsigned char>(jpeg[pos + 3]);
    return jpeg.substr(pos, 2 + length);
}

// A one-component 8 x 8 baseline JPEG whose only DC code (1 bit, "0") has
// the given size symbol; the AC table has only the end-of-block code.
std::string tiny_jpeg(int dcSize, unsigned char sof, int width, int height,
                      const std::string& data) {
    std::string j = "\xFF\xD8"s;
    // Quantisation table 0: length 67 = 2 + 1 + 64, every step 1.
    j += "\xFF\xDB\x00\x43\x00"s + std::string(64, '\x01');
    std::string counts(16, '\0');
    counts[0] = 1;
    // DC table 0: length 20 = 2 + 1 + 16 counts + 1 symbol. Its one code, of length 1, carries
    // dcSize, the number of magnitude bits that follow.
    j += "\xFF\xC4\x00\x14\x00"s + counts + static_cast<char>(dcSize);
    // AC table 0 (class 1) holds only symbol 0, end-of-block, so each block carries only its DC
    // coefficient.
    j += "\xFF\xC4\x00\x14\x10"s + counts + '\0';
    // Frame header: length 11, 8-bit precision, height then width big-endian, one component with
    // id 1, 1x1 sampling and quantisation table 0.
    j += "\xFF"s + static_cast<char>(sof) + "\x00\x0B\x08"s + static_cast<char>(height >> 8) +
         static_cast<char>(height) + static_cast<char>(width >> 8) + static_cast<char>(width) +
         "\x01\x01\x11\x00"s;
    // A progressive frame starts with a DC scan.
    char lastCoefficient = sof == 0xC2 ? 0 : 63;
    // Scan header of length 8: component 1 with tables 0/0, spectral range 0 to lastCoefficient
    // and no successive approximation, followed by the data and end-of-image.
    j += "\xFF\xDA\x00\x08\x01\x01\x00\x00"s + lastCoefficient + '\0' + data + "\xFF\xD9"s;
    return j;
}
}  // namespace

// One test for everything the case script writes, which takes seconds.
TEST(DctDecoderTest, MatchesDjpegAndQpdf) {
    // The kind picks the reference: "empty" expects no output, "cmyk" is compared with qpdf, and
    // every other kind with djpeg's .pnm of the same name.
    for (const auto& [name, kind] : case_list()) {
        Decoded got = dct_decode(jpeg_case(name));
        if (kind == "empty") {
            EXPECT_TRUE(got.data.empty()) << name;
            continue;
        }
        if (kind == "cmyk") {
            // YCCK comes out as CMYK; converted samples differ as RGB ones do.
            std::string expected = filter_test::qpdf_decode("/Filter /DCTDecode", jpeg_case(name));
            ASSERT_EQ(got.data.size(), expected.size()) << name;
            EXPECT_LE(max_difference(got.data, expected), 3) << name;
            EXPECT_GE(share_within(got.data, expected, 1), 0.95) << name;
            continue;
        }
        Pnm expected = read_pnm(read_file(case_dir() + "/" + name + ".pnm"));
        ASSERT_EQ(got.data.size(), expected.samples.size()) << name;
        // Coded samples differ by at most 1 from djpeg's; the conversion to
        // RGB turns a chroma step of 1 into up to 1.77.
        bool converted = expected.components == 3 && name != "rgb_ids";
        EXPECT_LE(max_difference(got.data, expected.samples), converted ? 3 : 1) << name;
        EXPECT_GE(share_within(got.data, expected.samples, 1), 0.95) << name;
    }
    {
        SCOPED_TRACE("QpdfAgrees");
        // qpdf smooths subsampled chroma, so only full-resolution images compare.
        for (const char* name : {"grayscale", "sample_1x1", "gray_progressive"}) {
            std::string jpeg = jpeg_case(name);
            std::string expected = filter_test::qpdf_decode("/Filter /DCTDecode", jpeg);
            ASSERT_FALSE(expected.empty()) << name;
            Decoded got = dct_decode(jpeg);
            ASSERT_EQ(got.data.size(), expected.size()) << name;
            EXPECT_LE(max_difference(got.data, expected), 2) << name;
        }
    }
    {
        SCOPED_TRACE("ColourTransformChoice");
        // rgb_ids must equal baseline decoded with the transform off, while baseline with the
        // default must differ somewhere by more than 20, which shows the default applies the
        // transform.
        Decoded rgbIds = dct_decode(jpeg_case("rgb_ids"));
        // The same coded samples with a JFIF marker, transform switched off by the parameter.
        Decoded off = dct_decode(jpeg_case("baseline"), 0);
        Decoded on = dct_decode(jpeg_case("baseline"));
        ASSERT_EQ(rgbIds.data.size(), off.data.size());
        EXPECT_EQ(rgbIds.data, off.data);
        EXPECT_GT(max_difference(on.data, off.data), 20);
    }
    {
        SCOPED_TRACE("TruncatedProgressiveKeepsFullSize");
        std::string jpeg = jpeg_case("progressive");
        Pnm full = read_pnm(read_file(case_dir() + "/progressive.pnm"));
        // Cuts at 60 %, at 90 % and just before the end-of-image marker; each truncated stream
        // must still yield the full image size.
        for (size_t keep : {jpeg.size() * 6 / 10, jpeg.size() * 9 / 10, jpeg.size() - 2}) {
            Decoded got = dct_decode(jpeg.substr(0, keep));
            EXPECT_EQ(got.data.size(), full.samples.size()) << keep;
        }
    }
}

// Restart markers change how the coefficients are coded, not their values:
// wherever the intervals fall, the samples are those of the image without them.
TEST(DctDecoderTest, RestartsLeaveTheSamplesAlone) {
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing the whole sample strings;
    // no warnings are allowed either.
    std::string plain = dct_decode(jpeg_case("baseline")).data;
    ASSERT_FALSE(plain.empty());
    for (const char* name : {"restart_1", "restart_1_block", "restart_mid_row"}) {
        Decoded got = dct_decode(jpeg_case(name));
        EXPECT_TRUE(got.data == plain) << name;
        EXPECT_EQ(got.warnings.total(), 0) << name;
    }
}

TEST(DctDecoderTest, HostileStreams) {
    std::string progressive = cjpeg("-progressive");
    std::string baseline = cjpeg("-restart 1B");
    size_t fullSize = 40 * 24 * 3;

    // A second frame header after the first scan, announcing a bigger image.
    std::string secondFrame = progressive;
    size_t sof = find_marker(progressive, 0xC2);
    // The second scan is searched for from 2 bytes past the first one, so the bigger frame header
    // goes between the first and second scans.
    size_t secondScan = find_marker(progressive, 0xDA, find_marker(progressive, 0xDA) + 2);
    std::string bigger = segment_at(progressive, sof);
    // Segment bytes 5 and 7 are the high bytes of height and width: 24 (0x0018) becomes 0x7F18 =
    // 32536 and 40 becomes 0x7F28 = 32552. The expected size stays fullSize, so the later header
    // must not resize the output.
    bigger[5] = bigger[7] = '\x7F';
    secondFrame.insert(secondScan, bigger);

    // RST1 where RST0 is expected.
    std::string wrongRestart = baseline;
    // cjpeg's "-restart 1B" puts a restart after every block, so the first restart marker found is
    // RST0, which is renamed to RST1.
    wrongRestart[find_marker(baseline, 0xD0) + 1] = '\xD1';

    // 1,001 DC refinement scans of the first component (one bit a block).
    std::string manyScans = progressive.substr(0, progressive.size() - 2);
    for (int i = 0; i < 1001; ++i)
        manyScans += "\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x10"s + std::string(16, '\0');
    manyScans += "\xFF\xD9";

    // size is the exact output expected, and a null warning means no warning may appear at all.
    struct Case {
        const char* what;
        std::string jpeg;
        size_t size;  // expected output; npos: anything shorter than full
        const char* warning;
    } cases[] = {
        {"width 0", tiny_jpeg(0, 0xC0, 0, 8, "\x00"s), 0, "Bad DCT header"},
        {"height 0", tiny_jpeg(0, 0xC2, 8, 0, "\x00"s), 0, "Bad DCT header"},
        {"second frame", secondFrame, fullSize, "Second frame"},
        {"DC size 12", tiny_jpeg(12, 0xC0, 8, 8, "\x00\x00\x00"s), 0, "Bad DCT data"},
        {"DC size 11 decodes", tiny_jpeg(11, 0xC0, 8, 8, "\x7F\xF0\x00"s), 64, nullptr},
        {"65535 x 65535 progressive", tiny_jpeg(0, 0xC2, 65535, 65535, "\x00"s), 0, "too large"},
        {"65535 x 65535 baseline", tiny_jpeg(0, 0xC0, 65535, 65535, "\x00"s), 0, "Bad DCT data"},
        {"wrong restart marker", wrongRestart, std::string::npos, "restart marker"},
        {"too many scans", manyScans, fullSize, "Too many scans"},
    };
    for (const Case& c : cases) {
        Decoded got = dct_decode(c.jpeg);
        // For npos cases only a shortened output is required, not a particular length.
        if (c.size == std::string::npos) {
            EXPECT_LT(got.data.size(), fullSize) << c.what;
        } else {
            EXPECT_EQ(got.data.size(), c.size) << c.what;
        }
        if (c.warning)
            EXPECT_TRUE(got.warnings.contains(c.warning)) << c.what;
        else
            EXPECT_EQ(got.warnings.total(), 0) << c.what;
    }
}

TEST(DctDecoderTest, OutOfMemoryGivesEmptyStream) {
    // The old limit is restored before any check runs, so a failed expectation cannot leave later
    // tests under the 1024-byte limit; cjpeg runs as a separate command before the decode.
    size_t old = set_decoder_alloc_limit(1024);
    std::string progressive = cjpeg("-progressive");
    Decoded got = dct_decode(progressive);
    set_decoder_alloc_limit(old);
    EXPECT_TRUE(got.data.empty());
    EXPECT_TRUE(got.warnings.contains("Out of memory"));
    // With the limit restored, the same stream decodes to the full 40 x 24 RGB size, so the empty
    // result came from the limit alone.
    EXPECT_EQ(dct_decode(progressive).data.size(), 40u * 24 * 3);
}
