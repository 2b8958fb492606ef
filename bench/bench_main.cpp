// Runs the split, merge and delete jobs through the document facade (jobs of
// sheaf_bench_runner, each a process of its own) and the same jobs with qpdf
// on the same generated inputs, and prints wall time, CPU time and peak
// resident memory of each with the CPU ratio to qpdf, net of each side's
// start where a job takes under a second. After timing, our outputs are
// checked with qpdf --check (a spread sample of large splits) and compared
// with qpdf's: the same number of files, and on a spread sample the same
// page counts and the same extracted text (mutool); a job whose outputs
// differ prints no ratio. It prints figures and fails on none.
//
//   sheaf_bench [--keep] [--only TEXT] [work-folder]
//
// --only runs the jobs whose name and input contain TEXT. Without a work
// folder it uses a new one under /tmp, removed at the end unless --keep is
// given; inputs kept in a work folder by an earlier run are used again.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/measure.h"
#include "bench/pdf_objects.h"
#include "pdf/object_cache.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr int kSmallFiles = 300;
constexpr int kImageWidth = 800;
constexpr int kImageHeight = 600;
constexpr int kSharedImages = 20;
constexpr int kSharedImageBytes = 300 * 1024;
// qpdf --check runs on at most this many outputs of a job, spread over them.
constexpr int kMaxChecked = 200;
// Page counts and text are compared on at most this many output pairs.
constexpr int kMaxCompared = 20;
// Text is compared on this many pages at each end of a file.
constexpr int kComparedPages = 10;

struct Document {
    std::string name;
    std::string path;
    int pages;
    // Streams stored unfiltered (the shared images, every page's contents):
    // qpdf runs with --compress-streams=n, so that its figures leave out
    // compressing what we copy as it is.
    bool unfilteredStreams = false;
};

// qpdf and the options that make it copy a document's streams as they are.
std::vector<std::string> qpdf_for(const Document* d) {
    std::vector<std::string> args{"qpdf"};
    if (d->unfilteredStreams) args.push_back("--compress-streams=n");
    return args;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Job {
    std::string name;
    const Document* input;
    // The runner's job, writing into the given folder.
    std::function<std::vector<std::string>(const std::string&)> ours;
    // qpdf's arguments for the same job, writing into the given folder.
    std::function<std::vector<std::string>(const std::string&)> qpdf;
    int pages;  // pages written, for the time per page
};

std::string page_list_text(const std::vector<int>& pages) {
    std::string text;
    for (int p : pages) {
        if (!text.empty()) text += ',';
        text += std::to_string(p);
    }
    return text;
}

// Every third page, then the first ten backwards.
std::vector<int> extract_list(int pages) {
    std::vector<int> list;
    for (int p = 1; p <= pages; p += 3) list.push_back(p);
    for (int p = std::min(10, pages); p >= 1; --p) list.push_back(p);
    return list;
}

double ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0;
}

void print_header() {
    std::printf("%-24s %-20s | %8s %8s %8s | %8s %8s %8s | %6s | %s\n", "job", "input", "wall s",
                "cpu s", "peak MB", "wall s", "cpu s", "peak MB", "peak", "ours / qpdf");
    std::printf("%-24s %-20s | %26s | %26s |\n", "", "", "ours", "qpdf");
}

void print_row(const Job& job, const Measurement& ours, const Measurement& theirs,
               const StartFloors& floors, const std::string& mismatch, const CheckResult& check) {
    std::printf("%-24s %-20s | %8.2f %8.2f %8.1f | %8.2f %8.2f %8.1f | %6.2f | %s\n",
                job.name.c_str(), job.input ? job.input->name.c_str() : "small files",
                ours.wallSeconds, ours.cpuSeconds, ours.peakKilobytes / 1024.0,
                theirs.wallSeconds, theirs.cpuSeconds, theirs.peakKilobytes / 1024.0,
                ratio(static_cast<double>(ours.peakKilobytes),
                      static_cast<double>(theirs.peakKilobytes)),
                ratio_text(ours, theirs, &floors, mismatch).c_str());
    std::printf("%-24s   our outputs: %d files, %d checked by qpdf --check: %d clean, %d "
                "warnings, %d errors\n",
                "", check.files, check.checked, check.clean, check.warnings, check.errors);
    std::fflush(stdout);
}

std::vector<std::string> files_of(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
    // Numbered names may grow a digit (B_9999, B_10000): shorter first.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return files;
}

