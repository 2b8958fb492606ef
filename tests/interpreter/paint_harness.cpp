/*
 * Runs the content interpreter over one-page PDFs and gathers what it did. PageFile writes the
 * page. trace_page opens it, paints page 1 into a TraceDevice and copies counters from the
 * interpreter, its resource cache, its decode budget and the document into a TraceRun, along with
 * the kept warnings. The remaining helpers run that on a small stack, filter trace lines by
 * operator, search the warnings, and check our lines against mutool trace through a Python script.
 */
#include "tests/interpreter/paint_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "document/document_catalog.h"
#include "document/source_document.h"
#include "interpreter/content_interpreter.h"
#include "pdf/cross_ref_table.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "tests/fixtures/hostile_run.h"

namespace interp_test {

// Reserving three numbers first makes the catalog, page tree and page objects 1, 2 and 3, which
// write fills in with set; the content stream takes the next number.
PageFile::PageFile() {
    pdf_.reserve();
    pdf_.reserve();
    pdf_.reserve();
}

std::string PageFile::write(const testing_support::TempDir& dir, const std::string& name,
                            const std::string& content, const std::string& resources,
                            const std::string& catalogEntries, const std::string& mediaBox) {
    // The copy leaves the reserved builder untouched, so one PageFile can write several files.
    testing_support::PdfBuilder pdf = pdf_;
    int contents = pdf.addStream("", content);
    pdf.set(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>");
    pdf.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " /Resources " + resources +
                   " /Contents " + std::to_string(contents) + " 0 R >>");
    std::string path = dir.file(name);
    testing_support::write_file(path, pdf.build());
    return path;
}

namespace {

struct AbortState {
    int limit;
    int asked = 0;
};

// Returns 1 once it has been asked more than limit times: with limit 2, the first two calls give 0
// and the third gives 1.
int abort_after(void* data) {
    auto* state = static_cast<AbortState*>(data);
    return ++state->asked > state->limit ? 1 : 0;
}

}  // namespace

// A negative abortAfter passes no abort callback to the interpreter.
TraceRun trace_page(const std::string& path, TraceDevice& device, int abortAfter) {
    TraceRun run;
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    EXPECT_TRUE(doc.isOk()) << path;
    // Returns an empty run when the file does not open, after the expectation has already failed
    // the test.
    if (!doc.isOk()) return run;
    {
        // The warning scope and the interpreter live only inside this block, so the counters they
        // own are copied out before it closes; the document's counters and warnings are read after
        // it.
        WarningScope scope(doc.getWarningSink());
        AbortState abortState{abortAfter};
        const PageEntry* page = doc.getCatalog()->getPage(1);
        ContentInterpreter interpreter(&doc, &device, page,
                                       abortAfter >= 0 ? &abort_after : nullptr, &abortState);
        interpreter.displayPage(page);
        run.work = interpreter.work().total();
        run.parses = interpreter.resourceCache()->parses();
        run.decodes = interpreter.resourceCache()->decodes();
        run.paramsQueries = interpreter.resourceCache()->paramsQueries();
        run.contentReads = interpreter.resourceCache()->contentReads();
        const DecodeBudget& budget = interpreter.decodeWork();
        run.budgetDecodes = budget.decodes();
        run.budgetCuts = budget.cuts();
        run.budgetSpent = budget.spent();
        run.budgetUnits = budget.units();
        run.bytesRecorded = interpreter.resourceCache()->bytesRecorded();
    }
    run.documentDecodes = doc.getXRef()->decodeWork().decodes();
    run.reports = doc.getWarnings().total();
    run.objectParses = doc.getXRef()->readCounts().parses;
    run.objectFetches = doc.getXRef()->readCounts().fetches;
    run.lines = device.lines;
    for (const WarningSink::Warning& w : doc.getWarnings().kept())
        run.warnings.push_back(w.message);
    return run;
}

namespace {

// The address sanitizer's unoptimised frames with their red zones take
// several times the stack of a release build's at the interpreter's nesting
// limits, which the 256 KiB is for.
constexpr size_t kSmallStack =
    testing_support::kSanitizedBuild ? size_t{2} << 20 : size_t{256} << 10;

}  // namespace

// The lambda writes into run by reference while trace_page runs on the smaller stack.
TraceRun trace_page_on_small_stack(const std::string& path, TraceDevice& device) {
    TraceRun run;
    testing_support::run_on_small_stack(
        [&] { run = trace_page(path, device); },
        kSmallStack);
    return run;
}

// Keeps each line whose first word (the text before the first space, or the whole line) equals one
// of ops, in input order; a word listed twice in ops keeps its lines twice.
std::vector<std::string> only(const std::vector<std::string>& lines,
                              const std::vector<std::string>& ops) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string op = line.substr(0, line.find(' '));
        for (const std::string& want : ops)
            if (op == want) out.push_back(line);
    }
    return out;
}

bool warned(const TraceRun& run, const std::string& text) {
    for (const std::string& w : run.warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

std::string mutool_trace(const std::string& path) {
    std::string out;
    // The path is single-quoted for the shell, and stderr is discarded so only the trace reaches
    // out.
    int status = testing_support::run_command("mutool trace '" + path + "' 1 2>/dev/null", &out);
    EXPECT_EQ(status, 0) << "mutool trace failed on " << path;
    return out;
}

// Writes both traces beside the PDF and lets trace_compare.py judge them. An empty string means
// they agree; otherwise it returns the script's report, or a fixed message when the script printed
// nothing. Setting SHEAF_PAINT_DEBUG also prints both traces.
std::string compare_with_mutool(const std::string& path, const std::vector<std::string>& lines) {
    std::string ours = path + ".ours";
    std::string theirs = path + ".mutool";
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    testing_support::write_file(ours, text);
    testing_support::write_file(theirs, mutool_trace(path));
    std::string report;
    int status = testing_support::run_command(
        std::string(SHEAF_PYTHON) + " " + SHEAF_INTERPRETER_TESTS "/../tools/trace_compare.py '" +
            ours + "' '" + theirs + "'",
        &report);
    if (std::getenv("SHEAF_PAINT_DEBUG"))
        std::fprintf(stderr, "%s\n%s\n", text.c_str(), testing_support::read_file(theirs).c_str());
    return status == 0 ? "" : report.empty() ? "trace_compare failed" : report;
}

}  // namespace interp_test
