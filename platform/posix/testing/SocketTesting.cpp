// Loopback helpers of the socket interface for tests: listeners, accepts, blocking connects and
// resets. They live in orv_platform_testing, which the modules never link.

#include "PosixApi.h"
#include "SocketErrors.h"
#include "platform/Socket.h"

#include <cerrno>
#include <climits>

namespace platform
{
namespace
{
SocketHandle Fail()
{
    // errno is translated, so that callers see Winsock codes on this platform too.
    SocketSetLastError(WinsockCodeOf(errno));
    return kInvalidSocket;
}

// Fail for a call on fd, which is closed after its error was taken.
SocketHandle FailClosing(int fd)
{
    // Must come before close, which may overwrite errno.
    Fail();
    close(fd);
    return kInvalidSocket;
}

int Fd(SocketHandle s)
{
    // -1 makes the system call that receives it fail with EBADF, so callers need no check of their
    // own.
    return s == kInvalidSocket || s > static_cast<SocketHandle>(INT_MAX) ? -1 : static_cast<int>(s);
}

SocketHandle Handle(int fd)
{
    return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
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

// The socket is bound but does not listen: its port is taken, yet a connect to it is refused. Port
// 0 lets the system pick a free one.
SocketHandle SocketBindLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return Fail();
    const sockaddr_in sa = LoopbackAddress(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return FailClosing(fd);
    return Handle(fd);
}

SocketHandle SocketListenLoopback(uint16_t* port, int backlog)
{
    const SocketHandle bound = SocketBindLoopback(0);
    if (bound == kInvalidSocket) return kInvalidSocket;
    const int fd = Fd(bound);
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    // getsockname tells which port the system picked, since the bind asked for port 0. If either
    // call fails, the bound socket is closed here.
    if (listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size) != 0)
        return FailClosing(fd);
    if (port) *port = ntohs(sa.sin_port);
    return bound;
}

SocketHandle SocketAccept(SocketHandle listener)
{
    for (;;)
    {
        // Blocks until a client connects. A signal that interrupts the wait only restarts it;
        // other errors end the loop.
        const int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Handle(fd);
        if (errno != EINTR) return Fail();
    }
}

SocketHandle SocketConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return Fail();
    const sockaddr_in sa = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return FailClosing(fd);
    return Handle(fd);
}

bool SocketCloseWithReset(SocketHandle s)
{
    linger l{};
    l.l_onoff = 1;
    // Lingering switched on with a time of 0 makes the close drop unsent data and send RST instead
    // of the normal FIN, so the peer sees a reset connection.
    l.l_linger = 0;
    setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    return SocketClose(s);
}

int SocketBytesWaiting(SocketHandle s)
{
    int n = 0;
    // Counts the bytes that can be read without blocking and leaves them in the socket; -1 means
    // the query failed.
    return ioctl(Fd(s), FIONREAD, &n) == 0 ? n : -1;
}
} // namespace platform
