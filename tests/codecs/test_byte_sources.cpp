/*
 * Tests the byte sources decoders read from: FileSource over an open FILE, MemorySource over an
 * array, EmbeddedSource that reads on from another source, and the line reader they share. Windows
 * come from makeSubSource over a parent and are freed with ByteSource::destroyChain; a source is
 * reset before the reads that test it. The file tests cover windows across FileBlocks blocks,
 * offsets past 4 GiB, the shared FILE position and a file that shrinks while open. Further tests
 * check that decoders over an embedded source leave the bytes after their data, and that a
 * million-deep chain is torn down.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "codecs/dct_decoder.h"
#include "codecs/empty_source.h"
#include "codecs/fax_decoder.h"
#include "codecs/flate_decoder.h"
#include "support/file_helpers.h"
#include "support/report_error.h"
#include "support/mem.h"
#include "tests/fixtures/filter_test_util.h"
#include "tests/fixtures/pdf_builder.h"

using testing_support::TempDir;
using testing_support::write_file;

namespace {
std::string drain(ByteSource* s) {
    std::string out;
    // getByte returns -1 at the end of the source, which ends the loop.
    for (int c; (c = s->getByte()) != -1;) out += static_cast<char>(c);
    return out;
}

// An open file that closes itself.
struct OpenFile {
    explicit OpenFile(const std::string& path) : f(open_file_utf8(path.c_str(), "rb")) {}
    ~OpenFile() {
        if (f) std::fclose(f);
    }
    FILE* f;
};
}  // namespace

TEST(FileSourceTest, LimitedWindowStopsAtItsEnd) {
    TempDir dir;
    std::string bytes(300, '\0');
    // Each byte holds its offset modulo 256, so the window at 100 must read 100, 101 and so on.
    for (int i = 0; i < 300; ++i) bytes[i] = static_cast<char>(i);
    write_file(dir.file("f"), bytes);
    OpenFile file(dir.file("f"));
    // Starts at 0 and is not limited, so it reads the whole file.
    FileSource whole(file.f, 0, false, 0, nullptr);
    RootSource* window = whole.makeSubSource(100, true, 10, nullptr);
    window->reset();
    unsigned char buf[64];
    // Although 64 bytes are asked for, the window hands out only its 10.
    ASSERT_EQ(window->readBlock(buf, 64), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], 100 + i);
    EXPECT_EQ(window->getByte(), -1);
    window->reset();
    EXPECT_EQ(drain(window), bytes.substr(100, 10));
    // position is an offset in the file, not in the window.
    EXPECT_EQ(window->position(), 110);
    ByteSource::destroyChain(window);

    // Reading the window has not moved what the parent reads.
    whole.reset();
    EXPECT_EQ(drain(&whole), bytes);
}

TEST(FileSourceTest, SeekFromTheEndIsCutToTheFileSize) {
    TempDir dir;
    write_file(dir.file("f"), "abc");
    OpenFile file(dir.file("f"));
    FileSource s(file.f, 0, false, 0, nullptr);
    // Seeking from the end: 5 back from a 3-byte file would land before it, so it is cut to 0.
    s.seek(5, -1);
    EXPECT_EQ(s.position(), 0);
    EXPECT_EQ(s.getByte(), 'a');
    s.seek(1, -1);
    EXPECT_EQ(s.getByte(), 'c');
    s.seek(1, 0);
    // peekByte does not consume, so a following getByte would also return 'b'.
    EXPECT_EQ(s.peekByte(), 'b');
}

TEST(FileSourceTest, ResetAndCloseRestoreTheSharedFilePosition) {
    TempDir dir;
    write_file(dir.file("f"), "0123456789");
    OpenFile file(dir.file("f"));
    // The FILE is moved to 7 before the source exists, so the check after close tells whether the
    // source put it back.
    ASSERT_EQ(std::fseek(file.f, 7, SEEK_SET), 0);
    FileSource s(file.f, 2, true, 3, nullptr);
    s.reset();
    EXPECT_EQ(drain(&s), "234");
    s.close();
    EXPECT_EQ(std::ftell(file.f), 7);
}

TEST(FileSourceTest, OffsetsBeyondFourGibibytes) {
    TempDir dir;
    const int64_t base = (int64_t{1} << 32) + 100;  // past 4 GiB: 32-bit offsets would wrap
    std::string path = dir.file("sparse");
    write_file(path, "");
    // truncate makes a sparse file of base + 4096 bytes without writing 4 GiB.
    ASSERT_EQ(truncate(path.c_str(), base + 4096), 0);
    FILE* w = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(fseeko(w, base, SEEK_SET), 0);
    std::fputs("far away", w);
    std::fclose(w);

    OpenFile file(path);
    FileSource s(file.f, base, true, 3, nullptr);
    s.reset();
    EXPECT_EQ(drain(&s), "far");
    EXPECT_EQ(s.position(), base + 3);
    // A window length of 2^40 runs far past the file's end; only its first four bytes are checked.
    RootSource* near = s.makeSubSource(base + 4, true, int64_t{1} << 40, nullptr);
    near->reset();
    EXPECT_EQ(drain(near).substr(0, 4), "away");
    ByteSource::destroyChain(near);
    // The file is base + 4096 bytes long, so 4092 back from the end is base + 4.
    s.seek(4096 - 4, -1);
    EXPECT_EQ(s.position(), base + 4);
}

// Bytes whose value tells their offset apart over several blocks.
std::string patterned(int64_t n) {
    std::string bytes(static_cast<size_t>(n), '\0');
    // The i / 251 term makes offsets 256 apart differ: offset 0 holds 0, offset 256 holds (1792 +
    // 1) & 255 = 1.
    for (int64_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / 251) & 255);
    return bytes;
}

TEST(FileSourceTest, WindowsAcrossBlocksReadLikeTheFile) {
    TempDir dir;
    const int64_t block = FileBlocks::kBlockSize;
    const std::string bytes = patterned(3 * block + 1234);
    const int64_t size = static_cast<int64_t>(bytes.size());
    write_file(dir.file("f"), bytes);
    OpenFile file(dir.file("f"));
    FileSource whole(file.f, 0, false, 0, nullptr);
    // An unlimited source reports -1.
    EXPECT_EQ(whole.storedLength(), -1);
    struct Case {
        int64_t start;
        int64_t length;
        int chunk;  // readBlock size; 0 reads byte by byte
        int64_t stored;
    } cases[] = {
        {0, 10, 0, 10},
        {block - 3, 6, 0, 6},                  // across a block boundary
        {block - 3, 2 * block + 5, 7000, 2 * block + 5},
        {5, 2 * block, int(2 * block), 2 * block},  // straight into the caller's buffer
        {block / 2, block + 17, int(block), block + 17},
        {size - 4, 100, 1 << 20, -1},          // runs past the end: cut there
    };
    for (const auto& c : cases) {
        RootSource* window = whole.makeSubSource(c.start, true, c.length, nullptr);
        EXPECT_EQ(window->storedLength(), c.stored) << c.start;
        window->reset();
        std::string got;
        if (c.chunk == 0) {
            got = drain(window);
        } else {
            std::vector<unsigned char> buf(static_cast<size_t>(c.chunk));
            for (int n; (n = window->readBlock(buf.data(), c.chunk)) > 0;)
                got.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
        }
        EXPECT_EQ(got, bytes.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.length)))
            << c.start << " " << c.length;
        // Reading stops at the window's end or the file's end, whichever comes first.
        EXPECT_EQ(window->position(), std::min(size, c.start + c.length)) << c.start;
        ByteSource::destroyChain(window);
    }
}

TEST(FileSourceTest, FileShrinkingWhileOpenEndsReadsAsDamage) {
    TempDir dir;
    const int64_t block = FileBlocks::kBlockSize;
    const std::string bytes = patterned(4 * block);
    const std::string path = dir.file("f");
    write_file(path, bytes);
    OpenFile file(path);
    WarningSink sink;
    // Routes warnings to sink, so the test can count them.
    WarningScope scope(&sink);
    FileSource whole(file.f, 0, false, 0, nullptr);
    whole.reset();
    EXPECT_EQ(whole.getByte(), static_cast<unsigned char>(bytes[0]));
    const int64_t cut = block + block / 2;
    // Cut after the first read, so some of the file's blocks may already be in memory.
    ASSERT_EQ(truncate(path.c_str(), cut), 0);

    struct Case {
        int64_t start;
        int64_t length;
        int chunk;
        int64_t expected;  // bytes that can still be read
    } cases[] = {
        {block - 10, 20, 64, 20},                    // still in the file
        {cut - 100, 1000, 64, 100},                  // through the cut, from the cache
        {block, 3 * block, int(3 * block), cut - block},  // straight into the caller's buffer
        {3 * block, 50, 64, 0},                      // wholly gone
    };
    for (const auto& c : cases) {
        RootSource* window = whole.makeSubSource(c.start, true, c.length, nullptr);
        window->reset();
        std::vector<unsigned char> buf(static_cast<size_t>(c.chunk));
        std::string got;
        for (int n; (n = window->readBlock(buf.data(), c.chunk)) > 0;)
            got.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
        EXPECT_EQ(got, bytes.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.expected)))
            << c.start;
        // After a short read the window stays at its end instead of trying again.
        EXPECT_EQ(window->getByte(), -1) << c.start;
        ByteSource::destroyChain(window);
    }
    whole.seek(3 * block + 5, 0);
    EXPECT_EQ(whole.peekByte(), -1);
    EXPECT_TRUE(sink.contains("File ends at"));
    // However many reads meet the cut, the warning that the file ends is given once.
    EXPECT_EQ(sink.total(), 1);
}

TEST(MemorySourceTest, WindowsAndSeeks) {
    const unsigned char data[] = "0123456789";
    MemorySource m(data, 2, 6, nullptr);  // "234567"
    m.reset();
    EXPECT_EQ(drain(&m), "234567");
    m.seek(0, 0);  // clamped to the window start
    EXPECT_EQ(m.getByte(), '2');
    // Two back from the window's end is offset 6.
    m.seek(2, -1);
    EXPECT_EQ(m.getByte(), '6');
    unsigned char buf[8];
    // A read of zero bytes returns 0.
    EXPECT_EQ(m.readBlock(buf, 0), 0);
    m.reset();
    EXPECT_EQ(m.readBlock(buf, 8), 6);

    struct Case {
        int64_t start;
        bool limited;
        int64_t length;
        const char* expected;
    } cases[] = {{3, true, 2, "34"}, {3, true, 50, "34567"}, {3, false, 1, "34567"},
                 {20, true, 2, ""},  {8, true, 0, ""}};
    for (const auto& c : cases) {
        RootSource* sub = m.makeSubSource(c.start, c.limited, c.length, nullptr);
        sub->reset();
        EXPECT_EQ(drain(sub), c.expected) << c.start << " " << c.length;
        ByteSource::destroyChain(sub);
    }
    // The window's start moves on by two, from offset 2 to 4, while its end stays at 8.
    m.moveStart(2);
    m.reset();
    EXPECT_EQ(drain(&m), "4567");
}

TEST(ReadLineTest, LineEnds) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\r\ncd", {"ab", "cd"}},
        {"\rx", {"", "x"}},
        {"a\n\nb\r", {"a", "", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        MemorySource m(reinterpret_cast<const unsigned char*>(c.bytes.data()), 0,
                       static_cast<int64_t>(c.bytes.size()), nullptr);
        char buf[32];
        std::vector<std::string> got;
        while (m.readLine(buf, sizeof buf)) got.push_back(buf);
        EXPECT_EQ(got, c.lines) << c.bytes;
    }
    const unsigned char longLine[] = "abcdefgh";
    MemorySource m(longLine, 0, 8, nullptr);
    char buf[4];
    // A buffer of 4 holds 3 characters and the terminating null; the rest of the line comes from
    // the next call.
    ASSERT_NE(m.readLine(buf, 4), nullptr);
    EXPECT_STREQ(buf, "abc");
    ASSERT_NE(m.readLine(buf, 4), nullptr);
    EXPECT_STREQ(buf, "def");
}

TEST(EmbeddedSourceTest, LimitCountsEveryRead) {
    const unsigned char data[] = "abcdefghijklmnop";
    MemorySource inner(data, 0, 16, nullptr);
    inner.reset();
    // Limited to zero bytes, it ends at once, for peeks as well as reads.
    EmbeddedSource zero(&inner, nullptr, true, 0);
    EXPECT_EQ(zero.getByte(), -1);
    EXPECT_EQ(zero.peekByte(), -1);
    EmbeddedSource window(&inner, nullptr, true, 7);
    unsigned char buf[16];
    EXPECT_EQ(window.readBlock(buf, 3), 3);
    EXPECT_EQ(window.readBlock(buf, 3), 3);
    EXPECT_EQ(window.readBlock(buf, 3), 1);  // only one byte of the window is left
    EXPECT_EQ(buf[0], 'g');
    EXPECT_EQ(window.readBlock(buf, 3), 0);
    EXPECT_EQ(window.getByte(), -1);
    // The window took exactly 7 bytes from inner, leaving inner at 'h'.
    EXPECT_EQ(inner.getByte(), 'h');
}

// Inline image data are read on from the content stream, which goes on after
// them: a decoder that reads its input in blocks must not take those bytes.
TEST(EmbeddedSourceTest, DecodersTakeNothingPastInlineData) {
    using testing_support::read_file;
    const std::string flate = filter_test::cases_once("make_flate_cases.py");
    const std::string dct = filter_test::cases_once("make_dct_cases.py");
    const std::string fax = filter_test::cases_once("make_fax_cases.py");
    struct Case {
        const char* what;
        std::string data;
        ByteSource* (*make)(ByteSource*);
        // Flate's data is followed by zlib's 4-byte checksum, which the decoder may consume.
        size_t trailer;  // bytes after the data that the decoder may read (zlib's checksum)
    } cases[] = {
        {"Flate", read_file(flate + "/dynamic.in"),
         [](ByteSource* in) -> ByteSource* { return new FlateDecoder(in, 1, 1, 1, 8); }, 4},
        {"DCT", read_file(dct + "/baseline.jpg"),
         [](ByteSource* in) -> ByteSource* { return new DctDecoder(in, DctParams{}); }, 0},
        {"fax", read_file(fax + "/page_g4.fax"),
         [](ByteSource* in) -> ByteSource* {
             return new FaxDecoder(in, FaxParams{-1, false, false, 1728});
         },
         0},
    };
    const std::string after = "\nEI Q\nBT /F1 12 Tf (more text) Tj ET\n";
    for (const Case& c : cases) {
        ASSERT_FALSE(c.data.empty()) << c.what;
        // Builds inline image data inside content that continues after it.
        std::string content = "BI /W 8 ID " + c.data + after;
        MemorySource page(reinterpret_cast<const unsigned char*>(content.data()), 0,
                          static_cast<int64_t>(content.size()), nullptr);
        page.reset();
        std::string start = "BI /W 8 ID ";
        // Moves page past the header so the decoder starts at the image data.
        for (size_t i = 0; i < start.size(); ++i) page.getByte();
        // The embedded source is not limited, so only the decoder decides where its data end.
        std::unique_ptr<ByteSource> image(c.make(new EmbeddedSource(&page, nullptr, false, 0)));
        std::string decoded = filter_test::read_blocks(image.get(), 4096);
        EXPECT_FALSE(decoded.empty()) << c.what;
        std::string rest = drain(&page);
        EXPECT_GE(rest.size(), after.size()) << c.what;
        // The decoder may have taken at most the trailer, never part of what follows.
        EXPECT_LE(rest.size(), after.size() + c.trailer) << c.what;
        // The bytes left on the page must end with the whole of the text after the data.
        EXPECT_EQ(rest.substr(rest.size() - std::min(rest.size(), after.size())), after) << c.what;
    }
}

TEST(FilterChainTest, DeepChainsAreDestroyedWithoutRecursion) {
    // A recursive destruction would overflow the stack long before the root.
    struct CountingRoot : MemorySource {
        explicit CountingRoot(int* counter) : MemorySource(nullptr, 0, 0, nullptr), count(counter) {}
        ~CountingRoot() override { ++*count; }
        int* count;
    };
    int destroyed = 0;
    ByteSource* chain = new CountingRoot(&destroyed);
    // A million layers, each an EmptySource over the one before.
    for (int i = 0; i < 1000000; ++i) chain = new EmptySource(chain);
    ByteSource::destroyChain(chain);
    // The root's destructor ran once, so destroyChain reached the bottom of the chain.
    EXPECT_EQ(destroyed, 1);
}
