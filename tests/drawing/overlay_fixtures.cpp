/*
 * Builds source PDFs, stamps text onto them and reads the results back through outside tools.
 * write_pages assembles a file of blank pages with PdfBuilder, and stamp_pages reopens it through
 * PdfDocument and adds one page spec for each page that has overlays. The readers run mutool to
 * render pages, extract positioned text or trace drawing calls, or run outline_ink.py to measure
 * glyph ink, and parse that textual output into plain structs.
 */
#include "tests/drawing/overlay_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/utf8_text.h"

namespace overlay_tests {

using testing_support::PdfBuilder;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

void write_pages(const std::string& path, const std::vector<PageShape>& pages,
                 const std::string& title) {
    PdfBuilder pdf;
    // The catalog and every page name the page tree as object 2, so the tree is reserved right
    // after the catalog, before any other object.
    int catalog = pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    int tree = pdf.reserve();
    std::string kids;
    for (const PageShape& shape : pages) {
        // Each page gets an empty content stream of its own.
        int content = pdf.addStream("", "");
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [" + shape.mediaBox + "] ";
        if (!shape.cropBox.empty()) page += "/CropBox [" + shape.cropBox + "] ";
        if (shape.rotation) page += "/Rotate " + std::to_string(shape.rotation) + " ";
        page += "/Contents " + std::to_string(content) + " 0 R /Resources << >> >>";
        kids += std::to_string(pdf.add(page)) + " 0 R ";
    }
    // The tree is filled in only after the loop, once every kid's object number is known.
    pdf.set(tree,
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    std::string trailer = "/Root " + std::to_string(catalog) +
                          " 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
                          "<FFEEDDCCBBAA99887766554433221100>]";
    // The title goes between parentheses as given, with no escaping.
    if (!title.empty())
        trailer += " /Info " + std::to_string(pdf.add("<< /Title (" + title + ") >>")) + " 0 R";
    pdf.setTrailer(trailer);
    write_file(path, pdf.build());
}

bool stamp_pages(const std::string& path, const std::vector<std::vector<TextOverlay>>& items,
                 int* outside) {
    PdfDocument document;
    if (document.open(path.c_str(), nullptr, nullptr) != 1) return false;
    bool ok = true;
    // items[i] goes to page i + 1; empty lists and pages past the list's end are not stamped.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].empty()) continue;
        PageSpec spec;
        for (const TextOverlay& item : items[i]) spec.addTextOverlay(item);
        // ok comes after addPage, so every page is still tried after an earlier one fails.
        ok = document.addPage(spec, kStampPages, static_cast<int>(i + 1)) == 1 && ok;
    }
    if (outside) *outside = document.outsideTextItems();
    // close runs even when a page failed, and true needs close and every addPage to give 1.
    return document.close() == 1 && ok;
}

TextOverlay red_item(const std::string& text, int anchor, int rotation) {
    TextOverlay item;
    item.fontName = "Times-Roman";
    item.text = text;
    item.x = item.y = anchor;
    item.color = 0x0000FF;
    item.size = 40;
    item.rotation = rotation;
    item.boxWidth = item.boxHeight = 0;
    return item;
}

std::vector<Raster> render_pages(const std::string& path) {
    TempDir dir;
    std::string log;
    int status = run_command(
        "mutool draw -q -r 72 -c rgb -o '" + dir.file("p%d.ppm") + "' '" + path + "' 2>&1", &log);
    EXPECT_EQ(status, 0) << log;
    std::vector<Raster> pages;
    // Files are read until the first missing number, giving one Raster per rendered page.
    for (int i = 1;; ++i) {
        std::FILE* f = std::fopen(dir.file("p" + std::to_string(i) + ".ppm").c_str(), "rb");
        if (!f) break;
        Raster r;
        int maxValue = 0;
        if (std::fscanf(f, "P6 %d %d %d", &r.width, &r.height, &maxValue) == 3) {
            // Skips the single whitespace byte that ends the header.
            std::fgetc(f);
            r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
            // A short read clears rgb; a header that does not parse also leaves rgb empty, and
            // either way the page keeps its place in the list.
            if (std::fread(r.rgb.data(), 1, r.rgb.size(), f) != r.rgb.size()) r.rgb.clear();
        }
        std::fclose(f);
        pages.push_back(std::move(r));
    }
    return pages;
}

PixelBox red_box(const Raster& raster) {
    // The box starts inverted, x0 at the width and x1 at -1, so the first red pixel sets all four
    // bounds and a raster with none stays empty().
    PixelBox box{raster.width, raster.height, -1, -1};
    for (int y = 0; y < raster.height; ++y) {
        for (int x = 0; x < raster.width; ++x) {
            const unsigned char* p = &raster.rgb[(static_cast<size_t>(y) * raster.width + x) * 3];
            // Red means a red channel of at least 200 with green and blue below 128; for example
            // (220, 40, 40) counts and (180, 0, 0) does not.
            if (p[0] < 200 || p[1] >= 128 || p[2] >= 128) continue;
            box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
        }
    }
    return box;
}

std::vector<TextLine> text_lines(const std::string& path, int page) {
    TempDir dir;
    std::string xml = dir.file("page.xml");
    std::string log;
    int status = run_command(
        "mutool draw -q -F stext -o '" + xml + "' '" + path + "' " + std::to_string(page) + " 2>&1",
        &log);
    EXPECT_EQ(status, 0) << log;
    std::vector<TextLine> lines;
    const std::string text = read_file(xml);
    // [^] matches any character, newlines included, and the lazy *? stops at the first </line>, so
    // each match is the body of one line.
    static const std::regex kLine("<line[^>]*>([^]*?)</line>");
    static const std::regex kChar(
        "<char [^>]*?x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*? c=\"([^\"]*)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), kLine), end; it != end; ++it) {
        std::string body = (*it)[1];
        TextLine line{"", 0, 0, {}};
        for (std::sregex_iterator c(body.begin(), body.end(), kChar); c != end; ++c) {
            const double x = std::stod((*c)[1]);
            // The line takes the origin of its first character.
            if (line.chars.empty()) {
                line.x = x;
                line.y = std::stod((*c)[2]);
            }
            // A reference such as &#xe9; is read as hex after its three-character prefix, with
            // stoul stopping at the ';'; any other text is taken by its first byte.
            const std::string ch = (*c)[3];
            // mutool writes every character beyond ASCII as a reference.
            const char32_t point =
                ch == "&amp;"    ? U'&'
                : ch == "&lt;"   ? U'<'
                : ch == "&gt;"   ? U'>'
                : ch == "&quot;" ? U'"'
                : ch.rfind("&#x", 0) == 0
                    ? static_cast<char32_t>(std::stoul(ch.substr(3), nullptr, 16))
                    : static_cast<unsigned char>(ch[0]);
            line.chars.push_back({point, x});
            // text is the UTF-8 of the decoded points, so it matches chars one for one.
            line.text += testing_support::utf8_of(std::u32string(1, point));
        }
        // Lines with no characters are dropped.
        if (!line.chars.empty()) lines.push_back(line);
    }
    return lines;
}

std::string trace(const std::string& path, int page) {
    std::string out;
    run_command("mutool trace '" + path + "' " + std::to_string(page) + " 2>&1", &out);
    return out;
}

double OutlineInk::room() const {
    // The smallest margin, with right and bottom measured back from the page's width and height;
    // for example ink from x 10 to 600 on a width of 612 leaves 12 on the right, and room is 10
    // unless top or bottom is smaller.
    return std::min({left, top, width - right, height - bottom});
}

std::vector<OutlineInk> outline_ink(const std::string& path, const std::string& faces) {
    std::string out;
    EXPECT_EQ(run_command("/usr/bin/python3 " + std::string(SHEAF_DRAWING_TESTS) +
                              "/outline_ink.py pages '" + path + "' " + faces + " 2>&1",
                          &out),
              0)
        << out;
    std::vector<OutlineInk> pages;
    std::istringstream lines(out);
    std::string word;
    // Each page is a label word followed by either none or six numbers: left, top, right, bottom,
    // width and height.
    while (lines >> word) {
        OutlineInk ink;
        std::string first;
        lines >> first;
        // A none page keeps any false and every field at zero.
        if (first != "none") {
            ink.any = true;
            ink.left = std::stod(first);
            lines >> ink.top >> ink.right >> ink.bottom >> ink.width >> ink.height;
        }
        pages.push_back(ink);
    }
    return pages;
}

}  // namespace overlay_tests
