// What the cross-reference table does to read object streams and large
// objects, counted: kept object streams are found and let go looking at one
// reader each, a stream is decoded only as far as the objects read and once
// whatever order they are read in, decoding one again after its reader was
// let go costs the document's decode budget nothing, a parse retried with
// more data reports nothing, and an object above the cache's entry limit is
// parsed once. Hostile shapes at full size beside valid ones of the same
// shapes, made by a script at test time; the bounds are on the work done,
// never on time. Rows marked so run scaled copies under the sanitizers,
// which reach the same code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "pdf/scoped_value.h"
#include "support/report_error.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/value_text.h"
#include "tests/pdf/object_stream_files.h"

using namespace testing_support;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// A file's cross-reference table, read as the source document reads it, with
// its reports collected.
class Opened {
public:
    explicit Opened(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
        if (!file_) throw std::runtime_error("cannot open " + path);
        source_ = std::make_unique<FileSource>(file_, 0, false, 0, nullptr);
        xref_ = std::make_unique<CrossRefTable>(source_.get(), 0);
        xref_->setWarningSink(&warnings_);
    }
    ~Opened() {
        xref_.reset();
        source_.reset();
        std::fclose(file_);
    }

    CrossRefTable& xref() { return *xref_; }
    WarningSink& sink() { return warnings_; }
    const CrossRefTable::ReadCounts& counts() const { return xref_->readCounts(); }
    const WarningSink& warnings() const { return warnings_; }

    std::string show(int num) {
        WarningScope scope(&warnings_);
        ScopedValue v;
        return value_text(*xref_->fetch(num, 0, v.get()));
    }

private:
    FILE* file_;
    WarningSink warnings_;
    std::unique_ptr<FileSource> source_;
    std::unique_ptr<CrossRefTable> xref_;
};

// The text of the script's page whose MediaBox is 100 + i wide.
std::string page_text(int i) {
    return "<< /Type /Page /Parent 2 0 R /Contents 3 0 R /MediaBox [0 0 " +
           std::to_string(100 + i) + " 792] >>";
}

}  // namespace

// 20,000 pages, each alone in an object stream of its own, read in order,
// backwards and from both ends at once: each stream is decoded once and kept,
// and finding a kept one looks at about one reader, however many are kept.
// The objects are read again with the parsed-object cache emptied, so that
// every read goes to the stream's reader.
TEST(ObjectStreamReads, KeptStreamsAreFoundInOneStepEach) {
    const int n = 20000;
    TempDir dir;
    make_object_stream_files(dir, {"pages_in_streams:" + std::to_string(n)});
    Opened doc(dir.file("pages_in_streams.pdf"));
    ASSERT_TRUE(doc.xref().isOk());
    std::vector<int> order;
    for (int i = 0; i < n; ++i) order.push_back(i);
    for (int i = n - 1; i >= 0; --i) order.push_back(i);
    for (int i = 0; i < n / 2; ++i) {
        order.push_back(i);
        order.push_back(n - 1 - i);
    }
    int wrong = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k % n == 0) doc.xref().objectCache().clear();
        wrong += doc.show(10 + 2 * order[k]) != page_text(order[k]);
    }
    EXPECT_EQ(wrong, 0);
    const auto& counts = doc.counts();
    EXPECT_EQ(counts.objectStreamDecodes, n);
    EXPECT_LE(counts.parses, int64_t{5} * n);
    EXPECT_LE(counts.keptStreamSteps, counts.parses);
    EXPECT_EQ(doc.warnings().total(), 0);
}

// Objects are read only as far as they reach: the first of 1,000 objects
// lying 1 MiB apart decodes a few KiB, the tenth 10 MiB, and an object before
// what was decoded decodes nothing more.
TEST(ObjectStreamReads, AStreamIsDecodedAsFarAsTheObjectsRead) {
    TempDir dir;
    make_object_stream_files(dir, {"far_members"});
    {
        SCOPED_TRACE("far_members");
        Opened doc(dir.file("far_members.pdf"));
        ASSERT_TRUE(doc.xref().isOk());
        const int64_t opened = doc.xref().getDecodedBytes();
        const struct {
            int num;
            std::string text;
            int64_t maxDecoded;
        } reads[] = {
            {6, page_text(1), 64 << 10},
            {101, "1", kMiB + (64 << 10)},
            {110, "10", 10 * kMiB + (64 << 10)},
            {105, "5", 10 * kMiB + (64 << 10)},
        };
        for (const auto& r : reads) {
            EXPECT_EQ(doc.show(r.num), r.text);
            EXPECT_LE(doc.xref().getDecodedBytes() - opened, r.maxDecoded) << r.num;
        }
        EXPECT_EQ(doc.counts().objectStreamDecodes, 1);
    }
}

