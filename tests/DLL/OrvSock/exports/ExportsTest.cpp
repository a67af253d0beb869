#include <gtest/gtest.h>

#include <string>

#include "OrvSockHost.h"
#include "SimulatorClient.h"
#include "TestTimes.h"

namespace
{
const int64_t kUserId = 880001;
} // namespace

TEST(OrvSockExports, LogsInThroughTheInformationServiceAndStops)
{
    SimulatorClient sim;
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    uint16_t serverPort = 0, infoPort = 0;
    const int server = sim.OpenServer(&serverPort);
    ASSERT_GE(server, 0) << sim.Error();
    const int info = sim.OpenInfo(server, &infoPort);
    ASSERT_GE(info, 0) << sim.Error();

    OrvSockHost host("exports-smoke");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    ASSERT_EQ(host.Init(7, kUserId, host.Window(), OrvSockHost::kMessage), 1);
    host.SetLine('A', "0212345678");
    host.SetLine('C', "0212345678");
    host.SetAuthKey("secret-key");
    const std::string url = "http://127.0.0.1:" + std::to_string(infoPort) + "/conninfo";
    ASSERT_EQ(host.Start(url.c_str(), 5), 1);

    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_LOGIN) == 1; }, kDueWaitMs));
    ASSERT_TRUE(sim.WaitMessages(server, 2, kDueWaitMs)) << sim.Error();
    EXPECT_EQ(host.Port(), serverPort);
    std::vector<SimReceived> got = sim.Received(server);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].command, 0x13000001u);
    EXPECT_EQ(got[0].userId, static_cast<uint64_t>(kUserId));
    EXPECT_EQ(got[0].userCode, 7);
    EXPECT_EQ(got[0].items, (std::vector<std::string>{SimText("0212345678"), SimText("1"), SimText("0")}));
    EXPECT_EQ(got[1].command, 0x13000101u);
    EXPECT_EQ(got[1].items, (std::vector<std::string>{SimText("secret-key")}));

    SimMessage cid;
    cid.command = 0x12345678;
    cid.items = {SimText("01099998888"), SimText("홍길동")};
    ASSERT_TRUE(sim.Send(server, cid)) << sim.Error();
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(0x345678) == 1; }, kDueWaitMs));
    for (const HostNotification& n : host.Notifications())
        if (n.wParam == 0x345678)
        {
            EXPECT_NE(n.lParam, 0);
            EXPECT_EQ(n.items, (std::vector<std::string>{"01099998888", "홍길동"}));
        }

    EXPECT_EQ(host.Stop(), 1);
    const size_t before = host.Notifications().size();
    host.Pump(300);
    EXPECT_EQ(host.Notifications().size(), before) << "nothing is posted after OrvSockStop";
}
