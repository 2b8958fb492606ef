#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// Sanitizer builds run several times slower: they decode the streams that
// spend a job's budget against one kSanitizerScale times smaller (the same
// streams reach the same code and end as in release, after a fraction of the
// work), and leave the largest pages to release, which decodes everything at
// full size.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr int64_t kSanitizerScale = kSanitized ? 64 : 1;

struct Decoded {
    std::string bytes;
    int width = 0, height = 0;
    int64_t peakBitmapBytes = 0;
    int64_t work = 0;
    // Streams the job's budget cut, in the first decode.
    int64_t cuts = 0;
    WarningSink reports;
};

// everyRead: also read byte by byte and again after a reset, which pages of
// hundreds of megapixels leave to the smaller cases (one block read each).
// Each decode is a job of its own with a budget of budgetUnits.
Decoded decode_jbig2(const std::string& page, const std::string& globals, bool everyRead = true,
                     int64_t budgetUnits = DecodeBudget::kJobUnits) {
    Decoded out;
    WarningScope scope(&out.reports);
    auto* jbig2 =
        new Jbig2Decoder(memory_source(page), std::vector<uint8_t>(globals.begin(), globals.end()));
    std::unique_ptr<ByteSource> source(jbig2);
    std::vector<std::unique_ptr<DecodeBudget>> jobs;
    auto job = [&](auto read) {
        jobs.push_back(std::make_unique<DecodeBudget>(budgetUnits));
        DecodeBudgetScope inJob(jobs.back().get());
        return read();
    };
    if (!everyRead) {
        out.bytes = job([&] { return filter_test::read_blocks(source.get(), 1 << 16); });
    } else {
        out.bytes = job([&] { return filter_test::read_bytes(source.get()); });
        EXPECT_EQ(job([&] { return filter_test::read_blocks(source.get(), 1000); }), out.bytes)
            << "block reads differ from byte reads";
        job([&] {
            source->reset();
            // Byte reads serve what block reads do, rows nothing was drawn on too.
            const size_t check = std::min<size_t>(out.bytes.size(), size_t{1} << 20);
            for (size_t i = 0; i < check; ++i)
                if (source->getByte() != static_cast<unsigned char>(out.bytes[i])) {
                    ADD_FAILURE() << "byte read " << i << " differs from the block read";
                    break;
                }
            return 0;
        });
    }
    out.width = jbig2->pageWidth();
    out.height = jbig2->pageHeight();
    out.peakBitmapBytes = jbig2->peakBitmapBytes();
    out.work = jbig2->workCharged();
    out.cuts = jobs.front()->cuts();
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
    bool jbig2dec;  // the oracle decodes it as the standard has it
};

std::vector<Case> fixture_cases() {
    std::ifstream in(beside_tests("jbig2/cases.txt"));
    std::vector<Case> cases;
    Case c;
    while (in >> c.name >> c.object >> c.globals >> c.jbig2dec) cases.push_back(c);
    return cases;
}

