// PNG images: a non-interlaced file of at most 8 bits without alpha keeps its
// image data, copied chunk by chunk under Flate with the PNG predictors;
// any other is decoded through libpng.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "drawing/images.h"

namespace {

// Passed to png_set_user_limits, so libpng rejects any side above 2^20 pixels.
constexpr uint32_t kMaxSide = uint32_t{1} << 20;
// An 8 MiB cap on libpng's allocations for a single chunk.
constexpr png_alloc_size_t kChunkLimit = png_alloc_size_t{8} << 20;
// The most bytes copied from an image-data chunk per fill call.
constexpr int kPassBlock = 8192;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// What libpng found; trivially destructible, so that its error jump may
// leave the function that fills it.
struct PngHeader {
    uint32_t width;
    uint32_t height;
    int bitDepth;
    int colorType;
    int paletteSize;
    // Up to 256 RGB triples. Only paletteSize × 3 bytes are meaningful.
    uint8_t palette[768];
    int hasKey;
    // Holds a grey value in key[0], an RGB triple, or, for palette images, the transparent palette
    // index in key[0].
    uint8_t key[3];
    double resolutionX;
    double resolutionY;
    size_t rowBytes;
    uint8_t* pixels;  // rows when decoded, from the writer's allocator
};

// libpng must not regain control after an error, so this jumps back to the setjmp in
// png_read_file.
void png_error_exit(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Warnings are dropped so that decoding goes on.
void png_warning_ignore(png_structp, png_const_charp) {}

// Never throws: libpng takes a null result as its own out-of-memory error.
png_voidp png_writer_alloc(png_structp png, png_alloc_size_t size) {
    // The memory pointer given to png_create_read_struct_2 is the writer context, so every libpng
    // block comes from its allocator.
    auto* ctx = static_cast<PdfWriter*>(png_get_mem_ptr(png));
    return ctx->alloc(ctx, size, "libpng");
}

void png_writer_free(png_structp png, png_voidp block) {
    auto* ctx = static_cast<PdfWriter*>(png_get_mem_ptr(png));
    // Null blocks are skipped.
    if (block) ctx->free(ctx, block);
}

// Every libpng call of the reader. Locals are trivially destructible, and
// those changed after setjmp are volatile. 0 on success, -1 on any failure
// (with nothing left open or allocated).
int png_read_file(PdfWriter* ctx, const char* file, int decode, PngHeader* out) {
    // Fields the file lacks stay zero, for example no key, an empty palette and zero resolution.
    std::memset(out, 0, sizeof *out);
    FILE* fp = std::fopen(file, "rb");
    if (!fp) return -1;
    png_byte signature[8];
    // The signature is checked by hand here, and png_set_sig_bytes later tells libpng that these 8
    // bytes are already consumed.
    if (std::fread(signature, 1, 8, fp) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        std::fclose(fp);
        return -1;
    }
    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_error_exit, png_warning_ignore,
                                 ctx, png_writer_alloc, png_writer_free);
    if (!png) {
        std::fclose(fp);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(fp);
        return -1;
    }
    // These are assigned after setjmp, and volatile keeps their values valid when png_error jumps
    // back.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    // Every later png_error lands here. The handler frees whatever has been allocated so far and
    // closes the file.
    if (setjmp(png_jmpbuf(png))) {
        if (rows) ctx->free(ctx, rows);
        if (pixels) ctx->free(ctx, pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        return -1;
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, kChunkLimit);
    png_init_io(png, fp);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
    out->width = width;
    out->height = height;
    out->colorType = colorType;
    // After png_set_strip_16, 16-bit samples decode as 8-bit, so the depth is reported as 8.
    const bool wide = depth == 16;
    if (wide) png_set_strip_16(png);
    out->bitDepth = wide ? 8 : depth;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        // A palette is kept only with 1 to 256 entries. Otherwise paletteSize stays 0 and
        // pdfw_open_png refuses the image.
        if (png_get_PLTE(png, info, &palette, &count) && count > 0 && count <= 256) {
            out->paletteSize = count;
            for (int i = 0; i < count; ++i) {
                out->palette[i * 3] = palette[i].red;
                out->palette[i * 3 + 1] = palette[i].green;
                out->palette[i * 3 + 2] = palette[i].blue;
            }
        }
    }
    // Alpha is dropped, so decoded rows hold only the colour samples.
    if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);

    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && resX != 0 && resY != 0) {
        // Per metre becomes per inch, so 2835 × 0.0254 ≈ 72.0. An unknown unit gives negative
        // values.
        double scale = unit == PNG_RESOLUTION_METER ? 0.0254 : -1;
        out->resolutionX = resX * scale;
        out->resolutionY = resY * scale;
    }

    png_bytep alpha = nullptr;
    int count = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, &alpha, &count, &colour) && count > 0) {
        // 16-bit samples come out as their high byte.
        auto narrow = [wide](png_uint_16 v) { return static_cast<uint8_t>(wide ? v >> 8 : v); };
        if (colorType == PNG_COLOR_TYPE_GRAY && colour) {
            out->hasKey = 1;
            out->key[0] = narrow(colour->gray);
        } else if (colorType == PNG_COLOR_TYPE_RGB && colour) {
            out->hasKey = 1;
            out->key[0] = narrow(colour->red);
            out->key[1] = narrow(colour->green);
            out->key[2] = narrow(colour->blue);
        } else if (colorType == PNG_COLOR_TYPE_PALETTE && alpha) {
            // The first palette entry with alpha below 128 becomes the key. With alphas {255, 0,
            // 64}, the key is index 1.
            for (int i = 0; i < count && !out->hasKey; ++i)
                if (alpha[i] < 128) {
                    out->hasKey = 1;
                    out->key[0] = static_cast<uint8_t>(i);
                }
        }
    }

    if (decode) {
        // Interlace handling lets png_read_image return the finished image. Updating the info
        // makes rowbytes reflect the strip transforms.
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        size_t rowBytes = png_get_rowbytes(png, info);
        uint64_t total = image_size_product(rowBytes, height);
        // png_error jumps to the cleanup above, which returns -1.
        if (rowBytes == 0 || total > kImageMemoryLimit) png_error(png, "image too large");
        pixels = static_cast<uint8_t*>(ctx->alloc(ctx, static_cast<size_t>(total), "png rows"));
        rows = static_cast<png_bytep*>(ctx->alloc(ctx, sizeof(png_bytep) * height, "png rows"));
        if (!pixels || !rows) png_error(png, "out of memory");
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = pixels + static_cast<size_t>(y) * rowBytes;
        png_read_image(png, rows);
        out->rowBytes = rowBytes;
        ctx->free(ctx, rows);
        // Set to null so that the error path could not free it a second time.
        rows = nullptr;
        // From here, ownership of pixels passes to the caller, which frees it with ctx->free.
        out->pixels = pixels;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return 0;
}

