// The store of cross-reference entries: runs of free entries, which cost
// their bounds, beside the entries made one by one, which sections read
// earlier (newer ones) leave in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/cross_ref_entries.h"

namespace {

// "free gen" for an entry of a run or a free entry, "at offset" for one in
// use, "none" when the store has none.
std::string describe(CrossRefEntries& entries, int num) {
    const CrossRefEntry* e = entries.find(num);
    if (!e || e->offset == -1) return "none";
    if (e->type == CrossRefType::Free) return "free " + std::to_string(e->gen);
    return "at " + std::to_string(e->offset);
}

}  // namespace

TEST(CrossRefEntriesTest, FreeRunsLeaveWhatWasThereAndCostTheirBounds) {
    CrossRefEntries entries;
    entries.at(12) = {500, 0, CrossRefType::InFile};
    entries.makeFree(10, 20, 0, 1);
    // Overlapping the first run on both sides: only its gaps become a run.
    entries.makeFree(5, 30, 0, 2);
    entries.makeFree(0, 8000000, 0, 3);
    struct Case {
        int num;
        const char* expected;
    } cases[] = {
        {0, "free 3"},       {4, "free 3"},     {5, "free 2"},  {9, "free 2"},  {10, "free 1"},
        {12, "at 500"},      {19, "free 1"},    {20, "free 2"}, {29, "free 2"}, {30, "free 3"},
        {7999999, "free 3"}, {8000000, "none"}, {-1, "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(entries, c.num), c.expected) << c.num;
    // Eight million free entries: five runs beside the flat array's floor.
    EXPECT_LE(entries.slots(), 1024 + 5);
    std::vector<int> visited;
    entries.forEach([&](int num, const CrossRefEntry&) { visited.push_back(num); });
    EXPECT_EQ(visited, std::vector<int>{12});

    // A number of a run given an entry of its own keeps the run for the rest.
    CrossRefEntry& own = entries.at(15);
    EXPECT_EQ(own.offset, -1);
    own = {700, 0, CrossRefType::InFile};
    EXPECT_EQ(describe(entries, 15), "at 700");
    EXPECT_EQ(describe(entries, 16), "free 1");
    EXPECT_EQ(describe(entries, 14), "free 1");

    entries.clear();
    EXPECT_EQ(describe(entries, 16), "none");
    EXPECT_EQ(entries.slots(), 0);
}
