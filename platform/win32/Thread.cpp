#include "platform/Thread.h"

#include "WinApi.h"

#include <memory>
#include <new>

namespace platform
{
// The system's thread handle, closed with the last ThreadHandle that refers to it.
struct ThreadHandle::State
{
    HANDLE handle = nullptr;
    uint32_t id = 0;

    ~State()
    {
        if (handle) ::CloseHandle(handle);
    }
};

namespace
{
struct Launch
{
    ThreadBody body;
    void* context;
    HMODULE module; // the reference the thread drops as it leaves, or null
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
    }
    if (self) ::FreeLibraryAndExitThread(self, code);
    return code;
}
} // namespace

ThreadHandle ThreadHandle::Start(ThreadBody body, void* context, bool suspended)
{
    if (!body)
    {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return ThreadHandle();
    }
    // Both records exist before the thread does: without memory for them, no thread.
    std::unique_ptr<Launch> launch(new (std::nothrow) Launch{body, context, nullptr});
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
    return ::WaitForSingleObject(m_state->handle, ms);
}

bool ThreadHandle::ExitCode(uint32_t* code) const
{
    if (!m_state || !code)
    {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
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
