// Runs the split, merge and delete jobs through the document facade and the
// same jobs with qpdf on the same generated inputs, and prints wall time, CPU
// time and peak resident memory of each with the ratio to qpdf. Every output
// of ours is checked with qpdf --check. It prints figures and fails on none.
//
//   sheaf_bench [--keep] [work-folder]
//
// Without a work folder it uses a new one under /tmp, removed at the end
// unless --keep is given.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/facade_jobs.h"
#include "bench/measure.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr int kSmallFiles = 100;
constexpr int kImageWidth = 800;
constexpr int kImageHeight = 600;

struct Document {
    std::string name;
    std::string path;
    int pages;
};

struct Job {
    std::string name;
    const Document* input;
    // Our job, writing into the given folder.
    std::function<bool(const std::string&)> ours;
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
    std::printf("%-24s %-20s | %8s %8s %8s | %8s %8s %8s | %6s %6s %6s | %s\n", "job", "input",
                "wall s", "cpu s", "peak MB", "wall s", "cpu s", "peak MB", "wall", "cpu", "peak",
                "our outputs (qpdf --check)");
    std::printf("%-24s %-20s | %26s | %26s | %20s |\n", "", "", "ours", "qpdf", "ours / qpdf");
}

void print_row(const Job& job, const Measurement& ours, const Measurement& theirs,
               const CheckResult& check) {
    char checkText[128];
    std::snprintf(checkText, sizeof checkText, "%d files: %d clean, %d warnings, %d errors%s%s",
                  check.files, check.clean, check.warnings, check.errors,
                  ours.ok ? "" : "; a facade call failed", theirs.ok ? "" : "; qpdf failed");
    std::printf(
        "%-24s %-20s | %8.2f %8.2f %8.1f | %8.2f %8.2f %8.1f | %6.2f %6.2f %6.2f | %s\n",
        job.name.c_str(), job.input ? job.input->name.c_str() : "100 small files", ours.wallSeconds,
        ours.cpuSeconds, ours.peakKilobytes / 1024.0, theirs.wallSeconds, theirs.cpuSeconds,
        theirs.peakKilobytes / 1024.0, ratio(ours.wallSeconds, theirs.wallSeconds),
        ratio(ours.cpuSeconds, theirs.cpuSeconds),
        ratio(static_cast<double>(ours.peakKilobytes), static_cast<double>(theirs.peakKilobytes)),
        checkText);
    std::fflush(stdout);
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
    std::string work;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [--keep] [work-folder]\n", argv[0]);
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
    Document text2k{"text 2,000 pages", inputs + "/text-2000.pdf", 2000};
    Document text10k{"text 10,000 pages", inputs + "/text-10000.pdf", 10000};
    Document text2kStreams{"text 2,000, objstm", inputs + "/text-2000-objstm.pdf", 2000};
    Document images{"images 200 pages", inputs + "/images-200.pdf", 200};
    Document imageStreams{"images 200, objstm", inputs + "/images-200-objstm.pdf", 200};
    std::vector<std::string> smallFiles;
    try {
        timed("text documents", [&] {
            write_text_document(text2k.path, text2k.pages);
            write_text_document(text10k.path, text10k.pages);
        });
        timed("image document",
              [&] { write_image_document(images.path, images.pages, kImageWidth, kImageHeight); });
        timed("object-stream copies", [&] {
            if (!write_object_stream_copy(text2k.path, text2kStreams.path) ||
                !write_object_stream_copy(images.path, imageStreams.path))
                throw std::runtime_error("qpdf could not write the object-stream copies");
        });
        timed("100 small files", [&] {
            for (int i = 1; i <= kSmallFiles; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/small-%03d.pdf", i);
                smallFiles.push_back(small + name);
                write_small_document(smallFiles.back(), 1 + i % 5, i);
            }
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot generate the inputs: %s\n", e.what());
        return 1;
    }

    std::vector<Job> jobs;
    for (const Document* d : {&text2k, &text10k, &text2kStreams, &images, &imageStreams}) {
        const std::string path = d->path;
        const int n = d->pages;
        jobs.push_back(
            {"split single pages", d,
             [path](const std::string& out) { return split_single_pages(path, out); },
             [path](const std::string& out) {
                 return std::vector<std::string>{"qpdf", "--split-pages", path, out + "/out.pdf"};
             },
             n});
        jobs.push_back({"split every 10", d,
                        [path](const std::string& out) { return split_every(path, 10, out); },
                        [path](const std::string& out) {
                            return std::vector<std::string>{"qpdf", "--split-pages=10", path,
                                                            out + "/out.pdf"};
                        },
                        n});
        const std::vector<int> list = extract_list(n);
        jobs.push_back({"extract a page list", d,
                        [path, list](const std::string& out) {
                            return extract_pages(path, list, out + "/extract.pdf");
                        },
                        [path, list](const std::string& out) {
                            return std::vector<std::string>{"qpdf",
                                                            path,
                                                            "--pages",
                                                            ".",
                                                            page_list_text(list),
                                                            "--",
                                                            out + "/extract.pdf"};
                        },
                        static_cast<int>(list.size())});
        const int first = n / 4, last = n / 2;
        jobs.push_back({"delete a range", d,
                        [path, first, last](const std::string& out) {
                            return delete_range(path, first, last, out + "/deleted.pdf");
                        },
                        [path, first, last, n](const std::string& out) {
                            return std::vector<std::string>{"qpdf",
                                                            path,
                                                            "--pages",
                                                            ".",
                                                            "1-" + std::to_string(first - 1) + "," +
                                                                std::to_string(last + 1) + "-" +
                                                                std::to_string(n),
                                                            "--",
                                                            out + "/deleted.pdf"};
                        },
                        n - (last - first + 1)});
    }
    int smallPages = 0;
    for (int i = 1; i <= kSmallFiles; ++i) smallPages += 1 + i % 5;
    jobs.push_back({"merge 100 files", nullptr,
                    [&smallFiles](const std::string& out) {
                        return merge_files(smallFiles, out + "/merged.pdf");
                    },
                    [&smallFiles](const std::string& out) {
                        std::vector<std::string> args{"qpdf", "--empty", "--pages"};
                        args.insert(args.end(), smallFiles.begin(), smallFiles.end());
                        args.push_back("--");
                        args.push_back(out + "/merged.pdf");
                        return args;
                    },
                    smallPages});

    std::printf("\n");
    print_header();
    std::vector<std::pair<std::string, double>> perPage;
    for (const Job& job : jobs) {
        const std::string ours = work + "/ours";
        const std::string theirs = work + "/qpdf";
        fs::remove_all(ours);
        fs::remove_all(theirs);
        fs::create_directories(ours);
        fs::create_directories(theirs);
        Measurement mine = measure_function([&] { return job.ours(ours); });
        Measurement reference = measure_command(job.qpdf(theirs));
        CheckResult check = check_folder(ours);
        print_row(job, mine, reference, check);
        if (job.name == "split single pages" && job.input) {
            perPage.emplace_back(job.input->name, 1000.0 * mine.wallSeconds / job.pages);
        }
        fs::remove_all(ours);
        fs::remove_all(theirs);
    }

    std::printf("\nSplitting into single pages, our wall time per page:\n");
    for (const auto& [name, ms] : perPage) std::printf("  %-20s %7.3f ms\n", name.c_str(), ms);
    std::printf(
        "\nAim: single pages of 10,000 in at most a quarter of qpdf's time, with lower\n"
        "peak memory, and the time per page flat from 1,000 to 10,000 pages.\n");

    if (keep) {
        std::printf("\nInputs kept in %s\n", inputs.c_str());
    } else {
        fs::remove_all(work);
    }
    return 0;
}
