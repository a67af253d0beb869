/*
 * Offers TCP sockets over Linux descriptors with Winsock error numbers. System call failures go
 * through Fail, which maps errno with WinsockCodeOf into a thread-local, while resolver failures
 * and bad arguments store their number directly; SocketLastError must therefore be read on the
 * thread that failed. Addresses stay in network byte order from SocketResolve to SocketConnect. A
 * non-blocking connect first returns false with the in-progress code; SocketWait for writability
 * and then SocketPendingError give its outcome.
 */
#include "platform/Socket.h"

#include "PosixApi.h"
#include "SocketErrors.h"
#include "StaticTls.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <time.h>

namespace platform
{
namespace
{
// Each thread's last socket error, in Winsock numbering; only failures change it.
ORV_STATIC_TLS thread_local int t_lastError = 0;
} // namespace

int WinsockCodeOf(int error)
{
    switch (error)
    {
    case EINTR:
        return 10004;
    case EBADF:
        return kSockNotSocket;
    case EACCES:
    case EPERM:
        return kSockAccessDenied;
    case EFAULT:
        return 10014;
    case EINVAL:
        return kSockInvalidArgument;
    case EMFILE:
    case ENFILE:
        return 10024;
    // EWOULDBLOCK has the same value on Linux, so this case covers both; a second label would not
    // compile.
    case EAGAIN:
        return kSockWouldBlock;
    case EINPROGRESS:
        return kSockInProgress;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return kSockNotSocket;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case EOPNOTSUPP:
        return 10045;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return kSockConnAborted;
    case ECONNRESET:
        return kSockConnReset;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return kSockNotConnected;
    case EPIPE:
        return kSockShutDown;
    case ETIMEDOUT:
        return kSockTimedOut;
    case ECONNREFUSED:
        return kSockConnRefused;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    // An errno without a mapping passes through unchanged, so callers may see a Linux number here.
    default:
        return error;
    }
}

namespace
{
// Stores the mapped errno as the last error; returns the failure value for the caller.
int Fail()
{
    // Must run straight after the failed call, before anything else can overwrite errno.
    t_lastError = WinsockCodeOf(errno);
    return -1;
}

// Handles that do not fit an int become -1, which system calls reject with EBADF; a plain cast
// could cut such a value down to some other open descriptor.
int Fd(SocketHandle s)
{
    return s == kInvalidSocket || s > static_cast<SocketHandle>(INT_MAX) ? -1 : static_cast<int>(s);
}

SocketHandle Handle(int fd)
{
    return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

// The monotonic clock keeps wait deadlines unaffected by changes to the wall clock.
int64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

bool SocketsStartup()
{
    return true;
}

void SocketsCleanup() {}

SocketHandle SocketOpenTcp()
{
    // Close-on-exec keeps the descriptor out of programs the process starts.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) Fail();
    return Handle(fd);
}

bool SocketResolve(const char* host, uint32_t* address)
{
    if (!host || !address)
    {
        t_lastError = kSockInvalidArgument;
        return false;
    }
    const in_addr_t dotted = inet_addr(host);
    if (dotted != INADDR_NONE)
    {
        *address = dotted;
        return true;
    }
    // getaddrinfo is the thread-safe form of the host name look-up.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0 || !list)
    {
        // The resolver returns its own codes rather than errno, so Fail cannot map them. An rc of
        // 0 with an empty list lands in the default case.
        switch (rc)
        {
        case EAI_AGAIN:
            t_lastError = kSockTryAgain;
            break;
        case EAI_NONAME:
            t_lastError = kSockHostNotFound;
            break;
#ifdef EAI_NODATA
        case EAI_NODATA:
            t_lastError = kSockNoData;
            break;
#endif
        default:
            t_lastError = kSockNoRecovery;
            break;
        }
        if (list) freeaddrinfo(list);
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(list);
    return true;
}

bool SocketConnect(SocketHandle s, uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    // An interrupted connect is not repeated: the attempt goes on in the kernel, and a second call
    // would report EALREADY.
    if (connect(Fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail(), false;
    return true;
}

// Returns the ready flags, 0 on timeout, kSocketError for a failed socket when writability was
// asked for, or -1 with the last error set.
int SocketWait(SocketHandle s, int want, uint32_t timeoutMs)
{
    pollfd p{};
    p.fd = Fd(s);
    // poll skips negative descriptors, so without this check a bad handle would look like a
    // timeout.
    if (p.fd < 0)
    {
        t_lastError = kSockNotSocket;
        return -1;
    }
    if (want & kSocketReadable) p.events |= POLLIN | POLLRDHUP;
    if (want & kSocketWritable) p.events |= POLLOUT;

    const int64_t deadline = MonotonicMs() + timeoutMs;
    int rc;
    for (;;)
    {
        // The time left is worked out afresh after each interruption: a 1000 ms wait interrupted
        // after 300 ms goes on for 700, so repeated signals cannot prolong it. The cap is needed
        // because a uint32_t timeout can exceed the int that poll takes, and a negative value
        // would mean no limit.
        const int64_t left = deadline - MonotonicMs();
        const int waitMs = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        rc = poll(&p, 1, waitMs);
        if (rc >= 0 || errno != EINTR) break;
    }
    if (rc < 0) return Fail();
    if (rc == 0) return 0;
    if (p.revents & POLLNVAL)
    {
        t_lastError = kSockNotSocket;
        return -1;
    }
    // A connect waited on for writability reports its failure as an error condition, as the
    // except set of select() does on Windows. A connected socket that was reset or shut down
    // reads as readable so that recv gives the cause (0 or ECONNRESET).
    if ((want & kSocketWritable) && (p.revents & POLLERR)) return kSocketError;
    int found = 0;
    if ((want & kSocketReadable) && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)))
        found |= kSocketReadable;
    if ((want & kSocketWritable) && (p.revents & POLLOUT)) found |= kSocketWritable;
    return found;
}

int SocketRecv(SocketHandle s, char* buffer, int n)
{
    for (;;)
    {
        // A negative length is read as 0, since the cast would turn it into a huge size. For a
        // non-zero length, a result of 0 means the peer has ended its sending side.
        const ssize_t rc = recv(Fd(s), buffer, n < 0 ? 0 : static_cast<size_t>(n), 0);
        if (rc >= 0) return static_cast<int>(rc);
        if (errno != EINTR) return Fail();
    }
}

int SocketSend(SocketHandle s, const char* buffer, int n)
{
    for (;;)
    {
        // Without MSG_NOSIGNAL, sending on a broken connection raises SIGPIPE, which by default
        // ends the process; with it the call fails with EPIPE. The count returned may be less than
        // n, so the caller has to send the rest.
        const ssize_t rc = send(Fd(s), buffer, n < 0 ? 0 : static_cast<size_t>(n), MSG_NOSIGNAL);
        if (rc >= 0) return static_cast<int>(rc);
        if (errno != EINTR) return Fail();
    }
}

bool SocketSetNonBlocking(SocketHandle s, bool on)
{
    const int fd = Fd(s);
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
    // O_NONBLOCK is changed.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return Fail(), false;
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, wanted) != 0) return Fail(), false;
    return true;
}

bool SocketSetOption(SocketHandle s, SocketOption option, int value)
{
    const int fd = Fd(s);
    int rc = -1;
    switch (option)
    {
    case SocketOption::ReuseAddress:
    case SocketOption::Debug:
    {
        const int flag = value ? 1 : 0;
        rc = setsockopt(fd, SOL_SOCKET, option == SocketOption::Debug ? SO_DEBUG : SO_REUSEADDR, &flag,
                        sizeof flag);
        break;
    }
    case SocketOption::ReceiveTimeoutMs:
    case SocketOption::SendTimeoutMs:
    {
        const unsigned ms = value < 0 ? 0u : static_cast<unsigned>(value);
        // 1500 ms becomes 1 s and 500000 us. Zero, and so also a negative value, means no timeout
        // to the kernel.
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
        rc = setsockopt(fd, SOL_SOCKET, option == SocketOption::ReceiveTimeoutMs ? SO_RCVTIMEO : SO_SNDTIMEO,
                        &tv, sizeof tv);
        break;
    }
    case SocketOption::LingerOff:
    {
        // All zero means lingering is off: close returns without waiting, and the kernel still
        // tries to deliver unsent data.
        linger l{};
        rc = setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
    }
    }
    if (rc != 0) return Fail(), false;
    return true;
}

// The return value tells whether the query worked; *error holds the socket's own error. Reading
// SO_ERROR clears it, so a second call does not repeat the same error.
bool SocketPendingError(SocketHandle s, int* error)
{
    int value = 0;
    socklen_t size = sizeof value;
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &value, &size) != 0) return Fail(), false;
    if (error) *error = value == 0 ? 0 : WinsockCodeOf(value);
    return true;
}

bool SocketShutdown(SocketHandle s)
{
    // Ends both directions but keeps the descriptor open; SocketClose must still follow.
    if (shutdown(Fd(s), SHUT_RDWR) != 0) return Fail(), false;
    return true;
}

bool SocketClose(SocketHandle s)
{
    // Linux closes the descriptor even when close() reports EINTR; never retry.
    if (close(Fd(s)) != 0 && errno != EINTR) return Fail(), false;
    return true;
}

int SocketLastError()
{
    return t_lastError;
}

void SocketSetLastError(int error)
{
    t_lastError = error;
}
} // namespace platform
