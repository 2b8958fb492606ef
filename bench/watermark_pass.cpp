// The watermark pass (every page of a finished file stamped with one text
// item, appended as an incremental update) beside qpdf --overlay with a
// one-page stamp on the same 2,000-page input, in the same run. Prints wall
// time, CPU time and peak resident memory of each and the ratios; fails on
// none of them.
//
//   bench_watermark [pages]
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <string>

#include "bench/bench_inputs.h"
#include "bench/measure.h"
#include "facade/pdf_document.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

TextOverlay stamp_item() {
    TextOverlay item;
    item.fontName = "Times-Roman";
    item.text = "CONFIDENTIAL \\p/\\c";
    item.x = item.y = -9;
    item.size = 36;
    item.rotation = 45;
    item.boxWidth = item.boxHeight = 0;
    item.alignment = 1;
    return item;
}

// What the application's pass does with the facade.
bool stamp_every_page(const std::string& path) {
    PdfDocument document;
    if (document.open(path.c_str(), nullptr, nullptr) != 1) return false;
    const TextOverlay item = stamp_item();
    bool ok = true;
    for (int page = 1; page <= document.pageCount(); ++page) {
        PageSpec spec;
        spec.addTextOverlay(item);
        ok = document.addPage(spec, kStampPages, page) == 1 && ok;
    }
    return document.close() == 1 && ok;
}

// The same text on a page of its own, for qpdf to lay over every page.
bool write_stamp_page(const std::string& path) {
    PdfDocument stamp;
    if (stamp.newOutput(path.c_str(), 14) != 1) return false;
    PageSpec spec(9, 0, 0, 0, 64, 64, 64, 64, 4);
    TextOverlay item = stamp_item();
    item.text = "CONFIDENTIAL";
    spec.addTextOverlay(item);
    bool ok = stamp.addPage(spec, -1, -1) == 1;
    return stamp.close() == 1 && ok;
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
    write_text_document(input, pages);
    fs::copy_file(input, ours);
    if (!write_stamp_page(stamp)) std::fprintf(stderr, "the stamp page was not written\n");

    Measurement mine = measure_function([&] { return stamp_every_page(ours); });
    Measurement reference =
        measure_command({"qpdf", input, "--overlay", stamp, "--repeat=1", "--", theirs});
    CheckResult check = check_folder(work.string(), 4);
    const auto grown = static_cast<long long>(fs::file_size(ours) - fs::file_size(input));

    std::printf("watermark on %d pages   | %8s %8s %8s\n", pages, "wall s", "cpu s", "peak MB");
    auto row = [](const char* name, const Measurement& m) {
        std::printf("%-24s| %8.2f %8.2f %8.1f%s\n", name, m.wallSeconds, m.cpuSeconds,
                    m.peakKilobytes / 1024.0, m.ok ? "" : "  (failed)");
    };
    row("our update", mine);
    row("qpdf --overlay", reference);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    std::printf("%-24s| %8.2f %8.2f %8.2f\n", "ours / qpdf",
                ratio(mine.wallSeconds, reference.wallSeconds),
                ratio(mine.cpuSeconds, reference.cpuSeconds),
                ratio(static_cast<double>(mine.peakKilobytes),
                      static_cast<double>(reference.peakKilobytes)));
    std::printf("qpdf --check on the %d files: %d clean, %d warnings, %d errors\n", check.checked,
                check.clean, check.warnings, check.errors);
    std::printf("the update added %lld bytes (%.0f per page)\n", grown,
                pages > 0 ? static_cast<double>(grown) / pages : 0.0);
    fs::remove_all(work);
    return 0;
}
