#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MsgInbox.h"
#include "protocol/BMBody.h"

namespace
{
// A body of text items, each stored with its terminating zero as a received item is.
CBMBody* MakeBody(const std::vector<std::string>& texts)
{
    auto* body = new CBMBody;
    for (const std::string& text : texts)
    {
        auto* item = new CBMData;
        item->nLength = static_cast<int32_t>(text.size());
        item->pData = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(item->pData.get(), text.c_str(), text.size() + 1);
        body->AddTail(item);
        body->m_nSize += 8 + item->nLength;
    }
    return body;
}
} // namespace

TEST(MsgInbox, ReadsItemsByHandleAndIndex)
{
    CMsgInbox inbox;
    CMsgInbox::Handle h = inbox.Append(MakeBody({"01012345678", "홍길동", ""}));
    ASSERT_NE(h, 0u);
    EXPECT_EQ(inbox.ItemCount(h), 3);
    EXPECT_STREQ(inbox.Item(h, 0), "01012345678");
    EXPECT_STREQ(inbox.Item(h, 1), "홍길동");
    EXPECT_STREQ(inbox.Item(h, 2), "");
    EXPECT_EQ(inbox.Item(h, 3), nullptr) << "index equal to the count";
    EXPECT_EQ(inbox.Item(h, -1), nullptr);
}

TEST(MsgInbox, HandlesThatWereNeverIssuedFindNothing)
{
    CMsgInbox inbox;
    CMsgInbox::Handle h = inbox.Append(MakeBody({"a"}));
    for (CMsgInbox::Handle bogus : {CMsgInbox::Handle{0}, h + 1, h - sizeof(void*), ~CMsgInbox::Handle{0}})
    {
        EXPECT_EQ(inbox.ItemCount(bogus), 0);
        EXPECT_EQ(inbox.Item(bogus, 0), nullptr);
        inbox.Remove(bogus);
    }
    EXPECT_EQ(inbox.Count(), 1);
    EXPECT_STREQ(inbox.Item(h, 0), "a");
}

TEST(MsgInbox, RemovingFromTheMiddleKeepsTheOthersInOrder)
{
    CMsgInbox inbox;
    std::vector<CMsgInbox::Handle> handles;
    for (int i = 0; i < 5; ++i)
        handles.push_back(inbox.Append(MakeBody({"m" + std::to_string(i)})));
    inbox.Remove(handles[2]);
    inbox.Remove(handles[2]); // a second removal changes nothing
    EXPECT_EQ(inbox.Count(), 4);
    EXPECT_EQ(inbox.ItemCount(handles[2]), 0);
    for (int i : {0, 1, 3, 4})
        EXPECT_STREQ(inbox.Item(handles[i], 0), ("m" + std::to_string(i)).c_str());
    inbox.Remove(handles[0]);
    inbox.Remove(handles[4]);
    EXPECT_STREQ(inbox.Item(handles[1], 0), "m1");
    EXPECT_STREQ(inbox.Item(handles[3], 0), "m3");
}

TEST(MsgInbox, RemovedEntryIsReusedFirstAndItsHandleNamesTheNewMessage)
{
    CMsgInbox inbox;
    CMsgInbox::Handle keep = inbox.Append(MakeBody({"keep"}));
    CMsgInbox::Handle old = inbox.Append(MakeBody({"old"}));
    inbox.Remove(old);
    CMsgInbox::Handle next = inbox.Append(MakeBody({"new"}));
    EXPECT_EQ(next, old);
    EXPECT_STREQ(inbox.Item(old, 0), "new");
    EXPECT_STREQ(inbox.Item(keep, 0), "keep");
}

TEST(MsgInbox, BlocksOfTenAreReleasedWhenTheLastEntryGoes)
{
    CMsgInbox inbox;
    std::vector<CMsgInbox::Handle> handles;
    for (int i = 0; i < 11; ++i)
        handles.push_back(inbox.Append(MakeBody({"x"})));
    EXPECT_EQ(inbox.BlockCount(), 2);
    for (CMsgInbox::Handle h : handles)
        inbox.Remove(h);
    EXPECT_EQ(inbox.Count(), 0);
    EXPECT_EQ(inbox.BlockCount(), 0);
    inbox.Append(MakeBody({"again"}));
    EXPECT_EQ(inbox.BlockCount(), 1);
}

TEST(MsgInbox, EmptyingDeletesEveryBodyAndForgetsEveryHandle)
{
    CMsgInbox inbox;
    CMsgInbox::Handle a = inbox.Append(MakeBody({"a", "b"}));
    CMsgInbox::Handle b = inbox.Append(MakeBody({}));
    EXPECT_EQ(inbox.ItemCount(b), 0) << "a message without items";
    inbox.RemoveAll();
    EXPECT_EQ(inbox.Count(), 0);
    EXPECT_EQ(inbox.BlockCount(), 0);
    EXPECT_EQ(inbox.ItemCount(a), 0);
    EXPECT_EQ(inbox.Item(a, 0), nullptr);
}

TEST(MsgInbox, ReadsAStaleIndexAfterItemsWereAdded)
{
    CMsgInbox inbox;
    CBMBody* body = MakeBody({"one"});
    body->BuildIndex();
    auto* item = new CBMData;
    item->nLength = 3;
    item->pData = std::make_unique<char[]>(4);
    std::memcpy(item->pData.get(), "two", 4);
    body->AddTail(item);
    CMsgInbox::Handle h = inbox.Append(body);
    EXPECT_STREQ(inbox.Item(h, 1), "two");
}
