#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/document_catalog.h"
#include "support/grow_string.h"
#include "document/source_document.h"
#include "tests/fixtures/pdf_builder.h"

using namespace testing_support;

namespace {
std::string ref(int n) { return std::to_string(n) + " 0 R"; }

struct Opened {
    TempDir dir;
    std::unique_ptr<SourceDocument> doc;
    DocumentCatalog* catalog() { return doc->getCatalog(); }
};

std::unique_ptr<Opened> open_built(const PdfBuilder& pdf) {
    auto o = std::make_unique<Opened>();
    write_file(o->dir.file("t.pdf"), pdf.build());
    o->doc = std::make_unique<SourceDocument>(new GrowString(o->dir.file("t.pdf").c_str()), nullptr, nullptr);
    return o;
}

// Catalog 1, page tree root 2; leaves get the given extra entries.
PdfBuilder tree_with(const std::string& rootExtra, const std::vector<std::string>& leafExtras) {
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    int root = pdf.reserve();
    std::string kids;
    for (const auto& extra : leafExtras)
        kids += ref(pdf.add("<< /Type /Page /Parent 2 0 R " + extra + " >>")) + " ";
    pdf.set(root, "<< /Type /Pages /Kids [" + kids + "] " + rootExtra + " >>");
    return pdf;
}

bool is_unusable(PageEntry* page) {
    const PageRect& m = page->getAttrs()->getMediaBox();
    return m.x1 == 0 && m.y1 == 0 && m.x2 == 50 && m.y2 == 50 && page->getContents().isNull();
}
}  // namespace

TEST(DocumentCatalogTest, PageCounts) {
    struct Case {
        const char* name;
        std::string rootExtra;
        int leaves;
        int expected;
        int farObject = 0;  // an object of this number besides the tree
        int freeEntries = 0;  // free entries the table lists besides
    } cases[] = {
        // A root without a count holding several pages would hide all but
        // one: its leaves are counted.
        {"no count counts the leaves", "", 3, 3},
        {"count 0 counts the leaves", "/Count 0", 3, 3},
        {"exact count", "/Count 3", 3, 3},
        {"hostile count takes the leaves found", "/Count 2147483647", 2, 2},
        {"count above leaves", "/Count 5", 4, 5},
        // No more pages than the table has objects, however high their numbers.
        {"hostile count below a far object number", "/Count 7999999", 2, 2, 7999999},
        // Nor more than it has objects in use, however many entries are free.
        {"hostile count below the free entries", "/Count 500", 2, 2, 0, 1000},
        {"count at the objects in use", "/Count 4", 2, 4},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf = tree_with(c.rootExtra, std::vector<std::string>(c.leaves, ""));
        if (c.freeEntries) pdf.set(3 + c.leaves + c.freeEntries, "(past the free entries)");
        if (c.farObject) {
            pdf.numberFrom(c.farObject);
            pdf.add("(far)");
        }
        auto o = open_built(pdf);
        ASSERT_TRUE(o->doc->isOk()) << c.name;
        EXPECT_EQ(o->catalog()->getNumPages(), c.expected) << c.name;
    }
    // The pages that are not there show the unusable page, one record for
    // them all.
    auto o = open_built(tree_with("/Count 6", std::vector<std::string>(4, "")));
    ASSERT_EQ(o->catalog()->getNumPages(), 6);
    EXPECT_TRUE(is_unusable(o->catalog()->getPage(5)));
    EXPECT_EQ(o->catalog()->getPage(5), o->catalog()->getPage(6));
    EXPECT_EQ(o->catalog()->getPageRef(5).num, -1);
    EXPECT_FALSE(is_unusable(o->catalog()->getPage(4)));
    EXPECT_EQ(o->catalog()->treeCounts().pagesRecorded, 4);
    EXPECT_TRUE(o->doc->getWarnings().contains("Page 5 not found"));
}

