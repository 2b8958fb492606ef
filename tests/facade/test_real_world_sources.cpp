// Shapes of source file that real users bring and tidy writers never make:
// protected files without an open password, files beyond 4 GiB, names with a
// stray '#', streams whose end keyword shares their last line in a file that
// must be rebuilt, object streams that end in decompression bombs, and damaged
// objects whose text runs on into streams that name them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "document/source_document.h"
#include "facade/pdf_document.h"
#include "pdf/cross_ref_table.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "support/report_error.h"
#include "tests/facade/facade_fixtures.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

using namespace facade_fixtures;
using testing_support::Damage;
using testing_support::PdfBuilder;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Replaces the first from by to and moves every classic cross-reference
// offset and the startxref number behind it, so the edited file still has a
// correct table.
std::string edit_keeping_offsets(const std::string& pdf, const std::string& from,
                                 const std::string& to) {
    // Only the first occurrence is replaced. When from is absent or the file has no classic table
    // with a trailer, the empty string tells the caller that nothing was edited.
    size_t at = pdf.find(from);
    if (at == std::string::npos) return "";
    // The shift for every byte behind the edit. For example, "/P -4 " (6 bytes) becoming "/P
    // 4294967292 " (14 bytes) gives +8, and dropping "/Length 128 " gives -12.
    int64_t delta = static_cast<int64_t>(to.size()) - static_cast<int64_t>(from.size());
    std::string out = pdf.substr(0, at) + to + pdf.substr(at + from.size());
    // The last classic table is the one whose offsets are moved. The trailer keyword after it
    // bounds the scan over its entries, so " n" inside the trailer is never read as an entry.
    size_t table = out.rfind("\nxref");
    size_t trailer = out.find("trailer", table);
    if (table == std::string::npos || trailer == std::string::npos) return "";
    // Entries are "oooooooooo ggggg n" lines of 20 bytes.
    for (size_t p = out.find(" n", table); p < trailer; p = out.find(" n", p + 2)) {
        // In an in-use entry the offset occupies 10 digits, then a space, then 5 generation
        // digits, so the ten offset digits start 16 bytes before " n". Free entries end in " f"
        // and are skipped.
        size_t start = p - 16;
        int64_t offset = std::stoll(out.substr(start, 10));
        // Only objects that start behind the edit point move. Those in front of it, such as the
        // header and earlier objects, keep their offsets.
        if (offset > static_cast<int64_t>(at)) {
            char field[11];
            // The new offset is written back as exactly ten zero-padded digits, so each entry
            // stays 20 bytes and the positions the loop searches from do not shift.
            std::snprintf(field, sizeof field, "%010lld", static_cast<long long>(offset + delta));
            out.replace(start, 10, field);
        }
    }
    // The startxref value is moved by delta in every case, so the edit must lie in front of the
    // table.
    size_t sx = out.rfind("startxref");
    size_t numStart = out.find_first_of("0123456789", sx);
    size_t numEnd = out.find_first_not_of("0123456789", numStart);
    int64_t xref = std::stoll(out.substr(numStart, numEnd - numStart));
    out.replace(numStart, numEnd - numStart, std::to_string(xref + delta));
    return out;
}

// Runs qpdf with args placed before the quoted input and output paths. Status 0 and qpdf's
// success-with-warnings status 3 are both accepted. Returns the written bytes so the caller can
// edit them.
std::string qpdf_encrypt(const std::string& from, const std::string& to, const std::string& args) {
    std::string log;
    int status = run_command("qpdf " + args + " '" + from + "' '" + to + "'", &log);
    EXPECT_TRUE(status == 0 || status == 3) << args << "\n" << log;
    return read_file(to);
}

// Writes a copy of page pageNo of the source at path into out.
int copy_page(const std::string& path, int pageNo, const std::string& out) {
    PdfDocument source;
    // Both passwords are null, so only files that open without a password get past this step.
    if (source.open(path.c_str(), nullptr, nullptr) != 1) return -1;
    PdfDocument output;
    if (output.newOutput(out.c_str(), 14) != 1) return -1;
    if (output.addPage(source.getPage(pageNo), -1, -1) != 1) return -1;
    // Each failed step returns -1; otherwise the result of closing the output is returned, which
    // callers compare with 1.
    return output.close();
}

