// One decode budget per job. Files of many small JBIG2 streams, each of which
// alone spends most or all of a job's budget, as object streams (a document
// open and a copy of page 1 with its annotations), as page contents and as the
// samples of functions (page runs): the job's streams share the budget, so
// those past it are left out, each reported, and the open, the copy or the
// page goes on.
// The rows count decodes, cuts and reports, never seconds; beside them, files
// of the same shapes whose streams are valid decode whole without a report.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/decode_budget.h"
#include "codecs/jbig2_decoder.h"
#include "document/source_document.h"
#include "facade/pdf_document.h"
#include "interpreter/content_interpreter.h"
#include "interpreter/shading.h"
#include "pdf/cross_ref_table.h"
#include "support/report_error.h"
#include "tests/fixtures/hostile_run.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"
#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/paint_harness.h"

using testing_support::HostileRun;
using testing_support::run_on_small_stack;

namespace {

// Each row costs a budget's work whatever its count of streams, which the
// sanitizer build takes twenty times as long over: the rows of 1,000 streams
// run in release only.
#if defined(__SANITIZE_ADDRESS__)
const std::vector<int> kHostileCounts = {100};
#else
const std::vector<int> kHostileCounts = {100, 1000};
#endif

const char kLeftOut[] = "left out: the decode budget of its job is spent";
const char kCut[] = "takes more work than the decode budget of its job has left";

struct Files {
    testing_support::TempDir dir;
    Files() {
        std::string args = dir.path();
        for (int n : kHostileCounts) args += " " + std::to_string(n);
        interp_test::run_script("make_budget_files.py", args);
    }
    std::string operator[](const std::string& name) { return dir.file(name); }
};

Files& files() {
    static Files made;
    return made;
}

// What one of the hostile streams spends of a job's budget as the job's only
// stream (all of them cost the same).
int64_t spent_alone() {
    static const int64_t spent = [] {
        const std::string data = testing_support::read_file(files()["hostile.jb2"]);
        DecodeBudget job;
        DecodeBudgetScope scope(&job);
        WarningSink reports;
        WarningScope reporting(&reports);
        std::unique_ptr<ByteSource> jbig2(
            new Jbig2Decoder(new MemorySource(reinterpret_cast<const unsigned char*>(data.data()),
                                              0, static_cast<int64_t>(data.size()), nullptr),
                             {}));
        jbig2->reset();
        EXPECT_EQ(job.decodes(), 1);
        return job.spent();
    }();
    return spent;
}

struct JobCounts {
    int64_t decodes = 0;
    int64_t cuts = 0;
    int64_t spent = 0;
    int64_t units = 0;
    int64_t reports = 0;
};

// Of n streams that each cost alone, a budget decodes those that start while
// some of it is left, the last of them cut; every later one is left out.
void expect_bounded(const JobCounts& job, int64_t n, int64_t alone) {
    ASSERT_GT(alone, 0);
    ASSERT_GT(alone * n, job.units) << "the streams no longer spend the budget";
    const int64_t allowed = (job.units + alone - 1) / alone;
    EXPECT_EQ(job.decodes, allowed);
    EXPECT_EQ(job.cuts, n - allowed + 1);
    EXPECT_GE(job.spent, job.units);
    EXPECT_GE(job.reports, job.cuts);
}

// Whether a kept report holds text (past the first few of a kind, reports
// are only counted).
testing::AssertionResult reported(const std::vector<std::string>& kept, const std::string& text) {
    for (const std::string& w : kept)
        if (w.find(text) != std::string::npos) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "no report holds '" << text << "'; the first ones:";
    for (size_t i = 0; i < kept.size() && i < 5; ++i) failure << "\n  " << kept[i];
    return failure;
}

// The annotations' texts of page 1 of a written file, as qpdf reads them.
std::string annotation_texts(const std::string& path) {
    return writer_checks::python_on_objects(
        "page = [o for o in objs.values() if isinstance(o, dict) and o.get('/Type') == "
        "'/Page'][0]\n"
        "texts = [objs[a].get('/Contents') for a in page.get('/Annots', [])]\n"
        "print(len(texts), ' '.join(str(objs.get(t, t)) for t in texts if t is not None))",
        path);
}

struct Copied {
    int opened = 0, copied = 0, closed = 0;
    JobCounts job;
    std::vector<std::string> kept;
};

// Opens the file through the facade and copies page 1 with its annotations,
// as a merge does.
Copied open_and_copy(const std::string& path, const std::string& out) {
    Copied r;
    PdfDocument source, output;
    r.opened = source.open(path.c_str(), nullptr, nullptr);
    if (r.opened != 1) return r;
    output.newOutput(out.c_str(), 17);
    output.setOption(DocumentOption::KeepAnnotations, 1, 0, nullptr, nullptr);
    r.copied = output.addPage(source.getPage(1), -1, -1);
    r.closed = output.close();
    const DecodeBudget& work = source.sourceReader()->decodeWork();
    r.job = {work.decodes(), work.cuts(), work.spent(), work.units(), source.warnings()->total()};
    for (const auto& w : source.warnings()->kept()) r.kept.push_back(w.message);
    return r;
}

JobCounts page_counts(const interp_test::TraceRun& run) {
    return {run.budgetDecodes, run.budgetCuts, run.budgetSpent, run.budgetUnits, run.reports};
}

// The trace device, also reading every image lent to it as a renderer does,
// and taking the colours of each axial shading at its two ends.
class ReadingDevice : public interp_test::TraceDevice {
public:
    std::vector<std::vector<unsigned char>> images;
    std::vector<std::pair<int, int>> shadingEnds;

