// Decoder figures: a 6000 x 4000 progressive JPEG decoded by our DCT decoder
// beside djpeg on the same file (wall time, CPU time, peak memory and their
// ratios), then the peak memory of decoding hostile streams against a 64 MiB
// budget. It prints figures and fails on none.
//
//   bench_decoders [work-folder]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "codecs/byte_source.h"
#include "codecs/dct_decoder.h"
#include "codecs/fax_decoder.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr long kHostileBudgetKb = 64 * 1024;

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A photo-like picture: smooth gradients with fine texture.
void write_picture(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::vector<char> row(static_cast<size_t>(kWidth) * 3);
    unsigned state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1103515245u + 12345u;
            int noise = static_cast<int>(state >> 27);
            row[static_cast<size_t>(x) * 3] = static_cast<char>((x / 24 + noise) & 255);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>((y / 16 + x / 40) & 255);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(((x ^ y) / 32 + noise) & 255);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// Decodes in a child process: the bytes of the stream and what it holds.
Measurement decode_in_child(const std::string& path, ByteSource* (*make)(ByteSource*),
                            size_t* outBytes) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    Measurement m = bench::measure_function([&] {
        std::string data = read_bytes(path);
        std::unique_ptr<ByteSource> source(
            make(new MemorySource(reinterpret_cast<const unsigned char*>(data.data()), 0,
                                  static_cast<int64_t>(data.size()), nullptr)));
        source->reset();
        std::vector<unsigned char> block(1 << 16);
        size_t total = 0;
        for (int n; (n = source->readBlock(block.data(), static_cast<int>(block.size()))) > 0;)
            total += static_cast<size_t>(n);
        source->close();
        return write(pipeFds[1], &total, sizeof total) == sizeof total;
    });
    close(pipeFds[1]);
    if (read(pipeFds[0], outBytes, sizeof *outBytes) != sizeof *outBytes) *outBytes = 0;
    close(pipeFds[0]);
    return m;
}

