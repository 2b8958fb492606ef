// The four image readers over the fixtures of make_image_cases.py: each
// image on a page of its own, the streams against the file's data or the
// samples, and the rendered page against the source colours.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/image_test_util.h"
#include "writer/output_encryption.h"

namespace {

using namespace image_tests;
using testing_support::read_file;
using testing_support::write_file;

// Each image sample becomes a kScale-point square with kMargin points around the image, so a
// 4-by-3 image gets a 60-by-50 point page.
constexpr double kScale = 10;
constexpr double kMargin = 10;

// What a placed fixture needs later: the page it landed on, the index of its first strip XObject,
// and its palette's object number (numberBase added), or -1 without one.
struct Placed {
    ImageCase c;
    int page;
    int firstXObject;
    int paletteObject;
};

// One page per fixture that opens; the image at (10, 10), 10 points a sample.
std::vector<Placed> place_all(PdfWriter* ctx) {
    // Fixtures marked failing must return -1 and get no page, so page numbers count only the
    // images that opened; each slot is closed right after its page ends.
    std::vector<Placed> placed;
    for (const ImageCase& c : image_cases()) {
        SCOPED_TRACE(c.name);
        int slot = pdfw_open_image_file(ctx, c.reader.c_str(), case_file(c).c_str(), nullptr, 0);
        if (!c.ok) {
            EXPECT_EQ(slot, -1);
            continue;
        }
        EXPECT_GE(slot, 0);
        if (slot < 0) continue;
        ImageEntry* e = pdfw_image_entry(ctx, slot);
        // The opened entry must match the fixture's table: pass-through or decoded, the strip
        // count and the size in samples.
        EXPECT_EQ(e->passThrough, c.pass ? 1 : 0);
        EXPECT_EQ(e->stripCount, c.strips);
        EXPECT_EQ(e->width, c.width);
        EXPECT_EQ(e->height, c.height);
        pdfw_begin_page(ctx, c.width * kScale + 2 * kMargin, c.height * kScale + 2 * kMargin);
        pdfw_place_image(ctx, slot, kMargin, kMargin, kScale);
        pdfw_end_page(ctx);
        // pageCount after pdfw_end_page is the number of the page just ended, which is the number
        // the page%d render names use.
        placed.push_back(Placed{c, ctx->pageCount, e->xobject,
                                e->paletteObject >= 0 ? e->paletteObject + ctx->numberBase : -1});
        pdfw_close_image(ctx, slot);
    }
    return placed;
}

bool exists(const std::string& path) {
    // F_OK asks only whether the path exists, not whether it can be read.
    return access(path.c_str(), F_OK) == 0;
}

std::string read_if_any(const std::string& path) {
    // A missing optional fixture reads as an empty string, which callers take to mean the check is
    // skipped.
    return exists(path) ? read_file(path) : std::string();
}

void expect_rendered(const Placed& p, const std::string& scratch) {
    std::string expectedPath = case_extra(p.c.name, ".ppm");
    // Fixtures without a reference .ppm get no pixel check.
    if (!exists(expectedPath)) return;
    Pixmap want = read_ppm(expectedPath);
    std::string tolText = read_if_any(case_extra(p.c.name, ".tol"));
    // The tolerance applies per channel; it is 1 unless a .tol file gives another number.
    int tol = tolText.empty() ? 1 : std::atoi(tolText.c_str());
    Pixmap got = read_ppm(scratch + std::to_string(p.page) + ".ppm");
    ASSERT_EQ(want.width, p.c.width);
    ASSERT_EQ(got.width, static_cast<int>(p.c.width * kScale + 2 * kMargin));
    int bad = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            // Samples the centre of each sample's square, away from its edges: for x = 0 that is
            // pixel 10 + 0 + 5 = 15, for x = 1 pixel 25.
            const uint8_t* g = got.at(static_cast<int>(kMargin + kScale * x + kScale / 2),
                                      static_cast<int>(kMargin + kScale * y + kScale / 2));
            const uint8_t* w = want.at(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(g[c] - w[c]) > tol && bad++ < 5)
                    ADD_FAILURE() << "sample " << x << "," << y << " channel " << c << ": "
                                  << int(g[c]) << " instead of " << int(w[c]);
        }
    EXPECT_EQ(bad, 0);
}