// Empty when our outputs hold what qpdf's hold: as many files, and on a
// spread sample of pairs (in number order) the same page counts and the same
// text on their first and last pages.
std::string compare_outputs(const std::string& ours, const std::string& theirs) {
    const std::vector<std::string> a = files_of(ours), b = files_of(theirs);
    if (a.size() != b.size())
        return std::to_string(a.size()) + " files against qpdf's " + std::to_string(b.size());
    const size_t sample = std::min(a.size(), static_cast<size_t>(kMaxCompared));
    for (size_t k = 0; k < sample; ++k) {
        const size_t i = a.size() * k / sample;
        const std::string name = fs::path(a[i]).filename().string();
        const int pages = page_count(a[i]);
        if (pages < 1 || pages != page_count(b[i])) return name + ": another page count";
        const std::string ends = "1-" + std::to_string(std::min(pages, kComparedPages)) + "," +
                                 std::to_string(std::max(1, pages - kComparedPages + 1)) + "-" +
                                 std::to_string(pages);
        if (extracted_text(a[i], ends) != extracted_text(b[i], ends)) return name + ": other text";
    }
    return {};
}

Job split_single_job(const Document* d) {
    const std::string path = d->path;
    return {"split single pages", d,
            [path](const std::string& out) {
                return std::vector<std::string>{"split-single", path, out};
            },
            [path, d](const std::string& out) {
                return concat(qpdf_for(d), {"--split-pages", path, out + "/out.pdf"});
            },
            d->pages};
}

Job split_every_job(const Document* d) {
    const std::string path = d->path;
    return {"split every 10", d,
            [path](const std::string& out) {
                return std::vector<std::string>{"split-every", "10", path, out};
            },
            [path, d](const std::string& out) {
                return concat(qpdf_for(d), {"--split-pages=10", path, out + "/out.pdf"});
            },
            d->pages};
}

Job extract_job(const Document* d) {
    const std::string path = d->path;
    const std::vector<int> list = extract_list(d->pages);
    return {"extract a page list", d,
            [path, list](const std::string& out) {
                return std::vector<std::string>{"extract", path, page_list_text(list),
                                                out + "/extract.pdf"};
            },
            [path, list, d](const std::string& out) {
                return concat(qpdf_for(d),
                              {path, "--pages", ".", page_list_text(list), "--", out + "/extract.pdf"});
            },
            static_cast<int>(list.size())};
}

Job delete_job(const Document* d) {
    const std::string path = d->path;
    const int n = d->pages, first = n / 4, last = n / 2;
    return {"delete a range", d,
            [path, first, last](const std::string& out) {
                return std::vector<std::string>{"delete", path, std::to_string(first),
                                                std::to_string(last), out + "/deleted.pdf"};
            },
            [path, first, last, n, d](const std::string& out) {
                return concat(qpdf_for(d), {path, "--pages", ".",
                                            "1-" + std::to_string(first - 1) + "," +
                                                std::to_string(last + 1) + "-" + std::to_string(n),
                                            "--", out + "/deleted.pdf"});
            },
            n - (last - first + 1)};
}

// Inputs kept from an earlier run in the same work folder are used again.
bool missing(const std::string& path) {
    std::error_code error;
    return fs::file_size(path, error) == 0 || error;
}

