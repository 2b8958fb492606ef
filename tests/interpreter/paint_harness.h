// Pages made in a test and run onto the trace device, and the same pages
// through mutool, for the tests of painting: text, patterns, forms, images
// and marked content.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/pdf_builder.h"
#include "tests/interpreter/trace_device.h"

namespace interp_test {

// A one-page file: objects 1 to 3 are the catalog, the page tree and the
// page; add the page's objects, then write it with its content.
class PageFile {
public:
    PageFile();
    int add(const std::string& body) { return pdf_.add(body); }
    int addStream(const std::string& dict, const std::string& data) {
        return pdf_.addStream(dict, data);
    }
    // Writes the file into dir; catalogEntries go into the catalog (optional
    // content properties). Returns its path.
    std::string write(const testing_support::TempDir& dir, const std::string& name,
                      const std::string& content, const std::string& resources,
                      const std::string& catalogEntries = "",
                      const std::string& mediaBox = "[0 0 200 200]");

private:
    testing_support::PdfBuilder pdf_;
};

struct TraceRun {
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    uint64_t work = 0;           // units the interpreter counted
    uint64_t parses = 0;         // objects the page run's resource cache parsed
    uint64_t decodes = 0;        // kept streams whose chains the run decoded
    uint64_t paramsQueries = 0;  // kept streams whose image parameters it asked
    uint64_t contentReads = 0;   // nested content streams read from their chains
    uint64_t bytesRecorded = 0;  // stream data copied into the run's copies
    int64_t objectParses = 0;    // objects the document parsed, its open included
    int64_t objectFetches = 0;   // fetches it was asked
    // The page run's decode budget: the streams that charged it, those it
    // left out or cut, what they spent of the units it held.
    int64_t budgetDecodes = 0, budgetCuts = 0, budgetSpent = 0, budgetUnits = 0;
    // The streams that charged the document's decode budget, open and run.
    int64_t documentDecodes = 0;
    int64_t reports = 0;  // every report of the run, kept or not
};

// Runs page 1 of the file onto device. abortAfter >= 0 makes the abort
// callback answer stop once it has been asked that many times.
TraceRun trace_page(const std::string& path, TraceDevice& device, int abortAfter = -1);

// trace_page on a thread whose stack is 256 KiB (more in a sanitizer
// build), as a deep walk would overflow; the run's CPU time is that thread's.
TraceRun trace_page_on_small_stack(const std::string& path, TraceDevice& device);

// The lines that start with one of the operation names.
std::vector<std::string> only(const std::vector<std::string>& lines,
                              const std::vector<std::string>& ops);
// Whether any warning contains the text.
bool warned(const TraceRun& run, const std::string& text);

// `mutool trace` of page 1.
std::string mutool_trace(const std::string& path);
// Writes our lines beside the file and compares them with mutool's trace
// through trace_compare.py; "" when equal, else its report.
std::string compare_with_mutool(const std::string& path, const std::vector<std::string>& lines);

}  // namespace interp_test
