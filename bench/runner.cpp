// sheaf_bench_runner: one job of the benchmarks, given on the command line,
// in a process of its own. The benchmarks start it exactly as they start the
// tool they compare with, so that our figures hold what a user's process
// pays: its start, its libraries and a heap of its own. The exit status is 0
// when the job succeeded, 1 when it failed, 2 for a command it does not know.
//
//   sheaf_bench_runner empty
//   sheaf_bench_runner split-single SOURCE FOLDER
//   sheaf_bench_runner split-every N SOURCE FOLDER
//   sheaf_bench_runner extract SOURCE PAGE,PAGE,... OUTPUT
//   sheaf_bench_runner delete SOURCE FIRST LAST OUTPUT
//   sheaf_bench_runner merge OUTPUT FILE...
//   sheaf_bench_runner watermark FILE TEXT
//   sheaf_bench_runner jbig2 GLOBALS|- PAGE EXPECTED-BYTES|page PBM-OUTPUT
//   sheaf_bench_runner interpret|paint PDF
//   sheaf_bench_runner parse-all|read-document PDF
//   sheaf_bench_runner copy-first PDF OUTPUT
//   sheaf_bench_runner read-images rows|bytes PDF
//   sheaf_bench_runner shading-fill PDF OBJECT REPEATS
//   sheaf_bench_runner subset FONT UNICODES-FILE OUTPUT
//   sheaf_bench_runner place TYPE IMAGE PDF
//   sheaf_bench_runner decode flate|dct|fax:K:COLUMNS:ROWS:BLACKIS1 FILE
//   sheaf_bench_runner inflate FILE
//   sheaf_bench_runner jpx FILE EXPECTED-BYTES OUTPUT
//
// decode and inflate print the number of bytes served; they succeed when
// there are some.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/facade_jobs.h"
#include "bench/runner_pages.h"
#include "codecs/byte_source.h"
#include "codecs/dct_decoder.h"
#include "codecs/fax_decoder.h"
#include "codecs/flate_decoder.h"
#include "codecs/jbig2_decoder.h"
#include "codecs/jpx_decoder.h"
#include "drawing/installed_fonts.h"
#include "drawing/truetype_font.h"
#include "drawing/truetype_subset.h"
#include "writer/new_file.h"
#include "writer/page_writer.h"

using namespace bench;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int> page_list(const std::string& text) {
    std::vector<int> pages;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        pages.push_back(std::atoi(text.substr(at, end - at).c_str()));
        at = end + 1;
    }
    return pages;
}

// Decodes the page and writes it as a PBM file, as jbig2dec does; expected
// is the number of bytes the decoder must serve, or -1 for the page's size.
bool decode_jbig2(const std::string& globalsPath, const std::string& pagePath, long long expected,
                  const std::string& output) {
    std::string globals = globalsPath == "-" ? std::string() : read_file(globalsPath);
    std::string page = read_file(pagePath);
    auto* jbig2 =
        new Jbig2Decoder(new MemorySource(reinterpret_cast<const unsigned char*>(page.data()), 0,
                                          static_cast<int64_t>(page.size()), nullptr),
                         std::vector<uint8_t>(globals.begin(), globals.end()));
    jbig2->reset();
    const long long width = jbig2->pageWidth(), height = jbig2->pageHeight();
    if (expected < 0) expected = (width + 7) / 8 * height;
    FILE* out = std::fopen(output.c_str(), "wb");
    bool ok = out != nullptr;
    long long total = 0;
    if (ok) {
        std::fprintf(out, "P4\n%lld %lld\n", width, height);
        // The rows stream through one buffer, as jbig2dec streams them to its
        // output; the filter serves 0 for black, PBM takes 1.
        std::vector<unsigned char> buf(size_t{64} << 10);
        for (int got; (got = jbig2->readBlock(buf.data(), static_cast<int>(buf.size()))) > 0;) {
            for (int i = 0; i < got; ++i) buf[static_cast<size_t>(i)] ^= 0xFF;
            ok = std::fwrite(buf.data(), 1, static_cast<size_t>(got), out) ==
                     static_cast<size_t>(got) &&
                 ok;
            total += got;
        }
        ok = std::fclose(out) == 0 && ok;
    }
    ByteSource::destroyChain(jbig2);
    return ok && total == expected;
}

