/*
 * Writes synthetic PDF files for the benchmark directly as text and bytes, with zlib for
 * compression. PdfStream hands out object numbers, records each object's file offset as it is
 * written, and ends the file with a classic cross-reference table and trailer. Each write_*
 * function reserves numbers for the catalog, the page-tree root and the info dictionary first,
 * builds the page tree, then writes the pages and their content streams. Page data comes from
 * fixed seeds and page numbers, not from time. The two copy helpers derive variants of an existing
 * file: one through the qpdf command, one with its startxref offset replaced.
 */
#include "bench/bench_inputs.h"

#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

// A balanced tree hangs its pages under intermediate nodes with at most this many kids each.
constexpr int kPagesPerNode = 100;
constexpr int kLinesPerPage = 45;

// compressBound gives the worst-case output size, so compress2 has room for any input; size then
// holds the real length and the buffer is trimmed to it.
std::string deflate(const std::string& data, int level) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), data.size(), level) != Z_OK)
        throw std::runtime_error("deflate failed");
    out.resize(size);
    return out;
}

// Writes numbered objects in order, then the cross-reference table.
class PdfStream {
public:
    explicit PdfStream(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (!file_) throw std::runtime_error("cannot write " + path);
        put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    }
    // finish sets file_ to null after closing, so the destructor only closes a file left open when
    // a write threw.
    ~PdfStream() {
        if (file_) std::fclose(file_);
    }

