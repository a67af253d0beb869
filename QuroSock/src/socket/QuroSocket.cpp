#include "socket/QuroSocket.h"

#include "log/LogEntry.h"
#include "socket/NowMs.h"

#include <cstring>
#include <new>

using platform::kInvalidSocket;
using platform::SocketHandle;

namespace
{
// Log lines print a socket as its low 32 bits (FFFFFFFF for none).
unsigned Hex(SocketHandle s)
{
    return static_cast<unsigned>(s);
}

// A non-blocking connect that has merely started reports would-block on Windows and in-progress on
// POSIX systems, so neither counts as a failure.
bool IsPending(int error)
{
    return error == platform::kSockWouldBlock || error == platform::kSockInProgress;
}
} // namespace

CQuroSocket::CQuroSocket()
{
    Init();
}

CQuroSocket::~CQuroSocket() = default;

// Resets results and time-outs only: the handle, the received bytes and a pending interrupt stay
// as they are. Called from the constructor, it runs this version even when a derived class
// overrides it.
void CQuroSocket::Init()
{
    m_nReceived = 0;
    m_nStatus = 0;
    m_nError = 0;
    m_nId = 0;
    m_nTimeout = 10;
    m_nConnectWait = 5;
}

// Closing and forgetting the handle share one hold of the lock; otherwise Interrupt could shut
// down a number that the system has already given to another socket.
void CQuroSocket::Discard(SocketHandle s)
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    platform::SocketShutdown(s);
    platform::SocketClose(s);
    if (m_hConnecting == s) m_hConnecting = kInvalidSocket;
}

int CQuroSocket::Connect(const char* host, int port, int timeoutSec, int bReuseAddr)
{
    m_nStatus = STATUS_NONE;
    m_nError = 0;
    if (!host || !*host) return 0;
    if (IsOpen()) Close();
    m_strHost.Assign(host, 0);
    m_nPort = port;

    const SocketHandle s = platform::SocketOpenTcp();
    if (s == kInvalidSocket)
    {
        QLOG(LOG_ERROR, "CQuroSocket::Connect", "INVALID_SOCKET");
        m_nStatus = STATUS_NO_SOCKET;
        return 0;
    }
    bool interrupted;
    {
        std::lock_guard<std::mutex> lock(m_handleLock);
        m_hConnecting = s;
        interrupted = m_bInterrupted.load();
    }
    if (interrupted)
    {
        // Interrupted before this socket existed: no connection is made.
        m_nStatus = STATUS_CLOSED;
        Discard(s);
        return 0;
    }

    uint32_t address = 0;
    if (!m_lookUp.Resolve(host, &address))
    {
        m_nError = platform::SocketLastError();
        Discard(s);
        QLOG(LOG_ERROR, "CQuroSocket::Connect", "[%08X] INET ERROR IP[%s] PORT[%d] [ERROR: %d]", Hex(s),
             EscapeForLog(host).c_str(), port, m_nError);
        return 0;
    }

    SetNonBlocking(s, 1);

    if (bReuseAddr && !platform::SocketSetOption(s, platform::SocketOption::ReuseAddress, 1))
    {
        m_nError = platform::SocketLastError();
        QLOG(LOG_ERROR, "CQuroSocket::Connect", "[%08X] ERROR[%d]", Hex(s), m_nError);
        Discard(s);
        return 0;
    }

    if (!platform::SocketConnect(s, address, static_cast<uint16_t>(port)))
    {
        const int error = platform::SocketLastError();
        if (!IsPending(error))
        {
            m_nError = error;
            QLOG(LOG_ERROR, "CQuroSocket::Connect", "[%08X] ERROR[%d]", Hex(s), m_nError);
            Discard(s);
            return 0;
        }
    }

    m_nStatus = STATUS_PENDING;
    const int cycle = timeoutSec > 0 ? timeoutSec : m_nTimeout;
    for (int i = 0; i < m_nConnectWait; ++i)
    {
        if (Select(3, cycle, s) != 0)
        {
            m_nError = 0;
            m_nStatus = STATUS_NONE;
            break;
        }
        m_nError = platform::SocketLastError();
        if (IsPending(m_nError)) continue;
        QLOG(LOG_ERROR, "CQuroSocket::Connect", "[%08X][%d] FAIL[%s, %d] ERROR[%d]", Hex(s), m_nId,
             EscapeForLog(host).c_str(), port, m_nError);
        Discard(s);
        return 0;
    }
    if (m_nStatus != STATUS_NONE)
    {
        QLOG(LOG_ERROR, "CQuroSocket::Connect", "[%08X][%d] FAIL[%s, %d] ERROR[%d, %d]", Hex(s), m_nId,
             EscapeForLog(host).c_str(), port, m_nError, m_nStatus);
        Discard(s);
        return 0;
    }

    SetNonBlocking(s, 0);

    // The pending error is read but not judged: a connection that signalled writability is made.
    int pending = 0;
    bool ok = platform::SocketPendingError(s, &pending);
    if (ok && !platform::SocketSetOption(s, platform::SocketOption::Debug, 1))
    {
        // Debug tracing needs a privilege on Linux that users lack; it is not worth a connection.
        ok = platform::SocketLastError() == platform::kSockAccessDenied;
    }
    if (!ok)
    {
        m_nError = platform::SocketLastError();
        QLOG(LOG_ERROR, "CQuroSocket::Connect", "[%08X][%d] ERROR[%d]", Hex(s), m_nId, m_nError);
        Discard(s);
        return 0;
    }

    DropReceived();
    {
        std::lock_guard<std::mutex> lock(m_handleLock);
        m_hConnecting = kInvalidSocket;
        m_hSocket.store(s);
    }
    m_nTimeout = timeoutSec > 0 ? timeoutSec : 10;
    return 1;
}

