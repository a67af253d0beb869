#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MsgInbox.h"
#include "protocol/BMBody.h"

namespace
{
// A body of text items, each stored with its terminating zero as a received item is.
CBMBody* MakeBody(const std::vector<std::string>& texts)
{
    // The body is returned as a raw owning pointer. Tests that pass the pointer itself to Append
    // leave its deletion to the inbox; the last test passes a reference and keeps ownership.
    auto* body = new CBMBody;
    for (const std::string& text : texts)
    {
        auto* item = new CBMData;
        // The length leaves out the terminating zero although the buffer has room for it: "abc"
        // gets nLength 3 in 4 bytes.
        item->nLength = static_cast<int32_t>(text.size());
        item->pData = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(item->pData.get(), text.c_str(), text.size() + 1);
        body->AddTail(item);
        // Eight bytes are counted per item besides its text, without the terminating zero, so
        // {"a", "b"} gives 9 + 9 = 18.
        body->m_nSize += 8 + item->nLength;
    }
    return body;
}

// "m<i>", appended in steps: GCC 12 flags "m" + std::to_string(i) with a false -Wrestrict at -O3.
std::string Name(int i, const char* prefix = "m")
{
    std::string name = prefix;
    name += std::to_string(i);
    return name;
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
    // An empty text still has its one zero byte, so it reads as an empty string; null is kept for
    // a bad index or an item without bytes.
    EXPECT_STREQ(inbox.Item(h, 2), "");
    EXPECT_EQ(inbox.Item(h, 3), nullptr) << "index equal to the count";
    EXPECT_EQ(inbox.Item(h, -1), nullptr);
}

TEST(MsgInbox, HandlesThatWereNeverIssuedFindNothing)
{
    CMsgInbox inbox;
    const auto findsNothing = [&inbox](CMsgInbox::Handle h)
    {
        // Zero, a small number, addresses just beside h and the value with all bits set: a lookup
        // has to reject each of them. The handle h itself is not among them, so the helper also
        // works while h is live.
        for (CMsgInbox::Handle bogus :
             {CMsgInbox::Handle{0}, CMsgInbox::Handle{8}, h + 1, h - sizeof(void*), ~CMsgInbox::Handle{0}})
        {
            EXPECT_EQ(inbox.ItemCount(bogus), 0);
            EXPECT_EQ(inbox.Item(bogus, 0), nullptr);
            inbox.Remove(bogus);
        }
    };
    findsNothing(0); // an inbox without blocks
    CMsgInbox::Handle h = inbox.Append(MakeBody({"a"}));
    findsNothing(h);
    // The Remove calls on bogus handles must not have taken the real message with them.
    EXPECT_EQ(inbox.Count(), 1);
    EXPECT_STREQ(inbox.Item(h, 0), "a");
    inbox.Remove(h);
    findsNothing(h); // its blocks released again
}

TEST(MsgInbox, RemovingFromTheMiddleKeepsTheOthersInOrder)
{
    CMsgInbox inbox;
    std::vector<CMsgInbox::Handle> handles;
    for (int i = 0; i < 5; ++i)
        handles.push_back(inbox.Append(MakeBody({Name(i)})));
    inbox.Remove(handles[2]);
    inbox.Remove(handles[2]); // a second removal changes nothing
    EXPECT_EQ(inbox.Count(), 4);
    // Removal leaves a hole and does not shift the entries behind it, so the handles of the other
    // four messages stay valid.
    EXPECT_EQ(inbox.ItemCount(handles[2]), 0);
    for (int i : {0, 1, 3, 4})
        EXPECT_STREQ(inbox.Item(handles[i], 0), Name(i).c_str());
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
    // The value of a removed handle comes back for the next message. Code that holds on to a
    // handle after Remove can therefore read a different message through it, as the next
    // expectation shows.
    EXPECT_EQ(next, old);
    EXPECT_STREQ(inbox.Item(old, 0), "new");
    EXPECT_STREQ(inbox.Item(keep, 0), "keep");
}

// The messages of one receive count as appended at its start: an entry removed meanwhile is
// reused from the next receive on, or as soon as no free entry is left.
TEST(MsgInbox, AnEntryRemovedDuringAReceiveIsReusedByTheNextOne)
{
    CMsgInbox inbox;
    const auto append = [&](const char* text, bool startsReceive)
    {
        const std::unique_ptr<CBMBody> body(MakeBody({text}));
        return inbox.Append(*body, startsReceive);
    };
    const CMsgInbox::Handle kept = append("kept", true);
    const CMsgInbox::Handle first = append("first", false);
    inbox.Remove(first);
    const CMsgInbox::Handle same = append("same receive", false);
    EXPECT_NE(same, first) << "a free entry of the block";
    const CMsgInbox::Handle next = append("next receive", true);
    EXPECT_EQ(next, first);
    EXPECT_STREQ(inbox.Item(first, 0), "next receive");

    // The block's other entries in use; one removed; the receive that goes on takes it rather
    // than a new block.
    std::vector<CMsgInbox::Handle> handles{kept, same, next};
    while (handles.size() < CMsgInbox::kBlockSize)
        handles.push_back(append("fill", false));
    inbox.Remove(handles[4]);
    EXPECT_EQ(append("no free entry left", false), handles[4]);
    EXPECT_EQ(inbox.BlockCount(), 1);
    EXPECT_EQ(inbox.Count(), static_cast<int32_t>(CMsgInbox::kBlockSize));
    EXPECT_EQ(inbox.ItemCount(same), 1);
}

TEST(MsgInbox, BlocksOfTenAreReleasedWhenTheLastEntryGoes)
{
    CMsgInbox inbox;
    std::vector<CMsgInbox::Handle> handles;
    // Eleven messages are one more than a block holds, so the last one forces a second block.
    for (int i = 0; i < 11; ++i)
        handles.push_back(inbox.Append(MakeBody({"x"})));
    EXPECT_EQ(inbox.BlockCount(), 2);
    for (CMsgInbox::Handle h : handles)
        inbox.Remove(h);
    EXPECT_EQ(inbox.Count(), 0);
    EXPECT_EQ(inbox.BlockCount(), 0);
    // With no block left, an append has to start a new one. This message is left for the inbox's
    // destructor.
    inbox.Append(MakeBody({"again"}));
    EXPECT_EQ(inbox.BlockCount(), 1);
}

TEST(MsgInbox, EmptyingDeletesEveryBodyAndForgetsEveryHandle)
{
    CMsgInbox inbox;
    CMsgInbox::Handle a = inbox.Append(MakeBody({"a", "b"}));
    CMsgInbox::Handle b = inbox.Append(MakeBody({}));
    // Zero is also the answer for an unknown handle, so the count alone does not tell an empty
    // message from a missing one.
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
    // The index is built while the body has one item, and the second is added afterwards. Reading
    // index 1 must reach the new item and not rely on the outdated index.
    body->BuildIndex();
    auto* item = new CBMData;
    item->nLength = 3;
    item->pData = std::make_unique<char[]>(4);
    std::memcpy(item->pData.get(), "two", 4);
    body->AddTail(item);
    CMsgInbox::Handle h = inbox.Append(body);
    EXPECT_STREQ(inbox.Item(h, 1), "two");
}

TEST(MsgInbox, OnlyTheStartOfALiveEntryIsAHandle)
{
    CMsgInbox inbox;
    std::vector<CMsgInbox::Handle> handles;
    // 2 * 10 + 3 = 23 messages fill two blocks and start a third, so the probes cover full blocks
    // as well as a partly used one.
    for (int i = 0; i < 2 * CMsgInbox::kBlockSize + 3; ++i)
        handles.push_back(inbox.Append(MakeBody({Name(i)})));
    // Entry 4 lies inside the first block and entry 10 opens the second. Nothing is appended
    // afterwards, so both handles stay stale during the probing.
    inbox.Remove(handles[4]);
    inbox.Remove(handles[CMsgInbox::kBlockSize]);
    // Every address in and around the blocks: only the entries still holding a message count.
    for (CMsgInbox::Handle h : handles)
        for (CMsgInbox::Handle probe = h - 64; probe != h + 64; ++probe)
        {
            // Finds which entry, if any, starts at the probed address. If none does, at ends as
            // handles.size() and the probe must find nothing.
            size_t at = 0;
            while (at < handles.size() && handles[at] != probe)
                ++at;
            const bool live = at < handles.size() && at != 4 && at != CMsgInbox::kBlockSize;
            ASSERT_EQ(inbox.ItemCount(probe), live ? 1 : 0) << "probe " << probe - h << " from entry " << at;
            if (live)
                ASSERT_STREQ(inbox.Item(probe, 0), Name(static_cast<int>(at)).c_str());
            else
                ASSERT_EQ(inbox.Item(probe, 0), nullptr);
        }
}

TEST(MsgInbox, StaleHandlesFindNothingUntilTheirEntryIsReused)
{
    CMsgInbox inbox;
    std::vector<CMsgInbox::Handle> handles;
    // 25 messages take three blocks, of 10, 10 and 5. Removing the 12 odd ones leaves 13, with
    // some in each block, so no block is released.
    for (int i = 0; i < 25; ++i)
        handles.push_back(inbox.Append(MakeBody({Name(i)})));
    // Every other entry goes: its handle is stale while the block it lies in lives on.
    for (int i = 1; i < 25; i += 2)
        inbox.Remove(handles[i]);
    for (int i = 0; i < 25; ++i)
    {
        EXPECT_EQ(inbox.ItemCount(handles[i]), i % 2 ? 0 : 1) << i;
        if (i % 2 == 0)
        {
            EXPECT_STREQ(inbox.Item(handles[i], 0), Name(i).c_str());
        }
    }
    inbox.Remove(handles[3]); // a removal through a stale handle changes nothing
    EXPECT_EQ(inbox.Count(), 13);

    // The most recently freed entry is taken first, so the handles come back in reverse.
    for (int i = 23; i >= 1; i -= 2)
        EXPECT_EQ(inbox.Append(MakeBody({Name(i, "again")})), handles[i]);
    EXPECT_EQ(inbox.Count(), 25);
    // The 12 new messages filled exactly the 12 freed entries, so no fourth block was needed.
    EXPECT_EQ(inbox.BlockCount(), 3);
    EXPECT_STREQ(inbox.Item(handles[7], 0), "again7");
    EXPECT_STREQ(inbox.Item(handles[8], 0), "m8");
}

TEST(MsgInbox, ItemsKeepTheirBytesAndItemsWithoutBytesReadAsNull)
{
    CMsgInbox inbox;
    auto* body = MakeBody({"first"});
    auto* binary = new CBMData; // a received item with a zero byte inside
    binary->nLength = 5;
    binary->pData = std::make_unique<char[]>(6);
    std::memcpy(binary->pData.get(), "ab\0cd", 6);
    body->AddTail(binary);
    body->AddTail(new CBMData); // length 0, received without bytes
    // MakeBody counted only "first", so the two items added by hand are counted here: 8 + 5 for
    // the binary one and 8 for the one without bytes.
    body->m_nSize += 8 + 5 + 8;
    CMsgInbox::Handle h = inbox.Append(body);
    ASSERT_EQ(inbox.ItemCount(h), 3);
    EXPECT_STREQ(inbox.Item(h, 0), "first");
    ASSERT_NE(inbox.Item(h, 1), nullptr);
    // Compared as memory because a string comparison would stop at the inner zero, after "ab".
    EXPECT_EQ(std::memcmp(inbox.Item(h, 1), "ab\0cd", 6), 0) << "the bytes and a zero behind them";
    EXPECT_EQ(inbox.Item(h, 2), nullptr);
}

TEST(MsgInbox, ReadsAndRemovesInAnyOrderAmongManyKept)
{
    CMsgInbox inbox;
    constexpr int kKept = 3000;
    std::vector<CMsgInbox::Handle> handles;
    for (int i = 0; i < kKept; ++i)
        handles.push_back(inbox.Append(MakeBody({Name(i), "x"})));
    EXPECT_EQ(inbox.BlockCount(), kKept / CMsgInbox::kBlockSize);
    // Remove from the middle outwards; the rest stay readable by their own handles.
    for (int d = 0; d < kKept / 2; ++d)
    {
        // The first pass removes 1500 and 1499, the last one 2999 and 0. The first and last
        // messages are thus still there at each check, the latest of which runs at d = 1250.
        inbox.Remove(handles[kKept / 2 + d]);
        inbox.Remove(handles[kKept / 2 - 1 - d]);
        if (d % 250 == 0)
        {
            EXPECT_EQ(inbox.ItemCount(handles[kKept / 2 + d]), 0);
            EXPECT_STREQ(inbox.Item(handles[0], 0), "m0");
            EXPECT_STREQ(inbox.Item(handles[kKept - 1], 1), "x");
        }
    }
    EXPECT_EQ(inbox.Count(), 0);
    EXPECT_EQ(inbox.BlockCount(), 0);
    for (CMsgInbox::Handle h : {handles[0], handles[kKept / 2], handles[kKept - 1]})
        EXPECT_EQ(inbox.ItemCount(h), 0);
}

TEST(MsgInbox, HostAndSessionThreadsShareTheInbox)
{
    CMsgInbox inbox;
    std::atomic<bool> done{false};
    // Sized in advance so that the session thread only writes into existing slots; growing the
    // vector would move them while the other thread reads.
    std::vector<CMsgInbox::Handle> issued(2000);
    std::atomic<int> published{0};
    std::thread session(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                issued[static_cast<size_t>(i)] = inbox.Append(MakeBody({Name(i)}));
                // The release store comes after the slot is written and pairs with the acquire
                // load below: a reader that sees 5 may read slots 0 to 4.
                published.store(i + 1, std::memory_order_release);
            }
            done = true;
        });
    int read = 0;
    while (read < 2000)
    {
        const int upTo = published.load(std::memory_order_acquire);
        for (; read < upTo; ++read)
        {
            CMsgInbox::Handle h = issued[static_cast<size_t>(read)];
            ASSERT_EQ(inbox.ItemCount(h), 1);
            ASSERT_STREQ(inbox.Item(h, 0), Name(read).c_str());
            // Removing while the other thread appends lets entries be recycled during the run.
            // Each handle is read before its removal and not used again through this slot, so a
            // reused value in a later slot names only the newer message.
            inbox.Remove(h);
        }
    }
    session.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(inbox.Count(), 0);
}