// Bits written as '0' and '1', most significant first, padded with zeros to
// whole bytes.
std::string pack_bits(std::string bits) {
    while (bits.size() % 8) bits += '0';
    std::string bytes;
    for (size_t i = 0; i < bits.size(); i += 8)
        bytes += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    return bytes;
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
    ASSERT_GE(cases.size(), 40u);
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
        if (c.jbig2dec) {
            EXPECT_EQ(read_file(dir.file("out.pbm")), pbm) << "jbig2dec disagrees with the encoder";
        }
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

// The table is decoded in shards, one test each, so that its costly hostile
// streams (each decoded to a job's budget) run side by side.
constexpr int kCaseShards = 16;

class Jbig2CaseShard : public testing::TestWithParam<int> {};

// The folder of the table's files: the one the suite's setup wrote for every
// shard (the script takes seconds), or one written here for a shard run
// alone.
std::string case_folder(const TempDir& dir) {
    if (const char* shared = std::getenv("SHEAF_JBIG2_CASES")) return shared;
    std::string output;
    EXPECT_EQ(
        run_command("python3 " + beside_tests("make_jbig2_cases.py") + " " + dir.path(), &output),
        0)
        << output;
    return dir.path();
}

TEST_P(Jbig2CaseShard, EdgeCasesAndHostileStreams) {
    TempDir scratch;
    const std::string folder = case_folder(scratch);
    ASSERT_FALSE(HasFailure());
    auto file = [&](const std::string& name) { return folder + "/" + name; };
    std::ifstream in(file("cases.txt"));
    std::string kind, name;
    int count = 0, index = 0;
    while (in >> kind >> name) {
        if (index++ % kCaseShards != GetParam()) continue;
        SCOPED_TRACE(name);
        ++count;
        std::string page = read_file(file(name + ".jb2"));
        std::string globals = optional_file(file(name + ".glob"));
        std::string expect = read_file(file(name + ".expect"));
        const bool hostile = kind == "hostile";
        // Edge cases whose page is known decode against the real budget; the
        // others may spend it.
        const bool known = !hostile && expect != "any" && expect.rfind("same ", 0) != 0;
        const int64_t units = DecodeBudget::kJobUnits / (known ? 1 : kSanitizerScale);
        Decoded d = decode_jbig2(page, globals, true, units);
        if (expect.rfind("same ", 0) == 0) {
            // The page another case decodes to.
            const std::string other = expect.substr(5);
            Decoded o = decode_jbig2(read_file(file(other + ".jb2")),
                                     optional_file(file(other + ".glob")), true, units);
            EXPECT_EQ(d.width, o.width);
            EXPECT_EQ(d.height, o.height);
            EXPECT_TRUE(d.bytes == o.bytes) << "differs from " << other;
        } else if (expect == "empty") {
            EXPECT_EQ(d.bytes, "");
            EXPECT_GT(d.reports.total(), 0);
        } else if (expect != "any") {
            int width = 0, height = 0;
            std::string expected = pbm_as_served(expect, &width, &height);
            EXPECT_TRUE(same_raster(d.bytes, expected, width, height));
        }
        if (hostile) {
            EXPECT_GT(d.reports.total(), 0) << "damage goes unreported";
        }
        // Headers that ask for huge bitmaps over a few bytes of data get small ones.
        EXPECT_LT(d.peakBitmapBytes, int64_t{64} << 20);
    }
    EXPECT_GE(index, 80);
    EXPECT_GE(count, index / kCaseShards);
}

INSTANTIATE_TEST_SUITE_P(Table, Jbig2CaseShard, testing::Range(0, kCaseShards));

namespace {
// Valid pages at full size that work budgets must not cut, each in a process of
// its own: the generator's names (make_jbig2_large.py --list). A page of each
// kind runs under the sanitizers too; the A0 pages, the same code as the
// 8000 x 8000 halftones and the A4 pages of their kind over nine or sixteen
// times the pixels, run in release only. jbig2dec checks the writer's page
// where it takes a few seconds; where it takes a quarter of a minute or more
// (a grid of 2 x 2 cells, a turned grid or MMR planes at A0) the writer's
// page stands alone, as jbig2dec finds it on the smaller page of that kind.
struct LargeShape {
    const char* name;
    bool releaseOnly;
    bool jbig2dec = true;
};
const LargeShape kLargeShapes[] = {{"generic_a3_600dpi", false},
                                   {"generic_a1_400dpi", false},
                                   {"generic_a3_t0_at_4", false},
                                   {"generic_a3_t0_at_minus_20", false},
                                   {"generic_a3_t1_at_1", false},
                                   {"generic_a3_t2_at_3", false},
                                   {"generic_a3_t3_at_3", false},
                                   {"generic_a4_t0_at_4", false},
                                   {"generic_a4_white_then_region", false},
                                   {"refinement_a3_600dpi", false},
                                   {"halftone_1x1", false},
                                   {"halftone_2x2", false},
                                   {"halftone_4x4_a3_1200dpi", false},
                                   {"halftone_largest_grid", false},
                                   {"halftone_1x1_16_levels", false},
                                   {"halftone_1x1_64_levels", false},
                                   {"halftone_4x4_256_levels_a0_600dpi", true},
                                   {"halftone_3x3_16_levels_a0_600dpi", true},
                                   {"halftone_2x2_16_levels_a0_600dpi", true, false},
                                   {"halftone_turned_a4_600dpi", false},
                                   {"halftone_turned_a0_600dpi", true, false},
                                   {"halftone_2x2_256_levels_mmr_a4_600dpi", false},
                                   {"halftone_2x2_256_levels_mmr_a0_600dpi", true, false},
                                   {"halftone_1x1_16_levels_mmr_a0_600dpi", true, false}};

// The first row whose bits differ, or -1; says where a cut page went blank.
int first_differing_row(const std::string& a, const std::string& b, int width, int height) {
    const size_t lineBytes = (static_cast<size_t>(width) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        const size_t at = static_cast<size_t>(y) * lineBytes;
        if (!same_raster(a.substr(std::min(a.size(), at), lineBytes),
                         b.substr(std::min(b.size(), at), lineBytes), width, 1))
            return y;
    }
    return -1;
}

// Writes a large shape into dir as name.jb2 and name.pbm.
void make_large(const TempDir& dir, const std::string& name) {
    std::string output;
    ASSERT_EQ(run_command(
                  "python3 " + beside_tests("make_jbig2_large.py") + " " + name + " " + dir.path(),
                  &output),
              0)
        << output;
}
}  // namespace

TEST(Jbig2DecoderTest, EveryLargeShapeHasATest) {
    std::string output;
    ASSERT_EQ(run_command("python3 " + beside_tests("make_jbig2_large.py") + " --list", &output), 0)
        << output;
    std::string expected;
    for (const LargeShape& shape : kLargeShapes) expected += std::string(shape.name) + "\n";
    EXPECT_EQ(output, expected);
}

class Jbig2LargeShape : public testing::TestWithParam<LargeShape> {};

// The oracle checks each fixture, in a test of its own: jbig2dec takes as
// long as the decoder's test over the largest pages. Megabytes of raster are
// compared without printing them.
class Jbig2LargeShapeOracle : public testing::TestWithParam<LargeShape> {};

TEST_P(Jbig2LargeShapeOracle, TheEncoderInputIsWhatJbig2decDecodes) {
    const std::string name = GetParam().name;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_large(dir, name));
    ASSERT_EQ(run_command("jbig2dec -e -t pbm -o " + dir.file("out.pbm") + " " +
                              dir.file(name + ".jb2") + " 2>/dev/null",
                          nullptr),
              0)
        << "jbig2dec is needed";
    EXPECT_TRUE(read_file(dir.file("out.pbm")) == read_file(dir.file(name + ".pbm")))
        << "jbig2dec disagrees with the encoder";
}

