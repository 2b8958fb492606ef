// Incremental updates appended to opened files: the old bytes stay a prefix,
// the new section points back to the old one, every result is qpdf-clean and
// its pages keep their attributes and looks; stamped pages show the stamp;
// a failed or empty update leaves the file exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/grow_string.h"
#include "document/source_document.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/writer/import_fixtures.h"
#include "tests/fixtures/pdf_checks.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"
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

// A fixed /ID entry given to some source trailers; the identifiers check further down looks for
// the same two strings in the appended bytes.
constexpr char kIdEntry[] =
    "/ID [<000102030405060708090A0B0C0D0E0F><F0E0D0C0B0A090807060504030201000>]";
// The attributes line of a new 200 x 100 page.
constexpr char kNewPageLine[] = "[[0.0, 0.0, 200.0, 100.0], [0.0, 0.0, 200.0, 100.0], 0, [], []]";

// A magenta square in the lower-left corner of the page's visible area.
void draw_stamp(PdfWriter* ctx) {
    // ASSERT_TRUE returns only from this helper, so on failure apply_update still ends the page
    // update while the test is marked failed.
    StampGeometry g;
    ASSERT_TRUE(pdfw_stamp_geometry(ctx, &g));
    // Fill colour 1 0 1 is the magenta the checks count as (255, 0, 255); with the area's origin
    // at (0, 0) the square covers (10, 10) to (50, 50).
    pdfw_printf(ctx, "1 0 1 rg %f %f 40 40 re f\n", g.x + 10, g.y + 10);
}

// Stamping runs before any insertion, so stamp numbers are source page numbers; each insert
// position counts against the page order left by the earlier insertions.
struct Update {
    std::vector<int> stamp;     // source pages, in stamping order
    std::vector<int> insertAt;  // new pages: insert position, 0 = append
};

// Applies the update to the file at path as the document facade does;
// returns the close's result, or -2 when a step refused.
int apply_update(const std::string& path, const Update& update, const char* password = nullptr) {
    auto doc = open_source(path, password);
    if (!doc->isOk()) return -2;
    // A null writer counts as a refused step; the read-only test relies on getting -2 here or at
    // the open.
    PdfWriter* ctx = pdfw_from_source_document(doc.get(), nullptr);
    if (!ctx) return -2;
    int result = 0;
    for (int page : update.stamp) {
        // Any result other than 3 is a refusal: that page is skipped, the rest are still tried,
        // and the file is still closed, but -2 is returned instead of the close's result.
        if (pdfw_begin_page_update(ctx, doc.get(), page) != 3) {
            result = -2;
            continue;
        }
        draw_stamp(ctx);
        pdfw_end_page_update(ctx, doc.get(), page);
    }
    for (int at : update.insertAt) {
        pdfw_begin_page(ctx, 200, 100, at);
        // Fills the whole 200 x 100 page blue, so the checks can demand well over a thousand blue
        // pixels.
        pdfw_puts(ctx, "0 0 1 rg 0 0 200 100 re f\n");
        pdfw_end_page(ctx);
    }
    // The unchanged-file test closes without this call and expects no bytes written.
    pdfw_set_page_changed(ctx);
    int closed = pdfw_close_from_source(ctx, doc.get());
    // Success gives 1; the failed-write test expects the close to give -1.
    return result ? result : closed;
}

// std::stoll skips the whitespace after the keyword: "startxref\n1234\n%%EOF" gives 1234.
int64_t last_startxref(const std::string& file) {
    size_t at = file.rfind("startxref");
    return at == std::string::npos ? -1 : std::stoll(file.substr(at + 9));
}

// The value of /Prev in the last trailer, or -1.
int64_t last_prev(const std::string& file) {
    size_t trailer = file.rfind("trailer");
    std::smatch m;
    std::string tail = file.substr(trailer);
    // Finds the first /Prev after the last trailer keyword, that is, the one in the newest
    // section.
    if (!std::regex_search(tail, m, std::regex("/Prev (\\d+)"))) return -1;
    return std::stoll(m[1]);
}

