#pragma once
// A window procedure that records what it sees, and small waits for the message tests.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "TestTimes.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"

struct SeenMessage
{
    platform::WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    uint32_t threadId; // the thread the procedure ran on
    intptr_t lParam;
};

// Every call of RecordingProc, in order. The procedure answers wParam * 2.
class SeenLog
{
public:
    static void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Items().clear();
    }
    static void Add(const SeenMessage& seen)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Items().push_back(seen);
    }
    static size_t Count()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Items().size();
    }
    static std::vector<SeenMessage> All()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Items();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<SeenMessage>& Items()
    {
        static std::vector<SeenMessage> items;
        return items;
    }
};

inline intptr_t RecordingProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam)
{
    SeenLog::Add({window, message, wParam, platform::ThreadId(), lParam});
    return static_cast<intptr_t>(wParam * 2);
}

// Waits up to ms for flag, in 1 ms steps.
inline bool WaitForFlag(const std::atomic<bool>& flag, uint32_t ms = kDueWaitMs)
{
    const uint32_t start = platform::TickCount();
    while (!flag && platform::TickCount() - start < ms)
        platform::SleepMs(1);
    return flag;
}

// Pumps the calling thread's messages until flag is set (at most ms).
inline bool PumpUntil(const std::atomic<bool>& flag, uint32_t ms = kDueWaitMs)
{
    const uint32_t start = platform::TickCount();
    while (!flag && platform::TickCount() - start < ms)
        platform::PumpWaitingMessages(5);
    return flag;
}

constexpr uint32_t kTestMsg = platform::kMsgUser + 7;
