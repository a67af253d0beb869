#include "platform/Socket.h"

#include "SocketHandles.h"
#include "WinApi.h"

#include <cstring>
#include <map>
#include <mutex>

namespace platform
{
namespace
{
// Winsock may clear the last error on success; the contract is that only failures change it.
class KeepLastError
{
public:
    KeepLastError() : m_nError(WSAGetLastError()) {}
    void Restore() const { WSASetLastError(m_nError); }

private:
    int m_nError;
};

// shutdown() does not end a select() that another thread runs on the socket, so every waited-on
// socket gets a loopback datagram socket that its waits also watch. SocketShutdown marks the
// socket and sends a datagram there; it stays unread, so every later wait ends at once as well.
// SocketClose drops the pair. The datagram socket is connected to itself, so that only its own
// datagrams arrive; anything else that makes it readable (an ICMP error report) is drained and
// the wait goes on.
struct Waker
{
    SOCKET hWake = INVALID_SOCKET;
    bool bInterrupted = false;
};

std::mutex g_wakerLock;
std::map<SOCKET, Waker> g_wakers;

// The waker of s, made on first use (its hWake stays INVALID_SOCKET when none could be made:
// waits then work but cannot be interrupted). Called under g_wakerLock.
Waker& WakerOf(SOCKET s)
{
    auto found = g_wakers.find(s);
    if (found != g_wakers.end()) return found->second;
    Waker& waker = g_wakers[s];
    const SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET) return waker;
    sockaddr_in sa = LoopbackAddress(0);
    int size = sizeof sa;
    if (bind(wake, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&sa), &size) != 0 ||
        connect(wake, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    {
        closesocket(wake);
        return waker;
    }
    waker.hWake = wake;
    return waker;
}

void DropWaker(SOCKET s)
{
    std::lock_guard<std::mutex> lock(g_wakerLock);
    auto found = g_wakers.find(s);
    if (found == g_wakers.end()) return;
    if (found->second.hWake != INVALID_SOCKET) closesocket(found->second.hWake);
    g_wakers.erase(found);
}
} // namespace

bool SocketsStartup()
{
    // Version 1.1 exactly: a system that offers only another version is refused.
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
    if (data.wVersion != MAKEWORD(1, 1))
    {
        WSACleanup();
        return false;
    }
    return true;
}

void SocketsCleanup()
{
    WSACleanup();
}

SocketHandle SocketOpenTcp()
{
    const KeepLastError keep;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) keep.Restore();
    return Handle(s);
}

bool SocketResolve(const char* host, uint32_t* address)
{
    if (!host || !address)
    {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    const KeepLastError keep;
    const unsigned long dotted = inet_addr(host);
    if (dotted != INADDR_NONE)
    {
        *address = static_cast<uint32_t>(dotted);
        keep.Restore();
        return true;
    }
    const hostent* entry = gethostbyname(host);
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0])
    {
        if (entry) WSASetLastError(WSANO_DATA);
        return false;
    }
    in_addr first;
    memcpy(&first, entry->h_addr_list[0], sizeof first);
    *address = static_cast<uint32_t>(first.s_addr);
    keep.Restore();
    return true;
}