// One classic table entry: byte offset, generation and the entry's kind letter.
struct XrefEntry {
    int64_t offset;
    int gen;
    char kind;
};

// The entries of the last cross-reference section of a file (a classic one).
std::map<int, XrefEntry> last_section(const std::string& file) {
    std::map<int, XrefEntry> entries;
    size_t at = static_cast<size_t>(last_startxref(file));
    // A last section that is a cross-reference stream gives an empty map.
    if (file.compare(at, 4, "xref") != 0) return entries;
    // Parses only the text between the xref keyword and the next trailer keyword.
    std::istringstream in(file.substr(at + 4, file.find("trailer", at) - at - 4));
    int first, count;
    // Each subsection is a "first count" header followed by count entries: "4 2" then two entries
    // fills numbers 4 and 5.
    while (in >> first >> count)
        for (int i = 0; i < count; ++i) {
            XrefEntry e;
            in >> e.offset >> e.gen >> e.kind;
            entries[first + i] = e;
        }
    return entries;
}

// Has qpdf rewrite the file with object streams, so the updates must append to a file whose
// objects are partly compressed.
std::string object_streams(const std::string& pdf, const TempDir& dir) {
    std::string in = dir.file("plain-for-streams.pdf");
    std::string out = dir.file("streams.pdf");
    write_file(in, pdf);
    run_command("qpdf --object-streams=generate '" + in + "' '" + out + "'");
    return read_file(out);
}

// count pages under two levels of nodes, the resources and the rotation
// inherited from the root.
std::string many_pages(int count) {
    PdfBuilder b;
    // Number 2 is the root node the catalog points to; 3 holds the shared font resources, and
    // numbering goes on from 4.
    int pages = 2;
    b.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.set(3, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>");
    std::string kids;
    int next = 4;
    for (int first = 1; first <= count; first += 7) {
        // A leaf node takes its number before its pages; each page is followed by its content
        // stream: node 4, page 5, content 6, page 7 and so on.
        int node = next++;
        std::string nodeKids;
        int n = 0;
        // Leaves hold at most seven pages: 25 pages give leaves of 7, 7, 7 and 4.
        for (int i = first; i < first + 7 && i <= count; ++i, ++n) {
            int page = next++;
            int content = next++;
            b.set(page, "<< /Type /Page /Parent " + std::to_string(node) + " 0 R /Contents " +
                            std::to_string(content) + " 0 R >>");
            b.setStream(content, "", "BT /F1 30 Tf 20 40 Td (" + std::to_string(i) + ") Tj ET");
            nodeKids += std::to_string(page) + " 0 R ";
        }
        b.set(node, "<< /Type /Pages /Parent 2 0 R /Kids [" + nodeKids + "] /Count " +
                        std::to_string(n) + " >>");
        kids += std::to_string(node) + " 0 R ";
    }
    b.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) +
                     " /Resources 3 0 R /MediaBox [0 0 150 100] /Rotate 180 >>");
    return b.build();
}

}  // namespace