// A million small objects of one stream are each parsed once, from one
// decode, and read again from the data kept once the parsed-object cache
// has let them go.
TEST(ObjectStreamReads, ObjectsAreReadAgainFromTheDataKept) {
    const int members = sized(1000000, 100000);  // sanitizers: 100,000 objects
    TempDir dir;
    make_object_stream_files(dir, {"many_members:" + std::to_string(members)});
    {
        // The second pass re-reads every object from the data the reader
        // kept, in chunks as decoded: at full size because the cache cannot
        // hold a million objects, scaled because it is emptied first.
        SCOPED_TRACE("many_members");
        Opened doc(dir.file("many_members.pdf"));
        ASSERT_TRUE(doc.xref().isOk());
        const int first = 100;
        int64_t firstPass = 0;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                firstPass = doc.counts().parses;
                doc.xref().objectCache().clear();
            }
            int wrong = 0;
            for (int i = 0; i < members; ++i)
                wrong += doc.show(first + i) != "<< /I " + std::to_string(i) + " >>";
            EXPECT_EQ(wrong, 0) << "pass " << pass;
            if (pass == 0) {
                EXPECT_LE(doc.counts().parses, members + 2);
            }
        }
        EXPECT_GE(doc.counts().parses - firstPass, members);
        EXPECT_LE(doc.counts().parses, 2 * members + 2);
        EXPECT_EQ(doc.counts().objectStreamDecodes, 1);
        EXPECT_LE(doc.counts().objectStreamBytes, doc.xref().getDecodedBytes());
        EXPECT_EQ(doc.warnings().total(), 0);
    }
}

// The objects of three object streams read in shuffled order give what the
// same objects stored in the file give, each stream decoded once.
TEST(ObjectStreamReads, ObjectsReadOutOfOrderEqualThoseOfAPlainFile) {
    TempDir dir;
    make_object_stream_files(dir, {"members_out_of_order", "members_out_of_order_plain"});
    Opened packed(dir.file("members_out_of_order.pdf"));
    Opened plain(dir.file("members_out_of_order_plain.pdf"));
    ASSERT_TRUE(packed.xref().isOk());
    ASSERT_TRUE(plain.xref().isOk());
    std::vector<int> nums;
    for (int num = 1; num <= plain.xref().getHighestNum(); ++num)
        if (plain.xref().getEntry(num).type == CrossRefType::InFile) nums.push_back(num);
    ASSERT_GT(nums.size(), 60u);
    std::shuffle(nums.begin(), nums.end(), std::mt19937(68));
    for (int num : nums) {
        const std::string expected = plain.show(num);
        if (expected.find("/Type /XRef") == std::string::npos) {
            EXPECT_EQ(packed.show(num), expected) << num;
        }
    }
    EXPECT_EQ(packed.counts().objectStreamDecodes, 3);
    EXPECT_EQ(packed.warnings().total(), 0);
}