// The written streams: raw strips equal the file's data, decoded ones equal
// the samples; every page renders the source's colours.
TEST(ImageReaders, StreamsAndPixels) {
    Canvas canvas;
    canvas.ctx->compression = 6;
    PdfWriter* ctx = canvas.ctx;
    std::vector<Placed> placed = place_all(ctx);
    // Object numbers for every strip are looked up before canvas.close(), one list per placed
    // fixture, matched to placed by index.
    std::vector<std::vector<int>> numbers;
    for (const Placed& p : placed) {
        std::vector<int> nums;
        for (int k = 0; k < p.c.strips; ++k)
            nums.push_back(xobject_number(ctx, p.firstXObject + k));
        numbers.push_back(nums);
    }
    const std::string pdf = canvas.path();
    ASSERT_EQ(canvas.close(), "");
    ASSERT_FALSE(placed.empty());
    std::string log;
    // Renders every page at 72 dpi, one pixel per point, into page1.ppm, page2.ppm and so on; a
    // non-zero exit fails the test and prints the tool's log.
    ASSERT_EQ(testing_support::run_command("mutool draw -q -r 72 -c rgb -o '" +
                                               canvas.file("page%d.ppm") + "' '" + pdf + "'",
                                           &log),
              0)
        << log;
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        SCOPED_TRACE(p.c.name);
        for (int k = 0; k < p.c.strips; ++k) {
            // Pass-through strips must equal the file's bytes for that strip when a .raw<k>
            // fixture exists; decoded strips must always equal the .samples fixture once the
            // stream's filters are undone.
            if (p.c.pass) {
                std::string want = read_if_any(case_extra(p.c.name, ".raw" + std::to_string(k)));
                if (!want.empty()) {
                    EXPECT_TRUE(raw_stream(pdf, numbers[i][k]) == want) << "strip " << k;
                }
            } else {
                std::string want = read_file(case_extra(p.c.name, ".samples"));
                EXPECT_TRUE(writer_checks::stream_data(pdf, numbers[i][k]) == want);
            }
        }
        if (p.c.reader == "gif") {
            // The LZW stream decodes (through qpdf) to the GIF's indexes.
            std::string want = read_if_any(case_extra(p.c.name, ".samples"));
            if (!want.empty()) {
                EXPECT_TRUE(writer_checks::stream_data(pdf, numbers[i][0]) == want);
            }
        }
        // The page files share the scratch prefix "page", and expect_rendered adds the page
        // number.
        expect_rendered(p, canvas.file("page"));
    }
}

