// The parsed-object cache: its bound and least-recently-used eviction, the
// values it refuses, what it keeps for the document beside the bound, its
// estimate of a value against what parsing it allocated, and fetches through
// it that equal fresh parses.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "pdf/lexer.h"
#include "pdf/object_cache.h"
#include "pdf/parser.h"
#include "support/mem.h"
#include "tests/fixtures/hostile_run.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/value_text.h"

using namespace testing_support;

namespace {

// A dictionary with one name entry, /K /<text>.
PdfValue named_dict(const char* text) {
    PdfValue dict, name;
    dict.initDict(static_cast<CrossRefTable*>(nullptr));
    name.initName(text);
    dict.u.dict->add(mem_strdup("K"), &name);
    return dict;
}

bool held(ObjectCache& cache, int num) {
    PdfValue out;
    bool found = cache.get(num, 0, &out);
    out.free();
    return found;
}

// A file and the table over it, opened as the source document opens one.
struct Opened {
    explicit Opened(const std::string& path) : file(std::fopen(path.c_str(), "rb")) {
        if (!file) throw std::runtime_error("cannot open " + path);
        source = std::make_unique<FileSource>(file, 0, false, 0, nullptr);
        xref = std::make_unique<CrossRefTable>(source.get(), 0);
    }
    ~Opened() {
        xref.reset();
        source.reset();
        std::fclose(file);
    }
    std::string show(int num, int gen = 0) {
        PdfValue v;
        std::string text = value_text(*xref->fetch(num, gen, &v));
        v.free();
        return text;
    }
    FILE* file;
    std::unique_ptr<FileSource> source;
    std::unique_ptr<CrossRefTable> xref;
};

}  // namespace

TEST(ObjectCacheTest, KeepsWithinItsBoundAndEvictsTheLeastRecentlyUsed) {
    PdfValue sample = named_dict("abc");
    const size_t each = ObjectCache::estimateBytes(sample);
    // Room for three entries with their bookkeeping, not four.
    ObjectCache cache(4 * each + 3 * ObjectCache::kEntryOverhead);
    for (int num = 1; num <= 3; ++num) EXPECT_TRUE(cache.put(num, 0, sample, each));
    EXPECT_EQ(cache.entryCount(), 3u);
    EXPECT_TRUE(held(cache, 1));  // 1 becomes the most recent; 2 is now the oldest
    EXPECT_TRUE(cache.put(4, 0, sample, each));
    EXPECT_LE(cache.bytesHeld(), cache.bound());
    EXPECT_EQ(cache.entryCount(), 3u);
    EXPECT_FALSE(held(cache, 2));
    for (int num : {1, 3, 4}) EXPECT_TRUE(held(cache, num)) << num;
    // Another generation is another object.
    PdfValue out;
    EXPECT_FALSE(cache.get(4, 1, &out));
    // Replacing an entry does not count it twice.
    size_t before = cache.bytesHeld();
    EXPECT_TRUE(cache.put(4, 0, sample, each));
    EXPECT_EQ(cache.bytesHeld(), before);
    cache.clear();
    EXPECT_EQ(cache.entryCount(), 0u);
    EXPECT_EQ(cache.bytesHeld(), 0u);
    sample.free();
}

TEST(ObjectCacheTest, RefusesStreamsErrorsAndValuesOverTheLimit) {
    static const unsigned char data[] = "stream data";
    PdfValue stream, error, number, sample = named_dict("x");
    stream.initStream(mem_new<MemorySource>(data, 0, 11, nullptr));
    error.initError();
    number.initInt(7);
    ObjectCache cache(1 << 20);
    const struct {
        const PdfValue* value;
        size_t bytes;
        bool kept;
    } cases[] = {
        {&stream, 64, false},
        {&error, 16, false},
        {&sample, ObjectCache::kMaxEntryBytes + 1, false},
        {&sample, size_t{2} << 20, false},  // over this cache's whole bound
        {&number, 16, true},
        {&sample, 100, true},
    };
    int num = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(cache.put(num, 0, *c.value, c.bytes), c.kept) << num;
        EXPECT_EQ(held(cache, num), c.kept) << num;
        ++num;
    }
    // What comes out shares the kept dictionary and reads the same.
    PdfValue out;
    ASSERT_TRUE(cache.get(6, 0, &out));
    EXPECT_EQ(value_text(out), value_text(sample));
    out.free();
    for (PdfValue* v : {&stream, &error, &number, &sample}) v->free();
}

