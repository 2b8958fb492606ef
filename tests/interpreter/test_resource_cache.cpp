// Resources a page uses many times: parsed once for the page run, their
// stream data decoded at most twice and kept only when used again, painting
// exactly what parsing them at every use paints.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "interpreter/function.h"
#include "interpreter/image_params.h"
#include "interpreter/kept_stream.h"
#include "interpreter/resource_cache.h"
#include "tests/fixtures/jbig2_filler_page.h"
#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/paint_harness.h"

using interp_test::only;
using interp_test::PageFile;
using interp_test::trace_page;
using interp_test::trace_page_on_small_stack;
using interp_test::TraceDevice;
using interp_test::TraceRun;
using testing_support::jbig2_filler_page;
using testing_support::TempDir;

namespace {

// A page painting the shading /Sh, whose function reads its samples from a
// large JBIG2 page, `count` times.
std::string jbig2_shading_page(const TempDir& dir, int count) {
    PageFile page;
    int func = page.addStream(
        "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4096] /BitsPerSample 1 "
        "/Filter /JBIG2Decode",
        jbig2_filler_page(8192, 8192));
    int shading = page.add(
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
        "/Function " +
        std::to_string(func) + " 0 R >>");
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
    // The shading and its function, once each, whatever the count; nor
    // does the document parse more for the later uses.
    EXPECT_EQ(thirty.parses, 2u);
    EXPECT_EQ(threeHundred.parses, 2u);
    EXPECT_EQ(thirty.objectParses, threeHundred.objectParses);
    EXPECT_EQ(only(thirty.lines, {"paintFill"}).size() * 10,
              only(threeHundred.lines, {"paintFill"}).size());
    EXPECT_GT(only(thirty.lines, {"paintFill"}).size(), 30u);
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
    // Stream data the shared page decodes, and each copy: data named by
    // every use are read through once and kept by the second use.
    uint64_t sharedDecodes, copyDecodes;
};

std::string ref(int num) {
    return std::to_string(num) + " 0 R";
}

std::string sampled_function(PageFile& page, int outputs) {
    std::string data;
    for (int i = 0; i < 256 * outputs; ++i) data += static_cast<char>((i * 37) & 0xFF);
    std::string range = outputs == 1   ? "[0 1]"
                        : outputs == 3 ? "[0 1 0 1 0 1]"
                                       : "[0 1 0 1 0 1 0 1]";
    return ref(page.addStream(
        "/FunctionType 0 /Domain [0 1] /Range " + range + " /Size [256] /BitsPerSample 8", data));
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
             return ref(
                 p.add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 50 10] "
                       "/Extend [true false] /Function " +
                       sampled_function(p, 3) + " >>"));
         },
         [&](int i, const std::string& name) {
             return "q 1 0 0 1 " + at(i) + "cm 0 0 60 60 re W n " + name + " sh Q\n";
         },
         2, 0, 0},
        {"radial shading with a stitching function sharing one sub-function", "Shading",
         [](PageFile& p) {
             std::string sub =
                 ref(p.add("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>"));
             std::string f = ref(p.add("<< /FunctionType 3 /Domain [0 1] /Functions [" + sub + " " +
                                       sub + "] /Bounds [0.4] /Encode [0 1 1 0] >>"));
             return ref(
                 p.add("<< /ShadingType 3 /ColorSpace /DeviceGray "
                       "/Coords [20 20 0 30 30 40] /Function " +
                       f + " >>"));
         },
         [&](int i, const std::string& name) {
             return "q 1 0 0 1 " + at(i) + "cm " + name + " sh Q\n";
         },
         3, 0, 0},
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
         2, 0, 0},
        {"indexed space over a sampled separation", "ColorSpace",
         [](PageFile& p) {
             std::string sep =
                 ref(p.add("[/Separation /Ink /DeviceRGB " + sampled_function(p, 3) + "]"));
             std::string lookup = ref(p.addStream("", std::string("\x00\x40\x80\xff", 4)));
             return ref(p.add("[/Indexed " + sep + " 3 " + lookup + "]"));
         },
         [&](int i, const std::string& name) {
             return name + " CS " + std::to_string(i % 4) + " SC 0 0 m " + at(i) + "l S\n";
         },
         3, 1, 1},
        {"shading pattern over a sampled function", "Pattern",
         [](PageFile& p) {
             std::string sh =
                 ref(p.add("<< /ShadingType 2 /ColorSpace /DeviceCMYK "
                           "/Coords [0 0 0 40] /Function " +
                           sampled_function(p, 4) + " >>"));
             return ref(p.add("<< /PatternType 2 /Shading " + sh + " /Matrix [2 0 0 1 5 5] >>"));
         },
         [&](int i, const std::string& name) {
             return "/Pattern cs " + name + " scn " + at(i) + "20 20 re f\n";
         },
         3, 0, 0},
        {"graphics state with a transfer function by reference", "ExtGState",
         [](PageFile& p) { return ref(p.add("<< /TR " + sampled_function(p, 1) + " >>")); },
         [&](int i, const std::string& name) { return name + " gs " + at(i) + "5 5 re f\n"; }, 1, 0,
         0},
        {"graphics state with /TR2 and a soft mask's /TR by reference", "ExtGState",
         [](PageFile& p) {
             std::string group = ref(p.addStream(
                 "/Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >>", "0 0 5 5 re f"));
             return ref(p.add("<< /TR /Identity /TR2 " + sampled_function(p, 1) +
                              " /SMask << /S /Luminosity /G " + group + " /TR " +
                              sampled_function(p, 1) + " >> >>"));
         },
         [&](int i, const std::string& name) {
             return "q " + name + " gs " + at(i) + "5 5 re f Q\n";
         },
         2, 0, 0},
        {"image whose dictionary holds an indexed space over a lookup stream", "XObject",
         [](PageFile& p) {
             std::string lookup = ref(p.addStream("/Filter /ASCIIHexDecode", "004080ff1020>"));
             return ref(
                 p.addStream("/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                             "/ColorSpace [/Indexed /DeviceRGB 1 " +
                                 lookup + "]",
                             std::string("\x00\x01", 2)));
         },
         [&](int i, const std::string& name) {
             return "q 10 0 0 10 " + at(i) + "cm " + name + " Do Q\n";
         },
         0, 2, 1},
        {"indexed space written into the resource dictionary", "ColorSpace",
         [](PageFile& p) {
             return "[/Indexed /DeviceRGB 1 " +
                    ref(p.addStream("/Filter /ASCIIHexDecode", "004080ff1020>")) + "]";
         },
         [&](int i, const std::string& name) {
             return name + " cs " + std::to_string(i % 2) + " sc " + at(i) + "5 5 re f\n";
         },
         0, 2, 1},
    };
    const int count = 40;
    for (const RepeatedUse& c : cases) {
        TempDir dir;
        TraceDevice sharedDevice, copiesDevice;
        TraceRun shared = trace_page(repeated_page(dir, c, count, true), sharedDevice);
        TraceRun copies = trace_page(repeated_page(dir, c, count, false), copiesDevice);
        EXPECT_EQ(shared.parses, c.sharedParses) << c.what;
        EXPECT_EQ(copies.parses, c.sharedParses * count) << c.what;
        EXPECT_EQ(shared.decodes, c.sharedDecodes) << c.what;
        EXPECT_EQ(copies.decodes, c.copyDecodes * count) << c.what;
        EXPECT_GE(only(shared.lines, {"paintFill", "paintStroke", "paintImage"}).size(),
                  static_cast<size_t>(count))
            << c.what;
        EXPECT_EQ(shared.lines, copies.lines) << c.what;
        EXPECT_EQ(interp_test::check_brackets(shared.lines), "") << c.what;
    }
}

