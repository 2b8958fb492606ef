// Stamping pages of existing files whose resources and annotations take the
// shapes found in the wild: the drawing's font and link are merged into the
// parsed page, and objects the source shares stay where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "document/source_document.h"
#include "support/grow_string.h"
#include "tests/drawing/drawing_fixtures.h"
#include "writer/page_update.h"

namespace {

using testing_support::PdfBuilder;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;

// Per page: its font names (sorted), its annotations in array order (subtype,
// and the address of a web link) and its ExtGState dictionary.
const char kPageReport[] = R"(
def r(v):
    while isinstance(v, str) and v.endswith(' R') and v in objs:
        v = objs[v]
    return v
def pages(node):
    node = r(node)
    if node.get('/Type') == '/Page':
        return [node]
    return [p for k in node['/Kids'] for p in pages(k)]
root = r(objs['trailer']['/Root'])
for page in pages(root['/Pages']):
    node, res = page, None
    while node is not None and res is None:
        res = node.get('/Resources')
        node = r(node['/Parent']) if '/Parent' in node else None
    res = r(res) or {}
    fonts = sorted(k[1:] for k in r(res.get('/Font', {})))
    annots = []
    for a in r(page.get('/Annots', [])):
        a = r(a)
        text = a['/Subtype'][1:]
        if '/A' in a and '/URI' in r(a['/A']):
            text += ':' + r(a['/A'])['/URI']
        annots.append(text)
    gs = json.dumps(r(res.get('/ExtGState', {})), sort_keys=True)
    print('fonts=%s annots=%s gs=%s' % (','.join(fonts), ','.join(annots), gs))
)";

// Used both as object 5 and as an inline dictionary inside a Font entry.
const char kHelvetica[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const char kSquare[] = "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] >>";
// The expected ExtGState as the report prints it, with sorted keys and references as "N 0 R"
// strings. Its font reference to object 5 must come through unchanged.
const char kGs[] = R"({"/GS1": {"/Font": ["5 0 R", 12], "/Type": "/ExtGState"}})";

struct Row {
    const char* name;
    int pages;
    // Builds the source; objects 1 to 5 are the catalog, the page tree root,
    // the first page, its content and a Helvetica font.
    std::function<void(PdfBuilder&)> build;
    std::vector<int> shared;  // source objects that must keep their offsets
    // Font names present before stamping, without the slash, as the report prints them.
    std::vector<std::string> oldFonts;
    std::string oldAnnots;  // "" or the old annotations, comma-separated
    std::string gs;         // the ExtGState as qpdf shows it
};

// The first page's dictionary with extra entries; pages 2 and 3 (objects 6
// and 7) are made alike when a row has three pages.
void basic(PdfBuilder& b, int pages, const std::string& pageEntries,
           const std::string& treeEntries = "") {
    // The builder numbers objects in the order they are added. With 3 pages the kids become "3 0 R
    // 6 0 R 7 0 R", matching the two page copies added last.
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids = "3 0 R";
    for (int p = 1; p < pages; ++p) kids += " " + std::to_string(5 + p) + " 0 R";
    b.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
          " /MediaBox [0 0 300 200] " + treeEntries + ">>");
    std::string page = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + pageEntries + ">>";
    b.add(page);
    b.addStream("", "BT /F1 1 Tf ET\n");
    b.add(kHelvetica);
    // The copies carry the same dictionary text, so they share object 4 as contents and object 2
    // as parent.
    for (int p = 1; p < pages; ++p) b.add(page);
}

// Each row puts the page's resources or annotations in one shape. shared lists the objects that
// must keep their old offsets, for example object 2 when fonts are inherited from the page tree.
const Row kRows[] = {
    {"EmptyResources", 1, [](PdfBuilder& b) { basic(b, 1, "/Resources <<>> "); }, {}, {}, "", "{}"},
    {"InheritedResources",
     1,
     [](PdfBuilder& b) { basic(b, 1, "", "/Resources << /Font << /FA 5 0 R >> >> "); },
     {2},
     {"FA"},
     "",
     "{}"},
    {"InlineFontDictionary",
     1,
     [](PdfBuilder& b) {
         basic(b, 1, std::string("/Resources << /Font << /FB ") + kHelvetica + " >> >> ");
     },
     {},
     {"FB"},
     "",
     "{}"},
    {"SharedFontObject",
     3,
     [](PdfBuilder& b) {
         // Object 8 follows the two page copies, and all three pages name it as their Font
         // dictionary.
         basic(b, 3, "/Resources << /Font 8 0 R >> ");
         b.add("<< /FC 5 0 R >>");
     },
     {8},
     {"FC"},
     "",
     "{}"},
    {"ExtGStateWithFont",
     1,
     [](PdfBuilder& b) {
         // The ExtGState's font array refers to object 5. The page has no Font dictionary before
         // stamping.
         basic(b, 1,
               "/Resources << /ExtGState << /GS1 << /Type /ExtGState /Font [5 0 R 12] >> >> >> ");
     },
     {},
     {},
     "",
     kGs},
    {"IndirectResources",
     1,
     [](PdfBuilder& b) {
         // The whole resources dictionary is object 6, reached from the page by reference.
         basic(b, 1, "/Resources 6 0 R ");
         b.add("<< /Font << /FD 5 0 R >> >>");
     },
     {6},
     {"FD"},
     "",
     "{}"},
    {"DirectAnnotsInline",
     1,
     [](PdfBuilder& b) {
         // Two inline annotations; the link must be appended after both.
         basic(b, 1, std::string("/Resources << >> /Annots [ ") + kSquare + " " + kSquare + " ] ");
     },
     {},
     {},
     "Square,Square",
     "{}"},
    {"IndirectAnnots",
     1,
     [](PdfBuilder& b) {
         // The Annots array is object 6 and its one annotation is object 7. Both must stay where
         // they were.
         basic(b, 1, "/Resources << >> /Annots 6 0 R ");
         b.add("[ 7 0 R ]");
         b.add(kSquare);
     },
     {6, 7},
     {},
     "Square",
     "{}"},
};

