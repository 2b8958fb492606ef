// Pages copied out of opened sources: every output qpdf-clean, its pages with
// the boxes, rotation and resources of the source pages (also where these
// are inherited from page-tree nodes) and rendering to the same pixels;
// shared objects written once per output and registry entry; annotations and
// catalog entries kept only on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "document/document_catalog.h"
#include "support/grow_string.h"
#include "document/source_document.h"
#include "tests/fixtures/hostile_run.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/writer/import_fixtures.h"
#include "tests/fixtures/pdf_checks.h"
#include "writer/new_file.h"
#include "writer/page_import.h"
#include "writer/page_update.h"
#include "writer/page_writer.h"
#include "writer/pdf_writer.h"

using testing_support::PdfBuilder;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;
using namespace import_fixtures;
using namespace writer_checks;

namespace {

// Copies a page the way the document facade does; false when the page could
// not be read.
bool copy_page(PdfWriter* ctx, SourceDocument& source, int page) {
    // Copies the page object and everything it reaches into a list, writes the list and frees it;
    // a null list means the page could not be read and nothing is written.
    CopiedObject* head = pdfw_copy_object_tree(ctx, &source, source.getCatalog()->getPageRef(page));
    if (!head) return false;
    pdfw_write_copied_objects(ctx, head);
    pdfw_free_copy_list(ctx, head);
    return true;
}

// Copies the catalog entries that the keep flags allow, through the same write-then-free steps as
// a page.
void copy_catalog(PdfWriter* ctx, SourceDocument& source) {
    CopiedObject* head = pdfw_copy_catalog_entries(ctx, &source);
    pdfw_write_copied_objects(ctx, head);
    pdfw_free_copy_list(ctx, head);
}

// A new file at out with pages of source (1-based) under one registry entry.
int copy_pages(const std::string& source, const std::string& out, const std::vector<int>& pages,
               const std::vector<int>& keep = {}, bool catalog = false) {
    // Returns -1 when the source cannot be opened or a page cannot be read, and otherwise the
    // close's result, which is 1 on success.
    auto doc = open_source(source);
    if (!doc->isOk()) return -1;
    PdfWriter* ctx = pdfw_new_writer(out.c_str(), 14);
    // Flags are set before the first copy, so every page and the catalog are copied under them.
    for (int code : keep) pdfw_set_keep_flag(ctx, code, true);
    for (int page : pages) {
        // The same path is registered before each page; the tests expect one font and one image
        // per output, so registering one path again keeps one entry.
        pdfw_register_source(ctx, source.c_str(), 0);
        if (!copy_page(ctx, *doc, page)) {
            pdfw_close(ctx);
            return -1;
        }
    }
    if (catalog) copy_catalog(ctx, *doc);
    return pdfw_close(ctx);
}

}  // namespace

