#include "platform/ProcessResources.h"

#include "WinApi.h"
#include "platform/Emulation.h"

namespace platform
{
namespace
{
// Counts the handles of this process by trying their values in order, up to the last valid one
// followed by kMisses invalid ones. Under Wine only, whose values are the indexes of the
// process's own table, handed out lowest first: its server is not asked for the system's handle
// list, which crashes Wine 8.0's server (with the whole session) while a process that has no
// handle yet, one that is starting, is among them.
int CountByTrying()
{
    constexpr uintptr_t kMisses = 4096;
    int count = 0;
    for (uintptr_t value = 4, misses = 0; misses < kMisses; value += 4)
    {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
        {
            ++count;
            misses = 0;
        }
        else
        {
            ++misses;
        }
    }
    return count;
}
} // namespace

int OpenHandleCount()
{
    // Wine answers 0 here.
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0) return static_cast<int>(count);
    return RunsUnderWine() ? CountByTrying() : -1;
}

int ThreadCount()
{
    // The snapshot's own handle is closed before the count is returned.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = ::GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    {
        if (entry.th32OwnerProcessID == self) ++count;
        entry.dwSize = sizeof entry;
    }
    ::CloseHandle(snapshot);
    return count;
}
long long ProcessCpuMs()
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    const auto ticks = [](const FILETIME& t)
    { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 10000; // 100 ns units
}
} // namespace platform