    // Numbers are handed out in order; objects may be written in any order.
    int next() {
        // A zero placeholder is pushed and the new size returned, so numbers start at 1 and object
        // n's offset sits at offsets_[n - 1]. A number that is taken but never written keeps
        // offset 0 in the table.
        offsets_.push_back(0);
        return static_cast<int>(offsets_.size());
    }
    void object(int num, const std::string& body) {
        begin(num);
        put(body + "\nendobj\n");
    }
    void stream(int num, const std::string& entries, const std::string& data) {
        begin(num);
        // Length is the size of data as passed; filtered streams arrive already compressed, so it
        // counts the stored bytes.
        put("<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
        put(data);
        put("\nendstream\nendobj\n");
    }
    void finish(int root, int info) {
        // The table's own position is what startxref points at. Object 0 is the free head entry,
        // so the count is one more than the number of objects. Each "%010ld 00000 n \n" entry is
        // exactly 20 bytes.
        long xref = std::ftell(file_);
        put("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
        char line[32];
        for (long offset : offsets_) {
            std::snprintf(line, sizeof line, "%010ld 00000 n \n", offset);
            put(line);
        }
        put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
            std::to_string(root) + " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n");
        // A failing fclose means buffered bytes may not have reached the file. Clearing file_
        // keeps the destructor from closing it a second time.
        if (std::fclose(file_) != 0) throw std::runtime_error("write failed");
        file_ = nullptr;
    }

private:
    void begin(int num) {
        // The offset is taken before the "num 0 obj" line, where the cross-reference entry must
        // point. num must come from next(), or the index falls outside offsets_.
        offsets_[num - 1] = std::ftell(file_);
        put(std::to_string(num) + " 0 obj\n");
    }
    void put(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            throw std::runtime_error("write failed");
    }

    FILE* file_;
    std::vector<long> offsets_;
};

// Every object here is written with generation 0, so references always use it.
std::string ref(int num) {
    return std::to_string(num) + " 0 R";
}

// Writes the page tree over the page numbers (whose objects the caller
// writes with parents[i] as their Parent) and returns the root's number.
// rootEntries go into the root node.
int write_page_tree(PdfStream& pdf, const std::vector<int>& pages, std::vector<int>& parents,
                    int root, TreeShape shape, const std::string& rootEntries) {
    // Every parent starts as the root, which is what a flat tree keeps. The balanced branch
    // overwrites each group: 250 pages give nodes of 100, 100 and 50 pages, and the root's Kids
    // lists those three nodes.
    parents.assign(pages.size(), root);
    std::string rootKids;
    if (shape == TreeShape::Flat) {
        for (int page : pages) rootKids += ref(page) + " ";
    } else {
        for (size_t first = 0; first < pages.size(); first += kPagesPerNode) {
            size_t last = std::min(pages.size(), first + kPagesPerNode);
            int node = pdf.next();
            std::string kids;
            for (size_t i = first; i < last; ++i) {
                kids += ref(pages[i]) + " ";
                parents[i] = node;
            }
            pdf.object(node, "<< /Type /Pages /Parent " + ref(root) + " /Kids [" + kids +
                                 "] /Count " + std::to_string(last - first) + " >>");
            rootKids += ref(node) + " ";
        }
    }
    // Count is the total page count whatever the shape. The MediaBox on the root is inherited by
    // every page, none of which sets its own.
    pdf.object(root, "<< /Type /Pages /Kids [" + rootKids + "] /Count " +
                         std::to_string(pages.size()) + " /MediaBox [0 0 612 792] " +
                         rootEntries + ">>");
    return root;
}

std::string text_page(int page, int seed) {
    // Text starts at 56,740 with 13-point leading, and each line's ' operator moves down before
    // showing. So the first of 45 lines sits at 727 and the last at 740 - 45 * 13 = 155.
    std::string content = "BT /F1 11 Tf 13 TL 56 740 Td ";
    char line[160];
    for (int l = 0; l < kLinesPerPage; ++l) {
        // At line index 22 (45 / 2) the font switches to F2, so every page uses both fonts.
        if (l == kLinesPerPage / 2) content += "/F2 11 Tf ";
        std::snprintf(line, sizeof line,
                      "(Page %d, line %d: the quick brown fox jumps over the lazy dog %d) '\n",
                      page, l + 1, (page * 7919 + l * 104729 + seed) % 100000);
        content += line;
    }
    return content + "ET";
}

void write_text(const std::string& path, int pages, int seed, const char* title, TreeShape shape) {
    PdfStream pdf(path);
    int catalog = pdf.next();
    int root = pdf.next();
    int info = pdf.next();
    int helvetica = pdf.next();
    int times = pdf.next();
    int resources = pdf.next();
    pdf.object(helvetica,
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
               "/Encoding /WinAnsiEncoding >>");
    pdf.object(times,
               "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
               "/Encoding /WinAnsiEncoding >>");
    pdf.object(resources, "<< /Font << /F1 " + ref(helvetica) + " /F2 " + ref(times) +
                              " >> /ProcSet [/PDF /Text] >>");
    // Page and contents numbers are interleaved after the six reserved ones: page 1 is object 7
    // and its contents object 8.
    std::vector<int> pageNums(pages);
    std::vector<int> contents(pages);
    for (int i = 0; i < pages; ++i) {
        pageNums[i] = pdf.next();
        contents[i] = pdf.next();
    }
    std::vector<int> parents;
    // A flat tree passes its resources down; a balanced one gives each page its own entry.
    const bool flat = shape == TreeShape::Flat;
    write_page_tree(pdf, pageNums, parents, root, shape,
                    flat ? "/Resources " + ref(resources) + " " : "");
    const std::string pageResources = flat ? "" : " /Resources " + ref(resources);
    for (int i = 0; i < pages; ++i) {
        pdf.stream(contents[i], "/Filter /FlateDecode", deflate(text_page(i + 1, seed), 6));
        pdf.object(pageNums[i], "<< /Type /Page /Parent " + ref(parents[i]) + pageResources +
                                    " /Contents " + ref(contents[i]) + " >>");
    }
    pdf.object(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
    pdf.object(info, std::string("<< /Title (") + title + ") /Producer (bench input) >>");
    // The catalog becomes the trailer's Root and info its Info.
    pdf.finish(catalog, info);
}

}  // namespace

void write_text_document(const std::string& path, int pages, TreeShape shape) {
    write_text(path, pages, 0, "Text document", shape);
}

// With fewer than 100 pages, the balanced tree has a single intermediate node between the root and
// the pages.
void write_small_document(const std::string& path, int pages, int seed) {
    write_text(path, pages, seed, "Small document", TreeShape::Balanced);
}

void write_shared_image_document(const std::string& path, int pages, int images,
                                 int imageBytes) {
    PdfStream pdf(path);
    int catalog = pdf.next();
    int root = pdf.next();
    int info = pdf.next();
    int font = pdf.next();
    pdf.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Square RGB images whose stored bytes (no filter) come close to imageBytes.
    int side = 1;
    while ((side + 1) * (side + 1) * 3 <= imageBytes) ++side;
    // The loop above picks the largest side whose side * side * 3 stays within imageBytes: 300 *
    // 1024 = 307200 gives side 320, exactly 307200 bytes. Below 12 bytes the side stays 1.
    std::vector<int> imageNums(static_cast<size_t>(images));
    uint32_t noise = 2024;
    std::string pixels(static_cast<size_t>(side) * side * 3, '\0');
    for (int& image : imageNums) {
        image = pdf.next();
        for (char& c : pixels) {
            // A linear congruential step whose top byte fills each pixel byte. The generator
            // carries on across images, so every image holds different noise, and since it is
            // stored unfiltered, its size stays at side * side * 3.
            noise = noise * 1664525u + 1013904223u;
            c = static_cast<char>(noise >> 24);
        }
        pdf.stream(image,
                   "/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                       std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                   pixels);
    }
    std::vector<int> pageNums(static_cast<size_t>(pages)), contents(static_cast<size_t>(pages));
    for (int i = 0; i < pages; ++i) {
        pageNums[i] = pdf.next();
        contents[i] = pdf.next();
    }
    std::vector<int> parents;
    write_page_tree(pdf, pageNums, parents, root, TreeShape::Flat, "");
    for (int i = 0; i < pages; ++i) {
        std::string content = "q 400 0 0 400 100 300 cm /Im0 Do Q BT /F1 24 Tf 56 720 Td (Page " +
                              std::to_string(i + 1) + ") Tj ET";
        pdf.stream(contents[i], "", content);
        pdf.object(pageNums[i], "<< /Type /Page /Parent " + ref(parents[i]) +
                                    " /Resources << /Font << /F1 " + ref(font) +
                                    " >> /XObject << /Im0 " + ref(imageNums[i % images]) +
                                    " >> >> /Contents " + ref(contents[i]) + " >>");
    }
    pdf.object(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
    pdf.object(info, "<< /Title (Shared image document) >>");
    pdf.finish(catalog, info);
}

void write_image_document(const std::string& path, int pages, int width, int height) {
    PdfStream pdf(path);
    int catalog = pdf.next();
    int root = pdf.next();
    int info = pdf.next();
    int font = pdf.next();
    pdf.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::vector<int> pageNums(pages), contents(pages), images(pages);
    for (int i = 0; i < pages; ++i) {
        pageNums[i] = pdf.next();
        contents[i] = pdf.next();
        images[i] = pdf.next();
    }
    std::vector<int> parents;
    write_page_tree(pdf, pageNums, parents, root, TreeShape::Balanced, "");
    uint32_t noise = 12345;
    // One buffer is reused and fully rewritten for each page's image.
    std::string pixels(static_cast<size_t>(width) * height * 3, '\0');
    for (int i = 0; i < pages; ++i) {
        // Gradients with some noise: compresses to roughly a third.
        size_t at = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                // grain is the top four bits, 0 to 15, added to the red and green channels.
                int grain = static_cast<int>(noise >> 28);
                // Red follows x and the page, green follows y, blue follows x + y and the page.
                // With width 800, x = 400 adds 400 * 255 / 800 = 127 to red.
                pixels[at++] = static_cast<char>((x * 255 / width + i * 13 + grain) & 255);
                pixels[at++] = static_cast<char>((y * 255 / height + grain) & 255);
                pixels[at++] = static_cast<char>(((x + y) * 128 / (width + height) + i * 29) & 255);
            }
        }
        pdf.stream(images[i],
                   "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                       std::to_string(height) +
                       " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                   deflate(pixels, 1));
        std::string content = "q 500 0 0 375 56 300 cm /Im0 Do Q BT /F1 24 Tf 56 720 Td (Image " +
                              std::to_string(i + 1) + ") Tj ET";
        pdf.stream(contents[i], "", content);
        pdf.object(pageNums[i], "<< /Type /Page /Parent " + ref(parents[i]) +
                                    " /Resources << /Font << /F1 " + ref(font) +
                                    " >> /XObject << /Im0 " + ref(images[i]) + " >> >> /Contents " +
                                    ref(contents[i]) + " >>");
    }
    pdf.object(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
    pdf.object(info, "<< /Title (Image document) >>");
    pdf.finish(catalog, info);
}

bool write_object_stream_copy(const std::string& from, const std::string& to) {
    std::string command = "qpdf --object-streams=generate '" + from + "' '" + to + "'";
    int status = std::system(command.c_str());
    // std::system returns -1 when no shell could be run. qpdf's exit code 3 (finished with
    // warnings) also counts as success.
    return status != -1 && WIFEXITED(status) &&
           (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
}

bool write_wrong_startxref_copy(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::string bytes;
    char block[1 << 16];
    // The whole file is read into memory in 64 KiB blocks.
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) bytes.append(block, n);
    std::fclose(in);
    // The last startxref is used, which in a file with appended updates is the one readers start
    // from. Its digits are replaced with the fixed 17.
    const size_t at = bytes.rfind("startxref");
    if (at == std::string::npos) return false;
    const size_t digits = bytes.find_first_of("0123456789", at);
    const size_t end = bytes.find_first_not_of("0123456789", digits);
    bytes.replace(digits, end - digits, "17");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace bench
