// GIF images without decoding: the LZW codes of the first image are taken
// least significant bit first and written again most significant bit first,
// which is the PDF LZW filter's layout with its late code-width change.
#include <cstdio>
#include <cstring>

#include "drawing/images.h"

namespace {

// These are the clear and end codes for a minimum code size of 8, the only size pdfw_open_gif
// accepts.
constexpr int kClearCode = 256;
constexpr int kEndCode = 257;

// gif_source_init and gif_source_fill share this state through source.user. It lives on
// pdfw_open_gif's stack, so it is valid only during that call.
struct GifState {
    FILE* fp;
    // Reading: the bits of the sub-blocks not yet taken.
    uint32_t inBits;
    int inCount;
    // Writing: bits not yet filling a byte.
    uint32_t outBits;
    int outCount;
    int width;  // code width, 9..12
    // Follows the decoder's next free entry: after a clear it is 257, and each later code adds
    // one. When it reaches 512, codes become 10 bits wide.
    int next;   // next code of the table
    bool done;
};

void gif_source_init(PdfWriter*, DataSource& source) {
    auto* s = static_cast<GifState*>(source.user);
    s->inBits = 0;
    s->inCount = 0;
    s->outBits = 0;
    s->outCount = 0;
    s->width = 9;
    s->next = kEndCode;
    s->done = false;
}

void put_code(DataSource& source, GifState* s, int code, int width) {
    // The new code goes below the held bits, and whole bytes leave from the top. Code 256 at width
    // 9 into an empty buffer emits 0x80 and keeps one 0 bit.
    s->outBits = (s->outBits << width) | static_cast<uint32_t>(code);
    s->outCount += width;
    while (s->outCount >= 8) {
        s->outCount -= 8;
        source.buffer.push_back(static_cast<uint8_t>(s->outBits >> s->outCount));
    }
    // Keeps only the bits not yet emitted; a count of 0 clears the word.
    s->outBits &= (1u << s->outCount) - 1;
}

// Ends the data with the end code and the last byte filled with zeros.
void finish(DataSource& source, GifState* s) {
    put_code(source, s, kEndCode, s->width);
    if (s->outCount > 0)
        source.buffer.push_back(static_cast<uint8_t>(s->outBits << (8 - s->outCount)));
    s->outCount = 0;
    s->done = true;
}

// Each call takes one GIF sub-block, a count byte followed by that many bytes; a count of 0 is the
// terminator.
int gif_source_fill(PdfWriter*, DataSource& source) {
    auto* s = static_cast<GifState*>(source.user);
    if (s->done) return 0;
    source.buffer.clear();
    int count = std::fgetc(s->fp);
    if (count == EOF) {
        source.failed = true;
        return 0;
    }
    uint8_t block[255];
    if (count > 0 &&
        std::fread(block, 1, static_cast<size_t>(count), s->fp) != static_cast<size_t>(count)) {
        source.failed = true;
        return 0;
    }
    if (count == 0) {
        // The data ended without an end code.
        finish(source, s);
    }
    for (int i = 0; i < count && !s->done; ++i) {
        // Bits enter above those already held, least significant first. Bytes 0x00 0x01 at width 9
        // hold 0x100, which yields code 256, a clear, with 7 bits left over.
        s->inBits |= static_cast<uint32_t>(block[i]) << s->inCount;
        s->inCount += 8;
        while (s->inCount >= s->width && !s->done) {
            int code = static_cast<int>(s->inBits & ((1u << s->width) - 1));
            s->inBits >>= s->width;
            s->inCount -= s->width;
            // After the end code, the rest of the block is ignored, and the next call returns 0 at
            // the done test.
            if (code == kEndCode) {
                finish(source, s);
                break;
            }
            if (s->next >= 4096 && code != kClearCode) {
                // A full table takes only a clear code.
                source.failed = true;
                return 0;
            }
            // Each code is written at the width it was read with, before the width update, so
            // reading and writing widen at the same code.
            put_code(source, s, code, s->width);
            if (code == kClearCode) {
                s->width = 9;
                s->next = kEndCode;
                continue;
            }
            // next stops at 4096, and the width never goes past 12.
            if (s->next < 4096) ++s->next;
            if (s->next == (1 << s->width) && s->width < 12) ++s->width;
        }
    }
    source.data = source.buffer.data();
    source.count = static_cast<int64_t>(source.buffer.size());
    // A block too short to complete a code still returns 1 with a count of 0, so the caller keeps
    // filling instead of ending the data.
    if (source.count == 0 && !s->done) {
        // A sub-block too short for a code: hand out an empty block and go on.
        static const uint8_t kNothing = 0;
        source.data = &kNothing;
        return 1;
    }
    return source.count > 0 ? 1 : 0;
}

bool read_colormap(FILE* fp, uint8_t* palette, int entries) {
    return std::fread(palette, 3, static_cast<size_t>(entries), fp) == static_cast<size_t>(entries);
}

// Skips an extension's sub-blocks; a graphic-control block with the
// transparency bit gives the colour key.
bool skip_extension(FILE* fp, ImageEntry& e) {
    int label = std::fgetc(fp);
    if (label == EOF) return false;
    bool first = true;
    for (;;) {
        int n = std::fgetc(fp);
        if (n == EOF) return false;
        if (n == 0) return true;
        uint8_t block[255];
        if (std::fread(block, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n))
            return false;
        // In a graphic-control extension (0xF9), bit 0 of the packed byte is the transparency
        // flag, and byte 3 is the transparent colour index.
        if (first && label == 0xF9 && n >= 4 && (block[0] & 1)) {
            e.colorKey = 1;
            e.key[0] = block[3];
        }
        first = false;
    }
}

}  // namespace

