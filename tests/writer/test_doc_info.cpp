// Document information: text conversion from and to PDF text strings, the
// Info dictionary as qpdf reads it back, and dates in several time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "support/grow_string.h"
#include "support/mem.h"
#include "pdf/object.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"
#include "writer/doc_info.h"
#include "writer/new_file.h"
#include "writer/page_writer.h"
#include "writer/pdf_text.h"
#include "writer/pdf_writer.h"

using testing_support::read_file;
using testing_support::TempDir;
using namespace writer_checks;

namespace {

// Writes each byte as two lowercase hex digits with no separators. For 0xE9, 0xE9 >> 4 is 14 and
// gives 'e', and 0xE9 & 15 is 9 and gives '9', so the result is "e9". The expected strings below
// are compared after their spaces are removed, so they must be lowercase too.
std::string hex(const uint8_t* bytes, int64_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int64_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Sets TZ for the lifetime of the object and puts the old value back.
class ScopedTimeZone {
public:
    // Keeps the earlier TZ only if one was set, then sets the new zone. tzset makes the C library
    // reread TZ, so local-time conversions made after this point use the new zone.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts the environment back as it was: a TZ that was absent before is unset again rather than
    // set to some value. tzset runs again so later code sees the restored zone.
    ~ScopedTimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // An empty optional means TZ was absent, which is not the same as TZ set to an empty string.
    std::optional<std::string> old_;
};

}  // namespace

// The result is one byte per character while every character has a single-byte form. Otherwise the
// whole string becomes UTF-16BE after FE FF. For "Caf\xC3\xA9 Zo\xC3\xAB", é becomes e9 and ë
// becomes eb. In the þÿ case both letters have single bytes, but those bytes would open the string
// with the mark, so UTF-16 is used. Invalid, overlong or cut UTF-8 turns into fffd units.
TEST(PdfText, FromUtf8) {
    struct Case {
        std::string utf8;
        std::string hexBytes;
    } cases[] = {
        {"", ""},
        {"Plain (ASCII)", "506c61696e20284153434949 29"},
        {"Caf\xC3\xA9 Zo\xC3\xAB", "436166e9205a6feb"},             // Latin-1 letters
        {"\xE2\x82\xAC \xE2\x80\x94 \xEF\xAC\x81", "a0208420 93"},  // euro, em dash, fi
        {"\xE6\x97\xA5\xE6\x9C\xAC", "feff65e5672c"},               // CJK: UTF-16BE
        {"a\xF0\x9F\x98\x80", "feff0061d83dde00"},                  // a surrogate pair
        {"\xC3\xBE\xC3\xBF!", "feff00fe00ff0021"},  // "þÿ" would read as a byte-order mark
        {"bad\xFF", "feff006200610064fffd"},        // invalid UTF-8
        {"\xC0\xAF", "fefffffdfffd"},               // an overlong "/"
        {"\xE2\x82", "fefffffdfffd"},               // a cut sequence
    };
    PdfWriter* ctx = pdfw_create_default();
    for (const auto& c : cases) {
        InfoValue v = pdf_text_from_utf8(ctx, c.utf8.data(), static_cast<int64_t>(c.utf8.size()));
        std::string expected = c.hexBytes;
        // The spaces in the expected hex only group the digits in the table, so they are removed
        // before comparing.
        std::erase(expected, ' ');
        EXPECT_EQ(hex(v.bytes, v.length), expected) << c.utf8;
        // Even empty input must give a non-null block, and the caller frees it with pdfw_free.
        ASSERT_NE(v.bytes, nullptr);
        pdfw_free(ctx, v.bytes);
    }
    pdfw_delete(ctx);
}

// Bytes without an FE FF prefix decode one by one, and bytes with no defined meaning are dropped.
// FE FF selects UTF-16BE: a surrogate pair joins into one 4-byte character, and a lone surrogate,
// a trailing odd byte and a NUL unit are all dropped. An EF BB BF prefix marks UTF-8, which is
// kept as it is without the mark.
TEST(PdfText, ToUtf8) {
    struct Case {
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"Caf\xE9", "Caf\xC3\xA9"},
        {"\xA0\x84\x93", "\xE2\x82\xAC\xE2\x80\x94\xEF\xAC\x81"},
        {"\x7F\x9F\xAD", ""},  // bytes PDFDocEncoding leaves undefined
        {std::string("\xFE\xFF\x65\xE5\x67\x2C", 6), "\xE6\x97\xA5\xE6\x9C\xAC"},
        {std::string("\xFE\xFF\xD8\x3D\xDE\x00\x00\x61", 8),
         "\xF0\x9F\x98\x80"
         "a"},
        {std::string("\xFE\xFF\xDC\x00\x00\x62\x00", 7), "b"},  // lone surrogate, odd byte
        {std::string("\xFE\xFF\x00\x00\x00\x63", 6), "c"},      // a NUL unit
        {"\xEF\xBB\xBFUTF-8 \xC3\xA9", "UTF-8 \xC3\xA9"},
    };
    PdfWriter* ctx = pdfw_create_default();
    for (const auto& c : cases) {
        char* text = utf8_from_pdf_text(ctx, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                        static_cast<int64_t>(c.bytes.size()));
        // The result is used as a C string, so it must be non-null and NUL-terminated. On failure
        // the input is printed in hex because it is often not printable.
        EXPECT_EQ(std::string(text), c.utf8) << hex(
            reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int64_t>(c.bytes.size()));
        pdfw_free(ctx, text);
    }
    pdfw_delete(ctx);
}

