#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/layer_config.h"
#include "document/source_document.h"
#include "pdf/object.h"
#include "support/grow_string.h"
#include "tests/fixtures/pdf_builder.h"

using namespace testing_support;

namespace {
std::string ref(int num) {
    return std::to_string(num) + " 0 R";
}

// A document with groups named G1..Gn (objects 3..n+2), the given default
// configuration entries, and further objects from extra (numbered on).
struct LayerDocument {
    PdfBuilder pdf;
    int firstExtra = 0;

    LayerDocument(int groups, const std::string& offList, const std::string& config,
                  const std::vector<std::string>& extra, const std::string& moreGroups = "") {
        int catalog = pdf.reserve();
        int pages = pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
        std::string list;
        for (int i = 1; i <= groups; ++i)
            list += ref(pdf.add("<< /Type /OCG /Name (G" + std::to_string(i) + ") >>")) + " ";
        for (const auto& body : extra) {
            int num = pdf.add(body);
            if (!firstExtra) firstExtra = num;
        }
        pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " /OCProperties << /OCGs [" +
                             list + moreGroups + "] /D << /OFF [" + offList + "] " + config +
                             " >> >> >>");
    }
};

struct Opened {
    TempDir dir;
    std::unique_ptr<SourceDocument> doc;
};

std::unique_ptr<Opened> open_layers(const PdfBuilder& pdf) {
    auto o = std::make_unique<Opened>();
    write_file(o->dir.file("in.pdf"), pdf.build());
    o->doc = std::make_unique<SourceDocument>(new GrowString(o->dir.file("in.pdf").c_str()),
                                              nullptr, nullptr);
    EXPECT_TRUE(o->doc->isOk());
    return o;
}

// -1 for content that is not marked, else 0 or 1. Reports go to the
// document's warnings.
int visibility(SourceDocument& doc, int num) {
    WarningScope scope(doc.getWarningSink());
    PdfValue value;
    value.initRef(num, 0);
    bool visible = false;
    return doc.getLayers()->isVisible(value, &visible) ? visible : -1;
}

std::string label(const LayerDisplayNode* node) {
    std::string out;
    for (int c : node->label()) out += static_cast<char>(c);
    return out;
}

// A chain of arrays: object first + i is [next next] up to depth levels, so
// walking it whole visits 2^depth nodes.
std::vector<std::string> doubling_chain(int first, int depth, const std::string& op,
                                        const std::string& leaf) {
    std::vector<std::string> bodies;
    for (int i = 0; i < depth; ++i) {
        std::string next = i + 1 < depth ? ref(first + i + 1) : leaf;
        bodies.push_back("[" + op + next + " " + next + "]");
    }
    return bodies;
}
}  // namespace

TEST(LayerConfigTest, MembershipAndExpressions) {
    // G1 (3) and G2 (4) start off, G3 (5) is on.
    std::vector<std::string> extra = {
        "<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AnyOn >>",  // both off
        "<< /Type /OCMD /OCGs [3 0 R 5 0 R] /P /AnyOn >>",  // one on
        "<< /Type /OCMD /OCGs 5 0 R /P /AllOff >>",         // direct on group
        "<< /Type /OCMD /OCGs [5 0 R 3 0 R] /P /AllOn >>",
        "<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AnyOff >>",
        "<< /Type /OCMD /OCGs [3 0 R 99 0 R] /P /AllOff >>",            // unknown ones skipped
        "<< /Type /OCMD /OCGs [98 0 R 99 0 R] /P /AnyOn >>",            // none listed: visible
        "<< /Type /OCMD /OCGs [99 0 R] /P /AllOff >>",
        "<< /Type /OCMD /OCGs [5 0 R] /P /Odd >>",                      // any-on
        "<< /Type /OCMD /OCGs 7 >>",                                    // not an array: visible
        "<< /Type /OCMD /VE [/Not 5 0 R 3 0 R] >>",                     // three elements: visible
        "<< /Type /OCMD /VE [/And 5 0 R [/Not 3 0 R]] /OCGs 3 0 R >>",  // VE wins
        "<< /Type /OCMD /VE [/Or 3 0 R [/And 4 0 R 5 0 R]] >>",
        "<< /Type /OCMD /VE [/Xor 3 0 R] >>",
        "<< /Type /OCG /Name (not listed) >>",  // not markup
        "<< /Type /Font >>",
    };
    std::string deep = "3 0 R";
    for (int i = 0; i < 60; ++i) deep = "[/And " + deep + "]";
    extra.push_back("<< /Type /OCMD /VE " + deep + " >>");
    LayerDocument layers(3, "3 0 R 4 0 R", "", extra);
    auto opened = open_layers(layers.pdf);
    SourceDocument& doc = *opened->doc;
    int expected[] = {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, -1, -1, 1};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(visibility(doc, layers.firstExtra + static_cast<int>(i)), expected[i])
            << extra[i];
    EXPECT_EQ(visibility(doc, 3), 0);
    EXPECT_EQ(visibility(doc, 5), 1);
    PdfValue null;
    null.initNull();
    bool visible;
    EXPECT_FALSE(doc.getLayers()->isVisible(null, &visible));
    EXPECT_TRUE(doc.getWarnings().contains("too deep"));
}

