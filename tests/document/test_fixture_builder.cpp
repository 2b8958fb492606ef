// The fixture builder is checked against qpdf, so reader tests can trust that
// an undamaged fixture is a valid file and a damaged one really is damaged.
#include <gtest/gtest.h>

#include "tests/fixtures/pdf_builder.h"

using namespace testing_support;

namespace {
PdfBuilder three_page_document() {
    PdfBuilder pdf;
    int catalog = pdf.reserve();
    int pages = pdf.reserve();
    int content = pdf.addStream("", "0 0 m 10 10 l S");
    std::string kids;
    for (int i = 0; i < 3; ++i) {
        int page = pdf.add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(content) +
                           " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>");
    return pdf;
}
}  // namespace

TEST(FixtureBuilder, ValidAndDamagedFilesAsQpdfSeesThem) {
    struct Case {
        Damage damage;
        int qpdfStatus;  // 0 clean, 3 warnings (qpdf recovered), 2 errors
    } cases[] = {{Damage::None, 0},
                 {Damage::WrongStartXref, 3},
                 {Damage::MissingXref, 3},
                 {Damage::JunkBeforeHeader, 0}};  // offsets count from the header
    TempDir dir;
    PdfBuilder pdf = three_page_document();
    for (const auto& c : cases) {
        std::string path = dir.file("f.pdf");
        write_file(path, pdf.build(c.damage));
        std::string out;
        EXPECT_EQ(run_command("qpdf --check " + path, &out), c.qpdfStatus)
            << static_cast<int>(c.damage) << "\n" << out;
        EXPECT_EQ(run_command("qpdf --show-npages " + path, &out), c.qpdfStatus) << out;
        EXPECT_NE(out.find("3"), std::string::npos) << out;
    }
    std::string bytes = pdf.build();
    EXPECT_EQ(bytes.compare(static_cast<size_t>(pdf.offsetOf(3)), 7, "3 0 obj"), 0);
}
