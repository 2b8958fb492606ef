// Runs page N of a PDF file onto the trace device and prints one line per
// device call; the reports made while reading go to standard error.
//
//   sheaf_trace [--chars] file.pdf N
//
// --chars asks for per-character text calls. Exit status: 0 when the page
// ran with its brackets paired, 1 when a bracket is broken, 2 when the file or
// page cannot be opened or the arguments are wrong.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "document/document_catalog.h"
#include "document/source_document.h"
#include "interpreter/content_interpreter.h"
#include "support/grow_string.h"
#include "tests/interpreter/trace_device.h"

int main(int argc, char** argv) {
    int arg = 1;
    bool chars = false;
    if (arg < argc && std::strcmp(argv[arg], "--chars") == 0) {
        chars = true;
        ++arg;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: sheaf_trace [--chars] file.pdf page\n");
        return 2;
    }
    SourceDocument doc(new GrowString(argv[arg]), nullptr, nullptr);
    int pageNum = std::atoi(argv[arg + 1]);
    if (!doc.isOk() || pageNum < 1 || pageNum > doc.getNumPages()) {
        std::fprintf(stderr, "cannot open page %d of %s\n", pageNum, argv[arg]);
        return 2;
    }
    int status = 0;
    {
        WarningScope scope(doc.getWarningSink());
        interp_test::TraceDevice device;
        device.charCallbacks = chars ? 1 : 0;
        const PageEntry* page = doc.getCatalog()->getPage(pageNum);
        ContentInterpreter interpreter(&doc, &device, page, nullptr, nullptr);
        interpreter.displayPage(page);
        for (const std::string& line : device.lines) std::printf("%s\n", line.c_str());
        std::string broken = interp_test::check_brackets(device.lines);
        if (!broken.empty()) {
            std::fprintf(stderr, "broken bracket: %s\n", broken.c_str());
            status = 1;
        }
    }
    for (const WarningSink::Warning& w : doc.getWarnings().kept())
        std::fprintf(stderr, "%s\n", w.message.c_str());
    return status;
}
