/*
 * Makes synthetic benchmark pictures and moves bilevel pages into and out of TIFF files.
 * photo_pixels sums six octaves of hash-seeded value noise per channel, then adds a tinted disc,
 * stripes and grain. scanned_page_pixels and text_page_bits rasterise the same marks from
 * draw_text: one blurs them into paper and ink colours, the other packs them into bits.
 * write_bilevel_tiff lays out the header, the strip and then the directory. tiff_strip reads a
 * one-strip little-endian TIFF back and returns its strip bytes.
 */
#include "bench/decoder_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace bench {

namespace {

uint32_t hash3(int x, int y, int seed) {
    // Unsigned arithmetic wraps modulo 2^32, and negative coordinates wrap on the cast, so any int
    // input hashes without undefined overflow.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Smooth noise in 0..1: random values on the integer grid, blended.
float value_noise(float x, float y, int seed) {
    // floor rather than truncation puts negative coordinates in the cell to their left: x = -0.5
    // gives xi = -1 and fx = 0.5.
    int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
    auto at = [&](int dx, int dy) {
        return static_cast<float>(hash3(xi + dx, yi + dy, seed) & 0xFFFF) / 65535.0f;
    };
    // Smoothstep 3t² − 2t³ gives the blend zero slope at grid points; fx = 0.5 gives sx = 0.5.
    float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    float top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx;
    float bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
    // A convex mix of four corner values in 0..1, so the result stays in 0..1.
    return top + (bottom - top) * sy;
}

uint8_t clamp_byte(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Glyph-like marks in lines of text, 10 point at 300 dpi: stems, bowls,
// diagonals and bars, with word spaces. mark(x, y) is called for every
// inked pixel.
template <class Mark>
void draw_text(int width, int height, Mark mark) {
    // The fixed seed repeats the layout on every call, so a scanned page and a bit page of the
    // same size carry identical marks.
    uint32_t state = 7;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // state >> 8 is below 2^24, so the int is nonnegative and every % below yields a
        // nonnegative value.
        return static_cast<int>(state >> 8);
    };
    // Text lines are 50 pixels apart and 30 rows tall; the bound keeps y0 + yy below height, so
    // mark never gets an out-of-range y.
    for (int y0 = 200; y0 + 50 < height - 150; y0 += 50) {
        for (int x = 180; x < width - 200;) {
            int glyphWidth = 14 + next() % 14;
            // About one draw in seven becomes an 18-pixel word space; the width just drawn is
            // discarded.
            if (next() % 7 == 0) {
                x += 18;
                continue;
            }
            int kind = next() % 4;
            for (int yy = 0; yy < 30; ++yy) {
                for (int xx = 0; xx < glyphWidth; ++xx) {
                    int cx = xx - glyphWidth / 2, cy = yy - 18;
                    bool ink;
                    if (kind == 0) {
                        ink = xx < 4 || yy > 26;
                    } else if (kind == 1) {
                        // The x term is scaled by glyph width to keep the ring inside the glyph.
                        // At cx = 0 the ring inks rows where cy² lies between 71 and 139 (|cy| 9
                        // to 11), which, with yy > 8, are rows 9, 27, 28 and 29.
                        int r2 = cx * cx * 4 / (glyphWidth * glyphWidth / 4 + 1) + cy * cy;
                        ink = r2 > 70 && r2 < 140 && yy > 8;
                    } else if (kind == 2) {
                        ink = (xx + yy / 3) % glyphWidth < 4;
                    } else {
                        ink = (yy < 4 && xx < glyphWidth - 2) ||
                              (xx >= glyphWidth / 2 - 2 && xx < glyphWidth / 2 + 2);
                    }
                    // Only x needs clipping, because a glyph that starts near width − 200 can
                    // still run past the edge.
                    if (ink && x + xx < width) mark(x + xx, y0 + yy);
                }
            }
            x += glyphWidth + 3;
        }
    }
}

// Little-endian, as the "II" TIFF header declares.
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Assembles a little-endian value; bytes past the end read as zero, so a truncated file yields
// zeros instead of an out-of-range read.
uint32_t get(const std::string& d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(at + static_cast<size_t>(i) < d.size() ? d[at + i] : 0);
    return v;
}

}  // namespace

std::vector<uint8_t> photo_pixels(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    uint8_t* p = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            float v[3];
            for (int c = 0; c < 3; ++c) {
                // Features start about 300 pixels wide; each octave is 2.1 times finer and weighs
                // 0.55 times as much.
                float sum = 0, amplitude = 1, scale = 1.0f / 300;
                for (int octave = 0; octave < 6; ++octave) {
                    sum += amplitude * value_noise(static_cast<float>(x) * scale,
                                                   static_cast<float>(y) * scale, c * 7 + octave);
                    amplitude *= 0.55f;
                    scale *= 2.1f;
                }
                // The octave weights sum to about 2.16, so v can reach about 279 and the brightest
                // areas clip at 255.
                v[c] = sum * 120 + 20;
            }
            float d = std::hypot(static_cast<float>(x) - width * 0.4f,
                                 static_cast<float>(y) - height * 0.5f);
            // Pixels within a quarter of the height of the point (40% width, 50% height) turn
            // redder.
            if (d < height * 0.25f) {
                v[0] += 60;
                v[1] -= 20;
            }
            if ((x / 37 + y / 53) % 11 == 0) v[2] += 40;
            uint32_t grain = hash3(x, y, 99);
            for (int c = 0; c < 3; ++c)
                p[c] = clamp_byte(static_cast<int>(v[c]) +
                                  static_cast<int>((grain >> (c * 8)) & 31) - 15);
        }
    }
    return pixels;
}

