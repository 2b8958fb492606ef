// The walks over references that opening a document, reading its page tree,
// name trees, outline and optional content, and copying a page make, on
// hostile object graphs: chains as long as the file, nodes that name
// themselves, trees whose two kids a level are the same two nodes (2^30
// paths over 60 nodes). Each file is opened through the facade, its pages
// counted and page 1 copied with the catalog's entries, or read by the
// document (outline, attachments), on a small stack, parsing each object a
// few times at most and fetching it a few times more, within 256 MiB; valid
// files of the same shapes beside them give what they always gave. Release
// builds run the shapes at full size; the sanitizer build runs copies whose
// chains have 1,000 links, and again at half that, where the walk's stack
// must go no deeper on the longer (a recursive walk, at those sizes, is
// shown to go deeper).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/document_catalog.h"
#include "document/outline.h"
#include "document/source_document.h"
#include "codecs/byte_source.h"
#include "facade/pdf_document.h"
#include "pdf/cross_ref_table.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "tests/facade/walk_harness.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

using testing_support::run_command;
using testing_support::TempDir;

namespace {

std::string code_points_text(const std::vector<int>& points) {
    std::string text;
    for (int c : points) text += c < 128 ? static_cast<char>(c) : '?';
    return text;
}

// What the reader did, as "key=value" lines: the file's objects, the
// fetches asked, the objects parsed and what the object cache holds of its
// bound.
std::string read_counts(CrossRefTable* xref) {
    std::ostringstream r;
    r << "objects=" << xref->getHighestNum() + 1 << "\n";
    r << "fetches=" << xref->readCounts().fetches << "\n";
    r << "parses=" << xref->readCounts().parses << "\n";
    r << "cacheHeld=" << xref->objectCache().bytesHeld() << "\n";
    r << "cacheBound=" << xref->objectCache().bound() << "\n";
    return r.str();
}

// What the facade gives for the file at path, as "key=value" lines: the
// open, page count, the widths of the first and last pages, the copy of page
// 1 and of the catalog's entries into out, the source's warnings and what
// its reader did.
std::string open_and_copy(const std::string& path, const std::string& out) {
    std::ostringstream r;
    PdfDocument source;
    int opened = source.open(path.c_str(), nullptr, nullptr);
    r << "open=" << opened << "\n";
    if (opened != 1) return r.str();
    int pages = source.pageCount();
    r << "pages=" << pages << "\n";
    PdfDocument output;
    output.newOutput(out.c_str(), 17);
    PdfDocument* first = source.getPage(1);
    r << "width1=" << (first ? first->selectedPage().width() : -1) << "\n";
    r << "copy=" << output.addPage(first, -1, -1) << "\n";
    r << "catalog=" << output.copyDocumentData(&source) << "\n";
    r << "close=" << output.close() << "\n";
    if (PdfDocument* last = source.getPage(pages))
        r << "widthN=" << last->selectedPage().width() << "\n";
    for (const auto& w : source.warnings()->kept()) r << "warning=" << w.message << "\n";
    return r.str() + read_counts(source.sourceReader());
}

// What the document itself gives: the outline (its first entries opened 50
// levels down), the attached files and the warnings.
std::string read_document(const std::string& path) {
    std::ostringstream r;
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    r << "open=" << doc.isOk() << "\n";
    if (!doc.isOk()) return r.str();
    WarningScope scope(doc.getWarningSink());
    const auto& items = doc.getOutline()->items();
    r << "outline=" << items.size() << "\n";
    if (!items.empty()) {
        r << "title1=" << code_points_text(items.front()->title()) << "\n";
        r << "titleN=" << code_points_text(items.back()->title()) << "\n";
        OutlineItem* item = items.front().get();
        int depth = 0;
        for (; depth < 50; ++depth) {
            item->openKids();
            if (item->kids()->empty()) break;
            item = item->kids()->front().get();
        }
        r << "outlineDepth=" << depth << "\n";
    }
    const auto& files = doc.getCatalog()->getEmbeddedFiles();
    r << "files=" << files.size() << "\n";
    if (!files.empty()) {
        r << "file1=" << code_points_text(files.front()->name) << "\n";
        r << "fileN=" << code_points_text(files.back()->name) << "\n";
    }
    for (const auto& w : doc.getWarnings().kept()) r << "warning=" << w.message << "\n";
    return r.str() + read_counts(doc.getXRef());
}

std::multimap<std::string, std::string> fields_of(const std::string& result) {
    std::multimap<std::string, std::string> fields;
    std::istringstream lines(result);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return fields;
}

enum class Through { Facade, Document };

struct Case {
    const char* file;
    Through through;
    // key=value lines the result must hold.
    std::vector<std::string> expected;
    // A warning that must be there, once (empty: none asked for).
    std::string warning;
    // Whether qpdf must find the facade's copy clean (it takes minutes over
    // arrays nested thousands deep).
    bool checkCopy = true;
    // The parses an object may take: more where a chain outgrows the object
    // cache and each pass over it (the count, the descent, the copy's climb
    // for inherited attributes, the rebuild's scan) parses it again.
    int64_t parsesPerObject = 2;
    // Whether the file's objects fill the object cache to its bound, past
    // which they are parsed again: the sanitizer build's shorter chains
    // weigh as much as the full ones, to take that path too.
    bool fillsCache = false;
};

// What an object cache filled to its bound holds at least.
constexpr int64_t kFilledWithin = int64_t{1} << 20;

// What one open, page count and copy (or one reading of the document) may do
// for each object of the file: parse it a few times (what a walk needs again
// the cache keeps; Case::parsesPerObject), and fetch it a few times more. A
// walk that goes round a cycle, or along a chain once for each link, does
// work that grows with the square of the file; one over a tree with the same
// two kids a level, with 2^30.
constexpr int64_t kFetchesPerObject = 8;
// What a file of a few objects may take besides.
constexpr int64_t kFewObjects = 100;

// The sizes' divisor, and the sizes make_walk_files.py gives with it: links
// in a chain, pages in the flat tree.
constexpr int kScale = testing_support::hostile_scale(100000);
constexpr int kLinks = 100000 / kScale;
constexpr int kFlatPages = 10000 / kScale;

int64_t number(const std::multimap<std::string, std::string>& fields, const std::string& key) {
    auto found = fields.find(key);
    return found == fields.end() ? -1 : std::stoll(found->second);
}

void write_file(const std::string& folder, const Case& c, int scale) {
    ASSERT_EQ(run_command("python3 " SHEAF_TESTS_DIR "/facade/make_walk_files.py " + folder +
                          " --scale " + std::to_string(scale) + " " + c.file),
              0);
}

walk_harness::Outcome run_case(const Case& c, const std::string& path, const std::string& out) {
    std::remove(out.c_str());
    return walk_harness::run_bounded([&] {
        return c.through == Through::Facade ? open_and_copy(path, out) : read_document(path);
    });
}

// Each case a test of its own, so that the slow ones (qpdf's checks of copies
// of 100,000 objects) run side by side.
class ReferenceWalks : public testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.file;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.file;
}

}  // namespace