// Values above the entry limit are kept among themselves under a bound as
// large as the cache's: they push out one another, never the small ones, and
// only one above the bound itself is refused.
TEST(ObjectCacheTest, LargeValuesAreKeptApartFromSmallOnes) {
    PdfValue sample = named_dict("s");
    const size_t each = ObjectCache::estimateBytes(sample);
    const size_t large = ObjectCache::kMaxEntryBytes + 1;
    ObjectCache cache;
    // Small entries that fill the bound but for one large entry's room.
    const int small = static_cast<int>((cache.bound() - large) /
                                       (each + ObjectCache::kEntryOverhead));
    for (int num = 1; num <= small; ++num) ASSERT_TRUE(cache.put(num, 0, sample, each));
    const struct {
        int num;
        size_t bytes;
        bool kept;
    } cases[] = {
        {10000001, large, true},
        {10000002, large, true},
        {10000003, large, true},
        {10000004, cache.bound() / 2, true},  // pushes out the two oldest large ones
        {10000005, cache.bound() + 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(cache.put(c.num, 0, sample, c.bytes), c.kept) << c.num;
    for (int num : {10000003, 10000004}) EXPECT_TRUE(held(cache, num)) << num;
    for (int num : {10000001, 10000002, 10000005}) EXPECT_FALSE(held(cache, num)) << num;
    int smallHeld = 0;
    for (int num = 1; num <= small; ++num) smallHeld += held(cache, num);
    EXPECT_EQ(smallHeld, small);
    EXPECT_LE(cache.bytesHeld(), 2 * cache.bound());
    sample.free();
}

// A value derived from an object is kept beside it, never handed out for it.
TEST(ObjectCacheTest, DerivedValuesStandApartFromTheirObjects) {
    constexpr auto kInherited = ObjectCache::Derived::InheritedAttributes;
    PdfValue object = named_dict("object"), derived = named_dict("derived");
    ObjectCache cache;
    PdfValue out;
    EXPECT_TRUE(cache.putDerived(kInherited, 5, 0, derived));
    EXPECT_FALSE(cache.get(5, 0, &out));
    EXPECT_TRUE(cache.put(5, 0, object, 100));
    ASSERT_TRUE(cache.get(5, 0, &out));
    EXPECT_EQ(value_text(out), value_text(object));
    out.free();
    ASSERT_TRUE(cache.getDerived(kInherited, 5, 0, &out));
    EXPECT_EQ(value_text(out), value_text(derived));
    out.free();
    EXPECT_FALSE(cache.getDerived(kInherited, 5, 1, &out));
    object.free();
    derived.free();
}

// A dictionary of n entries /A0 ... made by element(i) each.
template <typename Element>
std::string dict_of(int n, Element element) {
    std::string text = "<< ";
    for (int i = 0; i < n; ++i) text += "/A" + std::to_string(i) + " " + element(i) + " ";
    return text + ">>";
}

// Bytes the heap hands out now, in its arenas and in blocks of their own.
size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The estimate is what parsing the value allocated: empty containers hold no
// storage, others the storage they grew to. Values of many parts, so that
// the blocks the allocator keeps at hand for reuse do not count. Release
// only: the sanitizers' allocator keeps no such figures.
TEST(ObjectCacheTest, EstimateIsWhatParsingAllocated) {
    if (kSanitizedBuild) GTEST_SKIP() << "the sanitizers' allocator reports no heap use";
    const int n = 90000;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty arrays", dict_of(n, [](int) { return "[]"; })},
        {"empty dictionaries", dict_of(n, [](int) { return "<< >>"; })},
        {"one-element arrays", dict_of(n, [](int i) { return "[" + std::to_string(i) + "]"; })},
        {"arrays grown past their first storage",
         dict_of(n / 10, [](int) { return "[1 2 3 4 5 6 7 8 9]"; })},
        {"small dictionaries", dict_of(n, [](int) { return "<< /Type /Font /N 1 >>"; })},
        {"strings and names",
         dict_of(n / 10, [](int i) { return "[(" + std::string(i % 300, 's') + ") /N" +
                                            std::to_string(i) + "]"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteSource* text =
            mem_new<MemorySource>(reinterpret_cast<const unsigned char*>(c.text.data()), 0,
                                  static_cast<int64_t>(c.text.size()), nullptr);
        ObjectParser parser(nullptr, mem_new<Tokenizer>(nullptr, text), 0);
        PdfValue value;
        const size_t before = heap_in_use();
        ASSERT_TRUE(parser.nextObject(&value)->isDict());
        const double allocated = static_cast<double>(heap_in_use() - before);
        const double estimated = static_cast<double>(ObjectCache::estimateBytes(value));
        EXPECT_NEAR(estimated, allocated, allocated / 50) << estimated << " for " << allocated;
        value.free();
    }
}

// Four dictionaries of 90,000 empty arrays each, read in turn over and over
// through the table: all four are kept, each parsed once.
TEST(ObjectCacheTest, ResourcesReadInTurnAreParsedOnce) {
    TempDir dir;
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [] /Count 0 >>");
    const std::string arrays = dict_of(90000, [](int) { return "[]"; });
    int first = 0;
    for (int r = 0; r < 4; ++r) {
        int num = b.add(arrays);
        if (r == 0) first = num;
    }
    const std::string path = dir.file("doc.pdf");
    write_file(path, b.build());
    Opened doc(path);
    for (int round = 0; round < 50; ++round) {
        for (int r = 0; r < 4; ++r) {
            PdfValue v;
            ASSERT_TRUE(doc.xref->fetch(first + r, 0, &v)->isDict());
            EXPECT_EQ(v.u.dict->getLength(), 90000);
            v.free();
        }
    }
    EXPECT_EQ(doc.xref->readCounts().parses, 4);
    EXPECT_LE(doc.xref->objectCache().bytesHeld(), 2 * doc.xref->objectCache().bound());
}

// What is kept for the document stays beside the bound, whatever its size:
// entries put later push out one another, never it; put() does not replace
// it; every get() shares it; only clear() lets it go.
TEST(ObjectCacheTest, ValuesKeptForTheDocumentStayBesideTheBound) {
    constexpr auto kInherited = ObjectCache::Derived::InheritedAttributes;
    PdfValue kept = named_dict("kept"), other = named_dict("other"), derived = named_dict("d");
    const size_t each = ObjectCache::estimateBytes(other);
    ObjectCache cache(4 * (each + ObjectCache::kEntryOverhead));
    ASSERT_TRUE(cache.put(1, 0, other, each));
    EXPECT_TRUE(cache.keepForDocument(1, 0, kept));
    EXPECT_TRUE(cache.putDerived(kInherited, 1, 0, derived));
    for (int num = 2; num < 100; ++num) EXPECT_TRUE(cache.put(num, 0, other, each));
    // Neither counts under the bound, and a put for the object leaves it.
    EXPECT_LE(cache.bytesHeld(), cache.bound());
    EXPECT_TRUE(cache.put(1, 0, other, each));
    EXPECT_EQ(cache.documentEntryCount(), 2u);
    PdfValue out;
    ASSERT_TRUE(cache.get(1, 0, &out));
    EXPECT_EQ(out.u.dict, kept.u.dict);
    out.free();
    ASSERT_TRUE(cache.getDerived(kInherited, 1, 0, &out));
    EXPECT_EQ(out.u.dict, derived.u.dict);
    out.free();
    EXPECT_FALSE(held(cache, 2));
    // A stream is no value to keep.
    static const unsigned char data[] = "data";
    PdfValue stream;
    stream.initStream(mem_new<MemorySource>(data, 0, 4, nullptr));
    EXPECT_FALSE(cache.keepForDocument(200, 0, stream));
    EXPECT_FALSE(held(cache, 200));
    cache.clear();
    EXPECT_EQ(cache.documentEntryCount(), 0u);
    EXPECT_FALSE(held(cache, 1));
    for (PdfValue* v : {&kept, &other, &derived, &stream}) v->free();
}

TEST(ObjectCacheTest, EstimateGrowsWithWhatAValueHolds) {
    // The small name fills its block of the allocator: neither the smallest
    // block nor the rounding to whole blocks takes from the growth.
    PdfValue small = named_dict(std::string(39, 'a').c_str()),
             large = named_dict(std::string(39 + 999, 'n').c_str());
    EXPECT_GE(ObjectCache::estimateBytes(large), ObjectCache::estimateBytes(small) + 999);
    small.free();
    large.free();
}

TEST(ObjectCacheTest, FetchesThroughTheCacheEqualFreshParses) {
    TempDir dir;
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 5 0 R >>");
    b.add("<< /Type /Page /Parent 2 0 R /Contents 4 0 R /MediaBox [0 0 612.5 -792] >>");
    b.addStream("/Filter /FlateDecode", "not really deflated");
    b.add("<< /Font << /F1 << /Type /Font /BaseFont /A#20B >> >> /Deep [[[[1 2] (x\\)y)] <00ff>]] >>");
    b.add("(a string with \\(parens\\) and \\000 bytes)");
    b.add("[/Name 3.25 -7 true false null 2 0 R]");
    b.add("42");
    const std::string path = dir.file("doc.pdf");
    write_file(path, b.build());

    Opened cached(path), fresh(path);
    for (int pass = 0; pass < 2; ++pass) {
        for (int num = 1; num <= 9; ++num) {
            fresh.xref->objectCache().clear();
            EXPECT_EQ(cached.show(num), fresh.show(num)) << "object " << num << " pass " << pass;
        }
    }
    ObjectCache& cache = cached.xref->objectCache();
    // Everything is held, the missing object 9 as null, the stream as its
    // dictionary and place.
    EXPECT_EQ(cache.entryCount(), 9u);
    PdfValue v;
    EXPECT_FALSE(cache.get(4, 0, &v));
    StreamPlace place;
    ASSERT_TRUE(cache.getStream(4, 0, &v, &place));
    EXPECT_EQ(value_text(v), "<< /Filter /FlateDecode /Length 19 >>");
    EXPECT_EQ(place.length, 19);
    v.free();
    EXPECT_FALSE(cache.getStream(2, 0, &v, &place));
    ASSERT_TRUE(cache.get(2, 0, &v));
    EXPECT_EQ(value_text(v), "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 5 0 R >>");
    v.free();
    // A fetched dictionary is the kept one, shared rather than parsed again.
    PdfValue first, second;
    cached.xref->fetch(5, 0, &first);
    cached.xref->fetch(5, 0, &second);
    ASSERT_TRUE(first.isDict());
    EXPECT_EQ(first.u.dict, second.u.dict);
    first.free();
    second.free();
}
