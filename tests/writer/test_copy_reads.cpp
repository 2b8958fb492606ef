// Every page of a source opened and copied into one output, counting what the
// source's table did, for sources that cost far more than their size when
// read carelessly: pages each in an object stream of its own, object streams
// that cannot all be held as decoded read in orders that defeat keeping the
// most recent, page-tree nodes holding millions of numbers or a thousand
// levels deep, pages reaching a million objects, resources larger than the
// cache that pages name in turn, 100,000 pages in one Kids array. Beside each
// shape a valid source of it whose copy must be what it always was. The
// bounds are on the work done (fetches, parses, object-stream decodes,
// decoded and charged bytes) and the memory the run took, never on time; the
// files are made by scripts at test time, and rows marked so run scaled
// copies under the sanitizers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "document/document_catalog.h"
#include "document/source_document.h"
#include "pdf/cross_ref_table.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"
#include "tests/fixtures/value_text.h"
#include "tests/pdf/object_stream_files.h"
#include "tests/writer/import_fixtures.h"
#include "writer/new_file.h"
#include "writer/page_import.h"
#include "writer/pdf_writer.h"

using namespace testing_support;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
// What a run may grow the process by: the sanitizers' bookkeeping multiplies it.
constexpr int64_t kMemoryLimit = kSanitizedBuild ? int64_t{1} << 30 : 256 * kMiB;

// What opening a source and copying its pages did.
struct Copy {
    bool opened = false;
    int pages = 0;   // in the source
    int copied = 0;  // pages copied
    CrossRefTable::ReadCounts opening;
    CrossRefTable::ReadCounts copying;  // the copy's share alone
    int64_t decoded = 0;
    std::vector<std::string> warnings;
    HostileRun run;

    bool warned(const std::string& text) const {
        for (const std::string& w : warnings)
            if (w.find(text) != std::string::npos) return true;
        return false;
    }
};

CrossRefTable::ReadCounts minus(const CrossRefTable::ReadCounts& a,
                                const CrossRefTable::ReadCounts& b) {
    return {a.fetches - b.fetches,
            a.parses - b.parses,
            a.objectStreamDecodes - b.objectStreamDecodes,
            a.keptStreamSteps - b.keptStreamSteps,
            a.mostDecodesOfOneStream,
            a.objectStreamBytes - b.objectStreamBytes,
            a.objectStreamPacks - b.objectStreamPacks,
            a.packedChunks - b.packedChunks};
}

// Opens the source at path and copies into out, on a small stack, its pages
// one after another, or the page objects refs (each as often as listed);
// prepare, when given, is called on the opened source before the copy.
Copy open_and_copy(const std::string& path, const std::string& out,
                   const std::vector<PdfRef>& refs = {},
                   const std::function<void(SourceDocument&)>& prepare = {}) {
    Copy c;
    c.run = run_on_small_stack([&] {
        std::unique_ptr<SourceDocument> doc = import_fixtures::open_source(path);
        c.opened = doc->isOk();
        if (!c.opened) return;
        CrossRefTable* xref = doc->getXRef();
        c.pages = doc->getNumPages();
        if (prepare) prepare(*doc);
        c.opening = xref->readCounts();
        WarningScope scope(doc->getWarningSink());
        std::vector<PdfRef> copies = refs;
        for (int page = 1; refs.empty() && page <= c.pages; ++page)
            copies.push_back(doc->getCatalog()->getPageRef(page));
        PdfWriter* ctx = pdfw_new_writer(out.c_str(), 14);
        for (PdfRef ref : copies) {
            if (ref.num < 0) continue;
            pdfw_register_source(ctx, path.c_str(), 0);
            CopiedObject* head = pdfw_copy_object_tree(ctx, doc.get(), ref);
            if (!head) continue;
            c.copied += pdfw_write_copied_objects(ctx, head);
            pdfw_free_copy_list(ctx, head);
        }
        pdfw_close(ctx);
        c.copying = minus(xref->readCounts(), c.opening);
        c.decoded = xref->getDecodedBytes();
        for (const auto& w : doc->getWarnings().kept()) c.warnings.push_back(w.message);
    });
    return c;
}

