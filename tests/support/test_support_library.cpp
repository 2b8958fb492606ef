/*
 * Tests the support library used by the reader. It covers checked allocation and the boundary that
 * turns standard exceptions inside a parser into damage, and the growable string with its capacity
 * rule. It also covers the pointer list, the string-keyed hash table, path and line-reading
 * helpers, and saturating conversions of doubles to ints and 16.16 fixed point. Each test calls
 * the library directly and checks returned values, thrown MemoryError or bytes read back; file
 * tests write their input into a TempDir.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_helpers.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "support/ptr_list.h"
#include "support/saturate.h"
#include "support/str_hash_table.h"
#include "tests/fixtures/pdf_builder.h"

using testing_support::TempDir;
using testing_support::write_file;

TEST(CheckedAllocation, ZeroCountsAndOverflowingSizes) {
    // A zero count gives null rather than a block.
    EXPECT_EQ(mem_alloc(0), nullptr);
    EXPECT_EQ(mem_alloc_array(0, 12), nullptr);
    EXPECT_THROW(mem_alloc(-1), MemoryError);
    // 200000000 × 12 is 2400000000, which is above INT_MAX, so the product is refused.
    EXPECT_THROW(mem_alloc_array(200000000, 12), MemoryError);
    EXPECT_THROW(mem_alloc_array(INT_MAX / 12, 12), MemoryError);
    // A zero element size throws, unlike a zero count.
    EXPECT_THROW(mem_alloc_array(1, 0), MemoryError);
    EXPECT_THROW(mem_alloc_array(-1, 4), MemoryError);
    EXPECT_THROW(mem_realloc(nullptr, -5), MemoryError);
    void* p = mem_alloc_array(INT_MAX / 12 - 1 > 1000 ? 1000 : 1, 12);
    ASSERT_NE(p, nullptr);
    // Reallocating to zero elements releases the block and gives null.
    p = mem_realloc_array(p, 0, 12);
    EXPECT_EQ(p, nullptr);
}

// What the standard library throws inside a parser of outside data stays
// there: allocation failures become MemoryError, every other standard
// exception is damage; the parser's own exceptions pass unchanged.
TEST(CheckedAllocation, ParsersKeepStandardExceptionsInside) {
    struct OwnDamage {};
    const auto damaged = [] { return -1; };
    EXPECT_EQ(run_parser([] { return 7; }, damaged), 7);
    // substr(3) on a two-byte string throws out_of_range, so the fallback's 9 comes back.
    EXPECT_EQ(
        run_parser([] { return std::string("ab").substr(3).size(); }, [] { return size_t{9}; }),
        9u);
    EXPECT_EQ(run_parser([]() -> int { throw std::invalid_argument("stoi"); }, damaged), -1);
    EXPECT_EQ(run_parser([] { return static_cast<int>(std::vector<int>().at(1)); }, damaged), -1);
    EXPECT_EQ(run_parser(
                  [] {
                      std::vector<char> v;
                      // Resizing past max_size throws length_error, which counts as damage, not as
                      // an allocation failure.
                      v.resize(v.max_size() + 1ull);
                      return 0;
                  },
                  damaged),
              -1);
    EXPECT_THROW(run_parser([]() -> int { throw std::bad_alloc(); }, damaged), MemoryError);
    EXPECT_THROW(run_parser([]() -> int { throw MemoryError(); }, damaged), MemoryError);
    // Exceptions not derived from the standard ones pass through unchanged.
    EXPECT_THROW(run_parser([]() -> int { throw OwnDamage(); }, damaged), OwnDamage);
}

// The cases expect the smallest power of two above n, at least 8, up to 0x200000. From there on
// they expect the next multiple of 0x100000 above n, so 8 gives 16 but 0x200000 gives 0x300000.
TEST(GrowStringTest, CapacityRule) {
    struct Case {
        int n, capacity;
    } cases[] = {{0, 8},
                 {7, 8},
                 {8, 16},
                 {16, 32},
                 {100, 128},
                 {1000, 1024},
                 {0x100000, 0x200000},
                 {0x1FFFFF, 0x200000},
                 {0x200000, 0x300000}};
    for (const auto& c : cases) EXPECT_EQ(GrowString::capacity(c.n), c.capacity) << c.n;
}

TEST(GrowStringTest, EditsKeepBytesAndTerminator) {
    GrowString s("1234567");
    s.appendChar('8');
    EXPECT_STREQ(s.getCString(), "12345678");
    s.erase(7, 1);
    EXPECT_STREQ(s.getCString(), "1234567");
    s.insert(0, 'x')->insert(3, "ab")->append("z", 1);
    EXPECT_STREQ(s.getCString(), "x12ab34567z");
    // From "x12ab34567z", a negative start removes nothing, a zero count removes nothing, and a
    // count past the end is cut at the end, leaving "x12ab3456".
    s.erase(-1, 3)->erase(2, 0)->erase(9, 100);
    EXPECT_STREQ(s.getCString(), "x12ab3456");
    s.append(s);  // appending itself must not read a released buffer
    EXPECT_STREQ(s.getCString(), "x12ab3456x12ab3456");
    // With an explicit length, the embedded NUL counts as a byte.
    GrowString bytes("a\0b", 3);
    EXPECT_EQ(bytes.getLength(), 3);
    EXPECT_EQ(bytes.getChar(2), 'b');
    GrowString mixed("aZ\xE9q");
    // Only ASCII letters change case; the byte above 127 stays as it is.
    mixed.upperCase();
    EXPECT_STREQ(mixed.getCString(), "AZ\xE9Q");
    mixed.lowerCase();
    EXPECT_STREQ(mixed.getCString(), "az\xE9q");
    s.clear();
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_STREQ(s.getCString(), "");
}

TEST(GrowStringTest, Compare) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"abc", "ab", 1}, {"abc", "abcd", -1}, {"abc", "abc", 0}, {"abd", "abc", 1},
                 {"", "", 0},      {"", "a", -1},       {"\x80", "a", -1}};
    // Only the sign of the result is checked; a string that is a prefix of the other sorts first.
    for (const auto& c : cases) {
        GrowString a(c.a), b(c.b);
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(a.compare(c.b)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(a.compare(b)), c.sign) << c.a << " vs " << c.b;
    }
    GrowString s("abcdef");
    // compareN looks at the first n bytes only. In the last case "ab" against "a" with n = 2 is
    // positive, because the shorter one runs out first.
    EXPECT_EQ(s.compareN("abcxyz", 3), 0);
    EXPECT_LT(s.compareN("abcxyz", 4), 0);
    EXPECT_EQ(s.compareN("ab", 2), 0);
    EXPECT_GT(GrowString("ab").compareN("a", 2), 0);
}

TEST(GrowStringTest, RefusesLengthsBeyondItsSignedSize) {
    GrowString s("abc");
    // 3 + (INT_MAX - 1) does not fit in an int; after each refusal the string is unchanged.
    EXPECT_THROW(s.append("x", INT_MAX - 1), MemoryError);
    EXPECT_THROW(s.append("x", -1), MemoryError);
    EXPECT_STREQ(s.getCString(), "abc");
}

TEST(PtrListTest, GrowsShrinksAndNeverDropsBelowStart) {
    PtrList list;
    std::vector<int> items(100);
    for (int& i : items) list.append(&i);
    PtrList other;
    // appendList copies the pointers in order and leaves the source list as it was.
    other.appendList(list);
    ASSERT_EQ(other.getLength(), 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(other.get(i), &items[i]);
    // Removing at 0 shifts the later items down by one.
    EXPECT_EQ(list.removeAt(0), &items[0]);
    EXPECT_EQ(list.get(0), &items[1]);
    while (list.getLength() > 0) list.removeAt(list.getLength() - 1);
    // A list emptied by removals must still take new items.
    for (int i = 0; i < 20; ++i) list.append(&items[i]);
    EXPECT_EQ(list.getLength(), 20);
    EXPECT_EQ(list.get(19), &items[19]);
}

TEST(StrHashTableTest, GrowsAndKeepsEveryEntryReachable) {
    // 200 entries are enough to make the table grow; every key must still be found afterwards,
    // both by C string and by GrowString.
    StrHashTable table(true);
    std::vector<int> values(200);
    for (int i = 0; i < 200; ++i)
        table.add(new GrowString(("key" + std::to_string(i)).c_str()), &values[i]);
    for (int i = 0; i < 200; ++i) {
        std::string key = "key" + std::to_string(i);
        EXPECT_EQ(table.lookup(key.c_str()), &values[i]);
        EXPECT_EQ(table.lookup(GrowString(key.c_str())), &values[i]);
    }
    EXPECT_EQ(table.lookup("absent"), nullptr);
    EXPECT_EQ(table.remove(GrowString("key7")), &values[7]);
    EXPECT_EQ(table.lookup("key7"), nullptr);
    // A second removal of the same key finds nothing and gives null.
    EXPECT_EQ(table.remove(GrowString("key7")), nullptr);
    EXPECT_EQ(table.getLength(), 199);

    StrHashIter* iter;
    GrowString* key;
    void* value;
    int seen = 0;
    table.startIter(&iter);
    while (table.getNext(&iter, &key, &value)) ++seen;
    EXPECT_EQ(seen, 199);
    EXPECT_EQ(iter, nullptr);
    table.startIter(&iter);
    ASSERT_EQ(table.getNext(&iter, &key, &value), 1);
    // killIter ends an unfinished iteration and also nulls the iterator.
    table.killIter(&iter);
    EXPECT_EQ(iter, nullptr);
}

TEST(StrHashTableTest, LatestDuplicateWinsAndKeysWithNulsHash) {
    StrHashTable table(true);
    int a = 1, b = 2;
    table.add(new GrowString("dup"), &a);
    table.add(new GrowString("dup"), &b);
    // Adding an existing key makes lookups return the newest value.
    EXPECT_EQ(table.lookup("dup"), &b);
    table.add(new GrowString("x\0y", 3), &a);
    // The key is hashed and compared over all three bytes, so "x" alone does not match it.
    EXPECT_EQ(table.lookup(GrowString("x\0y", 3)), &a);
    EXPECT_EQ(table.lookup("x"), nullptr);
}

TEST(PathHelpers, DirPart) {
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {{"C:file.pdf", "C:"},   {"a/b\\c.pdf", "a"}, {"name.pdf", ""},
                 {"/x/y/z.pdf", "/x/y"}, {"a\\b\\c", "a\\b"}, {"/top", ""}};
    // The cases expect an empty part when there is no directory, and a drive prefix such as "C:"
    // to be kept.
    for (const auto& c : cases) {
        GrowString path(c.path);
        std::unique_ptr<GrowString> dir(dir_part(&path));
        EXPECT_STREQ(dir->getCString(), c.dir) << c.path;
    }
}

TEST(PathHelpers, AbsolutePathsHaveNoLengthLimit) {
    GrowString dir("/tmp/a/../b");
    // ".." is resolved while appending, so "/tmp/a/../b" plus "c.pdf" gives "/tmp/b/c.pdf".
    append_to_path(&dir, "c.pdf");
    EXPECT_STREQ(dir.getCString(), "/tmp/b/c.pdf");
    std::string longName(300, 'n');
    GrowString base("/tmp");
    // A 300-byte name is appended whole, without truncation.
    append_to_path(&base, longName.c_str());
    EXPECT_EQ(std::string(base.getCString()), "/tmp/" + longName);
    GrowString rel("x/./y.pdf");
    // A relative path gets a leading '/' and loses its "./" part.
    make_path_absolute(&rel);
    EXPECT_EQ(rel.getChar(0), '/');
    EXPECT_NE(std::string(rel.getCString()).find("x/y.pdf"), std::string::npos);
}

TEST(PathHelpers, HomeDirFollowsHome) {
    std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/some/where", 1);
    std::unique_ptr<GrowString> home(home_dir());
    EXPECT_STREQ(home->getCString(), "/some/where");
    // With HOME unset, home_dir still gives a non-empty path.
    unsetenv("HOME");
    home.reset(home_dir());
    EXPECT_GT(home->getLength(), 0);
    setenv("HOME", saved.c_str(), 1);
}

TEST(FileHelpers, ReadLineKeepsLineEnds) {
    TempDir dir;
    write_file(dir.file("lines"), std::string("ab\r\ncd"));
    FILE* f = open_file_utf8(dir.file("lines").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[16];
    // Line ends are kept, and the end of the file gives null.
    ASSERT_NE(file_read_line(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "ab\r\n");
    ASSERT_NE(file_read_line(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(file_read_line(buf, sizeof buf, f), nullptr);
    std::rewind(f);
    // A buffer of 3 holds two bytes plus the terminator, so "ab\r\n" comes back in two reads.
    ASSERT_NE(file_read_line(buf, 3, f), nullptr);
    EXPECT_STREQ(buf, "ab");
    ASSERT_NE(file_read_line(buf, 3, f), nullptr);
    EXPECT_STREQ(buf, "\r\n");
    std::fclose(f);
    write_file(dir.file("cr"), std::string("x\ry"));
    f = open_file_utf8(dir.file("cr").c_str(), "rb");
    ASSERT_NE(file_read_line(buf, sizeof buf, f), nullptr);
    // A lone '\r' also ends a line.
    EXPECT_STREQ(buf, "x\r");
    ASSERT_NE(file_read_line(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "y");
    // Files opened this way carry the close-on-exec flag.
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    std::fclose(f);
    EXPECT_EQ(open_file_utf8(dir.file("missing").c_str(), "rb"), nullptr);
}

TEST(SaturatingConversion, NaNAndOutOfRangeValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in;
        int toInt;
        int toFixed;
    };
    // Fixed values are 16.16 and both conversions cut toward zero. So 1.5 gives 1.5 × 65536 =
    // 0x18000, and -0.9/65536 gives 0. 32767.99999 × 65536 is about 2147483647.3, which cuts to
    // 0x7FFFFFFF. NaN gives 0 in both.
    const Case cases[] = {
        {0, 0, 0},
        {1.5, 1, 0x18000},
        {-1.75, -1, -0x1C000},
        {1.0 / 65536, 0, 1},
        {-0.9 / 65536, 0, 0},
        {32767.99999, 32767, 0x7FFFFFFF},
        {-32768, -32768, INT_MIN},
        {2147483647.9, INT_MAX, INT_MAX},
        {-2147483649.0, INT_MIN, INT_MIN},
        {1e300, INT_MAX, INT_MAX},
        {inf, INT_MAX, INT_MAX},
        {-inf, INT_MIN, INT_MIN},
        {nan, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturate_to_int(c.in), c.toInt) << c.in;
        EXPECT_EQ(saturate_to_fixed(c.in), c.toFixed) << c.in;
    }
    // A NaN or negative-infinity input clamps to the lower bound, 0.25.
    EXPECT_EQ(clamp_number(nan, 0.25, 1), 0.25);
    EXPECT_EQ(clamp_number(-inf, 0.25, 1), 0.25);
    EXPECT_EQ(clamp_number(5, 0.25, 1), 1);
}
