#include "platform/ProcessResources.h"

#include <vector>

#include "WinApi.h"

namespace platform
{
namespace
{
// The system's list of open handles (class 16 of NtQuerySystemInformation): a count, then one
// entry per handle naming its owner process.
struct HandleEntry
{
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG infoClass, PVOID buffer, ULONG length, PULONG returned);
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Counts the entries of this process in the system's handle list; -1 when there is none.
int CountInSystemList()
{
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    if (!ntdll) return -1;
    auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")));
    if (!query) return -1;
    std::vector<unsigned char> buffer(1 << 16);
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        ULONG returned = 0;
        const LONG status =
            query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &returned);
        if (status == kInfoLengthMismatch)
        {
            buffer.resize(buffer.size() * 2 > returned ? buffer.size() * 2 : returned + 4096);
            continue;
        }
        if (status < 0) return -1;
        ULONG count = 0;
        memcpy(&count, buffer.data(), sizeof count);
        const size_t first = sizeof(ULONG_PTR) > sizeof(ULONG) ? sizeof(ULONG_PTR) : sizeof(ULONG);
        if (first + static_cast<size_t>(count) * sizeof(HandleEntry) > buffer.size()) return -1;
        const DWORD self = ::GetCurrentProcessId();
        int mine = 0;
        for (ULONG i = 0; i < count; ++i)
        {
            HandleEntry entry;
            memcpy(&entry, buffer.data() + first + i * sizeof(HandleEntry), sizeof entry);
            if (entry.ownerProcessId == self) ++mine;
        }
        return mine;
    }
    return -1;
}
} // namespace

int OpenHandleCount()
{
    // Some emulations of the system answer 0 here; the system's handle list still tells.
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0) return static_cast<int>(count);
    return CountInSystemList();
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
