// Subsets 3,000 characters of WenQuanYi Zen Hei (the first CJK ideographs
// the font maps, from its collection's first member) with the TrueType subset
// writer beside pyftsubset (python3-fonttools) on the same characters; prints
// wall time, CPU time, peak memory and output sizes. It prints figures and
// fails on none.
//
//   bench_truetype_subset [work-folder]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "drawing/installed_fonts.h"
#include "drawing/truetype_font.h"
#include "drawing/truetype_subset.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
constexpr size_t kCharacters = 3000;

bool load(std::string& bytes, TrueTypeRecord& record) {
    if (!read_font_file(kFont, bytes)) return false;
    int64_t directory = font_directory_offset(bytes, 0);
    return directory >= 0 &&
           tt_parse_tables(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), record,
                           nullptr, static_cast<uint64_t>(directory), true);
}

// Read, parse, subset and write, as a document close does.
bool subset_ours(const std::vector<uint16_t>& unicodes, const std::string& out) {
    std::string bytes;
    TrueTypeRecord record;
    TrueTypeSubset subset;
    if (!load(bytes, record) || !tt_write_subset(record, unicodes, subset)) return false;
    std::ofstream(out, std::ios::binary)
        .write(subset.font.data(), static_cast<std::streamsize>(subset.font.size()));
    return true;
}

uint64_t size_of(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "sheaf_bench_subset";
    fs::create_directories(work);
    std::string bytes;
    TrueTypeRecord record;
    if (!load(bytes, record) || !record.cmap.hasWindows) {
        std::printf("%s is not readable here (fonts-wqy-zenhei); nothing measured\n", kFont);
        return 0;
    }
    std::vector<uint16_t> unicodes;
    for (uint32_t u = 0x4E00; u <= 0xFFFF && unicodes.size() < kCharacters; ++u)
        if (tt_glyph_for_unicode(record.cmap.windows, u) > 0)
            unicodes.push_back(static_cast<uint16_t>(u));
    std::printf("WenQuanYi Zen Hei member 0: %u glyphs, %zu characters from U+%04X to U+%04X\n",
                record.numGlyphs, unicodes.size(), unicodes.front(), unicodes.back());

    // The writer alone, in memory, a few times over.
    TrueTypeSubset subset;
    const int rounds = 5;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) tt_write_subset(record, unicodes, subset);
    double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("subset writer in memory: %.4f s per subset (%zu glyphs, %zu bytes)\n", each,
                subset.source.size(), subset.font.size());

    const std::string ours = (work / "ours.ttf").string();
    const std::string list = (work / "unicodes.txt").string();
    {
        std::ofstream out(list);
        for (uint16_t u : unicodes) out << std::hex << "U+" << u << "\n";
    }
    const std::string theirs = (work / "pyftsubset.ttf").string();
    Measurement m = bench::measure_function([&] { return subset_ours(unicodes, ours); });
    Measurement p = bench::measure_command({"/usr/bin/python3", "-m", "fontTools.subset", kFont,
                                            "--font-number=0", "--unicodes-file=" + list,
                                            "--output-file=" + theirs});
    std::printf("%-22s | %31s | %26s | %6s\n", "", "ours", "pyftsubset", "ratio");
    bench::print_row("3000_characters", m, &p);
    std::printf("output bytes: ours %llu, pyftsubset %llu\n",
                static_cast<unsigned long long>(size_of(ours)),
                static_cast<unsigned long long>(size_of(theirs)));
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