// Writes the case's file (scaled in the sanitizer build), then runs it on a
// small stack within the bounds; the facade's copy must satisfy qpdf. The
// sanitizer build runs it also on a file of half the size, on which the
// walk's stack must go as deep.
TEST_P(ReferenceWalks, EndWithinTheirBounds) {
    const Case& c = GetParam();
    TempDir dir;
    write_file(dir.path(), c, kScale);
    const std::string name = std::string(c.file) + ".pdf";
    const std::string out = dir.file("copy.pdf");
    walk_harness::Outcome run = run_case(c, dir.file(name), out);
    ASSERT_TRUE(run.completed) << run.crash;
    if (testing_support::kSanitizedBuild) {
        const std::string halves = dir.file("half");
        write_file(halves, c, 2 * kScale);
        walk_harness::Outcome half = run_case(c, halves + "/" + name, dir.file("half.pdf"));
        ASSERT_TRUE(half.completed) << half.crash;
        EXPECT_LE(run.stackBytes, half.stackBytes + testing_support::kStackGrowthSlack)
            << "the stack grows with the file";
    }
    auto fields = fields_of(run.result);
    const int64_t objects = number(fields, "objects");
    const int64_t parses = number(fields, "parses");
    const int64_t fetches = number(fields, "fetches");
    std::printf(
        "%s: %lld objects, %lld parses, %lld fetches, memory +%ld KiB, stack %zu KiB, "
        "cache %lld KiB\n",
        c.through == Through::Facade ? "facade" : "document", static_cast<long long>(objects),
        static_cast<long long>(parses), static_cast<long long>(fetches), run.memoryKib,
        run.stackBytes >> 10, static_cast<long long>(number(fields, "cacheHeld") >> 10));
    ASSERT_GT(objects, 0) << run.result;
    EXPECT_LE(parses, c.parsesPerObject * objects + kFewObjects);
    EXPECT_LE(fetches, kFetchesPerObject * objects + kFewObjects);
    EXPECT_LT(run.memoryKib, walk_harness::memory_limit_kib());
    if (c.fillsCache) {
        EXPECT_GE(number(fields, "cacheHeld"), number(fields, "cacheBound") - kFilledWithin)
            << "the objects fit in the object cache: the row no longer reaches the path past "
               "its bound";
    }
    for (const std::string& line : c.expected) {
        std::string key = line.substr(0, line.find('='));
        auto [from, to] = fields.equal_range(key);
        ASSERT_NE(from, to) << "no " << key << " in\n" << run.result;
        EXPECT_EQ(key + "=" + from->second, line) << run.result;
    }
    if (!c.warning.empty()) {
        int seen = 0;
        auto [from, to] = fields.equal_range("warning");
        for (auto it = from; it != to; ++it) seen += it->second.find(c.warning) != std::string::npos;
        EXPECT_EQ(seen, 1) << "warning '" << c.warning << "' in\n" << run.result;
    }
    if (c.checkCopy && fields.count("close")) {
        EXPECT_EQ(writer_checks::qpdf_problems(out), "");
    }
}

