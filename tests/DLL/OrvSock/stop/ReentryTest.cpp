// The exports called from the host's own window procedure while the session is being stopped
// or is waiting for the host: OrvSockStop from the NOTIFY_NEED_SERVER handler, a nested
// OrvSockStop (and every other export) from a handler that runs during an outer OrvSockStop,
// and OrvSockSetLine while a large login is being built. Each in a child process: a deadlock
// fails the case at the time limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ExportsFixture.h"
#include "StopChild.h"
#include "StopStates.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

namespace
{
// A nested stop and the other exports in a handler, and OrvSockSetLine while a login is built,
// wait for nothing: they take milliseconds. Bounded by what a whole stop may take, as a tighter
// bound fails on a loaded machine (every test in parallel, or Wine).
constexpr uint32_t kAtOnceMs = kStopBoundMs;
constexpr uint32_t kSetLineMs = kStopBoundMs;
// A notification code of the host's own.
constexpr uintptr_t kHostCode = 0x7E5002;

void RunCase(const char* name)
{
    const ChildResult child = RunChild(std::string("StopReentryChild.DISABLED_") + name, {}, kChildLimitMs);
    EXPECT_NE(child.code, -1) << "killed after " << kChildLimitMs << " ms (times the Wine scale): " << name
                              << " hung; its last lines are above";
    EXPECT_EQ(child.code, 0) << "the child's failures are above";
    EXPECT_EQ(child.reports, "");
}

struct Session
{
    SimulatedService service;
    OrvSockHost host;
    RecordingWindow window;
    int64_t userId;

    explicit Session(const char* name, int n) : host(name), window(host), userId(UniqueUserId(kStopIdBase, n))
    {
    }

    ::testing::AssertionResult Ready()
    {
        if (!service.Ready()) return ::testing::AssertionFailure() << "simulator: " << service.Error();
        if (!host.Loaded()) return ::testing::AssertionFailure() << "host: " << host.Error();
        if (!window.Handle()) return ::testing::AssertionFailure() << "no window";
        return ::testing::AssertionSuccess();
    }
    bool Start()
    {
        if (host.Init(1, userId, window.Handle(), OrvSockHost::kMessage) != 1) return false;
        host.SetLine('A', "0212345678");
        host.SetAuthKey("reentry-key");
        return host.Start(service.Url().c_str(), 5) == 1;
    }
    size_t InfoRequests() { return service.sim.InfoRequests(service.info).size(); }
    SimCounts Counts()
    {
        SimCounts counts;
        service.sim.Counts(service.server, &counts);
        return counts;
    }
    // After the stops: the same user can start again (its claim is free).
    void ExpectClaimFree()
    {
        window.needServerAnswer = 0;
        window.onNotify = nullptr;
        EXPECT_EQ(host.Init(1, userId, window.Handle(), OrvSockHost::kMessage), 1);
        EXPECT_EQ(host.Start("http://127.0.0.1:1/x", 5), 1) << "the user's claim is still held";
        EXPECT_EQ(host.Stop(), 1);
    }
};

uint32_t Timed(const std::function<void()>& call)
{
    const uint32_t start = platform::TickCount();
    call();
    return platform::TickCount() - start;
}
} // namespace

TEST(StopReentry, StopFromTheNeedServerHandlerStopsTheSession)
{
    RunCase("StopInNeedServerHandler");
}

TEST(StopReentry, NestedStopAndEveryExportDuringAnOuterStop)
{
    RunCase("NestedStop");
}

TEST(StopReentry, SetLineDoesNotWaitForALoginBeingBuilt)
{
    RunCase("SetLineDuringLogin");
}

TEST(StopReentryChild, DISABLED_StopInNeedServerHandler)
{
    Session s("stop-reentry-need", 11);
    ASSERT_TRUE(s.Ready());
    bool handled = false;
    int32_t result = 0;
    uint32_t took = 0;
    s.window.onNotify = [&](const RecordingWindow::Entry& e) -> intptr_t
    {
        if (e.wParam != ORVSOCK_NOTIFY_NEED_SERVER || handled) return 1;
        s.window.MarkStop();
        ChildProgress("OrvSockStop from the NOTIFY_NEED_SERVER handler");
        took = Timed([&] { result = s.host.Stop(); });
        ChildProgress("it returned after " + std::to_string(took) + " ms");
        handled = true;
        return 1; // yes to the look-up: the stop has to win over it
    };
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.host.PumpUntil([&] { return handled; }, kDueWaitMs)) << "no NOTIFY_NEED_SERVER";
    EXPECT_EQ(result, 1);
    EXPECT_LE(took, kStopBoundMs) << "OrvSockStop in the handler took " << took << " ms";
    s.host.Pump(1000);
    EXPECT_EQ(s.InfoRequests(), 0u) << "the question pending at the stop counts as refused: no look-up";
    EXPECT_EQ(s.Counts().connections, 0);
    EXPECT_EQ(RecordingWindow::Describe(s.window.AfterStop()), "") << "notified after the stop began";
    s.ExpectClaimFree();
}

