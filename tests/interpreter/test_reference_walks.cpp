// Files whose objects refer to each other in hostile shapes, at full size:
// each opens, runs page 1 and copies it within a second of CPU and 256 MiB,
// on a 256 KiB stack; valid files of the same shapes read exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "document/document_catalog.h"
#include "document/source_document.h"
#include "facade/pdf_document.h"
#include "interpreter/content_interpreter.h"
#include "support/grow_string.h"
#include "tests/fixtures/hostile_run.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/trace_device.h"

using testing_support::HostileRun;
using testing_support::run_on_small_stack;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build (unoptimised) takes up to thirty times the CPU, and
// keeps what is freed in quarantine, up to 256 MiB of it, besides redzones.
constexpr double kCpuLimit = 30.0;
constexpr int64_t kMemoryLimit = int64_t{1} << 30;
#else
constexpr double kCpuLimit = 1.0;
constexpr int64_t kMemoryLimit = int64_t{256} << 20;
#endif

// What one file gave: its page count, whether page 1 was copied, the text of
// page 1 as the interpreter met it, its decoded content, and the reports made.
struct Outcome {
    int pages = 0;
    std::string trace;
    std::string content;
    int copied = 0;
    int64_t reports = 0;
};

// Page 1 run onto the trace device, its content streams read whole.
void run_page(const std::string& path, Outcome* out) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk() || doc.getNumPages() < 1) return;
    WarningScope scope(doc.getWarningSink());
    const PageEntry* page = doc.getCatalog()->getPage(1);
    interp_test::TraceDevice device;
    ContentInterpreter interpreter(&doc, &device, page, nullptr, nullptr);
    interpreter.displayPage(page);
    for (const std::string& line : device.lines) out->trace += line + "\n";
    ScopedValue contents;
    page->getContents().fetch(doc.getXRef(), contents.get());
    std::vector<unsigned char> data;
    auto read = [&](PdfValue& v) {
        if (!v.isStream()) return;
        read_all(v.u.stream, data);
        out->content.append(data.begin(), data.end());
    };
    if (contents->isArray()) {
        for (int i = 0; i < contents->u.array->getLength(); ++i) {
            ScopedValue part;
            contents->u.array->get(i, part.get());
            read(part.value);
        }
    } else {
        read(contents.value);
    }
    out->reports += doc.getWarnings().total();
}

// Opened and page 1 copied (unless copy is empty) through the facade.
void open_and_copy(const std::string& path, const std::string& copy, Outcome* out) {
    PdfDocument source, output;
    if (source.open(path.c_str(), nullptr, nullptr) != 1) return;
    out->pages = source.pageCount();
    if (out->pages >= 1 && !copy.empty() && output.newOutput(copy.c_str(), 17) == 1) {
        out->copied = output.addPage(source.getPage(1), -1, -1);
        output.close();
    }
    if (const WarningSink* sink = source.warnings()) out->reports += sink->total();
}

struct Files {
    testing_support::TempDir dir;
    Files() { interp_test::run_script("../pdf/make_reference_walks.py", dir.path()); }
    std::string operator[](const std::string& name) { return dir.file(name + ".pdf"); }
};

Files& files() {
    static Files made;
    return made;
}

}  // namespace

TEST(ReferenceWalks, HostileShapesEndWithinTheirBounds) {
    struct Case {
        const char* name;
        // Reports the file may give: each damaged object a few times at most.
        int64_t maxReports;
        // A copy of page 1 holds every object its references reach: for the
        // chain of images that is a hundred thousand objects to write, the
        // writer's pace rather than a walk's bound.
        bool copy = true;
    } cases[] = {
        {"filter_chain", 40000},
        {"filter_array_chain", 40000},
        {"decodeparms_chain", 40000},
        {"jpx_colour_space_chain", 400000, false},
        {"length_chain_contents", 40000},
        {"length_ring", 4000},
        {"flate_decodeparms_chain", 4000},
        // Every level the data end inside says so, in each of a few parses.
        {"deep_nesting_rebuilt", 10000},
        {"length_self", 40},
        {"length_mutual", 40},
        {"objstm_cycle", 40},
        {"filter_self", 40},
        {"filter_mutual", 40},
        {"decodeparms_self", 40},
        {"jbig2_globals_self", 40},
        {"jbig2_globals_mutual", 40},
        {"jpx_colour_space_self", 40},
        {"prev_loop", 40},
        {"xrefstm_loop", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = files()[c.name];
        const std::string copy = c.copy ? files()[std::string(c.name) + "_copy"] : "";
        Outcome out;
        const HostileRun opened = run_on_small_stack([&] { open_and_copy(path, copy, &out); });
        const HostileRun ran = run_on_small_stack([&] { run_page(path, &out); });
        for (const HostileRun& run : {opened, ran}) {
            EXPECT_LT(run.cpuSeconds, kCpuLimit);
            EXPECT_LT(run.peakGrowthBytes, kMemoryLimit);
        }
        EXPECT_EQ(out.pages, 1);
        EXPECT_EQ(out.copied, c.copy ? 1 : 0);
        EXPECT_LE(out.reports, c.maxReports);
        std::printf("%-24s open and copy %.3f s, %lld MiB; page %.3f s, %lld MiB; %lld reports\n",
                    c.name, opened.cpuSeconds, static_cast<long long>(opened.peakGrowthBytes >> 20),
                    ran.cpuSeconds, static_cast<long long>(ran.peakGrowthBytes >> 20),
                    static_cast<long long>(out.reports));
    }
}

TEST(ReferenceWalks, ValidFilesOfTheSameShapesReadExactly) {
    const char* const names[] = {"valid_objstm_lengths_filters", "valid_shared_length",
                                 "valid_update_objstm", "valid_g4_objstm"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string copy = files()[std::string(name) + "_copy"];
        Outcome out;
        run_on_small_stack([&] {
            open_and_copy(files()[name], copy, &out);
            run_page(files()[name], &out);
        });
        EXPECT_EQ(out.pages, 1);
        EXPECT_EQ(out.copied, 1);
        EXPECT_NE(out.content.find("(walks) Tj"), std::string::npos) << out.content;
        // The text shown, as the trace gives its bytes.
        EXPECT_NE(out.trace.find("paintString <77616c6b73>"), std::string::npos) << out.trace;
        EXPECT_EQ(out.reports, 0);
        std::string text;
        testing_support::run_command("mutool draw -F txt -o - '" + copy + "' 2>/dev/null", &text);
        EXPECT_NE(text.find("walks"), std::string::npos) << text;
    }
}