// One dictionary check: the image XObject opened with option must contain every present string and
// none of the absent ones.
struct DictCase {
    const char* name;
    const char* option;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(ImageReaders, DictionaryEntriesPerFixture) {
    // Absent keys end in a space where a longer key starts the same way, so "/Decode " does not
    // match "/DecodeParms".
    const DictCase cases[] = {
        {"png_rgb",
         nullptr,
         {"/Predictor 15", "/Colors 3", "/Columns 4", "/FlateDecode"},
         {"/Mask"}},
        {"png_palette_key", nullptr, {"/Mask [ 2 2 ]", "/Indexed", "/BitsPerComponent 2"}, {}},
        {"png_rgb16_key", nullptr, {"/Mask [ 80 80 90 90 60 60 ]", "/BitsPerComponent 8"}, {}},
        {"png_gray_key", nullptr, {"/Mask [ 10 10 ]"}, {}},
        {"png_gray_key", "ignoremask", {"/DeviceGray"}, {"/Mask"}},
        {"png_gray", "ignoremask", {"/DeviceGray"}, {"/Mask"}},
        {"png_palette_opaque", nullptr, {"/Indexed"}, {"/Mask"}},
        {"tiff_rgb_none", nullptr, {"/DeviceRGB"}, {"/Filter"}},
        {"gif_key", nullptr, {"/Mask [ 5 5 ]", "/EarlyChange 0", "/LZWDecode"}, {}},
        {"gif_key", "ignoremask", {"/Indexed"}, {"/Mask"}},
        {"gif_small", "ignoremask", {"/Indexed"}, {"/Mask"}},
        {"gif_no_table", nullptr, {"/Indexed /DeviceRGB 1 "}, {"/Mask"}},
        {"tiff_bits_g4",
         nullptr,
         {"/K -1", "/CCITTFaxDecode", "/Columns 16", "/Rows 4"},
         {"/BlackIs1", "/Decode "}},
        {"tiff_bits_g4_black", nullptr, {"/K -1", "/BlackIs1 true"}, {}},
        {"tiff_bits_g3_2d", nullptr, {"/K 1"}, {}},
        {"tiff_mh_rle", nullptr, {"/EncodedByteAlign true", "/EndOfBlock false"}, {"/K "}},
        {"tiff_bits_packbits", nullptr, {"/RunLengthDecode", "/Decode [ 1 0 ]"}, {}},
        {"tiff_bits_none", nullptr, {"/DeviceGray", "/BitsPerComponent 8"}, {"/Decode "}},
        {"tiff_bits_none", "invert", {"/Decode [ 1 0 ]"}, {}},
        {"tiff_rgb_lzw2", nullptr, {"/LZWDecode", "/Predictor 2", "/Colors 3"}, {}},
        {"tiff_palette", nullptr, {"/Indexed /DeviceRGB 15", "/RunLengthDecode"}, {}},
        {"jpeg_rgb", nullptr, {"/DCTDecode", "/DeviceRGB"}, {"/Decode "}},
        {"jpeg_gray", nullptr, {"/DeviceGray"}, {}},
    };
    // One file, a page per row.
    Canvas canvas;
    // For images without a palette the second number is -1 plus numberBase; it is read only for
    // tiff_palette and gif_no_table.
    std::vector<std::pair<int, int>> objects;  // image, palette
    for (const DictCase& d : cases) {
        SCOPED_TRACE(std::string(d.name) + " " + (d.option ? d.option : ""));
        const ImageCase& c = image_case(d.name);
        int slot =
            pdfw_open_image_file(canvas.ctx, c.reader.c_str(), case_file(c).c_str(), d.option, 0);
        ASSERT_GE(slot, 0);
        const ImageEntry* e = pdfw_image_entry(canvas.ctx, slot);
        objects.emplace_back(xobject_number(canvas.ctx, e->xobject),
                             e->paletteObject + canvas.ctx->numberBase);
        canvas.page();
        pdfw_place_image(canvas.ctx, slot, 0, 0, 1);
        pdfw_end_page(canvas.ctx);
        pdfw_close_image(canvas.ctx, slot);
    }
    std::string path = canvas.path();
    ASSERT_EQ(canvas.close(), "");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const DictCase& d = cases[i];
        SCOPED_TRACE(std::string(d.name) + " " + (d.option ? d.option : ""));
        // object_text reads the image's object back from the closed file by its number.
        std::string dict = object_text(path, objects[i].first);
        for (const std::string& s : d.present)
            EXPECT_NE(dict.find(s), std::string::npos) << s << " in " << dict;
        for (const std::string& s : d.absent)
            EXPECT_EQ(dict.find(s), std::string::npos) << s << " in " << dict;
        // The palette stream holds 16 entries of 3 bytes, as "/Indexed /DeviceRGB 15" says, so the
        // 15 given bytes are followed by 33 zeros to make 48.
        if (std::string(d.name) == "tiff_palette") {
            // 16-bit colour-map values scaled: 65535 -> 255, 32896 -> 128.
            std::string want("\xFF\0\0\0\xFF\0\0\0\xFF\xFF\xFF\xFF\x80\x80\x80", 15);
            want.append(33, '\0');
            EXPECT_TRUE(writer_checks::stream_data(path, objects[i].second) == want);
        }
        if (std::string(d.name) == "gif_no_table") {
            // Without a colour table the palette is two black entries, 6 zero bytes, matching
            // "/Indexed /DeviceRGB 1 ".
            EXPECT_TRUE(writer_checks::stream_data(path, objects[i].second) ==
                        std::string(6, '\0'));
        }
    }
}