void print(const char* what, const Measurement& m) {
    std::printf("  %-38s wall %7.3f s  cpu %7.3f s  peak %8.1f MiB%s\n", what, m.wallSeconds,
                m.cpuSeconds, m.peakKilobytes / 1024.0, m.ok ? "" : "  (failed)");
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

// A one-component frame whose DC and AC tables each hold one 1-bit code.
std::string jpeg_frame(int sof, int width, int height, char acSymbol) {
    std::string j = "\xFF\xD8";
    j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    std::string counts(16, '\0');
    counts[0] = 1;
    j += std::string("\xFF\xC4\x00\x14\x00", 5) + counts + '\0';
    j += std::string("\xFF\xC4\x00\x14\x10", 5) + counts + acSymbol;
    j += std::string("\xFF") + static_cast<char>(sof) + std::string("\x00\x0B\x08", 3) +
         static_cast<char>(height >> 8) + static_cast<char>(height & 255) +
         static_cast<char>(width >> 8) + static_cast<char>(width & 255) +
         std::string("\x01\x01\x11\x00", 4);
    return j;
}

std::string jpeg_scan(int first, int last) {
    return std::string("\xFF\xDA\x00\x08\x01\x01\x00", 7) + static_cast<char>(first) +
           static_cast<char>(last) + '\0';
}

// Entropy-coded bits with 0xFF bytes stuffed, padded with ones.
std::string entropy_bytes(const std::string& bits) {
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (size_t j = i; j < i + 8; ++j) byte = byte << 1 | (j < bits.size() ? bits[j] - '0' : 1);
        out += static_cast<char>(byte);
        if (byte == 0xFF) out += '\0';
    }
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    fs::path dir = argc > 1
                       ? fs::path(argv[1])
                       : fs::temp_directory_path() / ("sheaf-decoders-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string ppm = (dir / "picture.ppm").string();
    std::string jpeg = (dir / "picture.jpg").string();

    std::printf("Progressive JPEG %d x %d\n", kWidth, kHeight);
    write_picture(ppm);
    bench::measure_command({"sh", "-c", "cjpeg -progressive -quality 90 " + ppm + " > " + jpeg});
    fs::remove(ppm);
    std::printf("  file: %.1f MiB\n", fs::file_size(jpeg) / 1048576.0);
    size_t samples = 0;
    Measurement ours = decode_in_child(
        jpeg, [](ByteSource* in) -> ByteSource* { return new DctDecoder(in, DctParams{}); },
        &samples);
    Measurement djpeg = bench::measure_command(
        {"djpeg", "-dct", "int", "-nosmooth", "-outfile", "/dev/null", jpeg});
    print("ours (DctDecoder)", ours);
    print("djpeg -dct int -nosmooth", djpeg);
    std::printf("  samples: %zu (expected %d)\n", samples, kWidth * kHeight * 3);
    std::printf(
        "  ratio ours / djpeg: wall %.2f  cpu %.2f  peak memory %.2f\n",
        ratio(ours.wallSeconds, djpeg.wallSeconds), ratio(ours.cpuSeconds, djpeg.cpuSeconds),
        ratio(static_cast<double>(ours.peakKilobytes), static_cast<double>(djpeg.peakKilobytes)));

    std::printf("\nHostile streams (peak memory budget %ld MiB)\n", kHostileBudgetKb / 1024);
    std::string makeUpFlood;
    for (int i = 0; i < 400000; ++i)
        makeUpFlood += "\xDB\x6D\xB6";  // 11011 repeated: white make-up 64
    // 5,000 AC scans of a 4096 x 4096 image, each ending every block with a
    // few longest end-of-band runs (code 0, then 14 one bits).
    std::string manyScans = jpeg_frame(0xC2, 4096, 4096, '\xE0');
    std::string runs;
    for (int i = 0; i < 8; ++i) runs += "011111111111111";
    for (int i = 0; i < 5000; ++i) manyScans += jpeg_scan(1, 63) + entropy_bytes(runs);
    manyScans += "\xFF\xD9";
    struct Hostile {
        const char* name;
        std::string data;
        ByteSource* (*make)(ByteSource*);
    } hostile[] = {
        {"DCT 65535 x 65535 progressive",
         jpeg_frame(0xC2, 65535, 65535, 0) + jpeg_scan(0, 0) + std::string(64, '\0'),
         [](ByteSource* in) -> ByteSource* { return new DctDecoder(in, DctParams{}); }},
        {"DCT 65535 x 65535 baseline",
         jpeg_frame(0xC0, 65535, 65535, 0) + jpeg_scan(0, 63) + std::string(4096, '\0'),
         [](ByteSource* in) -> ByteSource* { return new DctDecoder(in, DctParams{}); }},
        {"DCT 5,000 scans of end-of-band runs", manyScans,
         [](ByteSource* in) -> ByteSource* { return new DctDecoder(in, DctParams{}); }},
        {"fax 2^21 columns", std::string(1024, '\x80'),
         [](ByteSource* in) -> ByteSource* {
             return new FaxDecoder(in, FaxParams{-1, false, false, 1 << 21});
         }},
        {"fax make-up flood, 2^20 columns", makeUpFlood,
         [](ByteSource* in) -> ByteSource* {
             return new FaxDecoder(in, FaxParams{0, false, false, 1 << 20});
         }},
    };
    for (const Hostile& h : hostile) {
        std::string path = (dir / "hostile.bin").string();
        write_bytes(path, h.data);
        size_t bytes = 0;
        Measurement m = decode_in_child(path, h.make, &bytes);
        print(h.name, m);
        std::printf("  %-38s %zu bytes out, %s the budget\n", "", bytes,
                    m.peakKilobytes <= kHostileBudgetKb ? "within" : "OVER");
    }
    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
