// Decodes the streams of make_jbig2_page.py with sheaf_bench_runner's jbig2
// job (a process of its own, writing a PBM file as jbig2dec does): the
// generated 2550 x 3300 text page, a legal 20000 x 80000 page of a few bytes,
// a hundred million narrow rows of a tall symbol and two A4 halftones whose
// grids do not tile the page (one turned 45 degrees, one straight with cells
// overlapping off the page's pixels) beside jbig2dec on the same streams,
// then a page that claims 2^31 bytes and the hostile streams
// whose headers ask for far more than their data hold, or whose work only a
// job's budget bounds (ours only: jbig2dec takes a minute and gigabytes on
// one of them). Each figure is the best CPU time of several runs, both
// writing into /dev/null; after timing both decode once more into files,
// which must hold the same bytes before a ratio is printed. The ratio is ours
// / jbig2dec in CPU time, net of each side's start (the runner's empty job,
// jbig2dec on a 1 x 1 page) where a decode takes under a second. It fails on
// nothing.
//
// The calibration of the work units. Each kind of work is charged what it
// costs (see Jbig2Decoder::kDecisionWork and kWordWork), so that a job's
// whole budget, 3 x 2^29 units (DecodeBudget::kJobUnits), costs about the
// same CPU on every path that spends it; the hostile rows end there. Release
// build (RelWithDebInfo), best of seven runs, at a load of 4 to 8 on 8 cores:
// generic regions on filler 0.35-0.42 s (generic_on_filler, region_copies_*);
// patterns_2e21 of rows 16 million pixels wide 0.42 s; refinement regions
// 0.26-0.31 s (refinement_on_filler, refinements from empty pieces
// empty_piece_*, fuzzed_wide_refinement, 139 bytes fuzz_jbig2 found, whose
// less probable decisions take in a byte of filler every few, and
// wide_typical_refinement, whose typical prediction decides the whole bytes
// of its 2^24-pixel rows without a decision: both keep only their columns on
// the page, in 21 MB); symbols read from filler 0.22-0.28 s
// (symbols_on_filler, symbol_row_on_filler, filler_symbols_16392, a
// dictionary of 16,392 blank symbols that hold no pixels, 17 MB when the
// budget ends it); narrow rows drawn 0.31-0.35 s (tall_symbol_instances);
// halftone cells drawn one at a time 0.33-0.35 s (halftone_cells_one_place,
// halftone_one_place_tall), 64 at a time 0.32 s (halftone_grid_copies_64);
// halftone regions drawn again and again over one page, whose area pays for
// one pass of them, 0.38-0.43 s (halftone_regions_over_page straight and
// halftone_turned_regions_over_page turned), and cells of a turned grid
// hundreds deep 0.41 s (halftone_turned_over_one_another); these halftone
// figures at a load of 1. Dictionaries of 2^18 symbols of a pixel each,
// placed by a text region, take 0.04 s and 11 MB (jbig2dec 0.08 s, 26 MB),
// exported again by forty dictionaries the same (jbig2dec 0.35 s, 110 MB).
// The largest valid page of the tests, a halftone of 1 x 1 cells at A0 and
// 600 dpi with MMR-coded planes, takes a ninth of the budget: what its gray
// planes and memory cost, since drawing its own pixels is paid by its area.
//
//   bench_jbig2 [work-folder]      (needs python3 and jbig2dec)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {
constexpr int kRuns = 7;