bool SocketConnect(SocketHandle s, uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return connect(Sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

int SocketWait(SocketHandle s, int want, uint32_t timeoutMs)
{
    const KeepLastError keep;
    SOCKET wake;
    {
        std::lock_guard<std::mutex> lock(g_wakerLock);
        // A closed or foreign handle fails here, before it gets a waker; a handle that has one
        // was checked at its first wait, and SocketClose drops the waker with the handle.
        if (g_wakers.find(Sock(s)) == g_wakers.end())
        {
            int type = 0;
            int typeSize = sizeof type;
            if (getsockopt(Sock(s), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &typeSize) != 0)
                return -1;
        }
        wake = WakerOf(Sock(s)).hWake;
    }
    const DWORD start = GetTickCount();
    for (;;)
    {
        const DWORD spent = GetTickCount() - start;
        const uint32_t left = spent >= timeoutMs ? 0 : timeoutMs - spent;
        fd_set readSet, writeSet, exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        if (want & kSocketReadable) FD_SET(Sock(s), &readSet);
        if (want & kSocketWritable) FD_SET(Sock(s), &writeSet);
        FD_SET(Sock(s), &exceptSet);
        if (wake != INVALID_SOCKET) FD_SET(wake, &readSet);
        timeval tv;
        tv.tv_sec = static_cast<long>(left / 1000);
        tv.tv_usec = static_cast<long>(left % 1000) * 1000;

        const bool useRead = (want & kSocketReadable) || wake != INVALID_SOCKET;
        const int rc = select(0, useRead ? &readSet : nullptr, (want & kSocketWritable) ? &writeSet : nullptr,
                              &exceptSet, &tv);
        if (rc == SOCKET_ERROR) return -1;
        keep.Restore();
        if (rc == 0) return 0;
        if (FD_ISSET(Sock(s), &exceptSet)) return kSocketError;
        int found = 0;
        if ((want & kSocketReadable) && FD_ISSET(Sock(s), &readSet)) found |= kSocketReadable;
        if ((want & kSocketWritable) && FD_ISSET(Sock(s), &writeSet)) found |= kSocketWritable;
        if (wake != INVALID_SOCKET && FD_ISSET(wake, &readSet))
        {
            bool interrupted = false;
            {
                std::lock_guard<std::mutex> lock(g_wakerLock);
                auto waker = g_wakers.find(Sock(s));
                interrupted = waker != g_wakers.end() && waker->second.bInterrupted;
            }
            // Shut down under the wait: a connect in progress has failed, a connection reads as
            // ended (recv then reports it). The datagram stays, for every later wait.
            if (interrupted) return (want & kSocketWritable) ? kSocketError : kSocketReadable;
            // Not our wake-up: drained, and the wait goes on for the time left.
            char drained[64];
            recv(wake, drained, sizeof drained, 0);
            keep.Restore();
            if (found == 0) continue;
        }
        return found;
    }
}

int SocketRecv(SocketHandle s, char* buffer, int n)
{
    const KeepLastError keep;
    const int rc = recv(Sock(s), buffer, n, 0);
    if (rc == SOCKET_ERROR) return -1;
    keep.Restore();
    return rc;
}

int SocketSend(SocketHandle s, const char* buffer, int n)
{
    const KeepLastError keep;
    const int rc = send(Sock(s), buffer, n, 0);
    if (rc == SOCKET_ERROR) return -1;
    keep.Restore();
    return rc;
}

bool SocketSetNonBlocking(SocketHandle s, bool on)
{
    const KeepLastError keep;
    u_long mode = on ? 1 : 0;
    if (ioctlsocket(Sock(s), FIONBIO, &mode) != 0) return false;
    keep.Restore();
    return true;
}

bool SocketSetOption(SocketHandle s, SocketOption option, int value)
{
    const KeepLastError keep;
    int rc = SOCKET_ERROR;
    switch (option)
    {
    case SocketOption::ReuseAddress:
    case SocketOption::Debug:
    {
        const BOOL flag = value ? TRUE : FALSE;
        rc = setsockopt(Sock(s), SOL_SOCKET, option == SocketOption::Debug ? SO_DEBUG : SO_REUSEADDR,
                        reinterpret_cast<const char*>(&flag), sizeof flag);
        break;
    }
    case SocketOption::ReceiveTimeoutMs:
    case SocketOption::SendTimeoutMs:
    {
        const DWORD ms = value < 0 ? 0 : static_cast<DWORD>(value);
        rc = setsockopt(Sock(s), SOL_SOCKET,
                        option == SocketOption::ReceiveTimeoutMs ? SO_RCVTIMEO : SO_SNDTIMEO,
                        reinterpret_cast<const char*>(&ms), sizeof ms);
        break;
    }
    case SocketOption::LingerOff:
    {
        linger l{};
        rc = setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        break;
    }
    }
    if (rc != 0) return false;
    keep.Restore();
    return true;
}

bool SocketPendingError(SocketHandle s, int* error)
{
    const KeepLastError keep;
    int value = 0;
    int size = sizeof value;
    if (getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &size) != 0) return false;
    keep.Restore();
    if (error) *error = value;
    return true;
}

bool SocketShutdown(SocketHandle s)
{
    const KeepLastError keep;
    const bool ok = shutdown(Sock(s), SD_BOTH) == 0;
    const KeepLastError result;
    if (!ok && WSAGetLastError() == WSAENOTSOCK) return false;
    {
        std::lock_guard<std::mutex> lock(g_wakerLock);
        Waker& waker = WakerOf(Sock(s));
        waker.bInterrupted = true;
        if (waker.hWake != INVALID_SOCKET) send(waker.hWake, "!", 1, 0);
    }
    if (ok)
        keep.Restore();
    else
        result.Restore();
    return ok;
}

bool SocketClose(SocketHandle s)
{
    DropWaker(Sock(s));
    const KeepLastError keep;
    if (closesocket(Sock(s)) != 0) return false;
    keep.Restore();
    return true;
}

int SocketLastError()
{
    return WSAGetLastError();
}

void SocketSetLastError(int error)
{
    WSASetLastError(error);
}
} // namespace platform
