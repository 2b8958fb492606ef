// Whole files written from scratch, checked with qpdf and mutool: page trees
// of every size, the cross-reference table, headers, content streams and the
// page entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <string>

#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"
#include "writer/bookmarks.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"
#include "writer/page_writer.h"
#include "writer/pdf_writer.h"

using testing_support::read_file;
using testing_support::TempDir;
using namespace writer_checks;

namespace {

// Joins n copies with commas, with no comma at the end. n of 0 gives "".
std::string repeat(const std::string& item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out;
}

// The writer is made at 14, then versionCode is changed before any page, so the header the file
// ends with must carry the later value. Returns 0 when no writer could be made, otherwise what
// pdfw_close returns.
int write_blank_pages(const std::string& path, int pages, int versionCode = 14) {
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    if (!ctx) return 0;
    ctx->versionCode = versionCode;  // as copying pages from a newer source raises it
    for (int i = 0; i < pages; ++i) {
        pdfw_begin_page(ctx, 612, 792);
        pdfw_end_page(ctx);
    }
    return pdfw_close(ctx);
}

// Empty when the file ends in a cross-reference table of 20-byte entries
// ending CR LF, whose in-use entries point at "<n> 0 obj"; else the fault.
std::string xref_problems(const std::string& file) {
    // Lines here end in CR. at + 10 skips "startxref\r", and stoul stops at the first byte that is
    // not a digit.
    size_t at = file.rfind("startxref\r");
    if (at == std::string::npos) return "no startxref";
    size_t xref = std::stoul(file.substr(at + 10));
    std::smatch m;
    std::string rest = file.substr(xref);
    // The table must be a single subsection starting at object 0.
    if (!std::regex_search(rest, m, std::regex("^xref\r0 (\\d+)\r"))) return "no xref at startxref";
    int size = std::stoi(m[1]);
    size_t pos = m.length(0);
    // Each entry is exactly 20 bytes. Entry 0 must be the free entry with generation 65535.
    if (rest.compare(pos, 20, "0000000000 65535 f\r\n") != 0) return "bad entry 0";
    std::regex entry("(\\d{10}) 00000 ([nf])\r\n");
    // Each in-use entry must point exactly at "i 0 obj ", including the space. For example, entry
    // 1 pointing at "10 0 obj" fails because the text after "1" differs.
    for (int i = 1; i < size; ++i) {
        std::string e = rest.substr(pos + 20 * static_cast<size_t>(i), 20);
        if (!std::regex_match(e, m, entry)) return "bad entry " + std::to_string(i) + ": " + e;
        if (m[2] == "n") {
            std::string head = std::to_string(i) + " 0 obj ";
            if (file.compare(std::stoul(m[1]), head.size(), head) != 0)
                return "entry " + std::to_string(i) + " does not point at its object";
        }
    }
    // The trailer must follow the last entry directly, /Size must equal the entry count, and the
    // file must end with "%%EOF" and CR LF.
    if (rest.compare(pos + 20 * static_cast<size_t>(size), 8, "trailer\r") != 0)
        return "no trailer after the entries";
    if (rest.find("/Size " + std::to_string(size) + " ") == std::string::npos) return "bad /Size";
    if (file.size() < 7 || file.compare(file.size() - 7, 7, "%%EOF\r\n") != 0) return "bad end";
    return "";
}

}  // namespace

