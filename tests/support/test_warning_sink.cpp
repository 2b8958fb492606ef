#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/report_error.h"

TEST(WarningSink, KeepsTheFirstHundredAndCountsTheRest) {
    // A cause is a message template: a hundred of them, each reported once.
    std::vector<std::string> causes;
    for (int i = 0; i < 100; ++i) causes.push_back("damage %d, cause " + std::to_string(i));
    WarningSink sink;
    {
        WarningScope scope(&sink);
        for (int i = 0; i < 100; ++i)
            report_error(ErrorCategory::SyntaxError, i, causes[i].c_str(), i);
        for (int i = 100; i < 150; ++i) report_error(ErrorCategory::SyntaxError, i, "more %d", i);
    }
    report_error(ErrorCategory::SyntaxError, -1, "after the scope");
    EXPECT_EQ(sink.total(), 150);
    ASSERT_EQ(sink.kept().size(), WarningSink::kMaxKept);
    EXPECT_EQ(sink.kept().front().message, "damage 0, cause 0");
    EXPECT_EQ(sink.kept().back().message, "damage 99, cause 99");
    EXPECT_EQ(sink.kept().back().position, 99);
    EXPECT_FALSE(sink.contains("after the scope"));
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
