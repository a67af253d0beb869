#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "WireBytes.h"
#include "protocol/BMBody.h"

using namespace std::string_literals;

namespace
{
// A head announcing count items in length body bytes.
CBMHead HeadFor(int32_t length, int32_t count)
{
    CBMHead head;
    head.nCommand = 0x130001;
    head.nBodyLength = length;
    head.nItemCount = count;
    return head;
}

std::string ItemText(CBMBody& body, int i)
{
    CBMData* item = body.GetAt(i);
    if (!item || !item->pData) return {};
    return std::string(item->pData.get(), static_cast<size_t>(item->nLength));
}
} // namespace

TEST(WireMessage, DecodesACompleteHandWrittenMessage)
{
    // Head, then four items: "ABCD", an empty item, a Korean text with its NUL (CP949 bytes),
    // and three bytes with a NUL inside.
    const std::string wire = "01"
                             "00130001"
                             "00000004D2"
                             "00007B"
                             "0000000000000000"
                             "0000002E"
                             "04"
                             "00000004ABCD"
                             "00000000"
                             "00000007\xC8\xAB\xB1\xE6\xB5\xBF\0"
                             "00000003a\0b"s;
    ASSERT_EQ(wire.size(), 52u + 46u);
    ExactBytes bytes(wire);

    CBMHead head;
    ASSERT_EQ(head.CopyFrom(bytes.Data()), 1);
    EXPECT_EQ(head.nType, 1);
    EXPECT_EQ(head.nCommand, 0x130001u);
    EXPECT_EQ(head.nUserId, 1234u);
    EXPECT_EQ(head.nUserCode, 123);
    EXPECT_EQ(head.nParam, 0u);
    EXPECT_EQ(head.nBodyLength, 46);
    EXPECT_EQ(head.nItemCount, 4);

    ExactBytes bodyBytes(wire.substr(52));
    CBMBody body;
    ASSERT_EQ(body.CopyFrom(&head, bodyBytes.Data(), bodyBytes.Size()), 1);
    ASSERT_EQ(body.GetCount(), 4);
    EXPECT_EQ(body.m_nSize, 46);
    EXPECT_EQ(body.GetIndexCount(), 4);

    EXPECT_EQ(body.GetAt(0)->nLength, 4);
    EXPECT_STREQ(body.GetAt(0)->pData.get(), "ABCD"); // a NUL stands behind the data
    EXPECT_EQ(body.GetAt(1)->nLength, 0);
    EXPECT_EQ(body.GetAt(1)->pData, nullptr);
    EXPECT_EQ(body.GetAt(2)->nLength, 7);
    EXPECT_STREQ(body.GetAt(2)->pData.get(), "홍길동"); // compiled to the same CP949 bytes
    EXPECT_EQ(ItemText(body, 3), "a\0b"s);
    EXPECT_EQ(body.GetAt(3)->pData[3], '\0');
}

TEST(WireMessage, EncodesTheSameMessageByteForByte)
{
    // Built the way a sender builds it: items appended with AddTail, sizes added by the builder.
    const std::string expected = "01"
                                 "00130001"
                                 "00000004D2"
                                 "00007B"
                                 "0000000000000000"
                                 "00000014"
                                 "02"
                                 "00000004ABCD"
                                 "00000000"s;
    CBMBody body;
    for (const std::string& text : {"ABCD"s, ""s})
    {
        auto item = std::make_unique<CBMData>();
        item->nLength = static_cast<int32_t>(text.size());
        if (!text.empty())
        {
            item->pData = std::make_unique<char[]>(text.size());
            std::memcpy(item->pData.get(), text.data(), text.size());
        }
        ASSERT_EQ(body.AddTail(item.get()), item.get());
        body.m_nSize += 8 + item.release()->nLength;
    }
    CBMHead head;
    head.nCommand = 0x130001;
    head.nUserId = 1234;
    head.nUserCode = 123;
    head.nBodyLength = body.m_nSize;
    head.nItemCount = body.GetCount();

    const int total = 53 + body.m_nSize;
    std::string buffer(static_cast<size_t>(total), '\0');
    char* at = head.Encode(buffer.data());
    for (CBMData* item : body)
    {
        const int space = total - 52 - static_cast<int>(at - buffer.data() - 52);
        const int written = item->CopyTo(at, space);
        ASSERT_EQ(written, 8 + item->nLength);
        at += written;
    }
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(52 + body.m_nSize)), expected);
}

