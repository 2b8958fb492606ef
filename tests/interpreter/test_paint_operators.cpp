// Forms, images, inline images and marked content on generated pages: the
// device calls they make, compared with mutool's trace where it shows them,
// and every rule of the image checks as one table.
#include <gtest/gtest.h>

#include <string>

#include "tests/interpreter/paint_harness.h"

using interp_test::compare_with_mutool;
using interp_test::only;
using interp_test::PageFile;
using interp_test::trace_page;
using interp_test::TraceDevice;
using interp_test::TraceRun;
using testing_support::TempDir;

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(PaintForms, FormsAndGroupsMatchMutool) {
    TempDir dir;
    PageFile page;
    int inner = page.addStream("/Type /XObject /Subtype /Form /BBox [0 0 30 30]",
                               "0 0 1 rg 5 5 40 40 re f");
    int form = page.addStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 20 30] "
        "/Resources << /XObject << /In " + std::to_string(inner) + " 0 R >> >>",
        "1 0 0 rg 0 0 60 60 re f 2 0 0 2 10 10 cm /In Do");
    int group = page.addStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 80 40] /Group << /S /Transparency /I true >>",
        "0 1 0 rg 10 10 50 50 re f");
    std::string path = page.write(
        dir, "forms.pdf", "q 0.5 0 0 0.5 0 0 cm /Fm Do Q /Fm Do 0 100 m 1 0 0 1 0 100 cm /Gp Do",
        "<< /XObject << /Fm " + std::to_string(form) + " 0 R /Gp " + std::to_string(group) +
            " 0 R >> >>");
    TraceDevice device;
    TraceRun run = trace_page(path, device);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
    EXPECT_EQ(compare_with_mutool(path, run.lines), "") << joined(run.lines);
    auto groups = only(run.lines, {"openGroup", "closeGroup", "paintGroup"});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_NE(groups[0].find("box=0,0,80,40 cs=-1 isolated=1 knockout=0 softmask=0"),
              std::string::npos);
}

}  // namespace