// The entries of page (1-based) of the file at path, resolved, as PDF text:
// "/Key value" each, in the order keys gives.
std::string page_entries(const std::string& path, int page, const std::vector<std::string>& keys) {
    std::unique_ptr<SourceDocument> doc = import_fixtures::open_source(path);
    if (!doc->isOk() || page > doc->getNumPages()) return "no page";
    PdfRef ref = doc->getCatalog()->getPageRef(page);
    ScopedValue dict;
    if (!doc->getXRef()->fetch(ref.num, ref.gen, dict.get())->isDict()) return "no page";
    std::string text;
    for (const std::string& key : keys) {
        ScopedValue v;
        text += (text.empty() ? "/" : " /") + key + " " +
                value_text(*dict->u.dict->lookup(key.c_str(), v.get()));
    }
    return text;
}

// The file's bytes with what differs from run to run left out: the
// identifier and the dates written, which are of the second the file was
// written in (each date keeps its length, so offsets still compare).
std::string stable_bytes(const std::string& path) {
    static const std::regex varying(
        "/ID \\[<[0-9A-F]+><[0-9A-F]+>\\]|/(CreationDate|ModDate) \\(D:[^)]*\\)");
    return std::regex_replace(read_file(path), varying, "");
}

}  // namespace

// 20,000 pages, each alone in an object stream of its own: every stream is
// decoded once for the open and the copy, and found again in one step. Valid
// objects stored in three object streams in the reverse of the order they
// are read copy to the bytes the same objects stored in the file give.
TEST(CopyReads, PagesInObjectStreams) {
    const int n = 20000;
    TempDir dir;
    make_object_stream_files(dir, {"pages_in_streams:" + std::to_string(n), "members_out_of_order",
                                   "members_out_of_order_plain"});
    {
        SCOPED_TRACE("pages_in_streams");
        const std::string out = dir.file("pages.pdf");
        Copy c = open_and_copy(dir.file("pages_in_streams.pdf"), out);
        ASSERT_TRUE(c.opened);
        EXPECT_EQ(c.pages, n);
        EXPECT_EQ(c.copied, n);
        EXPECT_EQ(c.opening.objectStreamDecodes + c.copying.objectStreamDecodes, n);
        EXPECT_LE(c.opening.parses + c.copying.parses, 2 * n + 20);
        EXPECT_LE(c.opening.keptStreamSteps + c.copying.keptStreamSteps,
                  c.opening.parses + c.copying.parses);
        EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
        EXPECT_EQ(writer_checks::qpdf_problems(out), "");
        EXPECT_EQ(writer_checks::qpdf_page_count(out), n);
        EXPECT_EQ(page_entries(out, n, {"MediaBox", "Rotate"}),
                  "/MediaBox [0 0 " + std::to_string(100 + (n - 1)) + " 792] /Rotate null");
    }
    {
        SCOPED_TRACE("members_out_of_order");
        Copy packed = open_and_copy(dir.file("members_out_of_order.pdf"), dir.file("packed.pdf"));
        Copy plain =
            open_and_copy(dir.file("members_out_of_order_plain.pdf"), dir.file("plain.pdf"));
        ASSERT_TRUE(packed.opened && plain.opened);
        EXPECT_EQ(packed.copied, 30);
        EXPECT_EQ(packed.opening.objectStreamDecodes + packed.copying.objectStreamDecodes, 3);
        EXPECT_EQ(stable_bytes(dir.file("packed.pdf")), stable_bytes(dir.file("plain.pdf")));
        EXPECT_EQ(writer_checks::qpdf_problems(dir.file("packed.pdf")), "");
    }
}

