#include "drawing/font_codes.h"

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "drawing/encoding_slot_data.h"
#include "drawing/font_table.h"
#include "drawing/truetype_resources.h"
#include "fonts/builtin_font_table.h"

namespace {

constexpr char kUnencodable = '?';

// Reverse of a slot: the code of each Unicode value the slot holds, sorted
// by value. Slot 0 first takes the codes whose value is Windows-1252's own,
// so its stand-ins (the bullets, the second space and hyphen, mu) lose to
// them. At most 256 entries: it lives on the stack, where a table of every
// Unicode value would cost each converted text a large block.
struct ReverseSlot {
    struct Entry {
        uint16_t value;
        uint16_t rank;  // order of taking: of the codes of one value the first wins
        uint8_t code;
    };
    Entry entries[256];
    int count = 0;

    // The code of value, or -1.
    int code_of(long value) const {
        if (value < 0 || value > 0xFFFF) return -1;
        const Entry* end = entries + count;
        const Entry* e = std::lower_bound(entries, end, value,
                                          [](const Entry& a, long v) { return a.value < v; });
        return e != end && e->value == value ? e->code : -1;
    }
};

void reverse_table(PdfWriter* ctx, const FontEntry& font, ReverseSlot& reverse) {
    uint32_t values[256] = {};
    if (const EncodingSlot* slot = pdfw_encoding_slot(ctx, font.encodingSlot)) {
        for (int c = 0; c < 256; ++c) {
            if (!slot->unicode.empty())
                values[c] = slot->unicode[c];
            else if (!slot->glyphs[c].empty())
                values[c] = glyph_name_to_unicode(slot->glyphs[c].c_str());
        }
    } else if (font.encodingSlot == kBuiltinEncodingSlot) {
        const char* const* names = font.name == "ZapfDingbats" ? zapfDingbatsEncoding
                                   : font.name == "Symbol"     ? symbolEncoding
                                                               : nullptr;
        for (int c = 0; names && c < 256; ++c)
            if (names[c]) values[c] = glyph_name_to_unicode(names[c]);
    }
    static const uint8_t kStandIns[] = {127, 129, 141, 143, 144, 157, 160, 173, 181};
    reverse.count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int c = 0; c < 256; ++c) {
            bool standIn = font.encodingSlot == 0 && std::memchr(kStandIns, c, sizeof kStandIns);
            if ((pass == 0) == standIn || !values[c] || values[c] > 0xFFFF) continue;
            reverse.entries[reverse.count] =
                ReverseSlot::Entry{static_cast<uint16_t>(values[c]),
                                   static_cast<uint16_t>(reverse.count), static_cast<uint8_t>(c)};
            ++reverse.count;
        }
    }
    std::sort(reverse.entries, reverse.entries + reverse.count,
              [](const ReverseSlot::Entry& a, const ReverseSlot::Entry& b) {
                  return a.value != b.value ? a.value < b.value : a.rank < b.rank;
              });
}

// The next character of UTF-8 text, or -1 for a malformed sequence (which
// then covers the bytes up to the next lead byte).
long next_utf8(const uint8_t*& p) {
    uint8_t b = *p++;
    if (b < 0x80) return b;
    int extra;
    long value;
    long minimum;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, value = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, value = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, value = b & 0x07, minimum = 0x10000;
    } else {
        return -1;  // a continuation byte without its lead, or no UTF-8 lead at all
    }
    for (int i = 0; i < extra; ++i) {
        if ((*p & 0xC0) != 0x80) return -1;  // cut off: the next character starts here
        value = value << 6 | (*p++ & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    return value;
}

// Calls take(value, bytes) for each character of the text; value -1 for a
// malformed sequence.
template <typename Take>
void each_character(const char* utf8, Take take) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8);
    while (*p) {
        const uint8_t* start = p;
        long value = next_utf8(p);
        take(value, std::string_view(reinterpret_cast<const char*>(start),
                                     static_cast<size_t>(p - start)));
    }
}

std::string single_byte_codes(PdfWriter* ctx, const FontEntry& font, const char* utf8,
                              int& missed) {
    ReverseSlot reverse;
    reverse_table(ctx, font, reverse);
    std::string codes;
    each_character(utf8, [&](long c, std::string_view) {
        if (c == '\n') {
            codes += '\n';
        } else if (int code = reverse.code_of(c); code >= 0) {
            codes += static_cast<char>(code);
        } else {
            codes += kUnencodable;
            ++missed;
        }
    });
    return codes;
}

// One-way conversion from UTF-8 into a code page.
class CodePageConverter {
public:
    explicit CodePageConverter(const char* codePage) : cd_(iconv_open(codePage, "UTF-8")) {}
    ~CodePageConverter() {
        if (ok()) iconv_close(cd_);
    }
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1)); }
    // Appends the bytes of one character; false when the code page has no
    // code of at most two bytes for it.
    bool convert(std::string_view character, std::string& out) {
        char bytes[4];
        char* to = bytes;
        size_t room = sizeof bytes;
        char* from = const_cast<char*>(character.data());
        size_t left = character.size();
        if (iconv(cd_, &from, &left, &to, &room) == static_cast<size_t>(-1) || left != 0 ||
            to - bytes > 2)
            return false;
        out.append(bytes, static_cast<size_t>(to - bytes));
        return true;
    }