// Each title goes through a complete file and is read back by qpdf, so encoding and escaping must
// survive a real parse. Author gets the same text to show the handling is not tied to Title.
// Subject is never set and must be absent.
TEST(DocInfo, TitlesReadBackByQpdf) {
    const char* titles[] = {
        "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x93 Zo\xC3\xAB",  // Latin-1 and PDFDoc
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE6\x9B\xB8",  // CJK
        "a (b) \\ c ) ( \\n",                                                        // escapes
        "\xED\x95\x9C\xEA\xB8\x80 (\xF0\x9F\x98\x80)",  // Hangul, emoji
        "line\nbreak\rreturn",
        "\xC3\xBE\xC3\xBF looks like a byte-order mark",
    };
    TempDir dir;
    for (const char* title : titles) {
        SCOPED_TRACE(title);
        // Every round uses the same file name, so each round's writer replaces the file from the
        // round before.
        std::string path = dir.file("i.pdf");
        PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
        ASSERT_NE(ctx, nullptr);
        pdfw_set_info(ctx, InfoKey::Title, title);
        pdfw_set_info(ctx, InfoKey::Author, title);
        pdfw_set_info(ctx, InfoKey::Keywords, "k1, k2");
        // One blank page makes the file a complete document for qpdf to check.
        pdfw_begin_page(ctx, 100, 100);
        pdfw_end_page(ctx);
        ASSERT_EQ(pdfw_close(ctx), 1);
        EXPECT_EQ(qpdf_problems(path), "");
        auto info = info_entries(path);
        EXPECT_EQ(info["/Title"], title);
        EXPECT_EQ(info["/Author"], title);
        EXPECT_EQ(info["/Keywords"], "k1, k2");
        EXPECT_EQ(info.count("/Subject"), 0u);
        EXPECT_EQ(info.count("<error>"), 0u);
    }
}

// The exact bytes are pinned: Title comes first, then the built-in producer and the two dates.
// There are two spaces after "obj" and one after each entry. Trapped is set but must not appear in
// the dictionary.
TEST(DocInfo, EntriesInOrderWithTheBuiltInProducer) {
    TempDir dir;
    std::string path = dir.file("o.pdf");
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    pdfw_set_info(ctx, InfoKey::Title, "T");
    pdfw_set_info(ctx, InfoKey::Trapped, "True");  // kept, not written
    ASSERT_EQ(pdfw_close(ctx), 1);
    std::string file = read_file(path);
    // The dates are matched only loosely, as "D:", fourteen digits and any zone suffix up to the
    // closing parenthesis, because they depend on the clock and the local zone.
    std::regex pattern(
        "\\d+ 0 obj  <</Title \\(T\\) /Producer \\(Pellwyn Sheafwright 1\\.00\\) "
        "/CreationDate \\(D:\\d{14}[^)]*\\) /ModDate \\(D:\\d{14}[^)]*\\) >> endobj ");
    EXPECT_TRUE(std::regex_search(file, pattern)) << file;
    // Pins the length of the built-in producer text at 24 bytes.
    EXPECT_EQ(std::string(kBuiltInProducer).size(), 24u);

    // Setting Producer and then unsetting it with nullptr must bring back the built-in value, not
    // leave the entry empty.
    ctx = pdfw_new_writer(path.c_str(), 14);
    pdfw_set_info(ctx, InfoKey::Producer, "Mine");
    pdfw_set_info(ctx, InfoKey::Producer, nullptr);  // unset again
    pdfw_set_info(ctx, InfoKey::Creator, "C");
    ASSERT_EQ(pdfw_close(ctx), 1);
    auto info = info_entries(path);
    EXPECT_EQ(info["/Producer"], kBuiltInProducer);
    EXPECT_EQ(info["/Creator"], "C");
}

