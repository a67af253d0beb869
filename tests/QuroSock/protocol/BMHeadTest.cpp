/*
 * Checks the 52-character message head in both directions against text spelled out by hand.
 * Decoding tests pin the offset and width of the fields, what a NUL or an odd character does to
 * them, and which heads are refused with which log line. Encoding tests pin the digits written,
 * the closing NUL and the returned position. The last test takes HexRead32 and HexRead64 as its
 * reference, so a change to the character rules there moves its expectations too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "LogCapture.h"
#include "WireBytes.h"
#include "protocol/BMHead.h"
#include "protocol/HexField.h"

using namespace std::string_literals;

namespace
{
// Every field holds different digits, so a wrong offset or width shows in its neighbours.
const std::string kDistinctHead = "12"
                                  "3456789A"
                                  "BCDEF01234"
                                  "56789A"
                                  "BCDEF0123456789A"
                                  "7FFFFFFF"
                                  "FF";
} // namespace

// The default type of 1 matters to encoding: a head whose nType is left alone goes out starting
// with "01", which KeepsOnlyTheLowDigitsThatTravel relies on.
TEST(CBMHead, NewHeadHasTypeOneAndZeroFields)
{
    CBMHead head;
    EXPECT_EQ(head.nType, 1);
    EXPECT_EQ(head.nCommand, 0u);
    EXPECT_EQ(head.nUserId, 0u);
    EXPECT_EQ(head.nUserCode, 0);
    EXPECT_EQ(head.nParam, 0u);
    EXPECT_EQ(head.nBodyLength, 0);
    EXPECT_EQ(head.nItemCount, 0);
}

// The fields start at characters 0, 2, 10, 20, 26, 42 and 50 with widths 2, 8, 10, 6, 16, 8 and 2,
// which add up to 52. The body length is 7FFFFFFF because nBodyLength is signed and this is the
// largest value that stays positive.
TEST(CBMHead, DecodesEachFieldAtItsOffsetAndWidth)
{
    ASSERT_EQ(kDistinctHead.size(), 52u);
    ExactBytes text(kDistinctHead);
    CBMHead head;
    ASSERT_EQ(head.CopyFrom(text.Data()), 1);
    EXPECT_EQ(head.nType, 0x12);
    EXPECT_EQ(head.nCommand, 0x3456789Au);
    EXPECT_EQ(head.nUserId, 0xBCDEF01234ull);
    EXPECT_EQ(head.nUserCode, 0x56789A);
    EXPECT_EQ(head.nParam, 0xBCDEF0123456789Aull);
    EXPECT_EQ(head.nBodyLength, 0x7FFFFFFF);
    EXPECT_EQ(head.nItemCount, 255);
}

TEST(CBMHead, EncodesTheSameFieldsToTheHandWrittenText)
{
    CBMHead head;
    head.nType = 0x12;
    head.nCommand = 0x3456789A;
    head.nUserId = 0xBCDEF01234ull;
    head.nUserCode = 0x56789A;
    head.nParam = 0xBCDEF0123456789Aull;
    head.nBodyLength = 0x7FFFFFFF;
    head.nItemCount = 255;
    char buffer[60];
    // The filler shows how far Encode writes: 52 digits and a NUL, so a buffer needs 53 bytes, and
    // buffer[53] must still be 'x'. The returned pointer stands on that NUL, where the first item
    // goes and overwrites it.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(head.Encode(buffer), buffer + 52);
    EXPECT_EQ(std::string(buffer, 52), kDistinctHead);
    EXPECT_EQ(buffer[52], '\0');
    EXPECT_EQ(buffer[53], 'x');
}

// Values too wide for their field lose their high digits without an error. The user id 123456789AB
// travels as 23456789AB, and a user code of -1 travels as FFFFFF, which reads back as 16777215
// because six digits carry no sign into the 32-bit field.
TEST(CBMHead, KeepsOnlyTheLowDigitsThatTravel)
{
    CBMHead head;
    head.nCommand = 0x130001;
    head.nUserId = 0x123456789ABull; // eleven digits in a ten-digit field
    head.nUserCode = -1;
    char buffer[53];
    head.Encode(buffer);
    EXPECT_EQ(std::string(buffer, 52), "01"
                                       "00130001"
                                       "23456789AB"
                                       "FFFFFF"
                                       "0000000000000000"
                                       "00000000"
                                       "00");
    CBMHead back;
    // The head is accepted although it announces no items, because its body length is 0 as well.
    ASSERT_EQ(back.CopyFrom(buffer), 1);
    EXPECT_EQ(back.nUserId, 0x23456789ABull);
    EXPECT_EQ(back.nUserCode, 16777215); // not -1
}

// Each "\0" closes its own literal because an octal escape takes up to three digits: joined to the
// "00000" behind it, it would swallow two of those zeros. The s suffix keeps the bytes behind the
// first NUL, which a plain C string would lose.
TEST(CBMHead, NulEndsOnlyItsOwnField)
{
    // A NUL at the start of nUserId and one inside nParam; the fields behind are still read.
    ExactBytes text("01"
                    "00130001"
                    "\0"
                    "00000ABCD"
                    "00007B"
                    "12\0"
                    "3456789ABCDEF"
                    "00000014"
                    "02"s);
    ASSERT_EQ(text.Size(), 52);
    CBMHead head;
    ASSERT_EQ(head.CopyFrom(text.Data()), 1);
    EXPECT_EQ(head.nUserId, 0u);
    EXPECT_EQ(head.nUserCode, 0x7B);
    // The thirteen digits behind the NUL are neither added to nParam nor taken for the next field,
    // since nBodyLength is read from its fixed place at character 42.
    EXPECT_EQ(head.nParam, 0x12u);
    EXPECT_EQ(head.nBodyLength, 0x14);
    EXPECT_EQ(head.nItemCount, 2);
}

// A head is refused when its command reads as 0, or when it announces no items but a body length
// other than 0. FFFFFFFF, which is -1 in the signed field, counts as such a length. Items
// announced with length 0 still pass here. A null line in a case means that nothing may be logged.
TEST(CBMHead, ValidatesCommandAndCountAgainstLength)
{
    struct Case
    {
        const char* command; // 8 characters
        const char* length;  // 8 characters
        const char* count;   // 2 characters
        int result;
        const char* line;
    } cases[] = {
        {"0013000A", "00000000", "00", 1, nullptr}, // a complete 52-byte message
        {"0013000A", "00000014", "02", 1, nullptr},
        {"0013000A", "00000000", "02", 1, nullptr},        // left to the reader
        {"0013000a", "00000000", "00", 0, "CMD MSG IS 0"}, // lower-case command is 0
        {"00000000", "00000000", "00", 0, "CMD MSG IS 0"},
        {"0013000A", "00000010", "00", 0, "CMD MSG CNT=0, LEN != 0"}, // no items, 16 bytes
        {"0013000A", "FFFFFFFF", "00", 0, "CMD MSG CNT=0, LEN != 0"},
    };
    for (const Case& c : cases)
    {
        const std::string wire = "01"s + c.command +
                                 "00000004D2"
                                 "00007B"
                                 "0000000000000000" +
                                 c.length + c.count;
        ASSERT_EQ(wire.size(), 52u);
        ExactBytes text(wire);
        LogCapture cap;
        CBMHead head;
        EXPECT_EQ(head.CopyFrom(text.Data()), c.result) << wire;
        if (c.line)
        {
            ASSERT_EQ(cap.Lines().size(), 1u) << wire;
            EXPECT_EQ(cap.Lines()[0].level, 0u); // raw line
            EXPECT_EQ(cap.Lines()[0].function, "CBMHead::CopyFrom");
            EXPECT_EQ(cap.Lines()[0].message, c.line);
        }
        else
        {
            EXPECT_TRUE(cap.Lines().empty()) << wire;
        }
    }
}

// Heads of digits only are read in one pass, all others field by field: both give what the
// character rules give for each field, with one odd character at any place.
TEST(CBMHead, EveryHeadDecodesAsItsFieldsReadOneByOne)
{
    // Holds the first and last characters of both digit ranges, then ':' and '@', which are
    // skipped, characters that turn the whole field into 0, and a NUL that ends it. The NUL is
    // appended separately so that it becomes part of the string.
    const std::string odd = "09AF:@a G\x80"s + '\0';
    // The fixed seed gives the same heads on each run, so a failing one can be reproduced.
    std::mt19937 next(99);
    for (int round = 0; round < 5000; ++round)
    {
        std::string text(CBMHead::kWireSize, '0');
        for (char& c : text)
            c = "0123456789ABCDEF"[next() % 16];
        // Even rounds keep digits only and so take the one-pass reading; odd rounds replace one
        // character, which may happen to be a digit again.
        if (round % 2 == 1) text[next() % text.size()] = odd[next() % odd.size()];
        ExactBytes bytes(text);
        CBMHead head;
        // The result is ignored on purpose: an odd character in the command, for instance, makes
        // it 0 and the head is refused, yet the fields must still hold what their digits say.
        head.CopyFrom(bytes.Data());
        const char* t = bytes.Data();
        ASSERT_EQ(head.nType, static_cast<int32_t>(HexRead32(t + 0, 2))) << text;
        ASSERT_EQ(head.nCommand, HexRead32(t + 2, 8)) << text;
        ASSERT_EQ(head.nUserId, HexRead64(t + 10, 10)) << text;
        ASSERT_EQ(head.nUserCode, static_cast<int32_t>(HexRead32(t + 20, 6))) << text;
        ASSERT_EQ(head.nParam, HexRead64(t + 26, 16)) << text;
        // The cast matches the signed field: a length whose first digit is 8 or more is expected
        // as a negative number.
        ASSERT_EQ(head.nBodyLength, static_cast<int32_t>(HexRead32(t + 42, 8))) << text;
        ASSERT_EQ(head.nItemCount, static_cast<int32_t>(HexRead32(t + 50, 2))) << text;
    }
}
