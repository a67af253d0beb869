#pragma once
// CEThread: the base of an object that owns one worker thread. The derived class supplies the
// body (Process) and a way to make it return (Stop); the base starts the thread, waits for its
// end while the caller's window messages keep flowing, and checks at destruction that it was
// closed. An owner ends the thread in the order Stop, Join, Close, delete.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/Thread.h"
#include "util/EString.h"

class CEThreadList;
class CEThreadWin;

class CEThread
{
public:
    CEThread() = default;
    virtual ~CEThread();
    CEThread(const CEThread&) = delete;
    CEThread& operator=(const CEThread&) = delete;

    // Marks the thread object closed: Close 1, Create 0. Returns 1.
    virtual int Close();
    // Waits until the worker has ended, dispatching the calling thread's messages meanwhile;
    // then forgets the thread's handle and id. Returns 0.
    virtual int Join();
    virtual int Stop() = 0;
    virtual int Process() = 0;

    // Starts the worker that runs Process: 1 when it runs or was already started, 0 when the
    // thread could not be created.
    int Start();

    int IsCreated() const { return m_bCreate.load(); }
    int IsClosed() const { return m_bClose.load(); }
    uint32_t ThreadId() const { return m_nThreadId.load(); }
    // Seconds since 1970 when Process began and when it returned.
    int64_t StartTime() const { return m_tStart.load(); }
    int64_t EndTime() const { return m_tEnd.load(); }
    const CEString& Name() const { return m_strName; }

    // Join's wait for the thread and its pause before pumping, in milliseconds (100 and 10);
    // tests shorten them. Tests only (the orv_seam_thread objects; the module has no such call).
    static void SetJoinTiming(uint32_t waitMs, uint32_t sleepMs);

protected:
    // Handle and id are written by Start and Join on the owner's thread; the flags are also
    // written by the worker (SelfDel) and by Stop on whichever thread calls it.
    platform::ThreadHandle m_hThread; // under m_lockHandle
    std::atomic<uint32_t> m_nThreadId{0};
    std::atomic<int64_t> m_tStart{0};
    std::atomic<int64_t> m_tEnd{0};
    std::atomic<int32_t> m_bSelfDel{0};
    std::atomic<int32_t> m_bCreate{0};
    std::atomic<int32_t> m_bClose{0};
    CEThreadList* m_pThreadList = nullptr;
    CEString m_strName;

private:
    friend class CEThreadWin;
    platform::ThreadHandle CurrentHandle() const;

    mutable std::mutex m_lockHandle;
};

// Dispatches the calling thread's waiting messages for at most 100 ms of tick count, stopping
// as soon as the queue is empty. Returns 1.
int PumpMessages();