TEST(MsgInbox, RetiringForgetsEveryHandleButKeepsTheBytesTheHostWasGiven)
{
    // The session thread empties the inbox as it ends while the host may be reading an item.
    CMsgInbox inbox;
    const CMsgInbox::Handle first = inbox.Append(MakeBody({"caller", "0211112222"}));
    const CMsgInbox::Handle second = inbox.Append(MakeBody({"sms"}));
    // The pointer is taken before the retirement and read after it. This is what RetireAll must
    // allow: the handles die at once, the bytes live on.
    const char* reading = inbox.Item(first, 1);
    ASSERT_NE(reading, nullptr);
    inbox.RetireAll();
    EXPECT_EQ(inbox.Count(), 0);
    EXPECT_EQ(inbox.BlockCount(), 0);
    for (CMsgInbox::Handle handle : {first, second})
    {
        EXPECT_EQ(inbox.ItemCount(handle), 0);
        EXPECT_EQ(inbox.Item(handle, 0), nullptr);
    }
    EXPECT_STREQ(reading, "0211112222") << "still readable until the inbox goes";
    // New messages after a retirement are kept as usual.
    const CMsgInbox::Handle third = inbox.Append(MakeBody({"after"}));
    EXPECT_STREQ(inbox.Item(third, 0), "after");
}

