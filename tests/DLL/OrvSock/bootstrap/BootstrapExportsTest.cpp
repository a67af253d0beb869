// The server look-up before each connection, end to end: a host loads the built module,
// answers the look-up question, and the simulator plays the notification server and the
// connection-information service. The cache's clock is steered by stamps written into the
// environment library's store relative to the real time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnvStore.h"
#include "OrvSockHost.h"
#include "SimulatorClient.h"
#include "TestTimes.h"
#include "platform/Clock.h"
#include "time/ETime.h"

namespace
{
const char kSection[] = "OrvSock";

// Every start claims the instance name of its user id: each test takes ids of its own.
int64_t NextUserId()
{
    static int64_t id = 881000;
    return ++id;
}

// The local time seconds from now, as the cache stores it.
std::string StampFromNow(int64_t offsetSeconds)
{
    CETime now;
    CETime at;
    at.SetTime(now.Seconds() + offsetSeconds);
    return at.Format().Data();
}

class BootstrapExportsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Ready()) << m_sim.Error();
        m_server = m_sim.OpenServer(&m_serverPort);
        ASSERT_GE(m_server, 0) << m_sim.Error();
        m_info = m_sim.OpenInfo(m_server, &m_infoPort);
        ASSERT_GE(m_info, 0) << m_sim.Error();
    }

    std::string InfoUrl() const { return "http://127.0.0.1:" + std::to_string(m_infoPort) + "/conninfo"; }

    // Init and Start with the host's window; the notifications of earlier runs are dropped.
    static void StartSession(OrvSockHost& host, const std::string& url)
    {
        host.ClearNotifications();
        host.needServerCount = 0;
        ASSERT_EQ(host.Init(7, NextUserId(), host.Window(), OrvSockHost::kMessage), 1);
        host.SetLine('A', "0212345678");
        ASSERT_EQ(host.Start(url.c_str(), 5), 1);
    }

    static bool WaitFor(OrvSockHost& host, uintptr_t code, size_t count = 1)
    {
        return host.PumpUntil([&] { return host.CountOf(code) >= count; }, kDueWaitMs);
    }

    size_t InfoRequestCount()
    {
        bool ok = false;
        const size_t n = m_sim.InfoRequests(m_info, 0, &ok).size();
        EXPECT_TRUE(ok) << m_sim.Error();
        return n;
    }

    int ServerConnections()
    {
        SimCounts counts;
        EXPECT_TRUE(m_sim.Counts(m_server, &counts)) << m_sim.Error();
        return counts.connections;
    }

    static CEnvStore::Section Cache(OrvSockHost& host)
    {
        CEnvStore::Section keys;
        CEnvStore(host.File("AvrenApi.env")).ReadSection(kSection, keys);
        return keys;
    }

    static void WriteCache(OrvSockHost& host, const char* server, int port, const char* stamp)
    {
        CEnvStore store(host.File("AvrenApi.env"));
        ASSERT_TRUE(store.SetValue(kSection, "host", server));
        ASSERT_TRUE(store.SetValue(kSection, "port", std::to_string(port).c_str()));
        ASSERT_TRUE(store.SetValue(kSection, "time", stamp));
    }

    // A loopback port where nothing listens.
    uint16_t ClosedPort()
    {
        uint16_t port = 0;
        const int id = m_sim.OpenServer(&port);
        EXPECT_GE(id, 0);
        EXPECT_TRUE(m_sim.CloseServer(id));
        return port;
    }

    SimulatorClient m_sim;
    int m_server = -1;
    int m_info = -1;
    uint16_t m_serverPort = 0;
    uint16_t m_infoPort = 0;
};

// The module's log: written beside it because QuroLog.log exists there.
const std::vector<std::pair<std::string, std::string>> kWithLog = {{"QuroLog.log", ""}};

bool LogHas(OrvSockHost& host, const std::string& text)
{
    return ReadFileBytes(host.File("QuroLog.log")).find(text) != std::string::npos;
}

