/*
 * Builds the PDF sources that the facade tests read, makes their variants, and renders and
 * compares pages. numbered_pdf assembles a document with PdfBuilder: a catalog and a two-level
 * page tree with three pages per intermediate node, where every page draws a coloured rectangle, a
 * shared image and its own number. SourceOptions adds an outline, an info dictionary, high object
 * numbers or indirect arrays. write_source always writes the usual shape first and hands it, or
 * the shaped file, to qpdf for object streams or encryption. render_page, render_all and
 * expect_pages rasterise with mutool at 24 dpi and compare the images byte for byte, and
 * write_output copies chosen pages, the info strings and the document data into a new PdfDocument.
 */
#include "tests/facade/facade_fixtures.h"

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "facade/pdf_document.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

using testing_support::PdfBuilder;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

namespace facade_fixtures {

namespace {

// Kids per intermediate Pages node: 7 pages give nodes for pages 1–3, 4–6 and 7.
constexpr int kPagesPerNode = 3;

// The drawing of page k in two parts: a rectangle and the image, then the text.
std::pair<std::string, std::string> page_content(int k) {
    // The colour and the position both change with k: for k = 1 the fill is 0.15 0.36 0.21 and the
    // rectangle sits at 83, 191.
    char shapes[160];
    std::snprintf(shapes, sizeof shapes,
                  "q %.2f %.2f %.2f rg %d %d 120 80 re f Q "
                  "q 100 0 0 100 400 60 cm /Im1 Do Q ",
                  (k * 37 % 256) / 255.0, (k * 91 % 256) / 255.0, (k * 53 % 256) / 255.0,
                  40 + (k * 43) % 400, 120 + (k * 71) % 480);
    // The text is kept apart so that the indirect shape can put it in a second content stream; the
    // shapes end in a space, so joining them still gives valid operators.
    return {shapes, "BT /F1 36 Tf 72 700 Td (Page " + std::to_string(k) + ") Tj ET"};
}

// A reference to an array object holding items when indirect, else the array.
std::string array_entry(PdfBuilder& b, bool indirect, const std::string& items) {
    // When indirect, the array becomes an object of its own and the entry becomes a reference to
    // it.
    if (!indirect) return "[" + items + "]";
    return std::to_string(b.add("[" + items + "]")) + " 0 R";
}

}  // namespace

std::string deflate(const std::string& data) {
    // compressBound gives the largest possible output; compress then sets size to the bytes
    // written, and the result is a zlib stream as FlateDecode expects.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

std::string numbered_pdf(const SourceOptions& options) {
    PdfBuilder b;
    // Object numbers start at 100000.
    if (options.shape == SourceShape::HighNumbers) b.numberFrom(100000);
    const bool indirect = options.shape == SourceShape::IndirectEntries;
    // Catalog and root are reserved first so that their numbers are known to the objects that
    // point at them; their text is filled in with set once the page tree is complete.
    int catalog = b.reserve();
    int root = b.reserve();
    int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string pixels;
    // Sixteen pixels of three bytes each: the 48 bytes of the 4 × 4 RGB image.
    for (int i = 0; i < 16; ++i) pixels += {char(i * 16), char(255 - i * 16), char(i * 8)};
    int image = b.addStream(
        "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Filter /FlateDecode",
        deflate(pixels));
    int resources = b.add("<< /Font << /F1 " + std::to_string(font) + " 0 R >> /XObject << /Im1 " +
                          std::to_string(image) + " 0 R >> >>");

    std::string rootKids;
    int firstPage = 0;
    for (int first = 1; first <= options.pages; first += kPagesPerNode) {
        int last = std::min(options.pages, first + kPagesPerNode - 1);
        int node = b.reserve();
        std::string kids;
        for (int k = first; k <= last; ++k) {
            // The drawn label is the page's number offset by firstNumber, so two sources can draw
            // different numbers on the same page positions.
            auto [shapes, text] = page_content(options.firstNumber + k - 1);
            std::string page = "<< /Type /Page /Parent " + std::to_string(node) + " 0 R";
            if (indirect) {
                int one = b.addStream("", shapes);
                int two = b.addStream("", text);
                page += " /Contents " +
                        array_entry(b, true,
                                    std::to_string(one) + " 0 R " + std::to_string(two) + " 0 R") +
                        " /Annots " +
                        array_entry(b, true,
                                    "<< /Type /Annot /Subtype /Link /Rect [0 0 60 60] /F 2 "
                                    "/Border [0 0 0] /A << /S /URI /URI (https://example.org) >> "
                                    ">>");
            } else {
                page += " /Contents " + std::to_string(b.addStream("", shapes + text)) + " 0 R";
            }
            // Page 2, when there is one, is rotated so that copying must keep /Rotate.
            if (k == 2) page += " /Rotate 90";
            int num = b.add(page + " >>");
            // The outline entry points at the first page.
            if (k == 1) firstPage = num;
            kids += std::to_string(num) + " 0 R ";
        }
        // Resources sit on the intermediate node, so each page inherits them; /Count is the number
        // of pages under that node.
        b.set(node, "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Kids " +
                        array_entry(b, indirect, kids) + " /Count " +
                        std::to_string(last - first + 1) + " /Resources " +
                        std::to_string(resources) + " 0 R >>");
        rootKids += std::to_string(node) + " 0 R ";
    }
    // The MediaBox is set only on the root and reaches every page by inheritance.
    b.set(root, "<< /Type /Pages /Kids " + array_entry(b, indirect, rootKids) + " /Count " +
                    std::to_string(options.pages) + " /MediaBox " +
                    array_entry(b, indirect, "0 0 612 792") + " >>");

    std::string catalogText = "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R";
    if (options.outline) {
        int outlines = b.reserve();
        int entry = b.add("<< /Title (First) /Parent " + std::to_string(outlines) + " 0 R /Dest [" +
                          std::to_string(firstPage) + " 0 R /Fit] >>");
        b.set(outlines, "<< /Type /Outlines /First " + std::to_string(entry) + " 0 R /Last " +
                            std::to_string(entry) + " 0 R /Count 1 >>");
        catalogText += " /Outlines " + std::to_string(outlines) + " 0 R";
    }
    b.set(catalog, catalogText + " " + options.catalogExtra + " >>");
    std::string trailer = "/Root " + std::to_string(catalog) + " 0 R";
    if (options.info) {
        // The title goes unescaped into a literal string, so it must be valid between parentheses.
        int info = b.add("<< /Title (" + options.title + ") /Author (Ann Author) >>");
        trailer += " /Info " + std::to_string(info) + " 0 R";
    }
    b.setTrailer(trailer);
    return b.build();
}

void write_numbered_pdf(const std::string& path, const SourceOptions& options) {
    write_file(path, numbered_pdf(options));
}

// Builds one flat page tree: each page draws a 10-point blue square, entries is added to its page
// dictionary, rootEntries to the Pages node, and info, when not empty, becomes the info
// dictionary.
std::string flat_pdf(const std::vector<std::string>& pages, const std::string& rootEntries,
                     const std::string& info) {
    PdfBuilder b;
    int catalog = b.reserve();
    int root = b.reserve();
    std::string kids;
    for (const std::string& entries : pages) {
        int content = b.addStream("", "0 0 1 rg 0 0 10 10 re f");
        int page = b.add("<< /Type /Page /Parent " + std::to_string(root) + " 0 R /Contents " +
                         std::to_string(content) + " 0 R " + entries + " >>");
        kids += std::to_string(page) + " 0 R ";
    }
    b.set(root, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                    " " + rootEntries + " >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
    std::string trailer = "/Root " + std::to_string(catalog) + " 0 R";
    if (!info.empty()) trailer += " /Info " + std::to_string(b.add(info)) + " 0 R";
    b.setTrailer(trailer);
    return b.build();
}

const char* variant_name(Variant variant) {
    switch (variant) {
        case Variant::Plain:
            return "plain";
        case Variant::ObjectStreams:
            return "object streams";
        case Variant::Rc4_40:
            return "RC4 40-bit";
        case Variant::Rc4_128:
            return "RC4 128-bit";
        case Variant::Aes128:
            return "AES-128";
        case Variant::Aes256:
            return "AES-256";
    }
    return "?";
}

// Runs qpdf with the options for the variant. Exit status 3 means qpdf finished with warnings and
// is also accepted, and the final -- ends qpdf's encryption options.
bool make_variant(const std::string& from, const std::string& to, Variant variant) {
    const std::string encrypt =
        std::string("--encrypt ") + kUserPassword + " " + kOwnerPassword + " ";
    std::string args;
    switch (variant) {
        case Variant::Plain:
            args = "";
            break;
        case Variant::ObjectStreams:
            args = "--object-streams=generate";
            break;
        case Variant::Rc4_40:
            args = "--allow-weak-crypto " + encrypt + "40 --";
            break;
        case Variant::Rc4_128:
            args = "--allow-weak-crypto " + encrypt + "128 --use-aes=n --";
            break;
        case Variant::Aes128:
            args = encrypt + "128 --use-aes=y --";
            break;
        case Variant::Aes256:
            args = encrypt + "256 --";
            break;
    }
    std::string out;
    int status = run_command("qpdf " + args + " '" + from + "' '" + to + "'", &out);
    return status == 0 || status == 3;
}

std::string write_source(const std::string& folder, const SourceOptions& options, Variant variant,
                         const std::string& name) {
    // The usual shape is always written first, as name-plain.pdf, even when a shaped source is
    // asked for.
    std::string plain = folder + "/" + name + "-plain.pdf";
    SourceOptions usual = options;
    usual.shape = SourceShape::Usual;
    write_numbered_pdf(plain, usual);
    if (variant == Variant::Plain && options.shape == SourceShape::Usual) return plain;
    std::string path = folder + "/" + name + ".pdf";
    // The usual shape with any other variant is made by qpdf from the plain file; the result is ""
    // when qpdf fails.
    if (options.shape == SourceShape::Usual) return make_variant(plain, path, variant) ? path : "";
    write_numbered_pdf(path, options);
    if (variant == Variant::Plain) return path;
    std::string shaped = folder + "/" + name + "-shaped.pdf";
    // The shaped file is moved aside so that qpdf can write the variant under the final name, and
    // the temporary file is then removed.
    std::rename(path.c_str(), shaped.c_str());
    bool made = make_variant(shaped, path, variant);
    std::remove(shaped.c_str());
    return made ? path : "";
}

// Renders one page at 24 dpi into a temporary folder that is deleted on return; "" means mutool
// failed.
std::string render_page(const std::string& path, int page, const std::string& password) {
    TempDir dir;
    std::string image = dir.file("page.pnm");
    std::string command = "mutool draw -r 24 -o '" + image + "'";
    if (!password.empty()) command += " -p '" + password + "'";
    command += " '" + path + "' " + std::to_string(page);
    if (run_command(command) != 0) return "";
    return read_file(image);
}

std::vector<std::string> render_all(const std::string& path, const std::string& password) {
    std::string out;
    std::string command = "qpdf --show-npages";
    if (!password.empty()) command += " --password='" + password + "'";
    // The page count comes from qpdf, so a file qpdf cannot open gives no pages at all.
    if (run_command(command + " '" + path + "'", &out) != 0) return {};
    std::vector<std::string> pages(static_cast<size_t>(std::stoi(out)));
    // One run for every page; when it fails, every page is empty.
    TempDir dir;
    // mutool numbers the %d images from 1, which is why page i is read from p(i+1).
    command = "mutool draw -r 24 -o '" + dir.file("p%d.pnm") + "'";
    if (!password.empty()) command += " -p '" + password + "'";
    if (run_command(command + " '" + path + "'") != 0) return pages;
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i] = read_file(dir.file("p" + std::to_string(i + 1) + ".pnm"));
    return pages;
}

// Returns 0 when the output cannot be opened, -1 when adding a page or copying the document data
// fails, and otherwise the result of close.
int write_output(PdfDocument& source, const std::string& path, const std::vector<int>& pages) {
    PdfDocument output;
    if (output.newOutput(path.c_str(), 14) != 1) return 0;
    for (int page : pages) {
        if (output.addPage(source.getPage(page), -1, -1) != 1) return -1;
    }
    // Zero-filled, so that any buffer getInfo leaves alone stays an empty terminated string.
    char texts[6][kInfoBufferSize] = {};
    source.getInfo(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
    output.setInfo(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
    if (output.copyDocumentData(&source) != 1) return -1;
    return output.close();
}

void expect_pages(const std::string& path, const std::vector<std::string>& expected,
                  const std::string& label) {
    EXPECT_EQ(writer_checks::qpdf_problems(path), "") << label;
    std::vector<std::string> rendered = render_all(path);
    ASSERT_EQ(rendered.size(), expected.size()) << label;
    for (size_t i = 0; i < expected.size(); ++i) {
        // An empty image means the page did not render, which otherwise would compare equal to an
        // empty expectation.
        EXPECT_FALSE(rendered[i].empty()) << label << " page " << i + 1;
        EXPECT_TRUE(rendered[i] == expected[i]) << label << ": page " << i + 1 << " differs";
    }
}

// Names in the folder without . and .., sorted so the order does not depend on readdir; a folder
// that cannot be opened gives an empty list.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace facade_fixtures
