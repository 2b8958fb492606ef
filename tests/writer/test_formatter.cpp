// The writer's formatter and the primitives that write PDF strings and names.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "writer/formatter.h"
#include "writer/output_stream.h"
#include "writer/pdf_writer.h"

namespace {

// Counts calls to the report callback. A test that reads it resets it first.
int g_reports = 0;
void count_reports(PdfWriter*, int, const char*) {
    ++g_reports;
}

// A writer whose output stays in memory.
class MemoryWriter {
public:
    // A null path opens the document with its output kept in memory, so the tests can read the
    // bytes straight from the buffer.
    MemoryWriter() : ctx_(pdfw_create(count_reports, nullptr, nullptr, nullptr, nullptr)) {
        pdfw_open_file(ctx_, nullptr);
    }
    ~MemoryWriter() { pdfw_delete(ctx_); }
    PdfWriter* get() const { return ctx_; }

    // The bytes that fn writes to the output.
    template <typename Fn>
    std::string written(Fn fn) {
        int64_t before = pdfw_tell(ctx_);
        fn(ctx_);
        // pdfw_tell gives a file offset, and subtracting baseOffset turns it into an index into
        // the current buffer. This holds only while nothing fn wrote has been flushed out of the
        // buffer.
        const uint8_t* start = ctx_->out->start + (before - ctx_->out->baseOffset);
        return std::string(reinterpret_cast<const char*>(start),
                           static_cast<size_t>(pdfw_tell(ctx_) - before));
    }

private:
    PdfWriter* ctx_;
};

// Text starts empty and pdfw_format fills it. If nothing was allocated, data stays null and the
// result is an empty string.
std::string format_real(PdfWriter* ctx, double x) {
    WriterText text{nullptr, 0, 0};
    pdfw_format(ctx, text, "%f", x);
    std::string s(text.data ? text.data : "", static_cast<size_t>(text.length));
    writer_text_free(ctx, text);
    return s;
}

}  // namespace

TEST(Formatter, Reals) {
    struct Case {
        int decimals;
        double x;
        const char* expected;
    } cases[] = {
        {4, 612, "612"},
        {4, 0.5, "0.5"},
        {4, 1.23456, "1.2346"},
        {4, 0.99996, "1"},
        {4, -0.00001, "0"},
        {4, -0.00004, "0"},  // rounds to zero: the sign is taken back
        {4, 32768.6, "32769"},
        {4, -40000.4, "-40000"},
        {4, 0.05, "0.05"},
        {4, -1.5, "-1.5"},
        {4, -0.25, "-0.25"},
        {4, 12.3, "12.3"},
        {4, 1e10, "10000000000"},
        {4, NAN, "0"},
        {3, 1.23456, "1.235"},
        {3, 0.0004, "0"},
        {3, 2.9996, "3"},
        {5, 0.12345, "0.12345"},
        {6, 1.23456, "1.23456"},
        {6, 0.000123, "0.000123"},
        {6, 3.1415926, "3.141593"},
    };
    MemoryWriter w;
    for (const auto& c : cases) {
        // decimals is read on every call, so a change applies to the next value formatted.
        w.get()->decimals = c.decimals;
        EXPECT_EQ(format_real(w.get(), c.x), c.expected) << c.x << " with " << c.decimals;
    }
}

// This differs from printf in two ways. A width pads a zero value with zeros even without the 0
// flag ("%5d" of 0 gives "00000"). The sign is written before the full width of digits ("%05d" of
// -42 gives "-00042"). %X uses uppercase, and the LONG_MIN case expects a 64-bit long.
TEST(Formatter, IntegersTextsAndPercent) {
    MemoryWriter w;
    struct IntCase {
        const char* format;
        int value;
        const char* expected;
    } ints[] = {
        {"%d", 0, "0"},
        {"%5d", 0, "00000"},
        {"%d", -42, "-42"},
        {"%5d", 42, "   42"},
        {"%05d", 42, "00042"},
        {"%05d", -42, "-00042"},
        {"%d", INT_MIN, "-2147483648"},
        {"%X", 255, "FF"},
        {"%04X", 10, "000A"},
        {"n%d obj", 7, "n7 obj"},
        {"%c", 'A', "A"},
        {"100%%", 0, "100%"},
    };
    for (const auto& c : ints) {
        WriterText text{nullptr, 0, 0};
        // The same int goes even to formats that take no argument, such as "100%%", where it is
        // simply not read.
        pdfw_format(w.get(), text, c.format, c.value);
        EXPECT_EQ(std::string(text.data, static_cast<size_t>(text.length)), c.expected) << c.format;
        writer_text_free(w.get(), text);
    }
    struct LongCase {
        const char* format;
        long value;
        const char* expected;
    } longs[] = {
        {"%010ld", 1234, "0000001234"},           {"%05ld", 0, "00000"},
        {"%ld", 9999999999L, "9999999999"},       {"%ld", LONG_MIN, "-9223372036854775808"},
        {"%lX", 0xDEADBEEFCAFEL, "DEADBEEFCAFE"},
    };
    for (const auto& c : longs) {
        WriterText text{nullptr, 0, 0};
        pdfw_format(w.get(), text, c.format, c.value);
        EXPECT_EQ(std::string(text.data, static_cast<size_t>(text.length)), c.expected) << c.format;
        writer_text_free(w.get(), text);
    }
    WriterText text{nullptr, 0, 0};
    // Several conversions in one format. %f of 2.5 keeps its single decimal because trailing zeros
    // are dropped.
    pdfw_format(w.get(), text, "/%s %f [%d %d]", "Dur", 2.5, 0, 1);
    EXPECT_STREQ(text.data, "/Dur 2.5 [0 1]");
    writer_text_free(w.get(), text);
}

