// TIFF images through libtiff: strips whose compression PDF knows are copied
// as they are, everything else is decoded. libtiff's messages go to a handler
// of this handle only, and its allocations are bounded per handle.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "drawing/images.h"

namespace {

// Images wider or taller than 2^20 pixels are refused before any pixel memory is sized.
constexpr uint32_t kMaxSide = uint32_t{1} << 20;

// Returning 1 marks each message as handled, so libpng's other handlers do not print anything.
int quiet_handler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Owns one open file. tif stays null if the options or the open fail. Copying is deleted so that
// TIFFClose runs exactly once.
struct TiffHandle {
    TIFF* tif = nullptr;
    explicit TiffHandle(const char* file) {
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (!opts) return;
        // libpng's role here is played by libtiff: no single libtiff allocation for this handle
        // may exceed kImageMemoryLimit.
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kImageMemoryLimit));
        TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet_handler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet_handler, nullptr);
        tif = TIFFOpenExt(file, "r", opts);
        TIFFOpenOptionsFree(opts);
    }
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
};

struct TiffState {
    TIFF* tif;
    bool passThrough;
    // Set for least-significant-bit-first fill order. Copied strips are then bit-reversed before
    // output.
    bool reverseBits;
    // Taken from stat. It bounds each strip's byte count before a buffer is sized for it.
    uint64_t fileSize;
    uint32_t strip;  // the strip the next XObject copies
    // Decoded: the pixels, top row first, and how to take one row of them.
    std::vector<uint8_t> pixels;
    uint32_t width;
    uint32_t height;
    uint32_t row;
    int components;
    bool rgba;  // 4 bytes per pixel from the RGBA read, else raw scan lines
    int64_t rowBytes;
};

void tiff_source_init(PdfWriter*, DataSource& source) {
    auto* s = static_cast<TiffState*>(source.user);
    s->row = 0;
    // -1 marks a fresh XObject. The first pass-through fill sets count to the strip size, so a
    // second call returns 0.
    source.count = -1;
}