TEST_P(Jbig2LargeShape, DecodesWholeLikeTheEncoderInput) {
    const std::string name = GetParam().name;
    if (kSanitized && GetParam().releaseOnly) GTEST_SKIP() << "release only";
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_large(dir, name));
    const std::string page = read_file(dir.file(name + ".jb2"));
    const std::string pbm = read_file(dir.file(name + ".pbm"));
    int width = 0, height = 0;
    const std::string expected = pbm_as_served(pbm, &width, &height);
    Decoded d = decode_jbig2(page, "", false);
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
    EXPECT_TRUE(same_raster(d.bytes, expected, width, height))
        << "first differing row " << first_differing_row(d.bytes, expected, width, height) << " of "
        << height;
    EXPECT_EQ(d.reports.total(), 0)
        << (d.reports.kept().empty() ? std::string() : d.reports.kept()[0].message);
    // One page's budget holds the page three times over.
    const double share = 100.0 * static_cast<double>(d.work) / DecodeBudget::kJobUnits;
    RecordProperty("work_budget_percent", std::to_string(share));
    std::printf("%s: %.1f%% of a job's work budget\n", name.c_str(), share);
    EXPECT_LT(3 * d.work, DecodeBudget::kJobUnits);
}

INSTANTIATE_TEST_SUITE_P(Full, Jbig2LargeShape, testing::ValuesIn(kLargeShapes),
                         [](const testing::TestParamInfo<LargeShape>& info) {
                             return std::string(info.param.name);
                         });

// The shapes jbig2dec checks in seconds; the fixtures are the same in either
// build, so release alone checks them.
std::vector<LargeShape> oracle_shapes() {
    std::vector<LargeShape> shapes;
    for (const LargeShape& shape : kLargeShapes)
        if (shape.jbig2dec && !kSanitized) shapes.push_back(shape);
    return shapes;
}