TEST(LayerConfigTest, DisplayOrder) {
    LayerDocument layers(
        4, "", "/Order [(Top) 3 0 R 4 0 R [5 0 R [3 0 R 4 0 R] 6 0 R] [[[3 0 R]]] 77 0 R (x)]", {});
    auto opened = open_layers(layers.pdf);
    const LayerDisplayNode* root = opened->doc->getLayers()->displayRoot();
    ASSERT_TRUE(root->hasLabel());
    EXPECT_EQ(label(root), "Top");
    // The arrays after G2 list its children; unknown references and bare
    // strings give no node.
    ASSERT_EQ(root->kidCount(), 2);
    EXPECT_EQ(label(root->kid(0)), "G1");
    EXPECT_EQ(root->kid(0)->group()->ref().num, 3);
    const LayerDisplayNode* g2 = root->kid(1);
    EXPECT_EQ(label(g2), "G2");
    ASSERT_EQ(g2->kidCount(), 3);
    // A group followed by an array of two groups: those are its kids.
    const LayerDisplayNode* g3 = g2->kid(0);
    EXPECT_EQ(label(g3), "G3");
    ASSERT_EQ(g3->kidCount(), 2);
    EXPECT_EQ(label(g3->kid(0)), "G1");
    EXPECT_EQ(label(g3->kid(1)), "G2");
    EXPECT_EQ(label(g2->kid(1)), "G4");
    EXPECT_FALSE(g2->kid(2)->hasLabel());
    EXPECT_EQ(g2->kid(2)->kidCount(), 1);
}

TEST(LayerConfigTest, HostileConfigurations) {
    // Objects from 4 on: self-referencing order and expression, and 50-level
    // doubling chains (2^50 nodes if each array were walked once per parent,
    // 50 when walked once).
    LayerDocument selfOrder(1, "", "/Order 4 0 R", {"[3 0 R 4 0 R 4 0 R]"});
    auto a = open_layers(selfOrder.pdf);
    EXPECT_TRUE(a->doc->getWarnings().contains("Display order names an array twice"));
    EXPECT_EQ(a->doc->getLayers()->displayRoot()->kidCount(), 1);

    LayerDocument selfExpr(1, "3 0 R", "", {"<< /Type /OCMD /VE 5 0 R >>", "[/Or 5 0 R 3 0 R]"});
    auto b = open_layers(selfExpr.pdf);
    EXPECT_EQ(visibility(*b->doc, 4), 1);
    EXPECT_TRUE(b->doc->getWarnings().contains("Visibility expression contains itself"));

    LayerDocument orderBomb(1, "", "/Order 4 0 R", doubling_chain(4, 50, "", "3 0 R"));
    auto c = open_layers(orderBomb.pdf);
    EXPECT_TRUE(c->doc->isOk());
    EXPECT_TRUE(c->doc->getWarnings().contains("names an array twice"));
    EXPECT_FALSE(c->doc->getWarnings().contains("configuration too large"));
    // Each array gives one node, at its first place; the innermost lists the
    // group twice.
    const LayerDisplayNode* node = c->doc->getLayers()->displayRoot();
    for (int level = 0; level < 49; ++level) {
        ASSERT_EQ(node->kidCount(), 1) << level;
        node = node->kid(0);
    }
    ASSERT_EQ(node->kidCount(), 2);
    EXPECT_EQ(node->kid(1)->group()->ref().num, 3);

    std::vector<std::string> exprBomb = {"<< /Type /OCMD /VE 6 0 R >>",
                                         "<< /Type /OCMD /VE [/Not 3 0 R] >>"};
    for (const auto& body : doubling_chain(6, 50, "/And ", "3 0 R")) exprBomb.push_back(body);
    LayerDocument exprDoc(1, "", "", exprBomb);
    auto d = open_layers(exprDoc.pdf);
    // Evaluated exactly, each shared expression once.
    EXPECT_EQ(visibility(*d->doc, 4), 1);
    EXPECT_EQ(visibility(*d->doc, 5), 0);
    EXPECT_EQ(d->doc->getWarnings().total(), 0);
}