// Removed messages' allocations serve later ones: each message still reads as it was appended
// whatever the sizes before it, larger or smaller than a kept allocation (ASan checks the
// copies), and an inbox destroyed with spares at hand frees them.
TEST(MsgInbox, MessagesReadRightWhateverTheSizesOfThoseRemovedBefore)
{
    CMsgInbox inbox;
    const size_t sizes[] = {10, 3000, 100, 5000, 1, 3000, 2999, 100, 6000, 10};
    std::vector<CMsgInbox::Handle> kept;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < std::size(sizes); ++i)
        {
            // Each size has its own letter, so bytes left over from a message of another size
            // would show in the comparison.
            const std::string text(sizes[i], static_cast<char>('a' + i));
            // The body stays with the test and is deleted at the end of each pass, while every
            // other message remains in the inbox beyond that.
            const std::unique_ptr<CBMBody> body(MakeBody({text, Name(static_cast<int>(i))}));
            const CMsgInbox::Handle h = inbox.Append(*body);
            ASSERT_NE(h, 0u);
            ASSERT_EQ(inbox.ItemCount(h), 2);
            EXPECT_EQ(std::string(inbox.Item(h, 0)), text);
            EXPECT_STREQ(inbox.Item(h, 1), Name(static_cast<int>(i)).c_str());
            // Every other one stays a while, so that spares pile up and are taken out of order.
            if (i % 2 == 0)
                kept.push_back(h);
            else
                inbox.Remove(h);
            // At most three messages stay: the fourth pushes out the oldest. Fifteen are kept over
            // the three rounds and twelve removed here, so the final count is 3.
            if (kept.size() > 3)
            {
                inbox.Remove(kept.front());
                kept.erase(kept.begin());
            }
        }
    EXPECT_EQ(inbox.Count(), static_cast<int32_t>(kept.size()));
}

