#pragma once
// IPv4 TCP sockets in the steps the transport takes: open, resolve, a non-blocking connect, one
// wait on one socket for "readable, writable or in error" with a time-out, recv and send, the
// few options the code sets, shutdown and close. Failures set the calling thread's last socket
// error in Winsock numbering (on Linux errno is mapped); successful calls leave it unchanged,
// as the connect wait relies on. A few loopback helpers serve the tests (orv_platform_testing).

#include <cstdint>

namespace platform
{
// A socket as the system numbers it; kInvalidSocket when there is none. Log lines print its
// low 32 bits, so an invalid socket reads FFFFFFFF on both platforms.
using SocketHandle = uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~static_cast<SocketHandle>(0);

// The Winsock error numbers the code compares with or reports.
enum : int
{
    kSockInterrupted = 10004,     // WSAEINTR
    kSockAccessDenied = 10013,    // WSAEACCES (SO_DEBUG without privilege on Linux)
    kSockInvalidArgument = 10022, // WSAEINVAL
    kSockWouldBlock = 10035,      // WSAEWOULDBLOCK
    kSockInProgress = 10036,      // WSAEINPROGRESS (Linux: a pending connect)
    kSockNotSocket = 10038,       // WSAENOTSOCK (also a closed descriptor)
    kSockConnAborted = 10053,     // WSAECONNABORTED
    kSockConnReset = 10054,       // WSAECONNRESET
    kSockNotConnected = 10057,    // WSAENOTCONN
    kSockShutDown = 10058,        // WSAESHUTDOWN
    kSockTimedOut = 10060,        // WSAETIMEDOUT
    kSockConnRefused = 10061,     // WSAECONNREFUSED
    kSockHostNotFound = 11001,    // WSAHOST_NOT_FOUND
    kSockTryAgain = 11002,        // WSATRY_AGAIN
    kSockNoRecovery = 11003,      // WSANO_RECOVERY
    kSockNoData = 11004,          // WSANO_DATA
};

// Bits of SocketWait: what to wait for, and what was found.
enum : int
{
    kSocketReadable = 1,
    kSocketWritable = 2,
    kSocketError = 4, // found only: a pending connect failed
};

// Options of SocketSetOption.
enum class SocketOption
{
    ReuseAddress,     // SO_REUSEADDR, value 0/1
    Debug,            // SO_DEBUG, value 0/1 (needs a privilege on Linux: fails with 10013)
    ReceiveTimeoutMs, // SO_RCVTIMEO in milliseconds
    SendTimeoutMs,    // SO_SNDTIMEO in milliseconds
    LingerOff,        // SO_LINGER with both members 0 (value ignored)
};

// Process-wide start and end of socket use (Windows Sockets 1.1; nothing to do on Linux).
bool SocketsStartup();
void SocketsCleanup();

// A new IPv4 stream socket (blocking), or kInvalidSocket.
SocketHandle SocketOpenTcp();

// The IPv4 address of host in network byte order: the dotted form when inet_addr reads one
// (255.255.255.255 it does not, like any unreadable text), else the first address of a host
// name look-up. On failure the last error is 11001..11004.
bool SocketResolve(const char* host, uint32_t* address);

// Starts connecting to address (network byte order) and port. A non-blocking socket returns
// false with the last error 10035 (Windows) or 10036 (Linux) while the connection is pending.
bool SocketConnect(SocketHandle s, uint32_t address, uint16_t port);

// Waits at most timeoutMs for s to become readable or writable (want: kSocketReadable and/or
// kSocketWritable). Returns the bits found (kSocketError when a pending connect failed; a
// connected socket that was reset or closed by its peer counts as readable, so that recv tells
// the cause), 0 when the time ran out (the last error is left as it was), -1 on failure.
int SocketWait(SocketHandle s, int want, uint32_t timeoutMs);

// One recv/send call with flags 0: the byte count, 0 for a closed peer (recv), -1 on failure.
// A send never raises a signal.
int SocketRecv(SocketHandle s, char* buffer, int n);
int SocketSend(SocketHandle s, const char* buffer, int n);

bool SocketSetNonBlocking(SocketHandle s, bool on);
bool SocketSetOption(SocketHandle s, SocketOption option, int value);
// The pending error of the socket (SO_ERROR).
bool SocketPendingError(SocketHandle s, int* error);

// Shuts both directions down. A wait on s that another thread runs ends at once, and so does
// every later one; s stays open until SocketClose.
bool SocketShutdown(SocketHandle s);
bool SocketClose(SocketHandle s);

int SocketLastError();
void SocketSetLastError(int error);

// For tests only, in orv_platform_testing (the modules do not link it): a socket listening on
// 127.0.0.1 at a port the system picks (read back into *port), with the given backlog.
SocketHandle SocketListenLoopback(uint16_t* port, int backlog);
// Waits for the next connection on a listening socket; kInvalidSocket on failure.
SocketHandle SocketAccept(SocketHandle listener);
// A blocking connection to 127.0.0.1 at port, or kInvalidSocket.
SocketHandle SocketConnectLoopback(uint16_t port);
// Closes s so that the peer sees a reset (lingering on with a time of 0).
bool SocketCloseWithReset(SocketHandle s);
// A socket bound to 127.0.0.1 at port that does not listen: connections to the port are
// refused, and no other socket can take it. kInvalidSocket when the port could not be had.
SocketHandle SocketBindLoopback(uint16_t port);
// Bytes that have arrived on s and wait to be received; -1 on failure.
int SocketBytesWaiting(SocketHandle s);
} // namespace platform
