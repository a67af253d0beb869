/*
 * Checks a list of string buffers, the splitting and searching that work with it, the list
 * template underneath and a reader for fixed-width numbers. Split cuts text into buffers that the
 * list holds, and GetAt lends them out by index. A CEStringPtr made from such an element adds a
 * share, which lets the element outlive the list. Search is compared both with chosen cases and
 * with std::string::find on generated ones. Input is often copied to the heap at its exact size,
 * so a read beyond the end can be detected.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/StringList.h"

namespace
{
// Exactly n heap bytes with no terminator after them, so any read past n is caught.
struct HeapBytes
{
    explicit HeapBytes(const std::string& s) : bytes(s.begin(), s.end()) {}
    // Empty input becomes a null pointer with size 0, so the empty cases also show that null is
    // accepted together with a length of 0.
    const char* Data() const { return bytes.empty() ? nullptr : bytes.data(); }
    int Size() const { return static_cast<int>(bytes.size()); }
    std::vector<char> bytes;
};

std::vector<std::string> Pieces(CEStringList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i)
    {
        // The handle adds a share for the loop body and returns it at the end of each round. The
        // list keeps its elements, and the bytes are copied out while the handle lives.
        CEStringPtr piece(list.GetAt(i));
        out.emplace_back(piece.Data(), static_cast<size_t>(piece.Length()));
    }
    return out;
}

using Strings = std::vector<std::string>;
} // namespace

TEST(CEStringListSplit, CutsAtEverySeparatorKeepingEmptyPieces)
{
    struct Case
    {
        std::string text;
        std::string separator;
        Strings expected;
    } cases[] = {
        {"a\\b\\c", "\\", {"a", "b", "c"}},
        {"C:\\logs\\", "\\", {"C:", "logs", ""}},
        {"\\logs", "\\", {"", "logs"}},
        {"+10 minute", " ", {"+10", "minute"}},
        {"no separator", ",", {"no separator"}},
        {"", ",", {""}},
        {"a,,b", ",", {"a", "", "b"}},
        {",", ",", {"", ""}},
        {"a::b:::c", "::", {"a", "b", ":c"}},
        {"ab", "abc", {"ab"}},
        {"\xB0\xA1\\\xB3\xAA", "\\", {"\xB0\xA1", "\xB3\xAA"}},
    };
    for (const Case& c : cases)
    {
        CEStringList list;
        const HeapBytes text(c.text);
        const HeapBytes separator(c.separator);
        EXPECT_EQ(list.Split(text.Data(), text.Size(), separator.Data(), separator.Size()),
                  static_cast<int>(c.expected.size()))
            << c.text;
        EXPECT_EQ(Pieces(list), c.expected) << c.text;
    }
}

TEST(CEStringListSplit, ReadsOnlyTheGivenBytesAndAppends)
{
    CEStringList list;
    // The length limits the text, so the third piece of "a,b,c" lies outside the three bytes
    // given.
    EXPECT_EQ(list.Split("a,b,c", 3, ",", 1), 2);
    // The result is the total number of elements in the list, here 2 + 2, not the number this call
    // added.
    EXPECT_EQ(list.Split("x y", 3, " ", 1), 4); // appended after the earlier pieces
    EXPECT_EQ(Pieces(list), (Strings{"a", "b", "x", "y"}));
    list.RemoveAll(1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Split(nullptr, 5, ",", 1), 1); // no text: one empty piece
    // Without a separator the text stays whole, and the result of 2 counts the empty piece from
    // the line before.
    EXPECT_EQ(list.Split("a,b", 3, nullptr, 1), 2);
    EXPECT_EQ(Pieces(list), (Strings{"", "a,b"}));
}

TEST(CEStringListSearch, HorspoolFindsTheLeftmostOccurrence)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        int expected;
    } cases[] = {
        {"hello world", "world", 6},
        {"aaaab", "aab", 2},
        {"abcabd", "abd", 3},
        {"abc", "abc", 0},
        {"abc", "abcd", -1},
        {"abcab", "ab", 0},
        {"xyz", "q", -1},
        {"\xB0\xA1\xB3\xAA", "\xB3\xAA", 2},
        {"a\xFF\xFF"
         "b",
         "\xFF"
         "b",
         2},
    };
    for (const Case& c : cases)
    {
        const HeapBytes text(c.text);
        const HeapBytes pattern(c.pattern);
        EXPECT_EQ(CEStringList::Search(text.Data(), text.Size(), pattern.Data(), pattern.Size()), c.expected)
            << c.text << " / " << c.pattern;
    }
    // An empty pattern is not found, whereas std::string::find would report position 0.
    EXPECT_EQ(CEStringList::Search("abc", 3, "", 0), -1);
}

TEST(CEStringListSearch, AgreesWithAPlainSearch)
{
    // Small alphabets make many partial matches, which is where shift tables go wrong.
    const char alphabet[] = {'a', 'b', '\xFF'};
    // A fixed seed makes each run use the same texts, so a failing pair can be reproduced.
    unsigned seed = 12345;
    // Returns the upper 16 bits, as the low bits of such a generator repeat after short periods.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 3000; ++round)
    {
        std::string text(next() % 12, 'a');
        for (char& c : text)
            c = alphabet[next() % 3];
        // Patterns have 1 to 4 bytes and are never empty, because the two searches disagree on
        // that case. Texts have 0 to 11 bytes, so a pattern may also be longer than its text.
        std::string pattern(1 + next() % 4, 'a');
        for (char& c : pattern)
            c = alphabet[next() % 3];
        const size_t plain = text.find(pattern);
        const int expected = plain == std::string::npos ? -1 : static_cast<int>(plain);
        const HeapBytes heapText(text);
        const HeapBytes heapPattern(pattern);
        ASSERT_EQ(
            CEStringList::Search(heapText.Data(), heapText.Size(), heapPattern.Data(), heapPattern.Size()),
            expected)
            << "text '" << text << "' pattern '" << pattern << "'";
    }
}

TEST(CEListIndex, GetAtIsBoundedAndSeesEveryChange)
{
    CEStringList list;
    list.Split("a b c", 5, " ", 1);
    // An index outside the list gives null on either side, so callers can probe without checking
    // the count first.
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(CEStringPtr(list.GetAt(2)).Data(), std::string("c"));

    auto* added = new EString::_Buffer;
    added->SetBytes("d", 1);
    EXPECT_EQ(list.List().AddTail(added), added);
    // Elements were already read by index before this one was added, so any remembered position or
    // array has to notice the change.
    EXPECT_EQ(list.GetAt(3), added);
    auto* first = new EString::_Buffer;
    first->SetBytes("z", 1);
    // Inserting at the head moves every index up by one, the hardest change for a remembered
    // position to survive.
    list.List().AddHead(first);
    EXPECT_EQ(Pieces(list), (Strings{"z", "a", "b", "c", "d"}));
}

TEST(CEListRemoveAll, DeletesElementsOnlyWhenAsked)
{
    struct Counted
    {
        explicit Counted(int* deaths) : pDeaths(deaths) {}
        ~Counted() { ++*pDeaths; }
        int* pDeaths;
    };
    // Declared before the object that counts into it, so it is still alive when that object's
    // destructor runs at the end of the test.
    int deaths = 0;
    Counted kept(&deaths);
    {
        CEList<Counted, Counted*> list;
        list.AddTail(&kept);
        // With 0 the list only forgets its elements. Deleting here would destroy an object on the
        // stack, which is destroyed again when the test ends.
        list.RemoveAll(0); // the list does not own it
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetAt(0), nullptr);

        list.AddTail(new Counted(&deaths));
        list.AddHead(new Counted(&deaths));
        EXPECT_EQ(list.GetCount(), 2);
        list.RemoveAll(1);
        EXPECT_EQ(deaths, 2);
        list.AddTail(new Counted(&deaths));
    } // the destructor deletes what is left
    // Two deaths came from RemoveAll(1) and one from the list's destructor. The stack object still
    // lives, so it is not in the count.
    EXPECT_EQ(deaths, 3);
}

TEST(CEStringListClear, HeldElementsLoseAShareInsteadOfBeingFreed)
{
    auto* list = new CEStringList;
    // The eleven bytes give three elements, the middle one empty. Elements begin with a count of
    // 0, and each handle made below adds one.
    list->Split("kept,,other", 11, ",", 1);
    CEStringPtr held(list->GetAt(0));
    CEStringPtr heldEmpty(list->GetAt(1)); // an element without a block
    auto* twice = new CEStringPtr(list->GetAt(2));
    CEStringPtr twiceMore(list->GetAt(2));
    EXPECT_EQ(held.Buffer()->nShare, 1);
    EXPECT_EQ(twiceMore.Buffer()->nShare, 2);

    // Clear gives up the list's own hold: an element with shares loses one and stays alive, one
    // without shares would be freed. "other" had two handles and drops from 2 to 1, "kept" from 1
    // to 0.
    list->Clear();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(held.Buffer()->nShare, 0);
    EXPECT_STREQ(held.Data(), "kept");
    EXPECT_EQ(heldEmpty.Buffer()->nShare, 0);
    EXPECT_EQ(twiceMore.Buffer()->nShare, 1);
    // The count falls from 1 to 0 and the bytes stay, because the remaining handle is now the sole
    // owner.
    delete twice;
    EXPECT_STREQ(twiceMore.Data(), "other");
    delete list; // the handles free their elements as they go
}

TEST(CEStringReaderReadInt, ReadsFixedWidthFields)
{
    struct Case
    {
        const char* text;
        int position;
        int width;
        int result;
        int value;
        int nextPosition;
    } cases[] = {
        {"2024-10", 0, 4, 1, 2024, 4},
        {" 9", 0, 2, 1, 9, 2},
        {"-5", 0, 2, 1, -5, 2},
        {"+7", 0, 2, 1, 7, 2},
        {"1x", 0, 2, 1, -1, 2},
        {"-x", 0, 2, 1, -1, 2},    // unreadable stays -1 whatever the sign
        {"12345", 4, 2, 0, -1, 6}, // the field runs past the text
        {"  ", 0, 2, 1, 0, 2},
        {"123", 0, 0, 1, 123, 3}, // width 0: to the end
        {"123", 3, 0, 1, -1, 3},
        {"12", 10, 2, 0, -1, 12}, // a position already past the end reads nothing
        {"12", 0, -1, 0, -1, 0},
    };
    for (const Case& c : cases)
    {
        const std::string text(c.text);
        std::vector<char> heap(text.begin(), text.end());
        heap.push_back('\0'); // exactly the text and its terminator
        CEStringReader reader(heap.data());
        reader.m_nPos = c.position;
        // Starts at a value that no case expects, so a call that leaves the output untouched is
        // noticed.
        int value = 12345;
        EXPECT_EQ(reader.ReadInt(value, c.width), c.result) << c.text << " width " << c.width;
        EXPECT_EQ(value, c.value) << c.text << " width " << c.width;
        EXPECT_EQ(reader.m_nPos, c.nextPosition) << c.text << " width " << c.width;
    }
}

TEST(CEStringReaderReadInt, WalksATimeText)
{
    CEStringReader reader("2024-02-29 23:59:07");
    EXPECT_EQ(reader.m_nLength, 19);
    int fields[6] = {};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i)
    {
        // ReadInt stops right behind its digits, at 4 after the year, and knows nothing of
        // separators. Without this step the month field would read "-0" instead of "02".
        if (i > 0) ++reader.m_nPos; // the caller checks and skips the literal between fields
        EXPECT_EQ(reader.ReadInt(fields[i], widths[i]), 1);
    }
    EXPECT_EQ(std::vector<int>(fields, fields + 6), (std::vector<int>{2024, 2, 29, 23, 59, 7}));
    int past = 0;
    // The six fields and five separators use up all 19 bytes, so even a width of 1 no longer fits.
    EXPECT_EQ(reader.ReadInt(past, 1), 0);

    CEStringReader none(nullptr);
    EXPECT_EQ(none.m_nLength, 0);
    EXPECT_EQ(none.ReadInt(past, 2), 0);
    // A failed read overwrites the output with -1 instead of leaving the earlier value in place.
    EXPECT_EQ(past, -1);
}