// pdf_date_text formats a time in the current local zone. UTC gives "Z", other zones give ±hh'mm'.
// The cases cover half-hour offsets on both sides and one rule that gives -04'00' in July and
// -05'00' in November. For example, t under JST-9 is 22:13:20 UTC plus nine hours, which is
// 07:13:20 on the next day, so the text is 20231115071320+09'00'.
TEST(DocInfo, DatesCarryTheLocalZone) {
    const time_t t = 1700000000;       // 2023-11-14 22:13:20 UTC
    const time_t summer = 1690000000;  // 2023-07-22 04:26:40 UTC
    struct Case {
        const char* zone;
        time_t when;
        const char* expected;
    } cases[] = {
        {"UTC0", t, "D:20231114221320Z"},
        {"JST-9", t, "D:20231115071320+09'00'"},
        {"NST+3:30", t, "D:20231114184320-03'30'"},
        {"EST5EDT,M3.2.0,M11.1.0", summer, "D:20230722002640-04'00'"},
        {"EST5EDT,M3.2.0,M11.1.0", t, "D:20231114171320-05'00'"},
        {"IST-5:30", summer, "D:20230722095640+05'30'"},
    };
    for (const auto& c : cases) {
        // Each case sets its own zone, and TZ is put back when the iteration ends.
        ScopedTimeZone zone(c.zone);
        // The longest form is "D:", fourteen digits and "+hh'mm'", which is 2 + 14 + 7 = 23
        // characters, so 32 bytes leave room for the NUL.
        char text[32];
        pdf_date_text(c.when, text);
        EXPECT_STREQ(text, c.expected) << c.zone;
    }
}

// Same rule as above, but through a whole written file, for both dates.
TEST(DocInfo, WrittenDatesUseTheZoneOfTheMachine) {
    struct Case {
        const char* zone;
        const char* suffix;
    } cases[] = {{"JST-9", "+09'00'"}, {"NST+3:30", "-03'30'"}, {"UTC0", "Z"}};
    TempDir dir;
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        std::string path = dir.file("d.pdf");
        PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(pdfw_close(ctx), 1);
        auto info = info_entries(path);
        for (const char* key : {"/CreationDate", "/ModDate"}) {
            std::string date = info[key];
            // regex_match must cover the whole value, so the date has to begin with "D:" and
            // fourteen digits.
            EXPECT_TRUE(std::regex_match(date, std::regex("D:\\d{14}.*"))) << date;
            // substr(16) skips "D:" and the fourteen digits and leaves only the zone part, for
            // example "+09'00'" under JST-9.
            EXPECT_EQ(date.substr(16), c.suffix) << c.zone << " " << key;
        }
    }
}

// The stored date is written with its own bytes, but its ") /Evil (x" part must be escaped.
// Otherwise it would close the string early and add a /Evil key. qpdf must read the whole value
// back and find no /Evil entry.
TEST(DocInfo, StoredCreationDateIsEscaped) {
    TempDir dir;
    std::string path = dir.file("c.pdf");
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    const char stored[] = "D:19991231235959+01'00') /Evil (x";
    // The bytes are allocated through the writer and not freed here. sizeof counts the final NUL,
    // so the length passed subtracts one.
    auto* bytes = static_cast<uint8_t*>(pdfw_alloc(ctx, sizeof stored, "test"));
    std::memcpy(bytes, stored, sizeof stored);
    pdfw_set_info_value(ctx, InfoKey::CreationDate, InfoValue{bytes, sizeof stored - 1});
    ASSERT_EQ(pdfw_close(ctx), 1);
    EXPECT_EQ(qpdf_problems(path), "");
    auto info = info_entries(path);
    EXPECT_EQ(info["/CreationDate"], stored);
    EXPECT_EQ(info.count("/Evil"), 0u);
}

// The dictionary is built by hand. Title is UTF-16BE bytes, Author is a single-byte string,
// Subject is an integer and Keywords is missing. The bytes call returns the raw string bytes and
// the text call returns UTF-8. An entry that is not a string and a missing entry both give null
// from both calls.
TEST(DocInfo, ValuesFromASourceDictionary) {
    PdfDict dict(nullptr);
    auto add_string = [&](const char* key, const std::string& bytes) {
        PdfValue v;
        // The length is given explicitly because the Title bytes contain a NUL.
        v.initString(mem_new<GrowString>(bytes.data(), static_cast<int>(bytes.size())));
        dict.add(mem_strdup(key), &v);
    };
    add_string("Title", std::string("\xFE\xFF\x00\x41\x65\xE5", 6));
    add_string("Author", "Zo\xEB");
    PdfValue number;
    number.initInt(7);
    dict.add(mem_strdup("Subject"), &number);

    PdfWriter* ctx = pdfw_create_default();
    struct Case {
        const char* key;
        bool isString;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"Title", true, std::string("\xFE\xFF\x00\x41\x65\xE5", 6), "A\xE6\x97\xA5"},
        {"Author", true, "Zo\xEB", "Zo\xC3\xAB"},
        {"Subject", false, "", ""},
        {"Keywords", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        InfoValue v = pdfw_info_bytes_from_source(ctx, &dict, c.key);
        char* text = pdfw_info_text_from_source(ctx, &dict, c.key);
        if (!c.isString) {
            EXPECT_EQ(v.bytes, nullptr);
            EXPECT_EQ(text, nullptr);
            continue;
        }
        ASSERT_NE(v.bytes, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(v.bytes), static_cast<size_t>(v.length)),
                  c.bytes);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.utf8);
        // Both results are freed here. The cases that are not strings skip this through continue,
        // since both results are null there.
        pdfw_free(ctx, v.bytes);
        pdfw_free(ctx, text);
    }
    pdfw_delete(ctx);
}
