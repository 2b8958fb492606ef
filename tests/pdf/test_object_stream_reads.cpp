// What the cross-reference table does to read object streams and large
// objects, counted: kept object streams are found and let go in a step each,
// a stream is decoded only as far as the objects read, decoding one again
// after it was let go is charged to the document's decode budget, and an
// object above the cache's entry limit is parsed once. Hostile shapes at full
// size beside valid ones of the same shapes, made by a script at test time;
// the bounds are on the work done, never on time. Rows marked so run scaled
// copies under the sanitizers, which reach the same code.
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
// and finding a kept one takes one step, however many are kept. The objects
// are read again with the parsed-object cache emptied, so that every read
// goes to the stream's reader.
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
// what was decoded decodes nothing more. A million small objects of one
// stream are each parsed once, from one decode, and read again from the data
// kept once the parsed-object cache has let them go.
TEST(ObjectStreamReads, AStreamIsDecodedAsFarAsTheObjectsRead) {
    const int members = sized(1000000, 100000);  // sanitizers: 100,000 objects
    TempDir dir;
    make_object_stream_files(dir, {"far_members", "many_members:" + std::to_string(members)});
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
    {
        SCOPED_TRACE("many_members");
        Opened doc(dir.file("many_members.pdf"));
        ASSERT_TRUE(doc.xref().isOk());
        const int first = 100;
        for (int pass = 0; pass < 2; ++pass) {
            int wrong = 0;
            for (int i = 0; i < members; ++i)
                wrong += doc.show(first + i) != "<< /I " + std::to_string(i) + " >>";
            EXPECT_EQ(wrong, 0) << "pass " << pass;
            if (pass == 0) {
                EXPECT_LE(doc.counts().parses, members + 2);
            }
        }
        EXPECT_LE(doc.counts().parses, 2 * members + 2);
        EXPECT_EQ(doc.counts().objectStreamDecodes, 1);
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
// the order of their streams, each stream is decoded once; read in random
// order, the streams kept cannot hold them all, and each one decoded again
// is charged to the document's budget, which ends it with a report naming
// what was left out, however many pages are read.
TEST(ObjectStreamReads, DecodingAgainIsChargedToTheBudget) {
    // Sanitizers: 100 streams, still more than are kept, and a budget of 256 MiB.
    const int streams = sized(300, 100);
    const int64_t budget = kSanitizedBuild ? 256 * kMiB : int64_t{1} << 30;
    const int pages = 10 * streams;
    TempDir dir;
    make_object_stream_files(dir, {"thrashing_streams:" + std::to_string(streams)});
    const std::string path = dir.file("thrashing_streams.pdf");
    {
        SCOPED_TRACE("pages in the order of their streams");
        Opened doc(path);
        ASSERT_TRUE(doc.xref().isOk());
        int wrong = 0;
        for (int p = 0; p < pages; ++p) wrong += doc.show(1000 + p) != page_text(p % 1000);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(doc.counts().objectStreamDecodes, streams);
        EXPECT_LE(doc.xref().getDecodedBytes(), streams * (kMiB + (64 << 10)));
        EXPECT_EQ(doc.warnings().total(), 0);
    }
    {
        SCOPED_TRACE("pages in random order, twice");
        Opened doc(path);
        ASSERT_TRUE(doc.xref().isOk());
        doc.xref().setDecodeBudget(budget);
        std::vector<int> order;
        for (int p = 0; p < pages; ++p) order.push_back(p);
        std::mt19937 random(68);
        int read = 0;
        for (int pass = 0; pass < 2; ++pass) {
            std::shuffle(order.begin(), order.end(), random);
            for (int p : order) read += doc.show(1000 + p) == page_text(p % 1000);
        }
        EXPECT_GT(doc.counts().objectStreamDecodes, streams);
        EXPECT_LE(doc.xref().getDecodedBytes(), budget + kMiB + (64 << 10));
        EXPECT_LE(doc.counts().keptStreamSteps,
                  doc.counts().parses + doc.counts().objectStreamDecodes);
        EXPECT_GT(read, pages / 2);
        EXPECT_LT(read, 2 * pages);
        EXPECT_TRUE(doc.warnings().contains("Decode budget"));
        EXPECT_TRUE(doc.warnings().contains("left unread past the decode budget"));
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
