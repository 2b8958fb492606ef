// Resources a page uses many times: parsed and decoded once for the page run,
// painting exactly what parsing them at every use paints.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/interpreter/paint_harness.h"

using interp_test::only;
using interp_test::PageFile;
using interp_test::trace_page;
using interp_test::trace_page_on_small_stack;
using interp_test::TraceDevice;
using interp_test::TraceRun;
using testing_support::TempDir;

namespace {

// An embedded JBIG2 stream of one width x height page whose generic region
// is decoded on the filler past its (empty) data: a few bytes that cost a
// whole page of decoding.
std::string jbig2_filler_page(uint32_t width, uint32_t height) {
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto segment = [&](uint32_t number, int type, const std::string& data) {
        return u32(number) + static_cast<char>(type) + '\0' + '\1' +
               u32(static_cast<uint32_t>(data.size())) + data;
    };
    std::string page = u32(width) + u32(height) + u32(0) + u32(0) + '\0' + '\0' + '\0';
    // Template 0 with its AT pixels at (3,-1), (-3,-1), (2,-2), (-2,-2).
    std::string region = u32(width) + u32(height) + u32(0) + u32(0) + '\0' + '\0' +
                         std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8);
    return segment(0, 48, page) + segment(1, 38, region) + segment(2, 49, "");
}

// A page painting the shading /Sh, whose function reads its samples from a
// large JBIG2 page, `count` times.
std::string jbig2_shading_page(const TempDir& dir, int count) {
    PageFile page;
    int func = page.addStream(
        "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4096] /BitsPerSample 1 "
        "/Filter /JBIG2Decode",
        jbig2_filler_page(8192, 8192));
    int shading = page.add("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
                           "/Function " + std::to_string(func) + " 0 R >>");
    std::string content;
    for (int i = 0; i < count; ++i) content += "q 0 0 100 100 re W n /Sh sh Q\n";
    return page.write(dir, "sh" + std::to_string(count) + ".pdf", content,
                      "<< /Shading << /Sh " + std::to_string(shading) + " 0 R >> >>");
}

TEST(ResourceCache, AShadingPaintedManyTimesIsDecodedOnce) {
    TempDir dir;
    TraceDevice few, many;
    TraceRun thirty = trace_page_on_small_stack(jbig2_shading_page(dir, 30), few);
    TraceRun threeHundred = trace_page(jbig2_shading_page(dir, 300), many);
    // The shading and its function, once each, whatever the count.
    EXPECT_EQ(thirty.parses, 2u);
    EXPECT_EQ(threeHundred.parses, 2u);
    EXPECT_EQ(only(thirty.lines, {"paintFill"}).size() * 10,
              only(threeHundred.lines, {"paintFill"}).size());
    EXPECT_GT(only(thirty.lines, {"paintFill"}).size(), 30u);
    EXPECT_LT(thirty.cpuSeconds, 1.0);
}

// A resource used `count` times by a page: shared, every use names one object;
// otherwise each use names its own copy, parsed at its use.
struct RepeatedUse {
    const char* what;
    const char* category;  // the resource dictionary's entry
    // Adds the resource's objects; returns its reference.
    std::function<std::string(PageFile&)> add;
    // The content of use i of the resource named name.
    std::function<std::string(int i, const std::string& name)> use;
    uint64_t sharedParses;  // objects the shared page parses
};

std::string ref(int num) {
    return std::to_string(num) + " 0 R";
}

std::string sampled_function(PageFile& page, int outputs) {
    std::string data;
    for (int i = 0; i < 256 * outputs; ++i) data += static_cast<char>((i * 37) & 0xFF);
    std::string range = outputs == 1 ? "[0 1]" : outputs == 3 ? "[0 1 0 1 0 1]" : "[0 1 0 1 0 1 0 1]";
    return ref(page.addStream("/FunctionType 0 /Domain [0 1] /Range " + range +
                                  " /Size [256] /BitsPerSample 8",
                              data));
}