// Page-tree nodes read once for all their pages: a root holding a direct
// array of 2,000,000 numbers above 200 pages that inherit their rotation,
// boxes and resources from it; one of 4,500,000, which the cache does not
// keep, read once for the copy however many pages it copies; and a page under
// a chain of 1,000 nodes that still gets the attributes of the root, copied
// twice.
TEST(CopyReads, LargeAndDeepPageTreeNodes) {
    TempDir dir;
    const int numbers = sized(2000000, 1100000);  // sanitizers: still above the entry limit
    make_object_stream_files(dir, {"large_root:" + std::to_string(numbers), "deep_inherited"});
    const std::vector<std::string> inherited = {"MediaBox", "CropBox", "Rotate"};
    const std::string rootValues = "/MediaBox [0 0 612 792] /CropBox [0 0 600 780] /Rotate 90";
    {
        SCOPED_TRACE("large_root");
        const std::string out = dir.file("large.pdf");
        Copy c = open_and_copy(dir.file("large_root.pdf"), out);
        ASSERT_TRUE(c.opened);
        EXPECT_EQ(c.copied, 200);
        // Each page, the catalog, the root, the contents, resources and font.
        EXPECT_LE(c.opening.parses + c.copying.parses, 200 + 6);
        EXPECT_EQ(page_entries(out, 1, inherited), rootValues);
        EXPECT_EQ(page_entries(out, 200, inherited), rootValues);
        EXPECT_EQ(writer_checks::qpdf_problems(out), "");
        EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
    }
    // Release only: a parse of the node alone takes seconds under the sanitizers.
    if (!kSanitizedBuild) {
        SCOPED_TRACE("large_root above the cache's bound");
        make_object_stream_files(dir, {"large_root:4500000"});
        const std::string out = dir.file("larger.pdf");
        Copy c = open_and_copy(dir.file("large_root.pdf"), out);
        ASSERT_TRUE(c.opened);
        EXPECT_EQ(c.copied, 200);
        EXPECT_LE(c.copying.parses, 200 + 4);
        EXPECT_EQ(page_entries(out, 200, inherited), rootValues);
        EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
    }
    {
        SCOPED_TRACE("deep_inherited");
        const std::string out = dir.file("deep.pdf");
        const PdfRef page{10 + 1000, 0};
        Copy c = open_and_copy(dir.file("deep_inherited.pdf"), out, {page, page});
        ASSERT_TRUE(c.opened);
        EXPECT_EQ(c.copied, 2);
        EXPECT_LE(c.copying.parses, 1000 + 4);
        EXPECT_EQ(page_entries(out, 2, {"MediaBox", "Rotate"}),
                  "/MediaBox [0 0 300 400] /Rotate 270");
        EXPECT_NE(page_entries(out, 2, {"Resources"}).find("/F1"), std::string::npos);
        EXPECT_EQ(writer_checks::qpdf_problems(out), "");
    }
}

namespace {

// A page naming n objects of one object stream, shape name: copied, each is
// parsed at most maxParses / n times, and the copy holds neither all of them
// nor all their copies at once. The output is checked by reading it again
// (qpdf takes too long over a million objects). The copy's parses go to
// *parses. Under the sanitizers, which copy a tenth of the objects, the
// cache of parsed objects holds a tenth of what it holds by default, so that
// it lets them go as it lets the million go.
void copy_wide_page(const std::string& name, int n, int maxParses, int64_t* parses = nullptr) {
    TempDir dir;
    make_object_stream_files(dir, {name + ":" + std::to_string(n)});
    const std::string out = dir.file("copy.pdf");
    Copy c = open_and_copy(dir.file(name + ".pdf"), out, {}, [](SourceDocument& doc) {
        if (kSanitizedBuild) doc.getXRef()->objectCache().setBound(ObjectCache::kDefaultBound / 10);
    });
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(c.copied, 1);
    EXPECT_LE(c.copying.parses, maxParses);
    if (parses) *parses = c.copying.parses;
    EXPECT_EQ(c.opening.objectStreamDecodes + c.copying.objectStreamDecodes, 1);
    EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
    std::unique_ptr<SourceDocument> copy = import_fixtures::open_source(out);
    ASSERT_TRUE(copy->isOk());
    EXPECT_FALSE(copy->getXRef()->isRebuilt());
    ASSERT_EQ(copy->getNumPages(), 1);
    PdfRef ref = copy->getCatalog()->getPageRef(1);
    ScopedValue page, items;
    ASSERT_TRUE(copy->getXRef()->fetch(ref.num, ref.gen, page.get())->isDict());
    ASSERT_TRUE(page->u.dict->lookup("Items", items.get())->isArray());
    ASSERT_EQ(items->u.array->getLength(), n);
    for (int i : {0, n / 2, n - 1}) {
        ScopedValue item;
        const std::string text = value_text(*items->u.array->get(i, item.get()));
        EXPECT_EQ(text.rfind("<< /I " + std::to_string(i) + " ", 0), 0u) << text;
    }
}

}  // namespace

// A page naming 1,000,000 small objects of one object stream: each is parsed
// once.
TEST(CopyReads, APageReachingAMillionObjects) {
    const int n = sized(1000000, 100000);  // sanitizers: 100,000 objects
    copy_wide_page("many_members", n, n + 10);
}

// The same where each object names another: each is parsed at most once more
// to follow that, when the cache has let it go, as it lets most go here.
TEST(CopyReads, APageReachingAMillionObjectsThatNameOthers) {
    const int n = sized(1000000, 100000);  // sanitizers: 100,000 objects
    int64_t parses = 0;
    copy_wide_page("linked_members", n, 2 * n + 10, &parses);
    EXPECT_GT(parses, n + n / 2);
}

