// Pictures that bench_decoders codes with the standard tools: a photograph,
// a scanned page and a bilevel page of text, and the TIFF plumbing that
// hands a bilevel page to tiffcp and takes its coded strip back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Interleaved RGB samples of a photo-like picture: smooth shading at
// several scales, soft shapes and sensor grain.
std::vector<uint8_t> photo_pixels(int width, int height);

// Interleaved RGB samples of a scanned printed page: dark text with soft
// edges on off-white paper with grain.
std::vector<uint8_t> scanned_page_pixels(int width, int height);

// Rows of packed bits (1 = black, most significant bit first) of a page of
// text.
std::vector<uint8_t> text_page_bits(int width, int height);

// A binary PPM (components 3) or PGM (components 1) file.
void write_pnm(const std::string& path, int width, int height, int components,
               const std::vector<uint8_t>& samples);

// An uncompressed bilevel TIFF of one strip, white as 0.
void write_bilevel_tiff(const std::string& path, int width, int height,
                        const std::vector<uint8_t>& bits);

// The coded data of a one-strip TIFF file; empty when the file holds no
// single strip.
std::string tiff_strip(const std::string& path);

}  // namespace bench