// Under the sanitizers the list is empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Jbig2LargeShapeOracle);
INSTANTIATE_TEST_SUITE_P(Full, Jbig2LargeShapeOracle, testing::ValuesIn(oracle_shapes()),
                         [](const testing::TestParamInfo<LargeShape>& info) {
                             return std::string(info.param.name);
                         });

namespace {
// Valid images many to a page: one job's budget, that of the page's run, pays
// for every copy, each drawn whole without a report, since drawing an image's
// own pixels is paid by its area, not cell by cell. Sanitizer builds draw a
// few copies of the A4 page and leave the A0 ones to release.
struct PageOfCopies {
    const char* name;
    int copies;
    int sanitizedCopies;
};
const PageOfCopies kPagesOfCopies[] = {{"halftone_turned_a4_600dpi", 32, 4},
                                       {"halftone_2x2_16_levels_a0_600dpi", 8, 0},
                                       {"halftone_2x2_256_levels_mmr_a0_600dpi", 8, 0}};
}  // namespace

class Jbig2PageOfCopies : public testing::TestWithParam<PageOfCopies> {};

TEST_P(Jbig2PageOfCopies, EveryCopyDrawsWholeInOneJobsBudget) {
    const PageOfCopies& row = GetParam();
    const int copies = kSanitized ? row.sanitizedCopies : row.copies;
    if (copies == 0) GTEST_SKIP() << "release only";
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_large(dir, row.name));
    const std::string page = read_file(dir.file(std::string(row.name) + ".jb2"));
    int width = 0, height = 0;
    const std::string expected =
        pbm_as_served(read_file(dir.file(std::string(row.name) + ".pbm")), &width, &height);
    WarningSink reports;
    WarningScope scope(&reports);
    DecodeBudget job;
    DecodeBudgetScope inJob(&job);
    for (int k = 0; k < copies; ++k) {
        std::unique_ptr<ByteSource> source(new Jbig2Decoder(memory_source(page), {}));
        EXPECT_TRUE(
            same_raster(filter_test::read_blocks(source.get(), 1 << 16), expected, width, height))
            << "copy " << k;
    }
    EXPECT_EQ(job.decodes(), copies);
    EXPECT_EQ(job.cuts(), 0);
    EXPECT_EQ(reports.total(), 0) << (reports.kept().empty() ? std::string()
                                                             : reports.kept()[0].message);
    const double share = 100.0 * static_cast<double>(job.spent()) / DecodeBudget::kJobUnits;
    std::printf("%d copies of %s: %.1f%% of a job's work budget\n", copies, row.name, share);
    EXPECT_LT(job.spent(), job.units());
}

INSTANTIATE_TEST_SUITE_P(Full, Jbig2PageOfCopies, testing::ValuesIn(kPagesOfCopies),
                         [](const testing::TestParamInfo<PageOfCopies>& info) {
                             return std::string(info.param.name);
                         });

// A budget that runs out inside a valid region cuts it there: the report
// names the stream, the segment and the rows left out, and every row above
// them is exact. Each page is decoded whole first, then against a part of
// the work that took.
TEST(Jbig2DecoderTest, ABudgetCutNamesTheSegmentAndTheRowsLeftOut) {
    const struct {
        const char* name;
        unsigned segment;
        // The part of the whole page's work the budget holds, in percent:
        // where the last region is cut.
        int percent;
    } rows[] = {{"halftone_1x1_16_levels", 2, 90},
                {"generic_a3_600dpi", 1, 50},
                {"refinement_a3_600dpi", 2, 90}};
    TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        ASSERT_NO_FATAL_FAILURE(make_large(dir, name));
        const std::string page = read_file(dir.file(name + ".jb2"));
        int width = 0, height = 0;
        const std::string expected =
            pbm_as_served(read_file(dir.file(name + ".pbm")), &width, &height);
        const Decoded whole = decode_jbig2(page, "", false);
        ASSERT_EQ(whole.reports.total(), 0);
        ASSERT_EQ(whole.cuts, 0);
        const Decoded cut = decode_jbig2(page, "", false, whole.work * row.percent / 100);
        EXPECT_EQ(cut.cuts, 1);
        // One report, naming the stream, the segment and the rows.
        EXPECT_EQ(cut.reports.total(), 1);
        long long first = -1, last = -1, of = -1;
        const std::string prefix =
            "JBIG2 stream (a stream) takes more work than the decode budget of its job has left; "
            "the rest is left out: segment " +
            std::to_string(row.segment) + ", rows ";
        for (const auto& w : cut.reports.kept())
            if (w.message.rfind(prefix, 0) == 0)
                std::sscanf(w.message.c_str() + prefix.size(), "%lld-%lld of %lld", &first, &last,
                            &of);
        // The region's rows, down to the page's foot.
        EXPECT_GE(of, height - 1) << "no report of the rows left out";
        EXPECT_LE(of, height);
        EXPECT_EQ(last, of - 1);
        EXPECT_GT(first, 0);
        // The rows above the cut are exact; those left out are not.
        const int differs = first_differing_row(cut.bytes, expected, width, height);
        EXPECT_GE(differs, first);
        EXPECT_NE(differs, -1);
    }
}