namespace {

// The source made as shape, every page of it opened and copied: each is
// copied, no report is made, each object stream is decoded once (from the
// open to the end of the copy), and the decode budget is charged no more
// than that decoding. With pastBounds, the shape decodes to more than a
// reader holds as decoded, which packs the rest as it decodes. Under the
// sanitizers, which run scaled shapes, the bound on what the readers hold as
// decoded is then lowered after the open and the cache emptied, so that the
// copy reads every page again from readers past it, as the full-size shapes
// do with the default bound: the least recently used pack what they hold.
void copy_valid_shape(const std::string& shape, int pages, bool pastBounds) {
    TempDir dir;
    const std::string name = shape.substr(0, shape.find(':'));
    make_object_stream_files(dir, {shape});
    const std::string out = dir.file("copy.pdf");
    const bool lowered = pastBounds && kSanitizedBuild;
    int64_t charged = 0;
    Copy c = open_and_copy(dir.file(name + ".pdf"), out, {}, [&](SourceDocument& doc) {
        charged = doc.getXRef()->getDecodedBytes();
        if (!lowered) return;
        doc.getXRef()->setObjectStreamBounds(256 << 10, CrossRefTable::kPackedObjectStreamBudget);
        doc.getXRef()->objectCache().clear();
    });
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(c.pages, pages);
    EXPECT_EQ(c.copied, pages);
    EXPECT_TRUE(c.warnings.empty()) << c.warnings.front();
    const int64_t decodes = c.opening.objectStreamDecodes + c.copying.objectStreamDecodes;
    EXPECT_EQ(c.copying.mostDecodesOfOneStream, 1);
    if (pastBounds) {
        EXPECT_GT(c.opening.packedChunks + c.copying.packedChunks, 0);
    }
    if (lowered) {
        EXPECT_GT(c.copying.objectStreamPacks, 0);
    }
    // What the open charged is every stream decoded as far as its pages:
    // the copy, reading them again, charges nothing.
    EXPECT_EQ(c.decoded, charged);
    EXPECT_LE(c.opening.keptStreamSteps + c.copying.keptStreamSteps,
              c.opening.parses + c.copying.parses + decodes + c.opening.objectStreamPacks +
                  c.copying.objectStreamPacks);
    EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
    EXPECT_EQ(writer_checks::qpdf_page_count(out), pages);
    // Page p of the source is 100 + p % 1000 wide, whatever the kids' order.
    std::vector<int> widths(1000, 0), expected(1000, 0);
    for (int p = 0; p < pages; ++p) ++expected[p % 1000];
    std::unique_ptr<SourceDocument> copied = import_fixtures::open_source(out);
    ASSERT_TRUE(copied->isOk());
    for (int page = 1; page <= copied->getNumPages(); ++page) {
        PdfRef ref = copied->getCatalog()->getPageRef(page);
        ScopedValue dict, box, width;
        if (!copied->getXRef()->fetch(ref.num, ref.gen, dict.get())->isDict() ||
            !dict->u.dict->lookup("MediaBox", box.get())->isArray() ||
            !box->u.array->get(2, width.get())->isInt() || width->u.integer < 100 ||
            width->u.integer >= 1100)
            continue;
        ++widths[width->u.integer - 100];
    }
    EXPECT_EQ(widths, expected);
}

}  // namespace

// Valid files whose pages are spread over object streams that decode to
// more than the readers may hold as decoded, asked for in an order that
// defeats keeping the most recent ones: every page is copied, each stream
// decoded once, with no report. The pages of 20 streams each holding 4 MB of
// zero bytes before its members, page i in stream i mod 20.
TEST(CopyReads, ValidObjectStreamsBeforeZeroRuns) {
    copy_valid_shape("zero_runs:300", 300, false);
}

// 30,000 pages in 300 streams of 1 MiB decoded, the root's kids in random
// order (sanitizers: 10,000 in 100).
TEST(CopyReads, ValidObjectStreamsInRandomOrder) {
    const int pages = sized(30000, 10000);
    copy_valid_shape("random_kids:" + std::to_string(pages), pages, true);
}

