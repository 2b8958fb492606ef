// Link annotations on new pages: the four kinds, their destinations, the
// border settings they take, and the calls that refuse a link.
#include <gtest/gtest.h>

#include <string>

#include "tests/drawing/drawing_fixtures.h"

namespace {

// Per annotation of each page, in order: its entries as qpdf shows them,
// /Rect only when it is not [0 0 10 10], with the destination page given by its page number.
const char kLinks[] = R"(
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
order = []
def refs(node):
    for k in r(node)['/Kids']:
        if r(k).get('/Type') == '/Page':
            order.append(k)
        else:
            refs(k)
refs(root['/Pages'])
for page in pages(root['/Pages']):
    for a in page.get('/Annots', []):
        a = dict(r(a))
        if a['/Rect'] == [0, 0, 10, 10]:
            del a['/Rect']
        if '/Dest' in a:
            a['/Dest'] = ['page%d' % (order.index(a['/Dest'][0]) + 1)] + a['/Dest'][1:]
        print(json.dumps(a, sort_keys=True))
)";

// The expected lines pair with the calls in order: a local link with no view gets /XYZ null null 0
// and "fitbbox" gets /FitB, while a remote link's page goes out one lower (4 becomes 3, 1 becomes
// 0) with /Fit or /FitH null.
TEST(Links, TheFourKindsAndTheirDestinations) {
    Canvas c;
    c.page();
    EXPECT_TRUE(pdfw_add_locallink(c.ctx, 0, 0, 10, 10, 3, nullptr));
    EXPECT_TRUE(pdfw_add_locallink(c.ctx, 0, 0, 10, 10, 2, "fitbbox"));
    EXPECT_TRUE(pdfw_add_pdflink(c.ctx, 0, 0, 10, 10, "other (1).pdf", 4, nullptr));
    EXPECT_TRUE(pdfw_add_pdflink(c.ctx, 0, 0, 10, 10, "b.pdf", 1, "fitwidth"));
    // The parentheses here and in the file names below must come back from qpdf whole, so the
    // strings are written so that they parse back intact.
    EXPECT_TRUE(pdfw_add_weblink(c.ctx, 0, 0, 10, 10, "https://example.org/a)b"));
    // Only this link has a rectangle other than [0 0 10 10], so only its /Rect is printed,
    // fractions kept.
    EXPECT_TRUE(pdfw_add_launchlink(c.ctx, 1.5, 2, 300, 400.25, "run (me).sh"));
    pdfw_end_page(c.ctx);
    // Pages 2 and 3 are begun so the local links' targets exist; kLinks rewrites each /Dest page
    // reference as that page's number.
    pdfw_begin_page(c.ctx, 612, 792);
    pdfw_end_page(c.ctx);
    pdfw_begin_page(c.ctx, 612, 792);
    pdfw_end_page(c.ctx);
    std::string path = c.path();
    ASSERT_EQ(c.close(), "");
    // Each printed line is one annotation with its keys sorted, so the expected text fixes both
    // the order and the entries.
    EXPECT_EQ(writer_checks::python_on_objects(kLinks, path),
              R"({"/Dest": ["page3", "/XYZ", null, null, 0], "/Subtype": "/Link", "/Type": "/Annot"}
{"/Dest": ["page2", "/FitB"], "/Subtype": "/Link", "/Type": "/Annot"}
{"/A": {"/D": [3, "/Fit"], "/F": {"/F": "other (1).pdf", "/Type": "/Filespec"}, "/S": "/GoToR"}, "/Subtype": "/Link", "/Type": "/Annot"}
{"/A": {"/D": [0, "/FitH", null], "/F": {"/F": "b.pdf", "/Type": "/Filespec"}, "/S": "/GoToR"}, "/Subtype": "/Link", "/Type": "/Annot"}
{"/A": {"/S": "/URI", "/URI": "https://example.org/a)b"}, "/Subtype": "/Link", "/Type": "/Annot"}
{"/A": {"/F": {"/F": "run (me).sh", "/Type": "/Filespec"}, "/S": "/Launch"}, "/Rect": [1.5, 2, 300, 400.25], "/Subtype": "/Link", "/Type": "/Annot"})");
}

