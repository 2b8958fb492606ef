// Decodes generated 4096 x 4096 RGB JPEG 2000 images (reversible 5/3 and
// irreversible 9/7, made with opj_compress) through JpxDecoder beside
// opj_decompress on the same files, and a header that claims 2^32 samples;
// prints wall time, CPU time, peak memory and the ratio to opj_decompress.
// It prints figures and fails on none.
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
#include "codecs/byte_source.h"
#include "codecs/jpx_decoder.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {
constexpr int kSize = 4096;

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

bool decode_ours(const std::string& path, size_t expected) {
    std::string data = read_file(path);
    auto* jpx = new JpxDecoder(new MemorySource(reinterpret_cast<const unsigned char*>(data.data()),
                                                0, static_cast<int64_t>(data.size()), nullptr));
    std::vector<unsigned char> out;
    read_all(jpx, out, size_t{1} << 30);
    ByteSource::destroyChain(jpx);
    return out.size() == expected;
}

// A bare codestream whose SIZ claims 65536 x 65536 samples.
void write_huge_header(const std::string& path) {
    const unsigned char bytes[] = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x01, 0x07, 0x01, 0x01, 0xFF, 0xD9};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1
                        ? fs::path(argv[1])
                        : fs::temp_directory_path() / ("bench_jpx_" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string raw = (work / "rgb.raw").string();
    write_raw(raw);
    const std::string spec = std::to_string(kSize) + "," + std::to_string(kSize) + ",3,8,u";
    struct Image {
        const char* name;
        std::vector<std::string> options;
    };
    const Image images[] = {{"rgb_5x3_lossless", {}}, {"rgb_9x7", {"-I"}}};
    std::printf("%-22s | %8s %8s %8s %-4s | %8s %8s %8s | %6s\n", "decode", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB", "wall");
    std::printf("%-22s | %31s | %26s | %6s\n", "", "ours", "opj_decompress", "ratio");
    for (const Image& image : images) {
        const std::string coded = (work / (std::string(image.name) + ".j2k")).string();
        std::vector<std::string> args = {"opj_compress", "-i", raw, "-o", coded, "-F", spec};
        args.insert(args.end(), image.options.begin(), image.options.end());
        if (!bench::measure_command(args).ok) {
            std::printf("%-22s | opj_compress failed\n", image.name);
            continue;
        }
        Measurement ours =
            bench::measure_function([&] { return decode_ours(coded, size_t{kSize} * kSize * 3); });
        Measurement theirs =
            bench::measure_command({"opj_decompress", "-i", coded, "-o",
                                    (work / (std::string(image.name) + ".raw")).string()});
        bench::print_row(image.name, ours, &theirs);
    }
    const std::string huge = (work / "huge_header.j2k").string();
    write_huge_header(huge);
    Measurement ours = bench::measure_function([&] { return decode_ours(huge, 0); });
    bench::print_row("header_2^32_samples", ours, nullptr);
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
