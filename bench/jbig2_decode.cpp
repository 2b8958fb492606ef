// Decodes the streams of make_jbig2_page.py through Jbig2Decoder: the
// generated 2550 x 3300 text page and a legal 20000 x 80000 page of a few
// bytes beside jbig2dec on the same streams, then a page that claims 2^31
// bytes and the hostile streams whose headers ask for far more than their
// data hold (ours only: jbig2dec takes a minute and gigabytes on one of
// them). Each figure is the best of several runs, the machine being shared;
// the ratio is ours / jbig2dec in wall time. It fails on nothing.
//
//   bench_jbig2 [work-folder]      (needs python3 and jbig2dec)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "codecs/byte_source.h"
#include "codecs/jbig2_decoder.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {
constexpr int kRuns = 7;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool decode_ours(const std::string& globalsPath, const std::string& pagePath, size_t expected) {
    std::string globals = globalsPath.empty() ? std::string() : read_file(globalsPath);
    std::string page = read_file(pagePath);
    auto* jbig2 =
        new Jbig2Decoder(new MemorySource(reinterpret_cast<const unsigned char*>(page.data()), 0,
                                          static_cast<int64_t>(page.size()), nullptr),
                         std::vector<uint8_t>(globals.begin(), globals.end()));
    // The rows stream through one buffer, as jbig2dec streams them to its output.
    jbig2->reset();
    std::vector<unsigned char> buf(size_t{64} << 10);
    size_t total = 0;
    for (int got; (got = jbig2->readBlock(buf.data(), static_cast<int>(buf.size()))) > 0;)
        total += static_cast<size_t>(got);
    ByteSource::destroyChain(jbig2);
    return total == expected;
}

// The size of the page a stream decodes to.
size_t served_bytes(const std::string& path) {
    std::string data = read_file(path);
    auto* jbig2 = new Jbig2Decoder(
        new MemorySource(reinterpret_cast<const unsigned char*>(data.data()), 0,
                         static_cast<int64_t>(data.size()), nullptr),
        std::vector<uint8_t>());
    jbig2->reset();
    size_t bytes = static_cast<size_t>(jbig2->pageWidth() + 7) / 8 *
                   static_cast<size_t>(jbig2->pageHeight());
    ByteSource::destroyChain(jbig2);
    return bytes;
}

template <typename F>
Measurement best_of(F run) {
    Measurement best = run();
    for (int i = 1; i < kRuns; ++i) {
        Measurement m = run();
        if (m.ok && m.wallSeconds < best.wallSeconds) best = m;
    }
    return best;
}

// Ours and jbig2dec on one stream (globals may be empty).
void compare(const char* name, const fs::path& work, const std::string& globals,
             const std::string& page, size_t expected) {
    std::vector<std::string> argv = {"jbig2dec", "-e", "-t", "pbm", "-o", "/dev/null"};
    if (!globals.empty()) argv.push_back((work / globals).string());
    argv.push_back((work / page).string());
    std::string g = globals.empty() ? std::string() : (work / globals).string();
    Measurement ours = best_of([&] {
        return bench::measure_function([&] { return decode_ours(g, (work / page).string(), expected); });
    });
    Measurement theirs = best_of([&] { return bench::measure_command(argv); });
    bench::print_row(name, ours, &theirs);
}

void ours_only(const char* name, const fs::path& file, size_t expected) {
    bench::print_row(name, best_of([&] {
                         return bench::measure_function(
                             [&] { return decode_ours("", file.string(), expected); });
                     }),
                     nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1
                        ? fs::path(argv[1])
                        : fs::temp_directory_path() / ("bench_jbig2_" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path script = fs::path(SHEAF_SOURCE_DIR) / "bench" / "make_jbig2_page.py";
    if (!bench::measure_command({"python3", script.string(), work.string()}).ok) {
        std::printf("make_jbig2_page.py failed\n");
        return 0;
    }
    std::printf("best of %d runs\n", kRuns);
    std::printf("%-22s | %8s %8s %8s %-4s | %8s %8s %8s | %6s\n", "decode", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB", "wall");
    std::printf("%-22s | %31s | %26s | %6s\n", "", "ours", "jbig2dec", "ratio");
    compare("text_2550x3300", work, "text.glob", "text.jb2", size_t{(2550 + 7) / 8} * 3300);
    compare("blank_20000x80000", work, "", "large.jb2", size_t{20000 / 8} * 80000);
    ours_only("page_claims_2^31", work / "huge.jb2", 0);
    // Hostile headers: what each decodes to matters less than how fast it ends.
    for (const char* name : {"halftone_skip_huge_grid", "page_info_past_length",
                             "region_below_page", "mmr_tall_region", "symbols_on_filler",
                             "symbol_row_on_filler"}) {
        std::string file = std::string("hostile_") + name + ".jb2";
        size_t bytes = served_bytes((work / file).string());
        ours_only(name, work / file, bytes);
    }
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