// Tiny streams whose work only the job's budget bounds end at it, in little
// memory, the budget spent and reported: refinements from empty pieces of
// data (in a text region and in a dictionary); a 139-byte refinement region
// fuzz_jbig2 found, 16 million pixels wide beside a page of 399, and one as
// wide with typical prediction over a page of ones, whose rows are decoded
// whole but kept only on the page, and one 13 million pixels wide it found
// too, each holding two of its rows (2 MB each) and no more; a dictionary
// of 16,392 symbols of 16 KB read from filler, which hold nothing, and one
// of narrow symbols fuzz_jbig2 found. Halftone regions of
// one pattern dictionary drawn 300 times over one A4 page (42 KB, straight,
// and 66 KB, turned), and 180 bytes of a turned grid whose 57 x 57 patterns
// lie hundreds deep: the page's area pays for one pass of the regions and a
// few of the cells, the rest spends the budget. Beside them the same shapes
// as real streams have them decode whole: refined columns, 16,392 symbols
// placed, 2^18 symbols of a pixel each, kept once however often dictionaries
// export them again, 16 halftone regions side by side that cover the page
// once. Sanitizer builds give the spent ones a smaller budget.
TEST(Jbig2DecoderTest, BudgetShapesEndAtTheBudgetInLittleMemory) {
    TempDir scratch;
    const std::string folder = case_folder(scratch);
    ASSERT_FALSE(HasFailure());
    auto file = [&](const std::string& name) { return folder + "/" + name; };
    const struct {
        const char* name;
        bool spent;  // ends at the budget; else decodes whole
        int64_t peakBytes;
        // The budget ends in a segment no later than this one (0: anywhere):
        // the regions drawn over the page again are charged, whose other
        // work alone would reach twice as far.
        unsigned lastSegment = 0;
    } rows[] = {{"empty_piece_refinements", true, int64_t{64} << 20},
                {"empty_piece_symbols", true, int64_t{64} << 20},
                {"fuzzed_wide_refinement", true, int64_t{6} << 20},
                {"wide_typical_refinement", true, int64_t{6} << 20},
                {"fuzzed_refinement_stretches", true, int64_t{6} << 20},
                {"fuzzed_narrow_symbols", true, int64_t{1} << 20},
                {"filler_symbols_16392", true, int64_t{16} << 20},
                {"halftone_regions_over_page", true, int64_t{16} << 20, 120},
                {"halftone_turned_regions_over_page", true, int64_t{16} << 20, 100},
                {"halftone_turned_over_one_another", true, int64_t{16} << 20},
                {"refined_columns", false, int64_t{64} << 20},
                {"many_symbols", false, int64_t{64} << 20},
                {"tiny_symbols_262144", false, int64_t{8} << 20},
                {"tiny_symbols_exported_again", false, int64_t{8} << 20},
                {"halftone_regions_side_by_side", false, int64_t{16} << 20}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string page = read_file(file(std::string(row.name) + ".jb2"));
        const std::string globals = optional_file(file(std::string(row.name) + ".glob"));
        const int64_t units = DecodeBudget::kJobUnits / (row.spent ? kSanitizerScale : 1);
        Decoded d = decode_jbig2(page, globals, false, units);
        EXPECT_LE(d.peakBitmapBytes, row.peakBytes);
        EXPECT_EQ(d.work > units, row.spent) << d.work;
        EXPECT_EQ(d.cuts, row.spent ? 1 : 0);
        EXPECT_EQ(d.reports.contains("more work than the decode budget of its job has left"),
                  row.spent);
        EXPECT_FALSE(d.reports.contains("over the memory budget"));
        if (!row.spent) {
            EXPECT_EQ(d.reports.total(), 0);
        }
        if (row.lastSegment) {
            unsigned segment = 0;
            for (const auto& w : d.reports.kept()) {
                const size_t at = w.message.find("left out: segment ");
                if (at != std::string::npos)
                    std::sscanf(w.message.c_str() + at, "left out: segment %u", &segment);
            }
            EXPECT_GT(segment, 0u) << "no report of the segment cut";
            EXPECT_LE(segment, row.lastSegment);
        }
    }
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
        const std::string bytes = pack_bits(c.bits);
        std::unique_ptr<ByteSource> src(memory_source(bytes));
        HuffmanBitReader reader;
        reader.setSource(src.get());
        int v = 0;
        EXPECT_EQ(reader.decode(&v, standard_huffman_table(c.table)), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// The standard tables as T.88 Annex B prints them: each line's range, prefix
// length and range length (32 for the open-ended lines), in the standard's
// line order; an out-of-band line has no range.
namespace {
constexpr int64_t kMinusInf = INT64_MIN, kPlusInf = INT64_MAX, kOob = INT64_MIN + 1;
struct StdLine {
    int64_t low, high;
    int prefixLength, rangeLength;
};
const std::vector<std::vector<StdLine>> kAnnexB = {
    {},
    {{0, 15, 1, 4}, {16, 271, 2, 8}, {272, 65807, 3, 16}, {65808, kPlusInf, 3, 32}},
    {{0, 0, 1, 0}, {1, 1, 2, 0}, {2, 2, 3, 0}, {3, 10, 4, 3}, {11, 74, 5, 6},
     {75, kPlusInf, 6, 32}, {kOob, kOob, 6, 0}},
    {{-256, -1, 8, 8}, {0, 0, 1, 0}, {1, 1, 2, 0}, {2, 2, 3, 0}, {3, 10, 4, 3}, {11, 74, 5, 6},
     {kMinusInf, -257, 8, 32}, {75, kPlusInf, 7, 32}, {kOob, kOob, 6, 0}},
    {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 11, 4, 3}, {12, 75, 5, 6},
     {76, kPlusInf, 5, 32}},
    {{-255, 0, 7, 8}, {1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 11, 4, 3}, {12, 75, 5, 6},
     {kMinusInf, -256, 7, 32}, {76, kPlusInf, 6, 32}},
    {{-2048, -1025, 5, 10}, {-1024, -513, 4, 9}, {-512, -257, 4, 8}, {-256, -129, 4, 7},
     {-128, -65, 5, 6}, {-64, -33, 5, 5}, {-32, -1, 4, 5}, {0, 127, 2, 7}, {128, 255, 3, 7},
     {256, 511, 3, 8}, {512, 1023, 4, 9}, {1024, 2047, 4, 10}, {kMinusInf, -2049, 6, 32},
     {2048, kPlusInf, 6, 32}},
    {{-1024, -513, 4, 9}, {-512, -257, 3, 8}, {-256, -129, 4, 7}, {-128, -65, 5, 6},
     {-64, -33, 5, 5}, {-32, -1, 4, 5}, {0, 31, 4, 5}, {32, 63, 5, 5}, {64, 127, 5, 6},
     {128, 255, 4, 7}, {256, 511, 3, 8}, {512, 1023, 3, 9}, {1024, 2047, 3, 10},
     {kMinusInf, -1025, 5, 32}, {2048, kPlusInf, 5, 32}},
    {{-15, -8, 8, 3}, {-7, -6, 9, 1}, {-5, -4, 8, 1}, {-3, -3, 9, 0}, {-2, -2, 7, 0},
     {-1, -1, 4, 0}, {0, 1, 2, 1}, {2, 2, 5, 0}, {3, 3, 6, 0}, {4, 19, 3, 4}, {20, 21, 6, 1},
     {22, 37, 4, 4}, {38, 69, 4, 5}, {70, 133, 5, 6}, {134, 261, 5, 7}, {262, 389, 6, 7},
     {390, 645, 7, 8}, {646, 1669, 6, 10}, {kMinusInf, -16, 9, 32}, {1670, kPlusInf, 9, 32},
     {kOob, kOob, 2, 0}},
    {{-31, -16, 8, 4}, {-15, -12, 9, 2}, {-11, -8, 8, 2}, {-7, -6, 9, 1}, {-5, -4, 7, 1},
     {-3, -2, 4, 1}, {-1, 0, 3, 1}, {1, 2, 3, 1}, {3, 4, 5, 1}, {5, 6, 6, 1}, {7, 38, 3, 5},
     {39, 42, 6, 2}, {43, 74, 4, 5}, {75, 138, 4, 6}, {139, 266, 5, 7}, {267, 522, 5, 8},
     {523, 778, 6, 8}, {779, 1290, 7, 9}, {1291, 3338, 6, 11}, {kMinusInf, -32, 9, 32},
     {3339, kPlusInf, 9, 32}, {kOob, kOob, 2, 0}},
    {{-21, -6, 7, 4}, {-5, -5, 8, 0}, {-4, -4, 7, 0}, {-3, -3, 5, 0}, {-2, 1, 2, 2},
     {2, 2, 5, 0}, {3, 3, 6, 0}, {4, 4, 7, 0}, {5, 5, 8, 0}, {6, 69, 2, 6}, {70, 101, 5, 5},
     {102, 133, 6, 5}, {134, 197, 6, 6}, {198, 325, 6, 7}, {326, 581, 6, 8}, {582, 1093, 6, 9},
     {1094, 2117, 6, 10}, {2118, 4165, 7, 11}, {kMinusInf, -22, 8, 32},
     {4166, kPlusInf, 8, 32}, {kOob, kOob, 2, 0}},
    {{1, 1, 1, 0}, {2, 3, 2, 1}, {4, 4, 4, 0}, {5, 6, 4, 1}, {7, 8, 5, 1}, {9, 12, 5, 2},
     {13, 16, 6, 2}, {17, 20, 7, 2}, {21, 28, 7, 3}, {29, 44, 7, 4}, {45, 76, 7, 5},
     {77, 140, 7, 6}, {141, kPlusInf, 7, 32}},
    {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 4, 3, 1}, {5, 5, 5, 0}, {6, 7, 5, 1}, {8, 9, 6, 1},
     {10, 10, 7, 0}, {11, 12, 7, 1}, {13, 16, 7, 2}, {17, 24, 7, 3}, {25, 40, 7, 4},
     {41, 72, 8, 5}, {73, kPlusInf, 8, 32}},
    {{1, 1, 1, 0}, {2, 2, 3, 0}, {3, 3, 4, 0}, {4, 4, 5, 0}, {5, 6, 4, 1}, {7, 14, 3, 3},
     {15, 16, 6, 1}, {17, 20, 6, 2}, {21, 28, 6, 3}, {29, 44, 6, 4}, {45, 76, 6, 5},
     {77, 140, 7, 6}, {141, kPlusInf, 7, 32}},
    {{-2, -2, 3, 0}, {-1, -1, 3, 0}, {0, 0, 1, 0}, {1, 1, 3, 0}, {2, 2, 3, 0}},
    {{-24, -9, 7, 4}, {-8, -5, 6, 2}, {-4, -3, 5, 1}, {-2, -2, 4, 0}, {-1, -1, 3, 0},
     {0, 0, 1, 0}, {1, 1, 3, 0}, {2, 2, 4, 0}, {3, 4, 5, 1}, {5, 8, 6, 2}, {9, 24, 7, 4},
     {kMinusInf, -25, 7, 32}, {25, kPlusInf, 7, 32}},
};

// Prefix codes assigned as T.88 B.3 does: by length, then in line order.
std::vector<uint32_t> annex_codes(const std::vector<StdLine>& lines) {
    int maxLength = 0;
    for (const StdLine& l : lines) maxLength = std::max(maxLength, l.prefixLength);
    std::vector<uint32_t> codes(lines.size());
    uint32_t first = 0;
    int previousCount = 0;
    for (int length = 1; length <= maxLength; ++length) {
        first = (first + static_cast<uint32_t>(previousCount)) << 1;
        uint32_t code = first;
        previousCount = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].prefixLength == length) {
                codes[i] = code++;
                ++previousCount;
            }
    }
    return codes;
}