// The readable mark goes with the bytes: left set, it would let the first Read on a new connection
// receive without waiting.
void CQuroSocket::DropReceived()
{
    m_nRecvBegin = m_nRecvEnd = 0;
    m_bReadable = false;
}

// Returns 1 only when there was a socket to close, so a repeated call does no harm. An interrupt
// in force is not lifted.
int CQuroSocket::Close()
{
    DropReceived();
    std::lock_guard<std::mutex> lock(m_handleLock);
    const SocketHandle s = m_hSocket.load();
    if (s == kInvalidSocket) return 0;
    platform::SocketShutdown(s);
    platform::SocketClose(s);
    m_hSocket.store(kInvalidSocket);
    return 1;
}

int CQuroSocket::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_bInterrupted.store(true);
    m_lookUp.Cancel();
    SocketHandle s = m_hSocket.load();
    if (s == kInvalidSocket) s = m_hConnecting;
    if (s == kInvalidSocket) return 0;
    platform::SocketShutdown(s);
    return 1;
}

void CQuroSocket::ClearInterrupt()
{
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_bInterrupted.store(false);
    m_lookUp.Reset();
}

// Seconds of 0 or less mean m_nTimeout. The result is a bit sum, 3 for readable and writable
// together; on success m_nStatus keeps its old value, so callers may judge it only after a 0.
int CQuroSocket::Select(int mode, int seconds, SocketHandle s)
{
    if (s == kInvalidSocket) s = m_hSocket.load();
    if (s == kInvalidSocket)
    {
        m_nStatus = STATUS_CLOSED;
        return 0;
    }
    const int wait = seconds > 0 ? seconds : m_nTimeout;
    int want = 0;
    if (mode & 1) want |= platform::kSocketReadable;
    if (mode & 2) want |= platform::kSocketWritable;
    if (want == 0)
    {
        m_nStatus = STATUS_PENDING;
        return 0;
    }

    // The wait follows the transport's clock: at a scale of 100, ten seconds become (10000 * 100 +
    // 999) / 1000 = 1000 real milliseconds.
    const int found = platform::SocketWait(s, want, RealWaitMs(static_cast<int64_t>(wait) * 1000));
    if (found > 0)
    {
        // An error outweighs readiness: even if the socket is reported readable as well, the
        // caller sees it as closed.
        if (found & platform::kSocketError)
        {
            m_nStatus = STATUS_CLOSED;
            return 0;
        }
        const bool readable = (found & platform::kSocketReadable) != 0;
        if (readable && s == m_hSocket.load()) m_bReadable = true;
        return (readable ? 1 : 0) + ((found & platform::kSocketWritable) ? 2 : 0);
    }
    m_nError = platform::SocketLastError();
    m_nStatus = found == 0 ? STATUS_TIMEOUT : STATUS_PENDING;
    return 0;
}

// Send and ReceiveFor reach the system through these two virtual calls, so a derived class can
// replace the transport. Either may move fewer than n bytes, and the callers count on the result,
// not on n.
int CQuroSocket::SendBytes(const char* buffer, int n)
{
    return platform::SocketSend(m_hSocket.load(), buffer, n);
}

int CQuroSocket::RecvBytes(char* buffer, int n)
{
    return platform::SocketRecv(m_hSocket.load(), buffer, n);
}

