#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "WireBytes.h"
#include "protocol/HexField.h"

using namespace std::string_literals;

TEST(HexRead, FollowsTheFieldRules)
{
    struct Case
    {
        std::string text;
        int width;
        uint32_t expected;
    } cases[] = {
        {"0013000A", 8, 0x13000A},
        {"0013000a", 8, 0},        // lower case makes the whole field 0
        {"0013:000", 8, 0x13000},  // colon skipped without a shift
        {"0:13000A", 8, 0x13000A}, // seven digits and a colon
        {":;<=>?@1", 8, 1},        // all seven characters between '9' and 'A'
        {"12\0"
         "45678"s,
         8, 0x12}, // NUL ends the field with the value so far
        {"\0"
         "1234567"s,
         8, 0},
        {" 1", 2, 0}, // blanks are not digits
        {"1 ", 2, 0}, // nor behind digits: the value read so far is dropped
        {"0G", 2, 0},
        {"FFFFFFFF", 8, 0xFFFFFFFF},
        {"123456789", 9, 0x23456789}, // 32-bit fields shift out excess high digits
        {"ABCDEF", 2, 0xAB},          // only width characters are read
        {"7F", 0, 0},
    };
    for (const Case& c : cases)
    {
        ExactBytes bytes(c.text);
        EXPECT_EQ(HexRead32(bytes.Data(), c.width), c.expected) << c.text;
    }
    EXPECT_EQ(HexRead32(nullptr, 8), 0u);
}

TEST(HexRead, SixtyFourBitFieldsKeepAllSixteenDigits)
{
    ExactBytes all("FFFFFFFFFFFFFFFF");
    EXPECT_EQ(HexRead64(all.Data(), 16), 0xFFFFFFFFFFFFFFFFull);
    ExactBytes id("BCDEF01234");
    EXPECT_EQ(HexRead64(id.Data(), 10), 0xBCDEF01234ull);
    EXPECT_EQ(HexRead32(id.Data(), 10), 0xDEF01234u);
    ExactBytes wider("123456789ABCDEF01");
    EXPECT_EQ(HexRead64(wider.Data(), 17), 0x23456789ABCDEF01ull);
}

// The word-at-a-time reading of whole fields gives what the character rules give, for every
// width and for characters that end, skip, spoil or are digits, in any position.
TEST(HexReadWhole, AgreesWithTheCharacterRules)
{
    const std::string alphabet = "0123456789ABCDEF:@a G\x7F\x80\xFF"s + '\0';
    std::mt19937 next(12345);
    for (int round = 0; round < 20000; ++round)
    {
        std::string text(24, '0');
        // Mostly digits, so that long runs of them reach the eight-at-a-time path.
        for (char& c : text)
            c = next() % 4 == 0 ? alphabet[next() % alphabet.size()] : "0123456789ABCDEF"[next() % 16];
        ExactBytes bytes(text);
        for (int width = 0; width <= 24; ++width)
        {
            ASSERT_EQ(HexReadWhole32(bytes.Data(), width), HexRead32(bytes.Data(), width)) << width;
            ASSERT_EQ(HexReadWhole64(bytes.Data(), width), HexRead64(bytes.Data(), width)) << width;
        }
    }
    ExactBytes digits("FEDCBA9876543210");
    EXPECT_EQ(HexReadWhole64(digits.Data(), 16), 0xFEDCBA9876543210ull);
    EXPECT_EQ(HexReadWhole32(digits.Data(), 8), 0xFEDCBA98u);
    EXPECT_EQ(HexReadWhole32(nullptr, 8), 0u);
}

TEST(HexWrite, WritesLowOrderDigitsZeroFilledThenNul)
{
    struct Case
    {
        uint64_t value;
        int width;
        const char* expected;
    } cases[] = {
        {0, 2, "00"},
        {0x13000A, 8, "0013000A"},
        {0x123456789ABull, 10, "23456789AB"}, // eleven digits: the leading one is dropped
        {static_cast<uint64_t>(int64_t{-1}), 6, "FFFFFF"},
        {0xFFFFFFFFFFFFFFFFull, 16, "FFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases)
    {
        char out[40];
        std::memset(out, 'x', sizeof out);
        char* end = HexWrite(out, c.value, c.width);
        EXPECT_EQ(end, out + c.width);
        EXPECT_EQ(std::string(out, static_cast<size_t>(c.width)), c.expected);
        EXPECT_EQ(out[c.width], '\0');
        EXPECT_EQ(out[c.width + 1], 'x'); // nothing behind the NUL
    }
}
