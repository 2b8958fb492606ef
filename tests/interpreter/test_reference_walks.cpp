// Files whose objects refer to each other in hostile shapes (chains of
// 10,000 links in release builds, of 1,000 and 500 under the sanitizers):
// each opens, runs page 1 and copies it parsing each object a few times at
// most, within 256 MiB, on a small stack whose depth does not grow with the
// chain; valid files of the same shapes read exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "document/document_catalog.h"
#include "document/source_document.h"
#include "facade/pdf_document.h"
#include "interpreter/content_interpreter.h"
#include "pdf/cross_ref_table.h"
#include "support/grow_string.h"
#include "tests/fixtures/hostile_run.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/trace_device.h"

using testing_support::HostileRun;
using testing_support::run_on_small_stack;

namespace {

// The sanitizer build keeps what is freed in quarantine, up to 256 MiB of
// it, besides redzones.
constexpr int64_t kMemoryLimit = int64_t{testing_support::kSanitizedBuild ? 1024 : 256} << 20;

// What the reader of one file did.
struct Work {
    int64_t objects = 0;
    int64_t parses = 0;
    int64_t fetches = 0;
};

void add_work(const CrossRefTable* xref, Work* work) {
    work->objects = xref->getHighestNum() + 1;
    work->parses += xref->readCounts().parses;
    work->fetches += xref->readCounts().fetches;
}

// What one file gave: its page count, whether page 1 was copied, the text of
// page 1 as the interpreter met it, its decoded content, the reports made and
// what the readers did.
struct Outcome {
    int pages = 0;
    std::string trace;
    std::string content;
    int copied = 0;
    int64_t reports = 0;
    Work work;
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
    add_work(doc.getXRef(), &out->work);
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
    add_work(source.sourceReader(), &out->work);
}

struct Files {
    testing_support::TempDir dir;
    explicit Files(int scale) {
        interp_test::run_script("../pdf/make_reference_walks.py",
                                dir.path() + " --scale " + std::to_string(scale));
    }
    std::string operator[](const std::string& name) { return dir.file(name + ".pdf"); }
};

// The sizes' divisor: the longest chains have 10,000 links in release.
constexpr int kScale = testing_support::hostile_scale(10000);

Files& files() {
    static Files made(kScale);
    return made;
}

// The sanitizer build's chains at half their length, on which a walk's stack
// must go as deep.
Files& halves() {
    static Files made(2 * kScale);
    return made;
}

// One file opened and copied, and its page 1 run, each on a small stack.
struct Runs {
    Outcome out;
    HostileRun opened, ran;
};

Runs run_file(Files& from, const std::string& name, bool copy) {
    Runs r;
    const std::string path = from[name];
    const std::string copyPath = copy ? from[name + "_copy"] : "";
    r.opened = run_on_small_stack([&] { open_and_copy(path, copyPath, &r.out); });
    r.ran = run_on_small_stack([&] { run_page(path, &r.out); });
    return r;
}

// What opening, copying page 1 and running it may do for each object of the
// file, both readers together: parse it a few times (what a lookup parsed is
// kept), and fetch it a few times more. A chain followed once for each link
// does work that grows with the square of its length.
constexpr int64_t kParsesPerObject = 4;
constexpr int64_t kFetchesPerObject = 12;
// What a file of a few objects may take besides.
constexpr int64_t kFewObjects = 100;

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
        {"filter_chain", 40000 / kScale},
        {"filter_array_chain", 40000 / kScale},
        {"decodeparms_chain", 40000 / kScale},
        {"jpx_colour_space_chain", 400000 / kScale, false},
        {"length_chain_contents", 40000 / kScale},
        {"length_ring", 4000 / kScale},
        {"flate_decodeparms_chain", 4000 / kScale},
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
        const Runs r = run_file(files(), c.name, c.copy);
        const Outcome& out = r.out;
        for (const HostileRun& run : {r.opened, r.ran})
            EXPECT_LT(run.peakGrowthBytes, kMemoryLimit);
        EXPECT_EQ(out.pages, 1);
        EXPECT_EQ(out.copied, c.copy ? 1 : 0);
        EXPECT_LE(out.reports, c.maxReports);
        EXPECT_LE(out.work.parses, kParsesPerObject * out.work.objects + kFewObjects);
        EXPECT_LE(out.work.fetches, kFetchesPerObject * out.work.objects + kFewObjects);
        if (testing_support::kSanitizedBuild) {
            const Runs half = run_file(halves(), c.name, c.copy);
            EXPECT_LE(r.opened.stackBytes,
                      half.opened.stackBytes + testing_support::kStackGrowthSlack);
            EXPECT_LE(r.ran.stackBytes, half.ran.stackBytes + testing_support::kStackGrowthSlack);
        }
        std::printf(
            "%-24s %6lld objects, %7lld parses, %8lld fetches; open and copy %lld MiB, "
            "stack %zu KiB; page %lld MiB, stack %zu KiB; %lld reports\n",
            c.name, static_cast<long long>(out.work.objects),
            static_cast<long long>(out.work.parses), static_cast<long long>(out.work.fetches),
            static_cast<long long>(r.opened.peakGrowthBytes >> 20), r.opened.stackBytes >> 10,
            static_cast<long long>(r.ran.peakGrowthBytes >> 20), r.ran.stackBytes >> 10,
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