// In the expected shapes a number is a node holding that many pages, and brackets list a node's
// children. Nodes hold at most ten pages or children. 11 pages give [10,1], 100 give ten leaves of
// ten under one node, 101 give that node plus a leaf of 1, and 1000 give ten such nodes.
TEST(NewFile, PageTreesOfEverySize) {
    std::string tenLeaves = "[" + repeat("10", 10) + "]";
    struct Case {
        int pages;
        std::string shape;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {10, "10"},
        {11, "[10,1]"},
        {100, tenLeaves},
        {101, "[" + tenLeaves + ",1]"},
        {1000, "[" + repeat(tenLeaves, 10) + "]"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        std::string path = dir.file("pages" + std::to_string(c.pages) + ".pdf");
        ASSERT_EQ(write_blank_pages(path, c.pages), 1);
        EXPECT_EQ(qpdf_problems(path), "");
        EXPECT_EQ(qpdf_page_count(path), c.pages);
        EXPECT_EQ(page_tree_shape(path), c.shape);
        EXPECT_EQ(xref_problems(read_file(path)), "");
        // mutool cannot draw a document without pages at all.
        if (c.pages > 0) {
            // Draws the first and the last page.
            EXPECT_EQ(render_problems(path, "1," + std::to_string(c.pages)), "");
        }
    }
}

// The header must have the same fixed length kHeaderLength for every version. With pages, the
// header has already left the buffer when the close sets the final version.
TEST(NewFile, HeaderNamesTheFinalVersionAtAFixedLength) {
    struct Case {
        int versionCode;
        int pages;  // with pages the header has left the buffer before the close
        const char* header;
        const char* qpdfVersion;
    } cases[] = {
        {14, 0, "%PDF-1.4", "1.4"},  {16, 0, "%PDF-1.6", "1.6"}, {16, 3, "%PDF-1.6", "1.6"},
        {18, 12, "%PDF-1.8", "1.8"}, {20, 2, "%PDF-2.0", "2.0"}, {10, 1, "%PDF-1.0", "1.0"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        std::string path = dir.file("v.pdf");
        ASSERT_EQ(write_blank_pages(path, c.pages, c.versionCode), 1);
        std::string file = read_file(path);
        // The expected start is the version line followed by a comment line of high bytes, each
        // ending in CR LF.
        EXPECT_EQ(file.substr(0, kHeaderLength),
                  std::string(c.header) + "\r\n%\xE2\xE3\xCF\xD3\r\n");
        std::string out;
        // The version qpdf reports must match the header.
        testing_support::run_command("qpdf --check " + path, &out);
        EXPECT_NE(out.find(std::string("PDF Version: ") + c.qpdfVersion), std::string::npos) << out;
        EXPECT_EQ(qpdf_problems(path), "");
    }
}

// Tests a short line and a large body, each both uncompressed and compressed. Uncompressed bytes
// must sit verbatim between "stream\r\n" and "\rendstream".
TEST(NewFile, ContentStreamsKeepTheirBytes) {
    // A leading line feed is the byte a lone CR after "stream" would lose.
    std::string line = "\n1 0 0 RG 4 w 10 10 m 200 300 l S\n";
    std::string big;
    for (int i = 0; big.size() < 300000; ++i)
        big += "0 0 1 RG " + std::to_string(i % 500) + " 5 m " + std::to_string(i % 400) +
               " 700 l S\n";
    struct Case {
        int compression;
        std::string data;
    } cases[] = {{0, line}, {6, line}, {9, big}, {0, big}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.compression) + " " + std::to_string(c.data.size()));
        std::string path = dir.file("c.pdf");
        PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
        ASSERT_NE(ctx, nullptr);
        ctx->compression = c.compression;
        pdfw_begin_page(ctx, 612, 792);
        // Read right after pdfw_begin_page, which opens the page's first content stream.
        int stream = ctx->streams[0];
        pdfw_write(ctx, c.data.data(), static_cast<int64_t>(c.data.size()));
        pdfw_end_page(ctx);
        ASSERT_EQ(pdfw_close(ctx), 1);
        EXPECT_EQ(qpdf_problems(path), "");
        EXPECT_EQ(stream_data(path, stream), c.data);
        std::string file = read_file(path);
        // /Length is an indirect reference to the next object number, and /Filter appears only
        // when compression is on.
        std::string head = std::to_string(stream) + " 0 obj  <</Length " +
                           std::to_string(stream + 1) + " 0 R " +
                           (c.compression ? "/Filter /FlateDecode " : "") + ">> stream\r\n";
        EXPECT_NE(file.find(head), std::string::npos);
        if (c.compression == 0) {
            EXPECT_NE(file.find(head + c.data + "\rendstream"), std::string::npos);
        }
        EXPECT_EQ(render_problems(path, "1"), "");
    }
}