// Nested content run many times (a form, a soft mask's group, a glyph
// procedure): its first run reads the stream, its second decodes it for the
// page run, and later runs read that copy. Each runs as its copies do.
TEST(ResourceCache, NestedContentRunManyTimesIsReadTwice) {
    auto at = [](int i) { return std::to_string(i % 17) + " " + std::to_string(i % 13) + " "; };
    auto group = [](PageFile& p) {
        return ref(p.addStream(
            "/Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency /CS /DeviceGray >>",
            "0.5 g 0 0 5 5 re f"));
    };
    const RepeatedUse cases[] = {
        {"form", "XObject",
         [](PageFile& p) {
             return ref(
                 p.addStream("/Subtype /Form /BBox [0 0 10 10]", "0 0 5 5 re f 1 1 m 4 4 l S"));
         },
         [&](int i, const std::string& name) {
             return "q 1 0 0 1 " + at(i) + "cm " + name + " Do Q\n";
         },
         0, 0, 0},
        {"soft mask group", "ExtGState",
         [&](PageFile& p) {
             return ref(p.add("<< /SMask << /S /Luminosity /G " + group(p) + " >> >>"));
         },
         [&](int i, const std::string& name) {
             return "q " + name + " gs " + at(i) + "5 5 re f Q\n";
         },
         0, 0, 0},
        {"Type 3 glyph procedure", "Font",
         [](PageFile& p) {
             std::string proc = ref(p.addStream("", "1 0 d0 0 0 1 1 re f"));
             return ref(p.add(
                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                 "/FirstChar 97 /LastChar 97 /Widths [1] /Encoding << /Differences [97 /a] >> "
                 "/CharProcs << /a " +
                 proc + " >> >>"));
         },
         [&](int i, const std::string& name) {
             return "BT " + name + " 10 Tf 1 0 0 1 " + at(i) + "Tm (a) Tj ET\n";
         },
         0, 0, 0},
    };
    const int count = 40;
    for (const RepeatedUse& c : cases) {
        TempDir dir;
        TraceDevice sharedDevice, copiesDevice;
        TraceRun shared = trace_page(repeated_page(dir, c, count, true), sharedDevice);
        TraceRun copies = trace_page(repeated_page(dir, c, count, false), copiesDevice);
        EXPECT_EQ(shared.contentReads, 2u) << c.what;
        EXPECT_EQ(copies.contentReads, static_cast<uint64_t>(count)) << c.what;
        EXPECT_GE(only(shared.lines, {"paintFill"}).size(), static_cast<size_t>(count)) << c.what;
        EXPECT_EQ(shared.lines, copies.lines) << c.what;
        EXPECT_EQ(shared.warnings, copies.warnings) << c.what;
    }
}

// A form whose content costs a whole JBIG2 page to decode (and then ends at
// once: the Flate data on top are damaged), painted `count` times.
std::string jbig2_form_page(const TempDir& dir, int count) {
    PageFile page;
    int form =
        page.addStream("/Subtype /Form /BBox [0 0 10 10] /Filter [/JBIG2Decode /FlateDecode]",
                       jbig2_filler_page(8192, 8192));
    std::string content;
    for (int i = 0; i < count; ++i) content += "/F Do\n";
    return page.write(dir, "form" + std::to_string(count) + ".pdf", content,
                      "<< /XObject << /F " + ref(form) + " >> >>");
}

TEST(ResourceCache, AFormPaintedManyTimesIsDecodedTwiceWhateverTheCount) {
    TempDir dir;
    TraceDevice few, many;
    TraceRun thirty = trace_page(jbig2_form_page(dir, 30), few);
    TraceRun threeHundred = trace_page_on_small_stack(jbig2_form_page(dir, 300), many);
    EXPECT_EQ(thirty.contentReads, 2u);
    EXPECT_EQ(threeHundred.contentReads, 2u);
    EXPECT_EQ(thirty.objectParses, threeHundred.objectParses);
}

TEST(ResourceCache, ContentPastTheBudgetIsReadAtEachRun) {
    const std::string big(4096, ' '), small = "0 0 1 1 re f";
    ResourceCache cache(1024);
    auto run = [&](const std::string& data, int num) {
        MemorySource source(reinterpret_cast<const unsigned char*>(data.data()), 0,
                            static_cast<int64_t>(data.size()), nullptr);
        return cache.keptContent({num, 0}, &source);
    };
    for (int use = 0; use < 3; ++use) EXPECT_EQ(run(big, 5), nullptr) << use;
    // The first run, the decode that did not fit and the run after it, then
    // every later run.
    EXPECT_EQ(cache.contentReads(), 4u);
    EXPECT_EQ(run(small, 6), nullptr);
    const std::vector<unsigned char>* kept = run(small, 6);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), small);
    EXPECT_EQ(run(small, 6), kept);
    EXPECT_EQ(cache.contentReads(), 6u);
    // The decode that did not fit stopped copying at its first block.
    EXPECT_EQ(cache.bytesRecorded(), small.size());
}

}  // namespace

