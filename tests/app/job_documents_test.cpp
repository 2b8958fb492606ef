/*
 * Checks that decimalValue skips leading blanks, takes an optional sign, stops at the first
 * non-digit, gives 0 when no digit comes first and clamps at INT_MIN and INT_MAX.
 */
#include "app/job_documents.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(JobDocuments, DecimalValueOfATypedNumber) {
    struct Case {
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"12", 12},
        {"  7", 7},
        {"\t3", 3},
        {"-3", -3},
        {"+4", 4},
        {"7x", 7},
        {"x7", 0},
        {"", 0},
        {"-", 0},
        {"0012", 12},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
    };
    // The streamed text names the failing input, so a blank or sign-only case can be told apart in
    // the report.
    for (const Case& c : cases) EXPECT_EQ(decimalValue(c.text), c.expected) << "'" << c.text << "'";
}

}  // namespace