// Read, parse, subset and write, as a document close does; the characters
// come one a line as U+hex, the list pyftsubset reads.
bool subset_font(const std::string& font, const std::string& list, const std::string& output) {
    std::vector<uint16_t> unicodes;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 2) unicodes.push_back(static_cast<uint16_t>(std::stoul(line.substr(2), nullptr, 16)));
    std::string bytes;
    TrueTypeRecord record;
    TrueTypeSubset subset;
    if (!read_font_file(font.c_str(), bytes)) return false;
    int64_t directory = font_directory_offset(bytes, 0);
    if (directory < 0 ||
        !tt_parse_tables(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), record,
                         nullptr, static_cast<uint64_t>(directory), true) ||
        !tt_write_subset(record, unicodes, subset))
        return false;
    std::ofstream out(output, std::ios::binary);
    out.write(subset.font.data(), static_cast<std::streamsize>(subset.font.size()));
    return static_cast<bool>(out);
}

// Opens the image into a new file and places it on a page.
bool place_image(const std::string& type, const std::string& image, const std::string& pdf) {
    PdfWriter* ctx = pdfw_new_writer(pdf.c_str(), 14);
    if (!ctx) return false;
    ctx->flags |= kFlushAfterPage;
    int slot = pdfw_open_image_file(ctx, type.c_str(), image.c_str(), nullptr, 0);
    if (slot >= 0) {
        pdfw_begin_page(ctx, 612, 792);
        pdfw_place_image(ctx, slot, 0, 0, 0.1);
        pdfw_end_page(ctx);
    }
    return pdfw_close(ctx) == 1 && slot >= 0;
}

constexpr int kBlock = 1 << 16;

// The decoder kind names over a file source, or null for an unknown kind.
ByteSource* decoder_for(const std::string& kind, ByteSource* in) {
    if (kind == "flate") return new FlateDecoder(in, 1, 1, 1, 8);
    if (kind == "dct") return new DctDecoder(in, DctParams{});
    FaxParams p;
    int blackIs1 = 0;
    if (std::sscanf(kind.c_str(), "fax:%d:%d:%d:%d", &p.k, &p.columns, &p.rows, &blackIs1) == 4) {
        p.blackIs1 = blackIs1 != 0;
        return new FaxDecoder(in, p);
    }
    return nullptr;
}

// Reads the file through the decoder to its end in blocks, as a reader
// streams data.
bool decode_file(const std::string& kind, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    ByteSource* source = decoder_for(kind, new FileSource(f, 0, false, 0, nullptr));
    size_t total = 0;
    if (source) {
        std::vector<unsigned char> block(kBlock);
        source->reset();
        for (int n; (n = source->readBlock(block.data(), kBlock)) > 0;)
            total += static_cast<size_t>(n);
        source->close();
        ByteSource::destroyChain(source);
    }
    std::fclose(f);
    std::printf("%zu\n", total);
    return total > 0;
}

// zlib's inflate over the file read in blocks.
bool inflate_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> in(kBlock), out(kBlock);
    z_stream z{};
    inflateInit(&z);
    int status = Z_OK;
    size_t total = 0;
    while (status == Z_OK) {
        if (z.avail_in == 0) {
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(std::fread(in.data(), 1, kBlock, f));
            if (z.avail_in == 0) break;
        }
        z.next_out = out.data();
        z.avail_out = kBlock;
        status = inflate(&z, Z_NO_FLUSH);
        total += kBlock - z.avail_out;
    }
    inflateEnd(&z);
    std::fclose(f);
    std::printf("%zu\n", total);
    return status == Z_STREAM_END;
}

