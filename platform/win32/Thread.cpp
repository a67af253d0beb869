#include "platform/Thread.h"

#include "UnloadingThread.h"
#include "WinApi.h"

#include <atomic>
#include <memory>
#include <new>

namespace platform
{
// The system's thread handle and the thread's own report of its end, closed with the last
// ThreadHandle that refers to them (the thread holds one until it leaves).
//
// The thread reports its end once its body has returned: after it the thread runs nothing of
// the module but its way out. The system's own end comes later, and it takes the loader lock
// (the thread's detach notifications). An unload runs under that lock: when the thread has just
// given back its reference on the module, the unload that this made possible must not wait for
// the system's end, which waits for the unload's lock. The unload's waits see the report; all
// others the system's end, after which nothing of the thread is left (its detach notifications,
// which free what the system's libraries keep per thread, have run).
struct ThreadHandle::State
{
    HANDLE handle = nullptr;
    HANDLE ended = nullptr; // manual reset: set by the thread once its body has returned
    uint32_t id = 0;
    std::atomic<uint32_t> exitCode{kThreadStillActive};

    ~State()
    {
        if (handle) ::CloseHandle(handle);
        if (ended) ::CloseHandle(ended);
    }
};

namespace
{
// The id of the thread that runs the unload, 0 when none does.
std::atomic<uint32_t> g_unloadingThread{0};

struct Launch
{
    ThreadBody body;
    void* context;
    HMODULE module; // the reference the thread drops as it leaves, or null
    std::shared_ptr<ThreadHandle::State> state;
};

// A reference on the module that contains this code, taken for a thread that runs it: a host
// that unloads the library while the thread still runs cannot pull the code away underneath
// it, and the unload never has to wait under the loader lock. It is taken by the creating
// thread before the new one exists, so a FreeLibrary that follows the start at once never
// drops the last reference. A program's own executable is never unloaded: null.
HMODULE ReferenceThisModule()
{
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&ReferenceThisModule), &self) ||
        self == ::GetModuleHandleA(nullptr))
        return nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCSTR>(&ReferenceThisModule), &self))
        return nullptr;
    return self;
}

DWORD WINAPI ThreadMain(LPVOID parameter)
{
    HMODULE self = nullptr;
    DWORD code = 0;
    {
        const std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
        self = launch->module;
        // Nothing a body throws ends the process: the thread ends with the code of a failure.
        try
        {
            code = launch->body(launch->context);
        }
        catch (...)
        {
            code = 1;
        }
        // The end as the unload's waits see it: what follows frees the records and leaves,
        // under the reference that keeps this code loaded.
        launch->state->exitCode.store(code);
        ::SetEvent(launch->state->ended);
    }
    if (self) ::FreeLibraryAndExitThread(self, code);
    return code;
}
} // namespace

void SetUnloadingThread(bool unloading)
{
    g_unloadingThread.store(unloading ? ::GetCurrentThreadId() : 0);
}

bool OnUnloadingThread()
{
    const uint32_t id = g_unloadingThread.load();
    return id != 0 && id == ::GetCurrentThreadId();
}

ThreadHandle ThreadHandle::Start(ThreadBody body, void* context, bool suspended)
{
    if (!body)
    {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return ThreadHandle();
    }
    // Both records exist before the thread does: without memory for them, no thread.
    std::unique_ptr<Launch> launch(new (std::nothrow) Launch{body, context, nullptr, nullptr});
    std::shared_ptr<State> state;
    try
    {
        state = std::make_shared<State>();
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!launch || !state)
    {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ThreadHandle();
    }
    state->ended = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!state->ended) return ThreadHandle(); // the error is the event's
    launch->state = state;
    launch->module = ReferenceThisModule();
    DWORD id = 0;
    HANDLE handle = ::CreateThread(nullptr, 0, &ThreadMain, launch.get(), CREATE_SUSPENDED, &id);
    if (!handle)
    {
        const DWORD error = ::GetLastError();
        if (launch->module) ::FreeLibrary(launch->module);
        ::SetLastError(error);
        return ThreadHandle();
    }
    launch.release(); // the thread deletes it
    state->handle = handle;
    state->id = id;
    ThreadHandle result(std::move(state));
    if (!suspended) result.Resume();
    return result;
}

bool ThreadHandle::Resume() const
{
    if (!m_state)
    {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return ::ResumeThread(m_state->handle) != static_cast<DWORD>(-1);
}

uint32_t ThreadHandle::Id() const
{
    return m_state ? m_state->id : 0;
}

uintptr_t ThreadHandle::Value() const
{
    return m_state ? reinterpret_cast<uintptr_t>(m_state->handle) : 0;
}

uint32_t ThreadHandle::Wait(uint32_t ms) const
{
    if (!m_state)
    {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return kWaitFailed;
    }
    if (!OnUnloadingThread()) return ::WaitForSingleObject(m_state->handle, ms);
    // The thread's report, or the system's end of a thread that never got to report (one
    // ended from outside its body).
    const HANDLE either[2] = {m_state->ended, m_state->handle};
    const DWORD ret = ::WaitForMultipleObjects(2, either, FALSE, ms);
    if (ret == WAIT_OBJECT_0 || ret == WAIT_OBJECT_0 + 1) return kWaitSignaled;
    return ret == WAIT_TIMEOUT ? kWaitTimedOut : kWaitFailed;
}

bool ThreadHandle::ExitCode(uint32_t* code) const
{
    if (!m_state || !code)
    {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (OnUnloadingThread() && ::WaitForSingleObject(m_state->ended, 0) == WAIT_OBJECT_0)
    {
        *code = m_state->exitCode.load();
        return true;
    }
    DWORD value = 0;
    if (!::GetExitCodeThread(m_state->handle, &value)) return false;
    *code = value;
    return true;
}

uint32_t LastThreadError()
{
    return ::GetLastError();
}
} // namespace platform
