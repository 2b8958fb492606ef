// Images on pages: an image file is opened into a slot of the writer's image
// table by one of the four readers, which writes it at once as one image
// XObject per strip; placing the image then only draws those XObjects. Image
// data and other stream data reach the output through DataSource records,
// copied plain, compressed or as they are, and encrypted when the output is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/pdf_writer.h"

// Filter codes of ImageEntry::filter.
enum class ImageFilter : int { None = 0, Lzw = 1, RunLength = 2, CcittFax = 3, Dct = 4, Flate = 5 };

// Colour-space codes of ImageEntry::colorSpace; kImageColorSpaceBase + i is
// entry i of the colour-space table.
constexpr int kImageGray = 0;
constexpr int kImageRgb = 1;
constexpr int kImageCmyk = 2;
constexpr int kImageIndexed = 6;
constexpr int kImageMask = 9;
constexpr int kImageColorSpaceBase = 10;

// Type codes of pdfw_open_image_by_type and pdfw_open_image_page.
constexpr int kImageTypeTiff = 1;
constexpr int kImageTypeJpeg = 2;
constexpr int kImageTypeGif = 3;
constexpr int kImageTypePng = 4;

// Option names of pdfw_open_image_file.
inline constexpr const char* kImageOptionPage = "page";
inline constexpr const char* kImageOptionMask = "mask";
inline constexpr const char* kImageOptionColorize = "colorize";
inline constexpr const char* kImageOptionMasked = "masked";
inline constexpr const char* kImageOptionInvert = "invert";
inline constexpr const char* kImageOptionIgnoreMask = "ignoremask";
inline constexpr const char* kImageTypeGifName = "gif";

enum class ImageOption : int { None, Page, Mask, Colorize, Masked, Invert, IgnoreMask, Unknown };
ImageOption image_option_code(const char* name);

// Decoded buffers and images larger than this are refused.
constexpr uint64_t kImageMemoryLimit = uint64_t{256} << 20;

struct DataSource;
using DataSourceInit = void (*)(PdfWriter* ctx, DataSource& source);
// 1 with a block in data/count, 0 at the end.
using DataSourceFill = int (*)(PdfWriter* ctx, DataSource& source);
using DataSourceTerm = void (*)(PdfWriter* ctx, DataSource& source);

struct DataSource {
    const uint8_t* data = nullptr;
    int64_t count = 0;
    DataSourceInit init = nullptr;
    DataSourceFill fill = nullptr;
    DataSourceTerm term = nullptr;
    std::vector<uint8_t> buffer;
    void* user = nullptr;
    // Set by a fill that met a read error: the data ended early. The source
    // releases nothing then; its owner does, once.
    bool failed = false;
};

// A source over bytes in memory: one block, then the end.
void memory_source_init(PdfWriter* ctx, DataSource& source);
int memory_source_fill(PdfWriter* ctx, DataSource& source);
DataSource memory_source(const uint8_t* bytes, int64_t n);

struct ImageEntry {
    std::string fileName;
    int referenceKind = 0;
    double width = 0;  // in samples
    double height = 0;
    int bitsPerComponent = 0;
    int components = 0;
    ImageFilter filter = ImageFilter::None;
    int colorSpace = kImageGray;
    int invert = 0;  // a decode array of 1 0 pairs
    int colorKey = 0;
    uint8_t key[4] = {};
    int maskImage = -1;  // slot of the image mask of this image
    int predictor = 1;   // 1 none, 2 TIFF, 15 PNG
    int paletteSize = 0;
    std::vector<uint8_t> palette;  // 3 bytes per entry
    double resolutionX = 0;        // dots per inch; negative: only the ratio counts
    double resolutionY = 0;
    int inUse = 0;
    std::string decodeParms;  // extra entries of the filter's parameter dictionary
    int stripCount = 1;
    int rowsPerStrip = 1;
    int paletteObject = -1;
    int passThrough = 0;
    int xobject = 0;  // XObject index of the first strip
    DataSource source;
};

struct XObjectEntry {
    int objectNum;  // relative to the number base
    int flags;      // kXObjectDefined, kXObjectUsed
    int kind;       // 1 image
};
constexpr int kXObjectDefined = 1;
constexpr int kXObjectUsed = 2;

struct ImageTables {
    std::vector<ImageEntry> images;
    std::vector<XObjectEntry> xobjects;
    // Non-zero while the image overlay opens its image: "masked" is then
    // passed with value 0.
    double maskedImage = 0;
};

ImageTables& image_tables(PdfWriter* ctx);

void pdfw_init_images(PdfWriter* ctx);
void pdfw_free_images(PdfWriter* ctx);
void pdfw_init_xobjects(PdfWriter* ctx);
void pdfw_free_xobjects(PdfWriter* ctx);
void pdfw_reset_image(ImageEntry& entry);

// Opens an image file of type "tiff", "png", "gif" or "jpeg" (any case) with
// an option name (null or empty for none) and its value; the slot, or -1.
int pdfw_open_image_file(PdfWriter* ctx, const char* type, const char* file, const char* option,
                         int value);
int pdfw_open_image_by_type(PdfWriter* ctx, int type, const char* file);
// page is the TIFF directory (1-based); ignored by the other types.
int pdfw_open_image_page(PdfWriter* ctx, int type, const char* file, int page);
// Lower-left corner at (x, y), one sample scale units wide and high.
void pdfw_place_image(PdfWriter* ctx, int slot, double x, double y, double scale);
void pdfw_close_image(PdfWriter* ctx, int slot);
// The slot's entry, or null when slot is outside the table.
ImageEntry* pdfw_image_entry(PdfWriter* ctx, int slot);

// Writes one strip of the slot as an image XObject (first: the first strip).
void pdfw_write_image_xobject(PdfWriter* ctx, int slot, int first);

// Copies a source's blocks into the current stream unchanged (encrypted when
// the output is); false when the source met a read error.
bool pdfw_copy_source(PdfWriter* ctx, DataSource& source);
// Writes every block as it comes (into an open body, if any).
bool pdfw_copy_plain(PdfWriter* ctx, DataSource& source);
// Deflated at the writer's level (unless it is 0) and encrypted.
bool pdfw_copy_compressed(PdfWriter* ctx, DataSource& source);

// Page resources of the XObjects used on the open page; the marks are cleared.
void pdfw_write_page_xobjects(PdfWriter* ctx);
void pdfw_add_page_xobjects(PdfWriter* ctx);

// The readers; each returns the slot or -1 and on -1 has released all it took.
int pdfw_open_tiff(PdfWriter* ctx, int slot, const char* file, ImageOption option, int value);
int pdfw_open_png(PdfWriter* ctx, int slot, const char* file, ImageOption option, int value);
int pdfw_open_gif(PdfWriter* ctx, int slot, const char* file, ImageOption option, int value);
int pdfw_open_jpeg(PdfWriter* ctx, int slot, const char* file, ImageOption option, int value);

// Shared by the readers: applies an option that sets the colour space or the
// mask; false when its condition is not met.
bool apply_colour_option(PdfWriter* ctx, ImageEntry& entry, ImageOption option, int value);
bool apply_masked_option(PdfWriter* ctx, ImageEntry& entry, ImageOption option, int value);
// A product of sizes in 64 bits, or UINT64_MAX when it overflows.
uint64_t image_size_product(uint64_t a, uint64_t b);