namespace {

// A shape of page content for the walk over resources: built by a script of
// objects at test time, run to its end on a small stack.
struct WalkCase {
    const char* what;
    // Adds the objects; returns the page's content and resources.
    std::function<std::pair<std::string, std::string>(PageFile&)> build;
    const char* op;       // a device call counted
    long count;           // calls of op expected; -1: some, uncounted
    const char* warning;  // part of the one report expected, or null for none
    // Fetches the document may be asked, the open's included: one or two
    // for each object the walk reaches and each use, whatever lies past.
    int64_t fetches;
};

std::string form(const std::string& resources, const std::string& content) {
    return "/Subtype /Form /BBox [0 0 100 100] /Resources << " + resources + " >>|" + content;
}

std::string cell(const std::string& resources, const std::string& content) {
    return "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
           "/Resources << " +
           resources + " >>|" + content;
}

int add_object(PageFile& page, const std::string& object) {
    size_t bar = object.find('|');
    if (bar == std::string::npos) return page.add(object);
    return page.addStream(object.substr(0, bar), object.substr(bar + 1));
}

// The number the next object added gets: numbers are given in order.
int next_number(PageFile& page) {
    return page.add("null") + 1;
}

// Objects built in order, object i knowing the number of object i + 1.
int add_chain(PageFile& page, int n, const std::function<std::string(int i, int next)>& object) {
    const int first = next_number(page);
    for (int i = 0; i < n; ++i) EXPECT_EQ(add_object(page, object(i, first + i + 1)), first + i);
    return first;
}

std::pair<std::string, std::string> page_of(const std::string& content,
                                            const std::string& resources) {
    return {content, "<< " + resources + " >>"};
}

std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// n forms, each painting the next (the last paints a rectangle); the page
// paints the first.
std::pair<std::string, std::string> form_chain(PageFile& page, int n) {
    int first = add_chain(page, n, [&](int i, int next) {
        if (i + 1 == n) return form("", "0 0 1 1 re f");
        return form("/XObject << /N " + ref(next) + " >>", "/N Do");
    });
    return page_of("/F Do", "/XObject << /F " + ref(first) + " >>");
}

// A soft mask whose group is object group.
std::string soft_mask_state(int group) {
    return "/ExtGState << /M << /SMask << /S /Luminosity /G " + ref(group) + " >> >> >>";
}

// n soft-mask groups, each setting the soft mask of the group `step` on from
// it (0: itself); the page sets the first.
std::pair<std::string, std::string> soft_mask_chain(PageFile& page, int n, int step) {
    int first = add_chain(page, n, [&](int, int next) {
        return "/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> /Resources << " +
               soft_mask_state(next - 1 + step) + " >>|/M gs 0 0 1 1 re f";
    });
    return page_of("/M gs 0 0 5 5 re f", soft_mask_state(first));
}

// A shading whose function is object func.
std::pair<std::string, std::string> shading_with(PageFile& page, int func) {
    int sh = page.add("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function " +
                      ref(func) + " >>");
    return page_of("/Sh sh 0 0 1 1 re f", "/Shading << /Sh " + ref(sh) + " >>");
}

// Links of the long hostile chains: release runs them at full length; the
// sanitizer build at 1,000, which pass every nesting limit just as far.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLongChain = 1000;
#else
constexpr int kLongChain = 100000;
#endif

TEST(ResourceWalk, CyclesEndAtOnceAndValidShapesDrawWhole) {
    const WalkCase cases[] = {
        {"a chain of 100,000 forms each painting the next (sanitizers: 1,000)",
         [](PageFile& p) { return form_chain(p, kLongChain); }, "paintFill", 0, "nested too deeply",
         150},
        {"forms nested 20 deep", [](PageFile& p) { return form_chain(p, 20); }, "paintFill", 1,
         nullptr, 40},
        {"a form used 10,000 times",
         [](PageFile& p) {
             int f = add_object(p, form("", "0 0 1 1 re f"));
             return page_of(repeat("/F Do ", 10000), "/XObject << /F " + ref(f) + " >>");
         },
         "paintFill", 10000, nullptr, 10100},
        {"an image drawn 1,000 times",
         [](PageFile& p) {
             int im = add_object(p,
                                 "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceGray|" +
                                     std::string("\x00\x40\x80\xff", 4));
             return page_of(repeat("q 10 0 0 10 5 5 cm /Im Do Q ", 1000),
                            "/XObject << /Im " + ref(im) + " >>");
         },
         "paintImage", 1000, nullptr, 1100},
        {"a form painting itself twice",
         [](PageFile& p) {
             int f = add_chain(p, 1, [](int, int next) {
                 return form("/XObject << /F " + ref(next - 1) + " >>", "0 0 1 1 re f /F Do /F Do");
             });
             return page_of("/F Do", "/XObject << /F " + ref(f) + " >>");
         },
         "paintFill", 1, "drawn inside itself", 20},
        {"two forms painting each other",
         [](PageFile& p) {
             int a = add_chain(p, 2, [](int i, int next) {
                 int other = i == 0 ? next : next - 2;
                 return form("/XObject << /O " + ref(other) + " >>", "/O Do 0 0 1 1 re f");
             });
             return page_of("/A Do", "/XObject << /A " + ref(a) + " >>");
         },
         "paintFill", 2, "drawn inside itself", 20},
        {"a form painting itself through its tiling pattern",
         [](PageFile& p) {
             int f = add_chain(p, 2, [](int i, int next) {
                 if (i == 0)
                     return form("/Pattern << /P " + ref(next) + " >>",
                                 "/Pattern cs /P scn 0 0 30 30 re f");
                 return cell("/XObject << /F " + ref(next - 2) + " >>", "0 0 1 1 re f /F Do");
             });
             return page_of("/F Do", "/XObject << /F " + ref(f) + " >>");
         },
         "paintFill", -1, "drawn inside itself", 50},
        {"two tiling patterns filling with each other",
         [](PageFile& p) {
             int first = add_chain(p, 2, [](int i, int next) {
                 int other = i == 0 ? next : next - 2;
                 return cell("/Pattern << /O " + ref(other) + " >>",
                             "0 0 1 1 re f /Pattern cs /O scn 0 0 20 20 re f");
             });
             return page_of("/Pattern cs /P scn 0 0 30 30 re f",
                            "/Pattern << /P " + ref(first) + " >>");
         },
         "paintFill", -1, "drawn inside itself", 250},
        {"a soft-mask group setting its own soft mask",
         [](PageFile& p) { return soft_mask_chain(p, 1, 0); }, "paintFill", -1, "inside itself",
         20},
        {"a chain of 100,000 soft-mask groups (sanitizers: 1,000)",
         [](PageFile& p) { return soft_mask_chain(p, kLongChain, 1); }, "paintFill", -1,
         "nested too deeply", 80},
        {"a Type 3 glyph painting a form that shows the glyph",
         [](PageFile& p) {
             int font = add_chain(p, 3, [](int i, int next) {
                 const int f = next - 1 - i;
                 if (i == 0)
                     return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix "
                            "[1 0 0 1 0 0] /FirstChar 97 /LastChar 97 /Widths [1] /Encoding "
                            "<< /Differences [97 /a] >> /CharProcs << /a " +
                            ref(f + 1) + " >> /Resources << /XObject << /G " + ref(f + 2) +
                            " >> >> >>";
                 if (i == 1) return std::string("|1 0 d0 0 0 1 1 re f /G Do");
                 return form("/Font << /T " + ref(f) + " >>", "BT /T 1 Tf (a) Tj ET");
             });
             return page_of("BT /T 10 Tf (aa) Tj ET", "/Font << /T " + ref(font) + " >>");
         },
         "paintFill", -1, "inside itself", 30},
        {"a stitching function of 10,000 nested levels",
         [](PageFile& p) {
             int f = add_chain(p, 10000, [](int i, int next) {
                 if (i + 1 == 10000) return std::string("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
                 return "<< /FunctionType 3 /Domain [0 1] /Functions [" + ref(next) +
                        "] /Bounds [] /Encode [0 1] >>";
             });
             return shading_with(p, f);
         },
         "paintFill", 1, "Functions nested too deeply", 30},
        {"a stitching function naming itself twice",
         [](PageFile& p) {
             int f = add_chain(p, 1, [](int, int next) {
                 return "<< /FunctionType 3 /Domain [0 1] /Functions [" + ref(next - 1) + " " +
                        ref(next - 1) + "] /Bounds [0.5] /Encode [0 1 0 1] >>";
             });
             return shading_with(p, f);
         },
         "paintFill", 1, "Function names itself", 20},
        {"a stitching function nine levels deep",
         [](PageFile& p) {
             int f = add_chain(p, 9, [](int i, int next) {
                 if (i + 1 == 9) return std::string("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
                 return "<< /FunctionType 3 /Domain [0 1] /Functions [" + ref(next) + " " +
                        ref(next) + "] /Bounds [0.5] /Encode [0 1 1 0] >>";
             });
             return shading_with(p, f);
         },
         "paintFill", -1, nullptr, 40},
        {"a chain of 10,000 ICC profiles each the next one's alternate",
         [](PageFile& p) {
             int cs = add_chain(p, 10000, [](int, int next) {
                 return "/N 1 /Alternate [/ICCBased " + ref(next) + "]|";
             });
             return page_of("/C cs 0.5 sc 0 0 1 1 re f",
                            "/ColorSpace << /C [/ICCBased " + ref(cs) + "] >>");
         },
         "paintFill", 1, "Colour spaces nested too deeply", 30},
    };
    for (const WalkCase& c : cases) {
        TempDir dir;
        PageFile page;
        auto [content, resources] = c.build(page);
        std::string path = page.write(dir, "walk.pdf", content, resources);
        TraceDevice device;
        TraceRun run = trace_page_on_small_stack(path, device);
        const size_t calls = only(run.lines, {c.op}).size();
        if (c.count >= 0) {
            EXPECT_EQ(calls, static_cast<size_t>(c.count)) << c.what;
        } else {
            EXPECT_GT(calls, 0u) << c.what;
        }
        if (c.warning) {
            EXPECT_TRUE(interp_test::warned(run, c.warning)) << c.what;
            EXPECT_EQ(run.warnings.size(), 1u) << c.what;
        } else {
            EXPECT_TRUE(run.warnings.empty()) << c.what;
        }
        EXPECT_EQ(interp_test::check_brackets(run.lines), "") << c.what;
        EXPECT_LE(run.objectFetches, c.fetches) << c.what;
    }
}

}  // namespace

namespace {

TEST(ResourceCache, PastItsMemoryBudgetObjectsAreParsedAtEachUse) {
    interp_test::ParsedObject small("<< /FunctionType 2 /Domain [0 1] /C1 [1] /N 1 >>");
    interp_test::ParsedObject broken("<< /FunctionType 7 >>");
    auto parse = [](const interp_test::ParsedObject& object) {
        return [&object](bool&) { return Function::parse(object.value()); };
    };
    const size_t one = Function::parse(small.value())->footprint();
    ResourceCache cache(one + one / 2);
    for (int use = 0; use < 3; ++use) {
        auto first = cache.parseOnce<Function>({5, 0}, 0, parse(small));
        ASSERT_TRUE(first);
        FunctionArgs in{}, out{};
        in[0] = 0.5;
        first->evaluate(in, out);
        EXPECT_DOUBLE_EQ(out[0], 0.5);
        // The budget has no room for a second copy of the same size.
        EXPECT_TRUE(cache.parseOnce<Function>({6, 0}, 0, parse(small)));
        // A failure is kept (and reported) once.
        EXPECT_FALSE(cache.parseOnce<Function>({7, 0}, 0, parse(broken)));
    }
    EXPECT_EQ(cache.parses(), 1u + 3u + 1u);
    EXPECT_LE(cache.bytesKept(), one + one / 2);
    cache.clear();
    EXPECT_EQ(cache.bytesKept(), 0u);
    cache.parseOnce<Function>({5, 0}, 0, parse(small));
    EXPECT_EQ(cache.parses(), 6u);
}

}  // namespace

namespace {

// How a device reads one lent stream.
enum class Way {
    Whole,      // decoded, to the end of the data
    Half,       // decoded, the first half of the image's bytes
    Undecoded,  // the stored bytes, as a device passing JPEG data through would
};

// An FNV-1a digest of bytes and their count: what a read gave, in short.
struct Digest {
    uint64_t value = 14695981039346656037u;
    int64_t length = 0;
    void add(unsigned char c) {
        value = (value ^ c) * 1099511628211u;
        ++length;
    }
};

Digest digest_of(const std::string& bytes) {
    Digest d;
    for (unsigned char c : bytes) d.add(c);
    return d;
}

// What one read gave.
struct StreamRead {
    std::string stream;  // "image" or "mask"
    Way way;
    uint64_t digest;
    int64_t length;
    bool operator==(const StreamRead&) const = default;
};

// A device that reads every image and mask stream lent to it, as a renderer
// does, beside the trace. Image use i reads in ways[i] (the last way for the
// uses past the list); masks are read whole.
class ReadingDevice : public TraceDevice {
public:
    explicit ReadingDevice(std::vector<Way> ways = {Way::Whole}) : ways_(std::move(ways)) {}
    std::vector<StreamRead> reads;

    void paintImageMask(GraphicsState* s, const PdfValue& ref, ByteSource* stream, int width,
                        int height, int invert, int inlineImage) override {
        TraceDevice::paintImageMask(s, ref, stream, width, height, invert, inlineImage);
        readImage(stream, image_data_bytes(width, height, 1, 1));
    }
    void paintImage(GraphicsState* s, const PdfValue& ref, ByteSource* stream, int width,
                    int height, const SampleColorMap* map, const int* maskRanges,
                    int inlineImage) override {
        TraceDevice::paintImage(s, ref, stream, width, height, map, maskRanges, inlineImage);
        readImage(stream, image_data_bytes(width, height, map->getNumComps(), map->getBits()));
    }
    void paintMaskedImage(GraphicsState* s, const PdfValue& ref, ByteSource* stream, int width,
                          int height, const SampleColorMap* map, ByteSource* mask, int maskWidth,
                          int maskHeight, int maskInvert) override {
        TraceDevice::paintMaskedImage(s, ref, stream, width, height, map, mask, maskWidth,
                                      maskHeight, maskInvert);
        readImage(stream, image_data_bytes(width, height, map->getNumComps(), map->getBits()));
        read("mask", mask, Way::Whole, -1);
    }
    void paintSoftMaskedImage(GraphicsState* s, const PdfValue& ref, ByteSource* stream, int width,
                              int height, const SampleColorMap* map, ByteSource* mask,
                              int maskWidth, int maskHeight,
                              const SampleColorMap* maskMap) override {
        TraceDevice::paintSoftMaskedImage(s, ref, stream, width, height, map, mask, maskWidth,
                                          maskHeight, maskMap);
        readImage(stream, image_data_bytes(width, height, map->getNumComps(), map->getBits()));
        read("mask", mask, Way::Whole, -1);
    }

private:
    void readImage(ByteSource* stream, int64_t bytes) {
        const size_t use = std::count_if(reads.begin(), reads.end(),
                                         [](const StreamRead& r) { return r.stream == "image"; });
        read("image", stream, ways_[std::min(use, ways_.size() - 1)], bytes / 2);
    }

    void read(const std::string& what, ByteSource* stream, Way way, int64_t half) {
        ByteSource* source = way == Way::Undecoded ? stream->undecodedSource() : stream;
        Digest d;
        source->reset();
        // A byte at a time first, then blocks, as readers mix them.
        if (source->peekByte() >= 0) d.add(static_cast<unsigned char>(source->getByte()));
        unsigned char buf[4096];
        while (way != Way::Half || d.length < half) {
            int want = way == Way::Half ? static_cast<int>(std::min<int64_t>(half - d.length, 4096))
                                        : 4096;
            int got = source->readBlock(buf, want);
            for (int i = 0; i < got; ++i) d.add(buf[i]);
            if (got < want) break;
        }
        source->close();
        reads.push_back({what, way, d.value, d.length});
    }

    std::vector<Way> ways_;
};

// A page painting the image XObjects /Im0, /Im1 ... (objects images[i])
// in turns, each turn every image with uses left: uses[i] in all. The
// objects the images' dictionaries name are in page already.
std::string images_page(const TempDir& dir, PageFile& page, const std::vector<int>& images,
                        const std::vector<int>& uses, bool hidden) {
    int group = page.add("<< /Type /OCG /Name (off) >>");
    std::string content = hidden ? "/OC /Off BDC\n" : "";
    std::string names;
    for (size_t i = 0; i < images.size(); ++i)
        names += " /Im" + std::to_string(i) + " " + ref(images[i]);
    const int turns = *std::max_element(uses.begin(), uses.end());
    for (int turn = 0; turn < turns; ++turn)
        for (size_t i = 0; i < images.size(); ++i)
            if (turn < uses[i])
                content += "q 50 0 0 50 " + std::to_string((turn + static_cast<int>(i)) % 100) +
                           " 0 cm /Im" + std::to_string(i) + " Do Q\n";
    if (hidden) content += "EMC\n";
    return page.write(
        dir, "images" + std::to_string(turns) + ".pdf", content,
        "<< /XObject <<" + names + " >> /Properties << /Off " + ref(group) + " >> >>",
        "/OCProperties << /OCGs [" + ref(group) + "] /D << /OFF [" + ref(group) + "] >> >>");
}

// A page painting the image XObject /Im0 `uses` times.
std::string image_page(const TempDir& dir, PageFile& page, int uses, const std::string& dict,
                       const std::string& data, bool hidden = false) {
    return images_page(dir, page, {page.addStream(dict, data)}, {uses}, hidden);
}

// A JPEG 2000 file (with its boxes) or a JPEG of a small gray gradient.
std::string encoded_gradient(const TempDir& dir, const std::string& encoder) {
    std::string pgm = "P5\n64 48\n255\n";
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) pgm += static_cast<char>((x * 4 + y * 5) & 0xFF);
    testing_support::write_file(dir.file("in.pgm"), pgm);
    std::string out = dir.file(encoder == "cjpeg" ? "out.jpg" : "out.jp2");
    std::string command = encoder == "cjpeg"
                              ? "cjpeg -outfile " + out + " " + dir.file("in.pgm")
                              : "opj_compress -i " + dir.file("in.pgm") + " -o " + out;
    EXPECT_EQ(testing_support::run_command(command + " >/dev/null 2>&1"), 0) << command;
    return testing_support::read_file(out);
}

struct KeptImageCase {
    const char* what;
    // The image's dictionary and data; the test's folder holds tools' files.
    std::function<std::pair<std::string, std::string>(PageFile&, const TempDir&)> image;
    std::vector<Way> ways;
    int uses;
    bool hidden;  // painted inside hidden optional content
    // Image and mask chains the page decodes: the first use reads each
    // through, the second keeps what a reader needs, later uses read that.
    uint64_t decodes;
    uint64_t paramsQueries;  // chains asked their image parameters
    uint64_t bytesRecorded;  // copied into the page run's copies
};

TEST(ResourceCache, AnImagePaintedManyTimesIsDecodedTwiceAndEveryUseReadsItsBytes) {
    const int kSide = 1024;
    const std::string jbig2Image = "/Subtype /Image /Width " + std::to_string(kSide) + " /Height " +
                                   std::to_string(kSide) +
                                   " /BitsPerComponent 1 /ColorSpace /DeviceGray "
                                   "/Filter /JBIG2Decode";
    auto jbig2WithSoftMask = [&](PageFile& p, const TempDir&) {
        int mask = p.addStream("/Subtype /Image /Width " + std::to_string(kSide) + " /Height " +
                                   std::to_string(kSide / 2) +
                                   " /BitsPerComponent 1 /ColorSpace /DeviceGray "
                                   "/Filter /JBIG2Decode",
                               jbig2_filler_page(kSide, kSide / 2));
        return std::make_pair(jbig2Image + " /SMask " + ref(mask), jbig2_filler_page(kSide, kSide));
    };
    const KeptImageCase cases[] = {
        {"a JBIG2 image with a soft mask",
         jbig2WithSoftMask,
         {Way::Whole},
         300,
         false,
         4,
         1,
         kSide * kSide / 8 + kSide * kSide / 16},
        {"the same, hidden, on a device counting characters: read once, kept never",
         jbig2WithSoftMask,
         {Way::Whole},
         300,
         true,
         1,
         1,
         0},
        {"a JBIG2 image with an explicit mask",
         [&](PageFile& p, const TempDir&) {
             int mask =
                 p.addStream("/Subtype /Image /ImageMask true /Width " + std::to_string(kSide) +
                                 " /Height 64 /Decode [1 0] "
                                 "/Filter /JBIG2Decode",
                             jbig2_filler_page(kSide, 64));
             return std::make_pair(jbig2Image + " /Mask " + ref(mask),
                                   jbig2_filler_page(kSide, kSide));
         },
         {Way::Whole},
         300,
         false,
         4,
         1,
         kSide * kSide / 8 + kSide * 64 / 8},
        {"a JBIG2 image mask read whole, then in halves",
         [&](PageFile&, const TempDir&) {
             return std::make_pair("/Subtype /Image /ImageMask true /Width " +
                                       std::to_string(kSide) + " /Height " + std::to_string(kSide) +
                                       " /Filter /JBIG2Decode",
                                   jbig2_filler_page(kSide, kSide));
         },
         {Way::Whole, Way::Half},
         300,
         false,
         2,
         1,
         kSide * kSide / 8},
        {"a JPEG 2000 image read half, then whole",
         [](PageFile&, const TempDir& dir) {
             return std::make_pair(std::string("/Subtype /Image /Width 64 /Height 48 "
                                               "/Filter /JPXDecode"),
                                   encoded_gradient(dir, "opj_compress"));
         },
         {Way::Half, Way::Whole, Way::Half, Way::Whole},
         40,
         false,
         2,
         1,
         64 * 48},
        {"a JPEG image passed through undecoded, then decoded, then undecoded",
         [](PageFile&, const TempDir& dir) {
             return std::make_pair(std::string("/Subtype /Image /Width 64 /Height 48 "
                                               "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                                               "/Filter /DCTDecode"),
                                   encoded_gradient(dir, "cjpeg"));
         },
         {Way::Undecoded, Way::Whole, Way::Undecoded},
         40,
         false,
         1,
         1,
         0},
    };
    for (const KeptImageCase& c : cases) {
        TempDir dir;
        // Each way of reading, on a page painting the image once.
        std::map<Way, std::vector<StreamRead>> once;
        for (Way way : c.ways) {
            PageFile single;
            auto [d, bytes] = c.image(single, dir);
            ReadingDevice device({way});
            device.charCount = 1;
            trace_page(image_page(dir, single, 1, d, bytes), device);
            once[way] = device.reads;
        }
        PageFile many;
        auto [manyDict, manyData] = c.image(many, dir);
        ReadingDevice device(c.ways);
        device.charCount = 1;
        TraceRun run = trace_page_on_small_stack(
            image_page(dir, many, c.uses, manyDict, manyData, c.hidden), device);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run.decodes, c.decodes);
        EXPECT_EQ(run.paramsQueries, c.paramsQueries);
        EXPECT_EQ(run.bytesRecorded, c.bytesRecorded);
        EXPECT_TRUE(run.warnings.empty());
        if (c.hidden) {
            EXPECT_TRUE(device.reads.empty());
            EXPECT_TRUE(only(run.lines, {"paintImage", "paintSoftMaskedImage"}).empty());
            continue;
        }
        const size_t perUse = once[c.ways[0]].size();
        ASSERT_EQ(device.reads.size(), perUse * static_cast<size_t>(c.uses));
        for (size_t i = 0; i < device.reads.size(); ++i) {
            const StreamRead& r = device.reads[i];
            ASSERT_FALSE(once[r.way].empty());
            EXPECT_EQ(r, once[r.way][i % perUse]) << "read " << i;
            EXPECT_GT(r.length, 0) << "read " << i;
            if (r.way == Way::Undecoded) {
                EXPECT_EQ(r.length, static_cast<int64_t>(manyData.size())) << "read " << i;
            }
        }
    }
}

}  // namespace

namespace {

TEST(ResourceCache, InlineImagesPaintedManyTimesAreReadEachTimeAndNotKept) {
    TempDir dir;
    const std::string image =
        "q 20 0 0 20 5 5 cm BI /W 4 /H 2 /CS /G /BPC 8 /F /AHx ID "
        "00 10 20 30 40 50 60 70 > EI Q\n";
    PageFile once, many;
    ReadingDevice single, repeated;
    trace_page(once.write(dir, "once.pdf", image, "<< >>"), single);
    TraceRun run = trace_page(many.write(dir, "many.pdf", repeat(image, 50), "<< >>"), repeated);
    ASSERT_EQ(single.reads.size(), 1u);
    EXPECT_EQ(single.reads[0].length, 8);
    ASSERT_EQ(repeated.reads.size(), 50u);
    for (const StreamRead& r : repeated.reads) EXPECT_EQ(r, single.reads[0]);
    EXPECT_EQ(run.decodes, 0u);
    EXPECT_EQ(run.paramsQueries, 0u);
    EXPECT_TRUE(run.warnings.empty());
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// Reads up to n bytes (n < 0: to the end) from the start of source.
std::string read_start(ByteSource* source, int64_t n) {
    std::string out;
    source->reset();
    unsigned char buf[700];
    while (n < 0 || static_cast<int64_t>(out.size()) < n) {
        int want = n < 0 ? 700 : static_cast<int>(std::min<int64_t>(n - out.size(), 700));
        int got = source->readBlock(buf, want);
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(got));
        if (got < want) break;
    }
    source->close();
    return out;
}

TEST(ResourceCache, KeptStreamDataAreRightPastWhatWasKeptAndPastTheBudget) {
    std::string a, b;
    for (int i = 0; i < 3000; ++i) {
        a += static_cast<char>((i * 7) & 0xFF);
        b += static_cast<char>((i * 13 + 5) & 0xFF);
    }
    testing_support::PdfBuilder pdf = interp_test::document_builder();
    const int numA = pdf.addStream("/Filter /ASCIIHexDecode", hex(a));
    const int numB = pdf.addStream("/Filter /ASCIIHexDecode", hex(b));
    interp_test::Document doc(pdf);
    // Room for the records of both streams and 2,000 bytes of data: one
    // stream's needed bytes, not two.
    const size_t record = sizeof(KeptStream) + 2 * sizeof(int);
    ResourceCache cache(2 * record + 2500);
    struct Use {
        int num;
        int64_t read;      // bytes read from the start; -1: to the end
        uint64_t decodes;  // chains decoded so far
        bool readBefore;   // whether the data had been read whole before this use
    };
    const Use uses[] = {
        {numA, 1000, 1, false},  // the first use keeps nothing
        {numA, 1000, 2, false},  // the second keeps the 2,000 bytes needed, read ahead
        {numA, -1, 3, true},     // the rest comes from the chain again
        {numA, 2000, 3, true},  {numA, -1, 4, true},
        {numB, -1, 5, false},  // no room: read through each time
        {numB, 2500, 6, true},  {numA, 1500, 6, true},
    };
    for (size_t i = 0; i < std::size(uses); ++i) {
        const Use& use = uses[i];
        ScopedValue holder;
        const PdfValue& stream = doc.fetch(use.num, holder);
        ASSERT_TRUE(stream.isStream());
        PdfValue ref;
        ref.initRef(use.num, 0);
        KeptStreamSource source(&cache, ref, stream.u.stream, 2000);
        EXPECT_EQ(source.readBefore(), use.readBefore) << "use " << i;
        const std::string& data = use.num == numA ? a : b;
        EXPECT_EQ(read_start(&source, use.read), use.read < 0 ? data : data.substr(0, use.read))
            << "use " << i;
        EXPECT_EQ(cache.decodes(), use.decodes) << "use " << i;
        EXPECT_LE(cache.bytesKept(), 2 * record + 2500);
    }
    EXPECT_GE(cache.bytesKept(), 2000u);
    // One copy of A's needed bytes; none of B's.
    EXPECT_EQ(cache.bytesRecorded(), 2000u);
}

TEST(ResourceCache, KeptStreamReadsGiveTheDataWhateverTheReaderDoes) {
    std::string data;
    for (int i = 0; i < 10000; ++i) data += static_cast<char>((i * 31 + i / 256) & 0xFF);
    testing_support::PdfBuilder pdf = interp_test::document_builder();
    const int num = pdf.addStream("/Filter /ASCIIHexDecode", hex(data));
    interp_test::Document doc(pdf);
    PdfValue ref;
    ref.initRef(num, 0);
    std::mt19937 random(62);
    // Bytes a reader needs: less than the data (less than one block a byte
    // reader is given ahead, and a little more), all of them, and more.
    const int64_t wholes[] = {500, 4100, 9999, 10000, 10001, 15000};
    // Uses of the stream with the page run's budget, and with one that
    // keeps only the smallest copy, so that most passes read the chain.
    auto uses = [&](ResourceCache& cache) {
        uint64_t passes = 0;  // reads from the start: what a chain alone decodes
        for (int use = 0; use < 300; ++use) {
            // Each kept record is made anew now and then, by the second use
            // that reads it.
            if (use % 60 == 0) cache.clear();
            ScopedValue holder;
            const PdfValue& stream = doc.fetch(num, holder);
            EXPECT_TRUE(stream.isStream());
            KeptStreamSource source(&cache, ref, stream.u.stream,
                                    wholes[random() % std::size(wholes)]);
            size_t pos = 0;
            source.reset();
            bool rewound = true;
            for (int op = 0; op < 12; ++op) {
                SCOPED_TRACE("use " + std::to_string(use) + " op " + std::to_string(op));
                auto at = [&] {
                    return pos < data.size() ? static_cast<unsigned char>(data[pos]) : -1;
                };
                const unsigned what = random() % 6;
                if (what <= 3 && rewound) {
                    ++passes;
                    rewound = false;
                }
                switch (what) {
                    case 0:
                        EXPECT_EQ(source.peekByte(), at());
                        break;
                    case 1: {
                        const int n = 1 + static_cast<int>(random() % 3000);
                        std::string got(static_cast<size_t>(n), '\0');
                        const int read =
                            source.readBlock(reinterpret_cast<unsigned char*>(got.data()), n);
                        EXPECT_EQ(got.substr(0, static_cast<size_t>(std::max(read, 0))),
                                  data.substr(std::min(pos, data.size()), static_cast<size_t>(n)));
                        pos += static_cast<size_t>(std::max(read, 0));
                        break;
                    }
                    case 2:
                    case 3:
                        // A byte, or a run of bytes as a sample unpacker takes them.
                        for (int n = what == 2 ? 1 : 1 + static_cast<int>(random() % 5000); n > 0;
                             --n) {
                            const int expected = at();
                            const int c = source.getByte();
                            if (c != expected) {
                                ADD_FAILURE()
                                    << "byte " << pos << ": " << c << ", not " << expected;
                                break;
                            }
                            pos += expected >= 0;
                        }
                        break;
                    case 4:
                        source.close();
                        [[fallthrough]];
                    default:
                        source.reset();
                        pos = 0;
                        rewound = true;
                }
            }
            source.close();
        }
        return passes;
    };
    ResourceCache cache;
    const uint64_t passes = uses(cache);
    // Many passes over the data were served from memory; those wanting more
    // than was kept decoded again.
    EXPECT_LT(cache.decodes() * 2, passes);
    EXPECT_GT(cache.bytesKept(), 0u);
    ResourceCache small(sizeof(KeptStream) + 2 * sizeof(int) + 600);
    const uint64_t smallPasses = uses(small);
    EXPECT_GT(small.decodes() * 2, smallPasses);
}

// What a page of images each painted some number of times costs: the first
// use of each image, and of each mask, reads its chain and keeps nothing; the
// second keeps one copy of the bytes a reader needs; later uses read that.
enum class MaskKind { None, Soft, Explicit };

struct KeepCase {
    const char* what;
    std::vector<int> uses;  // times each image is painted, in turns
    MaskKind mask;          // each image's own mask
    bool hidden;            // painted inside hidden optional content
    uint64_t decodes;       // image and mask chains the page decodes
    uint64_t bytesRecorded;
    bool stored = false;    // data stored as they are, without a filter
};

TEST(ResourceCache, ImageDataAreKeptOnlyWhenUsedAgain) {
    // 64 x 32 gray images of 8 bits (2,048 bytes), soft masks of the same
    // size, explicit masks of 1 bit (256 bytes), each with data of its own.
    const int kWidth = 64, kHeight = 32;
    const std::string size = " /Width " + std::to_string(kWidth) + " /Height " +
                             std::to_string(kHeight);
    const std::string gray = " /BitsPerComponent 8 /ColorSpace /DeviceGray";
    auto samples = [&](size_t bytes, int seed) {
        std::string data;
        for (size_t i = 0; i < bytes; ++i)
            data +=
                static_cast<char>((i * 7 + i / kWidth * 3 + static_cast<size_t>(seed) * 29) & 0xFF);
        return data;
    };
    const uint64_t kImage = 2048, kSoftMask = 2048, kMask = 256;
    const KeepCase cases[] = {
        {"twenty images each painted once", std::vector<int>(20, 1), MaskKind::None, false, 20, 0},
        {"four images each painted 50 times",
         {50, 50, 50, 50},
         MaskKind::None,
         false,
         8,
         4 * kImage},
        {"three images painted once, two twice, one 30 times",
         {1, 2, 1, 30, 2, 1},
         MaskKind::None,
         false,
         3 + 2 * 2 + 2,
         3 * kImage},
        {"six images painted 10 times in hidden content: read once, kept never",
         std::vector<int>(6, 10), MaskKind::None, true, 6, 0},
        {"images with soft masks, each painted once", {1, 1, 1}, MaskKind::Soft, false, 6, 0},
        {"images with soft masks, painted 30 times and once",
         {30, 1},
         MaskKind::Soft,
         false,
         4 + 2,
         kImage + kSoftMask},
        {"images with soft masks painted 10 times in hidden content: masks unread",
         {10, 10},
         MaskKind::Soft,
         true,
         2,
         0},
        {"images with explicit masks, painted once and 30 times",
         {1, 30},
         MaskKind::Explicit,
         false,
         2 + 4,
         kImage + kMask},
        // Reading them again costs what reading a copy would.
        {"four images stored without a filter, each painted 50 times",
         {50, 50, 50, 50},
         MaskKind::None,
         false,
         4 * 50,
         0,
         true},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PageFile page;
        std::vector<int> images;
        std::vector<Digest> imageData, maskData;
        const std::string filter = c.stored ? "" : " /Filter /ASCIIHexDecode";
        auto coded = [&](const std::string& data) { return c.stored ? data : hex(data); };
        for (size_t i = 0; i < c.uses.size(); ++i) {
            const int seed = static_cast<int>(i);
            std::string dict = "/Subtype /Image" + size + filter + gray;
            if (c.mask != MaskKind::None) {
                const bool soft = c.mask == MaskKind::Soft;
                const std::string data = samples(soft ? kSoftMask : kMask, seed + 100);
                const int mask = page.addStream(
                    "/Subtype /Image" + size + filter + (soft ? gray : " /ImageMask true"),
                    coded(data));
                dict += (soft ? " /SMask " : " /Mask ") + ref(mask);
                maskData.push_back(digest_of(data));
            }
            const std::string data = samples(kImage, seed);
            images.push_back(page.addStream(dict, coded(data)));
            imageData.push_back(digest_of(data));
        }
        ReadingDevice device;
        device.charCount = 1;
        TraceRun run = trace_page(images_page(dir, page, images, c.uses, c.hidden), device);
        EXPECT_EQ(run.decodes, c.decodes);
        EXPECT_EQ(run.bytesRecorded, c.bytesRecorded);
        EXPECT_TRUE(run.warnings.empty());
        // Every use reads its image's bytes, and its mask's, in the page's order.
        std::vector<StreamRead> expected;
        const int turns = *std::max_element(c.uses.begin(), c.uses.end());
        for (int turn = 0; turn < turns && !c.hidden; ++turn)
            for (size_t i = 0; i < c.uses.size(); ++i) {
                if (turn >= c.uses[i]) continue;
                expected.push_back({"image", Way::Whole, imageData[i].value, imageData[i].length});
                if (c.mask != MaskKind::None)
                    expected.push_back({"mask", Way::Whole, maskData[i].value, maskData[i].length});
            }
        EXPECT_EQ(device.reads, expected);
    }
}

}  // namespace

namespace {

std::string deflate(const std::string& data) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    out.resize(length);
    return out;
}

// Damaged data that a page uses three times report their damage once in the
// page run, as a single use does: the uses that read the data again, through
// the chain or into the page run's copy, repeat nothing. A use that reads
// further than the ones before reports what lies further.
TEST(ResourceCache, DamagedDataUsedManyTimesAreReportedOncePerPageRun) {
    std::string samples;
    for (int i = 0; i < 64 * 32; ++i) samples += static_cast<char>((i * 7 + i / 64) & 0xFF);
    const std::string cutFlate = deflate(samples).substr(0, deflate(samples).size() / 2);
    std::string ops;
    for (int i = 0; i < 400; ++i) ops += std::to_string(i % 90) + " 3 4 5 re f\n";
    const std::string cutContent = deflate(ops).substr(0, deflate(ops).size() / 2);
    // A JBIG2 page whose last segment header is cut short.
    const std::string cutJbig2 = jbig2_filler_page(64, 32) + std::string("\0\0\0\3\x26", 5);
    const std::string gray = "/Subtype /Image /Width 64 /Height 32 /ColorSpace /DeviceGray ";
    struct Case {
        const char* what;
        bool form;
        std::string dict, data;
        std::vector<Way> ways;  // how the image's uses read it
    } cases[] = {
        {"a Flate image cut halfway", false, gray + "/BitsPerComponent 8 /Filter /FlateDecode",
         cutFlate, {Way::Whole}},
        {"the same, read half by its first use", false,
         gray + "/BitsPerComponent 8 /Filter /FlateDecode", cutFlate, {Way::Half, Way::Whole}},
        {"a JBIG2 image cut short", false, gray + "/BitsPerComponent 1 /Filter /JBIG2Decode",
         cutJbig2, {Way::Whole}},
        {"a form whose Flate content is cut halfway", true,
         "/Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode", cutContent, {Way::Whole}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto page = [&](int uses) {
            PageFile file;
            const int object = file.addStream(c.dict, c.data);
            std::string content;
            for (int i = 0; i < uses; ++i) content += "q 50 0 0 50 0 0 cm /X Do Q\n";
            return file.write(dir, "uses" + std::to_string(uses) + ".pdf", content,
                              "<< /XObject << /X " + ref(object) + " >> >>");
        };
        ReadingDevice once({c.ways.back()}), thrice(c.ways);
        const TraceRun single = trace_page(page(1), once);
        const TraceRun three = trace_page(page(3), thrice);
        ASSERT_GT(single.reports, 0) << "the damage goes unreported";
        EXPECT_EQ(three.reports, single.reports);
        EXPECT_EQ(three.warnings, single.warnings);
    }
}

}  // namespace

