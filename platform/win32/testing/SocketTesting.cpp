// Loopback helpers of the socket interface for tests: listeners, accepts, blocking connects and
// resets. They live in orv_platform_testing, which the modules never link.

#include "SocketHandles.h"
#include "WinApi.h"
#include "platform/Socket.h"

namespace platform
{
namespace
{
// The failure of a call on s, which is closed with the call's error kept as the last one.
SocketHandle FailClosing(SOCKET s)
{
    const int error = WSAGetLastError();
    closesocket(s);
    WSASetLastError(error);
    return kInvalidSocket;
}
} // namespace

SocketHandle SocketBindLoopback(uint16_t port)
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kInvalidSocket;
    const sockaddr_in sa = LoopbackAddress(port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return FailClosing(s);
    return Handle(s);
}

SocketHandle SocketListenLoopback(uint16_t* port, int backlog)
{
    const SocketHandle bound = SocketBindLoopback(0);
    if (bound == kInvalidSocket) return kInvalidSocket;
    const SOCKET s = Sock(bound);
    sockaddr_in sa{};
    int size = sizeof sa;
    if (listen(s, backlog) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&sa), &size) != 0)
        return FailClosing(s);
    if (port) *port = ntohs(sa.sin_port);
    return bound;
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
    if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return FailClosing(s);
    return Handle(s);
}

bool SocketCloseWithReset(SocketHandle s)
{
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    // SocketClose drops the socket's waker as well.
    return SocketClose(s);
}

int SocketBytesWaiting(SocketHandle s)
{
    u_long n = 0;
    return ioctlsocket(Sock(s), FIONREAD, &n) == 0 ? static_cast<int>(n) : -1;
}
} // namespace platform