// 300 object streams of 1 MiB decoded, 10 pages each spread over it: read in
// the order of their streams, each stream is decoded once; read twice in
// random order, more than the readers may hold as decoded, each is still
// decoded once, its readers packing what they hold. With the bounds lowered
// so that the readers cannot keep even that, they are let go and decode
// their streams again, which costs the decode budget nothing: set to what
// one decode of every stream takes, it still reads every page, with no
// report.
TEST(ObjectStreamReads, DecodingAgainCostsTheBudgetNothing) {
    // Sanitizers: 100 streams, still more than are held as decoded.
    const int streams = sized(300, 100);
    const int pages = 10 * streams;
    const int64_t perStream = kMiB + (64 << 10);
    TempDir dir;
    make_object_stream_files(dir, {"thrashing_streams:" + std::to_string(streams)});
    const std::string path = dir.file("thrashing_streams.pdf");
    int64_t onceEach = 0;  // what the open and one decode of every stream charge
    {
        SCOPED_TRACE("pages in the order of their streams");
        Opened doc(path);
        ASSERT_TRUE(doc.xref().isOk());
        int wrong = 0;
        for (int p = 0; p < pages; ++p) wrong += doc.show(1000 + p) != page_text(p % 1000);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(doc.counts().objectStreamDecodes, streams);
        EXPECT_LE(doc.xref().getDecodedBytes(), streams * perStream);
        EXPECT_EQ(doc.warnings().total(), 0);
        onceEach = doc.xref().getDecodedBytes();
    }
    const struct {
        const char* name;
        int64_t unpacked, packed;  // the readers' bounds; 0 for the defaults
        bool again;                // streams are decoded again
    } rows[] = {
        {"held packed", 0, 0, false},
        {"let go", 2 * kMiB, 256 << 10, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Opened doc(path);
        ASSERT_TRUE(doc.xref().isOk());
        if (row.unpacked) doc.xref().setObjectStreamBounds(row.unpacked, row.packed);
        doc.xref().setDecodeBudget(onceEach);
        std::vector<int> order;
        for (int p = 0; p < pages; ++p) order.push_back(p);
        std::mt19937 random(68);
        int read = 0;
        for (int pass = 0; pass < 2; ++pass) {
            doc.xref().objectCache().clear();
            std::shuffle(order.begin(), order.end(), random);
            for (int p : order) read += doc.show(1000 + p) == page_text(p % 1000);
        }
        const auto& counts = doc.counts();
        EXPECT_EQ(read, 2 * pages);
        EXPECT_EQ(doc.warnings().total(), 0);
        EXPECT_GT(counts.objectStreamPacks, 0);
        EXPECT_LE(doc.xref().getDecodedBytes(), onceEach);
        if (row.again) {
            EXPECT_GT(counts.objectStreamDecodes, streams);
            EXPECT_GT(counts.objectStreamBytes, 2 * streams * kMiB);
        } else {
            EXPECT_EQ(counts.objectStreamDecodes, streams);
            EXPECT_EQ(counts.mostDecodesOfOneStream, 1);
            EXPECT_LE(counts.objectStreamBytes, streams * perStream);
        }
        EXPECT_LE(counts.keptStreamSteps,
                  counts.parses + counts.objectStreamDecodes + counts.objectStreamPacks);
    }
}

// Pages among dictionaries in 6 streams of 1.16 MB, read in random order
// with the readers' bounds lowered so that they pack what they hold, then
// again, stream by stream, with the bounds lowered further so that the
// readers are let go: every page reads as written, from chunks held as
// decoded, packed, or decoded again.
TEST(ObjectStreamReads, ObjectsReadFromPackedChunksAreThoseWritten) {
    const int pages = 600;
    TempDir dir;
    make_object_stream_files(dir, {"random_dicts:" + std::to_string(pages)});
    Opened doc(dir.file("random_dicts.pdf"));
    ASSERT_TRUE(doc.xref().isOk());
    std::vector<int> order;
    for (int p = 0; p < pages; ++p) order.push_back(p);
    std::shuffle(order.begin(), order.end(), std::mt19937(72));
    doc.xref().setObjectStreamBounds(2 * kMiB, 3 * kMiB);
    int wrong = 0;
    for (int p : order) wrong += doc.show(1000 + p) != page_text(p);
    EXPECT_GT(doc.counts().objectStreamPacks, 0);
    EXPECT_GT(doc.counts().packedChunks, 0);
    const int64_t decodes = doc.counts().objectStreamDecodes;
    doc.xref().objectCache().clear();
    doc.xref().setObjectStreamBounds(256 << 10, 256 << 10);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return doc.xref().getEntry(1000 + a).offset < doc.xref().getEntry(1000 + b).offset;
    });
    for (int p : order) wrong += doc.show(1000 + p) != page_text(p);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(doc.counts().objectStreamDecodes, decodes);
    EXPECT_EQ(doc.warnings().total(), 0);
}