// Five pages, the middle three under node A, A under the root or one level
// further down under node B with page 5; one count wrong. Counts that would
// hide pages the tree holds (below them, zero, negative, a real number, or
// inside the tree above them, pushing later kids past their parent's count)
// make the tree counted by its leaves: every page in order, one warning for
// the document. Right counts, or a root count above the pages (the pages
// past them unusable), are taken at their word without a warning, and so is
// a tree whose counts are right but for a kid that is no part of it.
TEST(DocumentCatalogTest, CountsThatWouldHidePagesGiveWayToTheLeaves) {
    const std::string warning = "Page tree counts do not match the pages found";
    struct Case {
        const char* name;
        bool nested;
        std::string rootCount, bCount, aCount;
        int pages;
        bool warned;
        std::string strayKid = "";  // an extra kid of A that is no page
    } cases[] = {
        {"right counts", false, "5", "", "3", 5, false},
        {"right counts, nested", true, "5", "4", "3", 5, false},
        {"right counts beside a stray kid", false, "5", "", "3", 5, false, "null"},
        {"root count above the pages", false, "7", "", "3", 7, false},
        {"root count below", false, "3", "", "3", 5, true},
        {"root count zero", false, "0", "", "3", 5, true},
        {"root count real", false, "5.0", "", "3", 5, true},
        {"root count missing", false, "", "", "3", 5, true},
        {"inner count below", false, "5", "", "2", 5, true},
        {"inner count above", false, "5", "", "4", 5, true},
        {"inner count negative", false, "5", "", "-3", 5, true},
        {"inner count zero", false, "5", "", "0", 5, true},
        {"inner count real", false, "5", "", "3.0", 5, true},
        {"inner count missing", false, "5", "", "", 5, true},
        {"nested count below", true, "5", "4", "2", 5, true},
        {"nested count above", true, "5", "4", "4", 5, true},
        {"nested count negative", true, "5", "4", "-3", 5, true},
        {"nested count zero", true, "5", "4", "0", 5, true},
        {"nested count real", true, "5", "4", "3.0", 5, true},
        {"nested counts both below", true, "5", "2", "2", 5, true},
        {"every count below", true, "2", "2", "2", 5, true},
    };
    auto count = [](const std::string& c) { return c.empty() ? "" : "/Count " + c + " "; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
        int root = pdf.reserve();
        int b = c.nested ? pdf.reserve() : 0;
        int a = pdf.reserve();
        std::vector<int> pages;
        for (int k = 0; k < 5; ++k) {
            int parent = k >= 1 && k <= 3 ? a : (b && k == 4 ? b : root);
            pages.push_back(pdf.add("<< /Type /Page /Parent " + ref(parent) + " >>"));
        }
        pdf.set(a, "<< /Type /Pages /Parent " + ref(b ? b : root) + " " + count(c.aCount) +
                       "/Kids [" + ref(pages[1]) + " " + ref(pages[2]) + " " + c.strayKid + " " +
                       ref(pages[3]) + "] >>");
        std::string rootKids = ref(pages[0]) + " ";
        if (b) {
            pdf.set(b, "<< /Type /Pages /Parent 2 0 R " + count(c.bCount) + "/Kids [" + ref(a) +
                           " " + ref(pages[4]) + "] >>");
            rootKids += ref(b);
        } else {
            rootKids += ref(a) + " " + ref(pages[4]);
        }
        pdf.set(root, "<< /Type /Pages " + count(c.rootCount) + "/Kids [" + rootKids + "] >>");
        auto o = open_built(pdf);
        [&] {
            ASSERT_TRUE(o->doc->isOk());
            ASSERT_EQ(o->catalog()->getNumPages(), c.pages);
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(o->catalog()->getPageRef(k + 1).num, pages[k]) << k;
            for (int k = 5; k < c.pages; ++k)
                EXPECT_EQ(o->catalog()->getPageRef(k + 1).num, -1) << k;
            const auto& kept = o->doc->getWarnings().kept();
            int warned = 0;
            for (const auto& w : kept) warned += w.message.find(warning) == 0;
            EXPECT_EQ(warned, c.warned ? 1 : 0);
            if (c.strayKid.empty() && c.pages == 5) {
                EXPECT_EQ(kept.size(), c.warned ? 1u : 0u);
            }
        }();
    }
}

