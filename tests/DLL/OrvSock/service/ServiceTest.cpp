// The module object and its session in this process: the limit file beside the module (here the
// test binary) sets the ping interval, and the session pings with it on the wire. The
// transport's clock runs fast, so a 30-second interval passes in well under a second.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "OrvSockApp.h"
#include "ScratchFolder.h"
#include "SimulatorClient.h"
#include "TestTimes.h"
#include "UserSvcThread.h"
#include "file/LimitFile.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "socket/NowMs.h"

namespace
{
constexpr uint32_t kMessage = platform::kMsgUser + 0x55;

int64_t UserId(int n)
{
    return 540'000'000'000 + static_cast<int64_t>(platform::ProcessId() % 1000000) * 1000 + n;
}

std::string LimitFile()
{
    return TestBinaryFolder() + platform::PathSeparator() + kLimitFileName;
}

std::atomic<int> g_logins{0};

intptr_t HostProc(platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t)
{
    if (message != kMessage) return 0;
    if (wParam == CUserSvcThread::NOTIFY_LOGIN) ++g_logins;
    return wParam == CUserSvcThread::NOTIFY_NEED_SERVER ? 1 : 0;
}

class ServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(COrvSockApp::Instance().InitInstance(), 1); }

    void TearDown() override
    {
        COrvSockApp::Instance().SvcStop();
        std::remove(LimitFile().c_str());
        SetTimeScale(1000);
    }

    COrvSockApp& app = COrvSockApp::Instance();
};
} // namespace

TEST_F(ServiceTest, TheLimitFileSetsThePingIntervalFromThirtySecondsOn)
{
    struct Case
    {
        const char* name;
        const char* content; // null: no file
        uint32_t interval;   // taken as unsigned, as the poll client adds it
    };
    const std::vector<Case> cases = {
        {"no file", nullptr, 120},           {"30 applies", "30", 30},
        {"29 does not", "29", 120},          {"0 does not", "0", 120},
        {"a larger value", "600", 600},      {"-1 passes as a huge unsigned interval", "-1", 4294967295u},
        {"-29 as well", "-29", 4294967267u}, {"a line break after the number", "60\n", 120},
        {"not a number", "abc", 120},        {"an empty file", "", 120},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove(LimitFile().c_str());
        if (c.content)
        {
            ASSERT_TRUE(WriteFileBytes(LimitFile(), c.content));
        }
        ASSERT_EQ(app.Init(1, UserId(++n), nullptr, kMessage), 1);
        ASSERT_TRUE(app.m_pSvc);
        EXPECT_EQ(static_cast<uint32_t>(app.m_pSvc->m_nPingInterval), c.interval);
        EXPECT_EQ(app.m_pSvc->m_nUserId, UserId(n));
        EXPECT_EQ(app.m_nUserId, UserId(n));
    }
    // Read at every init: the file removed, the default is back.
    std::remove(LimitFile().c_str());
    ASSERT_EQ(app.Init(1, UserId(++n), nullptr, kMessage), 1);
    EXPECT_EQ(app.m_pSvc->m_nPingInterval, 120);
}

TEST_F(ServiceTest, TheSessionPingsAtTheIntervalOfTheLimitFile)
{
    SimulatorClient sim;
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    uint16_t serverPort = 0, infoPort = 0;
    const int server = sim.OpenServer(&serverPort);
    ASSERT_GE(server, 0) << sim.Error();
    const int info = sim.OpenInfo(server, &infoPort);
    ASSERT_GE(info, 0) << sim.Error();

    ASSERT_TRUE(WriteFileBytes(LimitFile(), "30"));
    platform::WindowHandle window = platform::CreateMessageWindow(&HostProc);
    ASSERT_NE(window, nullptr);
    // One transport second lasts 100 ms: 30 seconds pass in 3 s, the default 120 in 12 s.
    const int msPerSecond = 100;
    SetTimeScale(msPerSecond);
    g_logins = 0;
    const int64_t userId = UserId(500);
    ASSERT_EQ(app.Init(-2, userId, window, kMessage), 1);
    EXPECT_EQ(app.m_pSvc->m_nPingInterval, 30);
    const std::string url = "http://127.0.0.1:" + std::to_string(infoPort) + "/conninfo";
    ASSERT_EQ(app.Start(url.c_str(), 1), 1);

    const uint32_t start = platform::TickCount();
    while (g_logins.load() < 1 && platform::TickCount() - start < kDueWaitMs)
        platform::PumpWaitingMessages(20);
    ASSERT_EQ(g_logins.load(), 1);
    const bool pinged = sim.WaitCommand(server, CUserSvcThread::CMD_PING, 2, kDueWaitMs);
    app.SvcStop();
    platform::DestroyMessageWindow(window);
    ASSERT_TRUE(pinged) << sim.Error();

    std::vector<SimReceived> got = sim.Received(server);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].command, CUserSvcThread::CMD_LOGIN);
    std::vector<SimReceived> pings;
    for (const SimReceived& m : got)
        if (m.command == CUserSvcThread::CMD_PING) pings.push_back(m);
    ASSERT_GE(pings.size(), 2u);
    for (const SimReceived& ping : pings)
    {
        EXPECT_EQ(ping.error, "");
        EXPECT_EQ(ping.type, 1);
        EXPECT_EQ(ping.userId, static_cast<uint64_t>(userId));
        EXPECT_EQ(ping.userCode, 0xFFFFFE) << "the low 24 bits of -2";
        EXPECT_EQ(ping.param, 0u);
        EXPECT_EQ(ping.bodyLength, 0);
        EXPECT_EQ(ping.itemCount, 0);
        EXPECT_EQ(ping.raw.size(), 52u) << "a head without body";
    }
    // In transport seconds: about 30 from the login to the first ping and between pings, far
    // from the default 120 and from a ping at every 1-second wait. These are the server's
    // times, which move with delivery on a loaded machine: the bounds leave a real second of it
    // below (whole-second rounding of the ping time takes one more) and six above.
    const double first = double(pings[0].timeMs - got[0].timeMs) / msPerSecond;
    const double second = double(pings[1].timeMs - pings[0].timeMs) / msPerSecond;
    const double below = 30 - 1 - 1000.0 / msPerSecond;
    const double above = 30 + 1 + 6000.0 / msPerSecond;
    EXPECT_GE(first, below);
    EXPECT_LT(first, above);
    EXPECT_GE(second, below);
    EXPECT_LT(second, above);
}