// Decodes a JPEG 2000 file and writes the samples it serves (interleaved);
// it must serve exactly expected bytes: one byte more is asked for.
bool decode_jpx(const std::string& path, size_t expected, const std::string& output) {
    std::string data = read_file(path);
    auto* jpx = new JpxDecoder(new MemorySource(reinterpret_cast<const unsigned char*>(data.data()),
                                                0, static_cast<int64_t>(data.size()), nullptr));
    std::vector<unsigned char> out(expected + 1);
    jpx->reset();
    size_t got = 0;
    for (int n; got < out.size() &&
                (n = jpx->readBlock(out.data() + got,
                                    static_cast<int>(std::min<size_t>(out.size() - got, 1 << 20)))) > 0;)
        got += static_cast<size_t>(n);
    jpx->close();
    ByteSource::destroyChain(jpx);
    std::ofstream file(output, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(std::min(got, expected)));
    return got == expected && static_cast<bool>(file);
}

int run(const std::vector<std::string>& a) {
    const std::string job = a.empty() ? "" : a[0];
    auto n = a.size();
    if (job == "empty" && n == 1) return 0;
    if (job == "split-single" && n == 3) return split_single_pages(a[1], a[2]) ? 0 : 1;
    if (job == "split-every" && n == 4) return split_every(a[2], std::atoi(a[1].c_str()), a[3]) ? 0 : 1;
    if (job == "extract" && n == 4) return extract_pages(a[1], page_list(a[2]), a[3]) ? 0 : 1;
    if (job == "delete" && n == 5)
        return delete_range(a[1], std::atoi(a[2].c_str()), std::atoi(a[3].c_str()), a[4]) ? 0 : 1;
    if (job == "merge" && n >= 3)
        return merge_files(std::vector<std::string>(a.begin() + 2, a.end()), a[1]) ? 0 : 1;
    if (job == "watermark" && n == 3) return stamp_every_page(a[1], a[2]) ? 0 : 1;
    if (job == "jbig2" && n == 5)
        return decode_jbig2(a[1], a[2], a[3] == "page" ? -1 : std::atoll(a[3].c_str()), a[4]) ? 0
                                                                                               : 1;
    if (job == "interpret" && n == 2) return interpret_page(a[1]) ? 0 : 1;
    if (job == "paint" && n == 2) return paint_page(a[1]) ? 0 : 1;
    if (job == "parse-all" && n == 2) return parse_every_object(a[1]) ? 0 : 1;
    if (job == "read-document" && n == 2) return read_outline_and_files(a[1]) ? 0 : 1;
    if (job == "copy-first" && n == 3) return copy_first_page(a[1], a[2]) ? 0 : 1;
    if (job == "read-images" && n == 3 && (a[1] == "rows" || a[1] == "bytes"))
        return read_page_images(a[2], a[1] == "bytes") ? 0 : 1;
    if (job == "shading-fill" && n == 4)
        return fill_shading_object(a[1], std::atoi(a[2].c_str()), std::atoi(a[3].c_str())) ? 0 : 1;
    if (job == "subset" && n == 4) return subset_font(a[1], a[2], a[3]) ? 0 : 1;
    if (job == "place" && n == 4) return place_image(a[1], a[2], a[3]) ? 0 : 1;
    if (job == "decode" && n == 3) return decode_file(a[1], a[2]) ? 0 : 1;
    if (job == "inflate" && n == 2) return inflate_file(a[1]) ? 0 : 1;
    if (job == "jpx" && n == 4)
        return decode_jpx(a[1], std::strtoull(a[2].c_str(), nullptr, 10), a[3]) ? 0 : 1;
    std::fprintf(stderr, "sheaf_bench_runner: unknown job or wrong arguments\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
