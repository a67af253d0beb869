// One failed allocation on the session's threads, anywhere along a whole session: the start,
// the host's permission, the connection-information request and its reply, the connection,
// the login and key, a burst of notifications and the stop. A first run fails nothing and
// counts the session's allocations; then one run for each number N fails the Nth. After
// every run the process is alive, the session is connected again (or still), and each
// notification of the burst reached the host whole, or was logged as dropped by its code, or
// went with a connection that the library dropped; none is announced as a message without
// items. The module object and session run in this binary (its static libraries), whose own
// operator new fails on demand (FailingAllocator.h). The sweep runs in a child process, so a
// process that dies is reported with the N that killed it.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FailingAllocator.h"
#include "FileBytes.h"
#include "OrvSockApp.h"
#include "ScratchFolder.h"
#include "SimulatorClient.h"
#include "TestTimes.h"
#include "UserSvcThread.h"
#include "log/QuroLog.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "socket/NowMs.h"

namespace
{
constexpr uint32_t kMessage = platform::kMsgUser + 0x66;
// Waits for what the session does at once end after kDueWaitMs; the transport's clock runs at 20
// ms a second, so its five-second reconnect pause lasts 100 ms.
constexpr int kMsPerSecond = 20;
// The sweep's run count is kept for the suite: above this many allocations, N goes in strides,
// except over the burst, where every N is run.
constexpr int64_t kMaxRuns = 1500;

// The burst: codes of their own, one to three items (one message without any), Korean texts.
struct BurstMessage
{
    uint32_t code;
    std::vector<std::string> items;
};

const std::vector<BurstMessage>& Burst()
{
    static const std::vector<BurstMessage> burst = {
        {0xA10001, {"01099998888", "홍길동"}},
        {0xA10002, {"0212345678"}},
        {0xA10003, {"01011112222", "문자 메시지 본문", "2027-01-02 18:00:00"}},
        {0xA10004, {}},
        {0xA10005, {std::string(300, 'x'), "끝"}},
        {0xA10006, {"a", "b", "c"}},
        {0xA10007, {"마지막"}},
    };
    return burst;
}

// What the host saw: its window procedure runs on the test's thread.
struct Seen
{
    uintptr_t code = 0;
    intptr_t handle = 0;
    std::vector<std::string> items;
};
std::vector<Seen> g_seen;
bool g_ended = false;

intptr_t HostProc(platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != kMessage) return 0;
    if (wParam == CUserSvcThread::NOTIFY_NEED_SERVER) return 1;
    if (wParam == CUserSvcThread::NOTIFY_ENDED) g_ended = true;
    if (wParam < 0xA10000 || wParam > 0xA1FFFF) return 0;
    COrvSockApp& app = COrvSockApp::Instance();
    Seen seen{wParam, lParam, {}};
    const int32_t n = app.MsgCnt(static_cast<uintptr_t>(lParam));
    for (int32_t i = 0; i < n; ++i)
    {
        const char* text = app.Msg(static_cast<uintptr_t>(lParam), i);
        seen.items.push_back(text ? text : "<null>");
    }
    app.MsgRemove(static_cast<uintptr_t>(lParam));
    g_seen.push_back(seen);
    return 0;
}

std::string DropMark(uint32_t code)
{
    char text[32];
    std::snprintf(text, sizeof text, "MSG:%06X DROPPED", static_cast<unsigned>(code));
    return text;
}

// One run's account.
struct Outcome
{
    int64_t allocations = 0; // numbered in the run
    int64_t failures = 0;    // 0 when the run ended before its N
    int64_t burstFirst = 0;  // the numbers of the burst's handling: first
    int64_t burstLast = 0;   // and last
    int delivered = 0;       // whole, items as sent
    int dropped = 0;         // logged as dropped by code
    int lost = 0;            // with a connection the library dropped
    int zeroWithItems = 0;   // announced with handle 0 although it had items
    int wrong = 0;           // announced with other items than were sent
    bool endedEarly = false; // the session ended by itself
    bool connected = false;  // logged in again (or still) after the burst
    std::string failure;     // what went wrong with the run itself
    std::string log;         // the log's last lines, for a run that went wrong
};

