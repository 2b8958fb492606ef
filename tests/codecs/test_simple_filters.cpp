#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/base85_decoder.h"
#include "codecs/hex_decoder.h"
#include "codecs/lookahead_filter.h"
#include "codecs/run_length_decoder.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"

using filter_test::decode;
using filter_test::memory_source;
using namespace std::string_literals;

namespace {
template <typename Filter>
std::string decode_with(const std::string& data) {
    std::unique_ptr<ByteSource> filter(new Filter(memory_source(data)));
    return decode(filter.get());
}

std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string s;
    while (s.size() < n) s += static_cast<char>(rng());
    return s;
}
}  // namespace

TEST(HexDecoderTest, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"41 42>", "AB"},
        {"414>", "A@"},  // an odd last digit gets a low nibble of 0
        {"41 42", "AB"},
        {"414", "A@"},
        {"", ""},
        {">", ""},
        {"41>42", "A"},              // nothing after '>' is read
        {"4\n1\t4\r2\f \v>", "AB"},  // white space between the digits of a pair too
        {"aBcD>", "\xab\xcd"},
        {"6g>", "\x60"},  // a bad digit counts as 0
        {"\0"s
         "41>",
         "\x04\x10"s},  // NUL is not white space here: a bad digit
    };
    for (const auto& c : cases) EXPECT_EQ(decode_with<HexDecoder>(c.in), c.out) << c.in;
}

TEST(HexDecoderTest, RoundTripsEveryByte) {
    std::string bytes, hex;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
        hex += digits[i >> 4];
        hex += i % 3 ? digits[i & 15] : static_cast<char>(std::toupper(digits[i & 15]));
        if (i % 7 == 0) hex += "\r\n";
    }
    EXPECT_EQ(decode_with<HexDecoder>(hex + ">"), bytes);
}

TEST(Base85DecoderTest, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"z~>", "\0\0\0\0"s},
        {"@/~>", "\x61"},  // a final group of two characters gives one byte
        {"@~>", ""},       // one character gives nothing
        {"@/", "\x61"},    // the end of the data ends the group too
        {"~>", ""},
        {"~>87cUR", ""},  // '~' at the start of a group ends the data
        {"", ""},
        {"87cURD]i,\"Ebo80~>", "Hello World!"},
        {"87cUR\0 \t\n\f\rD]i,\"Ebo80~>"s, "Hello World!"},  // PDF white space anywhere
        {"z z~>", "\0\0\0\0\0\0\0\0"s},
        {"!!z!!~>", "\x00\x09\xcf\xd1"s},  // 'z' inside a group is a digit like any other
        {"uuuuu~>", "\x08\x78\x0e\xc4"s},  // 85^5 - 1 wraps modulo 2^32
    };
    for (const auto& c : cases) EXPECT_EQ(decode_with<Base85Decoder>(c.in), c.out) << c.in;
}

TEST(Base85DecoderTest, DecodesWhatPythonEncodes) {
    testing_support::TempDir dir;
    std::mt19937 rng(85);
    const size_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 100, 4097};
    std::vector<std::string> inputs;
    for (size_t n : sizes) {
        inputs.push_back(random_bytes(rng, n));
        if (n >= 8) inputs.back().replace(4, 4, "\0\0\0\0"s);  // an all-zero group becomes 'z'
        testing_support::write_file(dir.file(std::to_string(n)), inputs.back());
    }
    std::string messages;
    ASSERT_EQ(testing_support::run_command("cd " + dir.path() +
                                               " && python3 -c \"import base64, sys\n"
                                               "for n in sys.argv[1:]:\n"
                                               "    open(n + '.a85', 'wb').write("
                                               "base64.a85encode(open(n, 'rb').read(), wrapcol=30) "
                                               "+ b'~>')\" 1 2 3 4 5 7 8 100 4097",
                                           &messages),
              0)
        << messages;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string encoded =
            testing_support::read_file(dir.file(std::to_string(sizes[i]) + ".a85"));
        EXPECT_EQ(decode_with<Base85Decoder>(encoded), inputs[i]) << sizes[i];
    }
}

TEST(RunLengthDecoderTest, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x02"
         "abc\xfe"
         "X\x80",
         "abcXXX"},
        {"\xff"
         "Q\x80",
         "QQ"},  // 255 repeats twice
        {"\x00"
         "a\x80\x00"
         "b"s,
         "a"},  // 128 ends the data
        {"\x00"
         "a"s,
         "a"},  // so does the end of the input
        {"\x03"
         "ab",
         "ab\xff\xff"},  // missing bytes come out as 0xFF
        {"\xfd", "\xff\xff\xff\xff"},
        {"\x81"
         "z",
         std::string(128, 'z')},
        {"\x7f" + std::string(128, 'y') + "\x80", std::string(128, 'y')},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_with<RunLengthDecoder>(c.in), c.out);
}

TEST(RunLengthDecoderTest, AgreesWithQpdf) {
    std::mt19937 rng(128);
    std::string encoded;
    for (int run = 0; run < 300; ++run) {
        int n = 1 + static_cast<int>(rng() % 128);
        if (rng() % 2) {
            encoded += static_cast<char>(n - 1);
            encoded += random_bytes(rng, static_cast<size_t>(n));
        } else {
            encoded += static_cast<char>(257 - std::max(n, 2));
            encoded += static_cast<char>(rng());
        }
    }
    encoded += '\x80';
    std::string expected = filter_test::qpdf_decode("/Filter /RunLengthDecode", encoded);
    ASSERT_GT(expected.size(), 300u);
    EXPECT_EQ(decode_with<RunLengthDecoder>(encoded), expected);
}

TEST(LookaheadFilterTest, SeesAheadWithoutConsuming) {
    std::string data = "\x01\x02\x03";
    LookaheadFilter ahead(memory_source(data), 2);
    ahead.reset();
    EXPECT_EQ(ahead.peekAt(0), 1);
    EXPECT_EQ(ahead.peekAt(1), 2);
    EXPECT_EQ(ahead.getByte(), 1);
    EXPECT_EQ(ahead.peekAt(1), 3);
    EXPECT_EQ(ahead.getByte(), 2);
    EXPECT_EQ(ahead.peekAt(1), -1);
    EXPECT_EQ(ahead.getByte(), 3);
    EXPECT_EQ(ahead.getByte(), -1);
    EXPECT_EQ(decode(&ahead), data);
}

// Block reads of every length from every position give the bytes one at a
// time would, and leave the lookahead on the bytes after them.
TEST(LookaheadFilterTest, BlockReadsAgreeWithByteReads) {
    std::string data;
    for (int i = 0; i < 40; ++i) data += static_cast<char>(i * 7 + 1);
    for (int skip = 0; skip <= 40; ++skip) {
        for (int n = 1; n <= 44; ++n) {
            LookaheadFilter ahead(memory_source(data), 3);
            ahead.reset();
            for (int i = 0; i < skip; ++i) ahead.getByte();
            std::string block(static_cast<size_t>(n), '\0');
            int got = ahead.readBlock(reinterpret_cast<unsigned char*>(block.data()), n);
            const int expected = std::min(n, 40 - skip);
            ASSERT_EQ(got, expected) << skip << " " << n;
            EXPECT_EQ(block.substr(0, static_cast<size_t>(got)),
                      data.substr(static_cast<size_t>(skip), static_cast<size_t>(got)));
            for (int i = 0; i < 3; ++i) {
                const int at = skip + got + i;
                EXPECT_EQ(ahead.peekAt(i), at < 40 ? static_cast<unsigned char>(data[at]) : -1)
                    << skip << " " << n << " " << i;
            }
        }
    }
}