// With 100 bytes buffered and n = 40, 40 are copied and 60 stay for the next read. An empty buffer
// returns before m_pRecv is touched, which may still be null then.
int CQuroSocket::TakeBuffered(char* buffer, int n)
{
    const int take = Buffered() < n ? Buffered() : n;
    if (take <= 0) return 0;
    std::memcpy(buffer, m_pRecv.get() + m_nRecvBegin, static_cast<size_t>(take));
    m_nRecvBegin += take;
    return take;
}

const char* CQuroSocket::TakeBufferedView(int n)
{
    if (n <= 0 || Buffered() < n) return nullptr;
    const char* view = m_pRecv.get() + m_nRecvBegin;
    m_nRecvBegin += n;
    // The bytes stay where they are until the next receive, which comes only once all are read.
    return view;
}

// The result and *taken can differ: if 100 bytes are wanted and 5000 arrive, it returns 5000, sets
// *taken to 100 and leaves 4900 buffered.
int CQuroSocket::ReceiveFor(char* to, int left, int* taken)
{
    *taken = 0;
    // The mark is good for one receive. After it the socket may be empty, and the next round of
    // Read has to wait again.
    m_bReadable = false;
    // From 32768 missing bytes on, the data goes directly to the caller and saves a copy. Exactly
    // the missing length is asked for, so nothing of the next read is taken.
    if (left >= kReceiveBufferSize / 2)
    {
        const int got = RecvBytes(to, left);
        if (got > 0) *taken = got;
        return got;
    }
    if (!m_pRecv)
    {
        m_pRecv.reset(new (std::nothrow) char[kReceiveBufferSize]);
        // No memory for a buffer: the read goes on with exact-length receives.
        if (!m_pRecv)
        {
            const int got = RecvBytes(to, left);
            if (got > 0) *taken = got;
            return got;
        }
    }
    // Only a read that has taken every buffered byte receives, so the buffer is empty here.
    const int got = RecvBytes(m_pRecv.get(), kReceiveBufferSize);
    // On 0 or a negative result the two positions stay equal, so the buffer still counts as empty.
    if (got > 0)
    {
        m_nRecvBegin = 0;
        m_nRecvEnd = got;
        *taken = TakeBuffered(to, left);
    }
    return got;
}

// Returns 1 only with all n bytes delivered. After a 0, m_nReceived tells how many were already
// copied and are gone from the stream, so calling again with the same n would not resume the read.
// label and count serve the log lines only.
int CQuroSocket::Read(char* buffer, int n, const char* label, int count)
{
    const int T = m_nTimeout;
    m_nReceived = 0;
    int W = 0;
    const SocketHandle s = m_hSocket.load();
    if (s == kInvalidSocket)
    {
        QLOG(LOG_ERROR, "CQuroSocket::Read", "[%08X][%d] INVALID_SOCKET [%s]", Hex(kInvalidSocket), m_nId,
             label ? label : "");
        return 0;
    }
    // Bytes an earlier receive brought along need neither a wait nor the clock.
    m_nReceived = TakeBuffered(buffer, n);
    // Also the way out for n of 0 or less, which succeeds on an open socket without any receive.
    if (m_nReceived >= n) return 1;

    // The clock is read only before a wait: the deadline runs from the first one (a receive
    // on a socket known to be readable returns at once).
    int64_t deadline = 0;
    for (bool waited = false;;)
    {
        // The deadline is tested before a wait, not during it. With T = 10, bytes arriving at
        // second 9 and then silence, the next wait runs to about second 19 before the read gives
        // up.
        if (!m_bReadable)
        {
            const int64_t now = NowMs();
            if (!waited)
            {
                deadline = now + static_cast<int64_t>(T) * 1000;
                waited = true;
            }
            else if (now > deadline)
            {
                QLOG(LOG_ERROR, "CQuroSocket::Read", "[%08X] TIMEOUT %d [%s]", Hex(s), W, label ? label : "");
                return 0;
            }
        }
        if (m_bReadable || (Select(1, T, kInvalidSocket) & 1))
        {
            int taken = 0;
            const int got = ReceiveFor(buffer + m_nReceived, n - m_nReceived, &taken);
            if (got > 0)
            {
                m_nReceived += taken;
            }
            else if (got == 0)
            {
                m_nStatus = STATUS_CLOSED;
                QLOG(LOG_TRACE, "CQuroSocket::Read", "[%08X] RECV FAIL [SOCKET CLOSED]", Hex(s));
                return 0;
            }
            else
            {
                // Would-block after a readable report is no failure: ReceiveFor has cleared the
                // mark, so the next round waits instead of spinning.
                m_nError = platform::SocketLastError();
                if (m_nError != platform::kSockWouldBlock)
                {
                    QLOG(LOG_ERROR, "CQuroSocket::Read", "[%08X] RECV FAIL %d, %d", Hex(s), m_nReceived,
                         m_nError);
                    return 0;
                }
                ++W;
            }
        }
        else if (m_nStatus == STATUS_CLOSED)
        {
            QLOG(LOG_ERROR, "CQuroSocket::Read", "[%08X] SOCK CLOSE", Hex(s));
            return 0;
        }
        else if (m_nStatus == STATUS_TIMEOUT)
        {
            // A time-out does not end the read by itself; the loop returns to the deadline test. W
            // only feeds the log lines.
            W += T;
            QLOG(LOG_TRACE, "CQuroSocket::Read", "[%08X] TIMEOUT CNT=%d, T=%d, MT=%d, %s COUNT:%d", Hex(s), W,
                 T, m_nTimeout, label ? label : "", count);
        }
        else
        {
            if (label)
                QLOG(LOG_TRACE, "CQuroSocket::Read", "[%08X] SELECT FAIL [%s]TimeOut=%d, sock=%d, Total=%d",
                     Hex(s), label, T, static_cast<int>(s), m_nReceived);
            else
                QLOG(LOG_TRACE, "CQuroSocket::Read", "[%08X] SELECT FAIL TimeOut=%d, sock=%d, Total=%d",
                     Hex(s), T, static_cast<int>(s), m_nReceived);
            return 0;
        }
        if (m_nReceived >= n) return 1;
    }
}

