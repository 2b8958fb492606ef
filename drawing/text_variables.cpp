/*
 * Expands backslash variables in overlay text. Each backslash and its letter become a date or
 * time, a page number in plain, offset or zero-padded form, the page count, document information
 * or a part of the file path. pdfw_text_variable_values gathers those values from the writer.
 * expand_text_variables walks the text once, copying plain bytes and expanding each variable
 * through the helpers here. Growth is bounded: the loop stops once the result reaches the input
 * size plus kExpansionRoom, and the end is cut back to a UTF-8 character boundary.
 */
#include "drawing/text_variables.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "writer/page_update.h"
#include "writer/pdf_text.h"

namespace {

// The number of bytes the expansion may add beyond the input before the loop stops and cut_to
// trims the result.
constexpr size_t kExpansionRoom = 10240;
// The longest bracket text pdfw_expand_bracket_number accepts.
constexpr size_t kMaxBracketText = 127;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal digits from text[*at] on, held to INT_MAX; *at moves past all of them.
int64_t saturating_digits(std::string_view text, size_t* at) {
    int64_t value = 0;
    for (; *at < text.size() && is_digit(text[*at]); ++*at) {
        value = value * 10 + (text[*at] - '0');
        // Holding at INT_MAX keeps value * 10 from overflowing on long digit runs: "99999999999"
        // gives INT_MAX.
        if (value > INT_MAX) value = INT_MAX;
    }
    return value;
}

int clamp_int(int64_t value) {
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(value, INT_MIN), INT_MAX));
}

// Zero-pads to width characters, the sign counting toward the width: padded(7, 3) is "007",
// padded(-5, 3) is "-05", and width 0 pads nothing.
std::string padded(int64_t value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, clamp_int(value));
    return buffer;
}

// Characters that end a bracket text; only ']' among them closes it, and any other makes the form
// invalid.
bool is_bracket_delimiter(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case '/':
        case '<':
        case '>':
        case '[':
        case ']':
            return true;
        default:
            return false;
    }
}

std::tm local_now() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string formatted_time(const TextVariableValues& values, char variable) {
    // values.now replaces the clock when set. \D gives dd-mm-yyyy, \d gives mm-dd-yyyy, and any
    // other letter (only \t reaches here) gives hh:mm:ss.
    std::tm now = values.now ? values.now() : local_now();
    char buffer[64];
    if (variable == 'D')
        std::snprintf(buffer, sizeof buffer, "%02d-%02d-%4d", now.tm_mday, now.tm_mon + 1,
                      now.tm_year + 1900);
    else if (variable == 'd')
        std::snprintf(buffer, sizeof buffer, "%02d-%02d-%4d", now.tm_mon + 1, now.tm_mday,
                      now.tm_year + 1900);
    else
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
    return buffer;
}

// "\P" and its forms, from text[at] after the letter; *at moves past the form.
std::string page_form(std::string_view text, size_t* at, int page) {
    size_t i = *at;
    int width = 0;
    int sign = 0;
    // Three forms are read. A sign then digits offsets the page: page 7 and "\P+2" give 9. A digit
    // from 1 to 9 then a sign sets a padding width: "\P3-1" gives "006". Bare digits are added to
    // the page. With none of these the sign stays 0 and the plain page is written.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        sign = text[i] == '+' ? 1 : -1;
        ++i;
    } else if (i + 1 < text.size() && text[i] >= '1' && text[i] <= '9' &&
               (text[i + 1] == '+' || text[i + 1] == '-')) {
        width = text[i] - '0';
        sign = text[i + 1] == '+' ? 1 : -1;
        i += 2;
    } else if (i < text.size() && is_digit(text[i])) {
        sign = 1;
    }
    int64_t n = saturating_digits(text, &i);
    *at = i;
    return padded(int64_t{page} + sign * n, width);
}

