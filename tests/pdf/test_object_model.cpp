/*
 * Tests the value model: copying a string or name gives a copy that outlives the original, while a
 * copied stream shares its source, which is deleted once, on the last free. Without a table, a
 * reference fetches as itself. Dictionaries keep entries in insertion order, and lookups take the
 * first of duplicate keys. isType matches only a name. Array reads out of range give null, and
 * values print in PDF syntax.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codecs/byte_source.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "pdf/object.h"
#include "tests/fixtures/value_text.h"

namespace {
// Counts destructions so tests can tell a container was deleted exactly once.
int g_destroyed = 0;

// A source with no bytes, attached to the given stream dictionary, whose destructor bumps
// g_destroyed so a test can see when a stream's source is deleted.
class CountingSource : public MemorySource {
public:
    explicit CountingSource(PdfValue* dict)
        : MemorySource(nullptr, 0, 0, stream_dict_attachment(dict)) {}
    ~CountingSource() override { ++g_destroyed; }
};

// Takes v by value so callers can pass what an init call returns, and gives the dictionary a
// duplicated key.
void add(PdfDict* d, const char* key, PdfValue v) { d->add(mem_strdup(key), &v); }
}  // namespace

TEST(PdfValueTest, CopiesOwnStringsAndShareContainers) {
    PdfValue s, copy;
    s.initString(new GrowString("text"));
    s.copy(&copy);
    s.free();
    EXPECT_TRUE(s.isNone());
    ASSERT_TRUE(copy.isString());
    EXPECT_STREQ(copy.u.string->getCString(), "text");
    copy.free();

    PdfValue name, nameCopy;
    name.initName("Type")->copy(&nameCopy);
    name.free();
    EXPECT_TRUE(nameCopy.isName("Type"));
    EXPECT_FALSE(nameCopy.isName("Typ"));
    EXPECT_FALSE(nameCopy.isCommand("Type"));
    nameCopy.free();

    PdfValue streamDict;
    streamDict.initDict(static_cast<CrossRefTable*>(nullptr));
    PdfValue stream, streamCopy;
    stream.initStream(new CountingSource(&streamDict));
    stream.copy(&streamCopy);
    // Reset after the copy so only the frees are counted: the first free must leave the shared
    // source alive, and the second must delete it once.
    g_destroyed = 0;
    stream.free();
    EXPECT_EQ(g_destroyed, 0);
    streamCopy.free();
    EXPECT_EQ(g_destroyed, 1);
}

TEST(PdfValueTest, FetchWithoutTableKeepsTheReference) {
    PdfValue ref, out;
    // With a null table, fetch hands back the reference itself, generation included.
    ref.initRef(12, 3)->fetch(nullptr, &out);
    ASSERT_TRUE(out.isRef());
    EXPECT_EQ(out.u.ref.num, 12);
    EXPECT_EQ(out.u.ref.gen, 3);
}

TEST(PdfDictTest, LookupsTakeTheFirstEntry) {
    PdfValue d;
    d.initDict(static_cast<CrossRefTable*>(nullptr));
    PdfValue v;
    add(d.u.dict, "Type", *v.initInt(4));
    add(d.u.dict, "Type", *v.initName("Page"));
    add(d.u.dict, "Parent", *v.initRef(3, 0));
    // With two Type entries, Parent and these twenty, the length is 23, and insertion order puts
    // Parent at index 2.
    for (int i = 0; i < 20; ++i) add(d.u.dict, ("K" + std::to_string(i)).c_str(), *v.initInt(i));

    PdfValue out;
    d.u.dict->lookup("Type", &out);
    ASSERT_TRUE(out.isInt());
    EXPECT_EQ(out.u.integer, 4);
    // The first type entry is an integer, so the later name does not count.
    EXPECT_EQ(d.u.dict->isType("Page"), 0);
    d.u.dict->lookup("Missing", &out);
    EXPECT_TRUE(out.isNull());
    // lookupRaw yields the stored reference without resolving it.
    d.u.dict->lookupRaw("Parent", &out);
    EXPECT_TRUE(out.isRef());
    d.u.dict->lookup("K19", &out);
    EXPECT_EQ(out.u.integer, 19);
    EXPECT_EQ(d.u.dict->getLength(), 23);
    EXPECT_STREQ(d.u.dict->keyAt(2), "Parent");

    PdfValue shared;
    // shared wraps the same dictionary, so it stays readable after d is freed.
    shared.initDict(d.u.dict);
    d.free();
    shared.u.dict->lookup("K0", &out);
    EXPECT_EQ(out.u.integer, 0);
    shared.free();
}

TEST(PdfDictTest, IsTypeMatchesOnlyAName) {
    PdfValue v;
    PdfValue named;
    named.initDict(static_cast<CrossRefTable*>(nullptr));
    add(named.u.dict, "Type", *v.initName("Pages"));
    EXPECT_EQ(named.u.dict->isType("Pages"), 1);
    EXPECT_EQ(named.u.dict->isType("Page"), 0);
    named.free();
    PdfValue empty;
    // A dictionary with no Type entry never matches.
    empty.initDict(static_cast<CrossRefTable*>(nullptr));
    EXPECT_EQ(empty.u.dict->isType("Pages"), 0);
    empty.free();
}

TEST(PdfArrayTest, OutOfRangeGivesNull) {
    PdfValue a, v, out;
    a.initArray(nullptr);
    for (int i = 0; i < 10; ++i) a.u.array->add(v.initInt(i * 10));
    // Index 10 holds a reference; the array has no table, so get at 10 still yields a reference.
    a.u.array->add(v.initRef(5, 0));
    EXPECT_TRUE(a.u.array->get(-1, &out)->isNull());
    EXPECT_TRUE(a.u.array->get(11, &out)->isNull());
    EXPECT_TRUE(a.u.array->getRaw(11, &out)->isNull());
    EXPECT_EQ(a.u.array->get(9, &out)->u.integer, 90);
    EXPECT_TRUE(a.u.array->get(10, &out)->isRef());
    a.free();
}

TEST(PdfValueTest, PrintsPdfSyntax) {
    PdfValue d, v, arr;
    d.initDict(static_cast<CrossRefTable*>(nullptr));
    arr.initArray(nullptr);
    arr.u.array->add(v.initInt(1));
    arr.u.array->add(v.initReal(2.5));
    arr.u.array->add(v.initBool(true));
    arr.u.array->add(v.initNull());
    add(d.u.dict, "A", arr);
    add(d.u.dict, "R", *v.initRef(7, 0));
    add(d.u.dict, "S", *v.initString(new GrowString("hi")));
    // Entries print in insertion order, the real as 2.5, the reference as "7 0 R" and the string
    // in parentheses.
    EXPECT_EQ(testing_support::value_text(d), "<< /A [1 2.5 true null] /R 7 0 R /S (hi) >>");
    d.free();
}
