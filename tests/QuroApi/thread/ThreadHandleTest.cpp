#include <gtest/gtest.h>

#include <atomic>

#include "TestTimes.h"
#include "platform/Clock.h"
#include "platform/LoaderLock.h"
#include "platform/Process.h"
#include "platform/ProcessResources.h"
#include "platform/Thread.h"

namespace
{
struct Gate
{
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<uint32_t> threadId{0};
};

uint32_t GatedBody(void* context)
{
    auto* gate = static_cast<Gate*>(context);
    // Stored before entered is set, so a test that has seen entered reads the thread's real id.
    gate->threadId = platform::ThreadId();
    gate->entered = true;
    while (!gate->open)
        platform::SleepMs(1);
    // The body's last use of the gate, so a test that has seen finished may let the gate go.
    gate->finished = true;
    return 7;
}

bool WaitFor(const std::atomic<bool>& flag, uint32_t ms = kDueWaitMs)
{
    const uint32_t start = platform::TickCount();
    while (!flag && platform::TickCount() - start < ms)
        platform::SleepMs(1);
    return flag;
}
} // namespace

// While the gate is shut, a wait of 10 ms times out and the exit code reads as still active. Once
// it opens, the wait is signaled and the code is the body's 7.
TEST(ThreadHandle, RunsBodyOnItsOwnThreadAndReportsItsExit)
{
    Gate gate;
    platform::ThreadHandle thread = platform::ThreadHandle::Start(&GatedBody, &gate, false);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(WaitFor(gate.entered));
    EXPECT_EQ(gate.threadId.load(), thread.Id());
    EXPECT_NE(thread.Id(), platform::ThreadId());
    EXPECT_NE(thread.Value(), 0u);

    uint32_t code = 0;
    EXPECT_EQ(thread.Wait(10), platform::kWaitTimedOut);
    ASSERT_TRUE(thread.ExitCode(&code));
    EXPECT_EQ(code, platform::kThreadStillActive);

    gate.open = true;
    EXPECT_EQ(thread.Wait(platform::kWaitForever), platform::kWaitSignaled);
    ASSERT_TRUE(thread.ExitCode(&code));
    EXPECT_EQ(code, 7u);
    // A copy waits for the same thread.
    const platform::ThreadHandle copy = thread;
    EXPECT_EQ(copy.Wait(0), platform::kWaitSignaled);
}

TEST(ThreadHandle, SuspendedThreadWaitsForResume)
{
    Gate gate;
    // Open from the start, so suspension alone can hold the body back.
    gate.open = true;
    platform::ThreadHandle thread = platform::ThreadHandle::Start(&GatedBody, &gate, true);
    ASSERT_TRUE(thread);
    EXPECT_NE(thread.Id(), 0u); // known before the thread runs
    EXPECT_EQ(thread.Wait(50), platform::kWaitTimedOut);
    EXPECT_FALSE(gate.entered);
    ASSERT_TRUE(thread.Resume());
    EXPECT_EQ(thread.Wait(platform::kWaitForever), platform::kWaitSignaled);
    EXPECT_TRUE(gate.finished);
}

TEST(ThreadHandle, ThreadRunsOnAfterEveryHandleIsGone)
{
    Gate gate;
    // Counted before the start, so the new thread is not included and the count can fall back to
    // this value.
    const int before = platform::ThreadCount();
    {
        platform::ThreadHandle thread = platform::ThreadHandle::Start(&GatedBody, &gate, false);
        ASSERT_TRUE(thread);
        ASSERT_TRUE(WaitFor(gate.entered));
    }
    gate.open = true;
    EXPECT_TRUE(WaitFor(gate.finished));
    // It also ends by itself. (Waiting for that keeps the test binary from exiting while the
    // thread is still on its way out, which the Windows loader may not survive.)
    const uint32_t start = platform::TickCount();
    while (platform::ThreadCount() > before && platform::TickCount() - start < 5000)
        platform::SleepMs(5);
    EXPECT_LE(platform::ThreadCount(), before);
}

// An unload holds the loader lock while it stops the module's threads, and a Windows thread
// takes that lock on its way out (its detach notifications): a waiter that holds it must still
// see the end of a body that has returned, with its code.
TEST(ThreadHandle, WaiterHoldingTheLoaderLockSeesTheEnd)
{
    if (!platform::LoaderLockHold::Exists()) GTEST_SKIP() << "no loader lock on a thread's way out here";
    Gate gate;
    const int before = platform::ThreadCount();
    platform::ThreadHandle thread = platform::ThreadHandle::Start(&GatedBody, &gate, false);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(WaitFor(gate.entered));
    uint32_t code = 0;
    {
        const platform::LoaderLockHold hold;
        EXPECT_TRUE(hold.Held());
        EXPECT_EQ(thread.Wait(10), platform::kWaitTimedOut);
        gate.open = true;
        EXPECT_EQ(thread.Wait(kDueWaitMs), platform::kWaitSignaled) << "the end waits for the loader lock";
        EXPECT_TRUE(thread.ExitCode(&code));
        EXPECT_EQ(code, 7u);
    }
    // Once the lock is free the thread leaves the system's lists too.
    const uint32_t start = platform::TickCount();
    while (platform::ThreadCount() > before && platform::TickCount() - start < kDueWaitMs)
        platform::SleepMs(5);
    EXPECT_LE(platform::ThreadCount(), before);
}

// An empty handle reports id 0, a failed wait and false for the rest. Starting without a body
// yields such a handle.
TEST(ThreadHandle, EmptyHandleFailsEveryQuery)
{
    const platform::ThreadHandle none;
    uint32_t code = 0;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Id(), 0u);
    EXPECT_EQ(none.Wait(0), platform::kWaitFailed);
    EXPECT_FALSE(none.ExitCode(&code));
    EXPECT_FALSE(none.Resume());
    EXPECT_FALSE(platform::ThreadHandle::Start(nullptr, nullptr, false));
}
