// The watermark pass (every page of a finished file stamped with one text
// item) beside qpdf --overlay laying a one-page stamp of the same text over
// every page of the same 2,000-page input. Both run as processes of their
// own, ours as sheaf_bench_runner's watermark job; each figure is the best
// CPU time of a few runs. Ours appends an incremental update to the file;
// qpdf rewrites the whole file. Before the ratio, both outputs must pass
// qpdf --check, keep the input's page count and show the text once on every
// page (mutool's text extraction). It prints figures and fails on none.
//
//   bench_watermark [pages]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_inputs.h"
#include "bench/facade_jobs.h"
#include "bench/measure.h"
#include "bench/pdf_objects.h"
#include "facade/pdf_document.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr int kRuns = 3;
constexpr const char* kText = "CONFIDENTIAL";

// The same text on a page of its own, for qpdf to lay over every page.
bool write_stamp_page(const std::string& path) {
    PdfDocument stamp;
    if (stamp.newOutput(path.c_str(), 14) != 1) return false;
    PageSpec spec(9, 0, 0, 0, 64, 64, 64, 64, 4);
    spec.addTextOverlay(stamp_item(kText));
    bool ok = stamp.addPage(spec, -1, -1) == 1;
    return stamp.close() == 1 && ok;
}

size_t count_of(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Empty when the output is a sound file of the input's pages, each showing
// the text once; else what is wrong.
std::string check_output(const char* who, const std::string& path, int pages) {
    const int status = run_status({"qpdf", "--check", path});
    if (status != 0 && status != 3) return std::string(who) + " fails qpdf --check";
    if (page_count(path) != pages) return std::string(who) + " has another page count";
    const size_t shown = count_of(extracted_text(path), kText);
    if (shown != static_cast<size_t>(pages))
        return std::string(who) + " shows the text " + std::to_string(shown) + " times";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
    const fs::path work =
        fs::temp_directory_path() / ("sheaf-bench-watermark-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string input = (work / "input.pdf").string();
    const std::string ours = (work / "ours.pdf").string();
    const std::string stamp = (work / "stamp.pdf").string();
    const std::string theirs = (work / "theirs.pdf").string();
    const std::string blank = (work / "blank.pdf").string();
    write_text_document(input, pages);
    write_one_page(blank, "", "<< >>", {});
    if (!write_stamp_page(stamp)) std::fprintf(stderr, "the stamp page was not written\n");

    const StartFloors floors =
        start_floors({"qpdf", blank, (work / "blank-out.pdf").string()});
    Measurement mine = best_by_cpu(
        [&] {
            fs::copy_file(input, ours, fs::copy_options::overwrite_existing);
            return measure_ours({"watermark", ours, kText});
        },
        kRuns);
    Measurement reference = best_by_cpu(
        [&] {
            return measure_command(
                {"qpdf", input, "--overlay", stamp, "--repeat=1", "--", theirs});
        },
        kRuns);
    std::string mismatch = check_output("ours", ours, pages);
    if (mismatch.empty()) mismatch = check_output("qpdf's", theirs, pages);

    std::printf("Stamping \"%s\" on every page of %d, best CPU of %d runs, each side a process "
                "of its own.\n",
                kText, pages, kRuns);
    std::printf("  ours: sheaf_bench_runner watermark: appends an incremental update (a content "
                "stream per page drawing the text) to the file\n");
    std::printf("  qpdf: qpdf --overlay of a one-page stamp with the same text: rewrites the "
                "whole file\n");
    print_floors("qpdf on a one-page blank file", floors);
    std::printf("%-22s | %8s %8s %8s %-4s | %8s %8s %8s |\n", "watermark", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB");
    std::printf("%-22s | %31s | %26s | ours / qpdf\n", "", "ours", "qpdf --overlay");
    print_row((std::to_string(pages) + " pages").c_str(), mine, &reference, &floors, mismatch);
    const auto grown = static_cast<long long>(fs::file_size(ours) - fs::file_size(input));
    std::printf("the update added %lld bytes (%.0f per page); qpdf wrote %lld bytes\n", grown,
                pages > 0 ? static_cast<double>(grown) / pages : 0.0,
                static_cast<long long>(fs::file_size(theirs)));
    fs::remove_all(work);
    return 0;
}
