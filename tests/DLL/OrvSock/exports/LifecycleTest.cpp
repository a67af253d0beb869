// Init, start and stop through the exports: the per-user claim, calls without a session, the
// stop while connected, and the log file beside the module.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ExportsFixture.h"
#include "ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/ProcessResources.h"

namespace
{
// Far from the fixed id used by the smoke test, so the claims of the two cannot meet.
constexpr int64_t kIdBase = 530'000'000'000;

// Every call gives a new id, so a claim from one test cannot block the next. A test that needs the
// same id twice has to keep it in a variable.
int64_t NextId()
{
    static int n = 0;
    return UniqueUserId(kIdBase, ++n);
}

bool Exists(const std::string& path)
{
    platform::PathStatus status;
    return platform::QueryPath(path.c_str(), status);
}

bool WaitForFile(const std::string& path, uint32_t ms)
{
    // Sleeps without pumping messages, so it suits only a moment when no session of this process
    // needs an answer from its window.
    for (uint32_t start = platform::TickCount(); platform::TickCount() - start < ms;)
    {
        if (Exists(path)) return true;
        platform::SleepMs(2);
    }
    // One last look, for a file that appeared during the final sleep.
    return Exists(path);
}

bool Connected(OrvSockHost& host)
{
    return host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_LOGIN) == 1; }, kDueWaitMs);
}

// Every export that needs a session answers 0 or null, or does nothing.
void ExpectNoSession(OrvSockHost& host)
{
    // The setters return nothing to check; the point is that they can be called without a session,
    // with a null key as well.
    host.SetLine('A', "021");
    host.SetAuthKey("key");
    host.SetAuthKey(nullptr);
    EXPECT_EQ(host.Port(), 0);
    // None of these handles belongs to a message: null, a small number and -1 must all be turned
    // down without being followed.
    for (intptr_t handle : {intptr_t{0}, intptr_t{1}, intptr_t{-1}})
    {
        EXPECT_EQ(host.MsgCnt(handle), 0);
        EXPECT_EQ(host.Msg(handle, 0), nullptr);
        host.MsgRemove(handle);
    }
    // Nothing to stop counts as success, and a repeated stop gives the same answer.
    EXPECT_EQ(host.Stop(), 1);
    EXPECT_EQ(host.Stop(), 1);
}
} // namespace

TEST(OrvSockLifecycle, ExportsWithoutASessionAnswerNothing)
{
    OrvSockHost host("exports-nosession");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    {
        SCOPED_TRACE("before OrvSockInit");
        ExpectNoSession(host);
        // Start needs the session that Init creates, whether the URL is usable or null.
        EXPECT_EQ(host.Start("http://127.0.0.1:1/x", 5), 0);
        EXPECT_EQ(host.Start(nullptr, 0), 0);
    }
    // Start before init claimed nothing: the first real start goes through.
    SimulatedService service;
    ASSERT_TRUE(service.Ready()) << service.Error();
    ASSERT_EQ(host.Init(1, NextId(), host.Window(), OrvSockHost::kMessage), 1);
    ASSERT_EQ(host.Start(service.Url().c_str(), 5), 1);
    ASSERT_TRUE(Connected(host));
    EXPECT_EQ(host.Port(), service.serverPort);
    EXPECT_EQ(host.Stop(), 1);
    {
        SCOPED_TRACE("after OrvSockStop");
        ExpectNoSession(host);
        EXPECT_EQ(host.Start(service.Url().c_str(), 5), 0) << "a new run needs OrvSockInit";
    }
    // A second thread would post its own NOTIFY_STARTED, and the pump gives that time to arrive.
    // The one counted comes from the good start above.
    host.Pump(100);
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_STARTED), 1u);
}

TEST(OrvSockLifecycle, ASecondStartIsRefusedAndKeepsTheFirstUrl)
{
    SimulatedService service;
    ASSERT_TRUE(service.Ready()) << service.Error();
    OrvSockHost host("exports-twice");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    ASSERT_EQ(host.Init(1, NextId(), host.Window(), OrvSockHost::kMessage), 1);
    ASSERT_EQ(host.Start(service.Url().c_str(), 5), 1);
    // Nobody listens at port 1: had this URL been taken, the look-up would fail.
    EXPECT_EQ(host.Start("http://127.0.0.1:1/other", 1), 0);
    // Asked twice, because the first refusal must not loosen the state for the next try.
    EXPECT_EQ(host.Start("http://127.0.0.1:1/other", 1), 0);
    ASSERT_TRUE(Connected(host));
    // The one request at the real service shows that the look-up used the first URL.
    EXPECT_EQ(service.sim.InfoRequests(service.info).size(), 1u);
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_STARTED), 1u) << "one thread";
    EXPECT_EQ(host.Stop(), 1);
}