// A fake JPEG header is enough: the reader never decodes.
std::string jpeg_header(int width, int height, int components, bool adobe,
                        const std::string& app13 = "") {
    // The optional APP13 segment's two-byte big-endian length counts itself plus the payload, so a
    // 30-byte payload gives 32.
    std::string j = "\xFF\xD8";
    if (!app13.empty()) {
        int n = static_cast<int>(app13.size()) + 2;
        j += "\xFF\xED";
        j += static_cast<char>(n >> 8);
        j += static_cast<char>(n & 255);
        j += app13;
    }
    // The Adobe segment's presence is what JpegSegments expects to turn on invert for a
    // four-component image.
    if (adobe)
        j += std::string(
            "\xFF\xEE\x00\x0E"
            "Adobe\x00\x64\x00\x00\x00\x00\x00",
            16);
    j += "\xFF\xC0";
    // The SOF0 length is 8 bytes of fixed fields (length, precision, height, width, count) plus 3
    // per component, as the loop below appends, so 3 components give 17; the byte after it is the
    // precision, 8.
    j += std::string("\x00", 1) + static_cast<char>(8 + 3 * components) + '\x08';
    j += static_cast<char>(height >> 8);
    j += static_cast<char>(height & 255);
    j += static_cast<char>(width >> 8);
    j += static_cast<char>(width & 255);
    j += static_cast<char>(components);
    for (int i = 0; i < components; ++i) j += std::string("\x01\x11\x00", 3);
    j += "\xFF\xD9";
    return j;
}

TEST(ImagePlacement, JpegMatrixAndStripsFromTheTop) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    std::string jpeg = canvas.file("wide.jpg");
    // A 400-by-300 PPM of one grey level; cjpeg turns it into a real JPEG so the matrix comes from
    // the file's own size.
    std::string ppm = "P6\n400 300\n255\n" + std::string(400 * 300 * 3, '\x60');
    write_file(canvas.file("wide.ppm"), ppm);
    ASSERT_EQ(testing_support::run_command("cjpeg -outfile '" + jpeg + "' '" +
                                           canvas.file("wide.ppm") + "'"),
              0);
    int slot = pdfw_open_image_file(ctx, "JPEG", jpeg.c_str(), nullptr, 0);
    ASSERT_GE(slot, 0);
    const ImageCase& tall = image_case("tiff_strips");
    int strips = pdfw_open_image_file(ctx, "tiff", case_file(tall).c_str(), nullptr, 0);
    ASSERT_GE(strips, 0);
    EXPECT_EQ(pdfw_image_entry(ctx, strips)->rowsPerStrip, 10);
    canvas.page();
    std::string drawn = canvas.record([&] { pdfw_place_image(ctx, slot, 100, 200, 0.5); });
    // At scale 0.5 the 400-by-300 JPEG is drawn 200 by 150 points at the origin 100, 200.
    EXPECT_NE(drawn.find("200 0 0 150 100 200 cm"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(canvas.tagged("/I<T>0 Do")), std::string::npos) << drawn;
    std::string three = canvas.record([&] { pdfw_place_image(ctx, strips, 0, 0, 1); });
    const int first = pdfw_image_entry(ctx, strips)->xobject;
    // The strip image is 3 samples wide and 25 rows tall in strips of 10, 10 and 5; the first
    // strip is drawn at the top, y 15, and the last at y 0.
    const char* matrices[] = {"3 0 0 10 0 15 cm", "3 0 0 10 0 5 cm", "3 0 0 5 0 0 cm"};
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        at = three.find(matrices[k], at);
        ASSERT_NE(at, std::string::npos) << three;
        std::string name = canvas.tagged("/I<T>" + std::to_string(first + k) + " Do");
        // The name must be the one that ends at the first " Do" after the matrix: since the name
        // ends in " Do", it starts at that position minus its length plus 3.
        EXPECT_EQ(three.find(name, at), three.find(" Do", at) - name.size() + 3) << three;
    }
    pdfw_end_page(ctx);
    ASSERT_EQ(canvas.close(), "");
}

