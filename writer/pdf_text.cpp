/*
 * Converts text between UTF-8 and the byte forms of PDF text strings: UTF-8 is decoded through
 * next_code_point, and each code point is written as a PDFDocEncoding byte, UTF-16BE units or
 * UTF-8 bytes. Results are built in a WriterText allocated through the writer and handed to the
 * caller without a copy.
 */
#include "writer/pdf_text.h"

#include <cstring>

#include "pdf/pdf_doc_encoding.h"
#include "writer/formatter.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// The code point at p (advancing p); malformed, overlong or surrogate
// sequences give U+FFFD and advance one byte.
uint32_t next_code_point(const uint8_t*& p, const uint8_t* end) {
    uint8_t lead = *p++;
    if (lead < 0x80) return lead;
    int extra;
    uint32_t cp;
    uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    // A sequence cut short by the end, or with a follower byte not of the form 10xxxxxx, fails
    // before p moves past the lead byte, so decoding resumes at the next byte. Example: E2 82 AC
    // builds 0x2, then 0x82, then 0x20AC. C0 80 builds 0, below its minimum 0x80, and gives
    // U+FFFD.
    if (end - p < extra) return kReplacement;
    for (int i = 0; i < extra; ++i)
        if ((p[i] & 0xC0) != 0x80) return kReplacement;
    for (int i = 0; i < extra; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    p += extra;
    return cp;
}

void append_utf16(PdfWriter* ctx, WriterText& out, uint32_t cp) {
    auto unit = [&](uint32_t u) {
        uint8_t pair[2] = {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
        writer_text_append(ctx, out, pair, 2);
    };
    if (cp < 0x10000) {
        unit(cp);
    } else {
        // Above U+FFFF a surrogate pair is written; e.g. U+1F600 leaves 0xF600, giving D83D then
        // DE00.
        cp -= 0x10000;
        unit(0xD800 | (cp >> 10));
        unit(0xDC00 | (cp & 0x3FF));
    }
}

void append_utf8(PdfWriter* ctx, WriterText& out, uint32_t cp) {
    uint8_t b[4];
    int n;
    if (cp < 0x80) {
        b[0] = static_cast<uint8_t>(cp), n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<uint8_t>(0xC0 | (cp >> 6)), n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<uint8_t>(0xE0 | (cp >> 12)), n = 3;
    } else {
        b[0] = static_cast<uint8_t>(0xF0 | (cp >> 18)), n = 4;
    }
    // Follower bytes carry six bits each, highest first; U+20AC gives E2 82 AC.
    for (int i = 1; i < n; ++i)
        b[i] = static_cast<uint8_t>(0x80 | ((cp >> (6 * (n - 1 - i))) & 0x3F));
    writer_text_append(ctx, out, b, n);
}

// The buffer moves into the InfoValue uncopied, so the caller now owns it.
InfoValue take_bytes(WriterText& text) {
    return InfoValue{reinterpret_cast<uint8_t*>(text.data), text.length};
}

}  // namespace

InfoValue pdf_text_from_utf8(PdfWriter* ctx, const char* utf8, int64_t n) {
    const auto* begin = reinterpret_cast<const uint8_t*>(utf8);
    const uint8_t* end = begin + n;
    WriterText out{nullptr, 0, 0};
    bool singleByte = true;
    // The first pass stops at the first code point for which pdf_doc_encode returns a negative
    // value.
    for (const uint8_t* p = begin; p < end && singleByte;) {
        int b = pdf_doc_encode(next_code_point(p, end));
        if (b < 0) {
            singleByte = false;
        } else {
            auto byte = static_cast<uint8_t>(b);
            writer_text_append(ctx, out, &byte, 1);
        }
    }
    if (singleByte && out.length >= 2 && static_cast<uint8_t>(out.data[0]) == 0xFE &&
        static_cast<uint8_t>(out.data[1]) == 0xFF)
        singleByte = false;
    if (singleByte) {
        // Empty input still allocates one zeroed byte, so the data pointer is non-null while the
        // length stays 0.
        if (!out.data) out.data = static_cast<char*>(pdfw_alloc_zeroed(ctx, 1, "text"));
        return take_bytes(out);
    }
    // The second pass reuses the buffer from its start and re-reads the whole input, discarding
    // the single-byte attempt.
    out.length = 0;
    const uint8_t bom[2] = {0xFE, 0xFF};
    writer_text_append(ctx, out, bom, 2);
    for (const uint8_t* p = begin; p < end;) append_utf16(ctx, out, next_code_point(p, end));
    return take_bytes(out);
}

char* utf8_from_pdf_text(PdfWriter* ctx, const uint8_t* bytes, int64_t n) {
    WriterText out{nullptr, 0, 0};
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        // A trailing odd byte is ignored; a high surrogate followed by a low one combines, e.g.
        // D83D DE00 gives U+1F600.
        for (int64_t i = 2; i + 1 < n; i += 2) {
            uint32_t unit = (static_cast<uint32_t>(bytes[i]) << 8) | bytes[i + 1];
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < n) {
                uint32_t low = (static_cast<uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    append_utf8(ctx, out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // Zero units and surrogates left unpaired are dropped.
            if (unit != 0 && (unit < 0xD800 || unit > 0xDFFF)) append_utf8(ctx, out, unit);
        }
    } else if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        const uint8_t* end = bytes + n;
        for (const uint8_t* p = bytes + 3; p < end;) {
            // Decoding and re-encoding turns malformed bytes into U+FFFD (EF BF BD); NULs are
            // dropped.
            uint32_t cp = next_code_point(p, end);
            if (cp != 0) append_utf8(ctx, out, cp);
        }
    } else {
        for (int64_t i = 0; i < n; ++i) {
            uint16_t cp = pdf_doc_encoding[bytes[i]];
            // Bytes whose table entry is 0 or U+FFFD are dropped.
            if (cp != 0 && cp != kReplacement) append_utf8(ctx, out, cp);
        }
    }
    if (!out.data) out.data = static_cast<char*>(pdfw_alloc_zeroed(ctx, 1, "text"));
    return out.data;
}