// The file, left at the data of the first image-data chunk when its image
// data can be copied unchanged; null otherwise.
FILE* png_passthrough_check(const char* file, uint32_t* chunkLeft) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FILE* fp = std::fopen(file, "rb");
    if (!fp) return nullptr;
    uint8_t head[8 + 8 + 13];
    // head holds the signature, the IHDR length and type, and 13 bytes of IHDR data. Width starts
    // at byte 16, bit depth is byte 24, colour type is byte 25 and interlace is byte 28.
    bool ok = std::fread(head, 1, sizeof head, fp) == sizeof head &&
              std::memcmp(head, kSignature, 8) == 0 && be32(head + 8) == 13 &&
              std::memcmp(head + 12, "IHDR", 4) == 0;
    // Bit depth at most 8, no alpha, not interlaced.
    ok = ok && head[24] <= 8 && head[25] <= 3 && head[28] == 0;
    // Skips the IHDR CRC, leaving the file at the next chunk's length.
    if (ok && std::fseek(fp, 4, SEEK_CUR) != 0) ok = false;
    while (ok) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, 8, fp) != 8) {
            ok = false;
            break;
        }
        uint32_t length = be32(chunk);
        // Chunk lengths above 2^31 − 1 are refused, the same limit png_source_fill uses.
        if (length > 0x7FFFFFFF) {
            ok = false;
            break;
        }
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0) {
            *chunkLeft = length;
            return fp;
        }
        // Skips the chunk data plus its 4-byte CRC to reach the next chunk.
        if (std::fseek(fp, static_cast<long>(length) + 4, SEEK_CUR) != 0) ok = false;
    }
    std::fclose(fp);
    return nullptr;
}

struct PngState {
    FILE* fp;  // pass-through: at the current chunk's data
    // Bytes still unread in the current image-data chunk.
    uint32_t chunkLeft;
    // Set once a chunk other than image data follows, so later calls return 0 without reading.
    bool ended;
    const uint8_t* pixels;  // decoded
    size_t rowBytes;
    uint32_t height;
    uint32_t row;
};

void png_source_init(PdfWriter*, DataSource& source) {
    auto* s = static_cast<PngState*>(source.user);
    // Decoded images restart at the top row. The pass-through state is not reset here.
    s->row = 0;
}

