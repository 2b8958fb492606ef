/*
 * Splits, extracts, merges, deletes, copies and stamps PDF pages through the document facade,
 * counting a facade call as successful only when it returns 1. Most jobs open their source through
 * Source, which reads the source's six information texts once. write_output then builds each new
 * file from those texts: it adds pages in the order given, sets the information, copies the
 * source's document data and closes the file. A failure after opening is folded into ok with the
 * call on the left of &&, so every remaining step still runs. The source is closed last, after
 * every output it feeds.
 */
#include "bench/facade_jobs.h"

#include <cstdio>
#include <memory>

#include "facade/pdf_document.h"

namespace bench {

namespace {

constexpr int kVersionCode = 14;

// The source with its information texts, which every output receives.
struct Source {
    PdfDocument document;
    // These are filled in getInfo's argument order and handed to setInfo in the same order, so
    // slot k of one matches slot k of the other.
    char info[6][kInfoBufferSize] = {};

    bool open(const std::string& path) {
        if (document.open(path.c_str(), nullptr, nullptr) != 1) return false;
        document.getInfo(info[0], info[1], info[2], info[3], info[4], info[5]);
        return true;
    }
};

// Writes the pages of source as one new file, finished as the jobs do.
bool write_output(Source& source, const std::string& path, const std::vector<int>& pages) {
    PdfDocument output;
    if (output.newOutput(path.c_str(), kVersionCode) != 1) return false;
    bool ok = true;
    // Pages are added exactly as listed, repeats and any order included.
    for (int page : pages) ok = output.addPage(source.document.getPage(page), -1, -1) == 1 && ok;
    output.setInfo(source.info[0], source.info[1], source.info[2], source.info[3], source.info[4],
                   source.info[5]);
    ok = output.copyDocumentData(&source.document) == 1 && ok;
    return output.close() == 1 && ok;
}

std::string numbered(const std::string& folder, int k) {
    char name[32];
    // For example, k = 12 gives folder + "/B_0012.pdf".
    std::snprintf(name, sizeof name, "/B_%04d.pdf", k);
    return folder + name;
}

}  // namespace

bool split_single_pages(const std::string& source, const std::string& folder) {
    Source in;
    if (!in.open(source)) return false;
    bool ok = true;
    // Page i goes alone into file number i.
    for (int i = 1; i <= in.document.pageCount(); ++i)
        ok = write_output(in, numbered(folder, i), {i}) && ok;
    return in.document.close() == 1 && ok;
}

bool split_every(const std::string& source, int n, const std::string& folder) {
    Source in;
    if (!in.open(source)) return false;
    bool ok = true;
    const int count = in.document.pageCount();
    // With 7 pages and n = 3, first runs 1, 4, 7, giving file 1 pages 1–3, file 2 pages 4–6 and
    // file 3 page 7.
    for (int first = 1, k = 1; first <= count; first += n, ++k) {
        std::vector<int> pages;
        // The p <= count test trims the last run.
        for (int p = first; p < first + n && p <= count; ++p) pages.push_back(p);
        ok = write_output(in, numbered(folder, k), pages) && ok;
    }
    return in.document.close() == 1 && ok;
}

bool extract_pages(const std::string& source, const std::vector<int>& pages,
                   const std::string& output) {
    Source in;
    if (!in.open(source)) return false;
    bool ok = write_output(in, output, pages);
    return in.document.close() == 1 && ok;
}

bool merge_files(const std::vector<std::string>& files, const std::string& output) {
    PdfDocument merged;
    if (merged.newOutput(output.c_str(), kVersionCode) != 1) return false;
    // Both options are set before any page is added.
    merged.setOption(DocumentOption::KeepAcroForm, 1, 0, nullptr, nullptr);
    merged.setOption(DocumentOption::KeepAnnotations, 1, 0, nullptr, nullptr);
    bool ok = true;
    for (const std::string& file : files) {
        auto entry = std::make_unique<PdfDocument>();
        // A file that fails to open marks the job failed, but later files are still merged.
        if (entry->open(file.c_str(), nullptr, nullptr) != 1) {
            ok = false;
            continue;
        }
        // Each file is registered after it opens and before its pages are added.
        merged.setOption(DocumentOption::RegisterSource, 0, 0, file.c_str(), nullptr);
        for (int p = 1; p <= entry->pageCount(); ++p)
            ok = merged.addPage(entry->getPage(p), -1, -1) == 1 && ok;
        // Each input is closed before the next one opens.
        ok = entry->close() == 1 && ok;
    }
    return merged.close() == 1 && ok;
}

bool delete_range(const std::string& source, int first, int last, const std::string& output) {
    Source in;
    if (!in.open(source)) return false;
    std::vector<int> kept;
    for (int p = 1; p <= in.document.pageCount(); ++p)
        if (p < first || p > last) kept.push_back(p);
    bool ok = write_output(in, output, kept);
    return in.document.close() == 1 && ok;
}

bool copy_first_page(const std::string& source, const std::string& output) {
    PdfDocument in;
    if (in.open(source.c_str(), nullptr, nullptr) != 1) return false;
    // The count's value is dropped, and the results of addPage, copyDocumentData and close are
    // ignored, so the return reports only whether both files opened.
    in.pageCount();
    PdfDocument out;
    if (out.newOutput(output.c_str(), kVersionCode) != 1) return false;
    out.addPage(in.getPage(1), -1, -1);
    out.copyDocumentData(&in);
    out.close();
    return true;
}

TextOverlay stamp_item(const std::string& text) {
    TextOverlay item;
    item.fontName = "Times-Roman";
    item.text = text;
    item.x = item.y = -9;
    item.size = 36;
    item.rotation = 45;
    item.boxWidth = item.boxHeight = 0;
    item.alignment = 1;
    return item;
}

bool stamp_every_page(const std::string& path, const std::string& text) {
    PdfDocument document;
    if (document.open(path.c_str(), nullptr, nullptr) != 1) return false;
    const TextOverlay item = stamp_item(text);
    bool ok = true;
    // Each page gets a fresh PageSpec holding only the shared item, and the page number goes as
    // addPage's third argument.
    for (int page = 1; page <= document.pageCount(); ++page) {
        PageSpec spec;
        spec.addTextOverlay(item);
        ok = document.addPage(spec, kStampPages, page) == 1 && ok;
    }
    return document.close() == 1 && ok;
}

}  // namespace bench