int pdfw_open_gif(PdfWriter* ctx, int slot, const char* file, ImageOption option, int value) {
    switch (option) {
        case ImageOption::None:
        case ImageOption::Masked:
        case ImageOption::IgnoreMask:
            break;
        default:
            return -1;
    }
    ImageEntry& e = *pdfw_image_entry(ctx, slot);
    // The masked option is applied before the file is opened, and a failure there returns -1
    // straight away.
    if (!apply_masked_option(ctx, e, option, value)) return -1;
    FILE* fp = std::fopen(file, "rb");
    if (!fp) return -1;
    // Closes the file on every return path.
    struct Closer {
        FILE* fp;
        ~Closer() { std::fclose(fp); }
    } closer{fp};
    uint8_t header[13];
    if (std::fread(header, 1, 13, fp) != 13) return -1;
    if (std::memcmp(header, "GIF87a", 6) != 0 && std::memcmp(header, "GIF89a", 6) != 0) return -1;
    uint8_t palette[768] = {};
    // The low three bits n give 2 << n entries: n=7 gives 256 entries, which fill the 768-byte
    // palette exactly.
    int paletteSize = 2 << (header[10] & 7);
    if ((header[10] & 0x80) && !read_colormap(fp, palette, paletteSize)) return -1;
    if (header[12] != 0) {
        // The pixel aspect byte v gives (v+15)/64; for example 49 gives 1, which is stored as -1.
        e.resolutionX = -(header[12] + 15) / 64.0;
        e.resolutionY = -1;
    }
    bool found = false;
    while (!found) {
        int c = std::fgetc(fp);
        if (c == EOF || c == ';') return -1;
        if (c == '!') {
            if (!skip_extension(fp, e)) return -1;
        } else if (c == ',') {
            uint8_t d[9];
            if (std::fread(d, 1, 9, fp) != 9) return -1;
            // The image descriptor holds left and top, then little-endian width and height, then
            // the flags.
            e.width = d[4] | (d[5] << 8);
            e.height = d[6] | (d[7] << 8);
            if (d[8] & 0x40) return -1;  // interlaced
            if (d[8] & 0x80) {
                // A local colour table replaces the global one.
                paletteSize = 2 << (d[8] & 7);
                if (!read_colormap(fp, palette, paletteSize)) return -1;
            }
            int codeSize = std::fgetc(fp);
            if (codeSize != 8) return -1;
            found = true;
        }
    }
    if (e.width <= 0 || e.height <= 0) return -1;
    // IgnoreMask drops any colour key that a graphic-control extension set.
    if (option == ImageOption::IgnoreMask) e.colorKey = 0;
    e.colorSpace = kImageIndexed;
    e.components = 1;
    e.bitsPerComponent = 8;
    e.paletteSize = paletteSize;
    e.palette.assign(palette, palette + paletteSize * 3);
    e.filter = ImageFilter::Lzw;
    e.passThrough = 1;
    // The PDF LZW decoder is told to widen codes one code later than its default.
    e.decodeParms = "/EarlyChange 0 ";
    GifState state{};
    state.fp = fp;
    e.source.init = gif_source_init;
    e.source.fill = gif_source_fill;
    e.source.user = &state;
    e.inUse = 1;
    e.fileName = file;
    // The file now sits at the first data sub-block of the image, which the fill calls read during
    // the write.
    pdfw_write_image_xobject(ctx, slot, 1);
    bool ok = !e.source.failed;
    // The source is reset so that no pointer to the stack state outlives this call.
    e.source = DataSource();
    e.palette.clear();
    return ok ? slot : -1;
}