class Sweep
{
public:
    Sweep() : m_folder("allocfail") {}

    bool SetUp()
    {
        if (!m_sim.Ready()) return Fail("simulator: " + m_sim.Error());
        m_server = m_sim.OpenServer(&m_serverPort);
        if (m_server < 0) return Fail("server: " + m_sim.Error());
        uint16_t infoPort = 0;
        if (m_sim.OpenInfo(m_server, &infoPort) < 0) return Fail("info: " + m_sim.Error());
        m_url = "http://127.0.0.1:" + std::to_string(infoPort) + "/conninfo";
        if (COrvSockApp::Instance().InitInstance() != 1) return Fail("InitInstance");
        // The real log, so that its own allocations are on the path too.
        if (!CQuroLog::Instance().Open(m_folder.Path().c_str(), "QuroLog", 1, 64 * 1024 * 1024))
            return Fail("log");
        m_window = platform::CreateMessageWindow(&HostProc);
        if (!m_window) return Fail("window");
        SetTimeScale(kMsPerSecond);
        return true;
    }

    ~Sweep()
    {
        COrvSockApp::Instance().SvcStop();
        CQuroLog::Instance().Close();
        if (m_window) platform::DestroyMessageWindow(m_window);
        SetTimeScale(1000);
    }

    const std::string& Error() const { return m_error; }

    Outcome Run(int64_t failAt)
    {
        Outcome out;
        COrvSockApp& app = COrvSockApp::Instance();
        g_seen.clear();
        g_ended = false;
        std::remove(LogPath().c_str());
        bool ok = false;
        std::vector<SimReceived> before = m_sim.Received(m_server, 0, &ok);
        if (!ok) return Failed(out, "received: " + m_sim.Error());
        m_from = before.empty() ? m_from : before.back().seq + 1;

        ++m_runs;
        const int64_t userId =
            560'000'000'000 + static_cast<int64_t>(platform::ProcessId() % 100000) * 10000 + m_runs;
        if (app.Init(1, userId, m_window, kMessage) != 1) return Failed(out, "Init");
        app.SetLine('A', "0212345678");
        app.SetLine('C', "0212345678");
        app.SetLine('A', "0311112222");
        app.SetLine('S', "0311112222");
        app.SetAuthKey("KEY-0102");
        FailingAllocator::Arm(failAt);
        if (app.Start(m_url.c_str(), 1) != 1)
        {
            FailingAllocator::Disarm();
            return Failed(out, "Start");
        }

        int connection = 0;
        if (!WaitLogin(&connection)) out.failure = "no login before the burst";
        std::vector<SimMessage> messages;
        for (const BurstMessage& m : Burst())
        {
            SimMessage message;
            message.command = 0x10000000 | m.code;
            for (const std::string& item : m.items)
                message.items.push_back(SimText(item));
            messages.push_back(message);
        }
        SimDelivery delivery;
        delivery.connection = connection;
        out.burstFirst = FailingAllocator::Count() + 1;
        const bool sent = connection != 0 && m_sim.Send(m_server, messages, delivery);
        if (out.failure.empty() && !sent) out.failure = "burst not sent: " + m_sim.Error();
        Settle(connection, out);
        out.burstLast = FailingAllocator::Count();
        out.connected = WaitLogin(&connection);
        out.endedEarly = g_ended;

        app.SvcStop();
        if (!out.failure.empty() || out.endedEarly || !out.connected)
        {
            const std::string log = ReadFileBytes(LogPath());
            out.log = log.size() > 6000 ? log.substr(log.size() - 6000) : log;
        }
        out.allocations = FailingAllocator::Count();
        out.failures = FailingAllocator::Failures();
        FailingAllocator::Disarm();
        return out;
    }

private:
    bool Fail(const std::string& error)
    {
        m_error = error;
        return false;
    }

    static Outcome Failed(Outcome out, const std::string& failure)
    {
        out.failure = failure;
        return out;
    }

    std::string LogPath() const { return m_folder.File("QuroLog.log"); }

