// Decoder figures: each decoder beside the library users know, on inputs made
// here: a 30 MB Flate image stream and a content stream of short strings
// beside zlib's inflate; cjpeg photographs (baseline 4:2:0 and 4:4:4,
// progressive, grey) and a scanned page beside djpeg; tiffcp G4 and G3 2-D
// pages of text beside mutool. Before a ratio, what ours serves is compared
// with what the other serves: equal for Flate and fax, within a stated
// tolerance for DCT. Then the peak memory of the same decodes, and of hostile
// streams against a 64 MiB budget, each a process of its own
// (sheaf_bench_runner's decode and inflate jobs beside the tools). It prints
// figures and fails on none.
//
//   bench_decoders [work-folder]
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/decoder_inputs.h"
#include "bench/measure.h"
#include "bench/pdf_objects.h"
#include "codecs/byte_source.h"
#include "codecs/dct_decoder.h"
#include "codecs/fax_decoder.h"
#include "codecs/flate_decoder.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {
// Every time is the best of this many runs: the machine may be busy. A
// tool's start, which is subtracted, is the best of three times as many.
constexpr int kRuns = 9;
constexpr int kBlock = 1 << 16;
constexpr long kHostileBudgetKb = 64 * 1024;
// How far our DCT samples may stray from djpeg's: the inverse transforms and
// upsampling differ in their rounding.
constexpr int kDctTolerance = 3;

// The photograph coded with cjpeg; its top-left 3654 x 2737 pixels (30 MB)
// are the Flate image stream.
constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;
constexpr int kImageWidth = 3654, kImageHeight = 2737;
constexpr int kScanWidth = 2500, kScanHeight = 3500;
// An A3 page at 600 dpi, so that decoding and not starting mutool dominates its time.
constexpr int kFaxWidth = 7016, kFaxHeight = 9933;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

MemorySource* memory_source(const std::string& bytes) {
    return new MemorySource(reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                            static_cast<int64_t>(bytes.size()), nullptr);
}

// Resets the source and reads it to the end in blocks; the bytes read.
size_t drain(ByteSource* source) {
    static std::vector<unsigned char> block(kBlock);
    source->reset();
    size_t total = 0;
    for (int n; (n = source->readBlock(block.data(), kBlock)) > 0;) total += static_cast<size_t>(n);
    source->close();
    return total;
}

using Maker = std::function<ByteSource*(ByteSource*)>;

// Every byte the decoder serves, for comparing with the tool's.
std::string decoded(const std::string& data, const Maker& make) {
    std::unique_ptr<ByteSource> source(make(memory_source(data)));
    std::vector<unsigned char> block(kBlock);
    std::string out;
    source->reset();
    for (int n; (n = source->readBlock(block.data(), kBlock)) > 0;)
        out.append(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(n));
    source->close();
    return out;
}

// Empty when ours ends the tool's output (a PNM header may come first) and
// no byte differs by more than tolerance; else how they differ.
std::string compare_samples(const std::string& ours, const std::string& tool, int tolerance) {
    if (ours.empty() || tool.size() < ours.size())
        return "ours serves " + std::to_string(ours.size()) + " bytes, the tool " +
               std::to_string(tool.size());
    const size_t skip = tool.size() - ours.size();
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<unsigned char>(ours[i]) -
                                         static_cast<unsigned char>(tool[skip + i])));
    return worst <= tolerance ? "" : "samples differ by up to " + std::to_string(worst);
}

size_t decode(const std::string& data, const Maker& make) {
    std::unique_ptr<ByteSource> source(make(memory_source(data)));
    return drain(source.get());
}

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU time rather than wall time: on a busy machine it counts what the work
// itself took.
double best_seconds(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        double start = cpu_seconds();
        work();
        best = std::min(best, cpu_seconds() - start);
    }
    return best;
}

double best_command_seconds(const std::vector<std::string>& argv, int runs = kRuns) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        Measurement m = bench::measure_command(argv);
        if (!m.ok) return 0;
        best = std::min(best, m.cpuSeconds);
    }
    return best;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

