/*
 * Checks a string whose bytes live in a separate buffer object with its own length, capacity and
 * share count. CEString and CEStringPtr are handles that cache the buffer's data pointer and
 * length, so the tests compare both sides. Copying a CEString makes a second buffer, whereas a
 * CEStringPtr joins an existing one and raises its count. The buffer's own Append and Set
 * operations are also tested directly, because they follow different rules for growth. Failed
 * allocations are forced through StringAlloc::FailNext.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "util/EString.h"
#include "util/StringAlloc.h"

namespace
{
// Uses the cached length and pointer of the handle, so a stale cache would show in the compared
// text.
std::string Text(const CEString& s)
{
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}

// The cached fields agree with the buffer and the byte after the content is 0.
void ExpectConsistent(const CEString& s)
{
    // A string that never held text has no buffer at all, which is a valid state. The check on the
    // data needs a block as well, as an empty buffer may have none.
    if (!s.Buffer()) return;
    EXPECT_EQ(s.Length(), s.Buffer()->nLength);
    if (s.Buffer()->pData)
    {
        EXPECT_EQ(s.Data(), s.Buffer()->pData);
        EXPECT_EQ(s.Data()[s.Length()], '\0');
    }
}
} // namespace

TEST(CEStringAssign, TakesCountedOrTerminatedBytes)
{
    struct Case
    {
        const char* text;
        int n;
        std::string expected;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 0, "abc"},
        {"abc", -1, "abc"},
        {"a\0b", 3, std::string("a\0b", 3)}, // a counted text runs past a 0 byte
    };
    for (const Case& c : cases)
    {
        CEString s;
        s.Assign(c.text, c.n);
        EXPECT_EQ(Text(s), c.expected) << c.text << " n=" << c.n;
        ExpectConsistent(s);
    }
}

TEST(CEStringAssign, EmptyOrNullTextLeavesABufferWithoutBlock)
{
    for (const char* text : {"", static_cast<const char*>(nullptr)})
    {
        CEString s;
        s.Assign("previous content", 0);
        // Assigning an empty or null text drops the block and keeps the buffer object. Data then
        // still returns an empty string rather than null.
        s.Assign(text, 0);
        ASSERT_NE(s.Buffer(), nullptr);
        EXPECT_EQ(s.Buffer()->pData, nullptr);
        EXPECT_EQ(s.Buffer()->nCapacity, 0);
        EXPECT_EQ(s.Length(), 0);
        EXPECT_STREQ(s.Data(), "");
    }
}

TEST(CEStringAssign, ShorterTextReusesTheBlockAndTerminates)
{
    CEString s;
    s.Assign("abcdefgh", 0);
    const char* block = s.Data();
    s.Assign("xy", 0);
    EXPECT_EQ(s.Data(), block);
    EXPECT_STREQ(s.Data(), "xy");
    // The capacity leaves out the terminator, is exactly the 8 bytes first assigned, and does not
    // shrink with the shorter text.
    EXPECT_EQ(s.Buffer()->nCapacity, 8);
    // Source and destination overlap in one block, so the byte must survive until it has been
    // moved to the front.
    s.Assign(s.Data() + 1, 1); // a part of its own text
    EXPECT_STREQ(s.Data(), "y");
}

TEST(CEStringMid, CutsRangesWithNegativePositionsFromTheEnd)
{
    struct Case
    {
        const char* text;
        int start;
        int end;
        const char* expected;
    } cases[] = {
        {"name.dll", 0, -5, "name"}, {"abc", 0, -5, ""},        {"abcd", 3, -1, "d"},
        {"abcd", 4, -1, ""},         {"abcd", 5, -1, ""},       {"abcd", 0, 15, "abcd"},
        {"abcd", 2, 15, "cd"},       {"abcd", -2, -1, "cd"},    {"abcd", 1, 1, ""},
        {"abcd", 3, 1, ""},          {"abcd", -10, -1, "abcd"}, {"", 0, -1, ""},
    };
    for (const Case& c : cases)
    {
        CEString s;
        s.Assign(c.text, 0);
        CEString m = s.Mid(c.start, c.end);
        EXPECT_EQ(Text(m), c.expected) << c.text << " Mid(" << c.start << ", " << c.end << ")";
        ExpectConsistent(m);
    }
    CEString never;
    EXPECT_EQ(never.Mid(0, -1).Length(), 0);
}

TEST(CEStringMid, CutsAModulePathToItsFileName)
{
    struct Case
    {
        const char* path;
        int backslash;
        const char* name;
    } cases[] = {{"C:\\Program Files\\Orv\\OrvSock.dll", 20, "OrvSock.dll"},
                 {"OrvSock.dll", -1, "OrvSock.dll"},
                 {"C:\\dir\\", 6, ""}};
    for (const Case& c : cases)
    {
        CEString path;
        path.Assign(c.path, 0);
        EXPECT_EQ(path.LastBackslash(), c.backslash) << c.path;
        // The -1 for "no backslash" works without a special case: adding 1 gives 0, so the whole
        // text is taken. A path ending in a backslash starts the cut at its own length and yields
        // an empty name.
        EXPECT_EQ(Text(path.Mid(path.LastBackslash() + 1, -1)), c.name) << c.path;
    }
    EXPECT_EQ(CEString().LastBackslash(), -1);
}

TEST(CEStringFormat, PrintsAnyLengthIntoAnExactBlock)
{
    CEString name("OrvSock_%lld", static_cast<long long>(1234567890123LL));
    EXPECT_EQ(Text(name), "OrvSock_1234567890123");
    // The block is sized to the printed text, 8 + 13 = 21 bytes here, with no slack for later
    // appends.
    EXPECT_EQ(name.Buffer()->nCapacity, name.Length());
    ExpectConsistent(name);

    // Long enough to fail if the text were printed into a fixed buffer of a few kilobytes.
    const std::string longText(5000, 'k');
    CEString big("[%s|%d]", longText.c_str(), -7);
    EXPECT_EQ(Text(big), "[" + longText + "|-7]");
    ExpectConsistent(big);
}

TEST(CEStringFormat, NothingToPrintGivesAFreshEmptyBuffer)
{
    // Printing nothing gives a buffer without a block, the same state as assigning an empty text.
    CEString empty("%s", "");
    ASSERT_NE(empty.Buffer(), nullptr);
    EXPECT_EQ(empty.Buffer()->pData, nullptr);
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_STREQ(empty.Data(), "");
}

TEST(CEStringDecimal, AppendDecimalPadsAndSignsWithinTheWidth)
{
    struct Case
    {
        int64_t value;
        int width;
        const char* expected;
    } cases[] = {
        {2024, 4, "2024"},
        {9, 2, "09"},
        {-12, 5, "-0012"},
        {-5, 2, "-5"},
        {-12, 2, "-12"},
        {7, 2, "07"},
        {-5, 0, "-5"},
        {0, 0, "0"},
        {0, 3, "000"},
        {123, 2, "123"},
        {INT64_MIN, 0, "-9223372036854775808"},
        {INT64_MAX, 0, "9223372036854775807"},
        {1, 40, "00000000000000000000000000000001"}, // the width is limited to 32
    };
    for (const Case& c : cases)
    {
        EString::_Buffer buf;
        // Some text comes first, so that a number written at the start instead of appended would
        // be noticed.
        buf.AppendBytes("t=", 2);
        buf.AppendDecimal(c.value, c.width);
        EXPECT_EQ(std::string(buf.pData, static_cast<size_t>(buf.nLength)), std::string("t=") + c.expected)
            << c.value << " width " << c.width;
        EXPECT_EQ(buf.pData[buf.nLength], '\0');
    }
}

TEST(CEStringDecimal, ValueConstructorGivesThePlainDecimalForm)
{
    EXPECT_EQ(Text(CEString(static_cast<int64_t>(8080))), "8080");
    // The cast matters most for 0, as a bare 0 would convert to a text pointer just as well as to
    // an integer.
    EXPECT_EQ(Text(CEString(static_cast<int64_t>(0))), "0");
    EXPECT_EQ(Text(CEString(static_cast<int64_t>(-42))), "-42");
    EXPECT_EQ(Text(CEString(INT64_MIN)), "-9223372036854775808");
}

TEST(EStringBuffer, AppendGrowsByHalfAndSetBytesSizesExactly)
{
    EString::_Buffer buf;
    // Appending reserves half as much again as is needed, rounded down, while SetBytes takes
    // exactly what is asked for. Appends that come in small steps thus reallocate less often.
    buf.AppendBytes("abcd", 4); // needed 4: capacity 4 + 2
    EXPECT_EQ(buf.nCapacity, 6);
    buf.AppendBytes("ef", 2); // fits
    EXPECT_EQ(buf.nCapacity, 6);
    buf.AppendChar('g'); // needed 7: capacity 7 + 3
    EXPECT_EQ(buf.nCapacity, 10);
    EXPECT_STREQ(buf.pData, "abcdefg");
    buf.AppendBytes("xyz", 0);
    // 14 bytes exceed the capacity of 10, so the source block is replaced during the append and
    // must be read before it is freed. The new capacity is 14 + 7 = 21.
    buf.AppendBytes(buf.pData, buf.nLength); // its own content, across a reallocation
    EXPECT_STREQ(buf.pData, "abcdefgabcdefg");
    EXPECT_EQ(buf.nCapacity, 21);

    buf.SetBytes("0123456789012345678901234", 25);
    EXPECT_EQ(buf.nCapacity, 25);
    buf.SetBytes("ab", 2);
    EXPECT_EQ(buf.nCapacity, 25);
    EXPECT_EQ(buf.nLength, 2);
    EXPECT_STREQ(buf.pData, "ab");
    buf.SetBytes("zz", 0); // empties and zeroes the block, which stays
    EXPECT_EQ(buf.nLength, 0);
    ASSERT_NE(buf.pData, nullptr);
    // Reads 26 bytes, the capacity of 25 and the terminator, to show that the whole block was
    // cleared.
    EXPECT_EQ(std::string(buf.pData, 26), std::string(26, '\0'));
}

TEST(CEStringCopy, CopiesNeverShareABuffer)
{
    CEString a;
    a.Assign("shared?", 0);
    CEString b(a);
    EXPECT_NE(b.Buffer(), a.Buffer());
    EXPECT_NE(b.Data(), a.Data());
    EXPECT_EQ(Text(b), "shared?");
    // The count holds further owners only, so 0 means exactly one handle.
    EXPECT_EQ(b.Buffer()->nShare, 0);

    CEString c;
    c = a;
    EXPECT_NE(c.Buffer(), a.Buffer());
    // Changing the source after both copies were made shows that neither the copy constructor nor
    // the assignment shares bytes.
    a.Assign("changed", 0);
    EXPECT_EQ(Text(b), "shared?");
    EXPECT_EQ(Text(c), "shared?");

    CEString moved(std::move(a));
    EXPECT_EQ(Text(moved), "changed");
    // After a move the source has no buffer, so only the new handle is left to free it.
    EXPECT_EQ(a.Buffer(), nullptr);
}

TEST(CEStringShare, HandlesOnOneBufferOnlyLowerTheCountUntilTheLast)
{
    // The first handle owns the buffer; each further one adds a share.
    auto* owner = new CEString;
    owner->Assign("element", 0);
    EString::_Buffer* buf = owner->Buffer();
    auto* second = new CEStringPtr(buf);
    auto* third = new CEStringPtr(buf);
    // Three handles give a count of 2, because the first owner is not counted.
    EXPECT_EQ(buf->nShare, 2);
    EXPECT_EQ(Text(*third), "element");

    // The handle that created the buffer has no special role: deleting it first only lowers the
    // count. The buffer goes when a handle is deleted while the count is already 0.
    delete owner;
    EXPECT_EQ(buf->nShare, 1);
    delete second;
    EXPECT_EQ(buf->nShare, 0);
    EXPECT_EQ(Text(*third), "element"); // still alive
    delete third;                       // frees it: the leak checker sees nothing left
}

TEST(CEStringAlloc, FailedAllocationsLeaveEmptyStrings)
{
    CEString s;
    s.Assign("abc", 0);
    StringAlloc::FailNext(1);
    // The old text is not kept as a fallback. After the failure the buffer object remains, but
    // without a block and with length 0.
    s.Assign("a longer text that needs a new block", 0);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Buffer()->pData, nullptr);

    StringAlloc::FailNext(1);
    CEString formatted("%d-%d", 1, 2);
    EXPECT_EQ(formatted.Length(), 0);
    EXPECT_STREQ(formatted.Data(), "");

    EString::_Buffer buf;
    buf.AppendBytes("abc", 3);
    StringAlloc::FailNext(1);
    // 3 + 7 bytes need a new block, and the failed append loses the first three bytes too.
    buf.AppendBytes("defghij", 7);
    EXPECT_EQ(buf.pData, nullptr);
    EXPECT_EQ(buf.nLength, 0);
    StringAlloc::FailNext(0);
    // A buffer that lost its block stays usable, and the next append allocates afresh.
    buf.AppendChar('x');
    EXPECT_STREQ(buf.pData, "x");
}