TEST(ImageTable, SlotsAreReusedAndTheTableDoubles) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    std::string file = case_file(image_case("gif_small"));
    // 128 opens of one file take slots 0 to 127 in order and fill the table; reader names match in
    // either case, and an empty option is accepted like null.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(pdfw_open_image_file(ctx, "GIF", file.c_str(), "", 0), i);
    EXPECT_EQ(image_tables(ctx).images.size(), 128u);
    pdfw_close_image(ctx, 5);
    // The closed slot 5 is reused first; the next open finds no free slot and doubles the table
    // from 128 to 256.
    EXPECT_EQ(pdfw_open_image_file(ctx, "gif", file.c_str(), nullptr, 0), 5);
    EXPECT_EQ(pdfw_open_image_file(ctx, "gif", file.c_str(), nullptr, 0), 128);
    EXPECT_EQ(image_tables(ctx).images.size(), 256u);
    // A failed open leaves its slot free.
    EXPECT_EQ(pdfw_open_image_file(ctx, "gif", (file + ".missing").c_str(), nullptr, 0), -1);
    // After the failed open, 129 is the next slot given out.
    EXPECT_EQ(pdfw_open_image_file(ctx, "gif", file.c_str(), nullptr, 0), 129);
    // An unknown reader name is refused.
    EXPECT_EQ(pdfw_open_image_file(ctx, "bmp", file.c_str(), nullptr, 0), -1);
    ASSERT_EQ(canvas.close(), "");
}

TEST(ImageReaders, OptionsEachReaderRefuses) {
    struct Row {
        const char* fixture;
        const char* option;
        int value;
        bool ok;
    };
    // Each row is one open with one option and its value; png_rgb with masked 7 is refused on a
    // canvas where slot 7 was never opened.
    const Row rows[] = {
        {"gif_small", "mask", 0, false},
        {"gif_small", "colorize", 0, false},
        {"jpeg_rgb", "mask", 0, false},
        {"jpeg_rgb", "ignoremask", 0, false},
        {"png_rgb", "page", 1, false},
        {"png_rgb", "invert", 0, false},
        {"tiff_rgb_lzw", "ignoremask", 0, false},
        {"tiff_rgb_lzw", "bogus", 0, false},
        {"tiff_rgb_lzw", "page", 1, true},
        {"tiff_rgb_lzw", "page", 2, false},
        {"tiff_rgb_lzw", "mask", 0, false},
        {"tiff_bits_g4", "mask", 0, true},
        {"png_rgb", "masked", 7, false},
        {"tiff_rgb_lzw", "masked", -1, true},
    };
    // A new Canvas per row keeps an opened image from changing the slots of later rows.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.fixture) + " " + r.option);
        Canvas canvas;
        const ImageCase& c = image_case(r.fixture);
        int slot = pdfw_open_image_file(canvas.ctx, c.reader.c_str(), case_file(c).c_str(),
                                        r.option, r.value);
        EXPECT_EQ(slot >= 0, r.ok);
        ASSERT_EQ(canvas.close(), "");
    }
}

TEST(ImageReaders, MaskedImageNamesItsMask) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    // The G4 TIFF opened with mask becomes an image mask, which the next open names, by its slot,
    // as the mask of the PNG.
    int mask =
        pdfw_open_image_file(ctx, "tiff", case_file(image_case("tiff_bits_g4")).c_str(), "mask", 0);
    ASSERT_GE(mask, 0);
    EXPECT_EQ(pdfw_image_entry(ctx, mask)->colorSpace, kImageMask);
    int slot =
        pdfw_open_image_file(ctx, "png", case_file(image_case("png_rgb")).c_str(), "masked", mask);
    ASSERT_GE(slot, 0);
    int num = xobject_number(ctx, pdfw_image_entry(ctx, slot)->xobject);
    int maskNum = xobject_number(ctx, pdfw_image_entry(ctx, mask)->xobject);
    canvas.page();
    pdfw_place_image(ctx, slot, 10, 10, 10);
    pdfw_end_page(ctx);
    std::string path = canvas.path();
    ASSERT_EQ(canvas.close(), "");
    // The masked image refers to the mask's XObject by object number, and that object is marked as
    // an image mask.
    EXPECT_NE(object_text(path, num).find("/Mask " + std::to_string(maskNum) + " 0 R"),
              std::string::npos);
    EXPECT_NE(object_text(path, maskNum).find("/ImageMask true"), std::string::npos);
}

}  // namespace