int tiff_source_fill(PdfWriter*, DataSource& source) {
    auto* s = static_cast<TiffState*>(source.user);
    if (s->passThrough) {
        // One strip per XObject.
        if (source.count != -1) return 0;
        uint64_t* counts = nullptr;
        if (!TIFFGetField(s->tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts ||
            s->strip >= TIFFNumberOfStrips(s->tif) || counts[s->strip] > s->fileSize) {
            source.failed = true;
            return 0;
        }
        uint64_t n = counts[s->strip];
        source.buffer.resize(static_cast<size_t>(n));
        if (n > 0 && TIFFReadRawStrip(s->tif, s->strip, source.buffer.data(),
                                      static_cast<tmsize_t>(n)) != static_cast<tmsize_t>(n)) {
            source.failed = true;
            return 0;
        }
        if (s->reverseBits) TIFFReverseBits(source.buffer.data(), static_cast<tmsize_t>(n));
        source.data = source.buffer.data();
        source.count = static_cast<int64_t>(n);
        // An empty strip yields 0, which ends the stream without data.
        return n > 0 ? 1 : 0;
    }
    if (s->row >= s->height) return 0;
    const uint8_t* row = s->pixels.data() + static_cast<size_t>(s->row) * s->rowBytes;
    ++s->row;
    // Scan lines are handed out in place, rowBytes at a time.
    if (!s->rgba) {
        source.data = row;
        source.count = s->rowBytes;
        return 1;
    }
    // Only the first components bytes of each RGB triple are kept. A width of 2 with 3 components
    // turns 8 source bytes into 6.
    source.buffer.resize(static_cast<size_t>(s->width) * s->components);
    uint8_t* out = source.buffer.data();
    for (uint32_t x = 0; x < s->width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
        const uint8_t rgb[3] = {static_cast<uint8_t>(TIFFGetR(pixel)),
                                static_cast<uint8_t>(TIFFGetG(pixel)),
                                static_cast<uint8_t>(TIFFGetB(pixel))};
        for (int c = 0; c < s->components; ++c) *out++ = rgb[c];
    }
    source.data = source.buffer.data();
    source.count = static_cast<int64_t>(source.buffer.size());
    return 1;
}

// Whether the file holds every strip the rows need, each with data inside
// the file. The header's row counts alone make a strip table of any length,
// its entries absent (offset and byte count 0) where the file has no strip.
bool strips_present(TIFF* tif, uint32_t needed, uint64_t fileSize) {
    uint64_t *offsets = nullptr, *counts = nullptr;
    if (TIFFNumberOfStrips(tif) < needed || !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return false;
    // counts[k] is checked against fileSize first, so fileSize − counts[k] cannot wrap. With a
    // 1000-byte file and a count of 200, an offset of 850 fails because 850 > 800.
    for (uint32_t k = 0; k < needed; ++k)
        if (offsets[k] == 0 || counts[k] == 0 || counts[k] > fileSize ||
            offsets[k] > fileSize - counts[k])
            return false;
    return true;
}

enum class Route { Decode, Pass, Fail };

// Each appended piece ends with a space so that the pieces join into one parameter string.
void add_parm(ImageEntry& e, const char* text) {
    e.decodeParms += text;
}

}  // namespace

int pdfw_open_tiff(PdfWriter* ctx, int slot, const char* file, ImageOption option, int value) {
    switch (option) {
        case ImageOption::None:
        case ImageOption::Page:
        case ImageOption::Mask:
        case ImageOption::Colorize:
        case ImageOption::Masked:
        case ImageOption::Invert:
            break;
        default:
            return -1;
    }
    struct stat st {};
    // The file size from stat later bounds each strip's offset and byte count.
    if (stat(file, &st) != 0) return -1;
    TiffHandle handle(file);
    TIFF* tif = handle.tif;
    if (!tif) return -1;
    // Page numbers start at 1, so page value reads directory value − 1.
    if (option == ImageOption::Page &&
        (value < 1 || !TIFFSetDirectory(tif, static_cast<tdir_t>(value - 1))))
        return -1;
    ImageEntry& e = *pdfw_image_entry(ctx, slot);

    // If the tag is absent, 255 stays and matches none of the values tested below.
    uint16_t photometric = 255;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric == PHOTOMETRIC_MASK || photometric == PHOTOMETRIC_YCBCR ||
        photometric == PHOTOMETRIC_CIELAB)
        return -1;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    uint16_t extraCount = 0;
    uint16_t* extraList = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraList);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return -1;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return -1;
    e.width = width;
    e.height = height;
    e.stripCount = 1;
    e.components = samples;
    e.bitsPerComponent = bits;

    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) &&
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) && xres > 0 && yres > 0) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        // Per centimetre is multiplied by 2.54, so 118.11 gives 300. No unit gives negative
        // values, and inches are kept as they are.
        double scale = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_NONE ? -1 : 1;
        e.resolutionX = xres * scale;
        e.resolutionY = yres * scale;
    }

    const bool tiled = TIFFIsTiled(tif);
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const bool extra = extraCount > 0;
    uint16_t predictor = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    // Data are decoded unless a compression case below can copy the strips unchanged.
    Route route = Route::Decode;
    bool ccitt = false;
    switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_CCITTRLEW:  // its 16-bit row padding is no PDF fax layout
            break;
        case COMPRESSION_CCITTRLE:
            if (tiled || samples != 1) break;
            route = Route::Pass, ccitt = true;
            // Unlike PackBits, these CCITT cases fall back to decoding when the data are tiled or
            // have more than one sample.
            add_parm(e, "/EncodedByteAlign true /EndOfBlock false ");
            break;
        case COMPRESSION_CCITTFAX3: {
            if (tiled || samples != 1) break;
            route = Route::Pass, ccitt = true;
            uint32_t options = 0;
            TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP3OPTIONS, &options);
            // 2D encoding sets /K 1 and fill bits set byte alignment. Without either option, only
            // an empty parameter string is added.
            if (options & GROUP3OPT_2DENCODING) add_parm(e, "/K 1 ");
            if (options & GROUP3OPT_FILLBITS) add_parm(e, "/EncodedByteAlign true ");
            break;
        }
        case COMPRESSION_CCITTFAX4:
            if (tiled || samples != 1) break;
            route = Route::Pass, ccitt = true;
            add_parm(e, "/K -1 ");
            break;
        case COMPRESSION_LZW:
            // LZW that cannot be copied makes the whole open fail rather than fall back to
            // decoding.
            if ((predictor != 1 && predictor != 2) || tiled || separate || extra) return -1;
            route = Route::Pass;
            e.filter = ImageFilter::Lzw;
            e.predictor = predictor;
            break;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG:
            return -1;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            // Deflate that cannot be copied is likewise refused, not decoded.
            if (extra || separate || tiled || (predictor != 1 && predictor != 2)) return -1;
            route = Route::Pass;
            e.filter = ImageFilter::Flate;
            e.predictor = predictor;
            break;
        case COMPRESSION_PACKBITS:
            // PackBits that cannot be copied falls back to decoding.
            if (extra || separate || tiled) break;
            route = Route::Pass;
            e.filter = ImageFilter::RunLength;
            break;
        default:
            break;
    }
    if (ccitt) {
        e.filter = ImageFilter::CcittFax;
        e.bitsPerComponent = 1;
        e.components = 1;
        // CCITT output is always one component of 1 bit. Min-is-black data add /BlackIs1.
        if (photometric == PHOTOMETRIC_MINISBLACK) add_parm(e, "/BlackIs1 true ");
    } else if (route == Route::Pass && photometric == PHOTOMETRIC_MINISWHITE) {
        // The raw samples keep their min-is-white sense.
        e.invert = !e.invert;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    const bool hasMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red;
    if (route == Route::Decode) {
        // Decoded output is 8-bit. A single sample with a colour map expands to RGB through the
        // RGBA read.
        e.bitsPerComponent = 8;
        if (samples == 1 && hasMap) e.components = 3;
    }

    // This toggles any inversion already set for min-is-white data, so the two cancel out.
    if (option == ImageOption::Invert) e.invert = !e.invert;
    if (!apply_colour_option(ctx, e, option, value)) return -1;
    if (!apply_masked_option(ctx, e, option, value)) return -1;

    // One component gets grey unless Mask or Colorize is given. Any count other than 1, 3 or 4 is
    // refused.
    switch (e.components) {
        case 1:
            if (option != ImageOption::Mask && option != ImageOption::Colorize)
                e.colorSpace = kImageGray;
            break;
        case 3:
            e.colorSpace = kImageRgb;
            break;
        case 4: {
            uint16_t inkSet = INKSET_CMYK;
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
            if (photometric == PHOTOMETRIC_SEPARATED) {
                if (inkSet != INKSET_CMYK) return -1;
                e.colorSpace = kImageCmyk;
            } else {
                e.colorSpace = kImageRgb;
                e.components = 3;
                route = Route::Decode;
                e.filter = ImageFilter::None;
                e.predictor = 1;
                e.bitsPerComponent = 8;
            }
            break;
        }
        default:
            return -1;
    }

    TiffState state{};
    state.tif = tif;
    state.fileSize = static_cast<uint64_t>(st.st_size);
    state.width = width;
    state.height = height;
    state.components = e.components;
    e.source.init = tiff_source_init;
    e.source.fill = tiff_source_fill;
    e.source.user = &state;

    bool ok = true;
    if (route == Route::Pass) {
        e.passThrough = 1;
        state.passThrough = true;
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        state.reverseBits = fillOrder == FILLORDER_LSB2MSB;
        // A palette holds 2^bits entries, so 4 bits give 16 entries. If any entry exceeds 255,
        // every entry is scaled from 16 bits: 65535 becomes 255 and 32768 becomes 127.
        if (photometric == PHOTOMETRIC_PALETTE) {
            if (!hasMap) return -1;
            e.colorSpace = kImageIndexed;
            e.components = 1;
            e.paletteSize = 1 << bits;
            bool wide = false;
            for (int i = 0; i < e.paletteSize; ++i)
                wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
            e.palette.resize(static_cast<size_t>(e.paletteSize) * 3);
            for (int i = 0; i < e.paletteSize; ++i) {
                const uint16_t rgb[3] = {red[i], green[i], blue[i]};
                for (int c = 0; c < 3; ++c)
                    e.palette[static_cast<size_t>(i) * 3 + c] =
                        static_cast<uint8_t>(wide ? rgb[c] * 255 / 65535 : rgb[c]);
            }
        }
        uint32_t rows = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        // A missing or oversized rows-per-strip value means the whole image is one strip.
        if (rows == 0 || rows > height) rows = height;
        // A height of 100 with 30 rows per strip needs 4 strips.
        const uint32_t needed = (height + rows - 1) / rows;
        if (!strips_present(tif, needed, state.fileSize)) {
            pdfw_report(ctx, kReportError, "TIFF file %s lacks image strips", file);
            return -1;
        }
        e.stripCount = static_cast<int>(needed);
        e.rowsPerStrip = static_cast<int>(rows);
        e.inUse = 1;
        e.fileName = file;
        // One XObject is written per strip, and the last one gets the remaining rows: 100 − 3 × 30
        // = 10. A failure in any strip makes the result -1.
        for (int k = 0; k < e.stripCount; ++k) {
            state.strip = static_cast<uint32_t>(k);
            e.height = std::min<uint32_t>(rows, height - static_cast<uint32_t>(k) * rows);
            pdfw_write_image_xobject(ctx, slot, k == 0);
            ok = ok && !e.source.failed;
        }
        // Height and palette are restored after the per-strip heights and the palette built for
        // this open.
        e.height = height;
        e.palette.clear();
    } else {
        e.filter = ImageFilter::None;
        e.predictor = 1;
        e.passThrough = 0;
        if (e.colorSpace == kImageCmyk) {
            // CMYK is read as raw scan lines, which needs contiguous 8-bit samples.
            if (separate || bits != 8) return -1;
            state.rowBytes = TIFFScanlineSize64(tif);
            uint64_t total = image_size_product(static_cast<uint64_t>(state.rowBytes), height);
            if (state.rowBytes <= 0 || total > kImageMemoryLimit) return -1;
            state.pixels.resize(static_cast<size_t>(total));
            for (uint32_t y = 0; y < height; ++y)
                if (TIFFReadScanline(tif,
                                     state.pixels.data() + static_cast<size_t>(y) * state.rowBytes,
                                     y, 0) < 0)
                    return -1;
        } else {
            // The RGBA read gives 4 bytes per pixel, so width × height × 4 bytes are needed,
            // bounded by the memory limit.
            uint64_t total = image_size_product(image_size_product(width, height), 4);
            if (total > kImageMemoryLimit) return -1;
            state.pixels.resize(static_cast<size_t>(total));
            // Top-left orientation puts the top row first, which is the order tiff_source_fill
            // walks.
            if (!TIFFReadRGBAImageOriented(tif, width, height,
                                           reinterpret_cast<uint32_t*>(state.pixels.data()),
                                           ORIENTATION_TOPLEFT, 1))
                return -1;
            state.rgba = true;
            state.rowBytes = static_cast<int64_t>(width) * 4;
        }
        e.inUse = 1;
        e.fileName = file;
        pdfw_write_image_xobject(ctx, slot, 1);
        ok = !e.source.failed;
    }
    // The state dies with this call; nothing may reach it afterwards.
    e.source = DataSource();
    // On the pass-through path, ok holds only if every strip's write succeeded.
    return ok ? slot : -1;
}