TEST(StopReentryChild, DISABLED_NestedStop)
{
    Session s("stop-reentry-nested", 12);
    ASSERT_TRUE(s.Ready());
    ASSERT_TRUE(s.Start());
    // The host does not look at its queue: the session's NOTIFY_NEED_SERVER waits there, and
    // the outer stop finds it pending.
    platform::SleepMs(300);
    bool outerRunning = false;
    int duringOuter = 0;
    int handlers = 0;
    std::vector<std::string> slow;
    s.window.onNotify = [&](const RecordingWindow::Entry& e) -> intptr_t
    {
        // The first handlers after the stop began call the exports; a session that the handler
        // started anew sends its own notifications, which are only recorded.
        if (!s.window.Stopping() || ++handlers > 3) return 0;
        if (outerRunning) ++duringOuter;
        ChildProgress("handler of " + RecordingWindow::Describe({e}) + " during the stop: every export");
        const auto check = [&](const char* what, const std::function<void()>& call)
        {
            const uint32_t took = Timed(call);
            if (took > kAtOnceMs) slow.push_back(std::string(what) + " took " + std::to_string(took) + " ms");
        };
        check("OrvSockStop (nested)", [&] { EXPECT_EQ(s.host.Stop(), 1); });
        check("OrvSockSetLine", [&] { s.host.SetLine('A', "0287654321"); });
        check("OvrSetAuthKey", [&] { s.host.SetAuthKey("other-key"); });
        check("OrvSockPort",
              [&] { EXPECT_TRUE(s.host.Port() == 0 || s.host.Port() == s.service.serverPort); });
        check("OrvSockMsgCnt", [&] { EXPECT_EQ(s.host.MsgCnt(12345), 0); });
        check("OrvSockMsg", [&] { EXPECT_EQ(s.host.Msg(12345, 0), nullptr); });
        check("OrvSockMsgRemove", [&] { s.host.MsgRemove(12345); });
        // A new session from the handler is refused or runs on its own; the last stop ends it.
        if (handlers == 1)
        {
            check("OrvSockInit", [&] { s.host.Init(1, s.userId, s.window.Handle(), OrvSockHost::kMessage); });
            check("OrvSockStart", [&] { s.host.Start("http://127.0.0.1:1/x", 5); });
        }
        return 0;
    };
    // And a message of the host's own, sent from another thread: a stop that waits with its
    // queue open (Windows) handles it inside the outer stop. Where the module keeps windows of
    // its own (Linux) this thread cannot reach them and the send returns 0 at once.
    std::thread sender(
        [&] { platform::SendWindowMessage(s.window.Handle(), OrvSockHost::kMessage, kHostCode, 0); });
    platform::SleepMs(50);
    s.window.MarkStop();
    outerRunning = true;
    const uint32_t took = Timed([&] { EXPECT_EQ(s.host.Stop(), 1); });
    outerRunning = false;
    ChildProgress("the outer OrvSockStop returned after " + std::to_string(took) +
                  " ms; handlers during it: " + std::to_string(duringOuter));
    EXPECT_LE(took, kStopBoundMs) << "the outer OrvSockStop took " << took << " ms";
    s.host.Pump(500);
    sender.join();
    for (const std::string& line : slow)
        ADD_FAILURE() << line << " in a handler during the stop";
    EXPECT_EQ(s.host.Stop(), 1);
    s.host.Pump(300);
    EXPECT_EQ(s.InfoRequests(), 0u) << "no look-up after the stop began";
    EXPECT_EQ(s.Counts().open, 0) << "no connection left open";
    s.ExpectClaimFree();
}

TEST(StopReentryChild, DISABLED_SetLineDuringLogin)
{
    Session s("stop-reentry-setline", 13);
    ASSERT_TRUE(s.Ready());
    ASSERT_EQ(s.host.Init(1, s.userId, s.window.Handle(), OrvSockHost::kMessage), 1);
    // Every line in all three lists: the login looks up each line's membership in the others.
    for (const std::string& line : ManyLines(20000, 10))
        for (int kind : {'A', 'C', 'S'})
            s.host.SetLine(kind, line.c_str());
    ASSERT_EQ(s.host.Start(s.service.Url().c_str(), 5), 1);
    ASSERT_TRUE(s.host.PumpUntil([&] { return s.Counts().connections >= 1; }, kDueWaitMs)) << "no connection";
    // The login is built right after the connect: these calls land while it is.
    uint32_t slowest = 0;
    for (int i = 0; i < 10; ++i)
    {
        slowest = std::max(slowest, Timed([&] { s.host.SetLine('A', "0299999999"); }));
        slowest = std::max(slowest, Timed([&] { s.host.SetAuthKey("later-key"); }));
        platform::SleepMs(20);
    }
    EXPECT_LE(slowest, kSetLineMs) << "OrvSockSetLine or OvrSetAuthKey waited " << slowest
                                   << " ms for the login";
    const uint32_t took = Timed([&] { EXPECT_EQ(s.host.Stop(), 1); });
    EXPECT_LE(took, kStopBoundMs) << "OrvSockStop took " << took << " ms";
}