// pdfw_begin_content_stream returns 1 for the stream pdfw_begin_page already opened, without
// opening another. After pdfw_end_content_stream, the next call opens stream 2. qpdf lists them as
// objects 3 and 5, because each stream's /Length is the object right after it.
TEST(NewFile, SeveralContentStreamsOnOnePage) {
    TempDir dir;
    std::string path = dir.file("s.pdf");
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    pdfw_begin_page(ctx, 300, 300);
    EXPECT_EQ(pdfw_begin_content_stream(ctx), 1);  // the first is open already
    pdfw_puts(ctx, "q ");
    pdfw_end_content_stream(ctx);
    EXPECT_EQ(pdfw_begin_content_stream(ctx), 2);
    pdfw_puts(ctx, "Q");
    pdfw_end_page(ctx);
    ASSERT_EQ(pdfw_close(ctx), 1);
    EXPECT_EQ(qpdf_problems(path), "");
    std::string out;
    testing_support::run_command("qpdf --show-pages " + path, &out);
    EXPECT_NE(out.find("content:\n    3 0 R\n    5 0 R\n"), std::string::npos) << out;
}

// The /MediaBox comes from the size given to pdfw_begin_page. A rotation of 0 or 45 writes no
// /Rotate, and a zero duration writes no /Dur. The transition codes in the table give /Box, /R and
// /Split. An all-zero crop box writes no /CropBox.
TEST(NewFile, PageEntries) {
    struct Case {
        int rotation;
        double duration;
        int transition;
        double crop[4];
        std::string expected;  // the page's entries as qpdf shows them
    } cases[] = {
        {0, 0, 0, {0, 0, 0, 0}, R"({"/MediaBox": [0, 0, 595.5, 842]})"},
        {90,
         2.5,
         3,
         {0, 0, 0, 0},
         R"({"/Dur": 2.5, "/MediaBox": [0, 0, 595.5, 842], "/Rotate": 90, "/Trans": {"/S": "/Box"}})"},
        {270,
         0,
         7,
         {10, 20, 300.25, 400},
         R"({"/CropBox": [10, 20, 300.25, 400], "/MediaBox": [0, 0, 595.5, 842], "/Rotate": 270, "/Trans": {"/S": "/R"}})"},
        {45,
         0,
         1,
         {0, 0, 0, 0},
         R"({"/MediaBox": [0, 0, 595.5, 842], "/Trans": {"/S": "/Split"}})"},
    };
    // Prints the page's entries as JSON with sorted keys, so the expected text is fixed.
    const char* program = R"(
page = objs[objs[objs[objs['trailer']['/Root']]['/Pages']]['/Kids'][0]]
keys = ['/MediaBox', '/CropBox', '/Rotate', '/Dur', '/Trans']
print(json.dumps({k: page[k] for k in keys if k in page}, sort_keys=True))
)";
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string path = dir.file("p.pdf");
        PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
        ASSERT_NE(ctx, nullptr);
        ctx->newPageRotation = c.rotation;
        pdfw_set_duration(ctx, c.duration);
        pdfw_set_transition(ctx, c.transition);
        pdfw_begin_page(ctx, 595.5, 842);
        // The crop box is set between the start and the end of the page, and pdfw_end_page writes
        // the page's entries.
        std::memcpy(ctx->boxes[static_cast<int>(PageBox::Crop)], c.crop, sizeof c.crop);
        pdfw_end_page(ctx);
        ASSERT_EQ(pdfw_close(ctx), 1);
        EXPECT_EQ(qpdf_problems(path), "");
        EXPECT_EQ(python_on_objects(program, path), c.expected);
    }
}