// 200 pages alternating between two streams of 40 MiB decoded; 7,000 pages
// over 70 streams of 1 MiB, the kids cycling over the streams.
TEST(CopyReads, ValidObjectStreamsInTurn) {
    {
        SCOPED_TRACE("two_large_streams");
        copy_valid_shape("two_large_streams:200", 200, true);
    }
    {
        SCOPED_TRACE("cycling_streams");
        copy_valid_shape("cycling_streams:7000", 7000, true);
    }
}

// 20,000 pages spread at random over 200 streams of 1.16 MB decoded each,
// filled with ordinary dictionaries: 232 MB decoded, more than the readers
// may hold even packed at full size (sanitizers: 2,000 pages in 20 streams).
TEST(CopyReads, ValidObjectStreamsFullOfDictionaries) {
    const int pages = sized(20000, 2000);
    copy_valid_shape("random_dicts:" + std::to_string(pages), pages, true);
}

// 300 object streams of 1 MiB decoded, 10 pages each spread over it, the
// pages in random order: the streams cannot all be held as decoded; each is
// decoded once, its reader packing what it holds, and every page is copied
// with no report.
TEST(CopyReads, ObjectStreamsThatCannotAllBeKept) {
    TempDir dir;
    make_object_stream_files(dir, {"thrashing_streams:300"});
    const std::string out = dir.file("copy.pdf");
    Copy c = open_and_copy(dir.file("thrashing_streams.pdf"), out);
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(c.pages, 3000);
    EXPECT_EQ(c.copied, 3000);
    EXPECT_LE(c.decoded, 300 * (kMiB + (64 << 10)) + kMiB);
    EXPECT_EQ(c.opening.objectStreamDecodes + c.copying.objectStreamDecodes, 300);
    EXPECT_GT(c.opening.objectStreamPacks, 0);
    EXPECT_TRUE(c.warnings.empty());
    EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
    EXPECT_EQ(writer_checks::qpdf_problems(out), "");
}

namespace {

// Writes the shape name, at the sizes given, with the script of shapes whose
// pages share what they read, and copies its pages into dir/copy.pdf.
Copy copy_page_read_file(const TempDir& dir, const std::string& name,
                         const std::vector<int>& sizes) {
    std::string command =
        "python3 " SHEAF_TESTS_DIR "/writer/make_page_read_files.py " + dir.path() + " " + name;
    for (int size : sizes) command += ":" + std::to_string(size);
    std::string output;
    if (run_command(command, &output) != 0) {
        ADD_FAILURE() << output;
        return Copy();
    }
    return open_and_copy(dir.file(name + ".pdf"), dir.file("copy.pdf"));
}

// A valid source copied whole: every page, no warning.
void expect_whole(const Copy& c, int pages) {
    EXPECT_EQ(c.copied, pages);
    EXPECT_TRUE(c.warnings.empty());
}

// The resources of page (1-based) of the file at path: how many entries,
// and the text of the entry key.
std::string page_resource(const std::string& path, int page, const char* key) {
    std::unique_ptr<SourceDocument> doc = import_fixtures::open_source(path);
    if (!doc->isOk() || page > doc->getNumPages()) return "no page";
    PdfRef ref = doc->getCatalog()->getPageRef(page);
    ScopedValue dict, resources, entry;
    if (!doc->getXRef()->fetch(ref.num, ref.gen, dict.get())->isDict() ||
        !dict->u.dict->lookup("Resources", resources.get())->isDict())
        return "no resources";
    return std::to_string(resources->u.dict->getLength()) + " entries, /" + key + " " +
           value_text(*resources->u.dict->lookup(key, entry.get()));
}

}  // namespace

// Pages naming, in turn, four resource dictionaries of empty arrays: each
// dictionary is parsed once for the open and the copy, and held once
// however many pages name it. With 90,000 arrays each the four fit the
// cache; with 250,000 (200,000 under the sanitizers, still above the cache's
// entry limit) they do not, and are still read once, as the pages hold
// them.
struct NamedInTurn {
    const char* name;
    int arrays, pages;
    bool checked;  // by qpdf, which takes seconds over a million arrays
};

class ResourcesNamedInTurn : public testing::TestWithParam<NamedInTurn> {};