namespace {

// Big-endian: 0x01020304 gives the bytes 01 02 03 04.
std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Builds a Photoshop resource: signature, 8BIM, a two-byte id, a Pascal name padded so length byte
// plus name is even (an empty name takes 2 bytes), then a four-byte size; claimed is written as
// given, so it can disagree with data.size().
std::string photoshop(int id, const std::string& name, uint32_t claimed, const std::string& data) {
    std::string s("Photoshop 3.0\0", 14);
    s += "8BIM";
    s += static_cast<char>(id >> 8);
    s += static_cast<char>(id & 255);
    s += static_cast<char>(name.size());
    s += name;
    if (name.size() % 2 == 0) s += '\0';
    s += be32(claimed);
    s += data;
    return s;
}

TEST(ImageReaders, JpegSegments) {
    // Each of the two values is shifted left 16 bits and followed by four bytes, 16 bytes in all,
    // which is the size the resolution row claims when it expects 300 and 150.
    const std::string res = be32(300u << 16) + std::string("\0\1\0\1", 4) + be32(150u << 16) +
                            std::string("\0\1\0\1", 4);
    struct Row {
        const char* what;
        std::string file;
        bool ok;
        int invert;
        double resX, resY;
    };
    // In "size field cut" the 23 bytes end one byte into the four-byte size, after the empty name
    // and its pad byte; that file and the oversized or overlong blocks still open, with both
    // resolutions left at 0.
    const Row rows[] = {
        {"CMYK with Adobe segment", jpeg_header(8, 8, 4, true), true, 1, 0, 0},
        {"CMYK without", jpeg_header(8, 8, 4, false), true, 0, 0, 0},
        {"resolution block", jpeg_header(8, 8, 3, false, photoshop(0x03ED, "", 16, res)), true, 0,
         300, 150},
        {"block larger than its segment",
         jpeg_header(8, 8, 3, false, photoshop(0x03ED, "", 1000, res)), true, 0, 0, 0},
        {"name past the segment",
         jpeg_header(8, 8, 3, false, photoshop(0x03ED, std::string(200, 'n'), 16, "")), true, 0, 0,
         0},
        {"size field cut",
         jpeg_header(8, 8, 3, false,
                     std::string("Photoshop 3.0\0"
                                 "8BIM\x03\xED\0\0\0",
                                 23)),
         true, 0, 0, 0},
        {"two components", jpeg_header(8, 8, 2, false), false, 0, 0, 0},
        {"precision 12",
         [] {
             std::string j = jpeg_header(8, 8, 3, false);
             // With no APP13 or Adobe segment, byte 6 is the precision: two bytes of start marker,
             // two of the SOF marker, two of length.
             j[6] = 12;
             return j;
         }(),
         false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Canvas canvas;
        canvas.ctx->flags &= ~kFlushAfterPage;  // the XObject stays in the buffer
        canvas.page();
        std::string file = canvas.file("x.jpg");
        write_file(file, r.file);
        int slot = -2;
        // The open is recorded because the XObject is written while the image opens; a refused
        // file must write nothing.
        std::string written = canvas.record(
            [&] { slot = pdfw_open_image_file(canvas.ctx, "jpeg", file.c_str(), nullptr, 0); });
        ASSERT_EQ(slot >= 0, r.ok);
        if (!r.ok) {
            EXPECT_EQ(written, "");
            continue;
        }
        const ImageEntry* e = pdfw_image_entry(canvas.ctx, slot);
        EXPECT_EQ(e->invert, r.invert);
        // The Decode array, one 1 0 pair per component, appears only when invert is 1.
        EXPECT_EQ(written.find("/Decode [1 0 1 0 1 0 1 0 ]") != std::string::npos, r.invert == 1)
            << written;
        EXPECT_DOUBLE_EQ(e->resolutionX, r.resX);
        EXPECT_DOUBLE_EQ(e->resolutionY, r.resY);
        // The stream is the file from its start-of-image marker on.
        EXPECT_NE(written.find("stream\r\n" + r.file + "\rendstream"), std::string::npos);
    }
}

// Every fixture that must fail does so without taking the memory its
// header asks for.
TEST(ImageReaders, HostileFilesFailWithinTheMemoryBound) {
    Canvas canvas;
    // ru_maxrss is the peak resident size in kilobytes on Linux, so the check below allows 64 MiB
    // of growth over all failing fixtures.
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    int failures = 0;
    for (const ImageCase& c : image_cases()) {
        if (c.ok) continue;
        SCOPED_TRACE(c.name);
        // The output position before the open; an open that fails before copying must leave it
        // unchanged.
        int64_t mark = pdfw_tell(canvas.ctx);
        EXPECT_EQ(
            pdfw_open_image_file(canvas.ctx, c.reader.c_str(), case_file(c).c_str(), nullptr, 0),
            -1);
        ++failures;
        // Only a failure during the copy leaves its (complete) object behind.
        if (c.name != "png_cut" && c.name != "gif_cut" && c.name != "gif_full_table") {
            EXPECT_EQ(pdfw_tell(canvas.ctx), mark);
        }
    }
    // The loop must have met at least 15 failing fixtures.
    EXPECT_GE(failures, 15);
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
    EXPECT_EQ(canvas.close(), "");
}

// Messages passed to keep_report, cleared before each fixture.
std::vector<std::string> g_reports;

void keep_report(PdfWriter*, int, const char* message) {
    g_reports.emplace_back(message);
}

// The strips come from the file: a header asking for a strip per row of
// 262,145 rows over a file of one strip, or a strip without bytes, fails at
// once with one report and writes nothing.
TEST(ImageReaders, StripsTheFileLacksAreOneReport) {
    for (const char* name : {"tiff_rows_one_strip", "tiff_empty_strip"}) {
        SCOPED_TRACE(name);
        Canvas canvas;
        // Installed before the open so its report lands in g_reports.
        canvas.ctx->errorHandler = keep_report;
        g_reports.clear();
        const int64_t mark = pdfw_tell(canvas.ctx);
        EXPECT_EQ(pdfw_open_image_file(canvas.ctx, "tiff", case_file(image_case(name)).c_str(),
                                       nullptr, 0),
                  -1);
        EXPECT_EQ(pdfw_tell(canvas.ctx), mark);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_NE(g_reports[0].find("lacks image strips"), std::string::npos) << g_reports[0];
    }
}

}  // namespace

namespace {

// Encrypted outputs show the same pixels as the plain one, also for a strip
// that starts with a line feed and holds the letters of "stream".
TEST(ImageReaders, EncryptedOutputsRenderAsThePlainOne) {
    const ImageCase& c = image_case("tiff_stream_word");
    // The fixture must have "stream" starting right after its first line feed.
    ASSERT_EQ(read_file(case_file(c)).find("stream"), read_file(case_file(c)).find('\n') + 1);
    struct Variant {
        const char* name;
        EncryptionMode mode;
    };
    const Variant variants[] = {{"plain", EncryptionMode::None},
                                {"rc4-128", EncryptionMode::Rc4V2},
                                {"aes-128", EncryptionMode::Aes128}};
    std::vector<uint8_t> plain;
    testing_support::TempDir dir;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        for (int compression : {0, 6}) {
            Canvas canvas;
            PdfWriter* ctx = canvas.ctx;
            ctx->compression = compression;
            // Only the two non-plain variants turn on encryption; each variant runs uncompressed
            // and at compression 6, six files in all.
            if (v.mode != EncryptionMode::None)
                pdfw_set_encryption(ctx, v.mode, 0, 16, "owner", "");
            int slot = pdfw_open_image_file(ctx, "tiff", case_file(c).c_str(), nullptr, 0);
            ASSERT_GE(slot, 0);
            int num = xobject_number(ctx, pdfw_image_entry(ctx, slot)->xobject);
            // The fixture is 11 by 4 samples, so the page is 130 by 60 points.
            pdfw_begin_page(ctx, 11 * kScale + 2 * kMargin, 4 * kScale + 2 * kMargin);
            pdfw_place_image(ctx, slot, kMargin, kMargin, kScale);
            pdfw_end_page(ctx);
            std::string path = canvas.path();
            ASSERT_EQ(canvas.close(), "");
            // qpdf decrypts with the empty user password.
            EXPECT_TRUE(writer_checks::stream_data(path, num) == [&] {
                std::string s;
                Pixmap want = read_ppm(case_extra(c.name, ".ppm"));
                // The expected samples are every third byte of the reference PPM, the first
                // channel of each pixel.
                for (size_t i = 0; i < want.rgb.size(); i += 3) s += static_cast<char>(want.rgb[i]);
                return s;
            }());
            Pixmap got = render_page(path, 1, dir.file("page.ppm"));
            ASSERT_FALSE(got.rgb.empty());
            // The first rendering, plain and uncompressed, becomes the reference that the other
            // five must match byte for byte.
            if (plain.empty())
                plain = got.rgb;
            else
                EXPECT_TRUE(got.rgb == plain);
        }
    }
}

}  // namespace