std::vector<uint8_t> scanned_page_pixels(int width, int height) {
    std::vector<uint8_t> ink(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    draw_text(width, height, [&](int x, int y) {
        ink[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = 255;
    });
    constexpr int kPaper[3] = {242, 238, 226}, kInk[3] = {28, 30, 42};
    std::vector<uint8_t> pixels(ink.size() * 3);
    uint8_t* p = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            // A 3 x 3 box softens the edges as a scanner's optics do.
            int sum = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    int yy = y + dy, xx = x + dx;
                    if (yy < 0 || yy >= height || xx < 0 || xx >= width) continue;
                    sum += ink[static_cast<size_t>(yy) * static_cast<size_t>(width) +
                               static_cast<size_t>(xx)];
                    ++n;
                }
            }
            // n is 4 at corners, 6 on edges and 9 inside, so coverage stays between 0 and 255.
            int coverage = sum / n;
            int grain = static_cast<int>(hash3(x, y, 5) % 13) - 6;
            for (int c = 0; c < 3; ++c)
                p[c] = clamp_byte((kPaper[c] * (255 - coverage) + kInk[c] * coverage) / 255 + grain);
        }
    }
    return pixels;
}

std::vector<uint8_t> text_page_bits(int width, int height) {
    // Rows are padded to whole bytes: width 7016 gives 877 bytes.
    const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
    std::vector<uint8_t> bits(rowBytes * static_cast<size_t>(height), 0);
    draw_text(width, height, [&](int x, int y) {
        // Most significant bit first: x = 10 sets mask 0x20 in byte 1 of the row.
        bits[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)] |=
            static_cast<uint8_t>(0x80 >> (x & 7));
    });
    return bits;
}

void write_pnm(const std::string& path, int width, int height, int components,
               const std::vector<uint8_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    // A maxval of 255 means one byte per sample.
    out << (components == 3 ? "P6" : "P5") << "\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size()));
}

void write_bilevel_tiff(const std::string& path, int width, int height,
                        const std::vector<uint8_t>& bits) {
    // Header, the strip, then the directory.
    std::string out = "II*";
    // Added on its own because a NUL would end the literal; with '*' it forms the little-endian
    // 16-bit value 42.
    out += '\0';
    // The directory follows the 8-byte header and the strip.
    put32(out, 8 + static_cast<uint32_t>(bits.size()));
    out.append(reinterpret_cast<const char*>(bits.data()), bits.size());
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    // Tags appear in ascending order, as TIFF directories require; photometric 0 makes white zero.
    const Entry entries[] = {
        {256, 4, static_cast<uint32_t>(width)},  // width
        {257, 4, static_cast<uint32_t>(height)},  // length
        {258, 3, 1},                             // bits per sample
        {259, 3, 1},                             // no compression
        {262, 3, 0},                             // white is zero
        {273, 4, 8},                             // strip offset
        {277, 3, 1},                             // samples per pixel
        {278, 4, static_cast<uint32_t>(height)},  // rows per strip
        {279, 4, static_cast<uint32_t>(bits.size())},
    };
    put16(out, static_cast<uint16_t>(std::size(entries)));
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, 1);
        // A SHORT value sits in the first two bytes of the 4-byte value field, and the rest is
        // zero.
        if (e.type == 3) {
            put16(out, static_cast<uint16_t>(e.value));
            put16(out, 0);
        } else {
            put32(out, e.value);
        }
    }
    // A next-directory offset of zero ends the chain.
    put32(out, 0);
    std::ofstream(path, std::ios::binary) << out;
}

std::string tiff_strip(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only little-endian files are read; short or big-endian files give an empty result.
    if (d.size() < 8 || d.compare(0, 2, "II") != 0) return {};
    uint32_t ifd = get(d, 4, 4);
    uint32_t count = get(d, ifd, 2);
    uint32_t offset = 0, length = 0, strips = 0;
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = ifd + 2 + 12 * size_t{i};
        uint32_t tag = get(d, at, 2), type = get(d, at + 2, 2);
        // SHORT values come from the first two bytes of the value field; every other type is read
        // as four bytes.
        uint32_t value = get(d, at + 8, type == 3 ? 2 : 4);
        if (tag == 273) {
            offset = value;
            // The StripOffsets count is the number of strips; only with one strip does the value
            // field hold the offset itself.
            strips = get(d, at + 4, 4);
        }
        if (tag == 279) length = value;
    }
    // Adding in size_t keeps a large offset plus length from wrapping before the bounds check.
    if (strips != 1 || size_t{offset} + length > d.size()) return {};
    return d.substr(offset, length);
}

}  // namespace bench
