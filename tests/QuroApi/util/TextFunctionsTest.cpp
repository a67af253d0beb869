/*
 * Checks ParseDecimal, FormatHex and EqualsNoCase against tables of inputs and expected results,
 * including null pointers, empty strings and length limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/TextFunctions.h"

TEST(ParseDecimal, ReadsSignedDigitsAndFallsBackToDefault)
{
    struct Case
    {
        const char* text;
        // 0 reads the whole string; 2 on "123" reads only "12".
        int n;
        int64_t expected;
    } cases[] = {
        {"120", 0, 120}, {"-45", 0, -45}, {"12a", 0, 7},
        {"+5", 0, 7},    {" 5", 0, 7},    {"", 0, 0},
        {"-", 0, 0},     {"123", 2, 12},  {"9223372036854775807", 0, INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimal(c.text, c.n, 7), c.expected) << c.text;
    // Null gives the default 7, whereas "" and "-" in the table give 0.
    EXPECT_EQ(ParseDecimal(nullptr, 0, 7), 7);
}

TEST(FormatHex, WritesFixedWidthUpperCase)
{
    struct Case
    {
        uint64_t value;
        int width;
        const char* expected;
    } cases[] = {{0x1F, 8, "0000001F"},
                 {0x123, 2, "23"},
                 {0, 2, "00"},
                 {0xFFFFFFFFFFFFFFFFull, 16, "FFFFFFFFFFFFFFFF"}};
    for (const Case& c : cases)
    {
        char out[40] = {};
        // The buffer size counts the ending 0 byte. A value too long for its width keeps its low
        // digits: 0x123 at width 2 gives "23".
        EXPECT_EQ(FormatHex(out, c.width + 1, c.value, c.width), c.width);
        EXPECT_STREQ(out, c.expected);
    }
    char wide[40] = {};
    EXPECT_EQ(FormatHex(wide, sizeof wide, 0xAB, 1), 32); // a width below 2 means 32 positions
    EXPECT_EQ(std::string(wide), std::string(30, '0') + "AB");
}

TEST(EqualsNoCase, ComparesAsciiCaseInsensitively)
{
    EXPECT_EQ(EqualsNoCase("abc", "ABC", 0), 1);
    EXPECT_EQ(EqualsNoCase("abc", "abcd", 0), 0);
    // With length 2 only "ab" is compared, so the differing third letter does not matter.
    EXPECT_EQ(EqualsNoCase("abc", "abX", 2), 1);
    EXPECT_EQ(EqualsNoCase("", "", 0), 1);
    EXPECT_EQ(EqualsNoCase("ab", "ab", 5), 0); // the 0 byte lies inside the compared range
    EXPECT_EQ(EqualsNoCase(nullptr, "a", 0), 0);
    EXPECT_EQ(EqualsNoCase("UTF-8", "utf-8", 0), 1);
}
