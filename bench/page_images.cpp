// Page runs with images: generated pages run through the interpreter onto a
// device that walks every path and reads every image, mask and soft mask it
// is lent whole, a row or a byte at a time (sheaf_bench_runner's read-images
// job, a process of its own), beside `mutool draw` rendering the same pages
// at 72 dpi. A page of 20 gray 2000 x 2000 images each drawn once shows what
// an image used once costs; 30 RGB 2000 x 2000 images (12 MB each) drawn
// three times over, what the page run's copies of data used again cost and
// save. Each page is Flate coded (about half the size), and raw, where the
// chain costs little beside the copies. Then, ours only, the pages whose
// repeated or nested resources the resource cache's tests bound by the work
// done: shadings, forms and images over large JBIG2 data painted 300 times,
// and chains of 10,000 and 100,000 forms, soft-mask groups, functions and
// colour spaces. Each figure is the best CPU time of a few runs, with its
// peak memory. It prints figures and fails on none.
//
//   bench_page_images [work-folder]      (needs mupdf-tools)
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/pdf_objects.h"
#include "tests/fixtures/jbig2_filler_page.h"

namespace fs = std::filesystem;
using bench::Measurement;
using testing_support::jbig2_filler_page;

namespace {

constexpr int kSide = 2000;

std::string ref(size_t num) {
    return std::to_string(num) + " 0 R";
}

std::string stream(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// Image samples as a scan gives them: a gradient with a little noise, which
// Flate roughly halves; seed tells the images apart. Flate coded, or as they
// are.
std::string samples(int components, uint32_t seed, bool flate) {
    std::string raw(static_cast<size_t>(kSide) * kSide * static_cast<size_t>(components), '\0');
    uint32_t noise = seed * 2654435761u + 1;
    size_t at = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < components; ++c) {
                noise = noise * 1664525u + 1013904223u;
                raw[at++] =
                    static_cast<char>(((x + y) / 16 + c * 40 + seed * 9 + (noise >> 29)) & 0xFF);
            }
    if (!flate) return raw;
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
              Z_BEST_SPEED);
    packed.resize(size);
    return packed;
}

// A page of `images` images of kSide x kSide (gray or RGB), each drawn
// `passes` times: all of them in turn, then all again.
void write_image_page(const std::string& path, int images, int components, int passes, bool flate) {
    std::vector<std::string> objects;
    std::string names, content;
    const int columns = 5;
    for (int i = 0; i < images; ++i) {
        objects.push_back(stream("/Type /XObject /Subtype /Image /Width " + std::to_string(kSide) +
                                     " /Height " + std::to_string(kSide) +
                                     " /BitsPerComponent 8 /ColorSpace " +
                                     (components == 1 ? "/DeviceGray" : "/DeviceRGB") +
                                     (flate ? " /Filter /FlateDecode" : ""),
                                 samples(components, static_cast<uint32_t>(i), flate)));
        names += " /Im" + std::to_string(i) + " " + ref(5 + static_cast<size_t>(i));
    }
    for (int pass = 0; pass < passes; ++pass)
        for (int i = 0; i < images; ++i)
            content += "q 100 0 0 100 " + std::to_string(10 + (i % columns) * 120 + pass * 4) +
                       " " + std::to_string(10 + (i / columns) * 120 + pass * 4) + " cm /Im" +
                       std::to_string(i) + " Do Q\n";
    bench::write_one_page(path, content, "<< /XObject <<" + names + " >> >>", objects);
}

std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// A page whose content and resources name objects numbered from 5 on, in
// the order build adds them.
using PageBuild = std::function<std::pair<std::string, std::string>(std::vector<std::string>&)>;

// Objects n of which each names the next: object(i, number of object i + 1).
size_t add_chain(std::vector<std::string>& objects, int n,
                 const std::function<std::string(int, size_t)>& object) {
    const size_t first = 5 + objects.size();
    for (int i = 0; i < n; ++i) objects.push_back(object(i, first + static_cast<size_t>(i) + 1));
    return first;
}

std::string form(const std::string& resources, const std::string& content) {
    return stream("/Subtype /Form /BBox [0 0 100 100] /Resources << " + resources + " >>", content);
}

std::string soft_mask_state(size_t group) {
    return "/ExtGState << /M << /SMask << /S /Luminosity /G " + ref(group) + " >> >> >>";
}

std::pair<std::string, std::string> shading_with(std::vector<std::string>& objects,
                                                 const std::string& function) {
    objects.push_back("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function " +
                      function + " >>");
    return {repeat("q 0 0 100 100 re W n /Sh sh Q\n", 300),
            "<< /Shading << /Sh " + ref(4 + objects.size()) + " >> >>"};
}

struct RepeatedPage {
    const char* what;
    PageBuild build;
};