private:
    iconv_t cd_;
};

// The bytes of the character set's code page, one character at a time, so
// that a character without bytes there becomes '?' alone.
std::string code_page_codes(PdfWriter* ctx, const FontEntry& font, const char* utf8,
                            int& missed) {
    const CjkCharset* set = cjk_charset(font.charset);
    CodePageConverter converter(set->codePage);
    if (!converter.ok())
        pdfw_report(ctx, kReportError, "no conversion into code page %s", set->codePage);
    std::string codes;
    each_character(utf8, [&](long c, std::string_view bytes) {
        if (c >= 0 && converter.ok() && converter.convert(bytes, codes)) return;
        codes += kUnencodable;
        ++missed;
    });
    return codes;
}

void put_code(std::string& codes, int code) {
    codes += static_cast<char>(code >> 8);
    codes += static_cast<char>(code);
}

// Codes of the font's code table; a character the font has no glyph for is
// one it cannot encode.
std::string two_byte_codes(FontEntry& font, const char* utf8, int& missed) {
    std::string codes;
    each_character(utf8, [&](long c, std::string_view) {
        if (c == '\n') {
            put_code(codes, kLineFeedCode);
            return;
        }
        int code = -1;
        if (c >= 0 && c <= 0xFFFF && tt_font_glyph(font, static_cast<uint16_t>(c)) != 0)
            code = tt_code_for_unicode(font, static_cast<uint16_t>(c));
        if (code < 0) {
            ++missed;
            code = std::max(0, tt_code_for_unicode(font, kUnencodable));
        }
        put_code(codes, code);
    });
    return codes;
}

uint16_t two_byte_value(std::string_view codes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(codes[at]) << 8 |
                                 static_cast<uint8_t>(codes[at + 1]));
}

}  // namespace

FontCoding font_coding(const FontEntry& font) {
    if ((font.fontType != kFontTrueType && font.fontType != kFontOpenTypeCff) ||
        !cjk_charset(font.charset))
        return FontCoding::SingleByte;
    return tt_writes_cid_form(font) ? FontCoding::TwoByte : FontCoding::CodePage;
}

std::string pdfw_utf8_to_font_codes(PdfWriter* ctx, int font, const char* utf8,
                                    int* unencodable) {
    if (unencodable) *unencodable = 0;
    if (!pdfw_valid(ctx) || !utf8) return {};
    FontEntry* entry = pdfw_font_entry(ctx, font);
    if (!entry) {
        pdfw_report(ctx, kReportError, "pdfw_utf8_to_font_codes: font %d is not in the table",
                    font);
        return {};
    }
    int missed = 0;
    std::string codes;
    switch (font_coding(*entry)) {
        case FontCoding::SingleByte:
            codes = single_byte_codes(ctx, *entry, utf8, missed);
            break;
        case FontCoding::CodePage:
            codes = code_page_codes(ctx, *entry, utf8, missed);
            break;
        case FontCoding::TwoByte:
            codes = two_byte_codes(*entry, utf8, missed);
            break;
    }
    if (unencodable) *unencodable = missed;
    return codes;
}

int default_encoding_missing_characters(const char* utf8) {
    // The values of slot 0 are the characters a simple font in the default
    // encoding takes; single_byte_codes gives '?' for every other one.
    int missing = 0;
    each_character(utf8, [&](long c, std::string_view) {
        if (c == '\n') return;
        if (c <= 0 || c > 0xFFFF ||
            std::find(kWinAnsiUnicode, kWinAnsiUnicode + 256, c) == kWinAnsiUnicode + 256)
            ++missing;
    });
    return missing;
}

std::vector<FontChar> font_chars(const FontEntry& font, std::string_view codes) {
    std::vector<FontChar> chars;
    const FontCoding coding = font_coding(font);
    for (size_t at = 0; at < codes.size();) {
        FontChar c;
        c.at = at;
        const auto first = static_cast<uint8_t>(codes[at]);
        const bool pair = at + 1 < codes.size();
        switch (coding) {
            case FontCoding::SingleByte:
                c.length = 1;
                c.width = font.widths[first];
                break;
            case FontCoding::CodePage:
                c.length = pair && cjk_lead_byte(font.charset, first) ? 2 : 1;
                c.width = c.length == 2 ? kDefaultCidWidth : font.widths[first];
                break;
            case FontCoding::TwoByte: {
                c.length = pair ? 2 : 1;
                if (!pair) break;
                const uint16_t code = two_byte_value(codes, at);
                c.lineFeed = code == kLineFeedCode;
                c.blank = code >= 1 && code <= font.codeUnicode.size() &&
                          font.codeUnicode[code - 1] == ' ';
                c.width = c.lineFeed                     ? 0
                          : code < font.codeWidths.size() ? font.codeWidths[code]
                                                          : kDefaultCidWidth;
                break;
            }
        }
        if (c.length == 1 && coding != FontCoding::TwoByte) {
            c.blank = first == ' ';
            c.lineFeed = first == '\n';
        }
        chars.push_back(c);
        at += c.length;
    }
    return chars;
}