std::string repeated_page(const TempDir& dir, const RepeatedUse& c, int count, bool shared) {
    PageFile page;
    std::string entries;
    for (int i = 0; i < (shared ? 1 : count); ++i)
        entries += " /R" + std::to_string(i) + " " + c.add(page);
    std::string content;
    for (int i = 0; i < count; ++i) content += c.use(i, shared ? "/R0" : "/R" + std::to_string(i));
    return page.write(dir, std::string(shared ? "shared" : "copies") + ".pdf", content,
                      std::string("<< /") + c.category + " <<" + entries + " >> >>");
}

TEST(ResourceCache, ManyUsesOfOneObjectPaintAsManyCopiesDo) {
    auto at = [](int i) { return std::to_string(i % 17) + " " + std::to_string(i % 13) + " "; };
    const RepeatedUse cases[] = {
        {"axial shading with a sampled function", "Shading",
         [](PageFile& p) {
             return ref(p.add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 50 10] "
                              "/Extend [true false] /Function " + sampled_function(p, 3) + " >>"));
         },
         [&](int i, const std::string& name) {
             return "q 1 0 0 1 " + at(i) + "cm 0 0 60 60 re W n " + name + " sh Q\n";
         },
         2},
        {"radial shading with a stitching function sharing one sub-function", "Shading",
         [](PageFile& p) {
             std::string sub = ref(p.add("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>"));
             std::string f = ref(p.add("<< /FunctionType 3 /Domain [0 1] /Functions [" + sub + " " +
                                       sub + "] /Bounds [0.4] /Encode [0 1 1 0] >>"));
             return ref(p.add("<< /ShadingType 3 /ColorSpace /DeviceGray "
                              "/Coords [20 20 0 30 30 40] /Function " + f + " >>"));
         },
         [&](int i, const std::string& name) {
             return "q 1 0 0 1 " + at(i) + "cm " + name + " sh Q\n";
         },
         3},
        {"separation space with a calculator tint transform", "ColorSpace",
         [](PageFile& p) {
             std::string tint = ref(p.addStream(
                 "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                 "{ dup 0.5 mul exch dup dup mul exch 0.25 gt { 1 } { 0 } ifelse 0.1 }"));
             return ref(p.add("[/Separation /Spot /DeviceCMYK " + tint + "]"));
         },
         [&](int i, const std::string& name) {
             return name + " cs " + std::to_string((i % 10) / 10.0) + " scn " + at(i) +
                    "5 5 re f\n";
         },
         2},
        {"indexed space over a sampled separation", "ColorSpace",
         [](PageFile& p) {
             std::string sep = ref(p.add("[/Separation /Ink /DeviceRGB " + sampled_function(p, 3) + "]"));
             std::string lookup = ref(p.addStream("", std::string("\x00\x40\x80\xff", 4)));
             return ref(p.add("[/Indexed " + sep + " 3 " + lookup + "]"));
         },
         [&](int i, const std::string& name) {
             return name + " CS " + std::to_string(i % 4) + " SC 0 0 m " + at(i) + "l S\n";
         },
         3},
        {"shading pattern over a sampled function", "Pattern",
         [](PageFile& p) {
             std::string sh = ref(p.add("<< /ShadingType 2 /ColorSpace /DeviceCMYK "
                                        "/Coords [0 0 0 40] /Function " + sampled_function(p, 4) + " >>"));
             return ref(p.add("<< /PatternType 2 /Shading " + sh + " /Matrix [2 0 0 1 5 5] >>"));
         },
         [&](int i, const std::string& name) {
             return "/Pattern cs " + name + " scn " + at(i) + "20 20 re f\n";
         },
         3},
    };
    const int count = 40;
    for (const RepeatedUse& c : cases) {
        TempDir dir;
        TraceDevice sharedDevice, copiesDevice;
        TraceRun shared = trace_page(repeated_page(dir, c, count, true), sharedDevice);
        TraceRun copies = trace_page(repeated_page(dir, c, count, false), copiesDevice);
        EXPECT_EQ(shared.parses, c.sharedParses) << c.what;
        EXPECT_EQ(copies.parses, c.sharedParses * count) << c.what;
        EXPECT_GE(only(shared.lines, {"paintFill", "paintStroke"}).size(),
                  static_cast<size_t>(count))
            << c.what;
        EXPECT_EQ(shared.lines, copies.lines) << c.what;
        EXPECT_EQ(interp_test::check_brackets(shared.lines), "") << c.what;
    }
}

}  // namespace