// With kFlushAfterPage, the temporary file already has bytes after pdfw_end_page and the buffer is
// empty (pos at start). Without the flag, the file is still empty and the page stays in memory.
TEST(NewFile, DrawnPagesAreFlushedWhenTheFlagSaysSo) {
    struct Case {
        int flags;
        bool onDiskAfterPage;
    } cases[] = {{kFlushAfterPage, true}, {0, false}};
    TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.file("f.pdf");
        PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
        ASSERT_NE(ctx, nullptr);
        ctx->flags = c.flags;
        pdfw_begin_page(ctx, 100, 100);
        pdfw_end_page(ctx);
        struct stat st;
        ASSERT_EQ(stat(ctx->tempName, &st), 0);
        EXPECT_EQ(st.st_size > 0, c.onDiskAfterPage) << c.flags;
        EXPECT_EQ(ctx->out->pos == ctx->out->start, c.onDiskAfterPage) << c.flags;
        ASSERT_EQ(pdfw_close(ctx), 1);
        EXPECT_EQ(qpdf_problems(path), "");
    }
}

// Starting a page while one is open ends the first. The close must end the second page, which
// still has drawing in it, so both pages draw.
TEST(NewFile, APageLeftOpenIsEndedAtTheClose) {
    TempDir dir;
    std::string path = dir.file("open.pdf");
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    pdfw_begin_page(ctx, 200, 200);
    pdfw_begin_page(ctx, 300, 300);  // ends the first
    pdfw_puts(ctx, "0 0 m 100 100 l S");
    ASSERT_EQ(pdfw_close(ctx), 1);
    EXPECT_EQ(qpdf_problems(path), "");
    EXPECT_EQ(qpdf_page_count(path), 2);
    EXPECT_EQ(render_problems(path, "1,2"), "");
}

// With a null context, calls that return a status give -1, calls that return an object number give
// 0, and calls with no result do nothing. A context whose magic is 0 is refused in the same way.
TEST(NewFile, CallsOnAMissingOrDeadContextDoNothing) {
    EXPECT_EQ(pdfw_close(nullptr), -1);
    EXPECT_EQ(pdfw_open_file(nullptr, "x.pdf"), -1);
    EXPECT_EQ(pdfw_alloc_object(nullptr), 0);
    EXPECT_EQ(pdfw_begin_content_stream(nullptr), 0);
    EXPECT_EQ(pdfw_add_bookmark(nullptr, "t", 0, 1), 0);
    pdfw_begin_page(nullptr, 100, 100);
    pdfw_end_page(nullptr);
    pdfw_puts(nullptr, "x");
    pdfw_flush(nullptr);
    pdfw_delete(nullptr);

    PdfWriter fake{};
    fake.magic = 0;
    EXPECT_EQ(pdfw_end_document(&fake), -1);
    EXPECT_EQ(pdfw_tell(&fake), 0);
}