// Objects longer than the windows they are first parsed from, which cut a
// string, an array and dictionaries in them: a valid page of 10 KB opens and
// reads with no report, and the same page cut before its end reports its
// damage once, from the parse that is taken.
TEST(ObjectStreamReads, ParsesRetriedWithMoreDataReportNothing) {
    TempDir dir;
    make_object_stream_files(dir, {"long_page_dict", "cut_page_dict"});
    {
        SCOPED_TRACE("long_page_dict");
        Opened doc(dir.file("long_page_dict.pdf"));
        ASSERT_TRUE(doc.xref().isOk());
        const std::string page = doc.show(6);
        EXPECT_NE(page.find("/Widths [500 501"), std::string::npos);
        EXPECT_NE(page.find("a long note a long note"), std::string::npos);
        EXPECT_EQ(page.substr(page.size() - 11), "798 799] >>");
        EXPECT_EQ(doc.warnings().total(), 0);
    }
    {
        SCOPED_TRACE("cut_page_dict");
        Opened doc(dir.file("cut_page_dict.pdf"));
        ASSERT_TRUE(doc.xref().isOk());
        EXPECT_NE(doc.show(6).find("/Widths [500 501"), std::string::npos);
        EXPECT_EQ(doc.warnings().total(), 1);
        EXPECT_TRUE(doc.warnings().contains("End of file inside dictionary"));
    }
}

// An object stream coded with JBIG2, whose decoder holds its whole page
// while it is open: read as far as its objects reach and closed, it holds
// their bytes, not the page's 80 MB. The same page whose region is decoded
// from filler ends at its job's budget, small too.
TEST(ObjectStreamReads, AJbig2CodedObjectStreamHoldsItsObjectsOnly) {
    TempDir dir;
    make_object_stream_files(dir, {"jbig2_members", "jbig2_filler"});
    {
        SCOPED_TRACE("jbig2_members");
        int64_t decoded = -1, warnings = -1;
        std::string page;
        HostileRun run = run_on_small_stack([&] {
            Opened doc(dir.file("jbig2_members.pdf"));
            if (!doc.xref().isOk()) return;
            page = doc.show(21);
            EXPECT_EQ(doc.show(20), "(one)");
            decoded = doc.counts().objectStreamBytes;
            warnings = doc.warnings().total();
        });
        EXPECT_EQ(page, page_text(1));
        EXPECT_EQ(warnings, 0);
        EXPECT_GE(decoded, 0);
        EXPECT_LE(decoded, 64 << 10);
        EXPECT_LT(run.peakGrowthBytes, 64 * kMiB);
    }
    {
        SCOPED_TRACE("jbig2_filler");
        std::string page;
        HostileRun run = run_on_small_stack([&] {
            Opened doc(dir.file("jbig2_filler.pdf"));
            if (doc.xref().isOk()) page = doc.show(21);
        });
        EXPECT_EQ(page, "null");
        EXPECT_LT(run.peakGrowthBytes, 64 * kMiB);
    }
}

// A root page-tree node holding a direct array of 2,000,000 numbers (its
// estimate above the cache's entry limit) is parsed once, however often it
// is asked for between the pages below it.
TEST(ObjectStreamReads, AnObjectAboveTheEntryLimitIsParsedOnce) {
    const int numbers = sized(2000000, 1100000);  // sanitizers: still above the limit
    TempDir dir;
    make_object_stream_files(dir, {"large_root:" + std::to_string(numbers)});
    Opened doc(dir.file("large_root.pdf"));
    ASSERT_TRUE(doc.xref().isOk());
    const int64_t before = doc.counts().parses;
    for (int page = 0; page < 200; ++page) {
        ScopedValue root;
        doc.xref().fetch(2, 0, root.get());
        ASSERT_TRUE(root->isDict());
        ASSERT_GT(ObjectCache::estimateBytes(root.value), ObjectCache::kMaxEntryBytes);
        EXPECT_EQ(doc.show(10 + page), "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
    }
    EXPECT_EQ(doc.counts().parses - before, 1 + 200);
}
