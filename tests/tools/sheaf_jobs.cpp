// Runs the split, merge and delete jobs through the document facade, calling
// it in the order the application's jobs do, so that scripts can drive them
// over a corpus of files:
//
//   sheaf_jobs pages  SOURCE [PASSWORD]
//   sheaf_jobs split  SOURCE FOLDER N [PASSWORD]     one file per run of N pages
//   sheaf_jobs pick   SOURCE OUTPUT LIST [PASSWORD]  the listed pages ("3,1,2")
//   sheaf_jobs delete SOURCE OUTPUT FROM TO [PASSWORD]
//   sheaf_jobs merge  OUTPUT SOURCE[@LIST] ...
//   sheaf_jobs all    SOURCE FOLDER OTHER [PASSWORD]
//
// all runs, in one process, split (runs of 4 into FOLDER/part_NNNN.pdf),
// pick (the last page and the first into FOLDER/picked.pdf), delete (page 1,
// into FOLDER/deleted.pdf) and, without a password, merge (SOURCE, page 1 of
// OTHER and SOURCE's last page into FOLDER/merged.pdf).
//
// Delete with OUTPUT equal to SOURCE overwrites the source as the delete job
// does, keeping its protection. The page count of each opened source and
// the reports made while reading it (for merge, also while copying from it)
// go to standard output, one per line.
// Exit status: 0 when every facade call succeeded, 1 when one failed, 2 for
// wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "facade/pdf_document.h"
#include "support/report_error.h"

namespace {

constexpr int kVersionCode = 14;

int open_source(PdfDocument& document, const std::string& path, const char* password) {
    int result = document.open(path.c_str(), nullptr, nullptr);
    if (result == -2 && password) result = document.open(path.c_str(), password, password);
    std::printf("open %d pages %d\n", result, result == 1 ? document.pageCount() : 0);
    if (const WarningSink* warnings = document.warnings())
        for (const WarningSink::Warning& w : warnings->kept())
            std::printf("warning %s\n", w.message.c_str());
    return result;
}

std::vector<int> parse_list(const std::string& text) {
    std::vector<int> pages;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) pages.push_back(std::atoi(item.c_str()));
    return pages;
}

// One output finished as the split and delete jobs finish theirs: the
// source's information, then its catalog data, then the close.
bool finish(PdfDocument& output, PdfDocument& source) {
    char info[6][kInfoBufferSize] = {};
    source.getInfo(info[0], info[1], info[2], info[3], info[4], info[5]);
    bool ok = output.setInfo(info[0], info[1], info[2], info[3], info[4], info[5]) == 1;
    ok = output.copyDocumentData(&source) == 1 && ok;
    return output.close() == 1 && ok;
}

bool write_pages(PdfDocument& source, const std::string& path, const std::vector<int>& pages) {
    PdfDocument output;
    if (output.newOutput(path.c_str(), kVersionCode) != 1) return false;
    bool ok = true;
    for (int page : pages) ok = output.addPage(source.getPage(page), -1, -1) == 1 && ok;
    return finish(output, source) && ok;
}

int split(const std::string& path, const std::string& folder, int n, const char* password) {
    PdfDocument source;
    if (open_source(source, path, password) != 1 || n < 1) return 1;
    bool ok = true;
    const int count = source.pageCount();
    for (int first = 1, k = 1; first <= count; first += n, ++k) {
        std::vector<int> pages;
        for (int p = first; p < first + n && p <= count; ++p) pages.push_back(p);
        char name[32];
        std::snprintf(name, sizeof name, "/part_%04d.pdf", k);
        ok = write_pages(source, folder + name, pages) && ok;
    }
    return source.close() == 1 && ok ? 0 : 1;
}

int pick(const std::string& path, const std::string& out, const std::string& list,
         const char* password) {
    PdfDocument source;
    if (open_source(source, path, password) != 1) return 1;
    bool ok = write_pages(source, out, parse_list(list));
    return source.close() == 1 && ok ? 0 : 1;
}

