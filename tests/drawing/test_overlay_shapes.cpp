// Image and line overlays stamped through the facade onto pages whose crop
// box is away from the origin: anchors -1, -5 and -9 on upright and turned
// pages, items upright and at 45 degrees, measured in mutool's rendering.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "drawing/overlays_extra.h"
#include "tests/drawing/image_test_util.h"
#include "tests/drawing/overlay_fixtures.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

namespace {

using namespace overlay_tests;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

// The page built below has a crop box of 100 100 712 892, so it shows 612 x 792 points: the width
// and height of the upright page as displayed.
constexpr int kCropWidth = 612;
constexpr int kCropHeight = 792;
// The image's size in samples, and so its expected box in points; with percentWidth 50 the
// expected width becomes 20.
constexpr int kImageWidth = 40;
constexpr int kImageHeight = 20;
// The line's thickness, taken as the height of its expected box.
constexpr int kThickness = 10;

// A red image file of 40 x 20 samples in the given format.
std::string red_image(const TempDir& dir, const std::string& ext) {
    // Binary PPM header: P6, 40 by 20 samples, 255 as the largest value.
    std::string ppm = "P6\n40 20\n255\n";
    // The length 3 is needed because the literal holds zero bytes, which the C-string constructor
    // would stop at; each sample is written as these three bytes.
    for (int i = 0; i < kImageWidth * kImageHeight; ++i) ppm += std::string("\xFF\0\0", 3);
    write_file(dir.file("red.ppm"), ppm);
    std::string out = dir.file("red." + ext);
    // Names are wrapped in single quotes so paths with blanks reach the tool whole; any extension
    // but "tif" goes through cjpeg.
    std::string command =
        ext == "tif" ? "ppm2tiff '" + dir.file("red.ppm") + "' '" + out + "'"
                     : "cjpeg -quality 100 -outfile '" + out + "' '" + dir.file("red.ppm") + "'";
    // A failed conversion is recorded but the path is still returned, so the stamping that follows
    // sees the missing or bad file.
    EXPECT_EQ(run_command(command), 0) << command;
    return out;
}

// Where a w x h box (as displayed, before the item's turn) must show: the
// anchor table over the page as displayed, the turned box around its centre.
PixelBox expected_box(int anchor, int rotation, int itemRotation, double w, double h) {
    // Pages turned by 90 or 270 degrees are displayed across, so width and height trade places:
    // 792 x 612.
    OverlayPageGeometry displayed;
    const bool across = rotation == 90 || rotation == 270;
    displayed.width = across ? kCropHeight : kCropWidth;
    displayed.height = across ? kCropWidth : kCropHeight;
    BoxSize turned = pdfw_rotated_box_size(w, h, itemRotation);
    // An upright item keeps its own size; a turned one takes the size of the box around it from
    // pdfw_rotated_box_size, truncated to whole points.
    int bw = itemRotation ? static_cast<int>(turned.width) : static_cast<int>(w);
    int bh = itemRotation ? static_cast<int>(turned.height) : static_cast<int>(h);
    // The same anchor number is given for both axes, as the items set x and y alike.
    AnchorPosition at = pdfw_anchor_position(displayed, bw, bh, 1, 1, anchor, anchor);
    // Right and bottom edges are inclusive pixels: a box 40 wide starting at 10 ends at 49.
    return {at.x, at.y, at.x + bw - 1, at.y + bh - 1};
}

struct ShapeCase {
    OverlayKind kind;
    int anchor;
    int rotation;      // of the page
    int itemRotation;  // of the item
    int percentWidth;  // image: 50 halves it
};

std::string describe(const ShapeCase& c) {
    return std::string(c.kind == OverlayKind::Image ? "image" : "line") + " anchor " +
           std::to_string(c.anchor) + " page " + std::to_string(c.rotation) + " item " +
           std::to_string(c.itemRotation) + " percent " + std::to_string(c.percentWidth);
}

// Every case gets a page of its own, numbered i + 1, so rasters[i] is compared against cases[i].
void expect_boxes(const std::string& imagePath) {
    std::vector<ShapeCase> cases;
    // 2 kinds x 3 anchors x 2 page rotations x 2 item rotations give 24 cases; the two half-width
    // images make 26.
    for (OverlayKind kind : {OverlayKind::Image, OverlayKind::Line})
        for (int anchor : {-1, -5, -9})
            for (int rotation : {0, 90})
                for (int itemRotation : {0, 45})
                    cases.push_back({kind, anchor, rotation, itemRotation, 0});
    cases.push_back({OverlayKind::Image, -1, 0, 0, 50});
    cases.push_back({OverlayKind::Image, -5, 90, 0, 50});

    TempDir dir;
    std::string path = dir.file("shapes.pdf");
    std::vector<PageShape> pages;
    for (const ShapeCase& c : cases)
        pages.push_back({c.rotation, "0 0 812 992", "100 100 712 892"});
    write_pages(path, pages);
    {
        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
        for (size_t i = 0; i < cases.size(); ++i) {
            const ShapeCase& c = cases[i];
            // One item carries both image and line fields, and kind picks which is drawn, so both
            // sets are filled on every case.
            OverlayItem item;
            item.kind = c.kind;
            item.image.filePath = imagePath;
            item.image.x = item.image.y = c.anchor;
            item.image.rotation = c.itemRotation;
            item.image.percentWidth = c.percentWidth;
            item.line.x = item.line.y = c.anchor;
            item.line.rotation = c.itemRotation;
            item.line.color = 0x0000FF;
            item.line.thickness = kThickness;
            item.line.percentWidth = 20;
            PageSpec spec;
            spec.addOverlay(item);
            // EXPECT rather than ASSERT lets the remaining pages be stamped, with the case named
            // in the failure.
            EXPECT_EQ(document.addPage(spec, kStampPages, static_cast<int>(i + 1)), 1)
                << describe(c);
        }
        ASSERT_EQ(document.close(), 1);
    }
    ASSERT_EQ(writer_checks::qpdf_problems(path), "");
    std::vector<Raster> rasters = render_pages(path);
    ASSERT_EQ(rasters.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const ShapeCase& c = cases[i];
        SCOPED_TRACE(describe(c));
        // percentWidth 0 keeps the full 40 points; 50 gives 40 x 0.5 = 20, while the height stays
        // 20.
        double w = kImageWidth * (c.percentWidth ? c.percentWidth / 100.0 : 1), h = kImageHeight;
        if (c.kind == OverlayKind::Line) {
            // 20 percent of the page's width as displayed.
            w = static_cast<int>(20 * 0.01 * (c.rotation == 90 ? kCropHeight : kCropWidth));
            h = kThickness;
        }
        PixelBox want = expected_box(c.anchor, c.rotation, c.itemRotation, w, h);
        PixelBox got = red_box(rasters[i]);
        // Turned items get one pixel more slack than upright ones.
        const int tol = c.itemRotation ? 3 : 2;
        EXPECT_NEAR(got.x0, want.x0, tol);
        EXPECT_NEAR(got.y0, want.y0, tol);
        EXPECT_NEAR(got.x1, want.x1, tol);
        EXPECT_NEAR(got.y1, want.y1, tol);
    }
}

TEST(ShapeOverlays, TiffImagesAndLinesKeepTheirAnchors) {
    TempDir dir;
    expect_boxes(red_image(dir, "tif"));
}

// A JPEG opened by the overlay needs no mask slot: before, every format but
// TIFF was opened with "masked" 0 and failed.
TEST(ShapeOverlays, JpegAndPngItemsOpen) {
    TempDir dir;
    std::string jpeg = red_image(dir, "jpg");
    const std::string png = image_tests::case_file(image_tests::image_case("png_rgb"));
    const std::string gif = image_tests::case_file(image_tests::image_case("gif_small"));
    for (const std::string& file : {jpeg, png, gif}) {
        SCOPED_TRACE(file);
        std::string out = dir.file("new.pdf");
        PdfDocument output;
        // The JPEG, PNG and GIF files each go to a fresh output, written over the same path every
        // pass.
        ASSERT_EQ(output.newOutput(out.c_str(), 14), 1);
        OverlayItem item;
        item.kind = OverlayKind::Image;
        item.image.filePath = file;
        item.image.x = item.image.y = -9;
        PageSpec spec(0, 300, 200, 0, 64, 64, 64, 64, 4);
        spec.addOverlay(item);
        // A return of 1 means the image opened and was placed.
        EXPECT_EQ(output.addPage(spec, -1, -1), 1);
        ASSERT_EQ(output.close(), 1);
        EXPECT_EQ(writer_checks::qpdf_problems(out), "");
    }
    // Not an image, or missing: not drawn, and the page reports it.
    write_file(dir.file("text.tif"), "plain text, not an image");
    for (const std::string& file : {dir.file("text.tif"), dir.file("missing.png")}) {
        PdfDocument output;
        ASSERT_EQ(output.newOutput(dir.file("bad.pdf").c_str(), 14), 1);
        OverlayItem item;
        item.kind = OverlayKind::Image;
        item.image.filePath = file;
        PageSpec spec;
        spec.addOverlay(item);
        // -1 is how the page reports an image it could not draw; the output's close result is not
        // checked here.
        EXPECT_EQ(output.addPage(spec, -1, -1), -1);
        output.close();
    }
}

// Values far outside any page end as no drawing or a drawing off the page,
// never as an overflow (the sanitizer build runs this too).
TEST(ShapeOverlays, ExtremeValuesStayHarmless) {
    TempDir dir;
    const std::string image = red_image(dir, "tif");
    // The values straddle zero, reaching past a million points either way and to both ends of int.
    const int extremes[] = {INT_MIN, -1000001, 0, 1000001, INT_MAX};
    std::string out = dir.file("extreme.pdf");
    {
        PdfDocument output;
        ASSERT_EQ(output.newOutput(out.c_str(), 14), 1);
        for (int v : extremes) {
            PageSpec spec(0, 300, 200, 90, 64, 64, 64, 64, 4);
            OverlayItem item;
            item.kind = OverlayKind::Image;
            item.image.filePath = image;
            // Every numeric field takes the same value, so sizes, offsets, angles and percentages
            // are all pushed to the extreme together.
            item.image.x = item.image.y = item.image.width = item.image.height = v;
            item.image.offsetX = item.image.offsetY = item.image.rotation = v;
            item.image.percentWidth = item.image.percentHeight = v;
            spec.addOverlay(item);
            item.kind = OverlayKind::Line;
            item.line.x = item.line.y = item.line.thickness = item.line.rotation = v;
            item.line.offsetX = item.line.offsetY = item.line.percentWidth = v;
            item.line.percentHeight = v;
            spec.addOverlay(item);
            // Either 1 or the -1 report is accepted; only 0 fails.
            EXPECT_NE(output.addPage(spec, -1, -1), 0) << v;
        }
        ASSERT_EQ(output.close(), 1);
    }
    // The file must still be well formed after every extreme page.
    EXPECT_EQ(writer_checks::qpdf_problems(out), "");
}

}  // namespace
