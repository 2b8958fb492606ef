/*
 * Checks how add_filters turns a stream dictionary's Filter and DecodeParms entries, or their
 * short forms F and DP, into a chain of ByteSources over a MemorySource root. The helpers build
 * PdfValue dictionaries. decode_stream stacks the filters, reads the top with decode, counts the
 * chain through nextSource and destroys it. The payloads are made by hand: zlib_stored wraps bytes
 * in an uncompressed deflate block, hex writes ASCIIHexDecode text, and kPredicted is one
 * PNG-predicted row. The cases cover filter names and abbreviations, per-filter parameters, filter
 * arrays and the cap on how many filters stack.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/dct_decoder.h"
#include "pdf/filter_factory.h"
#include "support/mem.h"
#include "tests/fixtures/filter_test_util.h"

using filter_test::decode;
using filter_test::lzw_encode;
using namespace std::string_literals;

namespace {
// Values of a stream dictionary; each builder takes the payloads it is given.
PdfValue name(const char* text) {
    PdfValue v;
    v.initName(text);
    return v;
}

PdfValue integer(int i) {
    PdfValue v;
    v.initInt(i);
    return v;
}

PdfValue real(double r) {
    PdfValue v;
    v.initReal(r);
    return v;
}

PdfValue null() {
    PdfValue v;
    v.initNull();
    return v;
}

PdfValue array(std::vector<PdfValue> items) {
    PdfValue a;
    a.initArray(nullptr);
    for (PdfValue& item : items) a.u.array->add(&item);
    return a;
}

PdfValue dict(std::vector<std::pair<const char*, PdfValue>> entries) {
    PdfValue d;
    d.initDict(static_cast<CrossRefTable*>(nullptr));
    for (auto& [key, value] : entries) d.u.dict->add(mem_strdup(key), &value);
    return d;
}

// What one decoded stream yields: the bytes read from the top of the chain, that top source's kind
// and how many sources the chain holds.
struct Decoded {
    std::string bytes;
    SourceKind kind;
    int depth;  // sources in the chain, the root included
};

// Builds the chain that streamDict names over data, reads it and frees it.
Decoded decode_stream(PdfValue streamDict, const std::string& data) {
    PdfValue rootDict;
    // The root keeps a copy of the stream dictionary as its attachment, while add_filters reads
    // the original.
    streamDict.copy(&rootDict);
    auto* root = new MemorySource(reinterpret_cast<const unsigned char*>(data.data()), 0,
                                  static_cast<int64_t>(data.size()),
                                  stream_dict_attachment(&rootDict));
    // add_filters returns the new top of the chain. When no filter is stacked it returns root
    // itself, which gives the depth of 1 in FilterArrays.
    ByteSource* top = add_filters(root, streamDict.dictOf());
    Decoded result{decode(top), top->kind(), 0};
    for (ByteSource* s = top; s; s = s->nextSource()) ++result.depth;
    // destroyChain is called on the top only; root is not deleted separately here.
    ByteSource::destroyChain(top);
    streamDict.free();
    return result;
}

// A zlib stream of one final stored block.
std::string zlib_stored(const std::string& data) {
    // The stored-block header is followed by LEN and its one's complement NLEN, each written as
    // two little-endian bytes. For "hello" the loop appends 05 00 then FA FF, and the five bytes
    // follow uncompressed.
    std::string out = "\x78\x01\x01"s;
    for (unsigned v : {static_cast<unsigned>(data.size()), ~static_cast<unsigned>(data.size())}) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    }
    return out + data;
}

// Writes two uppercase hex digits per byte and ends with '>', the end marker ASCIIHexDecode stops
// at, so "\x01" becomes "01>".
std::string hex(const std::string& data) {
    std::string out;
    const char* digits = "0123456789ABCDEF";
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// Four predicted bytes: a PNG row with the sub tag, and the row it decodes to.
const std::string kPredicted = "\x01\x01\x01\x01";
// Tracing the sub tag over kPredicted: each data byte adds the decoded byte to its left, so 1,
// 1+1=2 and 2+1=3 give kRow. A decode that ignores the predictor returns all four bytes of
// kPredicted instead, and that is how the cases tell the two outcomes apart.
const std::string kRow = "\x01\x02\x03";

// Columns 3 makes each row one tag byte plus three data bytes, matching kPredicted. A Predictor of
// 10 or more selects PNG prediction with a tag on every row.
PdfValue png_params() {
    return dict({{"Predictor", integer(12)}, {"Columns", integer(3)}});
}
}  // namespace

// A full name and its abbreviation build the same kind of source. For ASCII85, z stands for four
// zero bytes. For RunLength, a length byte of 1 copies the next two bytes and 128 ends the data.
// The fax row is 1728 white pixels, that is 1728/8 = 216 bytes of 0xFF, since black is 0 by
// default. Names are case-sensitive: flatedecode is unknown, yet it still stacks a source of kind
// Other that reads nothing.
TEST(FilterFactoryTest, NamesAndAbbreviations) {
    struct Case {
        const char* name;
        std::string data, expected;
        SourceKind kind;
    } cases[] = {
        {"ASCIIHexDecode", "6869>", "hi", SourceKind::Hex},
        {"AHx", "6869>", "hi", SourceKind::Hex},
        {"ASCII85Decode", "z~>", "\0\0\0\0"s, SourceKind::Base85},
        {"A85", "z~>", "\0\0\0\0"s, SourceKind::Base85},
        {"LZWDecode", lzw_encode("hello", 1), "hello", SourceKind::Lzw},
        {"LZW", lzw_encode("hello", 1), "hello", SourceKind::Lzw},
        {"RunLengthDecode", "\x01hi\x80", "hi", SourceKind::RunLength},
        {"RL", "\x01hi\x80", "hi", SourceKind::RunLength},
        {"FlateDecode", zlib_stored("hello"), "hello", SourceKind::Flate},
        {"Fl", zlib_stored("hello"), "hello", SourceKind::Flate},
        // One white row of the default 1728 columns: make-up 1728, then 0.
        {"CCITTFaxDecode", "\x4D\x9A\x80", std::string(216, '\xFF'), SourceKind::Fax},
        {"CCF", "\x4D\x9A\x80", std::string(216, '\xFF'), SourceKind::Fax},
        // Not JPEG data: the decoder is there, the data read as empty.
        {"DCTDecode", "x", "", SourceKind::Dct},
        {"DCT", "x", "", SourceKind::Dct},
        // Unknown names read as empty.
        {"flatedecode", zlib_stored("hello"), "", SourceKind::Other},
        {"Foo", "x", "", SourceKind::Other},
        // Not an image: the JPEG 2000 and JBIG2 decoders read it as empty.
        {"JBIG2Decode", "x", "", SourceKind::Jbig2},
        {"JPXDecode", "x", "", SourceKind::Jpx},
    };
    for (const auto& c : cases) {
        // Each case stacks one filter over the root, hence the depth of 2 for every decoder but
        // JPEG 2000.
        Decoded d = decode_stream(dict({{"Filter", name(c.name)}}), c.data);
        EXPECT_EQ(d.bytes, c.expected) << c.name;
        EXPECT_EQ(d.kind, c.kind) << c.name;
        // The JPEG 2000 decoder reads through a lookahead of its own.
        EXPECT_EQ(d.depth, c.kind == SourceKind::Jpx ? 3 : 2) << c.name;
    }
}

// The parameters reach the decoder only in the right form. DP works like DecodeParms, but a
// Predictor given as a real, or parameters wrapped in an array beside a single filter name, are
// not used, so the predicted bytes come out unchanged.
TEST(FilterFactoryTest, DecodeParameters) {
    struct Case {
        const char* what;
        PdfValue streamDict;
        std::string expected;
    } cases[] = {
        {"predictor parameters", dict({{"Filter", name("Fl")}, {"DecodeParms", png_params()}}),
         kRow},
        {"the abbreviated key", dict({{"Filter", name("Fl")}, {"DP", png_params()}}), kRow},
        {"a real number is not an integer parameter",
         dict({{"Filter", name("Fl")},
               {"DecodeParms", dict({{"Predictor", real(12)}, {"Columns", integer(3)}})}}),
         kPredicted},
        {"parameters that are not a dictionary",
         dict({{"Filter", name("Fl")}, {"DecodeParms", array({png_params()})}}), kPredicted},
    };
    for (auto& c : cases)
        EXPECT_EQ(decode_stream(c.streamDict, zlib_stored(kPredicted)).bytes, c.expected) << c.what;
}

TEST(FilterFactoryTest, FaxParameters) {
    // Real PDF booleans are built here for the flags, since the second case shows that an integer
    // 1 for BlackIs1 is left at its default.
    PdfValue yes;
    yes.initBool(true);
    PdfValue no;
    no.initBool(false);
    auto fax = [](std::vector<std::pair<const char*, PdfValue>> params) {
        return dict({{"Filter", name("CCITTFaxDecode")}, {"DecodeParms", dict(std::move(params))}});
    };
    const std::string threeWhiteRows = "\x9C\xE6";  // 10011 three times: runs of 8
    // A row, a stray 1 bit, the end-of-line code, another row.
    const std::string strayBitThenEol = "\x9C\x00\x66"s;
    // A row filled out to its byte with ones, then a row on the next byte.
    const std::string alignedRows = "\x9F\x98";
    struct Case {
        const char* what;
        PdfValue streamDict;
        std::string data, expected;
    } cases[] = {
        {"K, Columns and BlackIs1",
         fax({{"K", integer(-1)}, {"Columns", integer(8)}, {"BlackIs1", yes}}), "\x80", "\0"s},
        {"a flag given as an integer keeps its default",
         fax({{"K", integer(-1)}, {"Columns", integer(8)}, {"BlackIs1", integer(1)}}), "\x80",
         "\xFF"},
        {"Rows with EndOfBlock false",
         fax({{"Columns", integer(8)}, {"Rows", integer(2)}, {"EndOfBlock", no}}), threeWhiteRows,
         "\xFF\xFF"},
        {"Rows are ignored by default", fax({{"Columns", integer(8)}, {"Rows", integer(2)}}),
         threeWhiteRows, "\xFF\xFF\xFF"},
        {"EndOfLine: the next row starts after the end-of-line code past a stray bit",
         fax({{"Columns", integer(8)}, {"EndOfLine", yes}}), strayBitThenEol, "\xFF\xFF"},
        {"EncodedByteAlign: each row starts on a byte",
         fax({{"Columns", integer(8)}, {"EncodedByteAlign", yes}}), alignedRows, "\xFF\xFF"},
    };
    // With K -1, Columns 8 and BlackIs1 true, the bits give 0x00 where the default gives 0xFF, so
    // the flag inverts the row. With Rows 2 and EndOfBlock false, decoding stops after two rows.
    // By default Rows is ignored and all three rows of threeWhiteRows are read.
    for (auto& c : cases) EXPECT_EQ(decode_stream(c.streamDict, c.data).bytes, c.expected) << c.what;
    // Without the flags the same bits read otherwise.
    EXPECT_NE(decode_stream(fax({{"Columns", integer(8)}}), strayBitThenEol).bytes, "\xFF\xFF");
    // Without EndOfLine or EncodedByteAlign, strayBitThenEol and alignedRows decode to other
    // bytes, so those two flags are what made the cases above pass.
    EXPECT_NE(decode_stream(fax({{"Columns", integer(8)}}), alignedRows).bytes, "\xFF\xFF");
}

TEST(FilterFactoryTest, ColorTransformParameter) {
    // dir is the folder holding the generated JPEG files that the cases read.
    const std::string dir = filter_test::cases_once("make_dct_cases.py");
    auto dct = [](PdfValue params) {
        return dict({{"Filter", name("DCTDecode")}, {"DecodeParms", params}});
    };
    // The expected output comes from a DctDecoder built directly with the given ColorTransform.
    // The test therefore checks that the dictionary value is passed through, not what the colour
    // conversion itself produces.
    auto direct = [](const std::string& jpeg, int colorTransform) {
        DctDecoder decoder(filter_test::memory_source(jpeg), DctParams{colorTransform});
        return decode(&decoder);
    };
    // A JFIF image is converted unless the parameter says 0; one without JFIF
    // whose components are named R, G and B only when it says 1.
    const std::string jfif = testing_support::read_file(dir + "/baseline.jpg");
    const std::string rgb = testing_support::read_file(dir + "/rgb_ids.jpg");
    std::string off = decode_stream(dct(dict({{"ColorTransform", integer(0)}})), jfif).bytes;
    EXPECT_TRUE(off == direct(jfif, 0));
    // Comparing with -1 as well shows that the value changes the output, so a factory that dropped
    // the parameter would fail here.
    EXPECT_FALSE(off == direct(jfif, -1));
    std::string on = decode_stream(dct(dict({{"ColorTransform", integer(1)}})), rgb).bytes;
    EXPECT_TRUE(on == direct(rgb, 1));
    EXPECT_FALSE(on == direct(rgb, -1));
}

TEST(FilterFactoryTest, EarlyChangeParameter) {
    // A text of over 20000 bytes makes the LZW code width grow several times. Decoders with and
    // without early change switch widths at different codes, so such a text decodes differently
    // under the two settings.
    std::string text;
    while (text.size() < 20000) text += "early change " + std::to_string(text.size());
    std::string encoded = lzw_encode(text, 0);
    auto lzw = [](PdfValue params) {
        return dict({{"Filter", name("LZWDecode")}, {"DecodeParms", params}});
    };
    EXPECT_EQ(decode_stream(lzw(dict({{"EarlyChange", integer(0)}})), encoded).bytes, text);
    // With null parameters, the default EarlyChange of 1 applies, so data encoded with 0 is
    // misread.
    EXPECT_NE(decode_stream(lzw(null()), encoded).bytes, text);
}

// Depth counts the root plus one source per filter element, so AHx and Fl give 3. A non-name
// element still stacks a source, an empty one, so the AHx after it has nothing to decode, and the
// result is empty at depth 4. With a Filter array, DecodeParms must be an array too, paired by
// index. Filter is read before F, so the A85 under F is not used.
TEST(FilterFactoryTest, FilterArrays) {
    // The hex text of a stored zlib stream of kPredicted, which AHx and then Fl undo.
    const std::string hexOfFlate = hex(zlib_stored(kPredicted));
    struct Case {
        const char* what;
        PdfValue streamDict;
        std::string data, expected;
        int depth;
    } cases[] = {
        {"parameters pair with filters by position",
         dict({{"Filter", array({name("AHx"), name("Fl")})},
               {"DecodeParms", array({null(), png_params()})}}),
         hexOfFlate, kRow, 3},
        {"filters past the end of a shorter parameter array get none",
         dict({{"Filter", array({name("AHx"), name("Fl")})},
               {"DecodeParms", array({png_params()})}}),
         hexOfFlate, kPredicted, 3},
        {"a parameter dictionary beside a filter array is not used",
         dict({{"Filter", array({name("Fl")})}, {"DecodeParms", png_params()}}),
         zlib_stored(kPredicted), kPredicted, 2},
        {"a non-name element stacks an empty source; later filters still stack",
         dict({{"Filter", array({name("AHx"), integer(5), name("AHx")})}}), "6869>", "", 4},
        {"an empty array builds nothing", dict({{"Filter", array({})}}), "raw", "raw", 1},
        {"a filter that is neither name nor array is ignored", dict({{"Filter", integer(5)}}),
         "raw", "raw", 1},
        {"the long key wins over the abbreviated one",
         dict({{"F", name("A85")}, {"Filter", name("AHx")}}), "6869>", "hi", 2},
        {"the abbreviated key alone", dict({{"F", name("AHx")}}), "6869>", "hi", 2},
    };
    for (auto& c : cases) {
        Decoded d = decode_stream(c.streamDict, c.data);
        EXPECT_EQ(d.bytes, c.expected) << c.what;
        EXPECT_EQ(d.depth, c.depth) << c.what;
    }
}

// Seventeen filters are over the cap, so add_filters builds none of them and stacks one empty
// source over the root instead. Reading that source gives end of data at once.
TEST(FilterChainTest, TooManyFiltersGiveAnEmptySource) {
    const unsigned char data[] = "616263>";
    PdfValue dict, v, names;
    dict.initDict(static_cast<CrossRefTable*>(nullptr));
    names.initArray(nullptr);
    // v is reused: initName sets it anew each pass, and add is handed its address.
    for (int i = 0; i < 17; ++i) names.u.array->add(v.initName("ASCIIHexDecode"));
    dict.u.dict->add(mem_strdup("Filter"), &names);
    PdfValue rootDict;
    dict.copy(&rootDict);
    // 7 is the length of "616263>" without its terminating zero.
    auto* root = new MemorySource(data, 0, 7, stream_dict_attachment(&rootDict));
    ByteSource* top = add_filters(root, dict.u.dict);
    ASSERT_NE(top, root);
    top->reset();
    EXPECT_EQ(top->getByte(), -1);
    int depth = 0;
    for (ByteSource* s = top; s; s = s->nextSource()) ++depth;
    EXPECT_EQ(depth, 2);  // no filters built beyond the cap: one empty source over the root
    ByteSource::destroyChain(top);
    dict.free();
}
