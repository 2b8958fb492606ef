// Subsets 3,000 characters of WenQuanYi Zen Hei (the first CJK ideographs
// the font maps, from its collection's first member) with the TrueType subset
// writer beside pyftsubset (python3-fonttools) on the same characters. Ours
// runs as sheaf_bench_runner's subset job (read, parse, subset, write), a
// process of its own started as pyftsubset is; each figure is the best CPU
// time of a few runs, with the ratio net of each side's start (the runner's
// empty job, pyftsubset on a one-character font) where either takes under a
// second. After timing, fontTools compares the two fonts: every character's
// glyph outline and advance must agree before a ratio is printed. Prints
// wall time, CPU time, peak memory and output sizes; fails on none.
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
constexpr int kRuns = 3;

// Exits 0 when glyph i of ours (1, 2, ...) has the outline and advance of the
// glyph pyftsubset maps the i-th character to.
constexpr const char* kSameGlyphs = R"(
import sys
from fontTools.ttLib import TTFont
ours, theirs = TTFont(sys.argv[1]), TTFont(sys.argv[2])
codes = [int(line[2:], 16) for line in open(sys.argv[3]) if line.startswith("U+")]
order, cmap = ours.getGlyphOrder(), theirs.getBestCmap()
ga, gb = ours["glyf"], theirs["glyf"]
def shape(glyf, name):
    coords, ends, _ = glyf[name].getCoordinates(glyf)
    return list(coords), list(ends)
for i, code in enumerate(codes, 1):
    a, b = order[i], cmap.get(code)
    if b is None or shape(ga, a) != shape(gb, b) or ours["hmtx"][a][0] != theirs["hmtx"][b][0]:
        sys.exit(1)
)";

bool load(std::string& bytes, TrueTypeRecord& record) {
    if (!read_font_file(kFont, bytes)) return false;
    int64_t directory = font_directory_offset(bytes, 0);
    return directory >= 0 &&
           tt_parse_tables(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), record,
                           nullptr, static_cast<uint64_t>(directory), true);
}

void write_list(const std::string& path, const std::vector<uint16_t>& unicodes) {
    std::ofstream out(path);
    for (uint16_t u : unicodes) out << std::hex << "U+" << u << "\n";
}

std::vector<std::string> pyftsubset(const std::string& font, const std::string& list,
                                    const std::string& output) {
    return {"/usr/bin/python3", "-m", "fontTools.subset", font, "--font-number=0",
            "--unicodes-file=" + list, "--output-file=" + output};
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
    const std::string theirs = (work / "pyftsubset.ttf").string();
    write_list(list, unicodes);
    // pyftsubset's start: a font of one character, made by our writer.
    const std::string oneList = (work / "one.txt").string(), one = (work / "one.ttf").string();
    write_list(oneList, {unicodes.front()});
    bench::measure_ours({"subset", kFont, oneList, one});
    const bench::StartFloors floors =
        bench::start_floors(pyftsubset(one, oneList, (work / "one-out.ttf").string()), 3);
    bench::print_floors("pyftsubset on a one-character font", floors);

    Measurement m = bench::best_by_cpu(
        [&] { return bench::measure_ours({"subset", kFont, list, ours}); }, kRuns);
    Measurement p = bench::best_by_cpu(
        [&] { return bench::measure_command(pyftsubset(kFont, list, theirs)); }, kRuns);
    const std::string mismatch =
        bench::run_status({"/usr/bin/python3", "-c", kSameGlyphs, ours, theirs, list}) == 0
            ? ""
            : "the glyphs differ";
    std::printf("best CPU of %d runs, each side a process of its own\n", kRuns);
    std::printf("%-22s | %31s | %26s | ours / pyftsubset\n", "", "ours", "pyftsubset");
    bench::print_row("3000_characters", m, &p, &floors, mismatch);
    std::printf("output bytes: ours %llu, pyftsubset %llu\n",
                static_cast<unsigned long long>(size_of(ours)),
                static_cast<unsigned long long>(size_of(theirs)));
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
