// Source files for the page-import and update tests, and the oracles that
// compare pages of two files: their effective attributes as qpdf reads them
// and their pixels as mutool renders them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class SourceDocument;

namespace import_fixtures {

// The file at path opened as a source, with password (may be null) as owner
// and user password.
std::unique_ptr<SourceDocument> open_source(const std::string& path,
                                            const char* password = nullptr);

// A four-page source whose page-tree nodes carry the attributes pages
// inherit. Pages (1-based): 1 inherits Resources, MediaBox, CropBox and
// Rotate 90 from an inner node and has a link to page 2 and a form field
// (both hidden, so that rendering does not depend on them); 2 has Rotate -90
// of its own; 3 has Rotate 450 and a MediaBox of its own under the root; 4 is
// a generation-1 object. Every page draws text in a font and an image that
// all pages share from the root's resources, and a coloured bar. The catalog
// has an outline, an AcroForm and a Metadata stream. The trailer has Root and
// trailerEntries; an information dictionary is there for it to name.
std::string inherited_source(const std::string& trailerEntries = "");
// Object numbers in inherited_source.
constexpr int kSourceFont = 8;
constexpr int kSourcePage4 = 6;
constexpr int kSourceResources = 7;
constexpr int kSourceInfo = 20;

// pdf with object num (written "num 0 obj" with a classic table) renamed to
// generation gen, in its header, its references and its table entry.
std::string with_generation(std::string pdf, int num, int gen);

// What the oracles see in a file, as qpdf's JSON gives its objects.
struct FileSummary {
    // One line per page, in page order: the page's MediaBox, CropBox (its
    // MediaBox when absent) and Rotate after inheritance, and the names of
    // its fonts and images; a line starting "ERROR" where a page or node does
    // not name its parent node as Parent.
    std::vector<std::string> pages;
    // Objects by each value their Type and Subtype entries hold ("/Font",
    // "/Image", "/Link", ...).
    std::map<std::string, int> types;

    int count(const std::string& typeName) const {
        auto it = types.find(typeName);
        return it == types.end() ? 0 : it->second;
    }
};
FileSummary summarize(const std::string& path);
// Every page rendered by one mutool run at 50 dpi, as RGB PNM bytes; empty
// when mutool fails.
std::vector<std::string> render_pages(const std::string& path);

// Pixels of a page that render_pages gave that are exactly red, green, blue;
// -1 when the bytes are no RGB PNM.
int pixels_of_colour(const std::string& rendered, int red, int green, int blue);
// The same for page (1-based) of the file at path.
int pixels_of_colour(const std::string& path, int page, int red, int green, int blue);

}  // namespace import_fixtures
