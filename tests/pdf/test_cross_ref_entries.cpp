// The store of cross-reference entries: the entries of objects in use, by
// number, a number without one being free; its room follows the entries
// stored, however their numbers lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pdf/cross_ref_entries.h"

namespace {

// "free" for a number without an entry, "at offset" for one in the file,
// "in stream:index" for one in an object stream.
std::string describe(const CrossRefEntries& entries, int num) {
    const CrossRefEntry e = entries.get(num);
    if (e.type == CrossRefType::Free) return e.offset == -1 && e.gen == 0 ? "free" : "bad free";
    if (e.type == CrossRefType::InFile) return "at " + std::to_string(e.offset);
    return "in " + std::to_string(e.offset) + ":" + std::to_string(e.gen);
}

}  // namespace

TEST(CrossRefEntriesTest, NumbersWithoutAnEntryAreFree) {
    CrossRefEntries entries;
    entries.set(12, {500, 0, CrossRefType::InFile});
    entries.set(3, {40, 2, CrossRefType::Compressed});
    // Far beyond the entries stored, then replaced.
    entries.set(7999999, {900, 0, CrossRefType::InFile});
    entries.set(7999999, {901, 0, CrossRefType::InFile});
    struct Case {
        int num;
        const char* expected;
    } cases[] = {
        {0, "free"},       {3, "in 40:2"},      {4, "free"},       {12, "at 500"}, {13, "free"},
        {7999998, "free"}, {7999999, "at 901"}, {8000000, "free"}, {-1, "free"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(entries, c.num), c.expected) << c.num;
    EXPECT_EQ(entries.made(), 3);
    EXPECT_LT(entries.slots(), 64) << "the store grew with a far number";
    std::vector<int> visited;
    entries.forEach([&](int num, const CrossRefEntry&) { visited.push_back(num); });
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, (std::vector<int>{3, 12, 7999999}));

    entries.clear();
    EXPECT_EQ(describe(entries, 12), "free");
    EXPECT_EQ(entries.made(), 0);
    EXPECT_EQ(entries.slots(), 0);
}

// Entries stored densely, at every other number, or spread thinly: the room
// stays within a few slots an entry (a flat array reaching a few times the
// entries, the rest one slot each), and numbers a far entry took before the
// flat array reached them keep it once it does.
TEST(CrossRefEntriesTest, RoomFollowsTheEntriesStored) {
    constexpr int kEntries = 1 << 20;
    struct Case {
        const char* name;
        int step;  // between the numbers stored
        int most;  // slots allowed an entry
    } cases[] = {
        {"dense", 1, 1},
        {"every other number", 2, 2},
        {"one in a thousand", 1000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrossRefEntries entries;
        entries.set(3000, {3000, 0, CrossRefType::InFile});
        for (int i = 0; i < kEntries && static_cast<int64_t>(i) * c.step < 8000000; ++i)
            entries.set(1 + i * c.step, {i, 0, CrossRefType::InFile});
        const int64_t stored = entries.made();
        EXPECT_LE(entries.slots(), c.most * stored + 4096) << stored << " stored";
        EXPECT_EQ(describe(entries, 3000), c.step == 1 ? "at 2999" : "at 3000");
        EXPECT_EQ(describe(entries, 1 + c.step), "at 1");
        if (c.step > 1) {
            EXPECT_EQ(describe(entries, 2 + c.step), "free");
        }
        int64_t visited = 0;
        entries.forEach([&](int, const CrossRefEntry&) { ++visited; });
        EXPECT_EQ(visited, stored);
    }
}