void print_speed(const char* name, double ours, double theirs, const std::string& mismatch) {
    if (!mismatch.empty()) {
        std::printf("  %-44s no ratio: %s\n", name, mismatch.c_str());
        return;
    }
    std::printf("  %-44s %9.1f %9.1f %7.2f  load %.2f\n", name, ours * 1000, theirs * 1000,
                ratio(ours, theirs), bench::load_average());
}

void print_memory(const char* name, const Measurement& ours, const Measurement& theirs) {
    std::printf("  %-44s %9.1f %9.1f %7.2f%s\n", name, ours.peakKilobytes / 1024.0,
                theirs.peakKilobytes / 1024.0,
                ratio(static_cast<double>(ours.peakKilobytes),
                      static_cast<double>(theirs.peakKilobytes)),
                ours.ok && theirs.ok ? "" : "  (failed)");
    std::fflush(stdout);
}

// zlib's inflate into a block buffer, as a reader streams data; the bytes
// out, kept when out is given.
size_t zlib_inflate(const std::string& data, std::string* out = nullptr) {
    static std::vector<unsigned char> block(kBlock);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    size_t total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = block.data();
        z.avail_out = kBlock;
        status = inflate(&z, Z_NO_FLUSH);
        total += kBlock - z.avail_out;
        if (out) out->append(reinterpret_cast<const char*>(block.data()), kBlock - z.avail_out);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? total : 0;
}

std::string zlib_compress(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, data.data(), data.size(), 6);
    out.resize(size);
    return out;
}

