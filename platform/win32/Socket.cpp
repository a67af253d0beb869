#include "platform/Socket.h"

#include "SocketHandles.h"
#include "WinApi.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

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
//
// A wait for readable alone is one overlapped receive into a buffer of the socket's own,
// waited for together with the socket's interrupt event; the SocketRecv calls that follow hand
// out its bytes first. Under Wine a select costs several server calls and now and then stalls
// for milliseconds, while a receive completes as soon as the bytes arrive. The receive never
// outlives the wait: at a time-out or an interrupt it is cancelled, and whatever it had already
// brought is kept.
struct ReceiveState
{
    static constexpr DWORD kSize = 64 * 1024;

    ReceiveState() = default;
    ReceiveState(const ReceiveState&) = delete;
    ReceiveState& operator=(const ReceiveState&) = delete;
    ~ReceiveState()
    {
        if (hDone) CloseHandle(hDone);
        if (hInterrupt) CloseHandle(hInterrupt);
    }

    HANDLE hDone = nullptr;      // the receive's completion
    HANDLE hInterrupt = nullptr; // set for good by SocketShutdown
    WSAOVERLAPPED overlapped{};
    std::unique_ptr<char[]> bytes;
    // Under g_wakerLock: bytes[nAt, nHave) are not handed out yet; an end or an error that the
    // receive met is reported by the next SocketRecv.
    int nAt = 0;
    int nHave = 0;
    bool bEnded = false;
    int nError = 0;
    bool bWaiting = false; // a thread waits on the receive; another one waits with select

    // Under g_wakerLock: something the receive brought waits for SocketRecv.
    bool HasResult() const { return nAt < nHave || bEnded || nError != 0; }
};

struct Waker
{
    SOCKET hWake = INVALID_SOCKET;
    bool bInterrupted = false;
    // Made at the first wait for readable alone, for a connected socket; a socket that is not
    // (a listener) is waited for with select for good.
    std::shared_ptr<ReceiveState> pReceive;
    bool bSelectOnly = false;
};

std::shared_ptr<ReceiveState> MakeReceiveState()
{
    auto state = std::shared_ptr<ReceiveState>(new (std::nothrow) ReceiveState);
    if (!state) return nullptr;
    state->bytes.reset(new (std::nothrow) char[ReceiveState::kSize]);
    state->hDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    state->hInterrupt = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!state->bytes || !state->hDone || !state->hInterrupt) return nullptr;
    return state;
}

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