TEST(DocumentCatalogTest, CycleInTheTreeGivesAnUnusablePage) {
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [2 0 R] /Count 2 >>");  // refers back to the root
    auto o = open_built(pdf);
    ASSERT_TRUE(o->doc->isOk());
    EXPECT_FALSE(is_unusable(o->catalog()->getPage(1)));
    EXPECT_TRUE(is_unusable(o->catalog()->getPage(2)));
    EXPECT_TRUE(is_unusable(o->catalog()->getPage(3)));
}

// Kids arrays that name what is no page or node: each page is still found
// where the pages before it put it.
TEST(DocumentCatalogTest, KidsThatAreNoPartOfTheTreeAreSkipped) {
    struct Case {
        const char* name;
        std::string strayKids;  // placed before the three pages
        std::string rootCount;
    } cases[] = {
        {"the catalog", "1 0 R", "/Count 3"},
        {"a font and an annotation", "3 0 R 4 0 R", "/Count 3"},
        {"a missing object, null and a number", "99 0 R null 7", "/Count 3"},
        {"strays counted from the leaves", "1 0 R 3 0 R", "/Count 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
        int root = pdf.reserve();
        pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        pdf.add("<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>");
        std::string kids = c.strayKids + " ";
        std::vector<int> pages;
        for (int k = 0; k < 3; ++k) {
            pages.push_back(pdf.add("<< /Type /Page /Parent 2 0 R /Rotate " +
                                    std::to_string(90 * k) + " >>"));
            kids += ref(pages.back()) + " ";
        }
        pdf.set(root, "<< /Type /Pages /Kids [" + kids + "] " + c.rootCount + " >>");
        auto o = open_built(pdf);
        ASSERT_TRUE(o->doc->isOk());
        ASSERT_EQ(o->catalog()->getNumPages(), 3);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(o->catalog()->getPageRef(k + 1).num, pages[k]) << k;
    }
}

// A damaged file (here one whose table must be rebuilt) that lost page
// objects, as a cut download does: its counts name pages that are gone, so
// the pages are counted and found by their leaves.
TEST(DocumentCatalogTest, DamagedFilesCountTheirPagesByTheLeavesLeft) {
    for (Damage damage : {Damage::None, Damage::WrongStartXref}) {
        SCOPED_TRACE(damage == Damage::None ? "intact table" : "rebuilt table");
        PdfBuilder pdf;
        pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
        int root = pdf.reserve();
        int inner = pdf.reserve();
        std::vector<int> pages;
        for (int k = 0; k < 4; ++k)
            pages.push_back(pdf.add("<< /Type /Page /Parent " + ref(k < 2 ? inner : root) +
                                    " /Rotate " + std::to_string(90 * k) + " >>"));
        // Each node counts one page more than it has: object 99 is gone.
        pdf.set(inner, "<< /Type /Pages /Parent 2 0 R /Kids [" + ref(pages[0]) + " 99 0 R " +
                           ref(pages[1]) + "] /Count 3 >>");
        pdf.set(root, "<< /Type /Pages /Kids [" + ref(inner) + " " + ref(pages[2]) + " " +
                          ref(pages[3]) + "] /Count 5 >>");
        TempDir dir;
        write_file(dir.file("t.pdf"), pdf.build(damage));
        SourceDocument doc(new GrowString(dir.file("t.pdf").c_str()), nullptr, nullptr);
        ASSERT_TRUE(doc.isOk());
        DocumentCatalog* catalog = doc.getCatalog();
        if (damage == Damage::None) {
            // An intact file is taken at its word.
            EXPECT_EQ(catalog->getNumPages(), 5);
            continue;
        }
        ASSERT_EQ(catalog->getNumPages(), 4);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(catalog->getPageRef(k + 1).num, pages[k]) << k;
    }
}

TEST(DocumentCatalogTest, RotationAndBoxes) {
    struct Case {
        std::string leaf;
        int rotate;
        PageRect media, crop;
        int hasCrop;
    } cases[] = {
        {"/Rotate -90", 270, {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"/Rotate 450", 90, {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"/Rotate 45", 45, {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"/MediaBox [612 792 0 0]", 0, {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"/MediaBox [0 0 100 100] /CropBox [-10 -10 200 50]", 0, {0, 0, 100, 100}, {0, 0, 100, 50}, 1},
        {"/MediaBox [0 0 100 100 5]", 0, {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"/MediaBox [0 0 100]", 0, {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
    };
    for (const auto& c : cases) {
        auto o = open_built(tree_with("/Count 1", {c.leaf}));
        ASSERT_TRUE(o->doc->isOk());
        const PageAttributes* a = o->catalog()->getPage(1)->getAttrs();
        EXPECT_EQ(a->getRotate(), c.rotate) << c.leaf;
        const PageRect& m = a->getMediaBox();
        const PageRect& cr = a->getCropBox();
        EXPECT_EQ((std::vector<double>{m.x1, m.y1, m.x2, m.y2}),
                  (std::vector<double>{c.media.x1, c.media.y1, c.media.x2, c.media.y2})) << c.leaf;
        EXPECT_EQ((std::vector<double>{cr.x1, cr.y1, cr.x2, cr.y2}),
                  (std::vector<double>{c.crop.x1, c.crop.y1, c.crop.x2, c.crop.y2})) << c.leaf;
        EXPECT_EQ(a->hasCropBox(), c.hasCrop) << c.leaf;
    }
}

TEST(DocumentCatalogTest, InheritedAttributes) {
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 2 /MediaBox [0 0 500 500] /Rotate 90 "
            "/Resources << /Font << /F1 9 0 R >> >> >>");
    pdf.add("<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>");
    pdf.add("<< /Type /Page /Parent 3 0 R /CropBox [10 10 400 400] >>");
    pdf.add("<< /Type /Page /Parent 3 0 R /Resources << >> /Rotate 0 >>");
    auto o = open_built(pdf);
    ASSERT_TRUE(o->doc->isOk());
    const PageAttributes* first = o->catalog()->getPage(1)->getAttrs();
    EXPECT_EQ(first->getMediaBox().x2, 500);
    EXPECT_EQ(first->hasCropBox(), 1);
    EXPECT_EQ(first->getCropBox().x2, 400);
    EXPECT_EQ(first->getRotate(), 90);
    ASSERT_TRUE(first->getResources().isDict());
    EXPECT_EQ(first->getResources().u.dict->getLength(), 1);
    const PageAttributes* second = o->catalog()->getPage(2)->getAttrs();
    EXPECT_EQ(second->hasCropBox(), 0);
    EXPECT_EQ(second->getCropBox().x2, 500);
    EXPECT_EQ(second->getRotate(), 0);
    EXPECT_EQ(second->getResources().u.dict->getLength(), 0);
}

// The pages of a node that set nothing of their own share the attributes
// they inherit, the node's resources among them; a page with any value of
// its own (one that comes out the same as the inherited one aside) has
// attributes of its own, holding the node's resources all the same. A
// resources dictionary that pages name by reference is one parse.
TEST(DocumentCatalogTest, PagesShareTheAttributesTheyInherit) {
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 7 /MediaBox [0 0 500 500] /Rotate 90 "
            "/Resources << /Font << /F1 9 0 R >> >> >>");
    pdf.add("<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 5 >>");
    pdf.add("<< /Type /Page /Parent 3 0 R >>");
    pdf.add("<< /Type /Page /Parent 3 0 R /Contents 12 0 R >>");
    pdf.add("<< /Type /Page /Parent 3 0 R /Rotate 90 >>");
    pdf.add("<< /Type /Page /Parent 3 0 R /CropBox [10 10 400 400] >>");
    pdf.add("<< /Type /Page /Parent 3 0 R /Resources 11 0 R >>");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // A node cropping beyond its media box: its pages' boxes are clamped.
    pdf.add("<< /Type /Pages /Parent 2 0 R /Kids [13 0 R 14 0 R] /Count 2 "
            "/CropBox [-10 -10 600 600] >>");
    pdf.add("<< /Font << /F2 9 0 R >> >>");
    pdf.addStream("", "0 0 1 rg 0 0 10 10 re f");
    pdf.add("<< /Type /Page /Parent 10 0 R /Resources 11 0 R >>");
    pdf.add("<< /Type /Page /Parent 10 0 R >>");
    auto o = open_built(pdf);
    ASSERT_TRUE(o->doc->isOk());
    ASSERT_EQ(o->catalog()->getNumPages(), 7);
    std::vector<const PageAttributes*> attrs;
    for (int i = 1; i <= 7; ++i) attrs.push_back(o->catalog()->getPage(i)->getAttrs());
    // Pages 1 to 3 take the node's attributes as they are.
    EXPECT_EQ(attrs[1], attrs[0]);
    EXPECT_EQ(attrs[2], attrs[0]);
    EXPECT_EQ(attrs[0]->getRotate(), 90);
    EXPECT_EQ(attrs[0]->getCropBox().x2, 500);
    // Pages 4 and 5 set a value of their own.
    EXPECT_NE(attrs[3], attrs[0]);
    EXPECT_EQ(attrs[3]->getCropBox().x2, 400);
    EXPECT_EQ(attrs[3]->getResources().u.dict, attrs[0]->getResources().u.dict);
    EXPECT_NE(attrs[4], attrs[0]);
    ASSERT_TRUE(attrs[4]->getResources().isDict());
    EXPECT_EQ(attrs[4]->getResources().u.dict->getLength(), 1);
    EXPECT_NE(attrs[4]->getResources().u.dict, attrs[0]->getResources().u.dict);
    // Pages 6 and 7 clamp the node's crop box, each for itself.
    EXPECT_NE(attrs[6], attrs[5]);
    EXPECT_EQ(attrs[6]->getCropBox().x1, 0);
    EXPECT_EQ(attrs[6]->getCropBox().x2, 500);
    EXPECT_EQ(attrs[6]->getResources().u.dict, attrs[0]->getResources().u.dict);
    // Resources named by reference from two nodes' pages: one parse.
    EXPECT_EQ(attrs[5]->getResources().u.dict, attrs[4]->getResources().u.dict);
}

TEST(DocumentCatalogTest, EmbeddedFilesFromNameTreeAndAnnotations) {
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> >> >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /Annots [<< /Subtype /FileAttachment /Contents (note) "
            "/FS << /Type /Filespec /UF <FEFF00E9> /EF << /F 4 0 R >> >> >>] >>");
    pdf.addStream("/Type /EmbeddedFile", "hello");
    pdf.add("<< /Type /Filespec /F (\xE9t\xE9.txt) /EF << /F 4 0 R >> >>");
    auto o = open_built(pdf);
    ASSERT_TRUE(o->doc->isOk());
    const auto& files = o->catalog()->getEmbeddedFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->name, (std::vector<int>{0xE9, 't', 0xE9, '.', 't', 'x', 't'}));
    EXPECT_EQ(files[1]->name, (std::vector<int>{0xE9}));
    EXPECT_TRUE(files[0]->streamRef.isRef());
}
