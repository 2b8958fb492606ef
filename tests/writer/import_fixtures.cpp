/*
 * Builds the PDF source the import tests read and the oracles that inspect the files they write.
 * inherited_source sets numbered objects through PdfBuilder, and only after build does
 * with_generation edit the finished bytes, since it rewrites the cross-reference table text.
 * summarize runs a Python script over the file's objects through writer_checks::python_on_objects
 * and sorts its printed lines into per-page lines and a table of type counts. render_pages and the
 * path overload of pixels_of_colour run mutool draw at 50 dpi into a temporary folder, and the
 * string overload counts pixels in the PNM bytes it writes.
 */
#include "tests/writer/import_fixtures.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/grow_string.h"
#include "document/source_document.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

using testing_support::PdfBuilder;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;

namespace import_fixtures {

namespace {

std::string deflate(const std::string& data) {
    // compressBound is zlib's worst-case output size; compress then sets size to the bytes it
    // actually wrote, which the resize keeps.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

// Text in the shared font, the shared image and a bar of the page's colour.
std::string page_content(const std::string& label, const std::string& colour) {
    // The label goes inside a PDF literal string, where balanced parentheses such as those in "One
    // (a) b" need no escaping.
    return "BT /F1 18 Tf 30 120 Td (" + label + ") Tj ET q 40 0 0 40 150 40 cm /Im1 Do Q " +
           colour + " rg 20 20 100 12 re f";
}

// deref follows reference strings for at most 100 hops, so a reference cycle cannot loop forever.
// walk copies the inherited attributes for each branch, so a value set on one node reaches only
// its descendants. Each object is counted once per distinct Type or Subtype value, because the set
// merges the two when they are equal.
const char kSummary[] = R"(
def deref(v):
    seen = 0
    while isinstance(v, str) and v.endswith(' R') and seen < 100:
        v = objs.get(v)
        seen += 1
    return v

def nums(box):
    return [float(deref(x)) for x in deref(box)]

def walk(ref, parent, inherited):
    node = deref(ref)
    if node.get('/Parent') != parent:
        print('ERROR %s names %s as its parent, not %s' % (ref, node.get('/Parent'), parent))
    inherited = dict(inherited)
    for key in ('/Resources', '/MediaBox', '/CropBox', '/Rotate'):
        if key in node:
            inherited[key] = deref(node[key])
    if node.get('/Type') == '/Pages':
        for kid in node['/Kids']:
            walk(kid, ref, inherited)
        return
    resources = deref(inherited.get('/Resources')) or {}
    fonts = sorted((deref(resources.get('/Font')) or {}).keys())
    images = sorted((deref(resources.get('/XObject')) or {}).keys())
    media = nums(inherited['/MediaBox']) if '/MediaBox' in inherited else None
    crop = nums(inherited['/CropBox']) if '/CropBox' in inherited else media
    print(json.dumps([media, crop, inherited.get('/Rotate', 0), fonts, images]))

walk(objs[objs['trailer']['/Root']]['/Pages'], None, {})
types = {}
for key, value in objs.items():
    if key != 'trailer' and isinstance(value, dict):
        for name in {value.get('/Type'), value.get('/Subtype')}:
            if isinstance(name, str):
                types[name] = types.get(name, 0) + 1
print('TYPES ' + json.dumps(types))
)";

}  // namespace

std::unique_ptr<SourceDocument> open_source(const std::string& path, const char* password) {
    // pw owns the password string and deletes it when this function returns; the same pointer
    // serves as both owner and user password.
    std::unique_ptr<GrowString> pw(password ? new GrowString(password) : nullptr);
    return std::make_unique<SourceDocument>(new GrowString(path.c_str()), pw.get(), pw.get());
}

std::string inherited_source(const std::string& trailerEntries) {
    PdfBuilder b("1.5");
    b.set(1,
          "<< /Type /Catalog /Pages 2 0 R /Outlines 12 0 R /AcroForm << /Fields [11 0 R] >> "
          "/Metadata 15 0 R >>");
    b.set(2,
          "<< /Type /Pages /Kids [3 0 R 13 0 R 6 0 R] /Count 4 /Resources 7 0 R "
          "/MediaBox [0 0 300 200] >>");
    b.set(3,
          "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 "
          "/CropBox [10 10 290 190] /Rotate 90 >>");
    b.set(4, "<< /Type /Page /Parent 3 0 R /Contents 9 0 R /Annots [10 0 R 11 0 R] >>");
    b.set(5, "<< /Type /Page /Parent 3 0 R /Contents 16 0 R /Rotate -90 >>");
    b.set(6, "<< /Type /Page /Parent 2 0 R /Contents 18 0 R >>");
    b.set(7,
          "<< /Font << /F1 8 0 R >> /XObject << /Im1 14 0 R >> /ProcSet [/PDF /Text /ImageC] >>");
    b.set(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.setStream(9, "", page_content("One (a) b", "1 0 0"));
    b.set(10,
          "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [5 0 R /Fit] /F 2 "
          "/Border [0 0 0] /P 4 0 R >>");
    b.set(11,
          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f1) /Rect [60 60 100 80] /F 2 "
          "/P 4 0 R >>");
    b.set(12, "<< /Type /Outlines /First 19 0 R /Last 19 0 R /Count 1 >>");
    b.set(13,
          "<< /Type /Page /Parent 2 0 R /Contents 17 0 R /Rotate 450 "
          "/MediaBox [0 0 250 150] >>");
    b.setStream(14,
                "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                "/BitsPerComponent 8",
                std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12));
    b.setStream(15, "/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    b.setStream(16, "/Filter /FlateDecode", deflate(page_content("Two", "0 0.6 0")));
    b.setStream(17, "", page_content("Three", "0 0 1"));
    b.setStream(18, "", page_content("Four", "0.8 0.4 0"));
    b.set(19, "<< /Title (One) /Parent 12 0 R /Dest [4 0 R /Fit] >>");
    // The trailer names this dictionary only when trailerEntries does, for example "/Info 20 0 R".
    b.set(kSourceInfo, "<< /Title (Source) /Custom (kept) /Producer <FEFF00410042> >>");
    b.setTrailer("/Root 1 0 R " + trailerEntries);
    // Object 6 is page 4 in page order, because the root's Kids 3, 13, 6 give pages 4, 5, 13, 6.
    // It becomes "6 1 obj", and " 6 0 R" in the Kids array becomes " 6 1 R".
    return with_generation(b.build(), kSourcePage4, 1);
}

std::string with_generation(std::string pdf, int num, int gen) {
    std::string n = std::to_string(num);
    std::string g = std::to_string(gen);
    // Matching the newlines around the header keeps "16 0 obj" from matching when num is 6.
    pdf = std::regex_replace(pdf, std::regex("\n" + n + " 0 obj\n"), "\n" + n + " " + g + " obj\n");
    // The leading space, or the "[" in the second pass, keeps a search for "6 0 R" from matching
    // inside "16 0 R". References can follow either character, so both passes are needed.
    std::string from = " " + n + " 0 R";
    for (size_t at = 0; (at = pdf.find(from, at)) != std::string::npos; at += from.size())
        pdf.replace(at, from.size(), " " + n + " " + g + " R");
    from = "[" + n + " 0 R";
    for (size_t at = 0; (at = pdf.find(from, at)) != std::string::npos; at += from.size())
        pdf.replace(at, from.size(), "[" + n + " " + g + " R");
    // first is the start of the first 20-byte entry after the "0 N" subsection line. Entry num
    // therefore begins at first + 20 * num, and its five-digit generation field sits 11 bytes in,
    // after the ten-digit offset and a space. For num 6 and gen 1, "00001" is written at first +
    // 131.
    size_t xref = pdf.rfind("xref\n0 ");
    size_t first = pdf.find('\n', xref + 5) + 1;
    char field[8];
    std::snprintf(field, sizeof field, "%05d", gen);
    pdf.replace(first + 20 * static_cast<size_t>(num) + 11, 5, field);
    return pdf;
}

FileSummary summarize(const std::string& path) {
    FileSummary summary;
    std::istringstream in(writer_checks::python_on_objects(kSummary, path));
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests for the prefix. Every other line, ERROR lines included,
        // counts as a page line.
        if (line.rfind("TYPES ", 0) != 0) {
            summary.pages.push_back(line);
            continue;
        }
        // This reads the json.dumps pairs, so {"/Page": 4, "/Font": 1} gives types["/Page"] = 4
        // and types["/Font"] = 1.
        std::regex entry("\"([^\"]+)\": (\\d+)");
        for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
            summary.types[(*it)[1]] = std::stoi((*it)[2]);
    }
    return summary;
}

