#include "socket/poll/PollClient.h"

#include "log/LogEntry.h"
#include "platform/Messages.h"
#include "socket/NowMs.h"

#include <new>

namespace
{
constexpr int64_t kReconnectPauseMs = CPollClient::kReconnectPauseMs;
constexpr int64_t kReconnectSliceMs = 50;
constexpr int64_t kReconnectLastSleepMs = 1000;
// Limits the messages handled between two sleeps, so a full queue cannot hold up the deadline
// test.
constexpr int kReconnectPumpMax = 10;

unsigned Hex(const CQuroSocket& socket)
{
    return static_cast<unsigned>(socket.GetHandle());
}

int64_t NowSeconds()
{
    return NowMs() / 1000;
}
} // namespace

// The allocation may fail without an exception; Receive then returns 0 each time because
// m_pMessage is null.
CPollClient::CPollClient() : m_pMessage(new (std::nothrow) CPollMessage())
{
    m_strName.Assign("CQuroPollThread", 0);
}

// The socket is not closed here, nor by its own destructor: the Disconnect at the end of Process
// does that.
CPollClient::~CPollClient()
{
    if (m_pMessage) m_pMessage->Clear();
    m_pMessage.reset();
    m_bConnected = 0;
    m_strServer.Clear();
}

int CPollClient::SendPing()
{
    return 1;
}

// A 0 skips the loop; Process still goes through Disconnect and OnExit.
int CPollClient::OnStart()
{
    return 1;
}

// A 0 gives up this attempt, and Process tries again after the pause.
int CPollClient::OnPreConnect()
{
    return 1;
}

// The result becomes that of Connect: a 0 makes Process close the new connection and wait.
int CPollClient::OnConnect()
{
    return 1;
}

// A result other than 0 makes Process try again at once, without the pause.
int CPollClient::OnConnectFail()
{
    return 0;
}

// Called by Stop and by each Disconnect, even when no connection was made, so an override must
// bear repeated calls, also from two threads.
int CPollClient::OnDisConnect()
{
    return 1;
}

// A 0 makes Receive report a failure unless a ping follows. The message is cleared right after
// this call, so an override must take what it needs before returning.
int CPollClient::OnReceive(CPollMessage*)
{
    return 1;
}

void CPollClient::OnExit() {}

int CPollClient::Stop()
{
    // The flag comes before Interrupt: the loop that wakes from its wait must already find it set,
    // or it would go on to reconnect.
    m_bStop = 1;
    m_bConnected = 0;
    m_Socket.Interrupt();
    const int result = OnDisConnect();
    CEThread::Close();
    return result;
}

// The socket is closed before the hook runs, so OnDisConnect can no longer send on it.
void CPollClient::Disconnect()
{
    m_bConnected = 0;
    m_Socket.Close();
    OnDisConnect();
}

int CPollClient::Process()
{
    // Nothing that a step throws (an allocation that failed somewhere no one expected it) leaves
    // this thread: the step counts as a broken connection, which is dropped and made again.
    bool started = false;
    try
    {
        started = OnStart() != 0;
    }
    catch (...)
    {
        QLOG(LOG_ERROR, "CPollClient::Process", "START FAIL: EXCEPTION");
    }
    if (started)
    {
        m_Socket.m_nId = m_nClientId;
        int nErrorCnt = 0;
        while (m_bStop == 0)
        {
            try
            {
                Step(nErrorCnt);
            }
            catch (...)
            {
                QLOG(LOG_ERROR, "CPollClient::Process", "[%08X] EXCEPTION: DISCONNECT", Hex(m_Socket));
                try
                {
                    Disconnect();
                }
                catch (...)
                {
                    m_Socket.Close();
                }
                if (m_bStop == 0) WaitReconnect(m_bStop, NowMs());
            }
        }
    }
    try
    {
        Disconnect();
    }
    catch (...)
    {
        m_Socket.Close();
    }
    try
    {
        OnExit();
    }
    catch (...)
    {
        QLOG(LOG_ERROR, "CPollClient::Process", "EXIT FAIL: EXCEPTION");
    }
    QLOG(LOG_TRACE, "CPollClient::Process", "[%08X] CLOSE  %d: %s, %d", Hex(m_Socket),
         static_cast<int>(m_nClientId), EscapeForLog(m_strServer.Data()).c_str(),
         static_cast<int>(m_nPort.load()));
    return 0;
}

