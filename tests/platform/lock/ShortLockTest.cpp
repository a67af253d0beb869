#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ShortLock.h"

// Threads that take the lock at a high rate never find another inside (a plain counter, which
// the thread sanitizer also watches, counts every pass).
TEST(ShortLock, ExcludesEveryOtherThreadWhileHeld)
{
    platform::ShortLock lock;
    int64_t counter = 0;
    int inside = 0;
    bool overlapped = false;
    constexpr int kThreads = 4;
    constexpr int kPasses = 50000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kPasses; ++i)
                {
                    std::lock_guard<platform::ShortLock> guard(lock);
                    if (++inside != 1) overlapped = true;
                    ++counter;
                    --inside;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, int64_t{kThreads} * kPasses);
}

// A holder that keeps the lock far longer than the spin: the waiter sleeps, and the release
// wakes it; try_lock fails while the lock is held.
TEST(ShortLock, AWaiterThatGaveUpSpinningIsWokenByTheRelease)
{
    platform::ShortLock lock;
    lock.lock();
    std::atomic<bool> released{false};
    std::atomic<bool> acquired{false};
    bool acquiredBeforeRelease = false;
    std::thread waiter(
        [&]
        {
            lock.lock();
            acquiredBeforeRelease = !released.load();
            acquired = true;
            lock.unlock();
        });
    platform::SleepMs(50);
    EXPECT_FALSE(acquired.load());
    EXPECT_FALSE(lock.try_lock());
    released = true;
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_FALSE(acquiredBeforeRelease);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}
