/*
 * Makes host name look-ups hang on purpose: it binds a UDP socket to a loopback address at port
 * 53, points the resolver at it and sends no reply. Start checks Possible, binds the socket,
 * writes replacement resolver files and mounts them over the host's inside a separate mount
 * namespace. QueryArrived then tells whether a datagram has reached the socket, which the
 * destructor closes. Failures before that are explained through the why string, which must not be
 * null.
 */
#include "platform/SilentNameServer.h"

#include "WinApi.h"
#include "platform/Emulation.h"

#include <cstring>

// Under Wine the process is a Linux process whose look-ups are the host's: the namespace and
// the mounts are asked of Linux directly, with its i386 system calls.
namespace platform
{
namespace
{
constexpr uint16_t kNameServerPort = 53;
constexpr int kAddressTries = 32;
// With one silent server a query waits 30 s for each of 5 tries, about 150 s in all, so a look-up
// stays pending while a test works.
constexpr const char* kResolverOptions = "options timeout:30 attempts:5\n";

// i386 Linux system call numbers and flags.
constexpr long kSysMount = 21;
constexpr long kSysGetEuid32 = 201;
constexpr long kSysUnshare = 310;
constexpr long kCloneNewNs = 0x00020000;
constexpr long kMsBind = 0x1000;
constexpr long kMsPrivateRecursive = 0x40000 | 0x4000;

// Passes a to e in ebx, ecx, edx, esi and edi. The kernel reports failure as a negated error
// number, such as -1 for EPERM, and errno is not set: callers therefore print -rc.
long LinuxCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
{
    long result;
    // ebx may hold the GOT pointer: it is saved around the call by hand.
    asm volatile("push %%ebx\n\tmov %2, %%ebx\n\tint $0x80\n\tpop %%ebx"
                 : "=a"(result)
                 : "a"(number), "r"(a), "c"(b), "d"(c), "S"(d), "D"(e)
                 : "memory");
    return result;
}

using HostVersionFn = void(CDECL*)(const char** sysname, const char** release);
using UnixFileNameFn = char*(CDECL*)(const WCHAR* dos);

bool OnLinuxWine(std::string* why)
{
    if (!RunsUnderWine())
    {
        *why = "needs Linux or Wine on Linux, whose look-ups read /etc/resolv.conf";
        return false;
    }
    // If the export is absent, sysname stays null and the host is treated like one that is not
    // Linux.
    auto version = reinterpret_cast<HostVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_host_version")));
    const char* sysname = nullptr;
    const char* release = nullptr;
    if (version) version(&sysname, &release);
    if (!sysname || std::strcmp(sysname, "Linux") != 0)
    {
        *why = "Wine runs on a host other than Linux";
        return false;
    }
    return true;
}

// Writes text to a new temporary file; its Unix path, or empty with why.
std::string WriteTemporary(const std::string& text, std::wstring* dosPath, std::string* why)
{
    WCHAR folder[MAX_PATH], file[MAX_PATH];
    if (!::GetTempPathW(MAX_PATH, folder) || !::GetTempFileNameW(folder, L"orv", 0, file))
        return *why = "no temporary file", std::string();
    *dosPath = file;
    HANDLE h = ::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const bool ok = h != INVALID_HANDLE_VALUE &&
                    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    auto unixName = reinterpret_cast<UnixFileNameFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* name = ok && unixName ? unixName(file) : nullptr;
    if (!name)
    {
        ::DeleteFileW(file);
        return *why = "cannot write the resolver's file", std::string();
    }
    // Wine allocates the converted name on the process heap, so it is copied and then freed there.
    // The file itself stays, for Start to delete through dosPath.
    std::string path = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return path;
}

bool BindOver(const std::string& file, const char* target, std::string* why)
{
    const long rc = LinuxCall(kSysMount, reinterpret_cast<long>(file.c_str()), reinterpret_cast<long>(target),
                              0, kMsBind, 0);
    if (rc == 0) return true;
    *why = std::string("bind mount over ") + target + ": error " + std::to_string(-rc);
    return false;
}
} // namespace

SilentNameServer::~SilentNameServer()
{
    if (m_socket != -1) ::closesocket(static_cast<SOCKET>(m_socket));
}

bool SilentNameServer::Possible(std::string* why)
{
    if (!OnLinuxWine(why)) return false;
    // A user namespace cannot be had for a process that already runs threads, as Wine's does.
    if (LinuxCall(kSysGetEuid32) == 0) return true;
    *why = "a name server on port 53 and a mount namespace under Wine need root";
    return false;
}

bool SilentNameServer::Start(std::string* why)
{
    if (!Possible(why)) return false;
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return *why = "WSAStartup failed", false;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return *why = "no datagram socket", false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kNameServerPort);
    uint32_t seed = ::GetCurrentProcessId() * 2654435761u;
    bool bound = false;
    for (int i = 0; i < kAddressTries && !bound; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        // Each of the three lower bytes falls in 1 to 254, so none is 0 or 255. A seed of
        // 0x01020304 gives 1 + 66051 % 254 = 12, 1 + 258 % 254 = 5 and 1 + 1 % 254 = 2: the
        // address 127.12.5.2.
        const uint32_t host = (127u << 24) | ((1 + (seed >> 8) % 254) << 16) |
                              ((1 + (seed >> 16) % 254) << 8) | (1 + (seed >> 24) % 254);
        address.sin_addr.s_addr = htonl(host);
        bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // Another address helps only when this one is taken; other errors end the search.
        if (!bound && ::WSAGetLastError() != WSAEADDRINUSE) break;
    }
    if (!bound)
    {
        *why = "cannot bind a loopback address at port 53: error " + std::to_string(::WSAGetLastError());
        ::closesocket(s);
        return false;
    }
    // From here on the object owns the socket, so the failure returns below leave closing it to
    // the destructor.
    m_socket = static_cast<intptr_t>(s);

