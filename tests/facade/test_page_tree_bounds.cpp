// Page trees whose shape would make reading and copying pages cost more than
// the file holds: a page count millions above the objects in use, warnings of
// many causes, trees thousands of levels deep and a loop far down one, beside
// a valid tree 1,000 levels deep whose pages inherit their attributes from
// many levels. make_page_tree_files.py writes them at test time; each is read
// on a 256 KiB stack in a child process, where what the reader does (pages
// recorded, steps of the descents, depth reached, fetches and parses) is
// counted, never timed, and its pages are copied through the facade, the
// copies checked by qpdf and mutool.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "document/document_catalog.h"
#include "document/source_document.h"
#include "facade/pdf_document.h"
#include "pdf/cross_ref_table.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "tests/facade/facade_fixtures.h"
#include "tests/facade/walk_harness.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

using testing_support::run_command;
using testing_support::TempDir;

namespace {

// The sanitizer build reads copies a tenth the size, which reach the same
// code; release reads the full sizes.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kScale = 10;
#else
constexpr int kScale = 1;
#endif
#else
constexpr int kScale = 1;
#endif

constexpr int64_t kLinks = 100000 / kScale;         // nodes of the chains
constexpr int64_t kTeeth = 20000 / kScale;          // levels of the comb
constexpr int64_t kFreeEntries = 8000000 / kScale;  // rows of the freeing sections

std::string text_of(const PageRect& r) {
    std::ostringstream out;
    out << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2;
    return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each page as the expected files give it: "media crop rotate font", the font
// being the resource the page's text is shown with.
std::string page_line(const PageAttributes* attrs) {
    std::string font = "none";
    const PdfValue& resources = attrs->getResources();
    ScopedValue fonts;
    if (resources.isDict() && resources.u.dict->lookup("Font", fonts.get())->isDict() &&
        fonts->u.dict->getLength() > 0)
        font = fonts->u.dict->keyAt(0);
    return text_of(attrs->getMediaBox()) + " " + text_of(attrs->getCropBox()) + " " +
           std::to_string(attrs->getRotate()) + " " + font;
}

// What the document gives for the file, as "key=value" lines: its pages, the
// work counts of its open, the type of object probe (when not 0), whether
// every page has the attributes expected gives, and its warnings.
std::string read_tree(const std::string& path, const std::vector<std::string>& expected,
                      int probe) {
    std::ostringstream r;
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    r << "open=" << doc.isOk() << "\n";
    if (!doc.isOk()) return r.str();
    WarningScope scope(doc.getWarningSink());
    DocumentCatalog* catalog = doc.getCatalog();
    const DocumentCatalog::TreeCounts tree = catalog->treeCounts();
    const CrossRefTable::ReadCounts reads = doc.getXRef()->readCounts();
    r << "pages=" << catalog->getNumPages() << "\nrecorded=" << tree.pagesRecorded
      << "\nsteps=" << tree.descentSteps << "\ndepth=" << tree.depthReached
      << "\nfetches=" << reads.fetches << "\nparses=" << reads.parses
      << "\nslots=" << doc.getXRef()->getEntrySlots()
      << "\ncacheHeld=" << doc.getXRef()->objectCache().bytesHeld()
      << "\ncacheBound=" << doc.getXRef()->objectCache().bound() << "\n";
    if (probe) {
        ScopedValue object;
        r << "probe=" << doc.getXRef()->fetch(probe, 0, object.get())->typeName() << "\n";
    }
    if (!expected.empty()) {
        std::string verdict = "ok";
        if (static_cast<size_t>(catalog->getNumPages()) != expected.size()) verdict = "page count";
        for (int i = 1; verdict == "ok" && i <= catalog->getNumPages(); ++i) {
            std::string got = page_line(catalog->getPage(i)->getAttrs());
            if (got != expected[static_cast<size_t>(i - 1)])
                verdict = "page " + std::to_string(i) + ": " + got;
        }
        r << "attributes=" << verdict << "\n";
    }
    for (const auto& w : doc.getWarnings().kept()) r << "warning=" << w.message << "\n";
    return r.str();
}

// Copies every page (or, with all false, the first and the last) through the
// facade into out: how many copies were taken and refused, and the close.
std::string copy_pages(const std::string& path, const std::string& out, bool all) {
    std::ostringstream r;
    PdfDocument source;
    if (source.open(path.c_str(), nullptr, nullptr) != 1) return "open=0\n";
    PdfDocument output;
    output.newOutput(out.c_str(), 17);
    const int pages = source.pageCount();
    int copied = 0, refused = 0;
    for (int i = 1; i <= pages; ++i) {
        if (!all && i != 1 && i != pages) continue;
        (output.addPage(source.getPage(i), -1, -1) == 1 ? copied : refused) += 1;
    }
    r << "copied=" << copied << "\nrefused=" << refused << "\nclose=" << output.close() << "\n";
    for (const auto& w : source.warnings()->kept()) r << "warning=" << w.message << "\n";
    return r.str();
}

// Splits the file into one output per page, as the split job does (out
// followed by the page number): how many outputs were written whole.
std::string split_pages(const std::string& path, const std::string& out) {
    std::ostringstream r;
    PdfDocument source;
    if (source.open(path.c_str(), nullptr, nullptr) != 1) return "open=0\n";
    int written = 0;
    for (int i = 1; i <= source.pageCount(); ++i)
        written += facade_fixtures::write_output(source, out + std::to_string(i), {i}) == 1;
    r << "split=" << written << "\n";
    return r.str();
}

// The pages of a written file as mutool reads them, in the expected files'
// form: the boxes and rotation from the page objects (which a copy gives
// everything they inherited) and the text each page shows.
std::vector<std::string> copied_pages(const std::string& path) {
    std::string listing, text;
    run_command("(mutool pages '" + path + "' 2>/dev/null)", &listing);
    run_command("(mutool draw -q -F txt -o - '" + path + "' 2>/dev/null)", &text);
    std::vector<std::string> texts;
    std::istringstream pagesText(text);
    for (std::string page; std::getline(pagesText, page, '\f');) {
        std::string word;
        std::istringstream(page) >> word;
        texts.push_back(word.empty() ? "none" : word);
    }
    auto box = [](const std::string& line) {
        std::map<std::string, std::string> v;
        for (const char* key : {"l", "b", "r", "t"}) {
            size_t at = line.find(std::string(" ") + key + "=\"");
            size_t from = at + 4;
            v[key] = at == std::string::npos ? "?" : line.substr(from, line.find('"', from) - from);
        }
        return v["l"] + "," + v["b"] + "," + v["r"] + "," + v["t"];
    };
    std::vector<std::string> pages;
    std::string media, crop, rotate;
    for (const std::string& line : lines_of(listing)) {
        if (line.find("<page ") == 0) {
            media = crop = "";
            rotate = "0";
        } else if (line.find("<MediaBox") == 0) {
            media = box(line);
        } else if (line.find("<CropBox") == 0) {
            crop = box(line);
        } else if (line.find("<Rotate") == 0) {
            rotate = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
        } else if (line == "</page>") {
            size_t i = pages.size();
            pages.push_back(media + " " + (crop.empty() ? media : crop) + " " + rotate + " " +
                            (i < texts.size() ? texts[i] : "none"));
        }
    }
    return pages;
}

std::multimap<std::string, std::string> fields_of(const std::string& result) {
    std::multimap<std::string, std::string> fields;
    for (const std::string& line : lines_of(result)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return fields;
}

int64_t number(const std::multimap<std::string, std::string>& fields, const std::string& key) {
    auto it = fields.find(key);
    return it == fields.end() ? -1 : std::stoll(it->second);
}

// The most an open may do: descent steps, fetches and parses.
struct Work {
    int64_t steps, fetches, parses;
};

// The pages a copy takes: every page or the first and the last, and how many
// copies must be taken and refused.
struct Copy {
    bool all;
    int taken, refused;
};

struct Row {
    const char* file;
    // key=value lines the document's reading must give.
    std::vector<std::string> read;
    Work most;
    // Warnings that must be kept, with the times each is kept.
    std::vector<std::pair<std::string, int>> warnings;
    Copy copy;
    int probe = 0;               // an object whose type the read gives
    int64_t maxSlots = 1 << 20;  // the most entries the table may have room for
    // Whether the objects read fill the object cache to its bound, past
    // which they are parsed again.
    bool fillsCache = false;
    int warningsTotal = -1;  // the warnings the read keeps in all, when not -1
    bool split = false;      // each page split into a file of its own, as expected gives
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.file;
}

// What an object cache filled to its bound holds at least.
constexpr int64_t kFilledWithin = int64_t{1} << 20;

void run_rows(const std::vector<Row>& rows) {
    TempDir dir;
    std::string names;
    for (const Row& row : rows) names += std::string(" ") + row.file;
    ASSERT_EQ(run_command("python3 " SHEAF_TESTS_DIR "/facade/make_page_tree_files.py " +
                          dir.path() + " --scale " + std::to_string(kScale) + names),
              0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = dir.file(std::string(row.file) + ".pdf");
        const std::string out = dir.file(std::string(row.file) + "_copy.pdf");
        std::ifstream expectedFile(dir.file(std::string(row.file) + ".expected"));
        std::vector<std::string> expected;
        for (std::string line; std::getline(expectedFile, line);) expected.push_back(line);
        walk_harness::Outcome read =
            walk_harness::run_bounded([&] { return read_tree(path, expected, row.probe); });
        ASSERT_TRUE(read.completed) << read.crash;
        auto fields = fields_of(read.result);
        for (const std::string& line : row.read) {
            std::string key = line.substr(0, line.find('='));
            auto it = fields.find(key);
            ASSERT_NE(it, fields.end()) << "no " << key << " in\n" << read.result;
            EXPECT_EQ(key + "=" + it->second, line);
        }
        EXPECT_LE(number(fields, "steps"), row.most.steps);
        EXPECT_LE(number(fields, "fetches"), row.most.fetches);
        EXPECT_LE(number(fields, "parses"), row.most.parses);
        EXPECT_LE(number(fields, "slots"), row.maxSlots);
        if (row.warningsTotal >= 0) {
            EXPECT_EQ(static_cast<int>(fields.count("warning")), row.warningsTotal) << read.result;
        }
        if (row.fillsCache) {
            EXPECT_GE(number(fields, "cacheHeld"), number(fields, "cacheBound") - kFilledWithin)
                << "the objects fit in the object cache: the row no longer reaches the path "
                   "past its bound";
        }
        for (const auto& [warning, times] : row.warnings) {
            int seen = 0;
            auto [from, to] = fields.equal_range("warning");
            for (auto it = from; it != to; ++it) seen += it->second.find(warning) == 0;
            EXPECT_EQ(seen, times) << "warning '" << warning << "' in\n" << read.result;
        }
        std::printf(
            "%-24s pages %s, recorded %s, steps %s, depth %s, fetches %s, parses %s, "
            "entry slots %s, cache %lld of %lld KiB\n",
            row.file, fields.find("pages")->second.c_str(), fields.find("recorded")->second.c_str(),
            fields.find("steps")->second.c_str(), fields.find("depth")->second.c_str(),
            fields.find("fetches")->second.c_str(), fields.find("parses")->second.c_str(),
            fields.find("slots")->second.c_str(),
            static_cast<long long>(number(fields, "cacheHeld") >> 10),
            static_cast<long long>(number(fields, "cacheBound") >> 10));

        walk_harness::Outcome copy =
            walk_harness::run_bounded([&] { return copy_pages(path, out, row.copy.all); });
        ASSERT_TRUE(copy.completed) << copy.crash;
        auto copyFields = fields_of(copy.result);
        EXPECT_EQ(number(copyFields, "copied"), row.copy.taken) << copy.result;
        EXPECT_EQ(number(copyFields, "refused"), row.copy.refused) << copy.result;
        EXPECT_EQ(number(copyFields, "close"), 1) << copy.result;
        EXPECT_EQ(writer_checks::qpdf_problems(out), "");
        if (row.copy.all && !expected.empty()) {
            EXPECT_EQ(copied_pages(out), expected);
        }
        if (row.split) {
            const std::string part = dir.file(std::string(row.file) + "_page");
            walk_harness::Outcome split =
                walk_harness::run_bounded([&] { return split_pages(path, part); });
            ASSERT_TRUE(split.completed) << split.crash;
            EXPECT_EQ(number(fields_of(split.result), "split"),
                      static_cast<int64_t>(expected.size()));
            for (size_t k = 0; k < expected.size(); ++k) {
                const std::string page = part + std::to_string(k + 1);
                EXPECT_EQ(writer_checks::qpdf_problems(page), "") << page;
                EXPECT_EQ(copied_pages(page), std::vector<std::string>{expected[k]}) << page;
            }
        }
    }
}

// A page count of millions in a file of some kilobytes, whose table frees
// every entry but its own objects (and one an older section had in use), the
// free entries alike, each naming the next, or every other one: the count is
// taken from the one page found, and the free entries cost nothing. Warnings of three causes, two
// of them flooding: each is kept, and the page that cannot be had names itself. Chains of
// single-kid nodes, one ending in a page and one coming back to the root, and a comb of nodes each
// holding a page beside the next node: every page is reached however deep, in steps and fetches
// that grow with the levels, and the loop ends with one warning where it closes. Each row is a
// test of its own, so that the rows run side by side.
const std::vector<Row>& hostile_trees() {
    static const std::string links = std::to_string(kLinks);
    static const std::string teeth = std::to_string(kTeeth);
    static const std::vector<Row> rows = {
        {"free_entries_count",
         {"open=1", "pages=1", "recorded=1", "depth=1", "probe=null"},
         {4, 20, 20},
         {},
         {true, 1, 0},
         5,
         64},
        {"free_list_count",
         {"open=1", "pages=1", "recorded=1", "depth=1", "probe=null"},
         {4, 20, 20},
         {},
         {true, 1, 0},
         5,
         64},
        // Half the entries in use: the table has room for those, at most
        // two slots each (the free numbers between them in its flat array).
        {"alternating_free_entries",
         {"open=1", "pages=1", "recorded=1", "depth=1", "probe=null"},
         {4, 20, 20},
         {},
         {true, 1, 0},
         5,
         2 * (kFreeEntries / 2) + 8192},
        // The first cause fills half the hundred messages kept, the second
        // the rest; the third is kept all the same.
        {"warnings_of_many_causes",
         {"open=1", "pages=62", "recorded=1", "depth=1"},
         {200, 400, 200},
         {{"Bad page tree kid", 51},
          {"Page Contents is wrong type (integer)", 48},
          {"Page 62 not found in the page tree", 1}},
         {true, 61, 1}},
        // A hundred thousand nodes outgrow the object cache's bound, so the
        // count's walk and the descent each parse them: twice, never once
        // a level or a page. The sanitizer build's ten thousand nodes each
        // weigh ten, and take the same path past the bound.
        {"deep_chain",
         {"open=1", "pages=1", "recorded=1", "depth=" + links},
         {kLinks + 2, 4 * kLinks, 2 * kLinks + 10},
         {},
         {true, 1, 0},
         0,
         1 << 20,
         true},
        {"deep_chain_loop",
         {"open=1", "pages=1", "recorded=0", "depth=" + links},
         {kLinks + 2, 4 * kLinks, 2 * kLinks + 10},
         {{"Loop in the page tree", 1}},
         {true, 0, 1},
         0,
         1 << 20,
         true},
        // Every page of the comb copied would climb each page's Parent chain
        // in the copy, levels times the pages; the first and the last show
        // that the deepest pages copy. Its nodes and pages fit in the object
        // cache at either size.
        {"deep_comb",
         {"open=1", "pages=" + std::to_string(kTeeth + 1), "recorded=" + std::to_string(kTeeth + 1),
          "depth=" + teeth, "attributes=ok"},
         {3 * kTeeth, 8 * kTeeth, 2 * kTeeth + 10},
         {},
         {false, 2, 0}},
    };
    return rows;
}

class PageTreeRows : public testing::TestWithParam<Row> {};

}  // namespace

TEST_P(PageTreeRows, ReadAndCopyWithinTheirBounds) {
    run_rows({GetParam()});
}

INSTANTIATE_TEST_SUITE_P(HostileTrees, PageTreeRows, testing::ValuesIn(hostile_trees()),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.file);
                         });