TEST(MsgInbox, RetiredMessagesGoWithWhatTakesThemAndAreFoundNoMore)
{
    // Entries in use and free ones (removed in between) over several blocks; retired twice.
    CMsgInbox inbox;
    std::vector<CMsgInbox::Handle> handles;
    for (int i = 0; i < 3 * CMsgInbox::kBlockSize + 4; ++i)
        handles.push_back(inbox.Append(MakeBody({Name(i), "x"})));
    for (size_t i = 0; i < handles.size(); i += 3)
        inbox.Remove(handles[i]);
    const int32_t left = inbox.Count();
    const char* reading = inbox.Item(handles[1], 0);
    ASSERT_STREQ(reading, "m1");
    inbox.RetireAll();
    const CMsgInbox::Handle later = inbox.Append(MakeBody({"later"}));
    EXPECT_EQ(inbox.BlockCount(), 1) << "a fresh block after the retirement";
    inbox.RetireAll();
    for (CMsgInbox::Handle handle : handles)
        EXPECT_EQ(inbox.ItemCount(handle), 0);
    EXPECT_EQ(inbox.ItemCount(later), 0);
    EXPECT_EQ(inbox.Count(), 0);

    CMsgInbox::Retired retired = inbox.TakeRetired();
    EXPECT_EQ(retired.Count(), left + 1);
    EXPECT_EQ(inbox.TakeRetired().Count(), 0) << "taken once";
    EXPECT_STREQ(reading, "m1") << "the bytes live as long as what took them";
    // Moved on whole: the first holder frees nothing, the last everything (the sanitizer's
    // leak and use-after-free checks see the rest).
    CMsgInbox::Retired moved(std::move(retired));
    EXPECT_EQ(retired.Count(), 0);
    EXPECT_EQ(moved.Count(), left + 1);
    EXPECT_STREQ(reading, "m1");
    CMsgInbox::Retired assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Count(), left + 1);
    EXPECT_STREQ(reading, "m1");
}