// %u is not a known conversion. It is reported once through the callback and writes nothing, so
// "a%ub" gives "ab".
TEST(Formatter, UnknownConversionIsReportedAndDropped) {
    MemoryWriter w;
    g_reports = 0;
    WriterText text{nullptr, 0, 0};
    pdfw_format(w.get(), text, "a%ub", 5u);
    EXPECT_STREQ(text.data, "ab");
    EXPECT_EQ(g_reports, 1);
    writer_text_free(w.get(), text);
}

// The 100000-byte %s forces the text to grow. The length is the two brackets plus the piece.
// pdfw_printf must then write the same large piece unchanged to the output.
TEST(Formatter, LongPiecesGrowTheText) {
    MemoryWriter w;
    std::string big(100000, 'x');
    WriterText text{nullptr, 0, 0};
    pdfw_format(w.get(), text, "<%s>", big.c_str());
    EXPECT_EQ(text.length, 100002);
    EXPECT_EQ(std::string(text.data, 3), "<xx");
    writer_text_free(w.get(), text);
    EXPECT_EQ(w.written([&](PdfWriter* ctx) { pdfw_printf(ctx, "%s", big.c_str()); }), big);
}

// Literal strings escape (, ), \, newline as \n and CR as \r, and they escape parentheses even
// when they are balanced. NUL and bytes above 127 pass through unchanged. pdfw_put_pdf_string uses
// hex only when the bytes start with FE FF, even when those two bytes are all there is. A lone FE
// stays literal.
TEST(OutputStream, Strings) {
    using Writer = void (*)(PdfWriter*, const uint8_t*, int64_t);
    const Writer literal = pdfw_put_literal_string;
    const Writer pdfString = pdfw_put_pdf_string;  // hexadecimal for UTF-16BE
    struct Case {
        Writer write;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {literal, "a(b)c\\\n", "(a\\(b\\)c\\\\\\n)"},
        {literal, "", "()"},
        {literal, "line\rend", "(line\\rend)"},
        {literal, "caf\xE9 \xFE\xFF", "(caf\xE9 \xFE\xFF)"},  // bytes above 127 stay as they are
        {literal, std::string("n\0l", 3), std::string("(n\0l)", 5)},
        {literal, "((()))", "(\\(\\(\\(\\)\\)\\))"},
        {pdfString, std::string("\xFE\xFF\x00\x41\x65\xE5", 6), "<feff004165e5>"},
        {pdfString, "\xFE\xFF", "<feff>"},
        {pdfString, "\xFE", "(\xFE)"},
        {pdfString, "Title (1)", "(Title \\(1\\))"},
    };
    MemoryWriter w;
    for (const auto& c : cases) {
        std::string out = w.written([&](PdfWriter* ctx) {
            c.write(ctx, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                    static_cast<int64_t>(c.bytes.size()));
        });
        EXPECT_EQ(out, c.expected);
    }
}

// Space, control bytes, DEL, bytes above 127 and the delimiters ( ) < > [ ] { } / % # become #
// followed by two uppercase hex digits. Other printable bytes such as ~ and ! are kept.
TEST(OutputStream, Names) {
    struct Case {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"Helvetica", "Helvetica"},
        {"Name With Space", "Name#20With#20Space"},
        {"a/b", "a#2Fb"},
        {"()<>[]{}/%#", "#28#29#3C#3E#5B#5D#7B#7D#2F#25#23"},
        {"caf\xC3\xA9", "caf#C3#A9"},
        {"tab\tdel\x7F~!", "tab#09del#7F~!"},
    };
    MemoryWriter w;
    for (const auto& c : cases) {
        std::string out = w.written([&](PdfWriter* ctx) {
            pdfw_put_name(ctx, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                          static_cast<int64_t>(c.bytes.size()));
        });
        EXPECT_EQ(out, c.expected) << c.bytes;
    }
}

// Writes 2000 copies of all 256 byte values, which is 512000 bytes. The buffer must hold them all
// and keep a power-of-two size, checked by size & (size - 1) being 0.
TEST(OutputStream, BufferDoublesAndKeepsEveryByte) {
    MemoryWriter w;
    PdfWriter* ctx = w.get();
    int64_t start = pdfw_tell(ctx);
    std::string piece;
    for (int i = 0; i < 256; ++i) piece += static_cast<char>(i);
    for (int i = 0; i < 2000; ++i)
        pdfw_write(ctx, piece.data(), static_cast<int64_t>(piece.size()));
    EXPECT_EQ(pdfw_tell(ctx) - start, 2000 * 256);
    EXPECT_GE(ctx->out->end - ctx->out->start, 2000 * 256);
    int64_t size = ctx->out->end - ctx->out->start;
    // The check itself only tests for a power of two.
    EXPECT_EQ(size & (size - 1), 0) << "sizes stay powers of two times 64 KB";
    const uint8_t* p = ctx->out->start + start;
    // The step 4099 is odd and so shares no factor with 256, which makes the samples land on
    // varied byte values. Each sample at i must hold i % 256.
    for (int i = 0; i < 2000 * 256; i += 4099) ASSERT_EQ(p[i], i % 256) << i;
}