TEST_P(ResourcesNamedInTurn, AreReadOnce) {
    const NamedInTurn& row = GetParam();
    TempDir dir;
    const std::string out = dir.file("copy.pdf");
    Copy c = copy_page_read_file(dir, "cycling_resources", {row.arrays, row.pages});
    ASSERT_TRUE(c.opened);
    expect_whole(c, row.pages);
    // The pages, the four dictionaries, catalog, root, contents and font.
    EXPECT_LE(c.opening.parses + c.copying.parses, row.pages + 4 + 4);
    EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
    if (row.checked) {
        EXPECT_EQ(writer_checks::qpdf_problems(out), "");
    }
    EXPECT_EQ(page_resource(out, row.pages, "A0"),
              std::to_string(row.arrays + 1) + " entries, /A0 []");
}

INSTANTIATE_TEST_SUITE_P(CopyReads, ResourcesNamedInTurn,
                         testing::Values(NamedInTurn{"kept", 90000, 200, true},
                                         NamedInTurn{"above_the_cache", sized(250000, 200000), 8,
                                                     false}),
                         [](const testing::TestParamInfo<NamedInTurn>& info) {
                             return std::string(info.param.name);
                         });

// 100,000 pages in one Kids array, each with a content stream of its own:
// every object is parsed once for the open and the copy. The pages alone
// fill most of the cache's bound, the contents would push them out before
// the copy reads them again. Under the sanitizers 10,000 pages padded with
// 120 empty arrays each, which fill more than the bound: the copy parses
// no page again there either (the open's reads of a page tree too large for
// the cache are not counted).
TEST(CopyReads, AFlatTreeIsParsedOncePerObject) {
    const int n = sized(100000, 10000);
    TempDir dir;
    const std::string out = dir.file("copy.pdf");
    Copy c = copy_page_read_file(dir, "flat_pages", {n, kSanitizedBuild ? 120 : 0});
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(c.pages, n);
    expect_whole(c, n);
    // The contents and the font; the pages were read by the open.
    EXPECT_LE(c.copying.parses, n + 2);
    EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
    EXPECT_EQ(writer_checks::qpdf_page_count(out), n);
    if (!kSanitizedBuild) {
        // The pages, their contents, the catalog and the root; and the copy
        // read back, which takes seconds under the sanitizers.
        EXPECT_LE(c.opening.parses + c.copying.parses, 2 * n + 4);
        EXPECT_EQ(page_entries(out, n, {"MediaBox", "Contents"}).substr(0, 30),
                  "/MediaBox [0 0 612 792] /Conte");
    }
}

// A root whose Resources, written in it, hold 400,000 one-element arrays,
// more than the cache keeps: the copy reads them once for all the pages
// below it (the open has read the root), and writes them into each page,
// as the output's text shows (reading it back would parse them per page).
TEST(CopyReads, InheritedResourcesAreReadOnceForAllPages) {
    const int entries = 400000;
    const int pages = sized(10, 4);  // sanitizers: the same root, fewer copies of it
    TempDir dir;
    const std::string out = dir.file("copy.pdf");
    Copy c = copy_page_read_file(dir, "inherited_resources", {entries, pages});
    ASSERT_TRUE(c.opened);
    expect_whole(c, pages);
    // The content and the font.
    EXPECT_LE(c.copying.parses, 2);
    EXPECT_LT(c.run.peakGrowthBytes, kMemoryLimit);
    const std::string text = read_file(out);
    for (const std::string entry : {"/Font << /F1 ", "/R0 [ 0 ] ", "/R399999 [ 9 ] "}) {
        int written = 0;
        for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1))
            ++written;
        EXPECT_EQ(written, pages) << entry;
    }
}

// 200 pages under the deepest of 1,000 nested nodes, their boxes, rotation
// and resources on the root: the copy takes them from the nodes' values read
// once, without climbing the 1,000 levels for each page.
TEST(CopyReads, PagesFarBelowTheRootAreNotClimbedFromOneByOne) {
    const int levels = 1000, pages = 200;
    TempDir dir;
    const std::string out = dir.file("copy.pdf");
    Copy c = copy_page_read_file(dir, "deep_node", {levels, pages});
    ASSERT_TRUE(c.opened);
    expect_whole(c, pages);
    // A few reads a page, and the levels at most once.
    EXPECT_LE(c.copying.fetches, 5 * pages + levels);
    EXPECT_EQ(writer_checks::qpdf_problems(out), "");
    for (int page : {1, pages}) {
        EXPECT_EQ(page_entries(out, page, {"MediaBox", "Rotate"}),
                  "/MediaBox [0 0 300 400] /Rotate 270");
        EXPECT_EQ(page_resource(out, page, "Font").rfind("1 entries, /Font << /F1 ", 0), 0u);
    }
}