TEST_F(BootstrapExportsTest, Code200ConnectsToTheNamedServerAndFillsTheCache)
{
    OrvSockHost host("bootstrap-code200", kWithLog);
    ASSERT_TRUE(host.Loaded()) << host.Error();
    const int64_t before = CETime().Seconds();
    StartSession(host, InfoUrl());
    ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_LOGIN));
    const int64_t after = CETime().Seconds();

    EXPECT_EQ(host.needServerCount.load(), 1);
    EXPECT_EQ(host.Port(), m_serverPort);
    EXPECT_EQ(InfoRequestCount(), 1u);
    EXPECT_EQ(ServerConnections(), 1);
    // The question is sent, not posted: the host may handle it before the STARTED posted
    // earlier, so only the posted ones are compared in order.
    std::vector<uintptr_t> posted;
    for (uintptr_t code : host.Codes())
        if (code != ORVSOCK_NOTIFY_NEED_SERVER) posted.push_back(code);
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[0], ORVSOCK_NOTIFY_STARTED);
    EXPECT_EQ(posted[1], ORVSOCK_NOTIFY_CONNECTED);
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_NEED_SERVER), 1u);

    CEnvStore::Section cache = Cache(host);
    EXPECT_EQ(cache["host"], "127.0.0.1");
    EXPECT_EQ(cache["port"], std::to_string(m_serverPort));
    const CETime stamp(cache["time"].c_str());
    ASSERT_TRUE(stamp.IsValid()) << cache["time"];
    EXPECT_GE(stamp.Seconds(), before);
    EXPECT_LE(stamp.Seconds(), after);

    // The reply on one line: no CR, LF or TAB.
    const std::string compact =
        "접속 정보: <?xml version=\"1.0\" encoding=\"EUC-KR\"?><quro_data code=\"200\"><ip>"
        "127.0.0.1</ip><port>" +
        std::to_string(m_serverPort) + "</port></quro_data>";
    EXPECT_TRUE(LogHas(host, compact)) << ReadFileBytes(host.File("QuroLog.log"));
}

TEST_F(BootstrapExportsTest, RestartWithinTenMinutesTakesTheServerFromTheCache)
{
    OrvSockHost host("bootstrap-restart");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    StartSession(host, InfoUrl());
    ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_LOGIN));
    ASSERT_EQ(host.Stop(), 1);

    // The service would now refuse; the cache still names the server.
    ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "status", 500));
    StartSession(host, InfoUrl());
    ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_LOGIN));
    EXPECT_EQ(host.needServerCount.load(), 1) << "the host is asked before the cache is read";
    EXPECT_EQ(InfoRequestCount(), 1u);
    EXPECT_EQ(ServerConnections(), 2);
    EXPECT_EQ(host.Port(), m_serverPort);
}

TEST_F(BootstrapExportsTest, OnlyAFreshStampIsUsed)
{
    // A stale or unusable entry names a port where nothing listens; the service names the
    // live server. A fresh entry names the live server while the service refuses.
    const uint16_t deadPort = ClosedPort();
    const std::string tenMinutesOld = StampFromNow(-600);
    const std::string hourOld = StampFromNow(-3600);
    const std::string minuteOld = StampFromNow(-60);
    struct Case
    {
        const char* what;
        const char* stamp; // null: no "time" key
        bool fresh;
    };
    const Case cases[] = {
        {"ten minutes old", tenMinutesOld.c_str(), false},
        {"an hour old", hourOld.c_str(), false},
        {"empty", "", false},
        {"no time key", nullptr, false},
        {"a letter in the month", "2024-1O-15 09:30:01", false},
        {"not a time", "yesterday", false},
        {"a minute old", minuteOld.c_str(), true},
    };
    OrvSockHost host("bootstrap-stamps");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "status", c.fresh ? 500 : 200));
        WriteCache(host, "127.0.0.1", c.fresh ? m_serverPort : deadPort, c.stamp);
        const size_t requests = InfoRequestCount();
        const int connections = ServerConnections();
        StartSession(host, InfoUrl());
        EXPECT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_LOGIN));
        EXPECT_EQ(InfoRequestCount(), requests + (c.fresh ? 0 : 1));
        EXPECT_EQ(ServerConnections(), connections + 1);
        EXPECT_EQ(host.Port(), m_serverPort);
        EXPECT_EQ(host.Stop(), 1);
    }
}

