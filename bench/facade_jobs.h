// The split, merge and delete jobs as the application runs them, through the
// document facade alone. Each returns false when a facade call failed.
#pragma once

#include <string>
#include <vector>

#include "facade/pdf_document.h"

namespace bench {

// One file per page: folder/B_0001.pdf, ...
bool split_single_pages(const std::string& source, const std::string& folder);
// One file per run of n pages.
bool split_every(const std::string& source, int n, const std::string& folder);
// The pages in the order given, into one file.
bool extract_pages(const std::string& source, const std::vector<int>& pages,
                   const std::string& output);
// Every page of every file, in order, into one file.
bool merge_files(const std::vector<std::string>& files, const std::string& output);
// Every page but first..last, into one file.
bool delete_range(const std::string& source, int first, int last, const std::string& output);

// The source's pages counted, then page 1 and the source's catalog entries
// into one file, as the tests of the reference walks copy; true when the
// source opened (a hostile page may not copy).
bool copy_first_page(const std::string& source, const std::string& output);

// The watermark item: text in Times-Roman 36 pt, turned 45 degrees, centred
// on the page.
TextOverlay stamp_item(const std::string& text);
// The application's watermark pass: every page of the finished file at
// path stamped with the item, appended as an incremental update.
bool stamp_every_page(const std::string& path, const std::string& text);

}  // namespace bench