void CPollClient::Step(int& nErrorCnt)
{
    if (!m_Socket.IsOpen())
    {
        if (Connect()) return;
        Disconnect();
        if (m_bStop == 0) WaitReconnect(m_bStop, NowMs());
        return;
    }

    if (Receive())
    {
        nErrorCnt = 0;
        return;
    }
    const int error = m_Socket.m_nError;
    if (error == platform::kSockInvalidArgument || error == platform::kSockConnReset)
    {
        if (error == platform::kSockInvalidArgument)
            QLOG(LOG_ERROR, "CPollClient::Process", "[%08X] DISCONNECT BSEC_EINVAL", Hex(m_Socket));
        else
            QLOG(LOG_ERROR, "CPollClient::Process", "[%08X] DISCONNECT BSEC_ECONNRESET", Hex(m_Socket));
        Disconnect();
        // A connection that dies young (a server that resets every login) waits out
        // the pause; only one that lived at least as long reconnects at once.
        if (m_bStop == 0 && NowMs() - m_nConnectedAtMs < kReconnectPauseMs) WaitReconnect(m_bStop, NowMs());
        return;
    }
    ++nErrorCnt;
    if (m_bStop != 0) return;
    if (nErrorCnt <= kMaxErrors) return;
    QLOG(LOG_ERROR, "CPollClient::Process", "[%08X] DISCONNECT nErrorCnt>5", Hex(m_Socket));
    Disconnect();
    // Not 0: the first failed receive of the next connection drops it again.
    nErrorCnt = kMaxErrors;
    if (m_bStop == 0) WaitReconnect(m_bStop, NowMs());
}

int CPollClient::Connect()
{
    if (!OnPreConnect()) return 0;
    // A stop that came while OnPreConnect ran: no connection, no login.
    if (m_bStop.load() != 0) return 0;
    const int port = m_nPort.load();
    if (m_strServer.IsEmpty() || port == 0) return 0;
    if (!m_Socket.Connect(m_strServer.Data(), port, m_nTimeout, 0))
    {
        ++m_nConnectFailCnt;
        m_bConnected = 0;
        return OnConnectFail();
    }

    const platform::SocketHandle s = m_Socket.GetHandle();
    const int64_t ms = m_nTimeout > 0 ? static_cast<int64_t>(m_nTimeout) * 1000 : 500;
    const int realMs = static_cast<int>(RealWaitMs(ms));
    m_Socket.m_nTimeout = m_nTimeout;
    if (!platform::SocketSetOption(s, platform::SocketOption::ReceiveTimeoutMs, realMs) ||
        !platform::SocketSetOption(s, platform::SocketOption::SendTimeoutMs, realMs))
        m_Socket.m_nError = platform::SocketLastError();
    platform::SocketSetOption(s, platform::SocketOption::LingerOff, 0);
    m_Socket.SetNonBlocking(s, 1);

    m_nWaitCount = 0;
    m_nConnectFailCnt = 0;
    m_bConnected = 1;
    m_nConnectedAtMs = NowMs();
    m_tPingTime = NowSeconds() + static_cast<uint32_t>(m_nPingInterval);
    QLOG(LOG_TRACE, "CPollClient::Connect", "[%08X] 접속완료 : CLIENT_ID=%d: IP:%s, PORT:%d", Hex(m_Socket),
         static_cast<int>(m_nClientId), EscapeForLog(m_strServer.Data()).c_str(), port);
    return OnConnect();
}