// The valid tree at full size in both builds: pages at every one of 1,000
// levels, with resources, boxes and rotation set at levels spread over the
// whole depth. Every page has its attributes, and every copy carries them.
TEST(PageTreeBounds, ValidDeepTree) {
    run_rows({
        {"valid_deep_inherited",
         {"open=1", "pages=1001", "recorded=1001", "depth=1000", "attributes=ok"},
         {3 * 1001, 8 * 1001, 3 * 1001},
         {},
         {true, 1001, 0}},
    });
}

// Five pages, the middle three under a node, with one count wrong: the
// root's, that node's, or that node's one level further down. A count below
// the pages, negative, zero or a real number, or one above them inside the
// tree, would hide pages from the descent that the tree holds: each is
// read, in order, and copied whole by a merge and a split, with one warning
// that the counts were wrong. A negative count at the root makes the file
// damaged, read again by scanning, whose pages are its leaves. (A root count
// above the pages hides none; the pages past them are unusable.)
TEST(PageTreeBounds, CountsThatDisagreeWithTheKidsHideNoPage) {
    const std::string warning = "Page tree counts do not match the pages found";
    std::vector<Row> rows;
    // The rows name their files; the names outlive the run.
    std::vector<std::string> names;
    names.reserve(15);
    for (const char* place : {"root", "inner", "nested"}) {
        for (const char* wrong : {"low", "high", "negative", "zero", "real"}) {
            const std::string name = std::string("count_") + place + "_" + wrong;
            if (name == "count_root_high") continue;
            Row row{nullptr,
                    {"open=1", "pages=5", "recorded=5", "attributes=ok"},
                    {20, 100, 60},
                    {{warning, 1}},
                    {true, 5, 0}};
            row.warningsTotal = 1;
            if (name == "count_root_negative") {
                row.warnings = {};
                row.warningsTotal = -1;
            }
            row.split = true;
            names.push_back(name);
            row.file = names.back().c_str();
            rows.push_back(row);
        }
    }
    run_rows(rows);
}
