// Decodes generated 4096 x 4096 RGB JPEG 2000 images (reversible 5/3 and
// irreversible 9/7, made with opj_compress) through JpxDecoder beside
// opj_decompress on the same files, and a header that claims 2^32 samples.
// Prints the best of several runs: wall time, CPU time, peak memory, and the
// ratios of ours to opj_decompress. It prints figures and fails on none.
//
// What is timed: ours, the decoding alone: a JpxDecoder over the codestream
// already in memory, reset and every output byte read into a buffer made
// beforehand (in a child process of its own, timed inside it).
// opj_decompress, the whole process (it allows nothing finer): -threads 1,
// reading the file, decoding, and formatting the raw samples into a file
// name that leads to /dev/null.
//
//   bench_jpx [work-folder]
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "codecs/byte_source.h"
#include "codecs/jpx_decoder.h"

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

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The times the child measured around the decoding, passed back through
// memory shared with it.
struct Timing {
    double wall;
    double cpu;
};

// Decodes data in a child process; the measurement's times are the
// decoding's alone, its peak memory the child's.
Measurement decode_ours(const std::string& data, size_t expected) {
    auto* shared = static_cast<Timing*>(
        mmap(nullptr, sizeof(Timing), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) return {};
    Measurement m = bench::measure_function([&] {
        auto* jpx =
            new JpxDecoder(new MemorySource(reinterpret_cast<const unsigned char*>(data.data()),
                                            0, static_cast<int64_t>(data.size()), nullptr));
        // The reader's buffer is in place before the clock starts; one byte
        // more shows whether the decoder serves too many.
        std::vector<unsigned char> out(expected + 1, 1);
        auto start = std::chrono::steady_clock::now();
        double cpu = cpu_seconds();
        jpx->reset();
        size_t got = 0;
        for (int n; got < out.size() && (n = jpx->readBlock(out.data() + got,
                                                            static_cast<int>(std::min<size_t>(
                                                                out.size() - got, 1 << 20)))) > 0;)
            got += static_cast<size_t>(n);
        shared->cpu = cpu_seconds() - cpu;
        shared->wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        jpx->close();
        ByteSource::destroyChain(jpx);
        return got == expected;
    });
    m.wallSeconds = shared->wall;
    m.cpuSeconds = shared->cpu;
    munmap(shared, sizeof(Timing));
    return m;
}

// The best wall and CPU times of kRuns measurements, the largest peak.
Measurement best_of(const std::function<Measurement()>& run) {
    Measurement best = run();
    for (int i = 1; i < kRuns; ++i) {
        Measurement m = run();
        best.ok = best.ok && m.ok;
        best.wallSeconds = std::min(best.wallSeconds, m.wallSeconds);
        best.cpuSeconds = std::min(best.cpuSeconds, m.cpuSeconds);
        best.peakKilobytes = std::max(best.peakKilobytes, m.peakKilobytes);
    }
    return best;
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
    fs::path work = argc > 1
                        ? fs::path(argv[1])
                        : fs::temp_directory_path() / ("bench_jpx_" + std::to_string(getpid()));
    fs::create_directories(work);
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
    };
    const Image images[] = {{"rgb_5x3_lossless", {}}, {"rgb_9x7", {"-I"}}};
    std::printf("best of %d runs; ours: decoding alone, from memory; opj_decompress: the whole\n"
                "process, -threads 1, raw output into /dev/null\n\n",
                kRuns);
    std::printf("%-22s | %8s %8s %8s %-4s | %8s %8s %8s | %6s\n", "decode", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB", "wall");
    std::printf("%-22s | %31s | %26s | %6s\n", "", "ours", "opj_decompress", "ratio");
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
        const std::string data = read_file(coded);
        Measurement ours =
            best_of([&] { return decode_ours(data, size_t{kSize} * kSize * 3); });
        Measurement theirs = best_of([&] {
            return bench::measure_command(
                {"opj_decompress", "-threads", "1", "-i", coded, "-o", sink.string()});
        });
        bench::print_row(image.name, ours, &theirs);
        std::printf("%-22s   cpu ratio %.2f\n", "",
                    theirs.cpuSeconds > 0 ? ours.cpuSeconds / theirs.cpuSeconds : 0);
    }
    const std::string huge = huge_header();
    Measurement ours = best_of([&] { return decode_ours(huge, 0); });
    bench::print_row("header_2^32_samples", ours, nullptr);
    std::printf("\n");
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