// A chain of single-kid page-tree nodes above one page (100,000 in
// release). Counts of 0, which would hide the page, make the tree counted by
// its leaves, with one warning; counts of 1, or leaves counted in a damaged
// file, reach the page however deep it lies. The chains outgrow the object
// cache: the sanitizer build's 1,000 nodes each weigh a hundred.
INSTANTIATE_TEST_SUITE_P(
    PageTreeChainsAndCycles, ReferenceWalks,
    testing::ValuesIn(std::vector<Case>{
        {"pages_chain_count0", Through::Facade, {"pages=1", "width1=200", "copy=1"},
         "Page tree counts do not match the pages found", true, 4, true},
        {"pages_chain_count1", Through::Facade, {"pages=1", "width1=200", "copy=1"}, "", true, 4,
         true},
        {"pages_chain_count0_rebuilt", Through::Facade, {"pages=1", "width1=200", "copy=1"}, "",
         true, 4, true},
        {"pages_chain_count1_rebuilt", Through::Facade, {"pages=1", "width1=200", "copy=1"}, "",
         true, 4, true},
        // A node among its own kids, and a Parent chain that comes back.
        {"pages_parent_cycle", Through::Facade, {"pages=2", "width1=612", "copy=1"},
         "Loop in the page tree"},
        // Two kids a level, the same two nodes at each of 30 levels: each
        // node counted once. A rebuilt table finds both pages by their leaves.
        {"pages_same_two_kids", Through::Facade, {"pages=2", "width1=101", "copy=1"},
         "Page tree names a node twice"},
        {"pages_same_two_kids_rebuilt", Through::Facade,
         {"pages=2", "width1=101", "widthN=102", "copy=1"}, "Page tree names a node twice"},
        // Valid trees: every page where it belongs, however the count is
        // given or the table found.
        {"valid_deep_tree", Through::Facade,
         {"pages=21", "width1=101", "widthN=121", "copy=1"}, ""},
        {"valid_deep_tree_count0", Through::Facade,
         {"pages=21", "width1=101", "widthN=121", "copy=1"}, ""},
        {"valid_deep_tree_rebuilt", Through::Facade,
         {"pages=21", "width1=101", "widthN=121", "copy=1"}, ""},
        {"valid_flat_tree", Through::Facade,
         {"pages=" + std::to_string(kFlatPages), "width1=101",
          "widthN=" + std::to_string(100 + kFlatPages), "copy=1"},
         ""},
    }),
    case_name);

// Name trees, the outline and optional content as the document reads them
// at open.
INSTANTIATE_TEST_SUITE_P(
    NameTreesOutlinesAndLayers, ReferenceWalks,
    testing::ValuesIn(std::vector<Case>{
        {"embedded_self_twice", Through::Document, {"files=0"}, "name tree names a node twice"},
        {"embedded_same_two_kids", Through::Document, {"files=2", "file1=leaf0", "fileN=leaf1"},
         "name tree names a node twice"},
        {"valid_name_tree", Through::Document, {"files=1024", "file1=f00000", "fileN=f01023"},
         ""},
        // Nothing walks these trees; they must not make anything slow.
        {"dests_labels_same_two_kids", Through::Document, {"open=1", "files=0"}, ""},
        {"outline_next_chain", Through::Document,
         {"outline=" + std::to_string(kLinks), "title1=Item 0",
          "titleN=Item " + std::to_string(kLinks - 1)},
         ""},
        {"outline_first_nesting", Through::Document, {"outline=1", "outlineDepth=50"}, ""},
        {"outline_ring", Through::Document, {"outline=5", "titleN=Ring 4"},
         "Loop detected in outline"},
        {"valid_outline", Through::Document, {"outline=100", "title1=Item 0", "titleN=Item 99"},
         ""},
        {"optional_content_nesting", Through::Document, {"open=1"},
         "Display order names an array twice"},
    }),
    case_name);

