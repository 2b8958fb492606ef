/*
 * Tests PageRangeList, which parses a typed list such as "1,5,7-10" against a document's page
 * count and then hands the pages out one by one through nextPage. It also tests parsePageList,
 * which fills a vector instead. The cases show the rules: numbers clamp into 1..pages, and open
 * ranges "-5" and "9-" run from page 1 or to the last page. A reversed range gives nothing, and
 * duplicates are dropped unless asked for. Empty items between commas are skipped. A failed parse
 * leaves no pages and an error that quotes the bad item.
 */
#include "app/page_range_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads every page the list hands out, and then one more call past the end.
std::vector<int> drain(PageRangeList& list, int& pastTheEnd) {
    std::vector<int> pages;
    // pageCount bounds the loop, so the extra call on the next line tests what nextPage gives once
    // the list is used up.
    for (int i = 0; i < list.pageCount(); ++i) pages.push_back(list.nextPage());
    pastTheEnd = list.nextPage();
    return pages;
}

// Every syntax error starts with this text, followed by the offending item and a closing quote.
const std::string kSyntaxError = "Analysis syntax error,near by '";

TEST(PageRangeList, ParsesTypedLists) {
    struct Case {
        std::string text;
        int documentPages;
        bool parses;
        std::vector<int> pages;
        std::string error;
    };
    // For example, "1,5,7-10" with 8 pages clamps 7-10 to 7-8, giving {1,5,7,8}. "9-" with 5 pages
    // clamps the start to 5, giving {5}. ",,," has no item at all, so the whole text is quoted. In
    // "1, ,2" the blank item is quoted as empty. A tab or a "+" is not taken as blank or as a
    // sign.
    const Case cases[] = {
        {"1,5,7-10", 8, true, {1, 5, 7, 8}, ""},
        {"5,1-3", 10, true, {5, 1, 2, 3}, ""},
        {"3,3,1-4", 10, true, {3, 1, 2, 4}, ""},
        {"-5", 3, true, {1, 2, 3}, ""},
        {"9-", 12, true, {9, 10, 11, 12}, ""},
        {"9-", 5, true, {5}, ""},
        {"0", 10, true, {1}, ""},
        {"12", 10, true, {10}, ""},
        {"0-0", 10, true, {1}, ""},
        {"10-12", 10, true, {10}, ""},
        {"9-8", 10, true, {}, ""},
        {"3-", 0, true, {}, ""},
        {"5", 0, true, {}, ""},
        {"-0", 4, true, {1}, ""},
        {" 7 ", 10, true, {7}, ""},
        {",,2,,,4,", 10, true, {2, 4}, ""},
        {"2-4, 3 ,1-", 5, true, {2, 3, 4, 1, 5}, ""},
        {"99999999999999999999", 7, true, {7}, ""},
        {"1-99999999999999999999", 3, true, {1, 2, 3}, ""},
        {"", 10, false, {}, "Invalid custom pages range!"},
        {",,,", 10, false, {}, kSyntaxError + ",,,'"},
        {"1,a", 10, false, {}, kSyntaxError + "a'"},
        {"-", 10, false, {}, kSyntaxError + "-'"},
        {"5-6-7", 10, false, {}, kSyntaxError + "5-6-7'"},
        {"x-3", 10, false, {}, kSyntaxError + "x-3'"},
        {"3-y", 10, false, {}, kSyntaxError + "3-y'"},
        {"1, ,2", 10, false, {}, kSyntaxError + "'"},
        {"1 2", 10, false, {}, kSyntaxError + "1 2'"},
        {"\t3", 10, false, {}, kSyntaxError + "\t3'"},
        {"+3", 10, false, {}, kSyntaxError + "+3'"},
        {"1--3", 10, false, {}, kSyntaxError + "1--3'"},
        // An item of 51 characters is taken, one of 52 is not.
        {std::string(50, '0') + "7", 10, true, {7}, ""},
        {std::string(51, '0') + "7", 10, false, {}, kSyntaxError + std::string(51, '0') + "7'"},
    };
    for (const Case& c : cases) {
        PageRangeList list;
        EXPECT_EQ(list.parse(c.text, c.documentPages, false), c.parses) << c.text;
        int pastTheEnd = -1;
        EXPECT_EQ(drain(list, pastTheEnd), c.pages) << c.text;
        // Past the end nextPage returns 0, and that holds after a failed parse too.
        EXPECT_EQ(pastTheEnd, 0) << c.text;
        if (!c.parses) {
            EXPECT_EQ(list.lastError(), c.error) << c.text;
        }
    }
}

