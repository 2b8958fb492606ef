#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/report_error.h"

// Causes (message templates) reported in turn, each its number of times:
// however many reports came before, the first of every cause is kept, and
// only repeats are counted once a hundred messages are kept.
TEST(WarningSink, EveryCauseKeepsItsFirstReport) {
    struct Case {
        const char* name;
        int causes;
        int repeats;  // reports of each cause
        size_t kept;
    } cases[] = {
        {"a hundred causes once each", 100, 1, 100},
        {"a hundred and fifty causes once each", 150, 1, 150},
        // The first two fill the hundred with their first 51 and 49.
        {"forty causes sixty times each", 40, 60, 100 + 38},
        {"two causes fifty times each", 2, 50, 100},
        {"a thousand causes a thousand times each", 1000, 1000, 100 + 998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> causes;
        for (int i = 0; i < c.causes; ++i)
            causes.push_back("cause " + std::to_string(i) + ", damage %d");
        WarningSink sink;
        {
            WarningScope scope(&sink);
            for (int i = 0; i < c.causes; ++i)
                for (int r = 0; r < c.repeats; ++r)
                    report_error(ErrorCategory::SyntaxError, r, causes[i].c_str(), r);
        }
        report_error(ErrorCategory::SyntaxError, -1, "after the scope");
        const int64_t total = int64_t{c.causes} * c.repeats;
        EXPECT_EQ(sink.total(), total);
        ASSERT_EQ(sink.kept().size(), c.kept);
        EXPECT_EQ(sink.repeats(), total - static_cast<int64_t>(c.kept));
        std::set<std::string> messages;
        for (const WarningSink::Warning& w : sink.kept()) messages.insert(w.message);
        for (int i = 0; i < c.causes; ++i)
            ASSERT_EQ(messages.count("cause " + std::to_string(i) + ", damage 0"), 1u) << i;
        EXPECT_FALSE(sink.contains("after the scope"));
    }
}

// A template that only passes its text on ("%s") is no cause: each text
// handed to it is, as its callers give literals.
TEST(WarningSink, TextsPassedOnAreCausesOfTheirOwn) {
    static const char* const kTexts[] = {"first kind of damage", "second kind of damage"};
    WarningSink sink;
    {
        WarningScope scope(&sink);
        for (int i = 0; i < 200; ++i) report_error(ErrorCategory::SyntaxError, -1, "%s", kTexts[0]);
        report_error(ErrorCategory::SyntaxError, -1, "%s", kTexts[1]);
    }
    EXPECT_EQ(sink.total(), 201);
    ASSERT_EQ(sink.kept().size(), static_cast<size_t>(WarningSink::kKeptPerCause + 2));
    EXPECT_EQ(sink.kept().back().message, kTexts[1]);
    EXPECT_EQ(sink.repeats(), 200 - WarningSink::kKeptPerCause - 1);
}

TEST(WarningSink, ReportsOfOneCauseAreKeptAFewTimesThenCounted) {
    WarningSink sink;
    {
        WarningScope scope(&sink);
        for (int i = 0; i < 1000000; ++i)
            report_error(ErrorCategory::SyntaxError, i, "object %d refers to itself", i);
        report_error(ErrorCategory::SyntaxError, -1, "another cause");
    }
    const int64_t kept = WarningSink::kKeptPerCause + 1;
    EXPECT_EQ(sink.total(), 1000001);
    EXPECT_EQ(sink.repeats(), 1000000 - kept);
    ASSERT_EQ(sink.kept().size(), static_cast<size_t>(kept + 1));
    EXPECT_EQ(sink.kept()[0].message, "object 0 refers to itself");
    const std::string last = "object " + std::to_string(kept - 1) + " refers to itself";
    EXPECT_EQ(sink.kept()[kept - 2].message,
              "object " + std::to_string(kept - 2) + " refers to itself");
    EXPECT_EQ(sink.kept()[kept - 1].message.find(last + " (repeated"), 0u);
    EXPECT_EQ(sink.kept()[kept].message, "another cause");
    sink.clear();
    WarningScope scope(&sink);
    report_error(ErrorCategory::SyntaxError, 7, "object %d refers to itself", 7);
    ASSERT_EQ(sink.kept().size(), 1u);
    EXPECT_EQ(sink.kept()[0].message, "object 7 refers to itself");
}

TEST(WarningSink, ScopesNestAndANullScopeKeepsTheOuterSink) {
    WarningSink outer, inner;
    WarningScope a(&outer);
    {
        WarningScope b(&inner);
        report_error(ErrorCategory::Io, -1, "to inner");
        WarningScope c(nullptr);
        report_error(ErrorCategory::Io, -1, "still inner");
    }
    report_error(ErrorCategory::Io, -1, "to outer");
    EXPECT_TRUE(inner.contains("to inner"));
    EXPECT_TRUE(inner.contains("still inner"));
    EXPECT_FALSE(inner.contains("to outer"));
    EXPECT_TRUE(outer.contains("to outer"));
    EXPECT_EQ(outer.total(), 1);
}

// Passes over the same data: a later pass repeats none of an earlier one's
// reports (same category, place and text) and makes every other, its own
// repeats included, as a pass alone would; outside the scope, and with a
// null one, every report is made.
TEST(WarningSink, APassOverDataReadAgainRepeatsNoEarlierReport) {
    WarningSink sink;
    WarningScope scope(&sink);
    ReportRepeats repeats;
    auto pass = [&](std::vector<int> rows) {
        repeats.newPass();
        ReportRepeatsScope filter(&repeats);
        for (int row : rows) report_error(ErrorCategory::SyntaxError, -1, "bad row %d", row);
    };
    pass({1, 1, 2});
    EXPECT_EQ(sink.total(), 3);
    pass({1, 2, 2, 3});  // only row 3 is news
    EXPECT_EQ(sink.total(), 4);
    EXPECT_TRUE(sink.contains("bad row 3"));
    // The same text at another place, or of another category, is another report.
    {
        ReportRepeatsScope filter(&repeats);
        report_error(ErrorCategory::SyntaxError, 40, "bad row %d", 1);
        report_error(ErrorCategory::Io, -1, "bad row %d", 1);
        ReportRepeatsScope none(nullptr);
        report_error(ErrorCategory::SyntaxError, -1, "bad row %d", 1);
    }
    EXPECT_EQ(sink.total(), 7);
    report_error(ErrorCategory::SyntaxError, -1, "bad row %d", 2);
    EXPECT_EQ(sink.total(), 8);
}