TEST(PageImport, CopiedPagesKeepTheirLookAndShareResources) {
    TempDir dir;
    std::string source = dir.file("source.pdf");
    write_file(source, inherited_source());
    ASSERT_EQ(qpdf_problems(source), "");
    // The four source pages' attributes and rendered pixels are the reference for every case.
    std::vector<std::string> sourceAttributes = summarize(source).pages;
    std::vector<std::string> sourcePixels = render_pages(source);
    ASSERT_EQ(sourceAttributes.size(), 4u);
    ASSERT_EQ(sourcePixels.size(), 4u);

    // Keep flags are converted to the ints that pdfw_set_keep_flag takes.
    constexpr int kAcroForm = static_cast<int>(KeepFlag::AcroForm);
    constexpr int kAnnots = static_cast<int>(KeepFlag::Annotations);
    // links and widgets are the expected numbers of /Link and /Widget objects, which follow from
    // the keep flags of the case.
    struct Case {
        const char* name;
        std::vector<int> pages;
        std::vector<int> keep;
        int links;
        int widgets;
    } cases[] = {
        {"inherited everything, annotations dropped", {1}, {}, 0, 0},
        {"own Rotate -90 under an inherited CropBox", {2}, {}, 0, 0},
        {"own Rotate 450 and MediaBox", {3}, {}, 0, 0},
        {"generation-1 page object", {4}, {}, 0, 0},
        {"all pages, reversed", {4, 3, 2, 1}, {}, 0, 0},
        {"a page listed twice", {1, 1}, {}, 0, 0},
        {"annotations other than form fields", {1}, {kAnnots}, 1, 0},
        {"form fields only", {1}, {kAcroForm}, 0, 1},
        {"every annotation", {1, 2}, {kAcroForm, kAnnots}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file("out.pdf");
        ASSERT_EQ(copy_pages(source, out, c.pages, c.keep), 1);
        EXPECT_EQ(qpdf_problems(out), "");
        FileSummary summary = summarize(out);
        const std::vector<std::string>& attributes = summary.pages;
        std::vector<std::string> pixels = render_pages(out);
        ASSERT_EQ(attributes.size(), c.pages.size());
        ASSERT_EQ(pixels.size(), c.pages.size());
        for (size_t i = 0; i < c.pages.size(); ++i) {
            // This is the source index of output page i; in the reversed case output page 1
            // compares with source index 3, i.e. page 4.
            size_t from = static_cast<size_t>(c.pages[i] - 1);
            EXPECT_EQ(attributes[i], sourceAttributes[from]) << "output page " << i + 1;
            EXPECT_TRUE(pixels[i] == sourcePixels[from])
                << "output page " << i + 1 << " renders differently";
        }
        // Every page its own object; the font and the image once per output.
        EXPECT_EQ(summary.count("/Page"), static_cast<int>(c.pages.size()));
        // The page listed twice still gives one font and one image, since both copies are made
        // under the same registry entry.
        EXPECT_EQ(summary.count("/Font"), 1);
        EXPECT_EQ(summary.count("/Image"), 1);
        EXPECT_EQ(summary.count("/Link"), c.links);
        EXPECT_EQ(summary.count("/Widget"), c.widgets);
    }
}

TEST(PageImport, CatalogEntriesFollowTheKeepFlags) {
    TempDir dir;
    std::string source = dir.file("source.pdf");
    write_file(source, inherited_source());
    struct Case {
        std::vector<int> keep;
        int outlines;
        int metadata;
        int widgets;
    } cases[] = {
        {{}, 0, 0, 0},
        {{static_cast<int>(KeepFlag::Outlines)}, 1, 0, 0},
        {{static_cast<int>(KeepFlag::Metadata)}, 0, 1, 0},
        {{static_cast<int>(KeepFlag::AcroForm)}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // The case's keep flags are printed to name it in failures.
        SCOPED_TRACE(testing::PrintToString(c.keep));
        std::string out = dir.file("out.pdf");
        // Pages 1 and 2 are copied, then the catalog entries; each case expects only its flagged
        // entry.
        ASSERT_EQ(copy_pages(source, out, {1, 2}, c.keep, true), 1);
        EXPECT_EQ(qpdf_problems(out), "");
        FileSummary summary = summarize(out);
        EXPECT_EQ(summary.pages.size(), 2u);
        EXPECT_EQ(summary.count("/Outlines"), c.outlines);
        EXPECT_EQ(summary.count("/Metadata"), c.metadata);
        EXPECT_EQ(summary.count("/Widget"), c.widgets);
        // The outline's destination names the copied page 1.
        if (c.outlines) {
            // The item's destination must point at the output's first page object, not at the
            // source's page.
            EXPECT_EQ(
                python_on_objects("root = objs[objs['trailer']['/Root']]\n"
                                  "item = objs[objs[root['/Outlines']]['/First']]\n"
                                  "print(item['/Dest'][0] == objs[root['/Pages']]['/Kids'][0])",
                                  out),
                "True");
        }
    }
}

TEST(PageImport, RegistryEntriesDecideWhatIsShared) {
    TempDir dir;
    std::string source = dir.file("source.pdf");
    write_file(source, inherited_source());
    auto doc = open_source(source);
    ASSERT_TRUE(doc->isOk());
    // The same file merged twice: once under one entry, once with a fresh
    // entry fixed before each copy of it.
    for (bool fresh : {false, true}) {
        std::string out = dir.file("merged.pdf");
        PdfWriter* ctx = pdfw_new_writer(out.c_str(), 14);
        for (int round = 0; round < 2; ++round) {
            // Fixing the source before each round gives the second round a fresh entry; without it
            // each page registers the same path again.
            if (fresh) pdfw_fix_source(ctx, source.c_str());
            for (int page = 1; page <= 4; ++page) {
                // Registers only when no source is fixed, so in the fresh rounds all four pages
                // fall under the fixed entry.
                if (!pdfw_source_fixed(ctx)) pdfw_register_source(ctx, source.c_str(), 0);
                ASSERT_TRUE(copy_page(ctx, *doc, page));
            }
        }
        ASSERT_EQ(pdfw_close(ctx), 1);
        EXPECT_EQ(qpdf_problems(out), "");
        EXPECT_EQ(qpdf_page_count(out), 8);
        FileSummary summary = summarize(out);
        EXPECT_EQ(summary.count("/Page"), 8);
        // There are eight pages either way, but the font is written once under one entry and twice
        // under two.
        EXPECT_EQ(summary.count("/Font"), fresh ? 2 : 1);
    }
}

TEST(PageImport, ValuesAreWrittenAsTheSourceHadThem) {
    TempDir dir;
    PdfBuilder b;
    b.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The page's private dictionary holds an escaped string, a hex string, reals, integers beyond
    // 32 bits, a name with a # escape, a boolean, null and nested containers.
    b.set(
        3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200.5 100] /Contents 4 0 R "
        "/PieceInfo << /Sheaf << /Private << /Text (a\\)b) /Nul <00ff41> /Real 0.05 "
        "/Three 3.0 /Neg -1.25 /Big 4294967296 /BigNeg -3000000000 /Name /A#20b /Flag true /None null /List [1 [2] <<>>] >> >> >> >>");
    // Object 4 is a stream with an empty dictionary part, drawing a blue square.
    b.setStream(4, "", "0 0 1 rg 10 10 50 50 re f");
    std::string source = dir.file("source.pdf");
    write_file(source, b.build());
    std::string out = dir.file("out.pdf");
    ASSERT_EQ(copy_pages(source, out, {1}), 1);
    EXPECT_EQ(qpdf_problems(out), "");
    std::string json = python_on_objects(
        "page = objs[objs[objs[objs['trailer']['/Root']]['/Pages']]['/Kids'][0]]\n"
        "print(json.dumps(page['/PieceInfo']['/Sheaf']['/Private'], sort_keys=True))",
        out);
    // The private dictionary read back from the copy must equal the source's as JSON with sorted
    // keys, i.e. it must hold the same values.
    EXPECT_EQ(json, python_on_objects(
                        "print(json.dumps(objs['3 0 R']['/PieceInfo']['/Sheaf']['/Private'], "
                        "sort_keys=True))",
                        source));
    // Beyond equal values, the text must keep the source's spelling: the escape in the string, the
    // hex form, 0.05, and 3.0 rather than 3, with the name's # escape left as written.
    std::string file = read_file(out);
    EXPECT_NE(file.find("/Text (a\\)b) "), std::string::npos);
    EXPECT_NE(file.find("/Nul <00ff41> "), std::string::npos);
    EXPECT_NE(file.find("/Real 0.05 "), std::string::npos);
    EXPECT_NE(file.find("/Three 3.0 "), std::string::npos);
    EXPECT_NE(file.find("/Name /A#20b "), std::string::npos);
    // Integers wider than 32 bits are copied whole, not wrapped.
    EXPECT_NE(file.find("/Big 4294967296 "), std::string::npos);
    EXPECT_NE(file.find("/BigNeg -3000000000 "), std::string::npos);
    // Arrays are written with a space inside each bracket, and 200.5 keeps its fraction.
    EXPECT_NE(file.find("/MediaBox [ 0 0 200.5 100 ] "), std::string::npos);
}

TEST(PageImport, EncryptedSourcesGiveTheirStreamsByteForByte) {
    TempDir dir;
    std::string plain = dir.file("plain.pdf");
    write_file(plain, inherited_source());
    // These are AES-128, RC4-128, RC4-40 and AES-256 through qpdf's encryption options.
    const char* const kEncryptions[] = {
        "--encrypt user owner 128 --use-aes=y --",
        "--allow-weak-crypto --encrypt user owner 128 --use-aes=n --",
        "--allow-weak-crypto --encrypt user owner 40 --",
        "--encrypt user owner 256 --",
    };
    std::vector<std::string> plainPixels = render_pages(plain);
    for (const char* encryption : kEncryptions) {
        SCOPED_TRACE(encryption);
        std::string encrypted = dir.file("encrypted.pdf");
        // Streams stay as they are, so that the unfiltered content of page 3
        // is only encrypted.
        ASSERT_EQ(run_command("qpdf --compress-streams=n " + std::string(encryption) + " '" +
                              plain + "' '" + encrypted + "'"),
                  0);
        // The file is opened with the user password given to qpdf.
        auto doc = open_source(encrypted, "user");
        ASSERT_TRUE(doc->isOk());
        std::string out = dir.file("out.pdf");
        PdfWriter* ctx = pdfw_new_writer(out.c_str(), 14);
        for (int page = 1; page <= 4; ++page) ASSERT_TRUE(copy_page(ctx, *doc, page));
        ASSERT_EQ(pdfw_close(ctx), 1);
        EXPECT_EQ(qpdf_problems(out), "");
        EXPECT_EQ(render_pages(out), plainPixels);
        // The copy holds exactly the content text, with its own length and no
        // fill bytes after it.
        std::string content = python_on_objects(
            "root = objs[objs['trailer']['/Root']]\n"
            "page = objs[objs[root['/Pages']]['/Kids'][2]]\n"
            "print(page['/Contents'].split()[0])",
            out);
        std::string raw = dir.file("raw");
        // The object number comes from the Contents reference of page 3, the third kid;
        // --raw-stream-data writes the stream bytes without decoding any filter, so the comparison
        // sees exactly what the copy stored.
        run_command("qpdf --show-object=" + content + " --raw-stream-data '" + out + "' > '" + raw +
                    "'");
        std::string data = read_file(raw);
        // The stored bytes must equal the plain source's unfiltered stream, i.e. they must be
        // decrypted and otherwise untouched.
        EXPECT_EQ(data, stream_data(plain, 17));
        // The written /Length must equal the byte count read back.
        EXPECT_EQ(python_on_objects("print(objs['" + content + " 0 R']['/Length'])", out),
                  std::to_string(data.size()));
    }
}

TEST(PageImport, APageThatCannotBeReadIsAFailure) {
    TempDir dir;
    std::string source = dir.file("source.pdf");
    write_file(source, inherited_source());
    auto doc = open_source(source);
    std::string out = dir.file("out.pdf");
    PdfWriter* ctx = pdfw_new_writer(out.c_str(), 14);
    // These are an unused number, a negative reference, the font object, and page 4 with
    // generation 0 while that page has generation 1; each must give a null list.
    for (PdfRef ref :
         {PdfRef{999, 0}, PdfRef{-1, -1}, PdfRef{kSourceFont, 0}, PdfRef{kSourcePage4, 0}}) {
        EXPECT_EQ(pdfw_copy_object_tree(ctx, doc.get(), ref), nullptr) << ref.num << " " << ref.gen;
    }
    // The failed attempts wrote nothing: a later good copy succeeds and the output has exactly one
    // page.
    EXPECT_TRUE(copy_page(ctx, *doc, 2));
    ASSERT_EQ(pdfw_close(ctx), 1);
    EXPECT_EQ(qpdf_page_count(out), 1);
}

// A chain far longer than a thread's stack allows frames for: 200,000 links
// in release, copied on a 256 KiB stack. Under the sanitizers 1,000 links,
// and 500, on which the copy's stack must go as deep.
TEST(PageImport, LongChainsAreCopiedWithoutRecursion) {
    constexpr int kFullChain = 200000;
    const int chain = kFullChain / testing_support::hostile_scale(kFullChain);
    TempDir dir;
    auto copy_chain = [&](int links) {
        PdfBuilder b;
        b.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
        b.set(3, "<< /Type /Page /Parent 2 0 R /PieceInfo << /Sheaf << /Private 4 0 R >> >> >>");
        // Objects from 4 onward form the chain, each naming the next; with 3 links it runs 4 to 5
        // to 6, and 6 is an empty dictionary.
        for (int i = 0; i < links; ++i)
            b.set(4 + i, i + 1 < links ? "<< /Next " + std::to_string(5 + i) + " 0 R >>" : "<< >>");
        std::string source = dir.file("source.pdf");
        write_file(source, b.build());
        std::string out = dir.file("out.pdf");
        int copied = 0;
        const testing_support::HostileRun run =
            testing_support::run_on_small_stack([&] { copied = copy_pages(source, out, {1}); });
        EXPECT_EQ(copied, 1);
        std::string file = read_file(out);
        size_t objects = 0;
        // Counts object headers; ++at moves past each match so that the search advances.
        for (size_t at = 0; (at = file.find(" 0 obj ", at)) != std::string::npos; ++at) ++objects;
        // The chain, the page, its tree node, the catalog and the information.
        EXPECT_EQ(objects, static_cast<size_t>(links) + 4);
        EXPECT_EQ(qpdf_page_count(out), 1);
        return run.stackBytes;
    };
    const size_t stack = copy_chain(chain);
    if (testing_support::kSanitizedBuild) {
        // If the copy recursed once per link, the full chain would need about twice the stack of
        // the half chain and break this bound.
        EXPECT_LE(stack, copy_chain(chain / 2) + testing_support::kStackGrowthSlack);
    }
}

namespace {

// These hold the bytes the writer currently has and the most it held at once.
size_t g_live = 0;
size_t g_peak = 0;

// Counts the bytes the writer holds through its callbacks; each block
// carries its size in front.
void* counting_alloc(PdfWriter*, size_t size, const char*) {
    // A size header sits in front of each block; the caller gets the address just past it, and
    // free and realloc read the size back from there.
    auto* block = static_cast<size_t*>(std::calloc(1, size + sizeof(size_t)));
    if (!block) return nullptr;
    *block = size;
    g_live += size;
    g_peak = std::max(g_peak, g_live);
    return block + 1;
}
void counting_free(PdfWriter*, void* block) {
    // A null block is ignored, as free() does.
    if (!block) return;
    size_t* start = static_cast<size_t*>(block) - 1;
    g_live -= *start;
    std::free(start);
}
// Grows by allocating, copying min(old, size) bytes and freeing, so the peak counts both blocks
// during a resize; on failure the old block stays valid and null is returned.
void* counting_realloc(PdfWriter* ctx, void* block, size_t size, const char* caller) {
    void* grown = counting_alloc(ctx, size, caller);
    if (grown && block) {
        size_t old = *(static_cast<size_t*>(block) - 1);
        std::memcpy(grown, block, std::min(old, size));
        counting_free(ctx, block);
    }
    return grown;
}

}  // namespace

TEST(PageImport, NumberMapsGrowWithWhatIsCopiedNotWithTheSource) {
    // A page whose objects carry numbers near four million: a table indexed
    // by source number would hold millions of entries for a three-object copy.
    constexpr int kHigh = 4000000;
    TempDir dir;
    std::string body = "%PDF-1.4\n";
    std::vector<std::pair<int, size_t>> offsets;
    // Records each object's byte offset, in order, for the cross-reference table written below.
    auto add = [&](int num, const std::string& text) {
        offsets.emplace_back(num, body.size());
        body += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    add(2, "<< /Type /Pages /Kids [" + std::to_string(kHigh) + " 0 R] /Count 1 >>");
    add(kHigh, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents " +
                   std::to_string(kHigh + 1) + " 0 R >>");
    add(kHigh + 1, "<< /Length 25 >>\nstream\n0 0 1 rg 10 10 50 50 re f\nendstream");
    // The reader takes no more objects than the file has bytes.
    body += "%" + std::string(kHigh + 100, 'x') + "\n";
    // The padding just added puts the file over 4,000,100 bytes, above the highest object number
    // 4,000,001; the table starts at this offset.
    size_t xref = body.size();
    char line[32];
    // The first subsection covers numbers 0 to 2: the free head entry, then objects 1 and 2 at the
    // first two recorded offsets.
    body += "xref\n0 3\n0000000000 65535 f \n";
    for (int i = 0; i < 2; ++i) {
        // Each entry is 20 bytes: a 10-digit offset, a 5-digit generation, n, and a space before
        // the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n",
                      offsets[static_cast<size_t>(i)].second);
        body += line;
    }
    // The second subsection has 2 entries starting at kHigh, for the page and its content stream.
    body += std::to_string(kHigh) + " 2\n";
    for (int i = 2; i < 4; ++i) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n",
                      offsets[static_cast<size_t>(i)].second);
        body += line;
    }
    // /Size is kHigh + 2, one past the highest number, kHigh + 1.
    body += "trailer\n<< /Size " + std::to_string(kHigh + 2) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    std::string source = dir.file("source.pdf");
    write_file(source, body);
    auto doc = open_source(source);
    ASSERT_TRUE(doc->isOk());

    std::string out = dir.file("out.pdf");
    // Counters are reset right before the writer exists, so only its own blocks are counted.
    g_live = g_peak = 0;
    PdfWriter* ctx = pdfw_create(nullptr, counting_alloc, counting_realloc, counting_free, nullptr);
    ASSERT_EQ(pdfw_open_file(ctx, out.c_str()), 1);
    ASSERT_TRUE(copy_page(ctx, *doc, 1));
    EXPECT_EQ(pdfw_close(ctx), 1);
    // Every byte allocated must be freed by the close.
    EXPECT_EQ(g_live, 0u);
    // Even one byte per entry for four million source numbers would be about 4 MB, nearly eight
    // times this cap.
    EXPECT_LT(g_peak, 512u * 1024);
    EXPECT_EQ(qpdf_problems(out), "");
    EXPECT_EQ(render_pages(out), render_pages(source));
}

