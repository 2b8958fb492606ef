// Interpreter figures: a generated page of 200,000 path operators run onto a
// device that draws nothing, beside `mutool trace` of the same page to
// /dev/null (wall time, CPU time, peak memory and their ratios), then the
// peak memory of 100,000 nested saves with a 1 MiB mesh pattern in the state
// against a 64 MiB budget. It prints figures and fails on none.
//
//   bench_interpreter [work-folder]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/pdf_objects.h"
#include "document/document_catalog.h"
#include "document/source_document.h"
#include "interpreter/content_interpreter.h"
#include "interpreter/output_device.h"
#include "support/grow_string.h"
#include "support/report_error.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr int kPathOperators = 200000;
constexpr int kNestedSaves = 100000;
constexpr long kMemoryBudgetKb = 64 * 1024;

// Answers every query with 0 and draws nothing.
class NullDevice : public OutputDevice {
public:
    int wantsCharCallbacks() override { return 0; }
    int tilesPatternsItself() override { return 0; }
    int shadesItself() override { return 0; }
    int drawsFormsByRef() override { return 0; }
    int wantsType3Glyphs() override { return 0; }
    int wantsNonText() override { return 0; }
    int wantsCharCount() override { return 0; }
    void flushOutput() override {}
    void onSave(GraphicsState*) override {}
    void onRestore(GraphicsState*) override {}
    void onConcat(GraphicsState*, double, double, double, double, double, double) override {}
    void onDash(GraphicsState*) override {}
    void onFlatness(GraphicsState*) override {}
    void onLineJoin(GraphicsState*) override {}
    void onLineCap(GraphicsState*) override {}
    void onMiterLimit(GraphicsState*) override {}
    void onLineWidth(GraphicsState*) override {}
    void onStrokeAdjust(GraphicsState*) override {}
    void onFillColorSpace(GraphicsState*) override {}
    void onStrokeColorSpace(GraphicsState*) override {}
    void onFillColor(GraphicsState*) override {}
    void onStrokeColor(GraphicsState*) override {}
    void onBlendMode(GraphicsState*) override {}
    void onFillOpacity(GraphicsState*) override {}
    void onStrokeOpacity(GraphicsState*) override {}
    void onFillOverprint(GraphicsState*) override {}
    void onStrokeOverprint(GraphicsState*) override {}
    void onOverprintMode(GraphicsState*) override {}
    void onTransfer(GraphicsState*) override {}
    void onFont(GraphicsState*) override {}
    void onTextMatrix(GraphicsState*) override {}
    void onCharSpacing(GraphicsState*) override {}
    void onRenderMode(GraphicsState*) override {}
    void onRise(GraphicsState*) override {}
    void onWordSpacing(GraphicsState*) override {}
    void onHorizScaling(GraphicsState*) override {}
    void onTextPosition(GraphicsState*) override {}
    void onTextShift(GraphicsState*, double) override {}
    void keepTextPosition(GraphicsState*) override {}
    void recallTextPosition(GraphicsState*) override {}
    void paintStroke(GraphicsState*) override {}
    void paintFill(GraphicsState*) override {}
    void paintEvenOddFill(GraphicsState*) override {}
    void paintTiles(GraphicsState*, ContentInterpreter*, const PdfValue&, int, PdfDict*,
                    const Matrix&, const std::array<double, 4>&, int, int, int, int, double,
                    double) override {}
    int paintFunctionShading(GraphicsState*, const FunctionShading*) override { return 0; }
    int paintAxialShading(GraphicsState*, const AxialShading*) override { return 0; }
    int paintRadialShading(GraphicsState*, const RadialShading*) override { return 0; }
    void applyClip(GraphicsState*) override {}
    void applyEvenOddClip(GraphicsState*) override {}
    void applyStrokeClip(GraphicsState*) override {}
    void openStringOperator(GraphicsState*) override {}
    void closeStringOperator(GraphicsState*) override {}
    void openString(GraphicsState*, const GrowString*) override {}
    void closeString(GraphicsState*) override {}
    void paintChar(GraphicsState*, double, double, double, double, double, double, int, int,
                   const unsigned*, int) override {}
    void paintString(GraphicsState*, const GrowString*) override {}
    int openType3Glyph(GraphicsState*, double, double, double, double, int, const unsigned*,
                       int) override {
        return 0;
    }
    void closeType3Glyph(GraphicsState*) override {}
    void closeTextObject(GraphicsState*) override {}
    void addCharCount(int) override {}
    void openActualText(GraphicsState*, const unsigned*, int) override {}
    void closeActualText(GraphicsState*) override {}
    void paintImageMask(GraphicsState*, const PdfValue&, ByteSource*, int, int, int, int) override {
    }
    void softMaskFromImageMask(GraphicsState*, const PdfValue&, ByteSource*, int, int, int,
                               int) override {}
    void paintImage(GraphicsState*, const PdfValue&, ByteSource*, int, int, const SampleColorMap*,
                    const int*, int) override {}
    void paintMaskedImage(GraphicsState*, const PdfValue&, ByteSource*, int, int,
                          const SampleColorMap*, ByteSource*, int, int, int) override {}
    void paintSoftMaskedImage(GraphicsState*, const PdfValue&, ByteSource*, int, int,
                              const SampleColorMap*, ByteSource*, int, int,
                              const SampleColorMap*) override {}
    void setGlyphWidth(GraphicsState*, double, double) override {}
    void setGlyphWidthAndBox(GraphicsState*, double, double, double, double, double,
                             double) override {}
    void paintFormByRef(int, int) override {}
    void paintPostScriptXObject(ByteSource*, ByteSource*) override {}
    void openGroup(GraphicsState*, const std::array<double, 4>&, const ColorSpace*, int, int,
                   int) override {}
    void closeGroup(GraphicsState*) override {}
    void paintGroup(GraphicsState*, const std::array<double, 4>&) override {}
    void applySoftMask(GraphicsState*, const std::array<double, 4>&, int, Function*,
                       const Color&) override {}
    void dropSoftMask(GraphicsState*) override {}
    void setShadingBracket(int) override {}
};

