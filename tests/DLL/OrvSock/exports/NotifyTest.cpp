// Received notifications as the host sees them: the code in wParam, the inbox handle in lParam,
// and the inbox read and removed through the exports.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ExportsFixture.h"

namespace
{
// Above 32 bits, within 40, and apart from the 500 and 520 billion that the neighbouring tests
// start from, so their user ids do not mix.
constexpr int64_t kIdBase = 510'000'000'000;

// Builds one message for the simulator to send; an empty list of texts gives a message with no
// items.
SimMessage Message(uint32_t command, const std::vector<std::string>& texts)
{
    SimMessage m;
    m.command = command;
    for (const std::string& text : texts)
        m.items.push_back(SimText(text));
    return m;
}

// A connected session on the simulator's server.
class NotifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.Ready()) << service.Error();
        ASSERT_TRUE(host.Loaded()) << host.Error();
        static int n = 0;
        ASSERT_EQ(host.Init(3, UniqueUserId(kIdBase, ++n), host.Window(), OrvSockHost::kMessage), 1);
        host.SetLine('A', "0212345678");
        ASSERT_EQ(host.Start(service.Url().c_str(), 5), 1);
        ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_LOGIN) == 1; }, kDueWaitMs));
        // The host may hear of its login before the server has taken the connection in.
        ASSERT_TRUE(service.sim.WaitCommand(service.server, 0x13000001, 1, kDueWaitMs)) << service.Error();
        host.ClearNotifications();
    }

    // The received-message notifications, in order.
    std::vector<HostNotification> Received() const
    {
        // Takes every code outside the range from STARTED to ENDED as a message. A command sent by
        // a test must therefore not have its low 24 bits inside that range, or it would be missed
        // here.
        std::vector<HostNotification> out;
        for (const HostNotification& n : host.Notifications())
            if (n.wParam < ORVSOCK_NOTIFY_STARTED || n.wParam > ORVSOCK_NOTIFY_ENDED) out.push_back(n);
        return out;
    }

    bool WaitReceived(size_t count)
    {
        return host.PumpUntil([&] { return Received().size() >= count; }, kDueWaitMs);
    }

    SimulatedService service;
    OrvSockHost host{"exports-notify"};
};
} // namespace

// The top byte is cut off: 0x12345678 arrives as 0x345678. So 0x00000001 and the login's own
// command 0x13000001 both arrive as 0x000001, and the host cannot tell them apart by code.
TEST_F(NotifyTest, AnnouncesTheLow24BitsOfTheCommandWithTheInboxHandle)
{
    ASSERT_TRUE(service.sim.Send(
        service.server, {Message(0x12345678, {"01099998888", "홍길동"}), Message(0x00000001, {"one"}),
                         Message(0xFFFFFFFF, {"a", "b", "c"}), Message(0x13000001, {"login echo"})}))
        << service.Error();
    ASSERT_TRUE(WaitReceived(4));
    const std::vector<HostNotification> got = Received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].wParam, 0x345678u);
    EXPECT_EQ(got[0].items, (std::vector<std::string>{"01099998888", "홍길동"}));
    EXPECT_EQ(got[1].wParam, 0x000001u);
    EXPECT_EQ(got[1].items, (std::vector<std::string>{"one"}));
    EXPECT_EQ(got[2].wParam, 0xFFFFFFu);
    EXPECT_EQ(got[2].items, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(got[3].wParam, 0x000001u);
    EXPECT_EQ(got[3].items, (std::vector<std::string>{"login echo"}));
    for (const HostNotification& n : got)
        EXPECT_NE(n.lParam, 0);
}

// 0x00F00000, 0xFFF00000 and 0x13F00000 share the low 24 bits 0xF00000 and are held back, with
// items or without; 0x00F00001 differs by one and gets through.
TEST_F(NotifyTest, PingRepliesAreNotAnnounced)
{
    ASSERT_TRUE(
        service.sim.Send(service.server, {Message(0x00F00000, {}), Message(0xFFF00000, {"with", "items"}),
                                          Message(0x13F00000, {"x"}), Message(0x00F00001, {"after"})}))
        << service.Error();
    ASSERT_TRUE(WaitReceived(1));
    // Pumps on for a while, so that a notification arriving late would still be counted.
    host.Pump(100);
    const std::vector<HostNotification> got = Received();
    ASSERT_EQ(got.size(), 1u) << "only the message after the ping replies";
    EXPECT_EQ(got[0].wParam, 0xF00001u);
    EXPECT_EQ(got[0].items, (std::vector<std::string>{"after"}));
}

// Handle 0 means there is no inbox entry to read or remove; the message is still announced, in its
// place before the next one.
TEST_F(NotifyTest, AMessageWithoutBodyIsAnnouncedWithHandleZero)
{
    ASSERT_TRUE(service.sim.Send(service.server, {Message(0x10222222, {}), Message(0x10333333, {"x"})}))
        << service.Error();
    ASSERT_TRUE(WaitReceived(2));
    const std::vector<HostNotification> got = Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].wParam, 0x222222u);
    EXPECT_EQ(got[0].lParam, 0);
    EXPECT_EQ(got[0].itemCount, 0);
    EXPECT_EQ(got[1].wParam, 0x333333u);
    EXPECT_NE(got[1].lParam, 0);
}