    void paintImage(GraphicsState* s, const PdfValue& ref, ByteSource* stream, int width,
                    int height, const SampleColorMap* map, const int* maskRanges,
                    int inlineImage) override {
        TraceDevice::paintImage(s, ref, stream, width, height, map, maskRanges, inlineImage);
        images.emplace_back();
        read_all(stream, images.back());
    }
    int paintAxialShading(GraphicsState* s, const AxialShading* shading) override {
        Color from{}, to{};
        shading->getColor(0, &from);
        shading->getColor(1, &to);
        shadingEnds.emplace_back(from[0], to[0]);
        return TraceDevice::paintAxialShading(s, shading);
    }
};

int count_lines(const std::vector<std::string>& lines, const std::string& op) {
    return static_cast<int>(interp_test::only(lines, {op}).size());
}

// The fill of the plain stream that ends the hostile pages.
bool last_fill_drawn(const std::vector<std::string>& lines) {
    for (const std::string& line : interp_test::only(lines, {"paintFill"}))
        if (line.find("fill=0,0,1") != std::string::npos) return true;
    return false;
}

}  // namespace

// The annotations' texts in object streams of their own: the open's budget is
// the document's, spent by the first streams the copy reads; the others are
// left out, their annotations copied without text, and the copy is sound.
TEST(DecodeBudgets, ObjectStreamsShareTheDocumentsBudget) {
    for (int n : kHostileCounts) {
        SCOPED_TRACE(n);
        const std::string copy = files()["objstm_" + std::to_string(n) + "_copy.pdf"];
        Copied r;
        run_on_small_stack(
            [&] { r = open_and_copy(files()["objstm_" + std::to_string(n) + ".pdf"], copy); });
        std::printf("%d object streams: open and copy decoded %lld, cut %lld\n", n,
                    static_cast<long long>(r.job.decodes), static_cast<long long>(r.job.cuts));
        ASSERT_EQ(r.opened, 1);
        EXPECT_EQ(r.copied, 1);
        EXPECT_EQ(r.closed, 1);
        expect_bounded(r.job, n, spent_alone());
        EXPECT_TRUE(reported(r.kept, kCut));
        // The copy reads the streams in an order of its own; the reports name them.
        EXPECT_TRUE(reported(r.kept, ") " + std::string(kLeftOut)));
        EXPECT_FALSE(reported(r.kept, "(a stream) " + std::string(kLeftOut)));
        EXPECT_EQ(writer_checks::qpdf_problems(copy), "");
        // Every annotation copied, none with a text.
        EXPECT_EQ(annotation_texts(copy), std::to_string(n) + " ");
    }
}