void put_bits(std::string& bits, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits += ((value >> i) & 1) ? '1' : '0';
}
}  // namespace

TEST(Jbig2DecoderTest, EveryLineOfEveryStandardTableDecodes) {
    for (int t = 1; t <= 15; ++t) {
        SCOPED_TRACE("B." + std::to_string(t));
        const std::vector<StdLine>& lines = kAnnexB[static_cast<size_t>(t)];
        const std::vector<uint32_t> codes = annex_codes(lines);
        size_t rows = 0;
        for (const HuffmanTableRow& r : standard_huffman_table(t))
            if (r.rangeLength != HuffmanTableRow::kEnd) ++rows;
        EXPECT_EQ(rows, lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const StdLine& l = lines[i];
            // Both ends of a range, and values well into the open-ended lines.
            std::vector<int64_t> values;
            if (l.low == kOob)
                values = {kOob};
            else if (l.low == kMinusInf)
                values = {l.high, l.high - 1000};
            else if (l.high == kPlusInf)
                values = {l.low, l.low + 70000};
            else
                values = {l.low, l.high};
            if (l.low != kMinusInf && l.high != kPlusInf && l.low != kOob) {
                ASSERT_EQ(l.high - l.low + 1, int64_t{1} << l.rangeLength) << "line " << i;
            }
            for (int64_t v : values) {
                SCOPED_TRACE("line " + std::to_string(i) + " value " + std::to_string(v));
                std::string bits;
                put_bits(bits, codes[i], l.prefixLength);
                if (l.low == kMinusInf)
                    put_bits(bits, static_cast<uint64_t>(l.high - v), 32);
                else if (l.low != kOob)
                    put_bits(bits, static_cast<uint64_t>(v - l.low), l.rangeLength);
                bits += "1";  // a following bit the decoder must leave alone
                const std::string bytes = pack_bits(bits);
                std::unique_ptr<ByteSource> src(memory_source(bytes));
                HuffmanBitReader reader;
                reader.setSource(src.get());
                int decoded = 0;
                EXPECT_EQ(reader.decode(&decoded, standard_huffman_table(t)), l.low != kOob);
                if (l.low != kOob) {
                    EXPECT_EQ(decoded, v);
                }
                EXPECT_EQ(reader.readBit(), 1);
            }
        }
    }
}

