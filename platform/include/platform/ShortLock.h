#pragma once
// A lock for sections of a few instructions that two threads take at a high rate (a receiving
// thread appending to a list while the host reads and removes): a thread that finds it taken
// spins for a moment, since the holder is about to let go, and sleeps only after that, so that
// a collision seldom costs a system call on either side. Meets the standard Lockable
// requirements (std::lock_guard, std::unique_lock).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform
{
class ShortLock
{
public:
    ShortLock() = default;
    ShortLock(const ShortLock&) = delete;
    ShortLock& operator=(const ShortLock&) = delete;

    void lock()
    {
        // The first try takes the line at once: a read before it would fetch the line the other
        // thread used last and then fetch it again to change it. Spinning then reads the word
        // before each try, so that the holder's line is not taken from it at every turn.
        if (try_lock()) return;
        for (int i = 0; i < kSpins; ++i)
        {
            Pause();
            if (!(m_state.load(std::memory_order_relaxed) & kTaken) && try_lock()) return;
        }
        // A sleeper counts itself before its last try, under the sleep lock; an unlock that
        // follows sees the count and wakes it under the same lock, so no wake-up is lost.
        std::unique_lock<std::mutex> guard(m_sleepLock);
        m_state.fetch_add(kSleeper);
        while (!try_lock())
            m_wake.wait(guard);
        m_state.fetch_sub(kSleeper);
    }

    bool try_lock() { return !(m_state.fetch_or(kTaken, std::memory_order_acquire) & kTaken); }

    void unlock()
    {
        // One change of the word lets go and tells whether anyone sleeps: no second read of a
        // line that a spinning thread may have taken meanwhile. The holder knows the bit is set,
        // so a subtraction clears it: one instruction, where an and that returns the old value
        // is a compare-and-swap loop.
        if (m_state.fetch_sub(kTaken, std::memory_order_seq_cst) - kTaken < kSleeper) return;
        std::lock_guard<std::mutex> guard(m_sleepLock);
        m_wake.notify_one();
    }

private:
    static constexpr int kSpins = 200; // a few microseconds at most

    static void Pause() noexcept
    {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }

    static constexpr uint32_t kTaken = 1;   // the lock is held
    static constexpr uint32_t kSleeper = 2; // the count of sleeping threads, above that bit
    std::atomic<uint32_t> m_state{0};
    std::mutex m_sleepLock; // only for threads that gave up spinning
    std::condition_variable m_wake;
};
} // namespace platform