TEST(DecodeBudgets, ValidObjectStreamsDecodeWhole) {
    const std::string copy = files()["valid_objstm_copy.pdf"];
    Copied r = open_and_copy(files()["valid_objstm.pdf"], copy);
    ASSERT_EQ(r.opened, 1);
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(r.closed, 1);
    EXPECT_EQ(r.job.decodes, 3);
    EXPECT_EQ(r.job.cuts, 0);
    EXPECT_EQ(r.job.reports, 0) << (r.kept.empty() ? "" : r.kept[0]);
    EXPECT_EQ(writer_checks::qpdf_problems(copy), "");
    EXPECT_EQ(annotation_texts(copy), "3 note 0 note 1 note 2");
}

// JBIG2 decodes a stream's whole page when it is reset and holds it while the
// stream is open: an object stream so coded is read to its end at its first
// read and closed, so the document holds only what its bound on kept object
// streams allows. 40 pages of 8 MB (13 KB of file) held 330 MB at once before.
// (The sanitizers' quarantine keeps freed memory: their build bounds less.)
TEST(DecodeBudgets, JbigObjectStreamsOfLargePagesAreLetGo) {
    testing_support::TempDir dir;
    interp_test::run_script("make_budget_files.py", dir.path() + " objstm_pages");
    const std::string copy = dir.file("copy.pdf");
    Copied r;
    const HostileRun run =
        run_on_small_stack([&] { r = open_and_copy(dir.file("objstm_pages.pdf"), copy); });
    ASSERT_EQ(r.opened, 1);
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(r.closed, 1);
    EXPECT_EQ(r.job.decodes, 40);
    EXPECT_EQ(r.job.cuts, 0);
    EXPECT_LT(run.peakGrowthBytes,
              testing_support::kSanitizedBuild ? int64_t{1} << 30 : int64_t{160} << 20);
    std::string texts = "40";
    for (int k = 0; k < 40; ++k) texts += " note " + std::to_string(k);
    EXPECT_EQ(annotation_texts(copy), texts);
}

// A table rebuilt after the first one failed is the same open: it goes on
// spending what the first left. Its rebuild reads every object stream to find
// the objects inside, and its fetches read them again; with the budget spent,
// each is left out. (The sanitizer build spends a smaller budget.)
TEST(DecodeBudgets, ARebuiltTableSpendsTheSameOpensBudget) {
    const int n = kHostileCounts.front();
    FILE* file = std::fopen(files()["objstm_" + std::to_string(n) + ".pdf"].c_str(), "rb");
    ASSERT_NE(file, nullptr);
    {
        FileSource source(file, 0, false, 0, nullptr);
        WarningSink reports;
        WarningScope reporting(&reports);
        auto fetch_every_object = [](CrossRefTable& xref) {
            for (int num = 1; num <= xref.getHighestNum(); ++num) {
                PdfValue value;
                xref.fetch(num, 0, &value);
                value.free();
            }
        };
        DecodeBudget open(testing_support::kSanitizedBuild ? DecodeBudget::kJobUnits / 64
                                                           : DecodeBudget::kJobUnits);
        CrossRefTable first(&source, 0, &open);
        ASSERT_TRUE(first.isOk());
        fetch_every_object(first);
        const int64_t decodes = open.decodes(), cuts = open.cuts();
        ASSERT_GE(decodes, 1);
        ASSERT_TRUE(open.exhausted());
        CrossRefTable rebuilt(&source, 1, &open);
        ASSERT_TRUE(rebuilt.isOk());
        EXPECT_EQ(&rebuilt.decodeWork(), &open);
        EXPECT_GE(open.cuts(), cuts + n);
        fetch_every_object(rebuilt);
        EXPECT_EQ(open.decodes(), decodes);
    }
    std::fclose(file);
}

