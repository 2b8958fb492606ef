/*
 * Checks outline reading. Small PDFs are assembled with PdfBuilder, written to a temporary
 * directory and opened as a SourceDocument. The outline tree, its actions and its destinations are
 * then compared with expected values, or with qpdf's JSON output reduced to lines by a helper
 * script. outline_document lays out the objects, while outline_lines and dest_text flatten what
 * was read into one text line per item. The remaining tests build NavDestination, NavUri and
 * file_spec_to_path directly on fetched objects to cover malformed and edge-case input.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "document/outline.h"
#include "document/source_document.h"
#include "pdf/cross_ref_table.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/utf8_text.h"

using namespace testing_support;

namespace {
// Indirect reference text with generation 0, e.g. ref(5) gives "5 0 R".
std::string ref(int num) {
    return std::to_string(num) + " 0 R";
}

// Every call writes the same in.pdf, so a later document built in the same directory replaces the
// file's bytes; mode is handed unchanged to the SourceDocument constructor.
std::unique_ptr<SourceDocument> open_built(const TempDir& dir, const PdfBuilder& pdf,
                                           int mode = 0) {
    write_file(dir.file("in.pdf"), pdf.build());
    return std::make_unique<SourceDocument>(new GrowString(dir.file("in.pdf").c_str()), nullptr,
                                            nullptr, nullptr, mode);
}

// %g keeps numbers short with no trailing zeros, so 700 prints as 700 and 30.5 as 30.5.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The destination array as qpdf prints it, from what was read.
std::string dest_text(const NavAction* action) {
    // Any action other than GoTo, and a GoTo without an explicit destination, both print none.
    if (!action || action->kind() != NavActionKind::GoTo) return "none";
    const NavDestination* d = static_cast<const NavGoTo*>(action)->target.destination.get();
    if (!d) return "none";
    // pageNum() is one more than the number written in the array (the Destinations test reads [0
    // /Fit] as page 1), so 1 is subtracted to print the array's own value; page references print
    // as num 0 R.
    std::string page = d->isPageRef() ? ref(d->pageRef().num) : std::to_string(d->pageNum() - 1);
    // XYZ values the array leaves out print as null, so [4 0 R /XYZ null null 1.5] comes back as 4
    // 0 R /XYZ null null 1.5.
    auto opt = [](bool given, double v) { return given ? number(v) : std::string("null"); };
    switch (d->kind()) {
        case DestinationKind::LeftTopZoom:
            return page + " /XYZ " + opt(d->changeLeft(), d->left()) + " " +
                   opt(d->changeTop(), d->top()) + " " + opt(d->changeZoom(), d->zoom());
        case DestinationKind::FitPage:
            return page + " /Fit";
        case DestinationKind::FitBox:
            return page + " /FitB";
        case DestinationKind::FitWidth:
            return page + " /FitH " + number(d->top());
        case DestinationKind::FitBoxWidth:
            return page + " /FitBH " + number(d->top());
        case DestinationKind::FitHeight:
            return page + " /FitV " + number(d->left());
        case DestinationKind::FitBoxHeight:
            return page + " /FitBV " + number(d->left());
        case DestinationKind::FitRect:
            return page + " /FitR " + number(d->left()) + " " + number(d->bottom()) + " " +
                   number(d->right()) + " " + number(d->top());
    }
    // Fallback for a kind the switch does not list.
    return "?";
}

// Writes one line per item, depth first: depth, title as UTF-8, 1 or 0 for open or closed when the
// item has kids and - when it has none, then the destination text.
void outline_lines(const std::vector<std::unique_ptr<OutlineItem>>& items, int depth,
                   std::string* out) {
    for (const auto& item : items) {
        // openKids() runs before kids() is read on every item, so the child list is loaded before
        // it is tested for emptiness and recursed into.
        item->openKids();
        bool kids = !item->kids()->empty();
        *out += std::to_string(depth) + " | " + testing_support::utf8_of(item->title()) + " | " +
                (kids ? (item->startsOpen() ? "1" : "0") : "-") + " | " +
                dest_text(item->action()) + "\n";
        outline_lines(*item->kids(), depth + 1, out);
    }
}

// Two pages and an outline item for each entry of items: {title, entries}.
// Items given as kids of the previous top item start with ">".
PdfBuilder outline_document(const std::vector<std::pair<std::string, std::string>>& items) {
    PdfBuilder pdf;
    // These three are reserved first, so the catalog, page tree and outline root become objects 1,
    // 2 and 3, and the pages become 4 and 5, as the tests' arrays assume.
    int catalog = pdf.reserve(), pages = pdf.reserve(), outlines = pdf.reserve();
    int p1 = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 200 200] >>");
    int p2 = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 200 200] >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(p1) + " " + ref(p2) + "] /Count 2 >>");
    pdf.set(catalog,
            "<< /Type /Catalog /Pages " + ref(pages) + " /Outlines " + ref(outlines) + " >>");
    struct Node {
        int num;
        std::string title, entries;
        std::vector<Node> kids;
    };
    std::vector<Node> top;
    // Each item reserves its object number in input order; a > item is added to the kids of the
    // most recent top-level item, so only one level of nesting can be described.
    for (const auto& [title, entries] : items) {
        bool kid = title[0] == '>';
        Node n{pdf.reserve(), kid ? title.substr(1) : title, entries, {}};
        (kid ? top.back().kids : top).push_back(n);
    }
    // A generic lambda that is passed itself as self, because a lambda cannot name itself to
    // recurse. Each item gets /Parent, a /Next to its following sibling, and /First and /Last when
    // it has kids; no /Prev is written.
    auto write_list = [&](auto& self, std::vector<Node>& list, int parent) -> void {
        for (size_t i = 0; i < list.size(); ++i) {
            Node& n = list[i];
            std::string body = "<< /Title " + n.title + " /Parent " + ref(parent) + " " + n.entries;
            if (i + 1 < list.size()) body += " /Next " + ref(list[i + 1].num);
            if (!n.kids.empty())
                body += " /First " + ref(n.kids.front().num) + " /Last " + ref(n.kids.back().num);
            pdf.set(n.num, body + " >>");
            self(self, n.kids, n.num);
        }
    };
    // The outline root is written last because it needs the numbers of the first and last
    // top-level items.
    write_list(write_list, top, outlines);
    pdf.set(outlines, "<< /Type /Outlines /First " + ref(top.front().num) + " /Last " +
                          ref(top.back().num) + " >>");
    return pdf;
}
}  // namespace

// The titles cover a raw non-ASCII byte and a hex-string title. A positive /Count marks an open
// item and -1 a closed one, and the URI item has no destination, so it prints none.
TEST(OutlineTest, MatchesQpdf) {
    // Pages are objects 4 and 5.
    PdfBuilder pdf = outline_document({
        {"(Chapter \x80 one)", "/Dest [4 0 R /XYZ 10 700 2] /Count 2"},
        {">(Section)", "/A << /S /GoTo /D [5 0 R /FitH 500] >>"},
        {">(Link)", "/A << /S /URI /URI (http://example.org/) >>"},
        {"<FEFF00C4006B20AC>", "/Dest [5 0 R /Fit] /Count -1"},
        {">(Rectangle)", "/Dest [4 0 R /FitR 10 20 30.5 40]"},
        {"(Box)", "/Dest [5 0 R /FitBV 12]"},
        {"(Zoom only)", "/Dest [4 0 R /XYZ null null 1.5]"},
    });
    TempDir dir;
    auto doc = open_built(dir, pdf);
    ASSERT_TRUE(doc->isOk());
    std::string ours;
    outline_lines(doc->getOutline()->items(), 0, &ours);
    std::string theirs;
    // qpdf's JSON is piped through the helper script kept beside the tests; the command's output
    // is shown if it exits nonzero.
    ASSERT_EQ(run_command("qpdf --json --json-key=outlines " + dir.file("in.pdf") + " | python3 " +
                              filter_test::beside_tests("qpdf_outline_lines.py"),
                          &theirs),
              0)
        << theirs;
    EXPECT_EQ(ours, theirs);
    // The outline must also read without producing any warning.
    EXPECT_EQ(doc->getWarnings().total(), 0);
}

TEST(OutlineTest, ListsAndActions) {
    PdfBuilder pdf = outline_document({
        {"(A)", "/Dest [4 0 R /Fit] /A << /S /URI /URI (x:y) >>"},  // destination beats action
        {"(B)", "/A << /S /GoToR /F (other.pdf) /D (chapter) >>"},
        {"(C)", "/A << /S /Named /N /NextPage >>"},
        {"(D)", "/A << /S /Launch /F << /Unix (/usr/bin/x) /F (x.exe) >> >>"},
        {"(E)", "/A << /S /Launch /Win << /F (c:\\\\x.exe) /P (-v) >> >>"},
        {"(F)", "/A << /S /Movie /Annotation 9 0 R >>"},
        {"(G)", "/A << /S /SetOCGState >>"},
        {"(H)", "/A << /S /Named /N (NotAName) >>"},  // not usable: no action
    });
    TempDir dir;
    auto doc = open_built(dir, pdf, 1);
    ASSERT_TRUE(doc->isOk());
    const auto& items = doc->getOutline()->items();
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0]->action()->kind(), NavActionKind::GoTo);
    auto* goToR = dynamic_cast<const NavGoToR*>(items[1]->action());
    ASSERT_TRUE(goToR);
    // GoToR keeps both the file name and a named, rather than explicit, destination.
    EXPECT_STREQ(goToR->fileName->getCString(), "other.pdf");
    EXPECT_STREQ(goToR->target.namedDestination->getCString(), "chapter");
    EXPECT_STREQ(dynamic_cast<const NavNamed*>(items[2]->action())->name->getCString(), "NextPage");
    // From the launch file specification dictionary, /Unix is chosen over /F.
    EXPECT_STREQ(dynamic_cast<const NavLaunch*>(items[3]->action())->fileName->getCString(),
                 "/usr/bin/x");
    auto* win = dynamic_cast<const NavLaunch*>(items[4]->action());
    ASSERT_TRUE(win);
    // A /Win dictionary supplies the parameters from its /P entry.
    EXPECT_STREQ(win->parameters->getCString(), "-v");
    EXPECT_EQ(dynamic_cast<const NavMovie*>(items[5]->action())->annotationRef.num, 9);
    // An action type with no dedicated class keeps its /S name as text.
    EXPECT_STREQ(dynamic_cast<const NavUnknown*>(items[6]->action())->type->getCString(),
                 "SetOCGState");
    EXPECT_EQ(items[7]->action(), nullptr);
}

TEST(OutlineTest, NextChainsEndAtARepeat) {
    // Three items whose third points back to the first; Last names none of them.
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // /Last names object 8, which does not exist, so only the /Next chain decides where the list
    // ends: 4, 5, 6 and back to 4 stops at the repeat with three items and a warning.
    pdf.add("<< /First 4 0 R /Last 8 0 R >>");
    pdf.add("<< /Title (1) /Next 5 0 R >>");
    pdf.add("<< /Title (2) /Next 6 0 R >>");
    pdf.add("<< /Title (3) /Next 4 0 R >>");
    TempDir dir;
    auto doc = open_built(dir, pdf);
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getOutline()->items().size(), 3u);
    EXPECT_TRUE(doc->getWarnings().contains("Loop detected in outline"));

    // A long list stays linear: 10,000 items, then a jump back into the middle.
    PdfBuilder big;
    big.add("<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>");
    big.add("<< /Type /Pages /Kids [] /Count 0 >>");
    const int n = 10000;
    // Items are objects 4 to 10003, so /Last names 10004, one past the final item.
    big.add("<< /First 4 0 R /Last " + ref(4 + n) + " >>");
    // The last item's /Next points to 4 + 5000 = 5004, which has already been visited, so the walk
    // ends with exactly 10000 items.
    for (int i = 0; i < n; ++i)
        big.add("<< /Title (x) /Next " + ref(i + 1 < n ? 5 + i : 4 + n / 2) + " >>");
    auto bigDoc = open_built(dir, big);
    EXPECT_EQ(bigDoc->getOutline()->items().size(), static_cast<size_t>(n));
}

TEST(OutlineTest, Destinations) {
    struct Case {
        const char* array;
        bool ok;
        DestinationKind kind;
        int page;           // page number, or -object number when given as a reference
        const char* flags;  // changeLeft, changeTop, changeZoom
    } cases[] = {
        {"[0 /Fit]", true, DestinationKind::FitPage, 1, "000"},
        {"[4 0 R /XYZ null 700 2]", true, DestinationKind::LeftTopZoom, -4, "011"},
        {"[4 0 R /XYZ]", true, DestinationKind::LeftTopZoom, -4, "000"},
        {"[4 0 R /XYZ /a 1 1]", false, DestinationKind::LeftTopZoom, 0, ""},
        {"[4 0 R /FitR 1 /x 3 4]", true, DestinationKind::FitPage, -4, "000"},
        {"[4 0 R /FitR 1 2 3]", false, DestinationKind::FitRect, 0, ""},
        {"[4 0 R /FitH]", false, DestinationKind::FitWidth, 0, ""},
        {"[4 0 R /FitBV /q]", true, DestinationKind::FitBoxHeight, -4, "000"},
        {"[4 0 R /FitBH 9]", true, DestinationKind::FitBoxWidth, -4, "010"},
        {"[4 0 R]", false, DestinationKind::LeftTopZoom, 0, ""},
        {"[(p) /Fit]", false, DestinationKind::LeftTopZoom, 0, ""},
        {"[4 0 R /Zoom]", false, DestinationKind::LeftTopZoom, 0, ""},
        {"[-1 /Fit]", false, DestinationKind::LeftTopZoom, 0, ""},
        {"[2147483647 /Fit]", false, DestinationKind::LeftTopZoom, 0, ""},
        {"[2147483646 /Fit]", true, DestinationKind::FitPage, INT_MAX, "000"},
    };
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // pdf.add numbers objects consecutively, so case i is object first + i; first is 3 here, after
    // the catalog and page tree.
    int first = 0;
    for (const Case& c : cases) {
        int num = pdf.add(c.array);
        if (!first) first = num;
    }
    TempDir dir;
    auto doc = open_built(dir, pdf);
    ASSERT_TRUE(doc->isOk());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ScopedValue array;
        doc->getXRef()->fetch(first + static_cast<int>(i), 0, array.get());
        ASSERT_TRUE(array->isArray());
        // Built straight from the array. The cases expect 2147483646 to read as INT_MAX and
        // 2147483647 to fail, because the page number is one more than the array value. A /FitR
        // with a non-number still reads, but as FitPage, and a missing coordinate makes the
        // destination fail.
        NavDestination d(array->u.array);
        EXPECT_EQ(d.isOk(), c.ok) << c.array;
        // When validity differs, the mismatch has already been reported above and there is nothing
        // more to compare.
        if (!c.ok || !d.isOk()) continue;
        EXPECT_EQ(d.kind(), c.kind) << c.array;
        // Negating reference object numbers lets one int column hold both page forms, e.g. 4 0 R
        // compares as -4.
        EXPECT_EQ(d.isPageRef() ? -d.pageRef().num : d.pageNum(), c.page) << c.array;
        // Flags are written as three digits, e.g. [4 0 R /XYZ null 700 2] gives 011 because left
        // is null.
        std::string flags = std::string(d.changeLeft() ? "1" : "0") + (d.changeTop() ? "1" : "0") +
                            (d.changeZoom() ? "1" : "0");
        EXPECT_EQ(flags, c.flags) << c.array;
    }
}

TEST(OutlineTest, UrisAndFilePaths) {
    struct Case {
        const char* value;
        const char* base;
        const char* expected;  // null: no URI
    } uris[] = {
        {"(mailto:x)", "http://b/", "mailto:x"},
        {"(www.example.org/a)", nullptr, "http://www.example.org/a"},
        {"(/rel/x.html)", "http://host/dir", "http://host/dir/rel/x.html"},
        {"(rel.html)", "http://host/q?", "http://host/q?rel.html"},
        {"(rel.html)", "http://host/", "http://host/rel.html"},
        {"(rel.html)", nullptr, "rel.html"},
        {"(a/b:c)", nullptr, "a/b:c"},
        {"/NotAString", nullptr, nullptr},
    };
    struct PathCase {
        const char* spec;
        const char* expected;
    } paths[] = {
        {"(/c/docs/a.pdf)", "/c/docs/a.pdf"},
        {"(/server/share/a.pdf)", "/server/share/a.pdf"},
        {"(a/b\\\\/c.pdf)", "a/b/c.pdf"},
        {"(//host/a.pdf)", "/host/a.pdf"},
        {"(docs/a.pdf)", "docs/a.pdf"},
        {"<< /Unix (/home/u/a.pdf) /DOS (C:\\\\a.pdf) /F (a.pdf) >>", "/home/u/a.pdf"},
        {"<< /DOS (C:\\\\a.pdf) /F (sub/a.pdf) >>", "sub/a.pdf"},
        {"7", nullptr},
    };
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // The catalog and page tree take objects 1 and 2, so the URI values start at 3 and the path
    // specifications follow right after them.
    int firstUri = 3;
    for (const auto& u : uris) pdf.add(u.value);
    int firstPath = firstUri + static_cast<int>(std::size(uris));
    for (const auto& p : paths) pdf.add(p.spec);
    TempDir dir;
    auto doc = open_built(dir, pdf);
    ASSERT_TRUE(doc->isOk());
    for (size_t i = 0; i < std::size(uris); ++i) {
        ScopedValue v;
        doc->getXRef()->fetch(firstUri + static_cast<int>(i), 0, v.get());
        std::unique_ptr<GrowString> base(uris[i].base ? new GrowString(uris[i].base) : nullptr);
        NavUri uri(v.get(), base.get());
        if (!uris[i].expected) {
            EXPECT_FALSE(uri.isOk()) << uris[i].value;
            continue;
        }
        ASSERT_TRUE(uri.isOk()) << uris[i].value;
        EXPECT_STREQ(uri.uri->getCString(), uris[i].expected) << uris[i].value;
    }
    for (size_t i = 0; i < std::size(paths); ++i) {
        ScopedValue v;
        doc->getXRef()->fetch(firstPath + static_cast<int>(i), 0, v.get());
        // The expectations are these: a doubled leading slash collapses to one, a backslash before
        // / is dropped, and a dictionary prefers /Unix and then /F over /DOS. A number gives null.
        auto path = file_spec_to_path(v.get());
        if (!paths[i].expected) {
            EXPECT_EQ(path, nullptr) << paths[i].spec;
            continue;
        }
        ASSERT_TRUE(path) << paths[i].spec;
        EXPECT_STREQ(path->getCString(), paths[i].expected) << paths[i].spec;
    }
}
