// A small PDF file from its objects' bodies, numbered from 1 in order, with a
// classic cross-reference table; object 1 is the root.
#pragma once

#include <string>
#include <vector>

namespace bench {

void write_pdf_objects(const std::string& path, const std::vector<std::string>& objects);

// A one-page Letter file whose page has the given content and resources;
// extra objects are numbered from 5.
void write_one_page(const std::string& path, const std::string& content,
                    const std::string& resources, const std::vector<std::string>& extra);

}  // namespace bench