int CPollClient::Ping(int64_t nowSeconds)
{
    // The next time is set before sending, so a failed ping is not repeated at once: at second
    // 1000 with an interval of 60 the next one is due at 1060.
    m_tPingTime = nowSeconds + static_cast<uint32_t>(m_nPingInterval);
    return SendPing();
}

int CPollClient::Receive()
{
    if (!m_pMessage) return 0;
    // Bytes already received are a message's start: no wait is needed to read on.
    if (m_Socket.Buffered() == 0 && !(m_Socket.Select(1, m_nTimeout) & 1))
    {
        const int status = m_Socket.m_nStatus;
        if (status == CQuroSocket::STATUS_CLOSED) return 0;
        if (status != CQuroSocket::STATUS_TIMEOUT)
        {
            QLOG(LOG_ERROR, "CPollClient::Receive", "[%08X] RECV SELECT [%d] ERROR[%d]", Hex(m_Socket),
                 static_cast<int>(m_nClientId), status);
            return 0;
        }
        ++m_nWaitCount;
        // In 64 bits: a long time-out times the count must not overflow.
        const int64_t waited = static_cast<int64_t>(m_nWaitCount) * m_nTimeout;
        if (waited > kMaxQuietSeconds)
        {
            QLOG(LOG_ERROR, "CPollClient::Receive", "[%08X] WAIT PING %d > 300", Hex(m_Socket),
                 static_cast<int>(waited > INT32_MAX ? INT32_MAX : waited));
            return 0;
        }
        const int64_t now = NowSeconds();
        if (m_tPingTime > now) return 1;
        return Ping(now);
    }

    int result;
    if (m_pMessage->Read(&m_Socket))
    {
        m_nWaitCount = 0;
        result = OnReceive(m_pMessage.get());
    }
    else
    {
        QLOG(LOG_TRACE, "CPollClient::Receive", "[%08X] READ FAIL:[%d] IP:%s, PORT: %d", Hex(m_Socket),
             static_cast<int>(m_nClientId), EscapeForLog(m_strServer.Data()).c_str(),
             static_cast<int>(m_nPort.load()));
        if (m_pMessage->LastFailure() == CPollMessage::Failure::FramingLost)
        {
            // What follows in the stream may be the inside of a message: reading on would take
            // it for a head. The connection is dropped as after a reset.
            QLOG(LOG_ERROR, "CPollClient::Receive", "[%08X] FRAMING LOST (%s): DISCONNECT", Hex(m_Socket),
                 m_pMessage->LastFailureText());
            m_Socket.m_nError = platform::kSockConnReset;
            m_pMessage->Clear();
            return 0; // no ping on a connection about to be dropped
        }
        result = 0;
    }
    m_pMessage->Clear();
    const int64_t now = NowSeconds();
    if (m_tPingTime >= now) return result;
    return Ping(now);
}

// Returns 1 whether the pause ran out or a stop cut it short, so callers must test the flag
// themselves. The pause counts from start on the transport's clock.
int WaitReconnect(const std::atomic<int32_t>& bStop, int64_t start)
{
    const int64_t deadline = start + kReconnectPauseMs;
    if (bStop == 1) return 1;
    for (;;)
    {
        // Read anew each round, so time spent on messages counts towards the pause.
        const int64_t remaining = deadline - NowMs();
        if (remaining <= 0) return 1;
        if (remaining <= kReconnectLastSleepMs)
        {
            // The last second is slept in slices too, so that a stop ends it just as soon.
            if (bStop == 1) return 1;
            SleepTransportMs(remaining < kReconnectSliceMs ? remaining : kReconnectSliceMs);
            continue;
        }
        if (bStop == 1) return 1;
        SleepTransportMs(kReconnectSliceMs);
        if (bStop == 1) return 1;
        // Thread messages are served during the pause, up to the first empty peek; in the last
        // second they are left waiting.
        for (int i = 0; i < kReconnectPumpMax; ++i)
        {
            platform::ThreadMessage message;
            if (!platform::PeekThreadMessage(message, false)) break;
            platform::PumpOneMessage();
        }
        if (bStop == 1) return 1;
    }
}
