#pragma once
// Worker threads: start one that runs a function, wait for its end with a time-out, read its
// exit code (kThreadStillActive while it runs). A ThreadHandle is shared by its copies; the
// system's handle is released when the last copy goes away, the thread itself runs on.

#include <cstdint>
#include <memory>

namespace platform
{
enum : uint32_t
{
    kThreadStillActive = 259,   // exit code of a thread that has not ended (STILL_ACTIVE)
    kWaitSignaled = 0,          // the thread has ended (WAIT_OBJECT_0)
    kWaitTimedOut = 258,        // still running when the time ran out (WAIT_TIMEOUT)
    kWaitFailed = 0xFFFFFFFFu,  // no thread to wait for (WAIT_FAILED)
    kWaitForever = 0xFFFFFFFFu, // a time-out that never runs out (INFINITE)
};

// The body of a worker thread; its result is the thread's exit code.
using ThreadBody = uint32_t (*)(void* context);

class ThreadHandle
{
public:
    ThreadHandle() = default;

    // Starts a thread running body(context); suspended, it waits for Resume before it calls
    // body. Empty on failure (LastThreadError tells why).
    static ThreadHandle Start(ThreadBody body, void* context, bool suspended);

    explicit operator bool() const { return m_state != nullptr; }
    // Lets a thread started suspended run.
    bool Resume() const;
    // The thread's id as ThreadId() reports it on that thread; 0 for an empty handle.
    uint32_t Id() const;
    // The system's handle value, for log lines.
    uintptr_t Value() const;
    // Waits at most ms for the end: kWaitSignaled, kWaitTimedOut or kWaitFailed. The thread
    // has then wholly ended, but for the Windows module's unload (under the loader lock): its
    // waits end at the body's return, after which the thread only frees its start record and
    // leaves under its own reference on the module; the system's end of it takes the loader
    // lock, so the unload can wait for a thread that has just given the module back.
    uint32_t Wait(uint32_t ms) const;
    // The exit code, kThreadStillActive until the end that Wait sees; false without a thread.
    bool ExitCode(uint32_t* code) const;

    struct State; // the backend's record of one thread
private:
    explicit ThreadHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// The system's error number of the calling thread's last failed thread call.
uint32_t LastThreadError();
} // namespace platform