// A page information segment of a 1 x 1 page and its end.
void write_tiny_page(const std::string& path) {
    const unsigned char bytes[] = {
        0, 0, 0, 0, 48, 0, 1, 0, 0, 0, 19,  // segment 0: page information, 19 bytes
        0, 0, 0, 1, 0, 0, 0, 1,             // 1 x 1
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // no resolution, flags, striping
        0, 0, 0, 1, 49, 0, 1, 0, 0, 0, 0,   // segment 1: end of page
    };
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::vector<std::string> jbig2dec(const std::string& globals, const std::string& page,
                                  const std::string& output) {
    std::vector<std::string> argv = {"jbig2dec", "-e", "-t", "pbm", "-o", output};
    if (!globals.empty()) argv.push_back(globals);
    argv.push_back(page);
    return argv;
}

std::vector<std::string> ours(const std::string& globals, const std::string& page,
                              const std::string& expected, const std::string& output) {
    return {"jbig2", globals.empty() ? "-" : globals, page, expected, output};
}

// Ours and jbig2dec on one stream (globals may be empty).
void compare(const char* name, const fs::path& work, const std::string& globalsName,
             const std::string& pageName, const bench::StartFloors& floors) {
    const std::string globals = globalsName.empty() ? "" : (work / globalsName).string();
    const std::string page = (work / pageName).string();
    Measurement mine = bench::best_by_cpu(
        [&] { return bench::measure_ours(ours(globals, page, "page", "/dev/null")); }, kRuns);
    Measurement theirs = bench::best_by_cpu(
        [&] { return bench::measure_command(jbig2dec(globals, page, "/dev/null")); }, kRuns);
    const std::string a = (work / "ours.pbm").string(), b = (work / "jbig2dec.pbm").string();
    bench::measure_ours(ours(globals, page, "page", a));
    bench::measure_command(jbig2dec(globals, page, b));
    const std::string mismatch = bench::same_bytes(a, b) ? "" : "the PBM files differ";
    fs::remove(a);
    fs::remove(b);
    bench::print_row(name, mine, &theirs, &floors, mismatch);
}

void ours_only(const char* name, const fs::path& file, const std::string& expected) {
    bench::print_row(name, bench::best_by_cpu(
                               [&] {
                                   return bench::measure_ours(
                                       ours("", file.string(), expected, "/dev/null"));
                               },
                               kRuns),
                     nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    const fs::path work = bench::work_folder(argc > 1 ? argv[1] : nullptr, "bench_jbig2");
    fs::path script = fs::path(SHEAF_SOURCE_DIR) / "bench" / "make_jbig2_page.py";
    if (!bench::measure_command({"python3", script.string(), work.string()}).ok) {
        std::printf("make_jbig2_page.py failed\n");
        return 0;
    }
    const std::string tiny = (work / "tiny.jb2").string();
    write_tiny_page(tiny);
    const bench::StartFloors floors = bench::start_floors(jbig2dec("", tiny, "/dev/null"));
    bench::print_floors("jbig2dec on a 1 x 1 page", floors);
    std::printf("best CPU of %d runs, each side a process of its own writing PBM into /dev/null\n",
                kRuns);
    std::printf(
        "a job's work budget is worth a quarter to half a second of CPU on every path: filler "
        "rows, refinements, symbols and halftone cells\n");
    std::printf("%-22s | %8s %8s %8s %-4s | %8s %8s %8s |\n", "decode", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB");
    std::printf("%-22s | %31s | %26s | ours / jbig2dec\n", "", "ours", "jbig2dec");
    compare("text_2550x3300", work, "text.glob", "text.jb2", floors);
    compare("blank_20000x80000", work, "", "large.jb2", floors);
    compare("tall_symbol_1px_page", work, "", "tall1.jb2", floors);
    compare("tall_symbol_64px_page", work, "", "tall64.jb2", floors);
    compare("tiny_symbols_262144", work, "tiny_symbols_262144.glob", "tiny_symbols_262144.jb2",
            floors);
    compare("symbols_exported_40x", work, "tiny_symbols_exported_again.glob",
            "tiny_symbols_exported_again.jb2", floors);
    compare("huffman_codes_65536", work, "huffman_symbol_codes_65536.glob",
            "huffman_symbol_codes_65536.jb2", floors);
    compare("halftone_turned_a4", work, "", "turned.jb2", floors);
    compare("halftone_offset_a4", work, "", "offset.jb2", floors);
    ours_only("page_claims_2^31", work / "huge.jb2", "0");
    // Hostile headers and streams that end at their job's budget: what each
    // decodes to matters less than how fast it ends (eight copies of a region
    // no slower than one).
    for (const char* name : {"halftone_skip_huge_grid", "page_info_past_length",
                             "region_below_page", "mmr_tall_region", "symbols_on_filler",
                             "symbol_row_on_filler", "region_copies_1", "region_copies_8",
                             "tall_symbol_instances", "mmr_region_beside_page",
                             "generic_on_filler", "refinement_on_filler",
                             "halftone_grid_copies_64", "empty_piece_refinements",
                             "empty_piece_symbols", "filler_symbols_16392",
                             "halftone_cells_one_place", "halftone_one_place_tall",
                             "patterns_2e21", "fuzzed_wide_refinement",
                             "wide_typical_refinement", "fuzzed_refinement_stretches",
                             "fuzzed_narrow_symbols", "halftone_regions_over_page",
                             "halftone_turned_regions_over_page",
                             "halftone_turned_over_one_another"})
        ours_only(name, work / (std::string("hostile_") + name + ".jb2"), "page");
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