// A 0 can come after part of the message has gone out, so the stream is then no longer at a
// message boundary.
int CQuroSocket::Send(const char* buffer, int n)
{
    const SocketHandle s = m_hSocket.load();
    if (s == kInvalidSocket) return 0;
    if (n <= 0) return 1;
    // A full send buffer is waited out, within the send time-out for the whole message.
    const int timeout = m_nTimeout > 0 ? m_nTimeout : 10;
    const int64_t deadline = NowMs() + static_cast<int64_t>(timeout) * 1000;
    int sent = 0;
    while (sent < n)
    {
        const int chunk = n - sent < kSendChunk ? n - sent : kSendChunk;
        const int rc = SendBytes(buffer + sent, chunk);
        if (rc > 0)
        {
            // The system may accept less than the chunk, so progress is by rc. If all is taken,
            // 5000 bytes go as 2048, 2048 and 904.
            sent += rc;
            continue;
        }
        m_nError = platform::SocketLastError();
        if (m_nError != platform::kSockWouldBlock)
        {
            if (rc < 0)
                QLOG(LOG_ERROR, "CQuroSocket::Send", "[%08X] Send Fail <Code:%d, Length:%d>", Hex(s),
                     m_nStatus, n - sent);
            else
                QLOG(LOG_ERROR, "CQuroSocket::Send", "[%08X] Send Zero <Code:%d, Error:%d>", Hex(s),
                     m_nStatus, m_nError);
            return 0;
        }
        if (!WaitWritable(deadline))
        {
            // Code 1: the time-out passed; 2: the connection closed (or was interrupted).
            QLOG(LOG_ERROR, "CQuroSocket::Send", "[%08X] Send Wait Fail <Code:%d, Length:%d>", Hex(s),
                 m_nStatus, n - sent);
            return 0;
        }
    }
    return 1;
}

int CQuroSocket::WaitWritable(int64_t deadline)
{
    const int64_t left = deadline - NowMs();
    if (left <= 0)
    {
        m_nStatus = STATUS_TIMEOUT;
        return 0;
    }
    // Select waits in whole seconds; Interrupt ends the wait at once.
    const int seconds = static_cast<int>((left + 999) / 1000);
    // seconds is at least 1 here: 1 ms left gives (1 + 999) / 1000 = 1. A 0 would make Select fall
    // back to the full m_nTimeout.
    const int found = Select(2, seconds);
    if (found & 2) return 1;
    // A time-out of this wait ends the send only once the deadline has passed: the last wait
    // was rounded up to a whole second.
    return m_nStatus == STATUS_TIMEOUT && NowMs() < deadline ? 1 : 0;
}

// A failure is only recorded and logged; callers get no result and carry on in the old mode.
void CQuroSocket::SetNonBlocking(SocketHandle s, int on)
{
    if (!platform::SocketSetNonBlocking(s, on != 0))
    {
        m_nError = platform::SocketLastError();
        QLOG(LOG_ERROR, "CQuroSocket::SetNonBlocking", "[%08X][%d] ERROR[%d]", Hex(s), m_nId, m_nError);
    }
}
