// Tokens and objects read from small byte strings held in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "support/grow_string.h"
#include "pdf/lexer.h"
#include "crypto/md5.h"
#include "support/mem.h"
#include "pdf/parser.h"
#include "tests/fixtures/value_text.h"

using namespace std::string_literals;
using testing_support::value_text;

namespace {

// A memory source over text; the string must outlive the source, so callers
// keep it in a named variable.
ByteSource* memory_source(const std::string& text) {
    // The attachment is null because these sources carry no stream dictionary.
    return mem_new<MemorySource>(reinterpret_cast<const unsigned char*>(text.data()), 0,
                                 static_cast<int64_t>(text.size()), nullptr);
}

// Keeps printable ASCII except the backslash and writes every other byte as \xHH. A backslash
// itself therefore appears as \x5C, and the output stays unambiguous.
std::string escape(const char* bytes, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// One token as "type:text", so a whole token list compares as one string.
std::string describe(const PdfValue& token) {
    char num[64];
    switch (token.type) {
        case PdfValueType::Int:
            return "i:" + std::to_string(token.u.integer);
        case PdfValueType::Real:
            std::snprintf(num, sizeof num, "r:%g", token.u.real);
            return num;
        case PdfValueType::String:
            return "s:" + escape(token.u.string->getCString(), token.u.string->getLength());
        case PdfValueType::Name:
            return "n:" + escape(token.u.name, static_cast<int>(std::strlen(token.u.name)));
        case PdfValueType::Command:
            return "c:" + escape(token.u.name, static_cast<int>(std::strlen(token.u.name)));
        case PdfValueType::Bool:
            return token.u.boolean ? "true" : "false";
        case PdfValueType::Null:
            return "null";
        case PdfValueType::Error:
            return "error";
        default:
            return std::string("?") + token.typeName();
    }
}

std::string tokens_of(Tokenizer& tokenizer) {
    std::string out;
    for (;;) {
        PdfValue token;
        // An end-of-file token ends the list and is not printed. Each printed token is freed
        // before the next one is read.
        tokenizer.nextToken(&token);
        if (token.isEof()) break;
        if (!out.empty()) out += ' ';
        out += describe(token);
        token.free();
    }
    return out;
}

std::string tokens_of(const std::string& text) {
    Tokenizer tokenizer(nullptr, memory_source(text));
    return tokens_of(tokenizer);
}

// Resets the source before the first read, then collects bytes until getByte returns -1.
std::string drain(ByteSource* s) {
    std::string out;
    s->reset();
    for (int c; (c = s->getByte()) != -1;) out += static_cast<char>(c);
    return out;
}

}  // namespace

// Octal escapes take up to three digits and keep the low byte, so \777 gives 0xFF and \400 gives
// 0x00. An unknown escape such as \q drops the backslash, and a backslash before a line end
// removes that line end. In names, #xx is decoded only with two hex digits, and #00 ends the name.
// Integers wrap to their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1. A leading + makes a
// command, not a number.
TEST(TokenizerTest, TokensOfPdfSyntax) {
    // A word of 130 letters does not stay one command: it is split into a command of 127 letters
    // and a second command, as the case records.
    const std::string longWord(130, 'w');
    // Names of 300 bytes and strings of 400 bytes come through whole, unlike the long word.
    const std::string longName(300, 'x');
    const std::string longText(400, 't');
    struct Case {
        std::string input;
        std::string tokens;
    } cases[] = {
        // literal strings
        {"( a ( b ) c )", "s: a ( b ) c "},
        {"(\\053)(\\0533)(\\q)", "s:+ s:+3 s:q"},
        {"(\\n\\r\\t\\b\\f\\\\\\(\\))", "s:\\x0A\\x0D\\x09\\x08\\x0C\\x5C()"},
        {"(\\777)(\\400)(\\7x)", "s:\\xFF s:\\x00 s:\\x07x"},
        {"(a\\\nb\\\r\nc\\\rd)(e\r\nf)", "s:abcd s:e\\x0D\\x0Af"},
        {"(open ( inner", "s:open ( inner"},
        {"(" + longText + ")", "s:" + longText},
        // names
        {"/A#42 /a#4a", "n:AB n:aJ"},
        {"/A#4 /B", "n:A#4 n:B"},
        {"/Im#1 7 0 R /Im#<</A#4g", "n:Im#1 i:7 i:0 c:R n:Im# c:<< n:A#4g"},
        {"/A#20B /Im#22 /X#2f#2F", "n:A B n:Im\" n:X//"},
        {"/A# /C#", "n:A# n:C#"},
        {"/A#00B /", "n:A n:"},
        {"/" + longName, "n:" + longName},
        {"/Name(x)/N2[", "n:Name s:x n:N2 c:["},
        // hexadecimal strings
        {"<4 1 4>", "s:A@"},
        {"<41x><>", "s:A\\x00 s:"},
        {"<6162", "s:ab"},
        // numbers
        {"4294967297 2147483648 -4294967295", "i:1 i:-2147483648 i:1"},
        {"-.5 1.5-3 4. .25 - 1-2", "r:-0.5 r:1.53 r:4 r:0.25 i:0 i:1 i:-2"},
        {"+5 007 -0", "c:+5 i:7 i:0"},
        {"4294967297.5", "r:4.29497e+09"},
        // keywords, commands and delimiters
        {"true false null truex", "true false null c:truex"},
        {"[]<<>>", "c:[ c:] c:<< c:>>"},
        {"> ) { } x", "error error error error c:x"},
        {longWord, "c:" + std::string(127, 'w') + " c:ww"},
        {"ab%comment\ncd %x\r3", "c:ab c:cd i:3"},
        {"\x80\xFF\x08q", "c:\\x80\\xFF\\x08q"},
        {"\t\n\f\r \0 7"s, "i:7"},
    };
    // The input is escaped in the failure message because several cases contain control bytes and
    // NUL.
    for (const auto& c : cases)
        EXPECT_EQ(tokens_of(c.input), c.tokens)
            << escape(c.input.data(), static_cast<int>(c.input.size()));
}

// The ordinary value of an integer stays its low 32 bits; file offsets and
// lengths read the whole number, also through the parser and dictionaries.
TEST(ObjectParserTest, IntegersKeepTheirHighBitsForOffsets) {
    // The ordinary value of 5000000000 is 5000000000 - 2^32 = 705032704, while wideInt keeps
    // 5000000000. Likewise -4294967295 + 2^32 = 1. Past 64 bits even the wide value wraps.
    struct Case {
        const char* input;
        int ordinary;
        int64_t wide;
    } cases[] = {
        {"7", 7, 7},
        {"-7", -7, -7},
        {"2147483648", INT32_MIN, 2147483648},
        {"4294967292", -4, 4294967292},
        {"5000000000", 705032704, 5000000000},
        {"-4294967295", 1, -4294967295},
        {"18446744073709551617", 1, 1},  // beyond 64 bits: modulo 2^64
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The same number is read twice, as a dictionary's Length and as a bare object, to show
        // that both paths keep the wide value.
        std::string text = std::string("<< /Length ") + c.input + " >> " + c.input;
        ObjectParser parser(nullptr, mem_new<Tokenizer>(nullptr, memory_source(text)), 0);
        PdfValue dict, bare, length;
        parser.nextObject(&dict);
        parser.nextObject(&bare);
        ASSERT_TRUE(dict.isDict());
        // lookup fills length and returns a pointer to it, so the type check and the values below
        // concern the same object.
        ASSERT_TRUE(dict.u.dict->lookup("Length", &length)->isInt());
        ASSERT_TRUE(bare.isInt());
        EXPECT_EQ(length.u.integer, c.ordinary);
        EXPECT_EQ(length.wideInt(), c.wide);
        EXPECT_EQ(bare.u.integer, c.ordinary);
        EXPECT_EQ(bare.wideInt(), c.wide);
        for (PdfValue* v : {&dict, &bare, &length}) v->free();
    }
}

// A Tokenizer over an array of streams reads them one after another. The end of a part ends a
// number or word, so ab and cd, and 3 and 4, stay apart. An open literal string carries on into
// the next part and gives s:xy. The integer element between the streams is passed over.
TEST(TokenizerTest, TokensNeverRunFromOneContentStreamIntoTheNext) {
    const std::string parts[] = {"12 ab", "cd (x", "y) 3", "4"};
    const std::string lastPart = "/N";
    PdfValue array;
    array.initArray(nullptr);
    for (const auto& part : parts) {
        PdfValue stream;
        stream.initStream(memory_source(part));
        array.u.array->add(&stream);
    }
    PdfValue notAStream;
    array.u.array->add(notAStream.initInt(5));
    PdfValue last;
    array.u.array->add(last.initStream(memory_source(lastPart)));
    {
        // The tokenizer is scoped so that it is gone before the array is checked and freed.
        Tokenizer tokenizer(nullptr, &array);
        EXPECT_EQ(tokens_of(tokenizer), "i:12 c:ab c:cd s:xy i:3 i:4 n:N");
    }
    // The array was borrowed, not taken: it is still whole.
    EXPECT_EQ(array.u.array->getLength(), 6);
    array.free();
}

// A CR LF pair counts as one line end. The first call stops before the second \n, the second call
// consumes that \n, and the third skips c and its lone CR, leaving only d.
TEST(TokenizerTest, SkipToNextLineTakesOneLineEnd) {
    const std::string text = "a b\r\n\nc\rd";
    Tokenizer tokenizer(nullptr, memory_source(text));
    tokenizer.skipToNextLine();
    EXPECT_EQ(tokenizer.peekByte(), '\n');
    tokenizer.skipToNextLine();
    EXPECT_EQ(tokenizer.peekByte(), 'c');
    tokenizer.skipToNextLine();
    EXPECT_EQ(tokens_of(tokenizer), "c:d");
}

namespace {
// Reads objects until end of file and prints each with value_text, joined by " | ".
std::string parse_all(const std::string& text) {
    ObjectParser parser(nullptr, mem_new<Tokenizer>(nullptr, memory_source(text)), 0);
    std::string out;
    for (;;) {
        PdfValue value;
        parser.nextObject(&value);
        if (value.isEof()) break;
        if (!out.empty()) out += " | ";
        out += value_text(value);
        value.free();
    }
    return out;
}
}  // namespace

// A reference needs two integers right before R; otherwise the integers and R come out separately.
// Duplicate keys stay, in order. A non-name where a key should be is dropped one token at a time,
// while an error value ends the dictionary and the rest is read as separate objects. An unclosed
// array takes in >> as a command and is closed at the end of input.
TEST(ObjectParserTest, ObjectsFromTokens) {
    struct Case {
        std::string input;
        std::string objects;  // printed, separated by " | "
    } cases[] = {
        {"[1 0 R 2 (s) /N]", "[1 0 R 2 (s) /N]"},
        {"1 0", "1 | 0"},
        {"1 0 R 1 R", "1 0 R | 1 | R"},
        {"<< /A 1 /B [2 3] /A 4 >>", "<< /A 1 /B [2 3] /A 4 >>"},
        {"<< /A 1 5 (x) /B 2 >>", "<< /A 1 /B 2 >>"},  // bad keys are dropped one token at a time
        {"<< /A ) /B 2 >>", "<< >> | /B | 2 | >>"},    // an error value ends the dictionary
        {"<< /A [1 2 >>", "<< /A [1 2 >>] >>"},        // nothing ends an array but its bracket
        {"[1 <</A 2>>", "[1 << /A 2 >>]"},
        {"] >> true", "] | >> | true"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_all(c.input), c.objects) << c.input;
}

// Deeper data are read through once as tokens and taken as null; the object
// behind them is read as usual.
TEST(ObjectParserTest, NestingStopsAtFiveHundredLevels) {
    // A million nested brackets is far past the limit. The test measures how deep the arrays
    // actually go, and checks that the object after them is still read.
    const std::string text = std::string(1000000, '[') + "(x)" + std::string(1000000, ']') + " 7";
    ObjectParser parser(nullptr, mem_new<Tokenizer>(nullptr, memory_source(text)), 0);
    PdfValue top;
    parser.nextObject(&top);
    int arrays = 0;
    PdfValue inner;
    top.copy(&inner);
    // Walks down through the only element of each array. getRaw gives the element as stored, and
    // each level's copy is freed before the walk moves on.
    while (inner.isArray()) {
        ++arrays;
        ASSERT_EQ(inner.u.array->getLength(), 1);
        PdfValue next;
        inner.u.array->getRaw(0, &next);
        inner.free();
        inner = next;
    }
    EXPECT_EQ(arrays, 500);
    EXPECT_TRUE(inner.isNull());
    inner.free();
    top.free();
    PdfValue behind;
    parser.nextObject(&behind);
    ASSERT_TRUE(behind.isInt());
    EXPECT_EQ(behind.u.integer, 7);
}

// With the second argument 1, the parser builds no arrays or dictionaries: [ and << come back as
// commands. 7 0 R still becomes one reference, but 7 0 obj gives 7 and 0 as plain integers.
TEST(ObjectParserTest, SimpleModeKeepsReferencesButNotContainers) {
    const std::string text = "[ 7 0 R << 7 0 obj";
    ObjectParser parser(nullptr, mem_new<Tokenizer>(nullptr, memory_source(text)), 0);
    std::string out;
    for (int i = 0; i < 5; ++i) {
        PdfValue value;
        parser.nextObject(&value, 1);
        out += value_text(value) + ";";
        value.free();
    }
    EXPECT_EQ(out, "[;7 0 R;<<;7;0;");
}

namespace {
struct StreamResult {
    bool isStream = false;
    std::string data;
    std::string next;  // the object after the stream
};

// The third constructor argument is 1 here and in the decryption test, both of which expect
// streams. The result tells whether the first object was a stream, holds its data and prints the
// object after it.
StreamResult parse_stream(const std::string& file) {
    StreamResult result;
    ObjectParser parser(nullptr, mem_new<Tokenizer>(nullptr, memory_source(file)), 1);
    PdfValue value;
    parser.nextObject(&value);
    result.isStream = value.isStream();
    if (value.isStream()) result.data = drain(value.u.stream);
    value.free();
    // The second object shows where parsing resumed after the stream; in the well-formed cases
    // that is endobj.
    parser.nextObject(&value);
    result.next = value_text(value);
    value.free();
    return result;
}
}  // namespace

// When Length does not end right at endstream, the parser looks for the keyword as a whole word
// and ends the data there. A line end right before the keyword is dropped, a space is not, so
// "hello endstream" keeps "hello ". A negative, missing, non-integer or oversized Length is
// handled the same way. Length 40 would cover the next object's stream, yet the data stop at the
// first keyword. With neither a Length nor a keyword, no stream is built.
TEST(ObjectParserTest, StreamWindowFollowsLengthOrTheEndKeyword) {
    const std::string tail = "endobj 2 0 obj (after) endobj\n";
    struct Case {
        const char* name;
        std::string file;
        bool isStream;
        std::string data;
        std::string next;
    } cases[] = {
        {"exact length", "<< /Length 5 >>\nstream\nhello\nendstream\n" + tail, true, "hello",
         "endobj"},
        {"CR LF line ends", "<</Length 5>>stream\r\nhello\r\nendstream " + tail, true, "hello",
         "endobj"},
        {"short length, keyword later", "<< /Length 2 >>\nstream\nhello\nendstream\n" + tail, true,
         "hello", "endobj"},
        {"short length, CR LF", "<< /Length 1 >>\nstream\r\nhello\r\nendstream\n" + tail, true,
         "hello", "endobj"},
        {"keyword glued to the data", "<< /Length 1 >>\nstream\nhello endstream\n" + tail, true,
         "hello ", "endobj"},
        {"longer word is no keyword", "<< /Length 1 >>\nstream\nhelloendstreamx endstream " + tail,
         true, "helloendstreamx ", "endobj"},
        {"word ending in the keyword", "<< /Length 1 >>\nstream\nhelloxendstream endstream " + tail,
         true, "helloxendstream ", "endobj"},
        {"long length, keyword earlier", "<< /Length 12 >>\nstream\nhello\nendstream\n" + tail,
         true, "hello", "endobj"},
        {"long length over the next stream",
         "<< /Length 40 >>\nstream\nhello\nendstream endobj 2 0 obj << /Length 3 >>\nstream\nabc"
         "\nendstream\n" +
             tail,
         true, "hello", "endobj"},
        {"negative length", "<< /Length -5 >>\nstream\nhello\nendstream\n" + tail, true, "hello",
         "endobj"},
        {"length beyond the end", "<< /Length 900 >>\nstream\nhello\nendstream\n" + tail, true,
         "hello", "endobj"},
        {"no length", "<< /Type /X >>\nstream\nhello\nendstream\n" + tail, true, "hello", "endobj"},
        {"length not an integer", "<< /Length 5.0 >>\nstream\nhello\nendstream\n" + tail, true,
         "hello", "endobj"},
        {"no length and no keyword", "<< /Length /X >>\nstream\nhello\n" + tail, false, "", ">>"},
    };
    for (const auto& c : cases) {
        StreamResult r = parse_stream(c.file);
        EXPECT_EQ(r.isStream, c.isStream) << c.name;
        EXPECT_EQ(r.data, c.data) << c.name;
        EXPECT_EQ(r.next, c.next) << c.name;
    }
}

TEST(ObjectParserTest, StreamWithoutEndKeywordIsWidenedByFiveThousandBytes) {
    std::string filler(6000, 'z');
    // The data begin at offset 23, right after "stream\n", and run for the declared 3 bytes plus
    // 5000 more, since no endstream appears anywhere.
    std::string file = "<< /Length 3 >>\nstream\nabcdef " + filler;
    StreamResult r = parse_stream(file);
    ASSERT_TRUE(r.isStream);
    EXPECT_EQ(r.data, file.substr(23, 3 + 5000));
    // The tokens right behind the declared data follow the stream.
    EXPECT_EQ(r.next, "def");
}

TEST(ObjectParserTest, EndKeywordIsLookedForOnlyNearTheDeclaredEnd) {
    // Here endstream lies about 70000 bytes past the declared end, too far to be found, so the
    // window is again 1 + 5000 = 5001 bytes.
    std::string far = "<< /Length 1 >>\nstream\nx" + std::string(70000, 'y') + "\nendstream";
    StreamResult r = parse_stream(far);
    ASSERT_TRUE(r.isStream);
    EXPECT_EQ(r.data.size(), 5001u);

    // About 60000 bytes past the declared end, the keyword is found. The data are the x and 60000
    // y's, with the line end before endstream dropped.
    std::string near = "<< /Length 1 >>\nstream\nx" + std::string(60000, 'y') + "\nendstream";
    r = parse_stream(near);
    EXPECT_EQ(r.data.size(), 60001u);
}

namespace {
// RC4 written out here, so the test does not rely on the cipher it checks.
std::string rc4(const uint8_t* key, int keyLength, const std::string& text) {
    // Key schedule: the table starts as the identity permutation and is shuffled with the key
    // bytes repeated.
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 255;
        std::swap(s[i], s[j]);
    }
    std::string out = text;
    // Each output byte is the input xored with a keystream byte, so the same call both encrypts
    // and decrypts.
    for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 255]);
    }
    return out;
}

