#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codecs/flate_decoder.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"

using filter_test::decode;
using filter_test::memory_source;
using testing_support::read_file;
using testing_support::TempDir;

namespace {
// The cases of make_flate_cases.py, written once per test process.
const std::string& case_dir() {
    static TempDir dir;
    static bool written = [] {
        filter_test::write_cases("make_flate_cases.py", dir.path());
        return true;
    }();
    (void)written;
    return dir.path();
}

std::unique_ptr<ByteSource> flate_over(const std::string& bytes) {
    return std::unique_ptr<ByteSource>(new FlateDecoder(memory_source(bytes), 1, 1, 1, 8));
}
}  // namespace

TEST(FlateDecoderTest, DecodesLikeZlib) {
    const char* const names[] = {
        "fixed",                    // fixed Huffman codes
        "dynamic",                  // dynamic tables
        "stored_over_32k",          // stored blocks longer than the window, delivered in pieces
        "empty_stored_then_final",  // a stored block of length 0, then the final block
        "window_wraps",             // distances up to 32768 across many turns of the ring
        "overlapping_matches",      // matches at distances 1 to 16 and 32768 across window turns
        "blocks_between_dynamic",   // stored and fixed blocks between dynamic ones
        "empty",
        "zeros_8m",
        "trailing_junk_ignored",  // nothing after the final block is read
        "distance_1_length_10",   // an overlapping copy repeats the byte
        "distance_before_start",  // copies zeros, also when read again (decode reads twice)
        "hclen_19",               // all 19 code-length codes sent, repeats with code 16
        "truncated_dynamic",      // a cut keeps every byte decoded before it
        "truncated_stored",
        "preset_dictionary",  // headers that give no data
        "bad_check",
        "bad_method",
        "header_only",
        "no_input",
        "hdist_30",  // 31 and 32 distance codes refuse the block
        "hdist_31",
        "length_code_286",  // 286 and 287 mean length 258
        "length_code_287",
        "distance_code_30",  // distance codes 30 and 31 end the data
        "distance_code_31",
        "repeat_past_end",  // a code-length repeat past the end refuses the block
        "block_type_3",
    };
    for (const char* name : names) {
        std::string in = read_file(case_dir() + "/" + name + ".in");
        std::string expected = read_file(case_dir() + "/" + name + ".out");
        auto flate = flate_over(in);
        std::string got = decode(flate.get());
        EXPECT_EQ(got.size(), expected.size()) << name;
        EXPECT_TRUE(got == expected) << name;
    }
}

TEST(ReadAllTest, StopsAtTheCapAndSaysSo) {
    std::string in = read_file(case_dir() + "/zeros_8m.in");
    ASSERT_LT(in.size(), 64u * 1024);  // a small bomb
    auto flate = flate_over(in);
    std::vector<unsigned char> out = {1, 2, 3};
    struct Case {
        size_t cap;
        bool complete;
        size_t size;
    } cases[] = {
        {1 << 20, false, 1 << 20},
        {(8 << 20) - 1, false, (8 << 20) - 1},
        {8 << 20, true, 8 << 20},
        {16 << 20, true, 8 << 20},
        {0, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_all(flate.get(), out, c.cap), c.complete) << c.cap;
        ASSERT_EQ(out.size(), c.size) << c.cap;
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(c.size));
    }
    auto empty = flate_over("");
    EXPECT_TRUE(read_all(empty.get(), out));
    EXPECT_TRUE(out.empty());
}