TEST(OrvSockLifecycle, IdentifiersOfZeroOrBelowCannotStart)
{
    // The module logs only into a file that already exists, so an empty one is laid out. Without
    // it the check for a missing log line would prove nothing.
    OrvSockHost host("exports-badid", {{"QuroLog.log", ""}});
    ASSERT_TRUE(host.Loaded()) << host.Error();
    for (int64_t id : {int64_t{0}, int64_t{-1}, int64_t{-1234}, std::numeric_limits<int64_t>::min()})
    {
        SCOPED_TRACE(id);
        // Init accepts any id; it is Start that turns down values of 0 and below.
        EXPECT_EQ(host.Init(1, id, host.Window(), OrvSockHost::kMessage), 1);
        EXPECT_EQ(host.Start("http://127.0.0.1:1/x", 5), 0);
    }
    // Time for a thread to report itself, in case one was started after all.
    host.Pump(200);
    EXPECT_TRUE(host.Codes().empty()) << "no thread was started";
    EXPECT_EQ(ReadFileBytes(host.File("QuroLog.log")).find("MutexID"), std::string::npos)
        << "refused without a log line";
    EXPECT_EQ(host.Stop(), 1);
}

TEST(OrvSockLifecycle, OneIdentifierIsServedByOneModuleAtATime)
{
    SimulatedService service;
    ASSERT_TRUE(service.Ready()) << service.Error();
    OrvSockHost first("exports-claim1");
    OrvSockHost second("exports-claim2", {{"QuroLog.log", ""}});
    ASSERT_TRUE(first.Loaded()) << first.Error();
    ASSERT_TRUE(second.Loaded()) << second.Error();
    const int64_t id = NextId();
    const int64_t other = NextId();
    ASSERT_EQ(first.Init(1, id, first.Window(), OrvSockHost::kMessage), 1);
    ASSERT_EQ(first.Start(service.Url().c_str(), 5), 1);
    // Init succeeds with an id that is in use, because the claim is taken in Start.
    ASSERT_EQ(second.Init(2, id, second.Window(), OrvSockHost::kMessage), 1);
    EXPECT_EQ(second.Start(service.Url().c_str(), 5), 0);
    EXPECT_NE(
        ReadFileBytes(second.File("QuroLog.log")).find("SOCKET.DLL MutexID 중복[" + std::to_string(id) + "]"),
        std::string::npos);
    // Another identifier is independent.
    ASSERT_EQ(second.Init(2, other, second.Window(), OrvSockHost::kMessage), 1);
    // The first module still runs and holds its own id, so this shows that claims are kept per id,
    // not per machine.
    EXPECT_EQ(second.Start(service.Url().c_str(), 5), 1);
    // A refused start changed nothing; after the first module stops, the identifier is free.
    ASSERT_EQ(second.Init(2, id, second.Window(), OrvSockHost::kMessage), 1);
    // The Init above replaced the running session of the other id; the first module's claim is
    // still in force.
    EXPECT_EQ(second.Start(service.Url().c_str(), 5), 0);
    EXPECT_EQ(first.Stop(), 1);
    // No new Init is needed: the refused start left the session ready, and only the claim stood in
    // its way.
    EXPECT_EQ(second.Start(service.Url().c_str(), 5), 1);
    EXPECT_NE(
        ReadFileBytes(second.File("QuroLog.log")).find("SOCKET.DLL MutexID 생성[" + std::to_string(id) + "]"),
        std::string::npos);
    EXPECT_EQ(second.Stop(), 1);
}

// The child half of the next test. The DISABLED_ prefix keeps it out of a normal run, where its id
// and signals arguments would be missing.
TEST(OrvSockLifecycleChild, DISABLED_HoldTheClaim)
{
    OrvSockHost host("exports-child");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    // The host refuses the look-up, so the session holds its claim without ever needing a server.
    host.needServerAnswer = 0;
    const int64_t id = std::stoll(ChildArgument("id"));
    ASSERT_EQ(host.Init(1, id, host.Window(), OrvSockHost::kMessage), 1);
    const int started = host.Start("http://127.0.0.1:1/x", 5);
    const std::string signals = ChildArgument("signals");
    // Written after Start has returned, so the parent learns from the file both that the child got
    // this far and whether the claim succeeded.
    ASSERT_TRUE(WriteFileBytes(signals + platform::PathSeparator() + "claimed", std::to_string(started)));
    // Waits by pumping, so the session's question to the window is still answered. After 30
    // seconds the child gives up instead of hanging.
    ASSERT_TRUE(
        host.PumpUntil([&] { return Exists(signals + platform::PathSeparator() + "release"); }, 30000));
    EXPECT_EQ(host.Stop(), 1);
}