TEST_F(BootstrapExportsTest, HostAnswerOtherThanOneMakesNoLookUp)
{
    OrvSockHost host("bootstrap-refused");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    WriteCache(host, "127.0.0.1", m_serverPort, StampFromNow(-60).c_str());
    for (intptr_t answer : {0, 2, -1})
    {
        SCOPED_TRACE(answer);
        host.needServerAnswer = answer;
        StartSession(host, InfoUrl());
        ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_DISCONNECTED));
        EXPECT_EQ(host.needServerCount.load(), 1);
        EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_CONNECTED), 0u);
        EXPECT_EQ(host.Port(), 0);
        EXPECT_EQ(host.Stop(), 1);
    }
    // Neither the fresh cache nor the service was used.
    EXPECT_EQ(InfoRequestCount(), 0u);
    EXPECT_EQ(ServerConnections(), 0);
}

TEST_F(BootstrapExportsTest, FailedRequestIsRetriedLater)
{
    // No service listening, and a service that answers with a status other than 200.
    uint16_t gonePort = 0;
    const int gone = m_sim.OpenInfo(m_server, &gonePort);
    ASSERT_GE(gone, 0);
    ASSERT_TRUE(m_sim.CloseInfo(gone));
    OrvSockHost host("bootstrap-invoke-fail", kWithLog);
    ASSERT_TRUE(host.Loaded()) << host.Error();
    const std::string goneUrl = "http://127.0.0.1:" + std::to_string(gonePort) + "/conninfo";
    for (int status : {0, 500, 404})
    {
        SCOPED_TRACE(status);
        if (status)
        {
            ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "status", status));
        }
        const size_t requests = InfoRequestCount();
        StartSession(host, status ? InfoUrl() : goneUrl);
        ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_DISCONNECTED));
        EXPECT_EQ(host.needServerCount.load(), 1);
        EXPECT_EQ(InfoRequestCount(), requests + (status ? 1 : 0));
        EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_CONNECTED), 0u);
        EXPECT_EQ(host.Port(), 0);
        // The session goes on: it neither ends nor refuses a stop.
        host.Pump(100);
        EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_ENDED), 0u);
        EXPECT_EQ(host.Stop(), 1);
    }
    EXPECT_TRUE(LogHas(host, "접속 정보 요청 오류 : HTTP INVOKE FAIL"));
    EXPECT_TRUE(Cache(host).empty()) << "a failed request writes no cache";
    EXPECT_EQ(ServerConnections(), 0);
}

TEST_F(BootstrapExportsTest, ReplyWithoutConnectionInformationEndsTheSession)
{
    struct Case
    {
        const char* what;
        const char* top; // null: an empty body
    };
    const Case cases[] = {
        {"another top element", "other_data"},
        {"a name in other case", "Quro_Data"},
        {"an empty body", nullptr},
    };
    OrvSockHost host("bootstrap-no-data", kWithLog);
    ASSERT_TRUE(host.Loaded()) << host.Error();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_sim.ResetInfo(m_info));
        if (c.top)
        {
            ASSERT_TRUE(m_sim.SetInfoText(m_info, "top", c.top));
        }
        else
        {
            ASSERT_TRUE(m_sim.SetInfoFlag(m_info, "empty", true));
        }
        StartSession(host, InfoUrl());
        ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_ENDED));
        EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_CONNECTED), 0u);
        EXPECT_EQ(host.Codes().back(), ORVSOCK_NOTIFY_ENDED);
        // The instance stays claimed until the host stops; a new start needs Stop and Init.
        EXPECT_EQ(host.Start(InfoUrl().c_str(), 5), 0);
        EXPECT_EQ(host.Stop(), 1);
        EXPECT_EQ(host.Start(InfoUrl().c_str(), 5), 0) << "no session after Stop";
    }
    EXPECT_TRUE(LogHas(host, "접속 정보 오류\r\n") || LogHas(host, "접속 정보 오류\n"));
    EXPECT_TRUE(Cache(host).empty());

    // A good reply again: a new Init and Start connect.
    ASSERT_TRUE(m_sim.ResetInfo(m_info));
    StartSession(host, InfoUrl());
    EXPECT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_LOGIN));
    EXPECT_EQ(host.Port(), m_serverPort);
}

TEST_F(BootstrapExportsTest, CodeOtherThan200IsRetriedLater)
{
    OrvSockHost host("bootstrap-code", kWithLog);
    ASSERT_TRUE(host.Loaded()) << host.Error();
    for (int code : {500, 0, 201})
    {
        SCOPED_TRACE(code);
        ASSERT_TRUE(m_sim.SetInfoNumber(m_info, "code", code));
        StartSession(host, InfoUrl());
        ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_DISCONNECTED));
        host.Pump(100);
        EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_ENDED), 0u);
        EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_CONNECTED), 0u);
        EXPECT_EQ(host.Port(), 0);
        EXPECT_EQ(host.Stop(), 1);
        EXPECT_TRUE(LogHas(host, "접속 정보 오류 " + std::to_string(code)));
    }
    EXPECT_EQ(ServerConnections(), 0);
    EXPECT_TRUE(Cache(host).empty());
}