// What a page copy and the catalog's copy collect: chains and nesting that
// must not recurse once per link.
INSTANTIATE_TEST_SUITE_P(
    CopiesOfLongChainsAndDeepNesting, ReferenceWalks,
    testing::ValuesIn(std::vector<Case>{
        {"copy_reference_chain", Through::Facade, {"pages=1", "copy=1", "close=1"}, ""},
        {"copy_nested_arrays", Through::Facade, {"pages=1", "copy=1", "close=1"}, "", false},
        {"optional_content_nesting", Through::Facade, {"pages=1", "copy=1", "catalog=1"}, ""},
        {"action_next_chain", Through::Facade, {"pages=1", "copy=1", "catalog=1"}, ""},
        {"dests_labels_same_two_kids", Through::Facade, {"pages=1", "copy=1", "catalog=1"}, ""},
    }),
    case_name);

namespace {

// Follows /N from object num to the end of the chain, a call deeper for each
// link: the recursion the walks above must not make. The links it went.
int recursive_links(CrossRefTable* xref, int num) {
    ScopedValue node, next;
    if (!xref->fetch(num, 0, node.get())->isDict()) return 0;
    if (!node->u.dict->lookupRaw("N", next.get())->isRef()) return 1;
    return 1 + recursive_links(xref, next->u.ref.num);
}

// The walk above over the chain that copy_reference_chain starts at object 5.
std::string walk_recursively(const std::string& path) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    return std::to_string(doc.isOk() ? recursive_links(doc.getXRef(), 5) : -1);
}

}  // namespace

// The stack the rows above measure is the stack their walk used. At the
// sanitizer build's sizes (1,000 links and 500) a walk recursing once a link
// fits in the small stack, and only the measurement tells it from the
// engine's: it reads deeper on the longer chain than on the shorter by more
// than the slack allowed, and deeper than the engine's walk over the same
// chain. Release runs the same sizes, and a chain of 100,000 links, on which
// the recursion overflows the small stack and is reported as a crash.
TEST(ReferenceWalkStack, ARecursiveWalkIsMeasuredDeeper) {
    const Case chain{"copy_reference_chain", Through::Facade, {}, ""};
    TempDir dir;
    const int scaled = 1000;
    size_t recursive[2] = {};
    for (int half : {0, 1}) {
        const std::string folder = dir.file(half ? "half" : "full");
        write_file(folder, chain, (half ? 2 : 1) * (100000 / scaled));
        const std::string path = folder + "/copy_reference_chain.pdf";
        walk_harness::Outcome run = walk_harness::run_bounded([&] { return walk_recursively(path); });
        ASSERT_TRUE(run.completed) << run.crash;
        EXPECT_EQ(run.result, std::to_string(half ? scaled / 2 : scaled));
        recursive[half] = run.stackBytes;
        if (!half) {
            walk_harness::Outcome engine = run_case(chain, path, dir.file("copy.pdf"));
            ASSERT_TRUE(engine.completed) << engine.crash;
            std::printf("%d links: recursive walk %zu KiB, the engine's %zu KiB\n", scaled,
                        run.stackBytes >> 10, engine.stackBytes >> 10);
            EXPECT_GT(run.stackBytes, engine.stackBytes + testing_support::kStackGrowthSlack);
        }
    }
    std::printf("%d links: recursive walk %zu KiB\n", scaled / 2, recursive[1] >> 10);
    EXPECT_GT(recursive[0], recursive[1] + testing_support::kStackGrowthSlack)
        << "a recursive walk passes the check that the stack does not grow with the file";
    if (!testing_support::kSanitizedBuild) {
        write_file(dir.path(), chain, 1);
        const std::string path = dir.file("copy_reference_chain.pdf");
        walk_harness::Outcome run = walk_harness::run_bounded([&] { return walk_recursively(path); });
        EXPECT_FALSE(run.completed) << "100,000 links recursed on a small stack, to " << run.result;
        EXPECT_NE(run.crash.find("signal"), std::string::npos) << run.crash;
    }
}

// A walk that never ends is stopped once it has spent its processor time, and
// said to have hung.
TEST(ReferenceWalkStack, AWalkThatNeverEndsIsReportedAsHung) {
    walk_harness::Outcome run = walk_harness::run_bounded(
        [] {
            volatile bool forever = true;
            while (forever) {
            }
            return std::string();
        },
        testing_support::kSmallStackBytes, 1);
    EXPECT_FALSE(run.completed);
    EXPECT_EQ(run.crash.rfind("hung: ", 0), 0u) << run.crash;
}