TEST(PageRangeList, KeepsDuplicatesWhenAsked) {
    PageRangeList list;
    // With the last argument true, "3,3,1-4" keeps both 3s and the 3 from the range: 3,3,1,2,3,4.
    ASSERT_TRUE(list.parse("3,3,1-4", 10, true));
    int pastTheEnd = -1;
    EXPECT_EQ(drain(list, pastTheEnd), (std::vector<int>{3, 3, 1, 2, 3, 4}));
}

TEST(PageRangeList, NothingBeforeAParseAndNothingAfterAFailure) {
    PageRangeList list;
    EXPECT_EQ(list.pageCount(), 0);
    EXPECT_EQ(list.nextPage(), 0);
    ASSERT_TRUE(list.parse("1-3", 10, false));
    // A failed parse throws away the pages of the earlier good one rather than leaving them.
    ASSERT_FALSE(list.parse("1,z", 10, false));
    EXPECT_EQ(list.pageCount(), 0);
    EXPECT_EQ(list.nextPage(), 0);
    ASSERT_TRUE(list.parse("2", 10, false));
    // clear also empties the list.
    list.clear();
    EXPECT_EQ(list.nextPage(), 0);
}

TEST(PageRangeList, LongErrorMessagesAreCut) {
    PageRangeList list;
    std::string text = std::string(40, '1') + "x," + std::string(300, '2');
    // An item of 300 characters makes an error longer than kTextMax, so the message is cut to
    // exactly kTextMax characters.
    ASSERT_FALSE(list.parse("5," + std::string(300, 'y'), 10, false));
    EXPECT_EQ(list.lastError().size(), PageRangeList::kTextMax);
    EXPECT_EQ(list.lastError().substr(0, kSyntaxError.size()), kSyntaxError);
    ASSERT_FALSE(list.parse(text, 10, false));
    // Only the first bad item is quoted: the 300 twos after the comma never reach the message.
    EXPECT_EQ(list.lastError(), kSyntaxError + std::string(40, '1') + "x'");
}

// With Clamped, out-of-range numbers are pulled inside as in PageRangeList. With Refused, any
// number outside 1..pages, including 0 and an overflowing one, gives NumberOutside. Repeats are
// dropped, and any result other than Pages leaves the vector empty.
TEST(ParsePageList, FillsThePagesListOrEmptiesIt) {
    using enum PageListResult;
    struct Case {
        std::string text;
        int documentPages;
        OutsideNumbers outside;
        PageListResult result;
        std::vector<int> pages;
    };
    const OutsideNumbers clamped = OutsideNumbers::Clamped;
    const OutsideNumbers refused = OutsideNumbers::Refused;
    const Case cases[] = {
        {"4,2-3,4", 6, clamped, Pages, {4, 2, 3}},
        {"1,a", 6, clamped, NoPage, {}},
        {"9-8", 10, clamped, NoPage, {}},
        {"9-8", 10, refused, NoPage, {}},
        {"", 6, clamped, NoPage, {}},
        // Only the first 255 characters are read: the "9" is cut off.
        {std::string(253, ',') + "2,9", 10, clamped, Pages, {2}},
        {"0,12", 10, clamped, Pages, {1, 10}},
        {"-5,9-", 10, refused, Pages, {1, 2, 3, 4, 5, 9, 10}},
        {"1-10", 10, refused, Pages, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"0", 10, refused, NumberOutside, {}},
        {"3,11", 10, refused, NumberOutside, {}},
        {"-11", 10, refused, NumberOutside, {}},
        {"12-", 10, refused, NumberOutside, {}},
        {"9-15", 10, refused, NumberOutside, {}},
        {"99999999999999999999", 10, refused, NumberOutside, {}},
    };
    for (const Case& c : cases) {
        // The vector is seeded with other values to show that the call replaces its contents
        // rather than appending.
        std::vector<int> pages = {77, 78};
        EXPECT_EQ(parsePageList(c.text, c.documentPages, pages, c.outside), c.result) << c.text;
        EXPECT_EQ(pages, c.pages) << c.text;
    }
}

}  // namespace