    // Pumps until the server has the key of a login on a connection it still has open: true,
    // with that connection's number.
    bool WaitLogin(int* connection)
    {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < kDueWaitMs)
        {
            platform::PumpWaitingMessages(5);
            bool ok = false;
            const std::vector<SimReceived> got = m_sim.Received(m_server, m_from, &ok);
            SimCounts counts;
            if (!ok || !m_sim.Counts(m_server, &counts)) continue;
            if (got.empty() || counts.open == 0) continue;
            // The latest key counts when its connection is the latest and still open.
            int latest = 0;
            for (const SimReceived& m : got)
                if (m.connection > latest) latest = m.connection;
            for (const SimReceived& m : got)
                if (m.command == CUserSvcThread::CMD_AUTH && m.connection == latest &&
                    latest == counts.connections)
                {
                    *connection = latest;
                    return true;
                }
        }
        return false;
    }

    // Pumps until each burst message is delivered, logged as dropped, or went with its
    // connection; then sorts them.
    void Settle(int connection, Outcome& out)
    {
        const std::vector<BurstMessage>& burst = Burst();
        const uint32_t start = platform::TickCount();
        std::map<uint32_t, int> state; // 1 delivered, 2 dropped, 3 lost
        for (;;)
        {
            platform::PumpWaitingMessages(5);
            const std::string log = ReadFileBytes(LogPath());
            SimCounts counts;
            const bool gone = connection == 0 ||
                              (m_sim.Counts(m_server, &counts) && counts.connections > connection) ||
                              counts.open == 0;
            size_t settled = 0;
            for (const BurstMessage& m : burst)
            {
                bool seen = false;
                for (const Seen& s : g_seen)
                    seen = seen || s.code == m.code;
                if (seen)
                    state[m.code] = 1;
                else if (log.find(DropMark(m.code)) != std::string::npos)
                    state[m.code] = 2;
                else if (gone)
                    state[m.code] = 3;
                settled += state.count(m.code);
            }
            if (settled == burst.size() || platform::TickCount() - start >= kDueWaitMs) break;
        }
        for (const BurstMessage& m : burst)
        {
            switch (state.count(m.code) ? state[m.code] : 0)
            {
            case 1:
                ++out.delivered;
                break;
            case 2:
                ++out.dropped;
                break;
            case 3:
                ++out.lost;
                break;
            default:
                if (out.failure.empty()) out.failure = "not settled: " + DropMark(m.code).substr(0, 10);
                break;
            }
        }
        for (const Seen& s : g_seen)
        {
            for (const BurstMessage& m : burst)
            {
                if (m.code != s.code) continue;
                if (s.handle == 0 && !m.items.empty()) ++out.zeroWithItems;
                if (s.items != m.items) ++out.wrong;
            }
        }
    }

    ScratchFolder m_folder;
    SimulatorClient m_sim;
    int m_server = -1;
    uint16_t m_serverPort = 0;
    std::string m_url;
    platform::WindowHandle m_window = nullptr;
    int m_from = 0;
    int m_runs = 0;
    std::string m_error;
};

// The Ns of the sweep: every one when the session makes few enough allocations; otherwise a
// stride over the whole, and every one over the burst.
std::vector<int64_t> Numbers(const Outcome& counted)
{
    std::vector<int64_t> numbers;
    const int64_t total = counted.allocations + counted.allocations / 20 + 5; // runs differ a little
    const int64_t stride = total <= kMaxRuns ? 1 : (total + kMaxRuns / 2 - 1) / (kMaxRuns / 2);
    for (int64_t n = 1; n <= total; ++n)
        if ((n - 1) % stride == 0 || (n >= counted.burstFirst - 5 && n <= counted.burstLast + 5))
            numbers.push_back(n);
    return numbers;
}
} // namespace