// A text region's symbol codes may number a million: decoding one looks at
// each prefix length once, not at every row. 2^16 codes of 16 bits, then
// 2^11 codes of 12 bits beside 2^14 of 16 and 2^15 of 17 (the shortest
// first), each decoded from its code, the last codes of each length too.
TEST(Jbig2DecoderTest, HuffmanCodesOfLargeTablesDecodeByLengths) {
    struct Group {
        int length, count;
    };
    const std::vector<std::vector<Group>> tables = {{{16, 1 << 16}},
                                                    {{12, 1 << 11}, {16, 1 << 14}, {17, 1 << 15}}};
    for (const auto& groups : tables) {
        HuffmanTable rows;
        for (const Group& g : groups)
            for (int i = 0; i < g.count; ++i)
                rows.push_back({static_cast<int64_t>(rows.size()), g.length, 0, 0});
        // Listed longest first: the table sorts them.
        std::reverse(rows.begin(), rows.end());
        ASSERT_TRUE(buildHuffmanTable(rows));
        for (const HuffmanTableRow& row : rows) {
            if (row.rangeLength == HuffmanTableRow::kEnd) continue;
            if (row.value % 997 != 0 && row.value + 1 != static_cast<int64_t>(rows.size() - 1) &&
                row.value != 0)
                continue;
            std::string bits;
            put_bits(bits, row.prefixCode, row.prefixLength);
            const std::string bytes = pack_bits(bits);
            std::unique_ptr<ByteSource> src(memory_source(bytes));
            HuffmanBitReader reader;
            reader.setSource(src.get());
            int v = -1;
            ASSERT_TRUE(reader.decode(&v, rows)) << row.value;
            EXPECT_EQ(v, row.value);
            EXPECT_LE(reader.rowsTried(), static_cast<int64_t>(groups.size())) << row.value;
        }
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