// The wait for readable alone (see ReceiveState); kUseSelect when the socket takes no overlapped
// receive.
constexpr int kUseSelect = -2;
int WaitReadable(SOCKET s, ReceiveState& state, uint32_t timeoutMs, const KeepLastError& keep)
{
    {
        std::lock_guard<std::mutex> lock(g_wakerLock);
        if (state.HasResult())
        {
            keep.Restore();
            return kSocketReadable;
        }
    }
    ResetEvent(state.hDone);
    state.overlapped = WSAOVERLAPPED{};
    state.overlapped.hEvent = state.hDone;
    WSABUF buffer{ReceiveState::kSize, state.bytes.get()};
    DWORD got = 0;
    DWORD flags = 0;
    if (WSARecv(s, &buffer, 1, &got, &flags, &state.overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING)
    {
        // Refused at once: a handle that is no socket fails the wait; a system that takes no
        // overlapped receive on a non-blocking socket leaves the socket to select; anything
        // else (a reset, a socket not connected) is the next recv's to report.
        const int error = WSAGetLastError();
        if (error == WSAENOTSOCK) return -1;
        if (error == WSAEWOULDBLOCK) return kUseSelect;
        std::lock_guard<std::mutex> lock(g_wakerLock);
        state.nError = error;
        keep.Restore();
        return kSocketReadable;
    }
    // Done at once or pending: the completion event tells either way.
    const HANDLE events[2] = {state.hDone, state.hInterrupt};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    if (woke != WAIT_OBJECT_0)
    {
        // The receive ends before the wait does, cancelled or not: only its completion sets the
        // event (a socket closed meanwhile cancels it as well), and its buffer must outlive it.
        CancelIoEx(reinterpret_cast<HANDLE>(s), &state.overlapped);
        WaitForSingleObject(state.hDone, INFINITE);
    }
    const bool done = WSAGetOverlappedResult(s, &state.overlapped, &got, FALSE, &flags) != FALSE;
    const int error = done ? 0 : WSAGetLastError();
    {
        std::lock_guard<std::mutex> lock(g_wakerLock);
        if (done && got == 0)
        {
            state.bEnded = true;
        }
        else if (done)
        {
            state.nAt = 0;
            state.nHave = static_cast<int>(got);
        }
        else if (error != WSA_OPERATION_ABORTED)
        {
            state.nError = error;
        }
    }
    if (done || error != WSA_OPERATION_ABORTED || woke == WAIT_OBJECT_0 + 1)
    {
        keep.Restore();
        return kSocketReadable;
    }
    if (woke == WAIT_TIMEOUT)
    {
        keep.Restore();
        return 0;
    }
    return -1;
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
    std::shared_ptr<ReceiveState> receive;
    bool received = false; // bytes, an end or an error that a receive brought wait for recv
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
        Waker& waker = WakerOf(Sock(s));
        wake = waker.hWake;
        if (want == kSocketReadable)
        {
            if (waker.bInterrupted) return kSocketReadable; // recv reports the shut-down socket
            if (!waker.pReceive && !waker.bSelectOnly)
            {
                sockaddr_in peer{};
                int peerSize = sizeof peer;
                if (getpeername(Sock(s), reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0)
                    waker.pReceive = MakeReceiveState();
                // Not connected, or no memory or events for it: select serves.
                waker.bSelectOnly = !waker.pReceive;
            }
            if (waker.pReceive && !waker.pReceive->bWaiting)
            {
                receive = waker.pReceive;
                receive->bWaiting = true;
            }
        }
        received = waker.pReceive && waker.pReceive->HasResult();
    }
    if (receive)
    {
        const int found = WaitReadable(Sock(s), *receive, timeoutMs, keep);
        std::lock_guard<std::mutex> lock(g_wakerLock);
        receive->bWaiting = false;
        if (found != kUseSelect) return found;
        auto waker = g_wakers.find(Sock(s));
        if (waker != g_wakers.end())
        {
            waker->second.pReceive.reset();
            waker->second.bSelectOnly = true;
        }
    }
    // A wait that select serves: what a receive already brought counts as readable, and select
    // only looks at the rest without waiting.
    if (received && (want & kSocketReadable)) timeoutMs = 0;
    const int extra = received && (want & kSocketReadable) ? kSocketReadable : 0;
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
        if (rc == 0) return extra;
        if (FD_ISSET(Sock(s), &exceptSet)) return kSocketError;
        int found = extra;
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
    if (buffer && n > 0)
    {
        std::lock_guard<std::mutex> lock(g_wakerLock);
        auto found = g_wakers.find(Sock(s));
        if (found != g_wakers.end() && found->second.pReceive)
        {
            ReceiveState& state = *found->second.pReceive;
            if (state.nAt < state.nHave)
            {
                const int take = state.nHave - state.nAt < n ? state.nHave - state.nAt : n;
                memcpy(buffer, state.bytes.get() + state.nAt, static_cast<size_t>(take));
                state.nAt += take;
                keep.Restore();
                return take;
            }
            if (state.bEnded)
            {
                state.bEnded = false;
                keep.Restore();
                return 0;
            }
            if (state.nError != 0)
            {
                WSASetLastError(state.nError);
                state.nError = 0;
                return -1;
            }
        }
    }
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
        if (waker.pReceive) SetEvent(waker.pReceive->hInterrupt);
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