TEST(PageUpdate, UpdatesAreAppendedAndKeepEveryPage) {
    TempDir dir;
    std::string classic = inherited_source();
    std::string withInfo = inherited_source("/Info 20 0 R " + std::string(kIdEntry));
    // Drops the line end that follows the end-of-file marker.
    std::string withoutLineEnd = classic.substr(0, classic.size() - 1);
    std::string streams = object_streams(withInfo, dir);
    // Without object streams the two stream cases would test only a plain table.
    ASSERT_NE(streams.find("/ObjStm"), std::string::npos);
    struct Case {
        const char* name;
        std::string source;
        Update update;
    } cases[] = {
        {"classic table without Info or ID, every page", classic, {{1, 2, 3, 4}, {}}},
        {"Info and ID, one page", withInfo, {{1}, {}}},
        {"generation-1 page", withInfo, {{4}, {}}},
        {"cross-reference stream and object streams", streams, {{2, 4}, {}}},
        {"no line end after %%EOF", withoutLineEnd, {{3}, {}}},
        {"bytes before the header", "junk\n" + classic, {{1, 3}, {}}},
        {"stamped, then a page inserted before it", classic, {{2}, {1}}},
        {"a page inserted, then stamping", classic, {{}, {3}}},
        {"pages appended to object streams", streams, {{1}, {0, 0}}},
        {"a stamped page moved to the next leaf by an insertion", many_pages(25), {{10, 11}, {1}}},
        {"many pages, pages inserted", many_pages(120), {{1, 120}, {5, 101}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = dir.file("source.pdf");
        std::string path = dir.file("updated.pdf");
        write_file(source, c.source);
        // The untouched copy at source supplies the expected summaries and renderings.
        write_file(path, c.source);
        ASSERT_EQ(apply_update(path, c.update), 1);
        std::string updated = read_file(path);
        ASSERT_GT(updated.size(), c.source.size());
        EXPECT_EQ(updated.compare(0, c.source.size(), c.source), 0) << "old bytes changed";
        // The first new object starts a line of its own, also after an old
        // end-of-file marker without a line end.
        EXPECT_TRUE(c.source.back() == '\n' || updated.compare(c.source.size(), 2, "\r\n") == 0);
        // The new section points back to the old one's start.
        EXPECT_EQ(last_prev(updated), last_startxref(c.source));
        EXPECT_EQ(qpdf_problems(path), "");

        // Source pages (by number) and new pages (0) in their new order.
        std::vector<std::string> sourceLines = summarize(source).pages;
        std::vector<int> order;
        // Example: four source pages with insertAt {1} give 0, 1, 2, 3, 4; with {0, 0} they give
        // 1, 2, 3, 4, 0, 0.
        for (size_t i = 1; i <= sourceLines.size(); ++i) order.push_back(static_cast<int>(i));
        for (int at : c.update.insertAt)
            order.insert(at > 0 ? order.begin() + (at - 1) : order.end(), 0);
        std::vector<std::string> expected;
        for (int page : order)
            expected.push_back(page ? sourceLines[static_cast<size_t>(page - 1)] : kNewPageLine);
        EXPECT_EQ(summarize(path).pages, expected);

        // Source pages look as they did, unless stamped; stamped pages show
        // the stamp; new pages are blue.
        std::vector<std::string> before = render_pages(source);
        std::vector<std::string> after = render_pages(path);
        ASSERT_EQ(after.size(), order.size());
        for (size_t p = 1; p <= order.size(); ++p) {
            int page = order[p - 1];
            int position = static_cast<int>(p);
            SCOPED_TRACE("page " + std::to_string(position) + ", source page " +
                         std::to_string(page));
            // Stamp numbers name source pages, matching the order entries and not positions.
            bool stamped = std::find(c.update.stamp.begin(), c.update.stamp.end(), page) !=
                           c.update.stamp.end();
            if (page == 0) {
                EXPECT_GT(pixels_of_colour(after[p - 1], 0, 0, 255), 1000);
            } else if (stamped) {
                EXPECT_GT(pixels_of_colour(after[p - 1], 255, 0, 255), 0);
            } else {
                // An untouched page must render identically to the same source page at its old
                // position.
                EXPECT_TRUE(after[p - 1] == before[static_cast<size_t>(page - 1)])
                    << "renders differently";
            }
        }
    }
}

TEST(PageUpdate, ObjectsKeepTheirNumbersGenerationsAndInformation) {
    TempDir dir;
    std::string path = dir.file("updated.pdf");
    std::string source = inherited_source("/Info 20 0 R " + std::string(kIdEntry));
    write_file(path, source);
    // Stamps the generation-1 page first, then page 1.
    ASSERT_EQ(apply_update(path, {{4, 1}, {}}), 1);
    std::string updated = read_file(path);
    std::string appended = updated.substr(source.size());
    // The generation-1 page under its own number and generation, in its
    // header and in its entry of the new section.
    std::map<int, XrefEntry> section = last_section(updated);
    ASSERT_EQ(section.count(kSourcePage4), 1u);
    EXPECT_EQ(section[kSourcePage4].gen, 1);
    // The entry's offset must land exactly on the object's header with its old generation.
    EXPECT_EQ(updated.compare(static_cast<size_t>(section[kSourcePage4].offset), 8,
                              std::to_string(kSourcePage4) + " 1 obj "),
              0);
    // The shared resources object is never written again.
    EXPECT_EQ(section.count(kSourceResources), 0u);
    // The information dictionary keeps its keys and bytes, unknown ones too.
    EXPECT_NE(
        appended.find(std::to_string(kSourceInfo) +
                      " 0 obj << /Title (Source) /Custom (kept) /Producer <feff00410042> >> "),
        std::string::npos);
    std::map<std::string, std::string> info = info_entries(path);
    EXPECT_EQ(info["/Custom"], "kept");
    EXPECT_EQ(info["/Producer"], "AB");
    // The identifiers stay.
    EXPECT_NE(appended.find(std::string("/ID [<000102030405060708090A0B0C0D0E0F>"
                                        "<F0E0D0C0B0A090807060504030201000>]")),
              std::string::npos);
    EXPECT_EQ(qpdf_problems(path), "");
}

TEST(PageUpdate, SplicingTouchesOnlyThePagesOwnEntries) {
    TempDir dir;
    PdfBuilder b;
    b.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    // Keys named like the page's own ones come first, inside an annotation
    // and a resource dictionary.
    b.set(3,
          "<< /Type /Page /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] "
          "/Contents (note) /Parent 5 0 R /Resources 5 0 R >>] "
          "/Resources << /Properties << /P1 << /Contents 4 0 R /Parent 2 0 R >> >> >> "
          "/Parent 2 0 R /Contents 4 0 R >>");
    b.setStream(4, "", "0 0 1 rg 100 100 50 50 re f");
    b.set(5, "<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] >>");
    std::string path = dir.file("updated.pdf");
    write_file(path, b.build());
    ASSERT_EQ(apply_update(path, {{1}, {}}), 1);
    EXPECT_EQ(qpdf_problems(path), "");
    // The page's contents become four streams with the old one second, and keys named like the
    // page's own inside the annotation and the /P1 dictionary keep their values; the page
    // resources gain /ProcSet.
    EXPECT_EQ(
        python_on_objects(
            "page = objs[objs[objs[objs['trailer']['/Root']]['/Pages']]['/Kids'][0]]\n"
            "annot = page['/Annots'][0]\n"
            "p1 = page['/Resources']['/Properties']['/P1']\n"
            "print(len(page['/Contents']), page['/Contents'][1], page['/Parent'] != '2 0 R',\n"
            "      annot['/Contents'], annot['/Parent'], annot['/Resources'],\n"
            "      p1['/Contents'], p1['/Parent'], sorted(page['/Resources'].keys()))",
            path),
        "4 4 0 R True note 5 0 R 5 0 R 4 0 R 2 0 R ['/ProcSet', '/Properties']");
    // Both the magenta stamp and the original blue square must show.
    EXPECT_GT(pixels_of_colour(path, 1, 255, 0, 255), 0);
    EXPECT_GT(pixels_of_colour(path, 1, 0, 0, 255), 0);
}

TEST(PageUpdate, NewResourcesJoinThePagesOwn) {
    TempDir dir;
    std::string source = dir.file("source.pdf");
    std::string path = dir.file("updated.pdf");
    write_file(source, inherited_source());
    write_file(path, inherited_source());
    auto doc = open_source(path);
    PdfWriter* ctx = pdfw_from_source_document(doc.get(), nullptr);
    ASSERT_NE(ctx, nullptr);
    // A form drawing a green square, named in the stamped page's resources.
    const std::string square = "0 1 0 rg 0 0 1 1 re f";
    // Writes a form object by hand; its /Length counts only the square's bytes, not the line ends
    // around them.
    int form = pdfw_begin_object(ctx, 0);
    pdfw_printf(ctx, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length %d >> stream\r\n",
                static_cast<int>(square.size()));
    pdfw_puts(ctx, square.c_str());
    pdfw_puts(ctx, "\rendstream endobj ");
    // Resources can be added only inside the page update, hence this order.
    ASSERT_EQ(pdfw_begin_page_update(ctx, doc.get(), 1), 3);
    pdfw_add_page_resource(ctx, "XObject", "FmTest", form);
    // Scales the unit form by 30, drawing a green square from (150, 100) to (180, 130).
    pdfw_puts(ctx, "q 30 0 0 30 150 100 cm /FmTest Do Q\n");
    pdfw_end_page_update(ctx, doc.get(), 1);
    pdfw_set_page_changed(ctx);
    ASSERT_EQ(pdfw_close_from_source(ctx, doc.get()), 1);
    // Releases the source before the file is read back.
    doc.reset();

    EXPECT_EQ(qpdf_problems(path), "");
    std::vector<std::string> lines = summarize(path).pages;
    std::vector<std::string> expected = summarize(source).pages;
    ASSERT_EQ(lines.size(), 4u);
    // Page 1's XObject names gain /FmTest, placed before /Im1; every other page line is unchanged.
    EXPECT_EQ(lines[0], std::regex_replace(expected[0], std::regex("\\[\"/Im1\"\\]"),
                                           "[\"/FmTest\", \"/Im1\"]"));
    EXPECT_GT(pixels_of_colour(path, 1, 0, 255, 0), 0);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(lines[i], expected[i]);
    // The shared resources object is never rewritten; the new name joins the page's own
    // dictionary.
    EXPECT_EQ(last_section(read_file(path)).count(kSourceResources), 0u);
}

TEST(PageUpdate, AnUnchangedFileKeepsItsBytes) {
    TempDir dir;
    std::string path = dir.file("source.pdf");
    std::string source = inherited_source();
    std::string noLineEnd = source.substr(0, source.size() - 1);
    for (const std::string& bytes : {source, noLineEnd}) {
        write_file(path, bytes);
        auto doc = open_source(path);
        PdfWriter* ctx = pdfw_from_source_document(doc.get(), nullptr);
        ASSERT_NE(ctx, nullptr);
        // A close without any page change still reports 1, and the file must keep its exact bytes.
        EXPECT_EQ(pdfw_close_from_source(ctx, doc.get()), 1);
        doc.reset();
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST(PageUpdate, AFileOpenedForReadingOnlyStaysAsItWas) {
    TempDir dir;
    std::string readOnly = dir.file("read-only.pdf");
    write_file(readOnly, inherited_source());
    chmod(readOnly.c_str(), 0444);
    // Permission bits do not stop the superuser, so the check is skipped then.
    if (geteuid() != 0) {
        EXPECT_EQ(apply_update(readOnly, {{1}, {}}), -2);
        EXPECT_EQ(read_file(readOnly), inherited_source());
    }
}

TEST(PageUpdate, AFailedWriteCutsTheFileBackToItsOldLength) {
    TempDir dir;
    std::string path = dir.file("source.pdf");
    std::string source = inherited_source();
    // Room 0 lets no byte be appended; 100 and 3000 allow a partial update before the limit is
    // hit.
    for (rlim_t room : {rlim_t{0}, rlim_t{100}, rlim_t{3000}}) {
        SCOPED_TRACE(room);
        write_file(path, source);
        pid_t pid = fork();
        if (pid == 0) {
            // Ignoring SIGXFSZ turns an oversized write into a write error rather than killing the
            // child.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {source.size() + room, source.size() + room};
            setrlimit(RLIMIT_FSIZE, &limit);
            // The child's exit status is 0 only when the close reports -1; _exit skips the test
            // framework's exit handlers in the fork.
            _exit(apply_update(path, {{1, 2, 3, 4}, {0}}) == -1 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the update did not fail";
        // After the failure the file must be cut back to its old bytes.
        EXPECT_EQ(read_file(path), source);
    }
}
