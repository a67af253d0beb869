/*
 * Checks a string class that owns one zero-filled block of bytes and tracks its length and
 * capacity separately. Text enters through construction, assignment or Append, which get their
 * room from Malloc; Trim and Mid hand back new strings, and Find and Equals only read. Much of the
 * testing is about whether a block exists, since a string without one and an empty string with one
 * behave differently. StringAlloc::FailNext makes allocations fail on request, and LogCapture
 * collects the log lines written meanwhile.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogCapture.h"
#include "util/AceStr.h"
#include "util/StringAlloc.h"

namespace
{
// Builds the copy from the length and not from the terminator, so zero bytes inside the content
// take part in comparisons.
std::string Text(const CAceStr& s)
{
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}

// Every byte from the content's end to the block's end is 0.
bool TailIsZero(const CAceStr& s)
{
    // The upper bound is inclusive because the block has one byte more than its capacity, for the
    // terminator. The string must have a block, since index 0 is read even at capacity 0.
    for (int i = s.Length(); i <= s.Capacity(); ++i)
        if (s.GetBuffer()[i] != 0) return false;
    return true;
}
} // namespace

TEST(CAceStrConstruct, NullHasNoBlockAndEvenEmptyTextGetsTen)
{
    // The cast selects the text constructor. Data still returns a readable empty string here,
    // while GetBuffer shows that there is no block.
    CAceStr none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.GetBuffer(), nullptr);
    EXPECT_EQ(none.Capacity(), 0);
    EXPECT_STREQ(none.Data(), "");

    CAceStr empty("");
    ASSERT_NE(empty.GetBuffer(), nullptr);
    EXPECT_EQ(empty.Capacity(), 10);
    EXPECT_EQ(empty.Length(), 0);

    // Ten is only the minimum: this text has 20 bytes and gets a capacity of exactly 20.
    CAceStr text("a text of twenty-two");
    EXPECT_EQ(text.Capacity(), 20);
    EXPECT_EQ(Text(text), "a text of twenty-two");
    EXPECT_TRUE(TailIsZero(text));

    // With a count the text may contain zero bytes; reading up to a terminator would stop after
    // "ab".
    CAceStr counted("ab\0cd", 5);
    EXPECT_EQ(Text(counted), std::string("ab\0cd", 5));
}

TEST(CAceStrAssign, ShorterTextIsCopiedInPlaceLongerGetsANewBlock)
{
    CAceStr s("abcdefghijkl");
    const char* block = s.GetBuffer();
    // Three bytes fit into the capacity of 12, so the block and its capacity stay. Pointers from
    // GetBuffer remain valid only as long as the new text fits.
    s = "xyz";
    EXPECT_EQ(s.GetBuffer(), block);
    EXPECT_EQ(s.Capacity(), 12);
    EXPECT_EQ(Text(s), "xyz");
    EXPECT_TRUE(TailIsZero(s)); // the old content is wiped, not just terminated

    s = "a text longer than twelve";
    EXPECT_EQ(Text(s), "a text longer than twelve");
    EXPECT_EQ(s.Capacity(), 25);

    s = static_cast<const char*>(nullptr); // block kept, text empty
    EXPECT_EQ(s.Length(), 0);
    ASSERT_NE(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.GetBuffer()[0], '\0');
}

TEST(CAceStrAssign, OwnBytesAndOtherStrings)
{
    CAceStr s("hello world");
    s = s.GetBuffer(); // its own block: nothing happens
    EXPECT_EQ(Text(s), "hello world");
    // The source lies inside the destination block, so wiping the block before the bytes are moved
    // would destroy the text being assigned.
    s = s.GetBuffer() + 6; // a part of its own block
    EXPECT_EQ(Text(s), "world");
    s = s;
    EXPECT_EQ(Text(s), "world");

    CAceStr other("other");
    s = other;
    EXPECT_EQ(Text(s), "other");
    const CAceStr none;
    s = none; // a string without a block reads as a null text
    EXPECT_EQ(s.Length(), 0);
    EXPECT_NE(s.GetBuffer(), nullptr);

    CAceStr copy(other);
    // A copy gets a block of its own; a move hands the block over and leaves the source without
    // one.
    EXPECT_NE(copy.GetBuffer(), other.GetBuffer());
    EXPECT_EQ(Text(copy), "other");
    CAceStr moved(std::move(copy));
    EXPECT_EQ(Text(moved), "other");
    EXPECT_EQ(copy.GetBuffer(), nullptr);
}

TEST(CAceStrAppend, GrowsToTheExactLengthAndKeepsBytes)
{
    CAceStr s;
    s.Append("ab", 2); // empty: an assignment
    EXPECT_EQ(Text(s), "ab");
    EXPECT_EQ(s.Capacity(), 10);
    // Going through std::string keeps the leading zero byte in the data. 2 + 10 bytes exceed the
    // capacity of 10, and the new block is exactly 12, with no spare room for later appends.
    s.Append(std::string("\0cdefghijk", 10).data(), 10);
    EXPECT_EQ(Text(s), std::string("ab\0cdefghijk", 12));
    EXPECT_EQ(s.Capacity(), 12);
    EXPECT_EQ(s.GetBuffer()[12], '\0');
    // A null pointer or a count of 0 leaves the string as it is, even when the other argument
    // looks usable.
    s.Append(nullptr, 3);
    s.Append("zz", 0);
    EXPECT_EQ(s.Length(), 12);

    CAceStr self("0123456789");
    // 10 + 10 bytes do not fit into 10, so the block is replaced while it is also the source. The
    // old block has to live until its bytes have been copied.
    self.Append(self.GetBuffer(), self.Length()); // its own bytes, across a reallocation
    EXPECT_EQ(Text(self), "01234567890123456789");
    self.Append("!");
    EXPECT_EQ(Text(self), "01234567890123456789!");
}

TEST(CAceStrMalloc, MinimumCapacityAndWipeOnReuse)
{
    CAceStr s;
    // The first argument is the wanted capacity and the second asks to keep the content; the
    // result is 1 on success. A request for 5 is raised to the minimum of 10.
    EXPECT_EQ(s.Malloc(5, 0), 1);
    EXPECT_EQ(s.Capacity(), 10);

    CAceStr t("abc");
    const char* block = t.GetBuffer();
    EXPECT_EQ(t.Malloc(4, 1), 1); // room is there: the block is wiped even with keep
    EXPECT_EQ(t.GetBuffer(), block);
    EXPECT_EQ(t.GetBuffer()[0], '\0');
    EXPECT_EQ(t.Capacity(), 10);

    CAceStr kept("abc");
    // Content is carried over only when a larger block is needed and the keep argument is set.
    // Compare the reuse above, where the same argument has no effect.
    EXPECT_EQ(kept.Malloc(30, 1), 1);
    EXPECT_EQ(kept.Capacity(), 30);
    EXPECT_STREQ(kept.GetBuffer(), "abc");
    CAceStr dropped("abc");
    EXPECT_EQ(dropped.Malloc(30, 0), 1);
    EXPECT_STREQ(dropped.GetBuffer(), "");
}

TEST(CAceStrMalloc, FailureLogsAndLeavesNoBlock)
{
    LogCapture cap;
    CAceStr none;
    StringAlloc::FailNext(1);
    EXPECT_EQ(none.Malloc(3, 0), 0);
    // The logged size is the one after the minimum is applied: 3 was asked for and 10 appears.
    EXPECT_TRUE(cap.Has("MEM FAIL[10]"));

    CAceStr s("abc");
    StringAlloc::FailNext(1);
    // Even with the keep argument set, a failed request gives up the old block, so "abc" is gone
    // and length and capacity return to 0.
    EXPECT_EQ(s.Malloc(50, 1), 0);
    EXPECT_TRUE(cap.Has("MEM FAIL[50]"));
    EXPECT_EQ(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 0);
    for (const CapturedLine& line : cap.Lines())
    {
        EXPECT_EQ(line.level, 0u);
        EXPECT_EQ(line.function, "CAceStr::Malloc");
    }

    CAceStr grown("abc");
    StringAlloc::FailNext(1);
    // 3 + 13 bytes need a new block. When that fails, the text held before is lost along with the
    // appended part, and Length is how the caller can notice.
    grown.Append("defghijklmnop");
    EXPECT_EQ(grown.Length(), 0);
    StringAlloc::FailNext(1);
    CAceStr failed("text");
    EXPECT_EQ(failed.GetBuffer(), nullptr);
    EXPECT_EQ(failed.Length(), 0);
}

TEST(CAceStrTrim, DropsOuterBlankBytesOnly)
{
    struct Case
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {" \t\r\nx y\n\r\t ", "x y"}, {"x y", "x y"}, {" \t\r\n ", ""}, {"", ""}, {"\vx\f", "\vx\f"},
    };
    for (const Case& c : cases)
    {
        CAceStr t = CAceStr(c.text).Trim();
        EXPECT_EQ(Text(t), c.expected) << c.text;
        // A text of nothing but blanks still yields a string with a block of at least the minimum
        // size, so it counts as empty text and not as no text.
        ASSERT_NE(t.GetBuffer(), nullptr);
        EXPECT_GE(t.Capacity(), 10);
    }
}

TEST(CAceStrMid, TakesRangesWithinTheText)
{
    struct Case
    {
        const char* text;
        int start;
        int end;
        const char* expected;
    } cases[] = {
        {"abcdef", 1, 3, "bc"},      {"abcdef", -2, -1, "ef"},  {"abcdef", 0, 0, ""},
        {"abcdef", 0, -1, "abcdef"}, {"abcdef", 3, 100, "def"}, {"abcdef", 6, -1, ""},
        {"abcdef", 4, 2, ""},        {"abcdef", -10, 2, "ab"},  {"abcdef", 5, -1, "f"},
        {"abcdef", 0, -7, ""},       {"", 0, -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(CAceStr(c.text).Mid(c.start, c.end)), c.expected)
            << c.text << " Mid(" << c.start << ", " << c.end << ")";
    EXPECT_EQ(CAceStr().Mid(0, -1).Length(), 0);
}

TEST(CAceStrFind, FirstOccurrenceFromAStartPosition)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        int from;
        int expected;
    } cases[] = {
        {"a-->", "-->", 0, 1},  {"a--", "-->", 0, -1},    {"a-->", "-->", 2, -1}, {"a-->", "-->", -1, -1},
        {"a-->", "-->", 9, -1}, {"--> -->", "-->", 1, 4}, {"aaab", "aab", 0, 1},  {"", "-->", 0, -1},
        {"x", "x", 0, 0},       {"abc", "c", 2, 2},       {"abc", "c", 3, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAceStr(c.text).Find(c.pattern, static_cast<int>(std::strlen(c.pattern)), c.from),
                  c.expected)
            << c.text << " / " << c.pattern << " from " << c.from;
    EXPECT_EQ(CAceStr("abc").Find(nullptr, 1, 0), -1);
    EXPECT_EQ(CAceStr("a\0b", 3).Find("\0b", 2, 0), 1); // bytes, not C strings
}

TEST(CAceStrEquals, NeedsBlocksOnBothSides)
{
    // Equality needs the same length and the same bytes, so a common prefix is not enough.
    EXPECT_TRUE(CAceStr::Equals(CAceStr("quro_data"), CAceStr("quro_data")));
    EXPECT_FALSE(CAceStr::Equals(CAceStr("quro_data"), CAceStr("quro_datA")));
    EXPECT_FALSE(CAceStr::Equals(CAceStr("quro"), CAceStr("quro_data")));
    EXPECT_TRUE(CAceStr::Equals(CAceStr(""), CAceStr("")));
    EXPECT_FALSE(CAceStr::Equals(CAceStr(), CAceStr("")));
    // Without a block nothing is equal, not even to another string without one, so this comparison
    // is not reflexive for such strings.
    EXPECT_FALSE(CAceStr::Equals(CAceStr(), CAceStr()));
    CAceStr emptied("abc");
    // Assigning null keeps the block, which is why this string still equals an empty text.
    emptied = static_cast<const char*>(nullptr);
    EXPECT_TRUE(CAceStr::Equals(emptied, CAceStr("")));
}

TEST(CAceStrDebug, LogsTheTextAfterTheIndentation)
{
    LogCapture cap;
    CAceStr s("node");
    s.Debug(0);
    s.Debug(2);
    s.Debug(-3);
    CAceStr().Debug(1);
    const auto lines = cap.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message, " node");
    // The indentation is one space plus four for each level: level 2 gives 1 + 8 = 9. Negative
    // levels count as 0.
    EXPECT_EQ(lines[1].message, std::string(9, ' ') + "node");
    EXPECT_EQ(lines[2].message, " node");
    // A string without a block still writes its line, holding only the 1 + 4 spaces of level 1.
    EXPECT_EQ(lines[3].message, std::string(5, ' '));
    EXPECT_EQ(lines[0].function, "CAceStr::Debug");
    EXPECT_EQ(lines[0].level, 0u);
}

TEST(CAceStrClear, FreesTheBlock)
{
    CAceStr s("abc");
    AObject& base = s; // through the virtual slot
    // Clearing through the base class must reach the string's own override, or the block would
    // remain. Unlike assigning null, it gives the block up, and the string can be filled again
    // later.
    base.Clear();
    EXPECT_EQ(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 0);
    s = "again";
    EXPECT_EQ(Text(s), "again");
}