// The child: the counting run, then the sweep; one line per run in the report, the figures at
// the end. A run that kills the process leaves its N as the report's last line.
TEST(DISABLED_AllocFailChild, Sweep)
{
    const std::string reportPath = ChildArgument("report");
    ASSERT_FALSE(reportPath.empty());
    std::FILE* report = std::fopen(reportPath.c_str(), "w");
    ASSERT_NE(report, nullptr);
    Sweep sweep;
    ASSERT_TRUE(sweep.SetUp()) << sweep.Error();

    const Outcome counted = sweep.Run(0);
    ASSERT_EQ(counted.failure, "");
    ASSERT_EQ(counted.delivered, static_cast<int>(Burst().size()))
        << "without failures every message arrives";
    ASSERT_TRUE(counted.connected);
    ASSERT_GT(counted.burstLast, counted.burstFirst);
    std::fprintf(report, "counted %lld allocations, burst %lld..%lld\n",
                 static_cast<long long>(counted.allocations), static_cast<long long>(counted.burstFirst),
                 static_cast<long long>(counted.burstLast));

    int runs = 0, reached = 0, dropped = 0, lost = 0, zero = 0, wrong = 0, ended = 0, disconnected = 0;
    int64_t most = 0; // allocations of the run that made the most (a failure can add a reconnect)
    // --only=N runs that one N alone (to look into one).
    const std::string only = ChildArgument("only");
    const std::vector<int64_t> numbers =
        only.empty() ? Numbers(counted) : std::vector<int64_t>{std::stoll(only)};
    for (const int64_t n : numbers)
    {
        std::fprintf(report, "N=%lld ", static_cast<long long>(n));
        std::fflush(report);
        const Outcome out = sweep.Run(n);
        std::fprintf(report, "failed=%lld delivered=%d dropped=%d lost=%d%s\n%s",
                     static_cast<long long>(out.failures), out.delivered, out.dropped, out.lost,
                     out.failure.empty() ? "" : (" " + out.failure).c_str(), out.log.c_str());
        ++runs;
        reached += out.failures > 0 ? 1 : 0;
        dropped += out.dropped;
        lost += out.lost;
        zero += out.zeroWithItems;
        wrong += out.wrong;
        ended += out.endedEarly ? 1 : 0;
        disconnected += out.connected ? 0 : 1;
        EXPECT_EQ(out.failure, "") << "N=" << n;
        // Each run met its N, unless it made fewer allocations than that.
        EXPECT_TRUE(out.failures == 1 || (out.failures == 0 && n > out.allocations)) << "N=" << n;
        if (out.allocations > most) most = out.allocations;
        EXPECT_EQ(out.delivered + out.dropped + out.lost, static_cast<int>(Burst().size())) << "N=" << n;
        EXPECT_EQ(out.zeroWithItems, 0) << "N=" << n;
        EXPECT_EQ(out.wrong, 0) << "N=" << n;
        EXPECT_FALSE(out.endedEarly) << "N=" << n;
        EXPECT_TRUE(out.connected) << "N=" << n;
    }
    std::fprintf(report,
                 "FIGURES runs=%d failed-an-allocation=%d (of at most %lld a run) dropped-logged=%d "
                 "lost-with-connection=%d zero-handle-with-items=%d wrong-items=%d ended-by-itself=%d "
                 "not-connected=%d\n",
                 runs, reached, static_cast<long long>(most), dropped, lost, zero, wrong, ended,
                 disconnected);
    std::fclose(report);
    // The last Ns found nothing to fail: the sweep went past the end of the session's path.
    if (only.empty())
    {
        EXPECT_LT(reached, runs);
    }
}

TEST(AllocFail, NoSingleFailedAllocationEndsTheProcessOrLosesANotificationSilently)
{
    ScratchFolder folder("allocfail-report");
    const std::string report = folder.File("report.txt");
    ChildProcess child;
    ASSERT_TRUE(child.Start("DISABLED_AllocFailChild.Sweep", {"--report=" + report}));
    const int code = child.Wait(240000);
    const std::string text = ReadFileBytes(report);
    std::string last;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    EXPECT_EQ(code, 0) << "the sweep's child ended with " << code << "; its last line: " << last;
    EXPECT_NE(text.find("FIGURES"), std::string::npos) << last;
    std::printf("%s\nthe sweep's process ended with %d\n", last.c_str(), code);
}