TEST(OrvSockLifecycle, AnotherProcessWithTheSameIdentifierIsRefusedUntilItStops)
{
    // The folder carries the signals between the two processes: the child writes "claimed", the
    // parent writes "release".
    ScratchFolder signals("exports-signals");
    const int64_t id = NextId();
    ChildProcess child;
    ASSERT_TRUE(child.Start("OrvSockLifecycleChild.DISABLED_HoldTheClaim",
                            {"--id=" + std::to_string(id), "--signals=" + signals.Path()}));
    // Starting the parent's session before this file exists would be a race for the claim that the
    // child could lose.
    ASSERT_TRUE(WaitForFile(signals.File("claimed"), 30000));
    platform::SleepMs(20); // the file is written in one go; let it be closed
    ASSERT_EQ(ReadFileBytes(signals.File("claimed")), "1") << "the child's start";

    OrvSockHost host("exports-parent");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    host.needServerAnswer = 0;
    ASSERT_EQ(host.Init(1, id, host.Window(), OrvSockHost::kMessage), 1);
    // The claim must hold across processes, not only between two modules loaded in one.
    EXPECT_EQ(host.Start("http://127.0.0.1:1/x", 5), 0);
    ASSERT_TRUE(WriteFileBytes(signals.File("release"), ""));
    // Waits for the child's exit before the retry. Exit code 0 also shows that the checks in the
    // child passed.
    EXPECT_EQ(child.Wait(30000), 0);
    EXPECT_EQ(host.Start("http://127.0.0.1:1/x", 5), 1);
    EXPECT_EQ(host.Stop(), 1);
}

TEST(OrvSockLifecycle, InitReplacesARunningSessionAndReleasesItsClaim)
{
    SimulatedService service;
    ASSERT_TRUE(service.Ready()) << service.Error();
    OrvSockHost host("exports-replace");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    const int64_t id = NextId();
    ASSERT_EQ(host.Init(1, id, host.Window(), OrvSockHost::kMessage), 1);
    ASSERT_EQ(host.Start(service.Url().c_str(), 5), 1);
    ASSERT_TRUE(Connected(host));
    ASSERT_EQ(host.Init(2, id, host.Window(), OrvSockHost::kMessage), 1);
    ASSERT_TRUE(service.sim.WaitDisconnects(service.server, 1, kDueWaitMs)) << "the old session was stopped";
    host.Pump(100);
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_DISCONNECTED), 0u);
    EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_ENDED), 0u);
    EXPECT_EQ(host.Port(), 0) << "the new session has not started";
    host.ClearNotifications();
    ASSERT_EQ(host.Start(service.Url().c_str(), 5), 1);
    ASSERT_TRUE(Connected(host));
    ASSERT_TRUE(service.sim.WaitCommand(service.server, 0x13000001, 2, kDueWaitMs));
    EXPECT_EQ(service.sim.Received(service.server).back().userCode, 2);
    EXPECT_EQ(host.Stop(), 1);
}

TEST(OrvSockLifecycle, StopWhileConnectedReturnsQuickly)
{
    SimulatedService service;
    ASSERT_TRUE(service.Ready()) << service.Error();
    OrvSockHost host("exports-stoptime");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    // A long receive wait: the stop must break it, not wait it out.
    ASSERT_EQ(host.Init(1, NextId(), host.Window(), OrvSockHost::kMessage), 1);
    ASSERT_EQ(host.Start(service.Url().c_str(), 30), 1);
    ASSERT_TRUE(Connected(host));
    host.Pump(50); // the session is now waiting for the server
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(host.Stop(), 1);
    const uint32_t took = platform::TickCount() - start;
    EXPECT_LT(took, 200u) << "OrvSockStop took " << took << " ms";
    EXPECT_TRUE(service.sim.WaitDisconnects(service.server, 1, kDueWaitMs));
}

