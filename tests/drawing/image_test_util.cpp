/*
 * Builds the image fixtures by running make_image_cases.py into a folder keyed by a hash of the
 * script, then reads its cases.txt into ImageCase records kept for the rest of the process. The
 * other helpers find a case's file, decode PPM output from mutool into RGB pixels, show one object
 * or its raw stream through qpdf, and map an index in the writer's image table to an object
 * number.
 */
#include "tests/drawing/image_test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "drawing/drawing_tables.h"
#include "tests/fixtures/pdf_builder.h"

namespace image_tests {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::run_command;

// The fixtures are made once per version of the script, beside the test
// binary: a fresh folder renamed into place, so that test processes running
// side by side never see a half-written one.
const std::string& cases_dir() {
    static const std::string folder = [] {
        const std::string script = SHEAF_DRAWING_TESTS "/make_image_cases.py";
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        char key[32];
        // The key is a hash of the script's contents printed as 16 hex digits, so a hash of 0x2a
        // names image_cases_000000000000002a; a changed script gets a new folder.
        std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(read_file(script)));
        const fs::path target = exe.parent_path() / (std::string("image_cases_") + key);
        // cases.txt marks a finished folder, since the folder only ever gets its final name by a
        // rename.
        if (fs::exists(target / "cases.txt")) return target.string();
        // Each process writes into a scratch folder named after its own pid.
        const fs::path scratch = target.string() + ".tmp" + std::to_string(getpid());
        std::string log;
        int rc = run_command("/usr/bin/python3 '" + script + "' '" + scratch.string() + "'", &log);
        if (rc != 0) ADD_FAILURE() << "make_image_cases.py failed:\n" << log;
        // When another process has renamed its folder into place first, this rename fails and the
        // scratch copy is removed; the target path is returned either way.
        fs::rename(scratch, target, ec);
        if (ec) fs::remove_all(scratch, ec);
        return target.string();
    }();
    return folder;
}

const std::vector<ImageCase>& image_cases() {
    static const std::vector<ImageCase> cases = [] {
        std::vector<ImageCase> list;
        std::istringstream in(read_file(cases_dir() + "/cases.txt"));
        ImageCase c;
        std::string result, route;
        // Each line is seven blank-separated fields, and reading stops at the first line that does
        // not parse.
        while (in >> c.name >> c.reader >> result >> route >> c.strips >> c.width >> c.height) {
            c.ok = result == "ok";
            c.pass = route == "pass";
            list.push_back(c);
        }
        return list;
    }();
    return cases;
}

const ImageCase& image_case(const std::string& name) {
    for (const ImageCase& c : image_cases())
        if (c.name == name) return c;
    ADD_FAILURE() << "no fixture " << name;
    // An unknown name fails the test but returns a case with empty name and zero fields, so the
    // caller can go on.
    static const ImageCase none{};
    return none;
}

std::string case_file(const ImageCase& c) {
    static const std::map<std::string, std::string> kExt = {
        {"tiff", ".tif"}, {"png", ".png"}, {"gif", ".gif"}, {"jpeg", ".jpg"}};
    // at throws for any reader other than the four listed.
    return cases_dir() + "/" + c.name + kExt.at(c.reader);
}

std::string case_extra(const std::string& name, const std::string& ext) {
    return cases_dir() + "/" + name + ext;
}

Pixmap read_ppm(const std::string& path) {
    Pixmap p;
    std::string data = read_file(path);
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    // Only maxval 255 is accepted; anything else gives an empty Pixmap.
    if ((magic != "P6" && magic != "P5") || maxval != 255) return Pixmap();
    // The +1 skips the single whitespace byte that ends the header.
    size_t start = static_cast<size_t>(in.tellg()) + 1;
    size_t n = static_cast<size_t>(p.width) * p.height;
    if (magic == "P6") {
        if (data.size() < start + n * 3) return Pixmap();
        p.rgb.assign(data.begin() + static_cast<long>(start),
                     data.begin() + static_cast<long>(start + n * 3));
    } else {
        if (data.size() < start + n) return Pixmap();
        // Each grey byte is copied into three channels, so at() reads P5 and P6 alike.
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) p.rgb.push_back(static_cast<uint8_t>(data[start + i]));
    }
    return p;
}

Pixmap render_page(const std::string& pdf, int page, const std::string& scratch) {
    std::string log;
    int rc = run_command(
        "mutool draw -q -r 72 -c rgb -o '" + scratch + "' '" + pdf + "' " + std::to_string(page),
        &log);
    EXPECT_EQ(rc, 0) << log;
    return read_ppm(scratch);
}

std::string object_text(const std::string& pdf, int num) {
    std::string out;
    run_command("qpdf --show-object=" + std::to_string(num) + " '" + pdf + "'", &out);
    std::string squeezed;
    for (char c : out) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        // Line breaks and tabs become blanks and runs of blanks shrink to one, so a dictionary can
        // be matched as one-line text.
        if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed += c;
    }
    return squeezed;
}

std::string raw_stream(const std::string& pdf, int num) {
    testing_support::TempDir dir;
    std::string target = dir.file("raw");
    // The shell redirects qpdf's output into the temporary file; the exit status is not checked.
    run_command("qpdf --show-object=" + std::to_string(num) + " --raw-stream-data '" + pdf +
                "' > '" + target + "'");
    return read_file(target);
}

int xobject_number(PdfWriter* ctx, int index) {
    // at throws for an index past the table; numberBase is added to the table's objectNum.
    return image_tables(ctx).xobjects.at(static_cast<size_t>(index)).objectNum + ctx->numberBase;
}

}  // namespace image_tests
