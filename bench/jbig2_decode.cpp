// Decodes a generated 2550 x 3300 text page (a symbol dictionary in the
// globals and one text region) through Jbig2Decoder beside jbig2dec on the
// same streams, and a page that claims 2^31 bytes; prints wall time, CPU
// time, peak memory and the ratio to jbig2dec. It fails on nothing.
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
    // The rows stream through one buffer, as jbig2dec streams them to its file.
    jbig2->reset();
    std::vector<unsigned char> buf(size_t{64} << 10);
    size_t total = 0;
    for (int got; (got = jbig2->readBlock(buf.data(), static_cast<int>(buf.size()))) > 0;)
        total += static_cast<size_t>(got);
    ByteSource::destroyChain(jbig2);
    return total == expected;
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
    const std::string glob = (work / "text.glob").string(), page = (work / "text.jb2").string();
    std::printf("%-20s | %8s %8s %8s %-4s | %8s %8s %8s | %6s\n", "decode", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB", "wall");
    std::printf("%-20s | %31s | %26s | %6s\n", "", "ours", "jbig2dec", "ratio");
    Measurement ours = bench::measure_function(
        [&] { return decode_ours(glob, page, size_t{(2550 + 7) / 8} * 3300); });
    Measurement theirs = bench::measure_command(
        {"jbig2dec", "-e", "-t", "pbm", "-o", (work / "text.pbm").string(), glob, page});
    bench::print_row("text_2550x3300", ours, &theirs);
    Measurement huge =
        bench::measure_function([&] { return decode_ours("", (work / "huge.jb2").string(), 0); });
    bench::print_row("page_claims_2^31", huge, nullptr);
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