std::string as_hex(const std::string& bytes) {
    std::string out;
    char h[3];
    for (unsigned char c : bytes) {
        std::snprintf(h, sizeof h, "%02X", c);
        out += h;
    }
    return out;
}
}  // namespace

TEST(ObjectParserTest, StringsAndStreamsAreDecryptedWithTheObjectKey) {
    const uint8_t fileKey[5] = {1, 2, 3, 4, 5};
    const int objNum = 0x010203, objGen = 7;
    // The per-object key input is the 5-byte file key, then the low three bytes of the object
    // number with the low byte first (0x010203 gives 03 02 01), then the low two bytes of the
    // generation (7 gives 07 00). Its MD5 digest, cut to 5 + 5 = 10 bytes, is the RC4 key.
    uint8_t keyInput[10] = {1, 2, 3, 4, 5, 0x03, 0x02, 0x01, 7, 0};
    uint8_t objKey[16];
    md5_digest(keyInput, 10, objKey);
    std::string secret = rc4(objKey, 10, "secret text");
    std::string data = rc4(objKey, 10, "stream data");
    // The same encrypted string appears as an array element and as a value inside the stream
    // dictionary, and the stream data are encrypted too; Length 11 matches the data.
    std::string file = "[<" + as_hex(secret) + "> << /S <" + as_hex(secret) +
                       "> /Length 11 >>\nstream\n" + data + "\nendstream\n]";
    ObjectParser parser(nullptr, mem_new<Tokenizer>(nullptr, memory_source(file)), 1);
    PdfValue array;
    // The file key, algorithm, key length 5, object number and generation passed here make the
    // parser decrypt strings and stream data as it reads them.
    parser.nextObject(&array, 0, fileKey, CryptAlgorithm::Rc4, 5, objNum, objGen);
    ASSERT_TRUE(array.isArray());
    PdfValue string, stream, inner;
    array.u.array->getRaw(0, &string);
    array.u.array->getRaw(1, &stream);
    ASSERT_TRUE(string.isString());
    EXPECT_EQ(std::string(string.u.string->getCString(), string.u.string->getLength()),
              "secret text");
    ASSERT_TRUE(stream.isStream());
    EXPECT_EQ(drain(stream.u.stream), "stream data");
    // Strings inside a stream's dictionary are decrypted as well.
    stream_dict(stream.u.stream)->lookup("S", &inner);
    EXPECT_EQ(std::string(inner.u.string->getCString(), inner.u.string->getLength()),
              "secret text");
    inner.free();
    string.free();
    stream.free();
    array.free();

    // Without a key the same bytes are read as stored.
    ObjectParser plain(nullptr, mem_new<Tokenizer>(nullptr, memory_source(file)), 1);
    // This parser has no key, so the string keeps its encrypted bytes.
    plain.nextObject(&array);
    array.u.array->getRaw(0, &string);
    EXPECT_EQ(std::string(string.u.string->getCString(), string.u.string->getLength()), secret);
    string.free();
    array.free();
}

// The parser returns ID as a command and stops there; it does not read the image data itself.
TEST(ObjectParserTest, InlineImageDataIsLeftToTheCaller) {
    const std::string text = "BI /W 1 ID \x01\x02 EI 5";
    ObjectParser parser(nullptr, mem_new<Tokenizer>(nullptr, memory_source(text)), 0);
    PdfValue value;
    std::string seen;
    for (int i = 0; i < 4; ++i) {
        parser.nextObject(&value);
        seen += value_text(value) + ";";
        value.free();
    }
    EXPECT_EQ(seen, "BI;/W;1;ID;");
    // The white space after the keyword is gone; the data are the caller's to read.
    EXPECT_EQ(parser.getTokenizer()->getByte(), 1);
    EXPECT_EQ(parser.getTokenizer()->getByte(), 2);
    // Once the caller has read the data, parsing goes on with EI and the number after it.
    parser.nextObject(&value);
    EXPECT_TRUE(value.isCommand("EI"));
    value.free();
    parser.nextObject(&value);
    EXPECT_TRUE(value.isInt());
    value.free();
}
