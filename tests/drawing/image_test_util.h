// Helpers of the image tests: the fixture files written once per run by
// make_image_cases.py, rendered pages read back as PPM pixels, and qpdf's
// view of single objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing/images.h"
#include "writer/pdf_writer.h"

namespace image_tests {

struct ImageCase {
    std::string name;
    std::string reader;
    bool ok;
    bool pass;
    int strips;
    int width;
    int height;
};

// The folder of the fixtures (made on first use) and their list.
const std::string& cases_dir();
const std::vector<ImageCase>& image_cases();
const ImageCase& image_case(const std::string& name);
// The fixture file of a case.
std::string case_file(const ImageCase& c);
std::string case_extra(const std::string& name, const std::string& ext);

// A decoded PPM (P6, or P5 turned into three equal channels).
struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};
Pixmap read_ppm(const std::string& path);
// mutool draw -r 72 of one page (1-based) into a pixmap.
Pixmap render_page(const std::string& pdf, int page, const std::string& scratch);

// qpdf --show-object with the whitespace of the dictionary squeezed to
// single blanks; the raw (unfiltered) stream data of an object.
std::string object_text(const std::string& pdf, int num);
std::string raw_stream(const std::string& pdf, int num);

// Absolute object number of XObject k of the writer's table.
int xobject_number(PdfWriter* ctx, int index);

}  // namespace image_tests
