#include "ConnectionShutdown.h"

#include "WinApi.h"
#include "platform/Emulation.h"

#include <winternl.h>

#include <cstddef>

namespace platform
{
namespace
{
// The handle values of this process, as the system lists them.
std::vector<uintptr_t> ListedHandles()
{
    struct Entry
    {
        ULONG ownerPid;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    struct Table
    {
        ULONG count;
        Entry entries[1];
    };
    using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<uintptr_t> handles;
    auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return handles;
    std::vector<char> buffer(64 * 1024);
    LONG status;
    for (int i = 0; i < 8; ++i)
    {
        ULONG needed = 0;
        status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status != kLengthMismatch) break;
        buffer.resize(needed > buffer.size() ? needed + 4096 : buffer.size() * 2);
    }
    if (status != 0) return handles;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    const ULONG self = ::GetCurrentProcessId();
    const size_t room = (buffer.size() - offsetof(Table, entries)) / sizeof(Entry);
    for (ULONG i = 0; i < table->count && i < room; ++i)
        if (table->entries[i].ownerPid == self) handles.push_back(table->entries[i].value);
    return handles;
}

// Calls visit with each handle value of this process that may be a socket. On Windows those are
// the values the system lists. Wine's server is not asked for that list: the one of Wine 8.0
// reads past its tables, and crashes with the whole session, when a process that has no handle
// yet (one that is starting) is among them. Wine hands out the values of a process's own table
// lowest first, so its sockets lie among the first values, and getpeername fails at once for a
// value that is not a socket: the first 65536 are tried.
template <class Visit> void ForEachHandleValue(Visit visit)
{
    if (RunsUnderWine())
    {
        constexpr uintptr_t kWineValues = 65536;
        for (uintptr_t i = 1; i <= kWineValues; ++i)
            visit(i * 4);
        return;
    }
    for (uintptr_t value : ListedHandles())
        visit(value);
}

} // namespace

void ShutDownConnections(const std::vector<uint32_t>& addresses, uint16_t port)
{
    if (addresses.empty()) return;
    const int keep = WSAGetLastError();
    ForEachHandleValue(
        [&](uintptr_t value)
        {
            const SOCKET s = static_cast<SOCKET>(value);
            sockaddr_in peer{};
            int size = sizeof peer;
            if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
                peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
                return;
            for (uint32_t address : addresses)
                if (static_cast<uint32_t>(peer.sin_addr.s_addr) == address) shutdown(s, SD_BOTH);
        });
    WSASetLastError(keep);
}
} // namespace platform
