/*
 * Writes small PDF files for the benchmarks: write_pdf_objects numbers the given bodies from 1,
 * keeps each one's byte offset and ends with a cross-reference table and a trailer rooted at
 * object 1; write_one_page supplies catalog, page tree, page and content as objects 1 to 4.
 */
#include "bench/pdf_objects.h"

#include <cstdio>
#include <fstream>

namespace bench {

void write_pdf_objects(const std::string& path, const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before appending, so the offset points at the "N 0 obj" header.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // One entry more than objects, for the free object 0; each line is 20 bytes.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out;
}

void write_one_page(const std::string& path, const std::string& content,
                    const std::string& resources, const std::vector<std::string>& extra) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources " +
            resources + " >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    // Extras become objects 5, 6 and on in order, as "5 0 R" in resources expects.
    objects.insert(objects.end(), extra.begin(), extra.end());
    write_pdf_objects(path, objects);
}

}  // namespace bench