// The streams of a page run, as its contents or as the samples of the
// functions of its shadings.
struct PageRow {
    const char* file;
    // The streams are objects 10 + n * shadingsFirst on, read in order.
    bool shadingsFirst;
};

class PageStreams : public testing::TestWithParam<PageRow> {};

// The streams past the run's budget are left out: content streams give
// nothing, functions read their samples as 0. Every shading still reaches the
// device, and so does the fill of the plain stream that ends the page.
TEST_P(PageStreams, ShareThePageRunsBudget) {
    const PageRow& row = GetParam();
    for (int n : kHostileCounts) {
        SCOPED_TRACE(n);
        interp_test::TraceDevice device;
        device.shades = 1;
        const interp_test::TraceRun run = interp_test::trace_page_on_small_stack(
            files()[std::string(row.file) + "_" + std::to_string(n) + ".pdf"], device);
        std::printf("%d streams as %s: page run decoded %lld, cut %lld\n", n, row.file,
                    static_cast<long long>(run.budgetDecodes),
                    static_cast<long long>(run.budgetCuts));
        expect_bounded(page_counts(run), n, spent_alone());
        EXPECT_TRUE(interp_test::warned(run, kCut));
        const int64_t firstLeftOut = 10 + (row.shadingsFirst ? n : 0) + run.budgetDecodes;
        EXPECT_TRUE(interp_test::warned(
            run, "JBIG2 stream (object " + std::to_string(firstLeftOut) + ") " + kLeftOut));
        EXPECT_EQ(count_lines(run.lines, "paintAxialShading"), row.shadingsFirst ? n : 0);
        EXPECT_EQ(count_lines(run.lines, "paintFill"), 1);
        EXPECT_TRUE(last_fill_drawn(run.lines));
    }
}

INSTANTIATE_TEST_SUITE_P(DecodeBudgets, PageStreams,
                         testing::Values(PageRow{"contents", false}, PageRow{"functions", true}),
                         [](const testing::TestParamInfo<PageRow>& info) {
                             return std::string(info.param.file);
                         });

// JBIG2-coded contents, an image the device reads and a function's samples:
// the run's budget holds all three whole, with no report. The object stream
// the shading lies in, read in the middle of the run, charges the document's
// budget, and the function read after it the run's again.
TEST(DecodeBudgets, ValidPageStreamsDecodeWhole) {
    ReadingDevice device;
    device.shades = 1;
    const interp_test::TraceRun run = interp_test::trace_page(files()["valid_page.pdf"], device);
    EXPECT_EQ(run.documentDecodes, 1);
    EXPECT_EQ(run.budgetDecodes, 3);
    EXPECT_EQ(run.budgetCuts, 0);
    EXPECT_LT(run.budgetSpent, run.budgetUnits);
    EXPECT_EQ(run.reports, 0) << (run.warnings.empty() ? "" : run.warnings[0]);
    EXPECT_EQ(count_lines(run.lines, "paintFill"), 1);
    ASSERT_EQ(device.images.size(), 1u);
    const std::string image = testing_support::read_file(files()["valid_image.raw"]);
    EXPECT_EQ(std::string(device.images[0].begin(), device.images[0].end()), image);
    // Samples 0, 16, ..., 240 of 255.
    ASSERT_EQ(device.shadingEnds.size(), 1u);
    EXPECT_EQ(device.shadingEnds[0].first, 0);
    EXPECT_NEAR(device.shadingEnds[0].second, 240.0 / 255 * 65536, 2);
}
