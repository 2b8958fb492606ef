// Copying pages out of one large source into thousands of outputs: the cost
// of each output must follow what it copies, not the size of the source.
// Generates a source of 2,000 pages and about 200,000 objects, then prints
// the time and peak memory of copying one page into each of 2,000 outputs
// and of splitting the source into its 2,000 pages, in this process; then
// the split through the document facade (sheaf_bench_runner) beside qpdf
// --split-pages on the same source, each a process of its own, as a CPU ratio
// once both give as many files.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "pdf/cross_ref_table.h"
#include "document/document_catalog.h"
#include "support/grow_string.h"
#include "document/source_document.h"
#include "writer/new_file.h"
#include "writer/page_import.h"

namespace {

constexpr int kPages = 2000;
constexpr int kObjectsPerPage = 100;  // the page, its content and a chain of 98 objects
constexpr int kKidsPerNode = 100;

// The page i (0-based) is object first + i * kObjectsPerPage, its content the
// next one, and its chain the rest.
std::string make_source() {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    auto add = [&](int num, const std::string& body) {
        if (offsets.size() <= static_cast<size_t>(num))
            offsets.resize(static_cast<size_t>(num) + 1, 0);
        offsets[static_cast<size_t>(num)] = pdf.size();
        pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    const int nodes = (kPages + kKidsPerNode - 1) / kKidsPerNode;
    const int firstNode = 3;
    const int firstPage = firstNode + nodes;
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string nodeKids;
    for (int n = 0; n < nodes; ++n) {
        std::string kids;
        int count = 0;
        for (int i = n * kKidsPerNode; i < (n + 1) * kKidsPerNode && i < kPages; ++i, ++count)
            kids += std::to_string(firstPage + i * kObjectsPerPage) + " 0 R ";
        add(firstNode + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " +
                               std::to_string(count) + " >>");
        nodeKids += std::to_string(firstNode + n) + " 0 R ";
    }
    add(2, "<< /Type /Pages /Kids [" + nodeKids + "] /Count " + std::to_string(kPages) +
               " /MediaBox [0 0 200 200] >>");
    for (int i = 0; i < kPages; ++i) {
        int page = firstPage + i * kObjectsPerPage;
        std::string content = "0 0 1 rg 10 10 " + std::to_string(i % 180 + 10) + " 20 re f";
        add(page, "<< /Type /Page /Parent " + std::to_string(firstNode + i / kKidsPerNode) +
                      " 0 R /Contents " + std::to_string(page + 1) +
                      " 0 R /PieceInfo << /Bench << /Private " + std::to_string(page + 2) +
                      " 0 R >> >> >>");
        add(page + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
        for (int k = 2; k < kObjectsPerPage; ++k)
            add(page + k, k + 1 < kObjectsPerPage ? "<< /Next " + std::to_string(page + k + 1) +
                                                        " 0 R /Item " + std::to_string(k) + " >>"
                                                  : "<< >>");
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t num = 1; num < offsets.size(); ++num) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[num]);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Copies page pageOf(i) into output i for each of kPages outputs; returns the
// number of outputs that closed successfully.
template <typename PageOf>
int copy_into_outputs(SourceDocument& source, const std::string& dir, PageOf pageOf) {
    int ok = 0;
    for (int i = 0; i < kPages; ++i) {
        std::string out = dir + "/out-" + std::to_string(i) + ".pdf";
        PdfWriter* ctx = pdfw_new_writer(out.c_str(), 14);
        if (!ctx) continue;
        pdfw_register_source(ctx, source.getFileName()->getCString(), 0);
        CopiedObject* head =
            pdfw_copy_object_tree(ctx, &source, source.getCatalog()->getPageRef(pageOf(i)));
        if (head) {
            pdfw_write_copied_objects(ctx, head);
            pdfw_free_copy_list(ctx, head);
        }
        if (pdfw_close(ctx) == 1 && head) ++ok;
    }
    return ok;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/sheaf-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string sourcePath = dir + "/source.pdf";
    std::ofstream(sourcePath, std::ios::binary) << make_source();

    auto start = std::chrono::steady_clock::now();
    SourceDocument source(new GrowString(sourcePath.c_str()), nullptr, nullptr);
    if (!source.isOk()) {
        std::fprintf(stderr, "the generated source does not open\n");
        return 1;
    }
    std::printf("source: %d pages, %d objects, opened in %.2f s\n", source.getNumPages(),
                source.getXRef()->getHighestNum(), seconds_since(start));

    start = std::chrono::steady_clock::now();
    int ok = copy_into_outputs(source, dir, [](int) { return 1; });
    double onePage = seconds_since(start);
    std::printf("page 1 into %d outputs: %d written, %.2f s (%.2f ms per output)\n", kPages, ok,
                onePage, onePage * 1000 / kPages);

    start = std::chrono::steady_clock::now();
    ok = copy_into_outputs(source, dir, [](int i) { return i + 1; });
    double split = seconds_since(start);
    std::printf("split into %d single pages: %d written, %.2f s\n", kPages, ok, split);
    std::printf("peak resident memory of this process (source generation included): %ld KB\n",
                peak_kb());

    const std::string ours = dir + "/ours", theirs = dir + "/qpdf";
    std::filesystem::create_directories(ours);
    std::filesystem::create_directories(theirs);
    bench::Measurement facade = bench::measure_ours({"split-single", sourcePath, ours});
    bench::Measurement qpdf =
        bench::measure_command({"qpdf", "--split-pages", sourcePath, theirs + "/qpdf-%d.pdf"});
    auto files = [](const std::string& folder) {
        return std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator());
    };
    std::printf("split, each a process of its own: ours %.2f s CPU, qpdf --split-pages %.2f s "
                "CPU; ours / qpdf: %s\n",
                facade.cpuSeconds, qpdf.cpuSeconds,
                bench::ratio_text(facade, qpdf, nullptr,
                                  files(ours) == files(theirs) ? "" : "other file counts")
                    .c_str());

    std::filesystem::remove_all(dir);
    return 0;
}