TEST_F(NotifyTest, InboxIsReadAndRemovedByHandle)
{
    // Keeps the host helper from reading and removing entries as they arrive, so they are still
    // there for the direct calls below.
    host.readAndRemove = false;
    ASSERT_TRUE(service.sim.Send(service.server, {Message(0x100A01, {"a0", "a1"}), Message(0x100B01, {"b0"}),
                                                  Message(0x100C01, {"c0", "c1", "c2"})}))
        << service.Error();
    ASSERT_TRUE(WaitReceived(3));
    const std::vector<HostNotification> got = Received();
    ASSERT_EQ(got.size(), 3u);
    const intptr_t a = got[0].lParam, b = got[1].lParam, c = got[2].lParam;
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_NE(c, 0);
    // A set drops duplicates, so a size of 3 proves that the handles differ.
    EXPECT_EQ((std::set<intptr_t>{a, b, c}).size(), 3u);

    auto items = [&](intptr_t handle)
    {
        std::vector<std::string> texts;
        const int32_t n = host.MsgCnt(handle);
        for (int32_t i = 0; i < n; ++i)
        {
            const char* text = host.Msg(handle, i);
            // Building a std::string from null is undefined, so a missing text is stored as
            // "<null>" and fails the comparison instead.
            texts.push_back(text ? text : "<null>");
        }
        return texts;
    };
    EXPECT_EQ(items(a), (std::vector<std::string>{"a0", "a1"}));
    EXPECT_EQ(items(b), (std::vector<std::string>{"b0"}));
    EXPECT_EQ(items(c), (std::vector<std::string>{"c0", "c1", "c2"}));
    // The same pointer on every read: nothing is copied.
    EXPECT_EQ(host.Msg(c, 1), host.Msg(c, 1));

    // Indexes outside the message.
    for (int32_t index : {-1, -1000, 3, 4, 1 << 30})
    {
        // c has the items 0 to 2, so 3 is the first index past its end.
        SCOPED_TRACE(index);
        EXPECT_EQ(host.Msg(c, index), nullptr);
    }
    // Handles that were never issued are only compared, never followed.
    for (intptr_t never : {intptr_t{0}, intptr_t{1}, intptr_t{-1}, a + 1, b - 1, c + 8, a ^ 0x10000})
    {
        // An offset could happen to hit a real handle, for instance if a + 1 were b; the MsgRemove
        // below would then take away an entry the later checks need.
        if (never == a || never == b || never == c) continue;
        SCOPED_TRACE(never);
        EXPECT_EQ(host.MsgCnt(never), 0);
        EXPECT_EQ(host.Msg(never, 0), nullptr);
        host.MsgRemove(never);
    }
    EXPECT_EQ(items(a).size(), 2u);
    EXPECT_EQ(items(b).size(), 1u);
    EXPECT_EQ(items(c).size(), 3u);

    // Removal from the middle leaves the others as they were; a second removal does nothing.
    host.MsgRemove(b);
    EXPECT_EQ(host.MsgCnt(b), 0);
    EXPECT_EQ(host.Msg(b, 0), nullptr);
    host.MsgRemove(b);
    EXPECT_EQ(items(a), (std::vector<std::string>{"a0", "a1"}));
    EXPECT_EQ(items(c), (std::vector<std::string>{"c0", "c1", "c2"}));

    host.MsgRemove(a);
    host.MsgRemove(c);
    EXPECT_EQ(host.MsgCnt(a), 0);
    EXPECT_EQ(host.MsgCnt(c), 0);
    EXPECT_EQ(host.Msg(c, 0), nullptr);

    // The emptied inbox takes new messages again.
    ASSERT_TRUE(service.sim.Send(service.server, Message(0x100D01, {"d0"}))) << service.Error();
    // The host's list still holds the first three notifications, so the new one is the fourth, at
    // index 3.
    ASSERT_TRUE(WaitReceived(4));
    const intptr_t d = Received()[3].lParam;
    EXPECT_EQ(items(d), (std::vector<std::string>{"d0"}));

    // After OrvSockStop there is no session: every handle is unknown.
    EXPECT_EQ(host.Stop(), 1);
    EXPECT_EQ(host.MsgCnt(d), 0);
    EXPECT_EQ(host.Msg(d, 0), nullptr);
    host.MsgRemove(d);
}

TEST_F(NotifyTest, ManyWaitingMessagesStayInArrivalOrder)
{
    // More than one block of inbox entries, none removed until all arrived.
    host.readAndRemove = false;
    std::vector<SimMessage> batch;
    for (int i = 0; i < 25; ++i)
        batch.push_back(Message(0x200000 + i, {"m" + std::to_string(i)}));
    ASSERT_TRUE(service.sim.Send(service.server, batch)) << service.Error();
    ASSERT_TRUE(WaitReceived(25));
    const std::vector<HostNotification> got = Received();
    ASSERT_EQ(got.size(), 25u);
    // Remove every other one, then read the rest.
    for (size_t i = 0; i < got.size(); i += 2)
        host.MsgRemove(got[i].lParam);
    // The 13 entries with even indexes, 0 to 24, are gone; the 12 odd ones must still give their
    // own text under their old handles.
    for (size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].wParam, 0x200000u + i);
        if (i % 2 == 0)
        {
            EXPECT_EQ(host.MsgCnt(got[i].lParam), 0);
            continue;
        }
        ASSERT_EQ(host.MsgCnt(got[i].lParam), 1);
        const char* text = host.Msg(got[i].lParam, 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), "m" + std::to_string(i));
    }
}