TEST(CBMBody, KeepsSizeExactForAnEmptyItemBehindAFullOne)
{
    ExactBytes bytes("00000004ABCD00000000");
    CBMHead head = HeadFor(20, 2);
    CBMBody body;
    ASSERT_EQ(body.CopyFrom(&head, bytes.Data(), bytes.Size()), 1);
    EXPECT_EQ(body.m_nSize, 20);
    ASSERT_EQ(body.GetCount(), 2);
    EXPECT_EQ(body.GetAt(1)->nLength, 0);
    EXPECT_EQ(body.GetAt(1)->pData, nullptr);
}

TEST(CBMBody, CutsAtTheFirstItemThatDoesNotFitAndKeepsTheEarlierOnes)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int32_t count;
        const char* line;
    } cases[] = {
        {"last item claims more than remains", "00000002XY00000009ABC"s, 2, "MSG_BODY SIZE Faile[11, 9]"},
        // 8 + FFFFFFF9 wraps to 1 in 32 bits; nothing may be copied.
        {"length wraps a 32-bit 8 + L", "00000002XYFFFFFFF9ABCDEFGHIJ"s, 2, "MSG_BODY SIZE Faile[18, -7]"},
        {"length is the largest 32-bit value", "00000002XYFFFFFFFF"s, 2, "MSG_BODY SIZE Faile[8, -1]"},
        {"fewer than 8 bytes for the length", "00000002XY0000"s, 2, "MSG_BODY SIZE Faile[4, 0]"},
        {"more items announced than present", "00000002XY"s, 3, "MSG_BODY SIZE Faile[0, 0]"},
        {"length one beyond the end", "00000002XY00000003AB"s, 2, "MSG_BODY SIZE Faile[10, 3]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExactBytes bytes(c.bytes);
        CBMHead head = HeadFor(bytes.Size(), c.count);
        LogCapture cap;
        CBMBody body;
        EXPECT_EQ(body.CopyFrom(&head, bytes.Data(), bytes.Size()), 0);
        ASSERT_EQ(body.GetCount(), 1);
        EXPECT_EQ(body.m_nSize, 10);
        EXPECT_EQ(ItemText(body, 0), "XY");
        ASSERT_EQ(cap.Lines().size(), 1u);
        EXPECT_EQ(cap.Lines()[0].level, 3u);
        EXPECT_EQ(cap.Lines()[0].function, "CBMData::CopyFrom");
        EXPECT_EQ(cap.Lines()[0].message, c.line);
    }
}

