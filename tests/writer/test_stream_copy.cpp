// Stream data that page import copies unchanged: the bytes qpdf finds in the
// output are the bytes stored in the source, for small streams, streams over
// several file blocks and data that look like the end of a stream; and a
// source cut short while it is open gives a complete output and a report,
// not a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "document/document_catalog.h"
#include "document/source_document.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"
#include "tests/writer/import_fixtures.h"
#include "writer/new_file.h"
#include "writer/page_import.h"
#include "writer/pdf_writer.h"

using testing_support::PdfBuilder;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;
using import_fixtures::open_source;
using writer_checks::qpdf_problems;

namespace {

std::string noise(size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// An RGB image whose stored data (no filter) are exactly data.
std::string image_entries(size_t bytes) {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(bytes / 3) +
           " /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8";
}

// The stored data of every stream object in the file, as qpdf reads them, sorted.
std::vector<std::string> stored_streams(const std::string& path) {
    std::string xref;
    run_command("qpdf --show-xref '" + path + "'", &xref);
    std::istringstream lines(xref);
    std::regex entry("(\\d+)/(\\d+): uncompressed.*");
    std::vector<std::string> streams;
    TempDir dir;
    const std::string target = dir.file("data");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        const std::string show = "qpdf --show-object=" + std::string(m[1]) + " '" + path + "'";
        std::string object;
        run_command(show, &object);
        if (object.rfind("Object is stream.", 0) != 0) continue;
        run_command(show + " --raw-stream-data > '" + target + "'");
        streams.push_back(read_file(target));
    }
    std::sort(streams.begin(), streams.end());
    return streams;
}

// Copies page 1 of source into a new file at out, calling between (when
// given) after the objects were collected and before they are written; false
// when the page could not be read.
bool copy_first_page(SourceDocument& source, const std::string& out,
                     const std::function<void()>& between = {}) {
    WarningScope scope(source.getWarningSink());
    PdfWriter* ctx = pdfw_new_writer(out.c_str(), 14);
    pdfw_register_source(ctx, source.getFileName()->getCString(), 0);
    CopiedObject* head = pdfw_copy_object_tree(ctx, &source, source.getCatalog()->getPageRef(1));
    if (between) between();
    if (head) {
        pdfw_write_copied_objects(ctx, head);
        pdfw_free_copy_list(ctx, head);
    }
    return pdfw_close(ctx) == 1 && head;
}

}  // namespace

TEST(StreamCopy, CopiedStreamsHoldTheSourceBytes) {
    const size_t block = static_cast<size_t>(FileBlocks::kBlockSize);
    const std::vector<std::string> data = {
        "",
        "0 0 1 rg 10 10 50 50 re f",
        noise(48, 1),
        noise(3 * (block / 3) - 3, 2),      // just under one block
        noise(3 * (2 * block / 3 + 7), 3),  // over two blocks, read straight into the output
        "q Q\nendstream\nendobj\n% not the end",
    };
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const int page = b.reserve();
    std::string xobjects, contents;
    for (size_t i = 0; i < data.size(); ++i) {
        const std::string& d = data[i];
        if (i >= 2 && i <= 4) {
            xobjects += "/Im" + std::to_string(i) + " " +
                        std::to_string(b.addStream(image_entries(d.size()), d)) + " 0 R ";
        } else {
            contents += std::to_string(b.addStream("", d)) + " 0 R ";
        }
    }
    b.set(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " +
                    xobjects + ">> >> /Contents [" + contents + "] >>");
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, b.build());

    auto source = open_source(in);
    ASSERT_TRUE(source->isOk());
    ASSERT_TRUE(copy_first_page(*source, out));
    EXPECT_EQ(qpdf_problems(out), "");
    std::vector<std::string> expected = data;
    std::sort(expected.begin(), expected.end());
    // Compared whole but printed by size: the data are long and binary.
    for (const std::string& path : {in, out}) {
        std::vector<std::string> found = stored_streams(path);
        std::vector<size_t> sizes, expectedSizes;
        for (const std::string& d : found) sizes.push_back(d.size());
        for (const std::string& d : expected) expectedSizes.push_back(d.size());
        EXPECT_EQ(sizes, expectedSizes) << path;
        EXPECT_TRUE(found == expected) << path;
    }
}

TEST(StreamCopy, SourceCutShortWhileOpenGivesAWholeOutputAndAReport) {
    const size_t imageBytes = 3 * 100000;
    const std::string image = noise(imageBytes, 7);
    const std::string content = "q 100 0 0 100 0 0 cm /Im1 Do Q";
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
          "/Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>");
    b.addStream("", content);
    b.addStream(image_entries(imageBytes), image);
    const std::string pdf = b.build();
    // Where the image's data start, and the cut halfway through them: the
    // start of the file and the table at its end, which opening read, stay.
    const int64_t dataStart = static_cast<int64_t>(pdf.find("stream\n", b.offsetOf(5))) + 7;
    const int64_t cut = dataStart + static_cast<int64_t>(imageBytes) / 2;
    const size_t kept = static_cast<size_t>(cut - dataStart);

    for (bool whileWriting : {false, true}) {
        SCOPED_TRACE(whileWriting ? "cut between collecting and writing" : "cut before copying");
        TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, pdf);
        auto source = open_source(in);
        ASSERT_TRUE(source->isOk());
        auto cutShort = [&] { ASSERT_EQ(truncate(in.c_str(), cut), 0); };
        if (!whileWriting) cutShort();
        EXPECT_TRUE(copy_first_page(*source, out, whileWriting ? std::function<void()>(cutShort)
                                                                : std::function<void()>()));
        EXPECT_TRUE(source->getWarnings().contains("File ends at"));
        EXPECT_EQ(qpdf_problems(out), "");
        std::vector<std::string> streams = stored_streams(out);
        ASSERT_EQ(streams.size(), 2u);
        const std::string& copied = streams[0] == content ? streams[1] : streams[0];
        // The image keeps the length its dictionary gives (the end of the
        // file, read when it was opened, still holds its end keyword); the
        // bytes lost with the cut come as zeros.
        EXPECT_EQ(copied.size(), imageBytes);
        EXPECT_TRUE(copied.substr(0, kept) == image.substr(0, kept));
        EXPECT_TRUE(copied.substr(kept) == std::string(imageBytes - kept, '\0'));
    }
}
