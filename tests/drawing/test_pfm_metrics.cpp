// PFM files: entry values against a script's own parse of fixtures the script
// writes, and short or inconsistent files that must be refused.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "drawing/pfm_metrics.h"
#include "tests/drawing/drawing_fixtures.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;

// The fixture script: "make" writes a PFM file from arguments, and "parse" prints its own reading
// of one.
const std::string kScript =
    std::string("/usr/bin/python3 ") + SHEAF_DRAWING_TESTS + "/pfm_fixture.py";

// Produces the same lines the script's parse mode prints, so the two can be compared as text.
// Flags are compared only under the mask 10.
std::string entry_text(const FontEntry& e) {
    std::ostringstream out;
    out << "slot " << e.encodingSlot << " flags " << (e.flags & 10) << '\n'
        << "name " << e.name << " stemv " << e.stemV << '\n'
        << "italic " << e.italicAngle << " fixed " << e.fixedPitch << '\n'
        << "cap " << e.capHeight << " x " << e.xHeight << " ascent " << e.ascent << " descent "
        << e.descent << '\n'
        << "underline " << e.underlinePosition << ' ' << e.underlineThickness << '\n'
        << "box " << e.bbox[0] << ' ' << e.bbox[1] << ' ' << e.bbox[2] << ' ' << e.bbox[3] << '\n'
        << "widths";
    for (int w : e.widths) out << ' ' << w;
    out << '\n';
    return out.str();
}

TEST(PfmMetrics, EntryValuesEqualScriptParse) {
    Canvas canvas;
    // name charset family italic slant weight first last widths...
    const char* fixtures[] = {
        "Serif-Roman 0 0x10 0 0 400 32 36 278 333 474 556 889",
        "Script-Italic 0 0x40 1 -120 700 65 66 600 700",
        "Deco-Symbols 0 0x50 0 0 300 0 255",
        "Mono 2 0x30 1 -90 500 32 34 600 600 600",
    };
    for (std::string args : fixtures) {
        // The fixture covering 0 to 255 gives no widths, so 256 widths, 300 to 555, are appended
        // to it.
        if (args.find(" 0 255") != std::string::npos)
            for (int i = 0; i < 256; ++i) args += " " + std::to_string(300 + i);
        // The same path is rewritten by each fixture.
        std::string path = canvas.file("f.pfm");
        std::string out;
        ASSERT_EQ(run_command(kScript + " make " + path + " " + args, &out), 0) << out;
        FontEntry entry;
        // Every fixture is loaded under the same name, and 1 means success.
        ASSERT_EQ(pdfw_load_pfm(canvas.ctx, entry, "Serif-Roman", 0, path.c_str()), 1) << args;
        ASSERT_EQ(run_command(kScript + " parse " + path, &out), 0) << out;
        // Every field in the entry must match the script's parse of the same file.
        EXPECT_EQ(entry_text(entry), out) << args;
    }
}

TEST(PfmMetrics, ShortAndInconsistentFilesAreRefused) {
    Canvas canvas;
    std::string path = canvas.file("f.pfm");
    std::string out;
    // A two-character file, 32 to 33, with widths 500 and 600, that loads intact.
    ASSERT_EQ(run_command(kScript + " make " + path + " Name 0 0 0 0 400 32 33 500 600", &out), 0);
    const std::string good = read_file(path);
    // Writes a 32-bit value little-endian. For example 0x01020304 becomes bytes 04 03 02 01 at
    // positions at to at+3.
    auto put32 = [](std::string& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = char(v >> (8 * k));
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        bool loads;
    } cases[] = {
        {"intact", [](std::string&) {}, true},
        {"198 bytes", [](std::string& b) { b.resize(198); }, false},
        {"208 bytes", [](std::string& b) { b.resize(208); }, false},
        {"version 0x300", [](std::string& b) { b[1] = 3; }, false},
        {"no device name", [](std::string& b) { b[199] = 'p'; }, false},
        {"extents past the end", [&](std::string& b) { put32(b, 123, uint32_t(b.size()) - 2); },
         false},
        {"extent offset huge", [&](std::string& b) { put32(b, 123, 0xFFFFFFFF); }, false},
        {"last below first", [](std::string& b) { b[96] = 31; }, false},
        {"driver name past the end", [&](std::string& b) { put32(b, 139, uint32_t(b.size())); },
         false},
        {"driver name without NUL", [](std::string& b) { b.pop_back(); }, false},
        {"charset 1", [](std::string& b) { b[85] = 1; }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the good bytes, so the changes never pile up.
        std::string bytes = good;
        c.change(bytes);
        FontEntry entry;
        // Only the intact file may parse.
        EXPECT_EQ(pfm_parse(bytes, entry), c.loads) << c.what;
    }
}

}  // namespace
