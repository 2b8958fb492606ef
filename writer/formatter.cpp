/*
 * Builds output in WriterText buffers that grow by doubling and always end in a NUL, and formats
 * into them with a small printf subset. pdfw_vformat copies the literal runs of the format and
 * dispatches each conversion. Integers go through append_integer, and reals through
 * pdfw_format_real, which writes large magnitudes as rounded integers and the rest in fixed point
 * with ctx->decimals fraction digits.
 */
#include "writer/formatter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Smaller magnitudes print as "0", so a tiny negative never shows as "-0".
constexpr double kNearZero = 0.000015;
// Reals from here on are written as integers.
constexpr double kIntegerFrom = 32768;

int64_t power_of_ten(int d) {
    int64_t p = 1;
    while (d-- > 0) p *= 10;
    return p;
}

// Digits of value in base (10 or 16), most significant first; returns the count.
int digits_of(uint64_t value, unsigned base, const char* alphabet, char* out) {
    // 24 bytes hold any 64-bit value: 20 decimal or 16 hex digits.
    char reversed[24];
    int n = 0;
    do {
        reversed[n++] = alphabet[value % base];
        value /= base;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

void append_integer(PdfWriter* ctx, WriterText& text, uint64_t magnitude, bool negative,
                    unsigned base, char fill, int width) {
    if (negative) writer_text_append(ctx, text, "-", 1);
    if (magnitude == 0) {
        // Zero is padded with zeros whatever the fill: width 5 gives "00000".
        int zeros = width > 0 ? width : 1;
        for (int i = 0; i < zeros; ++i) writer_text_append(ctx, text, "0", 1);
        return;
    }
    char digits[24];
    int n = digits_of(magnitude, base, base == 16 ? "0123456789ABCDEF" : "0123456789", digits);
    // Padding comes after the sign: %05d of -42 gives "-00042", and %5d gives "-   42".
    for (int i = n; i < width; ++i) writer_text_append(ctx, text, &fill, 1);
    writer_text_append(ctx, text, digits, n);
}

}  // namespace

void writer_text_reserve(PdfWriter* ctx, WriterText& text, int64_t n) {
    // The +1 keeps room for the NUL. Example: length 300, n 10 and capacity 256 double to 512.
    if (text.length + n + 1 <= text.capacity) return;
    int64_t capacity = text.capacity > 0 ? text.capacity : 256;
    while (capacity < text.length + n + 1) capacity *= 2;
    text.data =
        static_cast<char*>(pdfw_realloc(ctx, text.data, static_cast<size_t>(capacity), "text"));
    text.capacity = capacity;
}

void writer_text_append(PdfWriter* ctx, WriterText& text, const void* bytes, int64_t n) {
    // An empty append leaves the buffer untouched, so an empty text may still have null data.
    if (n <= 0) return;
    writer_text_reserve(ctx, text, n);
    std::memcpy(text.data + text.length, bytes, static_cast<size_t>(n));
    text.length += n;
    text.data[text.length] = '\0';
}

void writer_text_append(PdfWriter* ctx, WriterText& text, const char* s) {
    writer_text_append(ctx, text, s, static_cast<int64_t>(std::strlen(s)));
}

void writer_text_free(PdfWriter* ctx, WriterText& text) {
    pdfw_free(ctx, text.data);
    text = WriterText{nullptr, 0, 0};
}

void pdfw_format_real(PdfWriter* ctx, WriterText& text, double x) {
    if (!std::isfinite(x)) {
        pdfw_report(ctx, kReportError, "cannot write the real %g", x);
        writer_text_append(ctx, text, "0", 1);
        return;
    }
    if (std::fabs(x) < kNearZero) {
        writer_text_append(ctx, text, "0", 1);
        return;
    }
    bool negative = x < 0;
    if (negative) x = -x;
    if (x >= kIntegerFrom) {
        double rounded = std::floor(x + 0.5);
        if (rounded > 2147483647.0)
            pdfw_report(ctx, kReportWarning, "real %g beyond the integer range", rounded);
        // 400 bytes cover %.0f of any finite double, whose integer part has at most 309 digits.
        char digits[400];
        int n = std::snprintf(digits, sizeof digits, "%s%.0f", negative ? "-" : "", rounded);
        writer_text_append(ctx, text, digits, n);
        return;
    }
    // Decimals are clamped to 0..9, so the scale stays within int64_t.
    int d = ctx->decimals < 0 ? 0 : (ctx->decimals > 9 ? 9 : ctx->decimals);
    int64_t scale = power_of_ten(d);
    double whole = std::floor(x);
    auto i = static_cast<int64_t>(whole);
    // Rounding can carry into the whole part: 2.99996 with 4 decimals gives m 10000, so it prints
    // "3". -0.00002 rounds to i 0 and m 0, so the minus sign is dropped.
    auto m = static_cast<int64_t>(std::floor((x - whole) * static_cast<double>(scale) + 0.5));
    if (m >= scale) {
        ++i;
        m = 0;
    }
    append_integer(ctx, text, static_cast<uint64_t>(i), negative && (i != 0 || m != 0), 10, ' ', 0);
    if (m == 0) return;
    char fraction[16];
    int n = d;
    // The fraction is filled from the right with leading zeros, then trailing zeros are trimmed: m
    // 50 with 4 decimals gives "0050", then ".005".
    for (int k = d - 1; k >= 0; --k) {
        fraction[k] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    while (n > 0 && fraction[n - 1] == '0') --n;
    writer_text_append(ctx, text, ".", 1);
    writer_text_append(ctx, text, fraction, n);
}

void pdfw_vformat(PdfWriter* ctx, WriterText& text, const char* format, va_list args) {
    const char* p = format;
    while (*p) {
        const char* run = p;
        while (*p && *p != '%') ++p;
        writer_text_append(ctx, text, run, p - run);
        if (!*p) break;
        ++p;  // the '%'
        if (*p == '%') {
            writer_text_append(ctx, text, "%", 1);
            ++p;
            continue;
        }
        char fill = ' ';
        if (*p == '0') {
            fill = '0';
            ++p;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        bool isLong = false;
        if (*p == 'l') {
            isLong = true;
            ++p;
        }
        char conversion = *p;
        if (conversion) ++p;
        switch (conversion) {
            case 'd': {
                int64_t v = isLong ? va_arg(args, long) : va_arg(args, int);
                // Negation in unsigned arithmetic keeps the most negative value from overflowing.
                uint64_t magnitude =
                    v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                append_integer(ctx, text, magnitude, v < 0, 10, fill, width);
                break;
            }
            case 'X': {
                // Hexadecimal is read as unsigned and never gets a sign.
                uint64_t v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
                append_integer(ctx, text, v, false, 16, fill, width);
                break;
            }
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                writer_text_append(ctx, text, &c, 1);
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                // A null string appends nothing.
                writer_text_append(ctx, text, s ? s : "");
                break;
            }
            case 'f':
                pdfw_format_real(ctx, text, va_arg(args, double));
                break;
            default:
                // Consumes no argument; a '%' at the end of the format is reported as '?'.
                pdfw_report(ctx, kReportError, "formatter: unknown conversion '%c'",
                            conversion ? conversion : '?');
                break;
        }
    }
}

void pdfw_format(PdfWriter* ctx, WriterText& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    pdfw_vformat(ctx, text, format, args);
    va_end(args);
}