TEST(CBMBody, RefusesBytesThatDoNotMatchTheHead)
{
    ExactBytes bytes("00000004ABCD00000000");
    struct Case
    {
        int32_t length;
        int32_t count;
        int n;
        int result;
        const char* line;
    } cases[] = {
        {20, 2, 19, 0, "    MSG_BODY SIZE Faile[20, 19]"},
        {16, 2, 20, 0, "    MSG_BODY SIZE Faile[16, 20]"},
        {0, 2, 0, 0, "    MSG_BODY SIZE Faile[0]"},
        {-4, 1, -4, 0, "    MSG_BODY SIZE Faile[-4]"},
        {20, 0, 20, 1, nullptr}, // no items announced: nothing decoded
        {20, -1, 20, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        CBMHead head = HeadFor(c.length, c.count);
        LogCapture cap;
        CBMBody body;
        EXPECT_EQ(body.CopyFrom(&head, bytes.Data(), c.n), c.result) << c.length << "/" << c.n;
        EXPECT_EQ(body.GetCount(), 0);
        EXPECT_EQ(body.m_nSize, 0);
        if (c.line)
        {
            ASSERT_EQ(cap.Lines().size(), 1u);
            EXPECT_EQ(cap.Lines()[0].level, 3u);
            EXPECT_EQ(cap.Lines()[0].function, "CBMBody::CopyFrom");
            EXPECT_EQ(cap.Lines()[0].message, c.line);
        }
        else
        {
            EXPECT_TRUE(cap.Lines().empty());
        }
    }
    CBMBody body;
    EXPECT_EQ(body.CopyFrom(nullptr, bytes.Data(), bytes.Size()), 0);
}

TEST(CBMBody, ReadsOnlyTheAnnouncedItemsAndTreatsBadLengthDigitsAsZero)
{
    // One item announced in front of a second: the rest is left alone.
    ExactBytes two("00000004ABCD00000000");
    CBMHead one = HeadFor(20, 1);
    CBMBody first;
    EXPECT_EQ(first.CopyFrom(&one, two.Data(), two.Size()), 1);
    EXPECT_EQ(first.GetCount(), 1);
    EXPECT_EQ(first.m_nSize, 12);

    // A lower-case length reads as 0: an empty item of 8 bytes, and the next one follows it.
    ExactBytes lower("0000000a00000001Z");
    CBMHead head = HeadFor(lower.Size(), 2);
    CBMBody body;
    ASSERT_EQ(body.CopyFrom(&head, lower.Data(), lower.Size()), 1);
    ASSERT_EQ(body.GetCount(), 2);
    EXPECT_EQ(body.GetAt(0)->nLength, 0);
    EXPECT_EQ(ItemText(body, 1), "Z");
    EXPECT_EQ(body.m_nSize, 17);
}

TEST(CBMBody, DeleteAllEmptiesAndZeroesTheSize)
{
    ExactBytes bytes("00000004ABCD00000000");
    CBMHead head = HeadFor(20, 2);
    CBMBody body;
    ASSERT_EQ(body.CopyFrom(&head, bytes.Data(), bytes.Size()), 1);
    body.DeleteAll();
    EXPECT_EQ(body.GetCount(), 0);
    EXPECT_EQ(body.m_nSize, 0);
    EXPECT_EQ(body.GetIndexCount(), 0);
    EXPECT_EQ(body.GetAt(0), nullptr);
}

TEST(CBMData, CopyToWritesLengthAndBytesWithinTheSpace)
{
    CBMData item;
    item.nLength = 3;
    item.pData.reset(new char[3]{'a', '\0', 'b'});

    struct Case
    {
        int space;
        int result;
    } cases[] = {{20, 11}, {11, 11}, {10, -1}, {0, -1}, {-5, -1}};
    for (const Case& c : cases)
    {
        LogCapture cap;
        char buffer[24];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(item.CopyTo(buffer, c.space), c.result) << c.space;
        if (c.result > 0)
        {
            EXPECT_EQ(std::string(buffer, 11), "00000003a\0b"s);
            EXPECT_EQ(std::string(buffer + 11, sizeof buffer - 11), std::string(sizeof buffer - 11, 'x'));
            EXPECT_TRUE(cap.Lines().empty());
        }
        else
        {
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x')); // untouched
            ASSERT_EQ(cap.Lines().size(), 1u);
            EXPECT_EQ(cap.Lines()[0].level, 3u);
            EXPECT_EQ(cap.Lines()[0].function, "CBMData::CopyTo");
            EXPECT_EQ(cap.Lines()[0].message, "MSG_BODY SIZE Faile[" + std::to_string(c.space) + ", 3]");
        }
    }
}

TEST(CBMData, CopyToOfAnEmptyItemWritesOnlyTheLength)
{
    CBMData item;
    char buffer[9];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(item.CopyTo(buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 9), "00000000x"); // no NUL behind an item that fills the space
}

TEST(CBMData, CopyToRefusesAnItemWithoutItsBytes)
{
    LogCapture cap;
    char buffer[32] = {};
    CBMData negative;
    negative.nLength = -9; // 8 + L would look like it fits
    EXPECT_EQ(negative.CopyTo(buffer, 32), -1);
    CBMData missing;
    missing.nLength = 4;
    EXPECT_EQ(missing.CopyTo(buffer, 32), -1);
    EXPECT_TRUE(cap.Has("MSG_BODY SIZE Faile[32, -9]"));
    EXPECT_TRUE(cap.Has("MSG_BODY SIZE Faile[32, 4]"));
}

// The items of a decoded body share one allocation with their bytes: giving an item other
// bytes, decoding into it again, deleting items on their own or with the body, in any order,
// frees each buffer once and the shared one with the last item (ASan checks).
TEST(CBMBody, DecodedItemsShareOneAllocationThatGoesWithTheLast)
{
    const std::string items = "00000003abc"
                              "00000000"
                              "00000002xy"
                              "00000001z"
                              "00000004wxyz"
                              "00000003pqr";
    const CBMHead head = HeadFor(static_cast<int32_t>(items.size()), 6);
    ExactBytes bytes(items);

    for (int order = 0; order < 2; ++order)
    {
        auto body = std::make_unique<CBMBody>();
        ASSERT_EQ(body->CopyFrom(&head, bytes.Data(), bytes.Size()), 1);
        ASSERT_EQ(body->GetCount(), 6);
        EXPECT_EQ(body->GetIndexCount(), 6);
        EXPECT_EQ(body->m_nSize, static_cast<int32_t>(items.size()));
        const char* expected[] = {"abc", nullptr, "xy", "z", "wxyz", "pqr"};
        for (int i = 0; i < 6; ++i)
        {
            if (expected[i])
                EXPECT_STREQ(body->GetAt(i)->pData.get(), expected[i]) << i;
            else
                EXPECT_EQ(body->GetAt(i)->pData, nullptr);
        }

        body->GetAt(0)->pData = std::make_unique<char[]>(2); // the builder's way of giving bytes
        ExactBytes other(std::string("00000002uv"));
        EXPECT_EQ(body->GetAt(2)->CopyFrom(other.Data(), other.Size()), 10);
        EXPECT_STREQ(body->GetAt(2)->pData.get(), "uv");

        if (order == 0)
        {
            body.reset(); // every item with the body
            continue;
        }
        // The body lets its items go (a list that does not own them); they go one by one, the
        // shared allocation with the last, whichever that is.
        std::vector<CBMData*> taken;
        for (int i = 0; i < 6; ++i)
            taken.push_back(body->GetAt(i));
        body->m_bNoDelete = 1;
        body->DeleteAll();
        for (int i : {3, 0, 5, 1, 4})
            delete taken[static_cast<size_t>(i)];
        body.reset();
        EXPECT_STREQ(taken[2]->pData.get(), "uv"); // still alive
        delete taken[2];
    }

    // A standalone item, as builders make them, owns its allocation.
    std::unique_ptr<CBMData> own(new CBMData);
    EXPECT_EQ(own->CopyFrom(bytes.Data(), bytes.Size()), 11);
    EXPECT_STREQ(own->pData.get(), "abc");
}

// A body decodes message after message into the allocation it keeps: a larger message than the
// kept one takes a new one, items still held elsewhere keep theirs, and every item reads right.
TEST(CBMBody, DecodesMessageAfterMessageIntoTheAllocationItKeeps)
{
    const std::string small = "00000002ab";
    const std::string large = "00000010" + std::string(16, 'L') + "00000003xyz";
    const std::string shapes[] = {small, large, small, large, large};
    CBMBody body;
    CBMData* held = nullptr;
    CBMData* dropped = nullptr;
    for (size_t m = 0; m < std::size(shapes); ++m)
    {
        SCOPED_TRACE(m);
        const bool isLarge = shapes[m] == large;
        const CBMHead head = HeadFor(static_cast<int32_t>(shapes[m].size()), isLarge ? 2 : 1);
        ExactBytes bytes(shapes[m]);
        ASSERT_EQ(body.CopyFrom(&head, bytes.Data(), bytes.Size()), 1);
        ASSERT_EQ(body.GetCount(), isLarge ? 2 : 1);
        EXPECT_EQ(ItemText(body, 0), isLarge ? std::string(16, 'L') : "ab");
        if (isLarge)
        {
            EXPECT_EQ(ItemText(body, 1), "xyz");
        }
        if (m == 3)
        {
            // One item outlives its message: the next message cannot reuse that allocation.
            body.m_bNoDelete = 1;
            dropped = body.GetAt(0);
            held = body.GetAt(1);
        }
        body.DeleteAll();
        body.m_bNoDelete = 0;
        delete dropped;
        dropped = nullptr;
    }
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held->pData.get(), "xyz");
    delete held;
}