TEST(MsgInbox, RetiringAnEmptyInboxLeavesNothingAside)
{
    CMsgInbox inbox;
    inbox.RetireAll();
    EXPECT_EQ(inbox.TakeRetired().Count(), 0);
    const CMsgInbox::Handle h = inbox.Append(MakeBody({"a"}));
    inbox.Remove(h);
    inbox.RetireAll();
    EXPECT_EQ(inbox.TakeRetired().Count(), 0);
    EXPECT_EQ(inbox.BlockCount(), 0);
}

// The host's calls from several threads against the receiving thread's appends and retirements:
// each host thread removes the messages it owns (every third) after checking their items, and
// meanwhile probes every other published handle, also the ones another thread is removing right
// then, and handles that name nothing. A probe of a handle it does not own may meet any message
// (an entry is reused), so it checks only what holds for every message; it never follows a
// pointer it got, which its owner may free at once. The sanitizers (ASan, TSan) see the rest.
TEST(MsgInbox, HostThreadsReadAndRemoveWhileTheSessionAppendsAndRetires)
{
    constexpr int kMessages = 12000;
    constexpr int kHosts = 3;
    constexpr int kRetireEvery = 2500;
    // Message i has 1 + i % 4 items: its name, then "x", "xx", "xxx".
    const auto expected = [](int i, int item)
    { return item == 0 ? Name(i) : std::string(static_cast<size_t>(item), 'x'); };

    CMsgInbox inbox;
    std::vector<std::atomic<CMsgInbox::Handle>> issued(kMessages);
    std::atomic<int> published{0};
    std::atomic<int> faults{0};
    std::atomic<int> checked{0}; // owned messages whose items were all read and matched
    std::atomic<int> retiredSeen{0};
    std::atomic<int> handled{0}; // owned messages done with

    std::thread session(
        [&]
        {
            for (int i = 0; i < kMessages; ++i)
            {
                // At most a few blocks ahead of the hosts, so that most messages are read
                // before a retirement and the inbox empties (and lets its blocks go) now and then.
                while (i - handled.load() > 64)
                    std::this_thread::yield();
                std::vector<std::string> texts;
                for (int item = 0; item <= i % 4; ++item)
                    texts.push_back(expected(i, item));
                // Receives of one to seven messages.
                const std::unique_ptr<CBMBody> body(MakeBody(texts));
                issued[static_cast<size_t>(i)].store(inbox.Append(*body, i % 7 == 0),
                                                     std::memory_order_relaxed);
                published.store(i + 1, std::memory_order_release);
                if (i % kRetireEvery == kRetireEvery - 1) inbox.RetireAll();
            }
        });

    const auto host = [&](int self)
    {
        std::mt19937 random(static_cast<unsigned>(self) + 1);
        int next = self; // the next message this thread owns
        while (next < kMessages)
        {
            const int upTo = published.load(std::memory_order_acquire);
            if (upTo <= next)
            {
                std::this_thread::yield();
                continue;
            }
            // Probes: the newest handles (being read and removed by their owners) and random
            // older ones; counts and nulls hold for any message; the bytes are not read.
            for (int probe = 0; probe < 4; ++probe)
            {
                const int at =
                    probe < 2 ? upTo - 1 - probe : static_cast<int>(random() % static_cast<unsigned>(upTo));
                if (at < 0) continue;
                const CMsgInbox::Handle h = issued[static_cast<size_t>(at)].load(std::memory_order_relaxed);
                const int32_t count = inbox.ItemCount(h);
                if (count < 0 || count > 4) ++faults;
                if (inbox.Item(h, -1) != nullptr || inbox.Item(h, 4) != nullptr) ++faults;
                (void)inbox.Item(h, count > 0 ? count - 1 : 0);
                if (inbox.ItemCount(h + sizeof(void*) / 2) != 0) ++faults; // inside an entry
                if (inbox.ItemCount(h + 1) != 0 || inbox.Item(h + 1, 0) != nullptr) ++faults;
            }
            // The owned message: whole until this thread removes it, or found no more once the
            // session retired it (its bytes stay).
            const CMsgInbox::Handle mine = issued[static_cast<size_t>(next)].load(std::memory_order_relaxed);
            const int32_t count = inbox.ItemCount(mine);
            if (count == 0)
                ++retiredSeen;
            else if (count != 1 + next % 4)
                ++faults;
            else
            {
                bool whole = true;
                for (int item = 0; item < count; ++item)
                {
                    const char* text = inbox.Item(mine, item);
                    // Null only when retired in between.
                    if (text && expected(next, item) != text) ++faults;
                    whole = whole && text;
                }
                if (whole) ++checked;
            }
            inbox.Remove(mine);
            ++handled;
            next += kHosts;
        }
    };
    std::vector<std::thread> hosts;
    for (int self = 0; self < kHosts; ++self)
        hosts.emplace_back(host, self);
    for (std::thread& thread : hosts)
        thread.join();
    session.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(checked.load(), kMessages / 2) << "most messages read whole before their removal";
    EXPECT_EQ(inbox.Count(), 0);
    EXPECT_EQ(inbox.BlockCount(), 0);
    // An owned message found no more was retired, not taken by another thread.
    EXPECT_GE(inbox.TakeRetired().Count(), retiredSeen.load());
}
