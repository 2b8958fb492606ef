#include <gtest/gtest.h>

#include <string>

#include "support/report_error.h"

TEST(WarningSink, KeepsTheFirstHundredAndCountsTheRest) {
    WarningSink sink;
    {
        WarningScope scope(&sink);
        for (int i = 0; i < 150; ++i) report_error(ErrorCategory::SyntaxError, i, "damage %d", i);
    }
    report_error(ErrorCategory::SyntaxError, -1, "after the scope");
    EXPECT_EQ(sink.total(), 150);
    ASSERT_EQ(sink.kept().size(), WarningSink::kMaxKept);
    EXPECT_EQ(sink.kept().front().message, "damage 0");
    EXPECT_EQ(sink.kept().back().message, "damage 99");
    EXPECT_EQ(sink.kept().back().position, 99);
    EXPECT_FALSE(sink.contains("after the scope"));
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
