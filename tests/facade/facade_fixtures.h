// Source documents for the facade's tests: numbered pages that render
// differently, sharing a font and an image, in a two-level page tree that
// passes its media box and resources down; variants made with qpdf (object
// streams, each kind of encryption); and page renderings to compare.
#pragma once

#include <string>
#include <vector>

#include "tests/fixtures/file_size_limit.h"

class PdfDocument;

namespace facade_fixtures {

// How the objects of a source are laid out; every shape draws the same pages.
enum class SourceShape {
    Usual,
    // Each page's Contents refers to an array of its two content streams, its
    // Annots to an array of a hidden link; the Kids of the tree nodes and the
    // root's MediaBox are references to arrays as well.
    IndirectEntries,
    // Objects numbered from 100000 in a file of a few kilobytes.
    HighNumbers,
};

struct SourceOptions {
    int pages = 5;
    bool info = true;  // an Info dictionary with Title and Author
    std::string title = "Source title";
    // The number drawn on page 1; page k draws firstNumber + k - 1.
    int firstNumber = 1;
    bool outline = false;      // an outline with one entry
    std::string catalogExtra;  // further catalog entries, e.g. "/Lang (en)"
    SourceShape shape = SourceShape::Usual;
};

// data compressed as a zlib stream, for FlateDecode.
std::string deflate(const std::string& data);

// The bytes of a PDF whose page k draws its number and a rectangle whose
// place and colour depend on that number; page 2 is rotated by 90 degrees.
std::string numbered_pdf(const SourceOptions& options);
void write_numbered_pdf(const std::string& path, const SourceOptions& options);

// A PDF with a flat page tree: page i has the entries pages[i] besides its
// type, parent and a small content stream; rootEntries go into the Pages
// node; info, when not empty, is the Info dictionary.
std::string flat_pdf(const std::vector<std::string>& pages, const std::string& rootEntries,
                     const std::string& info = "");

enum class Variant {
    Plain,          // cross-reference table
    ObjectStreams,  // cross-reference stream and object streams
    Rc4_40,
    Rc4_128,
    Aes128,
    Aes256,
};
const char* variant_name(Variant variant);

// The user and owner passwords of the encrypted variants.
inline constexpr const char* kUserPassword = "user-pw";
inline constexpr const char* kOwnerPassword = "owner-pw";

// Writes the variant of the plain file at from to to (qpdf); false on failure.
bool make_variant(const std::string& from, const std::string& to, Variant variant);

// Writes the plain source in the usual shape as folder/name-plain.pdf, the
// reference to render, and, for another variant or shape, the source of that
// variant and shape as folder/name.pdf; returns the path of the source.
std::string write_source(const std::string& folder, const SourceOptions& options, Variant variant,
                         const std::string& name = "source");

// Page page rendered by mutool as PNM bytes (empty when mutool fails).
std::string render_page(const std::string& path, int page, const std::string& password = "");
// Every page rendered, in order, by one mutool run.
std::vector<std::string> render_all(const std::string& path, const std::string& password = "");

// One output of the split and delete jobs: the pages in order, the source's
// information, the source's catalog data, then the close.
int write_output(PdfDocument& source, const std::string& path, const std::vector<int>& pages);
// Checks that the file at path is clean and its pages render like expected.
void expect_pages(const std::string& path, const std::vector<std::string>& expected,
                  const std::string& label);

// The names in folder (without "." and "..").
std::vector<std::string> folder_entries(const std::string& folder);

using testing_support::FileSizeLimit;

}  // namespace facade_fixtures
