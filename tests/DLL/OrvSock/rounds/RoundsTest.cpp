// Many whole runs in one process: init, start, connect through the information service, a
// received message, stop. Nothing may pile up: memory (the leak check at exit), handles or
// descriptors, threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "ExportsFixture.h"
#include "ScratchFolder.h"
#include "TestTimes.h"
#include "platform/Clock.h"
#include "platform/ProcessResources.h"

namespace
{
constexpr int64_t kIdBase = 550'000'000'000;
constexpr int kRounds = 200;

struct Resources
{
    int handles;
    int threads;
};

Resources Now()
{
    return {platform::OpenHandleCount(), platform::ThreadCount()};
}

// The HTTP library may keep a pooled connection to the information service open for a while,
// so a handle or two come and go; a handle per round would be hundreds.
constexpr int kHandleSlack = 2;

bool NoMoreThan(const Resources& now, const Resources& baseline)
{
    return now.handles <= baseline.handles + kHandleSlack && now.threads <= baseline.threads;
}

// Threads that were joined may take a moment to leave the system's lists, and so may
// connections that the HTTP library still holds.
Resources SettleTo(const Resources& baseline, OrvSockHost& host)
{
    Resources now = Now();
    for (uint32_t start = platform::TickCount();
         !NoMoreThan(now, baseline) && platform::TickCount() - start < kDueWaitMs;)
    {
        host.Pump(20);
        now = Now();
    }
    return now;
}

// One run; false with the reason in *why when a step failed.
bool Round(SimulatedService& service, OrvSockHost& host, int64_t id, int n, std::string* why)
{
    // Without the cached connection information every round asks the service again.
    std::remove(host.File("AvrenApi.env").c_str());
    host.ClearNotifications();
    if (host.Init(n, id, host.Window(), OrvSockHost::kMessage) != 1) return *why = "init", false;
    host.SetLine('A', "0212345678");
    host.SetLine('C', "0212345678");
    host.SetAuthKey("round-key");
    if (host.Start(service.Url().c_str(), 5) != 1) return *why = "start", false;
    if (!host.PumpUntil([&] { return host.CountOf(ORVSOCK_NOTIFY_LOGIN) == 1; }, kDueWaitMs))
        return *why = "login", false;
    // The server side must have the new connection's login too before it is sent anything:
    // the host can hear of its login before the server has taken the connection in.
    // Rounds run as -3, -2, -1 (warm-up), then 1, 2, ...: this is login number n + 4 or n + 3.
    const int logins = n < 0 ? n + 4 : n + 3;
    if (!service.sim.WaitCommand(service.server, 0x13000001, logins, kDueWaitMs))
        return *why = "server login: " + service.Error(), false;
    SimMessage m;
    m.command = 0x123456;
    m.items = {SimText("01099998888"), SimText("round " + std::to_string(n))};
    if (!service.sim.Send(service.server, m)) return *why = "send: " + service.Error(), false;
    if (!host.PumpUntil([&] { return host.CountOf(0x123456) == 1; }, kDueWaitMs))
        return *why = "message", false;
    if (host.Stop() != 1) return *why = "stop", false;
    return true;
}
} // namespace

TEST(OrvSockRounds, TheCountsSeeAnOpenFileAndAThread)
{
    // Without this the leak check below could pass on counts that never move.
    const Resources before = Now();
    ScratchFolder folder("rounds-counts");
    std::FILE* file = std::fopen(folder.File("open").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::atomic<bool> go{false};
    std::thread waiting(
        [&]
        {
            while (!go)
                platform::SleepMs(1);
        });
    const Resources during = Now();
    go = true;
    waiting.join();
    std::fclose(file);
    EXPECT_GE(during.handles, before.handles + 1);
    // At least one: a sanitizer's runtime may start a helper thread of its own with the first.
    EXPECT_GE(during.threads, before.threads + 1);
}

TEST(OrvSockRounds, ManyRunsLeakNoHandlesOrThreads)
{
    SimulatedService service;
    ASSERT_TRUE(service.Ready()) << service.Error();
    OrvSockHost host("rounds");
    ASSERT_TRUE(host.Loaded()) << host.Error();
    const int64_t id = UniqueUserId(kIdBase, 1);
    std::string why;
    // The first runs set up what lives for the whole process (socket layer, HTTP library and
    // whatever they create on their second use).
    for (int n = -3; n < 0; ++n)
        ASSERT_TRUE(Round(service, host, id, n, &why)) << why;
    host.Pump(100);
    const Resources baseline = Now();
    ASSERT_GT(baseline.handles, 0) << "the handle count is not available";
    ASSERT_GT(baseline.threads, 0);

    for (int n = 1; n <= kRounds; ++n)
        ASSERT_TRUE(Round(service, host, id, n, &why)) << "round " << n << ": " << why;

    const Resources after = SettleTo(baseline, host);
    EXPECT_LE(after.handles, baseline.handles + kHandleSlack) << "handles or descriptors";
    EXPECT_LE(after.threads, baseline.threads) << "threads";
    EXPECT_EQ(service.sim.InfoRequests(service.info).size(), static_cast<size_t>(kRounds + 3));
    SimCounts counts;
    ASSERT_TRUE(service.sim.Counts(service.server, &counts));
    EXPECT_EQ(counts.connections, kRounds + 3);
}
