// Unloading the module and ending the process without OrvSockStop, each in a child process:
// FreeLibrary (dlclose) while connected, right after OrvSockStart, and before a session that
// ends by itself returns, and the host's later loader calls return; a process that exits while
// its session runs ends cleanly (under the sanitizers: without a report).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ExportsFixture.h"
#include "StopChild.h"
#include "StopStates.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Module.h"

namespace
{
// The unload and the loader calls after it: they must return, and quickly.
constexpr uint32_t kLoaderMs = 2000;

// Never destroyed: once the module is unloaded, its functions and windows are gone, and the
// process ends with them as they are.
OrvSockHost* g_host = nullptr;
RecordingWindow* g_window = nullptr;

// Each run gets its number: the cases that race the process's end vary their timing by it.
void RunCase(const char* name, int runs = 1)
{
    for (int run = 1; run <= runs; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(runs));
        const ChildResult child = RunChild(std::string("StopUnloadChild.DISABLED_") + name,
                                           {"--run=" + std::to_string(run)}, kChildLimitMs);
        EXPECT_NE(child.code, -1) << "killed after " << kChildLimitMs
                                  << " ms (times the Wine scale): " << name
                                  << " hung; its last lines are above";
        EXPECT_EQ(child.code, 0) << "the child's failures are above";
        EXPECT_EQ(child.reports, "") << "sanitizer reports of the child";
    }
}

uint32_t Timed(const std::function<void()>& call)
{
    const uint32_t start = platform::TickCount();
    call();
    return platform::TickCount() - start;
}

::testing::AssertionResult Open(SimulatedService& service, const char* name, int n, bool log = false)
{
    if (!service.Ready()) return ::testing::AssertionFailure() << "simulator: " << service.Error();
    std::vector<std::pair<std::string, std::string>> files;
    if (log) files.emplace_back("QuroLog.log", "");
    g_host = new OrvSockHost(name, files);
    if (!g_host->Loaded()) return ::testing::AssertionFailure() << "host: " << g_host->Error();
    g_window = new RecordingWindow(*g_host);
    if (!g_window->Handle()) return ::testing::AssertionFailure() << "no window";
    if (g_host->Init(1, UniqueUserId(kStopIdBase, n), g_window->Handle(), OrvSockHost::kMessage) != 1)
        return ::testing::AssertionFailure() << "OrvSockInit refused";
    g_host->SetLine('A', "0212345678");
    g_host->SetAuthKey("unload-key");
    return ::testing::AssertionSuccess();
}

bool Start(SimulatedService& service)
{
    return g_host->Start(service.Url().c_str(), 5) == 1;
}

bool Connected(SimulatedService& service)
{
    return g_host->PumpUntil([] { return g_window->CountOf(ORVSOCK_NOTIFY_LOGIN) >= 1; }, kDueWaitMs) &&
           service.sim.WaitCommand(service.server, kCmdAuth, 1, kDueWaitMs);
}

void Unload()
{
    ChildProgress("unloading the module");
    const uint32_t took = Timed([] { g_host->Library().Unload(); });
    ChildProgress("the unload returned after " + std::to_string(took) + " ms");
    EXPECT_LE(took, kLoaderMs) << "the unload took " << took << " ms";
}

// What a host does next: its own file name, its modules, another library loaded and unloaded.
void ExpectLoaderCallsReturn()
{
    ChildProgress("loader calls after the unload");
    const std::string other = g_host->File(platform::LibraryFileName("AvrenApi"));
    const uint32_t took = Timed(
        [&]
        {
            EXPECT_FALSE(platform::ProcessFilePath().empty());
            EXPECT_FALSE(platform::ModuleFilePath().empty());
            platform::Library library;
            EXPECT_TRUE(library.Load(other)) << library.Error();
            library.Unload();
        });
    ChildProgress("the loader calls returned after " + std::to_string(took) + " ms");
    EXPECT_LE(took, kLoaderMs) << "the loader calls took " << took << " ms";
}
} // namespace

TEST(StopUnload, FreeLibraryWhileConnected)
{
    RunCase("WhileConnected");
}

TEST(StopUnload, FreeLibraryRightAfterStart)
{
    RunCase("RightAfterStart", 3);
}

TEST(StopUnload, FreeLibraryBeforeTheSessionEndsByItself)
{
    RunCase("BeforeTheSessionEnds", 2);
}

TEST(StopUnload, ExitWithoutStopWhileTheSessionRuns)
{
    RunCase("ExitWithoutStop", 4);
}

TEST(StopUnloadChild, DISABLED_WhileConnected)
{
    SimulatedService service;
    ASSERT_TRUE(Open(service, "stop-unload-connected", 21));
    ASSERT_TRUE(Start(service));
    ASSERT_TRUE(Connected(service)) << "no login and key";
    Unload();
    ExpectLoaderCallsReturn();
    // Whatever of the session still runs keeps running while the process goes on.
    SimMessage message;
    message.command = 0x13000201;
    message.items = {SimText("0212345678"), SimText("after the unload")};
    service.sim.Send(service.server, message);
    platform::SleepMs(500);
    ChildProgress("exiting");
}

TEST(StopUnloadChild, DISABLED_RightAfterStart)
{
    SimulatedService service;
    ASSERT_TRUE(Open(service, "stop-unload-started", 22));
    ASSERT_TRUE(Start(service));
    Unload();
    ExpectLoaderCallsReturn();
    platform::SleepMs(500);
    ExpectLoaderCallsReturn();
    ChildProgress("exiting");
}

TEST(StopUnloadChild, DISABLED_BeforeTheSessionEnds)
{
    SimulatedService service;
    ASSERT_TRUE(Open(service, "stop-unload-ends", 23));
    // A reply that is no connection information at all: the session ends after this attempt.
    ASSERT_TRUE(service.sim.SetInfoText(service.info, "top", "other_data")) << service.Error();
    ASSERT_TRUE(Start(service));
    // The session's thread runs and has been told it may look up the server; the look-up is
    // made after the host's unload.
    ASSERT_TRUE(
        g_host->PumpUntil([] { return g_window->CountOf(ORVSOCK_NOTIFY_NEED_SERVER) >= 1; }, kDueWaitMs));
    Unload();
    ASSERT_TRUE(service.sim.WaitInfoRequests(service.info, 1, kDueWaitMs)) << service.Error();
    // The session ends by itself now; let it.
    platform::SleepMs(1000);
    ExpectLoaderCallsReturn();
    ChildProgress("exiting");
}

TEST(StopUnloadChild, DISABLED_ExitWithoutStop)
{
    SimulatedService service;
    ASSERT_TRUE(Open(service, "stop-exit", 24, true));
    ASSERT_TRUE(Start(service));
    ASSERT_TRUE(Connected(service)) << "no login and key";
    // Keep the session thread busy while the process ends: filing and announcing messages,
    // then logging the lost connection and the next attempt, a few ms apart from run to run.
    SimMessage message;
    message.command = 0x13000201;
    message.items = {SimText("0212345678"), SimText("홍길동")};
    ASSERT_TRUE(service.sim.Send(service.server, std::vector<SimMessage>(200, message))) << service.Error();
    ASSERT_TRUE(service.sim.CloseConnection(service.server)) << service.Error();
    platform::SleepMs(static_cast<uint32_t>(std::atoi(ChildArgument("run").c_str()) - 1) * 3);
    ChildProgress("exiting without OrvSockStop");
    std::exit(0);
}