bool run_page(const std::string& path) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk()) return false;
    WarningScope scope(doc.getWarningSink());
    NullDevice device;
    const PageEntry* page = doc.getCatalog()->getPage(1);
    ContentInterpreter interpreter(&doc, &device, page, nullptr, nullptr);
    interpreter.displayPage(page);
    return true;
}

void print(const char* what, const Measurement& m) {
    std::printf("  %-24s wall %7.3f s  cpu %7.3f s  peak %8ld KB%s\n", what, m.wallSeconds,
                m.cpuSeconds, m.peakKilobytes, m.ok ? "" : "  (failed)");
}

void ratio(const Measurement& ours, const Measurement& theirs) {
    auto r = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "  ratio                    wall %7.2f    cpu %7.2f    peak %8.2f\n",
        r(ours.wallSeconds, theirs.wallSeconds), r(ours.cpuSeconds, theirs.cpuSeconds),
        r(static_cast<double>(ours.peakKilobytes), static_cast<double>(theirs.peakKilobytes)));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("bench_interpreter." + std::to_string(getpid()));
    fs::create_directories(folder);

    std::string paths;
    for (int i = 0; i < kPathOperators / 3; ++i) {
        int x = i % 500, y = (i / 500) % 700;
        paths += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 7) + " " +
                 std::to_string(y + 5) + " l S\n";
    }
    std::string pathPage = (folder / "paths.pdf").string();
    bench::write_one_page(pathPage, paths, "<< >>", {});
    std::printf("A page of %d path operators:\n", kPathOperators);
    Measurement ours = bench::measure_function([&] { return run_page(pathPage); });
    Measurement mutool =
        bench::measure_command({"sh", "-c", "mutool trace '" + pathPage + "' 1 > /dev/null"});
    print("ours (null device)", ours);
    print("mutool trace", mutool);
    ratio(ours, mutool);

    // A type 4 mesh of 1 MiB: 8-bit flags, 16-bit coordinates, 8-bit RGB.
    std::string mesh;
    for (int i = 0; mesh.size() < (size_t{1} << 20); ++i) {
        const unsigned char vertex[] = {0,
                                        static_cast<unsigned char>(i >> 8),
                                        static_cast<unsigned char>(i),
                                        0x80,
                                        0x00,
                                        static_cast<unsigned char>(i),
                                        0x40,
                                        0x20};
        mesh.append(reinterpret_cast<const char*>(vertex), sizeof vertex);
    }
    std::string saves;
    for (int i = 0; i < kNestedSaves; ++i) saves += "q ";
    saves += "0 0 100 100 re f ";
    for (int i = 0; i < kNestedSaves; ++i) saves += "Q ";
    std::string meshPage = (folder / "saves.pdf").string();
    bench::write_one_page(
        meshPage, "/P cs /M scn " + saves,
        "<< /ColorSpace << /P /Pattern >> "
        "/Pattern << /M 5 0 R >> >>",
        {"<< /PatternType 2 /Shading 6 0 R >>",
         "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
         "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 612 0 792 0 1 0 1 0 1] /Length " +
             std::to_string(mesh.size()) + " >>\nstream\n" + mesh + "\nendstream"});
    std::printf("%d nested saves over a 1 MiB mesh pattern:\n", kNestedSaves);
    Measurement deep = bench::measure_function([&] { return run_page(meshPage); });
    print("ours", deep);
    std::printf("  budget %ld KB: %s\n", kMemoryBudgetKb,
                deep.peakKilobytes < kMemoryBudgetKb ? "within" : "OVER");
    if (argc <= 1) fs::remove_all(folder);
    return 0;
}
