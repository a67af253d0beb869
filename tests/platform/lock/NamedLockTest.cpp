// The named claim ("already exists" semantics) and the system-wide lock, within one process
// and between two.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"

using platform::NamedMutex;

namespace
{
// Names of this run only, so that test runs at the same time never meet.
std::string UniqueName(const char* what)
{
    return std::string("OrvSockTest-") + what + "-" + std::to_string(platform::ProcessId());
}

bool Exists(const std::string& path)
{
    platform::PathStatus status;
    return platform::QueryPath(path.c_str(), status);
}

void Touch(const std::string& path)
{
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) std::fclose(file);
}

bool WaitForFile(const std::string& path, uint32_t ms)
{
    for (uint32_t start = platform::TickCount(); platform::TickCount() - start < ms;)
    {
        if (Exists(path)) return true;
        platform::SleepMs(2);
    }
    return false;
}

std::string Signal(const std::string& name)
{
    return ChildArgument("signals") + platform::PathSeparator() + name;
}
} // namespace

TEST(NamedMutex, SecondClaimInTheSameProcessIsRefusedUntilReleased)
{
    const std::string name = UniqueName("same");
    NamedMutex first;
    EXPECT_FALSE(first.Held());
    ASSERT_EQ(NamedMutex::Claim::Created, first.Create(name.c_str()));
    EXPECT_TRUE(first.Held());

    NamedMutex second;
    EXPECT_EQ(NamedMutex::Claim::AlreadyExists, second.Create(name.c_str()));
    EXPECT_FALSE(second.Held());
    // Another name is independent.
    NamedMutex other;
    EXPECT_EQ(NamedMutex::Claim::Created, other.Create(UniqueName("other").c_str()));

    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(NamedMutex::Claim::Created, second.Create(name.c_str()));

    // A claim moves with its owner; the emptied object releases nothing.
    NamedMutex moved(std::move(second));
    EXPECT_FALSE(second.Held());
    second.Release();
    EXPECT_EQ(NamedMutex::Claim::AlreadyExists, first.Create(name.c_str()));
    moved = NamedMutex();
    EXPECT_EQ(NamedMutex::Claim::Created, first.Create(name.c_str()));
}

TEST(NamedMutex, EmptyNameFails)
{
    NamedMutex claim;
    EXPECT_EQ(NamedMutex::Claim::Failed, claim.Create(""));
    EXPECT_EQ(NamedMutex::Claim::Failed, claim.Create(nullptr));
    EXPECT_FALSE(claim.Held());
}

// Threads that claim and release one name at a high rate: never two holders at once, and a
// claim is only ever granted or refused (a release that races a claim makes no failure).
TEST(NamedMutex, ClaimsRacingReleasesNeverMakeTwoHolders)
{
    const std::string name = UniqueName("race");
    constexpr int kThreads = 4;
    constexpr int kPasses = 5000;
    std::atomic<int> holders{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> created{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kPasses; ++i)
                {
                    NamedMutex claim;
                    const NamedMutex::Claim result = claim.Create(name.c_str());
                    if (result == NamedMutex::Claim::Failed) ++failed;
                    if (result != NamedMutex::Claim::Created) continue;
                    ++created;
                    if (holders.fetch_add(1) != 0) overlapped = true;
                    std::this_thread::yield();
                    holders.fetch_sub(1);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(0, failed.load());
    EXPECT_GT(created.load(), 0);
}

// Run only as a child: claims --name, reports through the signal folder, then either waits to
// be told to release or ends at once without releasing (as a crash would).
TEST(LockChild, DISABLED_HoldNamedMutex)
{
    NamedMutex claim;
    ASSERT_EQ(NamedMutex::Claim::Created, claim.Create(ChildArgument("name").c_str()));
    Touch(Signal("claimed"));
    if (ChildArgument("mode") == "crash") std::_Exit(0);
    ASSERT_TRUE(WaitForFile(Signal("release"), 30000));
}

TEST(NamedMutex, ClaimOfAnotherProcessIsRefusedUntilItEnds)
{
    for (const char* mode : {"release", "crash"})
    {
        ScratchFolder signals("mutex-signals");
        const std::string name = UniqueName(mode);
        ChildProcess child;
        ASSERT_TRUE(
            child.Start("LockChild.DISABLED_HoldNamedMutex",
                        {"--name=" + name, "--mode=" + std::string(mode), "--signals=" + signals.Path()}));
        ASSERT_TRUE(WaitForFile(signals.File("claimed"), 30000)) << mode;
        NamedMutex claim;
        if (std::string(mode) == "release")
        {
            EXPECT_EQ(NamedMutex::Claim::AlreadyExists, claim.Create(name.c_str()));
            Touch(signals.File("release"));
        }
        EXPECT_EQ(0, child.Wait(30000)) << mode;
        // Ended, cleanly or not: its claim is gone with it.
        EXPECT_EQ(NamedMutex::Claim::Created, claim.Create(name.c_str())) << mode;
    }
}

TEST(SystemLock, ExcludesOtherThreadsForTheBoundedWait)
{
    platform::SystemLock lock(UniqueName("threads").c_str());
    ASSERT_TRUE(lock.TryLock(5));
    std::atomic<int> result{-1};
    std::thread other([&] { result = lock.TryLock(5) ? 1 : 0; });
    other.join();
    EXPECT_EQ(0, result.load());
    lock.Unlock();

    std::thread again(
        [&]
        {
            result = lock.TryLock(5) ? 1 : 0;
            if (result) lock.Unlock();
        });
    again.join();
    EXPECT_EQ(1, result.load());
}

TEST(SystemLock, WaiterGetsTheLockWhenTheHolderLetsGoInTime)
{
    platform::SystemLock lock(UniqueName("handover").c_str());
    std::atomic<int> stage{0};
    std::thread holder(
        [&]
        {
            if (!lock.TryLock(1000)) return;
            stage = 1;
            while (stage != 2)
                std::this_thread::yield();
            lock.Unlock();
        });
    while (stage == 0)
        std::this_thread::yield();
    stage = 2;
    // The holder releases right away: a generous wait must see it.
    EXPECT_TRUE(lock.TryLock(5000));
    lock.Unlock();
    holder.join();
}

// Run only as a child: takes the lock --name until told to let go.
TEST(LockChild, DISABLED_HoldSystemLock)
{
    platform::SystemLock lock(ChildArgument("name").c_str());
    ASSERT_TRUE(lock.TryLock(5000));
    Touch(Signal("claimed"));
    const bool told = WaitForFile(Signal("release"), 30000);
    lock.Unlock();
    ASSERT_TRUE(told);
}

TEST(SystemLock, ExcludesAnotherProcess)
{
    ScratchFolder signals("lock-signals");
    const std::string name = UniqueName("process");
    platform::SystemLock lock(name.c_str());
    ChildProcess child;
    ASSERT_TRUE(
        child.Start("LockChild.DISABLED_HoldSystemLock", {"--name=" + name, "--signals=" + signals.Path()}));
    ASSERT_TRUE(WaitForFile(signals.File("claimed"), 30000));
    EXPECT_FALSE(lock.TryLock(5));
    Touch(signals.File("release"));
    EXPECT_EQ(0, child.Wait(30000));
    EXPECT_TRUE(lock.TryLock(5));
    lock.Unlock();
}