// Everything before the path's last '/'; empty without one.
std::string folder_part(const std::string& path) {
    // "/a/b/c.pdf" gives "/a/b"; "/c.pdf", whose only '/' comes first, gives an empty folder.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Everything after the last '/' at or before the second-to-last byte; the
// whole path without one (a trailing '/' thus stays with the last name).
std::string name_part(const std::string& path) {
    // Example: "a/b/" searches from index 2, finds the '/' at 1 and gives "b/"; a path of one byte
    // comes back whole.
    if (path.size() < 2) return path;
    size_t slash = path.rfind('/', path.size() - 2);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void append_value(std::string& out, const std::optional<std::string>& value, char variable) {
    // An unset value writes the backslash and letter back, so the variable shows as written.
    if (value) {
        out += *value;
    } else {
        out += '\\';
        out += variable;
    }
}

// Cuts out to limit bytes, never inside a UTF-8 character.
void cut_to(std::string& out, size_t limit) {
    if (out.size() <= limit) return;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    out.resize(n);
}

}  // namespace

bool pdfw_expand_bracket_number(std::string_view text, size_t at, int base, std::string& out,
                                size_t* next) {
    // The byte after the letter, normally "[", is passed over unread.
    if (at + 1 >= text.size()) return false;
    size_t begin = at + 2;
    size_t end = begin;
    while (end < text.size() && !is_bracket_delimiter(text[end])) ++end;
    // The bracket text must end at ']' before any other delimiter and be at most 127 bytes. The
    // padding width is its whole length, counting the sign and any non-digits.
    if (end >= text.size() || text[end] != ']' || end - begin > kMaxBracketText) return false;
    size_t i = begin;
    int sign = 1;
    if (i < end && (text[i] == '+' || text[i] == '-')) sign = text[i++] == '-' ? -1 : 1;
    // Digits are read only inside the brackets; a count of 0, a negative count or no digits
    // becomes 1. Example: base 5 and "[003]" give k 3, then 5 + 3 - 1 = 7, padded to "007".
    int64_t k = sign * saturating_digits(text.substr(0, end), &i);
    if (k <= 0) k = 1;
    out += padded(int64_t{base} + k - 1, static_cast<int>(end - begin));
    *next = end + 1;
    return true;
}

std::string expand_text_variables(std::string_view text, const TextVariableValues& values) {
    // One expansion may carry the result past the cap; the loop then stops and cut_to trims the
    // overshoot.
    const size_t limit = text.size() + kExpansionRoom;
    std::string out;
    size_t i = 0;
    while (i < text.size() && out.size() < limit) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A lone backslash at the end is kept as it is.
        if (i + 1 >= text.size()) {
            out += '\\';
            break;
        }
        char variable = text[i + 1];
        // Most variables take two bytes; \P and the bracket forms move after further.
        size_t after = i + 2;
        switch (variable) {
            case 'D':
            case 'd':
            case 't':
                out += formatted_time(values, variable);
                break;
            case 'p':
                out += std::to_string(values.page);
                break;
            case 'c':
                out += std::to_string(values.pageCount);
                break;
            case 'P':
                out += page_form(text, &after, values.page);
                break;
            case 'B':
            case 'b': {
                int base = variable == 'B' ? values.pageCount : values.page;
                size_t next = 0;
                // An unclosed form loses its backslash and letter only.
                if (pdfw_expand_bracket_number(text, i + 1, base, out, &next)) after = next;
                break;
            }
            case 'T':
                append_value(out, values.title, variable);
                break;
            case 'A':
                append_value(out, values.author, variable);
                break;
            case 'S':
                append_value(out, values.subject, variable);
                break;
            case 'F':
                out += folder_part(values.path);
                break;
            case 'f':
                out += name_part(values.path);
                break;
            case 'H':
                out += "XXX";
                break;
            case 'h':
                out += '1';
                break;
            case 'n':
                out += '\n';
                break;
            // Two backslashes yield one.
            case '\\':
                out += '\\';
                break;
            // Unknown letters stay as written, backslash included.
            default:
                out += '\\';
                out += variable;
                break;
        }
        i = after;
    }
    cut_to(out, limit);
    return out;
}

TextVariableValues pdfw_text_variable_values(PdfWriter* ctx) {
    TextVariableValues values;
    // An invalid writer yields the defaults: page 0, count 0, no information and an empty path.
    if (!pdfw_valid(ctx)) return values;
    values.page = pdfw_drawn_page_number(ctx);
    values.pageCount = ctx->pageCount;
    // Each set information value is a PDF text string: it is converted to UTF-8, copied, and the
    // converted buffer freed with the writer's allocator. An unset one gives nullopt, which keeps
    // its variable as written.
    auto info = [ctx](InfoKey key) -> std::optional<std::string> {
        const InfoValue& value = ctx->info[static_cast<int>(key)];
        if (!value.bytes) return std::nullopt;
        char* utf8 = utf8_from_pdf_text(ctx, value.bytes, value.length);
        std::string text = utf8;
        pdfw_free(ctx, utf8);
        return text;
    };
    values.title = info(InfoKey::Title);
    values.author = info(InfoKey::Author);
    values.subject = info(InfoKey::Subject);
    if (ctx->fileName) values.path = ctx->fileName;
    return values;
}

std::string pdfw_expand_text_vars(PdfWriter* ctx, std::string_view text) {
    return expand_text_variables(text, pdfw_text_variable_values(ctx));
}
