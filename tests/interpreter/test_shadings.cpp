/*
 * Checks shading and pattern parsing: each test builds an object from PDF text through
 * ParsedObject, hands its value to Shading::parse or Pattern::parse, and inspects the result or
 * expects a null one. Meshes written by a script are read back and compared, field by field, with
 * the script's expected output. Function-driven colours are checked in 16.16 fixed point.
 * Malformed optional entries are dropped, and missing required ones make parsing fail. Copies are
 * checked after their original is destroyed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/pattern.h"
#include "interpreter/shading.h"
#include "support/report_error.h"
#include "tests/interpreter/interpreter_fixtures.h"

using interp_test::ParsedObject;

namespace {

// A null return means the parser refused the object, which the failure tests below check with
// EXPECT_FALSE.
std::unique_ptr<Shading> shading_of(const std::string& text) {
    ParsedObject object(text);
    return Shading::parse(object.value());
}

std::unique_ptr<Pattern> pattern_of(const std::string& text) {
    ParsedObject object(text);
    return Pattern::parse(object.value());
}

// The dictionary is deliberately left unclosed so each test can append a Function entry and the
// closing >>. Its Domain [0 2] makes t run from 0 to 2.
const char* const kAxial =
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Domain [0 2]";

}  // namespace

// Meshes written by make_mesh_cases.py read back as the script computed them.
TEST(ShadingTest, MeshesMatchTheScript) {
    testing_support::TempDir dir;
    interp_test::run_script("make_mesh_cases.py", dir.path());
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // Only .obj files are shading objects. Each one is checked against the .expect file of the
        // same stem.
        if (entry.path().extension() != ".obj") continue;
        ++files;
        const std::string name = entry.path().stem();
        auto sh = shading_of(testing_support::read_file(entry.path()));
        ASSERT_TRUE(sh) << name;
        std::istringstream expect(testing_support::read_file(dir.file(name + ".expect")));
        int vertices = 0, triangles = 0, patches = 0;
        // Only one of these casts is meant to succeed. The expect file's line kinds decide which
        // one is used, and the ASSERTs below fail if a line's kind does not match the parsed
        // class.
        const auto* mesh = dynamic_cast<const TriangleMeshShading*>(sh.get());
        const auto* patchMesh = dynamic_cast<const PatchMeshShading*>(sh.get());
        for (std::string line; std::getline(expect, line);) {
            std::istringstream in(line);
            std::string kind;
            in >> kind;
            if (kind == "vertex") {
                // After x and y, a vertex line holds any number of colour components. Each is
                // compared as color / 65536 within one 1/65536 step, so 0.5 must be stored as
                // 32768 ± 1.
                ASSERT_TRUE(mesh && vertices < mesh->getVertexCount()) << name << ": " << line;
                const MeshVertex& v = mesh->getVertex(vertices++);
                double x, y, c;
                in >> x >> y;
                EXPECT_NEAR(v.x, x, 1e-9) << name << ": " << line;
                EXPECT_NEAR(v.y, y, 1e-9) << name << ": " << line;
                for (int k = 0; in >> c; ++k)
                    EXPECT_NEAR(v.color[k] / 65536.0, c, 1 / 65536.0) << name << ": " << line;
            } else if (kind == "triangle") {
                ASSERT_TRUE(mesh && triangles < mesh->getTriangleCount()) << name << ": " << line;
                std::array<int, 3> t;
                in >> t[0] >> t[1] >> t[2];
                EXPECT_EQ(mesh->getTriangleIndices(triangles++), t) << name << ": " << line;
            } else {
                // Any line that is neither a vertex nor a triangle is read as a patch: 16 x,y
                // pairs in row order, then three colour values for each of four corners.
                ASSERT_TRUE(patchMesh && patches < patchMesh->getPatchCount())
                    << name << ": " << line;
                const MeshPatch& p = patchMesh->getPatch(patches++);
                double v;
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) {
                        in >> v;
                        EXPECT_NEAR(p.x[i][j], v, 1e-9) << name << " x[" << i << "][" << j << "]";
                        in >> v;
                        EXPECT_NEAR(p.y[i][j], v, 1e-9) << name << " y[" << i << "][" << j << "]";
                    }
                }
                // The corner colours are read going round the patch, not in row order, so [1][1]
                // comes before [1][0].
                const Color* corners[4] = {&p.color[0][0], &p.color[0][1], &p.color[1][1],
                                           &p.color[1][0]};
                for (const Color* c : corners)
                    for (int k = 0; k < 3; ++k) {
                        in >> v;
                        EXPECT_NEAR((*c)[k] / 65536.0, v, 1 / 65536.0) << name << ": corner colour";
                    }
            }
        }
        // The counts are compared after the loop, so parsed vertices, triangles or patches that
        // the expect file does not list also fail.
        if (mesh) {
            EXPECT_EQ(mesh->getVertexCount(), vertices) << name;
            EXPECT_EQ(mesh->getTriangleCount(), triangles) << name;
        } else {
            EXPECT_EQ(patchMesh->getPatchCount(), patches) << name;
        }
        // The type is read before reset, so the copy is queried only after the original is gone.
        const int type = sh->getType();
        auto copy = sh->copy();
        sh.reset();
        EXPECT_EQ(copy->getType(), type) << name;
    }
    // This must match the number of .obj files the script writes.
    EXPECT_EQ(files, 8);
}

TEST(ShadingTest, ColoursThroughFunctions) {
    // Each of the three functions gives one RGB component. At t = 1, y = C0 + t^N (C1 − C0) gives
    // 0.5, 1 and 0, stored as 0x8000, 0x10000 and 0.
    auto axial = shading_of(
        std::string(kAxial) +
        " /Function [<< /FunctionType 2 /Domain [0 2] /N 1 /C1 [0.5] >>"
        " << /FunctionType 2 /Domain [0 2] /N 2 >>"
        " << /FunctionType 2 /Domain [0 2] /N 1 /C0 [1] /C1 [0] >>] /Extend [true false] >>");
    ASSERT_TRUE(axial);
    Color c;
    static_cast<const AxialShading*>(axial.get())->getColor(1, &c);
    // One output each, at the function's own position.
    EXPECT_EQ(c[0], 0x8000);
    EXPECT_EQ(c[1], 0x10000);
    EXPECT_EQ(c[2], 0);
    EXPECT_TRUE(static_cast<const AxialShading*>(axial.get())->getExtendStart());

    // The PostScript function multiplies its two inputs: 0.5 × 1.5 = 0.75, or 0xC000. The /Length
    // 7 counts exactly the seven characters of "{ mul }".
    auto product = shading_of(
        "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 2] /Function << /FunctionType 4"
        " /Domain [0 1 0 2] /Range [0 1] /Length 7 >>\nstream\n{ mul }\nendstream >>");
    ASSERT_TRUE(product);
    static_cast<const FunctionShading*>(product.get())->getColor(0.5, 1.5, &c);
    EXPECT_EQ(c[0], 0xC000);

    // Twelve bytes give four vertices of three bytes each, in two rows of two, forming two
    // triangles. The function makes red 1 − t and blue t, so t = 32896/65536 gives red 65536 −
    // 32896 = 32640.
    auto lattice = shading_of(
        "<< /ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8"
        " /VerticesPerRow 2 /Decode [0 1 0 1 0 1] /Function << /FunctionType 2 /Domain [0 1] /N 1"
        " /C0 [1 0 0] /C1 [0 0 1] >> /Length 12 >>\nstream\n" +
        std::string("\x00\x00\x00\xff\x00\xff\x00\xff\x80\xff\xff\x00", 12) + "\nendstream");
    ASSERT_TRUE(lattice);
    auto tri = static_cast<const TriangleMeshShading*>(lattice.get())->getTriangle(1);
    EXPECT_EQ(tri[0].color[0], 0);  // t = 1
    EXPECT_EQ(tri[0].color[2], 0x10000);
    EXPECT_EQ(tri[1].color[0], 32640);    // t = 32896 / 65536, stored as 16.16
    EXPECT_EQ(tri[2].color[0], 0x10000);  // t = 0
}

TEST(ShadingTest, EntriesAndDefaults) {
    auto cmyk = shading_of(std::string(kAxial) +
                           " /Function /Identity /Background [1 0 0] /BBox [0 0 5 5] >>");
    ASSERT_TRUE(cmyk);
    EXPECT_TRUE(cmyk->hasBackground());
    EXPECT_TRUE(cmyk->hasBBox());
    // A three-value Background under a four-component CMYK space and a three-number BBox are
    // dropped without failing the parse.
    auto wrong = shading_of(
        "<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 1 0] /Function /Identity "
        "/Background [1 0 0]"
        " /BBox [0 0 5] >>");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong->hasBackground());
    EXPECT_FALSE(wrong->hasBBox());

    std::string many;
    // Thirty-three functions are refused, while the three-function array in the previous test
    // parses.
    for (int i = 0; i < 33; ++i) many += "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [] /C1 [] >> ";
    EXPECT_FALSE(shading_of(std::string(kAxial) + " /Function [" + many + "] >>"))
        << "33 functions";
    EXPECT_FALSE(shading_of(std::string(kAxial) + " >>")) << "no function";
    EXPECT_FALSE(shading_of("<< /ShadingType 2 /Coords [0 0 1 0] /Function /Identity >>"))
        << "no colour space";
    // A radial shading needs six coordinates, so four are refused and six accepted.
    EXPECT_FALSE(shading_of(
        "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function /Identity >>"));
    EXPECT_TRUE(shading_of(
        "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 1 0 0 2] /Function /Identity >>"));
    EXPECT_FALSE(shading_of(
        "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8"
        " /BitsPerFlag 8 /Decode [0 1 0 1 0 1] >>"))
        << "a mesh that is no stream";
    // A shading type outside the known ones is refused.
    EXPECT_FALSE(shading_of("<< /ShadingType 8 >>"));
}

TEST(PatternTest, TilingAndShadingPatterns) {
    EXPECT_FALSE(pattern_of("<< /PatternType 2 /Length 0 >>\nstream\n\nendstream"))
        << "shading pattern as a stream";
    EXPECT_FALSE(pattern_of("<< /PatternType 1 >>")) << "tiling pattern as a dictionary";
    EXPECT_FALSE(pattern_of("<< /PatternType 3 >>"));

    // The scope routes warnings into the sink only while the braces are open, so the total counts
    // this one parse.
    WarningSink sink;
    std::unique_ptr<Pattern> tiling;
    {
        WarningScope scope(&sink);
        // Each of the five missing entries warns and takes a default: 1 for the types and steps,
        // null for the resources. The string in BBox reads as 1 without adding to that count.
        tiling = pattern_of(
            "<< /PatternType 1 /BBox [0 0 (x) 8] /Matrix [2 0 0 2 5 6] /Length 4 >>\nstream\n0 g "
            "\nendstream");
    }
    ASSERT_TRUE(tiling);
    auto* t = static_cast<const TilingPattern*>(tiling.get());
    EXPECT_EQ(t->getPaintType(), 1);
    EXPECT_EQ(t->getTilingType(), 1);
    EXPECT_EQ(t->getXStep(), 1);
    EXPECT_EQ(t->getYStep(), 1);
    EXPECT_EQ(t->getBBox(), (std::array<double, 4>{0, 0, 1, 8}));
    EXPECT_EQ(t->getMatrix(), (std::array<double, 6>{2, 0, 0, 2, 5, 6}));
    EXPECT_TRUE(t->getContentStream().isStream());
    EXPECT_TRUE(t->getResources().isNull());
    // Paint type, tiling type, both steps and the resources.
    EXPECT_EQ(sink.total(), 5);

    // A Matrix of seven numbers is replaced by the identity.
    auto shading = pattern_of(std::string("<< /PatternType 2 /Matrix [1 0 0 1 0 0 7] /Shading ") +
                              kAxial + " /Function /Identity >> >>");
    ASSERT_TRUE(shading);
    // As with the shadings, the copy is queried after the original is destroyed, and its shading
    // must still report type 2.
    auto copy = shading->copy();
    shading.reset();
    EXPECT_EQ(static_cast<const ShadingPattern*>(copy.get())->getShading()->getType(), 2);
    EXPECT_EQ(copy->getMatrix(), (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
}
