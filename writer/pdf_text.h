// Conversions between the user interface's UTF-8 and PDF text strings.
#pragma once

#include <cstdint>

#include "writer/pdf_writer.h"

// The bytes of a PDF text string for n bytes of UTF-8: PDFDocEncoding when
// every character has a byte there, else UTF-16BE after the byte-order mark
// FE FF. A PDFDocEncoded text that would itself begin with the bytes FE FF
// ("þÿ") is written as UTF-16BE too, since readers would take it for one.
// Invalid UTF-8 reads as U+FFFD. Allocated through ctx.
InfoValue pdf_text_from_utf8(PdfWriter* ctx, const char* utf8, int64_t n);
// A NUL-terminated UTF-8 text for the bytes of a PDF text string: FE FF
// starts UTF-16BE, EF BB BF starts UTF-8, anything else is PDFDocEncoding.
// Characters without a Unicode value, unpaired surrogates and NULs are left
// out. Allocated through ctx.
char* utf8_from_pdf_text(PdfWriter* ctx, const uint8_t* bytes, int64_t n);
