/*
 * Plays the listening end of a loopback connection for a test. It holds one accepted connection at
 * a time; sending and receiving work on that one, so Accept must succeed first. Close and Reset
 * are the two ways to end it, and both mark the handle invalid, which makes repeated calls
 * harmless.
 */
#include "LoopbackPeer.h"

#include "platform/Clock.h"

using platform::kInvalidSocket;

LoopbackPeer::LoopbackPeer(int backlog)
{
    platform::SocketsStartup();
    m_hListener = platform::SocketListenLoopback(&m_nPort, backlog);
}

LoopbackPeer::~LoopbackPeer()
{
    Close();
    // Must come before the check of m_hReserved, because StopListening is what fills that handle.
    StopListening();
    if (m_hReserved != kInvalidSocket) platform::SocketClose(m_hReserved);
    platform::SocketsCleanup();
}

bool LoopbackPeer::Accept(uint32_t timeoutMs)
{
    // The previous connection is dropped before waiting, so after a false return there is no
    // current connection.
    Close();
    if (m_hListener == kInvalidSocket) return false;
    if (!(platform::SocketWait(m_hListener, platform::kSocketReadable, timeoutMs) &
          platform::kSocketReadable))
        return false;
    m_hConnection = platform::SocketAccept(m_hListener);
    if (m_hConnection == kInvalidSocket) return false;
    ++m_nAccepted;
    return true;
}

bool LoopbackPeer::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // A send may take only part of the data, so the loop goes on from the first unsent byte.
        const int rc =
            platform::SocketSend(m_hConnection, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (rc <= 0) return false;
        sent += static_cast<size_t>(rc);
    }
    return true;
}

bool LoopbackPeer::SendInPieces(const std::string& bytes, const std::vector<size_t>& sizes, uint32_t pauseMs)
{
    size_t at = 0;
    for (size_t size : sizes)
    {
        if (at >= bytes.size()) break;
        // With 10 bytes and sizes {3, 4}, this sends 3 and 4, and the last line sends the
        // remaining 3. With {8, 8} substr trims the second piece to 2 while at becomes 16, hence
        // the >= tests.
        if (!Send(bytes.substr(at, size))) return false;
        at += size;
        platform::SleepMs(pauseMs);
    }
    return at >= bytes.size() || Send(bytes.substr(at));
}

std::string LoopbackPeer::Receive(size_t n, uint32_t timeoutMs)
{
    std::string got;
    const uint32_t start = platform::TickCount();
    char buffer[4096];
    while (got.size() < n)
    {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32. Each wait gets only the time left, so timeoutMs bounds the whole call.
        const uint32_t spent = platform::TickCount() - start;
        if (spent >= timeoutMs) break;
        if (!(platform::SocketWait(m_hConnection, platform::kSocketReadable, timeoutMs - spent) &
              platform::kSocketReadable))
            break;
        // Never asks for more than is still missing, so bytes beyond n stay in the socket for the
        // next call.
        const size_t want = n - got.size() < sizeof buffer ? n - got.size() : sizeof buffer;
        const int rc = platform::SocketRecv(m_hConnection, buffer, static_cast<int>(want));
        if (rc <= 0) break;
        got.append(buffer, static_cast<size_t>(rc));
    }
    return got;
}

std::string LoopbackPeer::ReceiveAvailable(uint32_t quietMs)
{
    std::string got;
    char buffer[4096];
    // The quiet time starts afresh after each chunk, so a client that keeps sending can hold this
    // loop well beyond quietMs.
    while (platform::SocketWait(m_hConnection, platform::kSocketReadable, quietMs) &
           platform::kSocketReadable)
    {
        const int rc = platform::SocketRecv(m_hConnection, buffer, sizeof buffer);
        if (rc <= 0) break;
        got.append(buffer, static_cast<size_t>(rc));
    }
    return got;
}

bool LoopbackPeer::WaitClosedByClient(uint32_t timeoutMs)
{
    const uint32_t start = platform::TickCount();
    char buffer[4096];
    for (;;)
    {
        const uint32_t spent = platform::TickCount() - start;
        if (spent >= timeoutMs) return false;
        const int found = platform::SocketWait(m_hConnection, platform::kSocketReadable, timeoutMs - spent);
        // A failed wait counts as closed, just like a receive that returns zero or an error.
        if (found < 0) return true;
        if (found & platform::kSocketReadable)
        {
            // Data still arriving is read and thrown away, since the end of the stream shows only
            // after it.
            if (platform::SocketRecv(m_hConnection, buffer, sizeof buffer) <= 0) return true;
        }
    }
}

void LoopbackPeer::Close()
{
    if (m_hConnection == kInvalidSocket) return;
    platform::SocketShutdown(m_hConnection);
    platform::SocketClose(m_hConnection);
    m_hConnection = kInvalidSocket;
}

void LoopbackPeer::Reset()
{
    if (m_hConnection == kInvalidSocket) return;
    platform::SocketCloseWithReset(m_hConnection);
    m_hConnection = kInvalidSocket;
}

void LoopbackPeer::StopListening()
{
    if (m_hListener == kInvalidSocket) return;
    platform::SocketClose(m_hListener);
    m_hListener = kInvalidSocket;
    // Binds the same port again without listening, so the number stays held until the destructor.
    m_hReserved = platform::SocketBindLoopback(m_nPort);
}

bool LoopbackPeer::ResetIsReported()
{
    // The probe runs once per process, on the first call; later calls return the stored answer.
    static const bool reported = []
    {
        LoopbackPeer peer;
        const platform::SocketHandle client = platform::SocketConnectLoopback(peer.Port());
        if (client == kInvalidSocket || !peer.Accept(2000)) return false;
        peer.Reset();
        bool isReset = false;
        if (platform::SocketWait(client, platform::kSocketReadable, 2000) & platform::kSocketReadable)
        {
            char c;
            // An orderly close would make the receive return 0, so only an error with the reset
            // code counts.
            isReset = platform::SocketRecv(client, &c, 1) < 0 &&
                      platform::SocketLastError() == platform::kSockConnReset;
        }
        platform::SocketClose(client);
        return isReset;
    }();
    return reported;
}