    std::wstring resolvDos, nsswitchDos;
    const std::string resolvConf =
        WriteTemporary(std::string("nameserver ") + ::inet_ntoa(address.sin_addr) + "\n" + kResolverOptions,
                       &resolvDos, why);
    if (resolvConf.empty()) return false;
    const std::string nsswitchConf = WriteTemporary("hosts: files dns\n", &nsswitchDos, why);
    bool ok = !nsswitchConf.empty();
    if (ok)
    {
        // The new namespace must come before any mount, or the host's own resolver files would be
        // covered for every process.
        const long rc = LinuxCall(kSysUnshare, kCloneNewNs);
        if (rc != 0) *why = "unshare: error " + std::to_string(-rc);
        ok = rc == 0;
    }
    if (ok)
    {
        // A new namespace can still share mount events with the one it was copied from. Making the
        // whole tree private keeps the bind mounts below from spreading back.
        const long rc = LinuxCall(kSysMount, 0, reinterpret_cast<long>("/"), 0, kMsPrivateRecursive, 0);
        if (rc != 0) *why = "make the mounts private: error " + std::to_string(-rc);
        ok = rc == 0;
    }
    ok = ok && BindOver(resolvConf, "/etc/resolv.conf", why);
    // A bind mount needs an existing target, so a host without this file is left as it is. Z: is
    // Wine's usual drive for the Unix root.
    if (ok && ::GetFileAttributesA("Z:\\etc\\nsswitch.conf") != INVALID_FILE_ATTRIBUTES)
        ok = BindOver(nsswitchConf, "/etc/nsswitch.conf", why);
    ::DeleteFileW(resolvDos.c_str());
    // A bind mount keeps its file alive after the name is gone, so both temporaries can be deleted
    // on success as well as on failure.
    if (!nsswitchDos.empty()) ::DeleteFileW(nsswitchDos.c_str());
    return ok;
}

bool SilentNameServer::QueryArrived(uint32_t ms)
{
    if (m_socket == -1) return false;
    const SOCKET s = static_cast<SOCKET>(m_socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // Splits the wait into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return false;
    // Taken: the next call waits for a query that comes after this one.
    char datagram[512];
    // The zero timeout makes select a mere poll, so the loop empties the queue without blocking.
    // Several queued datagrams, such as a resolver's repeats, count as one arrival.
    for (;;)
    {
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval none{0, 0};
        if (::select(0, &readable, nullptr, nullptr, &none) != 1 ||
            ::recv(s, datagram, sizeof datagram, 0) < 0)
            break;
    }
    return true;
}
} // namespace platform
