// The session's state notifications in the order the host receives them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExportsFixture.h"
#include "platform/Clock.h"

namespace
{
constexpr int64_t kIdBase = 520'000'000'000;

class StateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.Ready()) << service.Error();
        ASSERT_TRUE(host.Loaded()) << host.Error();
    }

    int64_t NextId()
    {
        static int n = 0;
        return UniqueUserId(kIdBase, ++n);
    }

    bool InitAndStart(int64_t id, const std::string& url)
    {
        return host.Init(9, id, host.Window(), OrvSockHost::kMessage) == 1 && host.Start(url.c_str(), 5) == 1;
    }

    std::vector<intptr_t> LParamsOf(uintptr_t code) const
    {
        std::vector<intptr_t> values;
        for (const HostNotification& n : host.Notifications())
            if (n.wParam == code) values.push_back(n.lParam);
        return values;
    }

    // Pumps a while and tells whether anything arrived meanwhile.
    bool QuietFor(uint32_t ms)
    {
        const size_t before = host.Notifications().size();
        host.Pump(ms);
        return host.Notifications().size() == before;
    }

    SimulatedService service;
    OrvSockHost host{"exports-state"};
};

using V = std::vector<uintptr_t>;
} // namespace

TEST_F(StateTest, AResetConnectionIsReportedAndLoggedInAgainWithoutALookUp)
{
    ASSERT_TRUE(InitAndStart(NextId(), service.Url()));
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_LOGIN) == 1; }, kDueWaitMs));
    // The host may hear of its login before the server has taken the connection in.
    ASSERT_TRUE(service.sim.WaitCommand(service.server, 0x13000001, 1, kDueWaitMs)) << service.Error();
    ASSERT_TRUE(service.sim.ResetConnection(service.server)) << service.Error();
    // The known server is used again, without a look-up. (A reset reported as such reconnects at
    // once; Wine reports it as a plain close, which reconnects after the pause.)
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_LOGIN) == 2; }, kDueWaitMs));
    EXPECT_EQ(Posted(host.Codes()),
              (V{ORVSOCK_NOTIFY_STARTED, ORVSOCK_NOTIFY_CONNECTED, ORVSOCK_NOTIFY_LOGIN,
                 ORVSOCK_NOTIFY_DISCONNECTED, ORVSOCK_NOTIFY_CONNECTED, ORVSOCK_NOTIFY_LOGIN}));
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_NEED_SERVER), 1u);
    EXPECT_EQ(LParamsOf(ORVSOCK_NOTIFY_DISCONNECTED), (std::vector<intptr_t>{0}));
    EXPECT_EQ(LParamsOf(ORVSOCK_NOTIFY_LOGIN), (std::vector<intptr_t>{1, 1}));
    ASSERT_TRUE(service.sim.WaitCommand(service.server, 0x13000001, 2, kDueWaitMs)) << service.Error();

    EXPECT_EQ(host.Stop(), 1);
    EXPECT_TRUE(QuietFor(300)) << "nothing is posted after OrvSockStop";
}

TEST_F(StateTest, AHostThatRefusesTheLookUpGetsADisconnectAndNoRequestIsMade)
{
    host.needServerAnswer = 0;
    ASSERT_TRUE(InitAndStart(NextId(), service.Url()));
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_DISCONNECTED) == 1; }, kDueWaitMs));
    EXPECT_EQ(Posted(host.Codes()), (V{ORVSOCK_NOTIFY_STARTED, ORVSOCK_NOTIFY_DISCONNECTED}));
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_NEED_SERVER), 1u);
    EXPECT_EQ(LParamsOf(ORVSOCK_NOTIFY_DISCONNECTED), (std::vector<intptr_t>{0}));
    EXPECT_EQ(host.Port(), 0);
    EXPECT_TRUE(service.sim.InfoRequests(service.info).empty());

    // The session now waits before its next attempt; a stop there ends it quietly and at once.
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(host.Stop(), 1);
    EXPECT_LT(platform::TickCount() - start, 1000u);
    EXPECT_TRUE(QuietFor(300));
}

TEST_F(StateTest, AFailedConnectionAttemptCountsInTheDisconnect)
{
    ASSERT_TRUE(service.sim.StopListening(service.server)) << service.Error();
    ASSERT_TRUE(InitAndStart(NextId(), service.Url()));
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_DISCONNECTED) == 1; }, kDueWaitMs));
    EXPECT_EQ(Posted(host.Codes()), (V{ORVSOCK_NOTIFY_STARTED, ORVSOCK_NOTIFY_DISCONNECTED}));
    EXPECT_EQ(LParamsOf(ORVSOCK_NOTIFY_DISCONNECTED), (std::vector<intptr_t>{1}));
    // The look-up itself succeeded.
    EXPECT_EQ(host.Port(), service.serverPort);
    EXPECT_EQ(host.Stop(), 1);
    EXPECT_TRUE(QuietFor(200));
}

TEST_F(StateTest, AReplyWithoutConnectionInformationEndsTheSessionByItself)
{
    ASSERT_TRUE(service.sim.SetInfoText(service.info, "top", "other_data")) << service.Error();
    const int64_t id = NextId();
    ASSERT_TRUE(InitAndStart(id, service.Url()));
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_ENDED) == 1; }, kDueWaitMs));
    EXPECT_TRUE(QuietFor(200));
    // The session's own stop, the failed attempt and the end of the body each report a
    // disconnect: they arrive in a row, then the end.
    EXPECT_EQ(Posted(host.Codes()),
              (V{ORVSOCK_NOTIFY_STARTED, ORVSOCK_NOTIFY_DISCONNECTED, ORVSOCK_NOTIFY_DISCONNECTED,
                 ORVSOCK_NOTIFY_DISCONNECTED, ORVSOCK_NOTIFY_ENDED}));
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_NEED_SERVER), 1u);
    EXPECT_EQ(service.sim.InfoRequests(service.info).size(), 1u);

    // The claim stays held: a new start is refused until the host stops and begins again.
    EXPECT_EQ(host.Start(service.Url().c_str(), 5), 0);
    EXPECT_TRUE(QuietFor(100));
    EXPECT_EQ(host.Stop(), 1);
    ASSERT_TRUE(service.sim.ResetInfo(service.info)) << service.Error();
    host.ClearNotifications();
    ASSERT_TRUE(InitAndStart(id, service.Url()));
    EXPECT_TRUE(host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_LOGIN) == 1; }, kDueWaitMs));
}
