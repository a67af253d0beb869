/*
 * Holds the Windows loader lock on the calling thread for as long as a LoaderLockHold lives, and
 * marks that thread as the one that runs the unload.
 */
#include "platform/LoaderLock.h"

#include "UnloadingThread.h"
#include "WinApi.h"

namespace platform
{
namespace
{
using LockFn = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using UnlockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

template <typename F> F Ntdll(const char* name)
{
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name))) : nullptr;
}
} // namespace

bool LoaderLockHold::Exists()
{
    return Ntdll<LockFn>("LdrLockLoaderLock") && Ntdll<UnlockFn>("LdrUnlockLoaderLock");
}

LoaderLockHold::LoaderLockHold()
{
    const LockFn lock = Ntdll<LockFn>("LdrLockLoaderLock");
    // Without the unlock function a taken lock could not be given back, so both must be found
    // first.
    if (!lock || !Ntdll<UnlockFn>("LdrUnlockLoaderLock")) return;
    ULONG_PTR cookie = 0;
    // Flags 0: wait for the lock, report failure by status.
    m_held = lock(0, nullptr, &cookie) == 0;
    m_cookie = cookie;
    if (m_held) SetUnloadingThread(true);
}

// Must run on the constructing thread, which owns both lock and mark.
LoaderLockHold::~LoaderLockHold()
{
    if (!m_held) return;
    SetUnloadingThread(false);
    Ntdll<UnlockFn>("LdrUnlockLoaderLock")(0, m_cookie);
}
} // namespace platform
