/*
 * Checks that line predictors give the same output under the Flate and LZW decoders, using cases
 * written by make_predictor_cases.py into a temporary directory. cases() reads them once into a
 * static list that all three tests share. Each case has a .params file with its predictor
 * settings, plus the raw rows, the Flate-compressed stream and the expected output. A third test
 * has qpdf decode the Flate stream of the flagged cases, so the reference output itself is
 * checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codecs/flate_decoder.h"
#include "codecs/lzw_decoder.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"

using filter_test::decode;
using filter_test::memory_source;
using testing_support::read_file;
using testing_support::TempDir;

namespace {
struct PredictorCase {
    std::string name;
    int predictor, colours, bits, columns;
    bool qpdf;  // qpdf can decode it as well
    std::string rows, compressed, expected;
};

// The cases of make_predictor_cases.py: PNG rows with tags 0-4 mixed (and
// unknown tags), TIFF rows, 1 to 16 bits, cut rows and unusable parameters.
const std::vector<PredictorCase>& cases() {
    // The lambda runs only once; the file contents are copied into strings, so the temporary
    // directory can be removed when it returns.
    static std::vector<PredictorCase> all = [] {
        TempDir dir;
        filter_test::write_cases("make_predictor_cases.py", dir.path());
        std::vector<PredictorCase> list;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            // Only the .params file starts a case, so each stem is listed once even though it has
            // several files.
            if (entry.path().extension() != ".params") continue;
            PredictorCase c;
            c.name = entry.path().stem().string();
            std::ifstream params(entry.path());
            int qpdf = 0;
            // The values come in a fixed order: predictor, colours, bits, columns, then the qpdf
            // flag.
            params >> c.predictor >> c.colours >> c.bits >> c.columns >> qpdf;
            c.qpdf = qpdf != 0;
            std::string base = dir.file(c.name);
            c.rows = read_file(base + ".rows");
            c.compressed = read_file(base + ".z");
            c.expected = read_file(base + ".out");
            list.push_back(c);
        }
        return list;
    }();
    return all;
}
}  // namespace

TEST(LinePredictorTest, UnderFlateMatchesTheReference) {
    // Without this guard, a script that wrote too few cases would let the loop pass with nothing
    // checked.
    ASSERT_GE(cases().size(), 30u);
    for (const auto& c : cases()) {
        std::unique_ptr<ByteSource> flate(new FlateDecoder(memory_source(c.compressed), c.predictor,
                                                           c.columns, c.colours, c.bits));
        EXPECT_TRUE(decode(flate.get()) == c.expected) << c.name;
    }
}

TEST(LinePredictorTest, UnderLzwMatchesTheReference) {
    for (const auto& c : cases()) {
        // The LZW path encodes the raw rows with early change 1 and decodes with the same value,
        // so the expected output is the same as under Flate.
        std::string lzw = filter_test::lzw_encode(c.rows, 1);
        std::unique_ptr<ByteSource> decoder(
            new LzwDecoder(memory_source(lzw), c.predictor, c.columns, c.colours, c.bits, 1));
        EXPECT_TRUE(decode(decoder.get()) == c.expected) << c.name;
    }
}

// The reference decoder of the case script is itself checked against qpdf.
TEST(LinePredictorTest, ReferenceAgreesWithQpdf) {
    int compared = 0;
    for (const auto& c : cases()) {
        if (!c.qpdf) continue;
        std::string params = "/Filter /FlateDecode /DecodeParms << /Predictor " +
                             std::to_string(c.predictor) + " /Colors " + std::to_string(c.colours) +
                             " /BitsPerComponent " + std::to_string(c.bits) + " /Columns " +
                             std::to_string(c.columns) + " >>";
        EXPECT_TRUE(filter_test::qpdf_decode(params, c.compressed) == c.expected) << c.name;
        ++compared;
    }
    // This makes sure the qpdf check really compared enough cases.
    EXPECT_GE(compared, 12);
}
