// Checks of written PDF files through independent tools: qpdf for structure,
// page counts and decoded objects, mutool for rendering, python3 to read
// qpdf's JSON.
#pragma once

#include <map>
#include <string>

namespace writer_checks {

// Empty when qpdf --check exits 0 without a warning; else qpdf's report.
std::string qpdf_problems(const std::string& path);
// qpdf --show-npages, or -1 when qpdf fails.
int qpdf_page_count(const std::string& path);
// Empty when mutool draws the pages (e.g. "1,N") without an error; else its report.
std::string render_problems(const std::string& path, const std::string& pages);
// The decoded stream data of object num.
std::string stream_data(const std::string& path, int num);

// Runs a python3 program (given as text) on the file with extra arguments and
// returns what it prints, without the final line end. The program finds the
// file's objects, as qpdf --json=1 shows them, in the variable objs.
std::string python_on_objects(const std::string& program, const std::string& path,
                              const std::string& args = "");

// The page tree as nested counts: a leaf node is its page count, an inner
// node "[kid,kid,...]"; "ERROR ..." when a Count, Parent or Type is wrong or
// a node has more than ten kids.
std::string page_tree_shape(const std::string& path);
// The entries of the Info dictionary as qpdf decodes them to UTF-8.
std::map<std::string, std::string> info_entries(const std::string& path);

}  // namespace writer_checks
