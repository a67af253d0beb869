#include "platform/NamedLock.h"

#include "WinApi.h"

namespace platform
{
// Named mutexes live in the session's own namespace: there is no folder to refuse.
std::string LockFolderRefusal()
{
    return std::string();
}

struct SystemLock::State
{
    HANDLE mutex = nullptr;
};

SystemLock::SystemLock(const char* name) : m_state(std::make_unique<State>())
{
    m_state->mutex = ::CreateMutexA(nullptr, FALSE, name);
}

SystemLock::~SystemLock()
{
    if (m_state->mutex) ::CloseHandle(m_state->mutex);
}

bool SystemLock::TryLock(uint32_t ms)
{
    if (!m_state->mutex) return false;
    // An abandoned mutex (its holder ended while holding it) is still ours now.
    const DWORD result = ::WaitForSingleObject(m_state->mutex, ms);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void SystemLock::Unlock()
{
    ::ReleaseMutex(m_state->mutex);
}

bool SystemLock::Missing() const
{
    return !m_state->mutex;
}

NamedMutex::Claim NamedMutex::Create(const char* name)
{
    Release();
    if (!name || !*name) return Claim::Failed;
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name);
    const DWORD error = ::GetLastError();
    if (!mutex) return Claim::Failed;
    if (error == ERROR_ALREADY_EXISTS)
    {
        ::CloseHandle(mutex);
        return Claim::AlreadyExists;
    }
    m_handle = reinterpret_cast<intptr_t>(mutex);
    return Claim::Created;
}

void NamedMutex::Release()
{
    if (m_handle == kNone) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}
} // namespace platform
