/*
 * Checks case-blind comparison, in-place case conversion and dabs, whose results differ in sign
 * from what the usual C functions give.
 */
#include <kuvet/strings.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct Comparison {
    const char *a, *b;
    uint32_t count; // for strnicmp; 0 marks stricmp-only rows
    int stricmpResult;
    int strnicmpResult;
};

TEST(Strings, CaseBlindComparisonWithReversedSign) {
    // The result is the second character minus the first, both in upper case. "ab" against "a"
    // differs where 'B' (66) meets the final NUL, so it is 0 - 66 = -66.
    const Comparison cases[] = {
        {"Root Entry", "ROOT ENTRY", 20, 0, 0},
        {"a", "b", 1, 1, 1},
        {"b", "a", 1, -1, -1},
        {"ab", "a", 5, -66, -66},
        {"", "", 3, 0, 0},
        {"abc", "ABC", 10, 0, 0},
        {"abcd", "abce", 3, 1, 0},
        {"abcd", "abce", 4, 1, 1},
        {"abc", "ABD", 3, 1, 1},
        {"x", "y", 0, 1, 0},
    };
    for (const Comparison &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(stricmp(c.a, c.b), c.stricmpResult);
        EXPECT_EQ(strnicmp(c.a, c.b, c.count), c.strnicmpResult);
    }
}

TEST(Strings, InPlaceConversionChangesOnlyAsciiLetters) {
    // The conversions write into their argument, so arrays are used and not literals.
    char upper[] = "x1-y\xE4";
    EXPECT_EQ(strupr(upper), upper);
    EXPECT_STREQ(upper, "X1-Y\xE4");
    char lower1[] = "MiXeD\xC4", lower2[] = "MiXeD";
    EXPECT_EQ(strlower(lower1), lower1);
    EXPECT_STREQ(lower1, "mixed\xC4");
    EXPECT_STREQ(strlwr(lower2), "mixed");
}

TEST(Strings, DabsNegatesEverythingNotPositive) {
    EXPECT_EQ(dabs(-2.5), 2.5);
    EXPECT_EQ(dabs(3.0), 3.0);
    // Zero is not positive, so it is negated as well: 0.0 becomes -0.0 and -0.0 becomes 0.0.
    EXPECT_TRUE(std::signbit(dabs(0.0)));
    EXPECT_FALSE(std::signbit(dabs(-0.0)));
}

} // namespace