TEST(NewFile, MisusedCallsAreReported) {
    // Static so the lambda, which has no captures, can use it and still convert to a function
    // pointer.
    static int reports;
    reports = 0;
    PdfWriter* ctx = pdfw_create([](PdfWriter*, int, const char*) { ++reports; }, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_EQ(pdfw_open_file(ctx, nullptr), 1);
    // A second open is refused and reported, and the pdfw_end_page with no page open is the second
    // report.
    EXPECT_EQ(pdfw_open_file(ctx, nullptr), -1) << "a document is open already";
    pdfw_end_page(ctx);  // no page
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(ctx->pageCount, 0);
    // A zero width and a height of 20000 are each reported, but the page is still made. The proper
    // pdfw_end_page that follows reports nothing.
    pdfw_begin_page(ctx, 0, 100);  // reported, still made
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(ctx->pageCount, 1);
    pdfw_begin_page(ctx, 100, 20000);
    EXPECT_EQ(reports, 4);
    pdfw_end_page(ctx);
    EXPECT_EQ(reports, 4);
    EXPECT_EQ(pdfw_close(ctx), 1);  // in memory
}

TEST(NewFile, ResourceTagFromTheTickCount) {
    const uint32_t ticks[] = {0u, 1234u, 4294967295u};
    std::string expected;
    // Python computes the expected tags. It pads the tick's decimal text with NULs to 16 bytes,
    // takes its MD5, and maps the first five digest bytes modulo 26 into the letter table. Each
    // tag is followed by a space, like the tags built below.
    testing_support::run_command(
        "python3 -c \"import hashlib\n"
        "for t in (0, 1234, 4294967295):\n"
        "    d = hashlib.md5(str(t).encode().ljust(16, b'\\0')).digest()\n"
        "    print(''.join('XVUTEQYONMLGIHJZFSDCBARKWP'[b % 26] for b in d[:5]), end=' ')\"",
        &expected);
    PdfWriter* ctx = pdfw_create_default();
    std::string tags;
    for (uint32_t tick : ticks) {
        pdfw_make_resource_tag_at(ctx, tick);
        tags += std::string(ctx->resourceTag) + " ";
    }
    EXPECT_EQ(tags, expected);
    pdfw_delete(ctx);
}

TEST(Bookmarks, OutlineTreeWithCountsAndDestinations) {
    TempDir dir;
    std::string path = dir.file("b.pdf");
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    pdfw_begin_page(ctx, 300, 300);
    // 0 places an item at the top level, and the last argument is 1 for open and 0 for closed. The
    // returned number is used as the parent of later items.
    int first = pdfw_add_bookmark(ctx, "One (1)", 0, 1);
    int closed = pdfw_add_bookmark(ctx, "Closed", 0, 0);
    pdfw_end_page(ctx);
    pdfw_begin_page(ctx, 300, 300);
    pdfw_add_bookmark(ctx, "One.a", first, 1);
    pdfw_add_bookmark(ctx, "Closed.a", closed, 1);
    pdfw_add_bookmark(ctx, "Closed.b", closed, 1);
    // Each bookmark points at the page that is current when it is added.
    pdfw_add_bookmark(ctx, "\xE7\xAB\xA0", 0, 1);  // a CJK title
    // An unknown parent gives 0 and adds nothing.
    EXPECT_EQ(pdfw_add_bookmark(ctx, "no parent", 99, 1), 0);
    pdfw_end_page(ctx);
    ASSERT_EQ(pdfw_close(ctx), 1);
    EXPECT_EQ(qpdf_problems(path), "");

    // Follows each /First and /Next chain and prints Title@page, #Count when present, and the
    // children in parentheses.
    const char* program = R"(
catalog = objs[objs['trailer']['/Root']]
pages = objs[catalog['/Pages']]['/Kids']
def walk(ref):
    out = []
    while ref:
        e = objs[ref]
        page = pages.index(e['/Dest'][0]) + 1 if '/Dest' in e else 0
        text = '%s@%d' % (e['/Title'], page)
        if '/Count' in e:
            text += '#%d' % e['/Count']
        if '/First' in e:
            text += '(' + walk(e['/First']) + ')'
        out.append(text)
        ref = e.get('/Next')
    return ','.join(out)
root = objs[catalog['/Outlines']]
print(catalog.get('/PageMode'), root.get('/Count'), walk(root['/First']))
)";
    // An open item counts its visible descendants (One has #1), and a closed item has a negative
    // count of its children (#-2). The root's 4 counts One, One.a, Closed and the CJK item, since
    // Closed's children are hidden.
    EXPECT_EQ(
        python_on_objects(program, path),
        "/UseOutlines 4 One (1)@1#1(One.a@2),Closed@1#-2(Closed.a@2,Closed.b@2),\xE7\xAB\xA0@2");
}