TEST(OrvSockLifecycle, TheLogFileBesideTheModuleGetsLinesWithCrLf)
{
    SimulatedService service;
    ASSERT_TRUE(service.Ready()) << service.Error();
    const int64_t id = NextId();
    {
        // An empty log file is placed beside the module, which turns logging on.
        OrvSockHost host("exports-log", {{"QuroLog.log", ""}});
        ASSERT_TRUE(host.Loaded()) << host.Error();
        ASSERT_EQ(host.Init(1, id, host.Window(), OrvSockHost::kMessage), 1);
        ASSERT_EQ(host.Start(service.Url().c_str(), 5), 1);
        ASSERT_TRUE(Connected(host));
        EXPECT_EQ(host.Stop(), 1);
        // Read after the stop, because the line about the end of the service is among those looked
        // for.
        const std::string log = ReadFileBytes(host.File("QuroLog.log"));
        ASSERT_FALSE(log.empty());
        // The literals are CP949 bytes, as the module writes them.
        for (const std::string& text :
             {std::string("SOCKET.DLL 호출 시작 Process ["),
              "SOCKET.DLL MutexID 생성[" + std::to_string(id) + "]", std::string("접속 완료"),
              std::string("회선 등록 정보"), std::string("사용자 인증 성공"),
              std::string("SOCKET.DLL 서비스 종료")})
            EXPECT_NE(log.find(text), std::string::npos) << text;
        // Given as byte escapes, so this check does not depend on how the compiler encodes the
        // literals above.
        EXPECT_NE(log.find("\xBC\xAD\xBA\xF1\xBD\xBA \xC1\xBE\xB7\xE1"), std::string::npos) << "CP949 bytes";
        // Every line ends with CR LF.
        EXPECT_EQ(log.back(), '\n');
        // Goes from one LF to the next and looks at the byte before it. The test at > 0 comes
        // first, so a log that begins with LF fails instead of reading before the text.
        for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
            ASSERT_TRUE(at > 0 && log[at - 1] == '\r') << "a line without CR at byte " << at;
    }
    {
        // The same run without a log file laid out: the module must not create one.
        OrvSockHost host("exports-nolog");
        ASSERT_TRUE(host.Loaded()) << host.Error();
        ASSERT_EQ(host.Init(1, id, host.Window(), OrvSockHost::kMessage), 1);
        ASSERT_EQ(host.Start(service.Url().c_str(), 5), 1);
        ASSERT_TRUE(Connected(host));
        EXPECT_EQ(host.Stop(), 1);
        EXPECT_FALSE(Exists(host.File("QuroLog.log"))) << "without the file nothing is written";
    }
}

TEST(OrvSockLifecycle, AHostTimeOutBelowOneSecondIsTakenAsOne)
{
    SimulatedService service;
    ASSERT_TRUE(service.Ready()) << service.Error();
    // 0 made every wait return at once (a spin), a negative value made every read fail, and
    // the most negative one overflowed the quiet-time product.
    for (int32_t timeout : {0, -1, std::numeric_limits<int32_t>::min()})
    {
        SCOPED_TRACE(timeout);
        OrvSockHost host("exports-timeout", {{"QuroLog.log", ""}});
        ASSERT_TRUE(host.Loaded()) << host.Error();
        ASSERT_EQ(host.Init(1, NextId(), host.Window(), OrvSockHost::kMessage), 1);
        ASSERT_EQ(host.Start(service.Url().c_str(), timeout), 1);
        ASSERT_TRUE(Connected(host));
        // Counts the processor time of the whole process, the session thread and this pumping
        // thread together.
        const long long cpuBefore = platform::ProcessCpuMs();
        // Longer than the one second that is used instead, so at least one receive wait runs out.
        // An idle wait must not count as a lost connection.
        host.Pump(1500);
        const double cpuSeconds = static_cast<double>(platform::ProcessCpuMs() - cpuBefore) / 1000;
        EXPECT_EQ(host.CountOf(ORVSOCK_NOTIFY_DISCONNECTED), 0u) << "the connection stays";
        // A spinning thread would use up to 1.5 seconds of processor time in this span, well above
        // the limit, while waiting uses next to none.
        EXPECT_LT(cpuSeconds, 0.5) << "the session waits instead of spinning";
        EXPECT_EQ(host.Stop(), 1);
        // The log line keeps the host's own value beside the one used, for example "TIMEOUT -1 <
        // 1: 1 USED".
        EXPECT_NE(ReadFileBytes(host.File("QuroLog.log"))
                      .find("TIMEOUT " + std::to_string(timeout) + " < 1: 1 USED"),
                  std::string::npos);
    }
}