// Text-drawing operators with short strings, as a page of text has them.
std::vector<uint8_t> content_stream(size_t size) {
    const char* const words[] = {"the", "page", "of", "split", "and", "merged", "files", "a", "PDF"};
    std::string text;
    uint32_t state = 11;
    char line[128];
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        std::snprintf(line, sizeof line, "BT /F%u %u Tf %u %u Td (%s) Tj ET\n", state >> 30,
                      8 + (state >> 28), (state >> 8) % 540 + 36, (state >> 16) % 720 + 36,
                      words[(state >> 20) % std::size(words)]);
        text += line;
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

Maker flate_maker() {
    return [](ByteSource* in) -> ByteSource* { return new FlateDecoder(in, 1, 1, 1, 8); };
}

Maker dct_maker() {
    return [](ByteSource* in) -> ByteSource* { return new DctDecoder(in, DctParams{}); };
}

Maker fax_maker(int k) {
    return [k](ByteSource* in) -> ByteSource* {
        FaxParams p;
        p.k = k;
        p.columns = kFaxWidth;
        p.rows = kFaxHeight;
        p.blackIs1 = true;
        return new FaxDecoder(in, p);
    };
}

// The runner's name of a fax decoder.
std::string fax_kind(int k, int columns, int rows, bool blackIs1) {
    return "fax:" + std::to_string(k) + ":" + std::to_string(columns) + ":" +
           std::to_string(rows) + ":" + (blackIs1 ? "1" : "0");
}

// The runner decodes the file, read through a file source, in a process of
// its own.
Measurement memory_of_ours(const std::string& path, const std::string& kind) {
    return bench::measure_ours({"decode", kind, path});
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

void hostile_streams(const fs::path& dir) {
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
        std::string kind;
    } hostile[] = {
        {"DCT 65535 x 65535 progressive",
         jpeg_frame(0xC2, 65535, 65535, 0) + jpeg_scan(0, 0) + std::string(64, '\0'), "dct"},
        {"DCT 65535 x 65535 baseline",
         jpeg_frame(0xC0, 65535, 65535, 0) + jpeg_scan(0, 63) + std::string(4096, '\0'), "dct"},
        {"DCT 5,000 scans of end-of-band runs", manyScans, "dct"},
        {"fax 2^21 columns", std::string(1024, '\x80'), fax_kind(-1, 1 << 21, 0, false)},
        {"fax make-up flood, 2^20 columns", makeUpFlood, fax_kind(0, 1 << 20, 0, false)},
    };
    for (const Hostile& h : hostile) {
        std::string path = (dir / "hostile.bin").string();
        write_file(path, h.data);
        Measurement m = memory_of_ours(path, h.kind);
        const long long bytes = std::atoll(
            bench::command_output(bench::runner_command({"decode", h.kind, path})).c_str());
        std::printf("  %-38s wall %7.3f s  peak %8.1f MiB  %lld bytes out, %s the budget\n",
                    h.name, m.wallSeconds, m.peakKilobytes / 1024.0, bytes,
                    m.peakKilobytes <= kHostileBudgetKb ? "within" : "OVER");
    }
}
}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = bench::work_folder(argc > 1 ? argv[1] : nullptr, "bench_decoders");
    auto file = [&](const char* name) { return (dir / name).string(); };

    std::printf("Making the inputs in %s\n", dir.c_str());
    std::fflush(stdout);
    std::string flateImage;
    {
        std::vector<uint8_t> photo = bench::photo_pixels(kPhotoWidth, kPhotoHeight);
        bench::write_pnm(file("photo.ppm"), kPhotoWidth, kPhotoHeight, 3, photo);
        std::vector<uint8_t> image(size_t{kImageWidth} * kImageHeight * 3);
        for (int y = 0; y < kImageHeight; ++y)
            std::memcpy(image.data() + size_t{kImageWidth} * 3 * y,
                        photo.data() + size_t{kPhotoWidth} * 3 * y, size_t{kImageWidth} * 3);
        flateImage = zlib_compress(image);
        bench::write_pnm(file("scan.ppm"), kScanWidth, kScanHeight, 3,
                         bench::scanned_page_pixels(kScanWidth, kScanHeight));
        bench::write_bilevel_tiff(file("page.tif"), kFaxWidth, kFaxHeight,
                                  bench::text_page_bits(kFaxWidth, kFaxHeight));
    }
    const std::string flateContent = zlib_compress(content_stream(20 << 20));
    write_file(file("image.zlib"), flateImage);
    struct Jpeg {
        const char* name;
        const char* file;
        std::vector<std::string> options;
        const char* source;
    } jpegs[] = {
        {"photo 4000 x 3000 baseline 4:2:0", "photo420.jpg", {}, "photo.ppm"},
        {"photo 4000 x 3000 4:4:4", "photo444.jpg", {"-sample", "1x1"}, "photo.ppm"},
        {"photo 4000 x 3000 progressive", "photoprog.jpg", {"-progressive"}, "photo.ppm"},
        {"photo 4000 x 3000 grey", "photogrey.jpg", {"-grayscale"}, "photo.ppm"},
        {"scanned page 2500 x 3500", "scan.jpg", {}, "scan.ppm"},
    };
    for (const Jpeg& j : jpegs) {
        std::vector<std::string> args = {"cjpeg", "-quality", j.source[0] == 's' ? "80" : "85"};
        args.insert(args.end(), j.options.begin(), j.options.end());
        args.insert(args.end(), {"-outfile", file(j.file), file(j.source)});
        if (!bench::measure_command(args).ok) std::printf("  cjpeg failed for %s\n", j.file);
    }
    write_file(file("tiny.ppm"), "P6\n8 8\n255\n" + std::string(192, '\x80'));
    bench::measure_command({"cjpeg", "-outfile", file("tiny.jpg"), file("tiny.ppm")});
    struct Fax {
        const char* name;
        const char* coding;
        int k;
        const char* tiff;
        const char* pdf;
    } faxes[] = {
        {"text page 7016 x 9933 G4", "g4", -1, "page_g4.tif", "page_g4.pdf"},
        {"text page 7016 x 9933 G3 2-D", "g3:2d", 1, "page_g3.tif", "page_g3.pdf"},
    };
    std::vector<std::string> faxData;
    for (const Fax& f : faxes) {
        bench::measure_command({"tiffcp", "-c", f.coding, "-r", std::to_string(kFaxHeight),
                                file("page.tif"), file(f.tiff)});
        faxData.push_back(bench::tiff_strip(file(f.tiff)));
        write_file(file(f.tiff) + ".strip", faxData.back());
        const std::string& data = faxData.back();
        bench::write_pdf_objects(
            file(f.pdf),
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
             "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kFaxWidth) +
                 " /Height " + std::to_string(kFaxHeight) +
                 " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                 "/DecodeParms << /K " +
                 std::to_string(f.k) + " /Columns " + std::to_string(kFaxWidth) + " /Rows " +
                 std::to_string(kFaxHeight) + " /BlackIs1 true >> /Length " +
                 std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"});
    }

    std::printf("\nCPU time of decoding alone, best of %d runs: ours decodes from memory, its input "
                "read before\nthe clock starts; a tool's figure is its process's less the "
                "process's start, as noted.\n",
                kRuns);
    std::printf("  %-44s %9s %9s %7s\n", "", "ours ms", "ref ms", "ratio");

    std::printf("Flate beside zlib's inflate in this process, both into 64 KiB blocks\n");
    struct FlateInput {
        const char* name;
        const std::string* data;
    } flates[] = {
        {"image stream 30 MB", &flateImage},
        {"content stream of short strings", &flateContent},
    };
    for (const FlateInput& f : flates) {
        std::string zlibBytes;
        zlib_inflate(*f.data, &zlibBytes);
        print_speed(f.name, best_seconds([&] { decode(*f.data, flate_maker()); }),
                    best_seconds([&] { zlib_inflate(*f.data); }),
                    compare_samples(decoded(*f.data, flate_maker()), zlibBytes, 0));
    }

    auto djpeg = [&](const std::string& path, int runs = kRuns) {
        return best_command_seconds(
            {"djpeg", "-dct", "int", "-nosmooth", "-outfile", "/dev/null", path}, runs);
    };
    const double djpegStart = djpeg(file("tiny.jpg"), 3 * kRuns);
    std::printf("DCT beside djpeg -dct int -nosmooth (less its %.1f ms on an 8 x 8 JPEG); "
                "samples within %d of djpeg's\n",
                djpegStart * 1000, kDctTolerance);
    for (const Jpeg& j : jpegs) {
        const std::string data = read_file(file(j.file));
        const std::string mismatch = compare_samples(
            decoded(data, dct_maker()),
            bench::command_output({"djpeg", "-dct", "int", "-nosmooth", file(j.file)}),
            kDctTolerance);
        print_speed(j.name, best_seconds([&] { decode(data, dct_maker()); }),
                    djpeg(file(j.file)) - djpegStart, mismatch);
    }

    std::printf("CCITT fax beside mutool show -b (less mutool show trailer on the same file)\n");
    for (size_t i = 0; i < std::size(faxes); ++i) {
        const Fax& f = faxes[i];
        double mutool = best_command_seconds({"mutool", "show", "-b", file(f.pdf), "3"}) -
                        best_command_seconds({"mutool", "show", file(f.pdf), "trailer"}, 3 * kRuns);
        const std::string mismatch =
            compare_samples(decoded(faxData[i], fax_maker(f.k)),
                            bench::command_output({"mutool", "show", "-b", file(f.pdf), "3"}), 0);
        print_speed(f.name, best_seconds([&] { decode(faxData[i], fax_maker(f.k)); }), mutool,
                    mismatch);
    }

    std::printf("\nPeak memory, MiB, of decoding the file in a process of its own, read through "
                "a file source\n(zlib: the runner's inflate job).\n%s\n",
                bench::memory_note());
    std::printf("  %-44s %9s %9s %7s\n", "", "ours", "ref", "ratio");
    print_memory("Flate image stream / zlib", memory_of_ours(file("image.zlib"), "flate"),
                 bench::measure_ours({"inflate", file("image.zlib")}));
    for (const Jpeg& j : {jpegs[0], jpegs[2], jpegs[4]})
        print_memory((std::string(j.name) + " / djpeg").c_str(), memory_of_ours(file(j.file), "dct"),
                     bench::measure_command({"djpeg", "-dct", "int", "-nosmooth", "-outfile",
                                             "/dev/null", file(j.file)}));
    for (size_t i = 0; i < std::size(faxes); ++i)
        print_memory((std::string(faxes[i].name) + " / mutool").c_str(),
                     memory_of_ours(file(faxes[i].tiff) + ".strip",
                                    fax_kind(faxes[i].k, kFaxWidth, kFaxHeight, true)),
                     bench::measure_command({"mutool", "show", "-b", file(faxes[i].pdf), "3"}));

    hostile_streams(dir);
    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
