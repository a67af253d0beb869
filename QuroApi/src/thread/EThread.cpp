#include "thread/EThread.h"

#include <memory>

#include "log/LogEntry.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "thread/EThreadList.h"
#include "thread/EThreadWin.h"

namespace
{
// Join's wait and pause: fixed in the module, settable in the tests' build of this file
// (ORV_TEST_SEAMS, linked into test programs only).
#if defined(ORV_TEST_SEAMS)
std::atomic<uint32_t> g_joinWaitMs{100};
std::atomic<uint32_t> g_joinSleepMs{10};
#else
constexpr uint32_t g_joinWaitMs = 100;
constexpr uint32_t g_joinSleepMs = 10;
#endif

constexpr uint32_t kPumpSliceMs = 100;
constexpr uint32_t kJoinLogCycles = 1000;
} // namespace

CEThread::~CEThread()
{
    if (m_bCreate.load() == 1)
        QLOG_RAW("CEThread::~CEThread",
                 "##### ERROR: calling  CEThread::Close() SelfDel=%d, Create=%d, Close=%d",
                 static_cast<int>(m_bSelfDel.load()), static_cast<int>(m_bCreate.load()),
                 static_cast<int>(m_bClose.load()));
}

int CEThread::Close()
{
    m_bClose = 1;
    m_bCreate = 0;
    return 1;
}

#if defined(ORV_TEST_SEAMS)
void CEThread::SetJoinTiming(uint32_t waitMs, uint32_t sleepMs)
{
    g_joinWaitMs = waitMs;
    g_joinSleepMs = sleepMs;
}
#endif

platform::ThreadHandle CEThread::CurrentHandle() const
{
    std::lock_guard<std::mutex> guard(m_lockHandle);
    return m_hThread;
}

int CEThread::Start()
{
    m_bSelfDel = 0;
    if (m_bCreate.exchange(1) == 1) return 1;

    auto worker = std::make_unique<CEThreadWin>();
    worker->m_pOwner = this;
    platform::ThreadHandle handle = CEThreadWin::Begin(std::move(worker));
    if (!handle)
    {
        m_bCreate = 0;
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_lockHandle);
        m_hThread = handle;
    }
    m_nThreadId = handle.Id();
    if (m_pThreadList) m_pThreadList->AddThread(this);
    handle.Resume();
    return 1;
}

namespace
{
// Waits up to ms for the thread's end in short slices, answering the messages other threads
// send to this one in between: a worker that waits for an answer from one of this thread's
// windows gets it at once rather than at the next pump. Posted messages stay queued.
uint32_t WaitHandlingSent(const platform::ThreadHandle& handle, uint32_t ms)
{
    const uint32_t kSliceMs = 10;
    const uint32_t start = platform::TickCount();
    for (;;)
    {
        const uint32_t elapsed = platform::TickCount() - start;
        const uint32_t slice = ms - elapsed < kSliceMs ? ms - elapsed : kSliceMs;
        const uint32_t ret = handle.Wait(elapsed >= ms ? 0 : slice);
        if (ret != platform::kWaitTimedOut || platform::TickCount() - start >= ms) return ret;
        platform::ThreadMessage msg;
        platform::PeekThreadMessage(msg, false);
    }
}
} // namespace

int CEThread::Join()
{
    const platform::ThreadHandle handle = CurrentHandle();
    if (!handle) return 0;
    // The worker itself (an unload that runs on it as it leaves) cannot wait for its own end.
    if (handle.Id() == platform::ThreadId()) return 0;

    uint32_t cycles = 0;
    uint32_t ret = WaitHandlingSent(handle, g_joinWaitMs);
    while (ret == platform::kWaitTimedOut)
    {
        ++cycles;
        // A worker that waits in a message loop is told to quit.
        platform::PostQuitTo(m_nThreadId);
        uint32_t code = 0;
        if (!handle.ExitCode(&code))
        {
            QLOG(LOG_ERROR, "CEThread::Join", "GetExitCodeThread LastError = %d",
                 static_cast<int>(platform::LastThreadError()));
            break;
        }
        if (code != platform::kThreadStillActive) break;
        if (cycles % kJoinLogCycles == 0)
            QLOG(LOG_TRACE, "CEThread::Join",
                 "THREAD JOIN[0][%-20s]--> THREAD:0x%08X, ID:0x%08X, CLOSE:%d, RET:0x%X, EXIT:0x%X",
                 m_strName.Data(), static_cast<unsigned>(handle.Value()),
                 static_cast<unsigned>(m_nThreadId.load()), static_cast<int>(m_bClose.load()),
                 static_cast<unsigned>(ret), static_cast<unsigned>(code));
        platform::SleepMs(g_joinSleepMs);
        // The worker may be waiting for an answer from one of this thread's windows.
        PumpMessages();
        ret = WaitHandlingSent(handle, g_joinWaitMs);
    }

    {
        std::lock_guard<std::mutex> guard(m_lockHandle);
        m_hThread = platform::ThreadHandle();
    }
    m_nThreadId = 0;
    return 0;
}

int PumpMessages()
{
    const uint32_t start = platform::TickCount();
    platform::ThreadMessage msg;
    while (platform::TickCount() - start < kPumpSliceMs)
    {
        if (!platform::PeekThreadMessage(msg, true)) break;
        if (msg.message == platform::kMsgQuit)
        {
            // The quit belongs to the caller's own message loop: put it back and stop here.
            platform::PostThreadMessageTo(platform::ThreadId(), platform::kMsgQuit, msg.wParam, msg.lParam);
            break;
        }
        platform::DispatchThreadMessage(msg, true);
    }
    return 1;
}