TEST(Links, BordersFollowTheSettingsInForce) {
    Canvas c;
    c.page();
    struct Case {
        const char* style;
        double width;
    };
    // Solid at width 1 writes no border entries at all, a null style at width 0 writes /W 0 with
    // no style, and dashed adds /D [3 3] and /S /D to the width.
    const Case cases[] = {{"solid", 1}, {nullptr, 0}, {"solid", 2}, {"dashed", 2}};
    for (const Case& k : cases) {
        // Each link takes the border settings in force when it is added, so the order of set and
        // add calls decides what each one carries.
        pdfw_set_border_style(c.ctx, k.style, k.width);
        EXPECT_TRUE(pdfw_add_weblink(c.ctx, 0, 0, 10, 10, "u"));
    }
    pdfw_set_border_style(c.ctx, "wavy", -1);  // both reported; the dashed width-2 style stays
    EXPECT_TRUE(pdfw_add_weblink(c.ctx, 0, 0, 10, 10, "u"));
    pdfw_end_page(c.ctx);
    std::string path = c.path();
    ASSERT_EQ(c.close(), "");
    // Every annotation here shares this URI action, so it is spliced in front of each expected
    // entry.
    const char* action = R"("/A": {"/S": "/URI", "/URI": "u"}, )";
    std::string dashed = std::string("{") + action +
                         R"("/BS": {"/D": [3, 3], "/S": "/D", "/Type": "/Border", "/W": 2}, )" +
                         R"("/Border": [0, 0, 2, [3, 3]], "/C": [0, 0, 0], )" +
                         R"("/Subtype": "/Link", "/Type": "/Annot"})";
    // The fifth line repeats the dashed one, showing that the refused "wavy", -1 call left the
    // settings untouched.
    EXPECT_EQ(
        writer_checks::python_on_objects(kLinks, path),
        std::string("{") + action + R"("/Subtype": "/Link", "/Type": "/Annot"})" + "\n" + "{" +
            action +
            R"("/BS": {"/Type": "/Border", "/W": 0}, "/Border": [0, 0, 0], "/C": [0, 0, 0], )" +
            R"("/Subtype": "/Link", "/Type": "/Annot"})" + "\n" + "{" + action +
            R"("/BS": {"/Type": "/Border", "/W": 2}, "/Border": [0, 0, 2], "/C": [0, 0, 0], )" +
            R"("/Subtype": "/Link", "/Type": "/Annot"})" + "\n" + dashed + "\n" + dashed);
}

TEST(Links, RefusedCallsAddNothing) {
    Canvas c;
    EXPECT_FALSE(pdfw_add_weblink(c.ctx, 0, 0, 10, 10, "u"));  // no page open
    c.page();
    // Page numbers below 1 are refused, as are the null file, URL and command strings below.
    EXPECT_FALSE(pdfw_add_locallink(c.ctx, 0, 0, 10, 10, 0, nullptr));
    EXPECT_FALSE(pdfw_add_locallink(c.ctx, 0, 0, 10, 10, -5, nullptr));
    EXPECT_FALSE(pdfw_add_pdflink(c.ctx, 0, 0, 10, 10, nullptr, 1, nullptr));
    EXPECT_FALSE(pdfw_add_weblink(c.ctx, 0, 0, 10, 10, nullptr));
    EXPECT_FALSE(pdfw_add_launchlink(c.ctx, 0, 0, 10, 10, nullptr));
    pdfw_end_page(c.ctx);
    std::string path = c.path();
    ASSERT_EQ(c.close(), "");
    // An empty result means no page holds any annotation, so no refused call left a partial one
    // behind.
    EXPECT_EQ(writer_checks::python_on_objects(kLinks, path), "");
}

}  // namespace