int png_source_fill(PdfWriter*, DataSource& source) {
    auto* s = static_cast<PngState*>(source.user);
    // A null fp means decoded data: each call hands out one row in place from pixels.
    if (!s->fp) {
        if (s->row >= s->height) return 0;
        source.data = s->pixels + static_cast<size_t>(s->row++) * s->rowBytes;
        source.count = static_cast<int64_t>(s->rowBytes);
        return 1;
    }
    if (s->ended) return 0;
    // When a chunk is used up, the next 12 bytes are its CRC and the next chunk's length and type.
    // Zero-length image-data chunks are skipped by looping.
    while (s->chunkLeft == 0) {
        uint8_t next[12];  // CRC, length, type
        if (std::fread(next, 1, 12, s->fp) != 12) {
            source.failed = true;
            return 0;
        }
        if (std::memcmp(next + 8, "IDAT", 4) != 0) {
            s->ended = true;
            return 0;
        }
        s->chunkLeft = be32(next + 4);
        if (s->chunkLeft > 0x7FFFFFFF) {
            source.failed = true;
            return 0;
        }
    }
    source.buffer.resize(kPassBlock);
    // A 20000-byte chunk comes out as 8192, 8192 and 3616 bytes.
    size_t take = std::min<size_t>(kPassBlock, s->chunkLeft);
    if (std::fread(source.buffer.data(), 1, take, s->fp) != take) {
        source.failed = true;
        return 0;
    }
    s->chunkLeft -= static_cast<uint32_t>(take);
    source.data = source.buffer.data();
    source.count = static_cast<int64_t>(take);
    return 1;
}

}  // namespace

int pdfw_open_png(PdfWriter* ctx, int slot, const char* file, ImageOption option, int value) {
    switch (option) {
        case ImageOption::None:
        case ImageOption::Mask:
        case ImageOption::Colorize:
        case ImageOption::Masked:
        case ImageOption::IgnoreMask:
            break;
        default:
            return -1;
    }
    PngState state{};
    // The pass-through check runs first, and its answer decides whether png_read_file decodes the
    // rows.
    state.fp = png_passthrough_check(file, &state.chunkLeft);
    struct Closer {
        // Held by reference, so whatever state.fp holds at return is closed, even if it changes.
        FILE*& fp;
        ~Closer() {
            if (fp) std::fclose(fp);
        }
    } closer{state.fp};
    PngHeader header;
    // The header is always read for the palette, the key and the resolution, even when the data
    // are copied.
    if (png_read_file(ctx, file, state.fp ? 0 : 1, &header) != 0) return -1;
    struct Freer {
        PdfWriter* ctx;
        uint8_t* pixels;
        ~Freer() {
            if (pixels) ctx->free(ctx, pixels);
        }
    } freer{ctx, header.pixels};

    ImageEntry& e = *pdfw_image_entry(ctx, slot);
    e.width = header.width;
    e.height = header.height;
    e.bitsPerComponent = header.bitDepth;
    switch (header.colorType) {
        case PNG_COLOR_TYPE_PALETTE:
            if (header.paletteSize == 0) return -1;
            e.colorSpace = kImageIndexed;
            e.components = 1;
            e.paletteSize = header.paletteSize;
            e.palette.assign(header.palette, header.palette + header.paletteSize * 3);
            break;
        case PNG_COLOR_TYPE_GRAY:
        // These alpha types only reach here decoded, with alpha already stripped, because the
        // pass-through check excludes them.
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            e.colorSpace = kImageGray;
            e.components = 1;
            break;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            e.colorSpace = kImageRgb;
            e.components = 3;
            break;
        default:
            return -1;
    }
    if (!apply_colour_option(ctx, e, option, value)) return -1;
    if (!apply_masked_option(ctx, e, option, value)) return -1;
    e.resolutionX = header.resolutionX;
    e.resolutionY = header.resolutionY;
    // The colour key is applied unless IgnoreMask is given.
    if (header.hasKey && option != ImageOption::IgnoreMask) {
        e.colorKey = 1;
        std::memcpy(e.key, header.key, 3);
    }
    e.source.init = png_source_init;
    e.source.fill = png_source_fill;
    e.source.user = &state;
    if (state.fp) {
        e.passThrough = 1;
        // In PDF, predictor 15 means each copied row keeps its own PNG filter byte.
        e.predictor = 15;
        e.filter = ImageFilter::Flate;
    } else {
        state.pixels = header.pixels;
        state.rowBytes = header.rowBytes;
        state.height = header.height;
    }
    e.inUse = 1;
    e.fileName = file;
    pdfw_write_image_xobject(ctx, slot, 1);
    bool ok = !e.source.failed;
    // Clears the pointer to the stack-held state. The closer and freer run after this.
    e.source = DataSource();
    return ok ? slot : -1;
}