std::vector<std::string> render_pages(const std::string& path) {
    TempDir dir;
    std::string out;
    // The %d in the output name makes mutool write p1.pnm, p2.pnm and so on. The loop below stops
    // at the first missing number.
    if (run_command("mutool draw -q -c rgb -r 50 -o '" + dir.file("p%d.pnm") + "' '" + path + "'",
                    &out) != 0)
        return {};
    std::vector<std::string> pages;
    for (int i = 1; std::filesystem::exists(dir.file("p" + std::to_string(i) + ".pnm")); ++i)
        pages.push_back(read_file(dir.file("p" + std::to_string(i) + ".pnm")));
    return pages;
}

int pixels_of_colour(const std::string& path, int page, int red, int green, int blue) {
    TempDir dir;
    std::string image = dir.file("page.pnm");
    // With a page number appended, mutool renders only that page, so the single unnumbered file is
    // enough.
    if (run_command("mutool draw -q -c rgb -r 50 -o '" + image + "' '" + path + "' " +
                    std::to_string(page)) != 0)
        return -1;
    return pixels_of_colour(read_file(image), red, green, blue);
}

int pixels_of_colour(const std::string& rendered, int red, int green, int blue) {
    std::istringstream in(rendered);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    // Skips the single whitespace byte that ends the PNM header, so that the next get reads the
    // first red sample.
    in.get();
    // Only a maximum value of 255 guarantees one byte per sample, which the three gets per pixel
    // rely on.
    if (magic != "P6" || depth != 255) return -1;
    int count = 0;
    for (int i = 0; i < width * height; ++i) {
        int r = in.get(), g = in.get(), b = in.get();
        if (r == red && g == green && b == blue) ++count;
    }
    return count;
}

}  // namespace import_fixtures