// Lets gtest print a row by its name.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class StampedResources : public testing::TestWithParam<Row> {};

TEST_P(StampedResources, FontAndLinkAreMergedAndSharedObjectsStay) {
    const Row& row = GetParam();
    testing_support::TempDir dir;
    std::string path = dir.file("source.pdf");
    PdfBuilder builder;
    row.build(builder);
    std::string old = builder.build();
    write_file(path, old);
    ASSERT_EQ(writer_checks::qpdf_problems(path), "");

    std::string tag;
    {
        SourceDocument source(new GrowString(path.c_str()), nullptr, nullptr);
        PdfWriter* ctx = pdfw_from_source_document(&source, nullptr);
        ASSERT_NE(ctx, nullptr);
        // The resource tag is read before drawing, because the new font's name is built from it
        // below.
        tag = ctx->resourceTag;
        int font = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
        // The font is found once and used on every page in turn. Each page is begun and ended
        // before the next.
        for (int p = 1; p <= row.pages; ++p) {
            ASSERT_GT(pdfw_begin_page_update(ctx, &source, p), 0);
            pdfw_set_font(ctx, font, 20);
            std::string codes = pdfw_utf8_to_font_codes(ctx, font, "Stamped");
            pdfw_show_xy(ctx, codes.c_str(), 0, 20, 100);
            // The parentheses in the address must survive string escaping and come back unchanged
            // in the report.
            ASSERT_TRUE(pdfw_add_weblink(ctx, 20, 100, 120, 120, "https://example.org/(a)"));
            pdfw_end_page_update(ctx, &source, p);
        }
        ASSERT_EQ(pdfw_close_from_source(ctx, &source), 1);
    }

    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    std::string updated = read_file(path);
    ASSERT_GT(updated.size(), old.size());
    // An incremental update only appends, so the old file must be an unchanged prefix.
    EXPECT_EQ(updated.compare(0, old.size(), old), 0) << "old bytes are not a prefix";

    std::vector<std::string> fonts = row.oldFonts;
    // The drawing's font is named "F", then the tag, then "0". It is sorted with the old names to
    // match the report's order.
    fonts.push_back("F" + tag + "0");
    std::sort(fonts.begin(), fonts.end());
    std::string fontList;
    for (const std::string& f : fonts) fontList += (fontList.empty() ? "" : ",") + f;
    // The link comes after the old annotations, in array order.
    std::string annots =
        row.oldAnnots + (row.oldAnnots.empty() ? "" : ",") + "Link:https://example.org/(a)";
    std::string expected;
    // Every page is expected to give the same report line; the lines are joined by newlines.
    for (int p = 0; p < row.pages; ++p)
        expected += (p ? "\n" : "") + ("fonts=" + fontList + " annots=" + annots + " gs=" + row.gs);
    EXPECT_EQ(writer_checks::python_on_objects(kPageReport, path), expected);

    std::string xref;
    ASSERT_EQ(run_command("qpdf --show-xref '" + path + "'", &xref), 0);
    // offsetOf is where the builder wrote the object. The xref line must still give that offset,
    // so no new copy of the object was written.
    for (int num : row.shared) {
        std::string line = std::to_string(num) +
                           "/0: uncompressed; offset = " + std::to_string(builder.offsetOf(num)) +
                           "\n";
        EXPECT_NE(xref.find(line), std::string::npos) << "object " << num << " moved:\n" << xref;
    }

    std::string txt = dir.file("pages.txt");
    std::string log;
    ASSERT_EQ(run_command("mutool draw -F txt -o '" + txt + "' '" + path + "'", &log), 0) << log;
    std::string text = read_file(txt);
    size_t found = 0;
    // Each search starts one past the last hit, so every occurrence is counted. One per page is
    // expected.
    for (size_t at = 0; (at = text.find("Stamped", at)) != std::string::npos; ++at) ++found;
    EXPECT_EQ(found, static_cast<size_t>(row.pages)) << text;
}

// Test names come from the row names.
INSTANTIATE_TEST_SUITE_P(Shapes, StampedResources, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