// Content entries naming missing objects or nulls lose those parts in the
// copy, so that readers find only streams there; an array the entry refers to
// is written in place. The copy renders as the source does.
TEST(PageImport, ContentPartsThatAreNoStreamsAreLeftOut) {
    struct Case {
        const char* name;
        std::string contents;  // objects 4 and 6 are streams, 5 an array of 4, null and 6
        std::string expected;  // the copied page's Contents, references as "R"
    } cases[] = {
        {"missing part in an array", "[4 0 R 99 0 R]", "[ R ]"},
        {"null and a number around a stream", "[null 4 0 R 7]", "[ R ]"},
        {"two streams and a gap", "[4 0 R 98 0 R 4 0 R]", "[ R R ]"},
        {"every part missing", "[99 0 R 98 0 R]", ""},
        {"single missing stream", "99 0 R", ""},
        {"single stream", "4 0 R", "R"},
        {"reference to an array of two streams and a null", "5 0 R", "[ R R ]"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        // Objects are numbered in order of addition: 1 catalog, 2 page tree, 3 page, 4 blue
        // stream, 5 the array, 6 red stream.
        b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
        b.add("<< /Type /Page /Parent 2 0 R /Contents " + c.contents + " >>");
        b.addStream("", "0 0 1 rg 10 10 50 50 re f");
        b.add("[4 0 R null 6 0 R]");
        b.addStream("", "1 0 0 rg 40 40 50 50 re f");
        std::string source = dir.file("source.pdf");
        write_file(source, b.build());
        std::string out = dir.file("out.pdf");
        ASSERT_EQ(copy_pages(source, out, {1}), 1);
        EXPECT_EQ(qpdf_problems(out), "");
        std::smatch m;
        std::string bytes = read_file(out);
        std::string contents;
        // Captures the Contents value as an array or a single reference, with each reference
        // replaced by R; with no Contents entry the string stays empty, as the cases with every
        // part missing expect.
        if (std::regex_search(bytes, m, std::regex(R"(/Contents (\[[^\]]*\]|\d+ \d+ R))")))
            contents = std::regex_replace(m[1].str(), std::regex(R"(\d+ \d+ R)"), "R");
        EXPECT_EQ(contents, c.expected);
        // An "N 0 obj [" header would mean that object 5 was copied as its own array object rather
        // than written in place.
        EXPECT_FALSE(std::regex_search(bytes, std::regex(R"(\d+ 0 obj \[)")))
            << "an array object was copied beside the page";
        std::vector<std::string> pixels = render_pages(out);
        ASSERT_EQ(pixels.size(), 1u);
        EXPECT_TRUE(pixels == render_pages(source)) << "the copy renders differently";
    }
}

// A page's own null entry, or a reference to nothing, stands for none: the
// copy, and the page rewritten by an update, hold the inherited value once,
// not the page's own entry beside it.
TEST(PageImport, NullEntriesGiveWayToInheritedValues) {
    struct Case {
        const char* key;
        std::string expected;  // the copied entry
    } cases[] = {
        {"Resources", "/Resources << /ProcSet [ /PDF ] >>"},
        {"MediaBox", "/MediaBox [ 0 0 300 200 ]"},
        {"CropBox", "/CropBox [ 0 0 100 100 ]"},
        {"Rotate", "/Rotate 90"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // The page's own entry is either null or a reference to object 99, which does not exist.
        for (const char* own : {"null", "99 0 R"}) {
            SCOPED_TRACE(std::string(c.key) + " " + own);
            PdfBuilder b;
            b.add("<< /Type /Catalog /Pages 2 0 R >>");
            b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 200] /CropBox [0 0 "
                  "100 100] /Rotate 90 /Resources << /ProcSet [/PDF] >> >>");
            b.add("<< /Type /Page /Parent 2 0 R /" + std::string(c.key) + " " + own + " >>");
            const std::string built = b.build();
            std::string source = dir.file("source.pdf");
            write_file(source, built);
            std::string out = dir.file("out.pdf");
            ASSERT_EQ(copy_pages(source, out, {1}), 1);
            {
                // Opens the source anew and appends an update of page 1 with nothing drawn, so the
                // page is rewritten as it stands; the scope releases the document before the file
                // is read.
                auto doc = open_source(source);
                PdfWriter* ctx = pdfw_from_source_document(doc.get(), nullptr);
                ASSERT_EQ(pdfw_begin_page_update(ctx, doc.get(), 1), 3);
                pdfw_end_page_update(ctx, doc.get(), 1);
                ASSERT_EQ(pdfw_close_from_source(ctx, doc.get()), 1);
            }
            const std::string key = "/" + std::string(c.key) + " ";
            for (const std::string& path : {out, source}) {
                SCOPED_TRACE(path == out ? "copy" : "update");
                EXPECT_EQ(qpdf_problems(path), "");
                std::string bytes = read_file(path);
                // For the updated source only the appended bytes are checked, since the original
                // page still holds its own entry.
                if (path == source) bytes = bytes.substr(built.size());
                size_t first = bytes.find(key);
                ASSERT_NE(first, std::string::npos);
                // A second occurrence after the first would mean the page's own entry was written
                // beside the inherited one.
                EXPECT_EQ(bytes.find(key, first + 1), std::string::npos) << "the key is there twice";
                // The entry found must be the inherited value, e.g. /Rotate 90 from the page-tree
                // node in place of the page's null.
                EXPECT_EQ(bytes.compare(first, c.expected.size(), c.expected), 0)
                    << bytes.substr(first, 60);
            }
        }
    }
}
