// The sample side of the DCT decoder: the inverse DCT of a block, and output
// rows built from the components' rows (nearest-neighbour widening, colour
// conversion, the samples of a pixel together).
#pragma once

#include <cstdint>

// Dequantises 64 coefficients, transforms them and writes the 8 x 8 samples
// at dst, whose rows are stride bytes apart. Coefficient k of row r is at
// k * 8 + r, and so is its quantiser (0 to 65535). onlyDc says that every coefficient
// but the first is zero.
void dct_idct_block(const int16_t* coefs, const int32_t* quant, uint8_t* dst, int stride,
                    bool onlyDc);

// dst[x] := src[x * h / maxH] for x < width.
void dct_widen_row(const uint8_t* src, int h, int maxH, int width, uint8_t* dst);

// What dct_write_row may read past the end of its input rows and overwrite
// past the end of its output row.
inline constexpr int kDctRowSpare = 8;

enum class DctColour {
    Keep,
    // Three components, YCbCr to RGB.
    Rgb,
    // Four components, YCCK to CMYK (RGB inverted, K kept).
    Cmyk,
};

// One output row of width pixels: the sample of component i at pixel x is
// rows[i][x], and each row can be read kDctRowSpare bytes past its end; out
// receives each pixel's count samples together, converted, and must have
// room for kDctRowSpare bytes past the row.
void dct_write_row(const uint8_t* const* rows, int count, int width, DctColour colour,
                   uint8_t* out);
