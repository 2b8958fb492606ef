// PDFDocEncoding, the single-byte encoding of PDF text strings that carry no
// UTF-16 byte-order mark.
#pragma once

#include <cstdint>

// Unicode of each PDFDocEncoding byte; 0xFFFD where the encoding leaves a byte undefined.
extern const uint16_t pdf_doc_encoding[256];

// The PDFDocEncoding byte of a Unicode code point, or -1 when it has none.
int pdf_doc_encode(uint32_t codePoint);