TEST_F(BootstrapExportsTest, UnusableServerIsStoredAsGiven)
{
    OrvSockHost host("bootstrap-unusable");
    ASSERT_TRUE(host.Loaded()) << host.Error();

    // "5000x" is port 0: no connection is tried, and "0" is stored.
    ASSERT_TRUE(m_sim.SetInfoText(m_info, "port_text", "5000x"));
    StartSession(host, InfoUrl());
    ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_DISCONNECTED));
    EXPECT_EQ(host.Port(), 0);
    CEnvStore::Section cache = Cache(host);
    EXPECT_EQ(cache["port"], "0");
    EXPECT_EQ(cache["host"], "127.0.0.1");
    EXPECT_EQ(host.Stop(), 1);

    // No "ip": an empty server, stored as no value at all. (The entry just written is fresh
    // and would be used as it is, port 0 and all; it goes first.)
    ASSERT_TRUE(WriteFileBytes(host.File("AvrenApi.env"), ""));
    ASSERT_TRUE(m_sim.ResetInfo(m_info));
    ASSERT_TRUE(m_sim.SetInfoFlag(m_info, "omit_ip", true));
    StartSession(host, InfoUrl());
    ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_DISCONNECTED));
    EXPECT_EQ(host.Port(), m_serverPort);
    cache = Cache(host);
    EXPECT_EQ(cache.count("host"), 0u);
    EXPECT_EQ(cache["port"], std::to_string(m_serverPort));
    EXPECT_EQ(host.Stop(), 1);

    EXPECT_EQ(ServerConnections(), 0);
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_ENDED), 0u);
}

TEST_F(BootstrapExportsTest, Utf8DeclarationIsRead)
{
    ASSERT_TRUE(m_sim.SetInfoText(m_info, "declaration", "utf-8"));
    ASSERT_TRUE(m_sim.SetInfoText(m_info, "msg", "서버 안내"));
    OrvSockHost host("bootstrap-utf8");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    StartSession(host, InfoUrl());
    ASSERT_TRUE(WaitFor(host, ORVSOCK_NOTIFY_LOGIN));
    EXPECT_EQ(host.Port(), m_serverPort);
    EXPECT_EQ(Cache(host)["host"], "127.0.0.1");
}

TEST_F(BootstrapExportsTest, NoHostWindowNeverAsks)
{
    OrvSockHost host("bootstrap-no-window");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    void* gone = host.CreateWindow();
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(host.DestroyWindow(gone));
    ASSERT_EQ(host.Init(7, NextUserId(), gone, OrvSockHost::kMessage), 1);
    ASSERT_EQ(host.Start(InfoUrl().c_str(), 5), 1);
    host.Pump(300);
    EXPECT_EQ(host.needServerCount.load(), 0);
    EXPECT_EQ(InfoRequestCount(), 0u);
    EXPECT_EQ(host.Stop(), 1);
}

TEST_F(BootstrapExportsTest, StopReturnsWhileTheSessionWaitsForTheHostsAnswer)
{
    OrvSockHost host("bootstrap-stop");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    ASSERT_EQ(host.Init(7, NextUserId(), host.Window(), OrvSockHost::kMessage), 1);
    ASSERT_EQ(host.Start(InfoUrl().c_str(), 5), 1);
    // The host does not pump: the session sits in its synchronous question.
    platform::SleepMs(500);
    EXPECT_EQ(host.needServerCount.load(), 0);
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(host.Stop(), 1);
    const uint32_t elapsed = platform::TickCount() - start;
    EXPECT_LT(elapsed, 200u);
    // The session gave the question up: whether or not the host saw it during the stop's
    // wait, no look-up followed.
    EXPECT_EQ(InfoRequestCount(), 0u);
    const size_t seen = host.Notifications().size();
    host.Pump(200);
    EXPECT_EQ(host.Notifications().size(), seen) << "nothing is posted after OrvSockStop";
}
} // namespace
