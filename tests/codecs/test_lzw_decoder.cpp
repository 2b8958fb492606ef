#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codecs/lzw_decoder.h"
#include "tests/fixtures/filter_test_util.h"

using filter_test::CodeWriter;
using filter_test::decode;
using filter_test::lzw_encode;
using filter_test::lzw_width;
using filter_test::memory_source;

namespace {
std::string lzw_decode(const std::string& data, int earlyChange) {
    std::unique_ptr<ByteSource> lzw(new LzwDecoder(memory_source(data), 1, 1, 1, 8, earlyChange));
    return decode(lzw.get());
}

std::vector<std::pair<const char*, std::string>> round_trip_inputs() {
    std::mt19937 rng(4097);
    std::string text, noise, mixed;
    const char* words[] = {"split ", "merge ", "trim ", "page ", "outline ", "\n"};
    while (text.size() < 200000) text += words[rng() % 6];
    while (noise.size() < 30000) noise += static_cast<char>(rng());
    for (int i = 0; i < 3000; ++i) mixed += std::string(1 + rng() % 40, static_cast<char>(rng()));
    return {{"empty", ""},
            {"one byte", "z"},
            {"runs of one byte", std::string(10000, 'a')},
            {"text over several clears", text},
            {"noise", noise},
            {"mixed runs", mixed}};
}
}  // namespace

// The test encoder is checked by qpdf, the decoder by the original bytes.
TEST(LzwDecoderTest, RoundTripsWithBothEarlyChanges) {
    for (int early : {0, 1}) {
        for (const auto& [name, input] : round_trip_inputs()) {
            std::string encoded = lzw_encode(input, early);
            EXPECT_TRUE(lzw_decode(encoded, early) == input) << name << " early " << early;
            std::string params =
                "/Filter /LZWDecode /DecodeParms << /EarlyChange " + std::to_string(early) + " >>";
            EXPECT_TRUE(filter_test::qpdf_decode(params, encoded) == input)
                << name << " early " << early;
        }
    }
}

TEST(LzwDecoderTest, CodeSequences) {
    struct Case {
        const char* what;
        std::vector<int> codes;  // all nine bits wide
        std::string expected;
    } cases[] = {
        {"a code equal to the next free code repeats the sequence and its first byte",
         {256, 'a', 'b', 259, 257},
         "abbb"},
        {"the same right at the first free code", {256, 'a', 258, 258, 257}, "aaaaa"},
        {"a clear right after a clear", {256, 256, 'x', 257}, "x"},
        {"the table starts cleared", {'a', 'b', 258, 257}, "abab"},
        {"a code beyond the next free code ends the data", {256, 'a', 'b', 300, 'c'}, "ab"},
        {"no previous sequence to extend after a clear", {256, 'a', 256, 258, 'c'}, "a"},
        {"the end code ends the data", {'a', 257, 'b'}, "a"},
        {"the end of the input ends the data", {256, 'a', 'b'}, "ab"},
    };
    for (const auto& c : cases) {
        CodeWriter w;
        for (int code : c.codes) w.put(code, 9);
        EXPECT_EQ(lzw_decode(w.finish(), 1), c.expected) << c.what;
    }
}

// 600 literal codes cross the switch to 10 bits; a stream written for the
// other early-change value is misread from the switch on.
TEST(LzwDecoderTest, WidthSwitchFollowsEarlyChange) {
    std::string literals;
    for (int i = 0; i < 600; ++i) literals += static_cast<char>('A' + i % 50);
    for (int early : {0, 1}) {
        CodeWriter w;
        for (int k = 0; k < 600; ++k)
            w.put(static_cast<unsigned char>(literals[k]),
                  lzw_width(258 + std::max(0, k - 1), early));
        w.put(257, lzw_width(258 + 599, early));
        std::string stream = w.finish();
        EXPECT_EQ(lzw_decode(stream, early), literals) << early;
        std::string misread = lzw_decode(stream, 1 - early);
        EXPECT_NE(misread, literals) << early;
        // Everything before the switch is still read right.
        EXPECT_EQ(misread.substr(0, 250), literals.substr(0, 250)) << early;
    }
}

// Without a clear code the table fills up at 4097 entries: the next code,
// still read 12 bits wide, starts a fresh table and the width drops to 9.
TEST(LzwDecoderTest, FullTableStartsAgain) {
    CodeWriter w;
    std::string expected;
    w.put(256, 9);
    const int fill = 4097 - 258 + 1;  // codes after the clear until the table is full
    for (int k = 0; k < fill; ++k) {
        char c = static_cast<char>('a' + k % 26);
        w.put(static_cast<unsigned char>(c), lzw_width(258 + std::max(0, k - 1), 1));
        expected += c;
    }
    ASSERT_EQ(lzw_width(258 + fill - 1, 1), 12);
    w.put('x', 12);
    w.put('y', 9);
    w.put(258, 9);  // "xy": the entry of the fresh table
    w.put(257, 9);
    EXPECT_EQ(lzw_decode(w.finish(), 1), expected + "xyxy");
}

TEST(LzwDecoderTest, UnusualEarlyChangeValuesAreHarmless) {
    std::mt19937 rng(12);
    std::string input;
    while (input.size() < 50000) input += static_cast<char>('a' + rng() % 4);
    std::string encoded = lzw_encode(input, 1);
    for (int early : {2, -1, 1 << 30, 0x7fffffff, -0x7fffffff - 1}) {
        // The width grows at other places or never; the codes before that are
        // read right, and what follows stays inside the table.
        std::string got = lzw_decode(encoded, early);
        EXPECT_TRUE(got.substr(0, 500) == input.substr(0, 500)) << early;
        EXPECT_TRUE(got != input) << early;
    }
}