const RepeatedPage kRepeatedPages[] = {
    {"JBIG2 shading x300",
     [](std::vector<std::string>& o) {
         o.push_back(
             stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4096] /BitsPerSample 1 "
                    "/Filter /JBIG2Decode",
                    jbig2_filler_page(8192, 8192)));
         return shading_with(o, ref(4 + o.size()));
     }},
    {"JBIG2 form x300",
     [](std::vector<std::string>& o) {
         o.push_back(stream("/Subtype /Form /BBox [0 0 10 10] /Filter [/JBIG2Decode /FlateDecode]",
                            jbig2_filler_page(8192, 8192)));
         return std::make_pair(repeat("/F Do\n", 300), "<< /XObject << /F " + ref(5) + " >> >>");
     }},
    {"JBIG2 image+smask x300",
     [](std::vector<std::string>& o) {
         const std::string gray =
             " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode";
         o.push_back(stream("/Subtype /Image /Width 1024 /Height 512" + gray,
                            jbig2_filler_page(1024, 512)));
         o.push_back(stream("/Subtype /Image /Width 1024 /Height 1024" + gray + " /SMask " + ref(5),
                            jbig2_filler_page(1024, 1024)));
         return std::make_pair(repeat("q 50 0 0 50 0 0 cm /Im Do Q\n", 300),
                               "<< /XObject << /Im " + ref(6) + " >> >>");
     }},
    {"100,000 forms",
     [](std::vector<std::string>& o) {
         const size_t first = add_chain(o, 100000, [](int i, size_t next) {
             return i + 1 == 100000 ? form("", "0 0 1 1 re f")
                                    : form("/XObject << /N " + ref(next) + " >>", "/N Do");
         });
         return std::make_pair(std::string("/F Do"), "<< /XObject << /F " + ref(first) + " >> >>");
     }},
    {"100,000 soft masks",
     [](std::vector<std::string>& o) {
         const size_t first = add_chain(o, 100000, [](int, size_t next) {
             return stream(
                 "/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> "
                 "/Resources << " +
                     soft_mask_state(next) + " >>",
                 "/M gs 0 0 1 1 re f");
         });
         return std::make_pair(std::string("/M gs 0 0 5 5 re f"),
                               "<< " + soft_mask_state(first) + " >>");
     }},
    {"10,000 stitchings",
     [](std::vector<std::string>& o) {
         const size_t first = add_chain(o, 10000, [](int i, size_t next) {
             return i + 1 == 10000 ? std::string("<< /FunctionType 2 /Domain [0 1] /N 1 >>")
                                   : "<< /FunctionType 3 /Domain [0 1] /Functions [" + ref(next) +
                                         "] /Bounds [] /Encode [0 1] >>";
         });
         return shading_with(o, ref(first));
     }},
    {"10,000 ICC alternates",
     [](std::vector<std::string>& o) {
         const size_t first = add_chain(o, 10000, [](int, size_t next) {
             return stream("/N 1 /Alternate [/ICCBased " + ref(next) + "]", "");
         });
         return std::make_pair(std::string("/C cs 0.5 sc 0 0 1 1 re f"),
                               "<< /ColorSpace << /C [/ICCBased " + ref(first) + "] >> >>");
     }},
};

std::vector<std::string> draw(const std::string& path) {
    return {"mutool", "draw", "-q", "-r", "72", "-F", "pnm", "-o", "/dev/null", path, "1"};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = bench::work_folder(argc > 1 ? argv[1] : nullptr, "bench_page_images");
    std::printf("Load %.2f. Best CPU of 5 runs (the 12 MB images: 3); %s\n", bench::load_average(),
                bench::memory_note());

    struct ImagePage {
        const char* what;
        int images, components, passes;
        bool flate;
        int runs;
    };
    const ImagePage imagePages[] = {
        {"20 gray x1", 20, 1, 1, true, 5},
        {"20 gray x1 raw", 20, 1, 1, false, 5},
        {"30 RGB x3", 30, 3, 3, true, 3},
        {"30 RGB x3 raw", 30, 3, 3, false, 3},
    };
    std::printf("%-22s | %8s %8s %8s %-4s | %8s %8s %8s | ratio\n", "page, reader", "wall", "cpu",
                "peak MB", "", "mutool", "cpu", "peak MB");
    const std::string blank = (folder / "blank.pdf").string();
    bench::write_one_page(blank, "", "<< >>", {});
    const bench::StartFloors floors = bench::start_floors(
        {"read-images", "rows", blank}, "read-images of the blank page", draw(blank));
    for (const ImagePage& p : imagePages) {
        const std::string path = (folder / "images.pdf").string();
        write_image_page(path, p.images, p.components, p.passes, p.flate);
        Measurement mutool =
            bench::best_by_cpu([&] { return bench::measure_command(draw(path)); }, p.runs);
        for (const char* reader : {"rows", "bytes"}) {
            Measurement ours = bench::best_by_cpu(
                [&] {
                    return bench::measure_ours({"read-images", reader, path});
                },
                p.runs);
            bench::print_row((std::string(p.what) + ", " + reader).c_str(), ours, &mutool, &floors);
        }
        fs::remove(path);
    }
    bench::print_floors("mutool draw of a blank page", floors);

    std::printf("Repeated and nested resources, ours only (3 runs):\n");
    for (const RepeatedPage& p : kRepeatedPages) {
        std::vector<std::string> objects;
        auto [content, resources] = p.build(objects);
        const std::string path = (folder / "repeated.pdf").string();
        bench::write_one_page(path, content, resources, objects);
        bench::print_row(p.what,
                         bench::best_by_cpu(
                             [&] {
                                 return bench::measure_ours({"read-images", "rows", path});
                             },
                             3),
                         nullptr);
    }
    std::printf("Load %.2f at the end.\n", bench::load_average());
    if (argc <= 1) fs::remove_all(folder);
    return 0;
}
