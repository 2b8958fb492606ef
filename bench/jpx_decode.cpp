// Decodes generated 4096 x 4096 RGB JPEG 2000 images (reversible 5/3 and
// irreversible 9/7, made with opj_compress) through JpxDecoder beside
// opj_decompress on the same files, and a header that claims 2^32 samples.
// Prints the best CPU run of several: wall time, CPU time, peak memory, and
// the CPU ratio of ours to opj_decompress, net of each side's start where a
// decode takes under a second. It prints figures and fails on none.
//
// What is timed: both sides as whole processes started alike. Ours is
// sheaf_bench_runner's jpx job: reading the file, decoding, and writing the
// interleaved samples; opj_decompress -threads 1 reads, decodes and writes
// the raw planes. Both write into /dev/null while timed; after timing both
// decode once more into files, whose samples must agree (exactly for the
// reversible transform, within 1 for the irreversible one) before a ratio is
// printed.
//
//   bench_jpx [work-folder]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {
constexpr int kSize = 4096;
constexpr int kRuns = 3;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Planar 8-bit RGB: smooth gradients with a little noise, like a photograph.
void write_raw(const std::string& path) {
    std::vector<unsigned char> data(size_t{kSize} * kSize * 3);
    std::mt19937 rng(1);
    size_t i = 0;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                data[i++] =
                    static_cast<unsigned char>((x / 17 + y / 23 + c * 60 + (rng() & 7)) & 255);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// Empty when our interleaved samples and opj_decompress's planes differ by
// at most tolerance each; else where they first differ.
std::string compare_samples(const std::string& interleaved, const std::string& planar,
                            int tolerance) {
    const size_t plane = size_t{kSize} * kSize;
    if (interleaved.size() != plane * 3 || planar.size() != plane * 3)
        return "sample counts differ";
    for (size_t i = 0; i < plane; ++i)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(static_cast<unsigned char>(interleaved[i * 3 + c]) -
                         static_cast<unsigned char>(planar[c * plane + i])) > tolerance)
                return "samples differ by more than " + std::to_string(tolerance) + " at pixel " +
                       std::to_string(i);
    return {};
}

// A bare codestream whose SIZ claims 65536 x 65536 samples.
std::string huge_header() {
    const unsigned char bytes[] = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x01, 0x07, 0x01, 0x01, 0xFF, 0xD9};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = bench::work_folder(argc > 1 ? argv[1] : nullptr, "bench_jpx");
    const std::string raw = (work / "rgb.raw").string();
    if (!fs::exists(raw)) write_raw(raw);
    const std::string spec = std::to_string(kSize) + "," + std::to_string(kSize) + ",3,8,u";
    // opj_decompress picks its output format by the name's extension.
    const fs::path sink = work / "discarded.raw";
    fs::remove(sink);
    fs::create_symlink("/dev/null", sink);
    struct Image {
        const char* name;
        std::vector<std::string> options;
        int tolerance;  // of a sample, ours against opj_decompress
    };
    const Image images[] = {{"rgb_5x3_lossless", {}, 0}, {"rgb_9x7", {"-I"}, 1}};
    // opj_decompress's start: a 1 x 1 image.
    const std::string tinyRaw = (work / "tiny.raw").string(), tiny = (work / "tiny.j2k").string();
    std::ofstream(tinyRaw, std::ios::binary) << std::string(3, '\x80');
    bench::measure_command({"opj_compress", "-i", tinyRaw, "-o", tiny, "-F", "1,1,3,8,u"});
    const bench::StartFloors floors =
        bench::start_floors({"opj_decompress", "-threads", "1", "-i", tiny, "-o", sink.string()});
    std::printf("best CPU of %d runs, each side a process of its own: ours reads the file, "
                "decodes and writes\nthe interleaved samples, opj_decompress (-threads 1) the "
                "raw planes; both into /dev/null\n",
                kRuns);
    bench::print_floors("opj_decompress of a 1 x 1 image", floors);
    std::printf("%-22s | %8s %8s %8s %-4s | %8s %8s %8s |\n", "decode", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB");
    std::printf("%-22s | %31s | %26s | ours / opj_decompress\n", "", "ours", "opj_decompress");
    const std::string expected = std::to_string(size_t{kSize} * kSize * 3);
    for (const Image& image : images) {
        const std::string coded = (work / (std::string(image.name) + ".j2k")).string();
        if (!fs::exists(coded)) {
            std::vector<std::string> args = {"opj_compress", "-i", raw, "-o", coded, "-F", spec};
            args.insert(args.end(), image.options.begin(), image.options.end());
            if (!bench::measure_command(args).ok) {
                std::printf("%-22s | opj_compress failed\n", image.name);
                continue;
            }
        }
        Measurement ours = bench::best_by_cpu(
            [&] { return bench::measure_ours({"jpx", coded, expected, "/dev/null"}); }, kRuns);
        Measurement theirs = bench::best_by_cpu(
            [&] {
                return bench::measure_command(
                    {"opj_decompress", "-threads", "1", "-i", coded, "-o", sink.string()});
            },
            kRuns);
        const std::string oursOut = (work / "ours.samples").string();
        const std::string theirsOut = (work / "opj.raw").string();
        bench::measure_ours({"jpx", coded, expected, oursOut});
        bench::measure_command({"opj_decompress", "-threads", "1", "-i", coded, "-o", theirsOut});
        const std::string mismatch =
            compare_samples(read_file(oursOut), read_file(theirsOut), image.tolerance);
        fs::remove(oursOut);
        fs::remove(theirsOut);
        bench::print_row(image.name, ours, &theirs, &floors, mismatch);
    }
    const std::string huge = (work / "huge.j2k").string();
    std::ofstream(huge, std::ios::binary) << huge_header();
    bench::print_row("header_2^32_samples",
                     bench::best_by_cpu(
                         [&] { return bench::measure_ours({"jpx", huge, "0", "/dev/null"}); },
                         kRuns),
                     nullptr);
    std::printf("\n");
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
