#include "platform/Socket.h"

#include "WinApi.h"

#include <cstring>

namespace platform
{
namespace
{
SOCKET Sock(SocketHandle s)
{
    return static_cast<SOCKET>(s);
}

SocketHandle Handle(SOCKET s)
{
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}
} // namespace

bool SocketsStartup()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void SocketsCleanup()
{
    WSACleanup();
}

SocketHandle SocketOpenTcp()
{
    return Handle(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

bool SocketResolve(const char* host, uint32_t* address)
{
    if (!host || !address)
    {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    const unsigned long dotted = inet_addr(host);
    if (dotted != INADDR_NONE)
    {
        *address = static_cast<uint32_t>(dotted);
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
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (want & kSocketReadable) FD_SET(Sock(s), &readSet);
    if (want & kSocketWritable) FD_SET(Sock(s), &writeSet);
    FD_SET(Sock(s), &exceptSet);
    timeval tv;
    tv.tv_sec = static_cast<long>(timeoutMs / 1000);
    tv.tv_usec = static_cast<long>(timeoutMs % 1000) * 1000;

    // A wait that times out must not disturb the error of the connect before it.
    const int before = WSAGetLastError();
    const int rc = select(0, (want & kSocketReadable) ? &readSet : nullptr,
                          (want & kSocketWritable) ? &writeSet : nullptr, &exceptSet, &tv);
    if (rc == SOCKET_ERROR) return -1;
    if (rc == 0)
    {
        WSASetLastError(before);
        return 0;
    }
    if (FD_ISSET(Sock(s), &exceptSet)) return kSocketError;
    int found = 0;
    if ((want & kSocketReadable) && FD_ISSET(Sock(s), &readSet)) found |= kSocketReadable;
    if ((want & kSocketWritable) && FD_ISSET(Sock(s), &writeSet)) found |= kSocketWritable;
    return found;
}

int SocketRecv(SocketHandle s, char* buffer, int n)
{
    const int rc = recv(Sock(s), buffer, n, 0);
    return rc == SOCKET_ERROR ? -1 : rc;
}

int SocketSend(SocketHandle s, const char* buffer, int n)
{
    const int rc = send(Sock(s), buffer, n, 0);
    return rc == SOCKET_ERROR ? -1 : rc;
}

bool SocketSetNonBlocking(SocketHandle s, bool on)
{
    u_long mode = on ? 1 : 0;
    return ioctlsocket(Sock(s), FIONBIO, &mode) == 0;
}

bool SocketSetOption(SocketHandle s, SocketOption option, int value)
{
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
    return rc == 0;
}

bool SocketPendingError(SocketHandle s, int* error)
{
    int value = 0;
    int size = sizeof value;
    if (getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &size) != 0) return false;
    if (error) *error = value;
    return true;
}

bool SocketShutdown(SocketHandle s)
{
    return shutdown(Sock(s), SD_BOTH) == 0;
}

bool SocketClose(SocketHandle s)
{
    return closesocket(Sock(s)) == 0;
}

int SocketLastError()
{
    return WSAGetLastError();
}

void SocketSetLastError(int error)
{
    WSASetLastError(error);
}

SocketHandle SocketListenLoopback(uint16_t* port, int backlog)
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    sockaddr_in sa = LoopbackAddress(0);
    int size = sizeof sa;
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &size) != 0)
    {
        const int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return kInvalidSocket;
    }
    if (port) *port = ntohs(sa.sin_port);
    return Handle(s);
}

SocketHandle SocketAccept(SocketHandle listener)
{
    return Handle(accept(Sock(listener), nullptr, nullptr));
}

SocketHandle SocketConnectLoopback(uint16_t port)
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    const sockaddr_in sa = LoopbackAddress(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    {
        const int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return kInvalidSocket;
    }
    return Handle(s);
}

bool SocketCloseWithReset(SocketHandle s)
{
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    return closesocket(Sock(s)) == 0;
}
} // namespace platform