int remove_range(const std::string& path, const std::string& out, int from, int to,
                 const char* password) {
    PdfDocument source;
    if (open_source(source, path, password) != 1) return 1;
    PdfDocument copy;
    if (copy.newOutput(out.c_str(), kVersionCode) != 1) return 1;
    bool ok = true;
    if (out == path) ok = copy.setOption(DocumentOption::CopyEncryption, &source, 1) == 1;
    for (int page = 1; page <= source.pageCount(); ++page)
        if (page < from || page > to) ok = copy.addPage(source.getPage(page), -1, -1) == 1 && ok;
    ok = finish(copy, source) && ok;
    return source.close() == 1 && ok ? 0 : 1;
}

int merge(const std::string& out, const std::vector<std::string>& entries) {
    PdfDocument merged;
    if (merged.newOutput(out.c_str(), kVersionCode) != 1) return 1;
    merged.setOption(DocumentOption::KeepAcroForm, 1, 0, nullptr, nullptr);
    merged.setOption(DocumentOption::KeepAnnotations, 1, 0, nullptr, nullptr);
    bool ok = true;
    for (const std::string& entry : entries) {
        const size_t at = entry.rfind('@');
        const std::string path = entry.substr(0, at);
        PdfDocument document;
        if (open_source(document, path, nullptr) != 1) {
            ok = false;
            continue;
        }
        merged.setOption(DocumentOption::RegisterSource, 0, 0, path.c_str(), nullptr);
        std::vector<int> pages;
        if (at != std::string::npos) {
            pages = parse_list(entry.substr(at + 1));
        } else {
            for (int p = 1; p <= document.pageCount(); ++p) pages.push_back(p);
        }
        const WarningSink* warnings = document.warnings();
        const size_t opened = warnings ? warnings->kept().size() : 0;
        for (int page : pages) ok = merged.addPage(document.getPage(page), -1, -1) == 1 && ok;
        for (size_t i = opened; warnings && i < warnings->kept().size(); ++i)
            std::printf("warning %s\n", warnings->kept()[i].message.c_str());
        ok = document.close() == 1 && ok;
    }
    return merged.close() == 1 && ok ? 0 : 1;
}

int all_jobs(const std::string& path, const std::string& folder, const std::string& other,
             const char* password) {
    int failed = split(path, folder, 4, password);
    PdfDocument source;
    if (source.open(path.c_str(), password, password) != 1) return 1;
    const int count = source.pageCount();
    source.close();
    const std::string last = std::to_string(count);
    failed |= pick(path, folder + "/picked.pdf", count > 1 ? last + ",1" : "1", password);
    if (count > 1) failed |= remove_range(path, folder + "/deleted.pdf", 1, 1, password);
    if (!password) failed |= merge(folder + "/merged.pdf", {path, other + "@1", path + "@" + last});
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const size_t n = args.size();
    auto password = [&](size_t at) { return n > at ? args[at].c_str() : nullptr; };
    if (n >= 2 && args[0] == "pages") {
        PdfDocument source;
        return open_source(source, args[1], password(2)) == 1 ? 0 : 1;
    }
    if (n >= 4 && args[0] == "split")
        return split(args[1], args[2], std::atoi(argv[4]), password(4));
    if (n >= 4 && args[0] == "pick") return pick(args[1], args[2], args[3], password(4));
    if (n >= 5 && args[0] == "delete")
        return remove_range(args[1], args[2], std::atoi(argv[4]), std::atoi(argv[5]), password(5));
    if (n >= 4 && args[0] == "all") return all_jobs(args[1], args[2], args[3], password(4));
    if (n >= 3 && args[0] == "merge")
        return merge(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    std::fprintf(stderr, "usage: see the head of sheaf_jobs.cpp\n");
    return 2;
}
