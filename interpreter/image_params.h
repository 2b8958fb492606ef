// Image sizes and mask parameters read out of image dictionaries, and the
// texts of actual-text sections. Sizes are counted in 64 bits: a width and
// height that each fit an int can still multiply past it.
#pragma once

#include <cstdint>
#include <vector>

struct PdfValue;
class ByteSource;
class GrowString;

// Bytes of image data: each row padded to a whole byte, times the rows.
// Saturates at INT64_MAX; components and bits below 1 count as 1.
int64_t image_data_bytes(int64_t width, int64_t height, int64_t components, int64_t bits);

// Work units an image adds to the operator counter: its sample count, at most 1,000.
int image_work_units(int64_t width, int64_t height);

// Reads and drops up to `bytes` bytes from where the stream stands, stopping
// at the end of the data. Returns the bytes read.
int64_t skip_bytes(ByteSource* stream, int64_t bytes);

// Reads and drops up to `bytes` bytes of image data (reset, read, close),
// stopping at the end of the data. Returns the bytes read.
int64_t discard_image_data(ByteSource* stream, int64_t bytes);

// The decode entry of an image mask or explicit mask: absent (null or none)
// leaves the mask upright, an array whose first element is the number 1
// inverts it; anything else is refused (false).
bool read_mask_decode(const PdfValue& decode, bool* invert);

// A colour-key mask array: min/max pairs, at most 32 of them, each value an
// integer in 0 .. 2^bits - 1 and each max at least its min. An array of fewer
// than two elements gives a valid empty list. False (ranges cleared) at the
// first violation.
bool read_color_key_mask(const PdfValue& mask, int bits, std::vector<int>* ranges);

// The Unicode values of an actual-text string: UTF-16BE after a FE FF mark
// (one value per code unit, an odd last byte ignored), otherwise each byte
// through PDFDocEncoding.
std::vector<unsigned> actual_text_unicode(const GrowString* text);