// A zlib stream of data followed by zeroBytes zero bytes (a multiple of
// 1 MiB), built without compressing the zeros more than once: after a full
// flush the compressor's output for the same input is the same.
std::string deflate_with_zeros(const std::string& data, int64_t zeroBytes) {
    // Zeros are added in whole chunks, so any remainder of zeroBytes below 1 MiB is dropped by the
    // division in the loop.
    constexpr size_t kChunk = 1 << 20;
    // Static, so the 1 MiB of zeros is compressed once per process and reused by every later call.
    static std::string chunk;  // one MiB of zeros, compressed after a full flush
    static uLong chunkAdler;
    if (chunk.empty()) {
        std::string zeros(kChunk, '\0');
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        // The buffer is large enough for one deflate call to consume all input. The unused tail is
        // then cut off using avail_out.
        std::string out(compressBound(kChunk) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = kChunk;
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // A full flush ends the output on a byte boundary and clears the history, without emitting
        // a final block. The chunk can then be spliced after any other fully flushed output.
        deflate(&z, Z_FULL_FLUSH);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        chunk = out;
        // The Adler-32 of the zeros starts from 1, the checksum's initial value. It is kept so
        // each appended chunk can be folded in without summing the zeros again.
        chunkAdler = adler32(1, reinterpret_cast<const Bytef*>(zeros.data()), kChunk);
    }
    // The raw compressor writes no wrapper, so the two header bytes here and the four trailer
    // bytes at the end are added by hand.
    std::string out = "\x78\xDA";
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string head(compressBound(data.size()) + 64, '\0');
    // The cast removes const only because zlib's next_in is non-const; deflate only reads the
    // input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(head.data());
    z.avail_out = static_cast<uInt>(head.size());
    // The data gets a full flush as well, so it ends byte-aligned and with no history, and the
    // first chunk's bytes can directly follow.
    deflate(&z, Z_FULL_FLUSH);
    head.resize(head.size() - z.avail_out);
    deflateEnd(&z);
    out += head;
    // The checksum covers the data and then every zero chunk in order. adler32_combine merges a
    // chunk's precomputed sum given its length of 1 MiB.
    uLong adler = adler32(1, reinterpret_cast<const Bytef*>(data.data()), data.size());
    // With zeroBytes of 1 GiB this runs 1024 times, appending the same few compressed bytes and
    // combining the same checksum each time.
    for (int64_t i = 0; i < zeroBytes / static_cast<int64_t>(kChunk); ++i) {
        out += chunk;
        adler = adler32_combine(adler, chunkAdler, kChunk);
    }
    out += std::string("\x03\x00", 2);  // an empty final block
    // The checksum is stored most significant byte first, taking shifts of 24, 16, 8 and 0.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
    return out;
}

// Objects written one after another behind the header, then a
// cross-reference stream with a row for each: its offset, or the object
// stream and index given for it.
class StreamTableFile {
public:
    // The offset is taken before the text is appended, so it points at "num 0 obj". Giving a
    // number twice overwrites its row but leaves both texts in the file.
    void add(int num, const std::string& body) {
        rows_[num] = {1, static_cast<int64_t>(bytes_.size()), 0};
        bytes_ += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    // A type 2 row holds the object stream's number and the index within it; no bytes are written
    // for it.
    void compressed(int num, int objectStream, int index) { rows_[num] = {2, objectStream, index}; }
    // The file, whose table is the object after the last one given.
    std::string finish() {
        // The map is ordered, so rbegin is the highest number given, and at least one row must
        // exist. Numbers never given between 1 and table are created by operator[] below as
        // all-zero rows.
        const int table = rows_.rbegin()->first + 1;
        const int64_t at = static_cast<int64_t>(bytes_.size());
        rows_[0] = {0, 0, 65535};
        rows_[table] = {1, at, 0};
        // Each field is written big-endian in 1, 4 and 2 bytes, so offsets must stay below 4 GiB.
        // For example, offset 9 becomes 00 00 00 09.
        const int widths[3] = {1, 4, 2};
        std::string data;
        for (int num = 0; num <= table; ++num)
            for (int f = 0; f < 3; ++f)
                for (int k = widths[f] - 1; k >= 0; --k)
                    data += static_cast<char>((rows_[num][f] >> (8 * k)) & 0xFF);
        // The table is uncompressed, so /Length is the raw row bytes. /Size counts rows 0 through
        // table, including the table's own row pointing at itself.
        bytes_ += std::to_string(table) + " 0 obj\n<< /Type /XRef /Size " +
                  std::to_string(table + 1) + " /W [1 4 2] /Root 1 0 R /Length " +
                  std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        return bytes_ + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    }

private:
    // Every offset is counted from the start of this header.
    std::string bytes_ = "%PDF-1.5\n";
    std::map<int, std::array<int64_t, 3>> rows_;
};

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. It never falls, so a
// difference between two readings shows only growth of the peak.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

TEST(RealWorldSources, ProtectedFilesWithoutAnOpenPasswordOpenAndCopy) {
    // The user password is empty, so the file opens without one; "owner" is the owner password.
    // --use-aes=n selects RC4 at 128 bits.
    const std::string rc4_128 = "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --";
    struct Case {
        const char* name;
        std::string qpdfArgs;
        std::string from, to;  // an edit of the encrypted file, when from is set
    };
    // 4294967292 is 2^32 - 4, the same 32 bits as -4 read as unsigned. The trailing spaces keep
    // each match to the whole entry.
    const Case cases[] = {
        {"RC4 40-bit", "--allow-weak-crypto --encrypt '' owner 40 --", "", ""},
        {"RC4 128-bit", rc4_128, "", ""},
        {"AES-128", "--encrypt '' owner 128 --use-aes=y --", "", ""},
        {"AES-256", "--encrypt '' owner 256 --", "", ""},
        {"permissions written unsigned", rc4_128, "/P -4 ", "/P 4294967292 "},
        {"AES-256 with permissions written unsigned", "--encrypt '' owner 256 --", "/P -4 ",
         "/P 4294967292 "},
        {"no key length", rc4_128, "/Length 128 ", ""},
    };
    TempDir dir;
    SourceOptions options;
    options.pages = 3;
    std::string plain = dir.file("plain.pdf");
    write_numbered_pdf(plain, options);
    // Renders of the unencrypted file, which each decrypted copy must match page for page.
    const std::vector<std::string> reference = render_all(plain);
    ASSERT_EQ(reference.size(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same path, so each encryption replaces the previous file.
        std::string path = dir.file("locked.pdf");
        std::string bytes = qpdf_encrypt(plain, path, c.qpdfArgs);
        if (!c.from.empty()) {
            // The edit keeps the table's offsets correct, so the reader sees a valid table and
            // only the changed dictionary entry.
            bytes = edit_keeping_offsets(bytes, c.from, c.to);
            ASSERT_FALSE(bytes.empty()) << "the encryption dictionary has no " << c.from;
            write_file(path, bytes);
        }
        PdfDocument wrong;
        // Passwords that match neither password must fail with -2, even though an empty user
        // password would open the file.
        EXPECT_EQ(wrong.open(path.c_str(), "wrong", "wrong"), -2);
        PdfDocument source;
        ASSERT_EQ(source.open(path.c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(source.pageCount(), 3);
        std::string out = dir.file("copy.pdf");
        // All three pages are written out, and expect_pages compares their renders with the
        // reference.
        ASSERT_EQ(write_output(source, out, {1, 2, 3}), 1);
        expect_pages(out, reference, c.name);
    }
}

// Offsets beyond 4 GiB: a page behind a stream of several GB (holes of a
// sparse file), found through a classic table and an update whose Prev, or
// through a cross-reference stream with five-byte offsets, all read without
// rebuilding the table.
TEST(RealWorldSources, FilesBeyondFourGigabytes) {
    // A 5 GiB hole puts every later offset above 32 bits. The value still fits the ten digits of a
    // classic entry and the five bytes of a stream field.
    const int64_t kHole = int64_t{5} << 30;
    TempDir dir;
    std::string pageTwo =
        "BT /F1 24 Tf 20 100 Td (Behind the hole) Tj ET 0 0 1 rg 20 20 60 40 re f";
    // The reference holds only the page that is copied later, so its first page must render the
    // same as the copy.
    PdfBuilder small;
    small.add("<< /Type /Catalog /Pages 2 0 R >>");
    small.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 200] >>");
    small.add(
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    small.addStream("", pageTwo);
    small.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string reference = dir.file("reference.pdf");
    write_file(reference, small.build());
    const std::string expected = render_page(reference, 1);
    ASSERT_FALSE(expected.empty());

    for (bool xrefStream : {false, true}) {
        SCOPED_TRACE(xrefStream ? "cross-reference stream" : "table with an update");
        std::string head = "%PDF-1.5\n";
        // Indexed by object number; slot 0 is unused because object 0 heads the free list.
        std::vector<int64_t> offsets(10, 0);
        // base is the absolute file position where text will be written, so recorded offsets for
        // the tail include the hole.
        auto object = [&](std::string& text, int64_t base, int num, const std::string& body) {
            offsets[num] = base + static_cast<int64_t>(text.size());
            text += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        };
        object(head, 0, 1, "<< /Type /Catalog /Pages 2 0 R >>");
        object(head, 0, 2,
               "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 300 200] >>");
        object(head, 0, 3,
               "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Big 4 0 R >> >> >>");
        // The image's data is the hole itself: 65536 columns by 81920 rows of one-byte gray pixels
        // equals kHole, which matches /Length.
        offsets[4] = static_cast<int64_t>(head.size());
        head += "4 0 obj\n<< /Type /XObject /Subtype /Image /Width 65536 /Height " +
                std::to_string(kHole / 65536) +
                " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " + std::to_string(kHole) +
                " >>\nstream\n";
        // The tail begins right after the image data, so its offsets all lie beyond 5 GiB.
        const int64_t tailAt = static_cast<int64_t>(head.size()) + kHole;
        std::string tail = "\nendstream\nendobj\n";
        object(tail, tailAt, 5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        object(tail, tailAt, 6,
               "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources << /Font << /F1 5 0 R >> "
               ">> >>");
        object(tail, tailAt, 7,
               "<< /Length " + std::to_string(pageTwo.size()) + " >>\nstream\n" + pageTwo +
                   "\nendstream");
        if (!xrefStream) {
            // The first section describes everything but page 2's content,
            // which an update adds; the update's Prev lies beyond 4 GiB too.
            int64_t first = tailAt + static_cast<int64_t>(tail.size());
            tail += "xref\n0 8\n0000000000 65535 f \n";
            // Object 7 is marked free in the first section, so only the update can locate page 2's
            // content.
            for (int num = 1; num <= 7; ++num) {
                char line[32];
                std::snprintf(line, sizeof line, "%010lld 00000 n \n",
                              static_cast<long long>(num == 7 ? 0 : offsets[num]));
                tail += num == 7 ? std::string("0000000000 00000 f \n") : line;
            }
            tail += "trailer\n<< /Size 8 /Root 1 0 R >>\n";
            // The update starts right after the first trailer. startxref points at the update, and
            // its Prev points back to the first section, also beyond 4 GiB.
            int64_t update = tailAt + static_cast<int64_t>(tail.size());
            char line[32];
            std::snprintf(line, sizeof line, "%010lld 00000 n \n",
                          static_cast<long long>(offsets[7]));
            tail += "xref\n7 1\n" + std::string(line) + "trailer\n<< /Size 8 /Root 1 0 R /Prev " +
                    std::to_string(first) + " >>\nstartxref\n" + std::to_string(update) +
                    "\n%%EOF\n";
        } else {
            // The middle field is 5 bytes wide, holding offsets up to 2^40.
            const int widths[3] = {1, 5, 2};
            std::string rows;
            auto row = [&](int type, int64_t field1, int field2) {
                int64_t fields[3] = {type, field1, field2};
                for (int f = 0; f < 3; ++f)
                    for (int k = widths[f] - 1; k >= 0; --k)
                        rows += static_cast<char>((fields[f] >> (8 * k)) & 0xFF);
            };
            // The cross-reference stream is object 8, and its own row (the ninth, matching /Size
            // 9) points at where it begins.
            int64_t at = tailAt + static_cast<int64_t>(tail.size());
            row(0, 0, 65535);
            for (int num = 1; num <= 7; ++num) row(1, offsets[num], 0);
            row(1, at, 0);
            tail += "8 0 obj\n<< /Type /XRef /Size 9 /W [1 5 2] /Root 1 0 R /Length " +
                    std::to_string(rows.size()) + " >>\nstream\n" + rows +
                    "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        }
        std::string path = dir.file("big.pdf");
        // Only head and tail are written with pwrite. The unwritten gap reads as zeros, and on
        // file systems with holes it takes no disk space.
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), tailAt), static_cast<ssize_t>(tail.size()));
        close(fd);

        PdfDocument source;
        ASSERT_EQ(source.open(path.c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(source.pageCount(), 2);
        ASSERT_NE(source.warnings(), nullptr);
        // A rebuild would scan the file for objects; its absence shows the offsets above 4 GiB
        // were read from the table or stream.
        EXPECT_FALSE(source.warnings()->contains("Rebuilding")) << "the table was rebuilt";
        std::string out = dir.file("page2.pdf");
        PdfDocument output;
        ASSERT_EQ(output.newOutput(out.c_str(), 14), 1);
        // Only page 2 is copied, so the multi-gigabyte image drawn by page 1 is not written out.
        ASSERT_EQ(output.addPage(source.getPage(2), -1, -1), 1);
        ASSERT_EQ(output.close(), 1);
        EXPECT_EQ(writer_checks::qpdf_problems(out), "");
        EXPECT_TRUE(render_page(out, 1) == expected) << "the copied page differs";
        EXPECT_EQ(source.close(), 1);
        // The big file is removed before the next case writes it again.
        unlink(path.c_str());
    }
}

// Names in which a '#' is not followed by two hexadecimal digits, used both
// as resource keys and in the content: copied, the page draws every image.
TEST(RealWorldSources, NamesWithAStrayHashKeepTheirImages) {
    // "/Im#1" and "/Im#" have a '#' without two hex digits. "/A#20B" and "/Im#22" are well-formed
    // escapes kept alongside them.
    const char* names[] = {"/Im#1", "/Im#", "/A#20B", "/Im#22"};
    PdfBuilder b;
    int catalog = b.reserve();
    int pages = b.reserve();
    std::string xobjects, content;
    for (int i = 0; i < 4; ++i) {
        // Each image gets its own colour, so losing any one of them changes the render: i = 0
        // gives (0, 255, 40) and i = 3 gives (180, 75, 190).
        std::string pixels = {char(60 * i), char(255 - 60 * i), char(40 + 50 * i)};
        int image = b.addStream(
            "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8",
            pixels);
        xobjects += std::string(names[i]) + " " + std::to_string(image) + " 0 R";
        // The images are placed 40 units wide at x = 10, 60, 110 and 160, so none overlaps
        // another.
        content += "q 40 0 0 40 " + std::to_string(10 + 50 * i) + " 10 cm " + names[i] + " Do Q\n";
    }
    int contents = b.addStream("", content);
    int page =
        b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /Contents " +
              std::to_string(contents) + " 0 R /Resources << /XObject <<" + xobjects + ">> >> >>");
    // Catalog and page tree were reserved first and are filled now that the page's number is
    // known.
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) +
                     " 0 R] /Count 1 /MediaBox [0 0 220 60] >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    b.setTrailer("/Root " + std::to_string(catalog) + " 0 R");
    TempDir dir;
    std::string path = dir.file("names.pdf");
    write_file(path, b.build());
    const std::string expected = render_page(path, 1);
    ASSERT_FALSE(expected.empty());
    PdfBuilder blank;
    blank.add("<< /Type /Catalog /Pages 2 0 R >>");
    blank.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 220 60] >>");
    blank.add("<< /Type /Page /Parent 2 0 R >>");
    write_file(dir.file("blank.pdf"), blank.build());
    // The render must differ from a blank page of the same size, or the final comparison would
    // prove nothing.
    ASSERT_FALSE(render_page(dir.file("blank.pdf"), 1) == expected) << "the source draws nothing";

    std::string out = dir.file("copy.pdf");
    ASSERT_EQ(copy_page(path, 1, out), 1);
    // The content is copied as it stands, so qpdf warns about its names.
    std::string problems = writer_checks::qpdf_problems(out);
    // Each WARNING line, up to its newline, must mention a stray '#'; any other warning fails the
    // test.
    for (size_t at = problems.find("WARNING"); at != std::string::npos;
         at = problems.find("WARNING", at + 1))
        EXPECT_NE(problems.substr(at, problems.find('\n', at) - at).find("stray #"),
                  std::string::npos)
            << problems;
    EXPECT_EQ(problems.find("ERROR"), std::string::npos) << problems;
    EXPECT_TRUE(render_page(out, 1) == expected) << "the copy lost an image";
}

// Content streams whose end keyword follows their data on the same line, in
// a file whose table must be rebuilt; a later stream's keyword begins a line.
TEST(RealWorldSources, StreamsEndingOnTheirDataLineKeepTheirLengthAfterARebuild) {
    // 20 pages of 10 streams each give 200 content streams, all ending in "ET".
    constexpr int kPages = 20, kStreamsPerPage = 10;
    PdfBuilder b;
    int catalog = b.reserve();
    int pages = b.reserve();
    int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    std::vector<size_t> lengths;
    for (int p = 0; p < kPages; ++p) {
        std::string contents;
        for (int s = 0; s < kStreamsPerPage; ++s) {
            std::string data = "BT /F1 9 Tf " + std::to_string(10 + 15 * s) + " " +
                               std::to_string(10 + 3 * p) + " Td (" + std::to_string(p * 10 + s) +
                               ") Tj ET";
            // /Length counts only the data, so these lengths stay right after the newline before
            // endstream is removed.
            lengths.push_back(data.size());
            contents += std::to_string(b.addStream("", data)) + " 0 R ";
        }
        kids += std::to_string(b.add("<< /Type /Page /Parent " + std::to_string(pages) +
                                     " 0 R /Contents [" + contents + "] >>")) +
                " 0 R ";
    }
    // A stream whose keyword starts a line, behind all the others.
    b.addStream("/Type /Metadata /Subtype /XML", std::string(3000, 'm'));
    b.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
                     " /MediaBox [0 0 200 100] /Resources << /Font << /F1 " + std::to_string(font) +
                     " 0 R >> >> >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    b.setTrailer("/Root " + std::to_string(catalog) + " 0 R");
    // The damaged startxref forces the reader to rebuild the table, which the assertion after
    // opening confirms.
    std::string bytes = b.build(Damage::WrongStartXref);
    // "ET\nendstream" becomes "ETendstream" for every content stream.
    for (size_t at; (at = bytes.find("ET\nendstream")) != std::string::npos;)
        bytes.erase(at + 2, 1);

    TempDir dir;
    std::string path = dir.file("damaged.pdf");
    write_file(path, bytes);
    PdfDocument source;
    ASSERT_EQ(source.open(path.c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(source.pageCount(), kPages);
    ASSERT_TRUE(source.warnings()->contains("Rebuilding")) << "the table should need a rebuild";
    std::vector<int> all;
    for (int p = 1; p <= kPages; ++p) all.push_back(p);
    std::string out = dir.file("copy.pdf");
    ASSERT_EQ(write_output(source, out, all), 1);
    EXPECT_EQ(writer_checks::qpdf_problems(out), "");

    // Collects every integer /Length in the output's dictionaries, sorted, to compare with the 200
    // lengths written.
    std::string copied = writer_checks::python_on_objects(
        "lengths = sorted(o['/Length'] for o in objs.values()\n"
        "                 if isinstance(o, dict) and isinstance(o.get('/Length'), int))\n"
        "print(' '.join(str(n) for n in lengths))",
        out);
    // Both sides are sorted, so the comparison ignores the order in which objects are numbered in
    // the copy.
    std::sort(lengths.begin(), lengths.end());
    std::string want;
    for (size_t n : lengths) want += (want.empty() ? "" : " ") + std::to_string(n);
    EXPECT_EQ(copied, want);
    // A content stream read on past its own keyword would carry the following objects into the
    // copy, pushing its size well above the damaged source's.
    double ratio = static_cast<double>(read_file(out).size()) / static_cast<double>(bytes.size());
    EXPECT_LT(ratio, 1.05);
    // The last page is compared with the damaged source as rendered by the same tool.
    EXPECT_TRUE(render_page(out, kPages) == render_page(path, kPages));
}

// Object streams and a cross-reference stream whose data end in a GiB of
// compressed zeros: opening and copying decode only what the objects and
// the rows take.
TEST(RealWorldSources, DecompressionBombsBehindObjectAndCrossReferenceStreams) {
    // Each object stream, and the second case's cross-reference stream, carries 1 GiB of zeros
    // after its data.
    const int64_t kZeros = int64_t{1} << 30;
    const std::string content = "0 0 1 rg 10 10 80 40 re f BT /F1 12 Tf 10 70 Td (Bomb) Tj ET";
    TempDir dir;
    PdfBuilder plainBuilder;
    plainBuilder.add("<< /Type /Catalog /Pages 2 0 R >>");
    plainBuilder.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
    plainBuilder.add(
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 4 0 R >> >> >>");
    plainBuilder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    plainBuilder.addStream("", content);
    write_file(dir.file("reference.pdf"), plainBuilder.build());
    const std::string expected = render_page(dir.file("reference.pdf"), 1);
    ASSERT_FALSE(expected.empty());

    struct Object {
        int num;
        std::string body;
    };
    // An object stream holding objects, its data followed by the zeros.
    auto object_stream = [&](const std::vector<Object>& objects) {
        std::string header, body;
        for (const Object& o : objects) {
            // Header pairs hold the object number and its offset within body. /First is the
            // header's size, so body offsets start at zero; each object is followed by a newline.
            header += std::to_string(o.num) + " " + std::to_string(body.size()) + " ";
            body += o.body + "\n";
        }
        // Length counts only compressed bytes, while the decoded stream is larger by 1 GiB of
        // zeros.
        std::string data = deflate_with_zeros(header + body, kZeros);
        return "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
               std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    for (bool objectStreams : {true, false}) {
        SCOPED_TRACE(objectStreams ? "two object streams in turn" : "cross-reference stream");
        std::string file = "%PDF-1.5\n";
        std::vector<int64_t> offsets(12, 0);
        auto add = [&](int num, const std::string& body) {
            offsets[num] = static_cast<int64_t>(file.size());
            file += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        };
        const Object catalog{1, "<< /Type /Catalog /Pages 2 0 R >>"};
        const Object pages{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"};
        const Object page{3,
                          "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font "
                          "<< /F1 4 0 R >> >> >>"};
        const Object font{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
        add(5, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                   "\nendstream");
        // Each object's row: type, field 1, field 2; object 8 is the table.
        std::vector<std::array<int64_t, 3>> rows(9, {0, 0, 0});
        rows[0] = {0, 0, 65535};
        if (objectStreams) {
            // Catalog, pages, page and font alternate between streams 6 and 7.
            add(6, object_stream({catalog, page}));
            // Resolving catalog, pages, page and font in that order alternates between streams 6,
            // 7, 6 and 7.
            add(7, object_stream({pages, font}));
            rows[1] = {2, 6, 0};
            rows[3] = {2, 6, 1};
            rows[2] = {2, 7, 0};
            rows[4] = {2, 7, 1};
            // The object streams themselves are ordinary objects with type 1 rows.
            rows[6] = {1, offsets[6], 0};
            rows[7] = {1, offsets[7], 0};
        } else {
            for (const Object& o : {catalog, pages, page, font}) {
                add(o.num, o.body);
                rows[o.num] = {1, offsets[o.num], 0};
            }
        }
        rows[5] = {1, offsets[5], 0};
        // The table is object 8, and its own row points at where it begins.
        const int64_t xrefAt = static_cast<int64_t>(file.size());
        rows[8] = {1, xrefAt, 0};
        std::string table;
        const int widths[3] = {1, 4, 2};
        for (const auto& row : rows)
            for (int f = 0; f < 3; ++f)
                for (int k = widths[f] - 1; k >= 0; --k)
                    table += static_cast<char>((row[f] >> (8 * k)) & 0xFF);
        // Behind the object streams' table nothing; behind the other's the zeros.
        std::string data = objectStreams ? deflate(table) : deflate_with_zeros(table, kZeros);
        file +=
            "8 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R /Filter /FlateDecode "
            "/Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        file += "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
        std::string path = dir.file("bomb.pdf");
        write_file(path, file);

        // Growth of the peak across opening and copying must stay under 64 MiB, far below the 1
        // GiB each stream would decode to.
        long before = peak_rss_kib();
        std::string out = dir.file("copy.pdf");
        ASSERT_EQ(copy_page(path, 1, out), 1);
        long grownKib = peak_rss_kib() - before;
        EXPECT_LT(grownKib, 64 * 1024) << "peak memory grew by " << grownKib << " KiB";
        EXPECT_TRUE(render_page(out, 1) == expected) << "the copied page differs";

        // Opens the source without the facade so the cross-reference table's count of decoded
        // bytes can be read.
        SourceDocument document(mem_new<GrowString>(path.c_str()), nullptr, nullptr);
        ASSERT_TRUE(document.isOk());
        EXPECT_EQ(document.getNumPages(), 1);
        EXPECT_FALSE(document.getWarnings().contains("Rebuilding"));
        // Decoded bytes under 64 MiB show that decoding stopped after the objects and rows were
        // read, not at the end of the zeros.
        EXPECT_LT(document.getXRef()->getDecodedBytes(), int64_t{64} << 20);
    }
}

// Damaged text that runs on into streams which take their length from the
// object being read: a page tree that lost its end, and the length object of
// an object stream that did. Opening ends at once with a report, and the page
// copies as in the undamaged file.
TEST(RealWorldSources, ObjectsRunningIntoStreamsThatNameThemOpenAtOnce) {
    const std::string content = "0 0 1 rg 10 10 80 40 re f";
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    // The dictionary is left open; the reference closes it, and the damaged case adds an unclosed
    // array instead.
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100]";
    const std::string page = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
    const std::string contentStream =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    // A stream whose /Length is an indirect reference to object num, so reading it requires object
    // num.
    auto naming = [](int num) {
        return "<< /Length " + std::to_string(num) + " 0 R >>\nstream\nq Q\nendstream";
    };
    TempDir dir;
    PdfBuilder reference;
    reference.add(catalog);
    reference.add(pages + " >>");
    reference.add(page);
    reference.addStream("", content);
    write_file(dir.file("reference.pdf"), reference.build());
    const std::string expected = render_page(dir.file("reference.pdf"), 1);
    ASSERT_FALSE(expected.empty());

    struct Case {
        const char* name;
        bool objectStream;
        const char* report;
    } cases[] = {
        {"a page tree running into streams whose length names it", false,
         "Object 2 refers to itself"},
        {"an object stream whose length object runs into streams naming the object stream", true,
         "Object 5 refers to itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTableFile file;
        if (c.objectStream) {
            // Offsets in the header: the catalog at 0, and the pages one byte past the catalog's
            // end, after the separating space.
            const std::string header = "1 0 2 " + std::to_string(catalog.size() + 1) + " ";
            file.add(3, page);
            file.add(4, contentStream);
            // The object stream is uncompressed, and its length is object 6, which is damaged
            // below.
            file.add(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) +
                            " /Length 6 0 R >>\nstream\n" + header + catalog + " " + pages +
                            " >>\nendstream");
            file.compressed(1, 5, 0);
            file.compressed(2, 5, 1);
            // The unclosed array runs on into objects 7 and 8. Their lengths name object 5, whose
            // length is this object 6.
            file.add(6, "[ /Junk");
            file.add(7, naming(5));
            file.add(8, naming(5));
        } else {
            file.add(1, catalog);
            // The unclosed array and dictionary run on into objects 5 and 6, whose lengths name
            // object 2.
            file.add(2, pages + " /Extra [");
            file.add(3, page);
            file.add(4, contentStream);
            file.add(5, naming(2));
            file.add(6, naming(2));
        }
        const std::string path = dir.file("runs-on.pdf");
        write_file(path, file.finish());
        PdfDocument source;
        // Opening must still succeed, reporting the loop instead of following it.
        ASSERT_EQ(source.open(path.c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(source.pageCount(), 1);
        EXPECT_TRUE(source.warnings()->contains(c.report));
        // Only objects are damaged; the cross-reference stream is intact, so no rebuild is
        // expected.
        EXPECT_FALSE(source.warnings()->contains("Rebuilding"));
        const std::string out = dir.file("copy.pdf");
        // The page and its content stream (object 4) are intact, so the copy must render like the
        // reference.
        ASSERT_EQ(copy_page(path, 1, out), 1);
        EXPECT_TRUE(render_page(out, 1) == expected) << "the copied page differs";
    }
}
