// The walks over references that opening a document, reading its page tree,
// name trees, outline and optional content, and copying a page make, on
// hostile object graphs at full size: chains as long as the file, nodes that
// name themselves, trees whose two kids a level are the same two nodes (2^30
// paths over 60 nodes). Each file is opened through the facade, its pages
// counted and page 1 copied with the catalog's entries, or read by the
// document (outline, attachments), on a 256 KiB stack, within a second of CPU
// beside what parsing each of its objects once costs, and 256 MiB; valid
// files of the same shapes beside them give what they always gave.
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

// The CPU a plain pass over the file costs: its table read (or rebuilt) and
// every object parsed once, without following anything. The walks may cost a
// few such passes, never a number of them that grows with the file.
double parse_once_seconds(const std::string& path) {
    walk_harness::Outcome run = walk_harness::run_bounded([&] {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return std::string();
        {
            FileSource source(file, 0, false, 0, nullptr);
            std::unique_ptr<CrossRefTable> xref = std::make_unique<CrossRefTable>(&source, 0);
            if (!xref->isOk()) xref = std::make_unique<CrossRefTable>(&source, 1);
            for (int num = 1; num <= xref->getHighestNum(); ++num) {
                ScopedValue value;
                xref->fetch(num, 0, value.get());
            }
        }
        std::fclose(file);
        return std::string();
    });
    return run.completed ? run.cpuSeconds : 0;
}

// What the facade gives for the file at path, as "key=value" lines: the
// open, page count, the widths of the first and last pages, the copy of page
// 1 and of the catalog's entries into out, and the source's warnings.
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
    return r.str();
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
    return r.str();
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
};

// Writes the cases' files, then runs each on a small stack within the
// bounds; the facade's copies must satisfy qpdf.
void run_cases(const std::vector<Case>& cases) {
    TempDir dir;
    std::string names;
    for (const Case& c : cases) names += std::string(" ") + c.file;
    ASSERT_EQ(run_command("python3 " SHEAF_TESTS_DIR "/facade/make_walk_files.py " + dir.path() +
                          names),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir.file(std::string(c.file) + ".pdf");
        std::string out = dir.file("copy.pdf");
        std::remove(out.c_str());
        double parse = parse_once_seconds(path);
        ASSERT_GT(parse, 0);
        walk_harness::Outcome run = walk_harness::run_bounded([&] {
            return c.through == Through::Facade ? open_and_copy(path, out) : read_document(path);
        });
        ASSERT_TRUE(run.completed) << run.crash;
        std::printf("%-28s %s CPU %.3f s (one parse pass %.3f s), memory +%ld KiB\n", c.file,
                    c.through == Through::Facade ? "facade  " : "document", run.cpuSeconds, parse,
                    run.memoryKib);
        EXPECT_LT(run.cpuSeconds, walk_harness::cpu_limit_seconds() + 3 * parse);
        EXPECT_LT(run.memoryKib, walk_harness::memory_limit_kib());
        auto fields = fields_of(run.result);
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
}

}  // namespace

// 100,000 single-kid page-tree nodes above one page. Their counts of 0 are
// taken at their word once the root's 0 is counted: an unusable page, copied
// as such. Counts of 1, or leaves counted in a damaged file, reach the page
// however deep it lies.
TEST(ReferenceWalks, PageTreeChainsAndCycles) {
    run_cases({
        {"pages_chain_count0", Through::Facade, {"pages=1", "width1=50", "copy=-1"},
         "not found in the page tree"},
        {"pages_chain_count1", Through::Facade, {"pages=1", "width1=200", "copy=1"}, ""},
        {"pages_chain_count0_rebuilt", Through::Facade, {"pages=1", "width1=200", "copy=1"}, ""},
        {"pages_chain_count1_rebuilt", Through::Facade, {"pages=1", "width1=200", "copy=1"}, ""},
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
         {"pages=10000", "width1=101", "widthN=10100", "copy=1"}, ""},
    });
}

// Name trees, the outline and optional content as the document reads them
// at open.
TEST(ReferenceWalks, NameTreesOutlinesAndLayers) {
    run_cases({
        {"embedded_self_twice", Through::Document, {"files=0"}, "name tree names a node twice"},
        {"embedded_same_two_kids", Through::Document, {"files=2", "file1=leaf0", "fileN=leaf1"},
         "name tree names a node twice"},
        {"valid_name_tree", Through::Document, {"files=1024", "file1=f00000", "fileN=f01023"},
         ""},
        // Nothing walks these trees; they must not make anything slow.
        {"dests_labels_same_two_kids", Through::Document, {"open=1", "files=0"}, ""},
        {"outline_next_chain", Through::Document,
         {"outline=100000", "title1=Item 0", "titleN=Item 99999"}, ""},
        {"outline_first_nesting", Through::Document, {"outline=1", "outlineDepth=50"}, ""},
        {"outline_ring", Through::Document, {"outline=5", "titleN=Ring 4"},
         "Loop detected in outline"},
        {"valid_outline", Through::Document, {"outline=100", "title1=Item 0", "titleN=Item 99"},
         ""},
        {"optional_content_nesting", Through::Document, {"open=1"},
         "Display order names an array twice"},
    });
}

// What a page copy and the catalog's copy collect: chains and nesting that
// must not recurse once per link.
TEST(ReferenceWalks, CopiesOfLongChainsAndDeepNesting) {
    run_cases({
        {"copy_reference_chain", Through::Facade, {"pages=1", "copy=1", "close=1"}, ""},
        {"copy_nested_arrays", Through::Facade, {"pages=1", "copy=1", "close=1"}, "", false},
        {"optional_content_nesting", Through::Facade, {"pages=1", "copy=1", "catalog=1"}, ""},
        {"action_next_chain", Through::Facade, {"pages=1", "copy=1", "catalog=1"}, ""},
        {"dests_labels_same_two_kids", Through::Facade, {"pages=1", "copy=1", "catalog=1"}, ""},
    });
}