TEST(LayerConfigTest, GroupLookupByReference) {
    // 20,000 groups, every one in the off list; the middle one is listed
    // again at the end of the group list, and the first of the two answers.
    const int n = 20000;
    std::string off;
    for (int i = 0; i < n; ++i) off += ref(3 + i) + " ";
    LayerDocument layers(n, off, "", {}, ref(3 + n / 2));
    auto opened = open_layers(layers.pdf);
    const LayerConfig* config = opened->doc->getLayers();
    ASSERT_EQ(config->groups().size(), static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) EXPECT_FALSE(config->groups()[static_cast<size_t>(i)]->isOn());
    // The repeat was never switched off: the off list reached the first one.
    EXPECT_TRUE(config->groups()[n]->isOn());
    EXPECT_EQ(config->findGroup({3 + n / 2, 0}), config->groups()[n / 2].get());
    EXPECT_EQ(config->findGroup({3 + n / 2, 1}), nullptr);
}

// Marked content on a page, each part filling one 20-point square, rendered
// by mutool: the squares it paints are the visible ones.
TEST(LayerConfigTest, VisibilityAgreesWithMutoolDraw) {
    PdfBuilder pdf;
    int catalog = pdf.reserve(), pages = pdf.reserve(), page = pdf.reserve();
    int g1 = pdf.add("<< /Type /OCG /Name (G1) >>");
    int g2 = pdf.add("<< /Type /OCG /Name (G2) >>");
    int g3 = pdf.add("<< /Type /OCG /Name (G3) >>");
    std::vector<int> props = {
        g1,
        g2,
        g3,
        pdf.add("<< /Type /OCMD /OCGs [" + ref(g1) + " " + ref(g2) + "] /P /AnyOn >>"),
        pdf.add("<< /Type /OCMD /OCGs [" + ref(g1) + " " + ref(g3) + "] /P /AnyOn >>"),
        pdf.add("<< /Type /OCMD /OCGs " + ref(g2) + " /P /AllOff >>"),
        pdf.add("<< /Type /OCMD /OCGs " + ref(g3) + " /P /AllOff >>"),
        pdf.add("<< /Type /OCMD /OCGs [" + ref(g1) + " " + ref(g2) + "] /P /AllOff >>"),
        pdf.add("<< /Type /OCMD /OCGs [" + ref(g1) + " " + ref(g3) + "] /P /AllOff >>"),
        pdf.add("<< /Type /OCMD /OCGs " + ref(g3) + " >>"),
    };
    // mutool 1.21 ignores visibility expressions and paints AllOn and AnyOff
    // memberships over off groups, against the PDF standard; the table of
    // MembershipAndExpressions covers those.
    std::string content, resources;
    for (size_t i = 0; i < props.size(); ++i) {
        std::string tag = "/oc" + std::to_string(i);
        resources += tag + " " + ref(props[i]) + " ";
        content += "/OC " + tag + " BDC 0 g " + std::to_string(20 * i) + " 0 20 20 re f EMC\n";
    }
    int stream = pdf.addStream("", content);
    pdf.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 " +
                      std::to_string(20 * props.size()) + " 20] /Contents " + ref(stream) +
                      " /Resources << /Properties << " + resources + ">> >> >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " /OCProperties << /OCGs [" +
                         ref(g1) + " " + ref(g2) + " " + ref(g3) + "] /D << /OFF [" + ref(g1) +
                         " " + ref(g2) + "] >> >> >>");
    auto opened = open_layers(pdf);
    std::string pgm = opened->dir.file("page.pgm");
    std::string messages;
    ASSERT_EQ(run_command("mutool draw -q -r 72 -c gray -o " + pgm + " " +
                              opened->dir.file("in.pdf") + " 1",
                          &messages),
              0)
        << messages;
    std::istringstream image(read_file(pgm));
    std::string magic;
    int width, height, maxValue;
    image >> magic >> width >> height >> maxValue;
    image.get();
    std::string pixels((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
    ASSERT_EQ(width, static_cast<int>(20 * props.size()));
    int painted = 0;
    for (size_t i = 0; i < props.size(); ++i) {
        // The centre of square i.
        unsigned char pixel = static_cast<unsigned char>(pixels[10 * width + 20 * i + 10]);
        bool shown = pixel < 128;
        painted += shown;
        EXPECT_EQ(visibility(*opened->doc, props[i]), shown ? 1 : 0) << "square " << i;
    }
    // Both outcomes occur.
    EXPECT_GT(painted, 2);
    EXPECT_LT(painted, static_cast<int>(props.size()) - 2);
}