template <class F>
void timed(const char* what, F&& f) {
    auto start = std::chrono::steady_clock::now();
    std::printf("  %s ...", what);
    std::fflush(stdout);
    f();
    std::printf(" %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
    bool keep = false;
    std::string work, only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [--keep] [--only TEXT] [work-folder]\n", argv[0]);
            return 2;
        } else {
            work = argv[i];
        }
    }
    if (work.empty()) {
        char folder[] = "/tmp/sheaf-bench-XXXXXX";
        if (!mkdtemp(folder)) {
            std::perror("mkdtemp");
            return 1;
        }
        work = folder;
    }
    const std::string inputs = work + "/inputs";
    const std::string small = inputs + "/small";
    fs::create_directories(small);

    std::printf("Generating the inputs in %s\n", inputs.c_str());
    Document flat1k{"flat 1,000", inputs + "/flat-1000.pdf", 1000};
    Document flat10k{"flat 10,000", inputs + "/flat-10000.pdf", 10000};
    Document flat100k{"flat 100,000", inputs + "/flat-100000.pdf", 100000};
    Document flat10kStreams{"flat 10,000 objstm", inputs + "/flat-10000-objstm.pdf", 10000};
    Document damaged10k{"flat 10,000 rebuilt", inputs + "/flat-10000-damaged.pdf", 10000};
    Document balanced10k{"balanced 10,000", inputs + "/text-10000.pdf", 10000};
    Document shared{"shared images 2,000 *", inputs + "/shared-images-2000.pdf", 2000, true};
    Document images{"own images 200 *", inputs + "/images-200.pdf", 200, true};
    std::vector<std::string> smallFiles;
    try {
        timed("flat text documents", [&] {
            for (const Document* d : {&flat1k, &flat10k, &flat100k})
                if (missing(d->path)) write_text_document(d->path, d->pages, TreeShape::Flat);
        });
        timed("balanced text document", [&] {
            if (missing(balanced10k.path))
                write_text_document(balanced10k.path, balanced10k.pages);
        });
        timed("image documents", [&] {
            if (missing(shared.path))
                write_shared_image_document(shared.path, shared.pages, kSharedImages,
                                            kSharedImageBytes);
            if (missing(images.path))
                write_image_document(images.path, images.pages, kImageWidth, kImageHeight);
        });
        timed("object-stream copy", [&] {
            if (missing(flat10kStreams.path) &&
                !write_object_stream_copy(flat10k.path, flat10kStreams.path))
                throw std::runtime_error("qpdf could not write the object-stream copy");
            if (missing(damaged10k.path) &&
                !write_wrong_startxref_copy(flat10k.path, damaged10k.path))
                throw std::runtime_error("could not write the damaged copy");
        });
        timed("small files", [&] {
            for (int i = 1; i <= kSmallFiles; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/small-%03d.pdf", i);
                smallFiles.push_back(small + name);
                if (missing(smallFiles.back()))
                    write_small_document(smallFiles.back(), 1 + i % 5, i);
            }
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot generate the inputs: %s\n", e.what());
        return 1;
    }

    std::vector<Job> jobs;
    for (const Document* d :
         {&flat1k, &flat10k, &flat100k, &flat10kStreams, &balanced10k, &shared, &images})
        jobs.push_back(split_single_job(d));
    for (const Document* d : {&flat10k, &flat10kStreams, &damaged10k, &shared}) {
        jobs.push_back(split_every_job(d));
        jobs.push_back(extract_job(d));
        jobs.push_back(delete_job(d));
    }
    int smallPages = 0;
    for (int i = 1; i <= kSmallFiles; ++i) smallPages += 1 + i % 5;
    jobs.push_back({"merge " + std::to_string(kSmallFiles) + " files", nullptr,
                    [&smallFiles](const std::string& out) {
                        std::vector<std::string> args{"merge", out + "/merged.pdf"};
                        args.insert(args.end(), smallFiles.begin(), smallFiles.end());
                        return args;
                    },
                    [&smallFiles](const std::string& out) {
                        std::vector<std::string> args{"qpdf", "--empty", "--pages"};
                        args.insert(args.end(), smallFiles.begin(), smallFiles.end());
                        args.push_back("--");
                        args.push_back(out + "/merged.pdf");
                        return args;
                    },
                    smallPages});

    const std::string blank = inputs + "/blank.pdf";
    write_one_page(blank, "", "<< >>", {});
    const StartFloors floors = start_floors({"qpdf", blank, work + "/blank-out.pdf"});
    std::printf("\nObject cache bound per source document: %.1f MB (objects over %.0f KB kept "
                "apart under a bound as large, stream data not kept)\n\n",
                static_cast<double>(ObjectCache::kDefaultBound) / (1 << 20),
                static_cast<double>(ObjectCache::kMaxEntryBytes) / 1024);
    print_floors("qpdf on a one-page blank file", floors);
    print_header();
    struct PerPage {
        std::string name;
        double ours, theirs;  // milliseconds of CPU time per page
    };
    std::vector<PerPage> perPage;
    for (const Job& job : jobs) {
        const std::string label = job.name + " " + (job.input ? job.input->name : "");
        if (!only.empty() && label.find(only) == std::string::npos) continue;
        const std::string ours = work + "/ours";
        const std::string theirs = work + "/qpdf";
        fs::remove_all(ours);
        fs::remove_all(theirs);
        fs::create_directories(ours);
        fs::create_directories(theirs);
        Measurement mine = measure_ours(job.ours(ours));
        Measurement reference = measure_command(job.qpdf(theirs));
        // Checked once both are timed, so that no check runs beside the work.
        CheckResult check = check_folder(ours, kMaxChecked);
        std::string mismatch = compare_outputs(ours, theirs);
        if (mismatch.empty() && check.errors > 0) mismatch = "qpdf --check finds errors";
        print_row(job, mine, reference, floors, mismatch, check);
        if (job.name == "split single pages" && job.input)
            perPage.push_back({job.input->name, 1000.0 * mine.cpuSeconds / job.pages,
                               1000.0 * reference.cpuSeconds / job.pages});
        fs::remove_all(ours);
        fs::remove_all(theirs);
    }

    std::printf("\nSplitting into single pages, CPU time per page:\n");
    std::printf("  %-20s %10s %10s\n", "input", "ours ms", "qpdf ms");
    for (const PerPage& p : perPage)
        std::printf("  %-20s %10.3f %10.3f\n", p.name.c_str(), p.ours, p.theirs);
    std::printf("\n* qpdf runs with --compress-streams=n on the image documents: it would "
                "otherwise compress every\n  stream they store unfiltered (the shared images, "
                "the pages' contents), where we copy them as\n  they are.\n%s\n",
                memory_note());
    std::printf(
        "\nAims, as ratios to qpdf in this run: single pages of 10,000 at most 0.6 of its CPU\n"
        "time; shared heavy resources and merging at most 0.5; peak memory at most 0.5; our\n"
        "time per page within 20 percent from 1,000 to 100,000 pages.\n");

    if (keep) {
        std::printf("\nInputs kept in %s\n", inputs.c_str());
    } else {
        fs::remove_all(work);
    }
    return 0;
}
